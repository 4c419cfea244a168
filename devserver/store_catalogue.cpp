// The store's catalogue (see store.h): the descriptions of its tables and
// what changes them. Creating, renaming and dropping a table, adding and
// dropping its orders (with their SQLite indexes and the hidden key
// columns of the orders whose keys the client computes), adding, resizing
// and dropping columns, reading a table's description (findTable, with the
// store's cache of committed descriptions), and the catalogue reads and
// upkeep of a table's schema objects. The rows of a table are read and
// written in store_rows.cpp.
#include "devserver/store.h"

#include "devserver/store_internal.h"

#include <sqlite3.h>

#include <cctype>
#include <initializer_list>
#include <variant>

namespace devsrv {

using namespace detail;

namespace {

// How a hidden key column of a wire key type keeps its values: a
// character key as text of its length (in bytes: up to four per character
// when the encoding is not single-byte), a number as REAL (integer keys
// coded as integers, numeric keys as floating point), a date as text, a
// logical as 0/1. False for a type no key has.
bool keyColumnKind(uint16_t wireType, int keyLength, uint16_t encoding, ColumnDef& out) {
    // Starts from a blank definition, so a field that a case below does not set keeps its default
    // instead of what the caller had in out. A refused type or length leaves out blank as well.
    out = ColumnDef{};
    switch (wireType) {
    case 1:
        if (keyLength < 1 || keyLength > 254)
            return false;
        // A key of 10 characters gets length 10 with encoding 1 and 40 with another. The result
        // can therefore pass the 254 limit of checkColumn (254 characters give up to 1016), which
        // is why key columns are not put through that check.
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

// A value bound to one placeholder of a change: a text or an integer.
using Bound = std::variant<std::string_view, int64_t>;

// Runs one change with its values bound to ?1, ?2, ... in order; fails
// with what and SQLite's message (or the preparation's error).
Status runChange(StatementCache& cache, const std::string& sql, std::initializer_list<Bound> values,
                 const std::string& what) {
    // The texts in values are views, not copies. A caller may pass a temporary such as
    // upper(order.tag), because it lives until the end of the full call expression and the
    // statement has run by then.
    Statement st(cache, sql);
    if (!st.ok())
        return Status::error(st.error());
    // SQLite numbers placeholders from 1, so the place in the list decides the number: {def.name,
    // target} gives ?1 the old name and ?2 the new one. The visit picks the bind overload for the
    // type each value holds.
    int at = 1;
    for (const Bound& value : values)
        std::visit([&](auto v) { st.bind(at++, v); }, value);
    return st.done(what);
}

// The largest length or decimals a catalogue row may hold; anything
// beyond (or below 0) is damage, not a column.
constexpr int64_t kMaxStoredColumnLength = 65535;

// Checks both the columns callers ask for and the rows describeTableLocked reads back from
// zen_columns. A tighter limit here would also make existing tables with such columns fail to
// open.
Status checkColumn(const ColumnDef& c) {
    if (!isValidName(c.name, kMaxColumnNameLength))
        return Status::error("invalid column name: " + c.name);
    switch (c.kind) {
    case 'C':
        if (c.length < 1 || c.length > 254)
            return Status::error("column " + c.name + ": a character length from 1 to 254 is needed");
        return Status::ok();
    case 'N':
        // Decimals need room for the point and one digit before it. With length 10, 8 decimals
        // pass and 9 are refused; with length 1 or 2 no decimals are possible.
        if (c.length < 1 || c.length > 20 || c.decimals < 0 || (c.decimals > 0 && c.decimals > c.length - 2))
            return Status::error("column " + c.name + ": invalid numeric length or decimals");
        return Status::ok();
    // Length and decimals of these kinds are not looked at here. createTableLocked and addColumns
    // write 0 for both, whatever the caller gave.
    case 'D':
    case 'L':
    case 'M':
    case 'B':
        return Status::ok();
    default:
        return Status::error("column " + c.name + ": unknown column kind");
    }
}

// An unknown kind would fall through to TEXT with the character, date and memo kinds, so callers
// run checkColumn on a new column before they ask for its SQL type.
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

// The quoted names of an order's indexes (see store.h); table and ids are
// checked names and numbers.
std::string orderIndex(const std::string& table, int32_t id) {
    // Order 7 of table Items gets "x_items_7", and its unique index "u_items_7". tableSchema takes
    // these names apart again to find the order id, so the two prefixes and the lower case must
    // stay the same in both places.
    return "\"x_" + lower(table) + "_" + std::to_string(id) + "\"";
}
std::string uniqueIndex(const std::string& table, int32_t id) {
    return "\"u_" + lower(table) + "_" + std::to_string(id) + "\"";
}

// Compares against names as the catalogue keeps them, in upper case. The result is also the
// column's pos in zen_columns, since positions run from 0 without gaps; resizeColumns and
// dropColumn rely on that. Hidden key columns are not searched; keyColumnIndex finds those.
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
    // The rowid is the connection's last insert, so it has to be read before another insert runs:
    // addClientKeyOrder writes a zen_key_columns row right after this. On failure id is left as it
    // was.
    if (inserted)
        id = sqlite3_last_insert_rowid(db);
    return inserted;
}

// True when a client's key expression names column (upper case): one of
// its names, a run of letters, digits and '_' not after a digit, is the
// column's name whatever its case.
bool expressionNames(std::string_view expression, const std::string& column) {
    // Cuts the expression into words and compares each one. In UPPER(NAME)+STR(QTY) the words are
    // UPPER, NAME, STR and QTY. Function names and words inside quoted text count too, so the
    // answer leans towards true, which refuses a change rather than leaving stale keys.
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
            // A number is skipped together with the letters and points attached to it, so that 1E5
            // is not taken for a mention of a column named E5.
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
    // Orders keyed directly on a column are passed over. Their SQLite indexes follow the column's
    // values by themselves, and dropColumn has its own test for them.
    for (const OrderDef& o : def.orders)
        if (o.clientKey && expressionNames(o.expression, column))
            return Status::error("order " + o.tag + " has keys computed from column " + column);
    return Status::ok();
}

// The blank value a new column of kind holds in SQL.
const char* blankSql(char kind) { return kind == 'N' || kind == 'L' ? "0" : kind == 'B' ? "x''" : "''"; }

} // namespace

// Plain columns and hidden key columns share one index range, the plain ones first. With 3 columns
// and 2 key columns, 0 to 2 are plain, 3 and 4 are key columns, and 5 or a negative index gives
// null.
const ColumnDef* columnAt(const TableDef& def, int i) {
    if (i < 0)
        return nullptr;
    if (size_t(i) < def.columns.size())
        return &def.columns[size_t(i)];
    const size_t k = size_t(i) - def.columns.size();
    return k < def.keyColumns.size() ? &def.keyColumns[k].column : nullptr;
}

// Gives an index in the range columnAt understands, so subtracting columns.size() leads back to
// the entry in keyColumns. -1 means that the order has no hidden column. The result shifts when
// plain columns are added or removed, so it must be used with the same def.
int keyColumnIndex(const TableDef& def, int32_t orderId) {
    for (size_t k = 0; k < def.keyColumns.size(); ++k)
        if (def.keyColumns[k].orderId == orderId)
            return int(def.columns.size() + k);
    return -1;
}

// Accepted names are pasted into SQL text and into index names, where no value can be bound, so
// this check is what keeps quotes, blanks and punctuation out of them. Callers must run it before
// building SQL from a name that came from outside.
bool isValidName(std::string_view name, size_t maxLength) {
    if (name.empty() || name.size() > maxLength)
        return false;
    if (std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name) {
        // The character functions are undefined for negative char values, hence the cast. Bytes
        // from 0x80 up are refused before isalnum is asked, so the locale cannot let more letters
        // in.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80 || !(std::isalnum(u) || c == '_'))
            return false;
    }
    return true;
}

// Hands out a copy the caller may edit. Catalogue changes such as addColumns and dropColumn adjust
// their def as they go, which must not reach the description other users share through the cache.
// On failure def is left untouched.
Status Store::requireTableLocked(const std::string& table, TableDef& def) const {
    std::shared_ptr<const TableDef> described;
    Status read = requireTableLocked(table, described);
    if (read)
        def = *described;
    return read;
}

Status Store::requireTableLocked(const std::string& table, std::shared_ptr<const TableDef>& def) const {
    Status read = describeTableLocked(table, def);
    if (!read)
        return read;
    // describeTableLocked reports a missing table as success with a null pointer. Here that
    // becomes an error, so after a good status def can be dereferenced.
    if (!def)
        return Status::error("no table " + table);
    return Status::ok();
}

Status Store::requireTableLocked(const std::string& table, size_t values, std::shared_ptr<const TableDef>& def) const {
    Status read = requireTableLocked(table, def);
    if (!read)
        return read;
    // A row comes either with the plain columns alone or with all hidden key columns as well. A
    // table of 5 columns and 2 key columns takes 5 or 7 values; 6 is refused.
    if (values != def->columns.size() && values != def->columns.size() + def->keyColumns.size())
        return Status::error("table " + def->name + " has " + std::to_string(def->columns.size()) + " columns, not " +
                             std::to_string(values));
    return Status::ok();
}

// Indexes that already exist are left alone, because each one is created with IF NOT EXISTS, so
// this can run again on a table that has some or all of them. It stops at the first order that
// fails.
Status Store::makeTableIndexesLocked(const TableDef& table) {
    for (const OrderDef& o : table.orders) {
        Status made = makeOrderIndexesLocked(table, o);
        if (!made)
            return made;
    }
    return Status::ok();
}

Status Store::makeOrderIndexesLocked(const TableDef& table, const OrderDef& order) {
    // The expression of a client-computed order is the client's own text and need not be a column
    // name, so its column is found by order id. For other orders the expression is the name of the
    // column itself.
    const int col = order.clientKey ? keyColumnIndex(table, order.id) : columnIndex(table, order.expression);
    if (col < 0)
        return Status::error("order " + order.tag + ": no column " + order.expression + " in table " + table.name);
    // A key column gets its indexes once the client has filled it.
    if (order.clientKey && !table.keyColumns[size_t(col) - table.columns.size()].filled)
        return Status::ok();
    // col was just found in this same table, so columnAt cannot return null here.
    const ColumnDef& c = *columnAt(table, col);
    const std::string column = sqlColumnAt(table, size_t(col));
    // recno as second term puts rows with equal keys in the order of their record numbers.
    Status made = exec(db_, "CREATE INDEX IF NOT EXISTS " + orderIndex(table.name, order.id) + " ON " +
                                rowTable(table.name) + " (" + column + ", recno);");
    if (!made || !order.unique)
        return made;
    // Blank text keys are left out of the unique index: two rows with '' can stand side by side,
    // two rows with 'A1' cannot. Other kinds have no such exception, so two rows holding 0 in a
    // numeric column do collide.
    const bool text = c.kind == 'C' || c.kind == 'D' || c.kind == 'M';
    made = exec(db_, "CREATE UNIQUE INDEX IF NOT EXISTS " + uniqueIndex(table.name, order.id) + " ON " +
                         rowTable(table.name) + " (" + column + ")" +
                         (text ? " WHERE " + column + " <> ''" : std::string()) + ";");
    if (!made)
        return Status::error("order " + order.tag + " of " + table.name + " is unique, but " + made.message());
    return made;
}

Status Store::makeAllIndexesLocked() {
    // The names are collected first and the query ends with its block, so no read of zen_tables is
    // still open while the loop below runs other statements and creates indexes.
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
        // Unlike an unreadable description, an index that cannot be made ends the whole pass with
        // an error, and the tables after it in name order are not reached.
        Status made = makeTableIndexesLocked(def);
        if (!made)
            return made;
    }
    return Status::ok();
}

// Removes orders that addClientKeyOrder added but fillKeyColumn did not complete. Their hidden
// columns may still hold blanks in place of keys, and they have no indexes. The list is gathered
// before the first drop, because the drops delete from the table being read.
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
        // The description is read anew for each order. One table can have several unfilled orders,
        // and each drop changes its columns and orders, which is also why the cached descriptions
        // are forgotten after every turn.
        TableDef def;
        bool found = false;
        Status read = findTableLocked(table, def, found);
        const int32_t id = orderId; // a structured binding cannot be captured by every compiler
        if (!read)
            continue; // a damaged table keeps its order until it can be read
        // Each order goes in a transaction of its own, so a failure keeps the drops already made.
        // A table that is not found is passed over without an error.
        if (found)
            read = inTransaction(*statements_, [&] { return dropOrderLocked(def, id); });
        forgetTables();
        if (!read)
            return read;
    }
    return Status::ok();
}

