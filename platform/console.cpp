// The console: the process's standard output and input as the default sink,
// a replaceable current sink, QOUT, and console presence.
//
// The system sink writes to the standard output through the OS layer, at
// once (POSIX: to the descriptor itself). On Windows that stream is in text
// mode, which turns every LF into CR LF itself, so the sink hands it LF
// where QOUT wrote CR LF; the console then shows exactly the CR LF line
// ends QOUT asked for.
#include "platform/console.h"

#include <cstdio>
#include <string>

#include "platform/os/process.h"
#include "platform/os/ui.h"

namespace plat {

namespace {

class SystemConsole : public ConsoleSink {
public:
    void write(std::string_view bytes) override {
#ifdef _WIN32
        std::string out;
        out.reserve(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
            out += bytes[i];
        }
        os::writeStandardOutput(out);
#else
        os::writeStandardOutput(bytes);
#endif
    }

    std::optional<std::string> readLine() override {
        std::string line;
        bool any = false;
        for (;;) {
            const int c = std::fgetc(stdin);
            if (c == EOF) break;
            any = true;
            if (c == '\n') break;
            line += static_cast<char>(c);
        }
        if (!any) return std::nullopt;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    bool present() override { return os::stdinIsConsole(); }
};

struct ConsoleState {
    std::shared_ptr<ConsoleSink> system = std::make_shared<SystemConsole>();
    std::shared_ptr<ConsoleSink> current = system;
    std::optional<bool> presenceOverride;
};

ConsoleState& state() {
    static ConsoleState s;
    return s;
}

} // namespace

std::shared_ptr<ConsoleSink> systemConsole() { return state().system; }

std::shared_ptr<ConsoleSink> setConsole(std::shared_ptr<ConsoleSink> sink) {
    ConsoleState& s = state();
    std::shared_ptr<ConsoleSink> previous = s.current;
    s.current = sink ? std::move(sink) : s.system;
    return previous;
}

ConsoleSink& console() { return *state().current; }

void QOUT(std::string_view text) {
    std::string line(kNewLine);
    line += text;
    console().write(line);
}

bool consolePresent() {
    const ConsoleState& s = state();
    if (s.presenceOverride) return *s.presenceOverride;
    return s.current->present();
}

void setConsolePresenceOverride(std::optional<bool> present) { state().presenceOverride = present; }

std::optional<std::string> CapturedConsole::readLine() {
    if (input.empty()) return std::nullopt;
    const size_t end = input.find('\n');
    std::string line = input.substr(0, end);
    input.erase(0, end == std::string::npos ? std::string::npos : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

} // namespace plat
