// WapCreate, the column helpers and the memory of a work area (see
// work_area.h).
#include "client/driver/work_area.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/driver/record_codec.h"
#include "client/driver/type_maps.h"
#include "client/session/comm_buffers.h"
#include "client/session/session.h"
#include "platform/settings.h"

namespace zen {
namespace {

// Null until setDriverMarker is called; until then asZenArea recognises no area and answers null.
// One value serves the whole process.
StructSizeFn gDriverMarker = nullptr;
bool gKeyFillActive = false;

constexpr size_t kExtraSingleByte = 3;
constexpr size_t kExtraWide = 7;
// A wide table counts its keys in the widest encoding.
constexpr uint16_t kWideKeyEncoding = kEncUtf8;
// Field lengths the platform shows for logical and date columns.
constexpr uint16_t kFieldLenLogical = 1;
constexpr uint16_t kFieldLenDate = 8;

// Rounds up to a multiple of kBlockAlign; a number that is already a multiple, 0 included, stays
// as it is.
constexpr size_t round8(size_t n) { return (n + kBlockAlign - 1) / kBlockAlign * kBlockAlign; }

// A raise answers the handler's action; a failure must never read as 0.
uint16_t failed(uint16_t answer) { return answer == 0 ? plat::kActionBreak : answer; }

uint16_t wapFail(ZenWorkArea* area, uint16_t subcode, uint16_t detail) {
    return failed(raiseZenError(area, kSubsysZen, subcode, msg::kOpWapCreate, detail));
}

uint16_t wapFailNoArea(uint16_t subcode, uint16_t detail) {
    return failed(raiseZenErrorNoArea(kSubsysZen, subcode, msg::kOpWapCreate, detail));
}

// Takes the next piece of the block being laid out; null when it does not
// fit in what is left.
uint8_t* subAlloc(ZenWorkArea* area, size_t bytes) {
    // Rounding the size keeps blockUsed aligned, so the next piece starts aligned too. The total
    // computed in WapCreate must round its pieces in the same way, or the last ones would not fit.
    bytes = round8(bytes);
    // The free space is compared by subtraction, so a huge request cannot wrap the sum and appear
    // to fit. The first half of the test keeps the subtraction itself from going below zero.
    if (area->blockUsed > area->blockSize || bytes > area->blockSize - area->blockUsed) return nullptr;
    uint8_t* at = area->block + area->blockUsed;
    area->blockUsed += bytes;
    return at;
}

bool isCharacterKeyColumn(const ZenColumn& c) { return (c.state & kColKey) != 0 && c.type == kTypeCharacter; }

// Frees what hangs from the block (order texts and values, key-column
// buffers, loaded memos) and the block itself.
void releaseLayout(ZenWorkArea* area) {
    // The orders and columns lie inside the block, so what they own must be freed before the block
    // goes. All slots are visited, not only those in use; WapCreate value-constructs them, and
    // deleting a null pointer does nothing.
    if (area->orders) {
        for (uint16_t i = 0; i < area->orderSlots; ++i) {
            ZenOrder& o = area->orders[i];
            delete o.compiledKey;
            delete o.topScope;
            delete o.bottomScope;
            delete[] o.keyExpr;
            o.compiledKey = o.topScope = o.bottomScope = nullptr;
            o.keyExpr = nullptr;
        }
    }
    if (area->columns) {
        const uint32_t count = static_cast<uint32_t>(area->tableColumns) + area->orderSlots;
        for (uint32_t i = 0; i < count; ++i) {
            ZenColumn& c = area->columns[i];
            freeMemoBuffer(area, c);
            // Only key columns, which lie behind the table columns, own a separate text buffer
            // (setColumnDesc allocates it). The text of a table column is a piece of the block and
            // must not be deleted on its own.
            if (i >= area->tableColumns && isCharacterKeyColumn(c)) {
                delete[] c.value.text;
                c.value.text = nullptr;
            }
        }
    }
    delete[] area->block;
    // The pointers into the block are cleared, so a second call finds nothing to free. orderSlots
    // and tableColumns keep their values, which is why the column helpers test area->columns
    // before they use those counts.
    area->block = nullptr;
    area->blockSize = area->blockUsed = 0;
    area->columns = nullptr;
    area->activeList = nullptr;
    area->orders = nullptr;
    area->activeOrders = nullptr;
    area->rowPointers = nullptr;
    area->currentRow = nullptr;
    area->rowSlots = 0;
    area->orderCount = area->activeOrderCount = area->keyColumnCount = 0;
    area->activeCount = 0;
}

void copyName(char* destination, size_t max, std::string_view name) {
    // The destination needs max + 1 bytes, the last for the terminator. A longer name is cut to
    // max bytes without notice.
    const size_t n = std::min(max, name.size());
    std::memcpy(destination, name.data(), n);
    destination[n] = '\0';
}

// Length and buffer bytes of a column by its type (setColumnDesc's table).
void sizeByType(ZenColumn& c, uint16_t charLength) {
    c.bufBytes = 0;
    switch (c.type) {
    case kTypeCharacter:
        c.len = charLength;
        // The buffer is sized for the widest characters of the encoding: with 3 bytes a character,
        // a column of 10 characters gets 30 bytes. An encoding for which MaxChrSize answers 0
        // gives no buffer.
        c.bufBytes = static_cast<int32_t>(MaxChrSize(static_cast<uint16_t>(c.encoding)) * charLength);
        break;
    case kTypeInteger: c.len = kLenInteger; break;
    case kTypeLogical: c.len = kLenLogical; break;
    case kTypeDate: c.len = kLenDate; break;
    case kTypeMemo: c.len = 0; break;
    case kTypeNumeric: c.len = kLenNumeric; break;
    default: break; // length left unset
    }
}

} // namespace

AreaCacheCfg toAreaCacheCfg(const ZenCacheCfg& cfg) {
    AreaCacheCfg out{};
    out.flags = cfg.flags;
    out.size = cfg.size;
    out.seekRows = cfg.seekRows;
    out.topBottomRows = cfg.topBottomRows;
    for (int i = 0; i < 4; ++i) out.skip[i] = cfg.skip[i];
    return out;
}

ZenWorkArea* asZenArea(plat::WorkArea* area) {
    // An area is recognised by comparing the dbStructSize entry of its method table with the
    // registered function. The downcast below is valid only for areas this driver created, so
    // callers must treat null as "not ours" and hand the call to the super table.
    if (!area || !area->table || !gDriverMarker || area->table->dbStructSize != gDriverMarker) return nullptr;
    return static_cast<ZenWorkArea*>(area);
}

void setDriverMarker(StructSizeFn marker) { gDriverMarker = marker; }

size_t chrSizeExtra(uint16_t encoding) {
    switch (encoding) {
    case kEncSingleByte: return kExtraSingleByte;
    case kEncNotGiven:
    case kEncUtf16BE:
    case kEncUtf16LE:
    case kEncUtf8: return kExtraWide;
    // Raises and answers 0. WapCreate asks MaxChrSize first and leaves when that is 0, so it does
    // not come here with the same encoding and report it twice.
    default:
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpMaxChrSize, msg::kDetUnexpectedEncoding);
        return 0;
    }
}

