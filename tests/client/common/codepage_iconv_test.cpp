// Cross-checks the shipped code page tables against the system's iconv,
// where the system has one and knows the page (test only: the client never
// uses iconv).
#include <gtest/gtest.h>

#include "client/common/codepage.h"

#if !defined(_WIN32) && __has_include(<iconv.h>)
#include <iconv.h>
#define ZEN_HAVE_ICONV 1
#endif

namespace {

using namespace zen;

TEST(CodePageTables, MazoviaIsCodePage437WithThePolishLettersAtTheirPlaces) {
    const CodePage* maz = findCodePage(kCpMazovia);
    const CodePage* cp437 = findCodePage(kCp437);
    ASSERT_TRUE(maz && cp437);
    // Ś Ź ś ź Ł Ą Ż ł ą ż Ć Ę Ń Ó ć ę ń ó
    const uint8_t bytes[] = {0x98, 0xA0, 0x9E, 0xA6, 0x9C, 0x8F, 0xA1, 0x92, 0x86,
                             0xA7, 0x95, 0x90, 0xA5, 0xA3, 0x8D, 0x91, 0xA4, 0xA2};
    const uint16_t letters[] = {0x015A, 0x0179, 0x015B, 0x017A, 0x0141, 0x0104, 0x017B, 0x0142, 0x0105,
                                0x017C, 0x0106, 0x0118, 0x0143, 0x00D3, 0x0107, 0x0119, 0x0144, 0x00F3};
    bool polish[256] = {};
    for (size_t i = 0; i < std::size(bytes); ++i) {
        EXPECT_EQ((*maz->unicode)[bytes[i]], letters[i]) << i;
        polish[bytes[i]] = true;
    }
    for (int b = 0; b < 256; ++b) {
        if (!polish[b]) {
            EXPECT_EQ((*maz->unicode)[b], (*cp437->unicode)[b]) << b;
        }
    }
}

#ifdef ZEN_HAVE_ICONV
// The character iconv gives for one byte of the page; -1 when iconv does not
// convert it; -2 when iconv does not know the page.
int iconvChar(const char* pageName, uint8_t byte) {
    iconv_t cd = iconv_open("UTF-16BE", pageName);
    if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || sizeof out - outLeft != 2) return -1;
    return (static_cast<uint8_t>(out[0]) << 8) | static_cast<uint8_t>(out[1]);
}

TEST(CodePageTables, AgreeWithTheSystemsIconv) {
    struct Page {
        uint16_t id;
        const char* iconvName;
    };
    const Page pages[] = {
        {kCp437, "CP437"}, {kCp852, "CP852"}, {kCp1250, "CP1250"}, {kCpIso8859_2, "ISO-8859-2"}, {kCpMazovia, "MAZOVIA"},
    };
    int checked = 0;
    for (const Page& p : pages) {
        SCOPED_TRACE(p.iconvName);
        const CodePage* page = findCodePage(p.id);
        ASSERT_NE(page, nullptr);
        if (iconvChar(p.iconvName, 'A') == -2) continue; // the system lacks the page
        ++checked;
        for (int b = 0; b < 256; ++b) {
            const int expected = iconvChar(p.iconvName, static_cast<uint8_t>(b));
            const uint16_t shipped = (*page->unicode)[static_cast<size_t>(b)];
            if (expected < 0) {
                EXPECT_EQ(shipped, kNoChar) << "byte " << b;
            } else {
                EXPECT_EQ(shipped, expected) << "byte " << b;
            }
        }
    }
    if (checked == 0) GTEST_SKIP() << "iconv knows none of the pages";
}
#endif

} // namespace
