// Placeholder rewriting and conversion of SQL texts (see sql_text.h).
#include "client/session/sql_text.h"

#include <string>

#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/national.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/session/session.h"

namespace zen {
namespace {

constexpr char kQuote = '\'';
constexpr char kQuestion = '?';
constexpr char kColon = ':';

// The plain range tests do not depend on the locale and accept chars above 127, which are negative
// where char is signed, without undefined behaviour; std::isdigit would not.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetterOrDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Answers 1 so that a caller can raise the error and leave with the failure code in one statement.
int scanFailure(uint16_t subcode, uint16_t detailKey) {
    raiseZenErrorNoArea(kSubsysZen, subcode, msg::kOpZenScanSql, detailKey);
    return 1;
}

// Appends placeholder k to the thread's placeholder list; 0 or 1 after
// raising the failure.
int notePlaceholder(unsigned k) {
    // k counts from 1, so k equal to the count is still valid. All checks come before the first
    // write; a refused placeholder leaves the block as it was.
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    const uint16_t count = sqlParamCount(ts);
    if (count == 0) return scanFailure(kErrInvalidParameters, msg::kDetNoParametersSpecifiedViaZenSqlPar);
    if (k > count) return scanFailure(kErrInvalidParameters, msg::kDetNotEnoughParametersSuppliedViaZenSqlPar);
    std::vector<uint8_t>& block = ts->sqlParams;
    // Each entry takes two bytes. Both limits matter: the configured capacity, and the real vector
    // size, because blockPutU16 silently drops a write outside the vector.
    const uint32_t size = blockU32(block, kSqlBlockOffSize) + 2;
    if (size > sqlBufferSize() || size > block.size())
        return scanFailure(kErrLimitExceeded, msg::kDetSQLParametersTooLong);
    const uint16_t entries = blockU16(block, kSqlBlockOffEntries);
    // Example: 2 parameters with 20 bytes of records put the list at 8 + 20 = 28, so the first
    // entry goes to byte 12 + 28 = 40, the tail moves to 42 and the size grows from 42 to 44.
    const uint32_t at = kSqlBlockHeader + blockU32(block, kSqlBlockOffList) + 2u * entries;
    blockPutU16(block, at, static_cast<uint16_t>(k));
    blockPutU16(block, at + 2, 0); // the tail behind the list
    blockPutU16(block, kSqlBlockOffEntries, static_cast<uint16_t>(entries + 1));
    blockPutU32(block, kSqlBlockOffSize, size);
    return 0;
}

} // namespace

uint16_t sqlTextEncoding() {
    const uint16_t enc = zenSettings().sqlEnc.load();
    return enc == kEncNotGiven ? kEncSingleByte : enc;
}

// Uses the same string rules as ZenScanSql, so a "?" inside quotes adds nothing. A ":k" needs no
// extra room: it keeps its length for server kind 1 and shrinks to "?" for the others.
size_t sqlTextLength(std::string_view text) {
    size_t marks = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == kQuote) {
                // A doubled quote is a quote character within the string, so both are skipped and
                // the string goes on: 'it''s ?' holds no placeholder.
                if (i + 1 < text.size() && text[i + 1] == kQuote) ++i;
                else inString = false;
            }
        } else if (c == kQuote) {
            inString = true;
        } else if (c == kQuestion) {
            ++marks;
        }
    }
    const uint16_t enc = sqlTextEncoding();
    size_t size = StrVMAsEncSize(text, enc);
    // Turning "?" into ":kk" adds two characters, each counted at the widest size the encoding
    // allows.
    if (session().serverKind == kServerKindColonPlaceholders) size += MaxChrSize(enc) * 2 * marks;
    return size;
}

