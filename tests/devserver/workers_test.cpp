// The local server's workers: the threads that accept connections serve
// them and are kept for the next ones, so that sessions one after another
// start no thread and find nothing of the one before; more sessions at once
// than the idle workers kept are all served; the stop ends idle workers as
// well as busy ones. And the log: whole lines when threads log at once.
// Everything runs against the real server, in-process on a free port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devserver/log_line.h"
#include "devserver/server.h"
#include "platform/os/clock.h"
#include "platform/os/file.h"
#include "raw_client.h"
#include "sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using rawclient::getU32;
using rawclient::text;

// Every fail-safe wait of these tests: far beyond what any step takes.
constexpr uint64_t kFailSafeMs = 20000;

constexpr uint32_t kSemLockAndWait = 11;
constexpr uint32_t kSemLockNoWait = 21;

std::unique_ptr<devsrv::Server> startedServer(std::optional<devsrv::ConnectionCut> cut = std::nullopt) {
    devsrv::ServerConfig cfg;
    cfg.port = 0;
    cfg.user = devtest::kSampleUser;
    cfg.password = devtest::kSamplePassword;
    cfg.loadSample = true;
    cfg.cut = cut;
    auto server = std::make_unique<devsrv::Server>(std::move(cfg));
    devsrv::Status s = server->start();
    EXPECT_TRUE(s.isOk()) << s.message();
    return s.isOk() ? std::move(server) : nullptr;
}

bool login(rawclient::Client& c, uint16_t port) {
    auto reply = c.connectAndHandshake(port, rawclient::handshakeOf(devtest::kSampleUser, "s3cret", "app"));
    if (!reply || getU32(*reply, 12) != 0)
        return false;
    reply = c.exchange(c.loginRequest(devtest::kSampleUser, "s3cret", "DS"));
    return reply && getU32(*reply, 12) == 0;
}

// Whether a logged-in client is still served: the server's date.
bool served(rawclient::Client& c) {
    auto reply = c.exchange(rawclient::request(zen::REQ_SERVER_DATE, c.sessionId()));
    return reply && (getU16(*reply, 10) & zen::RSP_OK) && getText(*reply, 22).size() == 8;
}

// The semaphore PRINTER taken (resultB 1) with the sub-operation given.
bool takesPrinter(rawclient::Client& c, uint32_t how) {
    auto reply = c.exchange(rawclient::request(zen::REQ_SEMAPHORE, c.sessionId(), text("PRINTER"), how));
    return reply && getU32(*reply, 16) == 1;
}

// Waits (fail-safe) until the server holds n connections.
bool connectionsBecome(devsrv::Server& server, size_t n) {
    const uint64_t until = plat::os::tickMs() + kFailSafeMs;
    while (server.connectionCount() != n) {
        if (plat::os::tickMs() > until)
            return false;
        plat::os::sleepMs(5);
    }
    return true;
}

// Waits (fail-safe) until at least n workers wait idle.
bool idleWorkersBecome(devsrv::Server& server, size_t n) {
    const uint64_t until = plat::os::tickMs() + kFailSafeMs;
    while (server.idleWorkers() < n) {
        if (plat::os::tickMs() > until)
            return false;
        plat::os::sleepMs(5);
    }
    return true;
}

