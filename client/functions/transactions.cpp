// The transaction functions (see transactions.h).
#include "client/functions/transactions.h"

#include <cstdint>
#include <limits>

#include "client/common/call_frame.h"
#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/driver/work_area.h"
#include "client/functions/function_call.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"
#include "platform/rdd.h"
#include "platform/workarea.h"

namespace zen {
namespace {

// REQ_TRX_BEGIN: the time-out at byte 22, 26 bytes in all.
constexpr uint32_t kTrxBeginLength = kOffPayload + 4;
// A time-out below this (and above 0) is raised to it.
constexpr int32_t kShortestTimeout = 100;
// requestFlags of REQ_TRX_MODE.
constexpr uint16_t kTrxModeOn = 1;
constexpr uint16_t kTrxModeOff = 0;
// The transaction state after a refused begin, commit or rollback.
constexpr uint16_t kTrxStateRefused = 1;
// The marks the write path sets on a work area during a transaction.
constexpr uint16_t kTransactionMarks = kAreaChangedByAppend | kAreaChangedByPut;

bool automaticMode() { return zenSettings().trMode.load() != 0; }

// Writes back the unsent changes of every open work area that has them,
// in table order, each through its own write-back operation with that area
// selected; with clearMarks, the appended and value-put marks of every area
// the walk passes are cleared. The current work area is selected again
// afterwards, also after a failure. False when a write-back failed (its
// error has been raised): the walk stops there.
bool writeBackAreas(bool clearMarks) {
    ZenSession& s = session();
    const uint16_t remembered = plat::currentAreaNumber();
    bool ok = true;
    for (int i = 0; i < kWorkAreaTableSize && ok; ++i) {
        ZenWorkArea* area = s.workAreaTable[i];
        if (area == nullptr) continue;
        if ((area->flags1 & kAreaHot) != 0) {
            plat::AreaHold hold(area);
            plat::selectArea(static_cast<uint16_t>(i + 1));
            ok = plat::callArea(area, &plat::OpTable::dbGoCold) == plat::kSuccess;
            // A lost connection released every remote area meanwhile.
            if (!hold.open() || s.workAreaTable[i] != area) continue;
        }
        if (clearMarks && ok) area->flags1 &= static_cast<uint16_t>(~kTransactionMarks);
    }
    plat::selectArea(remembered);
    return ok;
}

// After a rollback: every work area that appended or changed a record
// during the transaction loses both marks and fetches its current record
// again from the server (its row cache emptied first, so that the row is
// not served from rows the rollback made stale). The current work area is
// selected again afterwards.
void rereadAfterRollback() {
    ZenSession& s = session();
    const uint16_t remembered = plat::currentAreaNumber();
    for (int i = 0; i < kWorkAreaTableSize; ++i) {
        ZenWorkArea* area = s.workAreaTable[i];
        if (area == nullptr || (area->flags1 & kTransactionMarks) == 0) continue;
        area->flags1 &= static_cast<uint16_t>(~kTransactionMarks);
        plat::AreaHold hold(area);
        plat::selectArea(static_cast<uint16_t>(i + 1));
        if (workAreaHooks().emptyRowCache != nullptr) workAreaHooks().emptyRowCache(area);
        plat::callArea(area, &plat::OpTable::dbGoTo, static_cast<uint32_t>(area->recNo));
        // A failure here (its error raised) leaves the other areas to go on;
        // a lost connection empties the table, so the walk ends by itself.
        if (!s.connected) break;
    }
    plat::selectArea(remembered);
}

// The answer of a begin, commit or rollback: resultA, and for a refused
// begin or commit (withText) the server's text at byte 22, which becomes
// the last server text. False, after "ZEN" 1255, when the reply is short
// of either: the function then ends as after a failed exchange.
bool readTransactionReply(uint16_t operationKey, bool withText, int32_t& result) {
    FunctionReply reply(operationKey);
    if (!reply.resultA(result)) return false;
    if (result == 0 || !withText) return true;
    std::string text;
    if (!reply.text(kOffPayload, text)) return false;
    if (text.size() > kServerTextMax) text.resize(kServerTextMax);
    session().lastServerText = std::move(text);
    return true;
}

// Sends a request that is its header alone; true when the exchange
// succeeded.
bool sendHeaderOnly(uint16_t operationKey, uint16_t code, uint16_t flags) {
    RequestWriter w(operationKey);
    if (!w.ok() || !w.setFlags(flags)) return false;
    return ExecCmd(code, kNoAreaIndex, kHeaderSize, 0) == 0;
}

// The transaction start, shared by ZenTrBegin and ZenTrMode.
void transactionStart(int64_t timeout) {
    ZenSession& s = session();
    if (!sessionConnected()) {
        raiseZenErrorNoArea(kSubsysNet, kErrNotConnected, msg::kNone, msg::kNone);
        return;
    }
    if (s.inTransaction) {
        raiseZenErrorNoArea(kSubsysZen, kErrGeneral, msg::kOpZenTrBegin, msg::kDetAlreadyInTransaction);
        return;
    }
    if (!writeBackAreas(true)) return;
    if (timeout < 0 || timeout > std::numeric_limits<int32_t>::max()) {
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenTrBegin, msg::kDetTimeoutValue);
        return;
    }
    int32_t sent = static_cast<int32_t>(timeout);
    if (sent > 0 && sent < kShortestTimeout) sent = kShortestTimeout;

