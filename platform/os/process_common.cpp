// What ChildProcess does alike on both builds: the checks before a start,
// and cutting the captured output into lines. The system's part sits in
// posix/process.cpp and win32/process.cpp.
#include "platform/os/process.h"

#include "platform/os/clock.h"
#include "platform/os/process_system.h"

namespace plat::os {

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& consoleTitle) {
    if ((started() && !exitCode_) || program.empty()) return false;
    if (!launch(program, args, ChildSetup(), consoleTitle, false)) return false;
    pending_.clear();
    exitCode_.reset();
    return true;
}

bool ChildProcess::startWith(const std::string& program, const std::vector<std::string>& args,
                             const ChildSetup& setup) {
    if ((started() && !exitCode_) || program.empty()) return false;
    if (!launch(program, args, setup, std::string(), true)) return false;
    pending_.clear();
    exitCode_.reset();
    return true;
}

std::optional<std::string> ChildProcess::readOutputLine(uint32_t timeoutMs) {
    uint64_t deadline = tickMs() + timeoutMs;
    for (;;) {
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (output_ == -1) {
            // The end of the output: a last piece without a line end, then
            // nothing.
            if (pending_.empty()) return std::nullopt;
            std::string last;
            last.swap(pending_);
            return last;
        }
        uint64_t now = tickMs();
        char buf[512];
        long n = detail::readChildOutput(output_, buf, sizeof buf,
                                         now >= deadline ? 0 : static_cast<uint32_t>(deadline - now));
        if (n < 0) {
            closeOutput();
            continue;
        }
        if (n == 0) return std::nullopt;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

} // namespace plat::os
