// Work-area options and the row-cache settings (see cache_options.h).
#include "client/functions/cache_options.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>

#include "client/common/call_frame.h"
#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/thread_state.h"
#include "client/driver/names.h"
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

// Reads and changes the row-cache configuration at two writable levels, the defaults in
// zenSettings() and the calling thread's nextCacheCfg; an open area's own cacheCfg is only
// reported. Most cache functions are thin wrappers that pass an operation key, a level and a
// member pointer to a shared helper, which checks the arguments, stores the value and fills the
// frame's result. Size comes first on a level, because setting it overwrites the row counts and
// skip steps, and later values are cut to it. The other functions switch area, thread and lock
// options or answer from fields held locally; only ZenRfsRecc calls ExecCmd.
constexpr uint16_t kCacheSizeMin = 1;
constexpr uint16_t kCacheSizeMax = 100;
constexpr uint16_t kFlagsRequired = 0x0001;   // set on every default flags word
constexpr uint16_t kFlagsNeedingBit1 = 0x0006; // the flags 2 and 4 of a next-open flags word
constexpr double kLockTryMin = 1;
constexpr double kLockTryMax = 10000;
constexpr double kLockItvMin = 20;
constexpr double kLockItvMax = 30000;
constexpr size_t kDescendMax = 128;
constexpr size_t kSkipArguments = 3;

// A numeric argument as a whole number (a fraction dropped), within the
// range of a 64-bit integer.
int64_t whole(const plat::Item& item) {
    const double d = item.asDouble();
    // NaN is the one value that differs from itself. It must be caught here, since both range
    // tests below are false for it and it would reach asInt.
    if (!(d == d)) return 0;
    // The limit lies a little below the largest 64-bit integer (about 9.22e18), so the cast stays
    // defined; 1e300 comes back as 9.0e18 instead of overflowing.
    if (d >= 9.0e18) return static_cast<int64_t>(9.0e18);
    if (d <= -9.0e18) return static_cast<int64_t>(-9.0e18);
    return item.asInt();
}


// The current work area, or null after "ZEN" subcode with the detail.
ZenWorkArea* requireCurrent(uint16_t operationKey, uint16_t subcode, uint16_t detailKey) {
    ZenWorkArea* area = currentRemoteArea();
    // The error is already raised when null is returned, so a caller only has to stop, without
    // raising a second one.
    if (!area) raiseZenErrorNoArea(kSubsysZen, subcode, operationKey, detailKey);
    return area;
}

// The shared signature of the settings that both answer and change: no argument asks for the
// value, one number sets it. A second argument or a non-number makes it false.
bool noneOrOneNumber(const plat::Frame& frame) {
    return frame.count() == 0 || (frame.count() == 1 && frame.arg(1).isNumber());
}

// Size n on a level: seek and top/bottom rows 1, skip steps from n.
void setSizeOn(ZenCacheCfg& cfg, uint16_t n) {
    cfg.size = n;
    // A new size discards whatever row counts and steps were set before, so CaNxtSeek(5) followed
    // by CaNxtSize(10) leaves 1 seek row. Callers must give the size first.
    cfg.seekRows = 1;
    cfg.topBottomRows = 1;
    skipStepsForSize(n, cfg.skip);
}

// A row count (seek or top/bottom rows) read as signed 32 bits, raised to
// 1 and lowered to the size.
uint16_t rowsWithin(int64_t value, uint16_t size) {
    // Only the low 32 bits count, and their top bit is the sign: 4294967301 is read as 5, while
    // 3000000000 turns negative and ends as 1.
    int64_t v = static_cast<int32_t>(static_cast<uint32_t>(value));
    if (v < 1) v = 1;
    // The cut to the size runs last and wins over the minimum, so with size 0 the result is 0, not
    // 1.
    if (v > size) v = size;
    return static_cast<uint16_t>(v);
}

