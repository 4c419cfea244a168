// Key positions and key counts of an order: the key position go-to
// (REQ_GO_KEY_POSITION), the key position (REQ_KEY_POSITION) and the key
// count (REQ_KEY_COUNT) with the work area's caches of the current order's
// values, and the client functions ZenKeyGoTo, ZenKeyNo, ZenKeyCnt,
// ZenNoGoTop, ZenKeyNoCa and ZenKeyCtCa.
//
// A failed exchange is reported as a failure (the exchange raised its error
// already); it is never handed back as a position or a count.
//
// Everything here runs under the library lock.
#pragma once

#include <cstdint>

#include "client/driver/work_area.h"
#include "platform/runtime.h"

namespace zen {

// The record number from the work area's own dbRecNo, with its status: 0
// with the number in *number, or the failure (an exchange's status) with
// *number 0. A delayed append it sends may lose the session, and the area
// with it: the caller checks isReleased before it touches the area again.
uint16_t callRecNoMethod(ZenWorkArea* area, uint32_t* number);

// Moves the work area to the key position of its current order. Answers
// true when done, false when it failed (a forward-only work area, a failed
// exchange).
bool dbGoToKeyPos(ZenWorkArea* area, int32_t position);

// The key position of the current record in the order (an index into the
// area's orders) and the order's key count; raw: without the work area's
// filter. Answers 0 with the value in *result, or the failure (the exchange's
// status) with *result untouched. Only a real current order keeps its
// answer for the next question: without one (kNoOrder, asked under a
// server-only filter) nothing follows the moves, so every question asks.
uint16_t ordKeyNo(ZenWorkArea* area, int16_t order, bool raw, int32_t* result);
uint16_t ordKeyCount(ZenWorkArea* area, int16_t order, bool raw, int32_t* result);

// ZenKeyGoTo(nPos) -> L; ZenKeyNo([lRaw]) -> N; ZenKeyCnt([lRaw]) -> N (no
// value when the request failed); ZenNoGoTop(lOn) -> L;
// ZenKeyNoCa([lOn]) -> L; ZenKeyCtCa([lOn]) -> L.
void ZenKeyGoTo(plat::Frame& frame);
void ZenKeyNo(plat::Frame& frame);
void ZenKeyCnt(plat::Frame& frame);
void ZenNoGoTop(plat::Frame& frame);
void ZenKeyNoCa(plat::Frame& frame);
void ZenKeyCtCa(plat::Frame& frame);

} // namespace zen
