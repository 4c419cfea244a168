// Conversions between the client's single-byte texts and the wire
// encodings, and their size rules.
#include "client/common/encoding.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "client/common/errors.h"
#include "client/common/national.h"
#include "platform/error.h"
#include "platform/runtime.h"

namespace zen {
namespace {

// While this is null, GetSBCDP gives a work area the active code page.
std::atomic<AreaCodePageFn> gAreaResolver{nullptr};

constexpr uint16_t kFirstPrintable = 32;
constexpr int kExitNoCodePage = 1;

void unexpectedEncoding(plat::WorkArea* area, uint16_t operationKey) {
    raiseZenError(area, kSubsysZen, kErrInvalidDatatype, operationKey, msg::kDetUnexpectedEncoding);
}

void utf16Mismatch(plat::WorkArea* area, uint16_t operationKey) {
    raiseZenError(area, kSubsysZen, kErrInvalidDatatype, operationKey, msg::kDetUTF16DiffersFromUCS2);
}

// Bytes before the first NUL within available; available when none.
size_t boundedStrLen(const uint8_t* text, size_t available) {
    // A null text counts as empty, which lets the size functions below be asked about one.
    if (!text) return 0;
    const void* nul = std::memchr(text, 0, available);
    return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - text) : available;
}

void applyMap(const NationalMap& map, uint8_t* buffer, size_t length) {
    // Maps each byte, NUL included, unlike translateRuns; a map that must keep terminators has to
    // map 0 to 0.
    for (size_t i = 0; i < length; ++i) buffer[i] = map[buffer[i]];
}

} // namespace

size_t MaxChrSize(uint16_t encoding) {
    switch (encoding) {
    case kEncSingleByte:
        return 1;
    case kEncUtf16BE:
    case kEncUtf16LE:
        return 2;
    case kEncNotGiven:
    // The worst case per character, used for sizing buffers; an encoding not given is sized like
    // the widest one.
    case kEncUtf8:
        return 4;
    default:
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpMaxChrSize, msg::kDetUnexpectedEncoding);
        // Zero tells the caller that the error was already raised; clToSvCopyStr stops on it.
        return 0;
    }
}

void setAreaCodePageResolver(AreaCodePageFn resolver) { gAreaResolver.store(resolver); }

const CodePage* GetSBCDP(plat::WorkArea* area, bool must) {
    const CodePage* page = nullptr;
    if (area) {
        // A registered resolver has the last word: if it answers null for the area, there is no
        // fallback to the active page.
        if (AreaCodePageFn resolver = gAreaResolver.load()) page = resolver(area);
        else page = &activeCodePage();
    } else {
        page = &activeCodePage();
    }
    if (!page && must) {
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidDatatype, msg::kOpGetSBCDP,
                            msg::kDetCannotConvertToFromSingleByteCodepage);
        // The exit code has to be set before QUIT ends the program. With must false the caller
        // gets the null instead and decides for itself.
        plat::ERRORLEVEL(kExitNoCodePage);
        plat::QUIT();
    }
    return page;
}

void translateRuns(uint8_t* buffer, const CodePage& from, const CodePage& to, size_t length) {
    if (!buffer || &from == &to) return; // one page: nothing to translate
    size_t i = 0;
    while (i < length) {
        while (i < length && buffer[i] == 0) ++i;
        const size_t start = i;
        while (i < length && buffer[i] != 0) ++i;
        translateBytes(buffer + start, i - start, from, to);
    }
}

void svToClTransl(plat::WorkArea* area, uint8_t* buffer, size_t length) {
    // An active national map replaces the code page step entirely: the area's page is not looked
    // up, so a missing page cannot end the program here.
    if (const NationalMap* map = activeSvToClMap()) return applyMap(*map, buffer, length);
    const CodePage* areaPage = GetSBCDP(area, true);
    if (areaPage) translateRuns(buffer, *areaPage, activeCodePage(), length);
}

void clToSvTransl(plat::WorkArea* area, uint8_t* buffer, size_t length) {
    // The map of the opposite direction; without one, the pages swap roles compared with
    // svToClTransl.
    if (const NationalMap* map = activeClToSvMap()) return applyMap(*map, buffer, length);
    const CodePage* areaPage = GetSBCDP(area, true);
    if (areaPage) translateRuns(buffer, activeCodePage(), *areaPage, length);
}

