// Shared pieces of the session tests: an error handler that records what
// it is handed, a fake tick source, and a fixture that logs in to the
// scripted server over loopback.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/session/session.h"
#include "client/session/timer.h"
#include "platform/error.h"
#include "tests/support/scripted_server.h"

namespace zen::sessiontest {

using zen::testing::Bytes;
using zen::testing::ScriptedServer;

// Records every error object and answers a chosen value (.T. = retry).
class CapturingHandler {
public:
    explicit CapturingHandler(bool answerRetry = false)
        : guard_(plat::Item::block([this, answerRetry](std::span<plat::Item> args) {
              if (!args.empty()) seen.push_back(plat::errorOf(args[0]));
              return plat::Item::logical(answerRetry);
          })) {}
    std::vector<plat::ErrorPtr> seen;

private:
    plat::ErrorBlockGuard guard_;
};

inline std::atomic<uint32_t> gFakeNow{1000000};
inline uint32_t fakeTick() { return gFakeNow.load(); }

// A key the scripted server hands out in its handshake replies.
inline void fillPasswordKey(uint8_t key[32]) {
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<uint8_t>(0xA0 + i);
    }
}

class LoopbackSession : public ::testing::Test {
protected:
    void SetUp() override {
        initLibraryLock();
        zen::testing::resetClientForTests();
        gFakeNow.store(1000000);
        setTimerClock(&fakeTick);
        ASSERT_TRUE(server.start());
    }

    void TearDown() override {
        zen::testing::resetClientForTests();
        server.stop();
        setTimerClock(nullptr);
        setTimerTimings(TimerTimings{});
        zenSettings().qlnComp.store(0);
        zenSettings().trMode.store(0);
        zenSettings().setSQLE.store(0);
    }

    ScriptedServer::Handshake handshake() const {
        ScriptedServer::Handshake h;
        fillPasswordKey(h.passwordKey);
        return h;
    }

    // Scripts an accepted handshake and login.
    void scriptAcceptedLogin(uint32_t linkSeed = 0) {
        ScriptedServer::Handshake h = handshake();
        h.linkSeed = linkSeed;
        server.reply(ScriptedServer::handshakeReply(h));
        server.reply(ScriptedServer::loginReply(ScriptedServer::Login{}));
    }

    int login(const std::string& user = "scott", const std::string& password = "tiger",
              const std::string& dataSource = "ORCL", int charset = 1) {
        LibraryLockGuard lock;
        return connectAndLogin("", "127.0.0.1", server.portText(), user, password, dataSource, 0, charset);
    }

    CapturingHandler errors;
    ScriptedServer server;
};

} // namespace zen::sessiontest
