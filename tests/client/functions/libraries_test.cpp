// Server libraries, performance options and diagnostics against the
// scripted server: the bytes of every request, the replies that fail a
// load or unload, short and hostile replies, the growth of the buffers
// before a large library request, and the functions that send nothing
// without a session.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/driver/work_area.h"
#include "client/functions/libraries.h"
#include "client/functions/library.h"
#include "client/session/comm_buffers.h"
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

// The session number stamped on the scripted replies and expected in every request header. The
// byte comparisons hold only while it equals the number the scripted login gives the client.
constexpr int16_t kSessionId = 7;

// Builds the complete plain frame a call should have sent, so a test compares header and payload
// in one go. The length comes first, most significant byte first, and counts the header too: the
// six payload bytes of "MYLIB" with its terminator give kHeaderSize + 6. Requests that concern no
// work area keep the default area.
Bytes requestBytes(uint16_t code, uint32_t paramA = 0, uint32_t paramB = 0, const Bytes& payload = {},
                   int16_t area = zen::kNoAreaIndex) {
    Bytes b;
    const uint32_t length = static_cast<uint32_t>(zen::kHeaderSize + payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(length >> shift));
    drvtest::put16(b, code);
    drvtest::put16(b, static_cast<uint16_t>(kSessionId));
    drvtest::put16(b, static_cast<uint16_t>(area));
    drvtest::put16(b, 0);
    drvtest::put32(b, paramA);
    drvtest::put32(b, paramB);
    // Zero-fills the rest of the header so that the payload starts at exactly kHeaderSize. It has
    // to come before the insert, because a resize to this size afterwards would cut the payload
    // off.
    b.resize(zen::kHeaderSize, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The status is RSP_OK even for replies that mean failure: a refused load or free is told by a and
// b (resultA and resultB) and by the payload. A reply is queued before the call that consumes it.
Bytes reply(uint16_t code, int32_t a, uint32_t b, const Bytes& payload = {}) {
    return ScriptedServer::replyFrame(static_cast<uint16_t>(code + zen::kReplyCodeOffset), zen::RSP_OK, a, b, 0,
                                      payload, kSessionId);
}

// The cast keeps the bit pattern of a negative value, so -17 travels as 0xFFFFFFEF.
Bytes i32(int32_t v) {
    Bytes b;
    drvtest::put32(b, static_cast<uint32_t>(v));
    return b;
}

// An empty string still gives one zero byte, which is how an absent text holds its place in a
// payload.
Bytes text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// Joins the parts in order with no padding or separators, so each part must bring its own length
// or terminator.
Bytes cat(std::vector<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Describes a table with the single character column NAME, 10 wide. An open also asks for the
// first record, so this reply has to be followed in the queue by openGoTopReply().
Bytes openReply() {
    Bytes p;
    drvtest::putColumnRecord(p, 0, zen::kTypeCharacter, 10, 0, 0, "NAME");
    drvtest::put16(p, 0);
    return ScriptedServer::replyFrame(zen::REQ_OPEN + zen::kReplyCodeOffset, zen::RSP_OK, 1, 1, 5, p, kSessionId);
}

plat::Item num(int64_t v) { return plat::Item::longNum(v); }
plat::Item str(const std::string& s) { return plat::Item::string(s); }

// A test that needs a session calls loggedIn() first; one that leaves it out runs the functions
// unconnected. base marks the first request that counts, so sent() leaves out the login and
// whatever came before the last clearSent() or openTable().
class LibrariesTest : public drvtest::LibraryDriverTest {
protected:
    void SetUp() override {
        LibraryDriverTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it is checked here
        // before going on with a half-built fixture.
        if (HasFatalFailure()) return;
        zen::testing::resetLastLibError();
    }
    void TearDown() override {
        // These settings outlive a test. They go back to the values the tests count on at their
        // start, such as the true that the first ZenSetKWT call answers as the value before it.
        zen::ZenSettings& s = zen::zenSettings();
        s.perfRec.store(0);
        s.setKWT.store(1);
        s.logTVal.store(1);
        zen::testing::resetLastLibError();
        LibraryDriverTest::TearDown();
    }

    // Moves base past the login's own requests, so that s[0] in a test is the first request of the
    // function under test.
    void loggedIn() {
        scriptLogin();
        base = server.requests().size();
    }
    // Hides the base fixture's sent() and gives the plain bytes instead of captured frames, ready
    // to compare with requestBytes(). It is a copy: requests made later do not appear in it.
    std::vector<Bytes> sent() const {
        std::vector<Bytes> out;
        const std::vector<CapturedFrame> all = server.requests();
        for (size_t i = base; i < all.size(); ++i) out.push_back(all[i].plain);
        return out;
    }
    void clearSent() { base = server.requests().size(); }

    // Queues the open reply and then the go top reply, in the order the driver asks for them.
    // Moving base afterwards drops the open's requests from sent(), and also those made earlier in
    // the test. A failed open is recorded but does not stop the test, so the caller checks the
    // pointer for null.
    zen::ZenWorkArea* openTable(const char* name) {
        server.reply(openReply());
        server.reply(drvtest::openGoTopReply());
        plat::OpenInfo info;
        info.table = name;
        const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
        EXPECT_NE(n, 0);
        base = server.requests().size();
        return zen::asZenArea(plat::areaByNumber(n));
    }

    // Requires exactly one error since the last check and then clears the list, so each expected
    // error must be checked before the next one is provoked. With another count the ASSERT returns
    // early and leaves the list as it was.
    void expectError(const char* subsystem, uint16_t code, const std::string& operation,
                     const std::string& description) {
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->subsystem, subsystem);
        EXPECT_EQ(errors.seen[0]->subCode, code);
        EXPECT_EQ(errors.seen[0]->operation, operation);
        EXPECT_EQ(errors.seen[0]->description, description);
        errors.seen.clear();
    }

};

TEST_F(LibrariesTest, LoadAndFreeByteForByteAndTheLastError) {
    loggedIn();
    // Not loaded: handle 0, the server's code kept.
    server.reply(reply(zen::REQ_LIB_LOAD, 0, 0, i32(-17)));
    EXPECT_EQ(call("ZenLibLoad", {str("MYLIB")}).asInt(), 0);
    EXPECT_EQ(call("ZenLibErr").asInt(), -17);
    // Loaded: the handle is the low 16 bits of resultB; the code stays.
    server.reply(reply(zen::REQ_LIB_LOAD, 0, 0x50003));
    EXPECT_EQ(call("ZenLibLoad", {str("MYLIB"), num(2048)}).asInt(), 3);
    EXPECT_EQ(call("ZenLibErr").asInt(), -17);
    server.reply(reply(zen::REQ_LIB_FREE, 0x70000, 0, i32(44)));
    EXPECT_EQ(call("ZenLibFree", {num(3)}).asInt(), 0) << "the low 16 bits of resultA";
    EXPECT_EQ(call("ZenLibErr").asInt(), 44);
    server.reply(reply(zen::REQ_LIB_FREE, 1, 0));
    EXPECT_EQ(call("ZenLibFree", {num(3)}).asInt(), 1);
    EXPECT_TRUE(errors.seen.empty());

    const std::vector<Bytes> s = sent();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], requestBytes(zen::REQ_LIB_LOAD, 0, 0, text("MYLIB")));
    EXPECT_EQ(s[1], requestBytes(zen::REQ_LIB_LOAD, 0, 2048, text("MYLIB")));
    EXPECT_EQ(s[2], requestBytes(zen::REQ_LIB_FREE, 0, 3));
    EXPECT_EQ(s[3], requestBytes(zen::REQ_LIB_FREE, 0, 3));

    // Nothing is sent for handle 0.
    EXPECT_EQ(call("ZenLibFree", {num(0)}).asInt(), 0);
    EXPECT_EQ(call("ZenLibExec", {num(0), num(1), str("x")}).asString(), "");
    EXPECT_EQ(sent().size(), 4u);

    // A failed reply without its error code: refused, the code stays.
    server.reply(reply(zen::REQ_LIB_LOAD, 0, 0, Bytes{1, 2}));
    EXPECT_EQ(call("ZenLibLoad", {str("X")}).asInt(), 0);
    expectError("ZEN", 1255, "ZenLibLoad", "Internal error ");
    EXPECT_EQ(call("ZenLibErr").asInt(), 44);

    // The name travels NUL-terminated: one holding a NUL is refused and
    // nothing is sent.
    clearSent();
    EXPECT_TRUE(call("ZenLibLoad", {str(std::string("MY\0LIB", 6))}).isNil());
    expectError("ZEN", 1251, "ZenLibLoad", "Invalid parameters ");
    EXPECT_TRUE(sent().empty());
}

