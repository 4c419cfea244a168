// The local server's SQLite store (see store.h).
#include "devserver/store.h"

#include "devserver/sql_guard.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <variant>

namespace devsrv {

namespace {

constexpr const char* kCatalogue =
    "CREATE TABLE IF NOT EXISTS zen_tables (name TEXT PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS zen_columns (tbl TEXT NOT NULL REFERENCES zen_tables(name),"
    " pos INTEGER NOT NULL, name TEXT NOT NULL, kind TEXT NOT NULL, length INTEGER NOT NULL,"
    " decimals INTEGER NOT NULL, PRIMARY KEY (tbl, pos), UNIQUE (tbl, name));"
    "CREATE TABLE IF NOT EXISTS zen_orders (id INTEGER PRIMARY KEY, tbl TEXT NOT NULL REFERENCES zen_tables(name),"
    " tag TEXT NOT NULL, bag TEXT NOT NULL, expr TEXT NOT NULL, is_unique INTEGER NOT NULL,"
    " is_descending INTEGER NOT NULL, UNIQUE (tbl, bag, tag));"
    "CREATE TABLE IF NOT EXISTS zen_key_columns (order_id INTEGER PRIMARY KEY REFERENCES zen_orders(id),"
    " tbl TEXT NOT NULL, wire_type INTEGER NOT NULL, key_length INTEGER NOT NULL, encoding INTEGER NOT NULL,"
    " filled INTEGER NOT NULL);";

// How long a connection waits for a lock another connection holds before
// its call fails: short, so that a refused write is answered soon; only
// the waiting session waits (see store.h).
constexpr int kBusyTimeoutMs = 2000;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The quoted SQL names of a table's row table and of a column; only for
// names that passed isValidName, so no quote can occur inside.
std::string rowTable(const std::string& table) { return "\"t_" + lower(table) + "\""; }
std::string rowColumn(const std::string& column) { return "\"c_" + upper(column) + "\""; }
// The quoted SQL name of the hidden key column of order id (a number).
std::string keyColumnSql(int32_t id) { return "\"k_" + std::to_string(id) + "\""; }

// The quoted SQL name of the column at index i of a table's rows (columnAt).
std::string sqlColumnAt(const TableDef& def, size_t i) {
    if (i < def.columns.size())
        return rowColumn(def.columns[i].name);
    return keyColumnSql(def.keyColumns[i - def.columns.size()].orderId);
}

// How a hidden key column of a wire key type keeps its values: a
// character key as text of its length (in bytes: up to four per character
// when the encoding is not single-byte), a number as REAL (integer keys
// coded as integers, numeric keys as floating point), a date as text, a
// logical as 0/1. False for a type no key has.
bool keyColumnKind(uint16_t wireType, int keyLength, uint16_t encoding, ColumnDef& out) {
    out = ColumnDef{};
    switch (wireType) {
    case 1:
        if (keyLength < 1 || keyLength > 254)
            return false;
        out.kind = 'C';
        out.length = encoding == 1 ? keyLength : 4 * keyLength;
        return true;
    case 2:
        out.kind = 'N';
        out.length = 9;
        return true;
    case 2048:
        out.kind = 'N';
        out.length = 20;
        out.decimals = 8;
        return true;
    case 4:
        out.kind = 'L';
        return true;
    case 8:
        out.kind = 'D';
        return true;
    default:
        return false;
    }
}

} // namespace

// The idle prepared statements of a store by their SQL text. Used under
// the store's mutex only.
struct StatementCache {
    static constexpr size_t kMaxIdle = 256;
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*> idle;
    ~StatementCache() { clear(); }
    void clear() {
        for (auto& entry : idle)
            sqlite3_finalize(entry.second);
        idle.clear();
    }
};

namespace {

// One prepared statement: taken from the cache, or prepared, and given
// back reset, without its bindings, on every way out (finalised when the
// cache is full or already holds that text).
class Statement {
public:
    Statement(StatementCache& cache, std::string sql) : cache_(cache), db_(cache.db), sql_(std::move(sql)) {
        auto it = cache_.idle.find(sql_);
        if (it != cache_.idle.end()) {
            stmt_ = it->second;
            cache_.idle.erase(it);
            rc_ = SQLITE_OK;
            return;
        }
        rc_ = sqlite3_prepare_v3(db_, sql_.c_str(), int(sql_.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    }
    ~Statement() {
        if (!stmt_)
            return;
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        if (rc_ == SQLITE_OK && cache_.idle.size() < StatementCache::kMaxIdle && !cache_.idle.count(sql_))
            cache_.idle.emplace(std::move(sql_), stmt_);
        else
            sqlite3_finalize(stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return rc_ == SQLITE_OK && stmt_; }
    void bind(int i, std::string_view text) {
        sqlite3_bind_text(stmt_, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    void bindBlob(int i, std::string_view bytes) {
        sqlite3_bind_blob(stmt_, i, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, int64_t value) { sqlite3_bind_int64(stmt_, i, value); }
    void bind(int i, double value) { sqlite3_bind_double(stmt_, i, value); }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(stmt_); }
    std::string text(int i) const {
        const unsigned char* t = sqlite3_column_text(stmt_, i);
        return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(stmt_, i)))
                 : std::string();
    }
    // The same into out, whose room is kept.
    void textInto(int i, std::string& out) const {
        const unsigned char* t = sqlite3_column_text(stmt_, i);
        if (t)
            out.assign(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(stmt_, i)));
        else
            out.clear();
    }
    int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }
    double real(int i) const { return sqlite3_column_double(stmt_, i); }
    std::string error() const { return sqlite3_errmsg(db_); }
    // Steps a statement that changes the database; fails with what and
    // SQLite's message unless it completes.
    Status done(const std::string& what) {
        if (step() != SQLITE_DONE)
            return Status::error(what + ": " + error());
        return Status::ok();
    }
    // Steps a query through its rows, calling row() on each; fails with
    // what and SQLite's message unless the rows end normally.
    template <class Row> Status eachRow(const std::string& what, Row row) {
        int rc;
        while ((rc = step()) == SQLITE_ROW)
            row();
        if (rc != SQLITE_DONE)
            return Status::error(what + ": " + error());
        return Status::ok();
    }

private:
    StatementCache& cache_;
    sqlite3* db_;
    std::string sql_;
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

// A value bound to one placeholder of a change: a text or an integer.
using Bound = std::variant<std::string_view, int64_t>;

// Runs one change with its values bound to ?1, ?2, ... in order; fails
// with what and SQLite's message (or the preparation's error).
Status runChange(StatementCache& cache, const std::string& sql, std::initializer_list<Bound> values,
                 const std::string& what) {
    Statement st(cache, sql);
    if (!st.ok())
        return Status::error(st.error());
    int at = 1;
    for (const Bound& value : values)
        std::visit([&](auto v) { st.bind(at++, v); }, value);
    return st.done(what);
}

Status exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    if (rc == SQLITE_OK)
        return Status::ok();
    std::string why = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return Status::error(why);
}

// Every connection to a file syncs fully: in write-ahead-log mode one sync
// per commit.
void useFullSync(sqlite3* db) { exec(db, "PRAGMA synchronous=FULL;"); }

// Puts a file in write-ahead-log mode when the store opens it: readers
// never wait for the writer nor the writer for readers. The mode is kept
// in the file, so a file made in another mode switches on its first open
// here; when another program holds the file so that it cannot switch, it
// keeps its mode until the store opens it next (still correct, only the
// readers then hold up a commit for the busy time-out).
void useWriteAheadLog(sqlite3* db) {
    exec(db, "PRAGMA journal_mode=WAL;");
    useFullSync(db);
}

// Runs body inside one transaction: committed when it succeeds, rolled
// back otherwise.
template <class Body> Status inTransaction(sqlite3* db, Body body) {
    // Inside a session's own transaction the body is a savepoint of it.
    if (!sqlite3_get_autocommit(db)) {
        Status begun = exec(db, "SAVEPOINT store_step;");
        if (!begun)
            return begun;
        Status done = body();
        if (!done)
            exec(db, "ROLLBACK TO store_step;");
        exec(db, "RELEASE store_step;");
        return done;
    }
    Status begun = exec(db, "BEGIN IMMEDIATE;");
    if (!begun)
        return begun;
    Status done = body();
    if (!done) {
        exec(db, "ROLLBACK;");
        return done;
    }
    Status committed = exec(db, "COMMIT;");
    if (!committed)
        exec(db, "ROLLBACK;");
    return committed;
}

// The largest length or decimals a catalogue row may hold; anything
// beyond (or below 0) is damage, not a column.
constexpr int64_t kMaxStoredColumnLength = 65535;

Status checkColumn(const ColumnDef& c) {
    if (!isValidName(c.name, kMaxColumnNameLength))
        return Status::error("invalid column name: " + c.name);
    switch (c.kind) {
    case 'C':
        if (c.length < 1 || c.length > 254)
            return Status::error("column " + c.name + ": a character length from 1 to 254 is needed");
        return Status::ok();
    case 'N':
        if (c.length < 1 || c.length > 20 || c.decimals < 0 || (c.decimals > 0 && c.decimals > c.length - 2))
            return Status::error("column " + c.name + ": invalid numeric length or decimals");
        return Status::ok();
    case 'D':
    case 'L':
    case 'M':
    case 'B':
        return Status::ok();
    default:
        return Status::error("column " + c.name + ": unknown column kind");
    }
}

const char* sqlType(char kind) {
    switch (kind) {
    case 'N':
        return "REAL";
    case 'L':
        return "INTEGER";
    case 'B':
        return "BLOB";
    default:
        return "TEXT";
    }
}

Status checkTextLength(const ColumnDef& c, const CellValue& v) {
    if (c.kind == 'C' && v.text.size() > size_t(c.length))
        return Status::error("column " + c.name + ": text longer than " + std::to_string(c.length));
    return Status::ok();
}

// Binds a cell as its column's kind stores it: N as REAL, L as 0/1, B as a
// blob, the others as text.
// A C text goes without its trailing blanks (see store.h: the key order
// and the unique keys rest on it).
void bindCell(Statement& s, int at, char kind, const CellValue& v) {
    if (kind == 'N') {
        s.bind(at, v.number);
    } else if (kind == 'L') {
        s.bind(at, int64_t(v.number != 0 ? 1 : 0));
    } else if (kind == 'B') {
        s.bindBlob(at, v.text);
    } else if (kind == 'C') {
        std::string_view text = v.text;
        while (!text.empty() && text.back() == ' ')
            text.remove_suffix(1);
        s.bind(at, text);
    } else {
        s.bind(at, v.text);
    }
}

// The select list of a whole row: record number, deleted mark, columns,
// hidden key columns; then extra, when given. Every row request builds it,
// so it is built piece by piece into one string, with the names rowColumn,
// keyColumnSql and rowTable give.
std::string rowSelect(const TableDef& def, const std::string& extra = {}) {
    constexpr size_t kRoomPerColumn = 16;
    std::string sql;
    sql.reserve(48 + extra.size() + def.name.size() +
                (def.columns.size() + def.keyColumns.size()) * kRoomPerColumn);
    sql += "SELECT recno, deleted";
    for (const ColumnDef& c : def.columns) {
        sql += ", \"c_";
        for (const char ch : c.name)
            sql += char(std::toupper(static_cast<unsigned char>(ch)));
        sql += '"';
    }
    for (const KeyColumnDef& k : def.keyColumns) {
        sql += ", \"k_";
        sql += std::to_string(k.orderId);
        sql += '"';
    }
    if (!extra.empty()) {
        sql += ", ";
        sql += extra;
    }
    sql += " FROM \"t_";
    for (const char ch : def.name)
        sql += char(std::tolower(static_cast<unsigned char>(ch)));
    sql += '"';
    return sql;
}

// Whether a record number read from the file can be one: the client
// carries record numbers in 32 signed bits, and a number outside them
// would reach it cut to another row's.
bool isRecordNumber(int64_t recno) { return recno >= 1 && recno <= INT32_MAX; }

Status badRecordNumber(const TableDef& def, int64_t recno) {
    return Status::error("table " + def.name + " holds the record number " + std::to_string(recno) +
                         ", outside 1 to " + std::to_string(INT32_MAX));
}

// The row the statement stands on, read as rowSelect lists it, into row
// (every field set; the room of its values and texts is reused).
void readRowInto(const Statement& q, const TableDef& def, RowData& row) {
    row.recno = q.integer(0);
    row.deleted = q.integer(1) != 0;
    row.values.resize(def.columns.size() + def.keyColumns.size());
    for (size_t i = 0; i < row.values.size(); ++i) {
        CellValue& v = row.values[i];
        const int at = int(i + 2);
        const char kind = columnAt(def, int(i))->kind;
        if (kind == 'N' || kind == 'L') {
            v.number = kind == 'N' ? q.real(at) : double(q.integer(at) != 0 ? 1 : 0);
            v.text.clear();
        } else {
            v.number = 0;
            q.textInto(at, v.text);
        }
    }
}

RowData readRowAt(const Statement& q, const TableDef& def) {
    RowData row;
    readRowInto(q, def, row);
    return row;
}

// Steps q (a rowSelect) through its rows onto the end of out; a record
// number that cannot be one fails the read and leaves out empty. With
// recordCount, the record count is read from column countAt of the first
// row (0, an empty table, or a record number: anything else fails too).
Status collectRows(Statement& q, const TableDef& def, std::vector<RowData>& out, int64_t* recordCount = nullptr,
                   int countAt = 0) {
    std::optional<int64_t> bad;
    Status read = q.eachRow("cannot read the rows of " + def.name, [&] {
        if (recordCount && out.empty()) {
            *recordCount = q.integer(countAt);
            if (!bad && *recordCount != 0 && !isRecordNumber(*recordCount))
                bad = *recordCount;
        }
        out.push_back(readRowAt(q, def));
        if (!bad && !isRecordNumber(out.back().recno))
            bad = out.back().recno;
    });
    if (read && bad) {
        out.clear();
        return badRecordNumber(def, *bad);
    }
    return read;
}

// The quoted names of an order's indexes (see store.h); table and ids are
// checked names and numbers.
std::string orderIndex(const std::string& table, int32_t id) {
    return "\"x_" + lower(table) + "_" + std::to_string(id) + "\"";
}
std::string uniqueIndex(const std::string& table, int32_t id) {
    return "\"u_" + lower(table) + "_" + std::to_string(id) + "\"";
}

int columnIndex(const TableDef& def, std::string_view name) {
    const std::string wanted = upper(name);
    for (size_t i = 0; i < def.columns.size(); ++i)
        if (def.columns[i].name == wanted)
            return int(i);
    return -1;
}

// Inserts the catalogue row of an order of table (a checked name) with
// its key expression text; id receives the new order's id.
Status insertOrderRow(StatementCache& cache, sqlite3* db, const std::string& table, const OrderDef& order,
                      const std::string& expression, int64_t& id) {
    Status inserted = runChange(cache,
                                "INSERT INTO zen_orders (tbl, tag, bag, expr, is_unique, is_descending)"
                                " VALUES (?1, ?2, ?3, ?4, ?5, ?6);",
                                {table, upper(order.tag), upper(order.bag), expression, int64_t(order.unique ? 1 : 0),
                                 int64_t(order.descending ? 1 : 0)},
                                "cannot add order " + order.tag);
    if (inserted)
        id = sqlite3_last_insert_rowid(db);
    return inserted;
}

// True when a client's key expression names column (upper case): one of
// its names, a run of letters, digits and '_' not after a digit, is the
// column's name whatever its case.
bool expressionNames(std::string_view expression, const std::string& column) {
    size_t i = 0;
    while (i < expression.size()) {
        const unsigned char c = static_cast<unsigned char>(expression[i]);
        if (std::isalpha(c) || c == '_') {
            size_t end = i;
            while (end < expression.size() &&
                   (std::isalnum(static_cast<unsigned char>(expression[end])) || expression[end] == '_'))
                ++end;
            if (upper(expression.substr(i, end - i)) == column)
                return true;
            i = end;
        } else if (std::isdigit(c)) {
            while (i < expression.size() &&
                   (std::isalnum(static_cast<unsigned char>(expression[i])) || expression[i] == '.'))
                ++i;
        } else {
            ++i;
        }
    }
    return false;
}

// Fails when an order whose key the client computes reads column: its
// stored keys were computed from the column's values, which a change of
// the column would leave behind.
Status checkNoClientKeyOn(const TableDef& def, const std::string& column) {
    for (const OrderDef& o : def.orders)
        if (o.clientKey && expressionNames(o.expression, column))
            return Status::error("order " + o.tag + " has keys computed from column " + column);
    return Status::ok();
}

// The blank value a new column of kind holds in SQL.
const char* blankSql(char kind) { return kind == 'N' || kind == 'L' ? "0" : kind == 'B' ? "x''" : "''"; }

} // namespace

const ColumnDef* columnAt(const TableDef& def, int i) {
    if (i < 0)
        return nullptr;
    if (size_t(i) < def.columns.size())
        return &def.columns[size_t(i)];
    const size_t k = size_t(i) - def.columns.size();
    return k < def.keyColumns.size() ? &def.keyColumns[k].column : nullptr;
}

int keyColumnIndex(const TableDef& def, int32_t orderId) {
    for (size_t k = 0; k < def.keyColumns.size(); ++k)
        if (def.keyColumns[k].orderId == orderId)
            return int(def.columns.size() + k);
    return -1;
}

bool isValidName(std::string_view name, size_t maxLength) {
    if (name.empty() || name.size() > maxLength)
        return false;
    if (std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80 || !(std::isalnum(u) || c == '_'))
            return false;
    }
    return true;
}

Store::Store() = default;

Store::~Store() { close(); }

namespace {
// The session connection of the calling thread's SessionScope, if any.
thread_local SessionConnection* tlSessionConnection = nullptr;
} // namespace

template <class Body> Status Store::whenOpen(Body body) const {
    // A session's own connection is its thread's alone: no lock of the
    // store is held while it works or waits for SQLite's locks.
    if (onSessionConnection()) {
        if (!open_.load())
            return Status::error("the store is not open");
        return body();
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!db_.shared())
        return Status::error("the store is not open");
    return body();
}

Status Store::whenOpenCall(const std::function<Status()>& body) const { return whenOpen(body); }

template <class Body> Status Store::whenWritable(Body body) {
    return whenOpen([&] {
        if (readScopes() > 0)
            return Status::error("the store cannot change inside a read scope");
        return body();
    });
}

template <class Body> Status Store::changeCatalogue(Body body) {
    return whenWritable([&] {
        Status done = inTransaction(db_, body);
        forgetTables();
        return done;
    });
}

Store::ReadScope::ReadScope(const Store& store) : store_(store) {
    if (!onSessionConnection())
        lock_ = std::unique_lock<std::recursive_mutex>(store.mutex_);
    if (store_.readScopes()++ == 0 && store_.db_) {
        // The generation before the snapshot: descriptions cached since may
        // be newer than what this scope reads.
        store_.scopeGeneration() = store_.tablesGeneration();
        Statement begin(*store_.statements_, "BEGIN;");
        begun_ = begin.ok() && begin.step() == SQLITE_DONE;
        store_.scopeBegun() = begun_;
    }
}

Store::ReadScope::~ReadScope() {
    if (--store_.readScopes() == 0)
        store_.scopeBegun() = false;
    if (!begun_)
        return;
    Statement commit(*store_.statements_, "COMMIT;");
    if (!commit.ok() || commit.step() != SQLITE_DONE) {
        Statement rollback(*store_.statements_, "ROLLBACK;");
        if (rollback.ok())
            rollback.step();
    }
}

Status Store::requireTableLocked(const std::string& table, TableDef& def) const {
    bool found = false;
    Status read = findTableLocked(table, def, found);
    if (!read)
        return read;
    if (!found)
        return Status::error("no table " + table);
    return Status::ok();
}

Status Store::requireTableLocked(const std::string& table, size_t values, TableDef& def) const {
    Status read = requireTableLocked(table, def);
    if (!read)
        return read;
    if (values != def.columns.size() && values != def.columns.size() + def.keyColumns.size())
        return Status::error("table " + def.name + " has " + std::to_string(def.columns.size()) + " columns, not " +
                             std::to_string(values));
    return Status::ok();
}

Status Store::open(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (db_.shared())
        return Status::error("the store is already open: " + path_);
    if (path.empty())
        return Status::error("no database file given");
    sqlite3* db = nullptr;
    // No SQLITE_OPEN_URI: a name like "file:..." is an ordinary file name.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return Status::error("cannot open the database " + path + ": " + why);
    }
    sqlite3_extended_result_codes(db, 1);
    hardenConnection(db);
    // Another program may use the file too (the sqlite3 command): wait a
    // while for its lock instead of failing the request at once.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (path != kInMemoryDatabase)
        useWriteAheadLog(db);
    // Creating the catalogue also reports a file that is not a database
    // now, not at the first table request.
    Status made = exec(db, kCatalogue);
    if (!made) {
        sqlite3_close(db);
        return Status::error("cannot open the database " + path + ": " + made.message());
    }
    db_ = db;
    path_ = path;
    statements_->db = db;
    forgetTables();
    // Files written before the orders had indexes get them now. Each index
    // is made on its own (they are idempotent), not in one write
    // transaction: when every index exists nothing is written, so a file
    // whose write lock another connection holds still opens.
    Status indexed = dropUnfilledKeyOrdersLocked();
    if (indexed)
        indexed = makeAllIndexesLocked();
    if (!indexed) {
        statements_->clear();
        sqlite3_close(db_.shared());
        db_ = nullptr;
        path_.clear();
        return Status::error("cannot open the database " + path + ": " + indexed.message());
    }
    open_ = true;
    return Status::ok();
}

