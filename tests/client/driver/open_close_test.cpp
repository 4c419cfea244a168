// Open, create and close of remote tables, and the table information and
// maintenance operations, against the scripted server after a scripted
// login.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/common/lock.h"
#include "client/common/thread_state.h"
#include "client/driver/driver.h"
#include "client/driver/open_close.h"
#include "client/driver/work_area.h"
#include "tests/support/create_road.h"
#include "client/session/comm_buffers.h"
#include "client/session/session.h"
#include "client/session/sql_text.h"
#include "client/common/encoding.h"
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
using drvtest::putText;

// One column record of a scripted open reply. keyNo stands last, unlike in the call to
// putColumnRecord, so that a plain column can leave it out and get 0; a hidden key column gives
// its number there. name is a borrowed pointer, so the text has to outlive the Col.
struct Col {
    uint16_t flags;
    int16_t type;
    uint16_t len;
    uint16_t dec;
    const char* name;
    int16_t keyNo = 0;
};
using drvtest::Ord;

// The payload of an open reply: the column records, the order count, the
// index ids and the index list.
Bytes openPayload(const std::vector<Col>& cols, const std::vector<Ord>& orders) {
    // The order of the parts matters: the column records come first and the order list after them.
    // The number of columns is not in the payload, it travels in the reply header, so a caller can
    // announce more records than it packs, as the malformed replies do.
    Bytes p;
    for (const Col& c : cols) {
        drvtest::putColumnRecord(p, c.flags, c.type, c.len, c.dec, c.keyNo, c.name);
    }
    drvtest::putOrders(p, orders);
    return p;
}

// The register table: four columns and two orders, one of them with an
// empty bag name.
const std::vector<Col> kCols = {
    {0x0001, zen::kTypeCharacter, 10, 0, "TRANS_RV"},
    {0x0001, zen::kTypeNumeric, 8, 2, "QTY"},
    {0x0400, zen::kTypeMemoText, 0, 0, "NOTE"},
    {0, zen::kTypeLogical, 1, 0, "FLAG"},
};
// The second order has a tag but no bag, which is how a client sees an order that forms a bag of
// its own: after the open its tag is empty and QTYX is the bag. Each order also pairs with one of
// the kCols columns flagged 0x0001, in sequence: 101 with TRANS_RV, 102 with QTY.
const std::vector<Ord> kOrders = {{101, "RV04", "RV", "TRANS_RV"}, {102, "QTYX", "", "QTY"}};

// Puts the same count into both header numbers: the visible table columns and all the column
// records. That holds only for tables without hidden key columns; a test with such columns builds
// its frame itself, with 1 and 2 for one visible and one hidden column. The last argument, 7, is
// the session id that the requests carry too.
Bytes openReply(const std::vector<Col>& cols = kCols, const std::vector<Ord>& orders = kOrders,
                uint16_t granted = 5, uint16_t extraStatus = 0) {
    return ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK | extraStatus,
                                      static_cast<int32_t>(cols.size()), static_cast<uint32_t>(cols.size()), granted,
                                      openPayload(cols, orders), 7);
}

// A global, because the driver's table holds plain function pointers and the replacement below has
// no object to count in. SetUp puts it back to 0, so each test counts from the start.
int orderListClearCalls = 0;
// Takes the place of a driver's OrdListClear: it counts the call and reports success without
// touching the work area, so the open that called it goes on normally.
uint16_t countingOrdListClear(plat::WorkArea*) {
    ++orderListClearCalls;
    return plat::kSuccess;
}

// Base of the open and create tests. A test calls loginOk, queues the replies in the order the
// client will ask for them, one for the open and usually one for the go top that follows it, and
// then opens. A test without a login can only check what the client does by itself.
class OpenCloseTest : public drvtest::RemoteDriverTest {
protected:
    void SetUp() override {
        RemoteDriverTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be asked for here before the state is prepared.
        if (HasFatalFailure()) return;
        plat::NETERR(false);
        orderListClearCalls = 0;
    }

    void TearDown() override {
        // The areas are closed before the work areas are reset and before the session goes down in
        // the last line, while there is still a session for them to be closed on.
        closeOpenAreas();
        plat::resetWorkAreas();
        plat::clearPending();
        // The memo type is a setting of the whole process, and the create test changes it to 3;
        // without this line the later tests would create wide memo columns.
        zen::zenSettings().memType = 2;
        LoopbackSession::TearDown();
    }

    // ASSERT_EQ needs a function returning void, and it leaves only this function: after a failed
    // login the calling test still runs on, so the first failure reported is the one to read.
    void loginOk() {
        scriptAcceptedLogin();
        ASSERT_EQ(login(), zen::kLoginOk);
    }

    // Returns the work area number, or 0 when the open failed. With true as the last argument a
    // second open gets an area of its own, number 2, while the first stays open; passing false
    // keeps to the selected area, which the test of area 1024 needs.
    uint16_t open(const std::string& path, const char* driver = zen::kCdxDriverName, bool shared = true) {
        plat::OpenInfo info;
        info.table = path;
        info.shared = shared;
        return plat::openArea(driver, info, true);
    }

    // Work area numbers start at 1, while session().workAreaTable is indexed from 0: area 1 is
    // entry 0, and 0 is also the area index its requests carry.
    zen::ZenWorkArea* area(uint16_t number) { return zen::asZenArea(plat::areaByNumber(number)); }

    // Drops the go top that follows each open and then the two requests of the login, so index 0
    // is the first open or create. A go top sent by another operation stays in: after a zap the
    // list is open, zap, go top. With fewer than two requests left nothing is cut.
    std::vector<zen::testing::CapturedFrame> requestsAfterLogin() {
        std::vector<zen::testing::CapturedFrame> all = drvtest::withoutOpenGoTops(server.requests());
        if (all.size() >= 2) all.erase(all.begin(), all.begin() + 2);
        return all;
    }
};

