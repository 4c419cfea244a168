// Server coordination functions (see coordination.h).
#include "client/functions/coordination.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/driver/open_close.h"
#include "client/driver/work_area.h"
#include "client/functions/function_call.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// Semaphore and sequence names are cut to this many characters.
constexpr size_t kNameMax = 60;
// REQ_SEMAPHORE sub-operations.
constexpr uint32_t kSemLockWait = 11;
constexpr uint32_t kSemFreeOne = 12;
constexpr uint32_t kSemStatus = 13;
constexpr uint32_t kSemList = 14;
constexpr uint32_t kSemFreeAll = 15;
constexpr uint32_t kSemTest = 16;
constexpr uint32_t kSemLockNoWait = 21;
// REQ_SEQUENCE sub-operations.
constexpr uint32_t kSeqEnter = 1;
constexpr uint32_t kSeqQuit = 2;
// REQ_LOCK_INFO sub-functions.
constexpr uint32_t kLockInfoTable = 0;
constexpr uint32_t kLockInfoRecord = 1;
// The slot of one name in a semaphore list, and one lock-list entry.
constexpr size_t kSemSlot = 64;
constexpr size_t kLockEntry = 8;
// Lists above this are refused in compatibility mode.
constexpr int64_t kCompatListMax = 4096;
// Where the lock information of a reply stands.
constexpr size_t kLockValuesAt = kOffPayload;     // two i16
constexpr size_t kLockDateAt = kOffPayload + 4;   // 8 digits and a NUL
constexpr size_t kLockTextAt = kOffPayload + 13;  // NUL-terminated
constexpr size_t kYmdWidth = 8;
// Where the parts of the thread's lastLockInfo stand.
constexpr size_t kLastValuesAt = 2;
constexpr size_t kLastDateAt = 6;
constexpr size_t kLastTextAt = 15;

double whole(const plat::Item& item) { return std::trunc(item.asDouble()); }

int16_t i16le(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

plat::Item num(int64_t v) { return plat::Item::longNum(v); }

// The remote work area of number (1-based), or null.
ZenWorkArea* remoteArea(double number) {
    if (!(number >= 1 && number <= kWorkAreaTableSize)) return nullptr;
    return remoteAreaNumbered(static_cast<int64_t>(number));
}

// A semaphore or sequence request: paramA, optional paramB, the name cut to
// its first 60 characters with its NUL at byte 22. True when the exchange
// succeeded; a name holding a NUL is refused (1251) and nothing is sent.
bool sendNamed(uint16_t code, uint16_t operationKey, uint32_t paramA, uint32_t paramB, const std::string& name) {
    if (holdsNul(name)) {
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, operationKey, msg::kNone);
        return false;
    }
    RequestWriter w(operationKey);
    w.setParamA(paramA);
    w.setParamB(paramB);
    w.text(name.substr(0, kNameMax));
    return sendFunctionRequest(code, w) == 0;
}

// The low 16 bits of resultB as the server's yes or no.
void answerYesNo(plat::Frame& frame, uint16_t operationKey) {
    FunctionReply reply(operationKey);
    uint32_t b = 0;
    if (reply.resultB(b)) frame.ret(plat::Item::logical((b & 0xFFFFu) != 0));
}

// The count of a list reply, checked: within the compatibility limit (when
// limitDetail is given and the mode is on) and with its n entries of width
// bytes inside the reply. False after the error has been raised.
bool listCount(PublicCall& call, FunctionReply& reply, int64_t n, size_t width, uint16_t limitDetail) {
    if (limitDetail != msg::kNone && compatibilityMode() && n > kCompatListMax) {
        call.limitExceeded(limitDetail);
        return false;
    }
    const size_t room = reply.length() > kOffPayload ? reply.length() - kOffPayload : 0;
    if (n < 0 || static_cast<uint64_t>(n) > room / width) {
        std::string ignored;
        // Past the end of the reply: refused as an internal error.
        reply.fixedText(reply.length(), 1, ignored);
        return false;
    }
    return true;
}

// A list of n signed 32-bit numbers from byte 22.
void numberList(plat::Frame& frame, PublicCall& call, int64_t n, uint16_t limitDetail, uint16_t allocDetail) {
    FunctionReply reply(call.operation());
    if (!listCount(call, reply, n, 4, limitDetail)) return;
    try {
        plat::ItemArray out;
        out.reserve(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            int32_t v = 0;
            if (!reply.i32At(kOffPayload + static_cast<size_t>(i) * 4, v)) return;
            out.push_back(num(v));
        }
        frame.ret(plat::Item::array(std::move(out)));
    } catch (const std::bad_alloc&) {
        call.outOfMemory(allocDetail);
    }
}

