// Functions looked up at run time in a library that the process has
// loaded (Windows: GetModuleHandle + GetProcAddress, or LoadLibrary when
// asked to load). POSIX answers null.
#pragma once

#include <string_view>

namespace plat::os {

void* findLoadedFunction(std::string_view library, std::string_view function);
void* loadLibraryFunction(std::string_view library, std::string_view function);

} // namespace plat::os
