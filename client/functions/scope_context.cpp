// The scope and context-column functions (see scope_context.h).
#include "client/functions/scope_context.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "client/common/call_frame.h"
#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/common/strings.h"
#include "client/driver/open_close.h"
#include "client/driver/orders.h"
#include "client/driver/scopes.h"
#include "client/driver/work_area.h"
#include "client/functions/function_call.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// requestFlags of REQ_CONTEXT_FILTER.
constexpr uint16_t kFilterOn = 0x0001;
// Tells the server that the context value is a NUL-terminated text and not an i32; it must agree
// with what writeContextValue writes.
constexpr uint16_t kFilterText = 0x0002;
// requestFlags of REQ_CONTEXT_FILTER2.
constexpr uint16_t kFilter2Option1 = 0x0001;
// The bits differ from those of REQ_CONTEXT_FILTER, where "on" is 0x0001, so the two sets cannot
// be exchanged.
constexpr uint16_t kFilter2On = 0x0002;
constexpr uint16_t kFilter2Text = 0x0004;
constexpr uint16_t kFilter2Option2 = 0x0008;
// paramB of REQ_CONTEXT_FILTER2: the modes passed on as they are, and the
// one every other mode becomes.
constexpr int64_t kFilter2ModeA = 2;
constexpr int64_t kFilter2ModeB = 4;
constexpr uint32_t kFilter2ModeOther = 1;
// requestFlags of REQ_CONTEXT_LIST and REQ_CONTEXT_INFO.
constexpr uint16_t kListText = 0x0004;
// Where the context value of REQ_CONTEXT_LIST and REQ_CONTEXT_INFO begins.
constexpr uint32_t kListValueAt = kOffPayload + 4;

// The reply of REQ_CONTEXT_INFO.
constexpr size_t kInfoFirstAt = 22;
constexpr size_t kInfoSecondAt = 24;
constexpr size_t kInfoThirdAt = 26;
constexpr size_t kInfoDateAt = 28;
constexpr size_t kInfoDateDigits = 8;
// The eight date digits take bytes 28 to 35, so byte 36 lies between them and the text.
constexpr size_t kInfoTextAt = 37;

// The context text travels with a 16-bit length in the append request.
constexpr size_t kContextTextMax = UINT16_MAX;

// ZenClrScpe's and clearScopeSend's "both".
constexpr uint16_t kClearBoth = 2;

// An optional argument counts when it is passed and not NIL.
bool given(const plat::Frame& frame, int position) {
    return frame.count() >= position && !frame.arg(position).isNil();
}

// The current work area when the client's table of open remote work areas
// holds it, else null after "ZEN" 1251 ("Workarea not initialized ").
ZenWorkArea* currentRemote(PublicCall& call) {
    ZenWorkArea* area = currentRemoteArea();
    if (!area) call.badArgument(msg::kDescWorkareaNotInitialized);
    return area;
}

// The current work area with a context column chosen, else null after the
// error.
ZenWorkArea* contextArea(PublicCall& call) {
    ZenWorkArea* area = currentRemote(call);
    if (!area) return nullptr;
    // The flag decides, not the column index: 0 is a valid column and also the value left when no
    // column is chosen.
    if (!(area->flags2 & kArea2ContextColumn)) {
        call.badArgument(msg::kDetNoContextColumnInThisWorkarea);
        return nullptr;
    }
    return area;
}

// The work area (held by the caller) has a current order and is written
// back; false after the error ("ZEN" 1201 with the work area), or after a
// failed write-back.
bool scopeReady(PublicCall& call, ZenWorkArea* area) {
    if (area->currentOrder == kNoOrder || !area->orders || area->currentOrder >= int16_t(area->orderCount)) {
        raiseZenError(area, kSubsysZen, kErrNoActiveIndex, call.operation(), msg::kNone);
        return false;
    }
    if (callOwnSlot(area, &plat::OpTable::dbGoCold) != plat::kSuccess) return false;
    return !isReleased(area) && area->currentOrder != kNoOrder;
}

