// The timer thread, the callback table and the clocks (see timer.h).
#include "client/session/timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "client/common/lock.h"
#include "platform/os/clock.h"
#include "platform/os/ui.h"

namespace zen {

namespace {

struct CallbackEntry {
    TimerCallback function = nullptr;
    uint32_t intervalMs = 0;
    uint32_t lastRun = 0;
};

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
    std::thread thread;
    // The thread sleeps on this condition between passes, so that a stop
    // request wakes it at once instead of after the rest of its sleep.
    // stopRequested is set under wakeMutex; the thread checks it under the
    // same mutex before it waits, so a request is never missed.
    std::mutex wakeMutex;
    std::condition_variable wake;

    std::mutex timingsMutex;
    TimerTimings timings;
};

TimerRecord& record() {
    static TimerRecord* r = new TimerRecord(); // lives to process end
    return *r;
}

std::atomic<TickSource> g_tickSource{nullptr};

// The tick clock: a sampled copy of the tick count with its own mutex.
std::atomic<uint32_t> g_tickClock{0};

// Sleeps the period, or less when a stop is requested meanwhile. True when
// the thread is to stop.
bool sleepPeriodOrStop(TimerRecord& r, uint32_t periodMs) {
    std::unique_lock<std::mutex> lock(r.wakeMutex);
    return r.wake.wait_for(lock, std::chrono::milliseconds(periodMs),
                           [&r] { return r.stopRequested.load(); });
}

void requestStop(TimerRecord& r) {
    {
        std::lock_guard<std::mutex> lock(r.wakeMutex);
        r.stopRequested.store(true);
    }
    r.wake.notify_all();
}

void timerThreadMain() {
    TimerRecord& r = record();
    uint32_t passes = 0;
    while (!r.stopRequested.load()) {
        const TimerTimings t = timerTimings();
        if (++passes >= t.tickRefreshPasses) {
            refreshTickClock();
            passes = 0;
        }
        if (sleepPeriodOrStop(r, t.periodMs)) {
            break;
        }
        timerTick();
    }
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
        r.stopRequested.store(false);
        try {
            r.thread = std::thread(timerThreadMain);
            r.threadCreated = true;
        } catch (...) {
            plat::os::messageBox("Zentrel client message", "Error while starting timer thread.");
        }
    }
    r.started.store(true);
    return 1;
}

void timerStop() {
    TimerRecord& r = record();
    requestStop(r);
    // The thread must be gone before the mutexes it uses are closed.
    if (r.thread.joinable()) {
        if (r.thread.get_id() == std::this_thread::get_id()) {
            r.thread.detach();
        } else {
            r.thread.join();
        }
    }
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
    requestStop(r);
    if (r.thread.joinable()) {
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
