// Wire encodings, size rules, code pages, national maps and the ASCII
// comparisons.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "client/common/codepage.h"
#include "client/common/encoding.h"
#include "client/common/national.h"
#include "client/common/strings.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "platform/workarea.h"

namespace {

using namespace zen;
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Collects the errors raised while it is in scope. The block answers logical false to the raiser,
// so a failing call can still return its own result, and a test can check both the returned value
// and the entries in seen, in the order they were raised.
class Errors {
public:
    Errors()
        : guard_(plat::Item::block([this](std::span<plat::Item> args) {
              if (!args.empty()) seen.push_back(plat::errorOf(args[0]));
              return plat::Item::logical(false);
          })) {}
    // Must stay declared before guard_. Members are destroyed in reverse order, so the guard goes
    // first and the block, which captured this, is not left pointing at a vector that has already
    // gone.
    std::vector<plat::ErrorPtr> seen;

private:
    plat::ErrorBlockGuard guard_;
};

// The active code page and the national maps are global, so each test starts with page 852 and no
// maps, and leaves 437 and no maps behind. The byte values expected below depend on 852. The area
// code page resolver is not reset here; a test that sets one has to clear it itself.
class Encoding : public ::testing::Test {
protected:
    void SetUp() override {
        setActiveCodePage(kCp852);
        freeNationalMaps();
    }
    void TearDown() override {
        setActiveCodePage(kCp437);
        freeNationalMaps();
    }
};

TEST_F(Encoding, MaxChrSizeAndStrVMAsEncSize) {
    EXPECT_EQ(MaxChrSize(kEncNotGiven), 4u);
    EXPECT_EQ(MaxChrSize(kEncSingleByte), 1u);
    EXPECT_EQ(MaxChrSize(kEncUtf16BE), 2u);
    EXPECT_EQ(MaxChrSize(kEncUtf16LE), 2u);
    EXPECT_EQ(MaxChrSize(kEncUtf8), 4u);
    // Sizes include the terminating NUL: "ab" counts as three characters, giving 3 bytes in
    // encodings 1 and 4 and 6 bytes in the two UTF-16 ones.
    const size_t expected[] = {3, 6, 6, 3};
    for (uint16_t enc = 1; enc <= 4; ++enc) EXPECT_EQ(StrVMAsEncSize("ab", enc), expected[enc - 1]) << enc;
    // "Ś" (97 in 852) needs two UTF-8 bytes.
    EXPECT_EQ(StrVMAsEncSize("\x97" "a", kEncUtf8), 4u);

    Errors errors;
    // 5 is one past the last valid encoding. Both functions raise one error and answer 0, but
    // under different subcodes: 1251 from MaxChrSize and 1020 from StrVMAsEncSize.
    EXPECT_EQ(MaxChrSize(5), 0u);
    EXPECT_EQ(StrVMAsEncSize("ab", 5), 0u);
    ASSERT_EQ(errors.seen.size(), 2u);
    EXPECT_EQ(errors.seen[0]->subCode, 1251);
    EXPECT_EQ(errors.seen[0]->operation, "MaxChrSize");
    EXPECT_EQ(errors.seen[0]->description, "Invalid parameters  (Unexpected encoding) ");
    EXPECT_EQ(errors.seen[1]->subCode, 1020);
    EXPECT_EQ(errors.seen[1]->operation, "StrVMAsEncSize");
    EXPECT_EQ(errors.seen[1]->description, "Invalid datatype  (Unexpected encoding) ");
}

TEST_F(Encoding, BothUtf16ByteOrders) {
    uint8_t out[16] = {};
    const Bytes ab = bytesOf("Ab");
    // The source length is given in characters and the result comes back in bytes written, so 2
    // characters give 4.
    EXPECT_EQ(clToSvCopyTransl(nullptr, kEncUtf16LE, out, ab.data(), 2, sizeof out), 4u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x41, 0x00, 0x62, 0x00}));
    EXPECT_EQ(clToSvCopyTransl(nullptr, kEncUtf16BE, out, ab.data(), 2, sizeof out), 4u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x00, 0x41, 0x00, 0x62}));
}