// Entry 0 is left out: it is a fixed 1 that the step calculations use as their lower bound, and
// callers can set only the three entries after it.
plat::Item skipArray(const ZenCacheCfg& cfg) {
    plat::ItemArray steps;
    for (int i = 1; i < 4; ++i) steps.push_back(plat::Item::integer(cfg.skip[i]));
    return plat::Item::array(std::move(steps));
}
plat::Item skipArray(const AreaCacheCfg& cfg) {
    plat::ItemArray steps;
    for (int i = 1; i < 4; ++i) steps.push_back(plat::Item::integer(cfg.skip[i]));
    return plat::Item::array(std::move(steps));
}

// The level belongs to the calling thread, so one thread's CaNxt settings do not touch another's.
// Null when the thread has no state; the helpers then return without a result.
ZenCacheCfg* nextLevel() {
    ZenThreadState* state = ZenThreadGetLocalStorage();
    return state ? &state->nextCacheCfg : nullptr;
}

// CaDefSize and CaNxtSize.
void sizeOn(plat::Frame& frame, uint16_t operationKey, ZenCacheCfg* cfg) {
    PublicCall call(operationKey);
    if (!noneOrOneNumber(frame)) return call.badArgument();
    // Tested after the arguments, so a wrong argument is reported even when the level is missing.
    if (!cfg) return;
    if (frame.count() == 0) {
        frame.ret(plat::Item::integer(cfg->size));
        return;
    }
    const int64_t n = whole(frame.arg(1));
    // The fraction is gone before this test: 100.9 counts as 100 and passes, 0.5 counts as 0 and
    // is refused. A refusal leaves the level untouched, and a value that passes fits the 16-bit
    // cast below.
    if (n < kCacheSizeMin || n > kCacheSizeMax) return call.badArgument(msg::kDetCacheSize);
    // Must be read before setSizeOn overwrites it, because the caller gets the old size back, for
    // instance to restore it later. Restoring the size alone does not bring back the old rows and
    // steps.
    const uint16_t previous = cfg->size;
    setSizeOn(*cfg, static_cast<uint16_t>(n));
    frame.ret(plat::Item::integer(previous));
}

// CaDefSeek, CaNxtSeek, CaDefTBot and CaNxtTBot: needSize refuses a value
// while the level's size is not given.
void rowsOn(plat::Frame& frame, uint16_t operationKey, ZenCacheCfg* cfg, uint16_t ZenCacheCfg::*rows,
            bool needSize) {
    PublicCall call(operationKey);
    if (!noneOrOneNumber(frame)) return call.badArgument();
    if (!cfg) return;
    const uint16_t previous = cfg->*rows;
    if (frame.count() == 1) {
        // With size 0 rowsWithin would turn every value into 0, so the next-open level demands its
        // size first. The query form without an argument still works.
        if (needSize && cfg->size == 0) return call.badArgument(msg::kDetFirstCallCaNxtSize);
        // With size 10, an argument of 25 is stored as 10 and -3 as 1; out-of-range rows are
        // adjusted silently, unlike an out-of-range size.
        cfg->*rows = rowsWithin(whole(frame.arg(1)), cfg->size);
    }
    frame.ret(plat::Item::integer(previous));
}

// CaDefSkip and CaNxtSkip.
void skipOn(plat::Frame& frame, uint16_t operationKey, ZenCacheCfg* cfg, bool needSize) {
    PublicCall call(operationKey);
    // The three steps are set together or not at all; one or two values are refused before
    // anything is stored.
    if (frame.count() != 0 && frame.count() != static_cast<int>(kSkipArguments)) return call.badArgument();
    for (int i = 1; i <= frame.count(); ++i) {
        if (!frame.arg(i).isNumber()) return call.badArgument();
    }
    if (!cfg) return;
    // The array is built from the old steps here, before skipStepsFromValues writes over them. It
    // also means that the result is already in the frame when the size check below refuses the
    // call.
    frame.ret(skipArray(*cfg));
    if (frame.count() == 0) return;
    if (needSize && cfg->size == 0) return call.badArgument(msg::kDetFirstCallCaNxtSize);
    const int64_t values[3] = {whole(frame.arg(1)), whole(frame.arg(2)), whole(frame.arg(3))};
    skipStepsFromValues(cfg->size, values, cfg->skip);
}

