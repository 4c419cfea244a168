// Changing the environment on POSIX systems: setenv and unsetenv.
#include "platform/os/env.h"

#include <cstdlib>
#include <string>

#include "platform/os/detail.h"

namespace plat::os {

bool setEnv(std::string_view name, std::string_view value) {
    if (!detail::validEnvName(name)) return false;
    return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

bool unsetEnv(std::string_view name) {
    if (!detail::validEnvName(name)) return false;
    return ::unsetenv(std::string(name).c_str()) == 0;
}

} // namespace plat::os
