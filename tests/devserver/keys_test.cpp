// The key requests of the local server as the raw client sends them: key
// position and key count of an order, the go to a key position, and the
// immediate delete, with their refusals.
#include <gtest/gtest.h>

#include "devserver/server.h"
#include "raw_client.h"
#include "sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getU16;
using rawclient::i16;
using rawclient::i32;
using rawclient::refused;
using rawclient::getU32;

constexpr int16_t kArea = 2;
constexpr uint16_t kShared = 0x0400;
constexpr uint16_t kReadOnly = 0x0200;

Bytes frame(uint16_t code, int16_t session, const Bytes& payload, uint32_t paramA = 0, uint32_t paramB = 0,
            int16_t paramC = 0, uint16_t flags = 0) {
    return rawclient::flaggedRequest(code, session, payload, paramA, paramB, paramC, kArea, flags);
}

class DevserverKeys : public devtest::SampleServerTest {
protected:
    // Logs in, opens the sample table in kArea and makes NR_KSEF
    // descending the controlling order: the rows run 4, 3, 2, 1.
    void openRv(rawclient::Client& c, uint16_t openFlags = kShared) {
        login(c);
        if (HasFatalFailure()) return;
        Bytes r = exchange(c, frame(zen::REQ_OPEN, c.sessionId(), devtest::openPayload("", "rv"), 10, 0, 20, openFlags));
        ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK);
        r = exchange(c, frame(zen::REQ_SET_ORDER, c.sessionId(), {}, 1, 0, 0, 0x4));
        ASSERT_EQ(getU16(r, 10), zen::RSP_OK);
    }
    int32_t ask(rawclient::Client& c, uint16_t code, uint32_t order, const Bytes& payload) {
        const Bytes r = exchange(c, frame(code, c.sessionId(), payload, order, 1));
        EXPECT_EQ(getU16(r, 4), code + 1000);
        EXPECT_FALSE(refused(r));
        EXPECT_EQ(r.size(), 26u);
        return int32_t(getU32(r, 22));
    }
    // The record numbers of a row batch reply.
    static std::vector<int32_t> recnos(const Bytes& r) {
        std::vector<int32_t> out;
        size_t at = 22 + getU32(r, 16);
        for (uint16_t i = 0; i < getU16(r, 20); ++i) {
            out.push_back(int32_t(getU32(r, at)));
            at += getU32(r, at + 6);
        }
        return out;
    }
};

TEST_F(DevserverKeys, PositionsAndCountsOnEitherOrder) {
    rawclient::Client c;
    openRv(c);
    // Two rows of the top: 4 and 3; the client stands on the second (3).
    exchange(c, frame(zen::REQ_GO_TOP, c.sessionId(), {}, 0, 0, 2));
    EXPECT_EQ(ask(c, zen::REQ_KEY_POSITION, 1, i16(1)), 2) << "record 3 in 4, 3, 2, 1";
    EXPECT_EQ(ask(c, zen::REQ_KEY_POSITION, 0, i16(1)), 3) << "record 3 in TRANS_RV order 1, 2, 3, 4";
    EXPECT_EQ(ask(c, zen::REQ_KEY_POSITION, 1, i16(0)), 1);
    EXPECT_EQ(ask(c, zen::REQ_KEY_COUNT, 0, i16(0)), 4);
    // At end of file the position is 0.
    exchange(c, frame(zen::REQ_GO_TO, c.sessionId(), i32(9), 0, 0, 1));
    EXPECT_EQ(ask(c, zen::REQ_KEY_POSITION, 1, i16(0)), 0);
    // No such order, a request cut short.
    EXPECT_TRUE(refused(exchange(c, frame(zen::REQ_KEY_COUNT, c.sessionId(), i16(0), 7, 0))));
    EXPECT_TRUE(refused(exchange(c, frame(zen::REQ_KEY_POSITION, c.sessionId(), {}, 0, 0))));
}