// The total of 38 is the 22 header bytes and 16 bytes of payload, and it counts its own four
// bytes. The length is the only number with the high byte first; in the others the low byte leads,
// so 0x00, 0x04 is the mode 0x0400. The names offset 10 leads to byte 22 + 10 = 32, where the
// empty owner stands.
TEST_F(OpenCloseTest, OpenRequestBytesAreExact) {
    loginOk();
    server.reply(openReply());
    server.reply(drvtest::openGoTopReply());
    ASSERT_EQ(open("rv"), 1);
    const auto reqs = requestsAfterLogin();
    ASSERT_EQ(reqs.size(), 1u);
    const Bytes expected = {
        0, 0, 0, 38,             // length
        3, 0,                    // REQ_OPEN
        7, 0,                    // session id
        0, 0,                    // area index: work area 1
        0x00, 0x04,              // shared
        10, 0, 0, 0,             // names begin 10 bytes after the header
        0, 0, 0, 0,              // paramB
        5, 0,                    // rows of the row cache
        0, 0,                    // options
        0, 0,                    //
        1, 0,                    // column encoding of the login
        0, 0, 0, 0,              //
        0,                       // owner
        'r', 'v', 0,             // table
        0, 0,                    // tablespace block
    };
    EXPECT_EQ(reqs[0].plain, expected);
}

TEST_F(OpenCloseTest, OpenReplyBecomesFieldsOrdersAndTableEntry) {
    loginOk();
    // Grants 3 rows where the open request asks for 5, so that the lowering of the cache size can
    // be seen further down.
    server.reply(openReply({kCols}, kOrders, 3, zen::RSP_OPEN_PROPERTY));
    server.reply(drvtest::openGoTopReply());
    const uint16_t n = open("rv");
    ASSERT_EQ(n, 1);
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_FALSE(plat::NETERR());

    const plat::Item st = plat::DBSTRUCT();
    ASSERT_TRUE(st.isArray());
    const auto rows = st.asArray();
    ASSERT_EQ(rows->size(), 4u);
    // NOTE arrives with length 0 but is shown with 10, the width of a memo field in the table's
    // structure; the other three keep the length and decimals of their records.
    struct Want {
        const char* name;
        const char* type;
        int len, dec;
    } want[] = {{"TRANS_RV", "C", 10, 0}, {"QTY", "N", 8, 2}, {"NOTE", "M", 10, 0}, {"FLAG", "L", 1, 0}};
    for (size_t i = 0; i < 4; ++i) {
        const auto row = (*rows)[i].asArray();
        ASSERT_EQ(row->size(), 4u);
        EXPECT_EQ((*row)[0].asString(), want[i].name) << i;
        EXPECT_EQ((*row)[1].asString(), want[i].type) << i;
        EXPECT_EQ((*row)[2].asInt(), want[i].len) << i;
        EXPECT_EQ((*row)[3].asInt(), want[i].dec) << i;
    }

    zen::ZenWorkArea* za = area(n);
    ASSERT_NE(za, nullptr);
    EXPECT_EQ(zen::session().workAreaTable[0], za);
    EXPECT_EQ(za->alias, "RV");
    EXPECT_STREQ(za->tableName, "RV");
    EXPECT_STREQ(za->fullName, "rv");
    ASSERT_EQ(za->orderCount, 2);
    EXPECT_STREQ(za->orders[0].tag, "RV04");
    EXPECT_STREQ(za->orders[0].bag, "RV");
    EXPECT_EQ(za->orders[0].serverId, 101);
    EXPECT_STREQ(za->orders[0].keyExpr, "TRANS_RV");
    EXPECT_STREQ(za->orders[1].tag, "");   // an empty bag name: the tag becomes the bag
    EXPECT_STREQ(za->orders[1].bag, "QTYX");
    // The key column is an index from 0 into the columns. It is the second column flagged 0x0001,
    // as this is the second order; the key expression does not have to be a column name, which the
    // wide table test shows with NR_KSEF+DTOS(DATA).
    EXPECT_EQ(za->orders[1].keyColumn, 1);
    EXPECT_NE(za->columns[2].state & zen::kColTextMemo, 0); // wide memo
    EXPECT_EQ(za->cacheCfg.size, 3);                         // lowered to the rows granted
    EXPECT_NE(za->flags1 & zen::kAreaShared, 0);
    EXPECT_NE(za->flags2 & zen::kArea2ServerKeys, 0);
    EXPECT_NE(za->flags2 & zen::kArea2OpenComplete, 0);

    // Close sends REQ_CLOSE (the header alone) and takes the entry out.
    EXPECT_EQ(plat::closeArea(n), plat::kSuccess);
    const auto reqs = requestsAfterLogin();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_CLOSE);
    EXPECT_EQ(reqs[1].plain.size(), 22u);
    EXPECT_EQ(reqs[1].u16(8), 0);
    // The entry has to be emptied by the close, since the session goes through this table when it
    // is reset and would otherwise meet an area that is gone.
    EXPECT_EQ(zen::session().workAreaTable[0], nullptr);
}

TEST_F(OpenCloseTest, HiddenKeyColumnBelongsToItsOrder) {
    loginOk();
    std::vector<Col> cols = {{0, zen::kTypeCharacter, 10, 0, "NAME"},
                             {0x0001 | 0x0002, zen::kTypeCharacter, 12, 0, "KEY1", 4}};
    // One table column but two records: the header gives 1 and 2, and the record beyond the
    // table's own columns is the hidden key. It lands at columns[1], right after the visible ones,
    // is owned by order 0 and keeps the server's key number 4. FCOUNT stays at 1, so programs do
    // not see it.
    Bytes reply = ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, 1, 2, 5,
                                             openPayload(cols, {{7, "UPPERNAME", "T", "UPPER(NAME)"}}), 7);
    server.reply(reply);
    const uint16_t n = open("t");
    ASSERT_EQ(n, 1);
    zen::ZenWorkArea* za = area(n);
    ASSERT_EQ(za->tableColumns, 1);
    ASSERT_EQ(za->keyColumnCount, 1);
    EXPECT_EQ(za->columns[1].owningOrder, 0);
    EXPECT_EQ(za->columns[1].serverKeyNo, 4);
    EXPECT_EQ(za->orders[0].flags & zen::kOrdClientKey, zen::kOrdClientKey);
    EXPECT_EQ(plat::FCOUNT(), 1);
}

