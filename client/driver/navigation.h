// The positioning operations of the table of operations and their queries:
// go top, go bottom, go to, skip, flush, BOF/EOF/found/deleted, record
// count, record number and record id.
//
// A positioning operation never sends by itself: it writes its parameters
// at byte 22 of the request buffer, sets the pending request and calls the
// area's own dbGoCold, which sends the record's unsent changes together
// with it. The exchange offers the request to the row cache first and
// stores the reply's rows there; the operation then decodes the current
// row (applyPositioningReply).
//
// Everything here runs under the library lock.
#pragma once

#include <cstdint>

#include "client/driver/work_area.h"
#include "platform/item.h"
#include "platform/workarea.h"

namespace zen {

// The steps every positioning operation takes after its request was
// answered (or served from the cache): decodes the current cached row into
// the area (BOF, EOF, found, deleted, record number, values) and clears
// the relation-pending mark. The reply's rows are already in the cache
// (the exchange stored them). For the seek and any other positioning
// request of another file.
void applyPositioningReply(ZenWorkArea* area);
// Sends the platform's deleted-records setting when it differs from the
// value last sent (and key columns are not being filled). Answers 0 or the
// exchange's failure.
uint16_t syncDeletedSetting();
// Sets the pending request (code, paramSize bytes at byte 22 already
// written) and calls the area's own dbGoCold. Answers its result.
uint16_t sendPositioning(ZenWorkArea* area, uint16_t code, uint32_t paramSize);
// One step (1 or -1) of a move through a filter the client evaluates: the
// area's own dbSkipRaw. A step that leaves the work area on the same record
// short of both ends is a reply that positions nowhere: it raises the
// internal error and answers its result, so that no filter loop tests the
// same record for ever. Otherwise answers dbSkipRaw's result.
uint16_t filterStep(ZenWorkArea* area, int32_t step);
// Calls the area's dbSyncChildren when it has relations.
uint16_t syncChildren(ZenWorkArea* area);

// The operations (slots 0-6, 8-10, 15, 20, 23, 29, 31, 32).
uint16_t dbBof(plat::WorkArea* area, bool* result);
uint16_t dbEof(plat::WorkArea* area, bool* result);
uint16_t dbFound(plat::WorkArea* area, bool* result);
uint16_t dbDeleted(plat::WorkArea* area, bool* result);
uint16_t dbGoBottom(plat::WorkArea* area);
uint16_t dbGoTo(plat::WorkArea* area, uint32_t recNo);
uint16_t dbGoToId(plat::WorkArea* area, const plat::Item& recId);
uint16_t dbGoTop(plat::WorkArea* area);
uint16_t dbSkip(plat::WorkArea* area, int32_t count);
uint16_t dbSkipFilter(plat::WorkArea* area, int32_t count);
uint16_t dbSkipRaw(plat::WorkArea* area, int32_t count);
uint16_t dbFlush(plat::WorkArea* area);
uint16_t dbRecCount(plat::WorkArea* area, uint32_t* result);
uint16_t dbRecNo(plat::WorkArea* area, uint32_t* result);
// The length of a column (field from 1): a memo's length in bytes (0 while
// its value is not valid), else the column's length.
uint16_t dbGetVarLen(plat::WorkArea* area, uint16_t field, uint32_t* result);
uint16_t dbRecId(plat::WorkArea* area, plat::Item& result);

} // namespace zen
