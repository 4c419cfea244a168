// The local server's table store: one SQLite database, a file or an
// in-memory database (":memory:"), shared by every session of the server.
// Every use of the database goes through this class. A session of a file
// has a connection of its own (SessionConnection, SessionScope): its calls
// run on it without any lock of the store, so that no session's statement
// or wait for SQLite's locks holds up another session; such a wait is
// bounded by the connection's busy time-out, after which the call fails.
// Every other call runs on the shared connection under the store's mutex
// (an in-memory database, which no second connection can reach, and the
// store's own work when it opens). The file runs in write-ahead-log mode
// with full sync (one sync per commit; readers never wait for the writer).
// A ReadScope holds one read transaction across several reads (one
// request's), so that they see one state of the file and take its lock
// once.
//
// The catalogue. The server's tables are described by three tables of our
// own, created when missing by open():
//
//   zen_tables  (name TEXT PRIMARY KEY)
//       one row per table; the name in lower case. Its rowid is the
//       table's identity (TableDef::id): a rename keeps it (and a
//       rolled-back rename gives the old name back with it), so what
//       belongs to the table rather than to a name, its record locks,
//       follows the table under any name.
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
//       name of one column of the table, or for an order whose key the
//       client computes the client's key expression as it was sent.
//   zen_key_columns (order_id INTEGER PRIMARY KEY, tbl, wire_type,
//                    key_length, encoding, filled)
//       one row per order whose key the client computes (see Key columns
//       below): the key's wire type (1 character, 2 integer, 4 logical, 8
//       date, 2048 numeric), its length and text encoding as the client
//       gave them, and whether the client has stored every record's key
//       (filled 1; the order's indexes exist from then on).
//
// The rows of table NAME live in the SQLite table "t_name":
//   recno   INTEGER PRIMARY KEY  the record number, from 1
//   deleted INTEGER NOT NULL     the deleted mark, 0 or 1
//   "c_COLUMN" ...               one per column: C as TEXT without its
//                                trailing blanks, M as TEXT as given, B
//                                as BLOB (the bytes as given), N as REAL,
//                                D as TEXT "YYYYMMDD" (empty: no date), L
//                                as INTEGER 0/1
//
// Key columns. A key expression that is not a bare column is computed by
// the client: the order gets a hidden column "k_ID" (ID: the order's id)
// in "t_name", behind the table's columns, stored like a column of its
// kind (C text without trailing blanks, N REAL, D text, L 0/1) and blank
// in every row until the client writes it. "k_" can never be the name of
// a column of the table ("c_" is), so the two cannot clash. The hidden
// column is not one of the table's columns: zen_columns does not list it,
// the catalogue and the column changes never show it, and a row sent to
// the client does not carry it; only SQL of the client that names the
// row table sees it. It is added in one transaction with its catalogue
// rows, its index is made when the client reports the keys filled, and it
// goes with its order. An order still being filled when its session ends,
// or found unfilled when the store opens, is dropped with its column.
//
// Indexes. Every order has the SQLite index "x_name_ID" (ID: the order's
// id) on its key column and the record number, so that the rows of an
// order are read in key order, and a place in it found, without reading
// the table; C texts are kept without trailing blanks, so the index
// compares them as the padded values compare (apart from characters below
// the blank, which keys do not hold). A unique order also has the unique index
// "u_name_ID" on its key column over the non-blank keys (a C or D text
// that is not empty; every N or L value): a change that would give a
// second row a key that one row holds fails, whoever makes it and whatever
// locks are held. A missing index is made when the store opens.
// The record count is the highest record number: rows are never removed,
// so the numbers run from 1 without a gap.
//
// Names. Table names are 1 to 30 characters, column names 1 to 10, tag and
// bag names 1 to 12: ASCII letters, digits and '_', starting with a letter
// or '_'. Table names compare without regard to case. Only names that pass
// this check ever appear in SQL text, always quoted; every other value is
// bound as a parameter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
    // unique: the store keeps the non-blank keys unique (see the file
    // comment), and the open reply says so.
    std::string tag;
    std::string bag;
    std::string expression; // the name of one column, or the client's key expression
    bool unique = false;
    bool descending = false;
    int32_t id = 0; // set by the store
    bool clientKey = false; // keyed on a hidden key column (TableDef::keyColumns)
};

