// The seek: finding a key in the work area's current order on the server
// (REQ_SEEK, and REQ_ONE_SEEK for the one-row seek), and the typed value
// form in which keys (and the scopes of an order) travel.
//
// ZenTypedValue (little-endian, offsets from its start):
//   0  i16  value type: 1 character, 2 integer, 4 logical, 8 date, 2048 numeric
//   2  i32  byte length n of the data, before padding
//   6  n    data; one pad byte follows when n is odd
//
// Everything here runs under the library lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/driver/work_area.h"
#include "platform/item.h"
#include "platform/runtime.h"
#include "platform/workarea.h"

namespace zen {

// REQ_SEEK's requestFlags.
inline constexpr uint16_t kSeekFlagSoft = 0x0001;
inline constexpr uint16_t kSeekFlagLast = 0x0002;
inline constexpr uint16_t kSeekFlagRefresh = 0x0004;

// The head of a typed value: the type and the length.
inline constexpr size_t kTypedValueHead = 6;
// The key decimals that mean "do not round".
inline constexpr uint16_t kKeyDecNoRounding = 10000;

// What the encoder needs of a key: its type, its length in characters, its
// decimals and the text encoding of its column.
struct KeyDescription {
    int16_t type = kTypeCharacter;
    uint16_t length = 0;
    uint16_t decimals = 0;
    uint16_t encoding = 1;
};

// The key description of the work area's current order (false: none).
bool currentKeyDescription(const ZenWorkArea* area, KeyDescription& key);

// The bytes a typed value of the key needs at most.
size_t typedValueCapacity(const plat::Item& value, const KeyDescription& key);

// Writes the typed value of value for the key at dst (room for capacity
// bytes); answers its size (head, data and pad), 0 when the value is of none
// of the key types (number, text, logical, date) or does not fit.
size_t scopeValueEncode(ZenWorkArea* area, uint8_t* dst, size_t capacity, const plat::Item& value,
                        const KeyDescription& key);

// Whether a seek of the work area asks the server to refresh (flag 0x4):
// bit 0 of the work area's own value when it has one, else bit 0 of the
// library option ZenRfsRecA.
bool seekRefresh(const ZenWorkArea* area);

// Slot 7 of the table: seeks key in the current order (soft: stay on the
// next higher key on a miss; last: the last matching key). The platform
// reads the result through dbFound, dbEof and the other flags.
uint16_t dbSeek(plat::WorkArea* area, bool soft, const plat::Item& key, bool last);

// The one-row seek of the current work area (REQ_ONE_SEEK); the body of the
// client function ZenOneSeek(xKey).
uint16_t oneSeek(ZenWorkArea* area, const plat::Item& key);

// ZenOneSeek(xKey): seeks xKey in the current work area's current order,
// asking the server for one row; returns nothing. Takes the library lock.
void ZenOneSeek(plat::Frame& frame);
// ZenRfsRecA([nValue]) -> N: the refresh option as it was; one numeric
// argument sets it. Takes the library lock.
void ZenRfsRecA(plat::Frame& frame);

} // namespace zen
