// The run log, the result line and the exit code: see stamp_log.h.
#include "assign/stamp_log.h"

#include <memory>

#include "platform/console.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/os/file.h"
#include "platform/runtime.h"
#include "platform/strfuncs.h"

namespace stamp {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// A number as the log shows it: STR without its leading blanks (a value
// with decimals keeps them).
std::string numberText(const plat::Item& number) { return plat::LTRIM(plat::STR(number)); }

// An item of an error object inside its brackets: texts byte for byte,
// numbers and logical values rendered as everywhere else, NIL as nothing.
std::string itemText(const plat::Item& value) {
    switch (value.type()) {
    case plat::ItemType::String:
        return value.asString();
    case plat::ItemType::Number:
        return numberText(value);
    case plat::ItemType::Logical:
        return logical(value.asLogical());
    case plat::ItemType::Date:
        return value.asDate().empty() ? std::string() : plat::DTOS(value.asDate());
    default:
        return std::string();
    }
}

} // namespace

std::string lineSafeText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            // The other control bytes, and the two bytes that end a value
            // or begin the next item, in hexadecimal.
            if (u < 0x20 || u == 0x7F || c == ']' || c == '|') {
                out += "\\x";
                out += kHex[u >> 4];
                out += kHex[u & 0xF];
            } else {
                out += c;
            }
            break;
        }
    }
    return out;
}

std::string dateTimeItems() {
    // One reading of the clock for both items: a line written at midnight
    // must not pair one day's date with the next day's time.
    const plat::LocalTime now = plat::localNow();
    return "|DATE=" + plat::DTOS(plat::DATE(now)) + "|TIME=" + plat::TIME(now);
}

std::string logical(bool value) { return value ? ".T." : ".F."; }

std::string integerText(int64_t value) { return std::to_string(value); }

void logLine(std::string_view fileName, std::string_view line) {
    // Open the existing file shared with other writers; when that fails,
    // create it without truncating: two runs that start together may both
    // miss the open, and the second create must not wipe the first run's
    // lines.
    plat::os::File file = plat::os::File::openExistingForWrite(fileName);
    if (!file.valid()) {
        file = plat::os::File::createNoTruncate(fileName);
    }
    if (!file.valid()) {
        return;
    }
    // The line and its end in one piece, built in a buffer that the
    // thread's lines share, so that a line allocates nothing once the
    // buffer has grown to the longest line.
    thread_local std::string bytes;
    bytes.assign(line);
    bytes.append(kLineEnd);
    // One write at the end of the file, so lines of concurrent runs never
    // overlap; a failure is ignored like every other log failure.
    (void)file.appendAtEnd(bytes);
    file.close();
}

namespace {

constexpr std::string_view kNoField = "<NO_FIELD>";

// A field's value as FIELDTEXT renders it.
std::string renderField(const plat::Item& value) {
    switch (value.typeCode()) {
    case 'C':
        return value.asString();
    case 'N':
        return numberText(value);
    case 'D':
        return value.asDate().empty() ? std::string("<EMPTY_DATE>") : plat::DTOS(value.asDate());
    case 'L':
        return logical(value.asLogical());
    default:
        return std::string("<TYPE:") + value.typeCode() + ">";
    }
}

} // namespace

std::string fieldText(std::string_view fieldName) {
    const uint16_t position = plat::FIELDPOS(fieldName);
    if (position == 0) {
        return std::string(kNoField);
    }
    return renderField(plat::FIELDGET(position));
}

std::string fieldTextAt(uint16_t position) {
    // FIELDPOS finds no field once the area has fewer fields (none when its
    // driver has released it): the same answer here.
    if (position == 0 || position > plat::FCOUNT()) {
        return std::string(kNoField);
    }
    return renderField(plat::FIELDGET(position));
}

void logErrorObject(std::string_view fileName, std::string_view prefix, const plat::Item& value) {
    const std::string pfx(prefix);
    const char type = value.typeCode();
    logLine(fileName, "ERROR_OBJECT_BEGIN|PREFIX=" + pfx + "|TYPE=" + std::string(1, type));
    if (type == 'O') {
        const std::shared_ptr<plat::Object> object = value.asObject();
        auto item = [&](std::string_view message) {
            return object ? lineSafeText(itemText(object->send(message))) : std::string();
        };
        logLine(fileName, "ERROR|Subsystem=[" + item("SUBSYSTEM") + "]");
        logLine(fileName, "ERROR|SubCode=[" + item("SUBCODE") + "]");
        logLine(fileName, "ERROR|Description=[" + item("DESCRIPTION") + "]");
        logLine(fileName, "ERROR|Operation=[" + item("OPERATION") + "]");
    }
    logLine(fileName, "ERROR_OBJECT_END|PREFIX=" + pfx);
}

std::string resultLine(int exitCode, std::string_view result, std::string_view status,
                       std::string_view transKey, std::string_view ksefNumber) {
    std::string line = "RESULT=";
    line += result;
    line += "|STATUS=";
    line += status;
    line += "|EXITCODE=" + integerText(exitCode);
    line += "|TRANS_RV=[";
    line += lineSafeText(transKey);
    line += "]|NR_KSEF=[";
    line += lineSafeText(ksefNumber);
    line += "]";
    return line;
}

void finish(std::string_view fileName, int exitCode, std::string_view result,
            std::string_view status, std::string_view transKey, std::string_view ksefNumber) {
    const std::string line = resultLine(exitCode, result, status, transKey, ksefNumber);
    logLine(fileName, line);
    logLine(fileName, "V20 DONE" + dateTimeItems());
    plat::QOUT(line);
    plat::ERRORLEVEL(exitCode);
}

} // namespace stamp
