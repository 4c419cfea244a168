// What the client tells the server about the machine it runs on: the
// version of the running Windows and, in a remote desktop session, the
// address of the machine the user sits at. POSIX has neither.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::os {

struct SystemVersion {
    bool known = false;      // false on POSIX or when the system does not say
    uint32_t major = 0;
    uint32_t minor = 0;
    bool ntPlatform = false; // the NT line of Windows (as opposed to 95/98/ME)
};
// The version the system reports to this program (GetVersionExA; Windows
// reports 6.2 to programs that do not declare newer versions).
SystemVersion systemVersion();

constexpr size_t kSessionClientAddressSize = 14;
// When this process runs in a remote desktop session: the first 14 bytes of
// the IPv4 client address that the terminal services report for the
// current session. Everything is looked up at run time: "LoadLibraryA" in
// kernel32.dll, "GetSystemMetrics" in user32.dll (the remote-session
// metric 0x1000), then "WTSQuerySessionInformationA" and "WTSFreeMemory"
// in wtsapi32.dll (loaded only then), information class 14 (client
// address). False, and out untouched, when any of that is missing, the
// session is not remote, the query fails, or the address is not IPv4.
bool sessionClientAddress(uint8_t out[kSessionClientAddressSize]);

} // namespace plat::os
