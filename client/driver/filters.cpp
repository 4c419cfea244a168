// Filters of a remote work area (see filters.h).
#include "client/driver/filters.h"

#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "client/common/call_frame.h"
#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/driver/driver.h"
#include "client/driver/open_close.h"
#include "client/driver/orders.h"
#include "client/driver/work_area.h"
#include "client/session/byte_reader.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/sql_text.h"
#include "client/session/wire_constants.h"
#include "platform/rdd.h"
#include "platform/settings.h"

namespace zen {
namespace {

// Keeps a work area's filter in step between the platform and the server. A filter set through the
// platform goes to the inherited operation first and then to the server as text; the reply decides
// whether the server applies it or the client receives new column flags. A filter set by
// ZenSetOFil goes to the server alone, with its text kept in serverFilter. The three flag bits
// record which case holds and steer the clear and the text query. An exchange can release the
// area, so the released mark is checked before its fields are used again.
constexpr uint16_t kFilterBits = kAreaFilterActive | kAreaFilterOnServer | kAreaServerOnlyFilter;

// Work areas count from 1 and the request counts from 0: area 1 goes out as index 0.
int16_t areaIndexOf(const ZenWorkArea* za) { return static_cast<int16_t>(za->areaNo - 1); }

uint16_t resolveRelation(ZenWorkArea* za) {
    if (!za->relationPending) return plat::kSuccess;
    return za->table->dbForceRel(za);
}

// Sends REQ_SET_FILTER with the text (null: none) after the header, in
// the SQL text encoding with its NUL. Answers the exchange's status, or 1
// when the request buffer cannot hold the text (raised with operationKey).
uint16_t sendFilter(ZenWorkArea* za, uint16_t flags, uint32_t paramB, const std::string* text,
                    uint16_t operationKey) {
    std::vector<uint8_t> wire;
    if (text) {
        const uint16_t enc = sqlTextEncoding();
        const size_t size = StrVMAsEncSize(*text, enc);
        // The first test keeps the 32-bit sum from wrapping with header and spare added. The
        // buffer is grown before the writer below starts to fill it.
        if (size > UINT32_MAX - kOffPayload - kFilterRequestSpare ||
            comBuffEnsure(static_cast<uint32_t>(size + kFilterRequestSpare), operationKey) != 0)
            return plat::kFailure;
        wire.assign(size + 4, 0);
        const size_t written = clToSvCopyStr(za, enc, wire.data(), wire.size(), *text, true);
        if (written == 0 || written > wire.size()) return plat::kFailure;
        // The four extra bytes are only room for the conversion; cutting to the written count
        // keeps them out of the request.
        wire.resize(written);
    }
    RequestWriter w(operationKey);
    if (!w.ok() || !w.setFlags(flags) || !w.setParamB(paramB) || (!wire.empty() && !w.bytes(wire.data(), wire.size())))
        return plat::kFailure;
    return static_cast<uint16_t>(ExecCmd(REQ_SET_FILTER, areaIndexOf(za), w.offset(), 0));
}

bool replyGranted() {
    uint16_t status = 0;
    // A reply too short to hold the status word counts as not granted.
    return replyReader().u16At(kOffStatusFlags, status) && (status & RSP_GRANTED) != 0;
}

// The per-column flags after the reply header: the columns the client
// must now receive.
void takeReplyColumnFlags(ZenWorkArea* za) {
    std::vector<uint8_t> flags;
    ByteReader r = replyReader();
    if (r.seek(kOffPayload) && r.remaining() > 0) {
        flags.resize(r.remaining());
        if (!r.bytes(flags.data(), flags.size())) flags.clear();
    }
    // Without a payload the span is empty, and the flags are still applied. The active column list
    // is built from them, so it has to come second.
    applyColumnFlags(za, std::span<const uint8_t>(flags.data(), flags.size()));
    buildActiveColumns(za);
}

void releaseServerFilter(ZenWorkArea* za) {
    delete[] za->serverFilter;
    za->serverFilter = nullptr;
}

// The remote work area of a script's work-area number, or null.
ZenWorkArea* remoteArea(const plat::Item& number) {
    if (!number.isNumber()) return nullptr;
    const int32_t n = itemToLong(number);
    return remoteAreaNumbered(n);
}

} // namespace

uint16_t oraSetFilter(plat::WorkArea* area, plat::FilterInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    if (za->flags1 & kAreaForwardOnly)
        return failedAnswer(raiseZenError(za, kSubsysZen, kErrForwardOnly, msg::kNone, msg::kNone));
    uint16_t st = resolveRelation(za);
    if (st != plat::kSuccess) return st;
    // A filter the server evaluates stays there until it is cleared: a
    // server-only one always goes first, and a granted one when the new
    // filter will not be sent to replace it (no block, or no text), or the
    // rows would be those of the old and the new filter combined.
    const bool willBeSent = info && !info->block.isNil() && !info->text.empty();
    if ((za->flags1 & kAreaFilterActive) &&
        ((za->flags1 & kAreaServerOnlyFilter) || ((za->flags1 & kAreaFilterOnServer) && !willBeSent))) {
        st = za->table->dbClearFilter(za);
        if (st != plat::kSuccess) return st;
        if (isReleased(za)) return plat::kFailure;
    }
    st = superTable().oraSetFilter(area, info);
    if (st != plat::kSuccess) return st;
    if (!info || info->block.isNil()) return plat::kSuccess;

    ZenSettings& s = zenSettings();
    const std::string text = area->filter.text;
    const bool mayServer = s.setFltS.load() == 1;
    bool sent = false;
    bool granted = false;
    if (!text.empty()) {
        st = sendFilter(za, mayServer ? kFilterServerMay : 0, static_cast<uint32_t>(plat::settings().epoch), &text,
                        msg::kOpOraSetFilter);
        if (st != plat::kSuccess) return st;
        if (isReleased(za)) return plat::kFailure;
        sent = true;
        granted = replyGranted();
    }
    if (sent && mayServer && granted) {
        za->flags1 |= kAreaFilterOnServer;
        s.lastFilterOnServer = 1;
        resetRowCache(za, false);
        expireKeyCaches(za);
    } else {
        za->flags1 &= static_cast<uint16_t>(~kAreaFilterOnServer);
        s.lastFilterOnServer = 0;
        if (sent) takeReplyColumnFlags(za);
    }
    za->flags1 |= kAreaFilterActive;
    return plat::kSuccess;
}

uint16_t dbClearFilter(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    // Both facts are read before their bits are cleared below; the steps after the exchange depend
    // on them.
    const bool serverOnly = (za->flags1 & kAreaServerOnlyFilter) != 0;
    const bool onServer = (za->flags1 & kAreaFilterOnServer) != 0;
    uint16_t st = resolveRelation(za);
    if (st != plat::kSuccess) return st;
    if (!(za->flags1 & kAreaFilterActive)) {
        // Nothing the server knows of; a filter the platform took while its
        // request failed still goes, so that no filter outlives its clear.
        if (!za->filter.block.isNil()) return superTable().dbClearFilter(area);
        return plat::kSuccess;
    }
    za->flags1 &= static_cast<uint16_t>(~kFilterBits);
    st = sendFilter(za, kFilterClear, 0, nullptr, msg::kNone);
    if (st != plat::kSuccess) return st;
    if (isReleased(za)) return plat::kFailure;
    expireKeyCaches(za);
    // Only a filter evaluated by the client had changed the column flags through its reply, so
    // only its clear takes them from the reply again.
    if (!serverOnly && !onServer) takeReplyColumnFlags(za);
    if (onServer) resetRowCache(za, false);
    // The inherited clear is left out here, since this filter was set without the platform's
    // operation.
    if (serverOnly) {
        releaseServerFilter(za);
        return plat::kSuccess;
    }
    return superTable().dbClearFilter(area);
}

uint16_t dbFilterText(plat::WorkArea* area, plat::Item& result) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    // With hdSqlFl at 1 the caller gets an empty string, while the filter itself stays in force.
    if ((za->flags1 & kAreaFilterActive) && (za->flags1 & kAreaServerOnlyFilter) && za->serverFilter) {
        result = plat::Item::string(zenSettings().hdSqlFl.load() == 1 ? std::string() : std::string(za->serverFilter));
        return plat::kSuccess;
    }
    return superTable().dbFilterText(area, result);
}

