// The order-information codes of a remote work area (see order_info.h).
#include "client/driver/order_info.h"

#include <cstring>
#include <string>
#include <vector>

#include "client/common/encoding.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/common/strings.h"
#include "client/driver/driver.h"
#include "client/driver/key_positions.h"
#include "client/driver/names.h"
#include "client/driver/navigation.h"
#include "client/driver/open_close.h"
#include "client/driver/scopes.h"
#include "client/driver/work_area.h"
#include "client/session/byte_reader.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/wire_constants.h"
#include "platform/rdd.h"

namespace zen {
namespace {

bool same(std::string_view a, std::string_view b) { return strICmp(a, b) == 0; }

std::string reduce(const ZenWorkArea* za, std::string_view name) { return orderNameFromPath(name, za->defaultExt); }

std::string textOf(const plat::Item& value) { return value.isString() ? value.asString() : std::string(); }

// The list position (from 1) of an order index, 0 when not listed.
uint16_t listPosition(const ZenWorkArea* za, int32_t index) {
    for (uint16_t p = 0; p < za->activeOrderCount; ++p)
        if (za->activeOrders[p] == index) return static_cast<uint16_t>(p + 1);
    return 0;
}

// The order a code asks for: by name in the whole order array, by number
// in the active order list (0: the current order); -1 none.
int32_t resolveOrder(const ZenWorkArea* za, uint16_t code, const plat::OrderInfo& info) {
    const bool bagIgnored = code == kOrdInfoNumber || code == kOrdInfoBagName;
    const bool orderIgnored = code == kOrdInfoCount;
    const plat::Item none;
    const plat::Item& bagValue = bagIgnored ? none : info.bag;
    const plat::Item& orderValue = orderIgnored ? none : info.order;
    int32_t index = -1;
    if (orderValue.isNil() || orderValue.isString()) {
        const std::string name = reduce(za, textOf(orderValue));
        const std::string bag = za->cdx ? reduce(za, textOf(bagValue)) : std::string();
        for (uint16_t i = 0; i < za->orderCount && index < 0; ++i) {
            const ZenOrder& o = za->orders[i];
            const bool match = za->cdx ? (same(o.tag, name) && o.tag[0] != '\0' && (bag.empty() || same(o.bag, bag)))
                                       : (o.tag[0] == '\0' && same(o.bag, name));
            if (match) index = i;
        }
        const bool bagGiven = bagValue.isString() && !bagValue.asString().empty();
        if (index < 0 && orderValue.isNil() && !bagGiven) index = za->currentOrder;
    } else {
        const int32_t n = itemToLong(orderValue);
        if (n == 0)
            index = za->currentOrder;
        else if (n >= 1 && n <= za->activeOrderCount)
            index = za->activeOrders[n - 1];
    }
    return (index >= 0 && index < za->orderCount) ? index : -1;
}

// A new value that names a position to go to, taken as a whole number: a
// number, a date (its day number) or a one-character text (its character
// code).
bool positionOf(const plat::Item& value, int32_t& position) {
    if (value.isNumber()) {
        position = itemToLong(value);
        return true;
    }
    if (value.isDate()) {
        position = value.asDate().julian;
        return true;
    }
    if (value.isString() && value.asString().size() == 1) {
        position = static_cast<unsigned char>(value.asString()[0]);
        return true;
    }
    return false;
}

// Codes 3 and 51. Without an order and without a server-only filter the
// position is the record number, and a position given goes to that record.
// Otherwise a position given goes there in the current order (the answer
// says whether it was done), and without one the server gives the key
// position of the order (raw: disregarding the filter). A failed exchange
// has raised its own error and leaves the result as it was: never a
// position; the code itself still answers success, as every code but the
// key value does.
uint16_t keyPosition(ZenWorkArea* za, int32_t index, bool raw, bool serverOnlyFilter, plat::OrderInfo& info) {
    int32_t target = 0;
    const bool goTo = positionOf(info.newValue, target);
    if (index < 0 && !serverOnlyFilter) {
        uint32_t recNo = 0;
        if (callRecNoMethod(za, &recNo) != plat::kSuccess) return plat::kSuccess;
        info.result = plat::Item::integer(static_cast<int32_t>(recNo));
        if (goTo && !isReleased(za)) (void)callOwnSlot(za, &plat::OpTable::dbGoTo, static_cast<uint32_t>(target));
        return plat::kSuccess;
    }
    if (goTo) {
        info.result = plat::Item::logical(dbGoToKeyPos(za, target));
        return plat::kSuccess;
    }
    int32_t value = 0;
    if (ordKeyNo(za, static_cast<int16_t>(index), raw, &value) != plat::kSuccess) return plat::kSuccess;
    info.result = plat::Item::integer(value);
    return plat::kSuccess;
}

// Codes 26 and 52: without an order and without a server-only filter the
// last known record count; otherwise the server's key count of the order
// (a failed exchange as for the position).
uint16_t keyCount(ZenWorkArea* za, int32_t index, bool raw, bool serverOnlyFilter, plat::OrderInfo& info) {
    if (index < 0 && !serverOnlyFilter) {
        info.result = plat::Item::integer(za->lastRecCount);
        return plat::kSuccess;
    }
    int32_t value = 0;
    if (ordKeyCount(za, static_cast<int16_t>(index), raw, &value) != plat::kSuccess) return plat::kSuccess;
    info.result = plat::Item::integer(value);
    return plat::kSuccess;
}

// The empty value of a key type.
plat::Item emptyKey(int32_t type) {
    switch (type) {
    case kTypeInteger: return plat::Item::integer(0);
    case kTypeLogical: return plat::Item::logical(false);
    case kTypeDate: return plat::Item::date(plat::Date{});
    case kTypeNumeric: return plat::Item::dbl(0.0);
    default: return plat::Item::string(std::string());
    }
}

// REQ_KEY_VALUE for the order: the key of the current record.
uint16_t keyValue(ZenWorkArea* za, int32_t index, plat::Item& result) {
    {
        RequestWriter w(msg::kNone);
        if (!w.ok() || !w.setParamA(static_cast<uint32_t>(index)) || !w.i16(za->curIndex)) return plat::kFailure;
        const int16_t sent = ExecCmd(REQ_KEY_VALUE, static_cast<int16_t>(za->areaNo - 1), w.offset(), 0);
        if (sent != 0) return static_cast<uint16_t>(sent);
    }
    if (isReleased(za)) return plat::kFailure;
    const ByteReader r = replyReader();
    uint16_t status = 0;
    int32_t type = 0;
    uint32_t length = 0;
    uint16_t encoding = 0;
    if (!r.u16At(kOffStatusFlags, status) || !r.i32At(kOffResultA, type) || !r.u32At(kOffResultB, length) ||
        !r.u16At(kOffResultC, encoding)) {
        result = plat::Item::string(std::string());
        return plat::kSuccess;
    }
    const bool noValue = (status & RSP_ANSWER) != 0 || za->eof;
    if (noValue) {
        result = emptyKey(type);
        return plat::kSuccess;
    }
    // The value lies at byte 22; its length is checked against the reply.
    ByteReader v = replyReader();
    const size_t available = v.seek(kOffPayload) ? v.remaining() : 0;
    switch (type) {
    case kTypeCharacter: {
        const size_t bytes = length < available ? length : available;
        std::vector<uint8_t> raw(bytes + 1, 0);
        if (bytes > 0 && !v.bytes(raw.data(), bytes)) {
            result = plat::Item::string(std::string());
            break;
        }
        if (encoding == kEncSingleByte) {
            svToClTransl(za, raw.data(), bytes);
            result = plat::Item::string(std::string(reinterpret_cast<const char*>(raw.data()), bytes));
        } else {
            const size_t chars = StrEncAsVMSizeN(raw.data(), encoding, bytes);
            std::vector<uint8_t> out(chars + 1, 0);
            const size_t written = svToClCopyN(za, encoding, out.data(), raw.data(), bytes, out.size());
            result = plat::Item::string(
                std::string(reinterpret_cast<const char*>(out.data()), written < chars ? written : chars));
        }
        break;
    }
    case kTypeInteger: {
        int32_t n = 0;
        result = plat::Item::integer(v.i32(n) ? n : 0);
        break;
    }
    case kTypeLogical: {
        uint16_t b = 0;
        result = plat::Item::logical(v.u16(b) && b != 0);
        break;
    }
    case kTypeDate: {
        uint8_t d[kPackedDateSize] = {};
        if (v.bytes(d, sizeof d) && d[0] >= kPackedDateBias && d[1] >= kPackedDateBias)
            result = plat::Item::date(plat::Date::fromYmd((d[0] - kPackedDateBias) * 100 + (d[1] - kPackedDateBias),
                                                          d[2], d[3]));
        else
            result = plat::Item::date(plat::Date{});
        break;
    }
    case kTypeNumeric: {
        double x = 0.0;
        uint8_t b[8] = {};
        if (v.bytes(b, sizeof b)) std::memcpy(&x, b, sizeof x);
        result = plat::Item::dbl(x);
        break;
    }
    default: result = plat::Item::string(std::string()); break;
    }
    return plat::kSuccess;
}

// Code 12: the descending flag; a logical new value changes it, and the
// server is told at once when the order is current.
void descending(ZenWorkArea* za, int32_t index, plat::OrderInfo& info) {
    if (index < 0) {
        info.result = plat::Item::logical(false);
        return;
    }
    ZenOrder& o = za->orders[index];
    info.result = plat::Item::logical(o.descending != 0);
    if (!info.newValue.isLogical()) return;
    o.descending = info.newValue.asLogical() ? 1 : 0;
    if (za->currentOrder != index) return;
    RequestWriter w(msg::kNone);
    if (w.ok() && w.setParamA(static_cast<uint32_t>(index)) && w.setParamB(o.descending ? 1u : 0u))
        (void)ExecCmd(REQ_SET_DESCEND, static_cast<int16_t>(za->areaNo - 1), kHeaderSize, 0);
}

std::string fullPath(const ZenWorkArea* za, const ZenOrder& o) {
    const TableName name = splitTableName(za->fullName ? za->fullName : "", tableExtension(),
                                          zenSettings().ignPath.load() != 0);
    if (name.owner.empty()) return o.bag;
    return name.owner + "\\" + o.bag;
}

} // namespace

uint16_t OrderInfo(plat::WorkArea* area, uint16_t infoCode, plat::OrderInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    if (!za || !info) return plat::kFailure;

    // The codes that need no order.
    switch (infoCode) {
    case kOrdInfoCondition: info->result = plat::Item::string(std::string()); return plat::kSuccess;
    case kOrdInfoRecNo:
    case kOrdInfoIsCondition: info->result = plat::Item::logical(false); return plat::kSuccess;
    case kOrdInfoBagExt: info->result = plat::Item::string(za->defaultExt); return plat::kSuccess;
    case kOrdInfoExpression:
    case kOrdInfoKeyPosition:
    case kOrdInfoName:
    case kOrdInfoNumber:
    case kOrdInfoBagName:
    case kOrdInfoCount:
    case kOrdInfoDescending:
    case kOrdInfoUnique:
    case kOrdInfoFullPath:
    case kOrdInfoKeyCount:
    case kOrdInfoKeyValue:
    case kOrdInfoTopScope:
    case kOrdInfoBottomScope:
    case kOrdInfoClearTopScope:
    case kOrdInfoClearBottomScope:
    case kOrdInfoRawKeyPosition:
    case kOrdInfoRawKeyCount:
    case kOrdInfoSetScopes:
    case kOrdInfoClearScopes: break;
    default: return plat::kSuccess; // no answer
    }
    if (!za->orders) return plat::kSuccess;

    const int32_t index = resolveOrder(za, infoCode, *info);
    const ZenOrder* o = index >= 0 ? &za->orders[index] : nullptr;
    const bool serverOnlyFilter = (za->flags1 & kAreaServerOnlyFilter) != 0;

    switch (infoCode) {
    case kOrdInfoExpression: info->result = plat::Item::string(o && o->keyExpr ? o->keyExpr : ""); break;
    case kOrdInfoName:
        info->result = plat::Item::string(o ? std::string(za->cdx ? o->tag : o->bag) : std::string());
        break;
    case kOrdInfoNumber: info->result = plat::Item::integer(o ? listPosition(za, index) : 0); break;
    case kOrdInfoBagName: info->result = plat::Item::string(o ? o->bag : ""); break;
    case kOrdInfoCount: info->result = plat::Item::integer(za->activeOrderCount); break;
    case kOrdInfoDescending: descending(za, index, *info); break;
    case kOrdInfoUnique: info->result = plat::Item::logical(o && o->unique != 0); break;
    case kOrdInfoFullPath: info->result = plat::Item::string(o ? fullPath(za, *o) : std::string()); break;
    case kOrdInfoKeyPosition:
    case kOrdInfoRawKeyPosition:
        return keyPosition(za, index, infoCode == kOrdInfoRawKeyPosition, serverOnlyFilter, *info);
    case kOrdInfoKeyCount:
    case kOrdInfoRawKeyCount:
        return keyCount(za, index, infoCode == kOrdInfoRawKeyCount, serverOnlyFilter, *info);
    case kOrdInfoKeyValue:
        if (!o) {
            info->result = plat::Item::string(std::string());
            break;
        }
        return keyValue(za, index, info->result);
    case kOrdInfoTopScope:
    case kOrdInfoBottomScope: {
        const uint16_t which = infoCode == kOrdInfoTopScope ? 0 : 1;
        getScopeItem(za, which, info->result, o ? static_cast<int16_t>(index) : kNoOrder);
        // The previous scope is the answer whatever becomes of the new
        // one: a failure to set it has raised its own error.
        if (o && !info->newValue.isNil()) ZenScopeSet(za, which, &info->newValue, static_cast<int16_t>(index));
        break;
    }
    case kOrdInfoClearTopScope:
    case kOrdInfoClearBottomScope: {
        const uint16_t which = infoCode == kOrdInfoClearTopScope ? 0 : 1;
        getScopeItem(za, which, info->result, o ? static_cast<int16_t>(index) : kNoOrder);
        if (o) clearScopeOfOrder(za, which, static_cast<int16_t>(index));
        break;
    }
    case kOrdInfoSetScopes: {
        getScopeItem(za, 0, info->result, o ? static_cast<int16_t>(index) : kNoOrder);
        if (!o || info->newValue.isNil()) break;
        // As for one scope, the answer stands; the bottom is set only when
        // the top was and the area is still open.
        if (ZenScopeSet(za, 0, &info->newValue, static_cast<int16_t>(index)) == plat::kSuccess && !isReleased(za))
            ZenScopeSet(za, 1, &info->newValue, static_cast<int16_t>(index));
        break;
    }
    case kOrdInfoClearScopes:
        getScopeItem(za, 0, info->result, o ? static_cast<int16_t>(index) : kNoOrder);
        if (o) clearScopeOfOrder(za, 2, static_cast<int16_t>(index));
        break;
    default: return superTable().OrderInfo(area, infoCode, info);
    }
    return plat::kSuccess;
}

} // namespace zen
