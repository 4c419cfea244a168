// The automatic login over loopback with the real login core: the
// parameters from the environment log in to the scripted server, and a
// refused password is reported on both roads (raised with a console; the
// message box and exit code 1 without one).
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "autologin_fakes.h"
#include "client/session/autologin.h"
#include "client/session/session.h"
#include "platform/error.h"
#include "platform/os/terminal_io.h"
#include "platform/runtime.h"
#include "platform/terminal.h"
#include "session_fixture.h"

namespace {

using zen::testing::ScriptedServer;

// Runs the automatic login with the real login core against a server on loopback that answers from
// a script. The base class is set up first, because ZENSOCKET needs the port of its server, and
// torn down last. A test queues the replies before it calls runAutoLogin, then checks the session,
// the boxes, the raised errors and the exit code; what the client sent can be read from the
// server's recorded requests.
class AutoLoginLoopback : public zen::sessiontest::LoopbackSession, protected zen::testing::FakeLoginWorld {
protected:
    void SetUp() override {
        LoopbackSession::SetUp();
        env = {{"ZENUSER", "scott"},
               {"ZENPASSWD", "tiger"},
               {"ZENNODEADDR", "127.0.0.1"},
               {"ZENSOCKET", server.portText()},
               {"ZENCS", "ORCL"}};
        previous = zen::setAutoLoginServices(services());
        plat::ERRORLEVEL(0);
    }
    void TearDown() override {
        zen::setAutoLoginServices(previous);
        plat::ERRORLEVEL(0);
        LoopbackSession::TearDown();
    }

    // Runs the automatic login; true when it quit.
    bool runAutoLogin() {
        try {
            zen::autoLogin();
        } catch (const plat::QuitUnwind&) {
            return true;
        }
        return false;
    }

    std::string loginUser() const {
        for (const auto& f : server.requests()) {
            // The user name starts at byte 24 of the login request and is read up to its zero
            // byte. Handshakes, other codes and requests too short to hold a name are passed over.
            if (!f.handshake && f.code() == 1 && f.plain.size() > 24) {
                return std::string(reinterpret_cast<const char*>(f.plain.data()) + 24);
            }
        }
        return "";
    }

    // The order matters: the handshake is accepted first, so that the refusal answers the login
    // itself. Result 20 is the code that is later reported as SRV 1401 with the server's own text;
    // the number 1017 does not appear in that text.
    void scriptRefusal() {
        server.reply(ScriptedServer::handshakeReply(handshake()));
        ScriptedServer::Login refused;
        refused.result = 20;
        refused.errorNumber = 1017;
        refused.errorText = "invalid username/password; logon denied";
        server.reply(ScriptedServer::loginReply(refused));
    }

    zen::AutoLoginServices previous;
};

TEST_F(AutoLoginLoopback, EnvironmentLogsIn) {
    scriptAcceptedLogin();
    EXPECT_FALSE(runAutoLogin());
    EXPECT_TRUE(zen::session().connected);
    EXPECT_EQ(loginUser(), "scott");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(plat::ERRORLEVEL(), 0);
}

TEST_F(AutoLoginLoopback, RefusedPasswordWithoutConsoleShowsTheBoxAndEndsWithOne) {
    scriptRefusal();
    // The script refuses whatever is sent, so this value does not decide the outcome.
    env["ZENPASSWD"] = "wrong";
    EXPECT_TRUE(runAutoLogin());
    EXPECT_FALSE(zen::session().connected);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "invalid username/password; logon denied");
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(plat::ERRORLEVEL(), 1);
}

TEST_F(AutoLoginLoopback, RefusedPasswordWithConsoleIsRaised) {
    scriptRefusal();
    env["ZENPASSWD"] = "wrong";
    console = true;
    EXPECT_FALSE(runAutoLogin()); // the error handler decides how the run ends
    EXPECT_FALSE(zen::session().connected);
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(errors.seen.size(), 1u);
    ASSERT_TRUE(errors.seen[0]);
    EXPECT_EQ(errors.seen[0]->subsystem, "SRV");
    EXPECT_EQ(errors.seen[0]->subCode, 1401);
    EXPECT_EQ(errors.seen[0]->description, "Server Error (invalid username/password; logon denied) ");
    EXPECT_EQ(errors.seen[0]->operation, "ZenLogErr");
    // The bottom row of the terminal must be blank after the failed login.
    EXPECT_EQ(terminal.screen().rowText(24), std::string(80, ' '));
}

} // namespace
