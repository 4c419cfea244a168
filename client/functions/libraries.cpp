// Server-side libraries, performance options and diagnostics (see
// libraries.h).
#include "client/functions/libraries.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "client/common/call_frame.h"
#include "client/common/errors.h"
#include "client/common/lock.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/driver/open_close.h"
#include "client/driver/work_area.h"
#include "client/functions/function_call.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/timer.h"
#include "client/session/wire_constants.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// Serves library, performance and information calls as one request and one reply in the session's
// shared buffers. A function that talks to the server checks its arguments first, claims the
// request, writes header values and payload, sends, and reads the reply while it still stands in
// the buffers. The three srvLib operations hold the library exchanges, and the public library
// functions only convert arguments and results around them. Zero handles and answers from the
// server leave an error code in one atomic shared by load, unload and ZenLibErr. ZenPerfRec,
// ZenSetKWT and ZenLogTVal keep their values in the client's settings.
constexpr uint32_t kLibGrowthRoom = 32;
constexpr size_t kLibInputMax = 0xFFFF;
// The first two texts of ZenSetInfo are cut to this many bytes; the third may have
// kInfoLongTextMax.
constexpr size_t kInfoShortTextMax = 32;
constexpr size_t kInfoLongTextMax = 128;
constexpr size_t kInfoNumbersAt = kOffPayload;   // three i32
// The texts follow the three numbers, which take 3 * 4 = 12 bytes of the payload.
constexpr size_t kInfoTextsAt = kOffPayload + 12; // three NUL-terminated texts
// Shifted left by the text's index this gives 0x01, 0x02 and 0x04, and kInfoNumber1 gives 0x08,
// 0x10 and 0x20, so the six presence bits never overlap.
constexpr uint32_t kInfoText1 = 0x01;
constexpr uint32_t kInfoNumber1 = 0x08;

// Atomic because lastLibError() reads it without the library lock. A successful load or unload
// does not reset it.
std::atomic<int32_t> g_lastLibError{0};

// Grows the buffers to size bytes for a library request; false, with the
// error raised or (without buffers, so without a session) nothing raised,
// when they cannot hold it.
bool libraryRoom(uint32_t size, uint16_t operationKey) {
    CommBuffers& buffers = commBuffers();
    if (!buffers.request) return false;
    if (size <= buffers.size) return true;
    return comBuffEnsure(size, operationKey) == 0;
}

// Sends a header-only request for the work area; answers the exchange's
// answer.
int16_t areaRequest(uint16_t code, uint16_t operationKey, const ZenWorkArea* area) {
    // The request carries the area number less one: area 1 travels as 0.
    return sendFunctionRequest(code, RequestWriter(operationKey), static_cast<int16_t>(area->areaNo - 1));
}

// ZenPerfRec's and ZenSetKWT's argument: none, one logical, or more (which
// set nothing). False after the error for one that is not a logical.
bool optionalLogical(const plat::Frame& frame, bool& given, bool& value) {
    given = false;
    if (frame.count() != 1) return true;
    if (!frame.arg(1).isLogical()) return false;
    given = true;
    value = frame.arg(1).asLogical();
    return true;
}

} // namespace

int32_t lastLibError() { return g_lastLibError.load(); }
void testing::resetLastLibError() { g_lastLibError.store(0); }

