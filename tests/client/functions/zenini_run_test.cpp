// Whole runs against the scripted server: the start-up logs in from the
// environment with both drivers registered before the main procedure, the
// exit procedure logs out and stops the timer thread, ZENEXITFUN(.F.) in the
// main procedure leaves the session alone, a refused login with a console
// ends the run with exit code 1 before the main procedure, and an error
// while disconnecting ends it with 1 whatever the main procedure set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/session/wire_constants.h"
#include "tests/support/scripted_server.h"
#include "zenini_fixture.h"

namespace zen::initest {
namespace {

using zen::testing::CapturedFrame;
using zen::testing::ScriptedServer;

class ScriptedRun : public ClientRun {
protected:
    void SetUp() override {
        ClientRun::SetUp();
        ASSERT_TRUE(server.start());
        loginEnvironment(server.portText());
    }
    void TearDown() override {
        ClientRun::TearDown();
        server.stop();
    }

    void scriptAcceptedLogin() {
        server.reply(ScriptedServer::handshakeReply(ScriptedServer::Handshake{}));
        server.reply(ScriptedServer::loginReply(ScriptedServer::Login{}));
    }
    void scriptRefusedLogin() {
        server.reply(ScriptedServer::handshakeReply(ScriptedServer::Handshake{}));
        ScriptedServer::Login refused;
        refused.result = 20;
        refused.errorNumber = 4011;
        refused.errorText = "login refused: unknown user or password";
        server.reply(ScriptedServer::loginReply(refused));
    }

    // The request codes after the handshake, in order.
    std::vector<uint16_t> requestCodes() const {
        std::vector<uint16_t> codes;
        for (const CapturedFrame& f : server.requests()) {
            if (!f.handshake) codes.push_back(f.code());
        }
        return codes;
    }
    // The user name of the login request (NUL-terminated at byte 24).
    std::string loginUser() const {
        for (const CapturedFrame& f : server.requests()) {
            if (!f.handshake && f.code() == REQ_LOGIN && f.plain.size() > 24) {
                return std::string(reinterpret_cast<const char*>(f.plain.data()) + 24);
            }
        }
        return {};
    }

