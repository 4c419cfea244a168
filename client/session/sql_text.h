// The SQL text of a request and the thread's SQL parameter block.
//
// A host program's SQL text travels in the session's SQL text encoding
// after its placeholders have been rewritten for the server kind: the
// server kind 1 takes ":k", every other kind "?". Each placeholder also
// appends the number of the parameter it stands for to the placeholder
// list of the thread's parameter block, which the request then carries.
//
// Parameter block (little-endian, offsets from its start; built by the
// packing functions of the function library in ZenThreadState::sqlParams):
//   0  u32  size: 14 + 4 n + the records, + 2 for each placeholder entry
//   4  u16  n, the parameter count (0: no parameters)
//   6  u16  entries of the placeholder list
//   8  u32  where the list begins, counted from byte 12
//  12  u32 x n  where each record begins, counted from byte 12
//   .. the records, then the list (u16 per entry), then 2 bytes of 0.
// Invariant: size never exceeds the SQL buffer capacity (sqlBufferSize());
// the vector is sized to that capacity once and never shrinks.
//
// Everything here runs under the library lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zen {

struct ZenThreadState;

inline constexpr uint32_t kSqlBlockOffSize = 0;
inline constexpr uint32_t kSqlBlockOffCount = 4;
inline constexpr uint32_t kSqlBlockOffEntries = 6;
inline constexpr uint32_t kSqlBlockOffList = 8;
inline constexpr uint32_t kSqlBlockHeader = 12;
// The two bytes behind the placeholder list.
inline constexpr uint32_t kSqlBlockTail = 2;

// The server kind whose placeholders are ":k".
inline constexpr int16_t kServerKindColonPlaceholders = 1;

// The SQL text encoding of the session (1 when none was given).
uint16_t sqlTextEncoding();

// The byte size that the rewritten, converted text needs (terminator
// included): the text's size in the SQL encoding, plus room for ":kk" in
// place of each "?" for the server kind 1.
size_t sqlTextLength(std::string_view text);

// Rewrites the placeholders of text, converts it to the SQL encoding and
// puts it, with its terminator, into out (replacing what out held).
// Answers 0, or 1 after raising the error with the operation "ZenScanSql":
// 1251 for a bad or missing parameter, 1253 when the placeholder list does
// not fit the block. The parameter count stays as it was either way.
int ZenScanSql(std::string_view text, std::vector<uint8_t>& out);

// The thread's parameter block: its parameter count (0 without a block),
// its size in bytes, and the count set to 0 (after every request that
// carried the block).
uint16_t sqlParamCount(const ZenThreadState* state);
uint32_t sqlParamBlockSize(const ZenThreadState* state);
void clearSqlParamCount(ZenThreadState* state);

// Little-endian access to the block's fields.
uint16_t blockU16(const std::vector<uint8_t>& block, uint32_t offset);
uint32_t blockU32(const std::vector<uint8_t>& block, uint32_t offset);
void blockPutU16(std::vector<uint8_t>& block, uint32_t offset, uint16_t v);
void blockPutU32(std::vector<uint8_t>& block, uint32_t offset, uint32_t v);

} // namespace zen
