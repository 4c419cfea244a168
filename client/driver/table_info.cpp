// The driver's answers to the platform's questions about a table, a record
// and the driver itself; the table-level maintenance commands (pack, zap,
// drop, exists); the driver's start and end.
//
// Everything here runs under the library lock (the table's wrappers).
#include <string>

#include "client/common/errors.h"
#include "client/common/thread_state.h"
#include "client/driver/driver.h"
#include "client/driver/key_positions.h"
#include "client/driver/names.h"
#include "client/driver/open_close.h"
#include "client/driver/work_area.h"
#include "client/driver/write_path.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/common/settings.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// Record information codes of dbRecInfo.
constexpr uint16_t kRecInfoDeleted = 1;
constexpr uint16_t kRecInfoLocked = 2;
constexpr uint16_t kRecInfoLength = 3;
constexpr uint16_t kRecInfoRecNo = 4;
constexpr uint16_t kRecInfoChanged = 5;
// Table information codes of dbInfo.
constexpr uint16_t kInfoLockList = 8;
constexpr uint16_t kInfoTableExt = 9;
constexpr uint16_t kInfoFullName = 10;
constexpr uint16_t kInfoFileLocked = 20;
constexpr uint16_t kInfoShared = 36;
constexpr uint16_t kInfoMemoExt = 37;
constexpr uint16_t kInfoVersion = 102;
constexpr uint16_t kInfoReadOnly = 129;
constexpr int32_t kDriverVersion = 5200;
constexpr const char* kMemoExtension = ".DBT";
// The answer of drop for a table value that is not a text.
constexpr uint16_t kDropBadArgument = 65535;
// The lock list holds at most this many numbers (any more is a bad reply).
constexpr int32_t kLockListMax = static_cast<int32_t>((kMaxMessageSize - kHeaderSize) / 4);

bool isNumericField(const plat::FieldInfo& f) { return f.type == 'N'; }

// Pack and zap: refused on a read-only or shared work area; otherwise the
// current record is written back and then the request (the header alone)
// is sent. A failed write-back sends nothing.
uint16_t sendMaintenance(ZenWorkArea* za, uint16_t code, uint16_t operation, uint16_t detail) {
    // The read-only test comes first, so an area that is both read-only and shared raises
    // kErrReadOnly. Both tests run before the write-back, so a refusal changes nothing and sends
    // nothing.
    if (za->flags1 & kAreaReadOnly)
        return failedAnswer(raiseZenError(za, kSubsysZen, kErrReadOnly, msg::kNone, msg::kNone));
    if (za->flags1 & kAreaShared)
        return failedAnswer(raiseZenError(za, kSubsysZen, kErrExclusiveRequired, operation, detail));
    const uint16_t st = callOwnSlot(za, &plat::OpTable::dbGoCold);
    if (st != plat::kSuccess) return st;
    RequestWriter w(msg::kNone);
    if (!w.ok()) return plat::kFailure;
    // The request names the area by areaNo - 1, so area 1 travels as index 0.
    const int16_t sent = ExecCmd(code, static_cast<int16_t>(za->areaNo - 1), kHeaderSize, 0);
    // The signed answer of ExecCmd is passed on as unsigned: a -1 reaches the caller as 65535.
    // Callers therefore test for kSuccess and do not look for negative values.
    return sent == 0 ? plat::kSuccess : static_cast<uint16_t>(sent);
}

} // namespace

// Appends four texts in a fixed order: owner, table, then the two parts of the tablespace block.
// The && stops at the first text that fails. dbDrop and dbExists ignore the result and ask w.ok()
// before sending; dbExists adds its index texts behind these four, so the order here is part of
// both requests.
bool writeTableNames(RequestWriter& w, const std::string& path) {
    const ZenSettings& s = zenSettings();
    const bool ign = s.ignPath.load() != 0;
    const TableName n = splitTableName(path, tableExtension(), ign);
    const TablespaceBlock b = tablespaceBlock(path, ign, s.pathOpt1.load() != 0, s.pathOpt2.load() != 0);
    return w.text(n.owner) && w.text(n.table) && w.text(b.first) && w.text(b.second);
}

