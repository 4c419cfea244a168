// Single-byte code pages: the character set services the client's text
// conversions stand on.
//
// Each code page is a table of 256 entries, the 16-bit character of every
// byte (kNoChar where the page defines none). Shipped as data (see
// codepage_tables.cpp): code page 437, code page 852, Windows-1250,
// ISO-8859-2 and Mazovia. The Mazovia page is code page 437 with the 18
// Polish letters at their Mazovia positions; it has no number of its own in
// the usual registries, so kCpMazovia is this client's.
//
// The active code page is the one the client's own texts are in (every text
// the host program hands over); a work area keeps the code page of its
// table's texts. Conversions never fail: a character the target lacks
// becomes "?".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zen {

using CodePageTable = std::array<uint16_t, 256>;
inline constexpr uint16_t kNoChar = 0xFFFF;
inline constexpr uint8_t kReplacementByte = '?';

inline constexpr uint16_t kCp437 = 437;
inline constexpr uint16_t kCp852 = 852;
inline constexpr uint16_t kCp1250 = 1250;
inline constexpr uint16_t kCpIso8859_2 = 28592;
inline constexpr uint16_t kCpMazovia = 620;

struct CodePage {
    uint16_t id;
    std::string_view name;
    const CodePageTable* unicode;  // the character of each byte
    bool multiByte = false;        // none of the shipped pages is
    bool multiCharEntries = false; // none of the shipped pages has any
};

std::span<const CodePage> codePages();
// Null for an id the client does not ship.
const CodePage* findCodePage(uint16_t id);

// The active code page (code page 437 until set).
const CodePage& activeCodePage();
// False (nothing changed) for an unknown id.
bool setActiveCodePage(uint16_t id);

// The first byte position at or after from whose character is ch; -1 when
// there is none.
int codePagePosition(const CodePage& page, uint16_t ch, int from = 0);
// The byte of ch in the page, "?" when the page lacks it.
uint8_t byteOfChar(const CodePage& page, uint16_t ch);

// Byte by byte from one page to the other, in place ("?" for a character
// the target lacks). The same page leaves the bytes as they are.
void translateBytes(uint8_t* buffer, size_t length, const CodePage& from, const CodePage& to);

// chars bytes of the page to UTF-16, high byte first, within capacity bytes
// (whole units only); answers the bytes written.
size_t codePageToUtf16BE(const CodePage& page, const uint8_t* src, size_t chars, uint8_t* dst, size_t capacity);
// chars bytes of the page to UTF-8, within capacity (whole characters
// only); answers the bytes written.
size_t codePageToUtf8(const CodePage& page, const uint8_t* src, size_t chars, uint8_t* dst, size_t capacity);
// The UTF-8 bytes that chars bytes of the page need.
size_t codePageUtf8Size(const CodePage& page, const uint8_t* src, size_t chars);
// UTF-8 to the page within capacity bytes; a malformed sequence or a
// character the page lacks becomes "?". Answers the characters written.
size_t utf8ToCodePage(const CodePage& page, const uint8_t* src, size_t bytes, uint8_t* dst, size_t capacity);
// The characters in bytes of UTF-8 (a malformed byte counts as one).
size_t utf8CharCount(const uint8_t* src, size_t bytes);

} // namespace zen
