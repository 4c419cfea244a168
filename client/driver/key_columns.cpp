// Key columns that the client computes: per record at write-back, and over
// the whole table when an order is created or the order list rebuilt (see
// work_area.h).
#include <new>

#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/driver/area_helpers.h"
#include "client/driver/driver.h"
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

// The walk of fillKeyColumn and rebuildKeyColumns. A skip of one record
// that leaves the work area on the same record without reaching the end is
// a reply that positions nowhere: the walk stops there with the internal
// error (operationKey), instead of putting the same key for ever.
template <class PerRecord>
uint16_t walkTable(ZenWorkArea* area, uint16_t operationKey, PerRecord perRecord) {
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
