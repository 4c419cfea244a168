// Changing the environment on Windows: the C runtime's _putenv_s, which
// also updates the process's own environment block (so programs started
// afterwards inherit the change). An empty value removes the variable.
#include "platform/os/env.h"

#include <cstdlib>
#include <string>

#include "platform/os/detail.h"

namespace plat::os {

bool setEnv(std::string_view name, std::string_view value) {
    if (!detail::validEnvName(name)) return false;
    return _putenv_s(std::string(name).c_str(), std::string(value).c_str()) == 0;
}

bool unsetEnv(std::string_view name) {
    if (!detail::validEnvName(name)) return false;
    return _putenv_s(std::string(name).c_str(), "") == 0;
}

} // namespace plat::os
