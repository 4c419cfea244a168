// Key columns that the client computes: per record at write-back, and over
// the whole table when an order is created or the order list rebuilt (see
// work_area.h).
#include <new>
#include <string>

#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/driver/area_helpers.h"
#include "client/driver/driver.h"
#include "client/driver/filters.h"
#include "client/driver/open_close.h"
#include "client/driver/work_area.h"
#include "client/session/session.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// Keeps keyFillActive set for a scope.
class KeyFillScope {
public:
    KeyFillScope() { keyFillActive() = true; }
    ~KeyFillScope() { keyFillActive() = false; }
    KeyFillScope(const KeyFillScope&) = delete;
    KeyFillScope& operator=(const KeyFillScope&) = delete;
};

// Compiles (once) and evaluates the key of key column k, then puts it.
uint16_t putKeyColumn(ZenWorkArea* area, uint16_t k) {
    const uint16_t column = static_cast<uint16_t>(area->tableColumns + k);
    const int16_t orderIndex = area->columns[column].owningOrder;
    if (orderIndex < 0 || orderIndex >= area->orderSlots) return plat::kFailure;
    ZenOrder& order = area->orders[orderIndex];
    if (!order.compiledKey) {
        const uint16_t status = superTable().dbCompile(area, order.keyExpr ? order.keyExpr : "");
        if (status != plat::kSuccess) return status;
        order.compiledKey = new (std::nothrow) plat::Item(area->result);
        if (!order.compiledKey) return plat::kFailure;
    }
    const uint16_t evaluated = evalKeyInArea(area, order.compiledKey);
    if (evaluated != 0) return plat::kFailure;
    return area->table->PutValue(area, static_cast<uint16_t>(column + 1), area->result);
}

// The filters that hide records from a walk, lifted for it and put back
// after it: every record of the table gets its key whatever filter is set.
// A filter the client evaluates is only switched off in the area; one the
// server evaluates (granted, server-only, the context filter) is cleared
// on the server and sent again afterwards. The context column's use is
// suspended too, so that the walk changes nothing but the keys.
class LiftedFilters {
public:
    explicit LiftedFilters(ZenWorkArea* area) : area_(area) {}

    uint16_t lift() {
        ZenWorkArea* a = area_;
        if (a->flags1 & kAreaFilterActive) {
            if (a->flags1 & kAreaServerOnlyFilter) {
                serverOnlyText_ = a->serverFilter ? a->serverFilter : "";
                serverOnly_ = true;
                const uint16_t st = a->table->dbClearFilter(a);
                if (st != plat::kSuccess) return st;
            } else if (a->flags1 & kAreaFilterOnServer) {
                filter_ = a->filter;
                granted_ = true;
                const uint16_t st = a->table->dbClearFilter(a);
                if (st != plat::kSuccess) return st;
            } else {
                a->flags1 &= static_cast<uint16_t>(~kAreaFilterActive);
                client_ = true;
            }
            if (isReleased(a)) return plat::kFailure;
        }
        if (a->flags2 & kArea2ContextFilter) {
            const uint16_t st = sendContextFilter(a, false, msg::kNone);
            if (st != plat::kSuccess) return st;
            context_ = true;
        }
        // The walk writes each record back for its key; the context value
        // the write-back puts into the context column would overwrite that
        // column in every record (those of other contexts too).
        if (a->flags2 & kArea2ContextColumn) {
            a->flags2 &= static_cast<uint16_t>(~kArea2ContextColumn);
            contextColumn_ = true;
        }
        return plat::kSuccess;
    }

