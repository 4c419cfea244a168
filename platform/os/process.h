// Starting another program and polling its exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat::os {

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
    bool started() const { return handle_ != -1; }
    // The exit code once the child has ended, nullopt while it runs (and
    // when nothing was started); -1 when its state cannot be read. A POSIX
    // child ended by a signal answers 128 + the signal number.
    std::optional<int> poll();
    // Waits for the end; answers the exit code (-1 when not started).
    int wait();

private:
    intptr_t handle_ = -1;
    std::optional<int> exitCode_;
};

} // namespace plat::os