// Sends the name with bufferSize as paramB and takes the handle from the low 16 bits of the
// reply's paramB. An answer of 0 covers both a request that failed on the way and a load the
// server refused; only the second can change the last library error.
uint16_t srvLibLoad(const std::string& name, uint16_t bufferSize) {
    LibraryLockGuard lock;
    // Widened to 32 bits before the addition: 65535 + 32 is 65567, which would wrap to 31 in 16
    // bits and ask for far too little room.
    if (bufferSize != 0 && !libraryRoom(uint32_t{bufferSize} + kLibGrowthRoom, msg::kOpZenLoadLib)) return 0;
    // The name grows the buffers too: the writer makes room before it.
    if (!libraryRoom(kOffPayload + static_cast<uint32_t>(name.size()) + 1 + kLibGrowthRoom, msg::kOpZenLoadLib))
        return 0;
    RequestWriter w(msg::kOpZenLoadLib);
    if (!w.ok() || !w.setParamB(bufferSize) || !w.text(name)) return 0;
    if (sendFunctionRequest(REQ_LIB_LOAD, w) != 0) return 0;
    FunctionReply reply(msg::kOpZenLibLoad);
    uint32_t b = 0;
    if (!reply.resultB(b)) return 0;
    const uint16_t handle = static_cast<uint16_t>(b & 0xFFFF);
    if (handle == 0) {
        int32_t code = 0;
        // A reply too short to hold the code leaves the earlier one in place.
        if (reply.i32At(kOffPayload, code)) g_lastLibError.store(code);
    }
    return handle;
}

// Asks the server to unload the library and answers the low 16 bits of its result. Handle 0 is
// what a failed load answers, so it returns at once without a request and without touching the
// last error.
uint16_t srvLibFree(uint16_t handle) {
    LibraryLockGuard lock;
    if (handle == 0) return 0;
    if (sendHeaderRequest(REQ_LIB_FREE, msg::kOpZenLibFree, 0, handle) != 0) return 0;
    FunctionReply reply(msg::kOpZenLibFree);
    int32_t a = 0;
    if (!reply.resultA(a)) return 0;
    // The cast to unsigned comes before the mask, so a negative result keeps its low bits: -1
    // becomes 65535, not 0.
    const uint16_t answer = static_cast<uint16_t>(static_cast<uint32_t>(a) & 0xFFFF);
    if (answer == 0) {
        int32_t code = 0;
        if (reply.i32At(kOffPayload, code)) g_lastLibError.store(code);
    }
    return answer;
}

// Sends a 16-bit length and then the input bytes, with the function number in paramA and the
// handle in paramB. The answer is the length the server reported, which can be larger than the
// number of bytes copied, so a caller must bound it before using it on output. 0 stands for a
// failure as well as for an empty output.
uint16_t srvLibExec(uint16_t handle, uint16_t function, const uint8_t* input, uint16_t inputLength,
                    uint8_t* output, size_t capacity) {
    LibraryLockGuard lock;
    if (handle == 0) return 0;
    // The 2 is the length field before the input: 100 input bytes ask for kOffPayload + 2 + 100 +
    // 32.
    if (!libraryRoom(kOffPayload + 2u + inputLength + kLibGrowthRoom, msg::kOpZenLibExec)) return 0;
    RequestWriter w(msg::kOpZenLibExec);
    if (!w.ok() || !w.setParamA(function) || !w.setParamB(handle) || !w.u16(inputLength)) return 0;
    // Skipped for an empty input, so input may be null when inputLength is 0.
    if (inputLength != 0 && !w.bytes(input, inputLength)) return 0;
    if (sendFunctionRequest(REQ_LIB_EXEC, w) != 0) return 0;
    FunctionReply reply(msg::kOpZenLibExec);
    int32_t a = 0;
    if (!reply.resultA(a)) return 0;
    const uint16_t m = static_cast<uint16_t>(static_cast<uint32_t>(a) & 0xFFFF);
    if (output && capacity != 0) {
        // Never more than the reply holds after its header.
        const size_t held = reply.length() > kOffPayload ? reply.length() - kOffPayload : 0;
        // With m 500, a capacity of 200 and 300 bytes held, 200 are copied.
        const size_t k = std::min({size_t{m}, capacity, held});
        std::string bytes;
        if (k != 0 && reply.fixedText(kOffPayload, k, bytes)) std::memcpy(output, bytes.data(), k);
    }
    return m;
}

// --- Libraries -------------------------------------------------------------------

