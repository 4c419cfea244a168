// The timer thread, the callback table and the clocks (see timer.h).
#include "client/session/timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "client/common/lock.h"
#include "platform/os/clock.h"
#include "platform/os/thread.h"
#include "platform/os/ui.h"

namespace zen {

namespace {

struct CallbackEntry {
    TimerCallback function = nullptr;
    uint32_t intervalMs = 0;
    uint32_t lastRun = 0;
};

// The timer thread's stack. A pass stores the tick and runs at most ten
// callbacks (the keep-alive sender puts 4 bytes on the socket): it needs a
// few KiB; the system's default for a thread is 8 MiB on Linux.
constexpr size_t kTimerStackBytes = 128 * 1024;

// The timer record. The callback table and its count are guarded by the
// callback-table mutex of the timer mutexes; the tick is written by the
// timer thread (or a test calling timerTick) and read without a lock.
struct TimerRecord {
    std::atomic<uint32_t> tick{0};
    CallbackEntry callbacks[kTimerCallbackSlots];
    int count = 0;
    uint32_t runTick = 0;

    std::atomic<bool> started{false};
    bool threadCreated = false; // never cleared (but by the test reset)
    std::atomic<bool> stopRequested{false};
    plat::os::Thread thread;
    // The thread sleeps on `wake` between passes, so that a test's reset can
    // wake it at once instead of after the rest of its sleep. stopRequested
    // is set under wakeMutex; the thread checks it under the same mutex
    // before and after it waits, so a request is never missed.
    //
    // inPass (under wakeMutex) is true while the thread does a pass's work
    // outside its sleep: the tick clock, the callbacks, the mutexes. A stop
    // waits on `passDone` for that to end, and no longer: once a stop is
    // requested and the thread is not in a pass, it touches nothing but
    // this record until it ends (threadEnded, under wakeMutex), so the
    // mutexes can go without waiting for the thread to wake and end.
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::condition_variable passDone;
    bool inPass = false;
    bool threadEnded = true;