Status Store::makeTableIndexesLocked(const TableDef& table) {
    for (const OrderDef& o : table.orders) {
        Status made = makeOrderIndexesLocked(table, o);
        if (!made)
            return made;
    }
    return Status::ok();
}

Status Store::makeOrderIndexesLocked(const TableDef& table, const OrderDef& order) {
    const int col = order.clientKey ? keyColumnIndex(table, order.id) : columnIndex(table, order.expression);
    if (col < 0)
        return Status::error("order " + order.tag + ": no column " + order.expression + " in table " + table.name);
    // A key column gets its indexes once the client has filled it.
    if (order.clientKey && !table.keyColumns[size_t(col) - table.columns.size()].filled)
        return Status::ok();
    const ColumnDef& c = *columnAt(table, col);
    const std::string column = sqlColumnAt(table, size_t(col));
    Status made = exec(db_, "CREATE INDEX IF NOT EXISTS " + orderIndex(table.name, order.id) + " ON " +
                                rowTable(table.name) + " (" + column + ", recno);");
    if (!made || !order.unique)
        return made;
    const bool text = c.kind == 'C' || c.kind == 'D' || c.kind == 'M';
    made = exec(db_, "CREATE UNIQUE INDEX IF NOT EXISTS " + uniqueIndex(table.name, order.id) + " ON " +
                         rowTable(table.name) + " (" + column + ")" +
                         (text ? " WHERE " + column + " <> ''" : std::string()) + ";");
    if (!made)
        return Status::error("order " + order.tag + " of " + table.name + " is unique, but " + made.message());
    return made;
}