TEST_F(Encoding, MaximumTakesOnlyTheFirstCharacters) {
    uint8_t out[64] = {};
    const Bytes text = bytesOf("0123456789");
    // The last argument limits characters, not bytes: 5 of the 10 digits go out, as 10 bytes in
    // UTF-16 and 5 in single byte.
    EXPECT_EQ(clToSvCopyTransl(nullptr, kEncUtf16BE, out, text.data(), 10, sizeof out, 5), 10u);
    EXPECT_EQ(clToSvCopyTransl(nullptr, kEncSingleByte, out, text.data(), 10, sizeof out, 5), 5u);
}

// One text with its exact bytes on the wire, so that each direction can be checked against fixed
// data.
struct RoundTrip {
    uint16_t encoding;
    std::string clientText; // in code page 852
    Bytes wire;
};

TEST_F(Encoding, RoundTripsThroughEveryEncoding) {
    // "Łódź" in 852: 9D A2 64 AB.
    const std::string lodz = "\x9D\xA2\x64\xAB";
    const RoundTrip cases[] = {
        {kEncSingleByte, lodz, bytesOf(lodz)},
        {kEncUtf16BE, lodz, {0x01, 0x41, 0x00, 0xF3, 0x00, 0x64, 0x01, 0x7A}},
        {kEncUtf16LE, lodz, {0x41, 0x01, 0xF3, 0x00, 0x64, 0x00, 0x7A, 0x01}},
        {kEncUtf8, lodz, {0xC5, 0x81, 0xC3, 0xB3, 0x64, 0xC5, 0xBA}},
        {kEncUtf8, "plain", bytesOf("plain")},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.encoding);
        uint8_t wire[64] = {};
        const size_t n = clToSvCopyTransl(nullptr, c.encoding, wire, reinterpret_cast<const uint8_t*>(c.clientText.data()),
                                          c.clientText.size(), sizeof wire);
        EXPECT_EQ(Bytes(wire, wire + n), c.wire);
        uint8_t back[64] = {};
        // Decoding starts from the expected bytes, not from the ones just produced, so a mistake
        // made the same way in both directions cannot cancel itself out.
        const size_t chars = svToClCopyTransl(nullptr, c.encoding, back, c.wire.data(), c.wire.size(), sizeof back);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), chars), c.clientText);
    }
}

TEST_F(Encoding, LowByteFirstConvertsFromACopy) {
    const Bytes wire = {0x41, 0x00, 0x62, 0x00};
    Bytes received = wire;
    uint8_t out[8] = {};
    EXPECT_EQ(svToClCopyTransl(nullptr, kEncUtf16LE, out, received.data(), received.size(), sizeof out), 2u);
    // The received buffer belongs to the caller and must come out unchanged. Swapping the bytes in
    // place would leave 00 41 00 62 here, and a second read of the same data would go wrong.
    EXPECT_EQ(received, wire);
}

TEST_F(Encoding, UnmappedWideCharactersBecomeAQuestionMark) {
    struct Case {
        uint16_t unit;
        uint8_t expected;
    };
    const Case cases[] = {
        {0x0141, 0x9D}, // Ł is in 852
        {0x4E00, '?'},  // low byte 00 would cut the text
        {0x2109, '?'},  // low byte 09 would be a control character
        {0x20AC, '?'},  // € is not in 852
        {0x00E9, 0x82}, // é is in 852
        {0x0041, 'A'},
        {0x0009, 0x09}, // controls pass as they are
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        // Stored high byte first, so 0x0141 becomes 01 41.
        const uint8_t wire[2] = {static_cast<uint8_t>(c.unit >> 8), static_cast<uint8_t>(c.unit & 0xFF)};
        uint8_t out[1] = {0xEE};
        EXPECT_EQ(ucs2ToCodepage(activeCodePage(), false, wire, 2, out, 1), 1u);
        EXPECT_EQ(out[0], c.expected);
        // The buffer conversion and the single character conversion have to agree on every case.
        EXPECT_EQ(ucs2CharToCodepage(activeCodePage(), false, c.unit), c.expected);
    }
    // A character below 256 that the page lacks keeps its own value.
    EXPECT_EQ(ucs2CharToCodepage(*findCodePage(kCp437), false, 0x00A4), 0xA4);
    // UTF-8 input: a character the page lacks and a malformed byte.
    const Bytes utf8 = {'a', 0xE2, 0x82, 0xAC, 0xFF, 'b'};
    uint8_t out[8] = {};
    // Six bytes give four characters: E2 82 AC is one character and becomes one question mark,
    // while FF is malformed and uses up only itself, so the b after it survives.
    EXPECT_EQ(svToClCopyTransl(nullptr, kEncUtf8, out, utf8.data(), utf8.size(), sizeof out), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "a??b");
}

