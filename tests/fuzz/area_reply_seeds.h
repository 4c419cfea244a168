// The cases of the area_reply fuzz target and their seeds: the driver's
// replies about a work area's filters, scopes, orders, key positions and
// table information, each reached by the operation that sends its request.
//
// An input is a selector byte, then the reply frame without its length.
// The selector's remainder by kAreaCaseCount picks the case; its quotient
// is the case's variant (which order, which form of the request).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/fuzz/fuzz_session.h"

namespace zenfuzz {

enum AreaCase : uint8_t {
    kCaseFilterSet,       // a filter set: the server may take it (variant bit 0); a skip through it (bit 1)
    kCaseFilterClear,     // the clear of a filter (variant bit 0: one the server took)
    kCaseServerFilter,    // a server-only filter set (variant 0) or cleared (variant 1)
    kCaseScopeSet,        // a top or bottom scope on one of the four orders
    kCaseScopeClear,      // top, bottom, both, or every order's scopes cleared
    kCaseCreateOnColumn,  // an order creation the server keys on a table column
    kCaseCreateKeyColumn, // an order creation whose key column the client computes
    kCaseFillKeyColumn,   // the report that the key column is filled
    kCaseKeyPosition,     // the key position (variant bit 2: raw; bit 3: by the client function)
    kCaseKeyCount,        // the key count (variant bit 2: raw; bit 3: by the client function)
    kCaseGoKeyPosition,   // a move to a key position (variant bit 3: by the client function)
    kCaseKeyValue,        // the key value of the current record in one of the four orders
    kCaseFocus,           // the order focus (variant bit 0: the descending flag of the focused order)
    kCaseRecCount,        // the record count
    kCaseLockList,        // the lock list of the table information
    kCaseRecInfo,         // a record's lock state
    kCaseDropOrder,       // an order dropped
    kCaseExists,          // whether a table (variant 0), an index (1) exists, or a table drop (2)
    kCaseDelayedAppend,   // the number of an appended record sent alone
    kCaseBatchAppend,     // appended rows sent in one batch
    kCaseQueryOpen,       // a work area opened on a query (variant bit 0: its SQL error kept quiet)
    kAreaCaseCount
};

// The selector byte of a case and variant.
inline uint8_t areaSelector(AreaCase c, uint8_t variant = 0) {
    return static_cast<uint8_t>(c + kAreaCaseCount * variant);
}

// The seeds of area_reply: a name and an input each, a valid reply and a
// valid refusal for every case that has one.
std::vector<std::pair<std::string, Bytes>> areaReplySeeds();

// Valid replies the target scripts before the fuzzed one.
Bytes createOnColumnReply(int32_t serverId, uint32_t column);
Bytes createKeyColumnReply(int32_t serverId, uint32_t serverKeyNo, uint16_t length);
// An empty table's go-top reply: the key column fill walks over it.
Bytes emptyGoTopReply();

} // namespace zenfuzz