// A non-null pointer means the context value is a text; contextValue is then not used for answers
// or requests.
bool hasContextText(const ZenWorkArea* area) { return area->contextText != nullptr; }

plat::Item contextValueOf(const ZenWorkArea* area) {
    if (area->contextText) return plat::Item::string(area->contextText);
    return plat::Item::integer(area->contextValue);
}

// Frees with delete[] to match the new[] in ZenCntxVal. The null left behind makes a second call
// harmless and puts the number in force.
void releaseContextText(ZenWorkArea* area) {
    delete[] area->contextText;
    area->contextText = nullptr;
}

// A text the context value or the context use text can be: no NUL inside
// (both travel NUL-terminated) and a length the append's 16-bit field holds.
bool usableContextText(const std::string& text) {
    return text.size() <= kContextTextMax && text.find('\0') == std::string::npos;
}

// The context value at the writer's place: the text and its NUL, or the
// i32 context number.
bool writeContextValue(RequestWriter& w, const ZenWorkArea* area) {
    if (area->contextText) return w.text(area->contextText);
    return w.i32(area->contextValue);
}

// Sends the request the writer built for the work area; answers the
// exchange's answer (0 success). The work area may be released afterwards.
int16_t sendAreaRequest(uint16_t code, const RequestWriter& w, const ZenWorkArea* area) {
    return sendFunctionRequest(code, w, static_cast<int16_t>(area->areaNo - 1));
}

// After a context filter changed on the server: the rows cached and the
// key position and count were read under the previous one.
void contextFilterChanged(ZenWorkArea* area) {
    // The exchange may have released the work area, and the resets below use its fields.
    if (isReleased(area)) return;
    resetRowCache(area, false);
    dropKeyCaches(area);
}

// REQ_CONTEXT_LIST and REQ_CONTEXT_INFO: paramA the context column, bytes
// 22 to 25 zero, the context value at 26.
int16_t sendContextQuery(uint16_t code, uint16_t operationKey, const ZenWorkArea* area) {
    RequestWriter w(operationKey);
    w.setFlags(hasContextText(area) ? kListText : 0);
    // Goes through uint16_t so that the signed column index is not sign-extended into the upper
    // half of paramA.
    w.setParamA(static_cast<uint32_t>(static_cast<uint16_t>(area->contextColumn)));
    // Fills the four bytes between the header and the value, which has to start at kListValueAt
    // for both requests.
    w.padTo(kListValueAt);
    writeContextValue(w, area);
    return sendAreaRequest(code, w, area);
}

} // namespace

// --- Scopes ----------------------------------------------------------------------

void ZenSetScpe(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSetScpe);
    ZenWorkArea* area = currentRemote(call);
    if (!area) return;
    // A lost connection releases every remote work area in the middle of
    // an exchange: the hold keeps this one's record (and its released
    // mark) readable until the function returns.
    const plat::AreaHold hold(area);
    if (!scopeReady(call, area)) return;
    if (frame.count() > 2) return call.badArgument();
    uint16_t which = 0;
    if (frame.count() >= 1) {
        const plat::Item& side = frame.arg(1);
        if (!side.isNumber()) return call.badArgument();
        const double v = side.asDouble();
        if (v != 0 && v != 1) return call.badArgument();
        which = v == 0 ? 0 : 1;
    }
    const int16_t orderIndex = area->currentOrder;
    plat::Item previous;
    {
        const ZenOrder& o = area->orders[orderIndex];
        const plat::Item* kept = which == 0 ? o.topScope : o.bottomScope;
        const int16_t flag = which == 0 ? kOrdTopScope : kOrdBottomScope;
        if ((o.flags & flag) && kept) itemCopyTyped(previous, *kept);
    }
    if (frame.count() == 2) {
        const plat::Item& value = frame.arg(2);
        if (value.isNil()) {
            clearScopeSend(area, area->orders[orderIndex], which);
        } else {
            // A value the server refused leaves the order its old scope and
            // the caller no answer.
            bool refused = false;
            if (setScopeValue(area, which, value, orderIndex, msg::kOpZenSetScpe, &refused) != plat::kSuccess ||
                refused)
                return;
        }
    }
    frame.ret(previous);
}

