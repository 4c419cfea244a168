// Session and server information functions (see session_info.h).
#include "client/functions/session_info.h"

#include <cstring>
#include <string>

#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/functions/function_call.h"
#include "client/session/scramble.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"

namespace zen {
namespace {

// ZenDiscTm's accepted values besides 0 and 65535.
constexpr uint16_t kDiscTimeoutMin = 20;
// Both ends belong to the range: 20 and 10000 pass, 19 and 10001 are refused.
constexpr uint16_t kDiscTimeoutMax = 10000;
// The largest value 16 bits can hold. It lies above the upper limit, so ZenDiscTm has to let it
// through with a test of its own.
constexpr uint16_t kDiscTimeoutForever = 65535;
// ZenChgPwd: each password field is this wide on the wire (without its NUL).
constexpr size_t kPasswordWidth = 30;
// Request 90's sub-functions.
constexpr uint32_t kSrvOpt1 = 1;
constexpr uint32_t kSrvOpt2 = 2;
constexpr uint32_t kSrvOpt3 = 3;
// Where the date texts of requests 47 and 97 stand, and their width.
constexpr size_t kServerDateAt = kOffPayload;
// The same offset as the date, but in the reply of request 97, where an i32 comes first and the
// day text follows it.
constexpr size_t kServerTimeAt = kOffPayload;
// Directly behind the four bytes of the i32 at kServerTimeAt.
constexpr size_t kServerDayAt = kOffPayload + 4;
constexpr size_t kYmdWidth = 8;
// ZenSrvVPth: the patch letter's character code is this plus its number.
constexpr int kPatchLetterBase = 96;
// The character code of a blank, answered when the patch number is 0.
constexpr int kNoPatchLetter = 32;
// The low four bits of the server flags, so the patch number runs from 0 to 15 and the two flag
// bits below stay out of it.
constexpr uint16_t kPatchMask = 0x000F;
constexpr uint16_t kServerFlagBit4 = 0x0010;
constexpr uint16_t kServerFlagBit5 = 0x0020;

// A member that reads the session: lock, no argument check.
template <typename Fn>
void answer(plat::Frame& frame, Fn fn) {
    // The call object lives until the function returns, so fn reads the session and builds its
    // item while the lock is still held.
    PublicCall call(msg::kNone);
    frame.ret(fn(session()));
}

// A member that refuses any argument with "ZEN" 1251 and result -1.
template <typename Fn>
void answerNoArgs(plat::Frame& frame, uint16_t operationKey, Fn fn) {
    PublicCall call(operationKey);
    // The result is set before the error is raised, so -1 already stands while the error is being
    // handled. fn does not run in this case.
    if (frame.count() != 0) {
        frame.ret(plat::Item::integer(-1));
        call.badArgument();
        return;
    }
    frame.ret(fn(session()));
}

// Takes 64 bits so that the 16-bit and 32-bit session fields, signed or unsigned, widen without
// changing their value.
plat::Item num(int64_t v) { return plat::Item::longNum(v); }
plat::Item text(const std::string& s) { return plat::Item::string(s); }

// Request 97: the i32 time value and the day, or false after a failure.
bool serverTime(PublicCall& call, int32_t& time, plat::Item& day) {
    // Callers check the connection first; this helper does not. The request is a bare header
    // without payload.
    if (sendHeaderRequest(REQ_SERVER_TIME, call.operation()) != 0) return false;
    FunctionReply reply(call.operation());
    std::string ymd;
    // The time is read before the day, so time may already be changed when the day text turns out
    // to be cut short. Callers must use neither value after false.
    if (!reply.i32At(kServerTimeAt, time) || !reply.fixedText(kServerDayAt, kYmdWidth, ymd)) return false;
    day = dateFromYmdText(ymd);
    return true;
}

// ZenSrvOpt2 / ZenSrvOpt3: request 90 with a text, answered by a text.
void serverOptionText(plat::Frame& frame, uint32_t subFunction) {
    PublicCall call(msg::kNone);
    if (!call.requireConnection()) return;
    const std::string given = oneText(frame) ? frame.arg(1).asString() : std::string();
    if (holdsNul(given)) return call.badArgument(); // it travels NUL-terminated
    RequestWriter w(call.operation());
    w.setParamA(subFunction);
    w.text(given);
    if (sendFunctionRequest(REQ_CODE_90, w) != 0) return;
    FunctionReply reply(call.operation());
    std::string out;
    if (reply.text(kOffPayload, out)) frame.ret(plat::Item::string(out));
}

} // namespace

void ZenIsConnected(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return plat::Item::logical(s.connected); });
}

