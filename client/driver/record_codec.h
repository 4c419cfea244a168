// The record codec: every record on the wire, in both directions, in the
// row wire form.
//
// Row wire form (little-endian; offsets from the start of the row):
//   0  i32  record number
//   4  u16  column count: entries of the value map
//   6  i32  row length: the head, the map and every value with its padding
//  10  u16  row flags (kRow*)
//  12  u16 x ceil(count / 4)  value map: 4 bits a column, column i in word
//           i / 4 at bits (i % 4) * 4, the first column in the low nibble
//  ..  the values of the columns whose code carries bytes, in column order,
//      each padded to an even length
//
// A received row lists the active columns; a written row lists the active
// columns followed by the key columns. Text values never carry trailing
// blanks; the decoder pads them back to the column's length. Decoded texts
// are cut to the column's length, so a value never runs past the column's
// buffer.
//
// Reading goes only through the bounded ByteReader (over a cached row slot
// or the last reply), writing only through the RequestWriter. A row whose
// values do not fit its stated length, or whose length does not fit the
// work area's row size or the reply, is refused with "Received record is
// too large".
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/driver/work_area.h"
#include "client/session/comm_buffers.h"

namespace zen {

// Value codes of the value map.
inline constexpr uint8_t kCodeEmpty = 0;
inline constexpr uint8_t kCodeShort = 1;      // logical: true
inline constexpr uint8_t kCodeLong = 2;       // logical: false
inline constexpr uint8_t kCodeUtf8 = 3;
inline constexpr uint8_t kCodeUtf16BE = 4;
inline constexpr uint8_t kCodeUtf16LE = 5;
inline constexpr uint8_t kCodeNotSent = 15;

// Row flags.
inline constexpr uint16_t kRowDeleted = 0x0001;
inline constexpr uint16_t kRowNew = 0x0002;       // written: first write of an appended record
inline constexpr uint16_t kRowHasMemos = 0x0004;  // written: memo columns among the columns
inline constexpr uint16_t kRowEof = 0x0008;       // cached: end of file
inline constexpr uint16_t kRowBof = 0x0010;       // cached: beginning of file
inline constexpr uint16_t kRowMarker = 0x0020;    // cached: marker row without values

// Offsets in the row head.
inline constexpr uint32_t kRowOffRecNo = 0;
inline constexpr uint32_t kRowOffCount = 4;
inline constexpr uint32_t kRowOffLength = 6;
inline constexpr uint32_t kRowOffFlags = 10;

// Words of the value map for count columns.
constexpr uint32_t valueMapWords(uint32_t count) { return (count + 3) / 4; }

// Writes the row of the current record's changed columns at the writer's
// offset. Clears the changed state of every encoded non-memo column and
// counts the encoded memos in changedMemo. Answers the row length, or 0
// when the row was refused (after raising its error).
uint32_t EncodeChanges(ZenWorkArea* area, RequestWriter& writer);

// Builds the write body behind the paramSize bytes of parameters of the
// request in the request buffer (kept as they are): the key-column count,
// their server numbers, the row. Sets paramA 1 and paramB paramSize, or
// paramA 0 when the encoder refused the row. Answers the message's total
// length (22 + paramSize without a row), 0 when the request buffer could
// not hold it.
uint32_t writeRecordBody(ZenWorkArea* area, uint32_t paramSize);

// Decodes the current cached row (or the state of an empty cache) into the
// work area: BOF, EOF, found, deleted, record number, column values (texts
// lazily).
void DecodeRecord(ZenWorkArea* area);

// Decodes the row of the write reply in the reply buffer (at 22 + resultB,
// present when resultC is not 0) into the column descriptors.
void DecodeChanges(ZenWorkArea* area);

// The first read of a character column after DecodeRecord: decodes its
// value from its place in the current row. Answers 0, or the (non-zero)
// answer of the error raised for an unknown encoding.
uint16_t decodeCharValue(ZenWorkArea* area, ZenColumn& column);

// Decodes every character value of the current cached row not read yet,
// so that the record in view keeps its own texts when the row cache (and
// with it the current row) goes away. Raises nothing: a value in an
// unknown encoding stays undecoded and raises at its read.
void completeCurrentRow(ZenWorkArea* area);

// A character column's length without trailing blanks; 0 for other types.
size_t trimmedLength(const ZenColumn& column);

} // namespace zen
