// Order creation, the order condition and the key-column rebuild (see
// order_create.h).
#include "client/driver/order_create.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/strings.h"
#include "client/common/thread_state.h"
#include "client/driver/area_helpers.h"
#include "client/driver/driver.h"
#include "client/driver/names.h"
#include "client/driver/open_close.h"
#include "client/driver/orders.h"
#include "client/session/byte_reader.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"
#include "platform/expr.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// The column record's flag: the client computes and stores the column.
constexpr uint16_t kRecClientComputes = 0x0002;
// Where the reply's parts begin.
constexpr uint32_t kOffServerIndexId = kOffPayload;
constexpr uint32_t kOffKeyColumnRecord = kOffPayload + 4;
constexpr uint32_t kOffFlagsAfterRecord = kOffKeyColumnRecord + kColumnRecordSize;
constexpr uint32_t kOffFlagsWithoutRecord = kOffPayload + 4;

uint16_t raiseCreate(ZenWorkArea* za, uint16_t subcode, uint16_t detail) {
    return failedAnswer(raiseZenError(za, kSubsysZen, subcode, msg::kOpOrdCreate, detail));
}

bool same(std::string_view a, std::string_view b) { return strICmp(a, b) == 0; }

std::string rightTrimmed(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    return std::string(text.substr(0, end));
}

// The calling thread's one-shot key length, taken and reset at once.
int32_t takeIndexKeyLength() {
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    if (!ts) return 0;
    const int32_t length = ts->indexKeyLength;
    ts->indexKeyLength = 0;
    return length;
}

// The order of the same identity: ZENCDX bag and tag equal, ZENNTX bag
// equal without a tag. -1 none.
int32_t findSameOrder(const ZenWorkArea* za, std::string_view bag, std::string_view tag) {
    for (uint16_t i = 0; i < za->orderCount; ++i) {
        const ZenOrder& o = za->orders[i];
        const bool match = za->cdx ? (same(o.bag, bag) && o.tag[0] != '\0' && same(o.tag, tag))
                                   : (same(o.bag, bag) && o.tag[0] == '\0');
        if (match) return i;
    }
    return -1;
}

// The order record behind the counted orders, built by this creation:
// released again when the creation fails before it is counted.
void releasePending(ZenWorkArea* za) {
    if (isReleased(za) || !za->orders || za->orderCount >= za->orderSlots) return;
    ZenOrder& o = za->orders[za->orderCount];
    delete[] o.keyExpr;
    delete o.topScope;
    delete o.bottomScope;
    delete o.compiledKey;
    o = ZenOrder{};
}

// Compiles the key with the platform's expression compiler for the work
// area and evaluates it once on the current record with the work area
// selected. False when it does not compile or its evaluation fails (an
// evaluation error gives no value). The compiler is asked directly, not
// through the compile slot, because the slot raises its own error for a
// text that does not compile, and the error of this creation is the one
// the caller must see.
bool compileAndEvaluate(ZenWorkArea* za, const std::string& key, plat::Item& block, plat::Item& value) {
    std::shared_ptr<const plat::Expr> expr = plat::compileForArea(za, key);
    if (!expr) return false;
    block = plat::exprBlock(std::move(expr));
    if (evalKeyInArea(za, &block) != 0) return false;
    value = za->result;
    return !value.isNil();
}

struct KeyShape {
    int16_t type = 0;
    uint16_t length = 0;
};

// The key type and length from the evaluated value; type 0 for a kind a key
// cannot have.
KeyShape shapeOf(const plat::Item& value, int32_t keyLength) {
    const uint16_t precision = zenSettings().nIPrec.load();
    const uint16_t given = static_cast<uint16_t>(std::clamp<int32_t>(keyLength, 0, 0xFFFF));
    KeyShape k;
    if (value.isNumber()) {
        const plat::Number n = value.asNumber();
        k.type = n.kind == plat::NumberKind::Double ? kTypeNumeric : kTypeInteger;
        k.length = precision;
    } else if (value.isString()) {
        k.type = kTypeCharacter;
        k.length = given != 0 ? given
                              : static_cast<uint16_t>(std::min<size_t>(value.asString().size(), 0xFFFF));
    } else if (value.isLogical()) {
        k.type = kTypeLogical;
        k.length = given;
    } else if (value.isDate()) {
        k.type = kTypeDate;
        k.length = given;
    }
    return k;
}

