// Thread-local storage of the OS layer: per-thread values, the clean-up
// when a thread ends, the main thread's value during exit handlers, and
// the Windows thread-end service.
#include "platform/os/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "platform/os/clock.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace {

using plat::os::ThreadLocalSlot;

// A per-thread record whose live count shows whether it was freed.
std::atomic<int> g_live{0};
// Counted apart from the live records, so a test can tell that the clean-up was called from
// whether the record was freed. Both counters are atomic because clean-ups run on the ending
// threads.
std::atomic<int> g_cleanups{0};
struct Record {
    Record() { ++g_live; }
    ~Record() { --g_live; }
    int owner = 0;
};
// Deletes its argument, so a value still set when a thread ends must be a Record made with new.
void freeRecord(void* value) {
    ++g_cleanups;
    delete static_cast<Record*>(value);
}

// The counters are global and start from zero for each test. The slot is created with freeRecord
// as its clean-up, and TearDown expects to be able to destroy it whatever the test did with it.
class OsThreadLocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_live = 0;
        g_cleanups = 0;
        ASSERT_TRUE(slot_.create(freeRecord));
    }
    void TearDown() override {
        slot_.destroy();
        EXPECT_FALSE(slot_.created());
    }
    ThreadLocalSlot slot_;
};

TEST_F(OsThreadLocalTest, EachThreadHasItsOwnValue) {
    EXPECT_EQ(slot_.get(), nullptr);
    // Lives on the stack and must never reach freeRecord, so the slot is set back to null before
    // the test returns.
    Record mine;
    ASSERT_TRUE(slot_.set(&mine));
    // Starts as a non-null pointer, so the null found later must have come from the other thread.
    void* seenByOther = &mine;
    std::thread([&] { seenByOther = slot_.get(); }).join();
    EXPECT_EQ(seenByOther, nullptr);
    EXPECT_EQ(slot_.get(), &mine);
    ASSERT_TRUE(slot_.set(nullptr)); // the main thread's value is not freed by the slot
    EXPECT_EQ(slot_.get(), nullptr);
}

TEST_F(OsThreadLocalTest, CleanupFreesTheValueWhenEachThreadEnds) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> sameValueTwice{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            auto* r = new Record;
            r->owner = i;
            if (!slot_.set(r)) ADD_FAILURE() << "set";
            if (slot_.get() == r) ++sameValueTwice;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(sameValueTwice.load(), kThreads);
    // The clean-up ran on each ending thread before the join returned.
    EXPECT_EQ(g_cleanups.load(), kThreads);
    // Each record was deleted, not merely passed to the clean-up.
    EXPECT_EQ(g_live.load(), 0);
}

TEST_F(OsThreadLocalTest, NoCleanupForAThreadWithoutValue) {
    std::thread([&] { EXPECT_EQ(slot_.get(), nullptr); }).join();
    // The second thread did use the slot but ends with null in it. That counts as having no value,
    // otherwise the record would be deleted twice.
    std::thread([&] {
        auto* r = new Record;
        slot_.set(r);
        slot_.set(nullptr); // the thread gave its value up itself
        delete r;
    }).join();
    EXPECT_EQ(g_cleanups.load(), 0);
}

TEST_F(OsThreadLocalTest, DestroyCallsNoCleanupAndFreesTheSlot) {
    auto* r = new Record;
    ASSERT_TRUE(slot_.set(r));
    // Destroying the slot with a value still in it leaves the record to its owner, which is why
    // the test deletes it itself below.
    slot_.destroy();
    EXPECT_FALSE(slot_.created());
    EXPECT_EQ(slot_.get(), nullptr);
    EXPECT_FALSE(slot_.set(r));
    EXPECT_EQ(g_cleanups.load(), 0);
    delete r;
    ASSERT_TRUE(slot_.create(freeRecord)); // usable again
    // Creating a slot that already exists is refused, and TearDown destroys the one made just
    // above.
    EXPECT_FALSE(slot_.create(freeRecord));
}

TEST(OsThreadIdTest, IdsAreNonZeroAndDifferBetweenLiveThreads) {
    uint64_t mainId = plat::os::currentThreadId();
    EXPECT_NE(mainId, 0u);
    EXPECT_EQ(plat::os::currentThreadId(), mainId);
    std::set<uint64_t> ids{mainId};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<uint64_t> seen(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Each thread writes only its own element, and the main thread reads them after the
            // joins, so no lock is needed.
            seen[i] = plat::os::currentThreadId();
            ++ready;
            while (!go) std::this_thread::yield(); // all alive at once
        });
    while (ready < 4) std::this_thread::yield();
    // The threads are held until all four have reported, because the system may give the id of an
    // ended thread to a new one.
    go = true;
    for (auto& t : threads) t.join();
    for (uint64_t id : seen) {
        EXPECT_NE(id, 0u);
        ids.insert(id);
    }
    // The main thread and four others make 5. A repeated id would collapse in the set and give
    // fewer.
    EXPECT_EQ(ids.size(), 5u);
}

// The main thread's value is still there while exit handlers run.
ThreadLocalSlot& exitSlot() {
    // Constructed on the first call, which comes before checkAtExit is registered. Exit work runs
    // in reverse order, so the handler still finds the slot alive.
    static ThreadLocalSlot slot;
    return slot;
}
// Only its address matters, as a value that is easy to recognise.
int g_exitMarker = 42;
// _Exit ends the process at once with its own status, which replaces the 0 passed to exit: 7 if
// the value was still there, 8 if not.
void checkAtExit() { std::_Exit(exitSlot().get() == &g_exitMarker ? 7 : 8); }