    RequestWriter w(msg::kOpZenTrBegin);
    if (!w.i32(sent)) return;
    if (ExecCmd(REQ_TRX_BEGIN, kNoAreaIndex, kTrxBeginLength, 0) != 0) return;
    int32_t result = 0;
    if (!readTransactionReply(msg::kOpZenTrBegin, true, result)) return;
    if (result != 0) {
        s.transactionState = kTrxStateRefused;
    } else {
        s.transactionState = 0;
        s.inTransaction = true;
    }
}

} // namespace

void ZenTrBegin(plat::Frame& frame) {
    PublicCall call(msg::kOpZenTrBegin);
    if (!oneNumber(frame)) return call.badArgument();
    transactionStart(frame.arg(1).asInt());
}

void ZenTrComm(plat::Frame& /*frame*/) {
    PublicCall call(msg::kOpZenTrComm);
    if (!call.requireConnection()) return;
    ZenSession& s = session();
    if (!s.inTransaction) {
        raiseZenErrorNoArea(kSubsysZen, kErrGeneral, msg::kOpZenTrComm, msg::kDetNoActiveTransaction);
        return;
    }
    if (!writeBackAreas(true)) return;
    if (!call.claimRequest() || !sendHeaderOnly(msg::kOpZenTrComm, REQ_TRX_COMMIT, 0)) return;
    int32_t result = 0;
    if (!readTransactionReply(msg::kOpZenTrComm, true, result)) return;
    s.transactionState = result != 0 ? kTrxStateRefused : 0;
    if (!automaticMode()) s.inTransaction = false;
}

void ZenTrRoll(plat::Frame& /*frame*/) {
    PublicCall call(msg::kNone);
    if (!call.requireConnection()) return;
    ZenSession& s = session();
    if (!s.inTransaction) return;
    if (!writeBackAreas(false)) return;
    if (!call.claimRequest() || !sendHeaderOnly(msg::kNone, REQ_TRX_ROLLBACK, 0)) return;
    int32_t result = 0;
    if (!readTransactionReply(msg::kNone, false, result)) return;
    rereadAfterRollback();
    s.transactionState = result != 0 ? kTrxStateRefused : 0;
    if (!automaticMode()) s.inTransaction = false;
}

void ZenTrMode(plat::Frame& frame) {
    PublicCall call(msg::kOpZenTrMode);
    if (!call.requireConnection()) return;
    if (!oneNumber(frame)) return call.badArgument();
    const bool on = frame.arg(1).asDouble() != 0;
    const uint16_t before = automaticMode() ? 1 : 0;
    if (!call.claimRequest() || !sendHeaderOnly(msg::kOpZenTrMode, REQ_TRX_MODE, on ? kTrxModeOn : kTrxModeOff)) {
        return;
    }
    zenSettings().trMode.store(on ? 1 : 0);
    if (on && !session().inTransaction) transactionStart(0);
    frame.ret(plat::Item::integer(before));
}

void ZenTrState(plat::Frame& frame) {
    LibraryLockGuard lock;
    frame.ret(plat::Item::integer(session().transactionState));
}

void ZenInTrans(plat::Frame& frame) {
    LibraryLockGuard lock;
    frame.ret(plat::Item::logical(session().inTransaction));
}

const plat::Module& transactionsModule() {
    static const plat::Module kModule = {
        "ZENTRANS",
        {
            {"ZenTrBegin", &ZenTrBegin, plat::kSymPublic},
            {"ZenTrComm", &ZenTrComm, plat::kSymPublic},
            {"ZenTrRoll", &ZenTrRoll, plat::kSymPublic},
            {"ZenTrMode", &ZenTrMode, plat::kSymPublic},
            {"ZenTrState", &ZenTrState, plat::kSymPublic},
            {"ZenInTrans", &ZenInTrans, plat::kSymPublic},
        },
    };
    return kModule;
}

} // namespace zen