// CaTabSize, CaTabSeek, CaTabTBot and ZenGetCa.
void tabWord(plat::Frame& frame, uint16_t operationKey, uint16_t AreaCacheCfg::*word) {
    PublicCall call(operationKey);
    ZenWorkArea* area = requireCurrent(operationKey, kErrAreaNotInitialized, msg::kDetWorkareaNumber);
    if (!area) return;
    // Arguments are not looked at: a number passed to these functions changes nothing, since the
    // open area's configuration is only read here.
    frame.ret(plat::Item::integer(area->cacheCfg.*word));
}

// ZenLockTry and ZenLockItv.
void lockSetting(plat::Frame& frame, uint16_t operationKey, std::atomic<uint16_t>& setting, double low,
                 double high, uint16_t detailKey) {
    PublicCall call(operationKey);
    if (!oneNumber(frame)) return call.badArgument();
    const int64_t v = whole(frame.arg(1));
    // Covers both lock settings, each with its own bounds; the highest, 30000, fits the 16-bit
    // store. An out-of-range value keeps the old setting.
    if (v < low || v > high) return call.badArgument(detailKey);
    setting.store(static_cast<uint16_t>(v));
}

// ZenShared, ZenFlocked and ZenRecHot: a bit of the first flag word.
void areaFlag(plat::Frame& frame, uint16_t operationKey, uint16_t bit) {
    PublicCall call(operationKey);
    ZenWorkArea* area = requireCurrent(operationKey, kErrInvalidParameters, msg::kDescWorkareaNotInitialized);
    if (!area) return;
    frame.ret(plat::Item::logical((area->flags1 & bit) != 0));
}

} // namespace

// Spreads the steps over the cache: 1, then up to 3, then about halfway from there to the size,
// then the size. Size 10 gives 1, 3, 3 + 8/2 = 7, 10; size 100 gives 1, 3, 52, 100. Small sizes
// repeat their last step: size 2 gives 1, 2, 2, 2.
void skipStepsForSize(uint16_t size, uint16_t steps[4]) {
    const uint16_t d = std::min<uint16_t>(size, 3);
    steps[0] = 1;
    steps[1] = d;
    steps[2] = static_cast<uint16_t>(d + (size - d + 1) / 2);
    steps[3] = size;
}

// Keeps the steps from falling and, for a size of at least 1, within 1 and the size. With size 10,
// the values 5, 3, 20 become 1, 5, 5, 10: the 3 is raised to its predecessor and the 20 cut to the
// size.
void skipStepsFromValues(uint16_t size, const int64_t values[3], uint16_t steps[4]) {
    steps[0] = 1;
    for (int i = 0; i < 3; ++i) {
        // Only the low 16 bits are used, so 65537 counts as 1, and -1 counts as 65535 and is then
        // cut to the size.
        uint16_t v = static_cast<uint16_t>(static_cast<uint64_t>(values[i]) & 0xFFFF);
        if (v > size) v = size;
        // Follows the cut to the size, so a size of 0 still yields steps of 1.
        if (v == 0) v = 1;
        // Entry i is the step stored just before this one. It is already within the size, so
        // raising to it cannot undo the cut when the size is at least 1.
        if (v < steps[i]) v = steps[i];
        steps[i + 1] = v;
    }
}

// Replaces each non-zero byte by its complement to 256, in place, which reverses their order: 65
// becomes 191 and 66 becomes 190. Zero bytes stay zero. A second run restores the original bytes.
void descendBytes(uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) bytes[i] = static_cast<uint8_t>(256 - bytes[i]);
    }
}

