// The orders of a remote work area (see orders.h).
#include "client/driver/orders.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/strings.h"
#include "client/driver/driver.h"
#include "client/driver/names.h"
#include "client/driver/open_close.h"
#include "client/driver/scopes.h"
#include "client/session/byte_reader.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/wire_constants.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// requestFlags of REQ_SET_ORDER.
constexpr uint16_t kSetOrderNatural = 0x1;
// Sent together with kSetOrderNatural when the current order has just been taken off the active
// list, as OrdListDel does.
constexpr uint16_t kSetOrderRemoved = 0x2;
// Goes with an order index: the record's descending flag travels each time the order is made
// current.
constexpr uint16_t kSetOrderDescending = 0x4;
// paramA of REQ_SCOPE: clear the scopes of every order.
constexpr uint32_t kScopeClearAll = 5;

// Compares through strICmp, so names that it finds equal match here as well.
bool same(std::string_view a, std::string_view b) { return strICmp(a, b) == 0; }

// Raises an invalid-parameters error for this work area and turns it into a status, so that a
// caller can return the result directly.
uint16_t raiseArg(ZenWorkArea* za, uint16_t operation, uint16_t detail) {
    return failedAnswer(raiseZenError(za, kSubsysZen, kErrInvalidParameters, operation, detail));
}

// Strips a given path down to the bare order name, using the area's default extension. Names from
// the caller pass through here before they are compared with the bag or tag of a record.
std::string reduce(const ZenWorkArea* za, std::string_view name) { return orderNameFromPath(name, za->defaultExt); }

// Anything that is not text, including a missing value, reads as an empty string. Callers
// therefore cannot tell an omitted name from an empty one.
std::string textOf(const plat::Item& value) { return value.isString() ? value.asString() : std::string(); }

// The order belongs to the bag: under ZENCDX its bag equals the name and it
// has a tag.
bool inBag(const ZenOrder& o, std::string_view bag) { return o.tag[0] != '\0' && same(o.bag, bag); }

// The order a ZENNTX name stands for: its own bag, no tag.
bool isNtxOrder(const ZenOrder& o, std::string_view name) { return o.tag[0] == '\0' && same(o.bag, name); }

// The name the platform knows the order by: its tag (ZENCDX) or its bag.
std::string orderName(const ZenWorkArea* za, int16_t index) {
    // An index outside the order array, as when no order is current, gives an empty name instead
    // of reading past the records.
    if (index < 0 || index >= za->orderCount) return std::string();
    const ZenOrder& o = za->orders[index];
    return za->cdx ? std::string(o.tag) : std::string(o.bag);
}

// The list position (from 1) of an order index, 0 when not listed.
uint16_t listPosition(const ZenWorkArea* za, uint16_t index) {
    // The list holds indexes into the orders array, not the orders themselves. With activeOrders
    // {4, 1}, index 1 answers position 2 and index 0 answers 0.
    for (uint16_t p = 0; p < za->activeOrderCount; ++p)
        if (za->activeOrders[p] == index) return static_cast<uint16_t>(p + 1);
    return 0;
}

// Adds at the end of the active list, and answers false without changing anything when there is no
// list or all of its orderSlots places are taken. It does not look for duplicates; callers check
// listPosition first where the order may already be listed.
bool appendActive(ZenWorkArea* za, uint16_t index) {
    if (!za->activeOrders || za->activeOrderCount >= za->orderSlots) return false;
    za->activeOrders[za->activeOrderCount++] = index;
    return true;
}

// Sends REQ_SET_ORDER; answers the exchange's status.
uint16_t sendSetOrder(ZenWorkArea* za, uint16_t flags, uint32_t orderIndex) {
    // The request has no payload, only header fields, hence the plain kHeaderSize as its length.
    // Client state is left alone here; the callers change it after a successful status.
    RequestWriter w(msg::kNone);
    if (!w.ok() || !w.setFlags(flags) || !w.setParamA(orderIndex)) return plat::kFailure;
    const int16_t sent = ExecCmd(REQ_SET_ORDER, static_cast<int16_t>(za->areaNo - 1), kHeaderSize, 0);
    return static_cast<uint16_t>(sent);
}

