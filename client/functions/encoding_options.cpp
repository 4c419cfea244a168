// SQL and encoding options (see encoding_options.h).
#include "client/functions/encoding_options.h"

#include <cstdint>
#include <limits>
#include <string>

#include "client/common/codepage.h"
#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/functions/function_call.h"
#include "client/session/comm_buffers.h"
#include "client/session/wire_constants.h"

namespace zen {
namespace {

// Reads and changes SQL and encoding settings, some held only in the client's atomic settings and
// some agreed with the server. A typical call checks its arguments, sends request 85 or 98 through
// the helpers below, and touches the stored setting only when the send answers 0. Functions that
// report a setting put the old value in the frame before any check, so every early return still
// answers it. The switch functions put false there first and replace it from the server's reply.
// Two text helpers use no setting and no request; they convert through the active code page.
constexpr double kQueryPrecisionMax = 20;
constexpr double kCharPrecisionMax = 65535;
constexpr uint16_t kDbmsTypeMax = 6;
// Kept as double because numberIn compares the argument before it is converted: 4.5 is refused as
// above 4, where a conversion made first could have let it in as 4.
constexpr double kEncodingMin = 1;
constexpr double kEncodingMax = 4;
// Zero is accepted for the default column encoding alone; ZenSetSqlEnc starts at 1.
constexpr double kDefColEncodingMin = 0;
// The communication buffers may not have grown beyond this when
// compatibility mode is switched on.
constexpr uint32_t kCompatBufferLimit = 64000;
// Serves both as the output bytes reserved per source byte and as the step of the byte swap in
// toUtf16.
constexpr size_t kUtf16Unit = 2;

// The options of request 98.
constexpr uint32_t kOptSqlPTrm = 1;
constexpr uint32_t kOptRuleHnt = 2;
constexpr uint32_t kOptQlnComp = 3;
constexpr uint32_t kOptSqlEnc = 4;
constexpr uint32_t kOptQuery5 = 5;
constexpr uint32_t kOptSqlPTrmN = 6;

// Raises "ZEN" 1251 for a function that makes its first checks without the
// lock: it never waits for another thread's call to end. The raise writes
// no shared state (no dynamic message is involved).
void refuseUnlocked(uint16_t operationKey, uint16_t detailKey = msg::kNone) {
    raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, operationKey, detailKey);
}

// Request 98 with an option and its value; 0 on success.
int16_t setServerOption(uint16_t operationKey, uint32_t option, uint32_t value) {
    return sendHeaderRequest(REQ_SET_OPTION, operationKey, option, value);
}

// Request 85 with both DBMS options; 0 on success.
int16_t sendDbmsOptions(uint16_t operationKey, uint16_t dbType, int32_t maxRows) {
    // The request always carries both options, so a caller changing one must pass the stored value
    // of the other. With type 3 stored, MySQLMaxRc(500) sends 3 and 500; sending a zero for the
    // type would change it on the server as well.
    RequestWriter w(operationKey);
    w.setParamA(dbType);
    w.i32(maxRows);
    return sendFunctionRequest(REQ_DBMS_OPTION, w);
}

// ZenSqlPTrm, ZenRuleHnt, ZenSqlPTrmN: result false first, connection,
// argument, request 98, resultA as a logical.
void sqlSwitch(plat::Frame& frame, uint16_t operationKey, uint32_t option, bool numeric) {
    // False goes into the frame before the first check, so a missing connection, a bad argument, a
    // failed request and a short reply all answer false. The connection is tested before the
    // argument, so without one the argument is never looked at.
    PublicCall call(operationKey);
    frame.ret(plat::Item::logical(false));
    if (!call.requireConnection()) return;
    uint32_t value = 0;
    if (numeric) {
        if (!oneNumber(frame)) return call.badArgument();
        value = static_cast<uint32_t>(frame.arg(1).asInt());
    } else {
        if (!oneLogical(frame)) return call.badArgument();
        value = frame.arg(1).asLogical() ? 1 : 0;
    }
    if (setServerOption(operationKey, option, value) != 0) return;
    FunctionReply reply(operationKey);
    int32_t result = 0;
    // The answer is the server's resultA, not the value just sent; any non-zero result counts as
    // true.
    if (reply.resultA(result)) frame.ret(plat::Item::logical(result != 0));
}

// The checks ZenSetSqlEnc and ZenSetDefColEnc share, made without the
// lock; true with the new value when one was given and accepted.
bool encodingArgument(plat::Frame& frame, uint16_t operationKey, double low, uint16_t& value) {
    // Compatibility mode is tested before the argument count, so in that mode even a call without
    // arguments, which would only read the setting, raises the error.
    if (compatibilityMode()) {
        refuseUnlocked(operationKey, msg::kDetOperationNotAllowedInQuenletCompatibilityMode);
        return false;
    }
    // No argument means a plain read: false without an error, and the caller's answer, already in
    // the frame, stands.
    if (frame.count() == 0) return false;
    if (!oneNumber(frame)) {
        refuseUnlocked(operationKey);
        return false;
    }
    if (!numberIn(frame.arg(1), low, kEncodingMax)) {
        refuseUnlocked(operationKey, msg::kDetUnexpectedEncoding);
        return false;
    }
    // The range check above limits the number to 4 at most, so the cast to 16 bits loses nothing.
    // On every false return value is left untouched.
    value = static_cast<uint16_t>(frame.arg(1).asInt());
    return true;
}

// Converts the first argument from the active code page to UTF-16, high byte first unless
// lowByteFirst is set. A missing or non-text argument gives an empty string and no error; further
// arguments are ignored.
std::string toUtf16(const plat::Frame& frame, bool lowByteFirst) {
    if (frame.count() < 1 || !frame.arg(1).isString()) return std::string();
    const std::string& source = frame.arg(1).asString();
    std::string out(source.size() * kUtf16Unit, '\0');
    const size_t written =
        codePageToUtf16BE(activeCodePage(), reinterpret_cast<const uint8_t*>(source.data()), source.size(),
                          reinterpret_cast<uint8_t*>(out.data()), out.size());
    // The buffer was sized for the worst case, two bytes per source byte, so 3 source bytes
    // reserve 6. A multi-byte code page can need less, and the unused tail must be cut or it would
    // reach the caller as zero bytes.
    out.resize(written);
    if (lowByteFirst) {
        // Swaps each pair in place: the letter A goes from 00 41 to 41 00. Testing i + 1 keeps the
        // loop inside the text even for an odd length, and for an empty one.
        for (size_t i = 0; i + 1 < out.size(); i += kUtf16Unit) std::swap(out[i], out[i + 1]);
    }
    return out;
}

} // namespace

