// The platform's default table of operations.
//
// Every slot has a default. The ones a driver relies on the platform for do
// real work on the common part of the work area: flags, the field list, the
// alias, open/create (alias registration), close (filter, relations and
// locate cleared through the area's own operations, alias freed), release,
// error raising, filter/locate/order-condition records, the filter skip,
// locate and continue, relations (set, clear, child start/sync/end,
// evaluation, text), block evaluation, the compile of an expression text
// (platform/expr.h), and the quiet refusal of the request to drop unsent
// changes (kDbInfoDropChanges, platform/rdd.h). Every other slot raises general code 30
// "Operation not supported" through the area's dbError and answers
// kFailure.
#include "platform/workarea.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/expr.h"
#include "platform/rdd.h"
#include "platform/strfuncs.h"

namespace plat {

namespace {

constexpr std::array<const char*, kOpCount> kSlotNames = {
#define ZEN_X(n, name, ...) #name,
    ZEN_WORKAREA_OPS(ZEN_X)
#undef ZEN_X
};

std::string upperAscii(std::string_view s) { return UPPER(s); }
std::string trimBlanks(std::string_view s) { return ALLTRIM(s); }

// --- Unsupported -----------------------------------------------------------

uint16_t raiseUnsupported(WorkArea* area, int slot) {
    raisePlatformError(area, kGenCodeUnsupported, "Operation not supported", slotName(slot));
    return kFailure;
}

uint16_t raiseUnsupported(Driver* driver, int slot) {
    ErrorPtr e = makeError();
    e->subsystem = driver ? driver->name : kTableSubsystem;
    e->genCode = kGenCodeUnsupported;
    e->severity = kSeverityError;
    e->description = "Operation not supported";
    e->operation = slotName(slot);
    launch(e);
    return kFailure;
}

// An unsupported operation with the slot's own signature.
template <int N, class S, class... A>
constexpr auto unsupportedFor(uint16_t (*)(S, A...)) -> uint16_t (*)(S, A...) {
    return [](S subject, A...) -> uint16_t { return raiseUnsupported(subject, N); };
}

// --- Flags ---------------------------------------------------------------

uint16_t defBof(WorkArea* a, bool* r) { if (r) *r = a && a->bof; return kSuccess; }
uint16_t defEof(WorkArea* a, bool* r) { if (r) *r = !a || a->eof; return kSuccess; }
uint16_t defFound(WorkArea* a, bool* r) { if (r) *r = a && a->found; return kSuccess; }

// --- The field list ------------------------------------------------------

uint16_t defAddField(WorkArea* a, const FieldInfo& field) {
    if (!a) return kFailure;
    FieldInfo f = field;
    f.name = upperAscii(trimBlanks(f.name));
    if (f.name.empty()) {
        raisePlatformError(a, kGenCodeArgument, "Invalid field name", "dbAddField");
        return kFailure;
    }
    a->fields.push_back(std::move(f));
    if (a->fields.size() > a->fieldExtent) a->fieldExtent = static_cast<uint16_t>(a->fields.size());
    return kSuccess;
}

uint16_t defCreateFields(WorkArea* a, const Item& structure) {
    if (!a) return kFailure;
    auto rows = structure.asArray();
    if (!rows) {
        raisePlatformError(a, kGenCodeArgument, "Invalid structure", "dbCreateFields");
        return kFailure;
    }
    uint16_t status = a->table->dbSetFieldExtent(a, static_cast<uint16_t>(rows->size()));
    if (status != kSuccess) return status;
    for (const Item& row : *rows) {
        auto cols = row.asArray();
        if (!cols || cols->size() < 4 || !(*cols)[0].isString() || !(*cols)[1].isString()) {
            raisePlatformError(a, kGenCodeArgument, "Invalid structure", "dbCreateFields");
            return kFailure;
        }
        FieldInfo f;
        f.name = (*cols)[0].asString();
        const std::string& type = (*cols)[1].asString();
        f.type = type.empty() ? 'C' : static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
        f.len = static_cast<uint16_t>((*cols)[2].asInt());
        f.dec = static_cast<uint16_t>((*cols)[3].asInt());
        status = a->table->dbAddField(a, f);
        if (status != kSuccess) return status;
    }
    return kSuccess;
}

uint16_t defFieldCount(WorkArea* a, uint16_t* r) {
    if (r) *r = a ? static_cast<uint16_t>(a->fields.size()) : 0;
    return a ? kSuccess : kFailure;
}

const FieldInfo* fieldAt(WorkArea* a, uint16_t field) {
    if (!a || field < 1 || field > a->fields.size()) return nullptr;
    return &a->fields[field - 1];
}

uint16_t defFieldInfo(WorkArea* a, uint16_t field, uint16_t infoCode, Item& result) {
    const FieldInfo* f = fieldAt(a, field);
    if (!f) return kFailure;
    switch (infoCode) {
    case kFieldInfoName: result = Item::string(f->name); return kSuccess;
    case kFieldInfoType: result = Item::string(std::string(1, f->type)); return kSuccess;
    case kFieldInfoLen: result = Item::integer(f->len); return kSuccess;
    case kFieldInfoDec: result = Item::integer(f->dec); return kSuccess;
    default: return raiseUnsupported(a, static_cast<int>(Slot::dbFieldInfo));
    }
}

uint16_t defFieldName(WorkArea* a, uint16_t field, std::string& result) {
    const FieldInfo* f = fieldAt(a, field);
    if (!f) {
        result.clear();
        return kFailure;
    }
    result = f->name;
    return kSuccess;
}

uint16_t defSetFieldExtent(WorkArea* a, uint16_t count) {
    if (!a) return kFailure;
    a->fieldExtent = count;
    a->fields.reserve(count);
    return kSuccess;
}

// --- Alias, new area, open, close, release --------------------------------

uint16_t defAlias(WorkArea* a, std::string& result) {
    result = a ? a->alias : std::string();
    return a ? kSuccess : kFailure;
}

bool validAlias(std::string_view alias) {
    if (alias.empty()) return false;
    unsigned char first = static_cast<unsigned char>(alias[0]);
    if (!std::isalpha(first) && first != '_') return false;
    for (char c : alias) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && u != '_') return false;
    }
    return true;
}

