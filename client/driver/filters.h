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

#include "platform/runtime.h"
#include "platform/workarea.h"

namespace zen {

// requestFlags of REQ_SET_FILTER.
inline constexpr uint16_t kFilterClear = 0x1;
inline constexpr uint16_t kFilterServerMay = 0x2;
inline constexpr uint16_t kFilterServerOnly = 0x4;
// Bytes the request buffer holds beyond the filter text.
inline constexpr uint32_t kFilterRequestSpare = 278;

uint16_t oraSetFilter(plat::WorkArea* area, plat::FilterInfo* info);
uint16_t dbClearFilter(plat::WorkArea* area);
uint16_t dbFilterText(plat::WorkArea* area, plat::Item& result);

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
