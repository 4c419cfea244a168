// Time services on Windows: GetTickCount64 for the tick, Sleep, and the C
// runtime's local time after _tzset(), which honours the TZ variable
// (Microsoft's form, e.g. "CET-1CEST") and otherwise uses the system's
// time zone.
#include "platform/os/clock.h"

#include <ctime>

#include <windows.h>

namespace plat::os {

uint64_t tickMs() { return static_cast<uint64_t>(::GetTickCount64()); }

void sleepMs(uint32_t ms) { ::Sleep(ms); }

CivilTime localTimeNow() {
    _tzset();
    time_t now = std::time(nullptr);
    struct tm tm {};
    if (localtime_s(&tm, &now) != 0) {
        SYSTEMTIME st;
        ::GetLocalTime(&st);
        return CivilTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    }
    return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

} // namespace plat::os