// Sessions one after another, each cut off in its own way while it holds
// the semaphore, are served by the workers of the sessions before: no
// thread is started for them, and each finds the semaphore its
// predecessor held free again and its own session whole.
TEST(DevserverWorkers, SessionsOneAfterAnotherReuseTheWorkersAndFindNothingLeft) {
    enum class End { HalfARequest, ClosedAwaitingAReply, CutByTheServer, Logout };
    struct Case {
        const char* name;
        End end;
    };
    const Case cases[] = {
        {"half a request, then closed", End::HalfARequest},
        {"closed while its request is being answered", End::ClosedAwaitingAReply},
        {"cut by the server on a request it served", End::CutByTheServer},
        {"logged out", End::Logout},
    };
    devsrv::ConnectionCut cut;
    cut.code = zen::REQ_SERVER_TIME;
    cut.count = 1;
    cut.served = true;
    auto server = startedServer(cut);
    ASSERT_TRUE(server);
    {
        // Two sessions at once: three workers then (two serving, one
        // accepting), two of them idle once the sessions end.
        rawclient::Client first, second;
        ASSERT_TRUE(login(first, server->port()));
        ASSERT_TRUE(login(second, server->port()));
    }
    ASSERT_TRUE(connectionsBecome(*server, 0));
    ASSERT_TRUE(idleWorkersBecome(*server, 2));
    const size_t startedBefore = server->workersStarted();
    std::set<int16_t> sessionIds;
    for (int round = 0; round < 2; ++round) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + ", round " + std::to_string(round));
            if (k.end == End::CutByTheServer && round > 0)
                continue; // the server cuts one request only
            rawclient::Client c;
            ASSERT_TRUE(login(c, server->port()));
            EXPECT_TRUE(sessionIds.insert(c.sessionId()).second) << "a session id of its own";
            EXPECT_TRUE(takesPrinter(c, kSemLockNoWait)) << "the semaphore was left held";
            EXPECT_TRUE(served(c));
            switch (k.end) {
            case End::HalfARequest: {
                Bytes r = rawclient::request(zen::REQ_SERVER_DATE, c.sessionId());
                r.resize(r.size() / 2);
                ASSERT_TRUE(c.sendRaw(r));
                break;
            }
            case End::ClosedAwaitingAReply:
                ASSERT_TRUE(c.send(rawclient::request(zen::REQ_SERVER_DATE, c.sessionId())));
                break;
            case End::CutByTheServer:
                ASSERT_TRUE(c.send(rawclient::request(zen::REQ_SERVER_TIME, c.sessionId())));
                EXPECT_TRUE(c.closedByServer());
                break;
            case End::Logout:
                ASSERT_TRUE(c.exchange(rawclient::request(zen::REQ_LOGOUT, c.sessionId())).has_value());
                break;
            }
            c = rawclient::Client();
            // Gone before the next one comes: its worker is idle again.
            ASSERT_TRUE(connectionsBecome(*server, 0));
        }
    }
    EXPECT_EQ(server->workersStarted(), startedBefore) << "a thread was started for a session";

    // A session waiting for the semaphore is granted it when the holder is
    // cut off mid-request, and later sessions again find it free.
    rawclient::Client holder, waiter;
    ASSERT_TRUE(login(holder, server->port()));
    ASSERT_TRUE(login(waiter, server->port()));
    ASSERT_TRUE(takesPrinter(holder, kSemLockNoWait));
    ASSERT_TRUE(waiter.send(rawclient::request(zen::REQ_SEMAPHORE, waiter.sessionId(), text("PRINTER"), kSemLockAndWait)));
    Bytes half = rawclient::request(zen::REQ_SERVER_DATE, holder.sessionId());
    half.resize(7);
    ASSERT_TRUE(holder.sendRaw(half));
    holder = rawclient::Client();
    ASSERT_TRUE(waiter.readableWithin(int(kFailSafeMs)));
    auto granted = waiter.receive();
    ASSERT_TRUE(granted.has_value());
    EXPECT_EQ(getU32(*granted, 16), 1u) << "the waiting session gets the semaphore";
    waiter = rawclient::Client();
    ASSERT_TRUE(connectionsBecome(*server, 0));
    rawclient::Client after;
    ASSERT_TRUE(login(after, server->port()));
    EXPECT_TRUE(takesPrinter(after, kSemLockNoWait));
    EXPECT_TRUE(served(after));
}