    ScriptedServer server;
};

TEST_F(ScriptedRun, StartUpLogsInFromTheEnvironmentAndANormalEndLogsOut) {
    {
        LibraryLockGuard lock;
        zenSettings().cacheDefaults = kDefaultCacheCfg;
        zenSettings().cacheDefaultsReplaced = false;
    }
    scriptAcceptedLogin();
    gProbe.exitCode = 7;
    EXPECT_EQ(run(), 7);

    ASSERT_TRUE(gProbe.ran);
    EXPECT_TRUE(gProbe.connected);
    EXPECT_TRUE(gProbe.timerRunning);
    EXPECT_TRUE(gProbe.buffersPresent);
    EXPECT_EQ(loginUser(), "kasia");
    {
        LibraryLockGuard lock;
        EXPECT_EQ(session().nodeAddress, "127.0.0.1");
        EXPECT_EQ(session().portText, server.portText());
        EXPECT_EQ(session().dataSource, "MAIN");
    }
    // Both drivers, ZENNTX first, are known when the main procedure starts;
    // every procedure and function of the modules is in the symbol table,
    // ZenTerm is not.
    EXPECT_EQ(gProbe.drivers, (std::vector<std::string>{"ZENNTX", "ZENCDX"}));
    EXPECT_TRUE(gProbe.missingSymbols.empty()) << gProbe.missingSymbols.front();
    EXPECT_FALSE(gProbe.zenTermIsSymbol);

    // The first login set the row-cache defaults by the server kind (3):
    // 10 rows, skip steps 1, 3, 5, 10.
    {
        LibraryLockGuard lock;
        const ZenCacheCfg& c = zenSettings().cacheDefaults;
        EXPECT_EQ(c.size, 10);
        EXPECT_EQ(std::vector<uint16_t>(c.skip, c.skip + 4), (std::vector<uint16_t>{1, 3, 5, 10}));
    }

    // The exit procedure: logout last, then timer and buffers gone.
    EXPECT_EQ(requestCodes(), (std::vector<uint16_t>{REQ_LOGIN, REQ_LOGOUT}));
    EXPECT_TRUE(server.waitForDisconnect());
    expectClientEnded();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(errorLog(), "");
}

TEST_F(ScriptedRun, ExitFlagTurnedOffInMainSkipsTheLogout) {
    scriptAcceptedLogin();
    gProbe.turnExitOff = true;
    EXPECT_EQ(run(), 0);

    ASSERT_TRUE(gProbe.ran);
    EXPECT_TRUE(gProbe.exitFunAnswer); // the flag as it was: on
    EXPECT_EQ(requestCodes(), (std::vector<uint16_t>{REQ_LOGIN}));
    // ZENSTOP$ did nothing: the session, the timer and the buffers remain
    // for the process's end to take.
    EXPECT_TRUE(timerStarted());
    LibraryLockGuard lock;
    EXPECT_TRUE(session().connected);
    EXPECT_NE(commBuffers().request, nullptr);
}

// ZENSTOP2 (whatever the exit flag) and ZenTerm end the session from the
// main procedure; the exit procedure then finds nothing left to log out.
TEST_F(ScriptedRun, Stop2AndZenTermInMainLogOutOnce) {
    struct Case {
        const char* what;
        bool stop2;
    };
    for (const Case& c : {Case{"ZENSTOP2 with the exit flag off", true}, Case{"ZenTerm", false}}) {
        SCOPED_TRACE(c.what);
        zen::testing::resetClientForTests();
        zenSettings().exitFun.store(1);
        gProbe = Probe{};
        gProbe.turnExitOff = c.stop2;
        gProbe.callStop2 = c.stop2;
        gProbe.callZenTerm = !c.stop2;
        const size_t before = requestCodes().size();
        scriptAcceptedLogin();
        EXPECT_EQ(run(), 0);
        const std::vector<uint16_t> codes = requestCodes();
        EXPECT_EQ(std::vector<uint16_t>(codes.begin() + static_cast<std::ptrdiff_t>(before), codes.end()),
                  (std::vector<uint16_t>{REQ_LOGIN, REQ_LOGOUT}));
        expectClientEnded();
    }
}

TEST_F(ScriptedRun, RefusedLoginWithAConsoleEndsWithOneBeforeMain) {
    scriptRefusedLogin();
    EXPECT_EQ(run(/*console=*/true), 1);

    EXPECT_FALSE(gProbe.ran);
    const std::string out = consoleOut();
    EXPECT_NE(out.find("Error SRV/1401"), std::string::npos) << out;
    EXPECT_NE(out.find("login refused: unknown user or password"), std::string::npos) << out;
    EXPECT_NE(out.find("Quit (press Enter)"), std::string::npos) << out;
    const std::string log = errorLog();
    EXPECT_NE(log.find("SUBSYSTEM=[SRV]"), std::string::npos) << log;
    EXPECT_NE(log.find("OPERATION=[ZenLogErr]"), std::string::npos) << log;
    EXPECT_TRUE(boxes.empty());
    // The quit still ran the exit procedure: the timer thread that the
    // login attempt started is stopped.
    expectClientEnded();
}

TEST_F(ScriptedRun, RefusedLoginWithoutAConsoleShowsTheBoxAndEndsBeforeMain) {
    scriptRefusedLogin();
    EXPECT_EQ(run(/*console=*/false), 1);
    EXPECT_FALSE(gProbe.ran);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "login refused: unknown user or password");
    EXPECT_EQ(errorLog(), "");
    expectClientEnded();
}

TEST_F(ScriptedRun, LostConnectionAtLogoutEndsTheRunWithOne) {
    scriptAcceptedLogin();
    server.closeConnection(); // the logout finds the link gone
    gProbe.exitCode = 5;
    EXPECT_EQ(run(), 1);
    ASSERT_TRUE(gProbe.ran);
    const std::string log = errorLog();
    EXPECT_NE(log.find("SUBSYSTEM=[NET]"), std::string::npos) << log;
    // The disconnect went on to stop the timer; the run then ended at once,
    // before ZENCLEAN.
    EXPECT_FALSE(timerStarted());
    LibraryLockGuard lock;
    EXPECT_NE(commBuffers().request, nullptr);
}

} // namespace
} // namespace zen::initest
