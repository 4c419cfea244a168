// Time services: a monotonic millisecond tick, sleeping, local time.
#pragma once

#include <cstdint>

namespace plat::os {

// Milliseconds from an arbitrary start; never goes back.
uint64_t tickMs();
void sleepMs(uint32_t ms);

struct CivilTime {
    int year, month, day, hour, minute, second;
};
// The local time now, honouring the TZ variable.
CivilTime localTimeNow();

} // namespace plat::os
