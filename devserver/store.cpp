// The local server's SQLite store (see store.h): its connections. This
// file opens and closes the store's file and its shared connection, holds
// the read scopes, and opens the sessions' own connections and chooses,
// per thread, the connection (and statement cache) a call runs on; the
// clean connections of ended sessions wait in a small pool for the next
// session, their statements prepared. What the store keeps is read and
// changed in store_catalogue.cpp (tables, orders, columns), store_rows.cpp
// (rows) and store_sql.cpp (client SQL).
#include "devserver/store.h"

#include "devserver/sql_guard.h"
#include "devserver/store_internal.h"

#include <sqlite3.h>

namespace devsrv {

using namespace detail;

namespace {

// Run as one script at each open; IF NOT EXISTS leaves tables already there untouched. The row
// tables hold only data, so a table's description lives here: pos orders the columns, and the
// UNIQUE clauses refuse a second column of one name or a second tag within one bag. The same tag
// may occur in two bags. Nothing here switches on SQLite's foreign key checks, so the methods that
// drop or rename a table change all four catalogue tables themselves.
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

} // namespace

Store::Store() = default;

Store::~Store() { close(); }

namespace {
// The session connection of the calling thread's SessionScope, if any.
thread_local SessionConnection* tlSessionConnection = nullptr;
} // namespace

// whenOpen is a template defined in this source file and can only be instantiated here; this form
// takes any callable through std::function for use elsewhere.
Status Store::whenOpenCall(const std::function<Status()>& body) const { return whenOpen(body); }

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
    ++openCount_;
    open_ = true;
    return Status::ok();
}

void Store::close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (db_.shared()) {
        open_ = false;
        // A session ending from now on closes its connection itself.
        std::vector<std::unique_ptr<SessionConnection>> idle;
        {
            std::lock_guard<std::mutex> pool(idleMutex_);
            idle.swap(idleConnections_);
        }
        idle.clear();
        statements_->clear();
        forgetTables();
        sqlite3_close(db_.shared());
        db_ = nullptr;
    }
}

bool Store::isOpen() const { return open_.load(); }

// The version of the library in use at run time, which can differ from the header this was
// compiled with.
std::string Store::engineVersion() { return sqlite3_libversion(); }

void Store::configureEngine() { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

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
    {
        // An ended session's connection first: its schema is read and its
        // statements are prepared already.
        std::lock_guard<std::mutex> pool(idleMutex_);
        if (!idleConnections_.empty()) {
            out = std::move(idleConnections_.back());
            idleConnections_.pop_back();
            return Status::ok();
        }
    }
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
    connection->storeOpening_ = openCount_.load();
    out = std::move(connection);
    return Status::ok();
}

namespace {
// True when nothing of its last session is left on the connection: no
// transaction, not even the read of a statement not yet reset.
bool isIdle(sqlite3* db) {
    if (sqlite3_txn_state(db, nullptr) != SQLITE_TXN_NONE)
        return false;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
        if (sqlite3_stmt_busy(s))
            return false;
    return true;
}
} // namespace

void Store::releaseSessionConnection(std::unique_ptr<SessionConnection> connection) {
    if (!connection || !connection->db_ || connection->ranClientSql_ || connection->readScopes_ != 0 ||
        !isIdle(connection->db_))
        return; // closed here, which rolls back whatever is open
    connection->scopeBegun_ = false;
    std::lock_guard<std::mutex> pool(idleMutex_);
    // Checked under the pool's lock: close() empties the pool after it
    // marks the store closed, so nothing is kept past it.
    if (!open_.load() || connection->storeOpening_ != openCount_.load() ||
        idleConnections_.size() >= kMaxIdleSessionConnections)
        return;
    idleConnections_.push_back(std::move(connection));
}

size_t Store::idleSessionConnections() const {
    std::lock_guard<std::mutex> pool(idleMutex_);
    return idleConnections_.size();
}

Status Store::execOnSession(SessionConnection& connection, const char* sql) {
    if (!connection.db_)
        return Status::error("the session has no connection");
    Status done = execCached(*connection.statements_, sql);
    // A transaction's end makes its catalogue changes everyone's (commit)
    // or takes them back (rollback): descriptions read before are stale.
    forgetTables();
    return done;
}

bool Store::onSessionConnection() { return tlSessionConnection && tlSessionConnection->db_; }

void Store::markClientSql() {
    if (onSessionConnection())
        tlSessionConnection->ranClientSql_ = true;
}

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

// Applies to the calling thread only, and does not own the connection, which has to outlive the
// scope. The previous value is kept so that scopes can nest; a null connection sends the calls
// inside it to the shared one.
Store::SessionScope::SessionScope(SessionConnection* connection) : previous_(tlSessionConnection) {
    tlSessionConnection = connection;
}

Store::SessionScope::~SessionScope() { tlSessionConnection = previous_; }

} // namespace devsrv