void ZenClrScpe(plat::Frame& frame) {
    PublicCall call(msg::kOpZenClrScpe);
    ZenWorkArea* area = currentRemote(call);
    if (!area) return;
    // A lost connection releases every remote work area in the middle of
    // an exchange: the hold keeps this one's record (and its released
    // mark) readable until the function returns.
    const plat::AreaHold hold(area);
    if (!scopeReady(call, area)) return;
    if (frame.count() > 1) return call.badArgument();
    uint16_t which = kClearBoth;
    if (given(frame, 1)) {
        if (!frame.arg(1).isNumber()) return call.badArgument();
        const double v = frame.arg(1).asDouble();
        which = v == 0 ? 0 : (v == kClearBoth ? kClearBoth : 1);
    }
    clearScopeSend(area, area->orders[area->currentOrder], which);
}

// --- Context column --------------------------------------------------------------

void ZenCntxCol(plat::Frame& frame) {
    PublicCall call(msg::kOpZenCntxCol);
    ZenWorkArea* area = currentRemote(call);
    if (!area) return;
    if (given(frame, 1) && !frame.arg(1).isString()) return call.badArgument();
    // The index is checked against the columns before it is used to fetch the name; when a test
    // fails the previous name is answered as empty.
    const bool inUse = (area->flags2 & kArea2ContextColumn) && area->columns && area->contextColumn >= 0 &&
                       area->contextColumn < int16_t(area->tableColumns);
    // Taken before the state changes, since the branches below overwrite the column.
    const plat::Item previous = plat::Item::string(inUse ? area->columns[area->contextColumn].name : "");
    if (!given(frame, 1)) {
        frame.ret(previous);
        return;
    }
    const std::string& name = frame.arg(1).asString();
    // An empty name gives up the context column together with its number and text, so no value is
    // carried over to a column chosen later.
    if (name.empty()) {
        area->flags2 &= static_cast<uint16_t>(~kArea2ContextColumn);
        area->contextColumn = 0;
        area->contextValue = 0;
        releaseContextText(area);
        frame.ret(previous);
        return;
    }
    for (uint16_t i = 0; area->columns && i < area->tableColumns; ++i) {
        const ZenColumn& c = area->columns[i];
        // Only character, integer and numeric columns can serve. A column of another type ends in
        // the same error as a name that does not exist.
        if (c.type != kTypeCharacter && c.type != kTypeInteger && c.type != kTypeNumeric) continue;
        if (strICmp(c.name, name) != 0) continue;
        area->flags2 |= kArea2ContextColumn;
        area->contextColumn = static_cast<int16_t>(i);
        // A text set for the earlier column is dropped, as it need not suit the new one.
        releaseContextText(area);
        frame.ret(previous);
        return;
    }
    // Reached without a match; the column chosen before stays in force.
    call.badArgument(msg::kDetNoSuchField);
}

void ZenCntxVal(plat::Frame& frame) {
    PublicCall call(msg::kOpZenCntxVal);
    ZenWorkArea* area = contextArea(call);
    if (!area) return;
    // Copied into an item first, because the text it comes from may be freed below.
    const plat::Item previous = contextValueOf(area);
    if (given(frame, 1)) {
        const plat::Item& value = frame.arg(1);
        if (value.isNumber()) {
            // Checked against the 32-bit range before the cast, so 2147483648 is refused and does
            // not turn into a negative number.
            if (!numberIn(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()))
                return call.badArgument();
            area->contextValue = static_cast<int32_t>(value.asInt());
        } else if (value.isString()) {
            const std::string& text = value.asString();
            if (!usableContextText(text)) return call.badArgument();
            // The copy is made before the old text is freed, so running out of memory leaves the
            // old value whole. The extra byte holds the NUL.
            char* copy = new (std::nothrow) char[text.size() + 1];
            if (!copy) return call.outOfMemory();
            std::memcpy(copy, text.data(), text.size());
            copy[text.size()] = '\0';
            releaseContextText(area);
            // The work area owns the copy from here on; releaseContextText frees it.
            area->contextText = copy;
        } else {
            return call.badArgument();
        }
    }
    frame.ret(previous);
}

