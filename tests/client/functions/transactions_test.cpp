// The transaction functions against the scripted server after a scripted
// login: the bytes of every request, the refusals and failed exchanges, the
// write-back of the work areas before each request and the re-read of the
// touched rows after a rollback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/common/settings.h"
#include "client/driver/row_cache.h"
#include "client/driver/work_area.h"
#include "client/functions/library.h"
#include "client/functions/transactions.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"
#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/functions/library_driver_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::CapturedFrame;
using zen::testing::ScriptedServer;

// The id goes both into the request frames the tests expect and into the replies they script, so
// the two sides have to agree on it.
constexpr int16_t kSessionId = 7;

// A request frame as the client must send it: the length (big-endian),
// code, session id, no work area, flags, three zero parameters, payload.
Bytes requestBytes(uint16_t code, uint16_t flags = 0, const Bytes& payload = {}) {
    Bytes b;
    const uint32_t length = static_cast<uint32_t>(zen::kHeaderSize + payload.size());
    // Shifts of 24, 16, 8 and 0 put the most significant byte first; a length of 26, for example,
    // becomes 0, 0, 0, 26.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(length >> shift));
    drvtest::put16(b, code);
    drvtest::put16(b, static_cast<uint16_t>(kSessionId));
    drvtest::put16(b, static_cast<uint16_t>(zen::kNoAreaIndex));
    drvtest::put16(b, flags);
    // Zero-fills the rest of the header after the flags. This has to come before the payload is
    // inserted, or the payload would start inside the header.
    b.resize(zen::kHeaderSize, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The argument is the time-out as it travels, which need not be the one the caller passed: in the
// table below 50 is expected as 100, 0 stays 0 and 1234.7 loses its fraction.
Bytes beginBytes(int32_t timeout) {
    Bytes p;
    drvtest::put32(p, static_cast<uint32_t>(timeout));
    return requestBytes(zen::REQ_TRX_BEGIN, 0, p);
}

// A refusal: resultA 1 and the server's text at byte 22.
Bytes refusedReply(uint16_t code, const std::string& text) {
    Bytes p(text.begin(), text.end());
    p.push_back(0);
    // The status is still RSP_OK, so a refusal counts as a completed exchange. That sets it apart
    // from failReply, which makes the client raise an error.
    return ScriptedServer::replyFrame(static_cast<uint16_t>(code + zen::kReplyCodeOffset), zen::RSP_OK, 1, 0, 0, p,
                                      kSessionId);
}

// Answers a record write with the number of the written record as payload; RSP_HAS_RECNO is set in
// the flags to go with it.
Bytes recNoReply(uint16_t code, int32_t recNo) {
    Bytes p;
    drvtest::put32(p, static_cast<uint32_t>(recNo));
    return ScriptedServer::replyFrame(static_cast<uint16_t>(code + zen::kReplyCodeOffset),
                                      zen::RSP_OK | zen::RSP_HAS_RECNO, 0, 0, 0, p, kSessionId);
}

// NAME C10.
Bytes openReply() {
    Bytes p;
    drvtest::putColumnRecord(p, 0, zen::kTypeCharacter, 10, 0, 0, "NAME");
    drvtest::put16(p, 0); // no orders
    return ScriptedServer::replyFrame(zen::REQ_OPEN + zen::kReplyCodeOffset, zen::RSP_OK, 1, 1, 5, p, kSessionId);
}

class TransactionsTest : public drvtest::LibraryDriverTest {
protected:
    // Moves base past the login traffic, so that sent() starts with the first request of the test
    // itself.
    void loggedIn() {
        scriptLogin();
        base = server.requests().size();
    }

    // The requests after the login (and the opens that followed it).

    // Opens the one-column table exclusively (appends stay local until
    // their write) in a new area; the requests so far are not counted.
    zen::ZenWorkArea* openTable(const char* name) {
        // Opening makes two exchanges, the open and then a go top, so both replies are queued in
        // that order before openArea runs.
        server.reply(openReply());
        server.reply(drvtest::openGoTopReply());
        plat::OpenInfo info;
        info.table = name;
        info.shared = false;
        const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
        EXPECT_NE(n, 0);
        // A gtest ASSERT cannot be used in a function that returns a value, so a failed open comes
        // back as a null pointer and the callers assert on it.
        zen::ZenWorkArea* a = zen::asZenArea(plat::areaByNumber(n));
        // With 50 records in the table, an appended one is number 51, the number the scripted
        // write replies carry.
        if (a) a->lastRecCount = 50;
        base = server.requests().size();
        return a;
    }

    // Expects exactly one error since the last check and then empties the list, so each failing
    // call needs its own expectError before the next one. Subsystem, code and operation must match
    // whole; detail only has to occur somewhere in the description.
    void expectError(const char* subsystem, uint16_t code, const std::string& operation, const std::string& detail) {
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->subsystem, subsystem);
        EXPECT_EQ(errors.seen[0]->subCode, code);
        EXPECT_EQ(errors.seen[0]->operation, operation);
        EXPECT_EQ(errors.seen[0]->description.find(detail) != std::string::npos, true)
            << errors.seen[0]->description;
        errors.seen.clear();
    }

};

TEST_F(TransactionsTest, EveryRequestIsSentByteForByte) {
    loggedIn();
    struct Case {
        const char* function;
        std::vector<plat::Item> args;
        Bytes expected;
    };
    // The order matters because the session carries over from case to case: each begin is closed
    // by a commit or rollback before the next, since a begin inside a transaction would raise and
    // send nothing. No replies are scripted, so the server's default answer serves as acceptance.
    const std::vector<Case> cases = {
        {"ZenTrBegin", {plat::Item::integer(50)}, beginBytes(100)},
        {"ZenTrComm", {}, requestBytes(zen::REQ_TRX_COMMIT)},
        {"ZenTrBegin", {plat::Item::integer(0)}, beginBytes(0)},
        {"ZenTrRoll", {}, requestBytes(zen::REQ_TRX_ROLLBACK)},
        {"ZenTrBegin", {plat::Item::dbl(1234.7)}, beginBytes(1234)},
        {"ZenTrComm", {}, requestBytes(zen::REQ_TRX_COMMIT)},
        {"ZenTrMode", {plat::Item::integer(0)}, requestBytes(zen::REQ_TRX_MODE, 0)},
    };
    for (const Case& c : cases) {
        const size_t before = server.requests().size();
        call(c.function, c.args);
        const std::vector<CapturedFrame> all = server.requests();
        // Exactly one new frame per call; without this stop, back() could be the frame of an
        // earlier case.
        ASSERT_EQ(all.size(), before + 1) << c.function;
        EXPECT_EQ(all.back().plain, c.expected) << c.function;
    }
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_FALSE(call("ZenInTrans").asLogical());
    EXPECT_EQ(call("ZenTrState").asInt(), 0);
}

TEST_F(TransactionsTest, BeginAndCommitKeepTheSessionState) {
    loggedIn();
    EXPECT_TRUE(call("ZenTrBegin", {plat::Item::integer(0)}).isNil());
    EXPECT_TRUE(call("ZenInTrans").asLogical());
    // A second begin raises and sends nothing.
    call("ZenTrBegin", {plat::Item::integer(5)});
    expectError("ZEN", zen::kErrGeneral, "ZenTrBegin", "Already in transaction");
    // Still only the first begin.
    EXPECT_EQ(sent().size(), 1u);
    call("ZenTrComm");
    EXPECT_FALSE(call("ZenInTrans").asLogical());
    // No transaction: commit raises, rollback does nothing; neither sends.
    call("ZenTrComm");
    expectError("ZEN", zen::kErrGeneral, "ZenTrComm", "No active transaction");
    call("ZenTrRoll");
    EXPECT_TRUE(errors.seen.empty());
    // One begin and one commit; the three calls that had nothing to do added no frame.
    EXPECT_EQ(sent().size(), 2u);
}

// Each of the three requests is refused in turn. A refusal is reported through ZenTrState and
// leaves the session outside a transaction, even when it was the commit or the rollback that was
// refused.
TEST_F(TransactionsTest, RefusalsSetStateOneWithoutRaising) {
    loggedIn();
    server.reply(refusedReply(zen::REQ_TRX_BEGIN, "no transactions today"));
    call("ZenTrBegin", {plat::Item::integer(10)});
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(call("ZenTrState").asInt(), 1);
    EXPECT_FALSE(call("ZenInTrans").asLogical());
    EXPECT_EQ(zen::session().lastServerText, "no transactions today");

    // An accepted begin sets the state back to 0, so the 1 seen after the commit must come from
    // the commit's own refusal.
    call("ZenTrBegin", {plat::Item::integer(10)});
    EXPECT_EQ(call("ZenTrState").asInt(), 0);
    server.reply(refusedReply(zen::REQ_TRX_COMMIT, "commit refused"));
    call("ZenTrComm");
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(call("ZenTrState").asInt(), 1);
    EXPECT_FALSE(call("ZenInTrans").asLogical());
    EXPECT_EQ(zen::session().lastServerText, "commit refused");

    call("ZenTrBegin", {plat::Item::integer(10)});
    // A marker that would be overwritten if the rollback stored the server's text as begin and
    // commit do.
    zen::session().lastServerText = "kept";
    server.reply(refusedReply(zen::REQ_TRX_ROLLBACK, "rollback refused"));
    call("ZenTrRoll");
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(call("ZenTrState").asInt(), 1);
    EXPECT_FALSE(call("ZenInTrans").asLogical());
    EXPECT_EQ(zen::session().lastServerText, "kept") << "a refused rollback stores no text";
}

TEST_F(TransactionsTest, ArgumentsAndConnectionAreCheckedBeforeAnythingIsSent) {
    // Before any login: no request buffer exists, nothing is written.
    call("ZenTrBegin", {plat::Item::integer(0)});
    expectError("NET", zen::kErrNotConnected, "", "");
    for (const char* name : {"ZenTrComm", "ZenTrRoll"}) {
        call(name);
        expectError("NET", zen::kErrNotConnected, "", "");
    }
    EXPECT_TRUE(call("ZenTrMode", {plat::Item::integer(1)}).isNil());
    expectError("NET", zen::kErrNotConnected, "", "");
    // The mode is not changed locally when the call fails for want of a connection.
    EXPECT_EQ(zen::zenSettings().trMode.load(), 0);
    EXPECT_EQ(call("ZenTrState").asInt(), 0);
    EXPECT_FALSE(call("ZenInTrans").asLogical());

    loggedIn();
    // No argument, an argument of the wrong type, and one argument too many; both functions take
    // exactly one number.
    const std::vector<std::vector<plat::Item>> bad = {
        {}, {plat::Item::string("10")}, {plat::Item::integer(1), plat::Item::integer(2)}};
    for (const auto& args : bad) {
        call("ZenTrBegin", args);
        expectError("ZEN", zen::kErrInvalidParameters, "ZenTrBegin", "");
        call("ZenTrMode", args);
        expectError("ZEN", zen::kErrInvalidParameters, "ZenTrMode", "");
    }
    // One value below zero and one above the largest 32-bit signed integer, 2147483647, which the
    // four-byte time-out field could not carry.
    for (plat::Item timeout : {plat::Item::integer(-1), plat::Item::dbl(3e10)}) {
        call("ZenTrBegin", {timeout});
        expectError("ZEN", zen::kErrInvalidParameters, "ZenTrBegin", "Timeout value");
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(call("ZenInTrans").asLogical());
}

// ZenTrMode returns the previous mode. Switching to automatic outside a transaction also sends a
// begin with time-out 0, after the mode request.
TEST_F(TransactionsTest, AutomaticModeBeginsAndStaysInTransaction) {
    loggedIn();
    EXPECT_EQ(call("ZenTrMode", {plat::Item::integer(1)}).asInt(), 0);
    EXPECT_TRUE(call("ZenInTrans").asLogical());
    {
        const auto reqs = sent();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].plain, requestBytes(zen::REQ_TRX_MODE, 1));
        EXPECT_EQ(reqs[1].plain, beginBytes(0));
    }
    // Already in a transaction: the mode request alone.
    EXPECT_EQ(call("ZenTrMode", {plat::Item::integer(7)}).asInt(), 1);
    EXPECT_EQ(sent().size(), 3u);
    call("ZenTrComm");
    EXPECT_TRUE(call("ZenInTrans").asLogical());
    call("ZenTrRoll");
    EXPECT_TRUE(call("ZenInTrans").asLogical());
    // Leaving automatic mode does not end the open transaction: the commit that follows raises no
    // error, and only after it is the session outside one.
    EXPECT_EQ(call("ZenTrMode", {plat::Item::integer(0)}).asInt(), 1);
    call("ZenTrComm");
    EXPECT_FALSE(call("ZenInTrans").asLogical());
    EXPECT_TRUE(errors.seen.empty());

    // A failed mode request changes nothing and answers nothing.
    server.reply(ScriptedServer::failReply(zen::REQ_TRX_MODE, "no mode"));
    EXPECT_TRUE(call("ZenTrMode", {plat::Item::integer(1)}).isNil());
    expectError("SRV", zen::kErrServer, "ChkRspErr", "no mode");
    EXPECT_EQ(zen::zenSettings().trMode.load(), 0);
    EXPECT_FALSE(call("ZenInTrans").asLogical());
}

