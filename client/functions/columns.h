// The column functions: changing a remote table's columns on the server
// (ZenColAdd, ZenColRes, ZenColDel: requests 49, 50 and 93, each carrying
// the table's name block after its column records or name), choosing the
// columns the server transfers for an open work area (ZenSetFld, request
// 16: a restriction lasts until the next ZenSetFld on the area or its
// close), looking at the columns and orders of an open work area
// (ZenIsFlds, ZenFldType, ZenIdxUniq, ZenIdxDesc), and two process-wide
// options (ZenFldRd, the column-read option; ZenC1AsLog, the single-value
// select's flag).
//
// Every function but ZenC1AsLog takes the library lock for its whole run.
// A bad argument raises "ZEN" 1251 with the function's name and sends
// nothing. The column requests grow with the number of columns and the
// length of the names: their writer grows the communication buffers before
// every byte that would not fit, and a request past the message limit is
// refused with the function's error before anything is sent.
#pragma once

#include "platform/runtime.h"

namespace zen {

const plat::Module& columnsModule();

void ZenColAdd(plat::Frame& frame);
void ZenColRes(plat::Frame& frame);
void ZenColDel(plat::Frame& frame);
void ZenSetFld(plat::Frame& frame);
void ZenIsFlds(plat::Frame& frame);
void ZenFldType(plat::Frame& frame);
void ZenIdxUniq(plat::Frame& frame);
void ZenIdxDesc(plat::Frame& frame);
void ZenFldRd(plat::Frame& frame);
void ZenC1AsLog(plat::Frame& frame);

} // namespace zen
