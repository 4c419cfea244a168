// Reading and writing the current record's values, the write-back of its
// changes (alone or behind a pending request), appends, delete and recall,
// against the scripted server after a scripted login and open.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/common/lock.h"
#include "client/driver/driver.h"
#include "client/driver/open_close.h"
#include "client/driver/record_codec.h"
#include "client/driver/work_area.h"
#include "client/driver/write_path.h"
#include "client/session/comm_buffers.h"
#include "client/session/session.h"
#include "client/driver/locks.h"
#include "client/session/exchange.h"
#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/driver/remote_fixture.h"
#include "tests/client/session/session_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::ScriptedServer;

using drvtest::put16;
using drvtest::put32;
void putDouble(Bytes& b, double d) {
    uint64_t bits = 0;
    std::memcpy(&bits, &d, 8);
    put32(b, static_cast<uint32_t>(bits));
    put32(b, static_cast<uint32_t>(bits >> 32));
}

struct Col {
    int16_t type;
    uint16_t len;
    uint16_t dec;
    const char* name;
};

// NAME C10, PRICE N8.2, QTY N5 (integer), OK L, DAY D: every column sent.
const std::vector<Col> kCols = {{zen::kTypeCharacter, 10, 0, "NAME"},
                                {zen::kTypeNumeric, 8, 2, "PRICE"},
                                {zen::kTypeInteger, 5, 0, "QTY"},
                                {zen::kTypeLogical, 1, 0, "OK"},
                                {zen::kTypeDate, 8, 0, "DAY"}};

Bytes openReply(const std::vector<Col>& cols = kCols) {
    Bytes p;
    for (const Col& c : cols) {
        drvtest::putColumnRecord(p, 0, c.type, c.len, c.dec, 0, c.name);
    }
    put16(p, 0); // no orders
    return ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, static_cast<int32_t>(cols.size()),
                                      static_cast<uint32_t>(cols.size()), 5, p, 7);
}

// A row in the wire form from its column codes and value bytes.
Bytes row(int32_t recNo, const std::vector<uint8_t>& codes, const Bytes& values, uint16_t flags = 0) {
    return drvtest::wireRow(recNo, codes, values, flags);
}

// Record 42: "hello", 12.345, 70000, true, 2026-12-31.
Bytes record42() {
    Bytes v = {5, 'h', 'e', 'l', 'l', 'o'};
    putDouble(v, 12.345);
    put32(v, 70000);
    v.insert(v.end(), {100 + 20, 100 + 26, 12, 31});
    return row(42, {1, 2, 2, 1, 1}, v);
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes recNoReply(uint16_t code, int32_t recNo, uint16_t extra = 0) {
    Bytes p;
    put32(p, static_cast<uint32_t>(recNo));
    return ScriptedServer::replyFrame(static_cast<uint16_t>(code + 1000), zen::RSP_OK | extra, 0, 0, 0, p, 7);
}

class WritePathTest : public drvtest::RemoteDriverTest {
protected:
    void SetUp() override {
        RemoteDriverTest::SetUp();
        if (HasFatalFailure()) return;
        plat::NETERR(false);
        zen::pendingCommand() = {};
    }

    void TearDown() override {
        closeOpenAreas();
        plat::resetWorkAreas();
        plat::clearPending();
        zen::zenSettings().delMode = 0;
        zen::zenSettings().fldRd = 0;
        zen::pendingCommand() = {};
        LoopbackSession::TearDown();
    }

    // Logs in, opens the table and stands on record 42 (from the cache).
    zen::ZenWorkArea* openOn42(bool shared = true, const std::vector<Col>& cols = kCols) {
        scriptLogin();
        server.reply(openReply(cols));
        server.reply(drvtest::openGoTopReply());
        plat::OpenInfo info;
        info.table = "goods";
        info.shared = shared;
        const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
        EXPECT_EQ(n, 1);
        for (const plat::ErrorPtr& e : errors.seen) ADD_FAILURE() << e->subCode << " " << e->operation << " " << e->description;
        zen::ZenWorkArea* a = zen::asZenArea(plat::areaByNumber(n));
        if (!a) return nullptr;
        if (cols.size() == kCols.size()) cache(a, record42());
        a->lastRecCount = 50;
        opened = server.requests().size();
        return a;
    }

    static void cache(zen::ZenWorkArea* a, const Bytes& r) {
        zen::LibraryLockGuard lock;
        std::memset(a->rowPointers[0], 0, static_cast<size_t>(a->rowSize));
        std::memcpy(a->rowPointers[0], r.data(), std::min<size_t>(r.size(), static_cast<size_t>(a->rowSize)));
        a->rowsCached = 1;
        a->curIndex = 0;
        a->currentRow = a->rowPointers[0];
        a->lastReplyHead[10] = zen::RSP_OK;
        a->lastReplyHead[11] = 0;
        zen::DecodeRecord(a);
    }

    // Requests after the login and the open.
    std::vector<zen::testing::CapturedFrame> sent() const {
        std::vector<zen::testing::CapturedFrame> all = server.requests();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(opened, all.size())));
        return all;
    }

    static uint16_t goCold(zen::ZenWorkArea* a) { return plat::callArea(a, &plat::OpTable::dbGoCold); }

    // A skip of 1 with the cache index 5, pending for the next write-back.
    static void pendingSkip() {
        zen::LibraryLockGuard lock;
        zen::RequestWriter w(0);
        w.i32(1);
        w.i16(5);
        zen::setPendingCommand(zen::REQ_SKIP, 6);
    }

    // Between the cases of one test: the session and its work areas go
    // (nothing more is sent), the server forgets the connection.
    void restart() {
        zen::testing::resetClientForTests();
        server.dropConnection();
        plat::clearPending();
        errors.seen.clear();
    }

    size_t opened = 0;
};