// The lock values in the order the by-reference arguments take them.
struct LockValues {
    int64_t first = 0;
    int64_t second = 0;
    int64_t third = 0;
    std::string ymd;
    std::string text;
};

// Stores the five values into the arguments from position first on, each
// only when the call has it and it was passed by reference.
void fillLockArgs(plat::Frame& frame, int first, const LockValues& v) {
    const plat::Item items[5] = {num(v.first), num(v.second), num(v.third), dateFromYmdText(v.ymd),
                                 plat::Item::string(v.text)};
    for (int i = 0; i < 5; ++i) {
        const int pos = first + i;
        if (pos <= frame.count() && frame.isByRef(pos)) frame.store(pos, items[i]);
    }
}

// Reads the lock information of a request 94 reply; fills the arguments
// when it is present. The logical result, or nothing when the reply is
// malformed.
void lockInfoReply(plat::Frame& frame, uint16_t operationKey, int firstArg) {
    FunctionReply reply(operationKey);
    int32_t a = 0;
    uint32_t b = 0;
    if (!reply.resultA(a) || !reply.resultB(b)) return;
    if (a == 0) {
        frame.ret(plat::Item::logical(false));
        return;
    }
    std::string values;
    LockValues v;
    if (!reply.fixedText(kLockValuesAt, 4, values) || !reply.fixedText(kLockDateAt, kYmdWidth, v.ymd) ||
        !reply.text(kLockTextAt, v.text)) {
        return;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(values.data());
    v.first = i16le(p);
    v.second = i16le(p + 2);
    v.third = static_cast<int32_t>(b);
    fillLockArgs(frame, firstArg, v);
    frame.ret(plat::Item::logical(true));
}

// The work area a list function names: its argument or the current one;
// -1 after the argument error has been raised.
int16_t listArea(plat::Frame& frame, PublicCall& call) {
    if (frame.count() > 1 || (frame.count() == 1 && !frame.arg(1).isNumber())) {
        call.badArgument();
        return -1;
    }
    const double number = frame.count() == 1 ? whole(frame.arg(1)) : double(plat::currentAreaNumber());
    if (remoteArea(number) == nullptr) {
        call.badArgument(msg::kDetWorkareaNumber);
        return -1;
    }
    return static_cast<int16_t>(number - 1);
}

// The texts of a session request, one after another from byte 22.
// A text holding a NUL is refused (1251) and nothing is sent.
bool sendSessionRequest(uint16_t code, uint16_t operationKey, uint32_t paramA, uint32_t paramB,
                        std::initializer_list<std::string> texts) {
    for (const std::string& t : texts) {
        if (holdsNul(t)) {
            raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, operationKey, msg::kNone);
            return false;
        }
    }
    RequestWriter w(operationKey);
    w.setParamA(paramA);
    w.setParamB(paramB);
    // The writer grows the buffers before every text that would not fit.
    for (const std::string& t : texts) w.text(t);
    return sendFunctionRequest(code, w) == 0;
}

// A session number for the 16-bit field: a whole number 0 to 65535; any
// other is refused rather than cut to another session's number.
bool sessionNumberArg(const plat::Item& item, uint32_t& out) {
    if (!item.isNumber()) return false;
    const double d = whole(item);
    if (!(d >= 0 && d <= 0xFFFF)) return false;
    out = static_cast<uint32_t>(d);
    return true;
}

} // namespace

void ZenSemLock(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSemLock);
    if (!call.requireConnection()) return;
    const int n = frame.count();
    if (n == 0 || !frame.arg(1).isString() || (n == 2 && !frame.arg(2).isNumber())) return call.badArgument();
    const uint32_t sub = (n == 2 && whole(frame.arg(2)) == 0) ? kSemLockNoWait : kSemLockWait;
    if (!sendNamed(REQ_SEMAPHORE, call.operation(), sub, 0, frame.arg(1).asString())) return;
    answerYesNo(frame, call.operation());
}

void ZenSemTest(plat::Frame& frame) {
    // The message table has no name of its own for this function; its
    // argument error names the semaphore lock, its closest relative.
    PublicCall call(msg::kOpZenSemLock);
    if (!call.requireConnection()) return;
    if (!oneText(frame)) return call.badArgument();
    if (!sendNamed(REQ_SEMAPHORE, call.operation(), kSemTest, 0, frame.arg(1).asString())) return;
    answerYesNo(frame, call.operation());
}