void ZenSetQP(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSetQP);
    if (!oneNumber(frame)) return call.badArgument();
    // Both ends are allowed, so 0 and 20 pass while 20.5 is refused. Checking before the cast
    // keeps a large number from wrapping into the range.
    if (!numberIn(frame.arg(1), 0, kQueryPrecisionMax)) return call.badArgument(msg::kDetQueryPrecision);
    zenSettings().setQP.store(static_cast<uint16_t>(frame.arg(1).asInt()));
}

void ZenSetPGCL(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSetPGCL);
    if (!oneNumber(frame)) return call.badArgument();
    // The upper limit is the largest 16-bit value, so whatever passes fits the setting.
    if (!numberIn(frame.arg(1), 0, kCharPrecisionMax)) return call.badArgument(msg::kDetQueryCharPrecision);
    zenSettings().setPGCL.store(static_cast<uint16_t>(frame.arg(1).asInt()));
}

void ZenSetSQLE(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSetSQLE);
    if (!oneNumber(frame)) return call.badArgument();
    const double v = frame.arg(1).asDouble();
    // Compared as a double, so 0.5 is refused rather than converted to 0 or 1; NaN differs from
    // both and is refused too.
    if (v != 0 && v != 1) return call.badArgument();
    zenSettings().setSQLE.store(static_cast<uint16_t>(v));
}