    // Puts back what lift took away (nothing once the session has gone);
    // answers the first failure.
    uint16_t restore() {
        ZenWorkArea* a = area_;
        uint16_t first = plat::kSuccess;
        auto note = [&](uint16_t st) {
            if (first == plat::kSuccess) first = st;
        };
        if (contextColumn_ && !isReleased(a)) a->flags2 |= kArea2ContextColumn;
        if (context_ && !isReleased(a)) note(sendContextFilter(a, true, msg::kNone));
        if (client_ && !isReleased(a)) a->flags1 |= kAreaFilterActive;
        if (granted_ && !isReleased(a)) note(a->table->oraSetFilter(a, &filter_));
        if (serverOnly_ && !isReleased(a)) {
            bool noMemory = false;
            note(setServerOnlyFilter(a, serverOnlyText_, msg::kNone, noMemory));
            if (noMemory) note(failedAnswer(raiseZenError(a, kSubsysZen, kErrOutOfMemory, msg::kNone, msg::kNone)));
        }
        contextColumn_ = context_ = client_ = granted_ = serverOnly_ = false;
        return isReleased(a) ? plat::kFailure : first;
    }

private:
    ZenWorkArea* area_;
    bool client_ = false;
    bool granted_ = false;
    bool serverOnly_ = false;
    bool context_ = false;
    bool contextColumn_ = false;
    plat::FilterInfo filter_;
    std::string serverOnlyText_;
};

// The walk of fillKeyColumn and rebuildKeyColumns, with the area's filters
// lifted. A skip of one record that leaves the work area on the same
// record without reaching the end is a reply that positions nowhere: the
// walk stops there with the internal error (operationKey), instead of
// putting the same key for ever.
template <class PerRecord>
uint16_t walkEveryRecord(ZenWorkArea* area, uint16_t operationKey, PerRecord perRecord) {
    ZenSession& s = session();
    if (s.deletedLastSent != 0) {
        const int sent = syncSetDeleted(0);
        if (sent != 0) return static_cast<uint16_t>(sent);
    }
    {
        KeyFillScope filling;
        uint16_t status = area->table->dbGoTop(area);
        while (status == plat::kSuccess && !area->eof) {
            status = perRecord();
            if (status != plat::kSuccess) break;
            const int32_t before = area->recNo;
            status = area->table->dbSkip(area, 1);
            if (status == plat::kSuccess && !isReleased(area) && !area->eof && area->recNo == before)
                status = failedAnswer(raiseZenError(area, kSubsysZen, kErrInternal, operationKey, msg::kNone));
        }
        if (status != plat::kSuccess) return status; // the setting is left as sent
    }
    const uint16_t wanted = getSetDeleted() ? 1 : 0;
    if (wanted != s.deletedLastSent) {
        const int sent = syncSetDeleted(wanted);
        if (sent != 0) return static_cast<uint16_t>(sent);
    }
    return plat::kSuccess;
}

template <class PerRecord>
uint16_t walkTable(ZenWorkArea* area, uint16_t operationKey, PerRecord perRecord) {
    LiftedFilters filters(area);
    uint16_t status = filters.lift();
    if (status == plat::kSuccess) status = walkEveryRecord(area, operationKey, perRecord);
    const uint16_t restored = filters.restore();
    return status != plat::kSuccess ? status : restored;
}

} // namespace

uint16_t computeKeyColumns(ZenWorkArea* area) {
    if (!area->columns || (area->flags2 & kArea2ServerKeys)) return plat::kSuccess;
    for (uint16_t k = 0; k < area->keyColumnCount; ++k) {
        const uint16_t status = putKeyColumn(area, k);
        if (status != plat::kSuccess) return status;
    }
    return plat::kSuccess;
}

uint16_t fillKeyColumn(ZenWorkArea* area, uint16_t order, uint16_t keyIndex) {
    if (!area->columns || keyIndex >= area->keyColumnCount ||
        area->columns[area->tableColumns + keyIndex].owningOrder != static_cast<int16_t>(order))
        return plat::kFailure;
    return walkTable(area, msg::kOpOrdCreate, [&] { return putKeyColumn(area, keyIndex); });
}

uint16_t rebuildKeyColumns(ZenWorkArea* area) {
    if (!area->columns) return plat::kFailure;
    return walkTable(area, msg::kNone, [&] {
        for (uint16_t k = 0; k < area->keyColumnCount; ++k) {
            const uint16_t status = putKeyColumn(area, k);
            if (status != plat::kSuccess) return status;
        }
        return plat::kSuccess;
    });
}

} // namespace zen
