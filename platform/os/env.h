// The process environment: reading and changing variables. Names and
// values are byte strings; changes are seen by later reads in this process
// (and by the C runtime's own readers, such as the time-zone set-up) and
// are inherited by programs started afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat::os {

// The value of a variable; nullopt when it is not set.
std::optional<std::string> getEnv(std::string_view name);
// Sets a variable; false when the name is empty or holds '='. On Windows an
// empty value removes the variable (the system has no empty variables).
bool setEnv(std::string_view name, std::string_view value);
bool unsetEnv(std::string_view name);

} // namespace plat::os
