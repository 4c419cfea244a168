// Record and table locks (see locks.h).
#include "client/driver/locks.h"

#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/driver/area_helpers.h"
#include "client/driver/driver.h"
#include "client/driver/open_close.h"
#include "client/driver/record_codec.h"
#include "client/driver/work_area.h"
#include "client/driver/write_path.h"
#include "client/session/byte_reader.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// A record number from a record id value: a value that is not a number
// counts as 0.
int32_t recordNumberOf(const plat::Item& recId) { return recId.isNumber() ? itemToLong(recId) : 0; }

// Carries out a relation that is still pending, so that recNo and the row are those of the record
// the work area really stands on before a lock or unlock uses them.
uint16_t resolveRelation(ZenWorkArea* za) {
    if (!za->relationPending) return plat::kSuccess;
    return callOwnSlot(za, &plat::OpTable::dbForceRel);
}

uint16_t sendStatus(int16_t sent) { return sent == 0 ? plat::kSuccess : static_cast<uint16_t>(sent); }

// The record came back with the granted lock as the row of a write reply:
// its values replace the columns it carries and no change is left; the
// cached rows are dropped.
void applyReturnedRow(ZenWorkArea* za) {
    applyWriteReply(za);
    resetRowCache(za, false);
}

// The phantom record came back as a row batch.
void takeRowBatch(ZenWorkArea* za) {
    // The batch is stored before the record is decoded; when no hook is set, only the decoding is
    // done.
    if (const auto store = workAreaHooks().storeRowBatch) store(za);
    DecodeRecord(za);
}

} // namespace

// Settles the pending relation, writes the record back, then sends REQ_LOCK and takes over the row
// that comes with a granted lock. Every failure on the way sets info->result to false, so the
// caller never reads a stale answer.
uint16_t dbLock(plat::WorkArea* area, plat::LockInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    if (!za || !info) return superTable().dbLock(area, info);
    const uint16_t method = info->method;
    const int32_t given = method == plat::kLockRecordAdd ? recordNumberOf(info->recId) : 0;

    // The order matters: the relation may move the work area, and the write-back must then act on
    // the record it ends on. Each step runs only when the one before it succeeded.
    uint16_t st = resolveRelation(za);
    if (st == plat::kSuccess) operationThrottle();
    if (st == plat::kSuccess) st = callOwnSlot(za, &plat::OpTable::dbGoCold);
    if (st != plat::kSuccess) {
        info->result = false;
        return st;
    }
    // The write-back above has been done by now, so a lock on a work area that is not shared still
    // saves the record.
    if (!(za->flags1 & kAreaShared)) {
        info->result = true;
        return plat::kSuccess;
    }

    // Kept in a local before the request, because it decides below which form of row the reply
    // holds, whatever the exchange does to the work area.
    const bool phantom = za->phantom != 0;
    // True for a lock of the current record and of the table as well; only adding a record other
    // than recNo makes it false.
    const bool current = method != plat::kLockRecordAdd || given == za->recNo;
    uint16_t flags = 0;
    switch (method) {
    case plat::kLockRecord: flags = kLockFlagRecord; break;
    // Adding record 12 while standing on 12 gives 0x0002 + 0x0010 = 0x0012, and 0x001A when that
    // is the phantom record. Adding it from another record gives 0x0002 alone.
    case plat::kLockRecordAdd: flags = static_cast<uint16_t>(kLockFlagAddRecord | (current ? kLockFlagIsCurrent : 0)); break;
    case plat::kLockFile: flags = kLockFlagTable; break;
    default: info->result = false; return superTable().dbLock(area, info);
    }
    if (phantom && current) flags |= kLockFlagPhantom;

    const ZenSettings& settings = zenSettings();
    RequestWriter w(msg::kNone);
    w.setFlags(flags);
    w.setParamA(settings.lockTry.load());
    w.setParamB(settings.lockItv.load());
    // A table lock sends the current record number too, so the request has the same length for
    // each method.
    w.i32(method == plat::kLockRecordAdd ? given : za->recNo);
    if (!w.ok()) {
        info->result = false;
        return plat::kFailure;
    }
    st = sendStatus(ExecCmd(REQ_LOCK, static_cast<int16_t>(area->areaNo - 1), kLockRequestSize, 0));
    if (st != plat::kSuccess) {
        info->result = false;
        return st;
    }

    // Cleared before the answer is read: only a granted table lock sets it again, so a refused
    // request or a record lock leaves the work area without the mark.
    za->flags1 &= static_cast<uint16_t>(~kAreaTableLocked);
    const ByteReader reply = replyReader();
    // Stays 0 when the reply is too short for the field, which then counts as a refusal.
    uint16_t status = 0;
    reply.u16At(kOffStatusFlags, status);
    if (!(status & RSP_GRANTED)) {
        info->result = false;
        return plat::kSuccess;
    }
    info->result = true;
    if (method == plat::kLockFile) {
        za->flags1 |= kAreaTableLocked;
        // The reply carries the record count + 1.
        int32_t countPlusOne = 0;
        // A value of 101 means 100 records and 1 means an empty table; 0 or less leaves the known
        // count as it is.
        if (reply.i32At(kOffPayload, countPlusOne) && countPlusOne > 0) za->lastRecCount = countPlusOne - 1;
    }
    if (method == plat::kLockRecordAdd) {
        // The lock belongs to a record that is not the current one, so the current row and its
        // caches stay untouched.
        if (!current) return plat::kSuccess;
        if (phantom)
            takeRowBatch(za);
        else
            applyReturnedRow(za);
        return plat::kSuccess;
    }
    if (phantom) {
        // For the phantom record the reply holds a row batch only when RSP_ANSWER is not set;
        // decoding it otherwise would read something that is not a row.
        if (!(status & RSP_ANSWER)) takeRowBatch(za);
    } else {
        applyReturnedRow(za);
    }
    return plat::kSuccess;
}

