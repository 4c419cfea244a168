// Machine information on Windows: GetVersionExA, and the terminal
// services' client address of a remote desktop session, with every
// function of it looked up at run time (the services may be absent).
#include "platform/os/sysinfo.h"

#include <cstring>

#include <windows.h>

namespace plat::os {

namespace {

// The terminal services' declarations, as wtsapi32.dll exports them.
constexpr int kMetricRemoteSession = 0x1000;
constexpr int kInfoClientAddress = 14;
constexpr DWORD kCurrentSession = static_cast<DWORD>(-1);
constexpr DWORD kFamilyInet = 2;

// The query's result is copied into this layout byte for byte, so field order and sizes must stay
// as they are.
struct ClientAddress {
    DWORD family;
    BYTE address[20];
};

using LoadLibraryFn = HMODULE(WINAPI*)(LPCSTR);
using GetSystemMetricsFn = int(WINAPI*)(int);
using QuerySessionFn = BOOL(WINAPI*)(HANDLE, DWORD, int, LPSTR*, DWORD*);
using FreeMemoryFn = void(WINAPI*)(PVOID);

template <typename Fn>
Fn lookUp(HMODULE module, const char* name) {
    // Passing a null module through lets callers load a library and check only the function
    // pointers afterwards.
    if (!module) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

} // namespace

SystemVersion systemVersion() {
    SystemVersion v;
    OSVERSIONINFOA info{};
    // The system reads this size to learn which structure it was given, and the call fails if it
    // is not set.
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // On failure known is not set here, which tells the caller that the numbers mean nothing. From
    // Windows 8.1 on, the version reported depends on what the program's manifest declares.
    if (!::GetVersionExA(&info)) return v;
#pragma GCC diagnostic pop
    v.known = true;
    v.major = info.dwMajorVersion;
    v.minor = info.dwMinorVersion;
    v.ntPlatform = info.dwPlatformId == VER_PLATFORM_WIN32_NT;
    return v;
}

// Writes to out only when it returns true; a local session, an absent service or a non-IPv4 client
// gives false.
bool sessionClientAddress(uint8_t out[kSessionClientAddressSize]) {
    auto loadLibrary = lookUp<LoadLibraryFn>(::GetModuleHandleA("kernel32.dll"), "LoadLibraryA");
    if (!loadLibrary) return false;
    HMODULE user32 = ::GetModuleHandleA("user32.dll");
    if (!user32) user32 = loadLibrary("user32.dll");
    auto getSystemMetrics = lookUp<GetSystemMetricsFn>(user32, "GetSystemMetrics");
    if (!getSystemMetrics || getSystemMetrics(kMetricRemoteSession) == 0) return false;
    HMODULE wts = loadLibrary("wtsapi32.dll");
    auto query = lookUp<QuerySessionFn>(wts, "WTSQuerySessionInformationA");
    auto freeMemory = lookUp<FreeMemoryFn>(wts, "WTSFreeMemory");
    // Both functions are required before the query runs, because the buffer it allocates can only
    // be released through WTSFreeMemory.
    if (!query || !freeMemory) return false;
    LPSTR buffer = nullptr;
    DWORD size = 0;
    if (!query(nullptr, kCurrentSession, kInfoClientAddress, &buffer, &size) || !buffer) return false;
    bool ok = false;
    // A shorter answer is not copied, since the copy would read past the buffer's end.
    if (size >= sizeof(ClientAddress)) {
        ClientAddress addr;
        std::memcpy(&addr, buffer, sizeof addr);
        if (addr.family == kFamilyInet) {
            std::memcpy(out, addr.address, kSessionClientAddressSize);
            ok = true;
        }
    }
    // Reached whether or not the address was usable, so the buffer is released in both cases.
    freeMemory(buffer);
    return ok;
}

} // namespace plat::os
