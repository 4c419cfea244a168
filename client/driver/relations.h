// Relations of remote work areas: the deferred move of a child work area
// (slots 52, 55 and 50), and the forward-only refusals of the relation and
// locate operations (slots 59 and 76) and the scope skip (slot 78).
//
// When its parent moves, a child only notes the relation (relationPending,
// pendingRelation); the move is made by dbForceRel, which every operation
// that reads, changes or positions the child calls first. A parent moved
// many times without the child being used costs the child no request.
// A child whose parent is at end of file goes to end of file through go
// bottom and a skip forward.
//
// Everything here runs under the library lock.
#pragma once

#include <cstdint>

#include "platform/workarea.h"

namespace zen {

uint16_t dbChildSync(plat::WorkArea* area, plat::RelInfo* info);
uint16_t dbForceRel(plat::WorkArea* area);
uint16_t dbChildEnd(plat::WorkArea* area, plat::RelInfo* info);
uint16_t dbSetRel(plat::WorkArea* area, plat::RelInfo* info);
uint16_t dbSetLocate(plat::WorkArea* area, plat::ScopeInfo* info);
uint16_t dbSkipScope(plat::WorkArea* area, bool* result, int32_t direction);

} // namespace zen