TEST_F(Encoding, CopiesStopAtTheDestinationsCapacity) {
    const Bytes text = bytesOf("abcdef");
    uint8_t out[8];
    // 0xEE marks untouched bytes. Each check looks at the byte just past the stated capacity,
    // which has to keep the mark although the real buffer is larger.
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(clToSvCopyTransl(nullptr, kEncSingleByte, out, text.data(), 6, 3), 3u);
    EXPECT_EQ(out[3], 0xEE);
    EXPECT_EQ(clToSvCopyTransl(nullptr, kEncUtf8, out, text.data(), 6, 4), 4u);
    EXPECT_EQ(out[4], 0xEE);
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(svToClCopyTransl(nullptr, kEncUtf8, out, text.data(), 6, 2), 2u);
    EXPECT_EQ(out[2], 0xEE);
    std::fill(std::begin(out), std::end(out), 0xEE);
    {
        // UTF-16 that does not fit is cut to the whole units that fit and
        // answers the bytes written, in both byte orders; no error.
        Errors errors;
        // Five bytes hold two whole units and one spare byte. Half of the third unit must not be
        // written, so the result is 4 and the fifth byte keeps its mark.
        EXPECT_EQ(clToSvCopyTransl(nullptr, kEncUtf16BE, out, text.data(), 6, 5), 4u);
        EXPECT_EQ(Bytes(out, out + 5), (Bytes{0, 'a', 0, 'b', 0xEE}));
        std::fill(std::begin(out), std::end(out), 0xEE);
        EXPECT_EQ(clToSvCopyTransl(nullptr, kEncUtf16LE, out, text.data(), 6, 4), 4u);
        EXPECT_EQ(Bytes(out, out + 5), (Bytes{'a', 0, 'b', 0, 0xEE}));
        EXPECT_TRUE(errors.seen.empty());
    }
    std::fill(std::begin(out), std::end(out), 0xEE);
    {
        // Three received units into room for two: two characters, no
        // overrun, no error.
        const Bytes wide = {'a', 0, 'b', 0, 'c', 0};
        Errors errors;
        // Here the capacity applies to the client side, where each of these characters takes one
        // byte: 6 wire bytes are offered and 2 characters stored.
        EXPECT_EQ(svToClCopyTransl(nullptr, kEncUtf16LE, out, wide.data(), wide.size(), 2), 2u);
        EXPECT_EQ(Bytes(out, out + 3), (Bytes{'a', 'b', 0xEE}));
        std::fill(std::begin(out), std::end(out), 0xEE);
        const Bytes wideBE = {0, 'a', 0, 'b', 0, 'c'};
        EXPECT_EQ(svToClCopyTransl(nullptr, kEncUtf16BE, out, wideBE.data(), wideBE.size(), 1), 1u);
        EXPECT_EQ(Bytes(out, out + 2), (Bytes{'a', 0xEE}));
        EXPECT_TRUE(errors.seen.empty());
    }
}

TEST_F(Encoding, AnUnexpectedEncodingGoesThroughTheWorkAreasErrorOperation) {
    // Just enough of a work area to raise an error through its operation table. The driver's name
    // then shows up as the error's subsystem; with no area the subsystem is "ZEN".
    plat::Driver driver;
    driver.name = "ZENNTX";
    driver.table = plat::defaultOpTable();
    plat::WorkArea area;
    area.table = &driver.table;
    area.driver = &driver;
    area.areaNo = 1;
    const Bytes text = bytesOf("ab");
    uint8_t out[8] = {};
    Errors errors;
    EXPECT_EQ(clToSvCopyTransl(&area, 5, out, text.data(), 2, sizeof out), 0u);
    // kEncNotGiven is refused for copying, although MaxChrSize accepts it and answers the widest
    // size, 4.
    EXPECT_EQ(svToClCopyTransl(&area, kEncNotGiven, out, text.data(), 2, sizeof out), 0u);
    EXPECT_EQ(clToSvCopyTransl(nullptr, 7, out, text.data(), 2, sizeof out), 0u);
    ASSERT_EQ(errors.seen.size(), 3u);
    const char* operations[] = {"clToSvCopyTransl", "svToClCopyTransl", "clToSvCopyTransl"};
    const char* subsystems[] = {"ZENNTX", "ZENNTX", "ZEN"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errors.seen[i]->subsystem, subsystems[i]);
        EXPECT_EQ(errors.seen[i]->subCode, 1020);
        EXPECT_EQ(errors.seen[i]->operation, operations[i]);
        EXPECT_EQ(errors.seen[i]->description, "Invalid datatype  (Unexpected encoding) ");
    }
}

