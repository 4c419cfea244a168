// The generator, the key stream, the frame XOR, the login-packet scramble
// and the password field.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "client/session/scramble.h"
#include "client/session/wire_constants.h"

namespace zen {
namespace {

// std::mt19937 with the state of the 1998 seeding loaded through its
// textual form: an independent twist and tempering to compare against.
std::mt19937 referenceGenerator(uint32_t seed) {
    // The textual form of std::mt19937 is its 624 state words in order. Loading the raw seed words
    // therefore makes the first draw run a full twist before tempering, as it must right after
    // seeding.
    std::ostringstream text;
    uint32_t word = seed;
    for (uint32_t i = 0; i < kMtStateWords; ++i) {
        text << word << ' ';
        // Unsigned arithmetic keeps the product modulo 2^32: seed 1 gives 1, then 69069, then
        // 475559465 in place of 4770526761.
        word *= kMtSeedMultiplier;
    }
    std::mt19937 reference;
    std::istringstream in(text.str());
    in >> reference;
    return reference;
}

TEST(Mt19937, MatchesTheStandardTwistAndTemperingFor1998Seeding) {
    for (uint32_t seed : {1u, 4357u, 0x12345678u, 0xFFFFFFFFu}) {
        Mt19937 mine;
        mine.seed(seed);
        std::mt19937 reference = referenceGenerator(seed);
        for (int i = 0; i < 2000; ++i) { // crosses two regenerations
            ASSERT_EQ(mine.next(), reference()) << "seed " << seed << " draw " << i;
        }
    }
}

TEST(Mt19937, SeedZeroAndUnseededUseTheirOwnDefaults) {
    Mt19937 zero;
    // Multiplying a literal zero would fill the state with zeros, and such a generator yields
    // zeros forever, so seed(0) has to stand for another seed.
    zero.seed(0);
    Mt19937 viaDefault;
    viaDefault.seed(kMtDefaultSeedForZero);
    EXPECT_EQ(zero.next(), viaDefault.next());

    Mt19937 unseeded;
    EXPECT_FALSE(unseeded.seeded());
    Mt19937 explicitSeed;
    explicitSeed.seed(kMtDefaultSeedUnseeded);
    // The first next() seeds an unseeded generator by itself, which is why seeded() turns true
    // only after this draw.
    EXPECT_EQ(unseeded.next(), explicitSeed.next());
    EXPECT_TRUE(unseeded.seeded());
    EXPECT_NE(kMtDefaultSeedForZero, kMtDefaultSeedUnseeded);
}

TEST(Mt19937, SeedingFollowsThe1998Routine) {
    Mt19937 g;
    g.seed(4357);
    // The state is read before any draw, while it still holds the untwisted words. 4357 * 69069 =
    // 300933633 fits in 32 bits; the next product wraps.
    EXPECT_EQ(g.state()[0], 4357u);
    EXPECT_EQ(g.state()[1], 4357u * 69069u);
    EXPECT_EQ(g.state()[2], 4357u * 69069u * 69069u);
}

// Golden key stream: link seed 0x12345678, the first 16 bytes. The server
// derives the same bytes from the same seed.
TEST(SessionKey, GoldenKeyStream) {
    // The link seed has to be set first, because buildSessionKey() has no parameter and takes its
    // seed from there.
    setLinkSeed(0x12345678u);
    ASSERT_EQ(buildSessionKey(), 0);
    const uint8_t* key = sessionKeyStream();
    ASSERT_NE(key, nullptr);
    std::mt19937 reference = referenceGenerator(0x12345678u);
    for (uint32_t i = 0; i < kSessionKeySize; ++i) {
        // One key byte is the low eight bits of one whole draw. Taking four bytes out of each draw
        // would give a different stream.
        ASSERT_EQ(key[i], static_cast<uint8_t>(reference() & 0xFF)) << i;
    }
    const std::vector<uint8_t> golden = {0x67, 0x22, 0x55, 0x62, 0xFC, 0xAE, 0x34, 0x38,
                                         0x6B, 0x8F, 0x03, 0x93, 0xF2, 0x3F, 0x9D, 0xD8};
    EXPECT_EQ(std::vector<uint8_t>(key, key + 16), golden);
    // The key stream and the link seed outlive a test, so both are cleared here; a leftover stream
    // would scramble frames that later tests expect plain.
    freeScramblers();
    EXPECT_EQ(sessionKeyStream(), nullptr);
    setLinkSeed(0);
}

TEST(SessionKey, LinkSeedZeroBuildsNothing) {
    freeScramblers();
    setLinkSeed(0);
    // The result 0 means no failure, not that a key exists; a caller has to look at the stream
    // pointer to tell the two apart.
    EXPECT_EQ(buildSessionKey(), 0);
    EXPECT_EQ(sessionKeyStream(), nullptr);
    // Without a key stream a frame stays as built.
    std::vector<uint8_t> frame(40, 0xAB);
    const std::vector<uint8_t> before = frame;
    xorFrame(frame.data(), frame.size());
    EXPECT_EQ(frame, before);
}

TEST(XorFrame, TwiceRestoresAndThePrefixStaysPlain) {
    std::vector<uint8_t> key(kSessionKeySize);
    for (size_t i = 0; i < key.size(); ++i) {
        // The factor 7 is odd, so 256 consecutive key bytes all differ and a wrong key index
        // cannot pass by coincidence. The 600-byte frame runs past the end of the key twice.
        key[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    std::vector<uint8_t> frame(600);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 13);
    }
    const std::vector<uint8_t> plain = frame;
    xorFrame(frame.data(), frame.size(), key.data());
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 4, frame.begin()));
    EXPECT_NE(frame, plain);
    // XOR with the same key undoes itself, so one routine serves for both sending and receiving.
    xorFrame(frame.data(), frame.size(), key.data());
    EXPECT_EQ(frame, plain);
}

