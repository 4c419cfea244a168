// Key positions and counts, the key position go-to, the variable length of
// a column, the delayed append sent by the record number, the delete-mode
// functions, the area-selecting evaluation and the throttle, against the
// scripted server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/common/settings.h"
#include "client/driver/area_helpers.h"
#include "client/driver/driver.h"
#include "client/driver/key_positions.h"
#include "client/driver/navigation.h"
#include "client/driver/work_area.h"
#include "client/driver/write_path.h"
#include "client/session/session.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "tests/client/driver/remote_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::CapturedFrame;
using zen::testing::ScriptedServer;
using drvtest::put16;
using drvtest::put32;
using drvtest::putText;

constexpr uint16_t kRecOrderFlag = 0x0001;

// NAME C10 with the order NAME on it, and a memo NOTE.
Bytes openReply() {
    Bytes p;
    drvtest::putColumnRecord(p, kRecOrderFlag, zen::kTypeCharacter, 10, 0, 0, "NAME");
    drvtest::putColumnRecord(p, 0, zen::kTypeMemo, 10, 0, 0, "NOTE");
    put16(p, 1);
    put32(p, 11);
    putText(p, "NAME");
    putText(p, "KP");
    putText(p, "NAME");
    return ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, 2, 2, 5, p, 7);
}

// A row of record recNo with every value empty.
Bytes row(int32_t recNo) {
    Bytes b;
    put32(b, static_cast<uint32_t>(recNo));
    put16(b, 2);
    put32(b, 14);
    put16(b, 0);
    put16(b, 0);
    return b;
}

Bytes rowReply(uint16_t code, int32_t recNo, uint16_t status = 0) {
    Bytes p;
    put32(p, static_cast<uint32_t>(recNo));
    const Bytes r = row(recNo);
    p.insert(p.end(), r.begin(), r.end());
    return ScriptedServer::replyFrame(static_cast<uint16_t>(code + 1000), static_cast<uint16_t>(zen::RSP_OK | status), 0,
                                      4, 1, p, 7);
}

Bytes numberReply(uint16_t code, int32_t n, uint16_t status = 0) {
    Bytes p;
    put32(p, static_cast<uint32_t>(n));
    return ScriptedServer::replyFrame(static_cast<uint16_t>(code + 1000), static_cast<uint16_t>(zen::RSP_OK | status), 0,
                                      0, 0, p, 7);
}

class KeyPositionTest : public drvtest::RemoteDriverTest {
protected:
    void TearDown() override {
        closeAreasAndClear();
        zen::ZenSettings& s = zen::zenSettings();
        s.keyNoCa = 1;
        s.keyCtCa = 1;
        s.noGoTop = 0;
        s.delMode = 0;
        s.opSpeed = 0;
        zen::pendingCommand() = {};
        LoopbackSession::TearDown();
    }

    // Logs in, opens the table on record 5 and, with withOrder, makes NAME
    // the current order. Requests up to then are left out of sent().
    zen::ZenWorkArea* open(bool withOrder = true, bool shared = true) {
        scriptLogin();
        server.reply(openReply());
        plat::OpenInfo info;
        info.table = "kp";
        info.shared = shared;
        const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
        EXPECT_EQ(n, 1);
        zen::ZenWorkArea* za = zen::asZenArea(plat::areaByNumber(n));
        if (!za) return nullptr;
        if (withOrder) {
            server.reply(ScriptedServer::okReply(zen::REQ_SET_ORDER));
            plat::ORDSETFOCUS(plat::Item::string("NAME"));
            EXPECT_EQ(za->currentOrder, 0);
        }
        server.reply(rowReply(zen::REQ_GO_TO, 5));
        plat::DBGOTO(5);
        EXPECT_EQ(plat::RECNO(), 5u);
        za->lastRecCount = 40;
        baseline = server.requests().size();
        return za;
    }