TEST_F(WritePathTest, FieldGetReadsEveryColumnType) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(plat::FIELDGET(1).asString(), "hello     ");
    const plat::Item price = plat::FIELDGET(2);
    ASSERT_TRUE(price.isNumber());
    EXPECT_DOUBLE_EQ(price.asDouble(), 12.35); // rounded to the field's decimals on the first read
    EXPECT_EQ(price.asNumber().decimals, 2);
    EXPECT_EQ(price.asNumber().width, 5);
    EXPECT_DOUBLE_EQ(a->columns[1].value.number, 12.35);
    EXPECT_EQ(plat::FIELDGET(3).asInt(), 70000);
    EXPECT_EQ(plat::FIELDGET(4).asLogical(), true);
    int y = 0, m = 0, d = 0;
    plat::FIELDGET(5).asDate().toYmd(y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20261231);
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(WritePathTest, BlankValuesReadAsEmpty) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    cache(a, row(43, {0, 0, 0, 2, 0}, {}));
    EXPECT_EQ(plat::FIELDGET(1).asString(), std::string(10, ' '));
    EXPECT_EQ(plat::FIELDGET(2).asDouble(), 0.0);
    EXPECT_EQ(plat::FIELDGET(3).asInt(), 0);
    EXPECT_FALSE(plat::FIELDGET(4).asLogical());
    EXPECT_TRUE(plat::FIELDGET(5).asDate().empty());
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(WritePathTest, InactiveColumnIsRefusedUnlessAllColumnsMayBeRead) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    a->columns[2].state &= static_cast<uint16_t>(~zen::kColActive);
    plat::FIELDGET(3);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, zen::kErrGeneral);
    EXPECT_EQ(errors.seen[0]->operation, "GetValue");
    zen::zenSettings().fldRd = 1;
    EXPECT_EQ(plat::FIELDGET(3).asInt(), 70000);
    EXPECT_EQ(errors.seen.size(), 1u);
}

TEST_F(WritePathTest, FieldPutMakesTheRecordHotAndChangedWithoutSending) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    plat::FIELDPUT(1, plat::Item::string("abc"));
    EXPECT_NE(a->flags1 & zen::kAreaHot, 0);
    EXPECT_NE(a->flags1 & zen::kAreaChangedByPut, 0);
    EXPECT_NE(a->flags1 & zen::kAreaValuePut, 0);
    EXPECT_NE(a->columns[0].state & zen::kColChanged, 0);
    EXPECT_EQ(a->changedCount, 1);
    EXPECT_EQ(a->rowsCached, 0); // a hot record is never served from the cache
    EXPECT_EQ(plat::FIELDGET(1).asString(), "abc       ");
    // The same column again counts once.
    plat::FIELDPUT(1, plat::Item::string("abcdefghijklmnop"));
    EXPECT_EQ(a->changedCount, 1);
    EXPECT_EQ(plat::FIELDGET(1).asString(), "abcdefghij");
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(WritePathTest, EmptyingTheCacheKeepsTextsNotReadYet) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    // Record 42 stands in the second slot; the first holds another row.
    {
        zen::LibraryLockGuard lock;
        const Bytes other = row(41, {1, 0, 0, 2, 0}, {5, 'w', 'r', 'o', 'n', 'g'});
        std::memcpy(a->rowPointers[1], a->rowPointers[0], static_cast<size_t>(a->rowSize));
        std::memcpy(a->rowPointers[0], other.data(), other.size());
        a->rowsCached = 2;
        a->curIndex = 1;
        a->currentRow = a->rowPointers[1];
        zen::DecodeRecord(a);
    }
    plat::FIELDPUT(3, plat::Item::integer(1));
    EXPECT_EQ(plat::FIELDGET(1).asString(), "hello     ");
}

