// Time services on POSIX systems: CLOCK_MONOTONIC for the tick, nanosleep
// for sleeping, localtime_r after tzset() whenever the TZ variable differs
// from what the last tzset() saw, so that a changed TZ is honoured. (Without
// TZ, every tzset() would look at the zone file again; once is enough.)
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

// What the last tzset() saw of TZ. Kept to the end of the process (a
// thread may ask for the time while the process ends).
struct ZoneSeen {
    std::mutex mutex;
    bool done = false;
    bool set = false;
    std::string value;
};

// Calls tzset() on the first use and whenever TZ has changed since.
void tzsetWhenChanged() {
    static ZoneSeen* const seen = new ZoneSeen();
    const std::lock_guard<std::mutex> lock(seen->mutex);
    const char* now = std::getenv("TZ");
    if (seen->done && (now != nullptr) == seen->set && (now == nullptr || seen->value == now)) return;
    ::tzset();
    seen->done = true;
    seen->set = now != nullptr;
    seen->value = now != nullptr ? now : "";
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
