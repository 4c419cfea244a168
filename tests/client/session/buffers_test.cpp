// The bounded reader, the request writer, buffer growth within the message
// limits, and the packed date.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/session/byte_reader.h"
#include "client/session/comm_buffers.h"
#include "session_fixture.h"

namespace zen {
namespace {

using sessiontest::CapturingHandler;

// Uses six bytes, so that one four-byte read fits and a second does not.
TEST(ByteReader, EveryReadIsCheckedAgainstWhatRemains) {
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    ByteReader r(data, sizeof data);
    uint32_t v32 = 0;
    uint16_t v16 = 0;
    ASSERT_TRUE(r.u32(v32));
    // The plain reads take the lowest byte first: 01 02 03 04 gives 0x04030201. The "be" reads
    // take the highest first, which gives 0x01020304 from the same bytes.
    EXPECT_EQ(v32, 0x04030201u);
    EXPECT_EQ(r.remaining(), 2u);
    EXPECT_FALSE(r.u32(v32)) << "four bytes do not fit in two";
    EXPECT_FALSE(r.ok());
    // Two bytes are left and would be enough for this read. It is refused only because the earlier
    // failure sticks.
    EXPECT_FALSE(r.u16(v16)) << "a failed reader stays failed";

    ByteReader be(data, sizeof data);
    ASSERT_TRUE(be.u32be(v32));
    EXPECT_EQ(v32, 0x01020304u);
    // The end of the data, 6, is the last offset that could make sense, so 7 is refused.
    EXPECT_FALSE(be.seek(7));
    EXPECT_FALSE(be.i16At(5, *reinterpret_cast<int16_t*>(&v16)));
    // Needs a fresh reader, because the one above has already failed. Bytes 4 and 5 are 05 and 06,
    // which read as 0x0605.
    EXPECT_TRUE(ByteReader(data, sizeof data).u16At(4, v16));
    EXPECT_EQ(v16, 0x0605);
}

TEST(ByteReader, TextsStopAtTheirNulTheirMaximumOrTheFrameEnd) {
    struct Case {
        std::vector<uint8_t> bytes;
        size_t max;
        std::string text;
        // Shows whether the NUL was consumed. "ab", NUL, "c" leaves the reader at 3, past the NUL.
        // With a maximum of 2 and "c" next it stops at 2, but a NUL directly after the maximum is
        // still skipped, giving 3.
        size_t offsetAfter;
    };
    const Case cases[] = {
        {{'a', 'b', 0, 'c'}, 10, "ab", 3},
        {{'a', 'b', 'c', 'd'}, 10, "abcd", 4}, // no NUL: the frame ends it
        {{'a', 'b', 'c', 0}, 2, "ab", 2},
        {{'a', 'b', 0}, 2, "ab", 3}, // cut at the maximum, then its NUL
        {{0}, 5, "", 1},
    };
    for (const Case& c : cases) {
        ByteReader r(c.bytes.data(), c.bytes.size());
        std::string out;
        ASSERT_TRUE(r.text(out, c.max));
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(r.offset(), c.offsetAfter);
    }
    const uint8_t none[] = {'x'};
    // Offset 1 is exactly the end and 5 lies beyond it. Both give an empty text, and a null
    // pointer counts as no data whatever length is stated.
    EXPECT_EQ(ByteReader(none, 1).textAt(1, 10), "");
    EXPECT_EQ(ByteReader(none, 1).textAt(5, 10), "");
    EXPECT_EQ(ByteReader(nullptr, 10).remaining(), 0u);
}

// Each test starts with freshly allocated buffers of 8192 bytes and a handler that collects the
// raised errors.
class Buffers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(allocCommBuffers(), 0); }
    void TearDown() override {
        freeCommBuffers();
        // The setting is shared by the whole process, so the compatible mode with its lower limit
        // must not reach the next test.
        zenSettings().qlnComp.store(0);
    }
    CapturingHandler errors;
};

