// Child processes on Windows: CreateProcessA with a command line quoted so
// that the child's C runtime splits it back into exactly the given
// arguments; no shell, no inherited handles, normal priority, the window
// shown normally. The exit code is read only once the process handle is
// signalled, so a child that ends with 259 (STILL_ACTIVE) is not taken for
// running.
#include "platform/os/process.h"

#include <string>

#include <windows.h>

namespace plat::os {

namespace {

HANDLE processOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// One argument as the C runtime parses it back: bare when it holds no
// blank, tab, line break or quote (and is not empty); otherwise in quotes,
// with every quote escaped by a backslash and the backslashes before a
// quote (or before the closing quote) doubled.
void appendQuoted(std::string& line, const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

// The program name is read by other rules (no escapes: it cannot hold a
// quote); quotes only guard blanks.
void appendProgram(std::string& line, const std::string& program) {
    if (program.find_first_of(" \t") == std::string::npos) {
        line += program;
    } else {
        line += '"';
        line += program;
        line += '"';
    }
}

} // namespace

ChildProcess::~ChildProcess() {
    if (started()) ::CloseHandle(processOf(handle_));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : handle_(other.handle_), exitCode_(other.exitCode_) {
    other.handle_ = -1;
    other.exitCode_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (started()) ::CloseHandle(processOf(handle_));
        handle_ = other.handle_;
        exitCode_ = other.exitCode_;
        other.handle_ = -1;
        other.exitCode_.reset();
    }
    return *this;
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& consoleTitle) {
    if ((started() && !exitCode_) || program.empty() || program.find('"') != std::string::npos) return false;
    std::string line;
    appendProgram(line, program);
    for (const std::string& a : args) {
        line += ' ';
        appendQuoted(line, a);
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    std::string title = consoleTitle;
    if (!title.empty()) si.lpTitle = title.data();
    PROCESS_INFORMATION pi{};
    // CreateProcessA may write into the command line buffer.
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                          &si, &pi))
        return false;
    ::CloseHandle(pi.hThread);
    if (started()) ::CloseHandle(processOf(handle_));
    handle_ = reinterpret_cast<intptr_t>(pi.hProcess);
    exitCode_.reset();
    return true;
}

std::optional<int> ChildProcess::poll() {
    if (exitCode_ || !started()) return exitCode_;
    DWORD w = ::WaitForSingleObject(processOf(handle_), 0);
    if (w == WAIT_TIMEOUT) return std::nullopt;
    DWORD code = 0;
    if (w != WAIT_OBJECT_0 || !::GetExitCodeProcess(processOf(handle_), &code)) {
        exitCode_ = -1;
    } else {
        exitCode_ = static_cast<int>(code);
    }
    return exitCode_;
}

int ChildProcess::wait() {
    if (exitCode_) return *exitCode_;
    if (!started()) return -1;
    ::WaitForSingleObject(processOf(handle_), INFINITE);
    return poll().value_or(-1);
}

} // namespace plat::os
