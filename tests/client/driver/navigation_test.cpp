// The positioning operations and the row cache against the scripted
// server: the request bytes, the flags after each move, moves served from
// the cached rows, the write-back through DBCOMMIT and the record count.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/driver/area_helpers.h"
#include "client/driver/driver.h"
#include "client/driver/navigation.h"
#include "client/driver/row_cache.h"
#include "client/driver/work_area.h"
#include "client/driver/write_path.h"
#include "client/session/session.h"
#include "platform/dbfuncs.h"
#include "platform/expr.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "tests/client/driver/remote_fixture.h"
#include "tests/client/session/session_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::ScriptedServer;

using drvtest::put16;
using drvtest::put32;

// One column, NAME C10.
Bytes openReply() {
    Bytes p;
    drvtest::putColumnRecord(p, 0, zen::kTypeCharacter, 10, 0, 0, "NAME");
    put16(p, 0); // no orders
    return ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, 1, 1, 5, p, 7);
}

// A row of record recNo whose NAME is a short text.
Bytes row(int32_t recNo, const std::string& name, uint16_t flags = 0) {
    if (name.empty()) return drvtest::wireRow(recNo, {0}, {}, flags);
    return drvtest::wireRow(recNo, {1}, drvtest::shortText(name), flags);
}

// A navigation reply: the reply position, then the rows.
Bytes batch(uint16_t request, uint16_t status, int32_t position, const std::vector<Bytes>& rows) {
    Bytes p;
    put32(p, static_cast<uint32_t>(position));
    for (const Bytes& r : rows) p.insert(p.end(), r.begin(), r.end());
    return ScriptedServer::replyFrame(static_cast<uint16_t>(request + 1000), static_cast<uint16_t>(zen::RSP_OK | status), 0,
                                      4, static_cast<uint16_t>(rows.size()), p, 7);
}

class NavigationTest : public drvtest::RemoteDriverTest {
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
        zen::pendingCommand() = {};
        LoopbackSession::TearDown();
    }

    zen::ZenWorkArea* open(bool shared = true) {
        scriptLogin();
        server.reply(openReply());
        plat::OpenInfo info;
        info.table = "names";
        info.shared = shared;
        const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
        EXPECT_EQ(n, 1);
        for (const plat::ErrorPtr& e : errors.seen) ADD_FAILURE() << e->subCode << " " << e->operation << " " << e->description;
        opened = server.requests().size();
        return zen::asZenArea(plat::areaByNumber(n));
    }

    // Requests after the login and the open.
    std::vector<zen::testing::CapturedFrame> sent() const {
        std::vector<zen::testing::CapturedFrame> all = server.requests();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(opened, all.size())));
        return all;
    }

    static std::string name() {
        std::string s = plat::FIELDGET(1).asString();
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

    size_t opened = 0;
};

// Go top, three skips of 1 and a skip into the end: the requests carry the
// rows the cache asks for; moves inside the fetched rows send nothing.
TEST_F(NavigationTest, GoTopThenSkipsFetchBatchesAndServeFromTheCache) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    server.reply(batch(zen::REQ_GO_TOP, zen::RSP_AT_START | zen::RSP_FIRST_IS_TOP, 4, {row(1, "ann")}));
    plat::DBGOTOP();
    auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_GO_TOP);
    EXPECT_EQ(reqs[0].u16(8), 0u);           // area index
    EXPECT_EQ(reqs[0].u32(12), 0u);          // no record changes
    EXPECT_EQ(reqs[0].u16(20), 1u);          // edge rows
    EXPECT_EQ(reqs[0].plain.size(), 22u);
    EXPECT_EQ(plat::RECNO(), 1u);
    EXPECT_TRUE(plat::BOF());
    EXPECT_FALSE(plat::EOF_());
    EXPECT_EQ(name(), "ann");
    EXPECT_EQ(a->lastRecCount, 3);

    // The first skip leaves the one cached row: run 2 asks for 2 rows.
    server.reply(batch(zen::REQ_SKIP, zen::RSP_AT_END, 4, {row(2, "bob"), row(3, "cid")}));
    plat::DBSKIP(1);
    reqs = sent();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_SKIP);
    EXPECT_EQ(reqs[1].plain.size(), 28u);
    EXPECT_EQ(reqs[1].u32(22), 1u);          // rows to move
    EXPECT_EQ(reqs[1].u16(26), 0u);          // cache index
    EXPECT_EQ(reqs[1].u16(20), 2u);          // prefetch for run 2
    EXPECT_EQ(plat::RECNO(), 2u);
    EXPECT_FALSE(plat::BOF());
    EXPECT_FALSE(plat::EOF_());
    EXPECT_EQ(name(), "bob");

    plat::DBSKIP(1);
    EXPECT_EQ(plat::RECNO(), 3u);
    EXPECT_FALSE(plat::EOF_());
    EXPECT_EQ(name(), "cid");
    plat::DBSKIP(1);                          // onto the end marker
    EXPECT_TRUE(plat::EOF_());
    EXPECT_EQ(plat::RECNO(), 4u);
    EXPECT_EQ(name(), "");
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_TRUE(errors.seen.empty());
}