// Covers two ways a load can outgrow the buffers: by the size given as second argument, and by the
// length of the name itself.
TEST_F(LibrariesTest, ALargeLoadGrowsTheBuffersFirst) {
    loggedIn();
    server.reply(reply(zen::REQ_LIB_LOAD, 0, 9));
    EXPECT_EQ(call("ZenLibLoad", {str("L"), num(100000)}).asInt(), 9);
    // Only the low 16 bits of the size count: 100000 - 65536 = 34464, the value the request
    // carries in paramB. The buffers must reach at least 32 bytes more than that, 34496.
    EXPECT_GE(zen::commBuffers().size, 34496u);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], requestBytes(zen::REQ_LIB_LOAD, 0, 34464, text("L")));

    // A name longer than the buffers travels whole.
    const std::string name(40000, 'n');
    clearSent();
    server.reply(reply(zen::REQ_LIB_LOAD, 0, 10));
    EXPECT_EQ(call("ZenLibLoad", {str(name)}).asInt(), 10);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], requestBytes(zen::REQ_LIB_LOAD, 0, 0, text(name)));
    EXPECT_TRUE(errors.seen.empty());
}

// The request carries the function number in paramA, the handle in paramB, and a payload of a
// 16-bit length followed by the input without a terminator. In the reply resultA is the length of
// the answer, so 5 takes "HELLO" and leaves out the zero byte behind it.
TEST_F(LibrariesTest, RunningAFunction) {
    loggedIn();
    server.reply(reply(zen::REQ_LIB_EXEC, 5, 0, text("HELLO")));
    EXPECT_EQ(call("ZenLibExec", {num(3), num(7), str("in")}).asString(), "HELLO");
    // A reply that promises more than it holds gives what it holds.
    server.reply(reply(zen::REQ_LIB_EXEC, 500, 0, Bytes{'a', 'b'}));
    EXPECT_EQ(call("ZenLibExec", {num(3), num(7), str("")}).asString(), "ab");
    Bytes longInput;
    const std::string big(30000, 'q');
    server.reply(reply(zen::REQ_LIB_EXEC, 0, 0));
    EXPECT_EQ(call("ZenLibExec", {num(3), num(8), str(big)}).asString(), "");
    EXPECT_TRUE(errors.seen.empty());

    const std::vector<Bytes> s = sent();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], requestBytes(zen::REQ_LIB_EXEC, 7, 3, cat({Bytes{2, 0}, Bytes{'i', 'n'}})));
    EXPECT_EQ(s[1], requestBytes(zen::REQ_LIB_EXEC, 7, 3, Bytes{0, 0}));
    // 30000 is 0x7530, written low byte first as 0x30, 0x75.
    EXPECT_EQ(s[2], requestBytes(zen::REQ_LIB_EXEC, 8, 3, cat({Bytes{0x30, 0x75}, Bytes(big.begin(), big.end())})));

    call("ZenLibExec", {num(3), num(7)});
    expectError("ZEN", 1251, "ZenLibExec", "Invalid parameters ");
    // 70000 is more than a 16-bit length prefix can state, so the input is refused whole instead
    // of being cut. Neither this call nor the one lacking its input reaches the server, and the
    // count stays at three.
    call("ZenLibExec", {num(3), num(7), str(std::string(70000, 'x'))});
    expectError("ZEN", 1251, "ZenLibExec", "Invalid parameters  (Parameter too long) ");
    EXPECT_EQ(sent().size(), 3u);
}