TEST_F(WritePathTest, PutValueConvertsByColumnType) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    plat::FIELDPUT(2, plat::Item::dbl(3.14159));
    EXPECT_DOUBLE_EQ(a->columns[1].value.number, 3.14);
    plat::FIELDPUT(2, plat::Item::integer(7));
    EXPECT_DOUBLE_EQ(a->columns[1].value.number, 7.0);
    plat::FIELDPUT(3, plat::Item::dbl(41.6));
    EXPECT_EQ(a->columns[2].value.integer, 42);
    plat::FIELDPUT(4, plat::Item::logical(false));
    EXPECT_EQ(a->columns[3].value.logical, 0);
    plat::FIELDPUT(5, plat::Item::date(plat::Date::fromYmd(2027, 1, 2)));
    EXPECT_STREQ(a->columns[4].value.date, "20270102");
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(a->changedCount, 4);

    // A value of the wrong type changes nothing.
    plat::FIELDPUT(1, plat::Item::integer(5));
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, zen::kErrInvalidDatatype);
    EXPECT_EQ(errors.seen[0]->operation, "PutValue");
    EXPECT_NE(errors.seen[0]->description.find("Unable to set field value"), std::string::npos);
    EXPECT_EQ(a->changedCount, 4);
    EXPECT_EQ(plat::FIELDGET(1).asString(), "hello     ");
}

TEST_F(WritePathTest, PutValueAtEofChangesNothingAndReadOnlyRefuses) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    a->eof = true;
    plat::FIELDPUT(1, plat::Item::string("x"));
    EXPECT_EQ(a->flags1 & zen::kAreaHot, 0);
    EXPECT_EQ(a->changedCount, 0);
    EXPECT_TRUE(errors.seen.empty());
    a->eof = false;
    a->flags1 |= zen::kAreaReadOnly;
    plat::FIELDPUT(1, plat::Item::string("x"));
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, zen::kErrReadOnly);
    EXPECT_EQ(a->flags1 & zen::kAreaHot, 0);
}

TEST_F(WritePathTest, CommitSendsOneWriteWithExactlyTheChangedColumns) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    plat::FIELDPUT(1, plat::Item::string("abc"));
    plat::FIELDPUT(4, plat::Item::logical(false));
    server.reply(recNoReply(zen::REQ_WRITE_RECORD, 42, zen::RSP_HAS_RECNO));
    EXPECT_EQ(goCold(a), 0);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    const Bytes expected = {
        0, 0, 0, 44,            // length
        9, 0,                   // REQ_WRITE_RECORD
        7, 0,                   // session id
        0, 0,                   // work area 1
        0, 0,                   // flags
        1, 0, 0, 0,             // paramA: a write body
        0, 0, 0, 0,             // paramB: no parameters before it
        0, 0,                   // paramC
        0, 0,                   // no key columns
        42, 0, 0, 0,            // record number
        5, 0,                   // columns
        20, 0, 0, 0,            // row length
        0, 0,                   // row flags
        0xF1, 0x2F, 0x0F, 0x00, // NAME short text, LOGICAL false, the rest not sent
        3, 'a', 'b', 'c',       // NAME
    };
    EXPECT_EQ(reqs[0].plain, expected);
    EXPECT_EQ(a->flags1 & zen::kAreaHot, 0);
    EXPECT_EQ(a->changedCount, 0);
    EXPECT_EQ(a->columns[0].state & zen::kColChanged, 0);
    EXPECT_EQ(a->recNo, 42);
    EXPECT_EQ(a->lastRecCount, 50); // an update never lowers the known count
    EXPECT_TRUE(errors.seen.empty());

    // Cold with nothing pending: nothing more is sent.
    EXPECT_EQ(goCold(a), 0);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(WritePathTest, FailedWriteRaisesAndKeepsEveryChangeForTheNextAttempt) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    plat::FIELDPUT(1, plat::Item::string("abc"));
    server.reply(ScriptedServer::failReply(zen::REQ_WRITE_RECORD, "record is locked"));
    EXPECT_NE(goCold(a), 0);
    EXPECT_EQ(errors.seen.size(), 1u);
    EXPECT_NE(a->flags1 & zen::kAreaHot, 0);
    EXPECT_NE(a->columns[0].state & zen::kColChanged, 0);
    EXPECT_EQ(a->changedCount, 1);
    EXPECT_EQ(plat::FIELDGET(1).asString(), "abc       ");

    // The next attempt sends the same write again.
    EXPECT_EQ(goCold(a), 0);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].plain, reqs[0].plain);
    EXPECT_EQ(a->flags1 & zen::kAreaHot, 0);
    EXPECT_EQ(errors.seen.size(), 1u);
}