// Go to: the record number travels at byte 22; one row is asked for.
TEST_F(NavigationTest, GoToSendsTheRecordNumber) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    server.reply(batch(zen::REQ_GO_TO, 0, 2, {row(2, "bob")}));
    plat::DBGOTO(2);
    auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_GO_TO);
    EXPECT_EQ(reqs[0].plain.size(), 26u);
    EXPECT_EQ(reqs[0].u32(22), 2u);
    EXPECT_EQ(reqs[0].u16(20), 1u);
    EXPECT_EQ(plat::RECNO(), 2u);
    EXPECT_FALSE(plat::BOF());
    EXPECT_FALSE(plat::EOF_());
    EXPECT_EQ(name(), "bob");

    // With go-to served from the cache, the cached record needs no message.
    a->cacheCfg.flags |= zen::kCacheGoTo;
    plat::DBGOTO(2);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(plat::RECNO(), 2u);
}

// Skip -1 from a go-bottom batch, and the end reached with no rows: only
// the markers are cached and the area stands on the phantom record.
TEST_F(NavigationTest, GoBottomAndEmptyEnds) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    server.reply(batch(zen::REQ_GO_BOTTOM, 0, 3, {row(3, "cid")}));
    plat::DBGOBOTTOM();
    auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_GO_BOTTOM);
    EXPECT_EQ(reqs[0].u16(20), 1u);
    EXPECT_EQ(plat::RECNO(), 3u);

    // Beyond the batch backwards: fetched, and the rows come in reverse.
    server.reply(batch(zen::REQ_SKIP, zen::RSP_AT_START, 0, {}));
    plat::DBSKIP(-1);
    reqs = sent();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(static_cast<int32_t>(reqs[1].u32(22)), -1);
    EXPECT_TRUE(plat::BOF());          // the old edge row gets BOF
    EXPECT_EQ(plat::RECNO(), 3u);

    // An empty table: go top answers the start and no rows.
    zen::resetRowCache(a, false);
    server.reply(batch(zen::REQ_GO_TOP, zen::RSP_AT_START | zen::RSP_AT_END, 1, {}));
    plat::DBGOTOP();
    EXPECT_TRUE(plat::EOF_());
    EXPECT_TRUE(plat::BOF());
    EXPECT_EQ(plat::RECNO(), 1u);
    EXPECT_EQ(a->phantom, 1);
}

