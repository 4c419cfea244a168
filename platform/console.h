// The console of the runtime platform: line output (QOUT), presence
// detection and line input, behind one replaceable sink so tests can
// capture what a run prints and script what it reads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

class ConsoleSink {
public:
    virtual ~ConsoleSink() = default;
    // Writes bytes unchanged.
    virtual void write(std::string_view bytes) = 0;
    // Reads one line without its line end; nullopt at end of input.
    virtual std::optional<std::string> readLine() = 0;
    // Whether a console is present (Windows: a usable standard-input handle;
    // POSIX: the same test on descriptor 0).
    virtual bool present() = 0;
};

// The process's console (standard output and input).
std::shared_ptr<ConsoleSink> systemConsole();
// Replaces the console; null puts the system console back. Answers the
// previous one.
std::shared_ptr<ConsoleSink> setConsole(std::shared_ptr<ConsoleSink> sink);
ConsoleSink& console();

// The line end QOUT writes.
#ifdef _WIN32
inline constexpr std::string_view kNewLine = "\r\n";
#else
inline constexpr std::string_view kNewLine = "\n";
#endif

// QOUT(text): a new line (CR LF on Windows, LF elsewhere), then the text.
void QOUT(std::string_view text);
// Whether a console is present: the override when one is set, else the
// current console's present().
bool consolePresent();
// Overrides consolePresent() (Runtime::run sets it from RunOptions);
// nullopt removes the override.
void setConsolePresenceOverride(std::optional<bool> present);

// A console for tests: collects output, answers scripted input lines.
class CapturedConsole : public ConsoleSink {
public:
    explicit CapturedConsole(bool present = false) : present_(present) {}
    void write(std::string_view bytes) override { out += bytes; }
    std::optional<std::string> readLine() override;
    bool present() override { return present_; }

    std::string out;
    std::string input; // lines separated by '\n'

private:
    bool present_;
};

} // namespace plat