namespace {

// Reads result A of the reply just received, so it must be called before another exchange. When
// the read stores nothing the answer is 0, which dbDrop and dbExists turn into kFailure and
// dbRecInfo into a logical false.
int32_t replyResultA() {
    int32_t a = 0;
    replyReader().i32At(kOffResultA, a);
    return a;
}

uint16_t replyStatus() {
    uint16_t v = 0;
    replyReader().u16At(kOffStatusFlags, v);
    return v;
}

} // namespace

uint16_t dbFieldInfo(plat::WorkArea* area, uint16_t field, uint16_t infoCode, plat::Item& result) {
    // Field numbers count from 1: field 3 is fields[2]. Field 0 passes this test, which is why the
    // next one asks for field >= 1 before it indexes; 0 is then left to the super table.
    if (field > area->fields.size()) return plat::kFailure;
    if (infoCode == plat::kFieldInfoType && field >= 1 && isNumericField(area->fields[field - 1])) {
        result = plat::Item::string("N");
        return plat::kSuccess;
    }
    return superTable().dbFieldInfo(area, field, infoCode, result);
}

uint16_t dbRecInfo(plat::WorkArea* area, const plat::Item& recId, uint16_t infoCode, plat::Item& result) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return superTable().dbRecInfo(area, recId, infoCode, result);
    // A pending relation is settled first because it may move this area to another record; the
    // record number and the deleted flag read below must belong to the record it arrives at.
    if (za->relationPending) {
        const uint16_t st = callOwnSlot(za, &plat::OpTable::dbForceRel);
        if (st != plat::kSuccess) return st;
    }
    // The current record number comes through the area's own dbRecNo (which
    // may send a delayed append); its failure is the answer.
    uint32_t current = 0;
    const uint16_t recNoStatus = callRecNoMethod(za, &current);
    if (recNoStatus != plat::kSuccess) return recNoStatus;
    // The calls above can run other code, and an area released meanwhile has had its memory freed
    // (freeWorkAreaMemory), so this test stands before the switch that reads its state.
    if (isReleased(za)) return plat::kFailure;
    // A numeric recId chooses the record; any other kind of item means the current one.
    uint32_t rec = recId.isNumber() ? static_cast<uint32_t>(recId.asInt()) : current;
    switch (infoCode) {
    case kRecInfoDeleted:
    case kRecInfoLocked: {
        if (rec == 0) rec = current;
        // The deleted flag of the current record is already held in the area, so this case is
        // answered without a request. The flag says nothing about other records, hence the
        // comparison.
        if (infoCode == kRecInfoDeleted && rec == current) {
            result = plat::Item::logical(za->deleted != 0);
            return plat::kSuccess;
        }
        if (za->flags1 & kAreaTableLocked) {
            result = plat::Item::logical(false);
            return plat::kSuccess;
        }
        if (!(za->flags1 & kAreaShared)) {
            result = plat::Item::logical(true);
            return plat::kSuccess;
        }
        // One request serves both questions: the information code travels as parameter A and the
        // payload is only the record number. Any non-zero result A becomes true.
        RequestWriter w(msg::kNone);
        w.setParamA(infoCode);
        w.u32(rec);
        if (!w.ok()) return plat::kFailure;
        const int16_t sent = ExecCmd(REQ_REC_INFO, static_cast<int16_t>(area->areaNo - 1), w.offset(), 0);
        if (sent != 0) return static_cast<uint16_t>(sent);
        result = plat::Item::logical(replyResultA() != 0);
        return plat::kSuccess;
    }
    case kRecInfoLength: result = plat::Item::integer(1); return plat::kSuccess;
    case kRecInfoRecNo: result = plat::Item::integer(static_cast<int32_t>(current)); return plat::kSuccess;
    case kRecInfoChanged:
        // The hot flag describes the current record alone, so asking about another number answers
        // false even while the current record has unsent changes.
        result = plat::Item::logical(rec == current && (za->flags1 & kAreaHot) != 0);
        return plat::kSuccess;
    default: return superTable().dbRecInfo(area, recId, infoCode, result);
    }
}

