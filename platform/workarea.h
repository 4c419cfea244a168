// Work areas and the table of operations of a table driver.
//
// A table driver is a table of 99 operations in one fixed slot order
// (ZEN_WORKAREA_OPS below is the only place that order is written). The
// platform keeps a default table; a driver's GETFUNCTABLE function inherits
// it (copying it into the driver's table and into the driver's super table)
// and then writes its own entries over it.
//
// Memory of a work area: the platform asks the driver for the size of its
// work-area record (slot 41, dbStructSize), allocates that many zeroed bytes
// (at least sizeof(WorkArea), aligned for any record), constructs the common
// part WorkArea at the start, and calls slot 38 (dbNewArea). A driver's
// record derives from WorkArea; the fields it adds must be trivially
// default-constructible, since zeroed bytes are their initial state (the
// driver's dbNewArea sets them explicitly). After the driver's close
// (slot 35) and release (slot 40) the platform destroys the common part and
// frees the bytes; whatever the driver's fields own must be freed by its
// release.
//
// Slot 41 is asked before the area exists: it is called with a null
// WorkArea* and must not touch it.
//
// Every operation answers a 16-bit status: kSuccess (0) or kFailure.
// Operations never throw: an error is raised through the area's dbError
// (slot 81), which launches it; a break or quit asked for by the handler is
// left pending for the script-level function to throw (platform/error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/item.h"

