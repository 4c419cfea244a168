// The SQL parameter block of the calling thread: its packing functions
// ZenSqlPar, ZenSqlParEx and ZenSqlParA, and the SQL form of one value.
//
// Each packing call replaces the whole block (layout: sql_text.h). The
// block is allocated once per thread with the SQL buffer capacity. An
// argument error found before packing leaves the block as it was; an
// array, a value without an SQL form or a lack of room found while
// packing leaves it with no parameters (count 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/runtime.h"

namespace zen {

struct ZenThreadState;

// SQL column types of a parameter record.
inline constexpr int16_t kSqlTypeCharacter = 1;
inline constexpr int16_t kSqlTypeInteger = 2;
inline constexpr int16_t kSqlTypeLogical = 4;
inline constexpr int16_t kSqlTypeDate = 8;
inline constexpr int16_t kSqlTypeDouble = 2048;

// Makes sure the thread has its block (QueryParamsMemory); false after
// raising "ZEN" 1252 with the operation "QueryParamsMemory".
bool QueryParamsMemory(ZenThreadState* state);

// Appends the SQL form of value to out (encoding 0: the session's default
// column encoding; 1 to 4: a string's bytes as they are, with that
// encoding). Answers the bytes appended, 0 (nothing appended) when room is
// below 16, the record does not fit room, or the value has no SQL form.
size_t oraEncodeItemGen(std::vector<uint8_t>& out, const plat::Item& value, size_t room, uint16_t encoding);

void ZenSqlPar(plat::Frame& frame);
void ZenSqlParEx(plat::Frame& frame);
void ZenSqlParA(plat::Frame& frame);

} // namespace zen