// The output text is overwritten in place and keeps its length of 16. The reply brings 25 bytes
// but the last argument allows 10, so ten Z's replace the dots and the six dashes stay. The
// function answers 25, the length the server reported and not the number of bytes copied.
TEST_F(LibrariesTest, RunningAFunctionIntoTheCallersBuffer) {
    loggedIn();
    plat::Item input = str("abc");
    plat::Item output = str("..........------");
    server.reply(reply(zen::REQ_LIB_EXEC, 25, 0, Bytes(25, 'Z')));
    {
        plat::Frame frame({num(3), num(2)});
        frame.addRef(&input);
        frame.addArg(num(99)); // more than the text holds: the text's bytes only
        frame.addRef(&output);
        frame.addArg(num(10));
        ASSERT_TRUE(plat::callFunction("ZenLibExe2", frame));
        EXPECT_EQ(frame.result().asInt(), 25);
    }
    EXPECT_EQ(output.asString(), "ZZZZZZZZZZ------");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], requestBytes(zen::REQ_LIB_EXEC, 2, 3, cat({Bytes{3, 0}, Bytes{'a', 'b', 'c'}})));

    // The output text passed by value: refused, nothing sent.
    plat::Frame byValue({num(3), num(2)});
    byValue.addRef(&input);
    byValue.addArg(num(3));
    byValue.addArg(str("out"));
    byValue.addArg(num(3));
    ASSERT_TRUE(plat::callFunction("ZenLibExe2", byValue));
    expectError("ZEN", 1251, "ZenLibExe2", "Invalid parameters ");
    EXPECT_EQ(sent().size(), 1u);
}

