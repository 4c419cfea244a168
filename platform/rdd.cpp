// The driver registry and the work areas of the platform.
//
// Drivers are kept in registration order (their id is their index). Open
// areas are kept by number in an ordered map; each area is one block of
// zeroed bytes of the size its driver reports, with the common part
// WorkArea constructed at its start. An area enters the map before its
// driver's open runs (so the open can find it by number) and leaves it only
// after its driver's close and release have run; its bytes are freed then,
// or, while a platform function still holds it (AreaHold), when the last
// hold ends.
#include "platform/rdd.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/strfuncs.h"

namespace plat {

namespace {

struct State {
    std::vector<std::unique_ptr<Driver>> drivers;
    std::map<uint16_t, WorkArea*> areas;
    std::set<uint16_t> closing; // areas whose close is running
    uint16_t current = 1;
    bool driversExited = false;
};

State& state() {
    static State s;
    return s;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) { return UPPER(a) == UPPER(b); }

std::string upperAscii(std::string_view s) { return UPPER(s); }

constexpr size_t kAreaAlign = alignof(std::max_align_t);

// Allocates a zeroed block of at least size bytes and constructs the
// common part at its start.
WorkArea* allocateArea(uint32_t size) {
    size_t bytes = std::max<size_t>(size, sizeof(WorkArea));
    void* raw = ::operator new(bytes, std::align_val_t{kAreaAlign});
    std::memset(raw, 0, bytes);
    return new (raw) WorkArea();
}

void freeArea(WorkArea* area) {
    area->~WorkArea();
    ::operator delete(static_cast<void*>(area), std::align_val_t{kAreaAlign});
}

// Calls the driver's close and release and frees the block, whatever the
// close answers (and also when an operation throws).
uint16_t closeAndFree(WorkArea* area) {
    State& s = state();
    const uint16_t number = area->areaNo;
    s.closing.insert(number);
    struct Finish {
        WorkArea* area;
        uint16_t number;
        bool released = false;
        ~Finish() {
            State& st = state();
            if (!released) {
                try {
                    area->table->dbRelease(area);
                } catch (...) {
                }
            }
            // A parent that relates into this area forgets the relation.
            if (area->parentArea) {
                auto it = st.areas.find(area->parentArea);
                if (it != st.areas.end()) {
                    auto& rels = it->second->relations;
                    rels.erase(std::remove_if(rels.begin(), rels.end(),
                                              [&](const Relation& r) { return r.childArea == number; }),
                               rels.end());
                }
            }
            auto it = st.areas.find(number);
            if (it != st.areas.end() && it->second == area) st.areas.erase(it);
            st.closing.erase(number);
            if (area->holdCount > 0) area->freeWhenIdle = true;
            else freeArea(area);
        }
    } finish{area, number};
    uint16_t status = area->table->dbCloseArea(area);
    finish.released = true;
    area->table->dbRelease(area);
    return status;
}

void fillEmptySlots(OpTable& table) {
    const OpTable& def = defaultOpTable();
#define ZEN_X(n, name, ...) if (!table.name) table.name = def.name;
    ZEN_WORKAREA_OPS(ZEN_X)
#undef ZEN_X
}

} // namespace

// --- Holds ---------------------------------------------------------------

AreaHold::AreaHold(WorkArea* area) : area_(area) {
    if (area_) ++area_->holdCount;
}

AreaHold::~AreaHold() {
    if (!area_ || --area_->holdCount > 0) return;
    if (area_->freeWhenIdle) freeArea(area_);
}

bool AreaHold::open() const {
    if (!area_ || area_->freeWhenIdle) return false;
    const State& s = state();
    auto it = s.areas.find(area_->areaNo);
    return it != s.areas.end() && it->second == area_;
}

// --- Addresses through frames -------------------------------------------

Item addressItem(const void* address) {
    if (!address) return Item();
    return Item::longNum(static_cast<int64_t>(reinterpret_cast<uintptr_t>(address)));
}

void* addressOf(const Item& value) {
    if (!value.isNumber()) return nullptr;
    Number n = value.asNumber();
    if (n.kind == NumberKind::Double || n.i == 0) return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(n.i));
}

