// Creating an order on the server, the order condition it may be created
// under, and recomputing the key columns the client keeps.
//
// The server builds the index from the key expression text. When its reply
// asks for a key column that the client computes, the client describes
// that column, evaluates the key expression (compiled through the work
// area's compile slot) for every record, stores the values and tells the
// server when it is done.
//
// Everything here runs under the library lock (the table's wrappers).
#pragma once

#include <cstdint>

#include "client/driver/work_area.h"
#include "platform/workarea.h"

namespace zen {

// Keeps the condition's descending flag for the next OrdCreate (the
// platform's default keeps the record with the work area). No record:
// success, nothing changes.
uint16_t OrdCondition(plat::WorkArea* area, plat::OrderCondInfo* info);
// Creates the order and makes it current; the work area ends on its first
// record. An order of the same name and key expression is only added to
// the active order list.
uint16_t OrdCreate(plat::WorkArea* area, plat::OrderCreateInfo* info);
// Recomputes every client-computed key column for every record.
uint16_t OrdListRebuild(plat::WorkArea* area);

// requestFlags of REQ_CREATE_ORDER.
inline constexpr uint16_t kCreateOrderUnique = 0x01;
inline constexpr uint16_t kCreateOrderDescending = 0x02;
inline constexpr uint16_t kCreateOrderCharIndexType = 0x04;
inline constexpr uint16_t kCreateOrderIndexSql = 0x08;
inline constexpr uint16_t kCreateOrderIndexSqlOption = 0x10;
// Where the names begin in REQ_CREATE_ORDER, counted from byte 22: the
// storage block and the key length.
inline constexpr uint32_t kCreateOrderNamesOffset = 52;

} // namespace zen