// The functions fall into two groups. The library calls and the settings with a local value answer
// quietly, and the checks up to the empty error list cover them; the performance and information
// calls raise 1302 with an empty operation name.
TEST_F(LibrariesTest, WithoutASessionNothingIsSentOrRaised) {
    EXPECT_EQ(call("ZenLibLoad", {str("L"), num(100)}).asInt(), 0);
    EXPECT_EQ(call("ZenLibFree", {num(3)}).asInt(), 0);
    EXPECT_EQ(call("ZenLibExec", {num(3), num(1), str("x")}).asString(), "");
    // Answers the value before the call, and the false is stored even without a session, which is
    // why TearDown restores setKWT.
    EXPECT_TRUE(call("ZenSetKWT", {plat::Item::logical(false)}).asLogical());
    EXPECT_EQ(call("ZenLogTVal", {num(7)}).asInt(), 7);
    // The 7 set by the call before was kept locally although no server heard of it.
    EXPECT_EQ(call("ZenLogTVal").asInt(), 7);
    EXPECT_TRUE(errors.seen.empty());
    call("ZenPerfMod");
    expectError("NET", 1302, "", "Not connected to Zentrel ");
    call("ZenPerfRC");
    expectError("NET", 1302, "", "Not connected to Zentrel ");
    call("ZenSetInfo", {str("a")});
    expectError("NET", 1302, "", "Not connected to Zentrel ");
    call("ZenGetInfo", {num(1)});
    expectError("NET", 1302, "", "Not connected to Zentrel ");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LibrariesTest, PerformanceOptions) {
    loggedIn();
    call("ZenPerfMod");
    expectError("ZEN", 1251, "ZenPerfMod", "Invalid parameters  (Workarea not initialized ) ");
    zen::ZenWorkArea* a = openTable("perf");
    ASSERT_NE(a, nullptr);
    const int16_t index = static_cast<int16_t>(a->areaNo - 1);
    server.reply(reply(zen::REQ_PERF_MODE, 0x10000, 0));
    EXPECT_FALSE(call("ZenPerfMod").asLogical());
    server.reply(reply(zen::REQ_PERF_MODE, 2, 0));
    EXPECT_TRUE(call("ZenPerfMod").asLogical());
    server.reply(reply(zen::REQ_PERF_RECCOUNT, 0, 0, i32(41)));
    EXPECT_EQ(call("ZenPerfRC").asInt(), 41);
    a->appendPending = 1;
    server.reply(reply(zen::REQ_PERF_RECCOUNT, 0, 0, i32(41)));
    EXPECT_EQ(call("ZenPerfRC").asInt(), 42);
    a->appendPending = 0;
    // The rows buffered in a batch of appends count; the rows of the read
    // cache do not.
    const uint16_t cachedBefore = a->rowsCached;
    a->rowsCached = 3;
    server.reply(reply(zen::REQ_PERF_RECCOUNT, 0, 0, i32(41)));
    EXPECT_EQ(call("ZenPerfRC").asInt(), 41);
    a->flags1 |= zen::kAreaBatchAppend;
    server.reply(reply(zen::REQ_PERF_RECCOUNT, 0, 0, i32(41)));
    EXPECT_EQ(call("ZenPerfRC").asInt(), 44);
    a->flags1 &= static_cast<uint16_t>(~zen::kAreaBatchAppend);
    a->rowsCached = cachedBefore;
    server.reply(reply(zen::REQ_PERF_RECCOUNT, 0, 0, Bytes{1}));
    EXPECT_TRUE(call("ZenPerfRC").isNil());
    expectError("ZEN", 1255, "ZenPerfRC", "Internal error ");
    const std::vector<Bytes> s = sent();
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[0], requestBytes(zen::REQ_PERF_MODE, 0, 0, {}, index));
    EXPECT_EQ(s[2], requestBytes(zen::REQ_PERF_RECCOUNT, 0, 0, {}, index));

    // ZenPerfRec: the previous value, also after a bad argument.
    EXPECT_FALSE(call("ZenPerfRec", {plat::Item::logical(true)}).asLogical());
    EXPECT_TRUE(call("ZenPerfRec", {num(1)}).asLogical());
    expectError("ZEN", 1251, "ZenPerfRec", "Invalid parameters ");
    EXPECT_TRUE(call("ZenPerfRec", {plat::Item::logical(false), plat::Item::logical(false)}).asLogical());
    EXPECT_EQ(zen::zenSettings().perfRec.load(), 1) << "more than one argument sets nothing";

    // ZenSetKWT sends the value in force, also when nothing was given.
    clearSent();
    server.reply(reply(zen::REQ_KEEP_WRITE, 0, 0));
    EXPECT_TRUE(call("ZenSetKWT").asLogical());
    server.reply(reply(zen::REQ_KEEP_WRITE, 0, 0));
    EXPECT_TRUE(call("ZenSetKWT", {plat::Item::logical(false)}).asLogical());
    EXPECT_FALSE(call("ZenSetKWT", {num(1)}).asLogical());
    expectError("ZEN", 1251, "ZenSetKWT", "Invalid parameters ");
    const std::vector<Bytes> k = sent();
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0], requestBytes(zen::REQ_KEEP_WRITE, 1));
    EXPECT_EQ(k[1], requestBytes(zen::REQ_KEEP_WRITE, 0));
}