TEST(XorFrame, ByteIndexesWrapAt256) {
    std::vector<uint8_t> key(kSessionKeySize);
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(0x11 * (i % 15) + i / 3);
    }
    // With a zero frame each output byte is the mask itself: frame[4] is 0x45 ^ 0x00 = 0x45,
    // frame[256] is 0x00 ^ 0x20 = 0x20 and frame[259] is 0x34 ^ 0x55 = 0x61.
    std::vector<uint8_t> frame(260, 0);
    xorFrame(frame.data(), frame.size(), key.data());
    EXPECT_EQ(frame[4], key[4] ^ key[0]);
    EXPECT_EQ(frame[259], key[3] ^ key[255]);
    EXPECT_EQ(frame[256], key[0] ^ key[252]);
}

// Every byte of frames short and long (one byte, the key period and a few
// periods, the sizes a row batch has) takes the pad of its own index.
TEST(XorFrame, EveryByteOfShortAndLongFramesTakesThePadOfItsIndex) {
    std::vector<uint8_t> key(kSessionKeySize);
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(i * 151 + 17);
    }
    for (const size_t length : {size_t{4}, size_t{5}, size_t{259}, size_t{260}, size_t{261}, size_t{515},
                                size_t{516}, size_t{7777}}) {
        std::vector<uint8_t> frame(length);
        for (size_t i = 0; i < length; ++i) {
            frame[i] = static_cast<uint8_t>(i * 13 + length);
        }
        const std::vector<uint8_t> plain = frame;
        xorFrame(frame.data(), frame.size(), key.data());
        for (size_t i = 0; i < length; ++i) {
            const uint8_t pad = i < kLengthPrefixSize
                                    ? 0
                                    : static_cast<uint8_t>(key[i % kSessionKeySize] ^
                                                           key[(i - kLengthPrefixSize) % kSessionKeySize]);
            ASSERT_EQ(frame[i], plain[i] ^ pad) << "length " << length << ", byte " << i;
        }
    }
}