    std::vector<CapturedFrame> sent() {
        std::vector<CapturedFrame> all = server.requests();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(baseline, all.size())));
        return all;
    }

    void expectLastError(uint16_t subCode, const std::string& operation, const std::string& detail = "") {
        ASSERT_FALSE(errors.seen.empty());
        const plat::ErrorPtr& e = errors.seen.back();
        EXPECT_EQ(e->subCode, subCode);
        EXPECT_EQ(e->operation, operation);
        if (!detail.empty()) {
            EXPECT_NE(e->description.find(detail), std::string::npos) << e->description;
        }
    }

    static plat::Item call(void (*fn)(plat::Frame&), std::vector<plat::Item> args = {}) {
        plat::Frame f(std::move(args));
        fn(f);
        return f.result();
    }

    // A delayed append is sent by the record number the go-to asks first;
    // refused (not retried) or cut, the session goes and takes the work
    // area with it: the go-to answers false and sends nothing more,
    // touching no freed memory.
    void keyGoToAfterLostAppend(bool refused) {
        zen::ZenWorkArea* a = open();
        ASSERT_NE(a, nullptr);
        a->flags3 |= zen::kArea3DelayedAppend;
        plat::DBAPPEND();
        ASSERT_TRUE(sent().empty());
        if (refused) {
            server.reply(numberReply(zen::REQ_APPEND, 0));
        } else {
            server.closeConnection();
        }
        plat::Frame f({plat::Item::integer(3)});
        zen::ZenKeyGoTo(f);
        EXPECT_FALSE(f.result().asLogical());
        EXPECT_FALSE(zen::session().connected);
        EXPECT_EQ(plat::areaByNumber(1), nullptr);
        const auto reqs = sent();
        ASSERT_LE(reqs.size(), 1u);
        for (const CapturedFrame& r : reqs) EXPECT_EQ(r.code(), zen::REQ_APPEND);
        EXPECT_FALSE(errors.seen.empty());
    }

    size_t baseline = 0;
};

// Request 58: order index and raw flag in the header, the cache index at
// 22; the answer is kept for the current order and serves the next call.
TEST_F(KeyPositionTest, KeyNoAsksOnceAndKeepsTheAnswer) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    server.reply(numberReply(zen::REQ_KEY_POSITION, 7));
    EXPECT_EQ(call(&zen::ZenKeyNo).asInt(), 7);
    EXPECT_EQ(call(&zen::ZenKeyNo, {plat::Item::logical(true)}).asInt(), 7);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_KEY_POSITION);
    EXPECT_EQ(reqs[0].plain.size(), 24u);
    EXPECT_EQ(reqs[0].u16(8), 0u);  // area index
    EXPECT_EQ(reqs[0].u32(12), 0u); // order index
    EXPECT_EQ(reqs[0].u32(16), 1u); // raw
    EXPECT_EQ(reqs[0].u16(22), static_cast<uint16_t>(a->curIndex));
    EXPECT_TRUE(errors.seen.empty());

    // Switched off, every call asks.
    a->flags2 = static_cast<uint16_t>(a->flags2);
    zen::zenSettings().keyNoCa = 0;
    server.reply(numberReply(zen::REQ_KEY_POSITION, 8));
    EXPECT_EQ(call(&zen::ZenKeyNo, {plat::Item::logical(false)}).asInt(), 8);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[1].u32(16), 0u);
}

// With the filter on the server, a kept value serves only the question of
// its own raw mark; a kept 0 never serves.
TEST_F(KeyPositionTest, KeyCountCacheFollowsTheRawMarkUnderAServerFilter) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    a->flags1 |= zen::kAreaFilterOnServer;
    server.reply(numberReply(zen::REQ_KEY_COUNT, 30));
    EXPECT_EQ(call(&zen::ZenKeyCnt).asInt(), 30);
    EXPECT_EQ(call(&zen::ZenKeyCnt).asInt(), 30);
    server.reply(numberReply(zen::REQ_KEY_COUNT, 12));
    EXPECT_EQ(call(&zen::ZenKeyCnt, {plat::Item::logical(false)}).asInt(), 12);
    server.reply(numberReply(zen::REQ_KEY_COUNT, 0));
    EXPECT_EQ(call(&zen::ZenKeyCnt).asInt(), 0);
    server.reply(numberReply(zen::REQ_KEY_COUNT, 31));
    EXPECT_EQ(call(&zen::ZenKeyCnt).asInt(), 31);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 4u);
    const uint32_t raws[] = {1, 0, 1, 1};
    for (size_t i = 0; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].code(), zen::REQ_KEY_COUNT) << i;
        EXPECT_EQ(reqs[i].plain.size(), 24u) << i;
        EXPECT_EQ(reqs[i].u32(16), raws[i]) << i;
    }
}

