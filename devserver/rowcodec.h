// The local server's own coder of the row wire form: the rows it sends in
// navigation and lock replies, and the rows of record writes it receives.
//
// A row: i32 record number, u16 column count, i32 row length (the whole
// row with its 12-byte head, value map and padded values), u16 row flags,
// then a 4-bit code per column (column i in word i / 4, bits (i % 4) * 4
// up), then the values of the codes that carry bytes, each padded to an
// even size. Codes: 0 empty, 1 short form or logical true, 2 long form or
// logical false, 3 UTF-8 text, 4 UTF-16 high byte first, 5 UTF-16 low byte
// first, 15 not sent (unchanged).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devserver/frame.h"
#include "devserver/store.h"

namespace devsrv {

inline constexpr uint16_t kRowDeleted = 0x0001;
inline constexpr uint16_t kRowNew = 0x0002;
inline constexpr uint16_t kRowHasMemos = 0x0004;
inline constexpr size_t kRowHeadSize = 12;

inline constexpr uint8_t kCodeEmpty = 0;
inline constexpr uint8_t kCodeShort = 1;
inline constexpr uint8_t kCodeLong = 2;
inline constexpr uint8_t kCodeUtf8 = 3;
inline constexpr uint8_t kCodeUtf16High = 4;
inline constexpr uint8_t kCodeUtf16Low = 5;
inline constexpr uint8_t kCodeNotSent = 15;

// The columns a row carries: every column of the table in field order, or
// the chosen ones (ZenSetFld's list, indexes into the table's columns in
// field order, each once). An empty choice means every column.
//
// Encodes a stored row; encoding is the text encoding the open gave the
// columns (1 single byte, 2 UTF-16 high byte first, 3 low byte first, 4
// UTF-8; the store holds the texts as UTF-8 or single bytes as given).
Bytes encodeRow(const TableDef& table, const RowData& row, uint16_t flags, uint16_t encoding,
                const std::vector<size_t>& chosen = {});
// The same into out (its old content replaced, its room kept): a batch
// encodes all its rows through one buffer.
void encodeRowInto(Bytes& out, const TableDef& table, const RowData& row, uint16_t flags, uint16_t encoding,
                   const std::vector<size_t>& chosen = {});

// Why the row wire form cannot carry a value of row, in the columns it
// carries (as encodeRow), as it is stored; empty when it can carry them
// all. A numeric value fits its column when its text with the column's
// decimals takes at most the column's length; a column of no decimals and
// at most 9 digits travels as an integer, so its value must be a whole
// number too (a value SQL stored could be neither). Such a row is never
// sent as another number: its read is refused with this text.
std::string unfitValue(const TableDef& table, const RowData& row, const std::vector<size_t>& chosen = {});

// The content of a memo as it travels on a work area opened with encoding:
// a binary memo ('B') as stored; a text memo ('M') as stored for 1 and 4,
// as UTF-16 for 2 (high byte first) and 3 (low byte first). The row
// carries its size as the memo's length.
Bytes memoToWire(const ColumnDef& column, const CellValue& value, uint16_t encoding);
// The stored form of a memo content received in that encoding.
std::string memoFromWire(const ColumnDef& column, const Bytes& wire, uint16_t encoding);

// A decoded written row: one value per table column and then one per key
// column sent (none: not sent), and the row's head.
struct WrittenRow {
    int32_t recno = 0;
    uint16_t flags = 0;
    std::vector<std::optional<CellValue>> values;
};

// Decodes a written row of the chosen columns (as encodeRow; none chosen:
// every table column) and keyColumns.size() key columns behind them,
// starting at off of the frame. Each key column is decoded as the column
// given (a key column the client computes), or, given none, must be not
// sent (the server keeps that key). out.values holds the table's columns
// at their places, then the key columns; a column the row does not carry
// is not sent: its value stays as stored. An empty text on success, else
// why not.
std::string decodeRow(const FrameReader& in, size_t off, const TableDef& table,
                      const std::vector<const ColumnDef*>& keyColumns, WrittenRow& out,
                      const std::vector<size_t>& chosen = {});

} // namespace devsrv
