// Child processes on POSIX systems: posix_spawnp (searching PATH, no
// shell) and waitpid; a captured output is a pipe. Descriptors opened by
// this layer are close-on-exec, so the child inherits only the standard
// three (and what the program itself left open without that flag). Stop
// requests are SIGINT and SIGTERM, taken by sigwait.
#include "platform/os/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os/clock.h"
#include "platform/os/process_system.h"

extern char** environ;

namespace plat::os {

namespace {

int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The name part of a NAME=VALUE entry, with its '='.
std::string nameOf(const std::string& entry) {
    size_t eq = entry.find('=');
    return eq == std::string::npos ? entry + "=" : entry.substr(0, eq + 1);
}

// The inherited environment with the given entries put over it.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || nameOf(x) == nameOf(entry);
        if (!replaced) env.push_back(std::move(entry));
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

ChildProcess::~ChildProcess() { closeOutput(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handle_(other.handle_), exitCode_(other.exitCode_), output_(other.output_), pending_(std::move(other.pending_)) {
    other.handle_ = -1;
    other.exitCode_.reset();
    other.output_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        closeOutput();
        handle_ = other.handle_;
        exitCode_ = other.exitCode_;
        output_ = other.output_;
        pending_ = std::move(other.pending_);
        other.handle_ = -1;
        other.exitCode_.reset();
        other.output_ = -1;
    }
    return *this;
}

void ChildProcess::closeOutput() {
    if (output_ != -1) ::close(static_cast<int>(output_));
    output_ = -1;
}

bool ChildProcess::launch(const std::string& program, const std::vector<std::string>& args, const ChildSetup& setup,
                          const std::string&, bool) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStore = mergedEnvironment(setup.environment);
    std::vector<char*> envp;
    envp.reserve(envStore.size() + 1);
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return false;
    if (setup.captureOutput) {
        // Both ends close on exec; the child's copy on its standard output
        // is made by dup2, which clears that flag.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0 ||
            ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO) != 0) {
            if (pipeFds[0] >= 0) ::close(pipeFds[0]);
            if (pipeFds[1] >= 0) ::close(pipeFds[1]);
            ::posix_spawn_file_actions_destroy(&actions);
            return false;
        }
    }
    // The child starts with no signal blocked, so that requestStop reaches
    // it even when this process holds SIGINT and SIGTERM for sigwait.
    posix_spawnattr_t attr;
    bool haveAttr = ::posix_spawnattr_init(&attr) == 0;
    if (haveAttr) {
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attr, &none);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    }
    pid_t pid = 0;
    // posix_spawnp reports a program that cannot be run as its result.
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, haveAttr ? &attr : nullptr, argv.data(), envp.data());
    if (haveAttr) ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (rc != 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        return false;
    }
    closeOutput();
    output_ = pipeFds[0];
    handle_ = static_cast<intptr_t>(pid);
    return true;
}

std::optional<int> ChildProcess::waitFor(uint32_t timeoutMs) {
    uint64_t deadline = tickMs() + timeoutMs;
    for (;;) {
        std::optional<int> code = poll();
        if (code || !started()) return code;
        if (tickMs() >= deadline) return std::nullopt;
        sleepMs(5);
    }
}

namespace detail {

long readChildOutput(intptr_t output, char* buf, size_t size, uint32_t waitMs) {
    for (;;) {
        struct pollfd pfd;
        pfd.fd = static_cast<int>(output);
        pfd.events = POLLIN;
        pfd.revents = 0;
        uint64_t start = tickMs();
        int r = ::poll(&pfd, 1, static_cast<int>(waitMs));
        if (r < 0 && errno == EINTR) {
            uint64_t spent = tickMs() - start;
            waitMs = spent >= waitMs ? 0 : waitMs - static_cast<uint32_t>(spent);
            continue;
        }
        if (r < 0) return -1;
        if (r == 0) return 0;
        ssize_t n;
        do {
            n = ::read(pfd.fd, buf, size);
        } while (n < 0 && errno == EINTR);
        return n > 0 ? static_cast<long>(n) : -1; // end of output, or a broken pipe
    }
}

} // namespace detail

bool ChildProcess::requestStop(StopRequest request) {
    if (!started() || poll()) return false;
    return ::kill(static_cast<pid_t>(handle_), request == StopRequest::Interrupt ? SIGINT : SIGTERM) == 0;
}

bool ChildProcess::kill() {
    if (!started() || poll()) return false;
    return ::kill(static_cast<pid_t>(handle_), SIGKILL) == 0;
}

uint64_t ChildProcess::processId() const { return started() ? static_cast<uint64_t>(handle_) : 0; }

std::optional<int> ChildProcess::poll() {
    if (exitCode_ || !started()) return exitCode_;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(handle_), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::nullopt;
    exitCode_ = r < 0 ? -1 : decodeStatus(status);
    return exitCode_;
}

int ChildProcess::wait() {
    if (exitCode_) return *exitCode_;
    if (!started()) return -1;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(handle_), &status, 0);
    } while (r < 0 && errno == EINTR);
    exitCode_ = r < 0 ? -1 : decodeStatus(status);
    return *exitCode_;
}

bool catchTerminationRequests() {
    sigset_t set = stopSignals();
    return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

StopRequest waitForTerminationRequest() {
    sigset_t set = stopSignals();
    int signal = 0;
    while (::sigwait(&set, &signal) != 0 || (signal != SIGINT && signal != SIGTERM)) {
    }
    return signal == SIGINT ? StopRequest::Interrupt : StopRequest::Terminate;
}

void prepareStandardStreams() {
    // One poll asks after all three: a closed descriptor answers POLLNVAL.
    // Should the poll itself fail, each is asked on its own.
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    int polled;
    do {
        polled = ::poll(standard, 3, 0);
    } while (polled < 0 && errno == EINTR);
    for (int fd = 0; fd <= 2; ++fd) {
        if (polled >= 0) {
            if ((standard[fd].revents & POLLNVAL) == 0) continue;
        } else if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // open(2) takes the lowest free descriptor: this one. Should it
        // land elsewhere, that descriptor is not a standard one: drop it.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

bool writeStandardOutput(std::string_view bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace plat::os