// At the end of the order the key position is 0 without a request.
TEST_F(KeyPositionTest, KeyNoAtEofSendsNothing) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    a->eof = true;
    int32_t value = -1;
    EXPECT_EQ(zen::ordKeyNo(a, a->currentOrder, true, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(sent().empty());
}

// A go-to past the last key ends at end of file: no position is kept, and
// the key position there is 0 without a request.
TEST_F(KeyPositionTest, KeyPositionPastTheEndAnswersZero) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    Bytes p;
    put32(p, 41);
    server.reply(ScriptedServer::replyFrame(zen::REQ_GO_KEY_POSITION + 1000, zen::RSP_OK | zen::RSP_AT_END, 0, 4, 0,
                                            p, 7));
    call(&zen::ZenKeyGoTo, {plat::Item::integer(99)});
    EXPECT_TRUE(a->eof);
    EXPECT_FALSE(a->flags2 & zen::kArea2KeyPosCached);
    EXPECT_EQ(call(&zen::ZenKeyNo).asInt(), 0);
    EXPECT_EQ(call(&zen::ZenKeyNo, {plat::Item::logical(false)}).asInt(), 0);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].code(), zen::REQ_GO_KEY_POSITION);
}

// The kept position and count belong to the current order: a question
// about another order always asks the server, and its answer replaces
// nothing kept.
TEST_F(KeyPositionTest, KeyCacheServesAndKeepsOnlyTheCurrentOrder) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    const int16_t other = static_cast<int16_t>(a->currentOrder + 1);
    server.reply(numberReply(zen::REQ_KEY_COUNT, 30));
    EXPECT_EQ(call(&zen::ZenKeyCnt).asInt(), 30);
    server.reply(numberReply(zen::REQ_KEY_POSITION, 6));
    EXPECT_EQ(call(&zen::ZenKeyNo).asInt(), 6);
    for (int round = 0; round < 2; ++round) {
        int32_t value = -1;
        server.reply(numberReply(zen::REQ_KEY_COUNT, 12));
        EXPECT_EQ(zen::ordKeyCount(a, other, true, &value), 0);
        EXPECT_EQ(value, 12);
        server.reply(numberReply(zen::REQ_KEY_POSITION, 4));
        EXPECT_EQ(zen::ordKeyNo(a, other, true, &value), 0);
        EXPECT_EQ(value, 4);
    }
    EXPECT_EQ(call(&zen::ZenKeyCnt).asInt(), 30);
    EXPECT_EQ(call(&zen::ZenKeyNo).asInt(), 6);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 6u);
    for (size_t i = 2; i < 6; ++i) EXPECT_EQ(reqs[i].u32(12), static_cast<uint32_t>(other)) << i;
}

// A refused request is an error, never a position or a count: the
// functions give no number and the operations a failure, nothing kept.
TEST_F(KeyPositionTest, RefusedRequestsGiveNoValue) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    server.reply(ScriptedServer::failReply(zen::REQ_KEY_POSITION, "no position"));
    EXPECT_TRUE(call(&zen::ZenKeyNo).isNil());
    ASSERT_FALSE(errors.seen.empty());
    server.reply(ScriptedServer::failReply(zen::REQ_KEY_COUNT, "no count"));
    int32_t value = -1;
    EXPECT_NE(zen::ordKeyCount(a, a->currentOrder, true, &value), 0);
    EXPECT_EQ(value, -1);
    EXPECT_FALSE(a->flags2 & (zen::kArea2KeyPosCached | zen::kArea2KeyCountCached));
    server.reply(ScriptedServer::failReply(zen::REQ_GO_KEY_POSITION, "no move"));
    EXPECT_FALSE(call(&zen::ZenKeyGoTo, {plat::Item::integer(3)}).asLogical());
    EXPECT_EQ(sent().size(), 3u);
}