// Unlike a refusal, a commit answered by a failure reply raises an error, keeps the transaction
// open and does not touch ZenTrState, so the caller can try again.
TEST_F(TransactionsTest, AFailedExchangeLeavesTheStateAsItWas) {
    loggedIn();
    call("ZenTrBegin", {plat::Item::integer(0)});
    server.reply(ScriptedServer::failReply(zen::REQ_TRX_COMMIT, "broken"));
    call("ZenTrComm");
    expectError("SRV", zen::kErrServer, "ChkRspErr", "broken");
    EXPECT_TRUE(call("ZenInTrans").asLogical());
    EXPECT_EQ(call("ZenTrState").asInt(), 0);
    // The connection lost at the rollback: the session reset ends it.
    server.closeConnection();
    call("ZenTrRoll");
    // Only the first error is checked here, because a lost connection may raise more than one.
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(errors.seen[0]->subsystem, "NET");
    errors.seen.clear();
    EXPECT_FALSE(zen::session().connected);
    EXPECT_FALSE(call("ZenInTrans").asLogical());
}

// A refusal whose text is missing or has no terminator inside the reply is
// a short reply: "ZEN" 1255, and the state stays as after a failed exchange.
TEST_F(TransactionsTest, ARefusalShortOfItsTextIsRefused) {
    loggedIn();
    const auto bare = [](uint16_t code, const Bytes& payload) {
        return ScriptedServer::replyFrame(static_cast<uint16_t>(code + zen::kReplyCodeOffset), zen::RSP_OK, 1, 0, 0,
                                          payload, kSessionId);
    };
    zen::session().lastServerText = "kept";
    server.reply(bare(zen::REQ_TRX_BEGIN, {}));
    call("ZenTrBegin", {plat::Item::integer(0)});
    expectError("ZEN", zen::kErrInternal, "ZenTrBegin", "");
    EXPECT_EQ(call("ZenTrState").asInt(), 0);
    EXPECT_FALSE(call("ZenInTrans").asLogical());
    EXPECT_EQ(zen::session().lastServerText, "kept");

    call("ZenTrBegin", {plat::Item::integer(0)});
    ASSERT_TRUE(call("ZenInTrans").asLogical());
    server.reply(bare(zen::REQ_TRX_COMMIT, Bytes{'n', 'o'}));
    call("ZenTrComm");
    expectError("ZEN", zen::kErrInternal, "ZenTrComm", "");
    EXPECT_EQ(call("ZenTrState").asInt(), 0);
    EXPECT_TRUE(call("ZenInTrans").asLogical());
    EXPECT_EQ(zen::session().lastServerText, "kept");
    // A refusal's text longer than the server text keeps its first 250
    // characters.
    server.reply(refusedReply(zen::REQ_TRX_COMMIT, std::string(300, 'r')));
    call("ZenTrComm");
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(call("ZenTrState").asInt(), 1);
    EXPECT_EQ(zen::session().lastServerText, std::string(250, 'r'));
}