uint16_t defaultColumnEncoding() {
    // A zero setting means "not set"; the default of the session then applies.
    const uint16_t set = zenSettings().defColEnc.load();
    return set != 0 ? set : static_cast<uint16_t>(session().defaultColumnEncoding);
}

// --- WapCreate -------------------------------------------------------------

uint16_t WapCreate(ZenWorkArea* area, uint16_t serverOrders, uint32_t keyBytes,
                   std::span<const ColumnRecord> records) {
    if (area->block) releaseLayout(area); // a second lay-out replaces the first
    const ZenSettings& settings = zenSettings();
    const bool compat = compatibilityMode();
    const uint32_t limit = compat ? kMaxMessageSizeCompat : kMaxMessageSize;

    // 1. Counts.
    const uint16_t t = static_cast<uint16_t>(area->fields.size());
    area->tableColumns = t;
    area->activeCount = t;
    area->orderCount = 0;
    area->activeOrderCount = 0;
    area->keyColumnCount = 0;
    area->recNo = 0;

    // 2. Order slots.
    uint32_t slots = settings.idxLimit.load();
    // Two spare slots are added only when the server has more orders than the limit: a limit of 15
    // with 17 orders gives 19 slots, while 15 orders leave it at 15.
    if (serverOrders > slots) slots = static_cast<uint32_t>(serverOrders) + 2;
    // Column indexes are kept as uint16_t in activeList, and key columns are numbered behind the
    // table columns, so fields and slots together must fit in that type.
    if (t + slots > UINT16_MAX) return wapFail(area, kErrInternal, msg::kDetRecordTooWide2);

    // 3. Wide table.
    bool wide = false;
    // One character column that is not single-byte makes the whole table wide. There may be fewer
    // records than fields; the fields without a record take the default encoding further down and
    // do not count here.
    for (size_t i = 0; i < records.size() && i < t; ++i) {
        if (records[i].type == kTypeCharacter && records[i].encoding != kEncSingleByte) wide = true;
    }
    if (compat && wide) return wapFail(area, kErrInternal, msg::kDetNotAQuenletCompatibleTableUNICODE);

    // 4. Index key space.
    const uint16_t defaultEnc = defaultColumnEncoding();
    const uint16_t keyEnc = wide ? kWideKeyEncoding : defaultEnc;
    // An unknown encoding is reported once (by MaxChrSize) and fails the lay-out.
    const size_t keyCharBytes = MaxChrSize(keyEnc);
    if (keyCharBytes == 0) return failed(plat::kActionDefault);
    // With 1 byte a character, 3 extra bytes and an average key of 30 characters, a slot takes 3 +
    // 1 * 30 = 33 bytes, and 15 slots take 495. The 64-bit arithmetic keeps large settings from
    // wrapping before the limits are tested.
    const uint64_t perSlot = chrSizeExtra(keyEnc) + keyCharBytes * uint64_t{settings.avgIdx.load()};
    uint64_t keySpace = slots * perSlot;
    if (compat && keySpace > kKeySpaceLimitCompat)
        return wapFail(area, kErrLimitExceeded, msg::kDetIndexKeySpaceToLargeSetLower);
    // The server's keys need more than the estimate, so the space becomes their real size plus
    // room for two average keys. With 33 bytes a slot and 600 key bytes that is 2 * 33 + 600 =
    // 666.
    if (keySpace < keyBytes) {
        keySpace = 2 * perSlot + keyBytes;
        if (compat && keySpace > kKeySpaceLimitCompat)
            return wapFail(area, kErrLimitExceeded, msg::kDetIndexKeySpaceToLarge);
    }

    // 5. Column bytes, and the character buffers they need.
    uint64_t columnBytes = 0;
    uint64_t charBuffers = 0;
    for (uint16_t i = 0; i < t; ++i) {
        plat::FieldInfo& field = area->fields[i];
        const uint16_t enc = i < records.size() ? records[i].encoding : defaultEnc;
        switch (rddExtendType(field)) {
        case kTypeCharacter: {
            const size_t perChar = MaxChrSize(enc);
            if (perChar == 0) return failed(plat::kActionDefault); // raised once
            const size_t extra = chrSizeExtra(enc);
            // The row and the buffer are counted apart: the row holds the characters plus the
            // extra bytes, the buffer only the characters, rounded as subAlloc will round them.
            columnBytes += perChar * field.len + extra;
            charBuffers += round8(perChar * field.len);
            break;
        }
        case kTypeInteger: columnBytes += kRowBytesInteger; break;
        case kTypeLogical:
            columnBytes += kRowBytesLogical;
            // The platform's own field description is changed here, not just the driver's column,
            // so the length the platform sees for the field no longer depends on what it was
            // before the lay-out. Dates are treated alike.
            field.len = kFieldLenLogical;
            break;
        case kTypeDate:
            columnBytes += kRowBytesDate;
            field.len = kFieldLenDate;
            break;
        case kTypeMemo:
            columnBytes += kRowBytesMemo;
            area->flags2 |= kArea2HasMemo;
            break;
        case kTypeNumeric: columnBytes += kRowBytesNumeric; break;
        default: return failed(plat::kActionDefault); // rddExtendType has raised
        }
    }

    // 6. Row size.
    const uint64_t rowSize = kRowSizeBase + (t + slots) / 2 + keySpace + columnBytes;
    if (compat && rowSize + kHeaderSize > kMaxMessageSizeCompat)
        return wapFail(area, kErrInternal, msg::kDetRecordTooWideForQuenlet2);
    if (!compat && rowSize + kHeaderSize > kMaxMessageSize)
        return wapFail(area, kErrInternal, msg::kDetRecordTooWide2);

    // The block without its rows and row pointers.
    const uint32_t columnCount = t + slots;
    // Every piece is rounded by itself because subAlloc takes them one by one. A piece added to
    // the block below must be added to this sum as well, or a later subAlloc runs out of room.
    const uint64_t fixedPart = round8(columnCount * sizeof(ZenColumn)) + round8(columnCount * sizeof(uint16_t)) +
                               round8(slots * sizeof(ZenOrder)) + round8(slots * sizeof(uint16_t)) + charBuffers;
    auto rowPointerBytes = [](uint64_t n) { return round8((n + 1) * sizeof(uint8_t*)); };

    // 7. Rows of the cache: one batch must fit in one message (in
    // compatibility mode together with the rest of the block).
    uint64_t rows = area->cacheCfg.size;
    if (!compat) {
        // Whole rows only: if 60000 bytes remain after the header and a row takes 700, at most 85
        // rows go in a batch.
        rows = std::min<uint64_t>(rows, (limit - kHeaderSize) / rowSize);
    } else {
        while (rows > 0 && rows * rowSize + fixedPart + rowPointerBytes(rows) + kHeaderSize > limit) --rows;
    }
    // Reached when not even one row fits, and also when the configured cache size is 0.
    if (rows == 0) return wapFail(area, kErrInternal, compat ? msg::kDetRecordTooWideForQuenlet : msg::kDetRecordTooWide);
    cacheLimitApply(area, static_cast<uint16_t>(rows));

    // 8. The communication buffers hold one batch.
    if (comBuffEnsure(static_cast<uint32_t>(rows * rowSize + kHeaderSize), msg::kOpWapCreate) != 0)
        return wapFailNoArea(kErrOutOfMemory, msg::kDetUnableToExtendCommunicationBuffer);

    // 9. The block: one slot more than the cache size for the end marker.
    const uint64_t slotBytes = round8(rowSize);
    // Rows are placed slotBytes apart, which is rowSize rounded up, so that each slot starts
    // aligned.
    const uint64_t total = fixedPart + rowPointerBytes(rows) + (rows + 1) * slotBytes;
    // The block is zeroed, so the active lists and the row slots start as zeros. The nothrow form
    // lets a failure be raised through the area instead of leaving as an exception.
    area->block = new (std::nothrow) uint8_t[total]();
    if (!area->block) return wapFail(area, kErrOutOfMemory, msg::kDetWorkareaMemoryAllocation);
    area->blockSize = total;
    area->blockUsed = 0;
    area->orderSlots = static_cast<uint16_t>(slots);

    uint8_t* cols = subAlloc(area, columnCount * sizeof(ZenColumn));
    uint8_t* active = subAlloc(area, columnCount * sizeof(uint16_t));
    uint8_t* orders = subAlloc(area, slots * sizeof(ZenOrder));
    uint8_t* activeOrders = subAlloc(area, slots * sizeof(uint16_t));
    uint8_t* pointers = subAlloc(area, (rows + 1) * sizeof(uint8_t*));
    uint8_t* rowArea = subAlloc(area, (rows + 1) * slotBytes);
    if (!cols || !active || !orders || !activeOrders || !pointers || !rowArea)
        return wapFailNoArea(kErrOutOfMemory, msg::kOpMojmalloc);
    // The pointers are stored only after all six pieces were obtained. If one fails, columns and
    // orders are still null and a later releaseLayout frees just the block.
    area->columns = reinterpret_cast<ZenColumn*>(cols);
    // Turns the raw bytes into columns with their default values. It must precede any step that
    // can fail, since releaseLayout reads the pointers inside the columns and orders.
    std::uninitialized_value_construct_n(area->columns, columnCount);
    area->activeList = reinterpret_cast<uint16_t*>(active);
    area->orders = reinterpret_cast<ZenOrder*>(orders);
    std::uninitialized_value_construct_n(area->orders, slots);
    area->activeOrders = reinterpret_cast<uint16_t*>(activeOrders);
    area->rowPointers = reinterpret_cast<uint8_t**>(pointers);
    area->rowSlots = static_cast<uint16_t>(rows + 1);
    for (uint64_t i = 0; i <= rows; ++i) area->rowPointers[i] = rowArea + i * slotBytes;
    area->rowSize = static_cast<int32_t>(rowSize);
    area->keySpaceLeft = static_cast<uint32_t>(keySpace);

    // 10. The row cache, then the table columns.
    resetRowCache(area, false);
    for (uint16_t i = 0; i < t; ++i) {
        const plat::FieldInfo& field = area->fields[i];
        ZenColumn& c = area->columns[i];
        c.type = rddExtendType(field);
        c.encoding = static_cast<int16_t>(i < records.size() ? records[i].encoding : defaultEnc);
        c.state = kColSelected;
        copyName(c.name, kColumnNameMax, field.name);
        sizeByType(c, field.len);
        // This text buffer comes from the block and lives as long as the lay-out, unlike that of a
        // key column. A column without characters takes no piece.
        if (c.type == kTypeCharacter && c.bufBytes > 0) {
            uint8_t* buffer = subAlloc(area, static_cast<size_t>(c.bufBytes));
            if (!buffer) return wapFailNoArea(kErrOutOfMemory, msg::kOpMojmalloc);
            c.value.text = reinterpret_cast<char*>(buffer);
        }
    }
    // Zero means success; the failure returns pass through failed(), so none of them can read as
    // 0. Key columns are still undescribed at this point: setColumnDesc fills them and
    // buildActiveColumns lists them.
    return 0;
}

