// The context requests and appends of the local server as the raw client
// sends them: the context filter restricting a go top to the rows whose
// context column holds the value (a hostile text only bound, never SQL),
// the count and the information, the appends with and without the
// context value, and the refusals of requests that are cut short, name no
// column or carry a value the column cannot hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devserver/server.h"
#include "raw_client.h"
#include "sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getU16;
using rawclient::i32;
using rawclient::u16;
using rawclient::text;
using rawclient::operator+;
using rawclient::refused;
using rawclient::getU32;

// The work area that frame() puts into each request; the open and the requests after it must name
// the same one to reach the same table.
constexpr int16_t kArea = 3;
constexpr uint16_t kShared = 0x0400;
constexpr uint16_t kReadOnly = 0x0200;

// Adds the flags word to a plain request and fixes the work area. The context requests put their
// switches in that word, and the meaning of a bit differs from one request to another.
Bytes frame(uint16_t code, int16_t session, const Bytes& payload, uint32_t paramA = 0, uint32_t paramB = 0,
            int16_t paramC = 0, uint16_t flags = 0) {
    return rawclient::flaggedRequest(code, session, payload, paramA, paramB, paramC, kArea, flags);
}


class DevserverContext : public devtest::SampleServerTest {
protected:
    // An ASSERT in a helper only leaves the helper. The HasFatalFailure check stops the open from
    // being sent on a connection whose login already failed.
    void openRv(rawclient::Client& c, uint16_t openFlags = kShared, const Bytes& payload = devtest::openPayload("", "rv")) {
        login(c);
        if (HasFatalFailure()) return;
        const Bytes r = exchange(c, frame(zen::REQ_OPEN, c.sessionId(), payload, 10, 0, 20, openFlags));
        // Only the RSP_OK bit is tested, since an open's status word may carry other bits beside
        // it.
        ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK);
        ASSERT_FALSE(refused(r));
    }
    // The record numbers of a go top's row batch.
    std::vector<int32_t> top(rawclient::Client& c) {
        // The batch limit of 50 is well above the four sample rows, so one reply holds every row
        // the filter lets through.
        const Bytes r = exchange(c, frame(zen::REQ_GO_TOP, c.sessionId(), {}, 0, 0, 50));
        std::vector<int32_t> out;
        // The rows start after the 22-byte header and a block whose length stands at offset 16.
        size_t at = 22 + getU32(r, 16);
        for (uint16_t i = 0; i < getU16(r, 20); ++i) {
            out.push_back(int32_t(getU32(r, at)));
            // Each row carries its own total length 6 bytes in, counted from the row's start.
            // Stepping by it keeps the walk independent of the column layout.
            at += getU32(r, at + 6);
        }
        return out;
    }
    // Reads the store directly and not through the session, so rows hidden by a context filter are
    // counted as well.
    std::vector<devsrv::RowData> rows() {
        std::vector<devsrv::RowData> out;
        EXPECT_TRUE(server_->store().readRows("rv", out).isOk());
        return out;
    }
};