TEST_F(WritePathTest, PendingRequestCarriesTheWriteBodyInOneMessage) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    plat::FIELDPUT(1, plat::Item::string("abc"));
    {
        zen::LibraryLockGuard lock;
        zen::RequestWriter w(0);
        w.i32(1);
        w.i16(5);
        ASSERT_TRUE(w.ok());
        zen::setPendingCommand(zen::REQ_SKIP, 6);
    }
    EXPECT_EQ(goCold(a), 0);
    EXPECT_EQ(zen::pendingCommand().code, 0);
    auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_SKIP);
    EXPECT_EQ(reqs[0].u32(12), 1u);
    EXPECT_EQ(reqs[0].u32(16), 6u);
    ASSERT_GE(reqs[0].plain.size(), 32u);
    EXPECT_EQ(reqs[0].u32(22), 1u);        // the parameters stay in front
    // The row cache writes the cache index: the hot record emptied the
    // cache without a saved position.
    EXPECT_EQ(reqs[0].u16(26), 0xFFFFu);
    EXPECT_EQ(reqs[0].u16(28), 0u);        // no key columns
    EXPECT_EQ(reqs[0].u32(30), 42u);       // the row's record number
    EXPECT_EQ(a->flags1 & zen::kAreaHot, 0);

    // A cold record: the request goes alone.
    {
        zen::LibraryLockGuard lock;
        zen::RequestWriter w(0);
        w.i32(1);
        w.i16(5);
        w.setParamA(9);
        zen::setPendingCommand(zen::REQ_SKIP, 6);
    }
    EXPECT_EQ(goCold(a), 0);
    reqs = sent();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_SKIP);
    EXPECT_EQ(reqs[1].plain.size(), 28u);
    EXPECT_EQ(reqs[1].u32(12), 0u);
}

TEST_F(WritePathTest, HotRecordWithoutChangesIsStillWritten) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(plat::callArea(a, &plat::OpTable::dbGoHot), 0);
    EXPECT_EQ(goCold(a), 0);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_WRITE_RECORD);
    EXPECT_EQ(reqs[0].u16(36), 0xFFFF); // every column coded 15
    EXPECT_EQ(reqs[0].u16(38), 0x000F);
}

TEST_F(WritePathTest, DeleteAndRecallTravelAsTheRowFlag) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    plat::DBDELETE();
    EXPECT_EQ(a->deleted, 1);
    EXPECT_NE(a->flags1 & zen::kAreaHot, 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(goCold(a), 0);
    plat::DBRECALL();
    EXPECT_EQ(a->deleted, 0);
    EXPECT_EQ(goCold(a), 0);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_WRITE_RECORD);
    EXPECT_EQ(reqs[0].u16(34), zen::kRowDeleted); // row flags
    EXPECT_EQ(reqs[0].u16(36), 0xFFFF);
    EXPECT_EQ(reqs[1].u16(34), 0);
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(WritePathTest, ImmediateDeleteModeSendsDeleteNow) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    zen::zenSettings().delMode = 1;
    plat::DBDELETE();
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_DELETE_NOW);
    EXPECT_EQ(reqs[0].plain.size(), 26u);
    EXPECT_EQ(reqs[0].u32(22), 42u);
    EXPECT_EQ(a->deleted, 0);
}