void ZenSetSqlT(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSetSqlT);
    if (!oneNumber(frame)) return call.badArgument();
    zenSettings().setSqlT.store(static_cast<uint16_t>(frame.arg(1).asInt()));
}

void MySQLDbTyp(plat::Frame& frame) {
    PublicCall call(msg::kOpMySQLDbTyp);
    ZenSettings& s = zenSettings();
    const uint16_t current = s.mySQLDbTyp.load();
    // Even after a successful change the caller gets the previous value, which lets it restore the
    // setting later.
    frame.ret(plat::Item::integer(current));
    if (frame.count() > 1 || (frame.count() == 1 && !frame.arg(1).isNumber())) return call.badArgument();
    if (frame.count() == 0) return;
    const uint16_t wanted = static_cast<uint16_t>(frame.arg(1).asInt());
    if (wanted > kDbmsTypeMax) return call.badArgument();
    // An unchanged value needs no request, so this path succeeds without a session.
    if (wanted == current) return;
    if (sendDbmsOptions(call.operation(), wanted, s.mySQLMaxRc.load()) == 0) s.mySQLDbTyp.store(wanted);
}

void MySQLMaxRc(plat::Frame& frame) {
    PublicCall call(msg::kOpMySQLMaxRc);
    ZenSettings& s = zenSettings();
    const int32_t current = s.mySQLMaxRc.load();
    frame.ret(plat::Item::integer(current));
    if (frame.count() > 1 || (frame.count() == 1 && !frame.arg(1).isNumber())) return call.badArgument();
    if (frame.count() == 0) return;
    const int32_t wanted = static_cast<int32_t>(frame.arg(1).asInt());
    if (wanted == current) return;
    // Only the row count is stored, since the type sent along was the one already held. A non-zero
    // answer leaves the setting as it was.
    if (sendDbmsOptions(call.operation(), s.mySQLDbTyp.load(), wanted) == 0) s.mySQLMaxRc.store(wanted);
}

void ZenSqlPTrm(plat::Frame& frame) { sqlSwitch(frame, msg::kOpZenSqlPTrm, kOptSqlPTrm, false); }
void ZenRuleHnt(plat::Frame& frame) { sqlSwitch(frame, msg::kOpZenRuleHnt, kOptRuleHnt, false); }
// Its argument error names ZenSqlPTrm.
void ZenSqlPTrmN(plat::Frame& frame) { sqlSwitch(frame, msg::kOpZenSqlPTrm, kOptSqlPTrmN, true); }

void ZenSqlOpt5(plat::Frame& frame) {
    PublicCall call(msg::kNone);
    frame.ret(plat::Item::logical(false));
    if (!call.requireConnection()) return;
    // The option is sent with value 0 because this call asks for a state and changes nothing in
    // the client's settings.
    if (setServerOption(call.operation(), kOptQuery5, 0) != 0) return;
    FunctionReply reply(call.operation());
    int32_t answered = 0;
    uint32_t value = 0;
    if (!reply.resultA(answered) || !reply.resultB(value)) return;
    // resultB counts only when resultA is exactly 1. A reply of 1 and 7 gives true, 1 and 0 gives
    // false, and 0 and 7 also gives false.
    if (answered == 1) frame.ret(plat::Item::logical(value != 0));
}