void ZenLibLoad(plat::Frame& frame) {
    PublicCall call(msg::kOpZenLibLoad);
    if (frame.count() < 1 || frame.count() > 2 || !frame.arg(1).isString() ||
        (frame.count() == 2 && !frame.arg(2).isNumber()) || holdsNul(frame.arg(1).asString())) {
        return call.badArgument();
    }
    const uint16_t size =
        frame.count() == 2 ? static_cast<uint16_t>(static_cast<uint64_t>(frame.arg(2).asInt()) & 0xFFFF) : 0;
    frame.ret(plat::Item::integer(srvLibLoad(frame.arg(1).asString(), size)));
}

// Answers what srvLibFree answers. The handle is cut to 16 bits first, so 65536 counts as handle 0
// and sends nothing.
void ZenLibFree(plat::Frame& frame) {
    PublicCall call(msg::kOpZenLibFree);
    if (!oneNumber(frame)) return call.badArgument();
    const uint16_t handle = static_cast<uint16_t>(static_cast<uint64_t>(frame.arg(1).asInt()) & 0xFFFF);
    frame.ret(plat::Item::integer(srvLibFree(handle)));
}

// Answers the output block as a string, which is empty when the call failed or the function gave
// no output.
void ZenLibExec(plat::Frame& frame) {
    PublicCall call(msg::kOpZenLibExec);
    if (frame.count() != 3 || !frame.arg(1).isNumber() || !frame.arg(2).isNumber() || !frame.arg(3).isString())
        return call.badArgument();
    const std::string& input = frame.arg(3).asString();
    // The length field has 16 bits: a longer input is refused.
    if (input.size() > kLibInputMax) return call.badArgument(msg::kDetParameterTooLong);
    const uint16_t handle = static_cast<uint16_t>(static_cast<uint64_t>(frame.arg(1).asInt()) & 0xFFFF);
    const uint16_t function = static_cast<uint16_t>(static_cast<uint64_t>(frame.arg(2).asInt()) & 0xFFFF);
    // The output is as long as the server says, within what the reply holds.
    std::vector<uint8_t> out(kLibInputMax);
    // The reported length has 16 bits, so a buffer of 65535 bytes is never the limit on what is
    // copied.
    const uint16_t m = srvLibExec(handle, function, reinterpret_cast<const uint8_t*>(input.data()),
                                  static_cast<uint16_t>(input.size()), out.data(), out.size());
    size_t held = 0;
    if (m != 0) {
        // Repeats srvLibExec's bound, because m is the reported length and not the copied one: m
        // 1000 with 300 bytes held gives a string of 300. This reads the same reply again, so no
        // other request may be sent between the call and this line.
        const size_t length = replyReader().length();
        held = std::min<size_t>(m, length > kOffPayload ? length - kOffPayload : 0);
    }
    frame.ret(plat::Item::string(std::string(reinterpret_cast<const char*>(out.data()), held)));
}

