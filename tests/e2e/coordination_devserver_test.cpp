// Server coordination end to end: the client library and a second session
// (a raw connection) logged in to one local server coordinate through it:
// one semaphore holder at a time, a sequence place never granted twice,
// the other session's record lock in the client's lock lists and lock
// information, and a session ended by the client. Linux only: the server
// is not built for Windows.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/common/lock.h"
#include "client/driver/driver.h"
#include "client/driver/work_area.h"
#include "client/functions/library.h"
#include "client/session/session.h"
#include "devserver/server.h"
#include "driver_client.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "platform/workarea.h"
#include "tests/devserver/raw_client.h"
#include "tests/devserver/sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getU32;

// The name's bytes with a closing zero, the form the semaphore and sequence requests below send:
// "JOB" becomes four bytes.
Bytes named(const std::string& name) {
    Bytes b(name.begin(), name.end());
    b.push_back(0);
    return b;
}

// The buffer has its four bytes before putU32 writes at offset 0. The cast keeps the bit pattern,
// so a negative number goes out as its two's complement.
Bytes i32(int32_t v) {
    Bytes b(4);
    rawclient::putU32(b, 0, uint32_t(v));
    return b;
}

// Takes its arguments by value only; a function that answers through reference parameters needs a
// frame built by hand, as for ZenRLckInfo below. A failed call is recorded and the test goes on
// with whatever result the frame holds.
plat::Item call(const std::string& name, std::vector<plat::Item> args = {}) {
    plat::Frame frame(std::move(args));
    EXPECT_TRUE(plat::callFunction(name, frame)) << name;
    return frame.result();
}

// Holds both sessions of the test: login() connects the client library, rawLogin() connects raw_.
// Both are driven from the test's own thread, and each raw request waits for its reply, so the
// steps of the two sessions follow one another in a fixed order.
class CoordinationAgainstServer : public e2e::DriverClientTest {
protected:
    // The port is read only after start(), because port 0 leaves the choice to the system. The
    // three rows become records 1 to 3, and the lock checks rely on records 2 and 3 being there.
    void SetUp() override {
        devsrv::ServerConfig config;
        config.port = 0;
        config.user = "coord";
        config.password = "proba";
        server_ = std::make_unique<devsrv::Server>(config);
        const devsrv::Status started = server_->start();
        ASSERT_TRUE(started.isOk()) << started.message();
        devsrv::Store& store = server_->store();
        ASSERT_TRUE(store.createTable({"goods", {{"NAME", 'C', 8, 0}}, {}}).isOk());
        for (const char* n : {"one", "two", "three"}) ASSERT_TRUE(store.appendRow("goods", {{n, 0}}).isOk());
        port_ = portText(server_->port());
        setUpClient(zen::libraryModules());
    }
    // The client goes first, so that its areas are closed while the server still runs. The null
    // check covers a SetUp that ended before the server was made.
    void TearDown() override {
        tearDownClient();
        if (server_) server_->stop();
    }
    bool login() {
        zen::LibraryLockGuard lock;
        return zen::connectAndLogin("", "127.0.0.1", port_, "coord", "proba", "main", 0, 1) == zen::kLoginOk;
    }
    // The raw session's login; answers its session number.
    int32_t rawLogin() {
        // The handshake comes before the login request on the same connection. Without a login
        // reply the number is 0, and the failed expectation is already recorded.
        auto reply = raw_.connectAndHandshake(server_->port(), rawclient::handshakeOf("coord", "proba"));
        EXPECT_TRUE(reply.has_value());
        reply = raw_.exchange(raw_.loginRequest("coord", "proba", "main"));
        EXPECT_TRUE(reply.has_value());
        return reply ? int32_t(getU32(*reply, zen::kLoginReplyOffSessionNumber)) : 0;
    }
    // Sends one request and waits for its reply. If none comes, 22 zero bytes stand in, so the
    // callers' reads at offsets 10 and 16 stay within the buffer and the test can go on. Area -1
    // is the default for requests that concern no table; the open and the lock pass area 0.
    Bytes raw(uint16_t code, const Bytes& payload = {}, uint32_t paramA = 0, uint32_t paramB = 0, int16_t area = -1) {
        auto reply = raw_.exchange(rawclient::request(code, raw_.sessionId(), payload, paramA, paramB, 20, area));
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(Bytes(22, 0));
    }
    std::string describeErrors() const {
        std::string s;
        for (const plat::ErrorPtr& e : errors_) s += e->description + " / " + e->operation + "\n";
        return s;
    }

    std::unique_ptr<devsrv::Server> server_;
    rawclient::Client raw_;

private:
    std::string port_;
};

