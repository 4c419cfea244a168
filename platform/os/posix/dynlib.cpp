// Run-time function lookup on POSIX systems: the libraries that the client
// looks up at run time are Windows system libraries, so there is nothing
// to find here.
#include "platform/os/dynlib.h"

namespace plat::os {

void* findLoadedFunction(std::string_view, std::string_view) { return nullptr; }
void* loadLibraryFunction(std::string_view, std::string_view) { return nullptr; }

} // namespace plat::os