FuncTableArgs funcTableArgs(const Frame& frame) {
    FuncTableArgs a;
    a.count = static_cast<uint16_t*>(addressOf(frame.arg(1)));
    a.table = static_cast<OpTable*>(addressOf(frame.arg(2)));
    a.driverId = static_cast<uint16_t>(frame.arg(4).asInt());
    return a;
}

std::string funcTableSymbol(std::string_view driverName) {
    return upperAscii(driverName) + "_GETFUNCTABLE";
}

// --- Inheritance and registration ----------------------------------------

uint16_t inheritOpTable(OpTable* table, OpTable* superTable, const OpTable* own,
                        std::string_view parentDriver) {
    if (!table) return kFailure;
    const OpTable* base = &defaultOpTable();
    if (!parentDriver.empty()) {
        Driver* parent = findDriver(parentDriver);
        if (!parent) return kFailure;
        base = &parent->table;
    }
    *table = *base;
    if (superTable) *superTable = *base;
    if (own) {
#define ZEN_X(n, name, ...) if (own->name) table->name = own->name;
        ZEN_WORKAREA_OPS(ZEN_X)
#undef ZEN_X
    }
    return kSuccess;
}

uint16_t rddRegister(std::string_view name, uint16_t kind) {
    State& s = state();
    std::string upper = upperAscii(name);
    if (upper.empty()) return 2;
    if (findDriver(upper)) return 1;
    NativeFn fn = findSymbol(funcTableSymbol(upper));
    if (!fn) return 2;

    auto driver = std::make_unique<Driver>();
    driver->name = upper;
    driver->id = static_cast<uint16_t>(s.drivers.size());
    driver->kind = kind;
    driver->super = defaultOpTable();
    uint16_t count = 0;
    Frame frame;
    frame.addArg(addressItem(&count));
    frame.addArg(addressItem(&driver->table));
    frame.addArg(Item());
    frame.addArg(Item::integer(driver->id));
    fn(frame);
    const Item& result = frame.result();
    if (!result.isNumber() || result.asInt() != 0 || count != kOpCount) return 2;
    fillEmptySlots(driver->table);

    Driver* d = driver.get();
    s.drivers.push_back(std::move(driver));
    s.driversExited = false;
    d->table.dbInit(d);
    return 0;
}

Driver* findDriver(std::string_view name) {
    for (auto& d : state().drivers) {
        if (equalsIgnoreCase(d->name, name)) return d.get();
    }
    return nullptr;
}

Driver* driverById(uint16_t id) {
    State& s = state();
    return id < s.drivers.size() ? s.drivers[id].get() : nullptr;
}

std::vector<Driver*> drivers() {
    std::vector<Driver*> out;
    for (auto& d : state().drivers) out.push_back(d.get());
    return out;
}

// --- Areas -------------------------------------------------------------

uint16_t currentAreaNumber() { return state().current; }

uint16_t selectArea(uint16_t areaNo) {
    State& s = state();
    uint16_t previous = s.current;
    s.current = areaNo;
    return previous;
}

uint16_t areaOfAlias(std::string_view alias) {
    const std::string wanted = UPPER(ALLTRIM(alias));
    if (wanted.empty()) return 0;
    for (auto& [number, area] : state().areas) {
        if (area->alias == wanted) return number;
    }
    return 0;
}

WorkArea* areaByNumber(uint16_t areaNo) {
    State& s = state();
    auto it = s.areas.find(areaNo);
    return it == s.areas.end() ? nullptr : it->second;
}

WorkArea* currentArea() { return areaByNumber(state().current); }