TEST_F(OpenCloseTest, RefusedOpenSetsNetErrKeepsLockReportAndRaisesNothing) {
    loginOk();
    // The bytes 1 to 26 are numbered so that a shift in the copy shows. The report is the header
    // number 0x1234 in two bytes, low byte first, and then the payload: byte 2 holds 1 and byte 27
    // holds 26.
    Bytes lock;
    for (uint8_t i = 1; i <= 26; ++i) lock.push_back(i);
    server.reply(ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK | zen::RSP_REFUSED, 1, 0x1234, 5,
                                            lock, 7));
    EXPECT_EQ(open("rv"), 0);
    EXPECT_TRUE(errors.seen.empty());
    // NETERR is the one sign of a refusal that the program gets: the open returns 0 and no error
    // object is raised, so a caller can wait and try again.
    EXPECT_TRUE(plat::NETERR());
    EXPECT_EQ(zen::session().workAreaTable[0], nullptr);
    zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage();
    ASSERT_NE(ts, nullptr);
    ASSERT_TRUE(ts->lastLockInfo);
    EXPECT_EQ((*ts->lastLockInfo)[0], 0x34);
    EXPECT_EQ((*ts->lastLockInfo)[1], 0x12);
    EXPECT_EQ((*ts->lastLockInfo)[2], 1);
    EXPECT_EQ((*ts->lastLockInfo)[27], 26);
    // Nothing was opened, so the platform's close sent no REQ_CLOSE.
    EXPECT_EQ(requestsAfterLogin().size(), 1u);

    // The next open clears the report's first two bytes and the flag.
    server.reply(openReply());
    server.reply(drvtest::openGoTopReply());
    EXPECT_EQ(open("rv"), 1);
    // Only the first two bytes are cleared by the next open. Byte 2 still holds 1 from the old
    // report, so a reader has to look at the first two bytes to know whether the rest means
    // anything.
    EXPECT_EQ((*ts->lastLockInfo)[0], 0);
    EXPECT_EQ((*ts->lastLockInfo)[1], 0);
    EXPECT_EQ((*ts->lastLockInfo)[2], 1);
    EXPECT_FALSE(plat::NETERR());
    // The report belongs to the thread and not to the work area, so it would stay there for the
    // tests that follow on this thread.
    ts->lastLockInfo.reset();
}

TEST_F(OpenCloseTest, OpenWithoutSessionFailsQuietlyAndSetsNetErr) {
    // No reply is queued, because the client must notice by itself that there is no session. The
    // request list is read straight from the server here: no login has run, so there are no login
    // requests to cut off.
    EXPECT_EQ(open("rv"), 0);
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_TRUE(plat::NETERR());
    EXPECT_TRUE(server.requests().empty());
    // The same open after a login succeeds.
    loginOk();
    server.reply(openReply());
    server.reply(drvtest::openGoTopReply());
    EXPECT_EQ(open("rv"), 1);
    EXPECT_FALSE(plat::NETERR());
}

TEST_F(OpenCloseTest, CloseWhileNotConnectedSendsNothingAndEmptiesEntry) {
    loginOk();
    server.reply(openReply());
    server.reply(drvtest::openGoTopReply());
    const uint16_t n = open("rv");
    ASSERT_EQ(n, 1);
    zen::ZenWorkArea* za = area(n);
    // Keeps the work area object alive past closeArea, so that its flags can still be read through
    // za after the close.
    const plat::AreaHold hold(za);
    zen::session().connected = false;
    EXPECT_EQ(plat::closeArea(n), plat::kSuccess);
    // The flag is put back at once, because the connection itself was never dropped and the
    // teardown needs a session that counts as connected.
    zen::session().connected = true;
    EXPECT_EQ(requestsAfterLogin().size(), 1u);
    EXPECT_EQ(zen::session().workAreaTable[0], nullptr);
    EXPECT_EQ(za->flags2 & zen::kArea2OpenComplete, 0);
}

TEST_F(OpenCloseTest, OrderlySessionResetClosesOpenAreasBeforeLogout) {
    loginOk();
    server.reply(openReply());
    server.reply(drvtest::openGoTopReply());
    ASSERT_EQ(open("rv"), 1);
    {
        // sessionReset is called with the library lock held, and the block ends right after it so
        // that the lock is released before the checks begin.
        zen::LibraryLockGuard lock;
        zen::sessionReset(0);
    }
    const auto reqs = requestsAfterLogin();
    // The open, then the close of its area, then the logout. The close has to come before the
    // logout, as it is sent under the session that the logout ends.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_CLOSE);
    EXPECT_EQ(reqs[2].code(), zen::REQ_LOGOUT);
    EXPECT_EQ(plat::areaByNumber(1), nullptr);
    EXPECT_EQ(zen::session().workAreaTable[0], nullptr);
}

TEST_F(OpenCloseTest, AreaNumber1024IsRefused) {
    loginOk();
    // Selecting the area first and then opening with false puts the open on number 1024 itself;
    // with true it would get a free low number and succeed.
    plat::selectArea(1024);
    plat::OpenInfo info;
    info.table = "rv";
    EXPECT_EQ(plat::openArea(zen::kCdxDriverName, info, false), 0);
    ASSERT_EQ(errors.seen.size(), 1u);
    const plat::ErrorObject* e = errors.seen[0].get();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->subCode, zen::kErrLimitExceeded);
    EXPECT_EQ(e->operation, "dbOpenArea");
    EXPECT_NE(e->description.find("Invalid workarea number"), std::string::npos);
    EXPECT_TRUE(plat::NETERR());
    // The number is checked before anything is sent, so the server has no open table that would
    // need closing, and no entry of the session's table may be filled.
    EXPECT_EQ(requestsAfterLogin().size(), 0u);
    for (zen::ZenWorkArea* entry : zen::session().workAreaTable) EXPECT_EQ(entry, nullptr);
}

TEST_F(OpenCloseTest, OnlyZencdxClearsTheOrderListAfterOpen) {
    loginOk();
    // Both drivers get the counting function. If only one had it, a call made by the other would
    // go unseen and the count of 0 after the first open would prove nothing.
    for (const char* name : {zen::kCdxDriverName, zen::kNtxDriverName})
        plat::findDriver(name)->table.OrdListClear = &countingOrdListClear;
    server.reply(openReply());
    server.reply(drvtest::openGoTopReply());
    ASSERT_EQ(open("rv", zen::kNtxDriverName), 1);
    EXPECT_EQ(orderListClearCalls, 0);
    EXPECT_EQ(area(1)->cdx, 0);
    server.reply(openReply());
    server.reply(drvtest::openGoTopReply());
    ASSERT_EQ(open("rv2", zen::kCdxDriverName), 2); // another alias
    EXPECT_EQ(orderListClearCalls, 1);
    EXPECT_EQ(area(2)->cdx, 1);
    EXPECT_STREQ(area(2)->defaultExt, ".CDX");
}

