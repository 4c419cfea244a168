// Registration of ZENNTX and ZENCDX, their tables of operations and the
// operations that describe the driver to the platform (see driver.h).
//
// Slots whose operations the driver implements elsewhere are filled as
// those implementations arrive; until then they stay empty and the
// platform's default runs there.
#include "client/driver/driver.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/lock.h"
#include "client/driver/filters.h"
#include "client/driver/locks.h"
#include "client/driver/memo.h"
#include "client/driver/navigation.h"
#include "client/driver/open_close.h"
#include "client/driver/order_create.h"
#include "client/driver/order_info.h"
#include "client/driver/orders.h"
#include "client/driver/relations.h"
#include "client/driver/row_cache.h"
#include "client/driver/scopes.h"
#include "client/driver/seek.h"
#include "client/driver/work_area.h"
#include "client/driver/write_path.h"
#include "client/session/session.h"
#include "platform/rdd.h"

namespace zen {
namespace {

plat::OpTable gSuperTable;
int16_t gNtxId = kNoDriverId;
int16_t gCdxId = kNoDriverId;

// --- The locked wrapper --------------------------------------------------

// The operations that still run on a released work area: its release
// (which frees nothing twice).
template <auto Impl>
inline constexpr bool kRunsOnReleasedArea = false;
template <>
inline constexpr bool kRunsOnReleasedArea<&dbRelease> = true;

// lockedMethod<impl>: the library lock around the implementation; the
// 16-bit result is handed back unchanged. An operation on a work area
// holds the area's record while it runs, so that a session reset in the
// middle of it (a lost connection) releases the area without freeing the
// record under the code that still checks it; an operation on an area
// that is already released fails at once (its loss was reported when the
// connection went).
template <auto Impl>
struct Locked;
template <class S, class... A, uint16_t (*Impl)(S, A...)>
struct Locked<Impl> {
    static uint16_t call(S subject, A... args) {
        LibraryLockGuard lock;
        if constexpr (std::is_same_v<S, plat::WorkArea*>) {
            const plat::AreaHold hold(subject);
            if (!kRunsOnReleasedArea<Impl> && subject) {
                const ZenWorkArea* za = asZenArea(subject);
                if (za && isReleased(za)) return plat::kFailure;
            }
            return Impl(subject, std::forward<A>(args)...);
        } else {
            return Impl(subject, std::forward<A>(args)...);
        }
    }
};
template <auto Impl>
constexpr auto lockedMethod = &Locked<Impl>::call;

// Forward<slot>: the same slot of superTable with the same arguments.
template <auto Slot>
struct Forward;
template <class... A, uint16_t (*plat::OpTable::*Slot)(plat::WorkArea*, A...)>
struct Forward<Slot> {
    static uint16_t call(plat::WorkArea* area, A... args) {
        return (gSuperTable.*Slot)(area, std::forward<A>(args)...);
    }
};

// A failure answer must never read as success.
uint16_t failed(uint16_t answer) { return answer == 0 ? plat::kActionBreak : answer; }

// Resolves a pending relation through the area's own dbForceRel.
uint16_t resolvePendingRelation(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za || !za->relationPending) return plat::kSuccess;
    return area->table->dbForceRel(area);
}

// Forward<slot> after resolving a pending relation.
template <auto Slot>
struct ForwardResolved;
template <class... A, uint16_t (*plat::OpTable::*Slot)(plat::WorkArea*, A...)>
struct ForwardResolved<Slot> {
    static uint16_t call(plat::WorkArea* area, A... args) {
        const uint16_t status = resolvePendingRelation(area);
        if (status != plat::kSuccess) return status;
        return (gSuperTable.*Slot)(area, std::forward<A>(args)...);
    }
};

// --- The operations of this file ---------------------------------------------

uint16_t dbSysName(plat::WorkArea* area, std::string& result) {
    ZenWorkArea* za = asZenArea(area);
    result = (za && za->cdx) ? kCdxDriverName : kNtxDriverName;
    return plat::kSuccess;
}

uint16_t dbStructSize(plat::WorkArea*, uint32_t* result) {
    if (result) *result = static_cast<uint32_t>(sizeof(ZenWorkArea));
    return plat::kSuccess;
}

void setDefaultExt(ZenWorkArea* za, const char* ext) {
    std::strncpy(za->defaultExt, ext, kIndexExtMax);
    za->defaultExt[kIndexExtMax] = '\0';
}

uint16_t dbNewArea(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    area->alias.clear();
    static_cast<ZenAreaFields&>(*za) = ZenAreaFields{};
    za->currentOrder = kNoOrder;
    za->savedIndex = -1;
    setDefaultExt(za, kNtxIndexExt);
    return gSuperTable.dbNewArea(area);
}

uint16_t dbNewAreaCdx(plat::WorkArea* area) {
    const uint16_t status = dbNewArea(area);
    if (ZenWorkArea* za = asZenArea(area)) {
        za->cdx = 1;
        setDefaultExt(za, kCdxIndexExt);
    }
    return status;
}

uint16_t dbSort(plat::WorkArea* area, plat::SortInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    if (za && (za->flags1 & kAreaForwardOnly))
        return failed(raiseZenError(area, kSubsysZen, kErrForwardOnly, msg::kNone, msg::kNone));
    const uint16_t status = resolvePendingRelation(area);
    if (status != plat::kSuccess) return status;
    return gSuperTable.dbSort(area, info);
}

// --- The driver's own tables ------------------------------------------------

plat::OpTable buildOwnTable(bool cdx) {
    using T = plat::OpTable;
    plat::OpTable t;
    // Forwarded unchanged.
    t.dbAddField = lockedMethod<&Forward<&T::dbAddField>::call>;
    t.dbCreateFields = lockedMethod<&Forward<&T::dbCreateFields>::call>;
    t.dbFieldCount = lockedMethod<&Forward<&T::dbFieldCount>::call>;
    t.dbFieldDisplay = lockedMethod<&Forward<&T::dbFieldDisplay>::call>;
    t.dbFieldName = lockedMethod<&Forward<&T::dbFieldName>::call>;
    t.dbGetRec = lockedMethod<&Forward<&T::dbGetRec>::call>;
    t.dbPutRec = lockedMethod<&Forward<&T::dbPutRec>::call>;
    t.dbSetFieldExtent = lockedMethod<&Forward<&T::dbSetFieldExtent>::call>;
    t.dbAlias = lockedMethod<&Forward<&T::dbAlias>::call>;
    t.dbPackRec = lockedMethod<&Forward<&T::dbPackRec>::call>;
    t.dbSyncChildren = lockedMethod<&Forward<&T::dbSyncChildren>::call>;
    t.dbClearRel = lockedMethod<&Forward<&T::dbClearRel>::call>;
    t.dbRelArea = lockedMethod<&Forward<&T::dbRelArea>::call>;
    t.dbRelEval = lockedMethod<&Forward<&T::dbRelEval>::call>;
    t.dbRelText = lockedMethod<&Forward<&T::dbRelText>::call>;
    t.dbClearLocate = lockedMethod<&Forward<&T::dbClearLocate>::call>;
    t.dbCountScope = lockedMethod<&Forward<&T::dbCountScope>::call>;
    t.dbLocate = lockedMethod<&Forward<&T::dbLocate>::call>;
    // Forwarded after resolving a pending relation.
    t.dbEval = lockedMethod<&ForwardResolved<&T::dbEval>::call>;
    t.dbTrans = lockedMethod<&ForwardResolved<&T::dbTrans>::call>;
    t.dbTransRec = lockedMethod<&ForwardResolved<&T::dbTransRec>::call>;
    t.dbSort = lockedMethod<&dbSort>;
    // Open, create, close and release.
    t.dbOpenArea = lockedMethod<&dbOpenArea>;
    t.dbCreateArea = lockedMethod<&dbCreateArea>;
    t.dbCloseArea = lockedMethod<&dbCloseArea>;
    t.dbRelease = lockedMethod<&dbRelease>;
    // Table information and maintenance.
    t.dbFieldInfo = lockedMethod<&dbFieldInfo>;
    t.dbRecInfo = lockedMethod<&dbRecInfo>;
    t.dbInfo = lockedMethod<&dbInfo>;
    t.dbPack = lockedMethod<&dbPack>;
    t.dbZap = lockedMethod<&dbZap>;
    t.dbInit = lockedMethod<&dbInit>;
    t.dbExit = lockedMethod<&dbExit>;
    t.dbDrop = lockedMethod<&dbDrop>;
    t.dbExists = lockedMethod<&dbExists>;
    t.dbRddInfo = lockedMethod<&dbRddInfo>;
    // Orders.
    t.OrdListAdd = lockedMethod<&OrdListAdd>;
    t.OrdListClear = lockedMethod<&OrdListClear>;
    t.OrdListDel = lockedMethod<&OrdListDel>;
    t.OrdListFocus = lockedMethod<&OrdListFocus>;
    t.OrdDestroy = lockedMethod<&OrdDestroy>;
    t.OrderInfo = lockedMethod<&OrderInfo>;
    t.OrdCondition = lockedMethod<&OrdCondition>;
    t.OrdCreate = lockedMethod<&OrdCreate>;
    t.OrdListRebuild = lockedMethod<&OrdListRebuild>;
    // Positioning and its queries.
    t.dbBof = lockedMethod<&dbBof>;
    t.dbEof = lockedMethod<&dbEof>;
    t.dbFound = lockedMethod<&dbFound>;
    t.dbDeleted = lockedMethod<&dbDeleted>;
    t.dbGoBottom = lockedMethod<&dbGoBottom>;
    t.dbGoTo = lockedMethod<&dbGoTo>;
    t.dbGoToId = lockedMethod<&dbGoToId>;
    t.dbGoTop = lockedMethod<&dbGoTop>;
    t.dbSkip = lockedMethod<&dbSkip>;
    t.dbSkipFilter = lockedMethod<&dbSkipFilter>;
    t.dbSkipRaw = lockedMethod<&dbSkipRaw>;
    t.dbFlush = lockedMethod<&dbFlush>;
    t.dbRecCount = lockedMethod<&dbRecCount>;
    t.dbRecNo = lockedMethod<&dbRecNo>;
    t.dbRecId = lockedMethod<&dbRecId>;
    t.dbGetVarLen = lockedMethod<&dbGetVarLen>;
    // The seek.
    t.dbSeek = lockedMethod<&dbSeek>;
    // Record and table locks.
    t.dbRawLock = lockedMethod<&dbRawLock>;
    t.dbLock = lockedMethod<&dbLock>;
    t.dbUnlock = lockedMethod<&dbUnlock>;
    // Values, the record's write-back, appends, delete and recall.
    t.GetValue = lockedMethod<&GetValue>;
    t.PutValue = lockedMethod<&PutValue>;
    t.dbGoHot = lockedMethod<&dbGoHot>;
    t.dbGoCold = lockedMethod<&dbGoCold>;
    t.dbAppend = lockedMethod<&dbAppend>;
    t.dbDelete = lockedMethod<&dbDelete>;
    t.dbRecall = lockedMethod<&dbRecall>;
    // Filters.
    t.oraSetFilter = lockedMethod<&oraSetFilter>;
    t.dbClearFilter = lockedMethod<&dbClearFilter>;
    t.dbFilterText = lockedMethod<&dbFilterText>;
    // Scopes.
    t.dbSetScope = lockedMethod<&dbSetScope>;
    t.dbClearScope = lockedMethod<&dbClearScope>;
    t.dbScopeInfo = lockedMethod<&dbScopeInfo>;
    // Relations, locate and the scope skip.
    t.dbChildStart = lockedMethod<&Forward<&T::dbChildStart>::call>;
    t.dbChildSync = lockedMethod<&dbChildSync>;
    t.dbForceRel = lockedMethod<&dbForceRel>;
    t.dbChildEnd = lockedMethod<&dbChildEnd>;
    t.dbSetRel = lockedMethod<&dbSetRel>;
    t.dbSetLocate = lockedMethod<&dbSetLocate>;
    t.dbSkipScope = lockedMethod<&dbSkipScope>;
    // What describes the driver.
    t.dbNewArea = cdx ? lockedMethod<&dbNewAreaCdx> : lockedMethod<&dbNewArea>;
    t.dbStructSize = lockedMethod<&dbStructSize>;
    t.dbSysName = lockedMethod<&dbSysName>;
    return t;
}

const plat::OpTable& ntxTable() {
    static const plat::OpTable table = buildOwnTable(false);
    return table;
}

const plat::OpTable& cdxTable() {
    static const plat::OpTable table = buildOwnTable(true);
    return table;
}

// --- What the session and the encodings need of the work areas ------------

plat::WorkArea* platformAreaOf(ZenWorkArea* area) { return area; }
bool isClosing(ZenWorkArea* area) { return (area->flags2 & kArea2Closing) != 0; }
bool hasUnsentChanges(ZenWorkArea* area) { return (area->flags1 & kAreaHot) != 0; }
void setRowsExpected(ZenWorkArea* area, bool expected) { area->rowsExpected = expected ? 1 : 0; }
bool rowsExpected(ZenWorkArea* area) { return area->rowsExpected != 0; }

const CodePage* areaCodePage(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    return (za && za->codePage) ? za->codePage : &activeCodePage();
}

void connectDriver() {
    setDriverMarker(ntxTable().dbStructSize);
    WorkAreaHooks hooks = workAreaHooks();
    hooks.platformArea = &platformAreaOf;
    hooks.clearHotFlag = &dropUnsentChanges;
    hooks.isHot = &hasUnsentChanges;
    hooks.isClosing = &isClosing;
    hooks.setRowsExpected = &setRowsExpected;
    hooks.rowsExpected = &rowsExpected;
    setWorkAreaHooks(hooks);
    connectRowCache();
    connectMemoTransfer();
    setAreaCodePageResolver(&areaCodePage);
}

// The steps of both table functions.
void getFuncTable(plat::Frame& frame, const plat::OpTable& own, int16_t& id) {
    const plat::FuncTableArgs args = plat::funcTableArgs(frame);
    if (!args.table) {
        frame.ret(plat::Item::integer(1));
        return;
    }
    if (args.count) *args.count = static_cast<uint16_t>(plat::kOpCount);
    const uint16_t result = plat::inheritOpTable(args.table, &gSuperTable, &own);
    if (result == 0) {
        id = static_cast<int16_t>(args.driverId);
        connectDriver();
    }
    frame.ret(plat::Item::integer(result));
}

} // namespace