// --- Column helpers ----------------------------------------------------------

bool setColumnDesc(ZenWorkArea* area, const ColumnRecord& record, uint16_t column) {
    // Only key columns may be described here. With 20 table columns and 15 order slots the valid
    // numbers are 20 to 34; anything else raises and answers false.
    if (!area->columns || column < area->tableColumns ||
        column >= static_cast<uint32_t>(area->tableColumns) + area->orderSlots) {
        raiseZenError(area, kSubsysZen, kErrInternal, msg::kOpOpen, msg::kNone);
        return false;
    }
    ZenColumn& c = area->columns[column];
    // A slot can be described again, so its old buffer is freed before the column is overwritten;
    // afterwards the pointer would be lost.
    if (isCharacterKeyColumn(c)) delete[] c.value.text;
    c = ZenColumn{};
    // The second memo kind is stored as a plain memo, so freeMemoBuffer and sizeByType need to
    // know only one memo type.
    c.type = record.type == kTypeMemoText ? kTypeMemo : record.type;
    c.encoding = static_cast<int16_t>(record.encoding);
    c.state = kColKey | kColActive;
    // The name may fill its array without a terminator, so the search is bounded by the array
    // size.
    const char* nameEnd = std::find(record.name, record.name + sizeof(record.name), '\0');
    copyName(c.name, kColumnNameMax, std::string_view(record.name, static_cast<size_t>(nameEnd - record.name)));
    sizeByType(c, record.length);
    if (c.type == kTypeCharacter && c.bufBytes > 0) {
        c.value.text = new (std::nothrow) char[static_cast<size_t>(c.bufBytes)]();
        if (!c.value.text) {
            // The length is set back so that the column does not claim bytes it does not have.
            c.bufBytes = 0;
            raiseZenError(area, kSubsysZen, kErrOutOfMemory, msg::kOpOpen, msg::kDetWorkareaMemoryAllocation);
            return false;
        }
    }
    return true;
}