Status Store::makeAllIndexesLocked() {
    std::vector<std::string> tables;
    {
        Statement q(*statements_, "SELECT name FROM zen_tables ORDER BY name;");
        if (!q.ok())
            return Status::error(q.error());
        Status read = q.eachRow("cannot read the catalogue", [&] { tables.push_back(q.text(0)); });
        if (!read)
            return read;
    }
    for (const std::string& name : tables) {
        TableDef def;
        bool found = false;
        Status read = findTableLocked(name, def, found);
        // A table whose description cannot be read (a damaged catalogue
        // row) fails on its own when it is used; the others are served.
        if (!read || !found)
            continue;
        Status made = makeTableIndexesLocked(def);
        if (!made)
            return made;
    }
    return Status::ok();
}

Status Store::dropUnfilledKeyOrdersLocked() {
    std::vector<std::pair<std::string, int32_t>> unfilled;
    {
        Statement q(*statements_, "SELECT tbl, order_id FROM zen_key_columns WHERE filled = 0 ORDER BY order_id;");
        if (!q.ok())
            return Status::error(q.error());
        Status read = q.eachRow("cannot read the catalogue",
                                [&] { unfilled.emplace_back(q.text(0), int32_t(q.integer(1))); });
        if (!read)
            return read;
    }
    for (const auto& [table, orderId] : unfilled) {
        TableDef def;
        bool found = false;
        Status read = findTableLocked(table, def, found);
        const int32_t id = orderId; // a structured binding cannot be captured by every compiler
        if (!read)
            continue; // a damaged table keeps its order until it can be read
        if (found)
            read = inTransaction(db_, [&] { return dropOrderLocked(def, id); });
        forgetTables();
        if (!read)
            return read;
    }
    return Status::ok();
}

void Store::close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (db_.shared()) {
        open_ = false;
        statements_->clear();
        forgetTables();
        sqlite3_close(db_.shared());
        db_ = nullptr;
    }
}

bool Store::isOpen() const { return open_.load(); }

Status Store::createTable(const TableDef& table) {
    return changeCatalogue([&] { return createTableLocked(table); });
}

Status Store::createTableLocked(const TableDef& table) {
    if (!isValidName(table.name, kMaxTableNameLength))
        return Status::error("invalid table name: " + table.name);
    if (table.columns.empty())
        return Status::error("table " + table.name + " needs at least one column");
    const std::string name = lower(table.name);
    std::string sql = "CREATE TABLE " + rowTable(name) +
                      " (recno INTEGER PRIMARY KEY, deleted INTEGER NOT NULL DEFAULT 0";
    for (const ColumnDef& c : table.columns) {
        Status good = checkColumn(c);
        if (!good)
            return good;
        sql += ", " + rowColumn(c.name) + " " + sqlType(c.kind);
    }
    sql += ");";
    {
        Statement ins(*statements_, "INSERT INTO zen_tables (name) VALUES (?1);");
        if (!ins.ok())
            return Status::error(ins.error());
        ins.bind(1, name);
        Status inserted = ins.done("cannot create table " + name);
        if (!inserted)
            return inserted;
    }
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const ColumnDef& c = table.columns[i];
        Statement ins(*statements_, "INSERT INTO zen_columns (tbl, pos, name, kind, length, decimals)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
        if (!ins.ok())
            return Status::error(ins.error());
        const bool fixed = c.kind == 'D' || c.kind == 'L' || c.kind == 'M' || c.kind == 'B';
        ins.bind(1, name);
        ins.bind(2, int64_t(i));
        ins.bind(3, upper(c.name));
        ins.bind(4, std::string_view(&c.kind, 1));
        ins.bind(5, int64_t(fixed ? 0 : c.length));
        ins.bind(6, int64_t(c.kind == 'N' ? c.decimals : 0));
        Status inserted = ins.done("cannot create table " + name);
        if (!inserted)
            return inserted;
    }
    return exec(db_, sql);
}