TEST_F(TransactionsTest, UnsentChangesAreWrittenBackBeforeEachRequest) {
    loggedIn();
    zen::ZenWorkArea* first = openTable("first");
    zen::ZenWorkArea* second = openTable("second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Area 1 gets an appended record; area 2 (current) stays cold.
    plat::DBSELECTAREA(1);
    plat::DBAPPEND();
    plat::FIELDPUT(1, plat::Item::string("abc"));
    plat::DBSELECTAREA(2);
    EXPECT_NE(first->flags1 & zen::kAreaHot, 0);
    EXPECT_NE(first->flags1 & zen::kAreaChangedByAppend, 0);
    // A single write reply is enough, since the second area has nothing to write.
    server.reply(recNoReply(zen::REQ_WRITE_RECORD, 51));
    call("ZenTrBegin", {plat::Item::integer(0)});
    EXPECT_TRUE(errors.seen.empty());
    {
        const auto reqs = sent();
        // The write goes out ahead of the begin, so the appended record is stored before the
        // transaction starts.
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].code(), zen::REQ_WRITE_RECORD);
        EXPECT_EQ(reqs[0].u16(8), 0) << "written from area 1 (index 0)";
        EXPECT_EQ(reqs[1].plain, beginBytes(0));
    }
    EXPECT_EQ(plat::SELECT(), 2) << "the current area is selected again";
    EXPECT_EQ(first->flags1 & (zen::kAreaHot | zen::kAreaChangedByAppend), 0) << "begin clears the marks";

    // A refused write-back ends the function before its request; the
    // current area is the one it was.
    plat::DBSELECTAREA(1);
    // This time an existing record is changed, so the put mark is expected rather than the append
    // mark.
    plat::FIELDPUT(1, plat::Item::string("xyz"));
    plat::DBSELECTAREA(2);
    server.reply(ScriptedServer::failReply(zen::REQ_WRITE_RECORD, "record is locked"));
    call("ZenTrComm");
    ASSERT_FALSE(errors.seen.empty());
    errors.seen.clear();
    // The last frame is the write, which proves that no commit followed it.
    EXPECT_EQ(sent().back().code(), zen::REQ_WRITE_RECORD);
    EXPECT_EQ(plat::SELECT(), 2);
    EXPECT_TRUE(call("ZenInTrans").asLogical());
    // The kept mark is what lets the next commit find the change and send it again.
    EXPECT_NE(first->flags1 & zen::kAreaChangedByPut, 0) << "the marks stay after a failed write-back";

    // The next commit writes the change back, then commits.
    server.reply(recNoReply(zen::REQ_WRITE_RECORD, 51));
    // Counting starts afresh, leaving out the begin and the failed write from above.
    base = server.requests().size();
    call("ZenTrComm");
    EXPECT_TRUE(errors.seen.empty());
    {
        const auto reqs = sent();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].code(), zen::REQ_WRITE_RECORD);
        EXPECT_EQ(reqs[1].plain, requestBytes(zen::REQ_TRX_COMMIT));
    }
    // A negative time-out: the write-back happens, then the time-out is
    // refused.
    plat::DBSELECTAREA(1);
    plat::FIELDPUT(1, plat::Item::string("neg"));
    server.reply(recNoReply(zen::REQ_WRITE_RECORD, 51));
    base = server.requests().size();
    // The preceding commit closed the transaction, so this begin gets as far as the time-out check
    // instead of failing as a second begin.
    call("ZenTrBegin", {plat::Item::integer(-1)});
    expectError("ZEN", zen::kErrInvalidParameters, "ZenTrBegin", "Timeout value");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].code(), zen::REQ_WRITE_RECORD);
}