// The rows of a batch of appends, not yet sent, count in the performance
// record count: the appends buffered in the batch and the one being filled.
TEST_F(LibrariesTest, ThePerformanceCountAddsTheAppendsOfABatch) {
    loggedIn();
    call("CaNxtFlags", {num(0x3)}); // appends may travel in batches
    call("CaNxtSize", {num(10)});
    zen::ZenWorkArea* a = openTable("batch");
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 3; ++i) {
        plat::DBAPPEND();
        plat::FIELDPUT(1, str("row" + std::to_string(i)));
    }
    ASSERT_TRUE(a->flags1 & zen::kAreaBatchAppend);
    ASSERT_TRUE(errors.seen.empty());
    ASSERT_TRUE(sent().empty()) << "the batch is still in the client";
    server.reply(reply(zen::REQ_PERF_RECCOUNT, 0, 0, i32(41)));
    EXPECT_EQ(call("ZenPerfRC").asInt(), 44);
    EXPECT_TRUE(errors.seen.empty());
    // The batch goes out before the area is closed.
    server.reply(ScriptedServer::replyFrame(zen::REQ_APPEND_BATCH + zen::kReplyCodeOffset,
                                            zen::RSP_OK | zen::RSP_ANSWER, 44, 0, 0, i32(44), kSessionId));
    plat::DBCOMMIT();
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_FALSE(a->flags1 & zen::kAreaBatchAppend);
}

