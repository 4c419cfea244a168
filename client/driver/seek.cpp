// The seek and the typed key values (see seek.h).
#include "client/driver/seek.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/lock.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/driver/area_helpers.h"
#include "client/driver/driver.h"
#include "client/driver/navigation.h"
#include "client/driver/open_close.h"
#include "client/driver/orders.h"
#include "client/driver/record_codec.h"
#include "client/driver/row_cache.h"
#include "client/driver/type_maps.h"
#include "client/driver/work_area.h"
#include "client/driver/write_path.h"
#include "client/session/byte_reader.h"
#include "client/session/comm_buffers.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// Room the communication buffers need beyond a text key's bytes.
constexpr uint32_t kSeekTextReserve = 30;

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v & 0xFFFF));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// The size of a typed value with n data bytes.
constexpr size_t typedSize(size_t n) { return kTypedValueHead + n + (n & 1); }

// Writes the head and the pad byte around data already at dst + 6.
size_t finishTyped(uint8_t* dst, int16_t type, size_t n) {
    put16(dst, static_cast<uint16_t>(type));
    put32(dst + 2, static_cast<uint32_t>(n));
    if (n & 1) dst[kTypedValueHead + n] = 0;
    return typedSize(n);
}

// A whole number of a floating-point value, cut to the i32 range.
int32_t cutToInt32(double v) {
    if (!std::isfinite(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The encoder shared by the seek and the scopes. roundAlways: the seek
// rounds a floating-point key to the key decimals even for "do not round"
// (rounding to so many decimals leaves the value as it is).
size_t encodeTyped(ZenWorkArea* area, uint8_t* dst, size_t capacity, const plat::Item& value,
                   const KeyDescription& key, bool roundAlways) {
    if (value.isNumber()) {
        const plat::Number n = value.asNumber();
        const bool floating = n.kind == plat::NumberKind::Double;
        if (key.type == kTypeNumeric) {
            if (capacity < typedSize(8)) return 0;
            double d = n.asDouble();
            if (floating && (roundAlways || key.decimals != kKeyDecNoRounding))
                d = roundServerNumber(d, key.decimals);
            std::memcpy(dst + kTypedValueHead, &d, 8);
            return finishTyped(dst, key.type, 8);
        }
        if (capacity < typedSize(4)) return 0;
        const int32_t i = floating ? cutToInt32(roundServerNumber(n.d, 0)) : static_cast<int32_t>(std::clamp<int64_t>(
                                                                                  n.i, std::numeric_limits<int32_t>::min(),
                                                                                  std::numeric_limits<int32_t>::max()));
        put32(dst + kTypedValueHead, static_cast<uint32_t>(i));
        return finishTyped(dst, key.type, 4);
    }
    if (value.isString()) {
        const std::string& text = value.asString();
        const size_t chars = std::min<size_t>(text.size(), key.length);
        const size_t room = MaxChrSize(key.encoding) * chars;
        if (chars != 0 && room == 0) return 0;
        if (capacity < typedSize(room)) return 0;
        const size_t n = chars == 0 ? 0
                                    : clToSvCopyTransl(area, key.encoding, dst + kTypedValueHead,
                                                       reinterpret_cast<const uint8_t*>(text.data()), chars, room, chars);
        return finishTyped(dst, kTypeCharacter, std::min(n, room));
    }
    if (value.isLogical()) {
        if (capacity < typedSize(2)) return 0;
        put16(dst + kTypedValueHead, value.asLogical() ? 1 : 0);
        return finishTyped(dst, kTypeLogical, 2);
    }
    if (value.isDate()) {
        if (capacity < typedSize(4)) return 0;
        int y = 0, m = 0, d = 0;
        value.asDate().toYmd(y, m, d);
        packDate(y, m, d, dst + kTypedValueHead);
        return finishTyped(dst, kTypeDate, 4);
    }
    return 0;
}

// Whether a key of the value's kind may be sought in an order of keyType.
bool keyTypeMatches(const plat::Item& key, int16_t keyType) {
    // A floating-point key is taken for an integer order and an integer
    // key for a numeric one.
    if (key.isNumber()) return keyType == kTypeInteger || keyType == kTypeNumeric;
    if (key.isString()) return keyType == kTypeCharacter;
    if (key.isLogical()) return keyType == kTypeLogical;
    if (key.isDate()) return keyType == kTypeDate;
    return false;
}

uint16_t raiseFor(ZenWorkArea* area, uint16_t subcode, uint16_t operation, uint16_t detail) {
    return failedAnswer(raiseZenError(area, kSubsysZen, subcode, operation, detail));
}

// Takes the seek's reply into the work area. The row cache stores the rows
// of the reply when it is installed; without it, the reply's first row is
// taken as the only cached row here, so the decoder still sees the reply.
void takeSeekReply(ZenWorkArea* za) {
    if (!workAreaHooks().storeRowBatch) {
        const CommBuffers& b = commBuffers();
        const ByteReader reply = replyReader();
        if (b.reply && b.replyLength >= kHeaderSize) std::memcpy(za->lastReplyHead, b.reply.get(), kHeaderSize);
        int32_t position = 0;
        if (reply.i32At(kOffPayload, position)) za->replyPosition = position;
        uint16_t status = 0, rows = 0;
        uint32_t first = 0;
        reply.u16At(kOffStatusFlags, status);
        reply.u16At(kOffResultC, rows);
        reply.u32At(kOffResultB, first);
        za->rowsCached = 0;
        za->curIndex = 0;
        if (za->rowPointers && za->rowSlots > 0) za->currentRow = za->rowPointers[0];
        int32_t length = 0;
        const uint64_t at = static_cast<uint64_t>(kOffPayload) + first;
        if (rows > 0 && za->currentRow && at + kRowHeadSize <= b.replyLength &&
            reply.i32At(static_cast<size_t>(at + kRowOffLength), length) && length >= static_cast<int32_t>(kRowHeadSize) &&
            length <= za->rowSize && at + static_cast<uint64_t>(length) <= b.replyLength) {
            std::memcpy(za->currentRow, b.reply.get() + at, static_cast<size_t>(length));
            za->rowsCached = 1;
        }
        if (status & RSP_AT_END) za->lastRecCount = recordCountBefore(za->replyPosition);
    }
    applyPositioningReply(za);
}

bool hasCurrentOrder(const ZenWorkArea* za) {
    return za->orders && za->currentOrder >= 0 && za->currentOrder < static_cast<int16_t>(za->orderCount);
}

// A filter that the client evaluates (not one the server applies).
bool clientSideFilter(const ZenWorkArea* za) {
    return (za->flags1 & kAreaFilterActive) && !(za->flags1 & kAreaFilterOnServer) && !za->filter.block.isNil();
}

// The client-side filter on the current record: 1 passes, 0 fails (a value
// that is not a logical counts as false), -1 no value.
int filterPasses(ZenWorkArea* za) {
    if (za->table->dbEvalBlock(za, za->filter.block) != plat::kSuccess) return -1;
    if (za->result.isNil()) return -1;
    return za->result.isLogical() && za->result.asLogical() ? 1 : 0;
}

// The key of the current record in the current order: evaluated from the
// order's key expression (compiled once) with the work area selected when
// the client computes the key, else read from the order's key column.
uint16_t currentRecordKey(ZenWorkArea* za, plat::Item& key) {
    ZenOrder& order = za->orders[za->currentOrder];
    if (order.flags & kOrdClientKey) {
        if (!order.compiledKey) {
            const uint16_t st = superTable().dbCompile(za, order.keyExpr ? order.keyExpr : "");
            if (st != plat::kSuccess) return st;
            order.compiledKey = new (std::nothrow) plat::Item(za->result);
            if (!order.compiledKey) return plat::kFailure;
        }
        if (evalKeyInArea(za, order.compiledKey) != 0) return plat::kFailure;
        key = za->result;
        return plat::kSuccess;
    }
    uint16_t column = 0;
    if (order.keyColumn < za->tableColumns) {
        column = static_cast<uint16_t>(order.keyColumn + 1);
    } else {
        for (uint16_t k = 0; k < za->keyColumnCount && column == 0; ++k)
            if (za->columns[za->tableColumns + k].owningOrder == za->currentOrder)
                column = static_cast<uint16_t>(za->tableColumns + k + 1);
    }
    if (column == 0) return plat::kFailure;
    return callOwnSlot(za, &plat::OpTable::GetValue, column, key);
}

// After a seek with a client-side filter: moves on to the first record that
// passes it, and keeps Found only when that record still has the sought
// key; a seek that is not soft then ends on the phantom record.
uint16_t applyClientFilter(ZenWorkArea* za, bool soft, const plat::Item& sought, bool last) {
    const int32_t direction = last ? -1 : 1;
    while (!(direction > 0 ? za->eof : za->bof)) {
        const int pass = filterPasses(za);
        if (pass < 0) return plat::kSuccess;
        if (pass) break;
        const uint16_t st = filterStep(za, direction);
        if (st != plat::kSuccess) return st;
    }
    if (direction > 0 ? za->eof : za->bof) {
        za->found = false;
        return syncChildren(za);
    }
    if (!za->found) return syncChildren(za);
    plat::Item key;
    const uint16_t st = currentRecordKey(za, key);
    if (st != plat::kSuccess) return st;
    const ZenOrder& order = za->orders[za->currentOrder];
    if (compareItems(key, sought, order.keyDec) == 0) return syncChildren(za);
    za->found = false;
    if (!soft) {
        // The filter would hide the phantom record's neighbours: off for
        // the move to the end.
        const uint16_t saved = za->flags1;
        za->flags1 &= static_cast<uint16_t>(~kAreaFilterActive);
        uint16_t moved = callOwnSlot(za, &plat::OpTable::dbGoBottom);
        if (moved == plat::kSuccess) moved = callOwnSlot(za, &plat::OpTable::dbSkipRaw, 1);
        if (isReleased(za)) return plat::kFailure; // the session went during the move
        za->flags1 = static_cast<uint16_t>((za->flags1 & ~kAreaFilterActive) | (saved & kAreaFilterActive));
        if (moved != plat::kSuccess) return moved;
        za->found = false;
    }
    return syncChildren(za);
}

// The seek's steps after the checks: encode, send (or go top for the empty
// text), take the reply. requestCode REQ_SEEK or REQ_ONE_SEEK.
uint16_t runSeek(ZenWorkArea* za, bool soft, const plat::Item& key, bool last, uint16_t requestCode,
                 uint16_t operation) {
    const ZenOrder& order = za->orders[za->currentOrder];
    KeyDescription desc;
    currentKeyDescription(za, desc);

    if (key.isString()) {
        const uint64_t need = static_cast<uint64_t>(key.asString().size()) * MaxChrSize(desc.encoding) + kSeekTextReserve;
        if (need > std::numeric_limits<uint32_t>::max() ||
            comBuffEnsure(static_cast<uint32_t>(need) + kHeaderSize, msg::kOpOraSeek) != 0)
            return plat::kFailure;
    }
    if (!keyTypeMatches(key, order.keyType)) return raiseFor(za, kErrInvalidDatatype, operation, msg::kDetSEEKExpression);

    std::vector<uint8_t> typed(typedValueCapacity(key, desc));
    const size_t size = encodeTyped(za, typed.data(), typed.size(), key, desc, true);
    if (size == 0) return raiseFor(za, kErrInvalidDatatype, operation, msg::kDetSEEKExpression);

    if (key.isString() && size == kTypedValueHead) {
        // The empty text matches every key: the top of the order.
        const uint16_t st = callOwnSlot(za, &plat::OpTable::dbGoTop);
        if (st != plat::kSuccess) return st;
        za->found = !za->eof;
    } else {
        RequestWriter w(operation);
        w.bytes(typed.data(), size);
        uint16_t flags = 0;
        if (requestCode == REQ_SEEK) {
            if (soft) flags |= kSeekFlagSoft;
            if (last) flags |= kSeekFlagLast;
        }
        if (seekRefresh(za)) flags |= kSeekFlagRefresh;
        w.setFlags(flags);
        w.setParamC(static_cast<int16_t>(requestCode == REQ_SEEK ? std::max<uint16_t>(za->cacheCfg.seekRows, 1) : 1));
        if (!w.ok()) return plat::kFailure;
        za->lastCacheOp = static_cast<int16_t>(requestCode);
        setPendingCommand(requestCode, static_cast<uint32_t>(size));
        const uint16_t st = callOwnSlot(za, &plat::OpTable::dbGoCold);
        if (st != plat::kSuccess) return st;
        takeSeekReply(za);
        dropKeyPosCache(za);
    }
    za->relationPending = 0;
    if (!clientSideFilter(za)) return syncChildren(za);
    return applyClientFilter(za, soft, key, last);
}


} // namespace

bool currentKeyDescription(const ZenWorkArea* area, KeyDescription& key) {
    if (!hasCurrentOrder(area)) return false;
    const ZenOrder& order = area->orders[area->currentOrder];
    key.type = order.keyType;
    key.length = order.keyLen;
    key.decimals = order.keyDec;
    key.encoding = defaultColumnEncoding();
    if (!area->columns) return true;
    if (order.keyColumn < area->tableColumns) {
        key.encoding = static_cast<uint16_t>(area->columns[order.keyColumn].encoding);
        return true;
    }
    for (uint16_t k = 0; k < area->keyColumnCount; ++k) {
        const ZenColumn& c = area->columns[area->tableColumns + k];
        if (c.owningOrder == area->currentOrder) {
            key.encoding = static_cast<uint16_t>(c.encoding);
            break;
        }
    }
    return true;
}

size_t typedValueCapacity(const plat::Item& value, const KeyDescription& key) {
    if (value.isString()) {
        const size_t chars = std::min<size_t>(value.asString().size(), key.length);
        return typedSize(std::max<size_t>(MaxChrSize(key.encoding), 1) * chars);
    }
    return typedSize(8);
}

size_t scopeValueEncode(ZenWorkArea* area, uint8_t* dst, size_t capacity, const plat::Item& value,
                        const KeyDescription& key) {
    if (!dst) return 0;
    return encodeTyped(area, dst, capacity, value, key, false);
}

bool seekRefresh(const ZenWorkArea* area) {
    if (area && (area->flags2 & kArea2RfsRecTGiven)) return (area->rfsRecT & 1) != 0;
    return (zenSettings().rfsRecA.load() & 1) != 0;
}

uint16_t dbSeek(plat::WorkArea* area, bool soft, const plat::Item& key, bool last) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return superTable().dbSeek(area, soft, key, last);
    uint16_t st = syncDeletedSetting();
    if (st != plat::kSuccess) return st;
    if (za->flags1 & kAreaForwardOnly) return raiseFor(za, kErrForwardOnly, 0, 0);
    operationThrottle();
    if (!hasCurrentOrder(za)) return raiseFor(za, kErrNoActiveIndex, msg::kOpDbSeek, 0);
    return runSeek(za, soft, key, last, REQ_SEEK, msg::kOpDbSeek);
}

uint16_t oneSeek(ZenWorkArea* area, const plat::Item& key) {
    if (!area) return failedAnswer(raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenOneSeek, 0));
    if (!hasCurrentOrder(area)) return raiseFor(area, kErrNoActiveIndex, msg::kOpZenOneSeek, 0);
    const uint16_t st = syncDeletedSetting();
    if (st != plat::kSuccess) return st;
    return runSeek(area, false, key, false, REQ_ONE_SEEK, msg::kOpZenOneSeek);
}

void ZenOneSeek(plat::Frame& frame) {
    LibraryLockGuard lock;
    frame.ret(plat::Item());
    if (frame.count() != 1) {
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenOneSeek, 0);
        return;
    }
    ZenWorkArea* za = asZenArea(plat::currentArea());
    if (!za) {
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenOneSeek, msg::kDescWorkareaNotInitialized);
        return;
    }
    // The seek, and the filter's moves after it, may lose the session and
    // release the area: the hold keeps its record readable until the end.
    const plat::AreaHold hold(za);
    oneSeek(za, frame.arg(1));
}

void ZenRfsRecA(plat::Frame& frame) {
    LibraryLockGuard lock;
    std::atomic<uint16_t>& option = zenSettings().rfsRecA;
    const uint16_t previous = option.load();
    frame.ret(plat::Item::integer(previous));
    if (frame.count() == 0) return;
    if (frame.count() == 1 && frame.arg(1).isNumber()) {
        option = static_cast<uint16_t>(itemToLong(frame.arg(1)));
        return;
    }
    raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenRfsRecA, 0);
}

} // namespace zen