// A go-bottom batch is fetched backwards: its row 0 is the last record and
// the end marker lies beyond it in table order, not behind the batch's
// last slot. Skips back walk the rows and then ask the server; a skip
// forward from the last record is end of file from the cache.
TEST_F(NavigationTest, GoBottomBatchPlacesTheEndMarkerAfterTheLastRecord) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    server.reply(batch(zen::REQ_GO_BOTTOM, zen::RSP_AT_END, 6, {row(5, "eve"), row(4, "dan"), row(3, "cid")}));
    plat::DBGOBOTTOM();
    EXPECT_EQ(plat::RECNO(), 5u);
    EXPECT_FALSE(plat::EOF_());
    plat::DBSKIP(-1);
    EXPECT_EQ(plat::RECNO(), 4u);
    EXPECT_EQ(name(), "dan");
    plat::DBSKIP(-1);
    EXPECT_EQ(plat::RECNO(), 3u);
    EXPECT_FALSE(plat::EOF_());
    EXPECT_FALSE(plat::BOF());
    EXPECT_EQ(sent().size(), 1u); // served from the cached rows

    // Past the batch's earliest row: asked from that row, not the marker.
    server.reply(batch(zen::REQ_SKIP, 0, 6, {row(2, "bob")}));
    plat::DBSKIP(-1);
    auto reqs = sent();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(static_cast<int32_t>(reqs[1].u32(22)), -1);
    EXPECT_EQ(reqs[1].u16(26), 2u);
    EXPECT_EQ(plat::RECNO(), 2u);
    EXPECT_FALSE(plat::EOF_());

    // Go bottom again, then forward: end of file without a message.
    server.reply(batch(zen::REQ_GO_BOTTOM, zen::RSP_AT_END, 6, {row(5, "eve")}));
    plat::DBGOBOTTOM();
    plat::DBSKIP(1);
    EXPECT_TRUE(plat::EOF_());
    EXPECT_FALSE(plat::BOF());
    EXPECT_EQ(plat::RECNO(), 6u);
    EXPECT_EQ(sent().size(), 3u);
    // Back from the marker (a reversal): asked from past the last row.
    server.reply(batch(zen::REQ_SKIP, 0, 6, {row(5, "eve")}));
    plat::DBSKIP(-1);
    reqs = sent();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[3].u16(26), 1u); // the batch's row count: past its last row
    EXPECT_EQ(plat::RECNO(), 5u);
    EXPECT_FALSE(plat::EOF_());
    EXPECT_TRUE(errors.seen.empty());
}

// A one-row table, reached by go top and by go bottom (both ends in one
// batch): forward is end of file only, backward beginning of file on the
// row; neither asks the server.
TEST_F(NavigationTest, OneRowTableEndsAreServedFromTheCache) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    const uint16_t ends = zen::RSP_AT_START | zen::RSP_AT_END;
    struct Case {
        const char* name;
        uint16_t request;
        int32_t skip;
        bool eof, bof;
        uint32_t recNo;
    } cases[] = {
        {"go top, skip 1", zen::REQ_GO_TOP, 1, true, false, 2},
        {"go top, skip -1", zen::REQ_GO_TOP, -1, false, true, 1},
        {"go bottom, skip 1", zen::REQ_GO_BOTTOM, 1, true, false, 2},
        {"go bottom, skip -1", zen::REQ_GO_BOTTOM, -1, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply(batch(c.request, ends, 2, {row(1, "ann")}));
        if (c.request == zen::REQ_GO_TOP) plat::DBGOTOP();
        else plat::DBGOBOTTOM();
        const size_t before = sent().size();
        plat::DBSKIP(c.skip);
        EXPECT_EQ(sent().size(), before);
        EXPECT_EQ(plat::EOF_(), c.eof);
        EXPECT_EQ(plat::BOF(), c.bof);
        EXPECT_EQ(plat::RECNO(), c.recNo);
    }
    EXPECT_TRUE(errors.seen.empty());
}

// DBCOMMIT writes a changed record back through the flush.
TEST_F(NavigationTest, CommitWritesTheRecordThroughFlush) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    server.reply(batch(zen::REQ_GO_TO, 0, 2, {row(2, "bob")}));
    plat::DBGOTO(2);
    plat::FIELDPUT(1, plat::Item::string("eve"));
    EXPECT_NE(a->flags1 & zen::kAreaHot, 0);
    server.reply(ScriptedServer::okReply(zen::REQ_WRITE_RECORD));
    plat::DBCOMMIT();
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_WRITE_RECORD);
    EXPECT_EQ(a->flags1 & zen::kAreaHot, 0);
}

