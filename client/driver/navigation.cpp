// The positioning operations (see navigation.h).
#include "client/driver/navigation.h"

#include <cstring>

#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/driver/area_helpers.h"
#include "client/driver/driver.h"
#include "client/driver/open_close.h"
#include "client/driver/record_codec.h"
#include "client/driver/row_cache.h"
#include "client/driver/write_path.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"

namespace zen {
namespace {

// Area numbers count from 1 and the index used in requests from 0: area 1 is sent as 0.
int16_t areaIndexOf(const ZenWorkArea* area) { return static_cast<int16_t>(area->areaNo - 1); }

// An error report may answer 0, which callers would read as success; it is turned into
// kActionBreak so that a failed operation still answers a failure.
uint16_t failed(uint16_t answer) { return answer == 0 ? plat::kActionBreak : answer; }

bool isForwardOnly(const ZenWorkArea* a) { return (a->flags1 & kAreaForwardOnly) != 0; }

uint16_t forwardOnlyError(ZenWorkArea* a) {
    return failed(raiseZenError(a, kSubsysZen, kErrForwardOnly, msg::kNone, msg::kNone));
}

// While a relation is pending, the area's position and flags are not settled. Operations that read
// or build on them run this first; applyPositioningReply clears the mark once a new position has
// arrived.
uint16_t resolveRelation(ZenWorkArea* a) {
    if (!a->relationPending) return plat::kSuccess;
    return a->table->dbForceRel(a);
}

// Only the marks are cleared; keyPosition keeps its old number, so it must not be used without
// kArea2KeyPosCached.
void dropKeyPosition(ZenWorkArea* a) { a->flags2 &= static_cast<uint16_t>(~(kArea2KeyPosCached | kArea2KeyPosRaw)); }
void setKeyPosition(ZenWorkArea* a, int32_t position) {
    a->keyPosition = position;
    a->flags2 = static_cast<uint16_t>((a->flags2 | kArea2KeyPosCached) & ~kArea2KeyPosRaw);
}

// Records need testing here only when a filter is active, the server is not applying it and there
// is a block to evaluate. Otherwise the positioning code takes the server's record as it is.
bool clientFilter(const ZenWorkArea* a) {
    return (a->flags1 & kAreaFilterActive) && !(a->flags1 & kAreaFilterOnServer) && !a->filter.block.isNil();
}

// Evaluates the client-side filter on the current record: 1 passes, 0
// fails (a value that is not a logical counts as false), -1 no value.
int filterPasses(ZenWorkArea* a) {
    if (a->table->dbEvalBlock(a, a->filter.block) != plat::kSuccess) return -1;
    if (a->result.isNil()) return -1;
    return a->result.isLogical() && a->result.asLogical() ? 1 : 0;
}

// Writes the low byte first, whatever the byte order of the machine: 258 becomes 02 01 00 00. The
// cast to unsigned makes the shifts work on the bit pattern, so -1 becomes four FF bytes.
void putI32(uint8_t* p, int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// A request with no payload of its own beyond n parameter bytes, laid out
// at byte 22. Answers false when the request buffer cannot hold it.
bool startRequest(uint32_t paramBytes) {
    // The parameter bytes are laid out as zeros first and filled in afterwards, so any that a
    // caller leaves alone, such as the last two of a skip request, go out as zero.
    RequestWriter w(msg::kNone);
    if (!w.zeros(paramBytes)) return false;
    return w.ok();
}

// The value is stored straight into the request buffer, past the writer's checks, so paramBytes
// must be at least 4 and startRequest must have succeeded.
uint16_t sendWithI32(ZenWorkArea* a, uint16_t code, int32_t value, uint32_t paramBytes) {
    if (!startRequest(paramBytes)) return plat::kFailure;
    putI32(commBuffers().request.get() + kOffPayload, value);
    return sendPositioning(a, code, paramBytes);
}

uint16_t rowsBuffered(const ZenWorkArea* a) { return (a->flags1 & kAreaBatchAppend) ? a->rowsCached : 0; }
// When this holds, dbRecCount and dbRecNo work from the local lastRecCount instead of asking the
// server.
bool lockedOrExclusive(const ZenWorkArea* a) { return !(a->flags1 & kAreaShared) || (a->flags1 & kAreaTableLocked); }

// Set while a refused delayed append is being reported: a nested record
// number query whose append is refused again answers 1 without a second
// report.
bool gReportingDelayedAppend = false;

// Clears the flag on every way out of the block, an exception included. Scopes must not be nested,
// since the inner one would clear the flag for the outer; sendDelayedAppend returns before opening
// a second one.
class ReportScope {
public:
    ReportScope() { gReportingDelayedAppend = true; }
    ~ReportScope() { gReportingDelayedAppend = false; }
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;
};

// The record number of a locally appended record of a shared table: the
// append goes to the server now, alone (the record's values follow with
// its write), and its number is the server's.
uint16_t sendDelayedAppend(ZenWorkArea* a, uint32_t* result) {
    // Only a retry answer comes round again, and the request is built anew each time because the
    // buffers are shared with other exchanges.
    for (;;) {
        uint16_t code = 0;
        uint32_t paramSize = 0;
        if (!buildAppendRequest(a, code, paramSize)) return plat::kFailure;
        // Stored after the request is built, so it replaces whatever buildAppendRequest left in
        // this parameter.
        putI32(commBuffers().request.get() + kOffParamA, 0);
        const int16_t ex = ExecCmd(code, areaIndexOf(a), kHeaderSize + paramSize, 0);
        // The append stays pending when the exchange itself fails.
        if (ex != 0) return static_cast<uint16_t>(ex);
        ByteReader r = replyReader();
        uint16_t status = 0;
        uint32_t number = 0;
        r.seek(kOffStatusFlags);
        r.u16(status);
        if (status & RSP_ANSWER) {
            if (!r.seek(kOffPayload) || !r.u32(number)) number = 0;
            a->recNo = static_cast<int32_t>(number);
            a->lastRecCount = static_cast<int32_t>(number);
            // From here on the record counts as a server record: dbRecNo returns recNo directly
            // and does not send the append again.
            a->appendPending = 0;
            a->phantom = 0;
            a->bof = false;
            a->eof = false;
            setNetErr(false);
            if (result) *result = number;
            return plat::kSuccess;
        }
        setNetErr(true);
        if (gReportingDelayedAppend) return 1;
        uint16_t answer = 0;
        {
            // The scope closes before the answer is examined, so a refusal in the next retry round
            // is reported again.
            const ReportScope reporting;
            answer = raiseZenError(a, kSubsysZen, kErrDelayedAppend, msg::kOpAppend, msg::kOpAppend, kFlagCanRetry);
        }
        if (answer == plat::kActionRetry) continue;
        // Any other answer gives the session up, as a lost connection does.
        session().connected = false;
        // The reset may release the area, so nothing after it reads the area's fields.
        sessionReset(1);
        return 1;
    }
}

} // namespace

// Moves one record for a filter loop. A successful step that leaves the same record number with
// neither EOF nor BOF set would keep such a loop running forever, so it is raised as an internal
// error.
uint16_t filterStep(ZenWorkArea* area, int32_t step) {
    const int32_t before = area->recNo;
    const uint16_t st = callOwnSlot(area, &plat::OpTable::dbSkipRaw, step);
    if (st != plat::kSuccess || isReleased(area)) return st;
    if (!area->eof && !area->bof && area->recNo == before)
        return failed(raiseZenError(area, kSubsysZen, kErrInternal, msg::kNone, msg::kNone));
    return plat::kSuccess;
}

// Works on the reply still in the buffer, so it must directly follow a successful sendPositioning,
// before any other exchange.
void applyPositioningReply(ZenWorkArea* area) {
    DecodeRecord(area);
    area->relationPending = 0;
}

// The value last sent is kept per session, not per area, so a request is needed only after the
// setting has changed. Callers run this before startRequest, because the exchange uses the same
// request buffer.
uint16_t syncDeletedSetting() {
    if (keyFillActive()) return plat::kSuccess;
    const uint16_t value = getSetDeleted() ? 1 : 0;
    if (value == session().deletedLastSent) return plat::kSuccess;
    const int st = syncSetDeleted(value);
    return static_cast<uint16_t>(st);
}

// The move is not sent from here: it is noted as the pending command and dbGoCold is called, so
// that unsaved changes and the move are dealt with in one place. The parameters must already be in
// the request buffer.
uint16_t sendPositioning(ZenWorkArea* area, uint16_t code, uint32_t paramSize) {
    setPendingCommand(code, paramSize);
    return plat::callArea(area, &plat::OpTable::dbGoCold);
}

uint16_t syncChildren(ZenWorkArea* area) {
    if (area->relations.empty()) return plat::kSuccess;
    return area->table->dbSyncChildren(area);
}

// As in the other state queries below, the pending relation is resolved before the flag is read,
// and even when result is null.
uint16_t dbBof(plat::WorkArea* area, bool* result) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    const uint16_t st = resolveRelation(a);
    if (st != plat::kSuccess) return st;
    if (result) *result = a->bof;
    return plat::kSuccess;
}

uint16_t dbEof(plat::WorkArea* area, bool* result) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    const uint16_t st = resolveRelation(a);
    if (st != plat::kSuccess) return st;
    if (result) *result = a->eof;
    return plat::kSuccess;
}

