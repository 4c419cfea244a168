// The scope and context-column functions of the current work area.
//
// ZenSetScpe and ZenClrScpe read, set and clear the scopes of the current
// work area's current order (REQ_SCOPE, through the driver's scope code).
// The others manage the work area's context column: a table column of
// type character, integer or numeric chosen by name (ZenCntxCol), whose
// value the client holds (ZenCntxVal: a context text, else a context
// number) and sends with every append and with the context requests:
// the context filter (91, ZenCntxFlt), the second context-filter form
// (101, ZenCntxFl2), the context count (102, ZenCntxLT) and the context
// information (103, ZenCntxLI). ZenCntxUse sets the process-wide text that
// every later table open carries. What the server does with the context
// requests is its own; the client passes them on.
//
// Every function takes the library lock for its whole run. All but
// ZenCntxUse work on the current work area, which must be an open remote
// work area ("ZEN" 1251, "Workarea not initialized "). A bad argument
// raises "ZEN" 1251 with the function's name and changes nothing. An
// optional argument passed as NIL counts as not given (ZenSetScpe's second
// argument excepted: a NIL value there clears the scope). Every field read
// from a reply is bounded by the length received; a reply too short for
// it raises "ZEN" 1255 and the function returns no result.
#pragma once

#include "platform/runtime.h"

namespace zen {

void ZenSetScpe(plat::Frame& frame);
void ZenClrScpe(plat::Frame& frame);
void ZenCntxCol(plat::Frame& frame);
void ZenCntxVal(plat::Frame& frame);
void ZenCntxUse(plat::Frame& frame);
void ZenCntxFlt(plat::Frame& frame);
void ZenCntxFl2(plat::Frame& frame);
void ZenCntxLT(plat::Frame& frame);
void ZenCntxLI(plat::Frame& frame);

// The reply of REQ_CONTEXT_INFO just received: true when its resultA is
// not 0; then each of the parameters first + 1 to first + 6 passed by
// reference receives, in order, the i16 at byte 22, the i16 at byte 24,
// resultB, the i16 at byte 26, the date written as eight digits at byte 28
// and the NUL-terminated text at byte 37. A reply too short for any of
// them raises "ZEN" 1255 with the operation and stores nothing; ok is
// false then.
bool cntxInfoToParams(plat::Frame& frame, int first, uint16_t operationKey, bool& ok);

const plat::Module& scopeContextModule();

} // namespace zen
