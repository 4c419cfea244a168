// The timer thread, its table of periodic callbacks, and the two clocks.
//
// One timer thread per process, from the first login attempt to the
// disconnect, on a small stack of its own. Each pass it sleeps the period
// (10 ms), stores the system tick as the library clock and runs every due
// entry of a table of up to 10 callbacks; every 100th pass it also
// refreshes the tick clock, a coarser copy of the tick count used for the
// time of the last send. A stopped thread does no further pass.
//
// The timer thread never takes the library lock. Of the session it reads
// only the socket and the last-send time (under the socket mutex) and
// writes only the last-send time and the keep-alive-failed flag.
//
// Clock and intervals are injectable (TimerTimings, setTimerClock) so that
// tests run in milliseconds; the defaults are the product's.
#pragma once

#include <cstdint>

#include "client/session/wire_constants.h"

namespace zen {

// A periodic callback: called with the run tick; answers 0 when done, or
// non-zero to be called again in the next pass.
using TimerCallback = int (*)(uint32_t runTick);

inline constexpr int kTimerCallbackSlots = 10;

struct TimerTimings {
    uint32_t periodMs = 10;          // sleep between passes
    uint32_t tableWaitMs = 10;       // longest wait for the callback table
    uint32_t tickRefreshPasses = 100; // passes between refreshes of the tick clock
    uint32_t keepAliveIntervalMs = kKeepAliveIntervalMs;
    uint32_t keepAliveCheckIntervalMs = kKeepAliveCheckIntervalMs;
    uint32_t keepAliveIdleMs = kKeepAliveIdleMs;
};

// The timings in force (read by the timer thread at each pass).
TimerTimings timerTimings();
void setTimerTimings(const TimerTimings& timings);
// The source of the system tick count in milliseconds; null restores the
// system's own.
using TickSource = uint32_t (*)();
void setTimerClock(TickSource source);
// The system tick count through the current source.
uint32_t systemTick();

// Stores the tick and creates the four timer mutexes. 0, or 1 when a mutex
// could not be made.
int timerInit();
// Creates the timer thread unless it was created before in the process.
// When that fails, the warning box "Error while starting timer thread." is
// shown. Answers 1; the timer counts as started in either case.
int timerStart();
// Asks the thread to stop; waits only while the thread is inside a pass
// (never for it to wake or end: asleep, it ends at the end of its sleep and
// touches nothing more than the timer record); empties the callback table,
// clears started and closes the timer mutexes.
void timerStop();
bool timerStarted();

// 0, or -1 when all entries are in use. The new entry is due at once.
int addTimerCallback(TimerCallback callback, uint32_t intervalMs);
// Removes the first entry with that function (nothing when there is none).
void removeTimerCallback(TimerCallback callback);
// The number of entries in use.
int timerCallbackCount();

// One pass's work: store the tick, run the due callbacks.
void timerTick();
void runTimerCallbacks();

// The tick stored by the last pass; never a value being written.
uint32_t libraryClock();
// The sampled tick count (refreshed first when it is still 0).
uint32_t tickClock();
void refreshTickClock();
void sleepOneMs();

namespace testing {
// Brings the timer back to its state before the first start (the thread
// stopped and ended, the table empty, mutexes closed), so that one test
// program can start it more than once.
void resetTimerForTests();
} // namespace testing

} // namespace zen
