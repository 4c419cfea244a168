// The platform's default error handler: shows the error on the console
// (offering its choice and reading the answer when a console is present),
// appends it to the error log file, sets exit code 1 and quits. The log
// format is documented with defaultErrorHandler() in platform/runtime.h.
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/error.h"
#include "platform/os/file.h"
#include "platform/runtime.h"
#include "platform/runtime_internal.h"

namespace plat {

namespace {

constexpr int kDefaultHandlerExitCode = 1;

// A text for one log line: CR and LF become blanks.
std::string oneLine(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

std::string stamp() {
    const LocalTime t = localNow();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d %02d:%02d:%02d", t.year % 10000, t.month % 100, t.day % 100,
                  t.hour % 100, t.minute % 100, t.second % 100);
    return buf;
}

std::string displayText(const Item& value) {
    const ErrorPtr e = errorOf(value);
    if (!e) return std::string("Error: a value of type ") + value.typeCode();
    std::string text = "Error " + e->subsystem + "/" + std::to_string(e->subCode) + "  " + e->description;
    if (!e->operation.empty()) text += ": " + e->operation;
    return text;
}

std::string logEntry(const Item& value) {
    std::string line = stamp();
    const ErrorPtr e = errorOf(value);
    if (!e) {
        line += "|VALUE TYPE=";
        line += value.typeCode();
    } else {
        line += "|SUBSYSTEM=[" + oneLine(e->subsystem) + "]";
        line += "|GENCODE=" + std::to_string(e->genCode);
        line += "|SUBCODE=" + std::to_string(e->subCode);
        line += "|SEVERITY=" + std::to_string(e->severity);
        line += "|DESCRIPTION=[" + oneLine(e->description) + "]";
        line += "|OPERATION=[" + oneLine(e->operation) + "]";
        line += "|FILENAME=[" + oneLine(e->fileName) + "]";
        line += "|OSCODE=" + std::to_string(e->osCode);
        line += "|TRIES=" + std::to_string(e->tries);
    }
    line += "\r\n";
    return line;
}

// Appends in one write at the end of the file; every failure is ignored.
void appendToErrorLog(const std::string& entry) {
    const std::string& path = detail::errorLogPath();
    os::File f = os::File::openExistingForWrite(path);
    if (!f.valid()) f = os::File::createNoTruncate(path);
    if (!f.valid()) return;
    f.appendAtEnd(entry);
    f.close();
}

void handleError(const Item& value) {
    QOUT(displayText(value));
    if (consolePresent()) {
        QOUT("Quit (press Enter)");
        (void)console().readLine(); // every answer, and the end of input, is the quit answer
    }
    appendToErrorLog(logEntry(value));
    ERRORLEVEL(kDefaultHandlerExitCode);
    detail::noteErrorWhileExiting();
    QUIT();
}

} // namespace

Item defaultErrorHandler() {
    return Item::block([](std::span<Item> args) {
        handleError(args.empty() ? Item() : args[0]);
        return Item::logical(false);
    });
}

} // namespace plat