// The order index becomes the current order (kNoOrder: natural order),
// once the server has accepted it: the row cache and the key position go.
void takeCurrentOrder(ZenWorkArea* za, int16_t index) {
    za->currentOrder = index;
    resetRowCache(za, false);
    dropKeyPosCache(za);
    if (index != kNoOrder) sendPendingScopes(za, index);
}

// Natural order on the server. The client follows only when the server
// accepted it: after a refused request both keep the order they had, and
// after a lost connection the work area is released and is not touched.
uint16_t selectNatural(ZenWorkArea* za, uint16_t flags) {
    // The order index is sent as 0 because no order is being selected; the flags carry the
    // meaning.
    const uint16_t st = sendSetOrder(za, flags, 0);
    if (st != plat::kSuccess) return st;
    takeCurrentOrder(za, kNoOrder);
    return plat::kSuccess;
}

// The bytes a key column took of the index key space.
uint32_t keyColumnSpace(const ZenColumn& c) {
    // Character keys are counted at the widest size of their encoding plus a fixed extra, other
    // types at their plain length. If the widest size were 2 and the extra 1, a key of 10
    // characters would count as 21. dropOrder gives this amount back to keySpaceLeft.
    if (c.type == kTypeCharacter)
        return static_cast<uint32_t>(MaxChrSize(static_cast<uint16_t>(c.encoding)) * c.len +
                                     chrSizeExtra(static_cast<uint16_t>(c.encoding)));
    return c.len;
}

} // namespace

// --- Key caches and scopes -----------------------------------------------------

void dropKeyPosCache(ZenWorkArea* area) { area->flags2 &= static_cast<uint16_t>(~kArea2KeyPosCached); }
void dropKeyCountCache(ZenWorkArea* area) { area->flags2 &= static_cast<uint16_t>(~kArea2KeyCountCached); }
void dropKeyCaches(ZenWorkArea* area) {
    area->flags2 &= static_cast<uint16_t>(~(kArea2KeyPosCached | kArea2KeyCountCached));
}
// Drops the cached key position and key count, each judged by its own flag, unless the value was
// cached as a raw one. dropKeyCaches, in contrast, clears both regardless.
void expireKeyCaches(ZenWorkArea* area) {
    if (!(area->flags2 & kArea2KeyPosRaw)) dropKeyPosCache(area);
    if (!(area->flags2 & kArea2KeyCountRaw)) dropKeyCountCache(area);
}

void clearOrderScopes(ZenOrder& order) {
    // The server keeps them for the order until it is told.
    if (order.flags & (kOrdTopScope | kOrdBottomScope))
        order.flags = static_cast<int16_t>(order.flags | kOrdScopeUnsent);
    if (order.flags & kOrdTopScope) {
        order.flags = static_cast<int16_t>(order.flags & ~kOrdTopScope);
        delete order.topScope;
        order.topScope = nullptr;
    }
    if (order.flags & kOrdBottomScope) {
        order.flags = static_cast<int16_t>(order.flags & ~kOrdBottomScope);
        delete order.bottomScope;
        order.bottomScope = nullptr;
    }
}

void clearAreaScopes(ZenWorkArea* area) {
    bool any = false;
    for (uint16_t i = 0; i < area->orderCount; ++i) {
        ZenOrder& o = area->orders[i];
        if (o.flags & (kOrdTopScope | kOrdBottomScope | kOrdScopeUnsent)) any = true;
        clearOrderScopes(o);
    }
    if (!any) return;
    RequestWriter w(msg::kNone);
    if (w.ok() && w.setParamA(kScopeClearAll))
        (void)ExecCmd(REQ_SCOPE, static_cast<int16_t>(area->areaNo - 1), kHeaderSize, 0);
    if (isReleased(area)) return; // the connection was lost meanwhile
    // The server holds no scope of any order now.
    for (uint16_t i = 0; i < area->orderCount; ++i)
        area->orders[i].flags = static_cast<int16_t>(area->orders[i].flags & ~kOrdScopeUnsent);
    dropKeyCaches(area);
}

// --- Operations --------------------------------------------------------------