void buildActiveColumns(ZenWorkArea* area) {
    if (!area->columns) return;
    uint16_t n = 0;
    for (uint16_t i = 0; i < area->tableColumns; ++i) {
        ZenColumn& c = area->columns[i];
        c.state &= static_cast<uint16_t>(~kColActive);
        // Only transferred table columns enter the list, in column order, and the key columns
        // follow. With 5 table columns of which 0 and 3 are transferred, and 2 key columns, the
        // list is 0, 3, 5, 6.
        if (c.state & kColTransferred) {
            c.state |= kColActive;
            area->activeList[n++] = i;
        }
    }
    // activeCount covers the table columns only. Code that also wants the key columns must go on
    // for keyColumnCount entries, as resetColumnStates does with its second loop.
    area->activeCount = n;
    for (uint16_t k = 0; k < area->keyColumnCount; ++k) {
        const uint16_t index = static_cast<uint16_t>(area->tableColumns + k);
        area->columns[index].state |= kColKey | kColActive;
        area->activeList[n + k] = index;
    }
}

void applyColumnFlags(ZenWorkArea* area, std::span<const uint8_t> flags) {
    if (!area->columns) return;
    // Two bytes belong to each column, and bytes past the end read as 0. A short or empty list
    // therefore clears the attributes instead of keeping old ones.
    auto byteAt = [&](size_t i) -> uint8_t { return i < flags.size() ? flags[i] : 0; };
    for (uint16_t i = 0; i < area->tableColumns; ++i) {
        ZenColumn& c = area->columns[i];
        c.state &= static_cast<uint16_t>(~(kColAttr80 | kColAttr100 | kColAttr200));
        const uint8_t first = byteAt(2u * i);
        const uint8_t second = byteAt(2u * i + 1);
        if (first & 0x04) c.state |= kColAttr80;
        if (first & 0x80) c.state |= kColAttr100;
        if (second & 0x01) c.state |= kColAttr200;
    }
    area->flags1 &= static_cast<uint16_t>(~kAreaKeysEveryWrite);
    for (uint16_t k = 0; k < area->keyColumnCount; ++k) {
        const size_t index = static_cast<size_t>(area->tableColumns) + k;
        area->columns[index].state |= kColKey;
        // Key columns come behind the table columns in the list as well: with 20 table columns,
        // key column 1 has index 21 and its first byte is byte 42. One key column with this bit is
        // enough to set the flag for the whole area, which was cleared before the loop.
        if (byteAt(2 * index) & 0x40) area->flags1 |= kAreaKeysEveryWrite;
    }
}