// The flag is set before the open because it is read from the open request itself. That request is
// the first after the count taken in before; the go top follows it.
TEST_F(LibrariesTest, OpensCarryThePerformanceFlag) {
    loggedIn();
    call("ZenPerfRec", {plat::Item::logical(true)});
    server.reply(openReply());
    server.reply(drvtest::openGoTopReply());
    plat::OpenInfo info;
    info.table = "flagged";
    const size_t before = server.requests().size();
    ASSERT_NE(plat::openArea(zen::kCdxDriverName, info, true), 0);
    EXPECT_EQ(server.requests()[before].u16(10) & 0x8000, 0x8000);
}

// ZenLogTVal answers the number as given, 65543, but keeps and sends only its low 16 bits, 7.
// Reading the value back and passing a text send nothing, so this part adds one request to the
// three counted below.
TEST_F(LibrariesTest, LogValueAndInformationValues) {
    loggedIn();
    server.reply(reply(zen::REQ_LOG_VALUE, 0, 0));
    EXPECT_EQ(call("ZenLogTVal", {num(65536 + 7)}).asInt(), 65543);
    EXPECT_EQ(call("ZenLogTVal").asInt(), 7);
    call("ZenLogTVal", {str("7")});
    expectError("ZEN", 1251, "ZenLogTVal", "Invalid parameters ");

    // Only a 40-character first text: mask 1 and its first 32 characters.
    const std::string forty(40, 't');
    server.reply(reply(zen::REQ_SET_INFO, 0, 0));
    call("ZenSetInfo", {str(forty)});
    server.reply(reply(zen::REQ_SET_INFO, 0, 0));
    // An argument counts only if its kind fits its place: texts in places 1 to 3, numbers in 4 to
    // 6. The 5 in place 3 and the text in place 6 are dropped, leaving "b" and -2.
    call("ZenSetInfo", {plat::Item(), str("b"), num(5), plat::Item(), num(-2), str("not a number")});
    call("ZenSetInfo", {plat::Item::logical(true)}); // nothing of the right kind: nothing sent
    call("ZenSetInfo");
    expectError("ZEN", 1251, "ZenSetInfo", "Invalid parameters ");

    const std::vector<Bytes> s = sent();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], requestBytes(zen::REQ_LOG_VALUE, 0, 0, Bytes{7, 0}));
    EXPECT_EQ(s[1], requestBytes(zen::REQ_SET_INFO, 0x01, 0,
                                 cat({Bytes(12, 0), text(std::string(32, 't')), text(""), text("")})));
    // Mask bits follow the argument places, so place 2 gives 0x02 and place 5 gives 0x10. The
    // payload still holds all six values, the three numbers first and then the three texts, with
    // zeros and empty texts for those not given.
    EXPECT_EQ(s[2], requestBytes(zen::REQ_SET_INFO, 0x02 | 0x10, 0,
                                 cat({Bytes(4, 0), i32(-2), Bytes(4, 0), text(""), text("b"), text("")})));
}