// The hidden key column of an order whose key the client computes.
struct KeyColumnDef {
    int32_t orderId = 0;
    // How the store keeps and codes the values: kind 'C', 'N', 'D' or 'L';
    // the name "K_ID" is for texts only, never SQL.
    ColumnDef column;
    uint16_t wireType = 1; // the key type the client gave: 1, 2, 4, 8, 2048
    int keyLength = 0;     // the key length the client gave
    uint16_t encoding = 1; // the text encoding of a character key
    bool filled = false;   // every record's key stored, the indexes made
};

// The largest order id that can own a key column: the client knows the
// column by a 16-bit number, the order's id.
inline constexpr int32_t kMaxKeyColumnOrderId = 32767;

struct TableDef {
    std::string name; // lower case
    std::vector<ColumnDef> columns;
    std::vector<OrderDef> orders; // in the order of their ids
    // The hidden key columns, in the order of their orders' ids. In a
    // row's values and in RowOrder::keyColumn they follow the table's
    // columns: index columns.size() + k is keyColumns[k].
    // (Its initializer keeps a brace list of name, columns and orders complete.)
    std::vector<KeyColumnDef> keyColumns = {};
    // The table's identity: the rowid of its catalogue row (see above);
    // 0 for a description not read from the catalogue.
    int64_t id = 0;
};

// The column at index i of a table's rows (a table column, or a hidden key
// column after them); null when there is none.
const ColumnDef* columnAt(const TableDef& def, int i);
// The index in a row's values of the key column of order id; -1 none.
int keyColumnIndex(const TableDef& def, int32_t orderId);

// A value of one column of a row: the text of a C, M or D column (the bytes
// of a B column), or the
// number of an N column, or 0/1 for an L column.
struct CellValue {
    std::string text;
    double number = 0;
};

// One stored row: its record number, deleted mark and one value per column,
// the hidden key columns' after the table columns' when read from the store.
struct RowData {
    int64_t recno = 0;
    bool deleted = false;
    std::vector<CellValue> values;
};

// How a work area sees a table's rows: by record number, or by the key of
// one column (the key column of an order) and then the record number,
// ascending or descending; with or without the deleted rows.
// A condition on a table's rows that the store evaluates in SQL: one
// column (by its index in the table's columns) compared with a value, or
// the conjunction, disjunction or negation of conditions. A C column's
// Prefix and NotPrefix compare its text's beginning with the value.
struct RowFilter {
    enum class Kind { Compare, And, Or, Not };
    enum class Op { Eq, Ne, Lt, Le, Gt, Ge, Prefix, NotPrefix };
    Kind kind = Kind::Compare;
    int column = -1;
    Op op = Op::Eq;
    CellValue value;
    std::vector<RowFilter> parts; // And, Or: two or more; Not: one
};

struct RowOrder {
    int keyColumn = -1; // index in the row's columns (columnAt); -1: record-number order
    bool descending = false;
    bool hideDeleted = false;
    // Only the rows the filter admits (null: every row).
    std::shared_ptr<const RowFilter> filter;
    // Scope bounds of the key (keyColumn only): the first and the last key
    // seen; a C bound admits every key that begins with it.
    std::optional<CellValue> scopeTop;
    std::optional<CellValue> scopeBottom;
};

// A place in an order: the key and record number of a row. No row need be
// there (a deleted row while deleted rows are hidden, or a key sought).
struct RowPlace {
    CellValue key;  // unused in record-number order
    int64_t recno = 0;
};

enum class Direction { Forward, Backward }; // along the order as the area sees it

struct StatementCache;

// A value bound to, or read from, a client's SQL statement.
struct SqlValue {
    enum class Kind { Null, Integer, Real, Text } kind = Kind::Null;
    int64_t integer = 0;
    double real = 0;
    std::string text; // UTF-8, or the single bytes as given
};

// What one client SQL statement did: SQLite's error (0: none) with its
// text, the rows it changed itself (0 for a statement that is not an
// insert, update or delete), the result's column names and the rows kept
// (SqlRun::keep).
struct SqlOutcome {
    int errorCode = 0;
    std::string errorText;
    int64_t changes = 0;
    bool yieldsRows = false;
    std::vector<std::string> columns;
    std::vector<std::vector<SqlValue>> rows;
    // SQLite ended the transaction the connection was in (a conflict
    // clause ROLLBACK, an interrupted change, an I/O error): its changes
    // are rolled back.
    bool transactionEnded = false;
};

