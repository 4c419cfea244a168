// The platform's default table of operations.
//
// Every slot has a default. The ones a driver relies on the platform for do
// real work on the common part of the work area: flags, the field list, the
// alias, open/create (alias registration), close (filter, relations and
// locate cleared through the area's own operations, alias freed), release,
// error raising, filter/locate/order-condition records, relations, block
// evaluation, and the compile of an expression that names a field. Every other slot raises general code 30 "Operation not
// supported" through the area's dbError and answers kFailure.
#include "platform/workarea.h"

#include <algorithm>
#include <array>
#include <cctype>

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
// then frees the alias. Harmless on an area closed before.
uint16_t defCloseArea(WorkArea* a) {
    if (!a) return kFailure;
    uint16_t status = kSuccess;
    if (a->table->dbClearFilter(a) != kSuccess) status = kFailure;
    if (a->table->dbClearRel(a) != kSuccess) status = kFailure;
    if (a->table->dbClearLocate(a) != kSuccess) status = kFailure;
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

uint16_t defOrdCondition(WorkArea* a, OrderCondInfo* info) {
    if (!a) return kFailure;
    if (info) a->orderCondition = std::make_shared<OrderCondInfo>(*info);
    else a->orderCondition.reset();
    return kSuccess;
}

// --- Relations -----------------------------------------------------------

uint16_t defClearRel(WorkArea* a) {
    if (!a) return kFailure;
    for (const Relation& r : a->relations) {
        WorkArea* child = areaByNumber(r.childArea);
        if (child && child->parentArea == a->areaNo) child->parentArea = 0;
    }
    a->relations.clear();
    return kSuccess;
}

uint16_t defSetRel(WorkArea* a, RelInfo* info) {
    if (!a || !info) return kFailure;
    WorkArea* child = areaByNumber(info->childArea);
    if (!child || child == a) {
        raisePlatformError(a, kGenCodeArgument, "Invalid relation", "dbSetRel");
        return kFailure;
    }
    Relation r;
    r.childArea = info->childArea;
    r.keyBlock = info->keyBlock;
    r.keyText = info->keyText;
    r.scoped = info->scoped;
    a->relations.push_back(std::move(r));
    child->parentArea = a->areaNo;
    return kSuccess;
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
    for (const Relation& r : a->relations) {
        WorkArea* child = areaByNumber(r.childArea);
        if (!child) continue;
        RelInfo info;
        info.keyBlock = r.keyBlock;
        info.keyText = r.keyText;
        info.parentArea = a->areaNo;
        info.childArea = r.childArea;
        info.scoped = r.scoped;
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

// Compiles an expression that names a field ("NAME", "ALIAS->NAME" or
// "FIELD->NAME") into a block that reads that field of the current area
// when it runs; the block is kept as the area's result. The platform has no
// general expression language: any other text is refused.
uint16_t defCompile(WorkArea* a, const std::string& expression) {
    if (!a) return kFailure;
    std::string text = upperAscii(trimBlanks(expression));
    size_t arrow = text.find("->");
    if (arrow != std::string::npos) {
        std::string prefix = trimBlanks(text.substr(0, arrow));
        if (prefix != "FIELD" && prefix != a->alias) {
            raisePlatformError(a, kGenCodeArgument, "Expression not supported", "dbCompile");
            return kFailure;
        }
        text = trimBlanks(text.substr(arrow + 2));
    }
    auto known = std::find_if(a->fields.begin(), a->fields.end(),
                              [&](const FieldInfo& f) { return f.name == text; });
    if (known == a->fields.end()) {
        raisePlatformError(a, kGenCodeArgument, "Expression not supported", "dbCompile");
        return kFailure;
    }
    a->result = Item::block([name = text](std::span<Item>) -> Item {
        WorkArea* area = currentArea();
        if (!area) return Item();
        for (size_t i = 0; i < area->fields.size(); ++i) {
            if (area->fields[i].name != name) continue;
            Item value;
            if (area->table->GetValue(area, static_cast<uint16_t>(i + 1), value) != kSuccess) return Item();
            return value;
        }
        return Item();
    });
    return kSuccess;
}

uint16_t defEvalBlock(WorkArea* a, const Item& block) {
    if (!a) return kFailure;
    uint16_t previous = selectArea(a->areaNo);
    a->result = block.eval();
    selectArea(previous);
    return kSuccess;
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
    t.dbSyncChildren = defSyncChildren;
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