// Like ZenLibExec, but the output goes into the string the caller passes by reference as argument
// 5, and the return value is the reported length. That string keeps its size, and bytes past the
// copied part keep their old content, so the caller needs the returned number to know how much is
// output.
void ZenLibExe2(plat::Frame& frame) {
    PublicCall call(msg::kOpZenLibExe2);
    if (frame.count() != 6 || !frame.arg(1).isNumber() || !frame.arg(2).isNumber() || !frame.arg(3).isString() ||
        !frame.isByRef(3) || !frame.arg(4).isNumber() || !frame.arg(5).isString() || !frame.isByRef(5) ||
        !frame.arg(6).isNumber()) {
        return call.badArgument();
    }
    const std::string& input = frame.arg(3).asString();
    const int64_t wanted = frame.arg(4).asInt();
    // The length asked for is held within the string: 10 wanted of a 4-byte input sends 4, and a
    // negative number sends 0.
    const size_t n = wanted <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(wanted), input.size());
    // Tested on the cut length, so a string of 100000 bytes passes when only 500 of them are
    // wanted.
    if (n > kLibInputMax) return call.badArgument(msg::kDetParameterTooLong);
    const int64_t cap = frame.arg(6).asInt();
    // A copy is filled, so the caller's variable changes only through the store below.
    std::string output = frame.arg(5).asString();
    // The output string is never enlarged: a stated capacity of 200 on a 50-byte string counts as
    // 50.
    const size_t capacity = cap <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(cap), output.size());
    const uint16_t handle = static_cast<uint16_t>(static_cast<uint64_t>(frame.arg(1).asInt()) & 0xFFFF);
    const uint16_t function = static_cast<uint16_t>(static_cast<uint64_t>(frame.arg(2).asInt()) & 0xFFFF);
    const uint16_t m = srvLibExec(handle, function, reinterpret_cast<const uint8_t*>(input.data()),
                                  static_cast<uint16_t>(n), reinterpret_cast<uint8_t*>(output.data()), capacity);
    if (m != 0 && capacity != 0) frame.store(5, plat::Item::string(std::move(output)));
    frame.ret(plat::Item::integer(m));
}

void ZenLibErr(plat::Frame& frame) {
    LibraryLockGuard lock;
    frame.ret(plat::Item::integer(lastLibError()));
}

// --- Performance -----------------------------------------------------------------

void ZenPerfMod(plat::Frame& frame) {
    PublicCall call(msg::kOpZenPerfMod);
    if (!call.requireConnection()) return;
    ZenWorkArea* area = currentRemoteArea();
    if (!area) return call.badArgument(msg::kDescWorkareaNotInitialized);
    // Claimed after the connection and the work area are checked, so a refused call never gets
    // this far.
    if (!call.claimRequest()) return;
    if (areaRequest(REQ_PERF_MODE, msg::kOpZenPerfMod, area) != 0) return;
    FunctionReply reply(msg::kOpZenPerfMod);
    int32_t a = 0;
    if (!reply.resultA(a)) return;
    // Only the low 16 bits decide: a result of 0x10000 is false.
    frame.ret(plat::Item::logical((static_cast<uint32_t>(a) & 0xFFFF) != 0));
}

// Answers the server's record count plus the rows this client has added to the work area but not
// yet sent.
void ZenPerfRC(plat::Frame& frame) {
    PublicCall call(msg::kOpZenPerfRC);
    if (!call.requireConnection()) return;
    ZenWorkArea* area = currentRemoteArea();
    if (!area) return call.badArgument(msg::kDescWorkareaNotInitialized);
    if (!call.claimRequest()) return;
    if (areaRequest(REQ_PERF_RECCOUNT, msg::kOpZenPerfRC, area) != 0) return;
    FunctionReply reply(msg::kOpZenPerfRC);
    int32_t count = 0;
    if (!reply.i32At(kOffPayload, count)) return;
    // 64 bits, so the additions cannot overflow a count near the 32-bit limit.
    int64_t total = count;
    // The exchange can release the work area, so its fields are read only after this test; the
    // server's count is answered either way.
    if (!isReleased(area)) {
        if (area->appendPending) ++total;
        // With 100 records on the server, one append pending and 5 rows cached by a batch append,
        // the total is 106.
        if (area->flags1 & kAreaBatchAppend) total += area->rowsCached;
    }
    frame.ret(plat::Item::longNum(total));
}

void ZenPerfRec(plat::Frame& frame) {
    PublicCall call(msg::kOpZenPerfRec);
    std::atomic<uint16_t>& option = zenSettings().perfRec;
    // Set before the argument is checked, so the value from before the call is answered even when
    // the argument is refused.
    frame.ret(plat::Item::logical(option.load() != 0));
    bool given = false, value = false;
    if (!optionalLogical(frame, given, value)) return call.badArgument();
    if (given) option.store(value ? 1 : 0);
}