TEST_F(OpenCloseTest, ExclusiveOpenAndReadOnlyFlags) {
    loginOk();
    server.reply(openReply());
    server.reply(drvtest::openGoTopReply());
    plat::OpenInfo info;
    info.table = "rv";
    info.shared = false;
    info.readOnly = true;
    const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
    ASSERT_EQ(n, 1);
    // The mode word is 0x0200 here, against 0x0400 for the shared open. The read-only wish is
    // checked on the work area, in flags1.
    EXPECT_EQ(requestsAfterLogin()[0].u16(10), 0x0200);
    EXPECT_EQ(area(n)->flags1 & zen::kAreaShared, 0);
    EXPECT_NE(area(n)->flags1 & zen::kAreaReadOnly, 0);
}

class CreateTest : public OpenCloseTest {
protected:
    // Creating goes through the same open call: the driver is first switched so that its open runs
    // the create, which makes a table of two columns, NAME and a memo. The result is that of open,
    // the area number or 0.
    uint16_t create(const std::string& path) {
        zentest::routeOpenToCreate(*plat::findDriver(zen::kCdxDriverName));
        return open(path);
    }
};

TEST_F(CreateTest, CreateRequestCarriesColumnRecordsAndWideMemo) {
    loginOk();
    zen::zenSettings().memType = 3;
    server.reply(ScriptedServer::replyFrame(zen::REQ_CREATE + 1000, zen::RSP_OK, 0, 0, 4, {}, 7));
    const uint16_t n = create("new");
    ASSERT_EQ(n, 1);
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(zen::session().workAreaTable[0], area(n));
    const auto req = requestsAfterLogin().at(0);
    EXPECT_EQ(req.code(), zen::REQ_CREATE);
    // This is the offset of the names counted from the end of the header: 52 fixed bytes and two
    // records of 24 make 100, so the names begin at byte 122. The records stand at 74 and 98, and
    // a column name begins 12 bytes into its record, at 86 for the first.
    EXPECT_EQ(req.u32(12), 24u * 2 + 52);
    EXPECT_EQ(req.u32(16), 2u);
    // After the records come the empty owner (1 byte), "new" with its terminator (4) and the
    // tablespace block (2), 129 bytes in all.
    EXPECT_EQ(req.plain.size(), 22u + 24 * 2 + 52 + 1 + 4 + 2);
    // First column record at 74: flags, type, length, decimals, -, encoding, name.
    EXPECT_EQ(req.u16(74), 0);
    EXPECT_EQ(req.u16(76), zen::kTypeCharacter);
    EXPECT_EQ(req.u16(78), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&req.plain[86])), "NAME");
    // The memo: type 65, flag 0x0400 under ZenMemType 3.
    EXPECT_EQ(req.u16(98), 0x0400);
    EXPECT_EQ(req.u16(100), zen::kTypeMemoText);
    EXPECT_NE(area(n)->columns[1].state & zen::kColTextMemo, 0);
    EXPECT_EQ(area(n)->cacheCfg.size, 4);
    EXPECT_NE(area(n)->flags2 & zen::kArea2OpenComplete, 0);
}

// The thread's relation hint and delayed-append options reach every open
// of the thread: the plain open, the extended open and the create each
// send the hint as the option bit and give the work area the local
// appends; neither is used up by an open.
TEST_F(CreateTest, ThreadOpenOptionsReachEveryKindOfOpen) {
    loginOk();
    zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage();
    ASSERT_NE(ts, nullptr);
    // One way to open a table: run queues the replies it needs, performs the open and returns the
    // area number, and code is the request the server must then have seen first.
    struct Road {
        const char* what;
        uint16_t code;
        std::function<uint16_t()> run;
    };
    Bytes exPayload;
    drvtest::putColumnRecord(exPayload, 0, zen::kTypeCharacter, 10, 0, 0, "A");
    drvtest::putOrders(exPayload, {});
    const Road roads[] = {
        {"open", zen::REQ_OPEN, [&] {
             server.reply(openReply());
             return open("rv");
         }},
        {"extended open", zen::REQ_OPEN_EX, [&] {
             // The length is given because the text ends in a zero byte that has to be copied too:
             // 15 characters and the terminator make 16. Without it the string would stop before
             // the zero.
             const std::string query("select a from t\0", 16);
             ts->queryText.assign(zen::sqlBufferSize(), '\0');
             std::memcpy(ts->queryText.data(), query.data(), query.size());
             ts->sqlParams.assign(zen::sqlBufferSize(), 0);
             // Turns the next open into an extended one that takes its text from queryText. It is
             // set on every run of this road, together with both buffers, so the second pass does
             // not depend on what the first one left.
             ts->nextOpenQuery = 1;
             server.reply(ScriptedServer::replyFrame(zen::REQ_OPEN_EX + 1000, zen::RSP_OK, 1, 1, 5, exPayload, 7));
             return open("qry");
         }},
        {"create", zen::REQ_CREATE, [&] {
             server.reply(ScriptedServer::replyFrame(zen::REQ_CREATE + 1000, zen::RSP_OK, 0, 0, 4, {}, 7));
             return create("new");
         }},
    };
    for (const Road& road : roads) {
        for (const bool hint : {false, true}) {
            SCOPED_TRACE(std::string(road.what) + (hint ? " with the hint" : " without the hint"));
            // The two options are set opposite to each other, so each pass has exactly one of them
            // on and a mix-up of the two fields cannot go unnoticed.
            ts->tableRelHint = hint ? 1 : 0;
            ts->delayedAppend = hint ? 0 : 1;
            const size_t before = server.requests().size();
            ASSERT_EQ(road.run(), 1);
            EXPECT_TRUE(errors.seen.empty());
            const auto all = server.requests();
            ASSERT_GT(all.size(), before);
            // The request is found by the count taken before the run and not by the list's end,
            // because an open can be followed by further requests.
            const zen::testing::CapturedFrame& req = all[before];
            EXPECT_EQ(req.code(), road.code);
            // The bit is inverted: 0x0800 is sent when the hint is 0 and left out when it is 1.
            EXPECT_EQ(req.u16(zen::kOffPayload) & 0x0800, hint ? 0 : 0x0800);
            EXPECT_EQ(area(1)->flags3 & zen::kArea3DelayedAppend, hint ? 0 : zen::kArea3DelayedAppend);
            EXPECT_EQ(ts->tableRelHint, hint ? 1 : 0);
            EXPECT_EQ(ts->delayedAppend, hint ? 0 : 1);
            // The area is closed in every pass, so that the next open gets number 1 again, which
            // the checks rely on.
            server.reply(ScriptedServer::okReply(zen::REQ_CLOSE));
            plat::closeArea(1);
        }
    }
    // Both options live in the thread's state and survive the opens, so they are put back to the
    // values the other tests run with.
    ts->tableRelHint = 1;
    ts->delayedAppend = 0;
}