namespace plat {

inline constexpr uint16_t kSuccess = 0;
inline constexpr uint16_t kFailure = 1;

struct WorkArea;
struct Driver;

// --- Records handed to operations --------------------------------------

struct FieldInfo {
    std::string name;   // upper case
    char type = 'C';    // C, N, L, D, M
    uint16_t len = 0;
    uint16_t dec = 0;
    uint16_t typeExt = 0; // a driver's own type code, 0 when none
};

// DBSTRUCT's field information codes (dbFieldInfo).
inline constexpr uint16_t kFieldInfoName = 1;
inline constexpr uint16_t kFieldInfoType = 2;
inline constexpr uint16_t kFieldInfoLen = 3;
inline constexpr uint16_t kFieldInfoDec = 4;

struct OpenInfo {
    uint16_t areaNo = 0;
    std::string table;   // as the caller passed it
    std::string alias;   // the alias to register (upper case)
    bool shared = true;
    bool readOnly = false;
    uint16_t codePageId = 0; // 0: the platform's current code page
    uint32_t connection = 0;
};

// Lock methods of dbLock.
inline constexpr uint16_t kLockRecord = 1;       // lock one record (RLOCK: the current one)
inline constexpr uint16_t kLockRecordAdd = 2;    // add a record to the locked set
inline constexpr uint16_t kLockFile = 3;         // lock the table
struct LockInfo {
    Item recId;         // NIL: the current record
    uint16_t method = kLockRecord;
    bool result = false; // granted
};

// Order information codes (OrderInfo, slot 68) that the platform's order
// functions ask for.
inline constexpr uint16_t kOrderInfoExpression = 2; // key expression text (INDEXKEY, ORDKEY)
inline constexpr uint16_t kOrderInfoName = 5;       // tag name, or bag name without tags (ORDNAME)
inline constexpr uint16_t kOrderInfoNumber = 6;     // position in the active order list, 0 none (INDEXORD)
inline constexpr uint16_t kOrderInfoBagName = 7;    // bag name
inline constexpr uint16_t kOrderInfoCount = 9;      // entries in the active order list
inline constexpr uint16_t kOrderInfoScopeTop = 39;         // top scope; a new value sets it
inline constexpr uint16_t kOrderInfoScopeBottom = 40;      // bottom scope; a new value sets it
inline constexpr uint16_t kOrderInfoClearScopeTop = 41;    // top scope, then cleared
inline constexpr uint16_t kOrderInfoClearScopeBottom = 42; // bottom scope, then cleared

// Order information: bag, order (name or number; NIL or 0: the controlling
// order), result, new value. OrdListFocus puts the previous order's name
// into result ("" when none).
struct OrderInfo {
    Item bag;
    Item order;
    Item result;
    Item newValue;
    bool allTags = false;
};

struct OrderCondInfo {
    bool active = false;
    std::string forText;
    std::string whileText;
    Item forBlock;
    Item whileBlock;
    Item evalBlock;
    int32_t step = 0;
    int32_t startRecord = 0;
    int32_t nextCount = 0;
    int32_t record = 0;
    bool rest = false;
    bool descending = false;
    bool scoped = false;
    bool all = false;
    bool additive = false;
    bool useCurrent = false;
    bool custom = false;
    bool noOptimize = false;
    bool compound = false;
    bool temporary = false;
    bool exclusive = false;
};

struct OrderCreateInfo {
    std::string bagName;
    std::string orderName;
    std::string keyText;
    Item keyBlock;
    bool unique = false;
    std::shared_ptr<OrderCondInfo> condition; // null: none given
};

// Filter (block and text), locate and scope records.
struct FilterInfo {
    Item block;
    std::string text;
    bool optimized = false;
};

struct ScopeInfo {
    Item forBlock;
    Item whileBlock;
    std::string forText;
    std::string whileText;
    int32_t nextCount = 0;
    Item recordId;
    bool rest = false;
    bool ignoreFilter = false;
    bool includeDeleted = false;
    bool last = false;
    bool ignoreDuplicates = false;
};

struct EvalInfo {
    Item block;
    ScopeInfo scope;
};

struct RelInfo {
    Item keyBlock;
    std::string keyText;
    uint16_t parentArea = 0;
    uint16_t childArea = 0;
    bool scoped = false;
    bool optimized = false;
};

struct TransInfo {
    uint16_t destArea = 0;
    ScopeInfo scope;
    std::vector<std::pair<uint16_t, uint16_t>> fieldMap; // source, destination
    bool all = false;
};

struct SortInfo {
    TransInfo trans;
    std::vector<std::pair<uint16_t, bool>> keys; // field, descending
};

// --- The table of operations ---------------------------------------------
//
// X(slot, name, parameters after the leading WorkArea* or Driver*)
// Slots 93 to 97 concern the driver as a whole and take Driver*.
#define ZEN_WORKAREA_OPS(X)                                                          \
    X(0, dbBof, bool* result)                                                        \
    X(1, dbEof, bool* result)                                                        \
    X(2, dbFound, bool* result)                                                      \
    X(3, dbGoBottom, )                                                               \
    X(4, dbGoTo, uint32_t recNo)                                                     \
    X(5, dbGoToId, const Item& recId)                                                \
    X(6, dbGoTop, )                                                                  \
    X(7, dbSeek, bool softSeek, const Item& key, bool findLast)                      \
    X(8, dbSkip, int32_t count)                                                      \
    X(9, dbSkipFilter, int32_t direction)                                            \
    X(10, dbSkipRaw, int32_t count)                                                  \
    X(11, dbAddField, const FieldInfo& field)                                        \
    X(12, dbAppend, bool unlockAll)                                                  \
    X(13, dbCreateFields, const Item& structure)                                     \
    X(14, dbDelete, )                                                                \
    X(15, dbDeleted, bool* result)                                                   \
    X(16, dbFieldCount, uint16_t* result)                                            \
    X(17, dbFieldDisplay, uint16_t field, Item& result)                              \
    X(18, dbFieldInfo, uint16_t field, uint16_t infoCode, Item& result)              \
    X(19, dbFieldName, uint16_t field, std::string& result)                          \
    X(20, dbFlush, )                                                                 \
    X(21, dbGetRec, const uint8_t** buffer)                                          \
    X(22, GetValue, uint16_t field, Item& result)                                    \
    X(23, dbGetVarLen, uint16_t field, uint32_t* result)                             \
    X(24, dbGoCold, )                                                                \
    X(25, dbGoHot, )                                                                 \
    X(26, dbPutRec, const uint8_t* buffer)                                           \
    X(27, PutValue, uint16_t field, const Item& value)                               \
    X(28, dbRecall, )                                                                \
    X(29, dbRecCount, uint32_t* result)                                              \
    X(30, dbRecInfo, const Item& recId, uint16_t infoCode, Item& result)             \
    X(31, dbRecNo, uint32_t* result)                                                 \
    X(32, dbRecId, Item& result)                                                     \
    X(33, dbSetFieldExtent, uint16_t count)                                          \
    X(34, dbAlias, std::string& result)                                              \
    X(35, dbCloseArea, )                                                             \
    X(36, dbCreateArea, OpenInfo* info)                                              \
    X(37, dbInfo, uint16_t infoCode, Item& inout)                                    \
    X(38, dbNewArea, )                                                               \
    X(39, dbOpenArea, OpenInfo* info)                                                \
    X(40, dbRelease, )                                                               \
    X(41, dbStructSize, uint32_t* result)                                            \
    X(42, dbSysName, std::string& result)                                            \
    X(43, dbEval, EvalInfo* info)                                                    \
    X(44, dbPack, )                                                                  \
    X(45, dbPackRec, uint32_t recNo, bool* writeRecord)                              \
    X(46, dbSort, SortInfo* info)                                                    \
    X(47, dbTrans, TransInfo* info)                                                  \
    X(48, dbTransRec, TransInfo* info)                                               \
    X(49, dbZap, )                                                                   \
    X(50, dbChildEnd, RelInfo* info)                                                 \
    X(51, dbChildStart, RelInfo* info)                                               \
    X(52, dbChildSync, RelInfo* info)                                                \
    X(53, dbSyncChildren, )                                                          \
    X(54, dbClearRel, )                                                              \
    X(55, dbForceRel, )                                                              \
    X(56, dbRelArea, uint16_t relNo, uint16_t* areaNo)                               \
    X(57, dbRelEval, RelInfo* info)                                                  \
    X(58, dbRelText, uint16_t relNo, Item& result)                                   \
    X(59, dbSetRel, RelInfo* info)                                                   \
    X(60, OrdListAdd, OrderInfo* info)                                               \
    X(61, OrdListClear, )                                                            \
    X(62, OrdListDel, OrderInfo* info)                                               \
    X(63, OrdListFocus, OrderInfo* info)                                             \
    X(64, OrdListRebuild, )                                                          \
    X(65, OrdCondition, OrderCondInfo* info)                                         \
    X(66, OrdCreate, OrderCreateInfo* info)                                          \
    X(67, OrdDestroy, OrderInfo* info)                                               \
    X(68, OrderInfo, uint16_t infoCode, plat::OrderInfo* info)                       \
    X(69, dbClearFilter, )                                                           \
    X(70, dbClearLocate, )                                                           \
    X(71, dbClearScope, )                                                            \
    X(72, dbCountScope, const Item& scope, int32_t* recNo)                           \
    X(73, dbFilterText, Item& result)                                                \
    X(74, dbScopeInfo, uint16_t infoCode, Item& result)                              \
    X(75, oraSetFilter, FilterInfo* info)                                            \
    X(76, dbSetLocate, ScopeInfo* info)                                              \
    X(77, dbSetScope, const Item& scope)                                             \
    X(78, dbSkipScope, bool* result, int32_t direction)                              \
    X(79, dbLocate, bool continuing)                                                 \
    X(80, dbCompile, const std::string& expression)                                  \
    X(81, dbError, const ErrorPtr& error)                                            \
    X(82, dbEvalBlock, const Item& block)                                            \
    X(83, dbRawLock, uint16_t action, uint32_t recNo)                                \
    X(84, dbLock, LockInfo* info)                                                    \
    X(85, dbUnlock, const Item& recId)                                               \
    X(86, dbCloseMemoFile, )                                                         \
    X(87, dbCreateMemoFile, OpenInfo* info)                                          \
    X(88, dbGetValueFile, uint16_t field, const std::string& file, uint16_t mode)    \
    X(89, dbOpenMemoFile, OpenInfo* info)                                            \
    X(90, dbPutValueFile, uint16_t field, const std::string& file, uint16_t mode)    \
    X(91, dbReadHeader, )                                                            \
    X(92, dbWriteHeader, )                                                           \
    X(93, dbInit, )                                                                  \
    X(94, dbExit, )                                                                  \
    X(95, dbDrop, const Item& table, const Item& index, uint32_t connection)         \
    X(96, dbExists, const Item& table, const Item& index, uint32_t connection)       \
    X(97, dbRddInfo, uint16_t infoCode, uint32_t connection, Item& inout)            \
    X(98, dbReserved, )

// The first slot that takes a Driver* instead of a WorkArea*.
inline constexpr int kFirstDriverSlot = 93;
inline constexpr int kLastDriverSlot = 97;

enum class Slot : uint16_t {
#define ZEN_X(n, name, ...) name = n,
    ZEN_WORKAREA_OPS(ZEN_X)
#undef ZEN_X
};

namespace detail {
template <int N> struct SlotSubject { using type = WorkArea*; };
template <> struct SlotSubject<93> { using type = Driver*; };
template <> struct SlotSubject<94> { using type = Driver*; };
template <> struct SlotSubject<95> { using type = Driver*; };
template <> struct SlotSubject<96> { using type = Driver*; };
template <> struct SlotSubject<97> { using type = Driver*; };
} // namespace detail

// One typed function pointer per slot, in slot order. A null entry is
// empty; inheritance fills it.
struct OpTable {
#define ZEN_X(n, name, ...) uint16_t (*name)(detail::SlotSubject<n>::type __VA_OPT__(, ) __VA_ARGS__) = nullptr;
    ZEN_WORKAREA_OPS(ZEN_X)
#undef ZEN_X
};

inline constexpr int kOpCount = 0
#define ZEN_X(n, name, ...) +1
    ZEN_WORKAREA_OPS(ZEN_X)
#undef ZEN_X
    ;
static_assert(kOpCount == 99, "a table driver has 99 operations");

// The name of a slot ("dbSeek"), for diagnostics; null outside 0..98.
const char* slotName(int slot);

// --- The common part of a work area --------------------------------------

struct Relation {
    uint16_t childArea = 0;
    Item keyBlock;
    std::string keyText;
    bool scoped = false;
};

struct WorkArea {
    const OpTable* table = nullptr; // this area's operations
    Driver* driver = nullptr;
    uint16_t areaNo = 0;            // 1 upward
    std::string alias;              // upper case; empty: none
    std::vector<FieldInfo> fields;  // the field list (1-based positions outside)
    uint16_t fieldExtent = 0;       // room announced by dbSetFieldExtent
    Item result;                    // result value (dbCompile, dbEvalBlock)
    bool bof = false;
    bool eof = false;
    bool found = false;
    FilterInfo filter;              // block NIL: no filter
    ScopeInfo locate;
    std::shared_ptr<OrderCondInfo> orderCondition; // null: none pending
    std::vector<Relation> relations;
    uint16_t parentArea = 0;        // area that relates into this one, 0 none
    // Kept by the registry (rdd.cpp), never by drivers: the AreaHolds alive
    // on this area, and whether it was closed while held (its bytes are
    // then freed by the last hold).
    int holdCount = 0;
    bool freeWhenIdle = false;
};

// A registered table driver.
struct Driver {
    std::string name;   // upper case
    uint16_t id = 0;    // registry id, 0 upward
    uint16_t kind = 0;  // as passed to RDDREGISTER
    OpTable table;      // the driver's operations after inheritance
    OpTable super;      // the platform's defaults, as the driver inherited them
};

} // namespace plat