    std::mutex timingsMutex;
    TimerTimings timings;
};

TimerRecord& record() {
    static TimerRecord* r = new TimerRecord(); // lives to process end, with the thread
    return *r;
}

std::atomic<TickSource> g_tickSource{nullptr};

// True on the timer thread only.
thread_local bool t_onTimerThread = false;

// The tick clock: a sampled copy of the tick count with its own mutex.
std::atomic<uint32_t> g_tickClock{0};

// Asks the thread to stop; answers once the thread is out of its pass (at
// once when it sleeps or has ended). With wakeThread the thread is woken to
// end now; without, it ends when its sleep is over, touching nothing on the
// way (a process that ends meanwhile ends a sleeping thread the cheapest
// way). On the timer thread itself (a callback stopping the timer) there is
// nothing to wait for.
void requestStop(TimerRecord& r, bool wakeThread) {
    std::unique_lock<std::mutex> lock(r.wakeMutex);
    r.stopRequested.store(true);
    if (wakeThread) {
        r.wake.notify_all();
    }
    if (t_onTimerThread) {
        return;
    }
    r.passDone.wait(lock, [&r] { return !r.inPass; });
}

// Passes until a stop is requested: every tickRefreshPasses-th pass the
// tick clock is refreshed, then the period is slept (a stop request with a
// wake-up ends the sleep at once), then timerTick unless a stop came.
void timerThreadMain(void*) {
    t_onTimerThread = true;
    TimerRecord& r = record();
    uint32_t passes = 0;
    std::unique_lock<std::mutex> lock(r.wakeMutex);
    while (!r.stopRequested.load()) {
        lock.unlock();
        const TimerTimings t = timerTimings();
        if (++passes >= t.tickRefreshPasses) {
            refreshTickClock();
            passes = 0;
        }
        lock.lock();
        r.inPass = false;
        r.passDone.notify_all();
        if (r.wake.wait_for(lock, std::chrono::milliseconds(t.periodMs), [&r] { return r.stopRequested.load(); })) {
            break;
        }
        r.inPass = true;
        lock.unlock();
        timerTick();
        lock.lock();
    }
    r.inPass = false;
    r.threadEnded = true;
    r.passDone.notify_all();
}

} // namespace

TimerTimings timerTimings() {
    TimerRecord& r = record();
    std::lock_guard<std::mutex> guard(r.timingsMutex);
    return r.timings;
}

void setTimerTimings(const TimerTimings& timings) {
    TimerRecord& r = record();
    std::lock_guard<std::mutex> guard(r.timingsMutex);
    r.timings = timings;
}

void setTimerClock(TickSource source) { g_tickSource.store(source); }

uint32_t systemTick() {
    const TickSource source = g_tickSource.load();
    return source ? source() : static_cast<uint32_t>(plat::os::tickMs());
}

int timerInit() {
    TimerRecord& r = record();
    r.tick.store(systemTick());
    if (!createTimerMutexes()) {
        return 1;
    }
    r.count = 0;
    r.runTick = 0;
    return 0;
}

int timerStart() {
    TimerRecord& r = record();
    if (!r.threadCreated) {
        {
            std::lock_guard<std::mutex> lock(r.wakeMutex);
            r.stopRequested.store(false);
            r.inPass = true; // the first pass begins with the thread
            r.threadEnded = false;
        }
        if (r.thread.start(&timerThreadMain, nullptr, kTimerStackBytes)) {
            r.threadCreated = true;
        } else {
            {
                std::lock_guard<std::mutex> lock(r.wakeMutex);
                r.inPass = false;
                r.threadEnded = true;
            }
            plat::os::messageBox("Zentrel client message", "Error while starting timer thread.");
        }
    }
    r.started.store(true);
    return 1;
}

void timerStop() {
    TimerRecord& r = record();
    requestStop(r, false);
    // The thread is asleep or gone and uses none of the mutexes below any
    // more; it ends by itself at the end of its sleep.
    r.thread.detach();
    {
        MutexGuard table(timerMutexes().callbackTable.load());
        r.count = 0;
    }
    r.started.store(false);
    closeTimerMutexes();
}

bool timerStarted() { return record().started.load(); }

int addTimerCallback(TimerCallback callback, uint32_t intervalMs) {
    TimerRecord& r = record();
    MutexGuard table(timerMutexes().callbackTable.load());
    if (r.count >= kTimerCallbackSlots) {
        return -1;
    }
    r.callbacks[r.count] = CallbackEntry{callback, intervalMs, 0};
    ++r.count;
    return 0;
}

void removeTimerCallback(TimerCallback callback) {
    TimerRecord& r = record();
    MutexGuard table(timerMutexes().callbackTable.load());
    for (int i = 0; i < r.count; ++i) {
        if (r.callbacks[i].function == callback) {
            for (int j = i; j + 1 < r.count; ++j) {
                r.callbacks[j] = r.callbacks[j + 1];
            }
            --r.count;
            r.callbacks[r.count] = CallbackEntry{};
            return;
        }
    }
}

int timerCallbackCount() {
    TimerRecord& r = record();
    MutexGuard table(timerMutexes().callbackTable.load());
    return r.count;
}

void runTimerCallbacks() {
    TimerRecord& r = record();
    const MutexHandle tableMutex = timerMutexes().callbackTable.load();
    if (tableMutex == nullptr) {
        return;
    }
    MutexGuard table(tableMutex, timerTimings().tableWaitMs);
    if (!table.owns()) {
        return; // the table is busy: skip this pass
    }
    if (r.count == 0) {
        return;
    }
    r.runTick = libraryClock();
    for (int i = 0; i < r.count; ++i) {
        CallbackEntry& entry = r.callbacks[i];
        if (static_cast<uint32_t>(r.runTick - entry.lastRun) >= entry.intervalMs) {
            if (entry.function(r.runTick) == 0) {
                entry.lastRun = r.runTick;
            }
        }
    }
}

void timerTick() {
    record().tick.store(systemTick());
    runTimerCallbacks();
}

uint32_t libraryClock() {
    // An atomic never yields a half-written value; one read is enough.
    return record().tick.load();
}

void refreshTickClock() {
    const MutexHandle mutex = tickClockMutex();
    if (mutex == nullptr) {
        return;
    }
    MutexGuard guard(mutex);
    g_tickClock.store(systemTick());
}

uint32_t tickClock() {
    const MutexHandle mutex = tickClockMutex();
    if (g_tickClock.load() == 0) {
        refreshTickClock();
    }
    if (mutex == nullptr) {
        return g_tickClock.load();
    }
    MutexGuard guard(mutex);
    return g_tickClock.load();
}

void sleepOneMs() { plat::os::sleepMs(1); }

namespace testing {

void resetTimerForTests() {
    TimerRecord& r = record();
    requestStop(r, true);
    {
        std::unique_lock<std::mutex> lock(r.wakeMutex);
        r.passDone.wait(lock, [&r] { return r.threadEnded; });
    }
    if (r.thread.running()) {
        r.thread.join();
    }
    {
        MutexGuard table(timerMutexes().callbackTable.load());
        r.count = 0;
        for (CallbackEntry& entry : r.callbacks) {
            entry = CallbackEntry{};
        }
    }
    r.started.store(false);
    r.threadCreated = false;
    r.stopRequested.store(false);
    closeTimerMutexes();
    g_tickClock.store(0);
}

} // namespace testing

} // namespace zen