// An immediate delete that fails answers failure, not only its error: on a
// read-only area, refused by the server, and with the connection lost (the
// work area is gone then; the hold keeps the call safe).
TEST_F(WritePathTest, FailedImmediateDeleteAnswersFailure) {
    struct Case {
        const char* what;
        uint16_t subCode;
        std::function<void(zen::ZenWorkArea*)> prepare;
    };
    const Case cases[] = {
        {"read-only area", zen::kErrReadOnly, [](zen::ZenWorkArea* a) { a->flags1 |= zen::kAreaReadOnly; }},
        {"refused by the server", zen::kErrServer,
         [this](zen::ZenWorkArea*) { server.reply(ScriptedServer::failReply(zen::REQ_DELETE_NOW, "not deleted")); }},
        {"connection lost", zen::kErrConnectionLost, [this](zen::ZenWorkArea*) { server.closeConnection(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors.seen.clear();
        zen::ZenWorkArea* a = openOn42();
        ASSERT_NE(a, nullptr);
        zen::zenSettings().delMode = 1;
        c.prepare(a);
        {
            const plat::AreaHold hold(a);
            EXPECT_NE(plat::callArea(a, &plat::OpTable::dbDelete), plat::kSuccess);
        }
        zen::zenSettings().delMode = 0;
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->subCode, c.subCode);
        restart();
    }
}

// The immediate delete empties the row cache (keeping the position): a
// skip that the old rows would have served goes to the server.
TEST_F(WritePathTest, ImmediateDeleteEmptiesTheRowCache) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    {
        zen::LibraryLockGuard lock;
        const Bytes next = row(43, {1, 0, 0, 2, 0}, {4, 'n', 'e', 'x', 't', 0});
        std::memcpy(a->rowPointers[1], next.data(), next.size());
        a->rowsCached = 2;
    }
    zen::zenSettings().delMode = 1;
    server.reply(ScriptedServer::okReply(zen::REQ_DELETE_NOW));
    plat::DBDELETE();
    zen::zenSettings().delMode = 0;
    EXPECT_EQ(a->rowsCached, 0);
    server.reply(ScriptedServer::replyFrame(zen::REQ_SKIP + 1000, zen::RSP_OK, 0, 4, 1,
                                            concat({43, 0, 0, 0}, row(43, {1, 0, 0, 2, 0}, {4, 'n', 'e', 'x', 't', 0})),
                                            7));
    plat::DBSKIP(1);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_DELETE_NOW);
    EXPECT_EQ(reqs[1].code(), zen::REQ_SKIP);
    EXPECT_EQ(reqs[1].u16(26), 0u); // the saved cache index
    EXPECT_EQ(plat::RECNO(), 43u);
    EXPECT_EQ(plat::FIELDGET(1).asString(), "next      ");
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(WritePathTest, ExclusiveAppendIsLocalUntilItsFirstWrite) {
    zen::ZenWorkArea* a = openOn42(false);
    ASSERT_NE(a, nullptr);
    plat::DBAPPEND();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(a->appendPending, 1);
    EXPECT_EQ(a->recNo, 51);
    EXPECT_NE(a->flags1 & zen::kAreaHot, 0);
    EXPECT_FALSE(plat::NETERR());
    EXPECT_EQ(plat::FIELDGET(1).asString(), std::string(10, ' '));
    plat::FIELDPUT(3, plat::Item::integer(9));
    server.reply(recNoReply(zen::REQ_WRITE_RECORD, 51, zen::RSP_HAS_RECNO));
    EXPECT_EQ(goCold(a), 0);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_WRITE_RECORD);
    EXPECT_EQ(reqs[0].u32(24), 51u);
    EXPECT_EQ(reqs[0].u16(34), zen::kRowNew);
    EXPECT_EQ(a->lastRecCount, 51);
    EXPECT_EQ(a->appendPending, 0);
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(WritePathTest, SharedAppendAsksTheServer) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    zen::zenSettings().appTmt = 30;
    server.reply(recNoReply(zen::REQ_APPEND, 77, zen::RSP_ANSWER));
    plat::DBAPPEND();
    zen::zenSettings().appTmt = 0;
    auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_APPEND);
    EXPECT_EQ(reqs[0].plain.size(), 28u);
    EXPECT_EQ(reqs[0].u32(12), 0u);
    EXPECT_EQ(reqs[0].u32(22), 30u);
    EXPECT_EQ(a->recNo, 77);
    EXPECT_EQ(a->lastRecCount, 77);
    EXPECT_FALSE(plat::NETERR());
    EXPECT_FALSE(a->eof);

    // Refused: only the net-error flag tells.
    server.reply(recNoReply(zen::REQ_APPEND, 0));
    plat::DBAPPEND();
    EXPECT_TRUE(plat::NETERR());
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(a->recNo, 77);
}

TEST_F(WritePathTest, BatchAppendsTravelTogether) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    a->cacheCfg.flags = 0x0002;
    ASSERT_EQ(a->rowsPerBatch, 5);
    for (int i = 1; i <= 6; ++i) {
        if (i == 6) server.reply(recNoReply(zen::REQ_APPEND_BATCH, 55, zen::RSP_ANSWER));
        plat::DBAPPEND();
        plat::FIELDPUT(3, plat::Item::integer(i));
    }
    auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u); // five rows at the sixth append
    EXPECT_EQ(reqs[0].code(), zen::REQ_APPEND_BATCH);
    EXPECT_EQ(reqs[0].u32(12), 5u);
    EXPECT_EQ(reqs[0].u32(16), 0u);
    EXPECT_EQ(reqs[0].u16(20), 5u);
    EXPECT_EQ(reqs[0].u16(22), 0u); // no key columns
    // The rows one after another, QTY (short integer) the only column sent.
    size_t at = 24;
    for (uint16_t i = 1; i <= 5; ++i) {
        ASSERT_LE(at + 18, reqs[0].plain.size());
        EXPECT_EQ(reqs[0].u16(at + 12), 0xF1FF) << i;
        EXPECT_EQ(reqs[0].u16(at + 16), i) << i;
        at += reqs[0].u32(at + 6);
    }
    EXPECT_EQ(at, reqs[0].plain.size());
    EXPECT_EQ(a->lastRecCount, 55);
    EXPECT_NE(a->flags1 & zen::kAreaBatchAppend, 0);

    // A skip: the sixth row goes first, then the skip alone.
    {
        zen::LibraryLockGuard lock;
        zen::RequestWriter w(0);
        w.i32(1);
        w.i16(5);
        zen::setPendingCommand(zen::REQ_SKIP, 6);
    }
    server.reply(recNoReply(zen::REQ_APPEND_BATCH, 56, zen::RSP_ANSWER));
    EXPECT_EQ(goCold(a), 0);
    reqs = sent();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_APPEND_BATCH);
    EXPECT_EQ(reqs[1].u32(12), 1u);
    EXPECT_EQ(reqs[1].u16(24 + 16), 6u);
    EXPECT_EQ(reqs[2].code(), zen::REQ_SKIP);
    EXPECT_EQ(reqs[2].plain.size(), 28u);
    EXPECT_EQ(reqs[2].u32(22), 1u);
    EXPECT_EQ(a->flags1 & (zen::kAreaBatchAppend | zen::kAreaHot), 0);
    EXPECT_EQ(a->recNo, 56);
    EXPECT_TRUE(errors.seen.empty());
}