// --- Row cache -------------------------------------------------------------------

void CaDefFlags(plat::Frame& frame) {
    PublicCall call(msg::kOpCaDefFlags);
    if (!noneOrOneNumber(frame)) return call.badArgument();
    ZenCacheCfg& cfg = zenSettings().cacheDefaults;
    const uint16_t previous = cfg.flags;
    // The required bit is added whatever the caller passes, so 4 is stored as 5 and 0 as 1. Bits
    // above the lowest 16 are dropped.
    if (frame.count() == 1) cfg.flags = static_cast<uint16_t>(whole(frame.arg(1)) | kFlagsRequired);
    frame.ret(plat::Item::integer(previous));
}

void CaNxtFlags(plat::Frame& frame) {
    PublicCall call(msg::kOpCaNxtFlags);
    if (!noneOrOneNumber(frame)) return call.badArgument();
    ZenCacheCfg* cfg = nextLevel();
    if (!cfg) return;
    const uint16_t previous = cfg->flags;
    if (frame.count() == 1) {
        uint16_t v = static_cast<uint16_t>(whole(frame.arg(1)));
        // Unlike the defaults, the bit is added only when 2 or 4 is present: 4 becomes 5, but 8
        // stays 8 and 0 stays 0, so a next-open word can be empty.
        if (v & kFlagsNeedingBit1) v |= kFlagsRequired;
        cfg->flags = v;
    }
    frame.ret(plat::Item::integer(previous));
}

void CaTabFlags(plat::Frame& frame) {
    PublicCall call(msg::kOpCaTabFlags);
    ZenWorkArea* area =
        requireCurrent(msg::kOpCaTabFlags, kErrAreaNotInitialized, msg::kDescWorkareaNotInitialized);
    if (!area) return;
    frame.ret(plat::Item::integer(area->cacheCfg.flags));
}

void CaDefSize(plat::Frame& frame) { sizeOn(frame, msg::kOpCaDefSize, &zenSettings().cacheDefaults); }
void CaNxtSize(plat::Frame& frame) { sizeOn(frame, msg::kOpCaNxtSize, nextLevel()); }
void CaTabSize(plat::Frame& frame) { tabWord(frame, msg::kOpCaTabSize, &AreaCacheCfg::size); }

void CaDefSeek(plat::Frame& frame) {
    rowsOn(frame, msg::kOpCaDefSeek, &zenSettings().cacheDefaults, &ZenCacheCfg::seekRows, false);
}
void CaNxtSeek(plat::Frame& frame) { rowsOn(frame, msg::kOpCaNxtSeek, nextLevel(), &ZenCacheCfg::seekRows, true); }
void CaTabSeek(plat::Frame& frame) { tabWord(frame, msg::kOpCaTabSeek, &AreaCacheCfg::seekRows); }

void CaDefTBot(plat::Frame& frame) {
    rowsOn(frame, msg::kOpCaDefTBot, &zenSettings().cacheDefaults, &ZenCacheCfg::topBottomRows, false);
}
void CaNxtTBot(plat::Frame& frame) {
    rowsOn(frame, msg::kOpCaNxtTBot, nextLevel(), &ZenCacheCfg::topBottomRows, true);
}
void CaTabTBot(plat::Frame& frame) { tabWord(frame, msg::kOpCaTabTBot, &AreaCacheCfg::topBottomRows); }

// The defaults take steps even while their size is 0; each of the three then becomes 1. The
// next-open level refuses them instead.
void CaDefSkip(plat::Frame& frame) { skipOn(frame, msg::kOpCaDefSkip, &zenSettings().cacheDefaults, false); }
void CaNxtSkip(plat::Frame& frame) { skipOn(frame, msg::kOpCaNxtSkip, nextLevel(), true); }

