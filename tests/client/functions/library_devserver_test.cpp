// The function library against the local server (zentrel-devserver run
// in-process on a free port): the server's description, date and time,
// status and texts as it knows them, a password change that the next
// login must use, the session's SQL, DBMS and partition options, and a
// connection cut in place of a reply. Built when the test program links
// the local server's library (ZEN_DEVSERVER_EXE); the server is not built
// for Windows.
#if !defined(_WIN32) && defined(ZEN_DEVSERVER_EXE)

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devserver/script.h"
#include "devserver/server.h"
#include "devserver/store.h"
#include "library_fixture.h"
#include "platform/os/clock.h"

namespace zen::libtest {
namespace {

// SetUp only fills in config; each test starts the server itself, so it can still change the
// configuration first, as the cut connection does. The order is then startServer(), login(), and
// the functions under test.
class LibraryDevserver : public ::testing::Test {
protected:
    void SetUp() override {
        // login() takes a LibraryLockGuard, so the lock is initialised before anything else.
        initLibraryLock();
        zen::testing::resetClientForTests();
        registerLibrary();
        // Port 0 lets the system choose a free port; startServer() reads the real one once the
        // server runs.
        config.port = 0;
        config.user = "scott";
        config.password = "tiger";
        // The mutex lets the server write lines while logged() searches them from the test.
        config.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(logMutex_);
            log_.push_back(line);
        };
    }
    // The client is reset while the server still runs, and then the server is stopped. Stopping it
    // here matters because log_ and its mutex are declared after server and are destroyed before
    // it, while the log callback uses both. The settings go back to the values the tests expect at
    // their start.
    void TearDown() override {
        zen::testing::resetClientForTests();
        if (server) server->stop();
        ZenSettings& s = zenSettings();
        s.qlnComp.store(0);
        s.sqlEnc.store(1);
        s.mySQLDbTyp.store(0);
        s.mySQLMaxRc.store(0);
    }

    // Needs config complete. The port is handed on as hexadecimal text, the form connectAndLogin()
    // is given: 5000 becomes "1388", and the largest port, "FFFF", fits the buffer easily.
    void startServer() {
        server = std::make_unique<devsrv::Server>(config);
        const devsrv::Status started = server->start();
        ASSERT_TRUE(started.isOk()) << started.message();
        char text[8];
        std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(server->port()));
        portText = text;
    }

    // The guard covers only the connection and login and is released on return, before the test
    // calls library functions by name.
    int login(const std::string& password = "tiger") {
        LibraryLockGuard lock;
        return connectAndLogin("", "127.0.0.1", portText, "scott", password, "main", 0, 1);
    }