// With a context column, every row of a batch of appends carries the
// context value, the number or the text, as a single append's write does.
TEST_F(WritePathTest, EveryRowOfABatchCarriesTheContextValue) {
    struct Case {
        const char* what;
        int16_t column; // from 0
        const char* text; // else the number 300
        Bytes value;      // the column's value in each row, its code in the map
        uint16_t map;
    };
    const Case cases[] = {
        {"number", 2, nullptr, {0x2C, 0x01}, 0xF1FF},
        {"text", 0, "CTX", {3, 'C', 'T', 'X'}, 0xFFF1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zen::ZenWorkArea* a = openOn42();
        ASSERT_NE(a, nullptr);
        a->cacheCfg.flags = 0x0002;
        a->flags2 |= zen::kArea2ContextColumn;
        a->contextColumn = c.column;
        a->contextValue = 300;
        if (c.text) {
            a->contextText = new char[std::strlen(c.text) + 1];
            std::strcpy(a->contextText, c.text);
        }
        for (int i = 0; i < 3; ++i) plat::DBAPPEND();
        server.reply(recNoReply(zen::REQ_APPEND_BATCH, 53, zen::RSP_ANSWER));
        plat::DBCOMMIT();
        const auto reqs = sent();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].code(), zen::REQ_APPEND_BATCH);
        EXPECT_EQ(reqs[0].u32(12), 3u);
        size_t at = 24;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            ASSERT_LE(at + 16 + c.value.size(), reqs[0].plain.size());
            EXPECT_EQ(reqs[0].u16(at + 12), c.map);
            EXPECT_EQ(Bytes(reqs[0].plain.begin() + static_cast<std::ptrdiff_t>(at + 16),
                            reqs[0].plain.begin() + static_cast<std::ptrdiff_t>(at + 16 + c.value.size())),
                      c.value);
            at += reqs[0].u32(at + 6);
        }
        EXPECT_EQ(at, reqs[0].plain.size());
        EXPECT_TRUE(errors.seen.empty());
        restart();
    }
}

TEST_F(WritePathTest, MemoValuesWaitForTheMemoTransfer) {
    zen::ZenWorkArea* a = openOn42(true, {{zen::kTypeCharacter, 4, 0, "NAME"}, {zen::kTypeMemo, 10, 0, "NOTE"}});
    ASSERT_NE(a, nullptr);
    zen::setMemoTransfer({}); // as before the registration installs it (the next SetUp installs it again)
    Bytes lengths = {2, 'a', 'b', 0};
    cache(a, row(3, {1, 0}, lengths));
    EXPECT_EQ(plat::FIELDGET(2).asString(), ""); // an empty memo
    cache(a, row(4, {1, 1}, {2, 'a', 'b', 0, 12, 0}));
    plat::FIELDGET(2); // 12 bytes on the server and no way to fetch them yet
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, zen::kErrOutOfMemory);
    EXPECT_EQ(errors.seen[0]->operation, "GetValue");
    errors.seen.clear();
    // Putting a memo value is refused rather than lost.
    plat::FIELDPUT(2, plat::Item::string("note"));
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, zen::kErrInvalidDatatype);
    EXPECT_EQ(a->changedCount, 0);
    EXPECT_EQ(a->changedMemo, 0);
}