// The table's base name: the last path part, up to its first '.'.
std::string baseName(std::string_view path) {
    size_t cut = path.find_last_of("/\\:");
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    size_t dot = last.find('.');
    if (dot != std::string_view::npos) last = last.substr(0, dot);
    return std::string(last);
}

// Copies the alias of the open record (or the table's base name) into the
// area, refusing one another open area holds.
uint16_t registerAlias(WorkArea* a, const OpenInfo* info, const char* operation) {
    if (!a || !info) return kFailure;
    std::string alias = upperAscii(trimBlanks(info->alias));
    if (alias.empty()) alias = upperAscii(trimBlanks(baseName(info->table)));
    if (!validAlias(alias)) {
        raisePlatformError(a, kGenCodeArgument, "Invalid alias", operation);
        return kFailure;
    }
    uint16_t holder = areaOfAlias(alias);
    if (holder != 0 && holder != a->areaNo) {
        raisePlatformError(a, kGenCodeAliasInUse, "Alias already in use", operation);
        return kFailure;
    }
    a->alias = alias;
    return kSuccess;
}

uint16_t defOpenArea(WorkArea* a, OpenInfo* info) { return registerAlias(a, info, "dbOpenArea"); }
uint16_t defCreateArea(WorkArea* a, OpenInfo* info) { return registerAlias(a, info, "dbCreateArea"); }

uint16_t defNewArea(WorkArea* a) { return a ? kSuccess : kFailure; }

// Clears filter, relations and locate through the area's own operations,
// takes the area out of its parent's relations, then frees the alias.
// Harmless on an area closed before.
uint16_t defCloseArea(WorkArea* a) {
    if (!a) return kFailure;
    uint16_t status = kSuccess;
    if (a->table->dbClearFilter(a) != kSuccess) status = kFailure;
    if (a->table->dbClearRel(a) != kSuccess) status = kFailure;
    if (a->table->dbClearLocate(a) != kSuccess) status = kFailure;
    // A child leaves its parent's relations, so that no area opened later
    // under the same number follows that parent.
    if (WorkArea* parent = a->parentArea ? areaByNumber(a->parentArea) : nullptr) {
        auto& rels = parent->relations;
        rels.erase(std::remove_if(rels.begin(), rels.end(),
                                  [&](const Relation& r) { return r.childArea == a->areaNo; }),
                   rels.end());
    }
    a->parentArea = 0;
    a->orderCondition.reset();
    a->alias.clear();
    return status;
}

uint16_t defRelease(WorkArea* a) { return a ? kSuccess : kFailure; }

uint16_t defStructSize(WorkArea*, uint32_t* r) {
    if (r) *r = static_cast<uint32_t>(sizeof(WorkArea));
    return kSuccess;
}