uint16_t dbDeleted(plat::WorkArea* area, bool* result) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    const uint16_t st = resolveRelation(a);
    if (st != plat::kSuccess) return st;
    if (result) *result = a->deleted != 0;
    return plat::kSuccess;
}

uint16_t dbFound(plat::WorkArea* area, bool* result) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    const uint16_t st = resolveRelation(a);
    if (st != plat::kSuccess) return st;
    // The found state is kept by the parent driver, so only the relation has to be settled here.
    return superTable().dbFound(area, result);
}

uint16_t dbGoBottom(plat::WorkArea* area) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    uint16_t st = syncDeletedSetting();
    if (st != plat::kSuccess) return st;
    // A forward-only area refuses this, dbGoTo and backward skips; dbGoTop has no such check.
    if (isForwardOnly(a)) return forwardOnlyError(a);
    operationThrottle();
    if (!startRequest(0)) return plat::kFailure;
    st = sendPositioning(a, REQ_GO_BOTTOM, 0);
    if (st != plat::kSuccess) return st;
    applyPositioningReply(a);
    // The reply does not tell how many keys the order has, so the position of the last one is
    // unknown. dbGoTop can set 1 instead.
    dropKeyPosition(a);
    if (clientFilter(a)) {
        // Walks back from the last record to the nearest one that passes the client filter.
        while (!a->bof) {
            const int pass = filterPasses(a);
            if (pass < 0) return st;
            if (pass) break;
            st = filterStep(a, -1);
            if (st != plat::kSuccess) return st;
        }
        // No record passed: with both flags set the area looks empty to the caller.
        if (a->bof) a->eof = true;
    }
    return syncChildren(a);
}