// Prepares the columns for another record: their values become blank and unread, but the selection
// stays as it is. clearColumnStates goes further, taking all table columns and removing kColActive
// and kColSelected.
void resetColumnStates(ZenWorkArea* area) {
    if (area->columns) {
        auto reset = [&](ZenColumn& c) {
            freeMemoBuffer(area, c);
            c.state |= kColBlank | kColActive;
            c.state &= static_cast<uint16_t>(~(kColChanged | kColValid | kColFirstRead));
        };
        for (uint16_t i = 0; i < area->activeCount; ++i) reset(area->columns[area->activeList[i]]);
        for (uint16_t k = 0; k < area->keyColumnCount; ++k) reset(area->columns[area->tableColumns + k]);
    }
    area->deleted = 0;
    area->changedCount = 0;
    area->changedMemo = 0;
}

void clearColumnStates(ZenWorkArea* area) {
    if (area->columns) {
        const uint32_t count = static_cast<uint32_t>(area->tableColumns) + area->keyColumnCount;
        for (uint32_t i = 0; i < count; ++i) {
            ZenColumn& c = area->columns[i];
            freeMemoBuffer(area, c);
            c.state |= kColBlank;
            c.state &= static_cast<uint16_t>(~(kColChanged | kColActive | kColValid | kColSelected | kColFirstRead));
        }
    }
    area->deleted = 0;
    area->changedCount = 0;
    area->changedMemo = 0;
}

