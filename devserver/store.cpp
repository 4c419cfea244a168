// The local server's SQLite store (see store.h).
#include "devserver/store.h"

#include <sqlite3.h>

#include <cctype>

namespace devsrv {

namespace {

constexpr const char* kCatalogue =
    "CREATE TABLE IF NOT EXISTS zen_tables (name TEXT PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS zen_columns (tbl TEXT NOT NULL REFERENCES zen_tables(name),"
    " pos INTEGER NOT NULL, name TEXT NOT NULL, kind TEXT NOT NULL, length INTEGER NOT NULL,"
    " decimals INTEGER NOT NULL, PRIMARY KEY (tbl, pos), UNIQUE (tbl, name));"
    "CREATE TABLE IF NOT EXISTS zen_orders (id INTEGER PRIMARY KEY, tbl TEXT NOT NULL REFERENCES zen_tables(name),"
    " tag TEXT NOT NULL, bag TEXT NOT NULL, expr TEXT NOT NULL, is_unique INTEGER NOT NULL,"
    " is_descending INTEGER NOT NULL, UNIQUE (tbl, bag, tag));";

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

// One prepared statement, finalised on every way out.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        rc_ = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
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
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

Status exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    if (rc == SQLITE_OK)
        return Status::ok();
    std::string why = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return Status::error(why);
}

// Runs body inside one transaction: committed when it succeeds, rolled
// back otherwise.
template <class Body> Status inTransaction(sqlite3* db, Body body) {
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
void bindCell(Statement& s, int at, char kind, const CellValue& v) {
    if (kind == 'N')
        s.bind(at, v.number);
    else if (kind == 'L')
        s.bind(at, int64_t(v.number != 0 ? 1 : 0));
    else if (kind == 'B')
        s.bindBlob(at, v.text);
    else
        s.bind(at, v.text);
}

} // namespace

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

Store::~Store() { close(); }

template <class Body> Status Store::whenOpen(Body body) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!db_)
        return Status::error("the store is not open");
    return body();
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
    if (values != def.columns.size())
        return Status::error("table " + def.name + " has " + std::to_string(def.columns.size()) + " columns, not " +
                             std::to_string(values));
    return Status::ok();
}

Status Store::open(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_)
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
    // Creating the catalogue also reports a file that is not a database
    // now, not at the first table request.
    Status made = exec(db, kCatalogue);
    if (!made) {
        sqlite3_close(db);
        return Status::error("cannot open the database " + path + ": " + made.message());
    }
    db_ = db;
    path_ = path;
    return Status::ok();
}

void Store::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

bool Store::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return db_ != nullptr;
}