// Writes and sends REQ_CREATE_ORDER for the pending order record. Answers
// the exchange's status; *withSql tells whether an index SQL text went.
uint16_t sendCreate(ZenWorkArea* za, const ZenOrder& o, bool conditionDescending, bool& withSql) {
    withSql = false;
    const ZenSettings& s = zenSettings();
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    const bool sqlPending = ts && ts->indexSqlOptions[0] != 0;
    std::string indexSql;
    if (sqlPending) {
        const auto end = std::find(ts->queryText.begin(), ts->queryText.end(), '\0');
        indexSql.assign(ts->queryText.begin(), end);
    }
    uint16_t flags = 0;
    if (o.unique) flags |= kCreateOrderUnique;
    if (conditionDescending) flags |= kCreateOrderDescending;
    if (s.chrIdxT.load() == 1) flags |= kCreateOrderCharIndexType;
    if (sqlPending) {
        flags |= kCreateOrderIndexSql;
        if (ts->indexSqlOptions[1] != 0) flags |= kCreateOrderIndexSqlOption;
        // One creation consumes the text, whatever its outcome.
        ts->indexSqlOptions[0] = 0;
        ts->indexSqlOptions[1] = 0;
    }
    const std::string_view bag = o.bag;
    const std::string_view tag = za->cdx ? std::string_view(o.tag) : std::string_view();

    // The key expression in the SQL text encoding, made whole before any of
    // it goes into the request buffer: the writer then grows the buffer to
    // hold all of it.
    const uint16_t sqlEnc = s.sqlEnc.load() ? s.sqlEnc.load() : kEncSingleByte;
    const std::string_view key = o.keyExpr ? std::string_view(o.keyExpr) : std::string_view();
    std::vector<uint8_t> wireKey(StrVMAsEncSize(key, sqlEnc) + 4, 0);
    const size_t keyBytes = clToSvCopyStr(za, sqlEnc, wireKey.data(), wireKey.size(), key, true);
    if (keyBytes == 0 || keyBytes > wireKey.size()) return plat::kFailure;

    uint8_t storage[kStorageBlockSize];
    encodeThreadStorageBlock(ts, storage);
    RequestWriter w(msg::kOpOrdCreate);
    const uint32_t keyOffset = static_cast<uint32_t>(kCreateOrderNamesOffset + bag.size() + 1 + tag.size() + 1);
    const bool written = w.ok() && w.setFlags(flags) && w.setParamA(keyOffset) &&
                         w.setParamB(static_cast<uint32_t>(static_cast<uint16_t>(o.keyType))) &&
                         w.setParamC(static_cast<int16_t>(defaultColumnEncoding())) && w.bytes(storage, sizeof storage) &&
                         w.i16(static_cast<int16_t>(o.keyLen)) && w.text(bag) && w.text(tag) &&
                         w.offset() == kOffPayload + keyOffset && w.bytes(wireKey.data(), keyBytes) &&
                         (!sqlPending || w.text(indexSql));
    if (!written) return plat::kFailure;
    withSql = sqlPending;
    return static_cast<uint16_t>(ExecCmd(REQ_CREATE_ORDER, static_cast<int16_t>(za->areaNo - 1), w.offset(), 0));
}

// Tells the server that every record has its key (REQ_FILL_KEY_COLUMN).
uint16_t sendKeyColumnFilled(ZenWorkArea* za) {
    uint8_t storage[kStorageBlockSize];
    encodeThreadStorageBlock(ZenThreadGetLocalStorage(), storage);
    RequestWriter w(msg::kOpOrdCreate);
    if (!w.ok() || !w.bytes(storage, sizeof storage)) return plat::kFailure;
    return static_cast<uint16_t>(ExecCmd(REQ_FILL_KEY_COLUMN, static_cast<int16_t>(za->areaNo - 1), w.offset(), 0));
}