// The record count: asked of the server on a shared table, the known count
// on an exclusive one.
TEST_F(NavigationTest, RecCountSharedAsksTheServerExclusiveDoesNot) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    Bytes p;
    put32(p, 77);
    server.reply(ScriptedServer::replyFrame(zen::REQ_REC_COUNT + 1000, zen::RSP_OK, 0, 0, 0, p, 7));
    EXPECT_EQ(plat::LASTREC(), 77u);
    auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_REC_COUNT);
    EXPECT_EQ(reqs[0].plain.size(), 22u);
    EXPECT_EQ(reqs[0].u16(10) & 3u, 0u);

    a->flags1 &= static_cast<uint16_t>(~zen::kAreaShared);
    a->lastRecCount = 12;
    a->appendPending = 1;
    EXPECT_EQ(plat::LASTREC(), 13u);
    EXPECT_EQ(sent().size(), 1u);
    a->appendPending = 0;
}

// A changed deleted-records setting is sent before the skip, once.
TEST_F(NavigationTest, DeletedSettingIsSentBeforeTheSkip) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    plat::settings().deleted = true;
    server.reply(ScriptedServer::okReply(zen::REQ_SET_DELETED));
    server.reply(batch(zen::REQ_SKIP, 0, 2, {row(2, "bob")}));
    plat::DBSKIP(1);
    server.reply(batch(zen::REQ_SKIP, 0, 3, {row(3, "cid")}));
    plat::DBSKIP(1);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_SET_DELETED);
    EXPECT_EQ(reqs[0].u32(12), 1u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_SKIP);
    EXPECT_EQ(reqs[2].code(), zen::REQ_SKIP);
    EXPECT_EQ(plat::RECNO(), 3u);
    plat::settings().deleted = false;
}

// A skip back after skips forward inside the cache is not served: the
// request asks for one row from the current cache index.
TEST_F(NavigationTest, ReversalInsideTheCacheIsFetched) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    server.reply(batch(zen::REQ_GO_TOP, zen::RSP_AT_START | zen::RSP_FIRST_IS_TOP, 6,
                       {row(1, "ann"), row(2, "bob"), row(3, "cid")}));
    plat::DBGOTOP();
    plat::DBSKIP(1);
    plat::DBSKIP(1);
    EXPECT_EQ(plat::RECNO(), 3u);
    EXPECT_EQ(sent().size(), 1u);
    server.reply(batch(zen::REQ_SKIP, 0, 2, {row(2, "bob")}));
    plat::DBSKIP(-1);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(static_cast<int32_t>(reqs[1].u32(22)), -1);
    EXPECT_EQ(reqs[1].u16(26), 2u); // the current cache index
    EXPECT_EQ(reqs[1].u16(20), 1u); // step 1
    EXPECT_EQ(a->skipRun, -1);
    EXPECT_EQ(plat::RECNO(), 2u);
    EXPECT_EQ(name(), "bob");
}