void ZenSesReset(plat::Frame&) {
    // Needs the lock because it changes the session that the other functions read. It sets no
    // result and asks for no connection.
    PublicCall call(msg::kNone);
    sessionReset(0);
}

void ZenSessId(plat::Frame& frame) {
    // The stored number is shown only while connected; otherwise the answer is 0, so a number left
    // in the session cannot pass for a live one.
    answerNoArgs(frame, msg::kOpZenSessId,
                 [](const ZenSession& s) { return num(s.connected ? s.sessionNumber : 0); });
}

void ZenSrvId(plat::Frame& frame) {
    // Its argument error names ZenSessId, as the message table has no name
    // of its own for it.
    answerNoArgs(frame, msg::kOpZenSessId,
                 [](const ZenSession& s) { return num(s.connected ? s.server.serverId : -1); });
}

void ZenClntId(plat::Frame& frame) {
    // Unlike ZenSessId this does not look at the connected flag and returns the field as the
    // session holds it.
    answerNoArgs(frame, msg::kOpZenClntId, [](const ZenSession& s) { return num(s.sessionId); });
}

void ZenRddUser(plat::Frame& frame) {
    answerNoArgs(frame, msg::kOpZenRddUser, [](const ZenSession& s) { return text(s.userName); });
}

void ZenDbsUser(plat::Frame& frame) {
    answerNoArgs(frame, msg::kOpZenDbsUser, [](const ZenSession& s) { return text(s.databaseUser); });
}

void ZenGetCS(plat::Frame& frame) {
    // This and the next three getters ignore arguments and the connected flag, so they return
    // whatever text the session holds at the time.
    answer(frame, [](const ZenSession& s) { return text(s.dataSource); });
}
void ZenGetNet(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return text(s.netAddress); });
}
void ZenGetNode(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return text(s.nodeAddress); });
}
void ZenGetSock(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return text(s.portText); });
}

void ZenFltOnSrv(plat::Frame& frame) {
    // The value is a process setting and not part of the session, hence the unnamed parameter;
    // answer still provides the lock. The logical is turned into 1 or 0.
    answer(frame, [](const ZenSession&) { return num(zenSettings().lastFilterOnServer.load() ? 1 : 0); });
}

void ZenSrvErrNo(plat::Frame& frame) {
    // A reply accepted by the SQL functions sets this number back to 0, so it must be read before
    // the next statement.
    answer(frame, [](const ZenSession& s) { return num(s.lastServerError); });
}
void ZenSrvErrTx(plat::Frame& frame) {
    // The SQL functions reset the number but not the text after a good reply. The text therefore
    // describes a current error only while ZenSrvErrNo is not 0.
    answer(frame, [](const ZenSession& s) { return text(s.lastServerText); });
}

void ZenSrvOS(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return num(s.server.operatingSystem); });
}
void ZenSrvBld1(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return num(s.server.build[0]); });
}
void ZenSrvBld2(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return num(s.server.build[1]); });
}
void ZenSrvVMaj(plat::Frame& frame) {
    // The four version functions return elements 0 to 3 of the same array, in the order major,
    // minor, sub and fix.
    answer(frame, [](const ZenSession& s) { return num(s.server.version[0]); });
}
void ZenSrvVMin(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return num(s.server.version[1]); });
}
void ZenSrvVSub(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return num(s.server.version[2]); });
}
void ZenSrvVBfx(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return num(s.server.version[3]); });
}

