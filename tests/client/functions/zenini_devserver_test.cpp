// Whole runs against the local server (zentrel-devserver in-process on a
// free port): the start-up logs in from the environment, a normal end logs
// out and stops the timer thread, ZENEXITFUN(.F.) in the main procedure
// leaves the session to the process's end, and a refused password with a
// console ends the run with exit code 1 before the main procedure. Built
// when the test program links the local server's library (which defines
// ZEN_DEVSERVER_EXE); the server is not built for Windows.
#if !defined(_WIN32) && defined(ZEN_DEVSERVER_EXE)

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/session/wire_constants.h"
#include "devserver/script.h"
#include "devserver/server.h"
#include "zenini_fixture.h"

namespace zen::initest {
namespace {

class DevserverRun : public ClientRun {
protected:
    void SetUp() override {
        ClientRun::SetUp();
        devsrv::ServerConfig config;
        config.port = 0;
        config.user = "kasia";
        config.password = "haslo1";
        config.script = script;
        config.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(logMutex_);
            log_.push_back(line);
        };
        server = std::make_unique<devsrv::Server>(config);
        const devsrv::Status started = server->start();
        ASSERT_TRUE(started.isOk()) << started.message();
        char text[8];
        std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(server->port()));
        loginEnvironment(text);
    }
    void TearDown() override {
        ClientRun::TearDown();
        if (server) server->stop();
    }

    // The codes of the requests the server received, handshake aside.
    std::vector<uint16_t> requestCodes() const {
        std::vector<uint16_t> codes;
        for (const devsrv::CapturedFrame& f : script->received()) {
            if (f.kind == devsrv::FrameKind::Request && f.plain.size() >= 6) {
                codes.push_back(static_cast<uint16_t>(f.plain[4] | (f.plain[5] << 8)));
            }
        }
        return codes;
    }
    // True once the server has logged a line holding text (it logs on its
    // own threads).
    bool serverLogged(const std::string& text, int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(logMutex_);
                for (const std::string& line : log_) {
                    if (line.find(text) != std::string::npos) return true;
                }
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::shared_ptr<devsrv::Script> script = std::make_shared<devsrv::Script>();
    std::unique_ptr<devsrv::Server> server;

private:
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(DevserverRun, StartUpLogsInAndANormalEndLogsOut) {
    EXPECT_EQ(run(), 0);
    ASSERT_TRUE(gProbe.ran);
    EXPECT_TRUE(gProbe.connected);
    EXPECT_TRUE(gProbe.timerRunning);
    EXPECT_EQ(gProbe.drivers, (std::vector<std::string>{"ZENNTX", "ZENCDX"}));
    EXPECT_TRUE(serverLogged("login accepted for user kasia"));
    EXPECT_TRUE(serverLogged("logout of user kasia"));
    EXPECT_EQ(requestCodes(), (std::vector<uint16_t>{REQ_LOGIN, REQ_LOGOUT}));
    expectClientEnded();
}

TEST_F(DevserverRun, ExitFlagTurnedOffInMainSkipsTheLogout) {
    gProbe.turnExitOff = true;
    EXPECT_EQ(run(), 0);
    ASSERT_TRUE(gProbe.ran);
    EXPECT_TRUE(gProbe.exitFunAnswer);
    EXPECT_EQ(requestCodes(), (std::vector<uint16_t>{REQ_LOGIN}));
    EXPECT_TRUE(timerStarted());
    LibraryLockGuard lock;
    EXPECT_TRUE(session().connected);
}

TEST_F(DevserverRun, RefusedPasswordWithAConsoleEndsWithOneBeforeMain) {
    EnvGuard::set("ZENPASSWD", "wrong");
    EXPECT_EQ(run(/*console=*/true), 1);
    EXPECT_FALSE(gProbe.ran);
    const std::string out = consoleOut();
    EXPECT_NE(out.find("Error SRV/1401"), std::string::npos) << out;
    EXPECT_NE(out.find("Quit (press Enter)"), std::string::npos) << out;
    EXPECT_NE(errorLog().find("OPERATION=[ZenLogErr]"), std::string::npos);
    expectClientEnded();
}

} // namespace
} // namespace zen::initest

#endif
