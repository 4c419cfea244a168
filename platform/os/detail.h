// Internal to platform/os: what the shared sources and the POSIX and Win32
// implementations hand each other. Nothing outside platform/os includes it.
#pragma once

#include <string_view>

namespace plat::os::detail {

// The system's own message box (ui.h's messageBox without the hook).
void systemMessageBox(std::string_view title, std::string_view text);

// An environment variable name that the system can take: not empty, no
// '=' and no NUL.
bool validEnvName(std::string_view name);

} // namespace plat::os::detail