Status Store::createTable(const TableDef& table) {
    return changeCatalogue([&] { return createTableLocked(table); });
}

// Writes the catalogue rows first and creates the row table last. A failure in between leaves the
// earlier inserts to be taken back by the enclosing catalogue change, so this must not run outside
// one. Orders and key columns in the given definition are not read; they are added by their own
// calls afterwards.
Status Store::createTableLocked(const TableDef& table) {
    if (!isValidName(table.name, kMaxTableNameLength))
        return Status::error("invalid table name: " + table.name);
    if (table.columns.empty())
        return Status::error("table " + table.name + " needs at least one column");
    const std::string name = lower(table.name);
    // recno is an INTEGER PRIMARY KEY, so it is SQLite's rowid itself: looking up a record by
    // number needs no further index.
    std::string sql = "CREATE TABLE " + rowTable(name) +
                      " (recno INTEGER PRIMARY KEY, deleted INTEGER NOT NULL DEFAULT 0";
    for (const ColumnDef& c : table.columns) {
        // The check comes before the name and kind go into the SQL text, and before anything is
        // written, so a bad column is refused with no rows inserted.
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
        // These kinds have no length of their own. Storing 0 keeps whatever the caller left in
        // length out of the catalogue, where an odd value would later count as a damaged row.
        const bool fixed = c.kind == 'D' || c.kind == 'L' || c.kind == 'M' || c.kind == 'B';
        ins.bind(1, name);
        // The position in the vector becomes pos, which starts the gapless numbering from 0 that
        // columnIndex depends on.
        ins.bind(2, int64_t(i));
        ins.bind(3, upper(c.name));
        ins.bind(4, std::string_view(&c.kind, 1));
        ins.bind(5, int64_t(fixed ? 0 : c.length));
        ins.bind(6, int64_t(c.kind == 'N' ? c.decimals : 0));
        Status inserted = ins.done("cannot create table " + name);
        if (!inserted)
            return inserted;
    }
    // SQLite refuses a table that exists already or that names a column twice, so a duplicate in
    // the caller's list is caught here at the latest.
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
    // A missing table, or a name that could not be one, is not an error: the status is ok and
    // dropped stays false. Callers need both to tell the cases apart.
    dropped = false;
    return whenWritable([&]() -> Status {
        TableDef def;
        bool found = false;
        Status read = findTableLocked(name, def, found);
        if (!read || !found)
            return read;
        Status done = inTransaction(*statements_, [&]() -> Status {
            for (const char* sql : {"DELETE FROM zen_key_columns WHERE tbl = ?1;", "DELETE FROM zen_orders WHERE tbl = ?1;",
                                    "DELETE FROM zen_columns WHERE tbl = ?1;", "DELETE FROM zen_tables WHERE name = ?1;"}) {
                Status gone = runChange(*statements_, sql, {def.name}, "cannot drop table " + def.name);
                if (!gone)
                    return gone;
            }
            // The name passed isValidName in findTableLocked; its indexes go with it.
            return exec(db_, "DROP TABLE IF EXISTS " + rowTable(def.name) + ";");
        });
        // Comes after the transaction has ended. Were the cache cleared before the commit, another
        // connection could read the old description and put it back, and it would then outlive the
        // change. It also runs after a failure, when it costs no more than reading the
        // descriptions again.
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
        // Renaming Items to ITEMS gives the same lower-case name, so the table found under the
        // target is the table itself and that is allowed. The ALTER below is then skipped, and the
        // indexes are dropped and made again under the same names.
        if (taken && target != def.name)
            return Status::error("table " + target + " exists");
        Status done = inTransaction(*statements_, [&]() -> Status {
            // The order indexes carry the table's name: they are made
            // again under the new one.
            for (const OrderDef& o : def.orders) {
                // IF EXISTS is needed because not every order has both indexes: one that is not
                // unique lacks the second, and one whose key column is unfilled has neither.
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
            // The table's name is the key that ties the four catalogue tables together, so all of
            // them must change in the same transaction. A row left under the old name would no
            // longer be found with its table.
            for (const char* sql : {"UPDATE zen_tables SET name = ?2 WHERE name = ?1;",
                                    "UPDATE zen_columns SET tbl = ?2 WHERE tbl = ?1;",
                                    "UPDATE zen_orders SET tbl = ?2 WHERE tbl = ?1;",
                                    "UPDATE zen_key_columns SET tbl = ?2 WHERE tbl = ?1;"}) {
                Status changed = runChange(*statements_, sql, {def.name, target}, "cannot rename table " + def.name);
                if (!changed)
                    return changed;
            }
            // makeTableIndexesLocked takes the index names and the row table's name from the
            // definition, so it needs one that carries the new name. The order ids stay as they
            // were.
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
        // When the table was not found def has no orders, so known stays false and the same
        // message covers both cases.
        for (const OrderDef& o : def.orders) known = known || o.id == id;
        if (!found || !known)
            return Status::error("no order " + std::to_string(id) + " in table " + std::string(table));
        Status done = inTransaction(*statements_, [&] { return dropOrderLocked(def, id); });
        forgetTables();
        return done;
    });
}

// Must run inside a transaction, since it changes catalogue rows and the row table in several
// steps. def has to be the description from before the deletes: it still tells whether the order
// had a hidden column to drop.
Status Store::dropOrderLocked(const TableDef& def, int32_t id) {
    // Both deletes ask for the table as well as the id, so an id that belongs to another table
    // removes no catalogue row.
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

// First half of adding an order with client-computed keys: it creates the order and an empty
// hidden column, marked unfilled and without indexes. The keys have to be written before
// fillKeyColumn completes the order. key is taken by value because keyColumnKind writes the
// derived storage kind into it.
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
        // The expression is stored exactly as given, not in upper case as addOrderLocked does,
        // because it may be more than a column name. The server does not evaluate it here;
        // checkNoClientKeyOn later searches it for column names.
        if (order.expression.empty())
            return Status::error("order " + order.tag + ": no key expression");
        int64_t newId = 0;
        Status inserted = insertOrderRow(*statements_, db_, def.name, order, order.expression, newId);
        if (!inserted)
            return inserted;
        // The id becomes part of the hidden column's name, and it is known only once the order row
        // is in. Returning an error at this point relies on the catalogue change to take that row
        // back.
        if (newId < 1 || newId > kMaxKeyColumnOrderId)
            return Status::error("order id " + std::to_string(newId) + " cannot number a key column");
        inserted = runChange(*statements_,
                             "INSERT INTO zen_key_columns (order_id, tbl, wire_type, key_length, encoding, filled)"
                             " VALUES (?1, ?2, ?3, ?4, ?5, 0);",
                             {newId, def.name, int64_t(key.wireType), int64_t(key.keyLength), int64_t(key.encoding)},
                             "cannot add the key column of order " + order.tag);
        if (!inserted)
            return inserted;
        // SQLite adds a NOT NULL column to a table only with a default that is not null. Rows
        // already there read as the blank value until their keys are written.
        Status altered = exec(db_, "ALTER TABLE " + rowTable(def.name) + " ADD COLUMN " +
                                       keyColumnSql(int32_t(newId)) + " " + sqlType(key.column.kind) +
                                       " NOT NULL DEFAULT " + blankSql(key.column.kind) + ";");
        if (!altered)
            return altered;
        // The id is given out after all steps have succeeded, so on an error the caller's variable
        // is unchanged. id may be null when the caller does not need it.
        if (id)
            *id = int32_t(newId);
        return Status::ok();
    });
}

// Second half of addClientKeyOrder. It computes and writes no keys: it takes the hidden column as
// filled, records that, and creates the order's indexes. Calling it before the keys are stored
// would index blanks.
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
        // def was read before the update and still says unfilled. Without this line
        // makeOrderIndexesLocked would return ok without making an index.
        def.keyColumns[size_t(col) - def.columns.size()].filled = true;
        // For a unique order this is where equal keys in existing rows come to light. The error
        // then has to undo the filled mark as well, which is why both steps belong to one
        // catalogue change.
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
        // def grows with each column added, so a name given twice in the list is refused the
        // second time, and the next position is right for every turn.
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
            // A table with 3 columns gives its next ones positions 3 and 4. This number, not the
            // column's place in the SQLite table, sets the order: a hidden key column added
            // earlier may stand between them there.
            ins.bind(2, int64_t(def.columns.size()));
            ins.bind(3, c.name);
            ins.bind(4, std::string_view(&c.kind, 1));
            ins.bind(5, int64_t(fixed ? 0 : c.length));
            ins.bind(6, int64_t(c.kind == 'N' ? c.decimals : 0));
            Status inserted = ins.done("cannot add column " + c.name);
            if (!inserted)
                return inserted;
            const char* blank = blankSql(c.kind);
            // Existing rows take the default as their value, so a new numeric or logical column
            // reads 0 and a text column reads ''. Without a default SQLite would refuse NOT NULL
            // on an added column.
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
            // Starts from the stored column and takes only length and decimals from the request.
            // The kind the caller gives is ignored, so this cannot turn one kind into another.
            ColumnDef c = def.columns[size_t(at)];
            if (c.kind != 'C' && c.kind != 'N')
                return Status::error("column " + c.name + " has a fixed length");
            c.length = given.length;
            c.decimals = c.kind == 'N' ? given.decimals : 0;
            Status good = checkColumn(c);
            // Client-computed keys stand in the way only of a real change. Asking for the size a
            // column already has passes, even when such an order reads it.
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
            // Shortening cuts the stored text, counted in characters: from length 10 to 4,
            // 'ABCDEFGH' becomes 'ABCD'. Widening touches no row. If the cut makes two values
            // equal under a unique index, as 'AB12' and 'AB13' at length 2, SQLite refuses the
            // update and the resize fails.
            if (c.kind == 'C') {
                Status cut = exec(db_, "UPDATE " + rowTable(def.name) + " SET " + rowColumn(c.name) + " = substr(" +
                                           rowColumn(c.name) + ", 1, " + std::to_string(c.length) +
                                           ") WHERE length(" + rowColumn(c.name) + ") > " +
                                           std::to_string(c.length) + ";");
                if (!cut)
                    return cut;
            }
            // Keeps def in step, so a column listed twice is compared with its new size the second
            // time.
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
    // Going from 8,2 to 6,1: 123.40 prints as 123.4 and fits. 12345 prints as 12345.0, 7
    // characters, and is too long. 123.45 is short enough but would lose a digit, which the
    // comparison of the two roundings catches. The sign and the point count towards the length,
    // and NULL is left out.
    Statement q(*statements_, "SELECT count(*) FROM " + rowTable(def.name) + " WHERE " + column +
                                  " IS NOT NULL AND (length(printf('%." + decimals + "f', " + column + ")) > " +
                                  std::to_string(to.length) + " OR round(" + column + ", " + decimals +
                                  ") <> round(" + column + ", " + std::to_string(from.decimals) + "));");
    if (!q.ok())
        return Status::error(q.error());
    // The count comes back as a single row, so the callback just keeps that number for the message
    // below.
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
        // A table must keep a column: describeTableLocked takes a name without rows in zen_columns
        // for a table that does not exist, so dropping the last one would make the table vanish
        // from view.
        if (def.columns.size() == 1)
            return Status::error("table " + def.name + " needs at least one column");
        // An order keyed directly on the column has to be dropped first. Orders with client keys
        // are judged by the names in their expression instead, in the check that follows.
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
        // The same list names the target columns and the selected ones, so both sides of the copy
        // agree whatever the order. Copying recno and deleted keeps each row's record number and
        // its deletion mark.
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
        // Each step runs only if the one before succeeded, so the old table is not dropped unless
        // its rows have been copied. The new table can take the old name only after that drop.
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
        // With columns 0 to 4 and column 1 dropped, positions 2, 3 and 4 first become -2, -3 and
        // -4. The next update then turns them into 1, 2 and 3, which closes the gap.
        if (moved)
            moved = runChange(*statements_, "UPDATE zen_columns SET pos = -pos WHERE tbl = ?1 AND pos > ?2;",
                              {def.name, int64_t(at)}, "cannot drop column " + column);
        if (moved)
            moved = runChange(*statements_, "UPDATE zen_columns SET pos = -pos - 1 WHERE tbl = ?1 AND pos < 0;",
                              {def.name}, "cannot drop column " + column);
        if (!moved)
            return moved;
        // The definition must lose the column before the indexes are made, because the index of a
        // hidden key column is counted from columns.size(). Dropping the old table freed the index
        // names, so IF NOT EXISTS does not skip them.
        def.columns.erase(def.columns.begin() + at);
        return makeTableIndexesLocked(def);
    });
}

