// Reading the environment, shared by both builds (the C runtime's getenv
// sees the changes of setEnv on both).
#include <cstdlib>
#include <string>

#include "platform/os/detail.h"
#include "platform/os/env.h"

namespace plat::os {

bool detail::validEnvName(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> getEnv(std::string_view name) {
    if (!detail::validEnvName(name)) return std::nullopt;
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

} // namespace plat::os