// A reply too short for its value answers no position and no count, with
// the internal error, and keeps nothing; it is never read as 0.
TEST_F(KeyPositionTest, ShortRepliesGiveNoValue) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    server.reply(ScriptedServer::okReply(zen::REQ_KEY_POSITION));
    EXPECT_TRUE(call(&zen::ZenKeyNo).isNil());
    expectLastError(zen::kErrInternal, "ZenKeyNo");
    server.reply(ScriptedServer::okReply(zen::REQ_KEY_COUNT));
    EXPECT_TRUE(call(&zen::ZenKeyCnt).isNil());
    expectLastError(zen::kErrInternal, "ZenKeyCnt");
    EXPECT_FALSE(a->flags2 & (zen::kArea2KeyPosCached | zen::kArea2KeyCountCached));
    EXPECT_EQ(sent().size(), 2u);
}

// Request 87 carries the position; the new record's position is kept as
// raw; the rows of the reply become the current record.
TEST_F(KeyPositionTest, KeyGoToSendsThePositionAndKeepsIt) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    server.reply(rowReply(zen::REQ_GO_KEY_POSITION, 17));
    EXPECT_TRUE(call(&zen::ZenKeyGoTo, {plat::Item::integer(9)}).asLogical());
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_GO_KEY_POSITION);
    EXPECT_EQ(reqs[0].plain.size(), 26u);
    EXPECT_EQ(reqs[0].u32(22), 9u);
    EXPECT_EQ(reqs[0].u16(20), 1u); // one row wanted
    EXPECT_EQ(plat::RECNO(), 17u);
    EXPECT_EQ(a->keyPosition, 9);
    EXPECT_TRUE(a->flags2 & zen::kArea2KeyPosCached);
    EXPECT_TRUE(a->flags2 & zen::kArea2KeyPosRaw);
    // The kept raw position serves ZenKeyNo.
    EXPECT_EQ(call(&zen::ZenKeyNo).asInt(), 9);
    EXPECT_EQ(sent().size(), 1u);

    a->flags1 |= zen::kAreaForwardOnly;
    EXPECT_FALSE(call(&zen::ZenKeyGoTo, {plat::Item::integer(2)}).asLogical());
    expectLastError(zen::kErrForwardOnly, "");
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(KeyPositionTest, KeyGoToAfterARefusedDelayedAppendAnswersFalse) { keyGoToAfterLostAppend(true); }
TEST_F(KeyPositionTest, KeyGoToAfterALostConnectionAnswersFalse) { keyGoToAfterLostAppend(false); }

// The argument, work-area and order checks of the key functions.
TEST_F(KeyPositionTest, KeyFunctionsCheckArgumentsAreaAndOrder) {
    struct Case {
        void (*fn)(plat::Frame&);
        std::vector<plat::Item> args;
        const char* operation;
    };
    const Case badArgs[] = {
        {&zen::ZenKeyGoTo, {}, "ZenKeyGoTo"},
        {&zen::ZenKeyGoTo, {plat::Item::string("1")}, "ZenKeyGoTo"},
        {&zen::ZenKeyNo, {plat::Item::integer(1)}, "ZenKeyNo"},
        {&zen::ZenKeyCnt, {plat::Item::logical(true), plat::Item::logical(true)}, "ZenKeyCnt"},
        {&zen::ZenNoGoTop, {}, "ZenNoGoTop"},
        {&zen::ZenDelMode, {plat::Item::logical(true)}, "ZenDelMode"},
        {&zen::ZenDelNow, {plat::Item::integer(1)}, "ZenDelNow"},
    };
    for (const Case& c : badArgs) {
        const size_t before = errors.seen.size();
        call(c.fn, c.args);
        ASSERT_EQ(errors.seen.size(), before + 1) << c.operation;
        expectLastError(zen::kErrInvalidParameters, c.operation);
    }
    call(&zen::ZenKeyNo);
    expectLastError(zen::kErrInvalidParameters, "ZenKeyNo", "Workarea not initialized");
    call(&zen::ZenDelNow);
    expectLastError(zen::kErrInvalidParameters, "ZenDelNow", "Workarea not initialized");
    ASSERT_NE(open(false), nullptr);
    call(&zen::ZenKeyCnt);
    expectLastError(zen::kErrInvalidParameters, "ZenKeyCnt", "No active index");
    call(&zen::ZenKeyGoTo, {plat::Item::integer(1)});
    expectLastError(zen::kErrInvalidParameters, "ZenKeyGoTo", "No active index");
    EXPECT_TRUE(sent().empty());
}