Status Store::listTables(std::vector<std::string>& out) const {
    return whenOpen([&] {
        out.clear();
        Statement q(*statements_, "SELECT name FROM zen_tables ORDER BY name;");
        if (!q.ok())
            return Status::error(q.error());
        return q.eachRow("cannot read the catalogue", [&] { out.push_back(q.text(0)); });
    });
}

Status Store::dropTable(std::string_view name, bool& dropped) {
    dropped = false;
    return whenWritable([&]() -> Status {
        TableDef def;
        bool found = false;
        Status read = findTableLocked(name, def, found);
        if (!read || !found)
            return read;
        Status done = inTransaction(db_, [&]() -> Status {
            for (const char* sql : {"DELETE FROM zen_key_columns WHERE tbl = ?1;", "DELETE FROM zen_orders WHERE tbl = ?1;",
                                    "DELETE FROM zen_columns WHERE tbl = ?1;", "DELETE FROM zen_tables WHERE name = ?1;"}) {
                Status gone = runChange(*statements_, sql, {def.name}, "cannot drop table " + def.name);
                if (!gone)
                    return gone;
            }
            // The name passed isValidName in findTableLocked; its indexes go with it.
            return exec(db_, "DROP TABLE IF EXISTS " + rowTable(def.name) + ";");
        });
        forgetTables();
        dropped = bool(done);
        return done;
    });
}

Status Store::renameTable(std::string_view from, std::string_view to) {
    if (!isValidName(to, kMaxTableNameLength))
        return Status::error("invalid table name: " + std::string(to));
    return whenWritable([&]() -> Status {
        TableDef def, other;
        bool found = false, taken = false;
        Status read = findTableLocked(from, def, found);
        if (!read)
            return read;
        if (!found)
            return Status::error("no table " + std::string(from));
        const std::string target = lower(std::string(to));
        read = findTableLocked(target, other, taken);
        if (!read)
            return read;
        if (taken && target != def.name)
            return Status::error("table " + target + " exists");
        Status done = inTransaction(db_, [&]() -> Status {
            // The order indexes carry the table's name: they are made
            // again under the new one.
            for (const OrderDef& o : def.orders) {
                Status gone = exec(db_, "DROP INDEX IF EXISTS " + orderIndex(def.name, o.id) + ";");
                if (gone)
                    gone = exec(db_, "DROP INDEX IF EXISTS " + uniqueIndex(def.name, o.id) + ";");
                if (!gone)
                    return gone;
            }
            if (target != def.name) {
                Status moved = exec(db_, "ALTER TABLE " + rowTable(def.name) + " RENAME TO " + rowTable(target) + ";");
                if (!moved)
                    return moved;
            }
            for (const char* sql : {"UPDATE zen_tables SET name = ?2 WHERE name = ?1;",
                                    "UPDATE zen_columns SET tbl = ?2 WHERE tbl = ?1;",
                                    "UPDATE zen_orders SET tbl = ?2 WHERE tbl = ?1;",
                                    "UPDATE zen_key_columns SET tbl = ?2 WHERE tbl = ?1;"}) {
                Status changed = runChange(*statements_, sql, {def.name, target}, "cannot rename table " + def.name);
                if (!changed)
                    return changed;
            }
            TableDef renamed = def;
            renamed.name = target;
            return makeTableIndexesLocked(renamed);
        });
        forgetTables();
        return done;
    });
}

Status Store::dropOrder(std::string_view table, int32_t id) {
    return whenWritable([&]() -> Status {
        TableDef def;
        bool found = false;
        Status read = findTableLocked(table, def, found);
        if (!read)
            return read;
        bool known = false;
        for (const OrderDef& o : def.orders) known = known || o.id == id;
        if (!found || !known)
            return Status::error("no order " + std::to_string(id) + " in table " + std::string(table));
        Status done = inTransaction(db_, [&] { return dropOrderLocked(def, id); });
        forgetTables();
        return done;
    });
}

Status Store::dropOrderLocked(const TableDef& def, int32_t id) {
    for (const char* sql : {"DELETE FROM zen_key_columns WHERE order_id = ?1 AND tbl = ?2;",
                            "DELETE FROM zen_orders WHERE id = ?1 AND tbl = ?2;"}) {
        Status gone = runChange(*statements_, sql, {int64_t(id), def.name}, "cannot drop order " + std::to_string(id));
        if (!gone)
            return gone;
    }
    Status gone = exec(db_, "DROP INDEX IF EXISTS " + orderIndex(def.name, id) + ";");
    if (gone)
        gone = exec(db_, "DROP INDEX IF EXISTS " + uniqueIndex(def.name, id) + ";");
    // The hidden key column goes with its order (after its indexes, which
    // would keep SQLite from dropping it).
    if (gone && keyColumnIndex(def, id) >= 0)
        gone = exec(db_, "ALTER TABLE " + rowTable(def.name) + " DROP COLUMN " + keyColumnSql(id) + ";");
    return gone;
}

Status Store::addClientKeyOrder(const std::string& table, const OrderDef& order, KeyColumnDef key, int32_t* id) {
    if (!keyColumnKind(key.wireType, key.keyLength, key.encoding, key.column))
        return Status::error("no key column of type " + std::to_string(key.wireType) + " and length " +
                             std::to_string(key.keyLength));
    if (key.encoding < 1 || key.encoding > 4)
        return Status::error("no text encoding " + std::to_string(key.encoding));
    return changeCatalogue([&]() -> Status {
        TableDef def;
        Status read = orderTableLocked(table, order, def);
        if (!read)
            return read;
        if (order.expression.empty())
            return Status::error("order " + order.tag + ": no key expression");
        int64_t newId = 0;
        Status inserted = insertOrderRow(*statements_, db_, def.name, order, order.expression, newId);
        if (!inserted)
            return inserted;
        if (newId < 1 || newId > kMaxKeyColumnOrderId)
            return Status::error("order id " + std::to_string(newId) + " cannot number a key column");
        inserted = runChange(*statements_,
                             "INSERT INTO zen_key_columns (order_id, tbl, wire_type, key_length, encoding, filled)"
                             " VALUES (?1, ?2, ?3, ?4, ?5, 0);",
                             {newId, def.name, int64_t(key.wireType), int64_t(key.keyLength), int64_t(key.encoding)},
                             "cannot add the key column of order " + order.tag);
        if (!inserted)
            return inserted;
        Status altered = exec(db_, "ALTER TABLE " + rowTable(def.name) + " ADD COLUMN " +
                                       keyColumnSql(int32_t(newId)) + " " + sqlType(key.column.kind) +
                                       " NOT NULL DEFAULT " + blankSql(key.column.kind) + ";");
        if (!altered)
            return altered;
        if (id)
            *id = int32_t(newId);
        return Status::ok();
    });
}

Status Store::fillKeyColumn(const std::string& table, int32_t id) {
    return changeCatalogue([&]() -> Status {
        TableDef def;
        Status read = requireTableLocked(table, def);
        if (!read)
            return read;
        const int col = keyColumnIndex(def, id);
        const OrderDef* order = nullptr;
        for (const OrderDef& o : def.orders)
            if (o.id == id)
                order = &o;
        if (col < 0 || !order)
            return Status::error("order " + std::to_string(id) + " of " + def.name + " has no key column");
        Status marked = runChange(*statements_, "UPDATE zen_key_columns SET filled = 1 WHERE order_id = ?1 AND tbl = ?2;",
                                  {int64_t(id), def.name},
                                  "cannot mark the key column of order " + std::to_string(id));
        if (!marked)
            return marked;
        def.keyColumns[size_t(col) - def.columns.size()].filled = true;
        return makeOrderIndexesLocked(def, *order);
    });
}

Status Store::addOrder(const std::string& table, const OrderDef& order, int32_t* id) {
    return changeCatalogue([&] { return addOrderLocked(table, order, id); });
}

Status Store::addIndexedOrder(const std::string& table, const OrderDef& order, int32_t* id) {
    // Every order gets its SQLite index (and a unique one when asked) as it
    // is added.
    return addOrder(table, order, id);
}