// More sessions at once than idle workers are kept: every one is served,
// also while all of them are open, and again after they all ended; the
// workers beyond the bound end.
TEST(DevserverWorkers, MoreSessionsAtOnceThanTheIdleBoundAreAllServed) {
    auto server = startedServer();
    ASSERT_TRUE(server);
    const size_t many = devsrv::Server::kMaxIdleWorkers + 3;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<rawclient::Client> clients(many);
        for (rawclient::Client& c : clients)
            ASSERT_TRUE(login(c, server->port()));
        EXPECT_EQ(server->connectionCount(), many);
        for (rawclient::Client& c : clients)
            EXPECT_TRUE(served(c));
        // Each from its own thread at once as well.
        std::vector<std::future<bool>> each;
        for (rawclient::Client& c : clients)
            each.push_back(std::async(std::launch::async, [&c] { return served(c) && served(c); }));
        for (auto& f : each)
            EXPECT_TRUE(f.get());
        clients.clear();
        ASSERT_TRUE(connectionsBecome(*server, 0));
        EXPECT_LE(server->idleWorkers(), devsrv::Server::kMaxIdleWorkers);
    }
    rawclient::Client last;
    ASSERT_TRUE(login(last, server->port()));
    EXPECT_TRUE(served(last));
}

// The stop ends the idle workers, the acceptor and the sessions (logged
// in, or halfway through their handshake) and returns (a fail-safe wait).
TEST(DevserverWorkers, StopWithIdleWorkersReturns) {
    auto server = startedServer();
    ASSERT_TRUE(server);
    {
        std::vector<rawclient::Client> clients(devsrv::Server::kMaxIdleWorkers + 1);
        for (rawclient::Client& c : clients)
            ASSERT_TRUE(login(c, server->port()));
    }
    ASSERT_TRUE(connectionsBecome(*server, 0));
    ASSERT_EQ(server->idleWorkers(), devsrv::Server::kMaxIdleWorkers) << "the workers kept wait idle";
    rawclient::Client member, halfway;
    ASSERT_TRUE(login(member, server->port()));
    ASSERT_TRUE(halfway.connect(server->port()));
    Bytes h = rawclient::handshakeRequest(rawclient::handshakeOf(devtest::kSampleUser, "s3cret", "app"));
    h.resize(h.size() / 2);
    ASSERT_TRUE(halfway.sendRaw(h));
    ASSERT_TRUE(connectionsBecome(*server, 2));

    devsrv::Server* raw = server.get();
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopper([raw, &stopped] {
        raw->stop();
        stopped.set_value();
    });
    if (done.wait_for(std::chrono::milliseconds(kFailSafeMs)) != std::future_status::ready) {
        ADD_FAILURE() << "stop() did not return";
        stopper.detach();
        server.release(); // still in use by the stopper: left as it is
        return;
    }
    stopper.join();
    EXPECT_TRUE(member.closedByServer());
    EXPECT_TRUE(halfway.closedByServer());
}

// Threads that log at once each get their lines out whole, one after
// another, into a stream without a buffer of its own (as standard error).
TEST(DevserverLog, LinesOfThreadsLoggingAtOnceStayWhole) {
    const std::string dir = plat::os::makeTempDirectory("dvt-log");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/log.txt";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::setvbuf(out, nullptr, _IONBF, 0), 0);
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    auto lineOf = [](int thread, int n) {
        return "thread " + std::to_string(thread) + " line " + std::to_string(n) + " " +
               std::string(size_t(40 + (n % 7) * 10), char('a' + thread));
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < kLines; ++n)
                devsrv::writeLogLine(out, "zentrel-devserver: ", lineOf(t, n));
        });
    for (std::thread& t : threads)
        t.join();
    std::fclose(out);

    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int n = 0; n < kLines; ++n)
            expected.insert("zentrel-devserver: " + lineOf(t, n));
    std::ifstream in(path, std::ios::binary);
    std::string line;
    size_t whole = 0, broken = 0;
    while (std::getline(in, line)) {
        if (expected.erase(line) == 1)
            ++whole;
        else if (++broken <= 3)
            ADD_FAILURE() << "a line cut into: " << line;
    }
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(whole, size_t(kThreads * kLines));
    EXPECT_TRUE(expected.empty()) << expected.size() << " lines missing";
    in.close();
    plat::os::removeTree(dir);
}

} // namespace
