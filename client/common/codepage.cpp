// Code page look-ups and conversions to and from UTF-16 and UTF-8.
#include "client/common/codepage.h"

#include <atomic>

namespace zen {
namespace {

// Null stands for code page 437, which activeCodePage then looks up. Otherwise it points at an
// entry of codePages(), which is borrowed and must stay in place while stored.
std::atomic<const CodePage*> gActive{nullptr};

constexpr uint16_t kReplacementChar = '?';

// Bytes of the UTF-8 form of a 16-bit character.
size_t utf8Length(uint16_t ch) { return ch < 0x80 ? 1 : ch < 0x800 ? 2 : 3; }

uint16_t charOf(const CodePage& page, uint8_t byte) {
    // A byte the page leaves undefined turns into "?" here, so kNoChar never reaches the UTF-16
    // and UTF-8 writers as if it were a character.
    const uint16_t ch = (*page.unicode)[byte];
    return ch == kNoChar ? kReplacementChar : ch;
}

// Decodes one UTF-8 character at src (bytes > 0); sets used to the bytes
// taken. A malformed sequence takes one byte and answers kNoChar.
uint32_t decodeUtf8(const uint8_t* src, size_t bytes, size_t& used) {
    const uint8_t b0 = src[0];
    used = 1;
    if (b0 < 0x80) return b0;
    size_t need;
    uint32_t cp;
    if ((b0 & 0xE0) == 0xC0) {
        need = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 4;
        cp = b0 & 0x07;
    } else {
        return kNoChar;
    }
    // A sequence cut off by the end of the text leaves used at 1, so the caller resumes at the
    // very next byte and still moves forward.
    if (bytes < need) return kNoChar;
    for (size_t i = 1; i < need; ++i) {
        if ((src[i] & 0xC0) != 0x80) return kNoChar;
        cp = (cp << 6) | (src[i] & 0x3F);
    }
    // The shortest form is required: C1 81 would decode to 0x41, below the two-byte minimum 0x80,
    // and is refused. Surrogate values and anything above 0x10FFFF are refused too.
    static constexpr uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kNoChar;
    used = need;
    return cp;
}

} // namespace

const CodePage* findCodePage(uint16_t id) {
    for (const CodePage& page : codePages())
        if (page.id == id) return &page;
    return nullptr;
}

const CodePage& activeCodePage() {
    const CodePage* page = gActive.load();
    // Dereferenced without a test: codePages() must keep an entry for 437.
    return page ? *page : *findCodePage(kCp437);
}

bool setActiveCodePage(uint16_t id) {
    const CodePage* page = findCodePage(id);
    if (!page) return false;
    gActive.store(page);
    return true;
}

int codePagePosition(const CodePage& page, uint16_t ch, int from) {
    // kNoChar marks the holes of a table, so searching for it would wrongly match the first
    // undefined byte.
    if (ch == kNoChar) return -1;
    for (int i = from < 0 ? 0 : from; i < 256; ++i)
        if ((*page.unicode)[static_cast<size_t>(i)] == ch) return i;
    return -1;
}

uint8_t byteOfChar(const CodePage& page, uint16_t ch) {
    const int pos = codePagePosition(page, ch, 0);
    return pos < 0 ? kReplacementByte : static_cast<uint8_t>(pos);
}

void translateBytes(uint8_t* buffer, size_t length, const CodePage& from, const CodePage& to) {
    // Pages are compared by address. Leaving early also preserves bytes the page does not define,
    // which the loop below would turn into "?".
    if (!buffer || &from == &to) return;
    for (size_t i = 0; i < length; ++i) buffer[i] = byteOfChar(to, charOf(from, buffer[i]));
}

size_t codePageToUtf16BE(const CodePage& page, const uint8_t* src, size_t chars, uint8_t* dst, size_t capacity) {
    size_t out = 0;
    for (size_t i = 0; i < chars && out + 2 <= capacity; ++i) {
        const uint16_t ch = charOf(page, src[i]);
        dst[out++] = static_cast<uint8_t>(ch >> 8);
        dst[out++] = static_cast<uint8_t>(ch & 0xFF);
    }
    return out;
}

size_t codePageToUtf8(const CodePage& page, const uint8_t* src, size_t chars, uint8_t* dst, size_t capacity) {
    size_t out = 0;
    for (size_t i = 0; i < chars; ++i) {
        const uint16_t ch = charOf(page, src[i]);
        const size_t len = utf8Length(ch);
        // Stops at the first character that does not fit whole, even when a later, shorter one
        // would, so the output is a clean prefix of the text.
        if (out + len > capacity) break;
        if (len == 1) {
            dst[out++] = static_cast<uint8_t>(ch);
        } else if (len == 2) {
            // For 0x0105 the two bytes are C0 | 4 = C4 and 80 | 5 = 85.
            dst[out++] = static_cast<uint8_t>(0xC0 | (ch >> 6));
            dst[out++] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
        } else {
            dst[out++] = static_cast<uint8_t>(0xE0 | (ch >> 12));
            dst[out++] = static_cast<uint8_t>(0x80 | ((ch >> 6) & 0x3F));
            dst[out++] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
        }
    }
    return out;
}

size_t codePageUtf8Size(const CodePage& page, const uint8_t* src, size_t chars) {
    size_t size = 0;
    // Goes through charOf as codePageToUtf8 does, so an undefined byte counts as the single byte
    // of "?" and the two agree.
    for (size_t i = 0; i < chars; ++i) size += utf8Length(charOf(page, src[i]));
    return size;
}

size_t utf8ToCodePage(const CodePage& page, const uint8_t* src, size_t bytes, uint8_t* dst, size_t capacity) {
    size_t in = 0;
    size_t out = 0;
    while (in < bytes && out < capacity) {
        size_t used = 1;
        const uint32_t cp = decodeUtf8(src + in, bytes - in, used);
        in += used;
        // Tested before the cast: 0x10041 narrowed to 16 bits would pass for 0x0041, "A". A
        // malformed byte arrives as kNoChar, which byteOfChar finds in no page and answers "?".
        dst[out++] = cp > 0xFFFF ? kReplacementByte : byteOfChar(page, static_cast<uint16_t>(cp));
    }
    return out;
}

size_t utf8CharCount(const uint8_t* src, size_t bytes) {
    size_t in = 0;
    size_t count = 0;
    while (in < bytes) {
        size_t used = 1;
        // The decoded value is ignored; used is at least 1, so the loop ends on malformed input as
        // well.
        decodeUtf8(src + in, bytes - in, used);
        in += used;
        ++count;
    }
    return count;
}

} // namespace zen
