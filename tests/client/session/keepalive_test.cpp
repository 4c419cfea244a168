// The timer's callback table, and the keep-alive over loopback: sent after
// idle time, never inside an exchange, and a failed one dropping the
// session on the platform's thread with "NET" 1301.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client/common/lock.h"
#include "client/common/message_keys.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/timer.h"
#include "client/session/transport.h"
#include "platform/os/clock.h"
#include "session_fixture.h"

namespace zen {
namespace {

using sessiontest::gFakeNow;
using sessiontest::LoopbackSession;
using sessiontest::ScriptedServer;

// --- Callback table ------------------------------------------------------

std::atomic<int> gRuns{0};
// How many more runs of runAgain ask to be repeated. The counters are atomic because callbacks can
// run on the timer thread while the test reads them.
std::atomic<int> gAgainLeft{0};
int countRun(uint32_t) {
    ++gRuns;
    return 0;
}
// A nonzero answer asks for another run. fetch_sub returns the value before the subtraction, so a
// start value of 2 gives the answers 1, 1, 0.
int runAgain(uint32_t) {
    ++gRuns;
    return gAgainLeft.fetch_sub(1) > 0 ? 1 : 0;
}
// A second function, so that removal has entries it must not match.
int other(uint32_t) { return 0; }

// Drives the callback table with a fake clock. Most tests call timerTick() themselves, so a pass
// happens exactly when the test wants one; the two stop tests start the real thread.
class TimerTable : public ::testing::Test {
protected:
    void SetUp() override {
        zen::testing::resetTimerForTests();
        gFakeNow.store(50000);
        setTimerClock(&sessiontest::fakeTick);
        ASSERT_EQ(timerInit(), 0); // mutexes, no thread: passes are driven by hand
        gRuns = 0;
    }
    void TearDown() override {
        zen::testing::resetTimerForTests();
        setTimerClock(nullptr);
    }
};

TEST_F(TimerTable, TenEntriesAtMostAndRemovalKeepsTheOrder) {
    for (int i = 0; i < kTimerCallbackSlots; ++i) {
        // Odd indexes get countRun, so it fills five of the ten slots. One removal must therefore
        // lower the count by 1, not by 5.
        EXPECT_EQ(addTimerCallback(i % 2 ? &countRun : &other, 100), 0);
    }
    EXPECT_EQ(addTimerCallback(&countRun, 100), -1) << "an eleventh is refused";
    EXPECT_EQ(timerCallbackCount(), 10);
    removeTimerCallback(&countRun);
    EXPECT_EQ(timerCallbackCount(), 9);
    removeTimerCallback(&runAgain); // none: nothing happens
    EXPECT_EQ(timerCallbackCount(), 9);
}

TEST_F(TimerTable, DueEntriesRunAndAFailedRunIsTriedAgainNextPass) {
    ASSERT_EQ(addTimerCallback(&countRun, 1000), 0);
    timerTick();
    EXPECT_EQ(gRuns, 1) << "a new entry is due at once";
    // One tick short of the interval nothing runs, and at exactly 1000 the entry is due again.
    gFakeNow += 999;
    timerTick();
    EXPECT_EQ(gRuns, 1);
    gFakeNow += 1;
    timerTick();
    EXPECT_EQ(gRuns, 2);
    // A pass also refreshes the library's own clock from the tick source.
    EXPECT_EQ(libraryClock(), gFakeNow.load());

    removeTimerCallback(&countRun);
    gRuns = 0;
    // The clock stands still through all four passes. An entry that asked to be repeated stays
    // due, while the third run succeeds and starts the 1000 interval, so the fourth pass finds
    // nothing to do.
    gAgainLeft = 2;
    ASSERT_EQ(addTimerCallback(&runAgain, 1000), 0);
    timerTick();
    timerTick();
    timerTick();
    EXPECT_EQ(gRuns, 3) << "two failed runs, then done";
    timerTick();
    EXPECT_EQ(gRuns, 3);
}

TEST_F(TimerTable, IntervalsSurviveTheWrapOfTheTickCount) {
    // 0x200 after this value is 0x100 modulo 2^32. The elapsed time has to come from unsigned
    // subtraction: 0x50 - 0xFFFFFF00 gives 0x150, which is still below the interval.
    gFakeNow.store(0xFFFFFF00u);
    ASSERT_EQ(addTimerCallback(&countRun, 0x200), 0);
    timerTick();
    EXPECT_EQ(gRuns, 1);
    gFakeNow.store(0x00000050u); // 0x150 later, across the wrap
    timerTick();
    EXPECT_EQ(gRuns, 1);
    gFakeNow.store(0x00000100u); // 0x200 later
    timerTick();
    EXPECT_EQ(gRuns, 2);
}

TEST_F(TimerTable, APassSkipsWhileTheTableIsBusy) {
    // Interval 0 makes the entry due on each pass, so a pass without a run can be blamed on the
    // held mutex alone.
    ASSERT_EQ(addTimerCallback(&countRun, 0), 0);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // The mutex is held by another thread, so that timerTick() on this one really finds it taken.
    std::thread holder([&] {
        MutexGuard table(timerMutexes().callbackTable.load());
        held = true;
        while (!release) plat::os::sleepMs(1);
    });
    while (!held) plat::os::sleepMs(1);
    timerTick(); // waits at most 10 ms, then skips
    EXPECT_EQ(gRuns, 0);
    release = true;
    // After the join the guard is gone and the mutex is free, so the next pass must run the entry
    // that was skipped, not lose it.
    holder.join();
    timerTick();
    EXPECT_EQ(gRuns, 1);
}

TEST_F(TimerTable, StopEndsTheThreadAndEmptiesTheTable) {
    ASSERT_EQ(timerStart(), 1);
    EXPECT_TRUE(timerStarted());
    ASSERT_EQ(addTimerCallback(&countRun, 0), 0);
    for (int i = 0; i < 500 && gRuns == 0; ++i) plat::os::sleepMs(2);
    EXPECT_GT(gRuns, 0) << "the thread runs the callbacks";
    timerStop();
    EXPECT_FALSE(timerStarted());
    EXPECT_EQ(timerCallbackCount(), 0);
    EXPECT_EQ(timerMutexes().callbackTable.load(), nullptr);
    const int runs = gRuns;
    plat::os::sleepMs(30);
    EXPECT_EQ(gRuns, runs) << "the thread has ended";
}

TEST_F(TimerTable, AStopDoesNotWaitForTheSleepToEnd) {
    const TimerTimings saved = timerTimings();
    TimerTimings slow = saved;
    slow.periodMs = 10000;
    setTimerTimings(slow);
    ASSERT_EQ(timerStart(), 1);
    plat::os::sleepMs(50); // the thread is inside its 10 s sleep
    const auto begin = std::chrono::steady_clock::now();
    timerStop();
    const auto waited = std::chrono::steady_clock::now() - begin;
    setTimerTimings(saved);
    EXPECT_LT(waited, std::chrono::seconds(2)) << "stop does not wait for the sleep to end";
    EXPECT_FALSE(timerStarted());
}

// A stop that comes while the thread is inside a pass waits for that pass
// to end before it closes the timer mutexes, which the rest of the pass
// uses. The pass is held at its start, where it reads the tick, until the
// stop has had ample time to return; a stop that does not wait returns in
// that time (and the pass then runs on closed mutexes).
std::atomic<bool> gHoldTick{false};
std::atomic<bool> gTickHeld{false};
std::atomic<bool> gReleaseTick{false};
std::thread::id gPlatformThread;
uint32_t heldTick() {
    if (gHoldTick.load() && std::this_thread::get_id() != gPlatformThread) {
        gTickHeld = true;
        while (!gReleaseTick.load()) std::this_thread::yield();
    }
    return sessiontest::fakeTick();
}

TEST_F(TimerTable, AStopDuringAPassWaitsForThePassToEnd) {
    const TimerTimings saved = timerTimings();
    TimerTimings fast = saved;
    fast.periodMs = 1;
    setTimerTimings(fast);
    gPlatformThread = std::this_thread::get_id();
    gHoldTick = true;
    gTickHeld = false;
    gReleaseTick = false;
    setTimerClock(&heldTick);
    ASSERT_EQ(addTimerCallback(&countRun, 0), 0);
    ASSERT_EQ(timerStart(), 1);
    for (int i = 0; i < 10000 && !gTickHeld.load(); ++i) plat::os::sleepMs(1);
    ASSERT_TRUE(gTickHeld.load()) << "the thread reached a pass";

    std::atomic<bool> stopReturned{false};
    std::thread stopper([&] {
        timerStop();
        stopReturned = true;
    });
    // Ample time for a stop that does not wait to return.
    for (int i = 0; i < 200 && !stopReturned.load(); ++i) plat::os::sleepMs(1);
    const bool returnedDuringThePass = stopReturned.load();
    gReleaseTick = true;
    stopper.join();
    gHoldTick = false;
    setTimerClock(&sessiontest::fakeTick);
    setTimerTimings(saved);
    EXPECT_FALSE(returnedDuringThePass) << "the stop returned while a pass was still running";
    EXPECT_FALSE(timerStarted());
    EXPECT_EQ(timerCallbackCount(), 0);
}

// --- Keep-alive over loopback -----------------------------------------------

class KeepAlive : public LoopbackSession {
protected:
    // The timings are set before the base fixture comes up, so they are in force before a login
    // can add the keep-alive. The idle time is measured on the fake clock, while the period of 2
    // ms is real time.
    void SetUp() override {
        TimerTimings t;
        t.periodMs = 2;
        t.tickRefreshPasses = 1;
        t.keepAliveIntervalMs = 0; // due every pass; the idle time decides
        t.keepAliveCheckIntervalMs = 0;
        t.keepAliveIdleMs = 40;
        setTimerTimings(t);
        LoopbackSession::SetUp();
    }

