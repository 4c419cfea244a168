// Scopes of a remote work area's orders (see scopes.h).
#include "client/driver/scopes.h"

#include <new>
#include <vector>

#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/driver/open_close.h"
#include "client/driver/orders.h"
#include "client/driver/seek.h"
#include "client/driver/type_maps.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/wire_constants.h"

namespace zen {
namespace {

// Rejects the "no order" index -1 along with anything past the orders now held, so callers may
// index za->orders once this answers true.
bool validOrder(const ZenWorkArea* za, int16_t index) {
    return za->orders && index >= 0 && index < static_cast<int16_t>(za->orderCount);
}

// The key of an order as its scope values travel: the order's key type and
// decimals, the length and encoding of its key column; a numeric (2048)
// key column is not rounded.
KeyDescription keyOf(const ZenWorkArea* za, const ZenOrder& o) {
    KeyDescription key;
    key.type = o.keyType;
    key.length = o.keyLen;
    key.decimals = o.keyDec;
    key.encoding = defaultColumnEncoding();
    // keyColumn counts the table's columns first and the key columns after them. An index beyond
    // both, or an area without columns, leaves the order's own key length and the default encoding
    // in force.
    if (za->columns && o.keyColumn < uint32_t{za->tableColumns} + za->keyColumnCount) {
        const ZenColumn& c = za->columns[o.keyColumn];
        key.length = c.len;
        key.encoding = static_cast<uint16_t>(c.encoding);
        // This marker makes scopeValueEncode skip its rounding and send the number as given; the
        // seek encoder rounds regardless of it.
        if (c.type == kTypeNumeric) key.decimals = kKeyDecNoRounding;
    }
    return key;
}

bool isNumericKind(int16_t type) { return type == kTypeInteger || type == kTypeNumeric || type == kTypeNumericFromDouble; }

// The value's kind fits the key: the same kind, or a number of either kind
// for a numeric key.
bool fitsKey(const plat::Item& value, int16_t keyType) {
    // A floating-point value passes for an integer key and is only made whole, and cut to the
    // 32-bit range, when scopeValueEncode writes it.
    const int16_t kind = itemColumnType(value);
    if (kind == keyType) return true;
    return isNumericKind(kind) && (keyType == kTypeInteger || keyType == kTypeNumeric);
}

// Returns the pointer by reference so that callers can replace or null the order's own slot, not a
// copy of it.
plat::Item*& sideOf(ZenOrder& o, uint16_t which) { return which == 0 ? o.topScope : o.bottomScope; }
int16_t flagOf(uint16_t which) { return which == 0 ? kOrdTopScope : kOrdBottomScope; }

// Sends REQ_SCOPE with paramA and the payload; answers the exchange's status.
uint16_t sendScope(ZenWorkArea* za, uint32_t paramA, const std::vector<uint8_t>& payload, uint16_t operationKey) {
    RequestWriter w(operationKey);
    if (!w.ok() || !w.setParamA(paramA) || (!payload.empty() && !w.bytes(payload.data(), payload.size())))
        return plat::kFailure;
    // The request carries the area number counted from zero, hence the minus one. Clears send no
    // payload, only paramA.
    return static_cast<uint16_t>(ExecCmd(REQ_SCOPE, static_cast<int16_t>(za->areaNo - 1), w.offset(), 0));
}

// The order is not the area's current one: its scope requests wait.
bool deferred(const ZenWorkArea* za, const ZenOrder& o) {
    // Compares addresses, so o must be an element of za->orders; a copy of an order would always
    // count as deferred. Without a valid current order every scope waits.
    return za->currentOrder == kNoOrder || !validOrder(za, za->currentOrder) || &za->orders[za->currentOrder] != &o;
}

// The typed value of a scope of order o as REQ_SCOPE carries it; empty
// when the value cannot be encoded.
std::vector<uint8_t> scopePayload(ZenWorkArea* za, const ZenOrder& o, const plat::Item& value) {
    const KeyDescription key = keyOf(za, o);
    // typedValueCapacity already covers the head and the pad byte; the rest is spare and is cut
    // off below. A three-character text at one byte per character gets 10 + 6 + 2 = 18 bytes and
    // is trimmed to 6 + 3 + 1 = 10.
    std::vector<uint8_t> payload(typedValueCapacity(value, key) + kTypedValueHead + 2, 0);
    const size_t size = scopeValueEncode(za, payload.data(), payload.size(), value, key);
    // An empty text still encodes to its 6-byte head, so it is a valid scope; size 0 is left for
    // values that cannot be encoded.
    if (size == 0 || size > payload.size()) return {};
    payload.resize(size);
    return payload;
}

// The value and its flag go together, because getScopeItem and sendPendingScopes need both to
// treat a side as set. A side that was never set is harmless here.
void releaseSide(ZenOrder& o, uint16_t which) {
    plat::Item*& side = sideOf(o, which);
    delete side;
    side = nullptr;
    o.flags = static_cast<int16_t>(o.flags & ~flagOf(which));
}

} // namespace

bool itemCopyTyped(plat::Item& target, const plat::Item& source) {
    switch (source.type()) {
    case plat::ItemType::Number: {
        const plat::Number n = source.asNumber();
        if (n.kind == plat::NumberKind::Integer) {
            target = source;
        } else {
            // Numbers that are not of the plain integer kind are rebuilt as floating point, so the
            // kept copy may differ in kind from the source while keeping its width and decimals.
            target = plat::Item::dbl(n.asDouble(), n.width, n.decimals);
        }
        return true;
    }
    case plat::ItemType::String:
    case plat::ItemType::Logical:
    case plat::ItemType::Date:
        target = source;
        return true;
    default:
        return false;
    }
}

void clearScopeSend(ZenWorkArea* area, ZenOrder& order, uint16_t which) {
    uint32_t paramA = kScopeClearBoth;
    if (which == 2) {
        releaseSide(order, 0);
        releaseSide(order, 1);
    } else if (which == 0) {
        releaseSide(order, 0);
        paramA = kScopeClearTop;
    } else {
        releaseSide(order, 1);
        paramA = kScopeClearBottom;
    }
    if (deferred(area, order)) {
        // Which side was cleared need not be remembered, since sendPendingScopes clears both and
        // sends what remains. With top "A" and bottom "M" kept, clearing the top now leads later
        // to kScopeClearBoth followed by kScopeSetBottom with "M".
        order.flags = static_cast<int16_t>(order.flags | kOrdScopeUnsent);
        dropKeyCaches(area);
        return;
    }
    (void)sendScope(area, paramA, {}, msg::kNone);
    // The exchange can lose the session and release the area, so neither area's caches nor order
    // may be touched before this test.
    if (isReleased(area)) return;
    dropKeyCaches(area);
}

void clearScopeOfOrder(ZenWorkArea* area, uint16_t which, int16_t orderIndex) {
    if (!area || orderIndex == kNoOrder || !validOrder(area, orderIndex)) return;
    clearScopeSend(area, area->orders[orderIndex], which);
}

void getScopeItem(ZenWorkArea* area, uint16_t which, plat::Item& result, int16_t orderIndex) {
    // Reset first, so every early return below reports NIL.
    result = plat::Item();
    if (!area || orderIndex == kNoOrder || !validOrder(area, orderIndex)) return;
    const ZenOrder& o = area->orders[orderIndex];
    const plat::Item* side = which == 0 ? o.topScope : o.bottomScope;
    if ((o.flags & flagOf(which)) && side) result = *side;
}

uint16_t ZenScopeSet(ZenWorkArea* area, uint16_t which, const plat::Item* value, int16_t orderIndex) {
    if (!area) return plat::kFailure;
    // Pending record changes are written before the scope moves; if that fails, the scope stays as
    // it was.
    const uint16_t st = callOwnSlot(area, &plat::OpTable::dbGoCold);
    if (st != plat::kSuccess) return st;
    if (orderIndex == kNoOrder || isReleased(area)) return plat::kSuccess;
    if (!validOrder(area, orderIndex)) return plat::kSuccess;
    // Folded to 0 or 1 because clearScopeOfOrder reads 2 as "both"; a 2 passed in here clears the
    // bottom only.
    which = which == 0 ? 0 : 1;
    if (!value || value->isNil()) {
        clearScopeOfOrder(area, which, orderIndex);
        return plat::kSuccess;
    }
    return setScopeValue(area, which, *value, orderIndex, msg::kOpZenScopeSet);
}

uint16_t setScopeValue(ZenWorkArea* area, uint16_t which, const plat::Item& value, int16_t orderIndex,
                       uint16_t bufferOperationKey, bool* refused) {
    if (isReleased(area) || !validOrder(area, orderIndex) || value.isNil()) return plat::kFailure;
    which = which == 0 ? 0 : 1;
    ZenOrder& o = area->orders[orderIndex];
    if (!fitsKey(value, o.keyType))
        return failedAnswer(
            raiseZenError(area, kSubsysZen, kErrInvalidDatatype, msg::kOpZenSetScpe, msg::kDetSCOPEExpression));
    const KeyDescription key = keyOf(area, o);
    if (value.isString()) {
        // Computed in 64 bits so that a huge text is refused instead of wrapping to a small size.
        // Ten characters at up to three bytes each ask for 10 * 3 + 30 = 60 bytes.
        const uint64_t need = uint64_t{value.asString().size()} * MaxChrSize(key.encoding) + kScopeRequestSpare;
        if (need > UINT32_MAX || comBuffEnsure(static_cast<uint32_t>(need), bufferOperationKey) != 0)
            return plat::kFailure;
    }
    const std::vector<uint8_t> payload = scopePayload(area, o, value);
    if (payload.empty())
        return failedAnswer(
            raiseZenError(area, kSubsysZen, kErrInvalidDatatype, msg::kOpZenSetScpe, msg::kDetSCOPEExpression));

    // Up to here and through the copy, every failure leaves the order's present scope and flags
    // untouched.
    plat::Item* copy = new (std::nothrow) plat::Item();
    if (!copy) return failedAnswer(raiseZenError(area, kSubsysZen, kErrOutOfMemory, bufferOperationKey, msg::kNone));
    if (!itemCopyTyped(*copy, value)) {
        delete copy;
        return failedAnswer(
            raiseZenError(area, kSubsysZen, kErrInvalidDatatype, msg::kOpZenSetScpe, msg::kDetSCOPEExpression));
    }
    // The value the order kept comes back when the server refuses the new one.
    plat::Item*& side = sideOf(o, which);
    plat::Item* previous = side;
    const int16_t previousFlags = o.flags;
    side = copy;
    o.flags = static_cast<int16_t>(o.flags | flagOf(which));
    // For a waiting order the old value is dropped at once and refused is not written, as no
    // server answer exists yet.
    if (deferred(area, o)) {
        delete previous;
        o.flags = static_cast<int16_t>(o.flags | kOrdScopeUnsent);
        dropKeyCaches(area);
        return plat::kSuccess;
    }
    const uint16_t sent = sendScope(area, which == 0 ? kScopeSetTop : kScopeSetBottom, payload, bufferOperationKey);
    if (refused) *refused = sent != plat::kSuccess;
    if (isReleased(area)) return plat::kSuccess; // the area's memory went with the connection
    // The order is looked up again by index, so nothing below relies on references taken before
    // the exchange.
    ZenOrder& now = area->orders[orderIndex];
    plat::Item*& nowSide = sideOf(now, which);
    if (sent != plat::kSuccess) {
        delete nowSide;
        nowSide = previous;
        // Only this side's flag returns to its earlier state; the other bits keep their present
        // values. If no scope was set before, the slot is null again and the flag is off.
        now.flags = static_cast<int16_t>((now.flags & ~flagOf(which)) | (previousFlags & flagOf(which)));
    } else {
        delete previous;
    }
    dropKeyCaches(area);
    return plat::kSuccess;
}

void sendPendingScopes(ZenWorkArea* area, int16_t orderIndex) {
    if (!area || isReleased(area) || !validOrder(area, orderIndex)) return;
    if (!(area->orders[orderIndex].flags & kOrdScopeUnsent)) return;
    // Cleared before sending, so the kept scopes are replayed once per change and a later call
    // returns at once.
    area->orders[orderIndex].flags = static_cast<int16_t>(area->orders[orderIndex].flags & ~kOrdScopeUnsent);
    (void)sendScope(area, kScopeClearBoth, {}, msg::kNone);
    for (uint16_t which : {uint16_t{0}, uint16_t{1}}) {
        // Tested before each side, since the clear or the preceding set may have released the
        // area.
        if (isReleased(area)) return;
        const ZenOrder& o = area->orders[orderIndex];
        const plat::Item* side = which == 0 ? o.topScope : o.bottomScope;
        if (!(o.flags & flagOf(which)) || !side) continue;
        const plat::Item value = *side;
        if (value.isString()) {
            const uint64_t need =
                uint64_t{value.asString().size()} * MaxChrSize(keyOf(area, o).encoding) + kScopeRequestSpare;
            if (need > UINT32_MAX || comBuffEnsure(static_cast<uint32_t>(need), msg::kOpZenScopeSet) != 0) return;
        }
        const std::vector<uint8_t> payload = scopePayload(area, o, value);
        // A value that cannot be encoded is skipped, because a set request without a payload would
        // carry no scope value.
        if (!payload.empty())
            (void)sendScope(area, which == 0 ? kScopeSetTop : kScopeSetBottom, payload, msg::kOpZenScopeSet);
    }
    if (!isReleased(area)) dropKeyCaches(area);
}

uint16_t dbSetScope(plat::WorkArea* area, const plat::Item& scope) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    // The scope record: { which, value }.
    uint16_t which = 0;
    plat::Item value;
    if (scope.isArray()) {
        const auto items = scope.asArray();
        // A missing or non-numeric first element means the top scope, and a missing second one
        // leaves the value NIL, which clears. So { 1, "M" } sets the bottom to "M", while { 1 }
        // clears it.
        if (items && !items->empty() && (*items)[0].isNumber()) which = (*items)[0].asInt() == 0 ? 0 : 1;
        if (items && items->size() > 1) value = (*items)[1];
    }
    return ZenScopeSet(za, which, &value, za->currentOrder);
}

uint16_t dbClearScope(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    // Unlike dbSetScope, this does no write-back first. Without a current order nothing is cleared
    // and the answer is still success.
    clearScopeOfOrder(za, 2, za->currentOrder);
    return plat::kSuccess;
}

uint16_t dbScopeInfo(plat::WorkArea* area, uint16_t which, plat::Item& result) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    // With no current order, or the side not set, the result is NIL and the status is still
    // success.
    getScopeItem(za, which, result, za->currentOrder);
    return plat::kSuccess;
}

} // namespace zen