uint16_t dbGoTo(plat::WorkArea* area, uint32_t recNo) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    if (isForwardOnly(a)) return forwardOnlyError(a);
    operationThrottle();
    dropKeyPosition(a);
    const int32_t n = static_cast<int32_t>(recNo);
    // The target is the record appended locally but not yet sent: with lastRecCount 10 that is
    // record 11. An exclusive or locked area already stands on it, so nothing is sent. In a shared
    // one the number is not settled until the server assigns it, so the request is refused.
    if (a->appendPending && n == a->lastRecCount + 1) {
        if (lockedOrExclusive(a)) return plat::kSuccess;
        return failed(raiseZenError(a, kSubsysZen, kErrInvalidParameters, msg::kOpDbGoTo, msg::kDetInvalidRecordNumber));
    }
    const uint16_t st = sendWithI32(a, REQ_GO_TO, n, 4);
    if (st != plat::kSuccess) return st;
    applyPositioningReply(a);
    return syncChildren(a);
}

uint16_t dbGoToId(plat::WorkArea* area, const plat::Item& recId) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    if (isForwardOnly(a)) return forwardOnlyError(a);
    dropKeyPosition(a);
    if (recId.isNumber()) {
        const int32_t n = itemToLong(recId);
        // Goes through the area's own dbGoTo slot, which makes the forward-only and pending append
        // checks for the number.
        return callOwnSlot(a, &plat::OpTable::dbGoTo, static_cast<uint32_t>(n));
    }
    // Unsaved changes are dealt with before the wrong type is reported; if that fails, its status
    // is answered instead.
    const uint16_t st = plat::callArea(a, &plat::OpTable::dbGoCold);
    if (st != plat::kSuccess) return st;
    return failed(raiseZenError(a, kSubsysZen, kErrInvalidDatatype, msg::kOpDbGoTo, msg::kDetRecordNumberShouldBeNUMERIC));
}