    // Sends a request the scripted server answers with a plain success.
    int16_t request() {
        LibraryLockGuard lock;
        RequestWriter header(msg::kNone);
        if (!header.ok()) return -1;
        return ExecCmd(REQ_SERVER_DATE, -1, 22, 0);
    }

    // Lets the timer run a few real passes at the current fake time.
    static void passes() { plat::os::sleepMs(40); }
};

TEST_F(KeepAlive, SentAfterMoreThanTheIdleTime) {
    scriptAcceptedLogin();
    ASSERT_EQ(login(), kLoginOk);
    // The login's last send is the starting point, so the idle time can be set to the exact tick.
    const uint32_t sentAt = lastSendTime();
    gFakeNow.store(sentAt + 40);
    passes();
    EXPECT_EQ(server.keepAliveCount(), 0u) << "exactly the idle time is not enough";
    gFakeNow.store(sentAt + 41);
    ASSERT_TRUE(server.waitForKeepAlives(1));
    const auto frames = server.frames();
    // A keep-alive is nothing but its length field: four bytes, high byte first, that count
    // themselves.
    EXPECT_EQ(frames.back().raw, (testing::Bytes{0, 0, 0, 4}));
    // The server may see the frame before the timer thread records the
    // send: give the record a bounded moment.
    for (int i = 0; i < 200 && lastSendTime() != sentAt + 41; ++i) plat::os::sleepMs(5);
    EXPECT_EQ(lastSendTime(), sentAt + 41);
    // The clock still stands at the recorded send, so the idle time is 0 and further passes must
    // stay silent.
    passes();
    EXPECT_EQ(server.keepAliveCount(), 1u) << "the keep-alive counts as a send";
    EXPECT_TRUE(session().connected);
}

TEST_F(KeepAlive, NeverSentWhileRequestsKeepTheLinkBusy) {
    scriptAcceptedLogin();
    ASSERT_EQ(login(), kLoginOk);
    for (int i = 0; i < 5; ++i) {
        // Each step stays below the 40 of idle time, but five steps add up to 150. The count stays
        // 0 only if each request restarts the idle time.
        gFakeNow += 30;
        passes();
        EXPECT_EQ(request(), 0);
    }
    EXPECT_EQ(server.keepAliveCount(), 0u);
}

TEST_F(KeepAlive, WaitsWhileAReplyIsAwaited) {
    scriptAcceptedLogin();
    ASSERT_EQ(login(), kLoginOk);
    // The answer is held back for 400 ms, longer than the observer's two sleeps of 40 and 60 ms
    // together, so its checks fall inside the wait.
    server.reply(ScriptedServer::okReply(REQ_SERVER_DATE), 400);
    std::atomic<uint32_t> seenDuringWait{0};
    // Needs no atomic: the observer writes it, and this thread reads it after the join.
    uint32_t requestSentAt = 0;
    // Taken before the observer starts, so its wait is for the new request and not for the login
    // frames.
    const size_t framesBefore = server.frames().size();
    std::thread observer([&] {
        // The request has reached the server; the client has recorded its
        // send a moment later.
        EXPECT_TRUE(server.waitForFrames(framesBefore + 1));
        plat::os::sleepMs(40);
        requestSentAt = lastSendTime();
        gFakeNow += 1000; // long idle while the reply is awaited
        plat::os::sleepMs(60);
        seenDuringWait = lastSendTime();
    });
    EXPECT_EQ(request(), 0);
    observer.join();
    EXPECT_EQ(seenDuringWait.load(), requestSentAt) << "no keep-alive while the receive holds the socket";
    ASSERT_TRUE(server.waitForKeepAlives(1)) << "it goes out once the reply is in";
    const auto frames = server.frames();
    // The keep-alive is the last frame, so the request must be the one just before it.
    EXPECT_EQ(frames[frames.size() - 2].code(), REQ_SERVER_DATE);
}

TEST_F(KeepAlive, AFailedKeepAliveDropsTheSessionOnThePlatformThread) {
    scriptAcceptedLogin();
    ASSERT_EQ(login(), kLoginOk);
    server.dropConnection();
    ASSERT_TRUE(server.waitForDisconnect());
    bool failed = false;
    // Repeated, since a send into a connection the peer has closed can still succeed the first
    // time. Each round moves the clock by 100, past the idle time, so another keep-alive falls
    // due; the loop ends after about 2 seconds.
    for (int i = 0; i < 200 && !failed; ++i) {
        gFakeNow += 100;
        plat::os::sleepMs(10);
        failed = keepAliveFailedPending();
    }
    ASSERT_TRUE(failed);
    EXPECT_TRUE(session().connected) << "the timer thread only sets the flag";
    EXPECT_TRUE(errors.seen.empty());
    {
        // Taking the lock is the step that turns the pending flag into the drop and its error, so
        // the session is already down inside the guard.
        LibraryLockGuard lock; // the platform's thread enters the client
        EXPECT_FALSE(session().connected);
    }
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subsystem, "NET");
    EXPECT_EQ(errors.seen[0]->subCode, 1301);
    EXPECT_EQ(errors.seen[0]->operation, "ZenSendKeepAlive");
    EXPECT_EQ(errors.seen[0]->description, "Network connection lost  (Send) ");
    EXPECT_FALSE(errors.seen[0]->canRetry);
    EXPECT_FALSE(keepAliveFailedPending());
    EXPECT_EQ(timerCallbackCount(), 0);
    EXPECT_FALSE(netIsOpen());
    EXPECT_EQ(request(), kExecNotConnected);
}

TEST_F(KeepAlive, ADropByTheExchangeClearsAPendingFailure) {
    scriptAcceptedLogin();
    ASSERT_EQ(login(), kLoginOk);
    // The flag is set by hand, as a failed keep-alive on the timer thread would leave it.
    markKeepAliveFailed();
    // The exchange noticed the broken link first and dropped the session.
    session().connected = false;
    // The reset has to clear the flag too. Otherwise the next lock would report the same loss a
    // second time, which the empty guard below checks.
    sessionReset(1);
    EXPECT_FALSE(keepAliveFailedPending());
    { LibraryLockGuard lock; }
    EXPECT_TRUE(errors.seen.empty()) << "one loss, one report";
}

} // namespace
} // namespace zen