// How a client SQL statement is run (Store::runSql).
struct SqlRun {
    // The rows kept: none (every row is stepped and dropped), the first
    // (the statement stops behind it) or all of them.
    enum class Keep { None, First, All } keep = Keep::All;
    // Compile only, do not run.
    bool prepareOnly = false;
    // Refuse, before it runs, a statement that can change the database.
    bool readOnly = false;
    // The longest the statement may run; zero: no limit.
    std::chrono::milliseconds timeLimit{0};
    // The bytes the kept rows may take (Keep::All), and the longest text
    // or blob the statement may make: beyond it the statement fails.
    size_t maxBytes = SIZE_MAX;
};

// True when name has 1 to maxLength letters, digits or '_' and does not
// begin with a digit.
bool isValidName(std::string_view name, size_t maxLength);

// A connection of one session of its own to the database file: every
// call of the session runs on it, without any lock of the store, and a
// transaction on it holds across the session's requests: what the session
// changes inside it is seen by no other session until it commits (the
// other sessions read the committed rows on their own connections, and
// their writes are refused while the transaction holds the file's write
// lock). Only its session's thread uses it. Closing it rolls back a
// transaction still open. When its session ends, a clean connection
// (Store::releaseSessionConnection) waits, with its prepared statements,
// for the next session instead of being closed.
class SessionConnection {
public:
    SessionConnection() = default;
    ~SessionConnection();
    SessionConnection(const SessionConnection&) = delete;
    SessionConnection& operator=(const SessionConnection&) = delete;

    // True while the connection is inside a transaction (its session's,
    // or one SQLite left open after a failed end).
    bool inTransaction() const;

private:
    friend class Store;
    sqlite3* db_ = nullptr;
    // The prepared statements of this connection, finalised before it closes.
    std::unique_ptr<StatementCache> statements_;
    // The ReadScopes alive on this connection (only its session's thread
    // uses it): how many, whether the outermost began a read transaction,
    // and the catalogue generation (Store) seen when it began.
    int readScopes_ = 0;
    bool scopeBegun_ = false;
    uint64_t scopeGeneration_ = 0;
    // Client SQL ran on it: it may hold what that SQL left behind (TEMP
    // tables and views, for example), so it is never given to another
    // session.
    bool ranClientSql_ = false;
    // The opening of the store it belongs to (Store::openCount_).
    uint64_t storeOpening_ = 0;
};

