// Child processes on Windows: CreateProcessA with a command line quoted so
// that the child's C runtime splits it back into exactly the given
// arguments; no shell, no inherited handles, normal priority, the window
// shown normally. The exit code is read only once the process handle is
// signalled, so a child that ends with 259 (STILL_ACTIVE) is not taken for
// running. A captured output is an anonymous pipe, read by polling it with
// PeekNamedPipe (such pipes cannot be waited on with a time limit). Stop
// requests are console control events.
#include "platform/os/process.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/os/clock.h"
#include "platform/os/process_system.h"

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

// The name of a NAME=VALUE entry in upper case (Windows compares names
// without regard to case). A leading '=' belongs to the name ("=C:").
std::string upperNameOf(const std::string& entry) {
    size_t eq = entry.find('=', 1);
    std::string name = entry.substr(0, eq);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The inherited environment with the given entries put over it, as the
// block CreateProcessA takes: sorted by name, each entry ended by NUL, and
// one more NUL at the end.
std::string environmentBlock(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    if (char* block = ::GetEnvironmentStringsA()) {
        for (const char* e = block; *e; e += std::char_traits<char>::length(e) + 1) {
            std::string entry(e);
            bool replaced = false;
            for (const std::string& x : extra) replaced = replaced || upperNameOf(x) == upperNameOf(entry);
            if (!replaced) env.push_back(std::move(entry));
        }
        ::FreeEnvironmentStringsA(block);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::stable_sort(env.begin(), env.end(),
                     [](const std::string& a, const std::string& b) { return upperNameOf(a) < upperNameOf(b); });
    std::string out;
    for (const std::string& e : env) {
        out += e;
        out += '\0';
    }
    if (env.empty()) out += '\0';
    out += '\0';
    return out;
}

// An inheritable copy of one of this process's standard handles, or null.
HANDLE inheritableStd(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    HANDLE copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

void closeIfSet(HANDLE h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

// The one stop request of this process (catchTerminationRequests).
HANDLE g_stopEvent = nullptr;
std::atomic<int> g_stopKind{0};

BOOL WINAPI onConsoleControl(DWORD event) {
    g_stopKind = event == CTRL_C_EVENT ? 1 : 2;
    ::SetEvent(g_stopEvent);
    return TRUE;
}

} // namespace

ChildProcess::~ChildProcess() {
    if (started()) ::CloseHandle(processOf(handle_));
    closeOutput();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handle_(other.handle_), exitCode_(other.exitCode_), output_(other.output_), pending_(std::move(other.pending_)),
      ownGroup_(other.ownGroup_) {
    other.handle_ = -1;
    other.exitCode_.reset();
    other.output_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (started()) ::CloseHandle(processOf(handle_));
        closeOutput();
        handle_ = other.handle_;
        exitCode_ = other.exitCode_;
        output_ = other.output_;
        pending_ = std::move(other.pending_);
        ownGroup_ = other.ownGroup_;
        other.handle_ = -1;
        other.exitCode_.reset();
        other.output_ = -1;
    }
    return *this;
}

void ChildProcess::closeOutput() {
    if (output_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(output_));
    output_ = -1;
}

bool ChildProcess::launch(const std::string& program, const std::vector<std::string>& args, const ChildSetup& setup,
                          const std::string& consoleTitle, bool ownGroup) {
    // The program name is parsed without escapes: it cannot hold a quote.
    if (program.find('"') != std::string::npos) return false;
    std::string line;
    appendProgram(line, program);
    for (const std::string& a : args) {
        line += ' ';
        appendQuoted(line, a);
    }
    // Without entries of its own the child gets this process's environment.
    std::string env = setup.environment.empty() ? std::string() : environmentBlock(setup.environment);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    std::string title = consoleTitle;
    if (!title.empty()) si.lpTitle = title.data();
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (setup.captureOutput) {
        // Only the write end is inheritable; the standard input and error
        // go along as inheritable copies, closed again once started.
        SECURITY_ATTRIBUTES sa{};
        sa.nLength = sizeof sa;
        sa.bInheritHandle = TRUE;
        if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0)) return false;
        ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdInput = inheritableStd(STD_INPUT_HANDLE);
        si.hStdOutput = writeEnd;
        si.hStdError = inheritableStd(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    DWORD flags = NORMAL_PRIORITY_CLASS | (ownGroup ? CREATE_NEW_PROCESS_GROUP : 0);
    // CreateProcessA may write into the command line buffer.
    BOOL ok = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, setup.captureOutput ? TRUE : FALSE, flags,
                               env.empty() ? nullptr : env.data(), nullptr, &si, &pi);
    if (setup.captureOutput) {
        closeIfSet(si.hStdInput);
        closeIfSet(si.hStdError);
        ::CloseHandle(writeEnd);
    }
    if (!ok) {
        closeIfSet(readEnd);
        return false;
    }
    ::CloseHandle(pi.hThread);
    if (started()) ::CloseHandle(processOf(handle_));
    closeOutput();
    output_ = readEnd ? reinterpret_cast<intptr_t>(readEnd) : -1;
    ownGroup_ = ownGroup;
    handle_ = reinterpret_cast<intptr_t>(pi.hProcess);
    return true;
}

std::optional<int> ChildProcess::waitFor(uint32_t timeoutMs) {
    if (exitCode_ || !started()) return exitCode_;
    if (::WaitForSingleObject(processOf(handle_), timeoutMs) == WAIT_TIMEOUT) return std::nullopt;
    return poll();
}

namespace detail {

long readChildOutput(intptr_t output, char* buf, size_t size, uint32_t waitMs) {
    HANDLE h = reinterpret_cast<HANDLE>(output);
    uint64_t deadline = tickMs() + waitMs;
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return -1; // the child's end is closed
        if (available > 0) {
            DWORD got = 0;
            DWORD want = available < size ? available : static_cast<DWORD>(size);
            if (!::ReadFile(h, buf, want, &got, nullptr) || got == 0) return -1;
            return static_cast<long>(got);
        }
        if (tickMs() >= deadline) return 0;
        sleepMs(5);
    }
}

} // namespace detail

bool ChildProcess::requestStop(StopRequest) {
    if (!started() || !ownGroup_ || poll()) return false;
    return ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, ::GetProcessId(processOf(handle_))) != 0;
}

bool ChildProcess::kill() {
    if (!started() || poll()) return false;
    return ::TerminateProcess(processOf(handle_), 1) != 0;
}

uint64_t ChildProcess::processId() const { return started() ? ::GetProcessId(processOf(handle_)) : 0; }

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

bool catchTerminationRequests() {
    if (!g_stopEvent) g_stopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!g_stopEvent) return false;
    // A program started in a process group of its own ignores Ctrl+C until
    // it asks for it again.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    return ::SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
}

StopRequest waitForTerminationRequest() {
    ::WaitForSingleObject(g_stopEvent, INFINITE);
    return g_stopKind.load() == 1 ? StopRequest::Interrupt : StopRequest::Terminate;
}

void prepareStandardStreams() {}

bool writeStandardOutput(std::string_view bytes) {
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return std::fflush(stdout) == 0 && written == bytes.size();
}

} // namespace plat::os