size_t clToSvCopyTransl(plat::WorkArea* area, uint16_t encoding, uint8_t* dst, const uint8_t* src, size_t length,
                        size_t capacity, size_t maximum) {
    // A maximum of 0 means no limit. It counts source characters, before they widen in the target
    // encoding.
    if (maximum != 0 && maximum < length) length = maximum;
    switch (encoding) {
    case kEncSingleByte: {
        const size_t n = length < capacity ? length : capacity;
        // memmove allows dst and src to overlap, and the test keeps null pointers with a zero
        // length away from it.
        if (n) std::memmove(dst, src, n);
        // Only the single-byte encoding takes the national map and the area's page into account;
        // the Unicode branches convert straight from the active page.
        clToSvTransl(area, dst, n);
        return n;
    }
    case kEncUtf16BE:
    case kEncUtf16LE: {
        // A destination smaller than the text cuts it: as many characters
        // as whole units fit, like the other encodings.
        const size_t fits = capacity / 2 < length ? capacity / 2 : length;
        // fits already allows for the capacity: 4 characters into 5 bytes give fits = 2 and 4
        // bytes written. A short destination therefore never counts as a mismatch below.
        const size_t written = codePageToUtf16BE(activeCodePage(), src, fits, dst, capacity);
        // The converter writes high byte first, so the units are swapped in place afterwards.
        if (encoding == kEncUtf16LE) swapBytes16(dst, written / 2);
        if (written != 2 * fits) {
            utf16Mismatch(area, msg::kOpClToSvCopyTransl);
            return 0;
        }
        return written;
    }
    case kEncUtf8:
        return codePageToUtf8(activeCodePage(), src, length, dst, capacity);
    default:
        unexpectedEncoding(area, msg::kOpClToSvCopyTransl);
        return 0;
    }
}

size_t svToClCopyTransl(plat::WorkArea* area, uint16_t encoding, uint8_t* dst, const uint8_t* src,
                        size_t byteLength, size_t capacity) {
    switch (encoding) {
    case kEncSingleByte: {
        const size_t n = byteLength < capacity ? byteLength : capacity;
        if (n) std::memmove(dst, src, n);
        // Translated after the copy, in dst, so the received bytes in src keep their values.
        svToClTransl(area, dst, n);
        return n;
    }
    case kEncUtf16BE:
    case kEncUtf16LE: {
        const uint8_t* units = src;
        std::vector<uint8_t> swapped;
        if (encoding == kEncUtf16LE) {
            // Converted from a copy: the received row is never changed.
            swapped.assign(src, src + (byteLength & ~size_t{1}));
            // The copy was rounded down to whole units: of 5 bytes 4 are kept, and byteLength / 2
            // = 2 units are read from them.
            swapBytes16(swapped.data(), swapped.size() / 2);
            units = swapped.data();
        }
        // A destination smaller than the text cuts it; the units that fit
        // are the characters written.
        const size_t fits = byteLength / 2 < capacity ? byteLength / 2 : capacity;
        // With control false, units below 32 keep their own value instead of being looked up in
        // the page.
        const size_t chars = ucs2ToCodepage(activeCodePage(), false, units, byteLength, dst, capacity);
        if (chars != fits) {
            utf16Mismatch(area, msg::kOpSvToClCopyTransl);
            return 0;
        }
        return chars;
    }
    case kEncUtf8:
        return utf8ToCodePage(activeCodePage(), src, byteLength, dst, capacity);
    default:
        unexpectedEncoding(area, msg::kOpSvToClCopyTransl);
        return 0;
    }
}

size_t clToSvCopyStr(plat::WorkArea* area, uint16_t encoding, uint8_t* dst, size_t capacity, std::string_view src,
                     bool force) {
    // An empty text with a non-null pointer goes on and sends its terminator; only a null pointer
    // sends nothing.
    if (!dst || !src.data()) return 0;
    // The terminator travels too.
    std::vector<uint8_t> text(src.begin(), src.end());
    // Appended to a copy, because a string_view does not promise a NUL after its last character.
    text.push_back(0);
    const size_t length = text.size();
    // Without force a single-byte text goes out untranslated, by neither map nor page. If capacity
    // is too small, the cut takes the terminator with it.
    if (encoding == kEncSingleByte && !force) {
        const size_t n = length < capacity ? length : capacity;
        std::memcpy(dst, text.data(), n);
        return n;
    }
    const size_t width = MaxChrSize(encoding);
    if (width == 0) return 0;
    // Upper bound at the widest character: "ab" with its NUL is 3 characters, so at most 12 bytes
    // in UTF-8.
    const size_t wanted = length * width;
    return clToSvCopyTransl(area, encoding, dst, text.data(), length, wanted < capacity ? wanted : capacity);
}

size_t svToClCopyStr(plat::WorkArea* area, uint16_t encoding, uint8_t* dst, size_t capacity, const uint8_t* src,
                     size_t available) {
    if (!src) return 0;
    const size_t bytes = StrEncSize(src, available, encoding);
    // Counted in client characters, terminator included: the wire bytes 00 41 00 00 in UTF-16BE
    // give bytes = 4 and chars = 2.
    const size_t chars = StrEncAsVMSize(src, available, encoding);
    return svToClCopyN(area, encoding, dst, src, bytes, chars < capacity ? chars : capacity);
}

size_t svToClCopyN(plat::WorkArea* area, uint16_t encoding, uint8_t* dst, const uint8_t* src, size_t byteLength,
                   size_t capacity) {
    // Returns before any code page lookup, so an empty copy can neither raise an error nor end the
    // program.
    if (!dst || !src || byteLength == 0 || capacity == 0) return 0;
    return svToClCopyTransl(area, encoding, dst, src, byteLength, capacity);
}