// The re-read after a rollback fetches the record from the server even
// when its row is cached and the cache may serve a go to: the cached rows
// predate the rollback.
TEST_F(TransactionsTest, RollbackEmptiesTheRowCacheBeforeTheReread) {
    loggedIn();
    zen::ZenWorkArea* a = openTable("goods");
    ASSERT_NE(a, nullptr);
    a->cacheCfg.flags |= 0x0010; // a go to a cached record is served from the cache
    const auto rowOf = [](int32_t recNo, const std::string& name) {
        return drvtest::wireRow(recNo, {1}, drvtest::shortText(name));
    };
    const auto batch = [&](uint16_t code, const std::vector<Bytes>& rows) {
        Bytes p;
        drvtest::put32(p, 9);
        for (const Bytes& r : rows) p.insert(p.end(), r.begin(), r.end());
        return ScriptedServer::replyFrame(static_cast<uint16_t>(code + zen::kReplyCodeOffset), zen::RSP_OK, 0, 4,
                                          static_cast<uint16_t>(rows.size()), p, kSessionId);
    };
    call("ZenTrBegin", {plat::Item::integer(0)});
    server.reply(batch(zen::REQ_GO_TOP, {rowOf(1, "ann")}));
    plat::DBGOTOP();
    plat::FIELDPUT(1, plat::Item::string("changed"));
    server.reply(batch(zen::REQ_GO_TOP, {rowOf(1, "changed"), rowOf(2, "bob")}));
    plat::DBGOTOP(); // the change travels with the go top, whose rows are cached
    EXPECT_EQ(plat::FIELDGET(1).asString(), "changed   ");
    base = server.requests().size();
    server.reply(ScriptedServer::okReply(zen::REQ_TRX_ROLLBACK));
    server.reply(batch(zen::REQ_GO_TO, {rowOf(1, "ann")}));
    call("ZenTrRoll");
    for (const plat::ErrorPtr& e : errors.seen) ADD_FAILURE() << e->subCode << " " << e->operation << " " << e->description;
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_TRX_ROLLBACK);
    EXPECT_EQ(reqs[1].code(), zen::REQ_GO_TO);
    EXPECT_EQ(reqs[1].u32(22), 1u);
    EXPECT_EQ(plat::RECNO(), 1u);
    EXPECT_EQ(plat::FIELDGET(1).asString(), "ann       ");
}

