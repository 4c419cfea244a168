// The session against the local server (zentrel-devserver run in-process
// on a free port): handshake and login with the server's own decoding of
// the login packet, the password field and the scrambled link, the login
// result codes of its handshake settings, keep-alive frames, a request it
// does not serve, and the faults of its scripted mode. Built when the test
// program links the local server's library (which defines
// ZEN_DEVSERVER_EXE); the server is not built for Windows.
#if !defined(_WIN32) && defined(ZEN_DEVSERVER_EXE)

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "client/common/lock.h"
#include "client/common/message_keys.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/scramble.h"
#include "client/session/session.h"
#include "client/session/timer.h"
#include "client/session/transport.h"
#include "devserver/script.h"
#include "devserver/server.h"
#include "platform/os/clock.h"
#include "session_fixture.h"

namespace zen {
namespace {

using sessiontest::CapturingHandler;
using sessiontest::gFakeNow;

// Each test has a client without a session, a clock that moves only when the test sets it, and a
// server configuration that it may change before calling startServer.
class DevserverSession : public ::testing::Test {
protected:
    void SetUp() override {
        // The library lock has to exist before anything in the client is used, the reset below
        // included.
        initLibraryLock();
        zen::testing::resetClientForTests();
        gFakeNow.store(1000000);
        setTimerClock(&sessiontest::fakeTick);
        // Port 0 lets the system choose a free port, so tests can run side by side. The real
        // number is read back after the start.
        config.port = 0;
        config.user = "scott";
        config.password = "tiger";
        // Test and server share one script object: the test arms faults in it and reads from it
        // the frames that the server received.
        config.script = script;
    }
    // The client is reset while the server still runs, and the fake clock and the test's timings
    // are taken out only after that.
    void TearDown() override {
        zen::testing::resetClientForTests();
        if (server) server->stop();
        setTimerClock(nullptr);
        setTimerTimings(TimerTimings{});
    }

    // Replaces a server that is already running, so a test that changes the configuration calls
    // this again to put the change into effect.
    void startServer() {
        if (server) server->stop();
        server = std::make_unique<devsrv::Server>(config);
        const devsrv::Status started = server->start();
        ASSERT_TRUE(started.isOk()) << started.message();
        char text[8];
        // The client takes the port as hexadecimal text: port 6600 becomes "19C8". The highest
        // port is "FFFF", so eight characters are enough.
        std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(server->port()));
        portText = text;
    }

    // Holds the library lock for the whole login and releases it on return, so the timer can get
    // its turn between the calls of a test.
    int login(const std::string& user = "scott", const std::string& password = "tiger") {
        LibraryLockGuard lock;
        return connectAndLogin("", "127.0.0.1", portText, user, password, "main", 0, 1);
    }

    // Starting the writer prepares an empty header in the request buffer, and the length sent is
    // that header alone. A result other than 0 means failure, and -1 also stands for a buffer that
    // could not be prepared.
    int16_t headerOnlyRequest(uint16_t code) {
        LibraryLockGuard lock;
        RequestWriter w(msg::kNone);
        if (!w.ok()) return -1;
        return ExecCmd(code, -1, kHeaderSize, 0);
    }

    // The received frames of the script with the given kind.
    std::vector<devsrv::CapturedFrame> received(devsrv::FrameKind kind) const {
        // Frames keep their order of arrival, so a test can address the login as the first request
        // and the logout as the last.
        std::vector<devsrv::CapturedFrame> out;
        for (const devsrv::CapturedFrame& f : script->received()) {
            if (f.kind == kind) out.push_back(f);
        }
        return out;
    }
    // The request code stands in bytes 4 and 5, lowest byte first: F9 00 is 249. The unscrambled
    // form is used, because the bytes on the wire differ. A frame too short to hold a code gives
    // 0.
    static uint16_t codeOf(const devsrv::CapturedFrame& f) {
        return f.plain.size() >= 6 ? static_cast<uint16_t>(f.plain[4] | (f.plain[5] << 8)) : 0;
    }