// The record in view keeps its own texts whatever empties the row cache:
// it stands on the second cached row with its name not read yet, and each
// road that empties the cache (with or without keeping the position) leaves
// it showing its own name, not the first row's.
TEST_F(NavigationTest, EmptiedCacheLeavesTheRecordInViewItsOwnTexts) {
    struct Case {
        const char* what;
        std::function<void(zen::ZenWorkArea*)> run;
    };
    const std::vector<Case> cases = {
        {"the cache emptied", [](zen::ZenWorkArea* a) {
             zen::LibraryLockGuard lock;
             zen::resetRowCache(a, false);
         }},
        {"natural order chosen", [this](zen::ZenWorkArea*) {
             server.reply(ScriptedServer::okReply(zen::REQ_SET_ORDER));
             plat::ORDSETFOCUS(plat::Item::integer(0));
         }},
        {"filter the server evaluates", [this](zen::ZenWorkArea* a) {
             server.reply(ScriptedServer::replyFrame(zen::REQ_SET_FILTER + 1000, zen::RSP_OK | zen::RSP_GRANTED, 0, 0,
                                                     0, {}, 7));
             plat::FilterInfo f;
             f.text = "NAME = 'bob'";
             f.block = plat::exprBlock(plat::compileForArea(a, f.text));
             EXPECT_EQ(a->table->oraSetFilter(a, &f), plat::kSuccess);
         }},
        {"record locked", [this](zen::ZenWorkArea*) {
             server.reply(ScriptedServer::replyFrame(zen::REQ_LOCK + 1000, zen::RSP_OK | zen::RSP_GRANTED, 0, 0, 0,
                                                     {}, 7));
             EXPECT_TRUE(plat::RLOCK());
         }},
        {"immediate delete", [this](zen::ZenWorkArea*) {
             zen::zenSettings().delMode = 1;
             server.reply(ScriptedServer::okReply(zen::REQ_DELETE_NOW));
             plat::DBDELETE();
             zen::zenSettings().delMode = 0;
         }},
        {"deleted-records setting sent", [this](zen::ZenWorkArea*) {
             server.reply(ScriptedServer::okReply(zen::REQ_SET_DELETED));
             zen::LibraryLockGuard lock;
             EXPECT_EQ(zen::syncSetDeleted(1), 0);
         }},
    };
    scriptLogin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.reply(openReply());
        plat::OpenInfo info;
        info.table = "names";
        info.shared = true;
        ASSERT_EQ(plat::openArea(zen::kCdxDriverName, info, true), 1);
        zen::ZenWorkArea* a = zen::asZenArea(plat::areaByNumber(1));
        ASSERT_NE(a, nullptr);
        server.reply(batch(zen::REQ_GO_TOP, zen::RSP_AT_START | zen::RSP_FIRST_IS_TOP, 6,
                           {row(1, "ann"), row(2, "bob"), row(3, "cid")}));
        plat::DBGOTOP();
        plat::DBSKIP(1); // from the cache: record 2, its name not read yet
        c.run(a);
        EXPECT_EQ(a->rowsCached, 0);
        EXPECT_EQ(plat::RECNO(), 2u);
        EXPECT_EQ(name(), "bob");
        EXPECT_TRUE(errors.seen.empty());
        server.reply(ScriptedServer::okReply(zen::REQ_CLOSE));
        plat::closeArea(1);
    }
}

// Every raw skip counts for the operation throttle, also one the cache
// serves; the operation that fills a window waits for its end and starts
// the next window from the clock it read; setting the rate starts a new
// window.
TEST_F(NavigationTest, RawSkipsCountForTheThrottleAndAFullWindowStartsTheNext) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    server.reply(batch(zen::REQ_GO_TOP, zen::RSP_AT_START | zen::RSP_FIRST_IS_TOP, 6,
                       {row(1, "ann"), row(2, "bob"), row(3, "cid")}));
    plat::DBGOTOP();
    const auto setRate = [](int64_t rate) {
        plat::Frame frame({plat::Item::longNum(rate)});
        zen::ZenOpSpeed(frame);
    };
    setRate(1000); // 250 operations a window: none waits here
    EXPECT_EQ(zen::testing::throttleCount(), 0u);
    EXPECT_EQ(plat::callArea(a, &plat::OpTable::dbSkipRaw, 1), 0);
    EXPECT_EQ(zen::testing::throttleCount(), 1u);
    plat::DBSKIP(1);
    EXPECT_EQ(zen::testing::throttleCount(), 2u);
    EXPECT_EQ(plat::RECNO(), 3u);

    // Two operations a window: the second waits for the window's end.
    setRate(10);
    EXPECT_EQ(zen::testing::throttleCount(), 0u);
    const uint32_t windowStart = zen::testing::throttleWindowStart();
    server.reply(batch(zen::REQ_SKIP, 0, 2, {row(2, "bob")}));
    plat::DBSKIP(-1);
    EXPECT_EQ(zen::testing::throttleCount(), 1u);
    server.reply(batch(zen::REQ_SKIP, 0, 1, {row(1, "ann")}));
    plat::DBSKIP(-1);
    EXPECT_EQ(zen::testing::throttleCount(), 0u);
    EXPECT_GE(zen::testing::throttleWindowStart() - windowStart, zen::kThrottleWindowMs);
    setRate(0);
    EXPECT_EQ(plat::RECNO(), 1u);
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_TRUE(errors.seen.empty());
}