Status Store::addColumns(const std::string& table, const std::vector<ColumnDef>& columns) {
    return changeCatalogue([&]() -> Status {
        TableDef def;
        Status read = requireTableLocked(table, def);
        if (!read)
            return read;
        for (const ColumnDef& given : columns) {
            ColumnDef c = given;
            c.name = upper(c.name);
            Status good = checkColumn(c);
            if (!good)
                return good;
            if (columnIndex(def, c.name) >= 0)
                return Status::error("table " + def.name + " already has a column " + c.name);
            Statement ins(*statements_, "INSERT INTO zen_columns (tbl, pos, name, kind, length, decimals)"
                                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
            if (!ins.ok())
                return Status::error(ins.error());
            const bool fixed = c.kind == 'D' || c.kind == 'L' || c.kind == 'M' || c.kind == 'B';
            ins.bind(1, def.name);
            ins.bind(2, int64_t(def.columns.size()));
            ins.bind(3, c.name);
            ins.bind(4, std::string_view(&c.kind, 1));
            ins.bind(5, int64_t(fixed ? 0 : c.length));
            ins.bind(6, int64_t(c.kind == 'N' ? c.decimals : 0));
            Status inserted = ins.done("cannot add column " + c.name);
            if (!inserted)
                return inserted;
            const char* blank = blankSql(c.kind);
            Status altered = exec(db_, "ALTER TABLE " + rowTable(def.name) + " ADD COLUMN " + rowColumn(c.name) +
                                           " " + sqlType(c.kind) + " NOT NULL DEFAULT " + blank + ";");
            if (!altered)
                return altered;
            def.columns.push_back(c);
        }
        return Status::ok();
    });
}

Status Store::resizeColumns(const std::string& table, const std::vector<ColumnDef>& columns) {
    return changeCatalogue([&]() -> Status {
        TableDef def;
        Status read = requireTableLocked(table, def);
        if (!read)
            return read;
        for (const ColumnDef& given : columns) {
            const int at = isValidName(given.name, kMaxColumnNameLength) ? columnIndex(def, given.name) : -1;
            if (at < 0)
                return Status::error("table " + def.name + " has no column " + given.name);
            ColumnDef c = def.columns[size_t(at)];
            if (c.kind != 'C' && c.kind != 'N')
                return Status::error("column " + c.name + " has a fixed length");
            c.length = given.length;
            c.decimals = c.kind == 'N' ? given.decimals : 0;
            Status good = checkColumn(c);
            if (good && (c.length != def.columns[size_t(at)].length || c.decimals != def.columns[size_t(at)].decimals))
                good = checkNoClientKeyOn(def, c.name);
            if (good && c.kind == 'N')
                good = checkNumbersFitLocked(def, def.columns[size_t(at)], c);
            if (!good)
                return good;
            Statement upd(*statements_, "UPDATE zen_columns SET length = ?1, decimals = ?2 WHERE tbl = ?3 AND pos = ?4;");
            if (!upd.ok())
                return Status::error(upd.error());
            upd.bind(1, int64_t(c.length));
            upd.bind(2, int64_t(c.decimals));
            upd.bind(3, def.name);
            upd.bind(4, int64_t(at));
            Status updated = upd.done("cannot change column " + c.name);
            if (!updated)
                return updated;
            if (c.kind == 'C') {
                Status cut = exec(db_, "UPDATE " + rowTable(def.name) + " SET " + rowColumn(c.name) + " = substr(" +
                                           rowColumn(c.name) + ", 1, " + std::to_string(c.length) +
                                           ") WHERE length(" + rowColumn(c.name) + ") > " +
                                           std::to_string(c.length) + ";");
                if (!cut)
                    return cut;
            }
            def.columns[size_t(at)] = c;
        }
        return Status::ok();
    });
}

Status Store::checkNumbersFitLocked(const TableDef& def, const ColumnDef& from, const ColumnDef& to) const {
    // A stored number fits when its text with the new decimals takes at
    // most the new length and shows the value the old decimals showed.
    // The lengths and decimals are our own checked numbers.
    const std::string column = rowColumn(from.name);
    const std::string decimals = std::to_string(to.decimals);
    Statement q(*statements_, "SELECT count(*) FROM " + rowTable(def.name) + " WHERE " + column +
                                  " IS NOT NULL AND (length(printf('%." + decimals + "f', " + column + ")) > " +
                                  std::to_string(to.length) + " OR round(" + column + ", " + decimals +
                                  ") <> round(" + column + ", " + std::to_string(from.decimals) + "));");
    if (!q.ok())
        return Status::error(q.error());
    int64_t misfits = 0;
    Status read = q.eachRow("cannot read table " + def.name, [&] { misfits = q.integer(0); });
    if (!read)
        return read;
    if (misfits > 0)
        return Status::error("column " + to.name + ": " + std::to_string(misfits) + " stored value" +
                             (misfits == 1 ? " does" : "s do") + " not fit " + std::to_string(to.length) + "," +
                             std::to_string(to.decimals));
    return Status::ok();
}

Status Store::dropColumn(const std::string& table, const std::string& column) {
    return changeCatalogue([&]() -> Status {
        TableDef def;
        Status read = requireTableLocked(table, def);
        if (!read)
            return read;
        const int at = isValidName(column, kMaxColumnNameLength) ? columnIndex(def, column) : -1;
        if (at < 0)
            return Status::error("table " + def.name + " has no column " + column);
        if (def.columns.size() == 1)
            return Status::error("table " + def.name + " needs at least one column");
        for (const OrderDef& o : def.orders)
            if (!o.clientKey && columnIndex(def, o.expression) == at)
                return Status::error("order " + o.tag + " is keyed on column " + def.columns[size_t(at)].name);
        if (Status keyed = checkNoClientKeyOn(def, def.columns[size_t(at)].name); !keyed)
            return keyed;
        // The row table is made again without the column: its rows are
        // copied, the old table dropped (its indexes with it) and the
        // new one renamed; then the orders' indexes are made again.
        const std::string rebuilt = "\"t_" + lower(def.name) + "_rebuilt\"";
        std::string create = "CREATE TABLE " + rebuilt + " (recno INTEGER PRIMARY KEY, deleted INTEGER NOT NULL DEFAULT 0";
        std::string kept = "recno, deleted";
        for (size_t i = 0; i < def.columns.size(); ++i) {
            if (int(i) == at)
                continue;
            create += ", " + rowColumn(def.columns[i].name) + " " + sqlType(def.columns[i].kind);
            kept += ", " + rowColumn(def.columns[i].name);
        }
        // The hidden key columns stay, with their values.
        for (const KeyColumnDef& k : def.keyColumns) {
            create += ", " + keyColumnSql(k.orderId) + " " + sqlType(k.column.kind) + " NOT NULL DEFAULT " +
                      blankSql(k.column.kind);
            kept += ", " + keyColumnSql(k.orderId);
        }
        Status step = exec(db_, create + ");");
        if (step)
            step = exec(db_, "INSERT INTO " + rebuilt + " (" + kept + ") SELECT " + kept + " FROM " +
                                 rowTable(def.name) + ";");
        if (step)
            step = exec(db_, "DROP TABLE " + rowTable(def.name) + ";");
        if (step)
            step = exec(db_, "ALTER TABLE " + rebuilt + " RENAME TO " + rowTable(def.name) + ";");
        if (!step)
            return step;
        // The later positions move down through negative ones, so that
        // no two rows ever share one while they move.
        Status moved = runChange(*statements_, "DELETE FROM zen_columns WHERE tbl = ?1 AND pos = ?2;",
                                 {def.name, int64_t(at)}, "cannot drop column " + column);
        if (moved)
            moved = runChange(*statements_, "UPDATE zen_columns SET pos = -pos WHERE tbl = ?1 AND pos > ?2;",
                              {def.name, int64_t(at)}, "cannot drop column " + column);
        if (moved)
            moved = runChange(*statements_, "UPDATE zen_columns SET pos = -pos - 1 WHERE tbl = ?1 AND pos < 0;",
                              {def.name}, "cannot drop column " + column);
        if (!moved)
            return moved;
        def.columns.erase(def.columns.begin() + at);
        return makeTableIndexesLocked(def);
    });
}

Status Store::orderTableLocked(const std::string& table, const OrderDef& order, TableDef& def) const {
    if (!isValidName(order.tag, kMaxOrderNameLength) || !isValidName(order.bag, kMaxOrderNameLength))
        return Status::error("invalid order or bag name: " + order.tag + " " + order.bag);
    return requireTableLocked(table, def);
}

Status Store::addOrderLocked(const std::string& table, const OrderDef& order, int32_t* id) {
    TableDef def;
    Status read = orderTableLocked(table, order, def);
    if (!read)
        return read;
    if (columnIndex(def, order.expression) < 0)
        return Status::error("order " + order.tag + ": no column " + order.expression + " in table " + table);
    int64_t newId = 0;
    Status inserted = insertOrderRow(*statements_, db_, def.name, order, upper(order.expression), newId);
    if (!inserted)
        return inserted;
    OrderDef added = order;
    added.id = int32_t(newId);
    Status indexed = makeOrderIndexesLocked(def, added);
    if (!indexed)
        return indexed;
    if (id)
        *id = added.id;
    return Status::ok();
}

Status Store::findTable(std::string_view name, TableDef& out, bool& found) const {
    return whenOpen([&] { return findTableLocked(name, out, found); });
}

Status Store::findTableLocked(std::string_view name, TableDef& out, bool& found) const {
    found = false;
    if (!isValidName(name, kMaxTableNameLength))
        return Status::ok();
    const std::string key = lower(name);
    // The cache holds committed descriptions only: a connection inside a
    // transaction of its own (a session's, or a catalogue change) may see
    // changes that no one else may see, and that a rollback takes back. It
    // reads the catalogue itself and leaves the cache alone. A read scope
    // sees the file as it was when it began: it uses the cache only while
    // no change has been made since.
    const bool inScope = scopeBegun();
    const bool shared = sqlite3_get_autocommit(db_) != 0 || inScope;
    const uint64_t seen = inScope ? scopeGeneration() : tablesGeneration();
    if (shared) {
        std::lock_guard<std::mutex> cache(tablesMutex_);
        auto cached = tables_.find(key);
        if (seen == tablesGeneration_ && cached != tables_.end()) {
            out = cached->second;
            found = true;
            return Status::ok();
        }
    }
    TableDef def;
    def.name = key;
    {
        Statement q(*statements_, "SELECT pos, name, kind, length, decimals FROM zen_columns WHERE tbl = ?1 ORDER BY pos;");
        if (!q.ok())
            return Status::error(q.error());
        q.bind(1, key);
        // The catalogue is the server's own, but it lives in a file: a row
        // that cannot describe a column makes the table fail to open rather
        // than reach the row code with a length it cannot use.
        std::string damaged;
        Status read = q.eachRow("cannot read table " + key, [&] {
            ColumnDef c;
            c.name = q.text(1);
            std::string kind = q.text(2);
            c.kind = kind.size() == 1 ? kind[0] : '?';
            const int64_t length = q.integer(3), decimals = q.integer(4);
            c.length = length >= 0 && length <= kMaxStoredColumnLength ? int(length) : -1;
            c.decimals = decimals >= 0 && decimals <= kMaxStoredColumnLength ? int(decimals) : -1;
            Status usable = checkColumn(c);
            if (damaged.empty() && (!usable || c.length < 0 || c.decimals < 0))
                damaged = usable ? "column " + c.name + ": invalid length or decimals" : usable.message();
            def.columns.push_back(std::move(c));
        });
        if (!read)
            return read;
        if (!damaged.empty())
            return Status::error("table " + key + " has a damaged catalogue row: " + damaged);
    }
    if (def.columns.empty())
        return Status::ok();
    {
        Statement q(*statements_, "SELECT rowid FROM zen_tables WHERE name = ?1;");
        if (!q.ok())
            return Status::error(q.error());
        q.bind(1, key);
        Status read = q.eachRow("cannot read table " + key, [&] { def.id = q.integer(0); });
        if (!read)
            return read;
        if (def.id == 0)
            return Status::error("table " + key + " has columns but no catalogue row");
    }
    {
        Statement q(*statements_, "SELECT id, tag, bag, expr, is_unique, is_descending FROM zen_orders"
                         " WHERE tbl = ?1 ORDER BY id;");
        if (!q.ok())
            return Status::error(q.error());
        q.bind(1, key);
        Status read = q.eachRow("cannot read the orders of " + key, [&] {
            OrderDef o;
            o.id = int32_t(q.integer(0));
            o.tag = q.text(1);
            o.bag = q.text(2);
            o.expression = q.text(3);
            o.unique = q.integer(4) != 0;
            o.descending = q.integer(5) != 0;
            def.orders.push_back(std::move(o));
        });
        if (!read)
            return read;
    }
    {
        Statement q(*statements_, "SELECT order_id, wire_type, key_length, encoding, filled FROM zen_key_columns"
                                  " WHERE tbl = ?1 ORDER BY order_id;");
        if (!q.ok())
            return Status::error(q.error());
        q.bind(1, key);
        bool good = true;
        Status read = q.eachRow("cannot read the key columns of " + key, [&] {
            KeyColumnDef k;
            k.orderId = int32_t(q.integer(0));
            k.wireType = uint16_t(q.integer(1));
            k.keyLength = int(q.integer(2));
            k.encoding = uint16_t(q.integer(3));
            k.filled = q.integer(4) != 0;
            good = good && keyColumnKind(k.wireType, k.keyLength, k.encoding, k.column);
            k.column.name = "K_" + std::to_string(k.orderId);
            for (OrderDef& o : def.orders)
                if (o.id == k.orderId)
                    o.clientKey = true;
            def.keyColumns.push_back(std::move(k));
        });
        if (!read)
            return read;
        if (!good)
            return Status::error("table " + key + " has a key column of an unknown kind");
    }
    if (shared) {
        std::lock_guard<std::mutex> cache(tablesMutex_);
        if (seen == tablesGeneration_)
            tables_[key] = def;
    }
    out = std::move(def);
    found = true;
    return Status::ok();
}

Status Store::appendRow(const std::string& table, const std::vector<CellValue>& values, bool deleted,
                        int64_t* recno) {
    return whenWritable([&] { return appendRowLocked(table, values, deleted, recno); });
}

Status Store::appendRows(const std::string& table, const std::vector<RowData>& rows, int64_t* lastRecno) {
    return whenWritable([&] {
        return inTransaction(db_, [&]() -> Status {
            int64_t recno = 0;
            for (const RowData& row : rows) {
                Status added = appendRowLocked(table, row.values, row.deleted, &recno);
                if (!added)
                    return added;
            }
            if (lastRecno)
                *lastRecno = recno;
            return Status::ok();
        });
    });
}

Status Store::appendRowLocked(const std::string& table, const std::vector<CellValue>& values, bool deleted,
                              int64_t* recno) {
    TableDef def;
    Status read = requireTableLocked(table, values.size(), def);
    if (!read)
        return read;
    std::string sql = "INSERT INTO " + rowTable(def.name) + " (deleted";
    std::string marks = "?1";
    for (size_t i = 0; i < values.size(); ++i) {
        sql += ", " + sqlColumnAt(def, i);
        marks += ", ?" + std::to_string(i + 2);
    }
    sql += ") VALUES (" + marks + ");";
    Statement ins(*statements_, sql);
    if (!ins.ok())
        return Status::error(ins.error());
    ins.bind(1, int64_t(deleted ? 1 : 0));
    for (size_t i = 0; i < values.size(); ++i) {
        const ColumnDef& c = *columnAt(def, int(i));
        Status fits = checkTextLength(c, values[i]);
        if (!fits)
            return fits;
        bindCell(ins, int(i + 2), c.kind, values[i]);
    }
    Status appended = ins.done("cannot append to " + def.name);
    if (!appended)
        return appended;
    if (recno)
        *recno = sqlite3_last_insert_rowid(db_);
    return Status::ok();
}

Status Store::recordCount(const std::string& table, int64_t& count) const {
    return whenOpen([&] { return recordCountLocked(table, count); });
}

Status Store::recordCountLocked(const std::string& table, int64_t& count) const {
    TableDef def;
    Status read = requireTableLocked(table, def);
    if (!read)
        return read;
    Statement q(*statements_, "SELECT COALESCE(MAX(recno), 0) FROM " + rowTable(def.name) + ";");
    if (!q.ok() || q.step() != SQLITE_ROW)
        return Status::error("cannot count the rows of " + def.name + ": " + q.error());
    // Left alone on a number that cannot be one: callers that go on with
    // a failed count keep a count that cannot overflow.
    const int64_t highest = q.integer(0);
    if (highest != 0 && !isRecordNumber(highest))
        return badRecordNumber(def, highest);
    count = highest;
    return Status::ok();
}

Status Store::readRows(const std::string& table, std::vector<RowData>& out) const {
    return whenOpen([&] { return readRowsLocked(table, out); });
}

Status Store::readRowsLocked(const std::string& table, std::vector<RowData>& out) const {
    TableDef def;
    Status read = requireTableLocked(table, def);
    if (!read)
        return read;
    Statement q(*statements_, rowSelect(def) + " ORDER BY recno;");
    if (!q.ok())
        return Status::error(q.error());
    out.clear();
    return collectRows(q, def, out);
}

Status Store::readRow(const std::string& table, int64_t recno, RowData& out, bool& found) const {
    return whenOpen([&] { return readRowLocked(table, recno, out, found); });
}

Status Store::readRowLocked(const std::string& table, int64_t recno, RowData& out, bool& found) const {
    found = false;
    TableDef def;
    Status read = requireTableLocked(table, def);
    if (!read)
        return read;
    Statement q(*statements_, rowSelect(def) + " WHERE recno = ?1;");
    if (!q.ok())
        return Status::error(q.error());
    q.bind(1, recno);
    read = q.eachRow("cannot read record " + std::to_string(recno) + " of " + def.name, [&] {
        out = readRowAt(q, def);
        found = true;
    });
    if (read && found && !isRecordNumber(out.recno)) {
        found = false;
        return badRecordNumber(def, out.recno);
    }
    return read;
}

Status Store::readOrdered(const std::string& table, const RowOrder& order, const std::optional<RowPlace>& from,
                          bool inclusive, Direction dir, int64_t skip, int64_t limit, std::vector<RowData>& out,
                          int64_t* recordCount) const {
    return whenOpen(
        [&] { return readOrderedLocked(table, order, from, inclusive, dir, skip, limit, out, recordCount); });
}

// One indexed range read: the key column and the record number compared as
// a pair with the place, in the direction the SQL order runs.
namespace {

// The values a filter or a scope binds, in placeholder order from ?5.
struct FilterBinds {
    std::vector<std::pair<char, CellValue>> values;
    std::string next(char kind, const CellValue& v) {
        values.emplace_back(kind, v);
        return "?" + std::to_string(values.size() + 4);
    }
};

// The SQL that is true when the text text begins with the text prefix.
// Compared as bytes: SQLite's substr and length count a TEXT's characters,
// and take a byte of 0xC0 or more with the bytes after it for one, which
// splits a single-byte text in the wrong place.
std::string bytePrefixSql(const std::string& text, const std::string& prefix) {
    return "(substr(CAST(" + text + " AS BLOB), 1, length(CAST(" + prefix + " AS BLOB))) = CAST(" + prefix +
           " AS BLOB))";
}

// The SQL of a filter over the table's columns: column names from the
// table's description, every value a bound parameter. False when the
// filter names no column of the table.
bool filterSql(const TableDef& def, const RowFilter& f, FilterBinds& binds, std::string& sql) {
    using K = RowFilter::Kind;
    using O = RowFilter::Op;
    if (f.kind == K::Compare) {
        if (f.column < 0 || f.column >= int(def.columns.size()))
            return false;
        const ColumnDef& c = def.columns[size_t(f.column)];
        const std::string col = rowColumn(c.name);
        if (f.op == O::Prefix || f.op == O::NotPrefix) {
            const std::string v = binds.next('C', f.value);
            sql += std::string(f.op == O::NotPrefix ? "NOT " : "") + bytePrefixSql("COALESCE(" + col + ", '')", v);
            return true;
        }
        static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
        const std::string v = binds.next(c.kind, f.value);
        sql += "(COALESCE(" + col + ", " + (c.kind == 'C' || c.kind == 'D' ? "''" : "0") + ") " + ops[int(f.op)] +
               " " + v + ")";
        return true;
    }
    if (f.kind == K::Not) {
        if (f.parts.size() != 1)
            return false;
        sql += "(NOT ";
        if (!filterSql(def, f.parts[0], binds, sql))
            return false;
        sql += ")";
        return true;
    }
    if (f.parts.empty())
        return false;
    sql += "(";
    for (size_t i = 0; i < f.parts.size(); ++i) {
        if (i)
            sql += f.kind == K::And ? " AND " : " OR ";
        if (!filterSql(def, f.parts[i], binds, sql))
            return false;
    }
    sql += ")";
    return true;
}

} // namespace

Status Store::readOrderedLocked(const std::string& table, const RowOrder& order, const std::optional<RowPlace>& from,
                                bool inclusive, Direction dir, int64_t skip, int64_t limit,
                                std::vector<RowData>& out, int64_t* recordCount) const {
    // Whatever way this returns, out holds the rows read and no others.
    size_t used = 0;
    struct Trim {
        std::vector<RowData>& rows;
        const size_t& used;
        ~Trim() { rows.resize(used); }
    } trim{out, used};
    TableDef def;
    Status read = requireTableLocked(table, def);
    if (!read)
        return read;
    const ColumnDef* key = columnAt(def, order.keyColumn);
    if (order.keyColumn >= 0 && !key)
        return Status::error("table " + def.name + " has no column " + std::to_string(order.keyColumn));
    const bool ascending = (dir == Direction::Forward) != order.descending;
    const std::string keySql = key ? sqlColumnAt(def, size_t(order.keyColumn)) : std::string();
    // The record count rides as one more column: a subquery that does not
    // depend on the row, evaluated once.
    std::string sql = recordCount ? rowSelect(def, "(SELECT COALESCE(MAX(recno), 0) FROM " + rowTable(def.name) + ")")
                                  : rowSelect(def);
    sql += " WHERE 1";
    if (order.hideDeleted)
        sql += " AND deleted = 0";
    FilterBinds binds;
    if (order.filter) {
        sql += " AND ";
        if (!filterSql(def, *order.filter, binds, sql))
            return Status::error("the filter names no column of " + def.name);
    }
    if (key && order.scopeTop)
        sql += " AND COALESCE(" + keySql + ", " + (key->kind == 'N' ? "0" : "''") +
               ") >= " + binds.next(key->kind, *order.scopeTop);
    if (key && order.scopeBottom) {
        const std::string col = "COALESCE(" + keySql + ", " + (key->kind == 'N' ? "0" : "''") + ")";
        const std::string v = binds.next(key->kind, *order.scopeBottom);
        sql += key->kind == 'C' ? " AND (" + col + " <= " + v + " OR " + bytePrefixSql(col, v) + ")"
                                : " AND " + col + " <= " + v;
    }
    if (from) {
        const char* op = ascending ? (inclusive ? ">=" : ">") : (inclusive ? "<=" : "<");
        sql += key ? " AND (" + keySql + ", recno) " + op + " (?1, ?2)" : std::string(" AND recno ") + op + " ?2";
    }
    const char* way = ascending ? " ASC" : " DESC";
    sql += " ORDER BY " + (key ? keySql + way + ", " : std::string()) + "recno" + way +
           " LIMIT ?3 OFFSET ?4;";
    Statement q(*statements_, sql);
    if (!q.ok())
        return Status::error(q.error());
    if (from) {
        if (key)
            bindCell(q, 1, key->kind, from->key);
        q.bind(2, from->recno);
    }
    q.bind(3, std::max<int64_t>(limit, 0));
    q.bind(4, std::max<int64_t>(skip, 0));
    for (size_t i = 0; i < binds.values.size(); ++i)
        bindCell(q, int(i + 5), binds.values[i].first, binds.values[i].second);
    // The record count rides with every row, behind its columns.
    const int countAt = int(def.columns.size() + def.keyColumns.size() + 2);
    // Room for the rows asked for (a batch's, bounded), so that the rows
    // read are never moved while the list grows. The rows go into the
    // list's elements in place: a caller that reads batch after batch into
    // one list reuses the room of the rows before. A record number (or a
    // record count) that cannot be one fails the read, with no row.
    constexpr int64_t kReservedRows = 1024;
    out.reserve(size_t(std::clamp<int64_t>(limit, 0, kReservedRows)));
    std::optional<int64_t> bad;
    Status rows = q.eachRow("cannot read the rows of " + def.name, [&] {
        if (recordCount && used == 0) {
            *recordCount = q.integer(countAt);
            if (!bad && *recordCount != 0 && !isRecordNumber(*recordCount))
                bad = *recordCount;
        }
        if (used == out.size())
            out.emplace_back();
        readRowInto(q, def, out[used++]);
        if (!bad && !isRecordNumber(out[used - 1].recno))
            bad = out[used - 1].recno;
    });
    if (rows && bad) {
        used = 0;
        return badRecordNumber(def, *bad);
    }
    return rows;
}

Status Store::updateRow(const std::string& table, int64_t recno, const std::vector<std::optional<CellValue>>& values,
                        std::optional<bool> deleted) {
    return whenWritable([&] { return updateRowLocked(table, recno, values, deleted); });
}

Status Store::updateRowLocked(const std::string& table, int64_t recno,
                              const std::vector<std::optional<CellValue>>& values, std::optional<bool> deleted) {
    TableDef def;
    Status read = requireTableLocked(table, values.size(), def);
    if (!read)
        return read;
    std::string sql = "UPDATE " + rowTable(def.name) + " SET deleted = COALESCE(?1, deleted)";
    for (size_t i = 0; i < values.size(); ++i) {
        if (!values[i])
            continue;
        const ColumnDef& c = *columnAt(def, int(i));
        Status fits = checkTextLength(c, *values[i]);
        if (!fits)
            return fits;
        sql += ", " + sqlColumnAt(def, i) + " = ?" + std::to_string(i + 3);
    }
    sql += " WHERE recno = ?2;";
    Statement up(*statements_, sql);
    if (!up.ok())
        return Status::error(up.error());
    if (deleted)
        up.bind(1, int64_t(*deleted ? 1 : 0));
    up.bind(2, recno);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i])
            bindCell(up, int(i + 3), columnAt(def, int(i))->kind, *values[i]);
    }
    Status updated = up.done("cannot update " + def.name);
    if (!updated)
        return updated;
    if (sqlite3_changes(db_) != 1)
        return Status::error("no record " + std::to_string(recno) + " in " + def.name);
    return Status::ok();
}

