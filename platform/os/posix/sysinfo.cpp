// Machine information on POSIX systems: there is no Windows version and no
// remote desktop session to report.
#include "platform/os/sysinfo.h"

namespace plat::os {

SystemVersion systemVersion() { return SystemVersion{}; }

bool sessionClientAddress(uint8_t*) { return false; }

} // namespace plat::os