void ZenCntxUse(plat::Frame& frame) {
    PublicCall call(msg::kOpZenCntxUse);
    // Needs no work area or connection: the text is one setting for the whole client.
    if (given(frame, 1) && !frame.arg(1).isString()) return call.badArgument();
    const std::string text = given(frame, 1) ? frame.arg(1).asString() : std::string();
    if (!usableContextText(text)) return call.badArgument();
    ZenSettings& s = zenSettings();
    s.cntxUse = text;
    // Kept in step with the text: a call without an argument, with NIL or with an empty string
    // clears both.
    s.hasCntxUse = !text.empty();
}

// --- Context requests ------------------------------------------------------------

void ZenCntxFlt(plat::Frame& frame) {
    PublicCall call(msg::kOpZenCntxFlt);
    ZenWorkArea* area = contextArea(call);
    if (!area) return;
    const plat::AreaHold hold(area); // as in ZenSetScpe
    if (given(frame, 1) && !frame.arg(1).isLogical()) return call.badArgument();
    frame.ret(plat::Item::logical((area->flags2 & kArea2ContextFilter) != 0));
    if (!given(frame, 1)) return;
    const bool on = frame.arg(1).asLogical();
    RequestWriter w(msg::kOpZenCntxFlt);
    w.setParamA(static_cast<uint32_t>(static_cast<uint16_t>(area->contextColumn)));
    if (on) {
        w.setFlags(static_cast<uint16_t>(kFilterOn | (hasContextText(area) ? kFilterText : 0)));
        writeContextValue(w, area);
    }
    if (sendAreaRequest(REQ_CONTEXT_FILTER, w, area) != 0) return;
    if (isReleased(area)) return;
    if (on) {
        area->flags2 |= kArea2ContextFilter;
    } else {
        area->flags2 &= static_cast<uint16_t>(~kArea2ContextFilter);
    }
    contextFilterChanged(area);
}

void ZenCntxFl2(plat::Frame& frame) {
    PublicCall call(msg::kOpZenCntxFl2);
    ZenWorkArea* area = contextArea(call);
    if (!area) return;
    const plat::AreaHold hold(area); // as in ZenSetScpe
    if ((given(frame, 1) && !frame.arg(1).isLogical()) || (given(frame, 2) && !frame.arg(2).isNumber()) ||
        (given(frame, 3) && !frame.arg(3).isLogical()) || (given(frame, 4) && !frame.arg(4).isLogical()))
        return call.badArgument();
    if (frame.count() == 0) {
        setNetErr(false);
        frame.ret(plat::Item::logical(true));
        return;
    }
    const bool on = frame.arg(1).asLogical();
    RequestWriter w(msg::kOpZenCntxFl2);
    w.setParamA(static_cast<uint32_t>(static_cast<uint16_t>(area->contextColumn)));
    if (on) {
        const double mode = frame.arg(2).asDouble(); // NIL: 0
        const bool option1 = frame.arg(3).asLogical();
        const bool option2 = frame.count() == 4 && frame.arg(4).asLogical();
        uint16_t flags = kFilter2On;
        if (option1) flags |= kFilter2Option1;
        if (option2) flags |= kFilter2Option2;
        if (hasContextText(area)) flags |= kFilter2Text;
        w.setFlags(flags);
        w.setParamB(mode == kFilter2ModeA || mode == kFilter2ModeB ? static_cast<uint32_t>(mode)
                                                                   : kFilter2ModeOther);
        const ZenSettings& s = zenSettings();
        w.u16(s.lockTry.load());
        w.u16(s.lockItv.load());
        writeContextValue(w, area);
    }
    if (sendAreaRequest(REQ_CONTEXT_FILTER2, w, area) != 0) return;
    FunctionReply reply(msg::kOpZenCntxFl2);
    uint16_t status = 0;
    if (!reply.status(status)) return;
    contextFilterChanged(area);
    const bool granted = (status & RSP_GRANTED) != 0;
    setNetErr(!granted);
    frame.ret(plat::Item::logical(granted));
}