Status Store::loadSample(int64_t rows) {
    return whenWritable([&] {
        Status loaded = loadSampleLocked(rows);
        forgetTables();
        return loaded;
    });
}

Status Store::loadSampleLocked(int64_t rows) {
    TableDef existing;
    bool found = false;
    Status read = findTableLocked("rv", existing, found);
    if (!read)
        return read;
    if (found)
        return Status::ok();
    TableDef rv;
    rv.name = "rv";
    rv.columns = {{"TRANS_RV", 'C', 10, 0}, {"NR_KSEF", 'C', 35, 0}, {"NR_ZEW", 'C', 20, 0}};
    return inTransaction(db_, [&]() -> Status {
        Status made = createTableLocked(rv);
        if (!made)
            return made;
        const OrderDef orders[] = {{"RV04", "RV", "TRANS_RV", false, false, 0},
                                   {"RV06", "RV", "NR_KSEF", true, false, 0}};
        for (const OrderDef& o : orders) {
            Status added = addOrderLocked(rv.name, o, nullptr);
            if (!added)
                return added;
        }
        const char* sample[][3] = {
            {"0000000001", "", "FV/2026/12/0001"},
            {"0000000002", "1111111111-20261201-0A1B2C3D4E5F-01", "FV/2026/12/0002"},
            {"0000000003", "2222222222-20261202-1B2C3D4E5F6A-02", "FV/2026/12/0003"},
            {"0000000004", "3333333333-20261203-2C3D4E5F6A7B-03", "KOR/2026/12/0001"},
        };
        for (const auto& row : sample) {
            std::vector<CellValue> values = {{row[0], 0}, {row[1], 0}, {row[2], 0}};
            Status appended = appendRowLocked(rv.name, values, false, nullptr);
            if (!appended)
                return appended;
        }
        for (int64_t recno = kSampleRows + 1; recno <= rows; ++recno) {
            char key[32], number[64], external[48];
            std::snprintf(key, sizeof key, "%010lld", static_cast<long long>(recno));
            std::snprintf(number, sizeof number, "%010lld-20261201-%012llX-01", static_cast<long long>(recno),
                          static_cast<unsigned long long>(recno));
            std::snprintf(external, sizeof external, "FV/2026/%08lld", static_cast<long long>(recno));
            std::vector<CellValue> values = {{key, 0}, {recno % 2 == 0 ? number : "", 0}, {external, 0}};
            Status appended = appendRowLocked(rv.name, values, false, nullptr);
            if (!appended)
                return appended;
        }
        return Status::ok();
    });
}

