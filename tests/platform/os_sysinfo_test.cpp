// Machine information of the OS layer: the system version and the remote
// session's client address (absent on a local session and on POSIX).
#include "platform/os/sysinfo.h"

#include <gtest/gtest.h>

namespace {

TEST(OsSysinfoTest, VersionAndSessionAddress) {
    plat::os::SystemVersion v = plat::os::systemVersion();
    uint8_t address[plat::os::kSessionClientAddressSize] = {0xAA};
#ifdef _WIN32
    ASSERT_TRUE(v.known);
    EXPECT_GE(v.major, 5u);
    EXPECT_TRUE(v.ntPlatform);
#else
    EXPECT_FALSE(v.known);
    EXPECT_FALSE(plat::os::sessionClientAddress(address));
    EXPECT_EQ(address[0], 0xAA) << "left untouched";
#endif
    // The tests never run in a remote desktop session.
    EXPECT_FALSE(plat::os::sessionClientAddress(address));
}

} // namespace