void ZenCntxLT(plat::Frame& frame) {
    PublicCall call(msg::kOpZenCntxLT);
    ZenWorkArea* area = contextArea(call);
    if (!area) return;
    const plat::AreaHold hold(area); // as in ZenSetScpe
    frame.ret(plat::Item::integer(0));
    if (sendContextQuery(REQ_CONTEXT_LIST, msg::kOpZenCntxLT, area) != 0) return;
    FunctionReply reply(msg::kOpZenCntxLT);
    int32_t answer = 0;
    if (!reply.resultA(answer)) return;
    frame.ret(plat::Item::integer(answer));
}

void ZenCntxLI(plat::Frame& frame) {
    PublicCall call(msg::kOpZenCntxLI);
    ZenWorkArea* area = contextArea(call);
    if (!area) return;
    const plat::AreaHold hold(area); // as in ZenSetScpe
    if (sendContextQuery(REQ_CONTEXT_INFO, msg::kOpZenCntxLI, area) != 0) return;
    bool ok = false;
    const bool has = cntxInfoToParams(frame, 0, msg::kOpZenCntxLI, ok);
    if (ok) frame.ret(plat::Item::logical(has));
}

// Reads the reply of REQ_CONTEXT_INFO that stands in the buffers, so it must follow the successful
// query with no request between. The result says whether there is information, and ok whether the
// reply could be read; false with ok set means the server had none. The values go to the six
// positions after first: with first 2 they fill arguments 3 to 8.
bool cntxInfoToParams(plat::Frame& frame, int first, uint16_t operationKey, bool& ok) {
    ok = false;
    FunctionReply reply(operationKey);
    int32_t a = 0;
    if (!reply.resultA(a)) return false;
    if (a == 0) {
        ok = true;
        return false;
    }
    int16_t one = 0, two = 0, three = 0;
    uint32_t b = 0;
    std::string ymd, text;
    // All fields are read before any is stored, so a short reply leaves the caller's variables
    // untouched.
    if (!reply.i16At(kInfoFirstAt, one) || !reply.i16At(kInfoSecondAt, two) || !reply.resultB(b) ||
        !reply.i16At(kInfoThirdAt, three) || !reply.fixedText(kInfoDateAt, kInfoDateDigits, ymd) ||
        !reply.text(kInfoTextAt, text))
        return false;
    // The order here is the order of the arguments: the value from the reply's paramB comes third,
    // between the second and third 16-bit numbers.
    const plat::Item values[] = {plat::Item::integer(one),
                                 plat::Item::integer(two),
                                 plat::Item::integer(static_cast<int32_t>(b)),
                                 plat::Item::integer(three),
                                 dateFromYmdText(ymd),
                                 plat::Item::string(text)};
    int position = first + 1;
    for (const plat::Item& v : values) {
        // An argument not passed by reference is skipped but still uses up its position, so the
        // later values keep their places.
        if (frame.isByRef(position)) frame.store(position, v);
        ++position;
    }
    ok = true;
    return true;
}

// Built once on the first call; the reference stays valid for the list that keeps its address.
const plat::Module& scopeContextModule() {
    static const plat::Module module{"ZENSCOPECNTX",
                                     {
                                         {"ZENSETSCPE", &ZenSetScpe, plat::kSymPublic},
                                         {"ZENCLRSCPE", &ZenClrScpe, plat::kSymPublic},
                                         {"ZENCNTXCOL", &ZenCntxCol, plat::kSymPublic},
                                         {"ZENCNTXVAL", &ZenCntxVal, plat::kSymPublic},
                                         {"ZENCNTXUSE", &ZenCntxUse, plat::kSymPublic},
                                         {"ZENCNTXFLT", &ZenCntxFlt, plat::kSymPublic},
                                         {"ZENCNTXFL2", &ZenCntxFl2, plat::kSymPublic},
                                         {"ZENCNTXLT", &ZenCntxLT, plat::kSymPublic},
                                         {"ZENCNTXLI", &ZenCntxLI, plat::kSymPublic},
                                     }};
    return module;
}

} // namespace zen
