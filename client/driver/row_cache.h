// The row cache of a work area: the rows of the last navigation reply.
//
// Before each navigation request is sent, the exchange offers it to the
// cache (serveFromCache): the cache either serves it from the rows it holds
// (no message) or writes into the request how many rows to fetch
// (paramC, and for a skip the cache index). After a successful reply the
// exchange hands the rows to storeRowBatch. The work area's current row is
// then decoded by DecodeRecord.
//
// Everything here runs under the library lock.
#pragma once

#include <cstdint>

#include "client/driver/work_area.h"

namespace zen {

// The record count that a reply position past the end implies. A position
// below 1 comes from no sound server: it counts as an empty table rather
// than wrapping around.
inline int32_t recordCountBefore(int32_t position) { return position > 0 ? position - 1 : 0; }

// Cache flags (AreaCacheCfg::flags).
inline constexpr uint16_t kCacheSkipZero = 0x0008;   // skip 0 served from the cache
inline constexpr uint16_t kCacheGoTo = 0x0010;       // go to a cached record served
inline constexpr uint16_t kCacheReversal = 0x0020;   // a reversing skip inside the cache served

// The preparation of a navigation request with this code for the area:
// true when the request was served from the cached rows.
bool serveFromCache(uint16_t code, ZenWorkArea* area);
// Stores the row batch of the successful navigation reply in the reply
// buffer into the area's cache.
void storeRowBatch(ZenWorkArea* area);
// The rows asked for by a skip that leaves the cache, for the area's skip run.
uint16_t skipPrefetchRows(const ZenWorkArea* area);
// Registers the cache's hooks with the session.
void connectRowCache();
// The library's row-cache defaults after the first successful login of the
// process, by the server kind of the login reply: 10 rows with the skip
// steps 1, 3, 5, 10 (seek and edge rows 1), in compatibility mode 5 rows
// with 1, 2, 3, 5, except for the server kinds 7 and 8, which always get
// the first. The flags keep their value. Only the first call changes them.
void cacheDefaultsInit(int16_t serverKind);

} // namespace zen
