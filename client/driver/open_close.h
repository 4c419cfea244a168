// The operations that bind a work area to a server table and let it go:
// open (REQ_OPEN), create (REQ_CREATE), close (REQ_CLOSE) and release, and
// the table information and maintenance operations of the driver (see
// table_info.cpp). Each runs under the library lock (the table's wrappers
// in driver.cpp); each answers 0 or non-zero as the platform expects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "client/driver/driver.h"
#include "client/session/byte_reader.h"
#include "client/session/comm_buffers.h"
#include "client/driver/work_area.h"
#include "platform/rdd.h"
#include "platform/workarea.h"

namespace zen {

// A failure answer never reads as success: 0 (the handler's default
// action) becomes the break answer.
inline uint16_t failedAnswer(uint16_t answer) { return answer == 0 ? plat::kActionBreak : answer; }

// Calls an operation through the work area's own table when that slot
// holds more than the inherited default; a slot still holding the
// platform's default (which would report the operation as unsupported) is
// skipped and answers kSuccess.
template <class... P, class... A>
uint16_t callOwnSlot(ZenWorkArea* area, uint16_t (*plat::OpTable::*slot)(plat::WorkArea*, P...), A&&... args) {
    if (!area->table || area->table->*slot == superTable().*slot) return plat::kSuccess;
    return plat::callArea(area, slot, std::forward<A>(args)...);
}

// --- Open, create, close, release (open_close.cpp) ---------------------------

// Opens an existing table: the server's columns become the platform's
// fields, its orders and key columns the work area's records; the area is
// entered in workAreaTable; it then goes to the top. Not connected: the
// net-error flag is set and 1 answered without an error. A refused open
// (RSP_REFUSED) also sets the flag and answers 1 without an error, keeping
// the lock report in the thread's lastLockInfo when a lock refused it.
uint16_t dbOpenArea(plat::WorkArea* area, plat::OpenInfo* info);
// Creates a table from the platform's field list (REQ_CREATE).
uint16_t dbCreateArea(plat::WorkArea* area, plat::OpenInfo* info);
// Writes the current record back, closes on the platform's side and sends
// REQ_CLOSE while connected and the open completed; the area always
// leaves workAreaTable.
uint16_t dbCloseArea(plat::WorkArea* area);
// Frees what the work area's record owns, then the inherited release.
uint16_t dbRelease(plat::WorkArea* area);

// The open remote work area of a work-area number (1 to 1024) as the
// client's table of remote work areas holds it, or null.
ZenWorkArea* remoteAreaNumbered(int64_t number);
// The same for the platform's current work area.
ZenWorkArea* currentRemoteArea();

// Copies the lock report of the reply in the reply buffer into the calling
// thread's lastLockInfo (allocated on first use).
// A 24-byte column record of the open reply (and of REQ_CREATE_ORDER's
// reply); false when the reader holds fewer bytes.
bool readColumnRecord(ByteReader& r, ColumnRecord& out);
// The index key bytes a key column of the record takes.
uint32_t keyColumnBytes(const ColumnRecord& rec);

uint16_t saveLockInfo();
// Sets the platform's net-error flag (NETERR, called by name).
void setNetErr(bool value);
// The driver's table extension, ".DBF".
std::string_view tableExtension();
// Writes the block that names a server table: owner, table and the two
// tablespace names of the path, each with its NUL, under the path settings.
bool writeTableNames(RequestWriter& w, const std::string& path);

// --- Table information and maintenance (table_info.cpp) ---------------------

uint16_t dbFieldInfo(plat::WorkArea* area, uint16_t field, uint16_t infoCode, plat::Item& result);
uint16_t dbRecInfo(plat::WorkArea* area, const plat::Item& recId, uint16_t infoCode, plat::Item& result);
uint16_t dbInfo(plat::WorkArea* area, uint16_t infoCode, plat::Item& inout);
uint16_t dbPack(plat::WorkArea* area);
uint16_t dbZap(plat::WorkArea* area);
uint16_t dbInit(plat::Driver* driver);
uint16_t dbExit(plat::Driver* driver);
uint16_t dbDrop(plat::Driver* driver, const plat::Item& table, const plat::Item& index, uint32_t connection);
uint16_t dbExists(plat::Driver* driver, const plat::Item& table, const plat::Item& index, uint32_t connection);
// A whole number from a value: a floating-point number is rounded to 0
// decimals as numbers from the server are (roundServerNumber); any other
// value is read as a whole number. Order numbers are read through it.
int32_t itemToLong(const plat::Item& value);

uint16_t dbRddInfo(plat::Driver* driver, uint16_t infoCode, uint32_t connection, plat::Item& inout);

} // namespace zen