uint16_t defSysName(WorkArea* a, std::string& result) {
    result = (a && a->driver) ? a->driver->name : std::string();
    return kSuccess;
}

// --- Write-back defaults: nothing is buffered by the platform ---------------

uint16_t defNothing(WorkArea* a) { return a ? kSuccess : kFailure; }
uint16_t defRawLock(WorkArea* a, uint16_t, uint32_t) { return a ? kSuccess : kFailure; }

// --- Filter, locate, order condition ----------------------------------------

uint16_t defClearFilter(WorkArea* a) {
    if (!a) return kFailure;
    a->filter = FilterInfo{};
    return kSuccess;
}

uint16_t defSetFilter(WorkArea* a, FilterInfo* info) {
    if (!a) return kFailure;
    a->filter = info ? *info : FilterInfo{};
    return kSuccess;
}

uint16_t defFilterText(WorkArea* a, Item& result) {
    result = Item::string(a ? a->filter.text : std::string());
    return a ? kSuccess : kFailure;
}

uint16_t defClearLocate(WorkArea* a) {
    if (!a) return kFailure;
    a->locate = ScopeInfo{};
    return kSuccess;
}

uint16_t defSetLocate(WorkArea* a, ScopeInfo* info) {
    if (!a) return kFailure;
    a->locate = info ? *info : ScopeInfo{};
    return kSuccess;
}

// Evaluates a condition block with the area selected: 1 true, 0 false
// (a value that is not a logical counts as false), -1 the evaluation failed.
int condition(WorkArea* a, const Item& block) {
    if (a->table->dbEvalBlock(a, block) != kSuccess) return -1;
    return a->result.isLogical() && a->result.asLogical() ? 1 : 0;
}

bool flag(WorkArea* a, uint16_t (*OpTable::*slot)(WorkArea*, bool*)) {
    bool v = true;
    if ((a->table->*slot)(a, &v) != kSuccess) return true;
    return v;
}

// Moves with dbSkipRaw in the direction until a record passes the filter
// or the table's end is reached. Leaving the top going backward, it goes to
// the first record that passes and keeps the beginning-of-file flag.
uint16_t defSkipFilter(WorkArea* a, int32_t direction) {
    if (!a) return kFailure;
    if (!a->filter.block.isBlock()) return kSuccess;
    const int32_t step = direction < 0 ? -1 : 1;
    for (;;) {
        if (flag(a, &OpTable::dbEof)) return kSuccess;
        if (step < 0 && flag(a, &OpTable::dbBof)) break;
        const int passes = condition(a, a->filter.block);
        if (passes < 0) return kFailure;
        if (passes == 1) return kSuccess;
        if (a->table->dbSkipRaw(a, step) != kSuccess) return kFailure;
    }
    // Went past the top: stand on the first record that passes.
    if (a->table->dbGoTop(a) != kSuccess) return kFailure;
    const uint16_t status = defSkipFilter(a, 1);
    a->bof = true;
    return status;
}

// Locate (continuing false) starts at the record given, at the current
// record when the scope is the rest, a WHILE or a NEXT count, else at the
// top; continue starts at the record after the current one. It stops at
// the first record where FOR holds (found), where WHILE fails, after NEXT
// records or at end of file (not found). A given record is the only one
// tried.
// One step of a walk: the area's skip by step, which must leave the record
// it stood on or reach the end it goes to. A skip that stays on the same
// record short of that end (a driver whose server answers so) would be
// taken again for ever: the walk stops with an error instead.
uint16_t walkStep(WorkArea* a, int32_t step, const char* operation) {
    uint32_t before = 0;
    const bool known = callArea(a, &OpTable::dbRecNo, &before) == kSuccess;
    if (a->table->dbSkip(a, step) != kSuccess) return kFailure;
    if (flag(a, step < 0 ? &OpTable::dbBof : &OpTable::dbEof)) return kSuccess;
    uint32_t after = 0;
    if (!known || callArea(a, &OpTable::dbRecNo, &after) != kSuccess || after != before) return kSuccess;
    raisePlatformError(a, kGenCodeNoProgress, "Skip did not move", operation);
    return kFailure;
}