TEST_F(CoordinationAgainstServer, TwoSessionsCoordinateThroughTheServer) {
    ASSERT_TRUE(login()) << describeErrors();
    const int32_t rawNumber = rawLogin();
    const plat::Item S = plat::Item::string("JOB");

    // One semaphore holder at a time.
    EXPECT_TRUE(call("ZenSemLock", {S}).asLogical());
    // The result stands at offset 16: 0 here, because the client holds JOB, and 1 for the same
    // request once ZenSemFree has released it.
    EXPECT_EQ(getU32(raw(zen::REQ_SEMAPHORE, named("JOB"), 21), 16), 0u);
    // The semaphore's state is the session number of its holder, here the client's own.
    EXPECT_EQ(call("ZenSemStat", {S}).asInt(), call("ZenSessId").asInt());
    const plat::Item names = call("ZenSemList");
    ASSERT_TRUE(names.isArray());
    ASSERT_EQ(names.asArray()->size(), 1u);
    EXPECT_EQ((*names.asArray())[0].asString(), "JOB");
    EXPECT_TRUE(call("ZenSemFree", {S}).asLogical());
    EXPECT_EQ(getU32(raw(zen::REQ_SEMAPHORE, named("JOB"), 21), 16), 1u);
    EXPECT_FALSE(call("ZenSemLock", {S, plat::Item::integer(0)}).asLogical());
    EXPECT_TRUE(call("ZenSemTest", {S}).asLogical());

    // A sequence place is granted to one session only.
    EXPECT_EQ(getU32(raw(zen::REQ_SEQUENCE, named("SEQ"), 1, 1), 16), 1u);
    // Refused while the raw session has the place; the same call succeeds after the raw request
    // with first parameter 2 gives it up.
    EXPECT_FALSE(call("ZenSeqEntr", {plat::Item::string("SEQ")}).asLogical());
    raw(zen::REQ_SEQUENCE, {}, 2);
    EXPECT_TRUE(call("ZenSeqEntr", {plat::Item::string("SEQ")}).asLogical());
    call("ZenSeqQuit");

    // The raw session's record lock, seen by the client.
    plat::OpenInfo info;
    info.table = "goods";
    info.shared = true;
    // Opened shared, since the raw session opens the same table next.
    ASSERT_NE(plat::openArea(zen::kCdxDriverName, info, true), 0) << describeErrors();
    ASSERT_EQ(rawclient::getU16(raw(zen::REQ_OPEN, devtest::openPayload("", "goods"), 10, 0, 0), 10) & zen::RSP_OK,
              zen::RSP_OK);
    // Locks record 2 in the raw session's area 0. The reply is not looked at; the lists below show
    // whether the lock was taken.
    raw(zen::REQ_LOCK, i32(2), 1, 0, 0);
    plat::Item list = call("ZenGetLLst");
    ASSERT_TRUE(list.isArray()) << describeErrors();
    ASSERT_EQ(list.asArray()->size(), 1u);
    EXPECT_EQ((*list.asArray())[0].asInt(), 2);
    list = call("ZenGetLAll", {plat::Item::integer(1)});
    ASSERT_TRUE(list.isArray());
    ASSERT_EQ(list.asArray()->size(), 1u);
    // An entry holds the record first and the holder's session id second. The id is not the
    // session number that rawLogin() returns: ZenRLckInfo below gives both, in v[1] and v[2]. The
    // reference points into the array held by list, so it is used only before list is assigned
    // again.
    const auto& entry = *(*list.asArray())[0].asArray();
    EXPECT_EQ(entry[0].asInt(), 2);
    EXPECT_EQ(entry[1].asInt(), raw_.sessionId());
    EXPECT_EQ(entry[2].asInt(), 1);

    plat::Item v[5];
    plat::Frame f;
    f.addArg(plat::Item::integer(2));
    // The five items are filled through references, so they must outlive the frame's call.
    for (auto& item : v) f.addRef(&item);
    ASSERT_TRUE(plat::callFunction("ZenRLckInfo", f));
    EXPECT_TRUE(f.result().asLogical()) << describeErrors();
    EXPECT_EQ(v[0].asInt(), 1);
    EXPECT_EQ(v[1].asInt(), raw_.sessionId());
    EXPECT_EQ(v[2].asInt(), rawNumber);
    EXPECT_TRUE(v[3].isDate() && !v[3].asDate().empty());
    EXPECT_EQ(v[4].asString(), "coord");
    // Record 3 exists but nobody has locked it, so the answer is false.
    EXPECT_FALSE(call("ZenRLckInfo", {plat::Item::integer(3)}).asLogical());
    EXPECT_TRUE(call("ZenLckInfo").asLogical());
    EXPECT_TRUE(call("ZenLMTGlob").asLogical());
    zen::ZenWorkArea* area = zen::asZenArea(plat::areaByNumber(1));
    ASSERT_NE(area, nullptr);
    // The switch is checked on the area's own flag bit, set by true and cleared by false.
    call("ZenLMRecc", {plat::Item::logical(true)});
    EXPECT_NE(area->flags2 & zen::kArea2LockMgrRecCount, 0);
    call("ZenLMRecc", {plat::Item::logical(false)});
    EXPECT_EQ(area->flags2 & zen::kArea2LockMgrRecCount, 0);

    // The sessions, and the raw one ended by the client.
    list = call("ZenGetSLst");
    ASSERT_TRUE(list.isArray());
    EXPECT_EQ(list.asArray()->size(), 2u);
    // Both sessions belong to the user "coord", yet the number expected is the raw session's, not
    // the client's own.
    EXPECT_EQ(call("ZenGetSNum", {plat::Item::string("coord"), plat::Item::string(""), plat::Item::logical(true),
                                  plat::Item::string(""), plat::Item::string("")})
                  .asInt(),
              rawNumber);
    EXPECT_EQ(call("ZenKillSes", {plat::Item::integer(rawNumber), plat::Item::string("coord"), plat::Item::string(""),
                                  plat::Item::logical(true)})
                  .asInt(),
              0);
    // From here on raw_ has no connection, so no further raw request can follow.
    EXPECT_TRUE(raw_.closedByServer());
    // The ended session's thread releases its locks on its own time: asked
    // again until they are gone, with a generous fail-safe.
    size_t left = 2;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (left != 0 && std::chrono::steady_clock::now() < giveUp) {
        list = call("ZenGetLLst");
        // An answer that is no array counts as 99: the loop keeps asking, and if that lasts until
        // the time is up, the check after it fails.
        left = list.isArray() ? list.asArray()->size() : 99;
        if (left != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(left, 0u) << "the ended session's lock went with it";
    // The refusals above, such as the semaphore and the sequence place, are plain false answers
    // and must not have raised an error.
    EXPECT_TRUE(errors_.empty()) << describeErrors();
}

} // namespace
#endif