TEST_F(Encoding, WireTextSizesAreBoundedByWhatWasReceived) {
    // The NUL at index 2 ends the text and is counted, giving 3; the z after it is ignored.
    // Without a NUL the received length is the limit and no terminator is added to the count.
    const Bytes sb = {'a', 'b', 0, 'z'};
    EXPECT_EQ(StrEncSize(sb.data(), sb.size(), kEncSingleByte), 3u);
    EXPECT_EQ(StrEncAsVMSize(sb.data(), sb.size(), kEncSingleByte), 3u);
    const Bytes noNul = {'a', 'b', 'c'};
    EXPECT_EQ(StrEncSize(noNul.data(), noNul.size(), kEncSingleByte), 3u);
    // Units a, b, NUL, c: the length is 2 units and the wire size with the terminator is 6 bytes.
    // A zero unit looks the same in both byte orders, so measuring these bytes as UTF16LE still
    // finds 3 characters.
    const Bytes wide = {0, 'a', 0, 'b', 0, 0, 0, 'c'};
    EXPECT_EQ(wideStrLen(wide.data(), wide.size()), 2u);
    EXPECT_EQ(StrEncSize(wide.data(), wide.size(), kEncUtf16BE), 6u);
    EXPECT_EQ(StrEncAsVMSize(wide.data(), wide.size(), kEncUtf16LE), 3u);
    // The odd fifth byte is not a whole unit, so it is not counted: 2 units, 4 bytes.
    const Bytes wideNoNul = {0, 'a', 0, 'b', 0};
    EXPECT_EQ(wideStrLen(wideNoNul.data(), wideNoNul.size()), 2u);
    EXPECT_EQ(StrEncSize(wideNoNul.data(), wideNoNul.size(), kEncUtf16BE), 4u);
    EXPECT_EQ(wideStrLen(nullptr, 10), 0u);
    // C5 81 is a single character, so the text takes 4 bytes on the wire but 3 on the client, NUL
    // included in both.
    const Bytes u8 = {0xC5, 0x81, 'x', 0, 'y'};
    EXPECT_EQ(StrEncSize(u8.data(), u8.size(), kEncUtf8), 4u);
    EXPECT_EQ(StrEncAsVMSize(u8.data(), u8.size(), kEncUtf8), 3u);
    // The N form takes an exact byte count as its last argument: the first 3 bytes, C5 81 78, are
    // 2 characters, and no terminator is involved.
    EXPECT_EQ(StrEncAsVMSizeN(u8.data(), kEncUtf8, 3), 2u);
    EXPECT_EQ(StrEncAsVMSizeN(u8.data(), kEncUtf16BE, 4), 2u);

    uint8_t out[8] = {};
    EXPECT_EQ(svToClCopyStr(nullptr, kEncUtf8, out, sizeof out, u8.data(), u8.size()), 3u);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x9D, 'x', 0}));
    // A zero length or a null destination copies nothing and answers 0.
    EXPECT_EQ(svToClCopyN(nullptr, kEncUtf8, out, u8.data(), 0, 8), 0u);
    EXPECT_EQ(svToClCopyN(nullptr, kEncUtf8, nullptr, u8.data(), 3, 8), 0u);
}