// Under a filter the server evaluates, a plain position or count sees only
// the rows the filter admits and a raw one every row; the order index -1
// is the record-number order.
TEST_F(DevserverKeys, RawPositionsAndCountsLeaveTheFilterOut) {
    rawclient::Client c;
    openRv(c);
    // Records 3 and 4 pass.
    const std::string filter = "TRANS_RV = '0000000003' .OR. TRANS_RV = '0000000004'";
    Bytes text(filter.begin(), filter.end());
    text.push_back(0);
    Bytes r = exchange(c, frame(zen::REQ_SET_FILTER, c.sessionId(), text, 0, 0, 0, 0x2));
    ASSERT_EQ(getU16(r, 10), zen::RSP_OK | zen::RSP_GRANTED);
    // Two rows of the top in the descending order: 4 and 3; the client
    // stands on the second (3).
    exchange(c, frame(zen::REQ_GO_TOP, c.sessionId(), {}, 0, 0, 2));
    struct Case {
        uint16_t code;
        uint32_t order;
        uint32_t raw;
        int32_t answer;
    };
    const uint32_t noOrder = 0xFFFFFFFFu;
    const Case cases[] = {
        {zen::REQ_KEY_COUNT, 0, 0, 2},           {zen::REQ_KEY_COUNT, 0, 1, 4},
        {zen::REQ_KEY_COUNT, noOrder, 0, 2},     {zen::REQ_KEY_COUNT, noOrder, 1, 4},
        {zen::REQ_KEY_POSITION, 0, 0, 1},        {zen::REQ_KEY_POSITION, 0, 1, 3},
        {zen::REQ_KEY_POSITION, 1, 0, 2},        {zen::REQ_KEY_POSITION, 1, 1, 2},
        {zen::REQ_KEY_POSITION, noOrder, 0, 1},  {zen::REQ_KEY_POSITION, noOrder, 1, 3},
    };
    for (const Case& k : cases) {
        r = exchange(c, frame(k.code, c.sessionId(), i16(1), k.order, k.raw));
        ASSERT_FALSE(refused(r)) << k.code << " " << k.order << " " << k.raw;
        EXPECT_EQ(int32_t(getU32(r, 22)), k.answer) << k.code << " " << k.order << " " << k.raw;
    }
}

TEST_F(DevserverKeys, GoToAKeyPositionSendsTheRowsFromThere) {
    rawclient::Client c;
    openRv(c);
    Bytes r = exchange(c, frame(zen::REQ_GO_KEY_POSITION, c.sessionId(), i32(3), 0, 0, 1));
    EXPECT_EQ(getU16(r, 4), 1087);
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK);
    EXPECT_EQ(recnos(r), (std::vector<int32_t>{2}));
    EXPECT_EQ(ask(c, zen::REQ_KEY_POSITION, 1, i16(0)), 3);
    for (int32_t outside : {0, 5, -1}) {
        r = exchange(c, frame(zen::REQ_GO_KEY_POSITION, c.sessionId(), i32(outside), 0, 0, 1));
        EXPECT_EQ(getU16(r, 10), zen::RSP_OK | zen::RSP_AT_END) << outside;
        EXPECT_TRUE(recnos(r).empty()) << outside;
    }
    EXPECT_TRUE(refused(exchange(c, frame(zen::REQ_GO_KEY_POSITION, c.sessionId(), i16(1), 0, 0, 1))));
}

TEST_F(DevserverKeys, DeleteNowMarksTheRecordAtOnce) {
    rawclient::Client c;
    openRv(c);
    Bytes r = exchange(c, frame(zen::REQ_DELETE_NOW, c.sessionId(), i32(2)));
    EXPECT_EQ(getU16(r, 4), 1092);
    EXPECT_EQ(getU16(r, 10), zen::RSP_OK);
    std::vector<devsrv::RowData> rows;
    ASSERT_TRUE(server_->store().readRows("rv", rows).isOk());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ((std::vector<bool>{rows[0].deleted, rows[1].deleted, rows[2].deleted, rows[3].deleted}),
              (std::vector<bool>{false, true, false, false}));
    // Hidden now: the order counts three keys.
    exchange(c, rawclient::request(zen::REQ_SET_DELETED, c.sessionId(), {}, 1, 0, 0, -1));
    EXPECT_EQ(ask(c, zen::REQ_KEY_COUNT, 1, i16(0)), 3);
    EXPECT_TRUE(refused(exchange(c, frame(zen::REQ_DELETE_NOW, c.sessionId(), i32(9)))));
    EXPECT_TRUE(refused(exchange(c, frame(zen::REQ_DELETE_NOW, c.sessionId(), i16(1)))));
}

TEST_F(DevserverKeys, DeleteNowIsRefusedOnAReadOnlyTable) {
    rawclient::Client c;
    openRv(c, kReadOnly);
    EXPECT_TRUE(refused(exchange(c, frame(zen::REQ_DELETE_NOW, c.sessionId(), i32(1)))));
    std::vector<devsrv::RowData> rows;
    ASSERT_TRUE(server_->store().readRows("rv", rows).isOk());
    for (const devsrv::RowData& row : rows) EXPECT_FALSE(row.deleted);
}

} // namespace