uint16_t dbInfo(plat::WorkArea* area, uint16_t infoCode, plat::Item& inout) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return superTable().dbInfo(area, infoCode, inout);
    switch (infoCode) {
    case 1:
    case 2: inout = plat::Item::logical(false); return plat::kSuccess;
    case 3:
    case 7: inout = plat::Item::integer(1); return plat::kSuccess;
    case 4: inout = plat::Item::date(plat::Date{}); return plat::kSuccess;
    case 5: inout = plat::Item::string(""); return plat::kSuccess;
    // Code 6 reports success and leaves the item as the caller passed it.
    case 6: return plat::kSuccess;
    case kInfoLockList: {
        RequestWriter w(msg::kNone);
        // A writer that could not be set up yields 1, so it takes the same path as a failed
        // exchange: the item is emptied and the call still succeeds. The caller must look at the
        // item, not at the status, to learn that there is no list.
        const int16_t sent =
            w.ok() ? ExecCmd(REQ_LOCK_LIST, static_cast<int16_t>(area->areaNo - 1), kHeaderSize, 0) : 1;
        if (sent != 0) {
            inout = plat::Item();
            return plat::kSuccess;
        }
        ByteReader r = replyReader();
        int32_t count = 0;
        r.i32At(kOffResultA, count);
        // The order of these tests matters. Negative and oversized counts go first, so the cast
        // and the product are well defined; remaining() is asked only after the seek to the
        // payload. A count of 3 needs 12 bytes there. This is why the loop below reads without
        // checking.
        if (count < 0 || count > kLockListMax || !r.seek(kOffPayload) ||
            r.remaining() < static_cast<size_t>(count) * 4) {
            inout = plat::Item();
            return plat::kSuccess;
        }
        // An array handed in is kept and the numbers are appended behind its present elements;
        // anything else is replaced by a new array.
        if (!inout.isArray()) inout = plat::Item::array();
        auto list = inout.asArray();
        for (int32_t i = 0; i < count; ++i) {
            int32_t recNo = 0;
            r.i32(recNo);
            list->push_back(plat::Item::integer(recNo));
        }
        return plat::kSuccess;
    }
    case kInfoTableExt: inout = plat::Item::string(std::string(tableExtension())); return plat::kSuccess;
    // fullName can be null, as freeWorkAreaMemory leaves it, so an empty text stands in.
    case kInfoFullName: inout = plat::Item::string(za->fullName ? za->fullName : ""); return plat::kSuccess;
    case kInfoFileLocked: inout = plat::Item::logical((za->flags1 & kAreaTableLocked) != 0); return plat::kSuccess;
    case kInfoShared: inout = plat::Item::logical((za->flags1 & kAreaShared) != 0); return plat::kSuccess;
    case kInfoMemoExt: inout = plat::Item::string(kMemoExtension); return plat::kSuccess;
    case kInfoVersion: inout = plat::Item::integer(kDriverVersion); return plat::kSuccess;
    case kInfoReadOnly: inout = plat::Item::logical((za->flags1 & kAreaReadOnly) != 0); return plat::kSuccess;
    // This code is a command and not a question: it discards the changes not yet sent and leaves
    // the item untouched.
    case plat::kDbInfoDropChanges: dropUnsentChanges(za); return plat::kSuccess;
    default: return superTable().dbInfo(area, infoCode, inout);
    }
}

uint16_t dbPack(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return superTable().dbPack(area);
    const uint16_t st = sendMaintenance(za, REQ_PACK, msg::kOpDbPack, msg::kDetCannotPackSHAREDTable);
    if (st != plat::kSuccess) return st;
    // Packing can renumber the records, so the old position means nothing afterwards and the area
    // is placed on the first record again. The answer of that move is the answer of the pack.
    return callOwnSlot(za, &plat::OpTable::dbGoTop);
}

uint16_t dbZap(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return superTable().dbZap(area);
    const uint16_t st = sendMaintenance(za, REQ_ZAP, msg::kOpDbZap, msg::kDetCannotZapSHAREDTable);
    if (st != plat::kSuccess) return st;
    // The area is set by hand to the state of an empty table before moving: no records, and a
    // position on the phantom record one past the last, which is 0 + 1 = 1. This happens only
    // after the server has accepted the zap.
    za->recNo = 1;
    za->lastRecCount = 0;
    za->phantom = 1;
    return callOwnSlot(za, &plat::OpTable::dbGoTop);
}

uint16_t dbInit(plat::Driver*) {
    ZenThreadLocalStorageInitialize();
    return plat::kSuccess;
}

