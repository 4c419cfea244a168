// Run-time function lookup on Windows: GetModuleHandleA (a library the
// process has loaded already; never loads one) or LoadLibraryA (loads it,
// and keeps it loaded for the rest of the process), then GetProcAddress.
#include "platform/os/dynlib.h"

#include <string>

#include <windows.h>

namespace plat::os {

namespace {
void* lookUp(HMODULE module, std::string_view function) {
    if (!module) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(module, std::string(function).c_str()));
}
} // namespace

void* findLoadedFunction(std::string_view library, std::string_view function) {
    return lookUp(::GetModuleHandleA(std::string(library).c_str()), function);
}

void* loadLibraryFunction(std::string_view library, std::string_view function) {
    return lookUp(::LoadLibraryA(std::string(library).c_str()), function);
}

} // namespace plat::os