// Golden scrambled frame: a 30-byte frame under the key stream of link seed
// 0x12345678.
TEST(XorFrame, GoldenScrambledFrame) {
    setLinkSeed(0x12345678u);
    ASSERT_EQ(buildSessionKey(), 0);
    std::vector<uint8_t> frame = {0x00, 0x00, 0x00, 0x1E, 0x02, 0x00, 0x07, 0x00, 0xFF, 0xFF,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 'a',  'b',  'c',  0x00, 0x01, 0x02, 0x03, 0x04};
    const std::vector<uint8_t> plain = frame;
    xorFrame(frame.data(), frame.size());
    const uint8_t* key = sessionKeyStream();
    for (size_t i = 4; i < frame.size(); ++i) {
        // The mask joins two key bytes four apart. For i = 4: 0x02 ^ 0xFC ^ 0x67 = 0x99, the fifth
        // golden byte.
        ASSERT_EQ(frame[i], plain[i] ^ key[i] ^ key[i - 4]) << i;
    }
    const std::vector<uint8_t> golden = {0x00, 0x00, 0x00, 0x1E, 0x99, 0x8C, 0x66, 0x5A, 0x68, 0xDE,
                                         0x37, 0xAB, 0x99, 0xB0, 0x9E, 0x4B, 0x16, 0x57, 0xED, 0x71,
                                         0x93, 0xC5, 0x66, 0x5F, 0x64, 0x41, 0x0D, 0x87, 0x86, 0x03};
    EXPECT_EQ(frame, golden);
    freeScramblers();
    setLinkSeed(0);
}

TEST(LoginPacket, SeedIsTheXorOfTheTenHeaderWords) {
    std::vector<uint8_t> frame(64, 0);
    frame[2] = 0xE7; frame[3] = 0x03;   // 999
    frame[4] = 0xFF; frame[5] = 0xFF;   // -1
    frame[20] = 0x34; frame[21] = 0x12; // clock
    // The words are little-endian and start at byte 2, after the length. The result here is
    // 0xEE2C.
    EXPECT_EQ(loginPacketSeed(frame.data()), static_cast<uint16_t>(0x03E7 ^ 0xFFFF ^ 0x1234));
}

TEST(LoginPacket, ScramblesOnlyThePacketAndAZeroSeedUsesTheDefault) {
    std::vector<uint8_t> frame(80, 0x55);
    for (int i = 2; i < 22; ++i) {
        frame[i] = 0; // ten zero words: seed 0
    }
    const std::vector<uint8_t> plain = frame;
    // The 60 is an end offset, not a count: bytes 22 to 59 change, which takes 38 draws.
    ASSERT_EQ(scrambleLoginPacket(frame.data(), 60), 0);
    Mt19937 expected;
    expected.seed(kMtDefaultSeedForZero);
    for (size_t i = 0; i < frame.size(); ++i) {
        if (i >= 22 && i < 60) {
            // The reference draws only inside the range, one per byte and in order; a draw for an
            // untouched byte would shift all later ones.
            ASSERT_EQ(frame[i], plain[i] ^ static_cast<uint8_t>(expected.next() & 0xFF)) << i;
        } else {
            ASSERT_EQ(frame[i], plain[i]) << i;
        }
    }
    freeScramblers();
}