// Switching a key cache on drops what the areas kept; off drops nothing.
TEST_F(KeyPositionTest, CacheOptionsDropKeptValuesWhenSwitchedOn) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    a->flags2 |= zen::kArea2KeyPosCached | zen::kArea2KeyCountCached;
    EXPECT_TRUE(call(&zen::ZenKeyNoCa, {plat::Item::logical(false)}).asLogical());
    EXPECT_TRUE(a->flags2 & zen::kArea2KeyPosCached);
    EXPECT_FALSE(call(&zen::ZenKeyNoCa, {plat::Item::logical(true)}).asLogical());
    EXPECT_FALSE(a->flags2 & zen::kArea2KeyPosCached);
    EXPECT_TRUE(a->flags2 & zen::kArea2KeyCountCached);
    EXPECT_TRUE(call(&zen::ZenKeyCtCa).asLogical());
    EXPECT_TRUE(call(&zen::ZenKeyCtCa, {plat::Item::logical(false)}).asLogical());
    EXPECT_FALSE(call(&zen::ZenKeyCtCa, {plat::Item::logical(true)}).asLogical());
    EXPECT_FALSE(a->flags2 & zen::kArea2KeyCountCached);
    call(&zen::ZenKeyCtCa, {plat::Item::integer(1)});
    expectLastError(zen::kErrInvalidParameters, "ZenKeyCtCa");
    EXPECT_TRUE(sent().empty());
}

// ZenNoGoTop on: go top sends nothing and stands on record 1, at both ends.
TEST_F(KeyPositionTest, NoGoTopAnswersThePreviousSetting) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(call(&zen::ZenNoGoTop, {plat::Item::logical(true)}).asLogical());
    plat::DBGOTOP();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(plat::RECNO(), 1u);
    EXPECT_TRUE(plat::BOF());
    EXPECT_TRUE(plat::EOF_());
    EXPECT_TRUE(call(&zen::ZenNoGoTop, {plat::Item::logical(false)}).asLogical());
}

// The variable length: a memo's length in bytes while its value is valid,
// else 0; any other column its length.
TEST_F(KeyPositionTest, VarLenOfMemoAndCharacterColumns) {
    zen::ZenWorkArea* a = open(false);
    ASSERT_NE(a, nullptr);
    uint32_t len = 99;
    ASSERT_EQ(a->table->dbGetVarLen(a, 1, &len), 0);
    EXPECT_EQ(len, 10u);
    a->columns[1].state &= static_cast<uint16_t>(~zen::kColValid);
    a->columns[1].value.memoLen = 250000;
    ASSERT_EQ(a->table->dbGetVarLen(a, 2, &len), 0);
    EXPECT_EQ(len, 0u);
    a->columns[1].state |= zen::kColValid;
    ASSERT_EQ(a->table->dbGetVarLen(a, 2, &len), 0);
    EXPECT_EQ(len, 250000u);
    EXPECT_NE(a->table->dbGetVarLen(a, 3, &len), 0);
    EXPECT_TRUE(sent().empty());
}

// The delete modes: ZenDelMode answers the previous mode; ZenDelNow sends
// request 92 with the record number and skips with lSkip.
TEST_F(KeyPositionTest, DeleteModeAndDeleteNow) {
    zen::ZenWorkArea* a = open(false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(call(&zen::ZenDelMode, {plat::Item::integer(5)}).asInt(), 0);
    EXPECT_EQ(zen::zenSettings().delMode.load(), 1);
    EXPECT_EQ(call(&zen::ZenDelMode, {plat::Item::integer(0)}).asInt(), 1);
    server.reply(ScriptedServer::okReply(zen::REQ_DELETE_NOW));
    server.reply(rowReply(zen::REQ_SKIP, 6));
    call(&zen::ZenDelNow, {plat::Item::logical(true)});
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_DELETE_NOW);
    EXPECT_EQ(reqs[0].plain.size(), 26u);
    EXPECT_EQ(reqs[0].u32(22), 5u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_SKIP);
    EXPECT_EQ(plat::RECNO(), 6u);
    EXPECT_TRUE(errors.seen.empty());
}