TEST_F(CreateTest, TooManyColumnsForTheServerIsRefused) {
    loginOk();
    zen::session().maxTableColumns = 3; // two fields exceed 3 - 2
    EXPECT_EQ(create("new"), 0);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->operation, "dbCreate");
    EXPECT_NE(errors.seen[0]->description.find("Maximum number of RDBMS table columns exceeded"), std::string::npos);
    // The limit is checked in the client before the create is sent, so no half-made table can be
    // left on the server.
    EXPECT_TRUE(requestsAfterLogin().empty());
    EXPECT_EQ(zen::session().workAreaTable[0], nullptr);

    errors.seen.clear();
    // Two columns of the limit are held back: 4 - 2 = 2 just admits the two fields, while the 3
    // above left room for one.
    zen::session().maxTableColumns = 4;
    server.reply(ScriptedServer::replyFrame(zen::REQ_CREATE + 1000, zen::RSP_OK, 0, 0, 4, {}, 7));
    EXPECT_EQ(create("new"), 1);
    EXPECT_TRUE(errors.seen.empty());
}

// --- The description in the open reply ------------------------------------------

// A text in UTF-16 with its 16-bit terminator, high byte first (encoding 2)
// or low byte first (3).
void putWide(Bytes& b, const std::string& s, bool highFirst) {
    // Works for plain ASCII texts, since the high byte is always written as 0: "R" becomes 00 52
    // with the high byte first and 52 00 otherwise. An empty text is the two terminator bytes
    // alone.
    for (char c : s) {
        const uint8_t ch = static_cast<uint8_t>(c);
        if (highFirst) {
            b.push_back(0);
            b.push_back(ch);
        } else {
            b.push_back(ch);
            b.push_back(0);
        }
    }
    b.push_back(0);
    b.push_back(0);
}

// Adds a view of the requests that keeps the go tops, as these tests check how many rows the go
// top asks for and whether a failed open sends one at all.
class OpenReplyTest : public OpenCloseTest {
protected:
    void TearDown() override {
        zen::zenSettings().sqlEnc = 1;
        OpenCloseTest::TearDown();
    }
    // The requests after the login, go tops included.
    std::vector<zen::testing::CapturedFrame> allAfterLogin() const {
        std::vector<zen::testing::CapturedFrame> all = server.requests();
        // The smaller of 2 and the list's size is cut, so a list shorter than the login does not
        // make the erase run past its end.
        all.erase(all.begin(), all.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(all.size())));
        return all;
    }
};

// With a UTF-16 SQL encoding the tag and bag names and the key expressions
// are wide texts.
TEST_F(OpenReplyTest, OrderTextsAreReadInTheSqlEncoding) {
    loginOk();
    for (uint16_t enc : {zen::kEncUtf16BE, zen::kEncUtf16LE}) {
        SCOPED_TRACE(enc);
        zen::zenSettings().sqlEnc = enc;
        Bytes p;
        drvtest::putColumnRecord(p, 0x0001, zen::kTypeCharacter, 10, 0, 0, "TRANS_RV");
        drvtest::putColumnRecord(p, 0x0001, zen::kTypeCharacter, 35, 0, 0, "NR_KSEF");
        // The list is the count, then all the ids, and only then the texts, three for each order:
        // tag, bag and key expression. The second order's bag is empty, so its reader must step
        // over exactly two terminator bytes to find NR_KSEF; reading single-byte texts would end
        // at the first zero.
        put16(p, 2);
        put32(p, 4);
        put32(p, 6);
        for (const char* text : {"RV04", "RV", "TRANS_RV", "RV06", "", "NR_KSEF"})
            putWide(p, text, enc == zen::kEncUtf16BE);
        server.reply(ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, 2, 2, 5, p, 7));
        server.reply(drvtest::openGoTopReply());
        const uint16_t n = open("rv");
        ASSERT_NE(n, 0);
        zen::ZenWorkArea* za = area(n);
        ASSERT_EQ(za->orderCount, 2);
        EXPECT_STREQ(za->orders[0].tag, "RV04");
        EXPECT_STREQ(za->orders[0].bag, "RV");
        EXPECT_STREQ(za->orders[0].keyExpr, "TRANS_RV");
        EXPECT_EQ(za->orders[0].serverId, 4);
        EXPECT_STREQ(za->orders[1].tag, "");
        EXPECT_STREQ(za->orders[1].bag, "RV06");
        EXPECT_STREQ(za->orders[1].keyExpr, "NR_KSEF");
        EXPECT_EQ(za->orders[1].serverId, 6);
        server.reply(ScriptedServer::okReply(zen::REQ_CLOSE));
        plat::closeArea(n);
    }
    EXPECT_TRUE(errors.seen.empty());
}

// A key expression longer than the client keeps is cut, and the order
// after it is read from its own place.
TEST_F(OpenReplyTest, ALongKeyExpressionIsCutWithoutShiftingTheNextOrder) {
    loginOk();
    const std::string longKey = "UPPER(TRANS_RV)+" + std::string(1500, 'X');
    server.reply(openReply(kCols, {{101, "RV04", "RV", longKey}, {102, "QTYX", "Q", "QTY"}}));
    server.reply(drvtest::openGoTopReply());
    const uint16_t n = open("rv");
    ASSERT_EQ(n, 1);
    zen::ZenWorkArea* za = area(n);
    ASSERT_EQ(za->orderCount, 2);
    // The key is 16 + 1500 = 1516 characters long and 1024 of them are kept. The reader still has
    // to move on by the full length in the reply, otherwise the rest of the X characters would be
    // taken for the next order's tag.
    EXPECT_EQ(std::string(za->orders[0].keyExpr), longKey.substr(0, 1024));
    EXPECT_STREQ(za->orders[1].tag, "QTYX");
    EXPECT_STREQ(za->orders[1].bag, "Q");
    EXPECT_STREQ(za->orders[1].keyExpr, "QTY");
    EXPECT_EQ(za->orders[1].serverId, 102);
    EXPECT_TRUE(errors.seen.empty());
}

