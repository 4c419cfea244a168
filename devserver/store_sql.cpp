// The store's runner of client SQL statements (see Store::runSql in
// store.h). The statement's text is the client's own SQL; every value it
// uses arrives as a bound parameter, never as part of the text.
#include <sqlite3.h>

#include <memory>

#include "devserver/store.h"

namespace devsrv {
namespace {

struct FinalizeStatement {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// Carries a result cell over by the type SQLite reports for this row's value, not by a declared
// column type. Text and blob both become Text with their bytes as they are; NULL falls to the
// default case and keeps the Null kind.
SqlValue columnValue(sqlite3_stmt* stmt, int i) {
    SqlValue v;
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        v.kind = SqlValue::Kind::Integer;
        v.integer = sqlite3_column_int64(stmt, i);
        break;
    case SQLITE_FLOAT:
        v.kind = SqlValue::Kind::Real;
        v.real = sqlite3_column_double(stmt, i);
        break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        v.kind = SqlValue::Kind::Text;
        // The blob call comes before the byte count, so that the length belongs to the form just
        // fetched. A zero-length blob gives a null pointer, which leaves the text empty.
        const void* p = sqlite3_column_blob(stmt, i);
        const int n = sqlite3_column_bytes(stmt, i);
        if (p && n > 0) v.text.assign(static_cast<const char*>(p), size_t(n));
        break;
    }
    default:
        break;
    }
    return v;
}

} // namespace

Status Store::runSql(const std::string& sql, const std::vector<SqlValue>& params, SqlOutcome& out,
                     bool prepareOnly, size_t maxRows) {
    // Through whenOpen: inside a session's transaction the statement runs
    // on that session's connection.
    return whenOpenCall([&] { return runSqlLocked(sql, params, out, prepareOnly, maxRows); });
}

Status Store::runSqlLocked(const std::string& sql, const std::vector<SqlValue>& params, SqlOutcome& out,
                           bool prepareOnly, size_t maxRows) {
    out = SqlOutcome{};
    // A statement that opens or ends a transaction would do so for every
    // session that shares the connection: transactions go through their
    // own requests. Such a statement is undone and answered as an error.
    const bool autocommitBefore = sqlite3_get_autocommit(db_) != 0;
    // Declared before the statement, so it is destroyed after it: a ROLLBACK runs once the
    // client's statement is finalised. It compares autocommit with the state before the call,
    // which shows a BEGIN or SAVEPOINT whichever return is taken.
    struct TransactionGuard {
        sqlite3* db;
        bool autocommitBefore;
        SqlOutcome& out;
        ~TransactionGuard() {
            if ((sqlite3_get_autocommit(db) != 0) == autocommitBefore)
                return;
            if (autocommitBefore)
                sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            // Columns or rows already gathered are discarded, so the answer carries the error
            // alone.
            out = SqlOutcome{};
            out.errorCode = SQLITE_MISUSE;
            out.errorText = "transactions are begun and ended by their own requests";
        }
    } guard{db_, autocommitBefore, out};
    // Reads the connection's last error, so it must run before another SQLite call on the same
    // handle replaces it. The Status is success; the failure travels in out, beside any rows read
    // before it.
    auto fail = [&] {
        out.errorCode = sqlite3_errcode(db_);
        out.errorText = sqlite3_errmsg(db_);
        return Status::ok();
    };
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &raw, &tail) != SQLITE_OK)
        return fail();
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> stmt(raw);
    // SQLite compiles blank text or a lone comment successfully to a null statement.
    if (!stmt) {
        out.errorCode = SQLITE_MISUSE;
        out.errorText = "the statement is empty";
        return Status::ok();
    }
    // Compilation stops after the first statement and tail points at the rest. "SELECT 1; ;"
    // passes, while "SELECT 1; SELECT 2" is refused before either has run.
    for (const char* p = tail; p && *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') {
            out.errorCode = SQLITE_MISUSE;
            out.errorText = "one statement at a time";
            return Status::ok();
        }
    }
    const int columns = sqlite3_column_count(stmt.get());
    out.yieldsRows = columns > 0;
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt.get(), i);
        out.columns.emplace_back(name ? name : "");
    }
    if (prepareOnly)
        return Status::ok();
    // SQLite reports the highest parameter number, not the number of uses: a statement with only
    // ?3 expects three values.
    const int expected = sqlite3_bind_parameter_count(stmt.get());
    if (size_t(expected) != params.size()) {
        out.errorCode = SQLITE_RANGE;
        out.errorText = "the statement has " + std::to_string(expected) + " parameters, " +
                        std::to_string(params.size()) + " given";
        return Status::ok();
    }
    for (size_t i = 0; i < params.size(); ++i) {
        const SqlValue& v = params[i];
        const int at = int(i) + 1;
        int rc = SQLITE_OK;
        switch (v.kind) {
        case SqlValue::Kind::Null: rc = sqlite3_bind_null(stmt.get(), at); break;
        case SqlValue::Kind::Integer: rc = sqlite3_bind_int64(stmt.get(), at, v.integer); break;
        case SqlValue::Kind::Real: rc = sqlite3_bind_double(stmt.get(), at, v.real); break;
        case SqlValue::Kind::Text:
            rc = sqlite3_bind_text(stmt.get(), at, v.text.data(), int(v.text.size()), SQLITE_TRANSIENT);
            break;
        }
        if (rc != SQLITE_OK)
            return fail();
    }
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            return fail();
        // Checked after a row has been fetched: with maxRows 2 and five result rows, the third
        // step ends the loop and two rows are kept.
        if (out.rows.size() >= maxRows)
            break;
        std::vector<SqlValue> row;
        for (int i = 0; i < columns; ++i) row.push_back(columnValue(stmt.get(), i));
        out.rows.push_back(std::move(row));
    }
    // A query leaves SQLite's counter at the last insert, update or delete, so a statement with
    // result columns reports 0 instead.
    out.changes = out.yieldsRows ? 0 : sqlite3_changes64(db_);
    return Status::ok();
}

} // namespace devsrv