// The reader's side of the password field, written from the formula in
// wire_constants.h; the server reads fields this way.
std::string decodePasswordField(const uint8_t* field, size_t width) {
    size_t padding = 0;
    while (padding < width && field[padding] < kPwAlphabetBase) {
        ++padding;
    }
    const size_t n = width - padding;
    // A blank belongs to the alphabet, so the 30 blanks of an empty password count as data, not as
    // padding, and need a check of their own.
    bool allBlank = true;
    for (size_t i = 0; i < width; ++i) {
        allBlank = allBlank && field[i] == ' ';
    }
    if (n == 0 || allBlank) {
        return std::string();
    }
    std::vector<uint8_t> e(n);
    size_t back = width;
    size_t front = padding;
    for (size_t i = 0; i < n; ++i) {
        // Even positions come from the back and odd ones from the front. With data bytes 5C E8 BE
        // the order becomes BE, 5C, E8.
        e[i] = (i % 2 == 0) ? field[--back] : field[front++];
    }
    std::string t(n, '\0');
    std::vector<uint32_t> rank(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t sub = (kPwPosMul * static_cast<uint32_t>(i + 1) + kPwLenMul * static_cast<uint32_t>(n)) % kPwAlphabetSize;
        // The partner index is taken modulo i, so it points at a rank already decoded. The first
        // character has no partner, and i = 0 would divide by zero.
        if (i > 0) {
            sub += rank[(i * kPwPartnerMul + n) % i];
        }
        if (i % 3 == 2) {
            sub += kPwThirdAdjust;
        }
        // The added multiple of the alphabet size keeps the difference from going below zero
        // before the final modulo.
        rank[i] = (e[i] - kPwAlphabetBase + 4 * kPwAlphabetSize - sub % kPwAlphabetSize) % kPwAlphabetSize;
        t[i] = static_cast<char>(kPwAlphabetBase + rank[i]);
    }
    return t;
}

TEST(PasswordField, EmptyTextIsWidthBlanksAndANul) {
    uint8_t field[31];
    encodePasswordField("", field, 30);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 30), std::string(30, ' '));
    EXPECT_EQ(field[30], 0);
}

TEST(PasswordField, EncodesReadablyAndRoundTrips) {
    // The texts cover a single character, a blank inside the text, bytes above 0x7F and a long run
    // of one letter.
    const char* texts[] = {"x", "xyz", "secret", "Pa55 w0rd!", "\xE9\xB9\xEA", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
    for (const char* text : texts) {
        uint8_t field[31];
        encodePasswordField(text, field, 30);
        const size_t n = std::string(text).size();
        EXPECT_EQ(field[30], 0) << text;
        for (size_t i = 0; i < 30; ++i) {
            // The field is NUL-terminated, so a zero byte inside it would end it early for a
            // reader that treats it as a string.
            ASSERT_NE(field[i], 0) << text;
            if (i < 30 - n) {
                ASSERT_LT(field[i], kPwAlphabetBase) << text << " padding " << i;
            } else {
                ASSERT_GE(field[i], kPwAlphabetBase) << text << " data " << i;
            }
        }
        EXPECT_EQ(decodePasswordField(field, 30), text);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(field) + 30 - n, n).find(text), std::string::npos)
            << "the text does not appear in the clear";
    }
}

TEST(PasswordField, GoldenFieldOfXyz) {
    uint8_t field[31];
    encodePasswordField("xyz", field, 30);
    const std::vector<uint8_t> golden = {
        0x15, 0x04, 0x15, 0x0C, 0x1B, 0x0C, 0x03, 0x12, 0x03, 0x1A, 0x09, 0x1A, 0x11, 0x01, 0x11,
        0x08, 0x17, 0x08, 0x1F, 0x0E, 0x1F, 0x16, 0x05, 0x16, 0x0D, 0x1C, 0x0D, 0x5C, 0xE8, 0xBE};
    EXPECT_EQ(std::vector<uint8_t>(field, field + 30), golden);
}

TEST(PasswordField, InPlaceFormCutsAtTheWidth) {
    char buffer[31] = "abc";
    // The buffer is both source and destination, so it needs width + 1 bytes even for a short
    // text. All 31 bytes are compared, the NUL included.
    encodePasswordField(buffer, 30);
    uint8_t expected[31];
    encodePasswordField("abc", expected, 30);
    EXPECT_EQ(std::string(buffer, 31), std::string(reinterpret_cast<char*>(expected), 31));
}

} // namespace
} // namespace zen
