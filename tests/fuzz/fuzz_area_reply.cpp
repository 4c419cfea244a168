// The driver's replies about a work area: filters, scopes, order creation
// (server-built and client-computed key), the key fill, key positions and
// counts, order focus, the record count, the lock list and a record's lock
// state, an order dropped, table and index existence, and the appends
// whose reply carries the record number, a work area opened on a query.
// The first input byte picks the
// case (see area_reply_seeds.h), the rest is the reply to its request;
// whatever valid replies the case needs before it are scripted first.
// Afterwards what the operation left is read back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/driver/driver.h"
#include "client/driver/filters.h"
#include "client/driver/key_positions.h"
#include "client/driver/order_info.h"
#include "client/driver/work_area.h"
#include "client/session/sql_text.h"
#include "client/session/wire_constants.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/expr.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "tests/fuzz/area_reply_seeds.h"

namespace {

using zenfuzz::Bytes;

// The position in this list is the order number that keyOf takes, so entry 1, AMT, goes with the
// double and entry 2, DT, with the date. A reordering here must be made there too.
const char* const kTags[] = {"RV04", "AMT", "DT", "QTY"};

// A key value of each order's type.
plat::Item keyOf(int order) {
    // The remainder lets a caller pass its whole variant: 6 gives 2, the date, just as kTags[6 %
    // 4] gives DT.
    switch (order % 4) {
    case 0: return plat::Item::string("0000000002");
    case 1: return plat::Item::dbl(1234.56, 12, 2);
    case 2: return plat::Item::date(plat::Date::fromYmd(2026, 12, 19));
    default: return plat::Item::integer(42);
    }
}

// The settings a case changes, put back whatever the input did.
// The settings and the thread's query state a case changes, put back
// whatever the input did.
class SettingsKept {
public:
    // The values are read before the case runs. One process runs many inputs, so a setting left
    // behind would make a later input behave differently from the same input run alone.
    SettingsKept() : setFltS_(zen::zenSettings().setFltS.load()), setSQLE_(zen::zenSettings().setSQLE.load()) {}
    ~SettingsKept() {
        zen::zenSettings().setFltS = setFltS_;
        zen::zenSettings().setSQLE = setSQLE_;
        // The thread state may be null, in which case there is no query state to reset.
        if (zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage()) {
            zen::clearSqlParamCount(ts);
            // A query prepared for an open that never used it would otherwise still be waiting
            // when the next input opens its register table.
            ts->nextOpenQuery = 0;
            for (int16_t& o : ts->queryOptions) o = 0;
        }
    }
    // A copy would write the settings back a second time, at the end of its own life.
    SettingsKept(const SettingsKept&) = delete;
    SettingsKept& operator=(const SettingsKept&) = delete;

private:
    uint16_t setFltS_;
    uint16_t setSQLE_;
};

// What a query for the next open leaves on the thread: the text, the
// options (all off: a read-only, forward-only cursor), no parameters.
void prepareQuery() {
    zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage();
    if (!ts) return;
    // The written \0 and the literal's own terminator both count in sizeof, so the 43 characters
    // are copied with two zero bytes after them. The copy checks no bounds: sqlBufferSize() must
    // be at least 45.
    static const char kQuery[] = "select TRANS_RV, AMT, DT, QTY, FLAG from rv\0";
    ts->queryText.assign(zen::sqlBufferSize(), '\0');
    std::copy(kQuery, kQuery + sizeof kQuery, ts->queryText.begin());
    for (int16_t& o : ts->queryOptions) o = 0;
    ts->queryPrecision = 4;
    ts->sqlParams.assign(zen::sqlBufferSize(), 0);
    ts->nextOpenQuery = 1;
}

// A text that does not compile sets no filter, and the reply scripted for it is then not asked for
// here. The block evaluates the condition, while the text goes along for whoever needs the source,
// such as DBFILTER.
void setFilter(zen::ZenWorkArea* za, const std::string& text) {
    auto expr = plat::compileForArea(za, text);
    if (!expr) return;
    plat::DBSETFILTER(plat::exprBlock(expr), text);
}

// A client function called as a script calls it; its answer read.
void callFunction(void (*fn)(plat::Frame&), std::vector<plat::Item> args) {
    plat::Frame frame(std::move(args));
    fn(frame);
    frame.result();
}

void serverOnlyFilter(const std::string& text) {
    callFunction(&zen::ZenSetOFil, {plat::Item::integer(plat::SELECT()), plat::Item::string(text)});
}

// Without newValue the call asks for the information; with one it changes it. Thus
// kOrdInfoKeyPosition reads the position, and the same code with the value 2 moves to key 2.
plat::Item orderInfo(uint16_t code, const plat::Item& order = plat::Item(), const plat::Item& newValue = plat::Item()) {
    return plat::DBORDERINFO(code, plat::Item(), order, newValue);
}

void create(const std::string& tag, const std::string& key) { plat::ORDCREATE("", tag, key); }

// What an order operation left: the order list and the current order's
// description, scopes and key.
void readOrders() {
    const uint16_t count = plat::ORDCOUNT();
    for (uint16_t i = 1; i <= count; ++i) {
        plat::ORDNAME(i);
        plat::ORDKEY(i);
        plat::ORDBAGNAME(plat::Item::integer(i));
    }
    plat::INDEXORD();
    plat::ORDSETFOCUS();
    // With one argument ORDSCOPE only reads a scope, 0 for the top and 1 for the bottom. Passing
    // an empty item as the second argument, as kCaseScopeClear does, clears it instead.
    plat::ORDSCOPE(0);
    plat::ORDSCOPE(1);
    orderInfo(zen::kOrdInfoUnique);
    orderInfo(zen::kOrdInfoDescending);
    orderInfo(zen::kOrdInfoFullPath);
}

void runCase(zenfuzz::Run& run, uint8_t selector, const Bytes& reply) {
    zen::ZenWorkArea* za = zen::asZenArea(plat::currentArea());
    if (!za) return;
    // The enum has 21 cases, so selector 255 is 12 * 21 + 3: kCaseScopeSet with variant 12, which
    // is order RV04 (12 % 4 = 0) and the bottom scope (bit 2 set). A case added to the enum shifts
    // this split for existing inputs.
    const auto which = static_cast<zenfuzz::AreaCase>(selector % zenfuzz::kAreaCaseCount);
    const int variant = selector / zenfuzz::kAreaCaseCount;
    switch (which) {
    case zenfuzz::kCaseFilterSet:
        zen::zenSettings().setFltS = (variant & 1) ? 1 : 0;
        // Replies are queued before the operation, since it sends its request and reads the answer
        // within the one call. Steps that only prepare a case come before the fuzzed reply is
        // queued, so they cannot use it up.
        run.server.reply(reply);
        setFilter(za, "QTY > 10");
        if (variant & 2) plat::DBSKIP(1); // through the filter, client's or server's
        break;
    case zenfuzz::kCaseFilterClear:
        zen::zenSettings().setFltS = (variant & 1) ? 1 : 0;
        // This valid reply answers the set, so the fuzzed one is left for the clear. RSP_GRANTED
        // is added only for odd variants, where the server is to hold the filter.
        run.server.reply(zen::testing::ScriptedServer::replyFrame(
            zen::REQ_SET_FILTER + zen::kReplyCodeOffset,
            static_cast<uint16_t>(zen::RSP_OK | ((variant & 1) ? zen::RSP_GRANTED : 0)), 0, 0, 0, {}, 7));
        setFilter(za, "QTY > 10");
        run.server.reply(reply);
        plat::DBCLEARFILTER();
        break;
    case zenfuzz::kCaseServerFilter:
        // Either way the fuzzed reply meets one operation: variant 0 queues it before the set,
        // variant 1 after the set and before the clear.
        if (variant & 1) {
            serverOnlyFilter("QTY > 10");
            run.server.reply(reply);
            plat::DBCLEARFILTER();
        } else {
            run.server.reply(reply);
            serverOnlyFilter("QTY > 10");
        }
        break;
    case zenfuzz::kCaseScopeSet:
        // The scope applies to the focused order, so the focus comes first. Variant 6 sets the
        // bottom scope of DT to a date.
        plat::ORDSETFOCUS(plat::Item::string(kTags[variant % 4]));
        run.server.reply(reply);
        plat::ORDSCOPE((variant & 4) ? 1 : 0, keyOf(variant));
        break;
    case zenfuzz::kCaseScopeClear:
        // Both scopes are set first, so that each of the four ways of clearing has something to
        // clear.
        plat::ORDSETFOCUS(plat::Item::string(kTags[0]));
        plat::ORDSCOPE(0, keyOf(0));
        plat::ORDSCOPE(1, keyOf(0));
        run.server.reply(reply);
        switch (variant % 4) {
        case 0: plat::ORDSCOPE(0, plat::Item()); break;
        case 1: plat::ORDSCOPE(1, plat::Item()); break;
        case 2: orderInfo(zen::kOrdInfoClearScopes); break;
        default: plat::callArea(za, &plat::OpTable::OrdListClear); break;
        }
        break;
    case zenfuzz::kCaseCreateOnColumn:
        run.server.reply(reply);
        create("NEWQ", "QTY");
        break;
    case zenfuzz::kCaseCreateKeyColumn:
        run.server.reply(reply);
        // An empty table ends the walk at once, so the fill needs no replies with rows.
        run.server.reply(zenfuzz::emptyGoTopReply()); // the fill's walk
        create("NEWK", "TRANS_RV");
        break;
    case zenfuzz::kCaseFillKeyColumn:
        // The same creation as in kCaseCreateKeyColumn, but with the fuzzed reply in third place.
        // The first two must be valid, or the client would not get as far as reporting the fill.
        run.server.reply(zenfuzz::createKeyColumnReply(60, 9, 10));
        run.server.reply(zenfuzz::emptyGoTopReply());
        run.server.reply(reply);
        create("NEWK", "TRANS_RV");
        break;
    case zenfuzz::kCaseKeyPosition:
        plat::ORDSETFOCUS(plat::Item::string(kTags[variant % 4]));
        run.server.reply(reply);
        if (variant & 8)
            callFunction(&zen::ZenKeyNo, {plat::Item::logical((variant & 4) != 0)});
        else
            orderInfo((variant & 4) ? zen::kOrdInfoRawKeyPosition : zen::kOrdInfoKeyPosition);
        // The second question shows whether a number taken from the fuzzed reply was kept, and
        // reads it again in that case.
        orderInfo(zen::kOrdInfoKeyPosition); // from the cache when it may serve
        break;
    case zenfuzz::kCaseKeyCount:
        plat::ORDSETFOCUS(plat::Item::string(kTags[variant % 4]));
        run.server.reply(reply);
        if (variant & 8)
            callFunction(&zen::ZenKeyCnt, {plat::Item::logical((variant & 4) != 0)});
        else
            orderInfo((variant & 4) ? zen::kOrdInfoRawKeyCount : zen::kOrdInfoKeyCount);
        orderInfo(zen::kOrdInfoKeyCount);
        break;
    case zenfuzz::kCaseGoKeyPosition:
        plat::ORDSETFOCUS(plat::Item::string(kTags[variant % 4]));
        run.server.reply(reply);
        if (variant & 8)
            callFunction(&zen::ZenKeyGoTo, {plat::Item::integer(2)});
        else
            orderInfo(zen::kOrdInfoKeyPosition, plat::Item(), plat::Item::integer(2));
        // The skip starts from whatever position and record the reply left.
        plat::DBSKIP(1);
        break;
    case zenfuzz::kCaseKeyValue:
        plat::ORDSETFOCUS(plat::Item::string(kTags[variant % 4]));
        run.server.reply(reply);
        orderInfo(zen::kOrdInfoKeyValue);
        break;
    case zenfuzz::kCaseFocus:
        if (variant & 1) {
            plat::ORDSETFOCUS(plat::Item::string(kTags[1]));
            run.server.reply(reply);
            orderInfo(zen::kOrdInfoDescending, plat::Item(), plat::Item::logical(true));
        } else {
            run.server.reply(reply);
            // Bit 0 is clear here, so the order comes from the bits above it: variants 0, 2, 4 and
            // 6 give RV04, AMT, DT and QTY.
            plat::ORDSETFOCUS(plat::Item::string(kTags[variant / 2 % 4]));
        }
        plat::DBGOTOP();
        break;
    case zenfuzz::kCaseRecCount:
        run.server.reply(reply);
        plat::LASTREC();
        break;
    case zenfuzz::kCaseLockList: {
        run.server.reply(reply);
        plat::Item list = plat::Item::array();
        plat::callArea(za, &plat::OpTable::dbInfo, uint16_t{8}, list);
        // The call receives the item by reference and may leave something other than an array in
        // it, so the type is checked before the elements are read.
        if (list.isArray())
            for (const plat::Item& n : *list.asArray()) n.asInt();
        break;
    }
    case zenfuzz::kCaseRecInfo: {
        run.server.reply(reply);
        plat::Item result;
        plat::callArea(za, &plat::OpTable::dbRecInfo, plat::Item::integer(2), uint16_t{2}, result);
        break;
    }
    case zenfuzz::kCaseDropOrder: {
        run.server.reply(reply);
        plat::OrderInfo info;
        info.order = plat::Item::string(kTags[variant % 4]);
        plat::callArea(za, &plat::OpTable::OrdDestroy, &info);
        break;
    }
    case zenfuzz::kCaseExists: {
        // These calls go to the driver's own table, not through a work area, so the driver is
        // looked up by name first.
        plat::Driver* d = plat::findDriver(zen::kCdxDriverName);
        if (!d) break;
        run.server.reply(reply);
        if (variant % 3 == 0)
            d->table.dbExists(d, plat::Item::string("rv"), plat::Item(), 0);
        else if (variant % 3 == 1)
            d->table.dbExists(d, plat::Item::string("rv"), plat::Item::string("rv.cdx"), 0);
        else
            d->table.dbDrop(d, plat::Item::string("old"), plat::Item(), 0);
        break;
    }
    case zenfuzz::kCaseDelayedAppend:
        za->flags3 |= zen::kArea3DelayedAppend;
        plat::DBAPPEND();
        // The reply is queued after DBAPPEND because the append is delayed: asking for RECNO is
        // what needs the number. The field is then written on the record the reply named.
        run.server.reply(reply);
        plat::RECNO();
        plat::FIELDPUT(4, plat::Item::integer(7));
        break;
    case zenfuzz::kCaseBatchAppend:
        za->cacheCfg.flags = static_cast<uint16_t>(za->cacheCfg.flags | 0x0002); // batch appends, shared
        plat::DBAPPEND();
        plat::FIELDPUT(4, plat::Item::integer(7));
        plat::DBAPPEND();
        plat::FIELDPUT(4, plat::Item::integer(8));
        // Both rows are already waiting when the reply is queued, so it answers the batch that the
        // commit sends.
        run.server.reply(reply);
        plat::DBCOMMIT();
        break;
    case zenfuzz::kCaseQueryOpen: {
        zen::zenSettings().setSQLE = (variant & 1) ? 1 : 0;
        prepareQuery();
        run.server.reply(reply);
        // The valid go-top reply follows the fuzzed open reply, so an open that succeeds can find
        // its first row.
        run.server.reply(zenfuzz::goTopReply());
        plat::OpenInfo info;
        info.table = "qry";
        info.shared = true;
        // A result of 0 means the open failed, and there is then no new area to skip in.
        if (plat::openArea(zen::kCdxDriverName, info, true) != 0) plat::DBSKIP(1);
        plat::NETERR();
        break;
    }
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    SettingsKept kept;
    zenfuzz::Run run;
    if (run.login() != 0 || run.openRegister() == 0) return 0;
    runCase(run, data[0], zenfuzz::frameOf(data + 1, size - 1));
    plat::clearPending();
    // What the reply left in the work area.
    if (plat::currentArea()) {
        for (uint16_t i = 1; i <= plat::FCOUNT(); ++i) plat::FIELDGET(i);
        plat::RECNO();
        plat::LASTREC();
        plat::EOF_();
        plat::DBFILTER();
        readOrders();
        orderInfo(zen::kOrdInfoKeyValue);
    }
    plat::clearPending();
    return 0;
}
