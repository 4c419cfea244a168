// The library lock across threads, the keep-alive hand-over, the mutex
// family and the frame of public functions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "client/common/call_frame.h"
#include "client/common/lock.h"
#include "platform/error.h"

namespace {

using namespace zen;
using namespace std::chrono_literals;

// The variable step orders the two threads: 1 means the other thread is about to ask for the lock,
// 2 means the last release is next. If the other thread gets in before step is 2, stillNested
// becomes true and the test fails.
TEST(LibraryLock, NestsForTheOwnerAndHoldsOthersUntilTheLastRelease) {
    std::atomic<int> step{0};
    std::atomic<bool> otherIn{false};
    std::atomic<bool> stillNested{false};

    lockLibrary();
    lockLibrary();
    lockLibrary();
    EXPECT_EQ(libraryLock().depth(), 3);
    EXPECT_TRUE(libraryLock().heldByCaller());

    std::thread other([&] {
        step = 1;
        LibraryLockGuard guard;
        otherIn = true;
        stillNested = step.load() != 2;
    });
    while (step.load() != 1) std::this_thread::yield();

    unlockLibrary();
    // Gives the other thread time to slip in if a release at depth 3 freed the lock too early. A
    // sleep that is too short can only miss such a fault, not report a false one.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(otherIn.load());
    unlockLibrary();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(otherIn.load());
    // Must be stored before the release. In the reverse order the other thread could enter, still
    // read 1 and report a nested lock.
    step = 2;
    unlockLibrary(); // the third release lets the other thread in
    other.join();
    EXPECT_TRUE(otherIn.load());
    EXPECT_FALSE(stillNested.load());
    EXPECT_FALSE(libraryLock().heldByCaller());
}

TEST(LibraryLock, SerialisesManyThreads) {
    // A plain int on purpose: if two threads were ever inside together, increments could be lost
    // and the total would fall short of 8 x 2000 = 16000.
    int counter = 0; // guarded by the library lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                LibraryLockGuard outer;
                LibraryLockGuard inner; // nesting costs nothing else
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 16000);
}

TEST(LibraryLock, GuardReleasesWhenAnErrorBreaksOut) {
    try {
        LibraryLockGuard guard;
        throw plat::BreakUnwind{};
    } catch (const plat::BreakUnwind&) {
    }
    EXPECT_FALSE(libraryLock().heldByCaller());
    // Another thread must be able to take the lock. If it were still held, this join would not
    // return.
    std::thread([] { LibraryLockGuard guard; }).join(); // not left held
}

std::atomic<int> gHookCalls{0};
std::atomic<int> gHookDepth{0};
// Records the depth as seen from inside the hook. A value of 1 shows that the lock is already
// taken when the hook runs.
void countingHook() {
    ++gHookCalls;
    gHookDepth = libraryLock().depth();
}

TEST(LibraryLock, KeepAliveFailureIsHandedToThePlatformThreadAtDepthZero) {
    // The hook runs only for the thread named here, so the test names itself and uses a second
    // thread as the outsider.
    setPlatformThread(std::this_thread::get_id());
    setDepthZeroHook(countingHook);
    gHookCalls = 0;

    // Another thread taking the lock does not consume the flag.
    markKeepAliveFailed();
    std::thread([] { LibraryLockGuard guard; }).join();
    EXPECT_EQ(gHookCalls.load(), 0);
    EXPECT_TRUE(keepAliveFailedPending());

    {
        LibraryLockGuard outer;
        EXPECT_EQ(gHookCalls.load(), 1);
        EXPECT_EQ(gHookDepth.load(), 1);
        markKeepAliveFailed();
        LibraryLockGuard nested; // not from depth 0: no call
        EXPECT_EQ(gHookCalls.load(), 1);
    }
    {
        LibraryLockGuard again; // the flag set while nested is handled now
        EXPECT_EQ(gHookCalls.load(), 2);
    }
    {
        LibraryLockGuard quiet;
        EXPECT_EQ(gHookCalls.load(), 2);
    }
    EXPECT_FALSE(keepAliveFailedPending());
    // The hook is global state, so it is removed before other tests take the lock.
    setDepthZeroHook(nullptr);
}

void throwingHook() { throw plat::BreakUnwind{}; }

TEST(LibraryLock, AHookThatBreaksOutLeavesTheLockFree) {
    setPlatformThread(std::this_thread::get_id());
    setDepthZeroHook(throwingHook);
    markKeepAliveFailed();
    // The guard's constructor throws, so its destructor does not run. The locking code itself has
    // to give the lock back before the exception leaves.
    EXPECT_THROW(LibraryLockGuard guard, plat::BreakUnwind);
    EXPECT_FALSE(libraryLock().heldByCaller());
    EXPECT_FALSE(keepAliveFailedPending()); // handed over once, not again
    std::thread([] { LibraryLockGuard guard; }).join(); // not left held
    setDepthZeroHook(nullptr);
}