uint16_t dbExit(plat::Driver* driver) {
    if (!driver) return plat::kSuccess;
    const int16_t id = static_cast<int16_t>(driver->id);
    // The remembered id is forgotten so that later comparisons in dbExists and dbRddInfo no longer
    // match this driver. A driver that is neither of the two leaves both ids alone.
    if (id == ntxDriverId()) setNtxDriverId(kNoDriverId);
    else if (id == cdxDriverId()) setCdxDriverId(kNoDriverId);
    return plat::kSuccess;
}

uint16_t dbDrop(plat::Driver*, const plat::Item& table, const plat::Item&, uint32_t) {
    if (!session().connected) {
        raiseZenErrorNoArea(kSubsysNet, kErrNotConnected, msg::kNone, msg::kNone);
        return plat::kFailure;
    }
    if (!table.isString()) return kDropBadArgument;
    RequestWriter w(msg::kNone);
    w.setParamA(0);
    writeTableNames(w, table.asString());
    if (!w.ok()) return plat::kFailure;
    // No work area is involved in a drop, so kNoAreaIndex takes the place of areaNo - 1.
    const int16_t sent = ExecCmd(REQ_DROP_TABLE, kNoAreaIndex, w.offset(), 0);
    if (sent != 0) return static_cast<uint16_t>(sent);
    return replyResultA() == 1 ? plat::kSuccess : plat::kFailure;
}

uint16_t dbExists(plat::Driver* driver, const plat::Item& table, const plat::Item& index, uint32_t) {
    if (!session().connected) {
        raiseZenErrorNoArea(kSubsysNet, kErrNotConnected, msg::kNone, msg::kNone);
        return plat::kFailure;
    }
    if (!table.isString()) return plat::kFailure;
    const std::string& path = table.asString();
    RequestWriter w(msg::kNone);
    w.setParamA(0);
    writeTableNames(w, path);
    // Without an index name the question is about the table alone and the answer is the RSP_ANSWER
    // bit of the status flags. With one, a different request is sent and the answer is result A
    // equal to 1.
    if (!index.isString() || index.asString().empty()) {
        if (!w.ok()) return plat::kFailure;
        const int16_t sent = ExecCmd(REQ_TABLE_EXISTS, kNoAreaIndex, w.offset(), 0);
        if (sent != 0) return static_cast<uint16_t>(sent);
        return (replyStatus() & RSP_ANSWER) ? plat::kSuccess : plat::kFailure;
    }
    // Just one of the two texts is filled: the bag for the CDX driver, the order for any other
    // driver and for a null one. Both are written, the empty one too, so that their places in the
    // request stay fixed.
    std::string order, bag;
    if (driver && static_cast<int16_t>(driver->id) == cdxDriverId())
        bag = orderNameFromPath(index.asString(), kCdxIndexExt);
    else
        order = orderNameFromPath(index.asString(), kNtxIndexExt);
    w.text(order);
    w.text(bag);
    if (!w.ok()) return plat::kFailure;
    const int16_t sent = ExecCmd(REQ_INDEX_INFO, kNoAreaIndex, w.offset(), 0);
    if (sent != 0) return static_cast<uint16_t>(sent);
    return replyResultA() == 1 ? plat::kSuccess : plat::kFailure;
}

int32_t itemToLong(const plat::Item& value) {
    // A double is rounded to a whole number before the cast, because the cast alone cuts off the
    // fraction: 2.9999999 would become 2 instead of 3.
    if (value.isNumber() && value.asNumber().kind == plat::NumberKind::Double)
        return static_cast<int32_t>(roundServerNumber(value.asDouble(), 0));
    return static_cast<int32_t>(value.asInt());
}

uint16_t dbRddInfo(plat::Driver* driver, uint16_t infoCode, uint32_t connection, plat::Item& inout) {
    switch (infoCode) {
    case 1:
    case 2:
    case 10: inout = plat::Item::logical(false); return plat::kSuccess;
    case 11:
    case 15:
    case 30: inout = plat::Item::logical(true); return plat::kSuccess;
    case 16: inout = plat::Item::integer(2); return plat::kSuccess;
    case 21:
    case 29:
        // True for any driver but the NTX one, and also when no driver is given.
        inout = plat::Item::logical(!(driver && static_cast<int16_t>(driver->id) == ntxDriverId()));
        return plat::kSuccess;
    default: return superTable().dbRddInfo(driver, infoCode, connection, inout);
    }
}

} // namespace zen