TEST_F(DevserverContext, FilterCountAndInformationOnTheContextColumn) {
    rawclient::Client c;
    openRv(c);
    // TRANS_RV (column 0) equal to 0000000003: record 3 alone.
    Bytes r = exchange(c, frame(zen::REQ_CONTEXT_FILTER, c.sessionId(), text("0000000003"), 0, 0, 0, 0x3));
    EXPECT_EQ(getU16(r, 4), 1091);
    // The whole status word is compared: the first form answers plain OK, while the second form
    // below adds RSP_GRANTED.
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK);
    EXPECT_EQ(top(c), (std::vector<int32_t>{3}));

    // A hostile text is a value like any other: no row holds it.
    r = exchange(c, frame(zen::REQ_CONTEXT_FILTER, c.sessionId(), text("'OR 1=1--"), 0, 0, 0, 0x3));
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK);
    // At nine characters the text fits the ten-character column, so it gets past the length check
    // and is really compared. Read as SQL it could have let all rows through; as a bound value it
    // matches none.
    EXPECT_TRUE(top(c).empty());
    // No payload and flags 0 take the filter away, and all four records come back.
    r = exchange(c, frame(zen::REQ_CONTEXT_FILTER, c.sessionId(), {}, 0, 0, 0, 0));
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK);
    EXPECT_EQ(top(c), (std::vector<int32_t>{1, 2, 3, 4}));

    // The second form: granted; the lock values at 22 and 24, the value at 26.
    r = exchange(c, frame(zen::REQ_CONTEXT_FILTER2, c.sessionId(), u16(1) + u16(100) + text("0000000002"), 0, 4, 0,
                          0x2 | 0x4 | 0x1));
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK | zen::RSP_GRANTED);
    EXPECT_EQ(top(c), (std::vector<int32_t>{2}));
    exchange(c, frame(zen::REQ_CONTEXT_FILTER2, c.sessionId(), {}, 0, 0, 0, 0));
    EXPECT_EQ(top(c).size(), 4u);

    // The count and the information: the value at 26.
    const Bytes gap(4, 0);
    r = exchange(c, frame(zen::REQ_CONTEXT_LIST, c.sessionId(), gap + text("0000000004"), 0, 0, 0, 0x4));
    EXPECT_EQ(getU16(r, 4), 1102);
    EXPECT_EQ(getU32(r, 12), 1u);
    r = exchange(c, frame(zen::REQ_CONTEXT_LIST, c.sessionId(), gap + text("nothing"), 0, 0, 0, 0x4));
    // A value no row holds is a valid question with the answer 0, not a refusal.
    EXPECT_EQ(getU32(r, 12), 0u);
    r = exchange(c, frame(zen::REQ_CONTEXT_INFO, c.sessionId(), gap + text("0000000004"), 0, 0, 0, 0x4));
    EXPECT_EQ(getU32(r, 12), 1u);
    EXPECT_EQ(getU32(r, 16), 1u);
    // The column's name is read at offset 37, so a reply that ends earlier must stop the test
    // first.
    ASSERT_GT(r.size(), 37u);
    EXPECT_EQ(getU16(r, 22), 0);
    EXPECT_EQ(rawclient::getText(r, 37), "TRANS_RV");
    r = exchange(c, frame(zen::REQ_CONTEXT_INFO, c.sessionId(), gap + text("nothing"), 0, 0, 0, 0x4));
    EXPECT_EQ(getU32(r, 12), 0u);
    // With no match the reply is the bare 22-byte header, with no column entry after it.
    EXPECT_EQ(r.size(), 22u);
}

TEST_F(DevserverContext, RequestsThatDoNotFitAreRefusedAndChangeNothing) {
    rawclient::Client c;
    openRv(c);
    // A filter that leaves only record 1 is set first, so any damage shows: a dropped filter would
    // bring four records and a replaced one a different set.
    exchange(c, frame(zen::REQ_CONTEXT_FILTER, c.sessionId(), text("0000000001"), 0, 0, 0, 0x3));
    ASSERT_EQ(top(c), (std::vector<int32_t>{1}));
    // Round brackets make four zero bytes; braces would make the two bytes 4 and 0. The gap fills
    // offsets 22 to 25, which puts the value at 26.
    const Bytes gap(4, 0);
    // Each row breaks one thing in a request that is otherwise well formed. Column 0 holds ten
    // characters, so "00000000012" with eleven is too long. The last append announces five
    // characters but brings two. The plain append stops after its first four bytes, without the
    // 16-bit word that the working appends send next.
    const struct {
        const char* what;
        Bytes request;
    } cases[] = {
        {"no such column", frame(zen::REQ_CONTEXT_FILTER, c.sessionId(), text("X"), 9, 0, 0, 0x3)},
        {"text without its NUL", frame(zen::REQ_CONTEXT_FILTER, c.sessionId(), Bytes{'A', 'B'}, 0, 0, 0, 0x3)},
        {"number cut short", frame(zen::REQ_CONTEXT_FILTER, c.sessionId(), Bytes{1, 0}, 0, 0, 0, 0x1)},
        {"longer than the column", frame(zen::REQ_CONTEXT_FILTER, c.sessionId(), text("00000000012"), 0, 0, 0, 0x3)},
        {"second form cut short", frame(zen::REQ_CONTEXT_FILTER2, c.sessionId(), u16(1), 0, 0, 0, 0x2)},
        {"count cut short", frame(zen::REQ_CONTEXT_LIST, c.sessionId(), Bytes{0, 0}, 0, 0, 0, 0)},
        {"information of no column", frame(zen::REQ_CONTEXT_INFO, c.sessionId(), gap + i32(1), 3, 0, 0, 0)},
        {"append cut short", frame(zen::REQ_APPEND, c.sessionId(), i32(0))},
        {"append of no column", frame(zen::REQ_APPEND_CONTEXT, c.sessionId(), i32(0) + u16(1) + u16(7) + i32(1))},
        {"append text of another length",
         frame(zen::REQ_APPEND_CONTEXT, c.sessionId(), i32(0) + u16(1) + u16(0) + u16(5) + text("AB"), 0, 0, 0, 0x1)},
    };
    // All cases share one connection, so each one also shows that the refusal before it left the
    // session usable.
    for (const auto& k : cases) {
        const Bytes r = exchange(c, k.request);
        EXPECT_TRUE(refused(r)) << k.what;
    }
    EXPECT_EQ(top(c), (std::vector<int32_t>{1})) << "the filter stays as it was";
    EXPECT_EQ(rows().size(), 4u) << "no row appended";
}