// Replies that do not hold what they announce: the open fails with the
// open's error, the table that request 3 opened on the server is closed
// again, and the work area is not entered.
TEST_F(OpenReplyTest, MalformedRepliesAreRefusedAndClosedOnTheServer) {
    struct Case {
        const char* name;
        Bytes reply;
    };
    std::vector<Case> cases;
    {
        // A key column before any order record.
        const std::vector<Col> cols = {{0, zen::kTypeCharacter, 10, 0, "NAME"},
                                       {0x0002, zen::kTypeCharacter, 12, 0, "KEY1", 4},
                                       {0x0001, zen::kTypeCharacter, 12, 0, "KEY2", 5}};
        // KEY1 has the flag 0x0002 without 0x0001, while the hidden key column that an open
        // accepts has both. So when it is read, no order has started yet that could own it.
        cases.push_back({"key column before any order",
                         ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, 1, 3, 5,
                                                    openPayload(cols, {{7, "K", "T", "NAME"}}), 7)});
    }
    // The header announces 65535 records and the payload holds four, so the reader has to stop at
    // the end of the reply and not at the announced count.
    cases.push_back({"more column records than the reply holds",
                     ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, 4, 65535, 5,
                                                openPayload(kCols, kOrders), 7)});
    // Two columns of kCols carry the flag 0x0001, but the list holds one order, so the second
    // flagged column has no order to belong to.
    cases.push_back({"more order records than orders",
                     ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, 4, 4, 5,
                                                openPayload(kCols, {kOrders[0]}), 7)});
    loginOk();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.seen.clear();
        const size_t before = allAfterLogin().size();
        server.reply(c.reply);
        server.reply(ScriptedServer::okReply(zen::REQ_CLOSE));
        EXPECT_EQ(open("rv"), 0);
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->subsystem, "ZENCDX"); // the work area's driver
        EXPECT_EQ(errors.seen[0]->subCode, zen::kErrInternal);
        EXPECT_EQ(errors.seen[0]->operation, "Open");
        const auto reqs = allAfterLogin();
        // Two more requests: the open and the close, and no go top between them. A refused open
        // sends no close because nothing was opened there; here the server has accepted the open,
        // and the table would stay open on it if the client just gave up.
        ASSERT_EQ(reqs.size(), before + 2);
        EXPECT_EQ(reqs[before].code(), zen::REQ_OPEN);
        EXPECT_EQ(reqs[before + 1].code(), zen::REQ_CLOSE);
        EXPECT_EQ(reqs[before + 1].plain.size(), 22u);
        EXPECT_EQ(reqs[before + 1].u16(8), 0u);
        EXPECT_EQ(zen::session().workAreaTable[0], nullptr);
        EXPECT_EQ(plat::areaByNumber(1), nullptr);
    }
}

// A reply that grants no rows gives a cache of one row: the open succeeds
// and the go top asks for one row.
TEST_F(OpenReplyTest, NoRowsGrantedCountsAsOne) {
    loginOk();
    server.reply(openReply(kCols, kOrders, 0));
    server.reply(drvtest::openGoTopReply());
    const uint16_t n = open("rv");
    ASSERT_EQ(n, 1);
    EXPECT_TRUE(errors.seen.empty());
    zen::ZenWorkArea* za = area(n);
    // A grant of 0 is raised to 1 in the cache size and in the rows of a batch, so neither of them
    // can be zero when buffers are sized or rows are asked for.
    EXPECT_EQ(za->cacheCfg.size, 1);
    EXPECT_EQ(za->rowsPerBatch, 1);
    const auto reqs = allAfterLogin();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_GO_TOP);
    EXPECT_EQ(reqs[1].u16(20), 1u);
}

// The thread's next-open cache values count word by word (0 and flags 256
// are "not given"), are lowered to the size, and are taken by the open.
TEST_F(OpenReplyTest, NextOpenCacheValuesMergeWordByWord) {
    loginOk();
    zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage();
    ASSERT_NE(ts, nullptr);
    // Given are the size 4, the seek rows 9 and the skip steps 2 and 3; the flags, the edge rows
    // and the other two steps are left to the defaults. The size is deliberately smaller than the
    // 9, so that both the merge and the lowering show.
    ts->nextCacheCfg = zen::ZenCacheCfg{zen::kCacheFlagsNotGiven, 4, 9, 0, {2, 0, 3, 0}};
    server.reply(openReply(kCols, kOrders, 20));
    server.reply(drvtest::openGoTopReply());
    const uint16_t n = open("rv");
    ASSERT_EQ(n, 1);
    const zen::AreaCacheCfg& c = area(n)->cacheCfg;
    EXPECT_EQ(c.flags, zen::kDefaultCacheCfg.flags);
    // The server grants 20 rows, but a grant can only lower the size, so the 4 asked for stays.
    EXPECT_EQ(c.size, 4);
    EXPECT_EQ(c.seekRows, 4);      // 9, lowered to the size
    EXPECT_EQ(c.topBottomRows, 1); // the default
    // The first and third steps are the ones given. The second and fourth come from the defaults,
    // and no step may end above the size of 4.
    EXPECT_EQ(std::vector<uint16_t>(c.skip, c.skip + 4), (std::vector<uint16_t>{2, 2, 3, 4}));
    EXPECT_EQ(allAfterLogin()[0].u16(20), 4u); // the size is what the open asks for
    // The open has used the values up and set them back to "not given", so they apply to one open
    // only, unlike the relation hint and the delayed append.
    EXPECT_EQ(ts->nextCacheCfg.flags, zen::kCacheFlagsNotGiven);
    EXPECT_EQ(ts->nextCacheCfg.size, 0);
    EXPECT_EQ(ts->nextCacheCfg.skip[0], 0);
}