void ZenSetKWT(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSetKWT);
    std::atomic<uint16_t>& option = zenSettings().setKWT;
    frame.ret(plat::Item::logical(option.load() != 0));
    bool given = false, value = false;
    if (!optionalLogical(frame, given, value)) return call.badArgument();
    // Stored before the request is claimed, so the setting holds even if nothing can be sent.
    if (given) option.store(value ? 1 : 0);
    if (!call.claimRequest()) return;
    // Sends the value now in force, also when the call only asked for it. The outcome is not used,
    // as the return value is already set.
    sendHeaderRequest(REQ_KEEP_WRITE, msg::kOpZenSetKWT, option.load());
}

// --- Diagnostics -----------------------------------------------------------------

void ZenLogTVal(plat::Frame& frame) {
    PublicCall call(msg::kOpZenLogTVal);
    std::atomic<uint16_t>& option = zenSettings().logTVal;
    // A plain query is answered from the setting and sends nothing.
    if (frame.count() == 0) {
        frame.ret(plat::Item::integer(option.load()));
        return;
    }
    if (!oneNumber(frame)) return call.badArgument();
    const uint16_t low = static_cast<uint16_t>(static_cast<uint64_t>(frame.arg(1).asInt()) & 0xFFFF);
    // A request that cannot be claimed, built or sent does not stop the setting from being stored
    // below.
    if (call.claimRequest()) {
        RequestWriter w(msg::kOpZenLogTVal);
        if (w.ok() && w.u16(low)) sendFunctionRequest(REQ_LOG_VALUE, w);
    }
    option.store(low);
    // Answers the argument as it was passed, not the stored part: 65537 stores 1 and returns
    // 65537.
    frame.ret(frame.arg(1));
}

// Ignores its arguments and makes no call object, so nothing is claimed or sent for the pause.
void ZenSleep(plat::Frame&) { sleepOneMs(); }

void ZenSetInfo(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSetInfo);
    if (!call.requireConnection()) return;
    if (frame.count() == 0) return call.badArgument();
    uint32_t mask = 0;
    std::string texts[3];
    int32_t numbers[3] = {0, 0, 0};
    const size_t textMax[3] = {kInfoShortTextMax, kInfoShortTextMax, kInfoLongTextMax};
    for (int i = 0; i < 3; ++i) {
        // Texts are arguments 1 to 3 and numbers 4 to 6. For i = 1 these are arguments 2 and 5,
        // with mask bits 0x02 and 0x10. An argument of another type is passed over and leaves its
        // bit clear.
        const int textAt = i + 1;
        if (frame.count() >= textAt && frame.arg(textAt).isString()) {
            mask |= kInfoText1 << i;
            texts[i] = frame.arg(textAt).asString().substr(0, textMax[i]);
            // A text ends at its first NUL on the wire.
            texts[i] = texts[i].substr(0, texts[i].find('\0'));
        }
        const int numberAt = i + 4;
        if (frame.count() >= numberAt && frame.arg(numberAt).isNumber()) {
            mask |= kInfoNumber1 << i;
            numbers[i] = static_cast<int32_t>(static_cast<uint64_t>(frame.arg(numberAt).asInt()));
        }
    }
    // Nothing usable was passed, so the call ends without a request or an error.
    if (mask == 0) return;
    if (!call.claimRequest()) return;
    RequestWriter w(msg::kOpZenSetInfo);
    if (!w.ok() || !w.setParamA(mask)) return;
    // All three numbers travel, with zeros for absent ones, so the texts start at a fixed place.
    // The mask tells a number given as 0 from one that was not given.
    for (int i = 0; i < 3; ++i) {
        if (!((mask & (kInfoNumber1 << i)) ? w.i32(numbers[i]) : w.zeros(4))) return;
    }
    for (const std::string& t : texts) {
        if (!w.text(t)) return;
    }
    sendFunctionRequest(REQ_SET_INFO, w);
}