uint16_t OrdListAdd(plat::WorkArea* area, plat::OrderInfo* info) {
    // Adding works in two stages: put the orders of the bag on the active list, then, if no order
    // is current, focus one of them and go to the top. Pending changes are written first through
    // dbGoCold, and a failure there stops everything before the list is touched.
    ZenWorkArea* za = asZenArea(area);
    if (!za || !info) return plat::kFailure;
    uint16_t st = callOwnSlot(za, &plat::OpTable::dbGoCold);
    if (st != plat::kSuccess) return st;
    if (!info->bag.isString()) return raiseArg(za, msg::kOpOrdListAdd, msg::kDetInvalidIndexName);
    if (info->bag.asString().empty()) return plat::kSuccess;
    const std::string bag = reduce(za, info->bag.asString());
    const std::string tag = textOf(info->order);
    uint16_t focusNumber = 0;

    if (za->cdx) {
        // Looks for the first listed order of this bag. A hit means the bag was added before, so
        // its orders are not appended a second time.
        uint16_t chosen = 0;
        for (uint16_t p = 0; p < za->activeOrderCount && chosen == 0; ++p)
            if (inBag(za->orders[za->activeOrders[p]], bag)) chosen = static_cast<uint16_t>(p + 1);
        // Appends all orders of the bag that are not yet listed and sorts only that new tail, so
        // the numbers of orders listed earlier stay valid. With 2 orders listed and 3 appended,
        // first is 2 and the bag's first order gets number 3.
        if (chosen == 0) {
            const uint16_t first = za->activeOrderCount;
            for (uint16_t i = 0; i < za->orderCount; ++i)
                if (inBag(za->orders[i], bag) && listPosition(za, i) == 0) appendActive(za, i);
            if (za->activeOrderCount == first)
                return raiseArg(za, msg::kOpOrdListAdd, msg::kDetIndexBagDoesNotExist);
            // The bag's orders in the order the server made them.
            std::stable_sort(za->activeOrders + first, za->activeOrders + za->activeOrderCount,
                             [za](uint16_t a, uint16_t b) { return za->orders[a].serverId < za->orders[b].serverId; });
            chosen = static_cast<uint16_t>(first + 1);
        }
        // A tag refines the choice within the bag. If it is not among the listed orders, the bag's
        // first order stays chosen, except during an internal add, which searches the whole order
        // array and appends the match or raises an error.
        if (!tag.empty()) {
            uint16_t found = 0;
            for (uint16_t p = 0; p < za->activeOrderCount && found == 0; ++p) {
                const ZenOrder& o = za->orders[za->activeOrders[p]];
                if (inBag(o, bag) && same(o.tag, tag)) found = static_cast<uint16_t>(p + 1);
            }
            if (found != 0) {
                chosen = found;
            } else if (za->flags2 & kArea2InternalOrdAdd) {
                int32_t index = -1;
                for (uint16_t i = 0; i < za->orderCount && index < 0; ++i)
                    if (inBag(za->orders[i], bag) && same(za->orders[i].tag, tag)) index = i;
                if (index < 0) return raiseArg(za, msg::kOpOrdListAdd, msg::kDetIndex2BagDoesNotExist);
                if (appendActive(za, static_cast<uint16_t>(index))) chosen = za->activeOrderCount;
            }
        }
        focusNumber = chosen;
    } else {
        int32_t index = -1;
        for (uint16_t i = 0; i < za->orderCount && index < 0; ++i)
            if (isNtxOrder(za->orders[i], bag)) index = i;
        if (index < 0) return raiseArg(za, msg::kOpOrdListAdd, msg::kDetIndexDoesNotExist);
        // An order without a tag that is already listed is left where it is, and the focus does
        // not change either.
        if (listPosition(za, static_cast<uint16_t>(index)) != 0) return plat::kSuccess;
        appendActive(za, static_cast<uint16_t>(index));
        focusNumber = za->activeOrderCount;
    }

    // An existing current order is kept; adding to the list only takes the focus when the area was
    // in natural order.
    if (za->currentOrder != kNoOrder) return plat::kSuccess;
    // During an internal add the orders are listed but natural order is kept, which is what
    // OrdListClear needs when it lists the table's own bag again.
    if (za->cdx && (za->flags2 & kArea2InternalOrdAdd)) return plat::kSuccess;
    plat::OrderInfo focus;
    focus.bag = plat::Item::string(bag);
    // The focus is given as a number, so OrdListFocus takes the order by its list position and
    // does not compare names.
    focus.order = plat::Item::integer(focusNumber);
    st = plat::callArea(za, &plat::OpTable::OrdListFocus, &focus);
    if (st != plat::kSuccess) return st;
    return callOwnSlot(za, &plat::OpTable::dbGoTop);
}