class Store {
public:
    Store();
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
    // Adds an order whose key the client computes: in one transaction its
    // catalogue rows and the hidden key column (blank in every row); its
    // indexes wait for fillKeyColumn. The key's kind follows key.wireType;
    // key.orderId is set here. Fails when the order's id cannot number a
    // key column.
    Status addClientKeyOrder(const std::string& table, const OrderDef& order, KeyColumnDef key,
                             int32_t* id = nullptr);
    // Marks the key column of order id filled and makes its indexes, in
    // one transaction (a unique order whose keys repeat fails and stays
    // unfilled).
    Status fillKeyColumn(const std::string& table, int32_t id);
    // Column changes, each in one transaction that keeps every row and the
    // catalogue: new columns appended after the table's (blank in every
    // row); new lengths and decimals of existing columns (a shorter
    // character column cuts its values; a numeric column is refused when
    // a stored value would not fit or would read otherwise); a column
    // dropped (the row table rebuilt without it and the order indexes made
    // again). A column an order is keyed on cannot be dropped, and a
    // column an order whose key the client computes reads can be neither
    // dropped nor resized (its stored keys would no longer follow it).
    Status addColumns(const std::string& table, const std::vector<ColumnDef>& columns);
    Status resizeColumns(const std::string& table, const std::vector<ColumnDef>& columns);
    Status dropColumn(const std::string& table, const std::string& column);
    // Reads a table's description. found is false, with success, when no
    // table has that name (or the name cannot be one).
    Status findTable(std::string_view name, TableDef& out, bool& found) const;
    // The same without a copy: the description as the store keeps it,
    // shared and never changed (a change of the table makes a new one);
    // null, with success, when no table has that name.
    Status describeTable(std::string_view name, std::shared_ptr<const TableDef>& out) const;
    // The names of the tables, in name order.
    Status listTables(std::vector<std::string>& out) const;
    // Drops a table: its rows, indexes, columns and orders. dropped is
    // false, with success, when no table has that name (or the name cannot
    // be one).
    Status dropTable(std::string_view name, bool& dropped);
    // Renames a table with its rows, columns, orders and indexes, in one
    // transaction. Fails on an invalid new name, a missing table or a new
    // name another table holds.
    Status renameTable(std::string_view from, std::string_view to);
    // Drops the order of that id from a table, with its indexes and its
    // hidden key column. Fails when the table has no such order.
    Status dropOrder(std::string_view table, int32_t id);
    // Appends a row (one value per column, in field order, and optionally
    // one per hidden key column behind them); its record number goes to
    // *recno when given.
    Status appendRow(const std::string& table, const std::vector<CellValue>& values, bool deleted = false,
                     int64_t* recno = nullptr);
    // Appends rows (each with its deleted mark and values as appendRow
    // takes them) in order, in one transaction, a savepoint of the
    // session's own when it is in one: every row or none. The last row's
    // record number goes to *lastRecno when given.
    Status appendRows(const std::string& table, const std::vector<RowData>& rows, int64_t* lastRecno = nullptr);
    // The number of rows of a table, deleted ones included: the record
    // numbers run from 1 to this count.
    Status recordCount(const std::string& table, int64_t& count) const;
    // Every row of a table in record-number order, deleted ones included.
    Status readRows(const std::string& table, std::vector<RowData>& out) const;
    // One row by its record number; found is false, with success, when the
    // table has no such record.
    Status readRow(const std::string& table, int64_t recno, RowData& out, bool& found) const;
    // At most limit rows of a table in an order, read in direction dir,
    // after skipping skip rows: from the row at place from on when
    // inclusive, else from the first row beyond it; without from, from
    // the first row of the order (Forward) or its last (Backward). The
    // cost grows with skip and limit, not with the table. When recordCount
    // is given and a row comes, it receives the table's record count, read
    // by the same statement (left as it is when no row comes); so does
    // rowBefore, with from given: whether a row of the order lies before
    // from, beyond it backwards from dir.
    Status readOrdered(const std::string& table, const RowOrder& order, const std::optional<RowPlace>& from,
                       bool inclusive, Direction dir, int64_t skip, int64_t limit, std::vector<RowData>& out,
                       int64_t* recordCount = nullptr, bool* rowBefore = nullptr) const;
    // Changes one row: each column whose value is given (the table's
    // columns, optionally followed by the hidden key columns), and the
    // deleted mark when given. Fails when the row does not exist or a C text is
    // longer than its column.
    Status updateRow(const std::string& table, int64_t recno, const std::vector<std::optional<CellValue>>& values,
                     std::optional<bool> deleted);

    // The tablespaces of this server: its own databases of the connection
    // (PRAGMA database_list: "main" first, then "temp" when it is in use;
    // client SQL attaches none), in that order.
    Status listDatabases(std::vector<std::string>& out) const;
    // The SQLite objects of a table's file: its row table "t_NAME"
    // (indexes false) or the indexes on it, by name; orderId is the id of
    // the order an index serves, 0 for an index not made by the server.
    // found is false, with success, when no table has that name.
    struct SchemaEntry {
        std::string name;
        int32_t orderId = 0;
    };
    Status tableSchema(std::string_view table, bool indexes, std::vector<SchemaEntry>& out, bool& found) const;
    // Maintenance of a table: ANALYZE of its row table (statistics) or
    // REINDEX of every index on it; found is false, with success, when no
    // table has that name. maintainOrder does the same for the indexes of
    // one order, and fails when the table has no order of that id.
    Status maintainTable(std::string_view table, bool statistics, bool& found);
    Status maintainOrder(std::string_view table, int32_t id, bool statistics);

    // The sample table "rv": TRANS_RV C10, NR_KSEF C35, NR_ZEW C20, four
    // rows (the first, key "0000000001", with an empty NR_KSEF), and the
    // orders RV04 (TRANS_RV) and RV06 (NR_KSEF, unique) in the structural
    // bag RV. With rows above 4, the rows 5 to rows follow: key the record
    // number in 10 digits; an even one holds a number, an odd one none.
    // Leaves an existing table "rv" as it is.
    Status loadSample(int64_t rows = kSampleRows);
    static constexpr int64_t kSampleRows = 4;

