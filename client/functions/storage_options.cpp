// Table storage and index-creation options (see storage_options.h).
#include "client/functions/storage_options.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/functions/function_call.h"
#include "client/session/comm_buffers.h"
#include "client/session/wire_constants.h"

namespace zen {
namespace {

// Lets a script set table and index creation options by checking its arguments and then putting
// the value in one of three places. Storage numbers, the tablespace name, the temporary-table pair
// and the index key length go into the calling thread's record, so other threads do not see them.
// The character-index flag, numeric key length, memo kind and create flag go into the process-wide
// settings, where they are atomics. Partition clauses are kept nowhere here but sent to the server
// at once. The public functions for the storage numbers are thin wrappers that hand a range and a
// setter to a shared helper.
constexpr double kNotGiven = -1;
constexpr double kPercentMax = 100;
constexpr double kExtentsMax = 121;
// Both int32 limits are exact as doubles, so a range check made on the unconverted number is
// correct right up to its ends.
constexpr double kInt32Max = std::numeric_limits<int32_t>::max();
constexpr double kInt32Min = std::numeric_limits<int32_t>::min();
// The longest tablespace name (the field holds it and its terminator).
constexpr size_t kTablespaceMax = 29;
constexpr int32_t kMemoKindMin = 1;
constexpr int32_t kMemoKindMax = 4;
// Stored by ZenNIPrec when it is called without an argument.
constexpr uint16_t kDefaultNumericKeyLength = 4;
// A partition clause this long or longer is refused; a shorter one that
// does not fit grows the buffers to its length plus this room.
constexpr size_t kPartitionClauseLimit = 19777;
// Covers the 22 bytes before the payload and the one extra byte of the fit test, with 200 to
// spare. The longest clause that may grow the buffers, 19776 bytes, asks for 19999.
constexpr uint32_t kPartitionGrowthRoom = 223;

// One numeric argument within [low, high] (the full value is checked), then
// set(thread record, whole value).
template <typename Set>
void storageNumber(plat::Frame& frame, uint16_t operationKey, double low, double high, Set set) {
    PublicCall call(operationKey);
    // The check comes before the conversion to a whole number, so with a limit of 100 a value of
    // 100.5 is refused instead of being cut to 100. It also keeps the setters' narrowing casts
    // within their field types.
    if (!oneNumber(frame) || !numberIn(frame.arg(1), low, high)) return call.badArgument();
    ZenThreadState* state = ZenThreadGetLocalStorage();
    // The record is created on first use, and a failure to get it has already been raised, so the
    // call just ends.
    if (!state) return;
    set(state->storageBlock, frame.arg(1).asInt());
}

// -1..high, but not 0 (the extents counts).
template <typename Set>
void extentsNumber(plat::Frame& frame, uint16_t operationKey, Set set) {
    PublicCall call(operationKey);
    // The whole value is what is stored: 0.5 would store the excluded 0.
    if (!oneNumber(frame) || !numberIn(frame.arg(1), kNotGiven, kExtentsMax) || frame.arg(1).asInt() == 0) {
        return call.badArgument();
    }
    ZenThreadState* state = ZenThreadGetLocalStorage();
    if (!state) return;
    set(state->storageBlock, frame.arg(1).asInt());
}

void tablespace(plat::Frame& frame, uint16_t operationKey) {
    PublicCall call(operationKey);
    if (frame.count() > 1 || (frame.count() == 1 && !frame.arg(1).isString())) return call.badArgument();
    ZenThreadState* state = ZenThreadGetLocalStorage();
    if (!state) return;
    char* name = state->storageBlock.tablespace;
    std::memset(name, 0, sizeof state->storageBlock.tablespace);
    if (frame.count() == 0) return;
    const std::string& given = frame.arg(1).asString();
    // Too long, or holding a NUL that would end it early: the name stays empty.
    if (given.size() > kTablespaceMax || holdsNul(given)) return call.badArgument();
    std::memcpy(name, given.data(), given.size());
}

// Resets the storage block only: the temporary-table options and the index key length in the same
// thread record keep their values.
void storageReset() {
    PublicCall call(msg::kNone);
    ZenThreadState* state = ZenThreadGetLocalStorage();
    if (state) resetStorageBlock(state->storageBlock);
}

void partitionClause(plat::Frame& frame, uint16_t operationKey, uint16_t code) {
    PublicCall call(operationKey);
    // The clause travels NUL-terminated.
    if (frame.count() >= 1 && (!frame.arg(1).isString() || holdsNul(frame.arg(1).asString())))
        return call.badArgument();
    const std::string clause = frame.count() >= 1 ? frame.arg(1).asString() : std::string();
    CommBuffers& buffers = commBuffers();
    if (uint64_t{kOffPayload} + clause.size() + 1 > buffers.size) {
        if (clause.size() >= kPartitionClauseLimit) return call.limitExceeded(msg::kDetSQLStatementLength);
        // Without buffers there is no session: the request is refused as the
        // exchange refuses it, with nothing written and nothing raised.
        if (!buffers.request) return;
        if (comBuffEnsure(static_cast<uint32_t>(clause.size()) + kPartitionGrowthRoom, operationKey) != 0) return;
    }
    RequestWriter w(operationKey);
    w.setParamA(0);
    w.text(clause);
    sendFunctionRequest(code, w);
}

} // namespace

void OraStPctFr(plat::Frame& frame) {
    storageNumber(frame, msg::kOpOraStPctFr, kNotGiven, kPercentMax,
                  [](StorageBlock& b, int64_t v) { b.pctFree = static_cast<int16_t>(v); });
}
void OraStPctUd(plat::Frame& frame) {
    storageNumber(frame, msg::kOpOraStPctUd, kNotGiven, kPercentMax,
                  [](StorageBlock& b, int64_t v) { b.pctUsed = static_cast<int16_t>(v); });
}
void OraStPctIc(plat::Frame& frame) {
    storageNumber(frame, msg::kOpOraStPctIc, kNotGiven, kPercentMax,
                  [](StorageBlock& b, int64_t v) { b.pctIncrease = static_cast<int16_t>(v); });
}
void OraStEIntl(plat::Frame& frame) {
    storageNumber(frame, msg::kOpOraStEIntl, kNotGiven, kInt32Max,
                  [](StorageBlock& b, int64_t v) { b.initialExtent = static_cast<int32_t>(v); });
}
void OraStENext(plat::Frame& frame) {
    storageNumber(frame, msg::kOpOraStENext, kNotGiven, kInt32Max,
                  [](StorageBlock& b, int64_t v) { b.nextExtent = static_cast<int32_t>(v); });
}
// Shares the extents check with OraStEMax, but the two values are not compared with each other.
void OraStEMin(plat::Frame& frame) {
    extentsNumber(frame, msg::kOpOraStEMin, [](StorageBlock& b, int64_t v) { b.minExtents = static_cast<int16_t>(v); });
}
void OraStEMax(plat::Frame& frame) {
    extentsNumber(frame, msg::kOpOraStEMax, [](StorageBlock& b, int64_t v) { b.maxExtents = static_cast<int16_t>(v); });
}

// Both names write the same field, so the later call wins whichever name was used.
void ZenStTbsp(plat::Frame& frame) { tablespace(frame, msg::kOpZenStTbsp); }
void OraStTbsp(plat::Frame& frame) { tablespace(frame, msg::kOpOraStTbsp); }

void OraStReset(plat::Frame&) { storageReset(); }
void ZenStReset(plat::Frame&) { storageReset(); }

void ZenTabTemp(plat::Frame& frame) {
    PublicCall call(msg::kOpZenTabTemp);
    if (frame.count() < 1 || frame.count() > 2 || !frame.arg(1).isLogical() ||
        (frame.count() == 2 && !frame.arg(2).isLogical())) {
        return call.badArgument();
    }
    ZenThreadState* state = ZenThreadGetLocalStorage();
    if (!state) return;
    state->tempTableOptions[0] = frame.arg(1).asLogical() ? 1 : 0;
    // Cleared first so that a one-argument call does not inherit the second option of an earlier
    // call: true, true followed by true alone leaves 1 and 0.
    state->tempTableOptions[1] = 0;
    if (frame.count() == 2) state->tempTableOptions[1] = frame.arg(2).asLogical() ? 1 : 0;
}

// Accepts the whole int32 range, zero and negatives included, and stores the number without
// interpreting it.
void ZenIdxLen(plat::Frame& frame) {
    PublicCall call(msg::kOpZenIdxLen);
    if (!oneNumber(frame) || !numberIn(frame.arg(1), kInt32Min, kInt32Max)) return call.badArgument();
    ZenThreadState* state = ZenThreadGetLocalStorage();
    if (state) state->indexKeyLength = static_cast<int32_t>(frame.arg(1).asInt());
}

void ZenChrIdxT(plat::Frame& frame) {
    PublicCall call(msg::kOpZenChrIdxT);
    if (!oneNumber(frame)) return call.badArgument();
    const double v = frame.arg(1).asDouble();
    // Compared as a double, so 0.5 is refused as well as 2, and the cast below is exact.
    if (v != 0 && v != 1) return call.badArgument();
    zenSettings().chrIdxT.store(static_cast<uint16_t>(v));
}

void ZenNIPrec(plat::Frame& frame) {
    PublicCall call(msg::kOpZenNIPrec);
    // No argument means restore the default here, unlike ZenMemType and ZenLogAsN2, where it means
    // read the current value.
    if (frame.count() == 0) {
        zenSettings().nIPrec.store(kDefaultNumericKeyLength);
        return;
    }
    if (!oneNumber(frame)) return call.badArgument();
    zenSettings().nIPrec.store(static_cast<uint16_t>(frame.arg(1).asInt()));
}

void ZenMemType(plat::Frame& frame) {
    PublicCall call(msg::kOpZenMemType);
    std::atomic<int32_t>& kind = zenSettings().memType;
    if (frame.count() == 0) {
        frame.ret(plat::Item::integer(kind.load()));
        return;
    }
    if (!oneNumber(frame) || !numberIn(frame.arg(1), kMemoKindMin, kMemoKindMax)) return call.badArgument();
    kind.store(static_cast<int32_t>(frame.arg(1).asInt()));
    // Answers the kind just stored, not the one before; a caller that wants to restore the old
    // kind must first read it with a call without arguments.
    frame.ret(plat::Item::integer(kind.load()));
}

// The result type depends on the call: reading answers a logical, setting answers the integer 0 or
// 1.
void ZenLogAsN2(plat::Frame& frame) {
    PublicCall call(msg::kOpZenLogAsN2);
    std::atomic<uint16_t>& option = zenSettings().logAsN2;
    if (frame.count() == 0) {
        frame.ret(plat::Item::logical(option.load() != 0));
        return;
    }
    if (!oneLogical(frame)) return call.badArgument();
    const uint16_t value = frame.arg(1).asLogical() ? 1 : 0;
    option.store(value);
    frame.ret(plat::Item::integer(value));
}

void OraTabPart(plat::Frame& frame) { partitionClause(frame, msg::kOpOraTabPart, REQ_TABLE_PARTITION); }
void OraIdxPart(plat::Frame& frame) { partitionClause(frame, msg::kOpOraIdxPart, REQ_INDEX_PARTITION); }

const plat::Module& storageOptionsModule() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. A new public function needs its own row here.
    static const plat::Module module{"ZENSTORAGE",
                                     {
                                         {"OraStPctFr", &OraStPctFr, plat::kSymPublic},
                                         {"OraStPctUd", &OraStPctUd, plat::kSymPublic},
                                         {"OraStPctIc", &OraStPctIc, plat::kSymPublic},
                                         {"OraStEIntl", &OraStEIntl, plat::kSymPublic},
                                         {"OraStENext", &OraStENext, plat::kSymPublic},
                                         {"OraStEMin", &OraStEMin, plat::kSymPublic},
                                         {"OraStEMax", &OraStEMax, plat::kSymPublic},
                                         {"ZenStTbsp", &ZenStTbsp, plat::kSymPublic},
                                         {"OraStTbsp", &OraStTbsp, plat::kSymPublic},
                                         {"OraStReset", &OraStReset, plat::kSymPublic},
                                         {"ZenStReset", &ZenStReset, plat::kSymPublic},
                                         {"ZenTabTemp", &ZenTabTemp, plat::kSymPublic},
                                         {"ZenIdxLen", &ZenIdxLen, plat::kSymPublic},
                                         {"ZenChrIdxT", &ZenChrIdxT, plat::kSymPublic},
                                         {"ZenNIPrec", &ZenNIPrec, plat::kSymPublic},
                                         {"ZenMemType", &ZenMemType, plat::kSymPublic},
                                         {"ZenLogAsN2", &ZenLogAsN2, plat::kSymPublic},
                                         {"OraTabPart", &OraTabPart, plat::kSymPublic},
                                         {"OraIdxPart", &OraIdxPart, plat::kSymPublic},
                                     }};
    return module;
}

} // namespace zen