void ZenGetInfo(plat::Frame& frame) {
    PublicCall call(msg::kOpZenGetInfo);
    if (!call.requireConnection()) return;
    if (frame.count() == 0 || !frame.arg(1).isNumber()) return call.badArgument();
    const bool idGiven = frame.count() >= 2 && frame.arg(2).isNumber();
    // The server id may be left out only while the session's own id is -1; then -1 is sent in its
    // place.
    if (session().server.serverId != -1 && !idGiven) return call.badArgument(msg::kDetNeedToSpecifyZentrelID);
    const int32_t serverId = idGiven ? static_cast<int32_t>(static_cast<uint64_t>(frame.arg(2).asInt())) : -1;
    const uint32_t key = static_cast<uint32_t>(static_cast<uint64_t>(frame.arg(1).asInt()));
    if (!call.claimRequest()) return;
    if (sendHeaderRequest(REQ_GET_INFO, msg::kOpZenGetInfo, static_cast<uint32_t>(serverId), key) != 0) return;
    FunctionReply reply(msg::kOpZenGetInfo);
    int32_t present = 0;
    if (!reply.resultA(present)) return;
    // No value is kept under this key: the answer is false and the by-reference arguments stay as
    // they were.
    if (present == 0) {
        frame.ret(plat::Item::logical(false));
        return;
    }
    // The numbers are read before anything is stored, so a reply too short for them changes none
    // of the caller's variables.
    int32_t numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (!reply.i32At(kInfoNumbersAt + 4u * i, numbers[i])) return;
    }
    // Each text up to its NUL, never beyond the end of the reply.
    ByteReader r = replyReader();
    std::string texts[3];
    r.seek(kInfoTextsAt);
    for (std::string& t : texts) {
        // A reply that ends early leaves the remaining texts empty.
        if (r.remaining() == 0) break;
        r.text(t, r.remaining());
    }
    for (int i = 0; i < 3; ++i) {
        // Texts go to arguments 3 to 5 and numbers to 6 to 8; one that is missing or not passed by
        // reference is skipped.
        if (frame.count() >= 3 + i && frame.isByRef(3 + i)) frame.store(3 + i, plat::Item::string(texts[i]));
        if (frame.count() >= 6 + i && frame.isByRef(6 + i)) frame.store(6 + i, plat::Item::integer(numbers[i]));
    }
    frame.ret(plat::Item::logical(true));
}

// The module is built on the first call and lives until the program ends, so libraryModules() can
// hand out its address.
const plat::Module& librariesModule() {
    static const plat::Module module{"ZENSRVLIB",
                                     {
                                         {"ZENLIBLOAD", &ZenLibLoad, plat::kSymPublic},
                                         {"ZENLIBFREE", &ZenLibFree, plat::kSymPublic},
                                         {"ZENLIBEXEC", &ZenLibExec, plat::kSymPublic},
                                         {"ZENLIBEXE2", &ZenLibExe2, plat::kSymPublic},
                                         {"ZENLIBERR", &ZenLibErr, plat::kSymPublic},
                                         {"ZENPERFMOD", &ZenPerfMod, plat::kSymPublic},
                                         {"ZENPERFRC", &ZenPerfRC, plat::kSymPublic},
                                         {"ZENPERFREC", &ZenPerfRec, plat::kSymPublic},
                                         {"ZENSETKWT", &ZenSetKWT, plat::kSymPublic},
                                         {"ZENLOGTVAL", &ZenLogTVal, plat::kSymPublic},
                                         {"ZENSLEEP", &ZenSleep, plat::kSymPublic},
                                         {"ZENSETINFO", &ZenSetInfo, plat::kSymPublic},
                                         {"ZENGETINFO", &ZenGetInfo, plat::kSymPublic},
                                     }};
    return module;
}

} // namespace zen