void ZenSemFree(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSemFree);
    if (!call.requireConnection()) return;
    if (frame.count() > 1 || (frame.count() == 1 && !frame.arg(1).isString())) return call.badArgument();
    const bool one = frame.count() == 1;
    if (!sendNamed(REQ_SEMAPHORE, call.operation(), one ? kSemFreeOne : kSemFreeAll, 0,
                   one ? frame.arg(1).asString() : std::string())) {
        return;
    }
    answerYesNo(frame, call.operation());
}

void ZenSemStat(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSemStat);
    if (!call.requireConnection()) return;
    if (!oneText(frame)) return call.badArgument();
    if (!sendNamed(REQ_SEMAPHORE, call.operation(), kSemStatus, 0, frame.arg(1).asString())) return;
    FunctionReply reply(call.operation());
    uint32_t b = 0;
    if (reply.resultB(b)) frame.ret(num(static_cast<int32_t>(b)));
}

void ZenSemList(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSemList);
    if (!call.requireConnection()) return;
    if (sendHeaderRequest(REQ_SEMAPHORE, call.operation(), kSemList) != 0) return;
    FunctionReply reply(call.operation());
    uint32_t b = 0;
    if (!reply.resultB(b)) return;
    const int64_t n = static_cast<int32_t>(b);
    if (!listCount(call, reply, n, kSemSlot, msg::kNone)) return;
    try {
        plat::ItemArray out;
        out.reserve(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            std::string slot;
            if (!reply.fixedText(kOffPayload + static_cast<size_t>(i) * kSemSlot, kSemSlot, slot)) return;
            out.push_back(plat::Item::string(slot.substr(0, std::strlen(slot.c_str()))));
        }
        frame.ret(plat::Item::array(std::move(out)));
    } catch (const std::bad_alloc&) {
        call.outOfMemory(msg::kDetSEMAPHORETableAllocation);
    }
}

void ZenSeqEntr(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSeqEntr);
    if (!call.requireConnection()) return;
    const int n = frame.count();
    if (n == 0 || !frame.arg(1).isString() || (n == 2 && !frame.arg(2).isNumber())) return call.badArgument();
    uint32_t count = 1;
    if (n == 2) {
        const double d = whole(frame.arg(2));
        // The count is an unsigned 32-bit field: a value outside it is
        // refused, not wrapped.
        if (!(d >= 0 && d <= 4294967295.0)) return call.badArgument();
        if (d != 0) count = static_cast<uint32_t>(d);
    }
    if (!sendNamed(REQ_SEQUENCE, call.operation(), kSeqEnter, count, frame.arg(1).asString())) return;
    answerYesNo(frame, call.operation());
}

void ZenSeqQuit(plat::Frame& /*frame*/) {
    PublicCall call(msg::kNone);
    if (!call.requireConnection()) return;
    sendHeaderRequest(REQ_SEQUENCE, call.operation(), kSeqQuit);
}

void ZenKillSes(plat::Frame& frame) {
    PublicCall call(msg::kOpZenKillSes);
    if (!call.requireConnection()) return;
    uint32_t number = 0;
    if (frame.count() != 4 || !sessionNumberArg(frame.arg(1), number) || !frame.arg(2).isString() ||
        !frame.arg(3).isString() || !frame.arg(4).isLogical()) {
        return call.badArgument();
    }
    if (!sendSessionRequest(REQ_KILL_SESSION, call.operation(), number, frame.arg(4).asLogical() ? 1 : 0,
                            {frame.arg(2).asString(), frame.arg(3).asString()})) {
        return;
    }
    FunctionReply reply(call.operation());
    int32_t a = 0;
    if (reply.resultA(a)) frame.ret(num(a));
}

void ZenKillS2(plat::Frame& frame) {
    PublicCall call(msg::kOpZenKillS2);
    if (!call.requireConnection()) return;
    uint32_t number = 0;
    if (frame.count() != 4 || !sessionNumberArg(frame.arg(1), number) || !frame.arg(2).isString() ||
        !frame.arg(3).isString() || !frame.arg(4).isString()) {
        return call.badArgument();
    }
    if (!sendSessionRequest(REQ_KILL_SESSION2, call.operation(), number, 0,
                            {frame.arg(2).asString(), frame.arg(3).asString(), frame.arg(4).asString()})) {
        return;
    }
    FunctionReply reply(call.operation());
    int32_t a = 0;
    if (reply.resultA(a)) frame.ret(num(a));
}