// TearDown releases the buffers a second time after this test, so releasing must also work when
// nothing is allocated.
TEST_F(Buffers, StartAtTheirInitialSizesAndAreReleasedToNothing) {
    CommBuffers& b = commBuffers();
    EXPECT_EQ(b.size, 8192u);
    EXPECT_NE(b.request, nullptr);
    EXPECT_NE(b.reply, nullptr);
    EXPECT_NE(b.save, nullptr);
    freeCommBuffers();
    EXPECT_EQ(b.size, 0u);
    EXPECT_EQ(b.request, nullptr);
    EXPECT_EQ(b.reply, nullptr);
    EXPECT_EQ(b.save, nullptr);
}

// 8192 is exactly the current size, the largest request that needs no growth. The unchanged
// address proves that nothing was moved.
TEST_F(Buffers, EnsureWithinTheSizeAllocatesNothing) {
    const uint8_t* before = commBuffers().request.get();
    EXPECT_EQ(comBuffEnsure(8192, msg::kNone), 0);
    EXPECT_EQ(commBuffers().request.get(), before);
    EXPECT_EQ(commBuffers().size, 8192u);
    EXPECT_TRUE(errors.seen.empty());
}

// The two buffers get different patterns, so a copy into the wrong one would show. The values wrap
// at 256: at index 100 the request holds 300 - 256 = 44 and the reply 500 - 256 = 244.
TEST_F(Buffers, GrowthKeepsBothContents) {
    CommBuffers& b = commBuffers();
    for (uint32_t i = 0; i < 8192; ++i) {
        b.request[i] = static_cast<uint8_t>(i * 3);
        b.reply[i] = static_cast<uint8_t>(i * 5);
    }
    ASSERT_NE(comBuffReallocXX(8193), nullptr);
    EXPECT_EQ(b.size, 8193u);
    for (uint32_t i = 0; i < 8192; ++i) {
        ASSERT_EQ(b.request[i], static_cast<uint8_t>(i * 3));
        ASSERT_EQ(b.reply[i], static_cast<uint8_t>(i * 5));
    }
    // A smaller size never shrinks them: the same blocks, size and bytes.
    const uint8_t* reply = b.reply.get();
    EXPECT_EQ(comBuffReallocXX(100), reply);
    EXPECT_EQ(b.size, 8193u);
    EXPECT_EQ(b.request[8191], static_cast<uint8_t>(8191 * 3));
}

// Both limits are inclusive: 512000 bytes normally and 64000 in compatible mode are granted, and
// one byte more is refused.
TEST_F(Buffers, LimitsOfGrowthInBothModes) {
    struct Case {
        bool compat;
        uint32_t size;
        bool accepted;
        const char* detail;
    };
    const Case cases[] = {
        {false, 512000, true, nullptr},
        {false, 512001, false, "Cannot allocate so large communication buffer"},
        {true, 64000, true, nullptr},
        {true, 64001, false, "Cannot allocate so large com buffer for Quenlet"},
    };
    for (const Case& c : cases) {
        // Brings the buffers back to 8192 bytes. Without it the second case would still find the
        // 512000 bytes of the first, and the size expected after a refusal would be wrong.
        ASSERT_EQ(allocCommBuffers(), 0);
        errors.seen.clear();
        zenSettings().qlnComp.store(c.compat ? 1 : 0);
        const uint8_t* grown = comBuffReallocXX(c.size);
        EXPECT_EQ(grown != nullptr, c.accepted) << c.size;
        if (c.accepted) {
            EXPECT_EQ(commBuffers().size, c.size);
            EXPECT_TRUE(errors.seen.empty());
        } else {
            EXPECT_EQ(commBuffers().size, 8192u) << "the old buffers stay";
            ASSERT_EQ(errors.seen.size(), 1u);
            EXPECT_EQ(errors.seen[0]->subsystem, "ZEN");
            EXPECT_EQ(errors.seen[0]->subCode, 1253);
            EXPECT_EQ(errors.seen[0]->operation, "comBuffReallocXX");
            // The detail is set in parentheses after the general text, and the blank behind the
            // closing one belongs to the message.
            EXPECT_EQ(errors.seen[0]->description, std::string("Internal limit exceeded  (") + c.detail + ") ");
        }
    }
}