void freeMemoBuffer(ZenWorkArea*, ZenColumn& column) {
    // Only a loaded memo owns memory here, so the flag decides and not the length. Clearing the
    // flag and the pointer makes a repeated call do nothing.
    if (column.type != kTypeMemo || (column.state & kColMemoLoaded) == 0) return;
    // A loaded memo of length 0 may still own a block: free it too.
    delete[] column.memoData;
    column.memoData = nullptr;
    column.value.memoLen = 0;
    column.state &= static_cast<uint16_t>(~kColMemoLoaded);
}

void freeWorkAreaMemory(ZenWorkArea* area) {
    if (!area) return;
    // The lay-out goes first, then the texts and the relation held outside the block. The area
    // object itself is not deleted; released tells callers such as dbRecInfo that its contents are
    // gone.
    releaseLayout(area);
    delete[] area->fullName;
    delete[] area->serverFilter;
    delete[] area->contextText;
    delete area->pendingRelation;
    area->fullName = area->serverFilter = area->contextText = nullptr;
    area->pendingRelation = nullptr;
    area->relationPending = 0;
    area->released = 1;
}

void resetRowCache(ZenWorkArea* area, bool keepPosition) {
    // Texts are decoded from the current row on their first read: the
    // record in view takes what it still owes from its row before the
    // current row points at slot 0.
    completeCurrentRow(area);
    if (keepPosition) {
        // The index is saved only while rows are cached. After a reset from index 4 a second reset
        // finds no rows and keeps the 4, where it would otherwise store the 0 set below.
        if (area->rowsCached > 0) area->savedIndex = area->curIndex;
    } else {
        area->savedIndex = -1;
    }
    area->curIndex = 0;
    area->rowsCached = 0;
    area->skipRun = 0;
    area->lastSkipDir = 1;
    area->fillDir = 1;
    // Without a lay-out there are no row pointers, and the current row becomes null.
    area->currentRow = area->rowPointers ? area->rowPointers[0] : nullptr;
}

