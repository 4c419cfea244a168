// Server-side libraries, performance options and diagnostics.
//
// Libraries: the server loads a library of the caller's (request 252),
// runs numbered functions of it on a block of input bytes and answers a
// block of output bytes (254), and unloads it (253); a failed load or
// unload leaves the server's error code for ZenLibErr. Performance: the
// work area's performance mode (68) and fast record count (69), the open
// flag ZenPerfRec, the keep-write option (82). Diagnostics: a log value
// (77), a one-millisecond pause, and named information values kept on the
// server (95, 96). ZenKeyNoCa, ZenKeyCtCa and ZenOpSpeed belong to the
// driver's functions.
//
// Every function but ZenSleep takes the library lock for its whole run. The
// library functions and ZenSetKWT and ZenLogTVal do not test the
// connection: without a session nothing is sent and nothing is raised.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime.h"

namespace zen {

const plat::Module& librariesModule();

// The three library operations (each takes the library lock itself).
// srvLibLoad grows the buffers to bufferSize + 32 first when bufferSize is
// not 0; srvLibExec to the input length + 32. Each answers 0 on any
// failure.
uint16_t srvLibLoad(const std::string& name, uint16_t bufferSize);
uint16_t srvLibFree(uint16_t handle);
// Copies the smaller of the output length and capacity into output when
// it is given; answers the output length the server reported.
uint16_t srvLibExec(uint16_t handle, uint16_t function, const uint8_t* input, uint16_t inputLength,
                    uint8_t* output, size_t capacity);
// The error code of the last failed load or unload (no lock).
int32_t lastLibError();

void ZenLibLoad(plat::Frame& frame);
void ZenLibFree(plat::Frame& frame);
void ZenLibExec(plat::Frame& frame);
void ZenLibExe2(plat::Frame& frame);
void ZenLibErr(plat::Frame& frame);
void ZenPerfMod(plat::Frame& frame);
void ZenPerfRC(plat::Frame& frame);
void ZenPerfRec(plat::Frame& frame);
void ZenSetKWT(plat::Frame& frame);
void ZenLogTVal(plat::Frame& frame);
void ZenSleep(plat::Frame& frame);
void ZenSetInfo(plat::Frame& frame);
void ZenGetInfo(plat::Frame& frame);

namespace testing {
void resetLastLibError();
}

} // namespace zen