// Takes back a key column described for an order that is not counted.
void dropNewKeyColumn(ZenWorkArea* za, uint16_t column) {
    ZenColumn& c = za->columns[column];
    if (c.type == kTypeCharacter) delete[] c.value.text;
    c = ZenColumn{};
    --za->keyColumnCount;
    buildActiveColumns(za);
}

// Tells the server to drop the index it built for an order the client
// does not count, so that the order numbers of both stay the same.
void dropOnServer(ZenWorkArea* za, uint16_t index) {
    RequestWriter w(msg::kNone);
    if (w.ok() && w.setParamA(index))
        (void)ExecCmd(REQ_DROP_ORDER, static_cast<int16_t>(za->areaNo - 1), kHeaderSize, 0);
}

// The reply of REQ_CREATE_ORDER taken into the pending order record.
// Answers 0, or the failure after raising it; *computeColumn receives the
// key index of a column the client must fill (-1 none).
uint16_t takeCreateReply(ZenWorkArea* za, ZenOrder& o, const plat::Item& block, int32_t& computeColumn) {
    computeColumn = -1;
    const ByteReader r = replyReader();
    uint16_t status = 0;
    int32_t serverId = 0;
    uint32_t resultB = 0;
    const uint16_t newIndex = za->orderCount;
    if (!r.u16At(kOffStatusFlags, status) || !r.i32At(kOffServerIndexId, serverId) ||
        !r.u32At(kOffResultB, resultB)) {
        dropOnServer(za, newIndex);
        return raiseCreate(za, kErrInternal, msg::kNone);
    }
    o.serverId = serverId;
    std::vector<uint8_t> columnFlags;
    auto takeFlags = [&](uint32_t from) {
        ByteReader rest = replyReader();
        if (!rest.seek(from) || rest.remaining() == 0) return;
        columnFlags.resize(rest.remaining());
        if (!rest.bytes(columnFlags.data(), columnFlags.size())) columnFlags.clear();
    };

    if ((status & RSP_SQL_ERROR) && (status & RSP_OK)) {
        ByteReader rec = replyReader();
        ColumnRecord record;
        if (!rec.seek(kOffKeyColumnRecord) || !readColumnRecord(rec, record) || resultB > 0xFFFF) {
            dropOnServer(za, newIndex);
            return raiseCreate(za, kErrInternal, msg::kNone);
        }
        if (record.flags & kRecClientComputes) {
            const uint32_t column = static_cast<uint32_t>(za->tableColumns) + za->keyColumnCount;
            if (za->keyColumnCount >= za->orderSlots || column >= uint32_t{za->tableColumns} + za->orderSlots) {
                dropOnServer(za, newIndex);
                return raiseCreate(za, kErrInternal, msg::kNone);
            }
            if (!setColumnDesc(za, record, static_cast<uint16_t>(column))) {
                dropOnServer(za, newIndex);
                return failedAnswer(plat::kActionDefault);
            }
            ZenColumn& c = za->columns[column];
            c.owningOrder = static_cast<int16_t>(newIndex);
            c.serverKeyNo = static_cast<uint16_t>(resultB);
            o.keyColumn = static_cast<uint16_t>(column);
            o.flags = static_cast<int16_t>(o.flags | kOrdClientKey);
            ++za->keyColumnCount;
            const uint32_t bytes = keyColumnBytes(record);
            if (bytes > za->keySpaceLeft) {
                // The server's index goes again and the column is taken
                // back: client and server keep the orders they had.
                dropNewKeyColumn(za, static_cast<uint16_t>(column));
                dropOnServer(za, newIndex);
                return raiseCreate(za, kErrLimitExceeded, msg::kDetIndexKeySpaceExhaustedSetHigherZenAvgIdx);
            }
            za->keySpaceLeft -= bytes;
            computeColumn = za->keyColumnCount - 1;
        }
        o.keyLen = record.length;
        delete o.compiledKey;
        o.compiledKey = new (std::nothrow) plat::Item(block);
        takeFlags(kOffFlagsAfterRecord);
    } else {
        // The server keys the order on one of the table's columns.
        if (resultB >= za->tableColumns || !za->columns) {
            dropOnServer(za, newIndex);
            return raiseCreate(za, kErrInternal, msg::kNone);
        }
        o.keyLen = za->columns[resultB].len;
        o.keyColumn = static_cast<uint16_t>(resultB);
        delete o.compiledKey;
        o.compiledKey = nullptr;
        takeFlags(kOffFlagsWithoutRecord);
    }
    o.keyDec = zenSettings().nIPrec.load();
    applyColumnFlags(za, columnFlags);
    buildActiveColumns(za);
    ++za->orderCount;
    return plat::kSuccess;
}

