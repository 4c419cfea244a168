// The automatic login against the local server (zentrel-devserver run
// in-process on a free port): the environment's parameters log in, and a
// refused password is reported on both roads. Built when the test program
// links the local server's library (which defines ZEN_DEVSERVER_EXE); the
// server is not built for Windows.
#if !defined(_WIN32) && defined(ZEN_DEVSERVER_EXE)

#include <gtest/gtest.h>

#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "autologin_fakes.h"
#include "client/common/lock.h"
#include "client/session/autologin.h"
#include "client/session/session.h"
#include "devserver/server.h"
#include "platform/error.h"
#include "platform/os/terminal_io.h"
#include "platform/runtime.h"
#include "platform/terminal.h"

namespace {

// Starts the local server inside the test process for each test and runs the automatic login
// against it, with environment, console presence and message boxes held in memory. SetUp asks for
// port 0, so the real port is known only after start() and goes to the login as hex text in
// ZENSOCKET. A test changes env or console first, then calls runAutoLogin, which turns the quit
// exception into true, and last reads the session, the boxes, the raised errors and the exit code.
std::string hexPort(uint16_t port) {
    char buf[8] = {};
    auto r = std::to_chars(buf, buf + sizeof buf, port, 16);
    // to_chars writes no terminating zero, so r.ptr marks the end; a 16-bit port needs at most
    // four of the eight bytes.
    std::string s(buf, r.ptr);
    // to_chars gives lower-case digits: port 6600 arrives as "19c8" and leaves as "19C8".
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    return s;
}

class AutoLoginDevserver : public ::testing::Test, protected zen::testing::FakeLoginWorld {
protected:
    void SetUp() override {
        zen::initLibraryLock();
        zen::testing::resetClientForTests();
        devsrv::ServerConfig cfg;
        cfg.port = 0;
        cfg.user = "scott";
        cfg.password = "tiger";
        server = std::make_unique<devsrv::Server>(cfg);
        const devsrv::Status started = server->start();
        ASSERT_TRUE(started.isOk()) << started.message();
        env = {{"ZENUSER", "scott"},
               {"ZENPASSWD", "tiger"},
               {"ZENNODEADDR", "127.0.0.1"},
               {"ZENSOCKET", hexPort(server->port())}};
        previous = zen::setAutoLoginServices(services());
        plat::ERRORLEVEL(0);
    }
    void TearDown() override {
        // The installed services hold a pointer to this fixture, so they must be gone before it is
        // destroyed.
        zen::setAutoLoginServices(previous);
        zen::testing::resetClientForTests();
        if (server) server->stop();
        plat::ERRORLEVEL(0);
    }
    bool runAutoLogin() {
        try {
            zen::autoLogin();
        } catch (const plat::QuitUnwind&) {
            return true;
        }
        return false;
    }

    std::unique_ptr<devsrv::Server> server;
    std::vector<plat::ErrorPtr> raised;
    // Declared after raised, so the block that fills the vector is destroyed before the vector is.
    plat::ErrorBlockGuard handler{plat::Item::block([this](std::span<plat::Item> args) {
        if (!args.empty()) raised.push_back(plat::errorOf(args[0]));
        return plat::Item::logical(false);
    })};
    zen::AutoLoginServices previous;
};

TEST_F(AutoLoginDevserver, EnvironmentLogsIn) {
    EXPECT_FALSE(runAutoLogin());
    EXPECT_TRUE(zen::session().connected);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(raised.empty());
    EXPECT_EQ(plat::ERRORLEVEL(), 0);
}

TEST_F(AutoLoginDevserver, RefusedPasswordWithoutConsole) {
    // The fake environment is looked up when the login runs, so a change made after SetUp still
    // counts.
    env["ZENPASSWD"] = "wrong";
    EXPECT_TRUE(runAutoLogin());
    EXPECT_FALSE(zen::session().connected);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Login refused: wrong user name or password");
    EXPECT_EQ(plat::ERRORLEVEL(), 1);
}

TEST_F(AutoLoginDevserver, RefusedPasswordWithConsole) {
    env["ZENPASSWD"] = "wrong";
    console = true;
    EXPECT_FALSE(runAutoLogin());
    EXPECT_FALSE(zen::session().connected);
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(raised.size(), 1u);
    ASSERT_TRUE(raised[0]);
    EXPECT_EQ(raised[0]->subsystem, "SRV");
    EXPECT_EQ(raised[0]->subCode, 1401);
    EXPECT_EQ(raised[0]->description, "Server Error (Login refused: wrong user name or password) ");
    EXPECT_EQ(raised[0]->operation, "ZenLogErr");
}

} // namespace

#endif