size_t StrVMAsEncSize(std::string_view text, uint16_t encoding) {
    const size_t length = text.size();
    switch (encoding) {
    case kEncSingleByte:
        return length + 1;
    case kEncUtf16BE:
    case kEncUtf16LE:
        return 2 * length + 2;
    case kEncUtf8:
        // Measured from the active page, the one clToSvCopyTransl converts from; the added 1 is
        // the terminator.
        return codePageUtf8Size(activeCodePage(), reinterpret_cast<const uint8_t*>(text.data()), length) + 1;
    default:
        unexpectedEncoding(nullptr, msg::kOpStrVMAsEncSize);
        return 0;
    }
}

size_t StrEncSize(const uint8_t* wire, size_t available, uint16_t encoding) {
    switch (encoding) {
    case kEncSingleByte:
    case kEncUtf8: {
        const size_t len = boundedStrLen(wire, available);
        // The terminator is counted only if it was found, so the size never reaches past the
        // received bytes.
        return len < available ? len + 1 : available;
    }
    case kEncUtf16BE:
    case kEncUtf16LE: {
        const size_t bytes = 2 * wideStrLen(wire, available) + 2;
        // Without a terminator the size falls back to the whole units present: 5 bytes holding 2
        // non-zero units would need 6, so 4 is answered.
        return bytes <= available ? bytes : (available & ~size_t{1});
    }
    default:
        unexpectedEncoding(nullptr, msg::kOpStrEncSize);
        return 0;
    }
}

size_t StrEncAsVMSize(const uint8_t* wire, size_t available, uint16_t encoding) {
    switch (encoding) {
    case kEncSingleByte:
        // Room for a terminator is added even when the wire text has none, so this can be one more
        // than StrEncSize gives for the same bytes.
        return boundedStrLen(wire, available) + 1;
    case kEncUtf16BE:
    case kEncUtf16LE:
        return wideStrLen(wire, available) + 1;
    case kEncUtf8: {
        const size_t len = boundedStrLen(wire, available);
        return (wire ? utf8CharCount(wire, len) : 0) + 1;
    }
    default:
        unexpectedEncoding(nullptr, msg::kOpStrEncAsVMSize);
        return 0;
    }
}

// For texts whose length is known: a NUL inside counts as an ordinary character and no terminator
// is added.
size_t StrEncAsVMSizeN(const uint8_t* wire, uint16_t encoding, size_t byteLength) {
    switch (encoding) {
    case kEncSingleByte:
        return byteLength;
    case kEncUtf16BE:
    case kEncUtf16LE:
        return byteLength / 2;
    case kEncUtf8:
        return wire ? utf8CharCount(wire, byteLength) : 0;
    default:
        unexpectedEncoding(nullptr, msg::kOpStrEncAsVMSize);
        return 0;
    }
}

// Stops only at a unit with both bytes zero, so the high byte of 00 41 does not end the text. The
// same test serves both byte orders, and an odd last byte is never read.
size_t wideStrLen(const uint8_t* text, size_t available) {
    if (!text) return 0;
    size_t units = 0;
    while (2 * units + 1 < available && (text[2 * units] != 0 || text[2 * units + 1] != 0)) ++units;
    return units;
}

void swapBytes16(uint8_t* buffer, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = buffer[2 * i];
        buffer[2 * i] = buffer[2 * i + 1];
        buffer[2 * i + 1] = b;
    }
}

uint8_t ucs2CharToCodepage(const CodePage& page, bool control, uint16_t ch) {
    int pos = -1;
    // Without control, the lookup skips values below 32 and also searches from position 32 on, so
    // it cannot turn a printable character into a control byte.
    if ((control || ch >= kFirstPrintable) && page.unicode)
        pos = codePagePosition(page, ch, control ? 0 : kFirstPrintable);
    // A unit not found passes as its own value when that fits a byte: with control false 0x000A
    // stays 10, while an unmapped 0x4E0A becomes "?".
    const unsigned result = pos >= 0 ? static_cast<unsigned>(pos) : ch;
    return result < 256 ? static_cast<uint8_t>(result) : kReplacementByte;
}

size_t ucs2ToCodepage(const CodePage& page, bool control, const uint8_t* src, size_t byteLength, uint8_t* dst,
                      size_t capacity) {
    // An odd last byte is dropped. The units are read high byte first, so little-endian text must
    // be swapped before the call.
    const size_t units = byteLength / 2;
    const size_t n = units < capacity ? units : capacity;
    for (size_t i = 0; i < n; ++i) {
        const auto ch = static_cast<uint16_t>((src[2 * i] << 8) | src[2 * i + 1]);
        // Every unit, the multi-byte and multi-character cases included, takes
        // the single-character rule, so an unmapped unit of 256 or above
        // becomes "?" rather than its low byte (which may be a NUL or a
        // control byte).
        dst[i] = ucs2CharToCodepage(page, control, ch);
    }
    return n;
}

} // namespace zen