void CaTabSkip(plat::Frame& frame) {
    PublicCall call(msg::kOpCaTabSkip);
    ZenWorkArea* area = requireCurrent(msg::kOpCaTabSkip, kErrAreaNotInitialized, msg::kDetWorkareaNumber);
    if (!area) return;
    // Setting is not possible on an open area, and here an attempt is refused rather than ignored
    // as in tabWord.
    if (frame.count() != 0) return call.badArgument();
    frame.ret(skipArray(area->cacheCfg));
}

void ZenGetCa(plat::Frame& frame) { tabWord(frame, msg::kOpZenGetCa, &AreaCacheCfg::size); }

// --- Work-area options -----------------------------------------------------------

void ZenExRecc(plat::Frame& frame) {
    PublicCall call(msg::kOpZenExRecc);
    if (!oneLogical(frame)) return call.badArgument();
    ZenWorkArea* area = currentRemoteArea();
    if (!area) return call.badArgument(msg::kDescWorkareaNotInitialized);
    if (frame.arg(1).asLogical()) {
        area->flags2 |= kArea2ExactRecCount;
    } else {
        area->flags2 &= static_cast<uint16_t>(~kArea2ExactRecCount);
    }
}

void ZenRfsRecc(plat::Frame& frame) {
    PublicCall call(msg::kOpZenRfsRecc);
    if (!call.requireConnection()) return;
    if (!noneOrOneNumber(frame)) return call.badArgument();
    // The optional number picks another work area; without it the current one is refreshed.
    ZenWorkArea* area = frame.count() == 1 ? remoteAreaNumbered(whole(frame.arg(1))) : currentRemoteArea();
    if (!area) return call.badArgument(msg::kDescWorkareaNotInitialized);
    // The request must be claimed before RequestWriter starts to build it. From here on each
    // failing step returns early and leaves lastRecCount as it was.
    if (!call.claimRequest()) return;
    RequestWriter w(msg::kOpZenRfsRecc);
    if (!w.ok()) return;
    // The area number goes out one lower than it is held here, so area 5 is sent as 4.
    if (ExecCmd(REQ_REFRESH_COUNT, static_cast<int16_t>(area->areaNo - 1), w.offset(), 0) != 0) return;
    FunctionReply reply(msg::kOpZenRfsRecc);
    int32_t count = 0;
    if (!reply.i32At(kOffPayload, count)) return;
    // The exchange may have lost the session and released the area.
    if (isReleased(area)) return;
    area->lastRecCount = count;
}

void ZenRfsRecT(plat::Frame& frame) {
    PublicCall call(msg::kOpZenRfsRecT);
    ZenWorkArea* area = currentRemoteArea();
    if (!area) return call.badArgument(msg::kDescWorkareaNotInitialized);
    // The stored word counts only once the flag says that it was given; until then the answer is
    // 0.
    const uint16_t previous = (area->flags2 & kArea2RfsRecTGiven) ? area->rfsRecT : 0;
    // The old value is put in the frame before the argument check and before the store below
    // replaces it.
    frame.ret(plat::Item::integer(previous));
    if (!noneOrOneNumber(frame)) return call.badArgument();
    if (frame.count() == 0) return;
    // Keeps the low 16 bits without a range check: 65537 is stored as 1 and -1 as 65535.
    area->rfsRecT = static_cast<uint16_t>(static_cast<uint64_t>(whole(frame.arg(1))) & 0xFFFF);
    area->flags2 |= kArea2RfsRecTGiven;
}

void ZenTabRlHt(plat::Frame& frame) {
    ZenThreadState* state = ZenThreadGetLocalStorage();
    if (!state) return;
    frame.ret(plat::Item::logical(state->tableRelHint != 0));
    // The argument is mandatory, so calling without one is no plain query: the old value is placed
    // in the frame, but the error is raised as well and the hint stays unchanged.
    if (!oneLogical(frame)) {
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenTabRlHt, msg::kNone);
        return;
    }
    state->tableRelHint = frame.arg(1).asLogical() ? 1 : 0;
}