// --- The client functions ----------------------------------------------------

void ZenSetOFil(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSetOFil);
    frame.ret(plat::Item());
    if (!call.requireConnection()) return;
    if (frame.count() != 2 || !frame.arg(1).isNumber() || !frame.arg(2).isString()) return call.badArgument();
    ZenWorkArea* za = remoteArea(frame.arg(1));
    if (!za) return call.badArgument(msg::kDetWorkareaNumber);
    if (za->flags1 & kAreaForwardOnly) {
        (void)raiseZenError(za, kSubsysZen, kErrReadOnly, msg::kOpZenSetOFil, msg::kNone);
        return;
    }
    // A lost connection closes and releases every remote work area in the
    // middle of an exchange: the hold keeps this one's bytes (and its
    // released mark) readable until the function has returned.
    const plat::AreaHold hold(za);
    if (resolveRelation(za) != plat::kSuccess || isReleased(za)) return;
    if ((za->flags1 & kAreaFilterActive) && za->table->dbClearFilter(za) != plat::kSuccess) return;
    if (isReleased(za)) return;
    bool noMemory = false;
    setServerOnlyFilter(za, frame.arg(2).asString(), msg::kOpZenSetOFil, noMemory);
    if (noMemory) call.outOfMemory();
}

uint16_t setServerOnlyFilter(ZenWorkArea* za, const std::string& text, uint16_t operationKey, bool& noMemory) {
    noMemory = false;
    const uint16_t enc = sqlTextEncoding();
    const size_t size = StrVMAsEncSize(text, enc);
    if (size > UINT32_MAX - kOffPayload - kFilterRequestSpare ||
        comBuffEnsure(static_cast<uint32_t>(size + kFilterRequestSpare), operationKey) != 0)
        return plat::kFailure;
    releaseServerFilter(za);
    char* copy = new (std::nothrow) char[text.size() + 1];
    if (!copy) {
        noMemory = true;
        return plat::kFailure;
    }
    std::memcpy(copy, text.c_str(), text.size() + 1);
    za->serverFilter = copy;
    const uint16_t st = sendFilter(za, kFilterServerMay | kFilterServerOnly, 0, &text, operationKey);
    if (isReleased(za)) return plat::kFailure; // the connection went and took the area's memory with it
    if (st != plat::kSuccess) {
        releaseServerFilter(za);
        return st;
    }
    za->flags1 |= kFilterBits;
    zenSettings().lastFilterOnServer = 1;
    resetRowCache(za, false);
    expireKeyCaches(za);
    return plat::kSuccess;
}