TEST(Mutexes, NamedFormsDoNothingBeforeTheTimerMutexesExist) {
    // Starts from the state without mutexes, whatever ran before. In that state the try forms
    // answer false and the plain forms return at once.
    closeTimerMutexes();
    EXPECT_FALSE(tryLockSocketMutex());
    lockSocketMutex();
    unlockSocketMutex();
    EXPECT_FALSE(tryLockTermMutex());
    lockSpareMutex();
    unlockSpareMutex();

    ASSERT_TRUE(createTimerMutexes());
    EXPECT_TRUE(tryLockSocketMutex());
    // Starts as true, so the false checked below can only come from the attempt itself.
    std::atomic<bool> otherGot{true};
    std::thread([&] { otherGot = tryLockSocketMutex(); }).join();
    EXPECT_FALSE(otherGot.load()); // the keep-alive sender skips its turn
    unlockSocketMutex();
    std::thread([&] {
        otherGot = tryLockSocketMutex();
        // The thread that obtained the mutex also releases it before it ends, so the mutex is free
        // when it is closed.
        if (otherGot) unlockSocketMutex();
    }).join();
    EXPECT_TRUE(otherGot.load());
    closeTimerMutexes();
}

TEST(Mutexes, TimedWaitGivesUpAndGuardsRelease) {
    MutexHandle m = createMutex();
    ASSERT_NE(m, nullptr);
    {
        MutexGuard held(m);
        std::atomic<bool> got{true};
        // The guard holds the mutex until after the join, so the wait can only end by its limit of
        // 30.
        std::thread([&] { got = waitMutexTimed(m, 30); }).join();
        EXPECT_FALSE(got.load());
    }
    std::atomic<bool> got{false};
    std::thread([&] {
        // A limit of 0 succeeds because the block above has released the mutex. This guard
        // releases it again when the lambda ends, before closeMutex below.
        MutexGuard tried(m, 0);
        got = tried.owns();
    }).join();
    EXPECT_TRUE(got.load());
    // The two null cases differ: releasing a null handle answers true, closing one answers false.
    EXPECT_TRUE(releaseMutex(nullptr));
    EXPECT_TRUE(closeMutex(m));
    EXPECT_FALSE(closeMutex(nullptr));
}

// --- The frame of public functions --------------------------------------------

struct Captured {
    std::vector<plat::ErrorPtr> seen;
};

// The block keeps a reference to c, so c has to outlive the handler. The test below declares it
// first for that reason.
plat::Item capturingBlock(Captured& c) {
    return plat::Item::block([&c](std::span<plat::Item> args) {
        if (!args.empty()) c.seen.push_back(plat::errorOf(args[0]));
        return plat::Item::logical(false);
    });
}

// The query is a plain function without captures, so its answer has to live in a global.
bool gConnected = false;
bool connectedQuery() { return gConnected; }

TEST(PublicCall, HoldsTheLockAndChecksConnectionAndArguments) {
    Captured c;
    plat::ErrorBlockGuard handler(capturingBlock(c));
    setConnectedQuery(connectedQuery);

    gConnected = false;
    {
        PublicCall call(msg::kOpZenSetQP);
        EXPECT_TRUE(libraryLock().heldByCaller());
        // The check raises error 1302 itself and then answers false. That error carries no
        // operation name, although the call was opened with one.
        EXPECT_FALSE(call.requireConnection());
    }
    EXPECT_FALSE(libraryLock().heldByCaller());
    ASSERT_EQ(c.seen.size(), 1u);
    EXPECT_EQ(c.seen[0]->subsystem, "NET");
    EXPECT_EQ(c.seen[0]->subCode, 1302);
    EXPECT_EQ(c.seen[0]->description, "Not connected to Zentrel ");
    EXPECT_EQ(c.seen[0]->operation, "");

    gConnected = true;
    {
        PublicCall call(msg::kOpZenSetQP);
        EXPECT_TRUE(call.requireConnection());
        // Uses the operation key given to the constructor, which is why this error names
        // "ZenSetQP".
        call.badArgument(msg::kDetQueryPrecision);
        // A request can be claimed once per call; the second claim is refused.
        EXPECT_TRUE(call.claimRequest());
        EXPECT_FALSE(call.claimRequest());
    }
    ASSERT_EQ(c.seen.size(), 2u);
    EXPECT_EQ(c.seen[1]->subsystem, "ZEN");
    EXPECT_EQ(c.seen[1]->subCode, 1251);
    EXPECT_EQ(c.seen[1]->operation, "ZenSetQP");
    EXPECT_EQ(c.seen[1]->description, "Invalid parameters  (Query precision) ");
    setConnectedQuery(nullptr);
    // gConnected is still true here, so the false comes from the missing query.
    EXPECT_FALSE(sessionConnected());
}

} // namespace