uint16_t defLocate(WorkArea* a, bool continuing) {
    if (!a) return kFailure;
    const ScopeInfo scope = a->locate; // the blocks may change the record
    a->found = false;
    if (!scope.forBlock.isBlock()) return kSuccess;
    int32_t left = continuing ? 0 : scope.nextCount;
    if (continuing) {
        if (walkStep(a, 1, "dbLocate") != kSuccess) return kFailure;
    } else if (!scope.recordId.isNil()) {
        if (a->table->dbGoToId(a, scope.recordId) != kSuccess) return kFailure;
        if (flag(a, &OpTable::dbEof)) return kSuccess;
        const int hit = condition(a, scope.forBlock);
        if (hit < 0) return kFailure;
        a->found = hit == 1;
        return kSuccess;
    } else if (!scope.rest && !scope.whileBlock.isBlock() && scope.nextCount <= 0) {
        if (a->table->dbGoTop(a) != kSuccess) return kFailure;
    }
    while (!flag(a, &OpTable::dbEof)) {
        if (!continuing && scope.whileBlock.isBlock()) {
            const int go = condition(a, scope.whileBlock);
            if (go < 0) return kFailure;
            if (go == 0) break;
        }
        const int hit = condition(a, scope.forBlock);
        if (hit < 0) return kFailure;
        if (hit == 1) {
            a->found = true;
            break;
        }
        if (left > 0 && --left == 0) break;
        if (walkStep(a, 1, "dbLocate") != kSuccess) return kFailure;
    }
    return kSuccess;
}

// The scope skip: moves one record at a time in the direction until a
// record satisfies the locate record's FOR (and WHILE, when given) or the
// table's end (or top) is reached; *result tells whether one did.
uint16_t defSkipScope(WorkArea* a, bool* result, int32_t direction) {
    if (result) *result = false;
    if (!a) return kFailure;
    const ScopeInfo scope = a->locate;
    if (!scope.forBlock.isBlock()) return kSuccess;
    const int32_t step = direction < 0 ? -1 : 1;
    for (;;) {
        if (walkStep(a, step, "dbSkipScope") != kSuccess) return kFailure;
        if (flag(a, step < 0 ? &OpTable::dbBof : &OpTable::dbEof)) return kSuccess;
        if (scope.whileBlock.isBlock()) {
            const int go = condition(a, scope.whileBlock);
            if (go < 0) return kFailure;
            if (go == 0) return kSuccess;
        }
        const int hit = condition(a, scope.forBlock);
        if (hit < 0) return kFailure;
        if (hit == 1) {
            if (result) *result = true;
            return kSuccess;
        }
    }
}

// The scope count: with a block, the current record is within the scope
// when the block answers true; *recNo is set to 0 when it is not (left as
// it is otherwise). NIL: every record is within.
uint16_t defCountScope(WorkArea* a, const Item& scope, int32_t* recNo) {
    if (!a) return kFailure;
    if (!scope.isBlock()) return kSuccess;
    const int in = condition(a, scope);
    if (in < 0) return kFailure;
    if (in == 0 && recNo) *recNo = 0;
    return kSuccess;
}

uint16_t defOrdCondition(WorkArea* a, OrderCondInfo* info) {
    if (!a) return kFailure;
    if (info) a->orderCondition = std::make_shared<OrderCondInfo>(*info);
    else a->orderCondition.reset();
    return kSuccess;
}

// --- Relations -----------------------------------------------------------

RelInfo relInfoOf(const WorkArea* parent, const Relation& r) {
    RelInfo info;
    info.keyBlock = r.keyBlock;
    info.keyText = r.keyText;
    info.parentArea = parent->areaNo;
    info.childArea = r.childArea;
    info.scoped = r.scoped;
    return info;
}

// Ends every relation through the child's own dbChildEnd, then forgets them.
uint16_t defClearRel(WorkArea* a) {
    if (!a) return kFailure;
    uint16_t status = kSuccess;
    const std::vector<Relation> relations = std::move(a->relations);
    a->relations.clear();
    for (const Relation& r : relations) {
        WorkArea* child = areaByNumber(r.childArea);
        if (!child) continue;
        RelInfo info = relInfoOf(a, r);
        if (child->table->dbChildEnd(child, &info) != kSuccess) status = kFailure;
    }
    return status;
}

// A child relates to one parent; a relation that would close a circle
// (the parent is itself a child, at any depth, of the new child) is refused.
bool wouldCircle(const WorkArea* parent, uint16_t childNo) {
    const WorkArea* up = parent;
    for (int hops = 0; up && hops < 1024; ++hops) {
        if (up->areaNo == childNo) return true;
        up = up->parentArea ? areaByNumber(up->parentArea) : nullptr;
    }
    return up != nullptr;
}

