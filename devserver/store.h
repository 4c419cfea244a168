// The local server's table store: one SQLite database, a file or an
// in-memory database (":memory:"), shared by every session of the server.
// Every use of the database goes through this class, under its mutex, so
// the sessions' threads never use the SQLite handle at the same time.
//
// The catalogue. The server's tables are described by three tables of our
// own, created when missing by open():
//
//   zen_tables  (name TEXT PRIMARY KEY)
//       one row per table; the name in lower case.
//   zen_columns (tbl, pos, name, kind, length, decimals)
//       the table's columns in field order (pos from 0); kind is one of
//       'C' character (length in characters), 'N' numeric (length and
//       decimals), 'D' date, 'L' logical, 'M' text memo, 'B' binary memo;
//       the name in upper case.
//   zen_orders  (id INTEGER PRIMARY KEY, tbl, tag, bag, expr, is_unique,
//                is_descending)
//       one row per order; id is the server index id sent to the client,
//       bag the name of the order's bag (the bag named like the table, in
//       upper case, is the structural bag), expr the key expression: the
//       name of one column of the table.
//
// The rows of table NAME live in the SQLite table "t_name":
//   recno   INTEGER PRIMARY KEY  the record number, from 1
//   deleted INTEGER NOT NULL     the deleted mark, 0 or 1
//   "c_COLUMN" ...               one per column: C and M as TEXT (the text
//                                as given, not padded), B as BLOB (the
//                                bytes as given), N as REAL, D as TEXT
//                                "YYYYMMDD" (empty: no date), L as
//                                INTEGER 0/1
//
// Names. Table names are 1 to 30 characters, column names 1 to 10, tag and
// bag names 1 to 12: ASCII letters, digits and '_', starting with a letter
// or '_'. Table names compare without regard to case. Only names that pass
// this check ever appear in SQL text, always quoted; every other value is
// bound as a parameter.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/status.h"

struct sqlite3;

namespace devsrv {

inline constexpr const char* kInMemoryDatabase = ":memory:";

inline constexpr size_t kMaxTableNameLength = 30;
inline constexpr size_t kMaxColumnNameLength = 10;
inline constexpr size_t kMaxOrderNameLength = 12;

struct ColumnDef {
    std::string name; // upper case
    char kind = 'C';  // 'C', 'N', 'D', 'L', 'M' or 'B'
    int length = 0;   // C: characters; N: digits with the point; others: 0 (fixed)
    int decimals = 0; // N only
};

struct OrderDef {
    std::string tag;
    std::string bag;
    std::string expression; // the name of one column
    bool unique = false;
    bool descending = false;
    int32_t id = 0; // set by the store
};

struct TableDef {
    std::string name; // lower case
    std::vector<ColumnDef> columns;
    std::vector<OrderDef> orders; // in the order of their ids
};

// A value of one column of a row: the text of a C, M or D column (the bytes
// of a B column), or the
// number of an N column, or 0/1 for an L column.
struct CellValue {
    std::string text;
    double number = 0;
};

// One stored row: its record number, deleted mark and one value per column.
struct RowData {
    int64_t recno = 0;
    bool deleted = false;
    std::vector<CellValue> values;
};

// True when name has 1 to maxLength letters, digits or '_' and does not
// begin with a digit.
bool isValidName(std::string_view name, size_t maxLength);

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (creating when missing) the database file at path, or an
    // in-memory database for ":memory:", and makes sure the catalogue
    // exists. The path is taken as a file name only, never as a URI.
    Status open(const std::string& path);
    void close();
    bool isOpen() const;
    const std::string& path() const { return path_; }

    // Creates a table with its columns (no rows, no orders). Fails on an
    // invalid or duplicate name, an unknown kind, a C column without a
    // length from 1 to 254, or no columns.
    Status createTable(const TableDef& table);
    // Adds an order to a table; its key expression must name one of its
    // columns. The new order's id goes to *id when given.
    Status addOrder(const std::string& table, const OrderDef& order, int32_t* id = nullptr);
    // The same, and in the same transaction an SQLite index "x_TABLE_ID"
    // on the key column of the rows' table "t_TABLE" (a client's order
    // creation).
    Status addIndexedOrder(const std::string& table, const OrderDef& order, int32_t* id = nullptr);
    // Reads a table's description. found is false, with success, when no
    // table has that name (or the name cannot be one).
    Status findTable(std::string_view name, TableDef& out, bool& found) const;
    // Appends a row (one value per column, in field order); its record
    // number goes to *recno when given.
    Status appendRow(const std::string& table, const std::vector<CellValue>& values, bool deleted = false,
                     int64_t* recno = nullptr);
    // The number of rows of a table, deleted ones included: the record
    // numbers run from 1 to this count.
    Status recordCount(const std::string& table, int64_t& count) const;
    // Every row of a table in record-number order, deleted ones included.
    Status readRows(const std::string& table, std::vector<RowData>& out) const;
    // Changes one row: each column whose value is given, and the deleted
    // mark when given. Fails when the row does not exist or a C text is
    // longer than its column.
    Status updateRow(const std::string& table, int64_t recno, const std::vector<std::optional<CellValue>>& values,
                     std::optional<bool> deleted);

    // The sample table "rv": TRANS_RV C10, NR_KSEF C35, NR_ZEW C20, four
    // rows (the first, key "0000000001", with an empty NR_KSEF), and the
    // orders RV04 (TRANS_RV) and RV06 (NR_KSEF) in the structural bag RV.
    // Leaves an existing table "rv" as it is.
    Status loadSample();

    // The version of the SQLite library, e.g. "3.40.1".
    static std::string engineVersion();

private:
    // Runs body under the mutex, or fails when the store is not open.
    template <class Body> Status whenOpen(Body body) const;
    // Reads a table's description; fails when there is no such table.
    Status requireTableLocked(const std::string& table, TableDef& def) const;
    // The same, and fails unless values is the table's number of columns.
    Status requireTableLocked(const std::string& table, size_t values, TableDef& def) const;

    Status createTableLocked(const TableDef& table);
    Status addOrderLocked(const std::string& table, const OrderDef& order, int32_t* id);
    Status findTableLocked(std::string_view name, TableDef& out, bool& found) const;
    Status appendRowLocked(const std::string& table, const std::vector<CellValue>& values, bool deleted,
                           int64_t* recno);
    Status recordCountLocked(const std::string& table, int64_t& count) const;
    Status readRowsLocked(const std::string& table, std::vector<RowData>& out) const;
    Status updateRowLocked(const std::string& table, int64_t recno,
                           const std::vector<std::optional<CellValue>>& values, std::optional<bool> deleted);
    Status loadSampleLocked();

    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::string path_;
};

} // namespace devsrv
