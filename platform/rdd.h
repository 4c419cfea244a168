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

#include "platform/workarea.h"

namespace plat {

// The signature of "<NAME>_GETFUNCTABLE", looked up by name through the
// symbol table: (count, table, unused, driver id); 0 success.
using GetFuncTableFn = uint16_t (*)(uint16_t* count, OpTable* table, void* unused, uint16_t driverId);

// The platform's default operations (every slot filled).
const OpTable& defaultOpTable();

// Inheritance: copies the default table (or, with a parent name, that
// registered driver's table) into table and superTable, then writes every
// non-empty entry of own over table. Answers 0, or 1 for an unknown parent.
uint16_t inheritOpTable(OpTable* table, OpTable* superTable, const OpTable* own,
                        std::string_view parentDriver = {});

// RDDREGISTER(name, kind): finds "<NAME>_GETFUNCTABLE" through the symbol
// table, calls it with a fresh table and, when it answers 0, registers the
// driver and calls its dbInit once. Answers 0 registered, 1 already
// registered, 2 failed (no such function or it answered non-zero).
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
// Closes every open area (ascending order) and calls each driver's dbExit.
void closeAllAreasAndDrivers();

// Raises an error through the area's dbError (slot 81): the platform's
// default puts the driver's name (slot 42) as subsystem and severity 2, then
// launches. Answers the handler's action.
uint16_t raiseForArea(WorkArea* area, const ErrorPtr& error);

// Resets registry and areas to the empty state (the runtime calls it at the
// start of every run).
void resetWorkAreas();

} // namespace plat