// A shared table with the local delayed append: the record number sends
// the append alone and takes the server's number.
TEST_F(KeyPositionTest, DelayedAppendIsSentByTheRecordNumber) {
    zen::ZenWorkArea* a = open(false);
    ASSERT_NE(a, nullptr);
    a->flags3 |= zen::kArea3DelayedAppend;
    zen::zenSettings().appTmt = 3;
    plat::DBAPPEND();
    EXPECT_TRUE(sent().empty());
    plat::NETERR(true);
    server.reply(numberReply(zen::REQ_APPEND, 41, zen::RSP_ANSWER));
    EXPECT_EQ(plat::RECNO(), 41u);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_APPEND);
    EXPECT_EQ(reqs[0].plain.size(), 28u);
    EXPECT_EQ(reqs[0].u32(12), 0u);
    EXPECT_EQ(reqs[0].u32(22), 3u); // append timeout
    EXPECT_EQ(reqs[0].u16(26), 1u); // append argument
    EXPECT_EQ(a->appendPending, 0);
    EXPECT_EQ(a->lastRecCount, 41);
    EXPECT_FALSE(plat::NETERR());
    EXPECT_EQ(plat::RECNO(), 41u);
    EXPECT_EQ(sent().size(), 1u);
    zen::zenSettings().appTmt = 0;
}

// The record information and the order information without an order take
// the current record number through the work area's own record-number
// operation: a delayed append is sent first and its number answers; a
// refused one is the answer of both, no number.
TEST_F(KeyPositionTest, RecordAndOrderInformationAskTheRecordNumberOperation) {
    zen::ZenWorkArea* a = open(false);
    ASSERT_NE(a, nullptr);
    a->flags3 |= zen::kArea3DelayedAppend;
    plat::DBAPPEND();
    server.reply(numberReply(zen::REQ_APPEND, 41, zen::RSP_ANSWER));
    plat::Item result;
    EXPECT_EQ(a->table->dbRecInfo(a, plat::Item::integer(3), 4, result), 0);
    EXPECT_EQ(result.asInt(), 41);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent().back().code(), zen::REQ_APPEND);

    // The next append writes the record before it (request 9) first.
    server.reply(ScriptedServer::okReply(zen::REQ_WRITE_RECORD));
    plat::DBAPPEND();
    server.reply(numberReply(zen::REQ_APPEND, 42, zen::RSP_ANSWER));
    plat::OrderInfo info;
    EXPECT_EQ(a->table->OrderInfo(a, 3, &info), 0);
    EXPECT_EQ(info.result.asInt(), 42);
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent().back().code(), zen::REQ_APPEND);

    // Refused and not retried: the session goes, and the failure is the
    // answer of the record information.
    server.reply(ScriptedServer::okReply(zen::REQ_WRITE_RECORD));
    plat::DBAPPEND();
    server.reply(numberReply(zen::REQ_APPEND, 0));
    plat::Item untouched = plat::Item::string("kept");
    EXPECT_NE(a->table->dbRecInfo(a, plat::Item(), 4, untouched), 0);
    EXPECT_EQ(untouched.asString(), "kept");
    expectLastError(zen::kErrDelayedAppend, "append");
    EXPECT_FALSE(zen::session().connected);
    EXPECT_EQ(sent().back().code(), zen::REQ_APPEND);
}