std::string Store::engineVersion() { return sqlite3_libversion(); }

SessionConnection::~SessionConnection() {
    statements_.reset(); // a connection with unfinalised statements would not close
    if (db_)
        sqlite3_close(db_); // rolls back a transaction still open
}

bool SessionConnection::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

bool Store::hasFile() const { return open_.load() && path_ != kInMemoryDatabase; }

Status Store::openSessionConnection(std::unique_ptr<SessionConnection>& out) {
    if (!open_.load())
        return Status::error("the store is not open");
    if (path_ == kInMemoryDatabase)
        return Status::error("transactions need a database file");
    auto connection = std::make_unique<SessionConnection>();
    // The shared connection's flags (client SQL behaves alike on both),
    // but without SQLite's connection mutex: only the session's thread
    // uses this connection, and that mutex would be taken and given back
    // on every call, once per column of every row a batch reads.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path_.c_str(), &connection->db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string why = connection->db_ ? sqlite3_errmsg(connection->db_) : sqlite3_errstr(rc);
        return Status::error("cannot open the database " + path_ + ": " + why);
    }
    sqlite3_extended_result_codes(connection->db_, 1);
    hardenConnection(connection->db_);
    // Waits for another connection's lock are bounded, and only this
    // connection's session waits.
    sqlite3_busy_timeout(connection->db_, kBusyTimeoutMs);
    useFullSync(connection->db_);
    connection->statements_ = std::make_unique<StatementCache>();
    connection->statements_->db = connection->db_;
    out = std::move(connection);
    return Status::ok();
}