// A row the encoder refuses (here: a changed-column count that does not
// match the marks) is not sent; the record goes cold without its changes,
// so that the work area goes on: a pending request goes alone, and later
// write-backs, moves and the close work again.
TEST_F(WritePathTest, RefusedRowIsDroppedAndThePendingRequestGoesAlone) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);

    // Nothing pending: nothing is sent.
    plat::FIELDPUT(1, plat::Item::string("abc"));
    a->changedCount = 2;
    EXPECT_EQ(goCold(a), 0);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, zen::kErrInternal);
    EXPECT_EQ(errors.seen[0]->operation, "EncodeChanges");
    EXPECT_NE(errors.seen[0]->description.find("chFlds not valid"), std::string::npos);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(a->flags1 & zen::kAreaHot, 0);
    EXPECT_EQ(a->changedCount, 0);
    EXPECT_EQ(a->columns[0].state & zen::kColChanged, 0);

    // A pending skip: the skip goes alone, paramA 0.
    plat::FIELDPUT(3, plat::Item::integer(7));
    plat::FIELDPUT(4, plat::Item::logical(false));
    a->changedCount = 1;
    pendingSkip();
    server.reply(ScriptedServer::replyFrame(zen::REQ_SKIP + 1000, zen::RSP_OK | zen::RSP_AT_END, 0, 4, 0,
                                            {43, 0, 0, 0}, 7));
    EXPECT_EQ(goCold(a), 0);
    EXPECT_EQ(errors.seen.size(), 2u);
    auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    const Bytes skipAlone = {
        0, 0, 0, 28,  // length: header and parameters
        10, 0,        // REQ_SKIP
        7, 0,         // session id
        0, 0,         // work area 1
        0, 0,         // flags
        0, 0, 0, 0,   // paramA: no write body
        0, 0, 0, 0,   // paramB
        1, 0,         // paramC: rows wanted
        1, 0, 0, 0,   // skip 1
        0xFF, 0xFF,   // cache index: the cache was emptied by the hot record
    };
    EXPECT_EQ(reqs[0].plain, skipAlone);
    EXPECT_EQ(a->flags1 & zen::kAreaHot, 0);
    EXPECT_EQ(a->changedCount, 0);
    for (uint16_t i = 0; i < a->activeCount; ++i)
        EXPECT_EQ(a->columns[a->activeList[i]].state & zen::kColChanged, 0) << i;

    // The area goes on: a put is written with just its column, and the
    // close sends its request.
    cache(a, record42());
    errors.seen.clear();
    plat::FIELDPUT(3, plat::Item::integer(9));
    server.reply(recNoReply(zen::REQ_WRITE_RECORD, 42, zen::RSP_HAS_RECNO));
    EXPECT_EQ(goCold(a), 0);
    EXPECT_TRUE(errors.seen.empty());
    server.reply(ScriptedServer::okReply(zen::REQ_CLOSE));
    EXPECT_EQ(plat::closeArea(1), plat::kSuccess);
    reqs = sent();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_WRITE_RECORD);
    EXPECT_EQ(reqs[1].u16(36), 0xF1FF); // QTY alone
    EXPECT_EQ(reqs[2].code(), zen::REQ_CLOSE);
    EXPECT_TRUE(errors.seen.empty());
}

// The server ends the transaction: the unsent changes of every open work
// area are dropped with their marks, whether the end comes with the reply
// to another request or with the refused write of the record itself; the
// next put and write-back then count right.
TEST_F(WritePathTest, TransactionEndedByTheServerDropsUnsentChangesWithTheirMarks) {
    zen::ZenWorkArea* a = openOn42();
    ASSERT_NE(a, nullptr);
    const auto expectDropped = [&](const char* what) {
        EXPECT_EQ(a->flags1 & zen::kAreaHot, 0) << what;
        EXPECT_EQ(a->changedCount, 0) << what;
        for (uint16_t i = 0; i < a->activeCount; ++i)
            EXPECT_EQ(a->columns[a->activeList[i]].state & zen::kColChanged, 0) << what << " " << i;
    };

    // The successful reply to another request says that the transaction
    // ended: the dropped changes make it fail with the transaction error.
    zen::session().inTransaction = true;
    plat::FIELDPUT(1, plat::Item::string("abc"));
    plat::FIELDPUT(4, plat::Item::logical(false));
    server.reply(ScriptedServer::replyFrame(zen::REQ_REC_COUNT + 1000, zen::RSP_OK | zen::RSP_TRX_ENDED_OTHER, 0,
                                            0, 0, {}, 7));
    {
        zen::LibraryLockGuard lock;
        zen::RequestWriter w(0);
        EXPECT_NE(zen::ExecCmd(zen::REQ_REC_COUNT, -1, zen::kHeaderSize, 0), 0);
    }
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subsystem, "SRV");
    EXPECT_EQ(errors.seen[0]->subCode, zen::kErrRolledBack);
    errors.seen.clear();
    EXPECT_FALSE(zen::session().inTransaction);
    expectDropped("other request");
    EXPECT_EQ(goCold(a), 0);

    // The record's own write is refused because the transaction was rolled back.
    zen::session().inTransaction = true;
    plat::FIELDPUT(1, plat::Item::string("abc"));
    server.reply(ScriptedServer::failReply(zen::REQ_WRITE_RECORD, "deadlock", zen::RSP_TRX_ENDED_ROLLBACK));
    EXPECT_NE(goCold(a), 0);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, zen::kErrRolledBack);
    expectDropped("own write");

    // A new change is counted and written alone.
    errors.seen.clear();
    plat::FIELDPUT(3, plat::Item::integer(9));
    EXPECT_EQ(a->changedCount, 1);
    server.reply(recNoReply(zen::REQ_WRITE_RECORD, 42, zen::RSP_HAS_RECNO));
    EXPECT_EQ(goCold(a), 0);
    EXPECT_TRUE(errors.seen.empty());
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].code(), zen::REQ_WRITE_RECORD);
    EXPECT_EQ(reqs[2].u16(36), 0xF1FF); // QTY alone
}