// A table of a few hundred columns: the open reply is larger than the
// communication buffers, which grow to receive it and grow again for the
// work area's row batches; the order texts read from the reply stay
// whole, and the requests after it are exact.
TEST_F(OpenReplyTest, WideTableOpenKeepsItsOrderTexts) {
    loginOk();
    std::vector<Col> cols;
    std::vector<std::string> names;
    // All the names are made before the first column takes a pointer to one. If both were filled
    // in one loop, a growing vector would move the strings and leave the earlier pointers
    // dangling.
    for (int i = 0; i < 400; ++i) names.push_back("C" + std::to_string(i));
    for (int i = 0; i < 400; ++i) cols.push_back({0, zen::kTypeCharacter, 60, 0, names[size_t(i)].c_str()});
    // The two orders below need two flagged columns; the flags tie them to columns 0 and 1, though
    // their key expressions name neither.
    cols[0].flags = 0x0001;
    cols[1].flags = 0x0001;
    const std::vector<Ord> orders = {{4, "RV04", "RV", "TRANS_RV"}, {6, "RV06", "RV", "NR_KSEF+DTOS(DATA)"}};
    const Bytes reply = ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, 400, 400, 10,
                                                   openPayload(cols, orders), 7);
    // The premise of the test: if the buffers started out large enough, they would not have to
    // grow and the test would pass without showing anything.
    ASSERT_GT(reply.size(), zen::commBuffers().size);
    server.reply(reply);
    server.reply(drvtest::openGoTopReply());
    const uint16_t n = open("rv");
    ASSERT_EQ(n, 1);
    EXPECT_TRUE(errors.seen.empty());
    zen::ZenWorkArea* za = area(n);
    EXPECT_EQ(plat::FCOUNT(), 400);
    ASSERT_EQ(za->orderCount, 2);
    EXPECT_STREQ(za->orders[0].tag, "RV04");
    EXPECT_STREQ(za->orders[0].keyExpr, "TRANS_RV");
    EXPECT_STREQ(za->orders[1].tag, "RV06");
    EXPECT_STREQ(za->orders[1].bag, "RV");
    EXPECT_STREQ(za->orders[1].keyExpr, "NR_KSEF+DTOS(DATA)");
    EXPECT_EQ(za->orders[1].serverId, 6);
    EXPECT_EQ(za->orders[1].keyColumn, 1);
    // The buffers have to hold one full batch of rows, rows per batch times row size, or a later
    // move could bring more than they can take.
    EXPECT_GE(zen::commBuffers().size, static_cast<uint32_t>(za->rowsPerBatch) * static_cast<uint32_t>(za->rowSize));

    // The go top after the open and the close, byte for byte.
    const uint8_t edgeRows = static_cast<uint8_t>(za->cacheCfg.topBottomRows);
    server.reply(ScriptedServer::okReply(zen::REQ_CLOSE));
    EXPECT_EQ(plat::closeArea(n), plat::kSuccess);
    const auto reqs = allAfterLogin();
    ASSERT_EQ(reqs.size(), 3u);
    // Of the two sevens, the one at byte 4 is the request code of go top and the one at byte 6 is
    // the session id.
    const Bytes goTop = {0, 0, 0, 22, 7, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         edgeRows, 0};
    EXPECT_EQ(reqs[1].plain, goTop);
    const Bytes close = {0, 0, 0, 22, 4, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(reqs[2].plain, close);
}

// --- Table information and maintenance ---------------------------------------

TEST_F(OpenCloseTest, TableInformation) {
    loginOk();
    server.reply(openReply());
    server.reply(drvtest::openGoTopReply());
    const uint16_t n = open("data/rv");
    ASSERT_EQ(n, 1);
    plat::WorkArea* a = plat::areaByNumber(n);
    plat::Item v;
    EXPECT_EQ(a->table->dbInfo(a, 9, v), 0);
    EXPECT_EQ(v.asString(), ".DBF");
    EXPECT_EQ(a->table->dbInfo(a, 37, v), 0);
    EXPECT_EQ(v.asString(), ".DBT");
    EXPECT_EQ(a->table->dbInfo(a, 102, v), 0);
    EXPECT_EQ(v.asInt(), 5200);
    EXPECT_EQ(a->table->dbInfo(a, 10, v), 0);
    EXPECT_EQ(v.asString(), "data/rv");
    EXPECT_EQ(a->table->dbInfo(a, 36, v), 0);
    EXPECT_TRUE(v.asLogical());

    // The lock list: two record numbers appended to the array given.
    Bytes locks;
    put32(locks, 17);
    put32(locks, 42);
    server.reply(ScriptedServer::replyFrame(zen::REQ_LOCK_LIST + 1000, zen::RSP_OK, 2, 0, 0, locks, 7));
    // This code adds to the item it is given instead of replacing it, so the item must already be
    // an array.
    plat::Item list = plat::Item::array();
    EXPECT_EQ(a->table->dbInfo(a, 8, list), 0);
    ASSERT_EQ(list.asArray()->size(), 2u);
    EXPECT_EQ((*list.asArray())[0].asInt(), 17);
    EXPECT_EQ((*list.asArray())[1].asInt(), 42);
    const auto reqs = requestsAfterLogin();
    EXPECT_EQ(reqs.back().code(), zen::REQ_LOCK_LIST);
    EXPECT_EQ(reqs.back().plain.size(), 22u);

    // Field information: numeric columns are "N"; beyond the count fails.
    EXPECT_EQ(a->table->dbFieldInfo(a, 2, plat::kFieldInfoType, v), 0);
    EXPECT_EQ(v.asString(), "N");
    // Fields are numbered from 1 and the table has four, so 5 is the first number that fails.
    EXPECT_EQ(a->table->dbFieldInfo(a, 5, plat::kFieldInfoType, v), 1);
}

TEST_F(OpenCloseTest, RecordInformation) {
    loginOk();
    server.reply(openReply());
    server.reply(drvtest::openGoTopReply());
    ASSERT_EQ(open("rv", zen::kCdxDriverName, false), 1);
    plat::WorkArea* a = plat::areaByNumber(1);
    zen::ZenWorkArea* za = area(1);
    // The area stands on record 3 while the calls ask about record 9, so the answers show which of
    // the two was used.
    za->recNo = 3;
    plat::Item v;
    const size_t before = requestsAfterLogin().size();
    // Exclusive: locked without asking.
    EXPECT_EQ(a->table->dbRecInfo(a, plat::Item::integer(9), 2, v), 0);
    EXPECT_TRUE(v.asLogical());
    // Code 4: the current record whatever record is given.
    EXPECT_EQ(a->table->dbRecInfo(a, plat::Item::integer(9), 4, v), 0);
    EXPECT_EQ(v.asInt(), 3);
    EXPECT_EQ(requestsAfterLogin().size(), before);

    // Shared, no table lock: REQ_REC_INFO with the code and the record.
    za->flags1 |= zen::kAreaShared;
    // The answer is the first header number, 1 for yes, and the payload is empty.
    server.reply(ScriptedServer::replyFrame(zen::REQ_REC_INFO + 1000, zen::RSP_OK, 1, 0, 0, {}, 7));
    EXPECT_EQ(a->table->dbRecInfo(a, plat::Item::integer(9), 2, v), 0);
    EXPECT_TRUE(v.asLogical());
    const auto reqs = requestsAfterLogin();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().code(), zen::REQ_REC_INFO);
    EXPECT_EQ(reqs.back().u32(12), 2u);
    EXPECT_EQ(reqs.back().u32(22), 9u);
    EXPECT_EQ(reqs.back().plain.size(), 26u);
}