TEST(OsThreadLocalDeathTest, MainThreadValueSurvivesIntoExitHandlers) {
    // This style runs the test program anew for the child process, so the child does not depend on
    // threads started by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            exitSlot().create(nullptr);
            exitSlot().set(&g_exitMarker);
            std::atexit(checkAtExit);
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}

std::atomic<int> g_endWaitFired{0};
void onThreadEnded(void* context) {
    // Counts only if the context pointer arrives unchanged.
    if (context == &g_endWaitFired) ++g_endWaitFired;
}

#ifdef _WIN32
TEST(OsThreadEndServiceTest, WaitFiresOnceTheThreadHasEnded) {
    ASSERT_TRUE(plat::os::ThreadEndService::available());
    g_endWaitFired = 0;
    uintptr_t threadHandle = 0, waitHandle = 0;
    std::atomic<bool> registered{false}, release{false};
    std::thread worker([&] {
        // Taken on the worker itself, since the call concerns the thread that makes it.
        threadHandle = plat::os::ThreadEndService::duplicateCurrentThreadHandle();
        if (threadHandle != 0)
            waitHandle = plat::os::ThreadEndService::registerEndWait(threadHandle, onThreadEnded, &g_endWaitFired);
        registered = true;
        while (!release) std::this_thread::yield();
    });
    while (!registered) std::this_thread::yield();
    // Registered while the thread still runs: nothing fires yet.
    plat::os::sleepMs(50);
    EXPECT_EQ(g_endWaitFired.load(), 0);
    release = true;
    worker.join();
    ASSERT_NE(threadHandle, 0u);
    ASSERT_NE(waitHandle, 0u);
    // The callback may come a little after join has returned, so the test polls for up to 10
    // seconds.
    uint64_t until = plat::os::tickMs() + 10000;
    while (g_endWaitFired.load() == 0 && plat::os::tickMs() < until) plat::os::sleepMs(5);
    EXPECT_EQ(g_endWaitFired.load(), 1);
    // The wait is removed before the thread handle it watches is closed.
    plat::os::ThreadEndService::unregisterWait(waitHandle);
    plat::os::ThreadEndService::closeHandle(threadHandle);
}
#else
TEST(OsThreadEndServiceTest, AbsentOnPosix) {
    EXPECT_FALSE(plat::os::ThreadEndService::available());
    EXPECT_EQ(plat::os::ThreadEndService::duplicateCurrentThreadHandle(), 0u);
    EXPECT_EQ(plat::os::ThreadEndService::registerEndWait(1, onThreadEnded, nullptr), 0u);
}
#endif

// --- Threads with a chosen stack ----------------------------------------------

struct ThreadProbe {
    plat::os::Thread* self = nullptr;
    std::atomic<bool> ran{false};
    std::atomic<bool> wasCurrent{false};
    size_t stackBytes = 0; // as the system reports it (Linux), else 0
};

void probeEntry(void* context) {
    auto* p = static_cast<ThreadProbe*>(context);
    p->wasCurrent = p->self->isCurrent();
    // Some stack in use, well inside the least a thread gets.
    volatile char frame[8 * 1024];
    for (size_t i = 0; i < sizeof frame; i += 512) frame[i] = static_cast<char>(i);
#if defined(__linux__)
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
        ::pthread_attr_getstacksize(&attr, &p->stackBytes);
        ::pthread_attr_destroy(&attr);
    }
#endif
    p->ran = true;
}

TEST(OsThread, RunsItsEntryWithItsContextOnAStackOfTheChosenSize) {
    plat::os::Thread t;
    ThreadProbe probe;
    probe.self = &t;
    EXPECT_FALSE(t.running());
    ASSERT_TRUE(t.start(&probeEntry, &probe, 128 * 1024));
    EXPECT_TRUE(t.running());
    EXPECT_FALSE(t.isCurrent());
    EXPECT_FALSE(t.start(&probeEntry, &probe, 128 * 1024)) << "one thread at a time";
    t.join();
    EXPECT_FALSE(t.running());
    EXPECT_TRUE(probe.ran.load());
    EXPECT_TRUE(probe.wasCurrent.load());
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_GE(probe.stackBytes, 128u * 1024u);
    EXPECT_LE(probe.stackBytes, 256u * 1024u) << "not the system's default stack";
#endif

    // The object starts a thread again once the last one was joined; a
    // size below the least the system takes is raised to it.
    ThreadProbe second;
    second.self = &t;
    ASSERT_TRUE(t.start(&probeEntry, &second, 0));
    t.join();
    EXPECT_TRUE(second.ran.load());
}

std::atomic<int> g_detachedRuns{0};
void countAndEnd(void*) { ++g_detachedRuns; }

TEST(OsThread, ADetachedThreadEndsOnItsOwn) {
    static plat::os::Thread t; // outlives its thread, as a detached one needs
    g_detachedRuns = 0;
    ASSERT_TRUE(t.start(&countAndEnd, nullptr, 64 * 1024));
    t.detach();
    EXPECT_FALSE(t.running());
    const uint64_t until = plat::os::tickMs() + 10000;
    while (g_detachedRuns.load() == 0 && plat::os::tickMs() < until) plat::os::sleepMs(1);
    EXPECT_EQ(g_detachedRuns.load(), 1);
}

} // namespace
