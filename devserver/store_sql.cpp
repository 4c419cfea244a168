// The store's runner of client SQL statements (see Store::runSql in
// store.h). The statement's text is the client's own SQL; every value it
// uses arrives as a bound parameter, never as part of the text. It runs
// inside the bounds of sql_guard.h, on the connection of the call (the
// session's own inside its transaction).
#include <sqlite3.h>

#include <memory>

#include "devserver/sql_guard.h"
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
                     const SqlRun& how) {
    // Through whenOpen: inside a session's transaction the statement runs
    // on that session's connection.
    return whenOpenCall([&] {
        Status done = runSqlLocked(sql, params, out, how);
        // A transaction SQLite ended may have held catalogue changes.
        if (out.transactionEnded)
            forgetTables();
        return done;
    });
}

Status Store::runSqlLocked(const std::string& sql, const std::vector<SqlValue>& params, SqlOutcome& out,
                           const SqlRun& how) {
    out = SqlOutcome{};
    // What the statement leaves on a session's connection (a TEMP table,
    // say) must not reach another session.
    markClientSql();
    // The guard refuses the statements that open or end a transaction.
    // What SQLite still does on its own is seen here: a transaction it
    // ended (a conflict clause ROLLBACK, an interrupted change) is reported
    // to the caller, and one it opened (never expected) is undone and
    // answered as an error, as it would be for every session that shares
    // the connection.
    const bool autocommitBefore = sqlite3_get_autocommit(db_) != 0;
    struct TransactionGuard {
        sqlite3* db;
        bool autocommitBefore;
        SqlOutcome& out;
        ~TransactionGuard() {
            if ((sqlite3_get_autocommit(db) != 0) == autocommitBefore)
                return;
            if (!autocommitBefore) {
                out.transactionEnded = true;
                out.changes = 0;
                if (!out.errorCode) {
                    out.errorCode = SQLITE_ABORT;
                    out.errorText = "the statement ended the transaction";
                }
                return;
            }
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            out = SqlOutcome{};
            out.errorCode = SQLITE_MISUSE;
            out.errorText = "transactions are begun and ended by their own requests";
        }
    } transaction{db_, autocommitBefore, out};
    ClientSqlBounds bounds;
    bounds.timeLimit = how.timeLimit;
    bounds.maxValueBytes = how.maxBytes == SIZE_MAX ? 0 : how.maxBytes;
    // Lives longer than the statement: the statement is finalised inside it.
    const ClientSqlGuard guard(db_, bounds);
    auto fail = [&] {
        out.errorCode = sqlite3_errcode(db_);
        out.errorText = sqlite3_errmsg(db_);
        // A refusal fails the statement, with SQLite's words for it
        // (SQLITE_AUTH or SQLITE_ERROR); the guard's say why.
        if (!guard.refusal().empty())
            out.errorText = guard.refusal();
        if ((out.errorCode & 0xFF) == SQLITE_INTERRUPT && guard.timedOut())
            out.errorText = guard.timeOutText();
        out.rows.clear();
        return Status::ok();
    };
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &raw, &tail) != SQLITE_OK)
        return fail();
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> stmt(raw);
    if (!stmt) {
        out.errorCode = SQLITE_MISUSE;
        out.errorText = "the statement is empty";
        return Status::ok();
    }
    for (const char* p = tail; p && *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') {
            out.errorCode = SQLITE_MISUSE;
            out.errorText = "one statement at a time";
            return Status::ok();
        }
    }
    if (how.readOnly && !sqlite3_stmt_readonly(stmt.get())) {
        out.errorCode = SQLITE_READONLY;
        out.errorText = "a query must not change the database";
        return Status::ok();
    }
    const int columns = sqlite3_column_count(stmt.get());
    out.yieldsRows = columns > 0;
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt.get(), i);
        out.columns.emplace_back(name ? name : "");
    }
    if (how.prepareOnly)
        return Status::ok();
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
    // The statement's own count: sqlite3_changes keeps the count of the
    // last insert, update or delete of the connection, whichever statement
    // that was; only when this one changed rows is it this one's.
    const int64_t changedBefore = sqlite3_total_changes64(db_);
    size_t keptBytes = 0;
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            return fail();
        if (how.keep == SqlRun::Keep::None)
            continue;
        std::vector<SqlValue> row;
        row.reserve(size_t(columns));
        for (int i = 0; i < columns; ++i) {
            row.push_back(columnValue(stmt.get(), i));
            keptBytes += sizeof(SqlValue) + row.back().text.size();
        }
        keptBytes += sizeof row;
        out.rows.push_back(std::move(row));
        if (how.keep == SqlRun::Keep::First)
            break;
        if (keptBytes > how.maxBytes) {
            out.rows.clear();
            out.errorCode = SQLITE_TOOBIG;
            out.errorText = "the result of the query is larger than the " + std::to_string(how.maxBytes) +
                            " bytes the server keeps for one query";
            return Status::ok();
        }
    }
    if (sqlite3_total_changes64(db_) != changedBefore)
        out.changes = sqlite3_changes64(db_);
    return Status::ok();
}

} // namespace devsrv