uint16_t lowestFreeArea() {
    uint32_t candidate = 1;
    for (auto& entry : state().areas) {
        if (entry.first > candidate) break;
        if (entry.first == candidate) ++candidate;
    }
    return candidate > 0xFFFF ? 0 : static_cast<uint16_t>(candidate);
}

std::vector<WorkArea*> openAreas() {
    std::vector<WorkArea*> out;
    for (auto& entry : state().areas) out.push_back(entry.second);
    return out;
}

uint16_t openArea(std::string_view driverName, const OpenInfo& info, bool newArea) {
    State& s = state();
    Driver* driver = findDriver(driverName);
    if (!driver) return 0;

    uint16_t number = (newArea || s.current == 0) ? lowestFreeArea() : s.current;
    if (number == 0) return 0;
    if (areaByNumber(number)) closeArea(number);
    if (areaByNumber(number)) return 0; // the close did not let it go (it is closing)
    // The handler broke out of (or quit during) that close: the open is not
    // attempted, as it would be abandoned at once.
    if (breakPending() || quitPending()) return 0;
    s.current = number;

    uint32_t size = 0;
    if (driver->table.dbStructSize(nullptr, &size) != kSuccess) return 0;
    WorkArea* area = allocateArea(size);
    area->table = &driver->table;
    area->driver = driver;
    area->areaNo = number;
    // Alive until the open returns, even when the driver has it closed
    // meanwhile.
    const AreaHold hold(area);
    if (driver->table.dbNewArea(area) != kSuccess) {
        // Not yet open: release what the driver prepared; the hold gives the
        // block back (also when the release throws).
        area->freeWhenIdle = true;
        driver->table.dbRelease(area);
        return 0;
    }
    s.areas[number] = area;

    OpenInfo open = info;
    open.areaNo = number;
    open.alias = upperAscii(open.alias);
    uint16_t status = driver->table.dbOpenArea(area, &open);
    if (status != kSuccess) {
        if (hold.open()) closeArea(number);
        return 0;
    }
    return hold.open() ? number : 0;
}

uint16_t closeArea(uint16_t areaNo) {
    State& s = state();
    if (s.closing.count(areaNo)) return kSuccess;
    WorkArea* area = areaByNumber(areaNo);
    if (!area) return kSuccess;
    return closeAndFree(area);
}

void closeAllAreasAndDrivers() {
    State& s = state();
    // Ascending order; an area opened by a close is closed too.
    for (;;) {
        uint16_t next = 0;
        for (auto& entry : s.areas) {
            if (!s.closing.count(entry.first)) {
                next = entry.first;
                break;
            }
        }
        if (next == 0) break;
        closeArea(next);
        if (quitPending()) return; // the run ends at once
    }
    if (s.driversExited) return;
    s.driversExited = true;
    for (auto& d : s.drivers) {
        d->table.dbExit(d.get());
        if (quitPending()) return;
    }
}

uint16_t raiseForArea(WorkArea* area, const ErrorPtr& error) {
    if (!error) return kActionDefault;
    if (area && area->table && area->table->dbError) return area->table->dbError(area, error);
    return launch(error);
}

uint16_t raisePlatformError(WorkArea* area, uint16_t genCode, std::string_view description,
                            std::string_view operation) {
    ErrorPtr e = makeError();
    e->subsystem = kTableSubsystem;
    e->genCode = genCode;
    e->severity = kSeverityError;
    e->description = std::string(description);
    e->operation = std::string(operation);
    return raiseForArea(area, e);
}

void resetWorkAreas() {
    State& s = state();
    // Areas left open by an earlier run are closed through their drivers
    // (which free what they own); the drivers are not ended again.
    for (;;) {
        auto it = std::find_if(s.areas.begin(), s.areas.end(),
                               [&](const auto& e) { return !s.closing.count(e.first); });
        if (it == s.areas.end()) break;
        closeArea(it->first);
    }
    s.drivers.clear();
    s.closing.clear();
    s.current = 1;
    s.driversExited = false;
    NETERR(false);
}

} // namespace plat