void ZenGetSNum(plat::Frame& frame) {
    PublicCall call(msg::kOpZenGetSNum);
    if (!call.requireConnection()) return;
    if (frame.count() != 5 || !frame.arg(1).isString() || !frame.arg(2).isString() || !frame.arg(3).isLogical() ||
        !frame.arg(4).isString() || !frame.arg(5).isString()) {
        return call.badArgument();
    }
    if (!sendSessionRequest(REQ_SESSION_NUMBER, call.operation(), 0, frame.arg(3).asLogical() ? 1 : 0,
                            {frame.arg(1).asString(), frame.arg(2).asString(), frame.arg(4).asString(),
                             frame.arg(5).asString()})) {
        return;
    }
    FunctionReply reply(call.operation());
    int32_t a = 0;
    uint32_t b = 0;
    if (!reply.resultA(a) || a != 0) return;
    if (reply.resultB(b)) frame.ret(num(static_cast<int32_t>(b)));
}

void ZenGetSLst(plat::Frame& frame) {
    PublicCall call(msg::kOpZenGetSLst);
    if (!call.requireConnection()) return;
    if (sendHeaderRequest(REQ_SESSION_LIST, call.operation()) != 0) return;
    int32_t n = 0;
    {
        FunctionReply reply(call.operation());
        if (!reply.resultA(n)) return;
    }
    numberList(frame, call, n, msg::kDetNumberOfSessionsMax4096, msg::kDetSESSIONTableAllocation);
}

void ZenGetLLst(plat::Frame& frame) {
    PublicCall call(msg::kOpZenGetLLst);
    if (!call.requireConnection()) return;
    const int16_t index = listArea(frame, call);
    if (index < 0) return;
    RequestWriter w(call.operation());
    if (sendFunctionRequest(REQ_LOCK_LIST, w, index) != 0) return;
    int32_t n = 0;
    {
        FunctionReply reply(call.operation());
        if (!reply.resultA(n)) return;
    }
    numberList(frame, call, n, msg::kDetNumberOfLocksOnTheSameDatabase, msg::kDetLOCKTableAllocation);
}

void ZenGetLAll(plat::Frame& frame) {
    PublicCall call(msg::kOpZenGetLAll);
    if (!call.requireConnection()) return;
    const int16_t index = listArea(frame, call);
    if (index < 0) return;
    RequestWriter w(call.operation());
    if (sendFunctionRequest(REQ_LOCK_LIST_ALL, w, index) != 0) return;
    FunctionReply reply(call.operation());
    int32_t n = 0;
    if (!reply.resultA(n) || !listCount(call, reply, n, kLockEntry, msg::kNone)) return;
    try {
        plat::ItemArray out;
        out.reserve(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            const size_t at = kOffPayload + static_cast<size_t>(i) * kLockEntry;
            int32_t first = 0;
            std::string rest;
            if (!reply.i32At(at, first) || !reply.fixedText(at + 4, 4, rest)) return;
            const auto* p = reinterpret_cast<const uint8_t*>(rest.data());
            out.push_back(plat::Item::array({num(first), num(static_cast<uint16_t>(p[0] | (p[1] << 8))),
                                             num(static_cast<uint16_t>(p[2] | (p[3] << 8)))}));
        }
        frame.ret(plat::Item::array(std::move(out)));
    } catch (const std::bad_alloc&) {
        call.outOfMemory(msg::kDetLOCKTableAllocation);
    }
}

void ZenLckInfo(plat::Frame& frame) {
    PublicCall call(msg::kOpZenLckInfo);
    if (!call.requireConnection()) return;
    if (currentRemoteArea() == nullptr) return call.badArgument(msg::kDescWorkareaNotInitialized);
    RequestWriter w(call.operation());
    w.setParamA(kLockInfoTable);
    if (sendFunctionRequest(REQ_LOCK_INFO, w, static_cast<int16_t>(plat::currentAreaNumber() - 1)) != 0) return;
    lockInfoReply(frame, call.operation(), 1);
}

void ZenRLckInfo(plat::Frame& frame) {
    PublicCall call(msg::kOpZenRLckInfo);
    if (!call.requireConnection()) return;
    if (frame.count() == 0 || !frame.arg(1).isNumber()) return call.badArgument();
    // A record number that does not fit the 32-bit field is refused rather
    // than cut to another record's.
    const double recno = whole(frame.arg(1));
    if (!(recno >= -2147483648.0 && recno <= 4294967295.0)) return call.badArgument();
    if (currentRemoteArea() == nullptr) return call.badArgument(msg::kDescWorkareaNotInitialized);
    RequestWriter w(call.operation());
    w.setParamA(kLockInfoRecord);
    w.u32(static_cast<uint32_t>(static_cast<int64_t>(recno)));
    if (sendFunctionRequest(REQ_LOCK_INFO, w, static_cast<int16_t>(plat::currentAreaNumber() - 1)) != 0) return;
    lockInfoReply(frame, call.operation(), 2);
}

