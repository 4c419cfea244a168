// The server's generator, key stream, frame XOR and password-field reader
// against the raw client's independent versions.
#include <gtest/gtest.h>

#include "devserver/scramble.h"
#include "raw_client.h"

namespace {

TEST(DevserverMt19937, MatchesTheStandardEngineLoadedWithTheFirstPublicationSeeding) {
    for (uint32_t seed : {1u, 4357u, 0x9E3779B9u, 0xFFFFFFFFu}) {
        devsrv::Mt19937 ours;
        ours.seed(seed);
        std::mt19937 reference = rawclient::mt1998(seed);
        for (int i = 0; i < 2000; ++i) // past two regenerations of the state
            ASSERT_EQ(ours.next(), reference()) << "seed " << seed << " draw " << i;
    }
}

TEST(DevserverMt19937, FirstPublicationVector) {
    // The first outputs of the 1998 generator seeded with 4357.
    devsrv::Mt19937 mt;
    mt.seed(4357);
    EXPECT_EQ(mt.next(), 3510405877u);
    EXPECT_EQ(mt.next(), 4290933890u);
}

TEST(DevserverMt19937, DefaultSeeds) {
    devsrv::Mt19937 zero, byDefault;
    zero.seed(0);
    byDefault.seed(zen::kMtDefaultSeedForZero);
    devsrv::Mt19937 unseeded, explicitSeed;
    explicitSeed.seed(zen::kMtDefaultSeedUnseeded);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(zero.next(), byDefault.next());
        EXPECT_EQ(unseeded.next(), explicitSeed.next());
    }
}

TEST(DevserverScramble, SessionKeyAndFrameXor) {
    const uint32_t seed = 0xC0FFEE01u;
    devsrv::SessionKey key = devsrv::buildSessionKey(seed);
    auto expected = rawclient::sessionKey(seed);
    ASSERT_TRUE(std::equal(key.begin(), key.end(), expected.begin()));

    rawclient::Bytes frame(260);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 7 + 3);
    rawclient::Bytes plain = frame;
    devsrv::xorFrame(key, frame.data(), frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 4, plain.begin())) << "length prefix stays plain";
    EXPECT_EQ(frame[4], plain[4] ^ key[4] ^ key[0]);
    EXPECT_EQ(frame[259], plain[259] ^ key[3] ^ key[255]);
    rawclient::Bytes viaClient = plain;
    rawclient::xorFrame(expected, viaClient);
    EXPECT_EQ(frame, viaClient);
    devsrv::xorFrame(key, frame.data(), frame.size());
    EXPECT_EQ(frame, plain);
}

// Frames short and long (up to a row batch's size, not whole periods of
// the key) scramble as the client's formula says, byte for byte.
TEST(DevserverScramble, ShortAndLongFramesMatchTheClientsFormula) {
    const uint32_t seed = 0x5EED0042u;
    const devsrv::SessionKey key = devsrv::buildSessionKey(seed);
    const auto expected = rawclient::sessionKey(seed);
    for (const size_t length : {size_t{4}, size_t{5}, size_t{259}, size_t{260}, size_t{261}, size_t{516},
                                size_t{7777}}) {
        rawclient::Bytes frame(length);
        for (size_t i = 0; i < length; ++i)
            frame[i] = uint8_t(i * 11 + length);
        rawclient::Bytes viaClient = frame;
        devsrv::xorFrame(key, frame.data(), frame.size());
        rawclient::xorFrame(expected, viaClient);
        EXPECT_EQ(frame, viaClient) << "length " << length;
    }
}

TEST(DevserverScramble, LoginPacketSeedIsTheXorOfTheHeaderWords) {
    rawclient::Handshake h;
    h.user = "alice";
    h.passwordPart = "pw";
    rawclient::Bytes frame = rawclient::handshakeRequest(h);
    uint16_t seed = 0;
    for (size_t off = 2; off < 22; off += 2)
        seed ^= rawclient::getU16(frame, off);
    EXPECT_EQ(devsrv::loginPacketSeed(frame.data()), seed);
    devsrv::xorLoginPacket(frame.data(), 22, frame.size());
    EXPECT_EQ(rawclient::getText(frame, 22), "alice");
    EXPECT_EQ(rawclient::getText(frame, 28), "pw");
}

TEST(DevserverPasswordField, ReadsWhatTheFormulaWrites) {
    const std::string texts[] = {"", "a", "xy", "xyz", "app-secret", "0123456789abcdefghijklmnopqrs",
                                 "0123456789abcdefghijklmnopqrst", "~~~~", "   ", "A b C"};
    for (const std::string& t : texts) {
        rawclient::Bytes field = rawclient::encodePasswordField(t);
        ASSERT_EQ(field.size(), 31u);
        EXPECT_EQ(field[30], 0);
        std::optional<std::string> read = devsrv::decodePasswordField(field.data(), 30);
        ASSERT_TRUE(read.has_value()) << "'" << t << "'";
        EXPECT_EQ(*read, t);
    }
}

TEST(DevserverPasswordField, EmptyTextIsThirtyBlanks) {
    rawclient::Bytes field = rawclient::encodePasswordField("");
    EXPECT_EQ(std::string(field.begin(), field.begin() + 30), std::string(30, ' '));
}

TEST(DevserverPasswordField, RefusesBytesThatNoEncoderWrites) {
    rawclient::Bytes good = rawclient::encodePasswordField("secret");
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"a NUL in the padding", 0, 0},
        {"a printable byte in the padding", 3, 'x'},
        {"a padding byte in the data part", 27, 0x05},
        {"a padding byte that the rule does not give", 0, uint8_t(good[0] == 1 ? 2 : 1)},
    };
    for (const Case& c : cases) {
        rawclient::Bytes bad = good;
        bad[c.at] = c.value;
        EXPECT_FALSE(devsrv::decodePasswordField(bad.data(), 30).has_value()) << c.what;
    }
}

TEST(DevserverPassword, SplitBracketSuffix) {
    struct Case {
        const char* password;
        const char* part;
        const char* extra;
    } cases[] = {
        {"abc[xyz]", "abc", "xyz"}, {"[xyz]", "", "xyz"},   {"abc]", "abc]", ""},
        {"abc", "abc", ""},         {"a[b]c]", "a", "b]c"}, {"abc[]", "abc", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        devsrv::PasswordParts parts = devsrv::splitBracketSuffix(c.password);
        EXPECT_EQ(parts.part, c.part) << c.password;
        EXPECT_EQ(parts.extra, c.extra) << c.password;
    }
}

} // namespace
