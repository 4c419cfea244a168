// Relations of remote work areas (see relations.h).
#include "client/driver/relations.h"

#include <new>

#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/driver/driver.h"
#include "client/driver/open_close.h"
#include "client/driver/work_area.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// Raises the forward-only error on the area and turns it into the uint16_t answer that the table
// slots return.
uint16_t forwardOnlyError(ZenWorkArea* za) {
    return failedAnswer(raiseZenError(za, kSubsysZen, kErrForwardOnly, msg::kNone, msg::kNone));
}

// Goes through the area's own table, so a replaced dbForceRel slot is honoured; with nothing
// pending it costs only the flag test.
uint16_t resolve(ZenWorkArea* za) {
    if (!za->relationPending) return plat::kSuccess;
    return za->table->dbForceRel(za);
}

// Flag and copy go together; deleting a null pointer is harmless, so calling this twice is too.
void forgetPending(ZenWorkArea* za) {
    za->relationPending = 0;
    delete za->pendingRelation;
    za->pendingRelation = nullptr;
}

} // namespace

uint16_t dbChildSync(plat::WorkArea* area, plat::RelInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    if (!za || !info) return plat::kFailure;
    // The child's own record is settled before the new relation is noted. That call may release
    // the area, hence the isReleased test before za is touched again.
    const uint16_t st = callOwnSlot(za, &plat::OpTable::dbGoCold);
    if (st != plat::kSuccess) return st;
    if (isReleased(za)) return plat::kFailure;
    // The area owns one RelInfo copy and reuses it: if the parent moves three times, the third
    // info overwrites the other two and only that one is evaluated.
    if (!za->pendingRelation) {
        za->pendingRelation = new (std::nothrow) plat::RelInfo(*info);
        if (!za->pendingRelation)
            return failedAnswer(raiseZenError(za, kSubsysZen, kErrOutOfMemory, msg::kNone, msg::kNone));
    } else {
        *za->pendingRelation = *info;
    }
    za->relationPending = 1;
    // This area may be a parent itself, so its children must learn that their position is stale
    // too.
    if (!area->relations.empty()) return za->table->dbSyncChildren(za);
    return plat::kSuccess;
}

uint16_t dbForceRel(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    if (!za->relationPending || !za->pendingRelation) {
        za->relationPending = 0;
        return plat::kSuccess;
    }
    // Take a local copy and forget the pending state before moving. The go bottom, skip and
    // relation evaluation below are operations that resolve a pending relation first; with the
    // flag still set they would come back here without end.
    plat::RelInfo info = *za->pendingRelation;
    forgetPending(za);
    plat::WorkArea* parent = plat::areaByNumber(info.parentArea);
    if (!parent) return plat::kFailure;
    bool parentEof = false;
    uint16_t st = parent->table->dbEof(parent, &parentEof);
    if (st != plat::kSuccess) return st;
    if (parentEof) {
        st = za->table->dbGoBottom(za);
        if (st != plat::kSuccess || isReleased(za)) return st;
        return za->table->dbSkip(za, 1);
    }
    return za->table->dbRelEval(za, &info);
}

uint16_t dbChildEnd(plat::WorkArea* area, plat::RelInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    if (!za || !info) return plat::kFailure;
    // Only a move pending from this very parent is carried out before the relation ends; one noted
    // by another parent stays pending.
    if (za->relationPending && za->pendingRelation && za->pendingRelation->parentArea == info->parentArea) {
        const uint16_t st = za->table->dbForceRel(za);
        if (st != plat::kSuccess) return st;
        if (isReleased(za)) return plat::kFailure;
        forgetPending(za);
    }
    return superTable().dbChildEnd(area, info);
}

uint16_t dbSetRel(plat::WorkArea* area, plat::RelInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    if (za->flags1 & kAreaForwardOnly) return forwardOnlyError(za);
    return superTable().dbSetRel(area, info);
}

uint16_t dbSetLocate(plat::WorkArea* area, plat::ScopeInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    if (za->flags1 & kAreaForwardOnly) return forwardOnlyError(za);
    // The pending move is made first, so the locate is set on the record the parent's position
    // implies.
    const uint16_t st = resolve(za);
    if (st != plat::kSuccess) return st;
    return superTable().dbSetLocate(area, info);
}

uint16_t dbSkipScope(plat::WorkArea* area, bool* result, int32_t direction) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    const uint16_t st = resolve(za);
    if (st != plat::kSuccess) return st;
    return superTable().dbSkipScope(area, result, direction);
}

} // namespace zen