TEST_F(OpenCloseTest, ZapOnSharedAreaFailsAndSendsNothing) {
    loginOk();
    server.reply(openReply());
    server.reply(drvtest::openGoTopReply());
    ASSERT_EQ(open("rv"), 1);
    plat::WorkArea* a = plat::areaByNumber(1);
    EXPECT_NE(a->table->dbZap(a), 0);
    ASSERT_EQ(errors.seen.size(), 1u);
    const plat::ErrorObject* e = errors.seen[0].get();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->subCode, zen::kErrExclusiveRequired);
    EXPECT_EQ(e->operation, "dbZap");
    EXPECT_NE(e->description.find("Cannot zap SHARED table"), std::string::npos);
    // The single request is the open, so the zap was refused in the client and never reached the
    // server.
    EXPECT_EQ(requestsAfterLogin().size(), 1u);
}

TEST_F(OpenCloseTest, ZapOnExclusiveAreaSendsTheRequest) {
    loginOk();
    server.reply(openReply());
    server.reply(drvtest::openGoTopReply());
    ASSERT_EQ(open("rv", zen::kCdxDriverName, false), 1);
    plat::WorkArea* a = plat::areaByNumber(1);
    server.reply(ScriptedServer::okReply(zen::REQ_ZAP));
    // Queued second because the zap moves to the top by itself once the server has confirmed it;
    // that go top needs its own reply.
    server.reply(drvtest::openGoTopReply());
    EXPECT_EQ(a->table->dbZap(a), 0);
    const auto reqs = requestsAfterLogin();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_ZAP);
    EXPECT_EQ(reqs[1].plain.size(), 22u);
    EXPECT_EQ(reqs[2].code(), zen::REQ_GO_TOP); // the zap ends at the top
    // After the zap the table is empty, so the area stands on the phantom record, which is number
    // 1 as there are no records before it.
    EXPECT_EQ(area(1)->recNo, 1);
    EXPECT_EQ(area(1)->phantom, 1);
}

TEST_F(OpenCloseTest, ExistsNamesTheBagUnderZencdxAndTheOrderUnderZenntx) {
    loginOk();
    // index is the name as a program gives it, with folder and extension. The client cuts it to
    // the bare name, "RV" or "RV04", and puts it into the text that its driver uses: the last of
    // six for the bag, the one before it for the order.
    struct Case {
        const char* driver;
        const char* index;
        const char* order;
        const char* bag;
    } cases[] = {{zen::kCdxDriverName, "data\\RV.IDX", "", "RV"}, {zen::kNtxDriverName, "data\\RV04.NTX", "RV04", ""}};
    for (const Case& c : cases) {
        server.reply(ScriptedServer::replyFrame(zen::REQ_INDEX_INFO + 1000, zen::RSP_OK, 1, 0, 0, {}, 7));
        plat::Driver* d = plat::findDriver(c.driver);
        // The return value is a status and not a logical: 0 means that it exists, and 1 that it
        // does not, as in the check without an index further down.
        EXPECT_EQ(d->table.dbExists(d, plat::Item::string("rv"), plat::Item::string(c.index), 0), 0) << c.driver;
        const auto req = requestsAfterLogin().back();
        EXPECT_EQ(req.code(), zen::REQ_INDEX_INFO);
        Bytes want;
        putText(want, "");
        putText(want, "rv");
        putText(want, "");
        putText(want, "");
        putText(want, c.order);
        putText(want, c.bag);
        EXPECT_EQ(Bytes(req.plain.begin() + 22, req.plain.end()), want) << c.driver;
    }
    // Without an index: REQ_TABLE_EXISTS, answered by RSP_ANSWER.
    server.reply(ScriptedServer::replyFrame(zen::REQ_TABLE_EXISTS + 1000, zen::RSP_OK, 0, 0, 0, {}, 7));
    plat::Driver* d = plat::findDriver(zen::kCdxDriverName);
    EXPECT_EQ(d->table.dbExists(d, plat::Item::string("rv"), plat::Item(), 0), 1);
    EXPECT_EQ(requestsAfterLogin().back().code(), zen::REQ_TABLE_EXISTS);
}

TEST_F(OpenCloseTest, DropWithoutSessionRaisesNotConnected) {
    plat::Driver* d = plat::findDriver(zen::kCdxDriverName);
    // A drop without a session raises an error, where an open in the same state only sets NETERR.
    // The error comes from the subsystem "NET" and not from the driver.
    EXPECT_EQ(d->table.dbDrop(d, plat::Item::string("rv"), plat::Item(), 0), 1);
    ASSERT_EQ(errors.seen.size(), 1u);
    const plat::ErrorObject* e = errors.seen[0].get();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->subsystem, "NET");
    EXPECT_EQ(e->subCode, zen::kErrNotConnected);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(OpenCloseTest, DriverInformationDiffersByDriver) {
    plat::Item v;
    plat::Driver* cdx = plat::findDriver(zen::kCdxDriverName);
    plat::Driver* ntx = plat::findDriver(zen::kNtxDriverName);
    // The same code gives true for one driver and false for the other, and no login is needed to
    // ask. The calls go through each driver's own table with that driver as argument.
    EXPECT_EQ(cdx->table.dbRddInfo(cdx, 21, 0, v), 0);
    EXPECT_TRUE(v.asLogical());
    EXPECT_EQ(ntx->table.dbRddInfo(ntx, 21, 0, v), 0);
    EXPECT_FALSE(v.asLogical());
    EXPECT_EQ(ntx->table.dbRddInfo(ntx, 16, 0, v), 0);
    EXPECT_EQ(v.asInt(), 2);
    // The driver's exit forgets its id.
    EXPECT_EQ(ntx->table.dbExit(ntx), 0);
    EXPECT_EQ(zen::ntxDriverId(), zen::kNoDriverId);
    // Each driver keeps its own id, so the exit of one must leave the other registered.
    EXPECT_NE(zen::cdxDriverId(), zen::kNoDriverId);
}

TEST(ItemToLong, RoundsDoublesAndReadsOtherNumbers) {
    // Halves are rounded away from zero, in both directions: 2.5 gives 3 and -2.5 gives -3. Adding
    // 0.5 and cutting off the fraction would turn -2.5 into -2, and rounding halves to even would
    // give 2 and -2.
    EXPECT_EQ(zen::itemToLong(plat::Item::dbl(2.5)), 3);
    EXPECT_EQ(zen::itemToLong(plat::Item::dbl(-2.5)), -3);
    EXPECT_EQ(zen::itemToLong(plat::Item::dbl(1.4)), 1);
    EXPECT_EQ(zen::itemToLong(plat::Item::integer(7)), 7);
}

} // namespace