void ZenDlyApnd(plat::Frame& frame) {
    ZenThreadState* state = ZenThreadGetLocalStorage();
    if (!state) return;
    // Answers a number, 0 or 1, although the argument is a logical; a caller restoring the old
    // value has to convert it.
    frame.ret(plat::Item::integer(state->delayedAppend != 0 ? 1 : 0));
    if (!oneLogical(frame)) {
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenDlyApnd, msg::kNone);
        return;
    }
    state->delayedAppend = frame.arg(1).asLogical() ? 1 : 0;
}

void ZenAppTmt(plat::Frame& frame) {
    PublicCall call(msg::kOpZenAppTmt);
    if (!oneNumber(frame)) return call.badArgument();
    // Taken as the low 32 bits with sign, without limits: 4294967295 is stored as -1. The previous
    // value is not returned.
    zenSettings().appTmt.store(static_cast<int32_t>(static_cast<uint32_t>(whole(frame.arg(1)))));
}

void ZenLockTry(plat::Frame& frame) {
    lockSetting(frame, msg::kOpZenLockTry, zenSettings().lockTry, kLockTryMin, kLockTryMax,
                msg::kDetValidTryCountIs1To10000);
}

void ZenLockItv(plat::Frame& frame) {
    lockSetting(frame, msg::kOpZenLockItv, zenSettings().lockItv, kLockItvMin, kLockItvMax,
                msg::kDetValidIntervalIs20To30000Ms);
}

// --- Work-area questions ---------------------------------------------------------

void ZenRecSize(plat::Frame& frame) {
    PublicCall call(msg::kOpZenRecSize);
    ZenWorkArea* area = currentRemoteArea();
    if (!area) return call.badArgument(msg::kDetWorkareaNumber);
    frame.ret(plat::Item::integer(area->rowSize));
}

void ZenTabOwnr(plat::Frame& frame) {
    PublicCall call(msg::kOpZenTabOwnr);
    if (!noneOrOneNumber(frame)) return call.badArgument();
    ZenWorkArea* area = frame.count() == 1 ? remoteAreaNumbered(whole(frame.arg(1))) : currentRemoteArea();
    if (!area) return call.badArgument(msg::kDescWorkareaNotInitialized);
    std::string owner;
    if (area->fullName) {
        owner = splitTableName(area->fullName, tableExtension(), zenSettings().ignPath.load() != 0).owner;
    }
    // A table name without an owner part, or an area without a full name, is reported as belonging
    // to the user of the session's database login.
    if (owner.empty()) owner = session().databaseUser;
    frame.ret(plat::Item::string(owner));
}

void ZenTName(plat::Frame& frame) {
    PublicCall call(msg::kOpZenTName);
    ZenWorkArea* area = currentRemoteArea();
    if (!area) return call.badArgument(msg::kDescWorkareaNotInitialized);
    // The length is bounded because a name that fills all kTableNameMax characters need not have a
    // terminating zero.
    frame.ret(plat::Item::string(std::string(area->tableName, strnlen(area->tableName, kTableNameMax))));
}

void ZenFTName(plat::Frame& frame) {
    PublicCall call(msg::kOpZenFTName);
    ZenWorkArea* area = currentRemoteArea();
    if (!area) return call.badArgument(msg::kDescWorkareaNotInitialized);
    // An area without a full name answers an empty string, since building a std::string from null
    // is undefined.
    frame.ret(plat::Item::string(area->fullName ? std::string(area->fullName) : std::string()));
}

void ZenShared(plat::Frame& frame) { areaFlag(frame, msg::kOpZenShared, kAreaShared); }
void ZenFlocked(plat::Frame& frame) { areaFlag(frame, msg::kOpZenFlocked, kAreaTableLocked); }
// True while the current record has changes not yet written back; asking does not send them.
void ZenRecHot(plat::Frame& frame) { areaFlag(frame, msg::kOpZenRecHot, kAreaHot); }