    CapturingHandler errors;
    std::shared_ptr<devsrv::Script> script = std::make_shared<devsrv::Script>();
    devsrv::ServerConfig config;
    // Declared after the configuration and the script, so it is destroyed before them.
    std::unique_ptr<devsrv::Server> server;
    std::string portText;
};

// Follows one session from login through a failed request to logout, and then reads on the
// server's side what arrived.
TEST_F(DevserverSession, ScrambledLoginAnUnservedRequestAndLogout) {
    startServer();
    ASSERT_EQ(login(), kLoginOk);
    const ZenSession& s = session();
    EXPECT_TRUE(s.connected);
    EXPECT_NE(linkSeed(), 0u) << "the server scrambles by default";
    EXPECT_EQ(s.databaseUser, "scott");
    EXPECT_EQ(s.serverText1, "zentrel-devserver");
    EXPECT_EQ(s.serverKind, 9);
    EXPECT_EQ(s.maxTableColumns, 2000);
    EXPECT_EQ(s.server.version[0], 5);
    EXPECT_EQ(s.server.version[1], 2);
    EXPECT_TRUE(errors.seen.empty());

    // A request the server does not serve (a code that no request has): a
    // clear failure, the session stays.
    constexpr uint16_t kNoSuchRequest = 249;
    EXPECT_NE(headerOnlyRequest(kNoSuchRequest), 0);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subsystem, "SRV");
    EXPECT_EQ(errors.seen[0]->subCode, 1401);
    EXPECT_EQ(errors.seen[0]->description,
              "Server Error (The request 249 is not served by zentrel-devserver) ");
    EXPECT_TRUE(s.connected);

    errors.seen.clear();
    {
        LibraryLockGuard lock;
        // The reset sends the logout itself, so it needs the lock like any other exchange.
        sessionReset(0);
    }
    EXPECT_TRUE(errors.seen.empty()) << "the server accepts the logout of the orderly reset";
    const auto requests = received(devsrv::FrameKind::Request);
    // Login, the unserved request and logout. A failed request that was sent twice, or a logout
    // left out, would change the number.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(codeOf(requests[0]), REQ_LOGIN);
    EXPECT_EQ(codeOf(requests[2]), REQ_LOGOUT);
    EXPECT_NE(requests[0].wire, requests[0].plain) << "the login request travelled scrambled";
}

// The part in brackets belongs to the password: leaving it out or changing one letter is refused.
// So is a trailing blank, which shows that the password reaches the server untrimmed.
TEST_F(DevserverSession, PasswordsWithAndWithoutTheirExtraPart) {
    struct Case {
        const char* user;
        const char* password;
        int result;
    };
    const Case cases[] = {
        {"scott", "tiger[xyz]", kLoginOk},
        {"scott", "tiger[xyw]", kLoginRefusedWithText},
        {"scott", "tiger", kLoginRefusedWithText},
        {"adams", "tiger[xyz]", kLoginRefusedWithText},
        {"scott", "tiger[xyz] ", kLoginRefusedWithText},
    };
    config.password = "tiger[xyz]";
    config.handshake.linkSeed = 0; // plain frames work the same way
    startServer();
    for (const Case& c : cases) {
        // Drops the session of the case before, so each login opens a connection of its own.
        zen::testing::resetClientForTests();
        EXPECT_EQ(login(c.user, c.password), c.result) << c.user << " " << c.password;
        if (c.result == kLoginRefusedWithText) {
            EXPECT_EQ(session().lastServerError, devsrv::kErrLoginRefused);
            EXPECT_EQ(session().lastServerText, "Login refused: wrong user name or password");
            EXPECT_FALSE(netIsOpen());
        }
    }
    // A refused login is reported by its result and by the session's last server error and text.
    // It raises no error.
    EXPECT_TRUE(errors.seen.empty());
}

// The status decides first: a known number has its own result, 500 hands on the server's text and
// 42 stands for the rest. Status 0 is still refused when the sub number of the version does not
// match.
TEST_F(DevserverSession, HandshakeSettingsGiveTheLoginResult) {
    struct Case {
        int32_t status;
        uint8_t sub;
        uint8_t fix;
        uint16_t flags;
        int result;
    };
    const Case cases[] = {
        {0, 0, 7, 2, kLoginOk}, // fix number and patch letter play no part
        {0, 1, 0, 0, kLoginBadVersion},
        {6, 0, 0, 0, kLoginAppPasswordRefused},
        {75, 0, 0, 0, kLoginMaintenance},
        {76, 0, 0, 0, kLoginOsUserUnknown},
        {500, 0, 0, 0, kLoginServerText},
        {42, 0, 0, 0, kLoginRefused},
    };
    for (const Case& c : cases) {
        zen::testing::resetClientForTests();
        config.handshake.status = c.status;
        config.handshake.statusText = "closed for the night";
        config.handshake.versionSub = c.sub;
        config.handshake.versionFix = c.fix;
        config.handshake.serverFlags = c.flags;
        // Started anew for each case, because the handshake settings have just changed.
        startServer();
        EXPECT_EQ(login(), c.result) << c.status;
        EXPECT_EQ(session().connected, c.result == kLoginOk);
        // Also holds for the refused cases, so the server's data is stored before the result is
        // decided.
        EXPECT_EQ(session().server.serverId, 1);
        if (c.status == 500) {
            EXPECT_EQ(session().lastServerText, "closed for the night");
            // The text came with the handshake and not from a server error, so the error number
            // stays 0.
            EXPECT_EQ(session().lastServerError, 0);
        }
    }
    EXPECT_TRUE(errors.seen.empty());
}