uint16_t resolvePendingRelation(ZenWorkArea* za) {
    if (!za->relationPending || !za->table || !za->table->dbForceRel) return plat::kSuccess;
    return za->table->dbForceRel(za);
}

} // namespace

uint16_t OrdCondition(plat::WorkArea* area, plat::OrderCondInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    if (!info) return plat::kSuccess;
    za->ZenAreaFields::orderCondition = ZenOrderCondition{};
    za->ZenAreaFields::orderCondition.descending = info->descending ? 1 : 0;
    za->flags1 |= kAreaOrderCondPending;
    return superTable().OrdCondition(area, info);
}

uint16_t OrdCreate(plat::WorkArea* area, plat::OrderCreateInfo* info) {
    const int32_t keyLength = takeIndexKeyLength();
    ZenWorkArea* za = asZenArea(area);
    if (!za || !info) return plat::kFailure;
    if (za->flags1 & kAreaReadOnly)
        return failedAnswer(raiseZenError(za, kSubsysZen, kErrReadOnly, msg::kNone, msg::kNone));

    uint16_t st = resolvePendingRelation(za);
    if (st == plat::kSuccess) st = callOwnSlot(za, &plat::OpTable::dbGoCold);
    if (st == plat::kSuccess) st = callOwnSlot(za, &plat::OpTable::OrdListClear);
    if (st != plat::kSuccess) return st;
    if (isReleased(za) || !za->orders || !za->columns) return plat::kFailure;

    // The names.
    std::string bag = orderNameFromPath(info->bagName, za->defaultExt);
    std::string tag = orderNameFromPath(info->orderName, za->defaultExt);
    if (za->cdx) {
        if (bag.empty() && !tag.empty()) bag = za->tableName;
        if (!bag.empty() && tag.empty()) tag = bag;
    } else {
        tag.clear();
    }

    // An order of that name: the same key only goes into the list again,
    // another key replaces it.
    const int32_t existing = findSameOrder(za, bag, tag);
    if (existing >= 0) {
        const ZenOrder& o = za->orders[existing];
        if (!info->keyText.empty() && strICmpPad(info->keyText, o.keyExpr ? o.keyExpr : "") == 0) {
            plat::OrderInfo add;
            add.bag = plat::Item::string(bag);
            add.order = plat::Item::string(za->cdx ? tag : std::string());
            return callOwnSlot(za, &plat::OpTable::OrdListAdd, &add);
        }
        st = dropOrder(za, za->cdx ? tag : bag, za->cdx ? bag : std::string());
        if (st != plat::kSuccess) return st;
        if (isReleased(za)) return plat::kFailure;
    }

    if (za->orderCount >= za->orderSlots) return raiseCreate(za, kErrTooManyOrders, msg::kDetSetHigherZenIdxLmt);
    if (static_cast<int32_t>(za->tableColumns) >= static_cast<int32_t>(session().maxTableColumns) - 2)
        return raiseCreate(za, kErrLimitExceeded, msg::kDetMaximumNumberOfRDBMSTableColumnsExceeded);

    // The new order's record, behind the counted ones.
    ZenOrder& o = za->orders[za->orderCount];
    releasePending(za);
    bool conditionDescending = false;
    if (za->flags1 & kAreaOrderCondPending) {
        o.condition = za->ZenAreaFields::orderCondition;
        o.flags = static_cast<int16_t>(o.flags | kOrdConditional);
        o.descending = za->ZenAreaFields::orderCondition.descending ? 1 : 0;
        conditionDescending = o.descending != 0;
        za->flags1 &= static_cast<uint16_t>(~kAreaOrderCondPending);
        za->ZenAreaFields::orderCondition = ZenOrderCondition{};
    }
    copyBounded(o.bag, bag, bag.size(), kBagNameMax);
    copyBounded(o.tag, tag, tag.size(), kTagNameMax);
    if (info->keyText.empty()) return raiseCreate(za, kErrGeneral, msg::kDetIndexExpresionNotSpecified);
    o.keyExpr = dupConcat(rightTrimmed(info->keyText));
    o.unique = info->unique ? 1 : 0;

    plat::Item block;
    plat::Item value;
    if (!o.keyExpr || !compileAndEvaluate(za, o.keyExpr, block, value)) {
        releasePending(za);
        return raiseCreate(za, kErrGeneral, msg::kDetUnableToCompileKeyExpression);
    }
    const KeyShape shape = shapeOf(value, keyLength);
    if (shape.type == 0) {
        releasePending(za);
        return raiseCreate(za, kErrGeneral, msg::kDetUnableToEvaluateKeyExpression);
    }
    o.keyType = shape.type;
    o.keyLen = shape.length;

    bool withSql = false;
    st = sendCreate(za, o, conditionDescending, withSql);
    if (st != plat::kSuccess) {
        releasePending(za);
        return st;
    }
    if (isReleased(za)) return plat::kFailure;
    int32_t computeColumn = -1;
    st = takeCreateReply(za, o, block, computeColumn);
    if (st != plat::kSuccess) {
        releasePending(za);
        return st;
    }
    if (isReleased(za)) return plat::kFailure;
    const uint16_t newIndex = static_cast<uint16_t>(za->orderCount - 1);

    // Into the active order list.
    if (za->cdx) {
        za->flags2 |= kArea2InternalOrdAdd;
        plat::OrderInfo add;
        add.bag = plat::Item::string(bag);
        add.order = plat::Item::string(tag);
        st = callOwnSlot(za, &plat::OpTable::OrdListAdd, &add);
        if (!isReleased(za)) za->flags2 &= static_cast<uint16_t>(~kArea2InternalOrdAdd);
        if (st != plat::kSuccess) return st;
    } else if (za->activeOrders && za->activeOrderCount < za->orderSlots) {
        za->activeOrders[za->activeOrderCount++] = newIndex;
    }
    if (isReleased(za)) return plat::kFailure;

    // The key column the client computes.
    if (computeColumn >= 0 && !withSql) {
        st = fillKeyColumn(za, newIndex, static_cast<uint16_t>(computeColumn));
        if (st == plat::kSuccess && !isReleased(za)) st = sendKeyColumnFilled(za);
        if (st != plat::kSuccess) return st;
        if (isReleased(za)) return plat::kFailure;
    }

    // The new order becomes current; the work area goes to its first record.
    za->currentOrder = kNoOrder;
    plat::OrderInfo focus;
    focus.bag = plat::Item::string(bag);
    focus.order = za->cdx ? plat::Item::string(tag) : plat::Item::integer(za->activeOrderCount);
    st = callOwnSlot(za, &plat::OpTable::OrdListFocus, &focus);
    if (st != plat::kSuccess) return st;
    if (isReleased(za)) return plat::kFailure;
    return callOwnSlot(za, &plat::OpTable::dbGoTop);
}

uint16_t OrdListRebuild(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    return rebuildKeyColumns(za);
}

} // namespace zen
