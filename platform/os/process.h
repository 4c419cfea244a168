// Starting another program and polling its exit code; asking it to stop;
// and, for a program of our own, waiting for such a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::os {

// What ChildProcess::startWith sets up beyond start's defaults.
struct ChildSetup {
    // NAME=VALUE entries for the child's environment, on top of the
    // inherited one; an entry replaces an inherited variable of that name.
    std::vector<std::string> environment;
    // The child's standard output goes to a pipe that readOutputLine
    // reads, instead of the caller's.
    bool captureOutput = false;
};

// How a stop was asked for: POSIX SIGINT and SIGTERM; on Windows Ctrl+C,
// and Ctrl+Break or the console's closing, logoff or shutdown.
enum class StopRequest { Interrupt, Terminate };

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // does not kill the child (nor wait for it)
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with the arguments, without a shell: the arguments
    // reach the child exactly as given. A program name without a directory
    // is found by the system's usual search (POSIX: PATH; Windows: the
    // program's directory, the current directory, the system directories,
    // then PATH, ".exe" added when it has no extension). The child inherits
    // the environment and the standard input, output and error, no other
    // handle or descriptor. consoleTitle, when not empty, is the title of a
    // console window that the child opens (Windows; ignored on POSIX).
    // False when it cannot be started, or when this object holds a child
    // that has not been seen ending (by poll or wait).
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::string& consoleTitle = std::string());
    // start, with the environment and output of setup. On Windows the child
    // runs in a process group of its own (see requestStop); its standard
    // input and error are the caller's.
    bool startWith(const std::string& program, const std::vector<std::string>& args, const ChildSetup& setup);
    bool started() const { return handle_ != -1; }
    // The system's id of the child (0 when nothing was started), for
    // looking at it from outside, as a benchmark reads its memory.
    uint64_t processId() const;
    // The exit code once the child has ended, nullopt while it runs (and
    // when nothing was started); -1 when its state cannot be read. A POSIX
    // child ended by a signal answers 128 + the signal number.
    std::optional<int> poll();
    // Waits for the end; answers the exit code (-1 when not started).
    int wait();
    // Waits at most timeoutMs for the end: the exit code as poll answers
    // it, nullopt when the child still runs then (or nothing was started).
    std::optional<int> waitFor(uint32_t timeoutMs);

    // The next line of the captured standard output, without its line end
    // ("\n" or "\r\n"); nullopt at the end of the output (a last piece
    // without a line end comes first as a line), when no whole line came
    // within timeoutMs, or when the output is not captured.
    std::optional<std::string> readOutputLine(uint32_t timeoutMs);

    // Asks a running child to stop. POSIX: SIGINT for Interrupt, SIGTERM
    // for Terminate. Windows: a Ctrl+Break event to the child's process
    // group, whichever is asked (Ctrl+C cannot be sent to one group only),
    // so only a child started by startWith can be asked. False when no
    // child runs or the request cannot be sent.
    bool requestStop(StopRequest request);
    // Ends a running child at once (POSIX SIGKILL; Windows exit code 1).
    bool kill();

private:
    // start and startWith: the per-system part, once the arguments are
    // checked and no child is held.
    bool launch(const std::string& program, const std::vector<std::string>& args, const ChildSetup& setup,
                const std::string& consoleTitle, bool ownGroup);
    void closeOutput();

    intptr_t handle_ = -1;
    std::optional<int> exitCode_;
    intptr_t output_ = -1; // the read end of the captured output
    std::string pending_;  // output read but not yet returned as a line
    bool ownGroup_ = false; // Windows: started in its own process group
};

// For a program that runs until it is asked to stop. Call this first in
// main, before any thread is started: POSIX blocks SIGINT and SIGTERM
// (threads started later inherit that), so that they stay pending until
// waitForTerminationRequest takes them and never end the process on their
// own; Windows installs a console control handler. False when that fails.
bool catchTerminationRequests();
// Waits until a stop is asked for and answers how (after
// catchTerminationRequests only).
StopRequest waitForTerminationRequest();

// For a console program, first in main: POSIX opens the null device onto
// each of the standard descriptors 0 to 2 that is closed, so that no file
// or socket the program opens later becomes its standard input, output or
// error (a result line printed into a server's socket), and ignores
// SIGPIPE, so that output to a pipe whose reader has gone fails instead of
// ending the process. Windows has neither fault: nothing to do there.
void prepareStandardStreams();

// Writes every byte to the standard output, at once. POSIX writes to
// descriptor 1 itself, retrying short and interrupted writes (the C
// library's stream would first ask what the descriptor is, a terminal
// among others, on its first use); Windows writes through the C runtime's
// stdout, in text mode, and flushes it. False when the bytes could not all
// be written.
bool writeStandardOutput(std::string_view bytes);

} // namespace plat::os
