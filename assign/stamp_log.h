// The run log, the result line and the exit code of the stamp program.
//
// Every run leaves its trace in three places: the log file
// "DALMERA_STAMP.log" (one CR LF line per event, appended, never
// truncated), one RESULT line on the console and the process exit code.
// The procedures here write those traces; they raise no error of their
// own and never wait for a user. A line that cannot be written is lost
// without a report.
//
// Value rendering used by every line: logical values as ".T."/".F.",
// integers as bare decimal digits, texts taken from outside (arguments,
// field contents, key expressions, error items) between square brackets,
// byte for byte and untrimmed.
//
// One exception keeps every line whole and every item one item: every text
// taken from outside (the command-line arguments, field contents, key
// expressions, order names and error items) is shown through
// lineSafeText(). It shows a carriage return as the two characters \r, a
// line feed as \n, a tab as \t, a backslash as two backslashes, and every
// other control byte (below 0x20, and 0x7F) and the two bytes that end a
// value or begin an item, ']' and '|', as \x and two upper-case hexadecimal
// digits. No text can then split a line, forge one, or add an item to it,
// and the shown form reads back to one text only: a text holding a
// backslash and an r is shown as \\r, never as \r. Every other byte
// appears as it is, so a KSEF number (digits, capitals and '-') looks as
// it is. The lengths logged with the arguments are those of the arguments
// themselves, not of their shown form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/item.h"

namespace stamp {

// The log file, relative to the current directory; not configurable.
inline constexpr std::string_view kLogFileName = "DALMERA_STAMP.log";

// Renderers of values inside log lines.
std::string logical(bool value);        // ".T." or ".F."
std::string integerText(int64_t value); // decimal digits, "-" when negative
// A text from outside as every line shows it (see above).
std::string lineSafeText(std::string_view text);
// "|DATE=" + YYYYMMDD + "|TIME=" + HH:MM:SS of this moment (local time).
std::string dateTimeItems();

// LOGLINE: appends the line and CR LF to the file in one write at its end.
// The file is opened (or created without truncating) and closed again for
// this one line and is shared with other writers; every failure is ignored.
void logLine(std::string_view fileName, std::string_view line);

// FIELDTEXT: the named field of the current record of the current work
// area, rendered for the log: "<NO_FIELD>" when the field is absent;
// character values unchanged; numbers as STR without leading blanks;
// dates as YYYYMMDD or "<EMPTY_DATE>"; logical values as ".T."/".F.";
// any other type as "<TYPE:x>" with the value's type letter.
std::string fieldText(std::string_view fieldName);
// The same for a field whose position FIELDPOS gave before in the current
// work area (0: no such field). It answers what fieldText() of the field's
// name answers as long as that area is the current one, without looking
// the name up again.
std::string fieldTextAt(uint16_t position);

// LOGERROROBJECT: the begin line with the value's type letter, for an
// object its subsystem, subcode, description and operation, then the end
// line.
void logErrorObject(std::string_view fileName, std::string_view prefix, const plat::Item& value);

// FINISH: writes the result line and the done line to the log, prints the
// result line on the console and sets the exit code. The caller returns at
// once afterwards.
void finish(std::string_view fileName, int exitCode, std::string_view result,
            std::string_view status, std::string_view transKey, std::string_view ksefNumber);

// The result line alone (also what the console shows); the key and the
// number appear in their lineSafeText() form.
std::string resultLine(int exitCode, std::string_view result, std::string_view status,
                       std::string_view transKey, std::string_view ksefNumber);

} // namespace stamp