uint16_t dbGoTop(plat::WorkArea* area) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    uint16_t st = syncDeletedSetting();
    if (st != plat::kSuccess) return st;
    operationThrottle();
    if (zenSettings().noGoTop) {
        // An empty pending command lets dbGoCold do its own work without any move attached.
        setPendingCommand(0, 0);
        st = plat::callArea(a, &plat::OpTable::dbGoCold);
        if (st != plat::kSuccess) return st;
        // The reset must come after dbGoCold, since it discards the column states that tell which
        // values are still unsaved.
        resetRowCache(a, false);
        resetColumnStates(a);
        a->recNo = 1;
        // The area now stands on a phantom record with BOF and EOF both set, so no column data is
        // taken from the server until a real move is made.
        a->phantom = 1;
        a->bof = true;
        a->eof = true;
        a->relationPending = 0;
        dropKeyPosition(a);
        return plat::kSuccess;
    }
    if (!startRequest(0)) return plat::kFailure;
    st = sendPositioning(a, REQ_GO_TOP, 0);
    if (st != plat::kSuccess) return st;
    applyPositioningReply(a);
    dropKeyPosition(a);
    // The first key of an active order has position 1. The filter steps below go through
    // dbSkipRaw, which keeps counting: after two rejected records the position is 3.
    if (!a->eof && a->currentOrder != kNoOrder) setKeyPosition(a, 1);
    if (clientFilter(a)) {
        while (!a->eof) {
            const int pass = filterPasses(a);
            if (pass < 0) return st;
            if (pass) break;
            st = filterStep(a, 1);
            if (st != plat::kSuccess) return st;
        }
        // Reaching the end means that nothing passed, shown as an empty area by setting both
        // flags.
        if (a->eof) a->bof = true;
    }
    return syncChildren(a);
}

uint16_t dbSkip(plat::WorkArea* area, int32_t count) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    // The test is for any active filter, including one the server applies; dbSkipFilter hands that
    // case back to dbSkipRaw.
    if (a->flags1 & kAreaFilterActive) return plat::callArea(a, &plat::OpTable::dbSkipFilter, count);
    const uint16_t st = syncDeletedSetting();
    if (st != plat::kSuccess) return st;
    return plat::callArea(a, &plat::OpTable::dbSkipRaw, count);
}

uint16_t dbSkipFilter(plat::WorkArea* area, int32_t count) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    uint16_t st = syncDeletedSetting();
    if (st != plat::kSuccess) return st;
    // A skip of 0 is refused as well, because it reads the current record again.
    if (count < 1 && isForwardOnly(a)) return forwardOnlyError(a);
    st = resolveRelation(a);
    if (st != plat::kSuccess) return st;
    if (!clientFilter(a)) return plat::callArea(a, &plat::OpTable::dbSkipRaw, count);
    if (count == 0) {
        // A skip of 0 refreshes the record, and its reply brings new flags. The old ones are put
        // back so that the caller does not see the area leave EOF or BOF.
        const bool eof = a->eof;
        const bool bof = a->bof;
        st = plat::callArea(a, &plat::OpTable::dbSkipRaw, 0);
        a->eof = eof;
        a->bof = bof;
        return st;
    }
    // Widened before the sign is changed, since the lowest 32-bit value has no positive
    // counterpart in 32 bits.
    int64_t left = count > 0 ? count : -static_cast<int64_t>(count);
    const int32_t step = count > 0 ? 1 : -1;
    // Only passing records are counted: skipping 2 over fail, pass, fail, pass takes four steps.
    // EOF or BOF ends the loop even if some are left.
    while (left > 0) {
        st = filterStep(a, step);
        if (st != plat::kSuccess) return st;
        if (a->eof || a->bof) break;
        const int pass = filterPasses(a);
        if (pass < 0) return st;
        if (pass) --left;
    }
    if (a->bof) {
        // Before the first passing record: stand on it, BOF stays set.
        while (!a->eof) {
            st = filterStep(a, 1);
            if (st != plat::kSuccess) return st;
            if (a->eof) break;
            const int pass = filterPasses(a);
            if (pass < 0) return st;
            if (pass) break;
        }
        // Each forward step above took its flags from a new reply, which cleared BOF, so it has to
        // be set again.
        a->bof = true;
    }
    return syncChildren(a);
}

uint16_t dbSkipRaw(plat::WorkArea* area, int32_t count) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    if (count <= 0 && isForwardOnly(a)) return forwardOnlyError(a);
    uint16_t st = resolveRelation(a);
    if (st != plat::kSuccess) return st;
    operationThrottle();
    // Six parameter bytes are reserved and four hold the count; the other two stay zero.
    if (!startRequest(6)) return plat::kFailure;
    putI32(commBuffers().request.get() + kOffPayload, count);
    st = sendPositioning(a, REQ_SKIP, 6);
    if (st != plat::kSuccess) return st;
    applyPositioningReply(a);
    // Follows the key position without asking the server: from 5, a skip of -2 gives 3. At EOF
    // there is no key to count, and at BOF the area stands on the first one. The plain addition
    // leaves the cached mark as it was, so an unknown position stays unknown.
    if (a->currentOrder != kNoOrder) {
        if (a->eof) {
            dropKeyPosition(a);
        } else if (a->bof) {
            setKeyPosition(a, 1);
        } else {
            a->keyPosition += count;
        }
    }
    return syncChildren(a);
}