// 600000 is above the normal limit of 512000. The growth itself raises 1253 first, and then
// comBuffEnsure adds 1252 under the operation its caller passed in.
TEST_F(Buffers, EnsureBeyondTheLimitRaisesOutOfMemoryWithTheCallersOperation) {
    EXPECT_EQ(comBuffEnsure(600000, msg::kOpZenExecSQL), 1);
    ASSERT_EQ(errors.seen.size(), 2u);
    EXPECT_EQ(errors.seen[0]->subCode, 1253);
    EXPECT_EQ(errors.seen[1]->subsystem, "ZEN");
    EXPECT_EQ(errors.seen[1]->subCode, 1252);
    EXPECT_EQ(errors.seen[1]->operation, "ZenExecSQL");
    EXPECT_EQ(errors.seen[1]->description, "Out of memory  (Unable to extend communication buffer) ");
}

TEST_F(Buffers, WriterClearsTheHeaderAndGrowsForALongPayload) {
    CommBuffers& b = commBuffers();
    std::memset(b.request.get(), 0xEE, b.size); // left over from an earlier request
    RequestWriter w(msg::kNone);
    w.setParamA(0x11223344);
    const std::string big(10000, 'q');
    ASSERT_TRUE(w.text(big));
    // The header takes 22 bytes and the text 10000 plus its closing NUL, so the offset is 10023.
    // That is more than 8192, so the buffer has to grow while the header already written is kept.
    EXPECT_EQ(w.offset(), 22u + 10001u);
    EXPECT_GE(b.size, w.offset());
    for (uint32_t i = 0; i < 22; ++i) {
        // Bytes 12 to 15 hold parameter A and are checked below. The others must be 0 and not the
        // 0xEE of the earlier content.
        if (i < 12 || i >= 16) {
            ASSERT_EQ(b.request[i], 0) << "header byte " << i << " is this request's";
        }
    }
    // The parameter is stored lowest byte first, so 0x11223344 begins with 0x44 at byte 12 and
    // ends with 0x11 at byte 15.
    EXPECT_EQ(b.request[12], 0x44);
    EXPECT_EQ(b.request[15], 0x11);
    EXPECT_EQ(b.request[22], 'q');
    EXPECT_EQ(b.request[22 + 10000], 0);
}

TEST_F(Buffers, WriterBeyondTheLimitFailsAndStaysFailed) {
    RequestWriter w(msg::kOpZenExecSQL);
    const std::vector<uint8_t> huge(600000, 1);
    EXPECT_FALSE(w.bytes(huge.data(), huge.size()));
    EXPECT_FALSE(w.ok());
    // A single byte would fit easily. It is refused because the writer has failed before, so
    // callers can write a whole request and check once.
    EXPECT_FALSE(w.u8(1));
    EXPECT_FALSE(errors.seen.empty());
}

// The buffer is filled with "z" and has no NUL, so only the received length can stop the text: 24
// - 22 leaves two characters although 250 are allowed.
TEST_F(Buffers, ReplyReaderIsBoundedByTheReceivedLength) {
    CommBuffers& b = commBuffers();
    std::memset(b.reply.get(), 'z', b.size);
    b.replyLength = 24;
    ByteReader r = replyReader();
    EXPECT_EQ(r.length(), 24u);
    EXPECT_EQ(r.textAt(22, 250), "zz");
    b.replyLength = 0;
    EXPECT_EQ(replyReader().length(), 0u);
}

// Century and year within the century each have 100 added, while month and day are stored plainly.
// 2026 becomes 20 + 100 = 120 and 26 + 100 = 126, and 2100 becomes 121 and 100.
TEST(PackedDate, CenturyAndYearCarryTheirBias) {
    struct Case {
        int year, month, day;
        uint8_t packed[4];
    };
    const Case cases[] = {
        {2026, 5, 17, {120, 126, 5, 17}},
        {2099, 12, 31, {120, 199, 12, 31}},
        {2100, 1, 1, {121, 100, 1, 1}},
        {1999, 7, 4, {119, 199, 7, 4}},
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {};
        packDate(c.year, c.month, c.day, out);
        EXPECT_EQ(std::memcmp(out, c.packed, 4), 0) << c.year;
    }
    uint8_t today[4];
    // The return value is the number of bytes written. Any date from the year 2000 on has a first
    // byte of at least 120.
    EXPECT_EQ(todayPackedDate(today), 4u);
    EXPECT_GE(today[0], 120);
}

} // namespace
} // namespace zen