// Clears all scopes and returns to natural order; with automatic opening on, it then lists the bag
// that has the table's name again. The scopes go first, because clearing them may lose the
// connection, and the area must be tested before it is used further.
uint16_t OrdListClear(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    uint16_t st = callOwnSlot(za, &plat::OpTable::dbGoCold);
    if (st != plat::kSuccess) return st;
    clearAreaScopes(za);
    if (isReleased(za)) return plat::kFailure;
    if (za->currentOrder != kNoOrder) {
        st = selectNatural(za, kSetOrderNatural);
        if (st != plat::kSuccess) return st;
        za->activeOrderCount = 0;
    }
    if (za->cdx && getSetValue(kSetAutoOpen) != 0) {
        bool structural = false;
        for (uint16_t i = 0; i < za->orderCount && !structural; ++i)
            structural = inBag(za->orders[i], za->tableName);
        if (structural) {
            // The flag is set only around this one call. It tells OrdListAdd to leave the area in
            // natural order, and it is removed whatever the call answered, so that later adds by
            // the application take the focus as usual.
            za->flags2 |= kArea2InternalOrdAdd;
            plat::OrderInfo add;
            add.bag = plat::Item::string(za->tableName);
            add.order = plat::Item::string(std::string());
            st = plat::callArea(za, &plat::OpTable::OrdListAdd, &add);
            za->flags2 &= static_cast<uint16_t>(~kArea2InternalOrdAdd);
            return st;
        }
    }
    return plat::kSuccess;
}

// Takes one order off the active list without dropping it: its record stays in the orders array
// and can be listed again. The server is told only when the removed order was the current one.
uint16_t OrdListDel(plat::WorkArea* area, plat::OrderInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    if (!za || !info) return plat::kFailure;
    uint16_t st = callOwnSlot(za, &plat::OpTable::dbGoCold);
    if (st != plat::kSuccess) return st;
    if (!info->bag.isString()) return raiseArg(za, msg::kOpOrdListDel, msg::kDetInvalidIndexName);
    const std::string bag = reduce(za, info->bag.asString());
    int32_t index = -1;
    for (uint16_t i = 0; i < za->orderCount && index < 0; ++i)
        if (za->cdx ? inBag(za->orders[i], bag) : isNtxOrder(za->orders[i], bag)) index = i;
    if (index < 0) return raiseArg(za, msg::kOpOrdListDel, msg::kDetIndexDoesNotExist);
    const uint16_t position = listPosition(za, static_cast<uint16_t>(index));
    if (position == 0) return raiseArg(za, msg::kOpOrdListDel, msg::kDetIndexIsNotActive);
    // The position counts from 1, so it is also the array index of the entry behind the removed
    // one. Removing position 2 from {4, 1, 3} copies the 3 one place down and leaves {4, 3}.
    std::copy(za->activeOrders + position, za->activeOrders + za->activeOrderCount, za->activeOrders + position - 1);
    --za->activeOrderCount;
    if (za->currentOrder != index) return plat::kSuccess;
    st = selectNatural(za, kSetOrderNatural | kSetOrderRemoved);
    if (st != plat::kSuccess) return st;
    clearOrderScopes(za->orders[index]);
    return plat::kSuccess;
}