TEST_F(LibrariesTest, ReadingInformationValues) {
    loggedIn();
    plat::Item t1, t2, t3, n1, n2, n3;
    // Appends the six output variables after the given arguments. Both the number and the id, or
    // nil for it, must lead the list for t1 to stand in the third place; with one leading argument
    // t1 takes the place of the id.
    auto getInfo = [&](std::vector<plat::Item> args) {
        plat::Frame frame(std::move(args));
        for (plat::Item* p : {&t1, &t2, &t3, &n1, &n2, &n3}) frame.addRef(p);
        EXPECT_TRUE(plat::callFunction("ZenGetInfo", frame));
        return frame.result();
    };
    // The scripted handshake gives a server id; the first calls are made as
    // for a server that gave none.
    const int32_t handshakeId = zen::session().server.serverId;
    zen::session().server.serverId = -1;
    server.reply(reply(zen::REQ_GET_INFO, 1, 0, cat({i32(10), i32(-20), i32(30), text("one"), text("two"), text("three")})));
    EXPECT_TRUE(getInfo({num(5), plat::Item()}).asLogical());
    EXPECT_EQ(t1.asString(), "one");
    EXPECT_EQ(t2.asString(), "two");
    EXPECT_EQ(t3.asString(), "three");
    EXPECT_EQ(n1.asInt(), 10);
    EXPECT_EQ(n2.asInt(), -20);
    EXPECT_EQ(n3.asInt(), 30);

    // Texts that run to the end of the reply without their terminator.
    server.reply(reply(zen::REQ_GET_INFO, 1, 0, cat({i32(1), i32(2), i32(3), Bytes{'x', 'y'}})));
    EXPECT_TRUE(getInfo({num(5), num(12)}).asLogical());
    EXPECT_EQ(t1.asString(), "xy");
    EXPECT_EQ(t2.asString(), "");
    // No values: nothing touched.
    server.reply(reply(zen::REQ_GET_INFO, 0, 0));
    EXPECT_FALSE(getInfo({num(6)}).asLogical());
    EXPECT_EQ(t1.asString(), "xy");
    // A reply too short for its numbers.
    server.reply(reply(zen::REQ_GET_INFO, 1, 0, i32(1)));
    EXPECT_TRUE(getInfo({num(6)}).isNil());
    expectError("ZEN", 1255, "ZenGetInfo", "Internal error ");
    EXPECT_EQ(n1.asInt(), 1);

    const std::vector<Bytes> s = sent();
    ASSERT_EQ(s.size(), 4u);
    // With no id given, paramA carries -1, which is 0xFFFFFFFF; the next request carries the id 12
    // there.
    EXPECT_EQ(s[0], requestBytes(zen::REQ_GET_INFO, 0xFFFFFFFF, 5));
    EXPECT_EQ(s[1], requestBytes(zen::REQ_GET_INFO, 12, 5));

    // A server with an id wants one given.
    zen::session().server.serverId = handshakeId == -1 ? 4 : handshakeId;
    getInfo({num(5)});
    expectError("ZEN", 1251, "ZenGetInfo", "Invalid parameters  (Need to specify Zentrel ID) ");
    zen::session().server.serverId = -1;
    call("ZenGetInfo", {str("5")});
    expectError("ZEN", 1251, "ZenGetInfo", "Invalid parameters ");
    EXPECT_EQ(sent().size(), 4u);
}

// ZenLibErr reads the last error under the library lock: taking the lock
// on the platform's thread runs the pending keep-alive hook.
int lockTakenCount = 0;
void countLockTaken() { ++lockTakenCount; }

TEST_F(LibrariesTest, TheLastErrorIsReadUnderTheLibraryLock) {
    lockTakenCount = 0;
    zen::setPlatformThread(std::this_thread::get_id());
    zen::setDepthZeroHook(&countLockTaken);
    zen::markKeepAliveFailed();
    EXPECT_EQ(call("ZenLibErr").asInt(), 0);
    EXPECT_EQ(lockTakenCount, 1);
    EXPECT_FALSE(zen::keepAliveFailedPending());
    // ZenSleep takes no lock: the mark stays.
    zen::markKeepAliveFailed();
    call("ZenSleep");
    EXPECT_EQ(lockTakenCount, 1);
    zen::clearKeepAliveFailed();
    zen::setDepthZeroHook(&zen::keepAliveFailureAction); // the session's own, as its start sets it
}

// Runs with no session and no arguments. It checks that the call returns without an error, not how
// long it waited.
TEST_F(LibrariesTest, TheSleepWaits) {
    call("ZenSleep");
    EXPECT_TRUE(errors.seen.empty());
}

} // namespace