void cacheLimitApply(ZenWorkArea* area, uint16_t rows) {
    AreaCacheCfg& cfg = area->cacheCfg;
    // Limits are only lowered. With 50 rows, a size of 100 and seekRows of 80 both become 50,
    // while a skip step of 20 stays. The size must change first, since the other values are cut to
    // it.
    if (rows < cfg.size) cfg.size = rows;
    area->rowsPerBatch = static_cast<int16_t>(cfg.size);
    cfg.seekRows = std::min(cfg.seekRows, cfg.size);
    cfg.topBottomRows = std::min(cfg.topBottomRows, cfg.size);
    for (uint16_t& step : cfg.skip) step = std::min(step, cfg.size);
}

uint16_t columnDecimals(const ZenWorkArea* area, uint16_t column) {
    // A table column takes its decimals from its field, a key column from the order that owns it.
    // A column without a valid owner, or an area without a lay-out, answers 0.
    if (column < area->tableColumns) return column < area->fields.size() ? area->fields[column].dec : 0;
    const int16_t order = area->columns ? area->columns[column].owningOrder : -1;
    return (order >= 0 && order < area->orderSlots && area->orders) ? area->orders[order].keyDec : 0;
}

// --- Setting readers ---------------------------------------------------------

bool getSetDeleted() { return plat::settings().deleted; }

int getSetValue(int number) {
    const plat::PlatformSettings& s = plat::settings();
    switch (number) {
    case kSetExact: return s.exact ? 1 : 0;
    case kSetFixed: return s.fixed ? 1 : 0;
    case kSetDecimals: return s.decimals;
    case kSetEpoch: return s.epoch;
    case kSetExclusive: return s.exclusive ? 1 : 0;
    case kSetSoftSeek: return s.softSeek ? 1 : 0;
    case kSetUnique: return s.unique ? 1 : 0;
    case kSetDeleted: return s.deleted ? 1 : 0;
    case kSetCancel: return s.cancel ? 1 : 0;
    case kSetDebug: return s.debug ? 1 : 0;
    case kSetAutoOpen: return s.autoOpen ? 1 : 0;
    case kSetSharedMode: return s.forceShared ? 2 : 0;
    // An unknown number answers 0, the same as a setting that is off, so callers cannot tell the
    // two apart.
    default: return 0;
    }
}

// The flag is handed out by reference, so callers both read and set it through this function. It
// is one flag for the process, not one for each area.
bool& keyFillActive() { return gKeyFillActive; }

} // namespace zen