// Makes an order current by name or by list number and answers the name of the previous one.
// Number 0 selects natural order; a missing order value, or a name that is not on the active list,
// changes nothing and still succeeds.
uint16_t OrdListFocus(plat::WorkArea* area, plat::OrderInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    if (!za || !info) return plat::kFailure;
    uint16_t st = callOwnSlot(za, &plat::OpTable::dbGoCold);
    if (st != plat::kSuccess) return st;
    const std::string previous = orderName(za, za->currentOrder);
    // Stored before any change, so the result names the order that was current on entry even if
    // the request below fails.
    info->result = plat::Item::string(previous);

    uint32_t position = 0;
    if (info->order.isString()) {
        const std::string name = reduce(za, info->order.asString());
        uint16_t found = 0;
        if (za->cdx) {
            const std::string bag = info->bag.isString() ? reduce(za, info->bag.asString()) : std::string();
            for (uint16_t p = 0; p < za->activeOrderCount && found == 0; ++p) {
                const ZenOrder& o = za->orders[za->activeOrders[p]];
                // An empty name matches the first listed order of the given bag. A name without a
                // bag matches the tag in any bag, and with both given, both must match.
                const bool match = name.empty() ? inBag(o, bag)
                                   : bag.empty() ? (o.tag[0] != '\0' && same(o.tag, name))
                                                 : (inBag(o, bag) && same(o.tag, name));
                if (match) found = static_cast<uint16_t>(p + 1);
            }
        } else {
            for (uint16_t p = 0; p < za->activeOrderCount && found == 0; ++p)
                if (isNtxOrder(za->orders[za->activeOrders[p]], name)) found = static_cast<uint16_t>(p + 1);
        }
        if (found == 0) return plat::kSuccess;
        position = found;
    } else if (info->order.isNil()) {
        return plat::kSuccess;
    } else {
        position = static_cast<uint32_t>(itemToLong(info->order));
    }

    if (position == 0) return selectNatural(za, kSetOrderNatural);
    const uint16_t number = static_cast<uint16_t>(position);
    if (number == 0 || number > za->activeOrderCount)
        return raiseArg(za, msg::kOpOrdListFocus, msg::kDetOrderNumber);
    const uint16_t index = za->activeOrders[number - 1];
    // Choosing the order that is already current sends no request and keeps the row cache.
    if (static_cast<int16_t>(index) != za->currentOrder) {
        // The new order becomes current only when the server accepted it,
        // so that client and server follow the same order; a failed request
        // has reported itself and its status is answered.
        st = sendSetOrder(za, za->orders[index].descending ? kSetOrderDescending : 0, index);
        if (st != plat::kSuccess) return st;
        takeCurrentOrder(za, static_cast<int16_t>(index));
    }
    return plat::kSuccess;
}

// Reduces both names and leaves the work to dropOrder. A value that is not text becomes an empty
// name.
uint16_t OrdDestroy(plat::WorkArea* area, plat::OrderInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    if (!za || !info) return plat::kFailure;
    const uint16_t st = callOwnSlot(za, &plat::OpTable::dbGoCold);
    if (st != plat::kSuccess) return st;
    const std::string name = reduce(za, textOf(info->order));
    const std::string bag = reduce(za, textOf(info->bag));
    return dropOrder(za, name, bag);
}

