// The table drivers ZENNTX and ZENCDX: registration with the platform and
// the table of 99 operations.
//
// Both drivers are one driver: the same work-area record (ZenWorkArea), the
// same table and the same implementations; they differ only in slot 38
// (dbNewArea / dbNewAreaCdx), which sets the work area's CDX flag and its
// default index extension. Every slot the driver fills is a locked wrapper
// (the library lock around the implementation, so operations of one work
// area may call each other through its table); the empty slots take the
// platform's defaults at registration and run without the lock.
//
// Registration: RDDREGISTER("ZENNTX", 1) and RDDREGISTER("ZENCDX", 1) find
// ZENNTX_GETFUNCTABLE and ZENCDX_GETFUNCTABLE in the symbol table; the
// driver module DOZAZERU (dozazeruModule) carries them with the empty
// functions _ZENNTX and _ZENCDX.
#pragma once

#include <cstdint>

#include "platform/runtime.h"
#include "platform/workarea.h"

namespace zen {

inline constexpr const char* kNtxDriverName = "ZENNTX";
inline constexpr const char* kCdxDriverName = "ZENCDX";
inline constexpr const char* kNtxIndexExt = ".NTX";
inline constexpr const char* kCdxIndexExt = ".CDX";
inline constexpr int16_t kNoDriverId = -1;

// The table functions, as the platform calls them (see platform/rdd.h):
// (1) the address of the entry count, (2) the address of the table to
// fill, (3) not used, (4) the driver id. Result 0 success, 1 no table.
void ZENNTX_GETFUNCTABLE(plat::Frame& frame);
void ZENCDX_GETFUNCTABLE(plat::Frame& frame);
// Empty functions that tie the driver module into a program.
void ZENNTX_SYMBOL(plat::Frame& frame);
void ZENCDX_SYMBOL(plat::Frame& frame);

// The driver module DOZAZERU: _ZENNTX, ZENNTX_GETFUNCTABLE, _ZENCDX,
// ZENCDX_GETFUNCTABLE, each public.
const plat::Module& dozazeruModule();

// The platform's default operations as inherited at registration (shared
// by both drivers; written at each registration).
const plat::OpTable& superTable();

// The driver ids the registry gave; kNoDriverId until registered (and
// after the driver's exit).
int16_t ntxDriverId();
int16_t cdxDriverId();
void setNtxDriverId(int16_t id);
void setCdxDriverId(int16_t id);

// The driver's own table (ZENNTX's, or ZENCDX's): its filled slots only.
const plat::OpTable& ownTable(bool cdx);

namespace testing {
// Back to "not registered": both ids -1.
void resetDriverIds();
} // namespace testing

} // namespace zen
