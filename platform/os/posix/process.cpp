// Child processes on POSIX systems: posix_spawnp (searching PATH, no
// shell) and waitpid. Descriptors opened by this layer are close-on-exec,
// so the child inherits only the standard three (and what the program
// itself left open without that flag).
#include "platform/os/process.h"

#include <cerrno>
#include <vector>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat::os {

namespace {

int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

ChildProcess::~ChildProcess() = default;

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : handle_(other.handle_), exitCode_(other.exitCode_) {
    other.handle_ = -1;
    other.exitCode_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        handle_ = other.handle_;
        exitCode_ = other.exitCode_;
        other.handle_ = -1;
        other.exitCode_.reset();
    }
    return *this;
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args, const std::string&) {
    if ((started() && !exitCode_) || program.empty()) return false;
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp reports a program that cannot be run as its result.
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    handle_ = static_cast<intptr_t>(pid);
    exitCode_.reset();
    return true;
}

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

} // namespace plat::os