    // Looks once, without waiting, for text anywhere in a line logged since the test began. The
    // line must already have been written when the call that causes it returns.
    bool logged(const std::string& text) {
        std::lock_guard<std::mutex> guard(logMutex_);
        for (const std::string& line : log_) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // The server runs in the same process, so its date and the one taken here come from the same
    // machine.
    static plat::Date today() {
        const plat::os::CivilTime now = plat::os::localTimeNow();
        return plat::Date::fromYmd(now.year, now.month, now.day);
    }

    CapturingHandler errors;
    devsrv::ServerConfig config;
    std::unique_ptr<devsrv::Server> server;
    std::string portText;

private:
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(LibraryDevserver, TheServersDescriptionDateTimeAndTexts) {
    startServer();
    ASSERT_EQ(login(), kLoginOk);
    EXPECT_EQ(call("ZenSrvVMaj").asInt(), config.handshake.versionMajor);
    EXPECT_EQ(call("ZenSrvVMin").asInt(), config.handshake.versionMinor);
    EXPECT_EQ(call("ZenSrvOS").asInt(), config.handshake.serverOs);
    EXPECT_EQ(call("ZenSrvInfo1").asString(), config.login.serverText1);
    EXPECT_EQ(call("ZenRddUser").asString(), "scott");

    // The date is taken before and after the two calls, so a midnight passing between them does
    // not fail the test.
    const plat::Date before = today();
    const plat::Item date = call("ZenSrvDate");
    const plat::Item day = call("ZenSrvDay");
    const plat::Date after = today();
    ASSERT_TRUE(date.isDate());
    EXPECT_TRUE(date.asDate().julian == before.julian || date.asDate().julian == after.julian);
    EXPECT_TRUE(day.asDate().julian == before.julian || day.asDate().julian == after.julian);
    const plat::os::CivilTime now = plat::os::localTimeNow();
    const int64_t seconds = call("ZenSrvTime").asInt();
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, 86400);
    // The server's time is in seconds since midnight: 01:02:03 is 3723. Five seconds of difference
    // allow for a slow run.
    EXPECT_NEAR(double(seconds), double(now.hour * 3600 + now.minute * 60 + now.second), 5.0);

    EXPECT_EQ(call("ZenSrvStat").asInt(), 1) << "one session logged in";
    call("ZenDiscTm", {plat::Item::integer(600)});
    EXPECT_TRUE(logged("disconnect time-out 600"));
    call("ZenSrvOpt1");
    const std::string name = call("ZenSrvOpt2", {plat::Item::string("name?")}).asString();
    // A match at position 0 makes this a prefix test; what follows the name is left open.
    EXPECT_EQ(name.rfind("zentrel-devserver ", 0), 0u) << name;
    EXPECT_EQ(call("ZenSrvOpt3").asString(), "SQLite " + devsrv::Store::engineVersion());
    EXPECT_TRUE(errors.seen.empty());
}

// The server keeps running throughout, so the new password has to live in it and not in the
// client. A change with the wrong old password answers 0 and leaves "tiger" valid, as the second
// change proves.
TEST_F(LibraryDevserver, APasswordChangeHoldsForTheNextLogin) {
    startServer();
    ASSERT_EQ(login(), kLoginOk);
    EXPECT_EQ(call("ZenChgPwd", {plat::Item::string("wrong"), plat::Item::string("lion")}).asInt(), 0);
    EXPECT_EQ(call("ZenChgPwd", {plat::Item::string("tiger"), plat::Item::string("lion")}).asInt(), 1);
    call("ZenSesReset");
    EXPECT_FALSE(call("ZenIsConnected").asLogical());
    EXPECT_NE(login("tiger"), kLoginOk);
    // Drops whatever the refused login raised and resets the client, so the login with the new
    // password starts afresh.
    errors.seen.clear();
    zen::testing::resetClientForTests();
    EXPECT_EQ(login("lion"), kLoginOk);
    EXPECT_TRUE(call("ZenIsConnected").asLogical());
}

// Setting one of the DBMS options or the SQL encoding answers the value before it, hence 0, 0 and
// 1 here, and a call without an argument reads the present one.
TEST_F(LibraryDevserver, TheSessionsOptionsAreKeptByTheServer) {
    startServer();
    ASSERT_EQ(login(), kLoginOk);
    EXPECT_EQ(call("MySQLDbTyp", {plat::Item::integer(3)}).asInt(), 0);
    EXPECT_EQ(call("MySQLMaxRc", {plat::Item::integer(500)}).asInt(), 0);
    // One log line holds both values, so setting the row limit must not have lost the type set
    // just before.
    EXPECT_TRUE(logged("DBMS type 3, at most 500 rows"));
    EXPECT_EQ(call("MySQLDbTyp").asInt(), 3);

    EXPECT_EQ(call("ZenSetSqlEnc", {plat::Item::integer(4)}).asInt(), 1);
    EXPECT_EQ(call("ZenSetSqlEnc").asInt(), 4);
    EXPECT_FALSE(call("ZenSqlOpt5").asLogical()) << "option 1 not set yet";
    EXPECT_TRUE(call("ZenSqlPTrm", {plat::Item::logical(true)}).asLogical());
    // The same question answered false two lines up; ZenSqlPTrm changed the answer, which shows
    // that the option reached the server.
    EXPECT_TRUE(call("ZenSqlOpt5").asLogical());
    EXPECT_TRUE(call("ZenRuleHnt", {plat::Item::logical(true)}).asLogical());
    EXPECT_TRUE(call("ZenSqlPTrmN", {plat::Item::integer(2)}).asLogical());
    EXPECT_TRUE(call("ZenQlnComp", {plat::Item::logical(true)}).asLogical());
    EXPECT_TRUE(compatibilityMode());

    // A clause is kept as text, whatever it holds; the session goes on.
    call("OraTabPart", {plat::Item::string("PARTITION BY HASH (ID)")});
    call("OraIdxPart", {plat::Item::string("x'); DROP TABLE rv; --")});
    // Both clauses happen to be 22 bytes long without a terminator, so only the words table and
    // index tell the two log lines apart.
    EXPECT_TRUE(logged("table partition clause of 22 bytes"));
    EXPECT_TRUE(logged("index partition clause of 22 bytes"));
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(call("ZenSrvStat").asInt(), 1);
}

// The cut is placed in config before the server starts and strikes at the first REQ_SET_OPTION, so
// the login still succeeds. The call answers 1, the encoding in force before it, and the new value
// must not be stored without a reply.
TEST_F(LibraryDevserver, AConnectionCutInPlaceOfTheReply) {
    devsrv::ConnectionCut cut;
    cut.code = REQ_SET_OPTION;
    config.cut = cut;
    startServer();
    ASSERT_EQ(login(), kLoginOk);
    EXPECT_EQ(call("ZenSetSqlEnc", {plat::Item::integer(2)}).asInt(), 1);
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(errors.seen[0]->subsystem, "NET");
    // 1301 reports the connection lost during a call; the later call finds no connection at all
    // and gets 1302.
    EXPECT_EQ(errors.seen[0]->subCode, 1301);
    EXPECT_EQ(zenSettings().sqlEnc.load(), 1) << "the encoding the server never confirmed is not kept";
    EXPECT_FALSE(call("ZenIsConnected").asLogical());
    errors.seen.clear();
    EXPECT_TRUE(call("ZenSrvDate").isNil());
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, 1302);
}

} // namespace
} // namespace zen::libtest

#endif