void ZenLastLck(plat::Frame& frame) {
    PublicCall call(msg::kNone);
    if (!call.requireConnection()) return;
    ZenThreadState* state = ZenThreadGetLocalStorage();
    const auto* info = state != nullptr && state->lastLockInfo ? state->lastLockInfo->data() : nullptr;
    if (info == nullptr || (info[0] == 0 && info[1] == 0)) {
        frame.ret(plat::Item::logical(false));
        return;
    }
    LockValues v;
    v.third = static_cast<uint16_t>(info[0] | (info[1] << 8));
    v.first = i16le(info + kLastValuesAt);
    v.second = i16le(info + kLastValuesAt + 2);
    v.ymd.assign(reinterpret_cast<const char*>(info + kLastDateAt), kYmdWidth);
    // The text is read up to its NUL and never past the record's end.
    const char* text = reinterpret_cast<const char*>(info + kLastTextAt);
    const size_t room = kLastLockInfoSize - kLastTextAt;
    v.text.assign(text, strnlen(text, room));
    fillLockArgs(frame, 1, v);
    frame.ret(plat::Item::logical(true));
}

void ZenLMTGlob(plat::Frame& frame) {
    PublicCall call(msg::kOpZenLMTGlob);
    if (currentRemoteArea() == nullptr) return call.badArgument(msg::kDescWorkareaNotInitialized);
    RequestWriter w(call.operation());
    if (sendFunctionRequest(REQ_LM_TABLE_GLOBAL, w, static_cast<int16_t>(plat::currentAreaNumber() - 1)) != 0) return;
    FunctionReply reply(call.operation());
    std::string answer;
    if (reply.fixedText(kOffPayload, 2, answer)) frame.ret(plat::Item::logical(answer[0] != 0 || answer[1] != 0));
}

void ZenLMRecc(plat::Frame& frame) {
    PublicCall call(msg::kOpZenLMRecc);
    if (!oneLogical(frame)) return call.badArgument();
    ZenWorkArea* area = currentRemoteArea();
    if (area == nullptr) return call.badArgument(msg::kDescWorkareaNotInitialized);
    if (frame.arg(1).asLogical())
        area->flags2 |= kArea2LockMgrRecCount;
    else
        area->flags2 &= static_cast<uint16_t>(~kArea2LockMgrRecCount);
}

void ZenLMGRecc(plat::Frame& frame) {
    PublicCall call(msg::kOpZenLMGRecc);
    if (!oneLogical(frame)) return call.badArgument();
    zenSettings().lmgRecc.store(frame.arg(1).asLogical() ? 1 : 0);
}

const plat::Module& coordinationModule() {
    static const plat::Module kModule = {
        "ZENCOORD",
        {
            {"ZenSemLock", &ZenSemLock, plat::kSymPublic},   {"ZenSemTest", &ZenSemTest, plat::kSymPublic},
            {"ZenSemFree", &ZenSemFree, plat::kSymPublic},   {"ZenSemStat", &ZenSemStat, plat::kSymPublic},
            {"ZenSemList", &ZenSemList, plat::kSymPublic},   {"ZenSeqEntr", &ZenSeqEntr, plat::kSymPublic},
            {"ZenSeqQuit", &ZenSeqQuit, plat::kSymPublic},   {"ZenKillSes", &ZenKillSes, plat::kSymPublic},
            {"ZenKillS2", &ZenKillS2, plat::kSymPublic},     {"ZenGetSNum", &ZenGetSNum, plat::kSymPublic},
            {"ZenGetSLst", &ZenGetSLst, plat::kSymPublic},   {"ZenGetLLst", &ZenGetLLst, plat::kSymPublic},
            {"ZenGetLAll", &ZenGetLAll, plat::kSymPublic},   {"ZenLckInfo", &ZenLckInfo, plat::kSymPublic},
            {"ZenRLckInfo", &ZenRLckInfo, plat::kSymPublic}, {"ZenLastLck", &ZenLastLck, plat::kSymPublic},
            {"ZenLMTGlob", &ZenLMTGlob, plat::kSymPublic},   {"ZenLMRecc", &ZenLMRecc, plat::kSymPublic},
            {"ZenLMGRecc", &ZenLMGRecc, plat::kSymPublic},
        },
    };
    return kModule;
}

} // namespace zen
