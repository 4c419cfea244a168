// Work-area numbers, aliases and the table-driver registry: the
// non-throwing core API that drivers and client code use. The script-level
// table functions (DBUSEAREA, DBSEEK, ...) are in platform/dbfuncs.h.
//
// Invariants: area numbers start at 1 and may exceed 1023; an alias names
// at most one open area; the current area number may name no open area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime.h"
#include "platform/workarea.h"

namespace plat {

// "<NAME>_GETFUNCTABLE": the driver's table function, a native function
// (NativeFn, platform/runtime.h) found by name through the symbol table.
// RDDREGISTER calls it with four arguments by position:
//   1  the address of a uint16_t entry count   (an address value, below)
//   2  the address of the OpTable to fill      (an address value)
//   3  not used (NIL)
//   4  the driver id the registry gives the driver (an integer)
// and reads its result (frame.ret) as an integer: 0 success, non-zero
// failure (NIL counts as failure). The function stores kOpCount (99) into
// the count, calls inheritOpTable(table, its super table, its own entries)
// and answers inheritOpTable's status.
//
// An address travels as a number holding the pointer's value; an absent
// address is NIL (or 0). addressItem() makes the value; funcTableArgs()
// reads the four arguments back, with null for a missing or non-numeric
// address. A table function looks like:
//
//   void MYDRV_GETFUNCTABLE(plat::Frame& f) {
//       plat::FuncTableArgs a = plat::funcTableArgs(f);
//       if (!a.table) { f.ret(plat::Item::integer(1)); return; }
//       if (a.count) *a.count = plat::kOpCount;
//       uint16_t r = plat::inheritOpTable(a.table, &mySuper, &myOwn);
//       if (r == 0) myDriverId = a.driverId;
//       f.ret(plat::Item::integer(r));
//   }
Item addressItem(const void* address);      // null gives NIL
void* addressOf(const Item& value);         // NIL, 0 or a non-number give null

struct FuncTableArgs {
    uint16_t* count = nullptr;
    OpTable* table = nullptr;
    uint16_t driverId = 0;
};
FuncTableArgs funcTableArgs(const Frame& frame);

// The symbol name of a driver's table function: "<NAME>_GETFUNCTABLE".
std::string funcTableSymbol(std::string_view driverName);

// The dbInfo code (slot 37) by which DBDROPCHANGES asks a driver to forget
// the current record's unsent changes without writing them. It lies above
// every code a driver answers of its own, so a driver that does not know it
// passes it on to the platform's default, which answers a failure.
inline constexpr uint16_t kDbInfoDropChanges = 1000;

// The platform's default operations (every slot filled).
const OpTable& defaultOpTable();

// Inheritance: copies the default table (or, with a parent name, that
// registered driver's table) into table and superTable, then writes every
// non-empty entry of own over table. Answers 0, or 1 for an unknown parent.
uint16_t inheritOpTable(OpTable* table, OpTable* superTable, const OpTable* own,
                        std::string_view parentDriver = {});

// RDDREGISTER(name, kind): finds "<NAME>_GETFUNCTABLE" through the symbol
// table, calls it with a fresh table and, when it answers 0 and reported
// kOpCount entries, registers the driver (empty entries left by the driver
// take the default) and calls its dbInit once. Answers 0 registered,
// 1 already registered, 2 failed (no such function, it answered non-zero or
// reported another count; nothing is registered then).
uint16_t rddRegister(std::string_view name, uint16_t kind);
// A registered driver by name (case-insensitive) or id; null when unknown.
Driver* findDriver(std::string_view name);
Driver* driverById(uint16_t id);
// Every registered driver in registration order.
std::vector<Driver*> drivers();

// The current work-area number, and the open area with a number or alias.
uint16_t currentAreaNumber();
// Selects an area number (need not be open); answers the previous one.
uint16_t selectArea(uint16_t areaNo);
// Answers the area number for an alias (case-insensitive), 0 when unknown.
uint16_t areaOfAlias(std::string_view alias);
WorkArea* areaByNumber(uint16_t areaNo); // null when not open
WorkArea* currentArea();                 // null when none is open there
// The lowest area number with no open area.
uint16_t lowestFreeArea();
// Every open area, by ascending number.
std::vector<WorkArea*> openAreas();

// Opens a table in a new area through a driver; answers the area's number,
// or 0 when the driver refused (nothing remains open then; nothing raised
// by the platform itself). newArea false reuses the current area number
// (closing what is open there first).
uint16_t openArea(std::string_view driver, const OpenInfo& info, bool newArea);
// Closes an area through its driver (close, then release) and frees it.
// Idempotent: a number with no open area answers kSuccess. The area is
// freed even when the driver's close fails; that status is answered.
uint16_t closeArea(uint16_t areaNo);
// RAII: keeps the bytes of an area alive while a platform function works on
// it. A closeArea() meanwhile (a client that releases every remote area
// when its connection drops, in the middle of one of that area's
// operations) closes and releases the area as usual and takes it out of the
// numbering, but frees its bytes only when the last hold ends; open() then
// answers false, and the function calls no further operation of that area.
class AreaHold {
public:
    explicit AreaHold(WorkArea* area);
    ~AreaHold();
    AreaHold(const AreaHold&) = delete;
    AreaHold& operator=(const AreaHold&) = delete;
    // The area is still open under its number.
    bool open() const;

private:
    WorkArea* area_;
};

// Closes every open area (ascending order) and calls each driver's dbExit.
// A quit asked for meanwhile (the default handler, when an error reaches it
// while a run ends) stops it there: the run ends at once.
void closeAllAreasAndDrivers();

// Calls an operation of an open area by slot name, e.g.
//   callArea(area, &OpTable::dbGoTop) or callArea(area, &OpTable::dbSeek, false, key, false).
// A null area answers kFailure without calling anything.
template <class... P, class... A>
uint16_t callArea(WorkArea* area, uint16_t (*OpTable::*slot)(WorkArea*, P...), A&&... args) {
    if (!area || !area->table || !(area->table->*slot)) return kFailure;
    return (area->table->*slot)(area, std::forward<A>(args)...);
}

// Raises an error through the area's dbError (slot 81): the platform's
// default puts the driver's name (slot 42) as subsystem and severity 2, then
// launches. Answers the handler's action.
uint16_t raiseForArea(WorkArea* area, const ErrorPtr& error);

// General codes of the errors the platform's table functions raise
// themselves (subsystem kTableSubsystem).
inline constexpr const char* kTableSubsystem = "DBCMD";
inline constexpr uint16_t kGenCodeArgument = 1;     // "Argument error"
inline constexpr uint16_t kGenCodeNoAlias = 2;      // "Alias does not exist"
inline constexpr uint16_t kGenCodeAliasInUse = 3;   // "Alias already in use"
inline constexpr uint16_t kGenCodeNoDriver = 4;     // "Table driver not registered"
inline constexpr uint16_t kGenCodeNoProgress = 5;   // "Skip did not move": a walk stopped

// Builds an error of the platform (severity 2, no retry) and raises it
// through the area's dbError, or launches it when area is null. Answers the
// handler's action.
uint16_t raisePlatformError(WorkArea* area, uint16_t genCode, std::string_view description,
                            std::string_view operation);

// Resets registry and areas to the empty state (the runtime calls it at the
// start of every run).
void resetWorkAreas();

} // namespace plat