// Refused: "ZEN" 1258 with retry allowed; a retry sends the append again,
// and a nested record number during the report raises nothing more.
TEST_F(KeyPositionTest, RefusedDelayedAppendIsRetriedOnRequest) {
    zen::ZenWorkArea* a = open(false);
    ASSERT_NE(a, nullptr);
    a->flags3 |= zen::kArea3DelayedAppend;
    plat::DBAPPEND();
    std::vector<plat::ErrorPtr> seen;
    uint32_t nested = 0;
    uint16_t nestedStatus = 0;
    plat::ErrorBlockGuard retryOnce(plat::Item::block([&](std::span<plat::Item> args) {
        seen.push_back(plat::errorOf(args[0]));
        if (seen.size() == 1) nestedStatus = a->table->dbRecNo(a, &nested);
        return plat::Item::logical(seen.size() == 1);
    }));
    server.reply(numberReply(zen::REQ_APPEND, 0));                   // refused
    server.reply(numberReply(zen::REQ_APPEND, 0));                   // the nested one, refused again
    server.reply(numberReply(zen::REQ_APPEND, 44, zen::RSP_ANSWER)); // the retry
    uint32_t n = 0;
    EXPECT_EQ(a->table->dbRecNo(a, &n), 0);
    EXPECT_EQ(n, 44u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]->subCode, zen::kErrDelayedAppend);
    EXPECT_EQ(seen[0]->operation, "append");
    EXPECT_NE(seen[0]->description.find("Delayed record append failed"), std::string::npos);
    EXPECT_TRUE(seen[0]->canRetry);
    EXPECT_EQ(nestedStatus, 1);
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_TRUE(zen::session().connected);
}

// Refused and not retried: the session is given up and the answer is 1.
TEST_F(KeyPositionTest, RefusedDelayedAppendWithoutRetryDropsTheSession) {
    zen::ZenWorkArea* a = open(false);
    ASSERT_NE(a, nullptr);
    a->flags3 |= zen::kArea3DelayedAppend;
    plat::DBAPPEND();
    server.reply(numberReply(zen::REQ_APPEND, 0));
    uint32_t n = 7;
    EXPECT_EQ(a->table->dbRecNo(a, &n), 1);
    EXPECT_EQ(n, 0u);
    expectLastError(zen::kErrDelayedAppend, "append");
    EXPECT_TRUE(plat::NETERR());
    EXPECT_FALSE(zen::session().connected);
}

// The evaluation helper puts the previous selection back, also when the
// expression selects another area or breaks out.
TEST_F(KeyPositionTest, EvalInAreaRestoresTheSelection) {
    zen::ZenWorkArea* a = open(false);
    ASSERT_NE(a, nullptr);
    plat::selectArea(7);
    uint16_t seenArea = 0;
    const plat::Item selecting = plat::Item::block([&](std::span<plat::Item>) {
        seenArea = plat::currentAreaNumber();
        plat::selectArea(3);
        return plat::Item::integer(5);
    });
    EXPECT_EQ(zen::evalItemInArea(a, selecting), 0);
    EXPECT_EQ(seenArea, 1u);
    EXPECT_EQ(a->result.asInt(), 5);
    EXPECT_EQ(plat::currentAreaNumber(), 7u);
    const plat::Item breaking = plat::Item::block([](std::span<plat::Item>) -> plat::Item {
        plat::selectArea(4);
        throw plat::BreakUnwind{plat::Item::integer(1)};
    });
    EXPECT_THROW(zen::evalItemInArea(a, breaking), plat::BreakUnwind);
    EXPECT_EQ(plat::currentAreaNumber(), 7u);
    EXPECT_EQ(zen::evalItemInArea(a, plat::Item::integer(1)), 1);
    EXPECT_EQ(zen::evalKeyInArea(a, nullptr), 1);
    plat::selectArea(1);
}

// ZenOpSpeed answers the previous rate, lifts small rates to 10 and
// restarts the window; with 10, the second operation of a window waits
// until the window's 248 ms are over.
TEST_F(KeyPositionTest, OpSpeedAndTheThrottleWindow) {
    EXPECT_EQ(call(&zen::ZenOpSpeed, {plat::Item::integer(3)}).asInt(), 0);
    EXPECT_EQ(zen::zenSettings().opSpeed.load(), 10);
    EXPECT_EQ(call(&zen::ZenOpSpeed, {plat::Item::string("x")}).asInt(), 10);
    EXPECT_EQ(zen::zenSettings().opSpeed.load(), 10);
    const uint32_t start = zen::testing::throttleClock();
    call(&zen::ZenOpSpeed, {plat::Item::integer(10)});
    zen::operationThrottle();
    zen::operationThrottle();
    EXPECT_GE(zen::testing::throttleClock() - start, zen::kThrottleWindowMs);
    EXPECT_EQ(call(&zen::ZenOpSpeed, {plat::Item::integer(0)}).asInt(), 10);
    zen::operationThrottle(); // off: returns at once
}

} // namespace