void ZenDescend(plat::Frame& frame) {
    PublicCall call(msg::kOpZenDescend);
    if (!oneText(frame)) return call.badArgument();
    std::string text = frame.arg(1).asString();
    // Counts bytes, not characters: 128 pass, 129 are refused.
    if (text.size() > kDescendMax) return call.badArgument(msg::kDetParameterTooLong);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(text.data());
    // Works on the local copy of the argument. The inversion must come before the translation: the
    // other way round it would invert the translated codes, which can give a different string.
    descendBytes(bytes, text.size());
    if (!text.empty()) svToClTransl(nullptr, bytes, text.size());
    frame.ret(plat::Item::string(std::move(text)));
}

const plat::Module& cacheOptionsModule() {
    // Built once, on the first call, and the same object is returned afterwards. The names are
    // upper case, and a new function needs a row here to be part of the module.
    static const plat::Module module{"ZENCACHEOPT",
                                     {
                                         {"CADEFFLAGS", &CaDefFlags, plat::kSymPublic},
                                         {"CANXTFLAGS", &CaNxtFlags, plat::kSymPublic},
                                         {"CATABFLAGS", &CaTabFlags, plat::kSymPublic},
                                         {"CADEFSIZE", &CaDefSize, plat::kSymPublic},
                                         {"CANXTSIZE", &CaNxtSize, plat::kSymPublic},
                                         {"CATABSIZE", &CaTabSize, plat::kSymPublic},
                                         {"CADEFSEEK", &CaDefSeek, plat::kSymPublic},
                                         {"CANXTSEEK", &CaNxtSeek, plat::kSymPublic},
                                         {"CATABSEEK", &CaTabSeek, plat::kSymPublic},
                                         {"CADEFTBOT", &CaDefTBot, plat::kSymPublic},
                                         {"CANXTTBOT", &CaNxtTBot, plat::kSymPublic},
                                         {"CATABTBOT", &CaTabTBot, plat::kSymPublic},
                                         {"CADEFSKIP", &CaDefSkip, plat::kSymPublic},
                                         {"CANXTSKIP", &CaNxtSkip, plat::kSymPublic},
                                         {"CATABSKIP", &CaTabSkip, plat::kSymPublic},
                                         {"ZENGETCA", &ZenGetCa, plat::kSymPublic},
                                         {"ZENEXRECC", &ZenExRecc, plat::kSymPublic},
                                         {"ZENRFSRECC", &ZenRfsRecc, plat::kSymPublic},
                                         {"ZENRFSRECT", &ZenRfsRecT, plat::kSymPublic},
                                         {"ZENTABRLHT", &ZenTabRlHt, plat::kSymPublic},
                                         {"ZENDLYAPND", &ZenDlyApnd, plat::kSymPublic},
                                         {"ZENAPPTMT", &ZenAppTmt, plat::kSymPublic},
                                         {"ZENLOCKTRY", &ZenLockTry, plat::kSymPublic},
                                         {"ZENLOCKITV", &ZenLockItv, plat::kSymPublic},
                                         {"ZENRECSIZE", &ZenRecSize, plat::kSymPublic},
                                         {"ZENTABOWNR", &ZenTabOwnr, plat::kSymPublic},
                                         {"ZENTNAME", &ZenTName, plat::kSymPublic},
                                         {"ZENFTNAME", &ZenFTName, plat::kSymPublic},
                                         {"ZENSHARED", &ZenShared, plat::kSymPublic},
                                         {"ZENFLOCKED", &ZenFlocked, plat::kSymPublic},
                                         {"ZENRECHOT", &ZenRecHot, plat::kSymPublic},
                                         {"ZENDESCEND", &ZenDescend, plat::kSymPublic},
                                     }};
    return module;
}

} // namespace zen