uint16_t defSetRel(WorkArea* a, RelInfo* info) {
    if (!a || !info) return kFailure;
    if (!info->keyBlock.isBlock() && !info->keyText.empty()) {
        if (a->table->dbCompile(a, info->keyText) != kSuccess) return kFailure;
        info->keyBlock = a->result;
    }
    WorkArea* child = areaByNumber(info->childArea);
    if (!child || child == a || (child->parentArea != 0 && child->parentArea != a->areaNo) ||
        wouldCircle(a, info->childArea) || !info->keyBlock.isBlock()) {
        raisePlatformError(a, kGenCodeArgument, "Invalid relation", "dbSetRel");
        return kFailure;
    }
    Relation r;
    r.childArea = info->childArea;
    r.keyBlock = info->keyBlock;
    r.keyText = info->keyText;
    r.scoped = info->scoped;
    a->relations.push_back(r);
    RelInfo start = relInfoOf(a, r);
    return child->table->dbChildStart(child, &start);
}

// The child of a new relation: it knows its parent and follows it at once.
uint16_t defChildStart(WorkArea* child, RelInfo* info) {
    if (!child || !info) return kFailure;
    child->parentArea = info->parentArea;
    return child->table->dbChildSync(child, info);
}

// The parent moved: the child follows now (a driver may defer this), and
// its own children follow it.
uint16_t defChildSync(WorkArea* child, RelInfo* info) {
    if (!child || !info) return kFailure;
    if (child->table->dbRelEval(child, info) != kSuccess) return kFailure;
    if (child->relations.empty()) return kSuccess;
    return child->table->dbSyncChildren(child);
}

uint16_t defChildEnd(WorkArea* child, RelInfo* info) {
    if (!child || !info) return kFailure;
    if (child->parentArea == info->parentArea) child->parentArea = 0;
    return kSuccess;
}

// Nothing is ever pending with the platform's own child sync.
uint16_t defForceRel(WorkArea* a) { return a ? kSuccess : kFailure; }

// Positions the child for the parent's current record: the key expression
// is evaluated in the parent; with a controlling order the child seeks it,
// without one the key is a record number to go to. A parent at end of file,
// or a key that cannot be computed, puts the child at end of file.
uint16_t defRelEval(WorkArea* child, RelInfo* info) {
    if (!child || !info) return kFailure;
    WorkArea* parent = areaByNumber(info->parentArea);
    if (!parent) return kFailure;
    if (flag(parent, &OpTable::dbEof)) return child->table->dbGoTo(child, 0);
    if (parent->table->dbEvalBlock(parent, info->keyBlock) != kSuccess) return kFailure;
    const Item key = parent->result;
    if (key.isNil()) return child->table->dbGoTo(child, 0); // the key could not be computed
    OrderInfo order;
    order.order = Item::integer(0);
    const bool ordered = child->table->OrderInfo(child, kOrderInfoNumber, &order) == kSuccess &&
                         order.result.isNumber() && order.result.asInt() > 0;
    if (ordered) return child->table->dbSeek(child, false, key, false);
    if (!key.isNumber() || key.asDouble() < 0 || key.asDouble() > 4294967295.0) return child->table->dbGoTo(child, 0);
    return child->table->dbGoTo(child, static_cast<uint32_t>(key.asInt()));
}

uint16_t defRelArea(WorkArea* a, uint16_t relNo, uint16_t* areaNo) {
    if (areaNo) *areaNo = 0;
    if (!a) return kFailure;
    if (relNo >= 1 && relNo <= a->relations.size() && areaNo) *areaNo = a->relations[relNo - 1].childArea;
    return kSuccess;
}

uint16_t defRelText(WorkArea* a, uint16_t relNo, Item& result) {
    if (!a) return kFailure;
    result = Item::string(relNo >= 1 && relNo <= a->relations.size() ? a->relations[relNo - 1].keyText
                                                                       : std::string());
    return kSuccess;
}

uint16_t defSyncChildren(WorkArea* a) {
    if (!a) return kFailure;
    uint16_t status = kSuccess;
    const std::vector<Relation> relations = a->relations; // a child may change them
    for (const Relation& r : relations) {
        WorkArea* child = areaByNumber(r.childArea);
        if (!child) continue;
        RelInfo info = relInfoOf(a, r);
        if (child->table->dbChildSync(child, &info) != kSuccess) status = kFailure;
    }
    return status;
}

