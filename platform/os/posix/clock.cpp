// Time services on POSIX systems: CLOCK_MONOTONIC for the tick, nanosleep
// for sleeping, localtime_r after tzset() so that a changed TZ variable is
// honoured.
#include "platform/os/clock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace plat::os {

uint64_t tickMs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void sleepMs(uint32_t ms) {
    struct timespec req;
    req.tv_sec = static_cast<time_t>(ms / 1000u);
    req.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    struct timespec rem;
    // A signal cuts the sleep short; sleep the rest.
    while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

namespace {

// tzset() is called on the first reading and again whenever TZ differs from
// what the last call saw. Calling it on every reading would cost a look at
// the system's zone file each time (with TZ unset, the C library checks
// whether that file changed), and local time is read for every dated line.
void tzsetWhenChanged() {
    static std::mutex guard;
    static bool done = false;
    static bool wasSet = false;
    static std::string lastTz;
    const std::lock_guard<std::mutex> lock(guard);
    const char* tz = std::getenv("TZ");
    const bool set = tz != nullptr;
    if (done && set == wasSet && (!set || lastTz == tz)) return;
    ::tzset();
    done = true;
    wasSet = set;
    lastTz = set ? tz : "";
}

} // namespace

CivilTime localTimeNow() {
    tzsetWhenChanged();
    time_t now = ::time(nullptr);
    struct tm tm;
    if (::localtime_r(&now, &tm) == nullptr) ::gmtime_r(&now, &tm);
    return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

} // namespace plat::os