// Drops an order on the server and then takes it out of every client structure that refers to
// orders by index: the current order, the order array, the active list and the key column owners.
// The names must already be reduced. Nothing on the client changes until the server has accepted
// the drop.
uint16_t dropOrder(ZenWorkArea* za, std::string_view name, std::string_view bag) {
    int32_t index = -1;
    int32_t keyIndex = -1;
    for (uint16_t i = 0; i < za->orderCount && index < 0; ++i) {
        const ZenOrder& o = za->orders[i];
        // Key columns lie in the sequence of the orders that have one, so counting these orders up
        // to the match gives the column's place. If orders 0 and 2 have client keys, dropping
        // order 2 gives keyIndex 1.
        if (o.flags & kOrdClientKey) ++keyIndex;
        const bool match = !za->cdx    ? isNtxOrder(o, name)
                           : bag.empty() ? (o.tag[0] != '\0' && same(o.tag, name))
                                         : (inBag(o, bag) && same(o.tag, name));
        if (match) index = i;
    }
    if (index < 0)
        return failedAnswer(
            raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenDropIdx, msg::kDetIndexDoesNotExist));
    ZenOrder& victim = za->orders[index];
    const bool hadKeyColumn = (victim.flags & kOrdClientKey) != 0 && keyIndex >= 0 && keyIndex < za->keyColumnCount;

    {
        RequestWriter w(msg::kNone);
        if (!w.ok() || !w.setParamA(static_cast<uint32_t>(index))) return plat::kFailure;
        const int16_t sent = ExecCmd(REQ_DROP_ORDER, static_cast<int16_t>(za->areaNo - 1), kHeaderSize, 0);
        if (sent != 0) return static_cast<uint16_t>(sent);
    }
    // The reply's payload is copied out here but applied only at the end, when the column array
    // has its new layout. An empty payload leaves the vector empty.
    std::vector<uint8_t> columnFlags;
    {
        ByteReader r = replyReader();
        if (r.seek(kOffPayload) && r.remaining() > 0) {
            columnFlags.resize(r.remaining());
            if (!r.bytes(columnFlags.data(), columnFlags.size())) columnFlags.clear();
        }
    }

    // The current order.
    if (za->currentOrder == index) {
        // The order is already gone on the server, so no request for natural order follows.
        za->currentOrder = kNoOrder;
        clearOrderScopes(victim);
    } else if (za->currentOrder > index) {
        // The array closes up by one: with order 3 current, dropping order 1 makes it order 2.
        --za->currentOrder;
    }

    // The order record.
    const uint16_t removedColumn = static_cast<uint16_t>(za->tableColumns + (hadKeyColumn ? keyIndex : 0));
    // Frees what the record owns before the copy below overwrites its pointers. Scopes already
    // cleared above are null by now, and deleting null does nothing.
    delete[] victim.keyExpr;
    delete victim.topScope;
    delete victim.bottomScope;
    delete victim.compiledKey;
    // After this copy victim refers to the order that followed, so whatever is needed of the
    // dropped one, such as hadKeyColumn, is worked out beforehand.
    std::copy(za->orders + index + 1, za->orders + za->orderCount, za->orders + index);
    --za->orderCount;
    // The copy left the last record twice. Resetting the spare slot keeps two records from owning
    // the same pointers.
    za->orders[za->orderCount] = ZenOrder{};
    // With 5 table columns and keyIndex 1 the removed column is 6, so an order whose key column
    // was 7 now uses 6.
    if (hadKeyColumn)
        for (uint16_t i = 0; i < za->orderCount; ++i)
            if (za->orders[i].keyColumn > removedColumn) --za->orders[i].keyColumn;

    // The active order list.
    const uint16_t position = listPosition(za, static_cast<uint16_t>(index));
    if (position != 0) {
        std::copy(za->activeOrders + position, za->activeOrders + za->activeOrderCount,
                  za->activeOrders + position - 1);
        --za->activeOrderCount;
    }
    // The entry itself has to be removed before the others are renumbered, since it is found by
    // its old index. Dropping order 2 turns {2, 0, 3} into {0, 3} and then {0, 2}.
    for (uint16_t p = 0; p < za->activeOrderCount; ++p)
        if (za->activeOrders[p] > index) --za->activeOrders[p];

    // The key columns: owners behind the removed order move down one place.
    ZenColumn* keys = za->columns ? za->columns + za->tableColumns : nullptr;
    if (keys)
        for (uint16_t k = 0; k < za->keyColumnCount; ++k)
            if (keys[k].owningOrder >= index) --keys[k].owningOrder;
    if (hadKeyColumn && keys) {
        // The column's text and its share of the key space are released while gone still refers to
        // it; the copy below puts the next column in that place. Only character columns own a text
        // buffer.
        ZenColumn& gone = keys[keyIndex];
        if (gone.type == kTypeCharacter) delete[] gone.value.text;
        za->keySpaceLeft += keyColumnSpace(gone);
        std::copy(keys + keyIndex + 1, keys + za->keyColumnCount, keys + keyIndex);
        --za->keyColumnCount;
        keys[za->keyColumnCount] = ZenColumn{};
    }

    // The flags go in before the active columns are rebuilt, and both steps need the shortened key
    // column array.
    applyColumnFlags(za, columnFlags);
    buildActiveColumns(za);
    dropKeyPosCache(za);
    return plat::kSuccess;
}

} // namespace zen
