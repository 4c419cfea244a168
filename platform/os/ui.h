// The message box: the real one on Windows; on POSIX a line on standard
// error, never blocking.
#pragma once

#include <string_view>

namespace plat::os {

void messageBox(std::string_view title, std::string_view text);
// Whether descriptor 0 / the standard-input handle is a usable console.
bool stdinIsConsole();

} // namespace plat::os