    // Runs a client's SQL statement (one statement; its text is the
    // client's, its values are always bound: params[i] to the i-th
    // parameter) within the bounds of a client statement (sql_guard.h) and
    // as how says. SQLite's own failures and the guard's refusals come back
    // in out (errorCode and errorText) with success; only a closed store
    // fails.
    Status runSql(const std::string& sql, const std::vector<SqlValue>& params, SqlOutcome& out,
                  const SqlRun& how = {});

    // The version of the SQLite library, e.g. "3.40.1".
    static std::string engineVersion();
    // Settings of SQLite for the whole process, for a program to call once
    // at its start, before any thread uses SQLite (later calls change
    // nothing): no memory statistics, which nothing here reads and which
    // take a process-wide mutex around every allocation of every
    // connection.
    static void configureEngine();

    // While it lives, the reads of this thread run in one read transaction
    // on its connection (on the shared one, no other thread uses that
    // connection meanwhile). A change of the store fails
    // inside a scope: a change must be reported when it is committed, not
    // when the scope ends. Scopes may nest; the outermost one counts.
    class ReadScope {
    public:
        explicit ReadScope(const Store& store);
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

    private:
        const Store& store_;
        // Held on the shared connection only.
        std::unique_lock<std::recursive_mutex> lock_;
        bool begun_ = false;
    };

    // True when sessions can have connections of their own (a file).
    bool hasFile() const;
    // A session's own connection to the database file, with a bounded
    // busy time-out and full sync: an idle one an ended session gave back,
    // or a new one; fails for an in-memory database, which no second
    // connection can reach.
    Status openSessionConnection(std::unique_ptr<SessionConnection>& out);
    // Takes back the connection of a session that ended. It waits for the
    // next session, with its prepared statements, when it is clean: in no
    // transaction (not even a read), no client SQL ran on it, the store is
    // still the one it was opened on and fewer than
    // kMaxIdleSessionConnections wait already; any other is closed here.
    void releaseSessionConnection(std::unique_ptr<SessionConnection> connection);
    // The connections waiting for a session.
    size_t idleSessionConnections() const;
    static constexpr size_t kMaxIdleSessionConnections = 8;
    // Runs one statement of our own text ("BEGIN IMMEDIATE;", "COMMIT;",
    // "ROLLBACK;") on a session's connection (no lock of the store).
    Status execOnSession(SessionConnection& connection, const char* sql);
    // While a scope lives, every call of the store from the thread that
    // made it runs on the session's connection (null: the shared one).
    class SessionScope {
    public:
        explicit SessionScope(SessionConnection* connection);
        ~SessionScope();
        SessionScope(const SessionScope&) = delete;
        SessionScope& operator=(const SessionScope&) = delete;

    private:
        SessionConnection* previous_;
    };

private:
    // Runs body on the calling thread's connection (the shared one under
    // the mutex), or fails when the store is not open.
    template <class Body> Status whenOpen(Body body) const;
    // whenWritable running body in one transaction, the cached table
    // descriptions emptied afterwards whether it committed or not.
    template <class Body> Status changeCatalogue(Body body);
    // whenOpen for the store's files that do not see its template.
    Status whenOpenCall(const std::function<Status()>& body) const;
    // The same for a change: also fails inside a ReadScope.
    template <class Body> Status whenWritable(Body body);
    // Reads a table's description (a copy, or the shared one); fails when
    // there is no such table.
    Status requireTableLocked(const std::string& table, TableDef& def) const;
    Status requireTableLocked(const std::string& table, std::shared_ptr<const TableDef>& def) const;
    // The same, and fails unless values is the table's number of columns
    // (or that number with the hidden key columns).
    Status requireTableLocked(const std::string& table, size_t values, std::shared_ptr<const TableDef>& def) const;
    // Checks the names of a new order and its bag, and reads its table.
    Status orderTableLocked(const std::string& table, const OrderDef& order, TableDef& def) const;

