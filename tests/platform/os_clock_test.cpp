// Time services of the OS layer: the monotonic tick, sleeping, local time
// under the TZ variable; and the environment they read.
#include "platform/os/clock.h"
#include "platform/os/env.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

namespace {

TEST(OsClockTest, TickNeverGoesBackAndAdvancesOverASleep) {
    uint64_t last = plat::os::tickMs();
    for (int i = 0; i < 10000; ++i) {
        uint64_t now = plat::os::tickMs();
        ASSERT_GE(now, last);
        last = now;
    }
    uint64_t before = plat::os::tickMs();
    plat::os::sleepMs(60);
    // The system tick may be as coarse as 16 ms.
    EXPECT_GE(plat::os::tickMs() - before, 40u);
}

// Restores TZ when a test has changed it.
class TzGuard {
public:
    TzGuard() : saved_(plat::os::getEnv("TZ")) {}
    ~TzGuard() {
        if (saved_)
            plat::os::setEnv("TZ", *saved_);
        else
            plat::os::unsetEnv("TZ");
    }

private:
    std::optional<std::string> saved_;
};

int minuteOfDay(const plat::os::CivilTime& t) { return t.hour * 60 + t.minute; }

// Local minute of the day under the TZ the process has now minus UTC's,
// in -720..720, through localTimeNow; the reading is repeated when a
// minute boundary falls between the two readings.
int systemOffsetMinutes() {
    for (;;) {
        std::time_t now = std::time(nullptr);
        std::tm utc = *std::gmtime(&now);
        plat::os::CivilTime local = plat::os::localTimeNow();
        if (std::time(nullptr) / 60 != now / 60) continue;
        int diff = minuteOfDay(local) - (utc.tm_hour * 60 + utc.tm_min);
        if (diff > 720) diff -= 1440;
        if (diff < -720) diff += 1440;
        return diff;
    }
}

// The same under tz.
int offsetMinutes(const char* tz) {
    plat::os::setEnv("TZ", tz);
    return systemOffsetMinutes();
}

// The same through the C library after its own tzset.
int libraryOffsetMinutes() {
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
    for (;;) {
        std::time_t now = std::time(nullptr);
        std::tm utc = *std::gmtime(&now);
        std::tm local = *std::localtime(&now);
        if (std::time(nullptr) / 60 != now / 60) continue;
        int diff = (local.tm_hour * 60 + local.tm_min) - (utc.tm_hour * 60 + utc.tm_min);
        if (diff > 720) diff -= 1440;
        if (diff < -720) diff += 1440;
        return diff;
    }
}

TEST(OsClockTest, LocalTimeHonoursTz) {
    TzGuard guard;
    EXPECT_EQ(offsetMinutes("UTC0"), 0);
    EXPECT_EQ(offsetMinutes("ABC-3"), 180);
    EXPECT_EQ(offsetMinutes("XYZ5"), -300);
    // A zone no real place keeps, then none: the system's own zone again,
    // as the C library gives it; then the odd one once more.
    EXPECT_EQ(offsetMinutes("ODD-3:17"), 197);
    plat::os::unsetEnv("TZ");
    const int ours = systemOffsetMinutes(); // before the library's own tzset
    EXPECT_EQ(ours, libraryOffsetMinutes());
    EXPECT_EQ(offsetMinutes("ODD-3:17"), 197);
    plat::os::setEnv("TZ", "UTC0");
    plat::os::CivilTime t = plat::os::localTimeNow();
    EXPECT_GE(t.year, 2024);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.second >= 0 && t.second <= 60);
}

TEST(OsEnvTest, SetGetUnset) {
    EXPECT_FALSE(plat::os::getEnv("ZEN_OS_TEST_VARIABLE").has_value());
    ASSERT_TRUE(plat::os::setEnv("ZEN_OS_TEST_VARIABLE", "a value with blanks"));
    EXPECT_EQ(plat::os::getEnv("ZEN_OS_TEST_VARIABLE"), "a value with blanks");
    ASSERT_TRUE(plat::os::unsetEnv("ZEN_OS_TEST_VARIABLE"));
    EXPECT_FALSE(plat::os::getEnv("ZEN_OS_TEST_VARIABLE").has_value());
    EXPECT_FALSE(plat::os::setEnv("", "x"));
    EXPECT_FALSE(plat::os::setEnv("A=B", "x"));
}

} // namespace