uint16_t dbFlush(plat::WorkArea* area) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    const uint16_t st = resolveRelation(a);
    if (st != plat::kSuccess) return st;
    // A read-only area has nothing to write, so dbGoCold is not needed.
    if (a->flags1 & kAreaReadOnly) return plat::kSuccess;
    return plat::callArea(a, &plat::OpTable::dbGoCold);
}

uint16_t dbRecCount(plat::WorkArea* area, uint32_t* result) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    int64_t count = a->lastRecCount;
    // In a shared, unlocked area other clients may append, so the local count cannot be relied on
    // and the server is asked.
    if (!lockedOrExclusive(a)) {
        RequestWriter w(msg::kNone);
        uint16_t flags = 0;
        // The exact count takes precedence over the lock manager's when both are asked for.
        if (a->flags2 & kArea2ExactRecCount) {
            flags = 1;
        } else if ((a->flags2 & kArea2LockMgrRecCount) || zenSettings().lmgRecc) {
            flags = 2;
        }
        if (!w.ok() || !w.setFlags(flags)) return plat::kFailure;
        const int16_t st = ExecCmd(REQ_REC_COUNT, areaIndexOf(a), kHeaderSize, 0);
        if (st != 0) return static_cast<uint16_t>(st);
        ByteReader r = replyReader();
        uint32_t n = 0;
        // A reply too short to hold the count is taken as 0, not as a failure.
        if (!r.seek(kOffPayload) || !r.u32(n)) n = 0;
        count = static_cast<int32_t>(n);
    }
    // Records the server does not have yet are added: a last count of 100, one pending append and
    // 3 buffered rows give 104.
    if (a->appendPending) ++count;
    count += rowsBuffered(a);
    if (result) *result = count < 0 ? 0 : static_cast<uint32_t>(count);
    return plat::kSuccess;
}

uint16_t dbRecNo(plat::WorkArea* area, uint32_t* result) {
    ZenWorkArea* a = asZenArea(area);
    // Cleared before the checks, so a caller that ignores the failure reads 0 and not a stale
    // number.
    if (result) *result = 0;
    if (!a) return plat::kFailure;
    const uint16_t st = resolveRelation(a);
    if (st != plat::kSuccess) return st;
    int64_t n = 0;
    const bool batch = (a->flags1 & kAreaBatchAppend) != 0;
    if (!a->appendPending && !batch) {
        n = a->recNo;
    } else if (lockedOrExclusive(a)) {
        // Nobody else can append here, so the next number is certain: a last count of 100 and 3
        // buffered rows give 104.
        n = static_cast<int64_t>(a->lastRecCount) + rowsBuffered(a) + 1;
    } else if (batch || !(a->flags3 & kArea3DelayedAppend)) {
        // Shared: the number the record will get is the server's; until the
        // append is sent it reads as the last known count.
        n = static_cast<int64_t>(a->lastRecCount) + rowsBuffered(a);
    } else {
        // Asking for the number of a delayed append in a shared, unlocked area has a side effect:
        // the append is sent now, because only the server can assign it.
        return sendDelayedAppend(a, result);
    }
    if (result) *result = n < 0 ? 0 : static_cast<uint32_t>(n);
    return plat::kSuccess;
}

uint16_t dbGetVarLen(plat::WorkArea* area, uint16_t field, uint32_t* result) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    const uint16_t st = resolveRelation(a);
    if (st != plat::kSuccess) return st;
    // Fields count from 1 and continue past the table's columns into the key columns, so both
    // counts make up the upper limit.
    if (!a->columns || field == 0 || field > a->tableColumns + a->keyColumnCount) return plat::kFailure;
    const ZenColumn& c = a->columns[field - 1];
    uint32_t length = c.len;
    // A memo's length is known only once the column holds a valid value; until then it reads as 0.
    // Other types report their defined width, not the length of their content.
    if (c.type == kTypeMemo) length = (c.state & kColValid) ? c.value.memoLen : 0;
    if (result) *result = length;
    return plat::kSuccess;
}

uint16_t dbRecId(plat::WorkArea* area, plat::Item& result) {
    ZenWorkArea* a = asZenArea(area);
    if (!a) return plat::kFailure;
    uint32_t n = 0;
    const uint16_t st = plat::callArea(a, &plat::OpTable::dbRecNo, &n);
    // The item is filled even when the query fails, as 0 unless the call stored a number, so the
    // status must be checked to tell the cases apart.
    result = plat::Item::integer(static_cast<int32_t>(n));
    return st;
}

} // namespace zen