void ZenSrvVPth(plat::Frame& frame) {
    // Returns a character code as a number, not a text. With flags 0x0013 the mask leaves 3, and
    // 96 + 3 = 99 is the code of the letter c; with flags 0x0010 the patch is 0 and the answer is
    // 32.
    answer(frame, [](const ZenSession& s) {
        const int patch = s.server.flags & kPatchMask;
        return num(patch == 0 ? kNoPatchLetter : kPatchLetterBase + patch);
    });
}

void ZenSrvFlg4(plat::Frame& frame) {
    // Tests one bit of the same flags word that carries the patch number: 0x0013 gives true here
    // and false in ZenSrvFlg5.
    answer(frame, [](const ZenSession& s) { return plat::Item::logical((s.server.flags & kServerFlagBit4) != 0); });
}
void ZenSrvFlg5(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return plat::Item::logical((s.server.flags & kServerFlagBit5) != 0); });
}

void ZenSrvVal1(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return num(s.server.value1); });
}
void ZenSrvVal2(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return num(s.server.value2); });
}
void ZenSrvVal3(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return num(s.server.value3); });
}

void ZenSrvKind(plat::Frame& frame) {
    // Without a connection the kind is 0, whatever the session field still holds.
    answer(frame, [](const ZenSession& s) { return num(s.connected ? s.serverKind : 0); });
}
void ZenSrvInfo1(plat::Frame& frame) {
    // An empty text stands for "not connected" here and in ZenSrvInfo2.
    answer(frame, [](const ZenSession& s) { return text(s.connected ? s.serverText1 : std::string()); });
}
void ZenSrvInfo2(plat::Frame& frame) {
    answer(frame, [](const ZenSession& s) { return text(s.connected ? s.serverText2 : std::string()); });
}

void ZenCltOS(plat::Frame& frame) { frame.ret(num(clientOsCode())); }

void ZenSrvDate(plat::Frame& frame) {
    PublicCall call(msg::kNone);
    // Every failure on the way, from a missing connection to a short reply, returns without
    // setting a result.
    if (!call.requireConnection()) return;
    if (sendHeaderRequest(REQ_SERVER_DATE, call.operation()) != 0) return;
    FunctionReply reply(call.operation());
    std::string ymd;
    if (reply.fixedText(kServerDateAt, kYmdWidth, ymd)) frame.ret(dateFromYmdText(ymd));
}

void ZenSrvDay(plat::Frame& frame) {
    PublicCall call(msg::kNone);
    if (!call.requireConnection()) return;
    int32_t time = 0;
    plat::Item day;
    // Sends a request of its own and drops the time. A ZenSrvTime call made next asks again, so
    // the two answers can fall on either side of midnight; ZenDateTm takes both from one reply.
    if (serverTime(call, time, day)) frame.ret(day);
}

void ZenSrvTime(plat::Frame& frame) {
    PublicCall call(msg::kNone);
    if (!call.requireConnection()) return;
    int32_t time = 0;
    plat::Item day;
    if (serverTime(call, time, day)) frame.ret(num(time));
}

void ZenDateTm(plat::Frame& frame) {
    PublicCall call(msg::kOpZenDateTm);
    if (!call.requireConnection()) return;
    // Both arguments must be passed by reference, since they are the only way the answers get out;
    // the function itself gives no result.
    if (frame.count() != 2 || !frame.isByRef(1) || !frame.isByRef(2)) return call.badArgument();
    int32_t time = 0;
    plat::Item day;
    if (!serverTime(call, time, day)) return;
    // Both stores come after both values were read, so a failed request leaves the caller's two
    // variables unchanged.
    frame.store(1, day);
    frame.store(2, num(time));
}