    Status createTableLocked(const TableDef& table);
    Status addOrderLocked(const std::string& table, const OrderDef& order, int32_t* id);
    Status findTableLocked(std::string_view name, TableDef& out, bool& found) const;
    Status describeTableLocked(std::string_view name, std::shared_ptr<const TableDef>& out) const;
    Status appendRowLocked(const std::string& table, const std::vector<CellValue>& values, bool deleted,
                           int64_t* recno);
    Status recordCountLocked(const std::string& table, int64_t& count) const;
    Status runSqlLocked(const std::string& sql, const std::vector<SqlValue>& params, SqlOutcome& out,
                        const SqlRun& how);
    Status readRowsLocked(const std::string& table, std::vector<RowData>& out) const;
    Status readRowLocked(const std::string& table, int64_t recno, RowData& out, bool& found) const;
    Status readOrderedLocked(const std::string& table, const RowOrder& order, const std::optional<RowPlace>& from,
                             bool inclusive, Direction dir, int64_t skip, int64_t limit,
                             std::vector<RowData>& out, int64_t* recordCount, bool* rowBefore) const;
    // Makes the indexes of one order, of every order of a table, or of
    // every order of the store.
    Status makeOrderIndexesLocked(const TableDef& table, const OrderDef& order);
    Status makeTableIndexesLocked(const TableDef& table);
    Status makeAllIndexesLocked();
    // Drops the orders whose key columns were left unfilled (a server that
    // ended during a fill); writes only when there are.
    Status dropUnfilledKeyOrdersLocked();
    Status dropOrderLocked(const TableDef& def, int32_t id);
    Status updateRowLocked(const std::string& table, int64_t recno,
                           const std::vector<std::optional<CellValue>>& values, std::optional<bool> deleted);
    Status loadSampleLocked(int64_t rows);
    // Fails when a stored value of numeric column from of table does not
    // fit the column's new length and decimals (to) as it reads now.
    Status checkNumbersFitLocked(const TableDef& def, const ColumnDef& from, const ColumnDef& to) const;

    // The connection of the calling thread: its session's own while a
    // SessionScope names one, else the shared one. Assigning sets the
    // shared one.
    class CurrentDb {
    public:
        operator sqlite3*() const;
        CurrentDb& operator=(sqlite3* db) {
            shared_ = db;
            return *this;
        }
        sqlite3* shared() const { return shared_; }

    private:
        sqlite3* shared_ = nullptr;
    };
    // The prepared statements of that connection, kept for the next use of
    // the same SQL text (store_internal.h); all of them are finalised before their
    // connection closes.
    class CurrentStatements {
    public:
        CurrentStatements();
        ~CurrentStatements();
        CurrentStatements(const CurrentStatements&) = delete;
        CurrentStatements& operator=(const CurrentStatements&) = delete;
        StatementCache& operator*() const;
        StatementCache* operator->() const { return &**this; }

    private:
        std::unique_ptr<StatementCache> shared_;
    };
    // True when the calling thread's calls run on its session's connection.
    static bool onSessionConnection();
    // Marks the calling thread's session connection, if any, as one client
    // SQL ran on (never reused by another session).
    static void markClientSql();
    // The ReadScope bookkeeping of the calling thread's connection.
    int& readScopes() const;
    bool& scopeBegun() const;
    uint64_t& scopeGeneration() const;
    // The catalogue generation: it grows after every catalogue change and
    // every end of a session's transaction, and the cached descriptions go
    // with it.
    uint64_t tablesGeneration() const;
    void forgetTables() const;

    // Guards the shared connection and its bookkeeping.
    mutable std::recursive_mutex mutex_;
    mutable int readScopes_ = 0; // ReadScopes alive on the shared connection
    mutable bool scopeBegun_ = false;
    mutable uint64_t scopeGeneration_ = 0;
    std::atomic<bool> open_{false};
    mutable CurrentDb db_;
    std::string path_; // set while the store opens, before any session
    mutable CurrentStatements statements_;
    // The descriptions of the tables as last committed, by lower-case name,
    // under their own small lock. Every connection reads and fills them
    // outside a transaction of its own; an entry read at an older
    // generation than the current one is never kept (a change committed on
    // another connection while it was read). Only this store changes the
    // catalogue, and it empties the map whenever it does.
    // The idle session connections (releaseSessionConnection), under their
    // own small lock; close() closes them. openCount_ counts the openings
    // of the store, so that a connection of an earlier one is not kept.
    mutable std::mutex idleMutex_;
    std::vector<std::unique_ptr<SessionConnection>> idleConnections_;
    std::atomic<uint64_t> openCount_{0};
    mutable std::mutex tablesMutex_;
    mutable uint64_t tablesGeneration_ = 0;
    mutable std::map<std::string, std::shared_ptr<const TableDef>> tables_;
};

} // namespace devsrv
