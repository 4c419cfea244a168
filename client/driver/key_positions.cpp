// Key positions and key counts (see key_positions.h).
#include "client/driver/key_positions.h"

#include <atomic>

#include "client/common/call_frame.h"
#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/driver/navigation.h"
#include "client/driver/open_close.h"
#include "client/driver/orders.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/wire_constants.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// The cache of one of the two values: its field and its two marks.
struct KeyCache {
    // Pointers to members let one pair of functions, cachedValue and storeCache, serve both the
    // position and the count.
    int32_t ZenAreaFields::*value;
    uint16_t cached;
    uint16_t rawMark;
    // Read anew at each question, so switching the option takes effect at once; 0 means that the
    // server is asked every time.
    std::atomic<uint16_t> ZenSettings::*option;
};

const KeyCache kPositionCache{&ZenAreaFields::keyPosition, kArea2KeyPosCached, kArea2KeyPosRaw, &ZenSettings::keyNoCa};
const KeyCache kCountCache{&ZenAreaFields::keyCount, kArea2KeyCountCached, kArea2KeyCountRaw, &ZenSettings::keyCtCa};

// The cached value of the order, when it may serve the question.
bool cachedValue(const ZenWorkArea* a, const KeyCache& c, int16_t order, bool raw, int32_t& value) {
    // The work area keeps one value for its current order only. A question about another order, or
    // about kNoOrder, therefore goes to the server even when a value is marked as kept.
    if ((zenSettings().*c.option).load() == 0 || order == kNoOrder || order != a->currentOrder ||
        !(a->flags2 & c.cached))
        return false;
    // The raw mark counts only while the server evaluates the filter. Then a count kept with raw
    // true does not answer a question with raw false; without a server filter one kept value
    // answers both.
    if (a->flags1 & kAreaFilterOnServer) {
        const bool cachedRaw = (a->flags2 & c.rawMark) != 0;
        if (cachedRaw != raw) return false;
    }
    // A kept 0 is never served, so an order that last answered 0 is asked about again.
    if (a->*c.value == 0) return false;
    value = a->*c.value;
    return true;
}

// Keeps a server answer for cachedValue. The option is not looked at here, so values are marked as
// kept even while it is off; cacheOption has to drop them when it is switched on.
void storeCache(ZenWorkArea* a, const KeyCache& c, int16_t order, bool raw, int32_t value) {
    if (order == kNoOrder || order != a->currentOrder) return;
    a->*c.value = value;
    a->flags2 |= c.cached;
    if (raw) {
        a->flags2 |= c.rawMark;
    } else {
        // The mark may still be set from an earlier raw answer, and would label this filtered
        // value as a raw one.
        a->flags2 &= static_cast<uint16_t>(~c.rawMark);
    }
}

// Request 58 or 67: order index and raw flag in the header, two bytes of
// payload (the current cache index for 58).
uint16_t askKeyValue(ZenWorkArea* a, uint16_t code, int16_t order, bool raw, int16_t payload, int32_t& value) {
    RequestWriter w(msg::kNone);
    if (!w.ok() || !w.setParamA(static_cast<uint32_t>(order)) || !w.setParamB(raw ? 1 : 0) || !w.i16(payload))
        return plat::kFailure;
    const int16_t st = ExecCmd(code, static_cast<int16_t>(a->areaNo - 1), w.offset(), 0);
    if (st != 0) return static_cast<uint16_t>(st);
    ByteReader r = replyReader();
    uint32_t n = 0;
    // A reply too short for its value is the server's fault, never a
    // position or count of 0.
    if (!r.seek(kOffPayload) || !r.u32(n))
        return failedAnswer(raiseZenError(a, kSubsysZen, kErrInternal,
                                          code == REQ_KEY_POSITION ? msg::kOpZenKeyNo : msg::kOpZenKeyCnt, msg::kNone));
    value = static_cast<int32_t>(n);
    return plat::kSuccess;
}

// The checks of the three key functions: the current remote work area with
// a current order, else null after the report.
ZenWorkArea* keyFunctionArea(PublicCall& call) {
    ZenWorkArea* a = currentRemoteArea();
    if (!a || isReleased(a)) {
        call.badArgument(msg::kDescWorkareaNotInitialized);
        return nullptr;
    }
    if (a->currentOrder == kNoOrder) {
        call.badArgument(msg::kDescNoActiveIndex);
        return nullptr;
    }
    return a;
}

// ZenKeyNo and ZenKeyCnt.
void keyQuery(plat::Frame& frame, uint16_t operation,
              uint16_t (*query)(ZenWorkArea*, int16_t, bool, int32_t*)) {
    PublicCall call(operation);
    frame.ret(plat::Item());
    bool raw = true;
    if (frame.count() > 1 || (frame.count() == 1 && !frame.arg(1).isLogical())) return call.badArgument();
    if (frame.count() == 1) raw = frame.arg(1).asLogical();
    ZenWorkArea* a = keyFunctionArea(call);
    if (!a) return;
    // A lost connection releases every remote work area in the middle of
    // the exchange: the hold keeps this one's record (and its released
    // mark) readable until the function has returned.
    const plat::AreaHold hold(a);
    int32_t value = 0;
    if (query(a, a->currentOrder, raw, &value) == plat::kSuccess) frame.ret(plat::Item::integer(value));
}