TEST_F(TransactionsTest, RollbackRereadsOnlyTheAreasItTouched) {
    loggedIn();
    zen::ZenWorkArea* first = openTable("first");
    zen::ZenWorkArea* second = openTable("second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The begin comes before the append, so the new record is still unsent when the rollback is
    // called and has to be written first.
    call("ZenTrBegin", {plat::Item::integer(0)});
    plat::DBSELECTAREA(1);
    plat::DBAPPEND();
    plat::FIELDPUT(1, plat::Item::string("gone"));
    plat::DBSELECTAREA(2);
    base = server.requests().size();
    // The replies are queued in the order the rollback uses them: the write-back of area 1, the
    // rollback itself, then the re-read of the touched row.
    server.reply(recNoReply(zen::REQ_WRITE_RECORD, 51));
    server.reply(ScriptedServer::okReply(zen::REQ_TRX_ROLLBACK));
    // The row is gone on the server: the go to finds end of file.
    server.reply(ScriptedServer::replyFrame(zen::REQ_GO_TO + zen::kReplyCodeOffset,
                                            zen::RSP_OK | zen::RSP_AT_END, 0, 4, 0, {0, 0, 0, 0}, kSessionId));
    call("ZenTrRoll");
    // Prints each unexpected error in full, which tells more than a failed check for an empty
    // list.
    for (const plat::ErrorPtr& e : errors.seen) ADD_FAILURE() << e->subCode << " " << e->operation << " " << e->description;
    const auto reqs = sent();
    // Three frames also prove that area 2, which had no changes, was not read again.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_WRITE_RECORD);
    EXPECT_EQ(reqs[1].plain, requestBytes(zen::REQ_TRX_ROLLBACK));
    EXPECT_EQ(reqs[2].code(), zen::REQ_GO_TO);
    // Byte 8 follows the length, code and session id and holds the zero-based area index, so area
    // 1 appears as 0.
    EXPECT_EQ(reqs[2].u16(8), 0) << "area 1 only";
    EXPECT_EQ(reqs[2].u32(22), 51u) << "its current record number";
    // Neither change mark may survive, or a later request would try to write the rolled-back
    // record again.
    EXPECT_EQ(first->flags1 & (zen::kAreaChangedByAppend | zen::kAreaChangedByPut), 0);
    EXPECT_EQ(plat::SELECT(), 2);
    EXPECT_FALSE(call("ZenInTrans").asLogical());
    EXPECT_EQ(call("ZenTrState").asInt(), 0);
}

} // namespace