// Go to the record after the last while an append is pending: no request
// on an exclusive table, "Invalid record number" on a shared one.
TEST_F(NavigationTest, GoToThePendingAppend) {
    zen::ZenWorkArea* a = open();
    ASSERT_NE(a, nullptr);
    a->lastRecCount = 3;
    a->appendPending = 1;
    a->flags1 &= static_cast<uint16_t>(~zen::kAreaShared);
    EXPECT_EQ(plat::callArea(a, &plat::OpTable::dbGoTo, uint32_t{4}), 0);
    EXPECT_TRUE(errors.seen.empty());
    a->flags1 |= zen::kAreaShared;
    EXPECT_NE(plat::callArea(a, &plat::OpTable::dbGoTo, uint32_t{4}), 0);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, 1251);
    EXPECT_EQ(errors.seen[0]->operation, "dbGoTo");
    EXPECT_NE(errors.seen[0]->description.find("Invalid record number"), std::string::npos);
    EXPECT_TRUE(sent().empty());
    a->appendPending = 0;
}

// The skip prefetch rule for runs of single skips.
TEST(RowCachePrefetch, RowsGrowWithTheSkipRun) {
    struct Case {
        uint16_t steps[4];
        std::vector<uint16_t> rows; // for runs 1, 2, ...
    };
    const Case cases[] = {{{1, 3, 5, 10}, {1, 3, 3, 3, 5, 5, 5, 5, 5, 10, 10, 10}},
                          {{1, 2, 3, 5}, {1, 2, 2, 3, 3, 3, 5, 5}}};
    for (const Case& c : cases) {
        zen::ZenWorkArea a{};
        std::memcpy(a.cacheCfg.skip, c.steps, sizeof c.steps);
        for (size_t run = 1; run <= c.rows.size(); ++run) {
            a.skipRun = static_cast<int32_t>(run);
            EXPECT_EQ(zen::skipPrefetchRows(&a), c.rows[run - 1]) << "run " << run;
            a.skipRun = -static_cast<int32_t>(run);
            EXPECT_EQ(zen::skipPrefetchRows(&a), c.rows[run - 1]) << "run -" << run;
        }
        a.skipRun = 0;
        EXPECT_EQ(zen::skipPrefetchRows(&a), c.steps[0]);
    }
}

// The library defaults after the first login, by compatibility mode and
// server kind; the flags keep their value and a second login changes
// nothing.
TEST(RowCacheDefaults, FirstLoginSetsThemByTheServerKind) {
    struct Case {
        bool compat;
        int16_t kind;
        uint16_t size;
        uint16_t steps[4];
    } cases[] = {
        {false, 3, 10, {1, 3, 5, 10}},
        {true, 3, 5, {1, 2, 3, 5}},
        {true, 7, 10, {1, 3, 5, 10}},
        {true, 8, 10, {1, 3, 5, 10}},
    };
    zen::ZenSettings& s = zen::zenSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        s.qlnComp.store(c.compat ? 1 : 0);
        s.cacheDefaults = zen::kDefaultCacheCfg;
        s.cacheDefaults.flags = 0x21;
        s.cacheDefaultsReplaced = false;
        zen::cacheDefaultsInit(c.kind);
        EXPECT_EQ(s.cacheDefaults.flags, 0x21);
        EXPECT_EQ(s.cacheDefaults.size, c.size);
        EXPECT_EQ(s.cacheDefaults.seekRows, 1);
        EXPECT_EQ(s.cacheDefaults.topBottomRows, 1);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.cacheDefaults.skip[i], c.steps[i]) << i;
        EXPECT_TRUE(s.cacheDefaultsReplaced);
        zen::cacheDefaultsInit(c.kind == 3 ? 7 : 3); // only the first login
        EXPECT_EQ(s.cacheDefaults.size, c.size);
    }
    s.qlnComp.store(0);
    s.cacheDefaults = zen::kDefaultCacheCfg;
    s.cacheDefaultsReplaced = false;
}

} // namespace