int ZenScanSql(std::string_view text, std::vector<uint8_t>& out) {
    out.clear();
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    // The placeholder list starts afresh right behind the records.
    if (sqlParamCount(ts) != 0) {
        std::vector<uint8_t>& block = ts->sqlParams;
        const uint32_t list = blockU32(block, kSqlBlockOffList);
        // Without this reset, a second scan with the same parameters would append to the entries
        // of the first. The size goes back to header, records and tail, and the tail is zeroed
        // again where the list begins.
        blockPutU16(block, kSqlBlockOffEntries, 0);
        blockPutU32(block, kSqlBlockOffSize, kSqlBlockHeader + list + kSqlBlockTail);
        blockPutU16(block, kSqlBlockHeader + list, 0);
    }
    const bool colonForm = session().serverKind == kServerKindColonPlaceholders;

    // The rewritten text in client characters; it grows as it needs, so
    // its size never depends on how wide the characters become on the wire.
    std::string work;
    work.reserve(text.size() + 8);
    // Only "?" advances this counter; a ":k" names its parameter itself. "? :5 ?" therefore lists
    // 1, 5, 2.
    unsigned next = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Text inside quotes is copied unchanged, including any "?" or ":1" in it.
            work += c;
            if (c == kQuote) {
                if (i + 1 < text.size() && text[i + 1] == kQuote) work += text[++i];
                else inString = false;
            }
            continue;
        }
        if (c == kQuote) {
            inString = true;
            work += c;
            continue;
        }
        unsigned k = 0;
        size_t taken = 0; // characters after c that belong to the placeholder
        if (c == kQuestion) {
            k = ++next;
        } else if (c == kColon && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            // One or two digits are read, the first not 0: ":12" gives k = 12 and taken = 2. A
            // letter or third digit right behind, as in ":1a" or ":123", is refused, while ":0"
            // and ":name" pass through as ordinary text.
            k = static_cast<unsigned>(text[i + 1] - '0');
            taken = 1;
            if (i + 2 < text.size() && isDigit(text[i + 2])) {
                k = k * 10 + static_cast<unsigned>(text[i + 2] - '0');
                taken = 2;
            }
            if (i + 1 + taken < text.size() && isLetterOrDigit(text[i + 1 + taken]))
                return scanFailure(kErrInvalidParameters, msg::kDetInvalidSQLParameterAllowed09);
        } else {
            work += c;
            continue;
        }
        // A failure here leaves out empty, but entries already noted stay in the list until the
        // next scan resets it.
        if (notePlaceholder(k) != 0) return 1;
        if (!colonForm) {
            work += kQuestion;
        } else if (c == kColon) {
            work.append(text.substr(i, taken + 1));
        } else {
            work += kColon;
            work += std::to_string(k);
        }
        // Skips the digits already handled; the loop's own increment steps over the "?" or ":".
        i += taken;
    }

    // The conversion to the SQL encoding, then the terminator.
    const uint16_t enc = sqlTextEncoding();
    // The terminator is one code unit, hence two zero bytes in UTF-16.
    const size_t unit = (enc == kEncUtf16BE || enc == kEncUtf16LE) ? 2 : 1;
    const size_t need = StrVMAsEncSize(work, enc);
    if (need == 0) return 1; // the encoding has been reported
    out.assign(need, 0);
    size_t written = 0;
    if (enc == kEncSingleByte) {
        std::copy(work.begin(), work.end(), out.begin());
        written = work.size();
        if (zenSettings().setSqlT.load() != 0 && activeClToSvMap()) clToSvTransl(nullptr, out.data(), written);
    } else {
        // The limit holds back one unit, so the converted text cannot take the terminator's place.
        written = clToSvCopyTransl(nullptr, enc, out.data(), reinterpret_cast<const uint8_t*>(work.data()),
                                   work.size(), need - unit);
        // Zero bytes mean failure only for a non-empty text; an empty one yields just the
        // terminator.
        if (written == 0 && !work.empty()) {
            out.clear();
            return 1; // the conversion has been reported
        }
    }
    // Cuts the buffer to the bytes really used. When this shrinks it, resize writes nothing, and
    // the terminator consists of zeros left from the assign above.
    out.resize(written + unit, 0);
    return 0;
}

// A missing state or a vector too short for the header counts as no parameters, so callers need no
// check of their own.
uint16_t sqlParamCount(const ZenThreadState* state) {
    if (!state || state->sqlParams.size() < kSqlBlockHeader) return 0;
    return blockU16(state->sqlParams, kSqlBlockOffCount);
}

// Gives the size recorded in the block, not that of the vector, which is sized to the full
// capacity.
uint32_t sqlParamBlockSize(const ZenThreadState* state) {
    if (!state || state->sqlParams.size() < kSqlBlockHeader) return 0;
    return blockU32(state->sqlParams, kSqlBlockOffSize);
}

// Only the count is cleared; size, records and list keep their old bytes, which mean nothing while
// the count is 0.
void clearSqlParamCount(ZenThreadState* state) {
    if (state && state->sqlParams.size() >= kSqlBlockHeader) blockPutU16(state->sqlParams, kSqlBlockOffCount, 0);
}

// A read that would pass the end gives 0 instead of failing.
uint16_t blockU16(const std::vector<uint8_t>& b, uint32_t at) {
    if (size_t(at) + 2 > b.size()) return 0;
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Low half first: the bytes 2C 01 00 00 give 300. Each half is bounds-checked by itself.
uint32_t blockU32(const std::vector<uint8_t>& b, uint32_t at) {
    return blockU16(b, at) | (static_cast<uint32_t>(blockU16(b, at + 2)) << 16);
}

// The block never grows here, and a write past its end is dropped without notice, so callers must
// check the room first.
void blockPutU16(std::vector<uint8_t>& b, uint32_t at, uint16_t v) {
    if (size_t(at) + 2 > b.size()) return;
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void blockPutU32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
    blockPutU16(b, at, static_cast<uint16_t>(v & 0xFFFF));
    blockPutU16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

} // namespace zen