Status Store::execOnSession(SessionConnection& connection, const char* sql) {
    if (!connection.db_)
        return Status::error("the session has no connection");
    Status done = exec(connection.db_, sql);
    // A transaction's end makes its catalogue changes everyone's (commit)
    // or takes them back (rollback): descriptions read before are stale.
    forgetTables();
    return done;
}

bool Store::onSessionConnection() { return tlSessionConnection && tlSessionConnection->db_; }

int& Store::readScopes() const { return onSessionConnection() ? tlSessionConnection->readScopes_ : readScopes_; }

bool& Store::scopeBegun() const { return onSessionConnection() ? tlSessionConnection->scopeBegun_ : scopeBegun_; }

uint64_t& Store::scopeGeneration() const {
    return onSessionConnection() ? tlSessionConnection->scopeGeneration_ : scopeGeneration_;
}

uint64_t Store::tablesGeneration() const {
    std::lock_guard<std::mutex> cache(tablesMutex_);
    return tablesGeneration_;
}

void Store::forgetTables() const {
    std::lock_guard<std::mutex> cache(tablesMutex_);
    ++tablesGeneration_;
    tables_.clear();
}

Store::CurrentDb::operator sqlite3*() const { return onSessionConnection() ? tlSessionConnection->db_ : shared_; }

Store::CurrentStatements::CurrentStatements() : shared_(std::make_unique<StatementCache>()) {}

Store::CurrentStatements::~CurrentStatements() = default;

StatementCache& Store::CurrentStatements::operator*() const {
    return onSessionConnection() ? *tlSessionConnection->statements_ : *shared_;
}

Store::SessionScope::SessionScope(SessionConnection* connection) : previous_(tlSessionConnection) {
    tlSessionConnection = connection;
}

Store::SessionScope::~SessionScope() { tlSessionConnection = previous_; }

// ---- Tablespaces, schema objects and maintenance of a table ----

Status Store::listDatabases(std::vector<std::string>& out) const {
    return whenOpen([&]() -> Status {
        out.clear();
        Statement q(*statements_, "PRAGMA database_list;");
        if (!q.ok())
            return Status::error(q.error());
        // Only the server's own databases: client SQL attaches none.
        return q.eachRow("cannot list the databases", [&] {
            const std::string name = q.text(1);
            if (name == "main" || name == "temp")
                out.push_back(name);
        });
    });
}

Status Store::tableSchema(std::string_view table, bool indexes, std::vector<SchemaEntry>& out, bool& found) const {
    return whenOpen([&]() -> Status {
        out.clear();
        TableDef def;
        Status read = findTableLocked(table, def, found);
        if (!read || !found)
            return read;
        Statement q(*statements_, "SELECT name FROM sqlite_master WHERE type = ?1 AND tbl_name = ?2 ORDER BY name;");
        if (!q.ok())
            return Status::error(q.error());
        q.bind(1, std::string_view(indexes ? "index" : "table"));
        q.bind(2, "t_" + def.name);
        // The server's own indexes are "x_TABLE_ID" and "u_TABLE_ID".
        const std::string order = "x_" + def.name + "_", unique = "u_" + def.name + "_";
        return q.eachRow("cannot read the schema of " + def.name, [&] {
            SchemaEntry e;
            e.name = q.text(0);
            for (const std::string& prefix : {order, unique}) {
                if (e.name.rfind(prefix, 0) != 0)
                    continue;
                const std::string id = e.name.substr(prefix.size());
                for (const OrderDef& o : def.orders)
                    if (!id.empty() && id == std::to_string(o.id))
                        e.orderId = o.id;
            }
            out.push_back(std::move(e));
        });
    });
}

Status Store::maintainTable(std::string_view table, bool statistics, bool& found) {
    return whenWritable([&]() -> Status {
        TableDef def;
        Status read = findTableLocked(table, def, found);
        if (!read || !found)
            return read;
        return exec(db_, std::string(statistics ? "ANALYZE " : "REINDEX ") + rowTable(def.name) + ";");
    });
}

Status Store::maintainOrder(std::string_view table, int32_t id, bool statistics) {
    return whenWritable([&]() -> Status {
        TableDef def;
        bool found = false;
        Status read = findTableLocked(table, def, found);
        if (!read)
            return read;
        const OrderDef* order = nullptr;
        for (const OrderDef& o : def.orders)
            if (o.id == id)
                order = &o;
        if (!found || !order)
            return Status::error("no order " + std::to_string(id) + " in table " + std::string(table));
        const char* verb = statistics ? "ANALYZE " : "REINDEX ";
        Status done = exec(db_, verb + orderIndex(def.name, id) + ";");
        if (done && order->unique)
            done = exec(db_, verb + uniqueIndex(def.name, id) + ";");
        return done;
    });
}

} // namespace devsrv
