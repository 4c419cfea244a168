// Record and table locks. The server holds every lock: dbLock asks it for
// a lock of the current record, of one more record or of the whole table
// (REQ_LOCK) with the library's try count and retry interval, and the
// server waits for the lock; dbUnlock releases one record or every lock of
// the work area (REQ_UNLOCK); dbRawLock maps the platform's raw lock
// actions onto the two. A work area that is not shared is never asked
// about: every lock is granted at once.
//
// Each runs under the library lock (the table's wrappers in driver.cpp).
#pragma once

#include <cstdint>

#include "platform/item.h"
#include "platform/workarea.h"

namespace zen {

// REQ_LOCK's requestFlags.
inline constexpr uint16_t kLockFlagRecord = 0x0001;     // the current record
inline constexpr uint16_t kLockFlagAddRecord = 0x0002;  // one more record
inline constexpr uint16_t kLockFlagTable = 0x0004;      // the whole table
inline constexpr uint16_t kLockFlagPhantom = 0x0008;    // the current record is the phantom record
inline constexpr uint16_t kLockFlagIsCurrent = 0x0010;  // the one more record is the current one

// REQ_LOCK's length: the header and the record number.
inline constexpr uint32_t kLockRequestSize = 26;

// The raw lock actions of dbRawLock that the driver carries out itself.
inline constexpr uint16_t kRawLockTable = 1;
inline constexpr uint16_t kRawUnlockTable = 2;
inline constexpr uint16_t kRawLockRecord = 3;
inline constexpr uint16_t kRawUnlockRecord = 4;

// Writes the current record back, then asks for the lock. Answers 0 with
// info->result telling whether the lock is held (a refused lock is no
// error), or the failure status of the write-back or of the exchange with
// info->result false.
uint16_t dbLock(plat::WorkArea* area, plat::LockInfo* info);
// Releases the lock of the record whose number recId holds, or every lock
// of the work area for 0 (or a value that is not a number).
uint16_t dbUnlock(plat::WorkArea* area, const plat::Item& recId);
// Action 1 locks the table, action 3 the record recNo (as one more locked
// record): 0 held, 1 refused, else the failure status; 2 and 4 unlock;
// other actions are the platform's own.
uint16_t dbRawLock(plat::WorkArea* area, uint16_t action, uint32_t recNo);

} // namespace zen
