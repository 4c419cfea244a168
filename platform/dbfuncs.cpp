// Script-level table functions over the operations of the current work
// area. Each calls the slots of the area's table and then throws what a
// handler left pending (a break or quit asked for while the driver raised an
// error), so the unwind happens here and never inside a driver; called by a
// driver or the client themselves, they leave it pending (ScriptCall).
#include "platform/dbfuncs.h"

#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "platform/strfuncs.h"

namespace plat {

namespace {

bool netErrFlag = false;

std::string upperTrimmed(std::string_view s) { return UPPER(ALLTRIM(s)); }

// Throws what is pending when the function's work is done (unless it runs
// nested inside a driver or the client: see ScriptCall).
using PendingCheck = ScriptCall;

uint16_t fieldCount(WorkArea* a) {
    uint16_t n = 0;
    if (callArea(a, &OpTable::dbFieldCount, &n) != kSuccess) return 0;
    return n;
}

std::string orderInfoText(uint16_t code, const Item& order) {
    WorkArea* a = currentArea();
    if (!a) return std::string();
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
    if (!findDriver(driver)) {
        raisePlatformError(nullptr, kGenCodeNoDriver, "Table driver not registered", "DBUSEAREA");
        return;
    }
    OpenInfo info;
    info.table = std::string(table);
    info.alias = upperTrimmed(alias);
    info.shared = shared || settings().forceShared;
    info.readOnly = readOnly;
    openArea(driver, info, newArea);
}

void DBSELECTAREA(uint16_t areaNo) {
    selectArea(areaNo == 0 ? lowestFreeArea() : areaNo);
}

void DBSELECTAREA(std::string_view alias) {
    PendingCheck check;
    uint16_t number = areaOfAlias(alias);
    if (number == 0) {
        raisePlatformError(nullptr, kGenCodeNoAlias, "Alias does not exist", "DBSELECTAREA");
        return;
    }
    selectArea(number);
}

uint16_t SELECT() { return currentAreaNumber(); }

uint16_t SELECT(std::string_view alias) {
    if (upperTrimmed(alias).empty()) return currentAreaNumber();
    return areaOfAlias(alias);
}

void DBCLOSEAREA() {
    PendingCheck check;
    closeArea(currentAreaNumber());
}

void DBCLOSEALL() {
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
    if (wanted.empty()) return 0;
    uint16_t n = fieldCount(a);
    for (uint16_t i = 1; i <= n && hold.open(); ++i) {
        std::string field;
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
    return value;
}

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
    if (callArea(a, &OpTable::dbSeek, softSeek, key, findLast) != kSuccess || !hold.open()) return false;
    bool found = false;
    if (callArea(a, &OpTable::dbFound, &found) != kSuccess) return false;
    return found;
}

bool FOUND() { return askCurrent(&OpTable::dbFound, false); }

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
    if (callArea(a, &OpTable::dbLock, &info) != kSuccess) return false;
    return info.result;
}
} // namespace

bool RLOCK() { return lockWith(kLockRecord); }
bool FLOCK() { return lockWith(kLockFile); }

void DBUNLOCK() { onCurrent(&OpTable::dbUnlock, Item()); }

bool NETERR() { return netErrFlag; }

bool NETERR(bool value) {
    bool previous = netErrFlag;
    netErrFlag = value;
    return previous;
}

void netErrNative(Frame& frame) {
    bool previous = netErrFlag;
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

void DBSETFILTER(const Item& block, std::string_view text) {
    WorkArea* a = currentArea();
    if (!a) return;
    const AreaHold hold(a);
    PendingCheck check;
    FilterInfo info;
    info.block = block;
    info.text = std::string(text);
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

} // namespace plat