void ZenQlnComp(plat::Frame& frame) {
    frame.ret(plat::Item::logical(false));
    // Once compatibilityMode() answers true this refuses every call, an argument of false
    // included, so the mode cannot be switched off here.
    if (compatibilityMode()) {
        refuseUnlocked(msg::kOpZenQlnComp, msg::kDetOperationNotAllowedInQuenletCompatibilityMode);
        return;
    }
    PublicCall call(msg::kOpZenQlnComp);
    if (!call.requireConnection()) return;
    if (!oneLogical(frame)) return call.badArgument();
    const ZenThreadState* state = ZenThreadGetLocalStorage();
    // The switch is refused while this thread holds query text or SQL parameters, or once the
    // buffers exceed 64000 bytes; exactly 64000 still passes. A thread without state has no
    // pending query, so only the buffer size matters for it. The test applies to true and false
    // alike.
    if ((state && (!state->queryText.empty() || !state->sqlParams.empty())) ||
        commBuffers().size > kCompatBufferLimit) {
        return call.limitExceeded(msg::kDetQuenletCompatibilityCanBeSetOnlyAt);
    }
    const uint16_t on = frame.arg(1).asLogical() ? 1 : 0;
    if (setServerOption(call.operation(), kOptQlnComp, on) != 0) return;
    // Stored as soon as the request succeeds, before the reply is read, so a reply too short for
    // resultA answers false although the setting has changed.
    zenSettings().qlnComp.store(on);
    FunctionReply reply(call.operation());
    int32_t result = 0;
    if (reply.resultA(result)) frame.ret(plat::Item::logical(result != 0));
}

void ZenSetSqlEnc(plat::Frame& frame) {
    std::atomic<uint16_t>& encoding = zenSettings().sqlEnc;
    const uint16_t current = encoding.load();
    frame.ret(plat::Item::integer(current));
    uint16_t wanted = 0;
    // A read, a refused argument and an unchanged value all end here, before PublicCall, and so
    // never wait for the library lock.
    if (!encodingArgument(frame, msg::kOpZenSetSqlEnc, kEncodingMin, wanted) || wanted == current) return;
    PublicCall call(msg::kOpZenSetSqlEnc);
    if (!call.requireConnection()) return;
    if (setServerOption(call.operation(), kOptSqlEnc, wanted) == 0) encoding.store(wanted);
}

// Purely local: no request and no connection are needed, so the new value is stored at once. The
// old one is returned.
void ZenSetDefColEnc(plat::Frame& frame) {
    std::atomic<uint16_t>& encoding = zenSettings().defColEnc;
    frame.ret(plat::Item::integer(encoding.load()));
    uint16_t wanted = 0;
    if (encodingArgument(frame, msg::kOpZenSetDefColEnc, kDefColEncodingMin, wanted)) encoding.store(wanted);
}

void ZenStrUcs2(plat::Frame& frame) { frame.ret(plat::Item::string(toUtf16(frame, false))); }
void ZenStrUcs2S(plat::Frame& frame) { frame.ret(plat::Item::string(toUtf16(frame, true))); }

const plat::Module& encodingOptionsModule() {
    // Every function a program may call by name needs an entry here; declaring it in the header
    // alone does not publish it.
    static const plat::Module module{"ZENSQLOPT",
                                     {
                                         {"ZenSetQP", &ZenSetQP, plat::kSymPublic},
                                         {"ZenSetPGCL", &ZenSetPGCL, plat::kSymPublic},
                                         {"ZenSetSQLE", &ZenSetSQLE, plat::kSymPublic},
                                         {"ZenSetSqlT", &ZenSetSqlT, plat::kSymPublic},
                                         {"MySQLDbTyp", &MySQLDbTyp, plat::kSymPublic},
                                         {"MySQLMaxRc", &MySQLMaxRc, plat::kSymPublic},
                                         {"ZenSqlPTrm", &ZenSqlPTrm, plat::kSymPublic},
                                         {"ZenRuleHnt", &ZenRuleHnt, plat::kSymPublic},
                                         {"ZenSqlPTrmN", &ZenSqlPTrmN, plat::kSymPublic},
                                         {"ZenSqlOpt5", &ZenSqlOpt5, plat::kSymPublic},
                                         {"ZenQlnComp", &ZenQlnComp, plat::kSymPublic},
                                         {"ZenSetSqlEnc", &ZenSetSqlEnc, plat::kSymPublic},
                                         {"ZenSetDefColEnc", &ZenSetDefColEnc, plat::kSymPublic},
                                         {"ZenStrUcs2", &ZenStrUcs2, plat::kSymPublic},
                                         {"ZenStrUcs2S", &ZenStrUcs2S, plat::kSymPublic},
                                     }};
    return module;
}

} // namespace zen