TEST_F(Encoding, CopyStrSendsTheTerminatorToo) {
    uint8_t out[16];
    std::fill(std::begin(out), std::end(out), 0xEE);
    // Two characters and the terminator at 2 bytes each make 6.
    EXPECT_EQ(clToSvCopyStr(nullptr, kEncUtf16BE, out, sizeof out, "ab", false), 6u);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0, 'a', 0, 'b', 0, 0}));
    EXPECT_EQ(clToSvCopyStr(nullptr, kEncSingleByte, out, sizeof out, "ab", false), 3u);
    EXPECT_EQ(out[2], 0);
}

TEST_F(Encoding, SingleByteTranslationKeepsNulsAndTranslatesBothSides) {
    // The area's code page is the resolver's answer: here Windows-1250.
    setAreaCodePageResolver([](plat::WorkArea*) { return findCodePage(kCp1250); });
    plat::WorkArea area;
    // Ś and ł in 1250 around a NUL arrive as 852 bytes.
    Bytes buf = {0x8C, 0x00, 0xB3};
    // Translation goes by the given length, in place, so the NUL in the middle does not stop it
    // and 0xB3 after it still becomes 0x88.
    svToClTransl(&area, buf.data(), buf.size());
    EXPECT_EQ(buf, (Bytes{0x97, 0x00, 0x88}));
    clToSvTransl(&area, buf.data(), buf.size());
    EXPECT_EQ(buf, (Bytes{0x8C, 0x00, 0xB3}));
    // The resolver is global and TearDown leaves it alone, so it is cleared here; otherwise later
    // tests would get 1250 for their areas.
    setAreaCodePageResolver(nullptr);
}

TEST_F(Encoding, NoCodePageForAWorkAreaEndsTheRun) {
    setAreaCodePageResolver([](plat::WorkArea*) -> const CodePage* { return nullptr; });
    plat::WorkArea area;
    // The failing call sets the exit level to 1 for the whole process, so the old value is kept
    // and put back afterwards.
    const int previousExit = plat::ERRORLEVEL();
    {
        Errors errors;
        EXPECT_EQ(GetSBCDP(&area, false), nullptr); // not a must: nothing raised
        EXPECT_TRUE(errors.seen.empty());
        // With the second argument true, a missing page first raises the error and then unwinds by
        // exception, so the caller never receives a null page.
        EXPECT_THROW(GetSBCDP(&area, true), plat::QuitUnwind);
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->subCode, 1020);
        EXPECT_EQ(errors.seen[0]->operation, "GetSBCDP");
        EXPECT_EQ(errors.seen[0]->description,
                  "Invalid datatype  (Cannot convert to/from single byte codepage - use ZenSetDefSBCDP()) ");
        EXPECT_EQ(plat::ERRORLEVEL(), 1);
    }
    plat::ERRORLEVEL(previousExit);
    plat::clearPending();
    setAreaCodePageResolver(nullptr);
    // With no resolver set, an area falls back to the active code page, and the very same object
    // is returned.
    EXPECT_EQ(GetSBCDP(&area, true), &activeCodePage());
}

// 256 distinct values mean that each byte occurs exactly once, so the map loses nothing and can be
// inverted.
bool isPermutation(const NationalMap& m) {
    std::set<uint8_t> seen(m.begin(), m.end());
    return seen.size() == 256;
}

TEST_F(Encoding, NationalMapsWorkedExamples) {
    buildNationalMaps(kNational852, kNational1250);
    ASSERT_NE(activeSvToClMap(), nullptr);
    const NationalMap& s2c = *activeSvToClMap();
    const NationalMap& c2s = *activeClToSvMap();
    EXPECT_EQ(s2c[0x97], 0x8C); // Ś
    // 0x8C gives up its place to Ś and takes the one Ś left, 0x97. Without this, two bytes would
    // map to 0x8C and the way back would be ambiguous.
    EXPECT_EQ(s2c[0x8C], 0x97); // displaced byte
    // 0x8F is Ć in 852 but Ź in 1250, so it is both a source and a target. Swapping pairs alone
    // would not be enough for such bytes.
    EXPECT_EQ(s2c[0x8F], 0xC6); // Ć in 852 is a letter byte of both pages
    EXPECT_TRUE(isPermutation(s2c));
    EXPECT_TRUE(isPermutation(c2s));
    // The two maps are exact inverses, for displaced bytes as well as for letters.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(c2s[s2c[b]], b);

    buildNationalMaps(kNational852, kNationalMazovia);
    EXPECT_EQ((*activeSvToClMap())[0x97], 0x98);
    EXPECT_EQ((*activeClToSvMap())[0x98], 0x97);
    EXPECT_TRUE(isPermutation(*activeSvToClMap()));
    EXPECT_TRUE(isPermutation(*activeClToSvMap()));

    // Every letter of every pair lands on the same letter.
    for (uint16_t sv = 1; sv <= 4; ++sv)
        for (uint16_t cl = 1; cl <= 4; ++cl) {
            if (sv == cl) continue;
            buildNationalMaps(sv, cl);
            // Index i has to stand for the same letter in the lists of all the pages, since the
            // maps pair them by position.
            for (int i = 0; i < kNationalLetterCount; ++i)
                EXPECT_EQ((*activeSvToClMap())[nationalLetters(sv)[i]], nationalLetters(cl)[i]);
        }
}