void ZenDiscTm(plat::Frame& frame) {
    PublicCall call(msg::kOpZenDiscTm);
    if (!call.requireConnection()) return;
    if (!oneNumber(frame)) return call.badArgument();
    const uint16_t value = static_cast<uint16_t>(frame.arg(1).asInt());
    // 0 and 65535 are accepted before the range is looked at. A value of 15 fails the lower bound
    // and raises the error with the list of valid values.
    if (value != 0 && value != kDiscTimeoutForever && (value < kDiscTimeoutMin || value > kDiscTimeoutMax)) {
        return call.badArgument(msg::kDetValid0655352010000);
    }
    // The value travels in the header and no result is set.
    sendHeaderRequest(REQ_DISC_TIMEOUT, call.operation(), value);
}

void ZenLgFlags(plat::Frame& frame) {
    std::atomic<uint16_t>& flags = zenSettings().lgFlags;
    // The old flags become the result before anything else, so a caller can put them back later,
    // and a call with a bad argument still gets them along with the error.
    frame.ret(num(flags.load()));
    if (!oneNumber(frame)) {
        // There is no PublicCall here to raise the error, so it is raised directly with the
        // function's name.
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenLgFlags, msg::kNone);
        return;
    }
    flags.store(static_cast<uint16_t>(frame.arg(1).asInt()));
}

void ZenChgPwd(plat::Frame& frame) {
    PublicCall call(msg::kOpZenChgPwd);
    if (frame.count() != 2 || !frame.arg(1).isString() || !frame.arg(2).isString()) return call.badArgument();
    const std::string& first = frame.arg(1).asString();
    const std::string& second = frame.arg(2).asString();
    // Checked before encoding, because each password gets a fixed field of 30 bytes on the wire; a
    // text of exactly 30 still fits.
    if (first.size() > kPasswordWidth || second.size() > kPasswordWidth) {
        return call.badArgument(msg::kDetPasswordTooLong);
    }
    // From here on a failed request or a short reply leaves 0 as the result. The argument errors
    // above return before this and set none.
    frame.ret(num(0));
    // One byte more than is sent; just the first 30 bytes of each encoded password go into the
    // request.
    uint8_t field[kPasswordWidth + 1];
    RequestWriter w(call.operation());
    // Both fields have the same fixed width, so the second password begins 30 bytes behind the
    // first, whatever their lengths.
    w.bytes(encodePasswordField(first, field, kPasswordWidth), kPasswordWidth);
    w.bytes(encodePasswordField(second, field, kPasswordWidth), kPasswordWidth);
    if (sendFunctionRequest(REQ_CHANGE_PASSWORD, w) != 0) return;
    FunctionReply reply(call.operation());
    int32_t result = 0;
    // Replaces the 0 from above with the server's own answer.
    if (reply.resultA(result)) frame.ret(num(result));
}

void ZenSrvStat(plat::Frame& frame) {
    PublicCall call(msg::kNone);
    // Makes no connection check of its own. The result is set only when the request succeeded and
    // its result field could be read.
    if (sendHeaderRequest(REQ_CODE_83, call.operation()) != 0) return;
    FunctionReply reply(call.operation());
    int32_t result = 0;
    if (reply.resultA(result)) frame.ret(num(result));
}

void ZenSrvOpt1(plat::Frame&) {
    PublicCall call(msg::kNone);
    if (!call.requireConnection()) return;
    // The sub-function goes in the header, and the reply is not read, so the caller gets no
    // result.
    sendHeaderRequest(REQ_CODE_90, call.operation(), kSrvOpt1);
}

void ZenSrvOpt2(plat::Frame& frame) { serverOptionText(frame, kSrvOpt2); }
void ZenSrvOpt3(plat::Frame& frame) { serverOptionText(frame, kSrvOpt3); }