void ZENNTX_GETFUNCTABLE(plat::Frame& frame) { getFuncTable(frame, ntxTable(), gNtxId); }
void ZENCDX_GETFUNCTABLE(plat::Frame& frame) { getFuncTable(frame, cdxTable(), gCdxId); }
void ZENNTX_SYMBOL(plat::Frame&) {}
void ZENCDX_SYMBOL(plat::Frame&) {}

const plat::Module& dozazeruModule() {
    static const plat::Module module{"DOZAZERU",
                                     {
                                         {"_ZENNTX", &ZENNTX_SYMBOL, plat::kSymPublic},
                                         {"ZENNTX_GETFUNCTABLE", &ZENNTX_GETFUNCTABLE, plat::kSymPublic},
                                         {"_ZENCDX", &ZENCDX_SYMBOL, plat::kSymPublic},
                                         {"ZENCDX_GETFUNCTABLE", &ZENCDX_GETFUNCTABLE, plat::kSymPublic},
                                     }};
    return module;
}

const plat::OpTable& superTable() { return gSuperTable; }
const plat::OpTable& ownTable(bool cdx) { return cdx ? cdxTable() : ntxTable(); }

int16_t ntxDriverId() { return gNtxId; }
int16_t cdxDriverId() { return gCdxId; }
void setNtxDriverId(int16_t id) { gNtxId = id; }
void setCdxDriverId(int16_t id) { gCdxId = id; }

namespace testing {
void resetDriverIds() {
    gNtxId = kNoDriverId;
    gCdxId = kNoDriverId;
}
} // namespace testing

} // namespace zen