// The connection lost at a request of the write and lock path: the session
// reset releases the work area in the middle of the operation. The
// operation fails, touches nothing of the released area (the sanitizer
// build catches any touch), and the area is gone; a new login and open
// work again. Each case runs through the platform's function (which holds
// the area) or straight on the area (only the driver holds it).
TEST_F(WritePathTest, ConnectionLostMidOperationReleasesTheAreaCleanly) {
    struct Case {
        const char* what;
        uint16_t lostAt;
        bool changed; // a value is put first
        std::function<void(zen::ZenWorkArea*)> run;
    };
    const Case cases[] = {
        {"commit", zen::REQ_WRITE_RECORD, true, [](zen::ZenWorkArea*) { plat::DBCOMMIT(); }},
        {"write-back on the area", zen::REQ_WRITE_RECORD, true,
         [](zen::ZenWorkArea* a) { EXPECT_NE(goCold(a), plat::kSuccess); }},
        {"unlock with changes", zen::REQ_UNLOCK, true, [](zen::ZenWorkArea*) { plat::DBUNLOCK(); }},
        {"unlock on the area", zen::REQ_UNLOCK, true,
         [](zen::ZenWorkArea* a) { EXPECT_NE(plat::callArea(a, &plat::OpTable::dbUnlock, plat::Item()), 0); }},
        {"record lock with changes", zen::REQ_WRITE_RECORD, true, [](zen::ZenWorkArea*) { EXPECT_FALSE(plat::RLOCK()); }},
        {"record lock", zen::REQ_LOCK, false, [](zen::ZenWorkArea*) { EXPECT_FALSE(plat::RLOCK()); }},
        {"raw lock on the area", zen::REQ_LOCK, false,
         [](zen::ZenWorkArea* a) {
             EXPECT_NE(plat::callArea(a, &plat::OpTable::dbRawLock, uint16_t{zen::kRawLockRecord}, uint32_t{42}), 0);
         }},
        {"table lock", zen::REQ_LOCK, false, [](zen::ZenWorkArea*) { EXPECT_FALSE(plat::FLOCK()); }},
        {"skip with changes", zen::REQ_SKIP, true, [](zen::ZenWorkArea*) { plat::DBSKIP(1); }},
        {"shared append with changes", zen::REQ_APPEND, true, [](zen::ZenWorkArea*) { plat::DBAPPEND(); }},
        {"immediate delete", zen::REQ_DELETE_NOW, false,
         [](zen::ZenWorkArea*) {
             zen::zenSettings().delMode = 1;
             plat::DBDELETE();
             zen::zenSettings().delMode = 0;
         }},
        {"batch of appends", zen::REQ_APPEND_BATCH, false,
         [](zen::ZenWorkArea* a) {
             a->cacheCfg.flags = 0x0002;
             plat::DBAPPEND();
             plat::FIELDPUT(3, plat::Item::integer(1));
             plat::DBCOMMIT();
         }},
    };
    for (const Case& c : cases) {
        errors.seen.clear();
        zen::ZenWorkArea* a = openOn42();
        ASSERT_NE(a, nullptr) << c.what;
        if (c.changed) plat::FIELDPUT(1, plat::Item::string("abc"));
        server.closeConnection();
        c.run(a); // a is not touched after this: it may be freed
        EXPECT_FALSE(zen::session().connected) << c.what;
        EXPECT_TRUE(plat::openAreas().empty()) << c.what;
        const auto reqs = sent();
        ASSERT_FALSE(reqs.empty()) << c.what;
        EXPECT_EQ(reqs.back().code(), c.lostAt) << c.what;
        ASSERT_FALSE(errors.seen.empty()) << c.what;
        EXPECT_EQ(errors.seen[0]->subCode, zen::kErrConnectionLost) << c.what;
        // Nothing left to act on: the platform's functions find no area.
        plat::DBCOMMIT();
        plat::DBUNLOCK();
        ASSERT_TRUE(server.waitForDisconnect()) << c.what;
    }
}

} // namespace