const plat::Module& sessionInfoModule() {
    // Built once, on the first call, and kept until the process ends, so the returned reference
    // stays valid. A new function needs an entry here to be published under its name.
    static const plat::Module module{"ZENSESINFO",
                                     {
                                         {"ZenIsConnected", &ZenIsConnected, plat::kSymPublic},
                                         {"ZenSesReset", &ZenSesReset, plat::kSymPublic},
                                         {"ZenSessId", &ZenSessId, plat::kSymPublic},
                                         {"ZenSrvId", &ZenSrvId, plat::kSymPublic},
                                         {"ZenClntId", &ZenClntId, plat::kSymPublic},
                                         {"ZenRddUser", &ZenRddUser, plat::kSymPublic},
                                         {"ZenDbsUser", &ZenDbsUser, plat::kSymPublic},
                                         {"ZenGetCS", &ZenGetCS, plat::kSymPublic},
                                         {"ZenGetNet", &ZenGetNet, plat::kSymPublic},
                                         {"ZenGetNode", &ZenGetNode, plat::kSymPublic},
                                         {"ZenGetSock", &ZenGetSock, plat::kSymPublic},
                                         {"ZenFltOnSrv", &ZenFltOnSrv, plat::kSymPublic},
                                         {"ZenSrvErrNo", &ZenSrvErrNo, plat::kSymPublic},
                                         {"ZenSrvErrTx", &ZenSrvErrTx, plat::kSymPublic},
                                         {"ZenSrvOS", &ZenSrvOS, plat::kSymPublic},
                                         {"ZenSrvBld1", &ZenSrvBld1, plat::kSymPublic},
                                         {"ZenSrvBld2", &ZenSrvBld2, plat::kSymPublic},
                                         {"ZenSrvVMaj", &ZenSrvVMaj, plat::kSymPublic},
                                         {"ZenSrvVMin", &ZenSrvVMin, plat::kSymPublic},
                                         {"ZenSrvVSub", &ZenSrvVSub, plat::kSymPublic},
                                         {"ZenSrvVBfx", &ZenSrvVBfx, plat::kSymPublic},
                                         {"ZenSrvVPth", &ZenSrvVPth, plat::kSymPublic},
                                         {"ZenSrvFlg4", &ZenSrvFlg4, plat::kSymPublic},
                                         {"ZenSrvFlg5", &ZenSrvFlg5, plat::kSymPublic},
                                         {"ZenSrvVal1", &ZenSrvVal1, plat::kSymPublic},
                                         {"ZenSrvVal2", &ZenSrvVal2, plat::kSymPublic},
                                         {"ZenSrvVal3", &ZenSrvVal3, plat::kSymPublic},
                                         {"ZenSrvKind", &ZenSrvKind, plat::kSymPublic},
                                         {"ZenSrvInfo1", &ZenSrvInfo1, plat::kSymPublic},
                                         {"ZenSrvInfo2", &ZenSrvInfo2, plat::kSymPublic},
                                         {"ZenCltOS", &ZenCltOS, plat::kSymPublic},
                                         {"ZenSrvDate", &ZenSrvDate, plat::kSymPublic},
                                         {"ZenSrvDay", &ZenSrvDay, plat::kSymPublic},
                                         {"ZenSrvTime", &ZenSrvTime, plat::kSymPublic},
                                         {"ZenDateTm", &ZenDateTm, plat::kSymPublic},
                                         {"ZenDiscTm", &ZenDiscTm, plat::kSymPublic},
                                         {"ZenLgFlags", &ZenLgFlags, plat::kSymPublic},
                                         {"ZenChgPwd", &ZenChgPwd, plat::kSymPublic},
                                         {"ZenSrvStat", &ZenSrvStat, plat::kSymPublic},
                                         {"ZenSrvOpt1", &ZenSrvOpt1, plat::kSymPublic},
                                         {"ZenSrvOpt2", &ZenSrvOpt2, plat::kSymPublic},
                                         {"ZenSrvOpt3", &ZenSrvOpt3, plat::kSymPublic},
                                     }};
    return module;
}

} // namespace zen