uint16_t sendContextFilter(ZenWorkArea* za, bool on, uint16_t operationKey) {
    RequestWriter w(operationKey);
    w.setParamA(static_cast<uint32_t>(static_cast<uint16_t>(za->contextColumn)));
    if (on) {
        w.setFlags(static_cast<uint16_t>(kContextFilterOn | (za->contextText ? kContextFilterText : 0)));
        if (za->contextText) {
            w.text(za->contextText);
        } else {
            w.i32(za->contextValue);
        }
    }
    if (!w.ok()) return plat::kFailure;
    const uint16_t st = static_cast<uint16_t>(ExecCmd(REQ_CONTEXT_FILTER, areaIndexOf(za), w.offset(), 0));
    if (st != plat::kSuccess) return st;
    if (isReleased(za)) return plat::kFailure;
    if (on) {
        za->flags2 |= kArea2ContextFilter;
    } else {
        za->flags2 &= static_cast<uint16_t>(~kArea2ContextFilter);
    }
    // The rows cached and the key position and count were read under the
    // previous context filter.
    resetRowCache(za, false);
    dropKeyCaches(za);
    return plat::kSuccess;
}

void ZenSetFltS(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSetFltS);
    frame.ret(plat::Item());
    if (frame.count() != 1 || !frame.arg(1).isNumber()) return call.badArgument();
    const int32_t value = itemToLong(frame.arg(1));
    if (value < 0 || value > 1) return call.badArgument(msg::kDet0And1Allowed);
    // Read when a filter is set, so filters already active keep their place until they are set
    // again.
    zenSettings().setFltS = static_cast<uint16_t>(value);
}

void ZenHdSqlFl(plat::Frame& frame) {
    PublicCall call(msg::kOpZenHdSqlFl);
    frame.ret(plat::Item());
    if (frame.count() != 1 || !frame.arg(1).isLogical()) return call.badArgument();
    zenSettings().hdSqlFl = frame.arg(1).asLogical() ? 1 : 0;
}

void ZenIsFltr(plat::Frame& frame) {
    PublicCall call(msg::kOpZenIsFltr);
    frame.ret(plat::Item());
    if (frame.count() < 1 || !frame.arg(1).isNumber()) return call.badArgument();
    ZenWorkArea* za = remoteArea(frame.arg(1));
    if (!za) return call.badArgument(msg::kDetWorkareaNumber);
    frame.ret(plat::Item::logical((za->flags1 & kAreaFilterActive) != 0));
}

void ZenSrvFltr(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSrvFltr);
    frame.ret(plat::Item());
    if (frame.count() >= 1 && !frame.arg(1).isNil() && !frame.arg(1).isNumber()) return call.badArgument();
    // A missing or nil argument means the current work area.
    const plat::Item number = (frame.count() >= 1 && frame.arg(1).isNumber())
                                  ? frame.arg(1)
                                  : plat::Item::integer(plat::currentAreaNumber());
    ZenWorkArea* za = remoteArea(number);
    if (!za) return call.badArgument(msg::kDetWorkareaNumber);
    // A filter evaluated by the client answers false here, although ZenIsFltr answers true for it.
    frame.ret(plat::Item::logical((za->flags1 & kAreaFilterActive) && (za->flags1 & kAreaFilterOnServer)));
}

} // namespace zen