uint16_t dbUnlock(plat::WorkArea* area, const plat::Item& recId) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return superTable().dbUnlock(area, recId);
    const int32_t number = recordNumberOf(recId);
    uint16_t st = resolveRelation(za);
    if (st != plat::kSuccess) return st;
    // Without sharing there is no lock to release, but the record is still written back as it is
    // before a real unlock.
    if (!(za->flags1 & kAreaShared)) return callOwnSlot(za, &plat::OpTable::dbGoCold);

    // The unlock travels with the record's unsent changes in one message.
    RequestWriter w(msg::kNone);
    w.i32(number);
    if (!w.ok()) return plat::kFailure;
    // Only the four bytes of the record number are announced as payload, without the header;
    // dbGoCold then sends the command.
    setPendingCommand(REQ_UNLOCK, w.offset() - kOffPayload);
    st = callOwnSlot(za, &plat::OpTable::dbGoCold);
    if (st != plat::kSuccess) return st;
    // Number 0 releases every lock, the table lock with them; releasing a single record leaves the
    // table mark alone.
    if (number == 0) za->flags1 &= static_cast<uint16_t>(~kAreaTableLocked);
    const ByteReader reply = replyReader();
    uint16_t status = 0;
    reply.u16At(kOffStatusFlags, status);
    int32_t recNo = 0;
    // The write-back may answer with a record number, which the work area then takes as its
    // current one.
    if ((status & RSP_HAS_RECNO) && reply.i32At(kOffPayload, recNo)) za->recNo = recNo;
    return plat::kSuccess;
}

uint16_t dbRawLock(plat::WorkArea* area, uint16_t action, uint32_t recNo) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return superTable().dbRawLock(area, action, recNo);
    const plat::Item number = plat::Item::longNum(static_cast<int64_t>(recNo));
    switch (action) {
    case kRawLockTable:
    case kRawLockRecord: {
        plat::LockInfo info;
        info.recId = number;
        // A record lock locks the record it is given (the current-record
        // flag goes with it only when that is the current one).
        info.method = action == kRawLockTable ? plat::kLockFile : plat::kLockRecordAdd;
        // Called through the operation table, so the request takes the same way as a lock asked
        // for by the platform.
        const uint16_t st = plat::callArea(area, &plat::OpTable::dbLock, &info);
        // A failure status goes back as it is and a held lock as 0; what remains is the refusal,
        // which dbLock reports as success with a false result and the raw lock as 1.
        if (st != plat::kSuccess || info.result) return st;
        return 1;
    }
    case kRawUnlockTable:
    case kRawUnlockRecord: return plat::callArea(area, &plat::OpTable::dbUnlock, number);
    default: return superTable().dbRawLock(area, action, recNo);
    }
}

} // namespace zen