Status Store::createTable(const TableDef& table) {
    return whenOpen([&] { return inTransaction(db_, [&] { return createTableLocked(table); }); });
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
        Statement ins(db_, "INSERT INTO zen_tables (name) VALUES (?1);");
        if (!ins.ok())
            return Status::error(ins.error());
        ins.bind(1, name);
        Status inserted = ins.done("cannot create table " + name);
        if (!inserted)
            return inserted;
    }
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const ColumnDef& c = table.columns[i];
        Statement ins(db_, "INSERT INTO zen_columns (tbl, pos, name, kind, length, decimals)"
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

Status Store::addOrder(const std::string& table, const OrderDef& order, int32_t* id) {
    return whenOpen([&] { return inTransaction(db_, [&] { return addOrderLocked(table, order, id); }); });
}

Status Store::addIndexedOrder(const std::string& table, const OrderDef& order, int32_t* id) {
    return whenOpen([&] {
        return inTransaction(db_, [&] {
            int32_t newId = 0;
            Status added = addOrderLocked(table, order, &newId);
            if (!added)
                return added;
            TableDef def;
            Status read = requireTableLocked(table, def);
            if (!read)
                return read;
            // Both names passed isValidName (the table by requireTableLocked,
            // the column by addOrderLocked's match against the catalogue).
            const std::string sql = "CREATE INDEX \"x_" + def.name + "_" + std::to_string(newId) + "\" ON " +
                                    rowTable(def.name) + " (" + rowColumn(order.expression) + ");";
            Status indexed = exec(db_, sql);
            if (!indexed)
                return indexed;
            if (id)
                *id = newId;
            return Status::ok();
        });
    });
}

Status Store::addOrderLocked(const std::string& table, const OrderDef& order, int32_t* id) {
    if (!isValidName(order.tag, kMaxOrderNameLength) || !isValidName(order.bag, kMaxOrderNameLength))
        return Status::error("invalid order or bag name: " + order.tag + " " + order.bag);
    TableDef def;
    Status read = requireTableLocked(table, def);
    if (!read)
        return read;
    bool keyFound = false;
    for (const ColumnDef& c : def.columns)
        keyFound = keyFound || c.name == upper(order.expression);
    if (!keyFound)
        return Status::error("order " + order.tag + ": no column " + order.expression + " in table " + table);
    Statement ins(db_, "INSERT INTO zen_orders (tbl, tag, bag, expr, is_unique, is_descending)"
                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
    if (!ins.ok())
        return Status::error(ins.error());
    ins.bind(1, def.name);
    ins.bind(2, upper(order.tag));
    ins.bind(3, upper(order.bag));
    ins.bind(4, upper(order.expression));
    ins.bind(5, int64_t(order.unique ? 1 : 0));
    ins.bind(6, int64_t(order.descending ? 1 : 0));
    Status inserted = ins.done("cannot add order " + order.tag);
    if (!inserted)
        return inserted;
    if (id)
        *id = int32_t(sqlite3_last_insert_rowid(db_));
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
    TableDef def;
    def.name = key;
    {
        Statement q(db_, "SELECT pos, name, kind, length, decimals FROM zen_columns WHERE tbl = ?1 ORDER BY pos;");
        if (!q.ok())
            return Status::error(q.error());
        q.bind(1, key);
        Status read = q.eachRow("cannot read table " + key, [&] {
            ColumnDef c;
            c.name = q.text(1);
            std::string kind = q.text(2);
            c.kind = kind.empty() ? '?' : kind[0];
            c.length = int(q.integer(3));
            c.decimals = int(q.integer(4));
            def.columns.push_back(std::move(c));
        });
        if (!read)
            return read;
    }
    if (def.columns.empty())
        return Status::ok();
    {
        Statement q(db_, "SELECT id, tag, bag, expr, is_unique, is_descending FROM zen_orders"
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
    out = std::move(def);
    found = true;
    return Status::ok();
}

Status Store::appendRow(const std::string& table, const std::vector<CellValue>& values, bool deleted,
                        int64_t* recno) {
    return whenOpen([&] { return appendRowLocked(table, values, deleted, recno); });
}

Status Store::appendRowLocked(const std::string& table, const std::vector<CellValue>& values, bool deleted,
                              int64_t* recno) {
    TableDef def;
    Status read = requireTableLocked(table, values.size(), def);
    if (!read)
        return read;
    std::string sql = "INSERT INTO " + rowTable(def.name) + " (deleted";
    std::string marks = "?1";
    for (size_t i = 0; i < def.columns.size(); ++i) {
        sql += ", " + rowColumn(def.columns[i].name);
        marks += ", ?" + std::to_string(i + 2);
    }
    sql += ") VALUES (" + marks + ");";
    Statement ins(db_, sql);
    if (!ins.ok())
        return Status::error(ins.error());
    ins.bind(1, int64_t(deleted ? 1 : 0));
    for (size_t i = 0; i < def.columns.size(); ++i) {
        Status fits = checkTextLength(def.columns[i], values[i]);
        if (!fits)
            return fits;
        bindCell(ins, int(i + 2), def.columns[i].kind, values[i]);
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
    Statement q(db_, "SELECT COUNT(*) FROM " + rowTable(def.name) + ";");
    if (!q.ok() || q.step() != SQLITE_ROW)
        return Status::error("cannot count the rows of " + def.name + ": " + q.error());
    count = q.integer(0);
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
    std::string sql = "SELECT recno, deleted";
    for (const ColumnDef& c : def.columns)
        sql += ", " + rowColumn(c.name);
    sql += " FROM " + rowTable(def.name) + " ORDER BY recno;";
    Statement q(db_, sql);
    if (!q.ok())
        return Status::error(q.error());
    out.clear();
    return q.eachRow("cannot read the rows of " + def.name, [&] {
        RowData row;
        row.recno = q.integer(0);
        row.deleted = q.integer(1) != 0;
        for (size_t i = 0; i < def.columns.size(); ++i) {
            CellValue v;
            const int at = int(i + 2);
            const char kind = def.columns[i].kind;
            if (kind == 'N')
                v.number = q.real(at);
            else if (kind == 'L')
                v.number = double(q.integer(at) != 0 ? 1 : 0);
            else
                v.text = q.text(at);
            row.values.push_back(std::move(v));
        }
        out.push_back(std::move(row));
    });
}

Status Store::updateRow(const std::string& table, int64_t recno, const std::vector<std::optional<CellValue>>& values,
                        std::optional<bool> deleted) {
    return whenOpen([&] { return updateRowLocked(table, recno, values, deleted); });
}

Status Store::updateRowLocked(const std::string& table, int64_t recno,
                              const std::vector<std::optional<CellValue>>& values, std::optional<bool> deleted) {
    TableDef def;
    Status read = requireTableLocked(table, values.size(), def);
    if (!read)
        return read;
    std::string sql = "UPDATE " + rowTable(def.name) + " SET deleted = COALESCE(?1, deleted)";
    for (size_t i = 0; i < def.columns.size(); ++i) {
        if (!values[i])
            continue;
        const ColumnDef& c = def.columns[i];
        Status fits = checkTextLength(c, *values[i]);
        if (!fits)
            return fits;
        sql += ", " + rowColumn(c.name) + " = ?" + std::to_string(i + 3);
    }
    sql += " WHERE recno = ?2;";
    Statement up(db_, sql);
    if (!up.ok())
        return Status::error(up.error());
    if (deleted)
        up.bind(1, int64_t(*deleted ? 1 : 0));
    up.bind(2, recno);
    for (size_t i = 0; i < def.columns.size(); ++i) {
        if (values[i])
            bindCell(up, int(i + 3), def.columns[i].kind, *values[i]);
    }
    Status updated = up.done("cannot update " + def.name);
    if (!updated)
        return updated;
    if (sqlite3_changes(db_) != 1)
        return Status::error("no record " + std::to_string(recno) + " in " + def.name);
    return Status::ok();
}

Status Store::loadSample() {
    return whenOpen([&] { return loadSampleLocked(); });
}

Status Store::loadSampleLocked() {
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
                                   {"RV06", "RV", "NR_KSEF", false, false, 0}};
        for (const OrderDef& o : orders) {
            Status added = addOrderLocked(rv.name, o, nullptr);
            if (!added)
                return added;
        }
        const char* rows[][3] = {
            {"0000000001", "", "FV/2026/12/0001"},
            {"0000000002", "1111111111-20261201-0A1B2C3D4E5F-01", "FV/2026/12/0002"},
            {"0000000003", "2222222222-20261202-1B2C3D4E5F6A-02", "FV/2026/12/0003"},
            {"0000000004", "3333333333-20261203-2C3D4E5F6A7B-03", "KOR/2026/12/0001"},
        };
        for (const auto& row : rows) {
            std::vector<CellValue> values = {{row[0], 0}, {row[1], 0}, {row[2], 0}};
            Status appended = appendRowLocked(rv.name, values, false, nullptr);
            if (!appended)
                return appended;
        }
        return Status::ok();
    });
}

std::string Store::engineVersion() { return sqlite3_libversion(); }

} // namespace devsrv
