// The driver's work-area record and its per-table memory.
//
// Every table opened or created through ZENNTX or ZENCDX lives in one
// ZenWorkArea: the platform's common part (plat::WorkArea) followed by the
// driver's own fields (ZenAreaFields). The platform allocates the record
// zeroed at the size dbStructSize reports, constructs only the common part
// and destroys only the common part; so every driver field is trivially
// default-constructible and trivially destructible, zero bytes are the
// initial state, and whatever a field owns (heap texts, the memory block,
// key-column buffers, loaded memos, order texts and values) is freed by
// freeWorkAreaMemory, which the release operation calls.
//
// Per-table memory: WapCreate lays out ONE block for the column descriptors
// (table columns, then the key columns in the order slots), the active-column
// list, the order records, the active order list, the row pointers, the rows
// of the row cache and the value buffers of the character table columns.
// Every piece is a multiple of 8 bytes. Character key columns own a heap
// buffer each.
//
// Everything here runs under the library lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "client/common/codepage.h"
#include "client/common/settings.h"
#include "client/session/wire_constants.h"
#include "platform/item.h"
#include "platform/workarea.h"

namespace zen {

// --- Column type codes (16-bit, also on the wire) ---------------------------

inline constexpr int16_t kTypeCharacter = 1;    // C
inline constexpr int16_t kTypeInteger = 2;      // N, integer numeric
inline constexpr int16_t kTypeLogical = 4;      // L
inline constexpr int16_t kTypeDate = 8;         // D
inline constexpr int16_t kTypeMemo = 64;        // M
inline constexpr int16_t kTypeMemoText = 65;    // M of the second kind (wire only)
inline constexpr int16_t kTypeNumeric = 2048;   // N, floating point
inline constexpr int16_t kTypeNumericFromDouble = 2050; // a value type only

// Lengths held in ZenColumn for the fixed-size types.
inline constexpr uint16_t kLenInteger = 4;
inline constexpr uint16_t kLenLogical = 2;
inline constexpr uint16_t kLenDate = 9; // "YYYYMMDD" and its NUL
inline constexpr uint16_t kLenNumeric = 8;

// Bytes the fixed-size types take in a row (WapCreate's column bytes).
inline constexpr uint32_t kRowBytesInteger = 4;
inline constexpr uint32_t kRowBytesLogical = 2;
inline constexpr uint32_t kRowBytesDate = 4;
inline constexpr uint32_t kRowBytesMemo = 4;
inline constexpr uint32_t kRowBytesNumeric = 8;

// --- Column states (ZenColumn::state) ----------------------------------------

inline constexpr uint16_t kColFirstRead = 0x0001;
inline constexpr uint16_t kColChanged = 0x0002;
inline constexpr uint16_t kColBlank = 0x0004;
inline constexpr uint16_t kColActive = 0x0008;
inline constexpr uint16_t kColValid = 0x0010;
inline constexpr uint16_t kColMemoLoaded = 0x0020;
inline constexpr uint16_t kColKey = 0x0040;
inline constexpr uint16_t kColAttr80 = 0x0080;
inline constexpr uint16_t kColAttr100 = 0x0100;
inline constexpr uint16_t kColAttr200 = 0x0200;
inline constexpr uint16_t kColSelected = 0x0400;
inline constexpr uint16_t kColLongLength = 0x0800;
inline constexpr uint16_t kColTextMemo = 0x2000;
inline constexpr uint16_t kColTransferred = kColSelected | kColAttr200 | kColAttr100 | kColAttr80;

// --- Work-area flag words --------------------------------------------------

// First flag word.
inline constexpr uint16_t kAreaShared = 0x0002;
inline constexpr uint16_t kAreaReadOnly = 0x0004;
inline constexpr uint16_t kAreaForwardOnly = 0x0008;
inline constexpr uint16_t kAreaHot = 0x0010;
inline constexpr uint16_t kAreaValuePut = 0x0020;
inline constexpr uint16_t kAreaKeysEveryWrite = 0x0040;
inline constexpr uint16_t kAreaTableLocked = 0x0080;
inline constexpr uint16_t kAreaOrderCondPending = 0x0100;
inline constexpr uint16_t kAreaFilterActive = 0x0200;
inline constexpr uint16_t kAreaFilterOnServer = 0x0400;
inline constexpr uint16_t kAreaServerOnlyFilter = 0x0800;
inline constexpr uint16_t kAreaCursor = 0x1000;
inline constexpr uint16_t kAreaChangedByAppend = 0x2000;
inline constexpr uint16_t kAreaChangedByPut = 0x4000;
inline constexpr uint16_t kAreaBatchAppend = 0x8000;
// Second flag word.
inline constexpr uint16_t kArea2HasMemo = 0x0001;
inline constexpr uint16_t kArea2InternalOrdAdd = 0x0002;
inline constexpr uint16_t kArea2ExactRecCount = 0x0004;
inline constexpr uint16_t kArea2OpenComplete = 0x0010;
inline constexpr uint16_t kArea2LockMgrRecCount = 0x0020;
inline constexpr uint16_t kArea2ContextColumn = 0x0040;
inline constexpr uint16_t kArea2RfsRecTGiven = 0x0080;
inline constexpr uint16_t kArea2ServerKeys = 0x0100;
inline constexpr uint16_t kArea2Closing = 0x0200;
inline constexpr uint16_t kArea2ContextFilter = 0x0400;
inline constexpr uint16_t kArea2KeyPosCached = 0x0800;
inline constexpr uint16_t kArea2KeyPosRaw = 0x1000;
inline constexpr uint16_t kArea2KeyCountCached = 0x2000;
inline constexpr uint16_t kArea2KeyCountRaw = 0x4000;
// Third flag word.
inline constexpr uint16_t kArea3DelayedAppend = 0x0001;

// --- Order flags (ZenOrder::flags) -------------------------------------------

inline constexpr int16_t kOrdClientKey = 0x0001;
inline constexpr int16_t kOrdConditional = 0x0002;
inline constexpr int16_t kOrdTopScope = 0x0004;
inline constexpr int16_t kOrdBottomScope = 0x0008;
// The scope request names no order: the server bounds the order that is
// current when it arrives. A scope set or cleared while its order is not
// the current one is kept here only, with this flag; it goes to the server
// when the order becomes current (sendPendingScopes).
inline constexpr int16_t kOrdScopeUnsent = 0x0010;

// --- Widths ------------------------------------------------------------------

inline constexpr size_t kColumnNameMax = 11;
inline constexpr size_t kBagNameMax = 12;
inline constexpr size_t kTagNameMax = 14;
inline constexpr size_t kTableNameMax = 30;
inline constexpr size_t kIndexExtMax = 5;
inline constexpr int16_t kNoOrder = -1;

// Row head: record number, column count, row length, row flags.
inline constexpr uint32_t kRowHeadSize = 12;
// WapCreate's fixed part of the row size.
inline constexpr uint32_t kRowSizeBase = 13;
// Index key space limit in compatibility mode.
inline constexpr uint32_t kKeySpaceLimitCompat = 33000;
// Every piece of the block is rounded up to this.
inline constexpr size_t kBlockAlign = 8;

// --- Records -----------------------------------------------------------------

// The order-condition block of a work area (and of an order as it was
// created); only the descending flag is used.
struct ZenOrderCondition {
    int32_t active;
    int32_t descending;
};

// The row-cache settings of a work area: the eight words of ZenCacheCfg in
// a form that needs no constructor.
struct AreaCacheCfg {
    uint16_t flags;
    uint16_t size;
    uint16_t seekRows;
    uint16_t topBottomRows;
    uint16_t skip[4];
};
AreaCacheCfg toAreaCacheCfg(const ZenCacheCfg& cfg);

// One column descriptor: a table column (index below the table's column
// count) or a key column (the order slots that follow).
struct ZenColumn {
    char name[kColumnNameMax + 1];
    int16_t type;          // column type code
    uint16_t len;          // characters for type 1; kLen* for the others; 0 memo
    int32_t bufBytes;      // character: MaxChrSize x len, else 0
    uint16_t state;        // kCol*
    int16_t encoding;      // text encoding 1..4
    union {
        char* text;        // character: the buffer (bufBytes bytes, no NUL)
        int32_t integer;
        int16_t logical;
        char date[kLenDate]; // "YYYYMMDD" and NUL
        double number;
        uint32_t memoLen;  // memo: the content's length in bytes
    } value;
    int16_t owningOrder;   // key column: index of its order
    uint16_t serverKeyNo;  // key column: the server's number of it
    uint32_t rowOffset;    // table column: where its value begins in the current row
    char* memoData;        // memo: the loaded content (kColMemoLoaded), heap
};

struct ZenOrder {
    char bag[kBagNameMax + 1];
    char tag[kTagNameMax + 1];
    int32_t serverId;
    int16_t flags;         // kOrd*
    int32_t unique;
    int32_t descending;
    char* keyExpr;         // heap text
    int16_t keyType;
    uint16_t keyLen;
    uint16_t keyDec;
    uint16_t keyColumn;    // the server column record holding the key
    ZenOrderCondition condition;
    plat::Item* topScope;    // heap, null: none
    plat::Item* bottomScope; // heap, null: none
    plat::Item* compiledKey; // heap, null: none
};

// The driver's fields of a work area, in the order the record lists them.
struct ZenAreaFields {
    const CodePage* codePage;
    int32_t cdx;                       // 1 ZENCDX, 0 ZENNTX
    char tableName[kTableNameMax + 1]; // upper case
    char* fullName;                    // heap: the path as passed
    ZenColumn* columns;                // table columns, then key columns
    uint16_t tableColumns;             // columns of the table (the platform's field count)
    uint16_t activeCount;
    uint16_t* activeList;              // column indexes: transferred table columns, then key columns
    uint16_t orderCount;
    ZenOrder* orders;
    uint16_t activeOrderCount;
    uint16_t* activeOrders;
    uint16_t keyColumnCount;
    ZenOrderCondition orderCondition;
    uint16_t flags1;
    uint16_t flags2;
    uint16_t flags3;
    int16_t currentOrder;              // index into orders, kNoOrder none
    int32_t rowSize;
    int32_t recNo;
    int32_t keyPosition;
    int32_t keyCount;
    int32_t lastRecCount;
    uint16_t deleted;
    int16_t appendPending;
    int16_t phantom;
    int16_t changedCount;
    int16_t changedMemo;
    uint8_t* block;                    // the one memory block
    size_t blockSize;
    size_t blockUsed;                  // the carving cursor while WapCreate lays it out
    char* serverFilter;                // heap text or null
    int16_t relationPending;
    plat::RelInfo* pendingRelation;    // heap or null
    uint32_t rowsExpected;
    AreaCacheCfg cacheCfg;
    int16_t rowsPerBatch;
    uint16_t rowsCached;
    int32_t skipRun;
    int16_t lastSkipDir;
    int16_t fillDir;
    int16_t curIndex;
    int16_t savedIndex;
    uint16_t rowSlots;                 // slots in rowPointers (cache size + 1)
    uint8_t** rowPointers;
    uint8_t* currentRow;
    uint8_t lastReplyHead[kHeaderSize];
    int32_t replyPosition;
    int16_t lastCacheOp;
    uint16_t orderSlots;
    uint32_t keySpaceLeft;
    char defaultExt[kIndexExtMax + 1]; // ".NTX" or ".CDX"
    // The context column (second flag word 0x40 while one is chosen): its
    // index among the table's columns, from 0; the context value is the
    // context text when one is held, else the context number.
    int16_t contextColumn;
    int32_t contextValue;              // the context number
    char* contextText;                 // heap or null, NUL-terminated, no NUL inside
    uint16_t rfsRecT;
    int16_t appendArg;
    // 1 once the release operation has freed what the area owns (a close,
    // or the session reset after a lost connection in the middle of one of
    // this area's operations). A released area is dead: the platform keeps
    // its record alive while an operation holds it (plat::AreaHold), and
    // the code that holds it checks this mark before it touches anything
    // the area owns; every later operation on it fails.
    int16_t released;
};
static_assert(std::is_trivially_default_constructible_v<ZenAreaFields> &&
                  std::is_trivially_destructible_v<ZenAreaFields>,
              "the platform only zeroes and never constructs or destroys the driver's fields");
static_assert(std::is_trivially_default_constructible_v<ZenColumn> && std::is_trivially_destructible_v<ZenColumn>);
static_assert(std::is_trivially_default_constructible_v<ZenOrder> && std::is_trivially_destructible_v<ZenOrder>);

struct ZenWorkArea : plat::WorkArea, ZenAreaFields {};

// The driver's record of a platform work area, or null when the area is
// not one of this driver's (another driver's, or none).
ZenWorkArea* asZenArea(plat::WorkArea* area);
// The test asZenArea uses: set by the registration (the driver's own
// dbStructSize entry marks its tables).
using StructSizeFn = uint16_t (*)(plat::WorkArea*, uint32_t*);
void setDriverMarker(StructSizeFn marker);

// The parsed 24-byte column description of the open reply.
struct ColumnRecord {
    uint16_t flags;
    int16_t type;
    uint16_t length;
    uint16_t decimals;
    int16_t keyNo;
    uint16_t encoding;
    char name[kColumnNameMax + 1];
};
inline constexpr uint32_t kColumnRecordSize = 24;

// --- Sizes of text encodings -----------------------------------------------

// Extra bytes of a character value: 3 for encoding 1, 7 for 0, 2, 3 and 4;
// any other encoding raises "ZEN" 1251 ("MaxChrSize", "Unexpected
// encoding") and counts 0.
size_t chrSizeExtra(uint16_t encoding);
// The default column encoding: ZenSetDefColEnc when set, else the login's.
uint16_t defaultColumnEncoding();

// --- WapCreate and the column helpers ---------------------------------------

// Lays out the work area's block for its table columns (the platform's
// fields) and orderCount server orders whose key columns need keyBytes,
// with the open reply's column records (empty: none, as for a create).
// Answers 0, or the (non-zero) answer of the one error it raised.
uint16_t WapCreate(ZenWorkArea* area, uint16_t orderCount, uint32_t keyBytes,
                   std::span<const ColumnRecord> records);

// Fills key column `column` from a server record; answers false after
// raising "ZEN" 1252 when its buffer cannot be had.
bool setColumnDesc(ZenWorkArea* area, const ColumnRecord& record, uint16_t column);
void buildActiveColumns(ZenWorkArea* area);
// flags: two bytes per column (table columns, then key columns); missing
// bytes count as 0.
void applyColumnFlags(ZenWorkArea* area, std::span<const uint8_t> flags);
void resetColumnStates(ZenWorkArea* area);
void clearColumnStates(ZenWorkArea* area);
void freeMemoBuffer(ZenWorkArea* area, ZenColumn& column);

// Frees everything the driver's fields own and sets them back to none:
// orders' texts and values, key-column buffers, loaded memos, the block,
// the full name, the server-only filter, the context text and a pending
// relation; then marks the area released. Safe on a work area that was
// never laid out.
void freeWorkAreaMemory(ZenWorkArea* area);
// The area was released (see ZenAreaFields::released); null counts as
// released.
inline bool isReleased(const ZenWorkArea* area) { return area == nullptr || area->released != 0; }

// Empties the row cache (keepPosition: the current index is saved when
// rows were cached). The current record is completed first: the character
// values it has not decoded yet are taken from its row, so that it never
// shows another cached row's text afterwards.
void resetRowCache(ZenWorkArea* area, bool keepPosition);
// Lowers the cache size to rows (never raises it), and with it the rows
// per batch, the seek rows, the edge rows and the skip steps.
void cacheLimitApply(ZenWorkArea* area, uint16_t rows);

// The decimals of a column: a table column's field decimals, a key
// column's order key decimals.
uint16_t columnDecimals(const ZenWorkArea* area, uint16_t column);

// --- Setting readers -------------------------------------------------------

bool getSetDeleted();
// The platform's setting numbers the driver reads; any other number is 0.
inline constexpr int kSetExact = 1;
inline constexpr int kSetFixed = 2;
inline constexpr int kSetDecimals = 3;
inline constexpr int kSetEpoch = 5;
inline constexpr int kSetExclusive = 8;
inline constexpr int kSetSoftSeek = 9;
inline constexpr int kSetUnique = 10;
inline constexpr int kSetDeleted = 11;
inline constexpr int kSetCancel = 12;
inline constexpr int kSetDebug = 13;
inline constexpr int kSetAutoOpen = 45;
inline constexpr int kSetSharedMode = 47; // 2: every open shared
int getSetValue(int number);

// True while key columns of an order are being filled (process-wide).
bool& keyFillActive();

// --- Key columns computed by the client ----------------------------------

// Computes every key column of the current record from its order's key
// expression (compiled once through the inherited compile and kept in the
// order), evaluated with the work area selected, and stores it with the
// area's own PutValue (field table columns + key index + 1). Nothing when
// the server keeps the key columns. Answers 0 or the first failure.
uint16_t computeKeyColumns(ZenWorkArea* area);
// Walks the whole table from the top and stores the key of one key column
// (fillKeyColumn) or of every key column (rebuildKeyColumns) into every
// record, with the deleted-records setting off on the server meanwhile and
// keyFillActive set. Answers 0 or the first failure.
uint16_t fillKeyColumn(ZenWorkArea* area, uint16_t order, uint16_t keyIndex);
uint16_t rebuildKeyColumns(ZenWorkArea* area);

} // namespace zen