TEST_F(DevserverContext, AppendsAddABlankRowOrOneHoldingTheContextValue) {
    rawclient::Client c;
    openRv(c);
    Bytes r = exchange(c, frame(zen::REQ_APPEND, c.sessionId(), i32(0) + u16(1)));
    EXPECT_EQ(getU16(r, 4), 1042);
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK | zen::RSP_ANSWER);
    // The sample table has four rows, so the appended record is number 5; the reply gives it at
    // offset 22.
    EXPECT_EQ(getU32(r, 22), 5u);
    // After the two leading fields come the column (2), the text's length without its NUL (4) and
    // the text. Flag 0x1 marks the value as text; without it, as in the next request, a 32-bit
    // number follows the column directly.
    r = exchange(c, frame(zen::REQ_APPEND_CONTEXT, c.sessionId(),
                          i32(0) + u16(1) + u16(2) + u16(4) + text("Z-9 "), 0, 0, 0, 0x1));
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK | zen::RSP_ANSWER);
    EXPECT_EQ(getU32(r, 22), 6u);
    // A number into a character column is its digits.
    r = exchange(c, frame(zen::REQ_APPEND_CONTEXT, c.sessionId(), i32(0) + u16(1) + u16(0) + i32(77)));
    EXPECT_EQ(getU32(r, 22), 7u);
    const std::vector<devsrv::RowData> all = rows();
    ASSERT_EQ(all.size(), 7u);
    // The rows come in record order, so index 4 is record 5, the one appended without a context
    // value.
    EXPECT_EQ(all[4].values[0].text, "");
    // The value was sent as "Z-9 " with a blank at its end; the character column gives it back
    // without the blank.
    EXPECT_EQ(all[5].values[2].text, "Z-9");
    EXPECT_EQ(all[6].values[0].text, "77");
}

TEST_F(DevserverContext, AppendIsRefusedOnAReadOnlyTable) {
    rawclient::Client c;
    // The read-only open itself succeeds, so the refusal below comes from the append and not from
    // a missing table.
    openRv(c, kReadOnly);
    EXPECT_TRUE(refused(exchange(c, frame(zen::REQ_APPEND, c.sessionId(), i32(0) + u16(1)))));
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(DevserverContext, AnOpenCarriesTheContextUseTextAfterTheNames) {
    Bytes withUse = devtest::openPayload("", "rv");
    // Bit 0x0004 in the payload's first word announces that a context use text follows the names.
    rawclient::putU16(withUse, 0, 0x0004);
    rawclient::Client c;
    openRv(c, kShared, withUse + text("STORE-7"));
    // Without its NUL the open is malformed.
    Bytes cut = withUse;
    cut.push_back('S');
    // Work area 4 is used because area 3 already has the table open; this way the missing NUL is
    // what the server has to refuse.
    const Bytes r = exchange(c, rawclient::request(zen::REQ_OPEN, c.sessionId(), cut, 10, 0, 20, 4));
    EXPECT_TRUE(refused(r));
}

} // namespace