// --- Error and evaluation --------------------------------------------------

uint16_t defError(WorkArea* a, const ErrorPtr& error) {
    if (!error) return kActionDefault;
    if (a && a->table && a->table->dbSysName) {
        std::string name;
        if (a->table->dbSysName(a, name) == kSuccess && !name.empty()) error->subsystem = name;
    }
    error->severity = kSeverityError;
    return launch(error);
}

// Compiles an expression text (platform/expr.h) for the area into a block
// that evaluates it over the current area when it runs; the block is kept
// as the area's result. Field names must be the area's fields (or, with an
// alias, those of that open area). A text that does not compile raises an
// argument error with the reason.
uint16_t defCompile(WorkArea* a, const std::string& expression) {
    if (!a) return kFailure;
    std::string error;
    auto expr = compileForArea(a, expression, &error);
    if (!expr) {
        raisePlatformError(a, kGenCodeArgument, "Invalid expression: " + error, "dbCompile");
        return kFailure;
    }
    a->result = exprBlock(std::move(expr));
    return kSuccess;
}

uint16_t defEvalBlock(WorkArea* a, const Item& block) {
    if (!a) return kFailure;
    uint16_t previous = selectArea(a->areaNo);
    a->result = block.eval();
    selectArea(previous);
    return kSuccess;
}

// Table information: the platform knows no code of its own but the request
// to drop unsent changes, which it answers as a quiet failure (it keeps
// none); every other code is not supported.
uint16_t defInfo(WorkArea* a, uint16_t infoCode, Item&) {
    if (infoCode == kDbInfoDropChanges) return kFailure;
    return raiseUnsupported(a, static_cast<int>(Slot::dbInfo));
}

// --- Driver-wide ---------------------------------------------------------

uint16_t defInit(Driver*) { return kSuccess; }
uint16_t defExit(Driver*) { return kSuccess; }

OpTable buildDefaults() {
    OpTable t;
#define ZEN_X(n, name, ...) t.name = unsupportedFor<n>(decltype(OpTable::name){});
    ZEN_WORKAREA_OPS(ZEN_X)
#undef ZEN_X
    t.dbBof = defBof;
    t.dbEof = defEof;
    t.dbFound = defFound;
    t.dbAddField = defAddField;
    t.dbCreateFields = defCreateFields;
    t.dbFieldCount = defFieldCount;
    t.dbFieldInfo = defFieldInfo;
    t.dbFieldName = defFieldName;
    t.dbFlush = defNothing;
    t.dbGoCold = defNothing;
    t.dbGoHot = defNothing;
    t.dbSetFieldExtent = defSetFieldExtent;
    t.dbAlias = defAlias;
    t.dbCloseArea = defCloseArea;
    t.dbCreateArea = defCreateArea;
    t.dbNewArea = defNewArea;
    t.dbOpenArea = defOpenArea;
    t.dbRelease = defRelease;
    t.dbStructSize = defStructSize;
    t.dbSysName = defSysName;
    t.dbSkipFilter = defSkipFilter;
    t.dbSyncChildren = defSyncChildren;
    t.dbChildStart = defChildStart;
    t.dbChildSync = defChildSync;
    t.dbChildEnd = defChildEnd;
    t.dbForceRel = defForceRel;
    t.dbRelEval = defRelEval;
    t.dbLocate = defLocate;
    t.dbSkipScope = defSkipScope;
    t.dbCountScope = defCountScope;
    t.dbClearRel = defClearRel;
    t.dbRelArea = defRelArea;
    t.dbRelText = defRelText;
    t.dbSetRel = defSetRel;
    t.OrdCondition = defOrdCondition;
    t.dbClearFilter = defClearFilter;
    t.dbClearLocate = defClearLocate;
    t.dbFilterText = defFilterText;
    t.oraSetFilter = defSetFilter;
    t.dbSetLocate = defSetLocate;
    t.dbError = defError;
    t.dbCompile = defCompile;
    t.dbEvalBlock = defEvalBlock;
    t.dbRawLock = defRawLock;
    t.dbInfo = defInfo;
    t.dbInit = defInit;
    t.dbExit = defExit;
    return t;
}

} // namespace

const char* slotName(int slot) {
    if (slot < 0 || slot >= kOpCount) return nullptr;
    return kSlotNames[static_cast<size_t>(slot)];
}

const OpTable& defaultOpTable() {
    static const OpTable table = buildDefaults();
    return table;
}

} // namespace plat