TEST_F(Encoding, NationalMapsOnlyWithTwoDifferentPages) {
    plat::Frame cps(std::vector<plat::Item>{plat::Item::integer(2)});
    ZenSetCPS(cps);
    // Each setter re-evaluates the maps, and they exist only when both numbers are set and differ.
    EXPECT_EQ(activeSvToClMap(), nullptr); // client number still 0
    plat::Frame cpc(std::vector<plat::Item>{plat::Item::integer(2)});
    ZenSetCPC(cpc);
    EXPECT_EQ(activeSvToClMap(), nullptr); // equal numbers
    plat::Frame cpc3(std::vector<plat::Item>{plat::Item::integer(3)});
    ZenSetCPC(cpc3);
    ASSERT_NE(activeSvToClMap(), nullptr);

    // With a map active the translation goes through it.
    Bytes buf = {0x97, 0x00, 0x41};
    // No work area is needed here: the active map does the work, turning 0x97 into 0x8C and
    // leaving NUL and A as they are.
    svToClTransl(nullptr, buf.data(), buf.size());
    EXPECT_EQ(buf, (Bytes{0x8C, 0x00, 0x41}));

    Errors errors;
    plat::Frame bad(std::vector<plat::Item>{plat::Item::string("2")});
    // A string is refused even though it reads as a number, and the server number set earlier, 2,
    // stays in force.
    ZenSetCPS(bad);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->operation, "ZenSetCPS");
    EXPECT_EQ(errors.seen[0]->subCode, 1251);
    EXPECT_EQ(serverNationalPage(), 2);

    // Freeing also resets both page numbers to 0, so afterwards both have to be set again before a
    // map is built.
    freeNationalMaps();
    EXPECT_EQ(activeSvToClMap(), nullptr);
    EXPECT_EQ(serverNationalPage(), 0);
    EXPECT_EQ(clientNationalPage(), 0);
}

TEST(Strings, AsciiOnlyCaseInsensitiveComparisons) {
    // icmp is the exact result, -1, 0 or 1. For the padded comparison only equality is checked,
    // not the sign.
    struct Case {
        const char* a;
        const char* b;
        int icmp;
        bool padEqual;
    };
    const Case cases[] = {
        {"Rv04", "RV04", 0, true},
        {"RV", "RV04", -1, false},
        {"RV04", "RV", 1, false},
        {"\xE9", "\xC9", 1, false}, // accented letters do not fold
        {"NR_KSEF", "nr_ksef   ", -1, true},
        {"NR_KSEF", "nr_ksefX", -1, false},
        {"", "", 0, true},
        {"a", "B", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + "|" + c.b);
        // A shorter text sorts first here, so "NR_KSEF" against the same name with trailing blanks
        // gives -1, while strICmpPad treats them as equal. "a" against "B" gives -1 because case
        // is folded first; by raw bytes 0x61 would come after 0x42.
        EXPECT_EQ(strICmp(c.a, c.b), c.icmp);
        EXPECT_EQ(strICmpPad(c.a, c.b) == 0, c.padEqual);
    }
    char text[] = "ab\xE9z";
    // Converts in place and touches ASCII letters only, so 0xE9 stays as it is. A null pointer is
    // accepted and handed back.
    strUpper(text);
    EXPECT_STREQ(text, "AB\xE9Z");
    EXPECT_EQ(strUpper(static_cast<char*>(nullptr)), nullptr);
}

} // namespace