// The opening checks that addOrderLocked and addClientKeyOrder have in common: valid tag and bag
// names, then a table that exists.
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
    // Orders added this way are keyed on exactly one plain column. A longer expression finds no
    // column and is refused; it would need addClientKeyOrder.
    if (columnIndex(def, order.expression) < 0)
        return Status::error("order " + order.tag + ": no column " + order.expression + " in table " + table);
    int64_t newId = 0;
    Status inserted = insertOrderRow(*statements_, db_, def.name, order, upper(order.expression), newId);
    if (!inserted)
        return inserted;
    // The index names contain the order's id, which the caller's definition does not have yet, so
    // a copy receives it. A unique order fails here when the existing rows already repeat a value.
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

Status Store::describeTable(std::string_view name, std::shared_ptr<const TableDef>& out) const {
    return whenOpen([&] { return describeTableLocked(name, out); });
}

Status Store::findTableLocked(std::string_view name, TableDef& out, bool& found) const {
    std::shared_ptr<const TableDef> def;
    Status read = describeTableLocked(name, def);
    // There are three outcomes: an error with found false, ok with found false for a missing
    // table, and ok with found true. out is written in the last case only.
    found = read && def;
    if (found)
        out = *def;
    return read;
}

Status Store::describeTableLocked(std::string_view name, std::shared_ptr<const TableDef>& out) const {
    // Cleared first, so every early return below, good or bad, leaves the caller with null and not
    // with an earlier table.
    out.reset();
    // A name that could not belong to a table counts as missing, not as an error. Callers that
    // pass a client's name on therefore need no check of their own.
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
    // Autocommit is on when the connection has no open transaction. A read scope counts as shared
    // although it may hold one, because its generation number tells whether its view is still the
    // current one.
    const bool shared = sqlite3_get_autocommit(db_) != 0 || inScope;
    // Taken before the catalogue is read and compared again before the result is stored. If a
    // change comes in between, the numbers differ and the description made from the older state is
    // not cached.
    const uint64_t seen = inScope ? scopeGeneration() : tablesGeneration();
    if (shared) {
        // The lock covers the lookup alone, not the queries below. out shares ownership of the
        // cached description, so it stays valid even if the entry is removed from the cache
        // meanwhile.
        std::lock_guard<std::mutex> cache(tablesMutex_);
        auto cached = tables_.find(key);
        if (seen == tablesGeneration_ && cached != tables_.end()) {
            out = cached->second;
            return Status::ok();
        }
    }
    auto made = std::make_shared<TableDef>();
    TableDef& def = *made;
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
            // A kind that is empty or longer than one character becomes '?', which checkColumn
            // refuses as unknown.
            c.kind = kind.size() == 1 ? kind[0] : '?';
            const int64_t length = q.integer(3), decimals = q.integer(4);
            // The range is tested on the 64-bit value before it is narrowed, so a huge number
            // cannot wrap into a plausible length. Both 70000 and -5 become -1.
            c.length = length >= 0 && length <= kMaxStoredColumnLength ? int(length) : -1;
            c.decimals = decimals >= 0 && decimals <= kMaxStoredColumnLength ? int(decimals) : -1;
            Status usable = checkColumn(c);
            // checkColumn does not look at the length of a date or logical column, so the -1 marks
            // are tested here too. The first damaged row supplies the message; later ones do not
            // replace it.
            if (damaged.empty() && (!usable || c.length < 0 || c.decimals < 0))
                damaged = usable ? "column " + c.name + ": invalid length or decimals" : usable.message();
            def.columns.push_back(std::move(c));
        });
        if (!read)
            return read;
        if (!damaged.empty())
            return Status::error("table " + key + " has a damaged catalogue row: " + damaged);
    }
    // No columns means no such table: out is still null and the status is ok. This absence is not
    // cached, so the next request asks the catalogue again.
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
        // The id still at 0 means that the query returned no row: the column rows have lost the
        // zen_tables row they belong to.
        if (def.id == 0)
            return Status::error("table " + key + " has columns but no catalogue row");
    }
    {
        // Must be read before the key columns, because the block after this one looks through
        // these orders to mark the ones whose keys the client computes.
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
            // The storage kind is not kept in the catalogue but derived again from wire type,
            // length and encoding. Changing keyColumnKind would therefore also change how the
            // hidden columns of existing tables are understood. One bad row is enough to fail the
            // table.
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
        // Two threads can get here with the same table after both missed the cache. The later one
        // replaces the entry with an equal description, and holders of the earlier one keep
        // theirs. The cache takes its own reference before made is moved out below.
        std::lock_guard<std::mutex> cache(tablesMutex_);
        if (seen == tablesGeneration_)
            tables_[key] = made;
    }
    out = std::move(made);
    return Status::ok();
}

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
        // tbl_name is the table an index belongs to, so the same query serves both cases: with
        // type index it lists the indexes on the row table, with type table the row table itself.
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
                // For table items, x_items_12 leaves 12, which is compared as text with the ids of
                // the known orders. A name with anything else after the prefix matches no order;
                // such an entry is still listed, without an order id from here.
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
        // ANALYZE gathers the statistics SQLite's query planner uses, while REINDEX rebuilds the
        // indexes from the rows. Given a table's name, either one covers all of its indexes. A
        // missing table was reported above through found with an ok status.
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
        // Unlike maintainTable, which reports a missing table through found, this treats a missing
        // table or order as an error.
        const OrderDef* order = nullptr;
        for (const OrderDef& o : def.orders)
            if (o.id == id)
                order = &o;
        if (!found || !order)
            return Status::error("no order " + std::to_string(id) + " in table " + std::string(table));
        const char* verb = statistics ? "ANALYZE " : "REINDEX ";
        Status done = exec(db_, verb + orderIndex(def.name, id) + ";");
        // A unique order has two indexes, and each must be named in a statement of its own. The
        // second is tried only if the first succeeded.
        if (done && order->unique)
            done = exec(db_, verb + uniqueIndex(def.name, id) + ";");
        return done;
    });
}

} // namespace devsrv
