// The store's own helpers, shared by the files of the store layer
// (store.cpp, store_catalogue.cpp, store_rows.cpp, store_sample.cpp) and by
// no one else: the quoted SQL names of a table's row table and columns,
// the prepared statement and the cache it comes from, running SQL text and
// a transaction, and the bodies of the store's guards (whenOpen,
// whenWritable, changeCatalogue), which every store file uses. The store's
// API is store.h; nothing here is part of it.
#pragma once

#include "devserver/store.h"

#include <sqlite3.h>

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace devsrv {

// The prepared statements of one connection by their SQL text, each kept
// for the next use of the same text. Used by one thread at a time (the
// shared connection's under the store's mutex, a session's by its thread).
struct StatementCache {
    static constexpr size_t kMaxKept = 256;
    struct Entry {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false; // a Statement holds it now
    };
    // Looked up by any text, without making a string of it.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    sqlite3* db = nullptr;
    std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> kept;
    ~StatementCache() { clear(); }
    // Only while no Statement of this cache lives.
    void clear() {
        for (auto& entry : kept)
            sqlite3_finalize(entry.second.stmt);
        kept.clear();
    }
};

namespace detail {

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The quoted SQL names of a table's row table and of a column; only for
// names that passed isValidName, so no quote can occur inside.
inline std::string rowTable(const std::string& table) { return "\"t_" + lower(table) + "\""; }
inline std::string rowColumn(const std::string& column) { return "\"c_" + upper(column) + "\""; }
// The quoted SQL name of the hidden key column of order id (a number).
inline std::string keyColumnSql(int32_t id) { return "\"k_" + std::to_string(id) + "\""; }

// The quoted SQL name of the column at index i of a table's rows (columnAt).
inline std::string sqlColumnAt(const TableDef& def, size_t i) {
    if (i < def.columns.size())
        return rowColumn(def.columns[i].name);
    return keyColumnSql(def.keyColumns[i - def.columns.size()].orderId);
}

// One prepared statement: taken from the cache, or prepared and kept
// there, and given back reset, without its bindings, on every way out. A
// text whose statement is in use already (or that finds the cache full)
// gets one of its own, finalised at the end.
class Statement {
public:
    Statement(StatementCache& cache, std::string_view sql) : db_(cache.db) {
        auto it = cache.kept.find(sql);
        if (it != cache.kept.end() && !it->second.inUse) {
            entry_ = &it->second;
            entry_->inUse = true;
            stmt_ = entry_->stmt;
            rc_ = SQLITE_OK;
            return;
        }
        rc_ = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
        if (rc_ == SQLITE_OK && stmt_ && it == cache.kept.end() && cache.kept.size() < StatementCache::kMaxKept) {
            // Elements of the map stay where they are while it grows.
            entry_ = &cache.kept.emplace(std::string(sql), StatementCache::Entry{stmt_, true}).first->second;
        }
    }
    ~Statement() {
        if (!stmt_)
            return;
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        if (entry_)
            entry_->inUse = false;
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
    sqlite3* db_;
    StatementCache::Entry* entry_ = nullptr; // null: a statement of its own
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

inline Status exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    if (rc == SQLITE_OK)
        return Status::ok();
    std::string why = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return Status::error(why);
}

// Runs one statement of the store's own fixed text (BEGIN, COMMIT,
// SAVEPOINT and the like) through the cache: prepared once per connection.
inline Status execCached(StatementCache& cache, const char* sql) {
    Statement s(cache, sql);
    if (!s.ok() || s.step() != SQLITE_DONE)
        return Status::error(s.error());
    return Status::ok();
}

// Runs body inside one transaction on the cache's connection: committed
// when it succeeds, rolled back otherwise.
template <class Body> Status inTransaction(StatementCache& cache, Body body) {
    // Inside a session's own transaction the body is a savepoint of it.
    if (!sqlite3_get_autocommit(cache.db)) {
        Status begun = execCached(cache, "SAVEPOINT store_step;");
        if (!begun)
            return begun;
        Status done = body();
        if (!done)
            execCached(cache, "ROLLBACK TO store_step;");
        execCached(cache, "RELEASE store_step;");
        return done;
    }
    Status begun = execCached(cache, "BEGIN IMMEDIATE;");
    if (!begun)
        return begun;
    Status done = body();
    if (!done) {
        execCached(cache, "ROLLBACK;");
        return done;
    }
    Status committed = execCached(cache, "COMMIT;");
    if (!committed)
        execCached(cache, "ROLLBACK;");
    return committed;
}

} // namespace detail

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

template <class Body> Status Store::whenWritable(Body body) {
    return whenOpen([&] {
        if (readScopes() > 0)
            return Status::error("the store cannot change inside a read scope");
        return body();
    });
}

template <class Body> Status Store::changeCatalogue(Body body) {
    return whenWritable([&] {
        Status done = detail::inTransaction(*statements_, body);
        forgetTables();
        return done;
    });
}

} // namespace devsrv
