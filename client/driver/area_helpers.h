// Small shared operations of the driver: evaluating a compiled expression
// inside a given work area, and the operation throttle.
//
// Everything here runs under the library lock (the throttle sleeps while it
// holds it, so other threads wait behind a throttled operation).
#pragma once

#include <cstdint>

#include "client/driver/work_area.h"
#include "platform/item.h"
#include "platform/runtime.h"

namespace zen {

// Runs the compiled expression with the work area selected and leaves its
// value in the area's result value. The work area that was selected before
// is selected again on every way out, also when the expression breaks out
// with an error (the break then goes on to the caller). Answers 0, or 1
// when there is no expression.
uint16_t evalKeyInArea(ZenWorkArea* area, const plat::Item* compiled);
// The same with the compiled expression held by a value: 1 when the value
// holds none.
uint16_t evalItemInArea(ZenWorkArea* area, const plat::Item& holder);

// The throttle's window, in milliseconds.
inline constexpr uint32_t kThrottleWindowMs = 248;

// Called at the start of go to, go top, go bottom, raw skip, seek, append
// and lock. With ZenOpSpeed 0 it returns at once; otherwise a quarter of
// the rate of operations pass in each window, and the next one waits until
// the window is over and starts the next window. The wait runs on a
// monotonic clock.
void operationThrottle();
// Count 0 and a new window from now.
void restartThrottle();

// ZenOpSpeed([nRate]) -> N: the previous rate; a numeric first argument
// sets the rate (a rate that is not 0 but below 10 becomes 10) and
// restarts the window. Takes no lock.
void ZenOpSpeed(plat::Frame& frame);

namespace testing {
// Milliseconds of the throttle's clock (monotonic).
uint32_t throttleClock();
// The operations counted in the current window, and the window's start on
// that clock.
uint32_t throttleCount();
uint32_t throttleWindowStart();
} // namespace testing

} // namespace zen
