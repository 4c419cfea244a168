// The store's rows (see store.h): appending, counting, reading by record
// number, in record-number order or along an order (with its scope and
// filter, batch by batch), and updating the rows of a table. A row's
// values run in the order of the table's columns, then its hidden key
// columns; every value travels as a bound parameter. The descriptions the
// rows are read with come from store_catalogue.cpp.
#include "devserver/store.h"

#include "devserver/store_internal.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>

namespace devsrv {

using namespace detail;

namespace {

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

} // namespace

Status Store::appendRow(const std::string& table, const std::vector<CellValue>& values, bool deleted,
                        int64_t* recno) {
    return whenWritable([&] { return appendRowLocked(table, values, deleted, recno); });
}

Status Store::appendRows(const std::string& table, const std::vector<RowData>& rows, int64_t* lastRecno) {
    return whenWritable([&] {
        return inTransaction(*statements_, [&]() -> Status {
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
    std::shared_ptr<const TableDef> described;
    Status read = requireTableLocked(table, values.size(), described);
    if (!read)
        return read;
    const TableDef& def = *described;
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
    std::shared_ptr<const TableDef> described;
    Status read = requireTableLocked(table, described);
    if (!read)
        return read;
    const TableDef& def = *described;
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
    std::shared_ptr<const TableDef> described;
    Status read = requireTableLocked(table, described);
    if (!read)
        return read;
    const TableDef& def = *described;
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
    std::shared_ptr<const TableDef> described;
    Status read = requireTableLocked(table, described);
    if (!read)
        return read;
    const TableDef& def = *described;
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
                          int64_t* recordCount, bool* rowBefore) const {
    return whenOpen([&] {
        return readOrderedLocked(table, order, from, inclusive, dir, skip, limit, out, recordCount, rowBefore);
    });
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
                                std::vector<RowData>& out, int64_t* recordCount, bool* rowBefore) const {
    // Whatever way this returns, out holds the rows read and no others.
    size_t used = 0;
    struct Trim {
        std::vector<RowData>& rows;
        const size_t& used;
        ~Trim() { rows.resize(used); }
    } trim{out, used};
    std::shared_ptr<const TableDef> described;
    Status read = requireTableLocked(table, described);
    if (!read)
        return read;
    const TableDef& def = *described;
    const ColumnDef* key = columnAt(def, order.keyColumn);
    if (order.keyColumn >= 0 && !key)
        return Status::error("table " + def.name + " has no column " + std::to_string(order.keyColumn));
    const bool ascending = (dir == Direction::Forward) != order.descending;
    const std::string keySql = key ? sqlColumnAt(def, size_t(order.keyColumn)) : std::string();
    const std::string rowsSql = rowTable(def.name);
    // The rows of the order: the conditions besides the place, the same
    // for the rows read and for the row before the place.
    std::string conditions;
    if (order.hideDeleted)
        conditions += " AND deleted = 0";
    FilterBinds binds;
    if (order.filter) {
        conditions += " AND ";
        if (!filterSql(def, *order.filter, binds, conditions))
            return Status::error("the filter names no column of " + def.name);
    }
    if (key && (order.scopeTop || order.scopeBottom)) {
        std::string col = "COALESCE(";
        col += keySql;
        col += key->kind == 'N' ? ", 0)" : ", '')";
        if (order.scopeTop) {
            conditions += " AND ";
            conditions += col;
            conditions += " >= ";
            conditions += binds.next(key->kind, *order.scopeTop);
        }
        if (order.scopeBottom) {
            const std::string v = binds.next(key->kind, *order.scopeBottom);
            conditions += key->kind == 'C' ? " AND (" + col + " <= " + v + " OR " + bytePrefixSql(col, v) + ")"
                                           : " AND " + col + " <= " + v;
        }
    }
    // The place compared with op: the key column and the record number as
    // a pair, in the direction the SQL order runs.
    auto placeSql = [&](std::string& sql, const char* op) {
        if (key) {
            sql += " AND (";
            sql += keySql;
            sql += ", recno) ";
            sql += op;
            sql += " (?1, ?2)";
        } else {
            sql += " AND recno ";
            sql += op;
            sql += " ?2";
        }
    };
    // The record count and the row before the place ride as more columns:
    // subqueries that do not depend on the row, evaluated once.
    const bool askBefore = rowBefore && from;
    std::string extra;
    if (recordCount) {
        extra += "(SELECT COALESCE(MAX(recno), 0) FROM ";
        extra += rowsSql;
        extra += ")";
    }
    if (askBefore) {
        if (!extra.empty())
            extra += ", ";
        extra += "EXISTS (SELECT 1 FROM ";
        extra += rowsSql;
        extra += " WHERE 1";
        extra += conditions;
        placeSql(extra, ascending ? "<" : ">");
        extra += ")";
    }
    std::string sql = rowSelect(def, extra);
    sql += " WHERE 1";
    sql += conditions;
    if (from)
        placeSql(sql, ascending ? (inclusive ? ">=" : ">") : (inclusive ? "<=" : "<"));
    const char* way = ascending ? " ASC" : " DESC";
    sql += " ORDER BY ";
    if (key) {
        sql += keySql;
        sql += way;
        sql += ", ";
    }
    sql += "recno";
    sql += way;
    sql += " LIMIT ?3 OFFSET ?4;";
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
    // The record count and the row before ride with every row, behind its
    // columns.
    const int countAt = int(def.columns.size() + def.keyColumns.size() + 2);
    const int beforeAt = countAt + (recordCount ? 1 : 0);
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
        if (askBefore && used == 0)
            *rowBefore = q.integer(beforeAt) != 0;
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
    std::shared_ptr<const TableDef> described;
    Status read = requireTableLocked(table, values.size(), described);
    if (!read)
        return read;
    const TableDef& def = *described;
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

} // namespace devsrv