// ZenKeyNoCa and ZenKeyCtCa: switching on drops the kept values of every
// open remote work area.
void cacheOption(plat::Frame& frame, uint16_t operation, std::atomic<uint16_t>& option, uint16_t cachedBit) {
    PublicCall call(operation);
    const uint16_t previous = option.load();
    if (frame.count() == 1 && !frame.arg(1).isLogical()) {
        frame.ret(plat::Item());
        return call.badArgument();
    }
    // The caller gets the setting as it was before the call; without an argument the call only
    // reads it.
    frame.ret(plat::Item::logical(previous != 0));
    if (frame.count() != 1) return;
    const uint16_t now = frame.arg(1).asLogical() ? 1 : 0;
    option = now;
    // Only the change from off to on drops values, because storeCache went on filling them while
    // the option was off. Clearing the cached bit is enough: cachedValue tests it before the raw
    // mark, and storeCache writes both marks anew.
    if (previous == 0 && now == 1) {
        for (plat::WorkArea* area : plat::openAreas()) {
            ZenWorkArea* a = asZenArea(area);
            if (a && !isReleased(a)) a->flags2 &= static_cast<uint16_t>(~cachedBit);
        }
    }
}

} // namespace

// Goes through the work area's own operation table instead of reading recNo, so whatever dbRecNo
// does first, such as an exchange, is done and may fail.
uint16_t callRecNoMethod(ZenWorkArea* area, uint32_t* number) {
    uint32_t n = 0;
    const uint16_t st = plat::callArea(area, &plat::OpTable::dbRecNo, &n);
    if (number) *number = st == plat::kSuccess ? n : 0;
    return st;
}

bool dbGoToKeyPos(ZenWorkArea* a, int32_t position) {
    if (a->flags1 & kAreaForwardOnly) {
        raiseZenError(a, kSubsysZen, kErrForwardOnly, msg::kNone, msg::kNone);
        return false;
    }
    // The record number may send a delayed append; refused or cut, it takes
    // the session and this area with it, and the move is not made.
    uint32_t before = 0;
    if (callRecNoMethod(a, &before) != plat::kSuccess || isReleased(a)) return false;
    a->flags2 &= static_cast<uint16_t>(~(kArea2KeyPosCached | kArea2KeyPosRaw));
    RequestWriter w(msg::kNone);
    if (!w.ok() || !w.i32(position)) return false;
    if (sendPositioning(a, REQ_GO_KEY_POSITION, 4) != plat::kSuccess) return false;
    if (isReleased(a)) return false;
    applyPositioningReply(a);
    if (static_cast<uint32_t>(a->recNo) != before && !a->eof) {
        a->keyPosition = position;
        a->flags2 |= kArea2KeyPosCached | kArea2KeyPosRaw;
    }
    syncChildren(a);
    return true;
}

uint16_t ordKeyNo(ZenWorkArea* a, int16_t order, bool raw, int32_t* result) {
    int32_t value = 0;
    if (!cachedValue(a, kPositionCache, order, raw, value)) {
        if (a->eof) {
            value = 0;
        } else {
            // A changed or new record goes to the server first: its position
            // is the one of the record as written, and the server must know
            // which record the area stands on.
            uint16_t st = plat::callArea(a, &plat::OpTable::dbGoCold);
            if (st != plat::kSuccess) return st;
            if (isReleased(a)) return plat::kFailure;
            st = askKeyValue(a, REQ_KEY_POSITION, order, raw, a->curIndex, value);
            if (st != plat::kSuccess) return st;
            storeCache(a, kPositionCache, order, raw, value);
        }
    }
    if (result) *result = value;
    return plat::kSuccess;
}

uint16_t ordKeyCount(ZenWorkArea* a, int16_t order, bool raw, int32_t* result) {
    int32_t value = 0;
    if (!cachedValue(a, kCountCache, order, raw, value)) {
        // Unlike ordKeyNo this asks at the end of the table too, since the count does not depend
        // on the current record; the payload is then just 0.
        const uint16_t st = askKeyValue(a, REQ_KEY_COUNT, order, raw, 0, value);
        if (st != plat::kSuccess) return st;
        storeCache(a, kCountCache, order, raw, value);
    }
    if (result) *result = value;
    return plat::kSuccess;
}

void ZenKeyGoTo(plat::Frame& frame) {
    PublicCall call(msg::kOpZenKeyGoTo);
    frame.ret(plat::Item::logical(false));
    if (frame.count() != 1 || !frame.arg(1).isNumber()) return call.badArgument();
    ZenWorkArea* a = keyFunctionArea(call);
    if (!a) return;
    const plat::AreaHold hold(a); // as in keyQuery
    const bool done = dbGoToKeyPos(a, itemToLong(frame.arg(1)));
    frame.ret(plat::Item::logical(done));
}

void ZenKeyNo(plat::Frame& frame) { keyQuery(frame, msg::kOpZenKeyNo, &ordKeyNo); }
void ZenKeyCnt(plat::Frame& frame) { keyQuery(frame, msg::kOpZenKeyCnt, &ordKeyCount); }

void ZenNoGoTop(plat::Frame& frame) {
    PublicCall call(msg::kOpZenNoGoTop);
    std::atomic<uint16_t>& option = zenSettings().noGoTop;
    if (frame.count() != 1 || !frame.arg(1).isLogical()) {
        frame.ret(plat::Item());
        return call.badArgument();
    }
    // The exchange stores the new setting and yields the old one in a single step. Unlike the two
    // cache options, this one cannot be read without being set.
    const uint16_t previous = option.exchange(frame.arg(1).asLogical() ? 1 : 0);
    frame.ret(plat::Item::logical(previous != 0));
}

void ZenKeyNoCa(plat::Frame& frame) {
    cacheOption(frame, msg::kOpZenKeyNoCa, zenSettings().keyNoCa, kArea2KeyPosCached);
}
void ZenKeyCtCa(plat::Frame& frame) {
    cacheOption(frame, msg::kOpZenKeyCtCa, zenSettings().keyCtCa, kArea2KeyCountCached);
}

} // namespace zen
