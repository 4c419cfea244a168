// Text encodings on the wire and the conversions between them and the
// client's single-byte texts.
//
// Text travels in one of four encodings, chosen per column, per SQL text and
// per session: single byte (the work area's code page on the server side,
// the active code page on the client side), UTF-16 high byte first, UTF-16
// low byte first, UTF-8. Inside the client every text is a single-byte
// string in the active code page.
//
// Every read of wire text is bounded by the bytes received and every write
// by the destination's capacity; the sizes below follow the NUL-terminated
// forms but never scan past what they are given. A wrong encoding code
// raises "ZEN" 1020 (MaxChrSize: 1251) with detail "Unexpected encoding" and
// the function answers 0.
//
// All of this runs under the library lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/common/codepage.h"

namespace plat {
struct WorkArea;
}

namespace zen {

inline constexpr uint16_t kEncNotGiven = 0; // treated as the widest
inline constexpr uint16_t kEncSingleByte = 1;
inline constexpr uint16_t kEncUtf16BE = 2;
inline constexpr uint16_t kEncUtf16LE = 3;
inline constexpr uint16_t kEncUtf8 = 4;

// Bytes per character: 1; 2 for both UTF-16 forms; 4 for UTF-8 and "not
// given"; 0 (after "ZEN" 1251) for any other code.
size_t MaxChrSize(uint16_t encoding);

// How a work area's code page is found; the driver registers it. Without a
// resolver (or for no area) the active code page serves.
using AreaCodePageFn = const CodePage* (*)(plat::WorkArea* area);
void setAreaCodePageResolver(AreaCodePageFn resolver);

// The work area's code page, without one the active code page. When there
// is none and must is set: raises "ZEN" 1020 (operation "GetSBCDP") and ends
// the run with exit code 1.
const CodePage* GetSBCDP(plat::WorkArea* area, bool must);

// In place, run by run of non-NUL bytes; NUL bytes stay where they are.
void translateRuns(uint8_t* buffer, const CodePage& from, const CodePage& to, size_t length);
// In place: server to client characters (the national map when one is
// active, else the area's code page to the active one), and the reverse.
void svToClTransl(plat::WorkArea* area, uint8_t* buffer, size_t length);
void clToSvTransl(plat::WorkArea* area, uint8_t* buffer, size_t length);

// Client text (length characters; only the first maximum when maximum is
// not 0 and below it) to the wire encoding; answers the bytes written.
size_t clToSvCopyTransl(plat::WorkArea* area, uint16_t encoding, uint8_t* dst, const uint8_t* src,
                        size_t length, size_t capacity, size_t maximum = 0);
// Wire text of byteLength bytes to client text; answers the characters
// written. Never changes the source.
size_t svToClCopyTransl(plat::WorkArea* area, uint16_t encoding, uint8_t* dst, const uint8_t* src,
                        size_t byteLength, size_t capacity);
// A NUL-terminated client text with its terminator to the wire; encoding 1
// without force is a plain copy. Answers the bytes written (0 for a missing
// pointer).
size_t clToSvCopyStr(plat::WorkArea* area, uint16_t encoding, uint8_t* dst, size_t capacity,
                     std::string_view src, bool force);
// A NUL-terminated wire text (within available bytes) to client text with
// its terminator; answers the characters written.
size_t svToClCopyStr(plat::WorkArea* area, uint16_t encoding, uint8_t* dst, size_t capacity,
                     const uint8_t* src, size_t available);
// 0 when a pointer or a size is missing, else svToClCopyTransl.
size_t svToClCopyN(plat::WorkArea* area, uint16_t encoding, uint8_t* dst, const uint8_t* src,
                   size_t byteLength, size_t capacity);

// Bytes a client text needs in the encoding, terminator included.
size_t StrVMAsEncSize(std::string_view text, uint16_t encoding);
// Byte size of a NUL-terminated wire text with its terminator; when the
// received bytes hold no terminator, the bytes received.
size_t StrEncSize(const uint8_t* wire, size_t available, uint16_t encoding);
// Characters of a NUL-terminated wire text, terminator included.
size_t StrEncAsVMSize(const uint8_t* wire, size_t available, uint16_t encoding);
// Characters of a counted wire text of byteLength bytes.
size_t StrEncAsVMSizeN(const uint8_t* wire, uint16_t encoding, size_t byteLength);
// 16-bit units before a 16-bit 0 within available bytes; 0 for no text.
size_t wideStrLen(const uint8_t* text, size_t available);

// Swaps the two bytes of each of count 16-bit units in place.
void swapBytes16(uint8_t* buffer, size_t count);

// One 16-bit character to a byte of the page: its position in the page
// (searched from 0 with control, from 32 otherwise; characters below 32
// are searched only with control), else the character itself when below
// 256, else "?".
uint8_t ucs2CharToCodepage(const CodePage& page, bool control, uint16_t ch);
// UTF-16 high byte first to the page, within capacity; answers the
// characters written (half the byte length when it fits). An unmapped unit
// of 256 or above becomes "?".
size_t ucs2ToCodepage(const CodePage& page, bool control, const uint8_t* src, size_t byteLength, uint8_t* dst,
                      size_t capacity);

} // namespace zen