// Fills the block with 1, 2, 3 and so on, so no byte is 0 and neighbouring bytes differ. Returning
// true says that an address block is available.
bool fakeAddressBlock(uint8_t block[kClientAddressBlockSize]) {
    for (uint32_t i = 0; i < kClientAddressBlockSize; ++i) {
        block[i] = static_cast<uint8_t>(i + 1);
    }
    return true;
}

// The login comes after the block in the same conversation, so it can succeed only if the server
// reads the block at its full length.
TEST_F(DevserverSession, AHandshakeWithAClientAddressBlockIsRead) {
    startServer();
    zen::testing::setClientAddressSourceForTests(&fakeAddressBlock);
    const int result = login();
    // The source is global to the client and is removed before the checks, so that later tests log
    // in without it.
    zen::testing::setClientAddressSourceForTests(nullptr);
    EXPECT_EQ(result, kLoginOk);
    EXPECT_TRUE(errors.seen.empty());
}

// Only LinkLost sends a readable reply, so its text reaches the error and the operation is
// ChkRspErr. The other four break the receiving itself and are reported by myExecuteCmd. One
// server serves all cases and must survive each fault.
TEST_F(DevserverSession, ScriptedFaultsDropTheSession) {
    struct Case {
        devsrv::ScriptAction action;
        const char* description;
        const char* operation;
    };
    const Case cases[] = {
        {devsrv::ScriptAction::LinkLost, "Network connection lost  (killed by the operator) ", "ChkRspErr"},
        {devsrv::ScriptAction::CloseMidReply, "Network connection lost  (Receive) ", "myExecuteCmd"},
        {devsrv::ScriptAction::Close, "Network connection lost  (Receive) ", "myExecuteCmd"},
        {devsrv::ScriptAction::ShortFrame, "Network connection lost  (Receive) ", "myExecuteCmd"},
        {devsrv::ScriptAction::OversizedLength,
         "Internal limit exceeded  (Too large message received for Quenlet) ", "myExecuteCmd"},
    };
    startServer();
    for (const Case& c : cases) {
        zen::testing::resetClientForTests();
        ASSERT_EQ(login(), kLoginOk) << c.description;
        errors.seen.clear();
        // The fault is tied to this one request code and armed after the login, so the login
        // itself is not disturbed.
        script->fault(REQ_REC_COUNT, c.action, "killed by the operator");
        EXPECT_NE(headerOnlyRequest(REQ_REC_COUNT), 0) << c.description;
        ASSERT_EQ(errors.seen.size(), 1u) << c.description;
        EXPECT_EQ(errors.seen[0]->description, c.description);
        EXPECT_EQ(errors.seen[0]->operation, c.operation);
        // Session, connection and timer callback must all be gone. A callback left behind would go
        // on sending keep-alive frames for a session that no longer exists.
        EXPECT_FALSE(session().connected) << c.description;
        EXPECT_FALSE(netIsOpen()) << c.description;
        EXPECT_EQ(timerCallbackCount(), 0) << c.description;
    }
}

TEST_F(DevserverSession, KeepAliveFramesReachTheServerAndTheLinkStaysInStep) {
    TimerTimings t;
    // The timer wakes every 2 real milliseconds and reads the fake clock on each pass. With both
    // intervals at 0, the idle time of 40 is the only condition left.
    t.periodMs = 2;
    t.tickRefreshPasses = 1;
    t.keepAliveIntervalMs = 0;
    t.keepAliveCheckIntervalMs = 0;
    t.keepAliveIdleMs = 40;
    setTimerTimings(t);
    startServer();
    ASSERT_EQ(login(), kLoginOk);
    // Counted after the login, so that the wait below is for a frame the timer has sent and not
    // for one of the login's own.
    const size_t before = script->received().size();
    // One more than the idle limit of 40 since the last send. The clock then stands still, which
    // is why exactly one keep-alive frame is expected.
    gFakeNow.store(lastSendTime() + 41);
    // The frame comes from the timer and not from this call, so the test waits for it, for at most
    // 5000 milliseconds.
    ASSERT_TRUE(script->waitForReceived(before + 1, 5000));
    EXPECT_EQ(received(devsrv::FrameKind::KeepAlive).size(), 1u);
    EXPECT_TRUE(session().connected);
    {
        LibraryLockGuard lock;
        sessionReset(0);
    }
    EXPECT_TRUE(errors.seen.empty()) << "the scrambled logout after the keep-alive is read and answered";
    // The code can be read only if both sides still agree on the scrambling after the keep-alive
    // frame that came in between.
    EXPECT_EQ(codeOf(received(devsrv::FrameKind::Request).back()), REQ_LOGOUT);
}

} // namespace
} // namespace zen

#endif
