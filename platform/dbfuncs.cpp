// Script-level table functions over the operations of the current work
// area. Each calls the slots of the area's table and then throws what a
// handler left pending (a break or quit asked for while the driver raised an
// error), so the unwind happens here and never inside a driver; called by a
// driver or the client themselves, they leave it pending (ScriptCall).
#include "platform/dbfuncs.h"

#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/expr.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "platform/strfuncs.h"

namespace plat {

namespace {

// Internal linkage keeps this flag private to the file, so it changes only through NETERR(bool)
// and netErrNative. It is one flag for the whole process, not one per work area.
bool netErrFlag = false;

std::string upperTrimmed(std::string_view s) { return UPPER(ALLTRIM(s)); }

// Throws what is pending when the function's work is done (unless it runs
// nested inside a driver or the client: see ScriptCall).
using PendingCheck = ScriptCall;

// Answers 0 when the slot fails, which callers treat like a table without fields: their loops do
// not run and any position is out of range. It takes no hold and no PendingCheck itself, so the
// caller must already have both. The slot runs driver code, so the area may be closed when this
// returns.
uint16_t fieldCount(WorkArea* a) {
    uint16_t n = 0;
    if (callArea(a, &OpTable::dbFieldCount, &n) != kSuccess) return 0;
    return n;
}

// Answers an empty string for three cases alike: no open area, a failing slot and an answer that
// is not text. A caller cannot tell them apart.
std::string orderInfoText(uint16_t code, const Item& order) {
    WorkArea* a = currentArea();
    if (!a) return std::string();
    // The hold is declared before the check on purpose, here and in the functions below. Locals
    // are destroyed in reverse order, so the check ends first, while the area is still held.
    // Swapping the two would release the area before the pending break or quit is dealt with.
    const AreaHold hold(a);
    PendingCheck check;
    OrderInfo info;
    info.order = order;
    if (callArea(a, &OpTable::OrderInfo, code, &info) != kSuccess) return std::string();
    return info.result.isString() ? info.result.asString() : std::string();
}

// Calls one slot of the current area (nothing when none is open) and
// answers its status. Each function holds the area it works on (AreaHold),
// so an area its driver has closed meanwhile stays valid memory, and calls
// no further operation of an area that is no longer open.
template <class... P, class... A>
uint16_t onCurrent(uint16_t (*OpTable::*slot)(WorkArea*, P...), A&&... args) {
    WorkArea* a = currentArea();
    if (!a) return kFailure;
    const AreaHold hold(a);
    PendingCheck check;
    return callArea(a, slot, std::forward<A>(args)...);
}

// A flag or count of the current area; neutral when none is open or the
// slot fails.
template <class T>
T askCurrent(uint16_t (*OpTable::*slot)(WorkArea*, T*), T neutral) {
    T value = neutral;
    // On failure neutral is returned rather than value, because the slot may have written to value
    // before it failed.
    if (onCurrent(slot, &value) != kSuccess) return neutral;
    return value;
}

} // namespace

uint16_t RDDREGISTER(std::string_view name, uint16_t kind) {
    PendingCheck check;
    return rddRegister(name, kind);
}

void DBUSEAREA(bool newArea, std::string_view driver, std::string_view table, std::string_view alias,
               bool shared, bool readOnly) {
    PendingCheck check;
    // The driver is looked up before anything is built, so an unknown name raises one error and
    // leaves the areas as they were. The return is needed because raising does not unwind here: a
    // break or quit stays pending until check ends.
    if (!findDriver(driver)) {
        raisePlatformError(nullptr, kGenCodeNoDriver, "Table driver not registered", "DBUSEAREA");
        return;
    }
    OpenInfo info;
    info.table = std::string(table);
    info.alias = upperTrimmed(alias);
    // The setting can only widen access: with forceShared on, a call asking for exclusive use
    // still opens shared, while with it off the caller's choice stands.
    info.shared = shared || settings().forceShared;
    info.readOnly = readOnly;
    openArea(driver, info, newArea);
}

void DBSELECTAREA(uint16_t areaNo) {
    // Area number 0 stands for the lowest free area, so it is a request for an unused area and not
    // an error. Any other number is passed on as given.
    selectArea(areaNo == 0 ? lowestFreeArea() : areaNo);
}

void DBSELECTAREA(std::string_view alias) {
    PendingCheck check;
    // areaOfAlias answers 0 for an alias no area has. That 0 must not reach selectArea, and unlike
    // in the numeric overload it does not mean a free area.
    uint16_t number = areaOfAlias(alias);
    if (number == 0) {
        raisePlatformError(nullptr, kGenCodeNoAlias, "Alias does not exist", "DBSELECTAREA");
        return;
    }
    selectArea(number);
}

uint16_t SELECT() { return currentAreaNumber(); }

uint16_t SELECT(std::string_view alias) {
    // A blank alias, including one of spaces only, asks for the current area. An unknown alias
    // gives 0 and, unlike DBSELECTAREA, raises nothing, so this can be used to test whether an
    // alias is in use.
    if (upperTrimmed(alias).empty()) return currentAreaNumber();
    return areaOfAlias(alias);
}

void DBCLOSEAREA() {
    PendingCheck check;
    closeArea(currentAreaNumber());
}

void DBCLOSEALL() {
    // One check covers the whole loop: a break or quit that a handler asks for during the first
    // close is thrown only after every collected number has been passed to closeArea.
    PendingCheck check;
    // By number: a close may have the driver close other areas too.
    std::vector<uint16_t> numbers;
    for (WorkArea* a : openAreas()) numbers.push_back(a->areaNo);
    for (uint16_t n : numbers) closeArea(n);
}

Item DBSTRUCT() {
    ItemArray rows;
    WorkArea* a = currentArea();
    if (!a) return Item::array(std::move(rows));
    const AreaHold hold(a);
    PendingCheck check;
    uint16_t n = fieldCount(a);
    for (uint16_t i = 1; i <= n && hold.open(); ++i) {
        ItemArray row;
        for (uint16_t code : {kFieldInfoName, kFieldInfoType, kFieldInfoLen, kFieldInfoDec}) {
            Item value;
            // A failing slot puts NIL in its column instead of skipping it, so each row keeps four
            // items in the order name, type, length, decimals, and row i still describes field i.
            // The area is tested before each call because the previous one may have closed it.
            if (!hold.open() || callArea(a, &OpTable::dbFieldInfo, i, code, value) != kSuccess) value = Item();
            row.push_back(value);
        }
        rows.push_back(Item::array(std::move(row)));
    }
    if (!hold.open()) rows.clear(); // closed meanwhile: no structure
    return Item::array(std::move(rows));
}

uint16_t FIELDPOS(std::string_view name) {
    WorkArea* a = currentArea();
    if (!a) return 0;
    const AreaHold hold(a);
    PendingCheck check;
    std::string wanted = upperTrimmed(name);
    // A blank name is refused here, otherwise it would match a field whose name comes back blank.
    if (wanted.empty()) return 0;
    uint16_t n = fieldCount(a);
    for (uint16_t i = 1; i <= n && hold.open(); ++i) {
        std::string field;
        // Both sides are trimmed and upper-cased, so " name " finds NAME. Positions count from 1,
        // the first match wins when names repeat, and a field whose name cannot be read is passed
        // over.
        if (callArea(a, &OpTable::dbFieldName, i, field) == kSuccess && upperTrimmed(field) == wanted) return i;
    }
    return 0;
}

std::string FIELDNAME(uint16_t position) {
    WorkArea* a = currentArea();
    if (!a) return std::string();
    const AreaHold hold(a);
    PendingCheck check;
    std::string name;
    if (callArea(a, &OpTable::dbFieldName, position, name) != kSuccess) return std::string();
    return name;
}

uint16_t FCOUNT() {
    WorkArea* a = currentArea();
    if (!a) return 0;
    const AreaHold hold(a);
    PendingCheck check;
    return fieldCount(a);
}

Item FIELDGET(uint16_t position) {
    WorkArea* a = currentArea();
    if (!a) return Item();
    const AreaHold hold(a);
    PendingCheck check;
    // The order of the tests matters: fieldCount calls the driver, which may close the area, so
    // hold.open() has to come after it. With two fields, positions 0 and 3 both give NIL without
    // reaching GetValue.
    if (position < 1 || position > fieldCount(a) || !hold.open()) return Item();
    Item value;
    if (callArea(a, &OpTable::GetValue, position, value) != kSuccess) return Item();
    return value;
}

Item FIELDPUT(uint16_t position, const Item& value) {
    WorkArea* a = currentArea();
    if (!a) return Item();
    const AreaHold hold(a);
    PendingCheck check;
    if (position < 1 || position > fieldCount(a) || !hold.open()) return Item();
    if (callArea(a, &OpTable::PutValue, position, value) != kSuccess) return Item();
    // Answers the caller's value, not one read back from the area, so it does not show any
    // conversion the driver made while storing. NIL means nothing was stored, or that NIL itself
    // was put.
    return value;
}

// This and the moves below drop the slot's status. Without an open area they do nothing and raise
// nothing, so a caller that needs the outcome must ask EOF_, BOF or RECNO afterwards.
void DBCOMMIT() { onCurrent(&OpTable::dbFlush); }

void DBGOTOP() { onCurrent(&OpTable::dbGoTop); }

void DBGOBOTTOM() { onCurrent(&OpTable::dbGoBottom); }

void DBGOTO(uint32_t recNo) { onCurrent(&OpTable::dbGoTo, recNo); }

void DBSKIP(int32_t count) { onCurrent(&OpTable::dbSkip, count); }

bool DBSEEK(const Item& key) { return DBSEEK(key, settings().softSeek, false); }

bool DBSEEK(const Item& key, bool softSeek, bool findLast) {
    WorkArea* a = currentArea();
    if (!a) return false;
    const AreaHold hold(a);
    PendingCheck check;
    // The status tells only whether the seek ran, not whether the key matched, so the result is
    // asked from dbFound in a second step. That step is skipped when the seek left the area
    // closed.
    if (callArea(a, &OpTable::dbSeek, softSeek, key, findLast) != kSuccess || !hold.open()) return false;
    bool found = false;
    if (callArea(a, &OpTable::dbFound, &found) != kSuccess) return false;
    return found;
}

bool FOUND() { return askCurrent(&OpTable::dbFound, false); }

// The neutral value is true here and in BOF, so a loop that skips until EOF_ ends at once when no
// area is open or the slot fails, instead of running forever.
bool EOF_() { return askCurrent(&OpTable::dbEof, true); }

bool BOF() { return askCurrent(&OpTable::dbBof, true); }

bool DELETED() { return askCurrent(&OpTable::dbDeleted, false); }

void DBDELETE() { onCurrent(&OpTable::dbDelete); }

void DBRECALL() { onCurrent(&OpTable::dbRecall); }

uint32_t RECNO() { return askCurrent(&OpTable::dbRecNo, uint32_t{0}); }

uint32_t LASTREC() { return askCurrent(&OpTable::dbRecCount, uint32_t{0}); }

void DBAPPEND() { onCurrent(&OpTable::dbAppend, true); }

namespace {
bool lockWith(uint16_t method) {
    WorkArea* a = currentArea();
    if (!a) return false;
    const AreaHold hold(a);
    PendingCheck check;
    LockInfo info;
    info.method = method;
    // Two answers are combined: the status says whether the request could be carried out,
    // info.result whether the lock was granted. Only both together give true.
    if (callArea(a, &OpTable::dbLock, &info) != kSuccess) return false;
    return info.result;
}
} // namespace

bool RLOCK() { return lockWith(kLockRecord); }
bool FLOCK() { return lockWith(kLockFile); }

void DBUNLOCK() { onCurrent(&OpTable::dbUnlock, Item()); }

bool DBDROPCHANGES() {
    Item unused;
    return onCurrent(&OpTable::dbInfo, kDbInfoDropChanges, unused) == kSuccess;
}

bool NETERR() { return netErrFlag; }

bool NETERR(bool value) {
    bool previous = netErrFlag;
    netErrFlag = value;
    return previous;
}

void netErrNative(Frame& frame) {
    bool previous = netErrFlag;
    // An argument that is not logical is ignored and the call becomes a plain query. Either way
    // the answer is the value from before the call, as with NETERR(bool).
    if (frame.count() >= 1 && frame.arg(1).isLogical()) netErrFlag = frame.arg(1).asLogical();
    frame.ret(Item::logical(previous));
}

std::string ORDSETFOCUS() { return ORDSETFOCUS(Item()); }

std::string ORDSETFOCUS(const Item& order) {
    WorkArea* a = currentArea();
    if (!a) return std::string();
    const AreaHold hold(a);
    PendingCheck check;
    OrderInfo info;
    info.order = order;
    // The status is not consulted: the answer is the text the slot left in info.result, or an
    // empty string when it left none.
    callArea(a, &OpTable::OrdListFocus, &info);
    return info.result.isString() ? info.result.asString() : std::string();
}

std::string ORDNAME(uint16_t order) { return orderInfoText(kOrderInfoName, Item::integer(order)); }
std::string ORDKEY(uint16_t order) { return orderInfoText(kOrderInfoExpression, Item::integer(order)); }
std::string INDEXKEY(uint16_t order) { return orderInfoText(kOrderInfoExpression, Item::integer(order)); }

uint16_t INDEXORD() {
    WorkArea* a = currentArea();
    if (!a) return 0;
    const AreaHold hold(a);
    PendingCheck check;
    OrderInfo info;
    if (callArea(a, &OpTable::OrderInfo, kOrderInfoNumber, &info) != kSuccess) return 0;
    return info.result.isNumber() ? static_cast<uint16_t>(info.result.asInt()) : 0;
}

namespace {

// A block for a condition: the block itself, or a text compiled for the
// area (which raises when it does not compile). NIL stays NIL. Answers
// false when a text did not compile.
bool conditionBlock(WorkArea* a, const Item& cond, Item& block) {
    if (!cond.isString()) {
        // A value that is neither text nor block, such as a number, counts as no condition, like
        // NIL and blank text. False therefore has one cause, a text that failed to compile.
        block = cond.isBlock() ? cond : Item();
        return true;
    }
    if (ALLTRIM(cond.asString()).empty()) {
        block = Item();
        return true;
    }
    if (callArea(a, &OpTable::dbCompile, cond.asString()) != kSuccess) return false;
    // dbCompile hands its block back through the area's result item, so it is taken before another
    // operation can replace it. Compiling may run a handler that closes the area, which is why
    // callers test hold.open() after this function.
    block = a->result;
    return true;
}

// The block of a text when it compiles for the area, else NIL; raises
// nothing (the driver decides about a text the platform cannot compile).
Item quietBlock(WorkArea* a, std::string_view text) {
    if (ALLTRIM(text).empty()) return Item();
    auto expr = compileForArea(a, text);
    return expr ? exprBlock(std::move(expr)) : Item();
}

// The shared path of the order queries and changes below. A NIL bag, order or newValue means that
// part was not given, and NIL comes back when no area is open or the slot fails.
Item orderInfo(uint16_t code, const Item& bag, const Item& order, const Item& newValue) {
    WorkArea* a = currentArea();
    if (!a) return Item();
    const AreaHold hold(a);
    PendingCheck check;
    OrderInfo info;
    info.bag = bag;
    info.order = order;
    info.newValue = newValue;
    if (callArea(a, &OpTable::OrderInfo, code, &info) != kSuccess) return Item();
    return info.result;
}

std::string asText(const Item& v) { return v.isString() ? v.asString() : std::string(); }

} // namespace

void DBSETFILTER(const Item& block, std::string_view text) {
    WorkArea* a = currentArea();
    if (!a) return;
    const AreaHold hold(a);
    PendingCheck check;
    FilterInfo info;
    info.text = std::string(text);
    // A NIL block makes the text the condition, compiled for this area. A block that is given
    // wins, and the text then travels along uncompiled.
    if (!conditionBlock(a, block.isNil() ? Item::string(info.text) : block, info.block) || !hold.open()) return;
    callArea(a, &OpTable::oraSetFilter, &info);
}

void DBCLEARFILTER() { onCurrent(&OpTable::dbClearFilter); }

std::string DBFILTER() {
    WorkArea* a = currentArea();
    if (!a) return std::string();
    const AreaHold hold(a);
    PendingCheck check;
    Item text;
    if (callArea(a, &OpTable::dbFilterText, text) != kSuccess) return std::string();
    return text.isString() ? text.asString() : std::string();
}

void DBSETRELATION(const Item& child, const Item& keyBlock, std::string_view keyText, bool scoped) {
    WorkArea* a = currentArea();
    if (!a) return;
    const AreaHold hold(a);
    PendingCheck check;
    // The range is tested before the cast because narrowing would wrap: 65537 would become 1 and
    // relate the wrong area. Everything unusable ends as 0, the same as an unknown alias.
    const uint16_t childNo = child.isString() ? areaOfAlias(child.asString())
                             : child.isNumber() && child.asInt() > 0 && child.asInt() <= 65535
                                 ? static_cast<uint16_t>(child.asInt())
                                 : 0;
    if (childNo == 0 || !areaByNumber(childNo)) {
        raisePlatformError(a, kGenCodeNoAlias, "Alias does not exist", "DBSETRELATION");
        return;
    }
    RelInfo info;
    info.keyText = std::string(keyText);
    info.parentArea = a->areaNo;
    info.childArea = childNo;
    info.scoped = scoped;
    // The key is compiled for the parent area a, not for the child.
    if (!conditionBlock(a, keyBlock.isNil() ? Item::string(info.keyText) : keyBlock, info.keyBlock) || !hold.open())
        return;
    callArea(a, &OpTable::dbSetRel, &info);
}

void DBCLEARRELATION() { onCurrent(&OpTable::dbClearRel); }

std::string DBRELATION(uint16_t relation) {
    WorkArea* a = currentArea();
    if (!a) return std::string();
    const AreaHold hold(a);
    PendingCheck check;
    Item text;
    if (callArea(a, &OpTable::dbRelText, relation, text) != kSuccess) return std::string();
    return asText(text);
}

uint16_t DBRSELECT(uint16_t relation) {
    WorkArea* a = currentArea();
    if (!a) return 0;
    const AreaHold hold(a);
    PendingCheck check;
    uint16_t areaNo = 0;
    if (callArea(a, &OpTable::dbRelArea, relation, &areaNo) != kSuccess) return 0;
    return areaNo;
}

namespace {
// Runs the area's locate (or continue) and answers whether it found.
bool locateFrom(WorkArea* a, const AreaHold& hold, bool continuing) {
    // The caller must hold the area and own the check. As with DBSEEK, success means only that the
    // search ran, so dbFound is asked afterwards, and only while the area is still open.
    if (callArea(a, &OpTable::dbLocate, continuing) != kSuccess || !hold.open()) return false;
    bool found = false;
    if (callArea(a, &OpTable::dbFound, &found) != kSuccess) return false;
    return found;
}
} // namespace

bool DBLOCATE(const Item& forCond, const Item& whileCond, int32_t next, const Item& record, bool rest) {
    WorkArea* a = currentArea();
    if (!a) return false;
    const AreaHold hold(a);
    PendingCheck check;
    ScopeInfo scope;
    scope.forText = asText(forCond);
    scope.whileText = asText(whileCond);
    scope.nextCount = next;
    scope.recordId = record;
    scope.rest = rest;
    // Both conditions are compiled before dbSetLocate, so a text that does not compile ends the
    // call with the area's earlier locate scope not replaced from here.
    if (!conditionBlock(a, forCond, scope.forBlock) || !hold.open()) return false;
    if (!conditionBlock(a, whileCond, scope.whileBlock) || !hold.open()) return false;
    if (callArea(a, &OpTable::dbSetLocate, &scope) != kSuccess || !hold.open()) return false;
    return locateFrom(a, hold, false);
}

bool DBCONTINUE() {
    WorkArea* a = currentArea();
    if (!a) return false;
    const AreaHold hold(a);
    PendingCheck check;
    // No scope is passed, so the search depends on what an earlier DBLOCATE set in this area.
    return locateFrom(a, hold, true);
}

Item ORDSCOPE(uint16_t which) {
    // 0 selects the top scope and every other number the bottom one.
    return orderInfo(which == 0 ? kOrderInfoScopeTop : kOrderInfoScopeBottom, Item(), Item(), Item());
}

Item ORDSCOPE(uint16_t which, const Item& value) {
    // Clearing needs codes of its own, because a NIL newValue under the ordinary scope codes is
    // exactly what the one-argument overload sends to read the scope.
    if (value.isNil())
        return orderInfo(which == 0 ? kOrderInfoClearScopeTop : kOrderInfoClearScopeBottom, Item(), Item(), Item());
    return orderInfo(which == 0 ? kOrderInfoScopeTop : kOrderInfoScopeBottom, Item(), Item(), value);
}

void ORDCONDSET(const OrderCondInfo& condition) {
    WorkArea* a = currentArea();
    if (!a) return;
    const AreaHold hold(a);
    PendingCheck check;
    OrderCondInfo info = condition;
    info.active = true;
    // A block from the caller is kept. Otherwise the text is tried quietly, and a NIL block beside
    // a non-blank text tells the driver that the platform could not compile it.
    if (!info.forBlock.isBlock()) info.forBlock = quietBlock(a, info.forText);
    if (!info.whileBlock.isBlock()) info.whileBlock = quietBlock(a, info.whileText);
    callArea(a, &OpTable::OrdCondition, &info);
}

void ORDCREATE(std::string_view bag, std::string_view tag, std::string_view keyText, const Item& keyBlock, bool unique) {
    WorkArea* a = currentArea();
    if (!a) return;
    const AreaHold hold(a);
    PendingCheck check;
    OrderCreateInfo info;
    info.bagName = std::string(bag);
    info.orderName = std::string(tag);
    info.keyText = std::string(keyText);
    info.keyBlock = keyBlock.isBlock() ? keyBlock : quietBlock(a, keyText);
    info.unique = unique;
    // The condition is read from the area, not from an argument, so it has to be set before this
    // call. The reset at the end keeps it from applying to the next order too.
    info.condition = a->orderCondition;
    callArea(a, &OpTable::OrdCreate, &info);
    // The condition served this creation, made or not.
    if (hold.open()) a->orderCondition.reset();
}

std::string ORDKEY(const Item& order, const Item& bag) {
    return asText(orderInfo(kOrderInfoExpression, bag, order, Item()));
}

std::string ORDBAGNAME(const Item& order) { return asText(orderInfo(kOrderInfoBagName, Item(), order, Item())); }

namespace {
// An answer that is a position or a count; 0 for anything else.
uint16_t smallCount(const Item& n) {
    // The upper bound prevents wrapping: 70000 would otherwise be cast to 4464, a believable but
    // wrong count. It gives 0 instead, as do negative numbers and NIL.
    return n.isNumber() && n.asInt() > 0 && n.asInt() <= 65535 ? static_cast<uint16_t>(n.asInt()) : 0;
}
} // namespace

uint16_t ORDNUMBER(const Item& order, const Item& bag) {
    return smallCount(orderInfo(kOrderInfoNumber, bag, order, Item()));
}

uint16_t ORDCOUNT(const Item& bag) { return smallCount(orderInfo(kOrderInfoCount, bag, Item(), Item())); }

Item DBORDERINFO(uint16_t code, const Item& bag, const Item& order, const Item& newValue) {
    return orderInfo(code, bag, order, newValue);
}

} // namespace plat
