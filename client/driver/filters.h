// Filters of a remote work area: the set, clear and text operations of the
// table (slots 75, 69 and 73) and the client functions of the filter
// options.
//
// A filter is offered to the server with REQ_SET_FILTER. When ZenSetFltS
// allows it and the server grants it, the server sends only matching rows
// (kAreaFilterOnServer); otherwise the platform's filter block runs on the
// client, and the reply's column flags mark the columns the client must now
// receive to evaluate it. A server-only filter (ZenSetOFil) is a text only
// the server can evaluate; the work area owns a copy of it.
//
// Everything here runs under the library lock.
#pragma once

#include <cstdint>
#include <string>

#include "client/driver/work_area.h"
#include "platform/runtime.h"
#include "platform/workarea.h"

namespace zen {

// requestFlags of REQ_SET_FILTER.
inline constexpr uint16_t kFilterClear = 0x1;
inline constexpr uint16_t kFilterServerMay = 0x2;
inline constexpr uint16_t kFilterServerOnly = 0x4;
// Bytes the request buffer holds beyond the filter text.
inline constexpr uint32_t kFilterRequestSpare = 278;

// requestFlags of REQ_CONTEXT_FILTER: on, and the value at 22 is a text
// (else an i32).
inline constexpr uint16_t kContextFilterOn = 0x1;
inline constexpr uint16_t kContextFilterText = 0x2;

uint16_t oraSetFilter(plat::WorkArea* area, plat::FilterInfo* info);
uint16_t dbClearFilter(plat::WorkArea* area);
uint16_t dbFilterText(plat::WorkArea* area, plat::Item& result);

// Sends the server-only filter text (the area's filter is cleared
// already) and keeps a copy of it in the area; 0 or the failure (noMemory
// set when the copy could not be had, nothing raised for it).
uint16_t setServerOnlyFilter(ZenWorkArea* za, const std::string& text, uint16_t operationKey, bool& noMemory);
// Switches the context filter of the area's context column on (with the
// area's context value) or off with REQ_CONTEXT_FILTER; on success sets
// the context-filter bit to match and empties the row and key caches.
uint16_t sendContextFilter(ZenWorkArea* za, bool on, uint16_t operationKey);

// ZenSetOFil(work-area number, text): sets a server-only filter.
void ZenSetOFil(plat::Frame& frame);
// ZenSetFltS(0 or 1): whether the server may evaluate filters.
void ZenSetFltS(plat::Frame& frame);
// ZenHdSqlFl(logical): hide server-only filter texts.
void ZenHdSqlFl(plat::Frame& frame);
// ZenIsFltr(work-area number): a filter is active there.
void ZenIsFltr(plat::Frame& frame);
// ZenSrvFltr([work-area number]): a filter is active and the server evaluates it.
void ZenSrvFltr(plat::Frame& frame);

} // namespace zen
