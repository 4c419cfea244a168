// The bounds of a client's SQL statement on one SQLite connection. Client
// SQL is the client's own text: it may read and change the tables of the
// server's database, but it stays inside that database and leaves the
// server's bookkeeping alone. SQLite's own means keep it there, never an
// inspection of the text:
//
//  - every connection runs in defensive mode (no writable_schema, no
//    writes to the schema or shadow tables) and cannot load extensions
//    (hardenConnection);
//  - while a ClientSqlGuard lives on a connection, no database can be
//    attached (the limit on attached databases is 0, which also stops
//    VACUUM INTO), and an authorizer refuses: ATTACH and DETACH; the
//    statements that begin or end a transaction (BEGIN, COMMIT, ROLLBACK,
//    SAVEPOINT, RELEASE: a session's transactions go through their own
//    requests); every PRAGMA but a few that only read; load_extension;
//    triggers (their bodies would later run as the server's own
//    statements); and every change of the catalogue tables zen_*, of the
//    layout of a row table t_* and of its hidden key columns k_*;
//  - a statement that runs past its time limit is interrupted (SQLite's
//    progress handler), and no single text or blob it makes may be longer
//    than its memory bound.
// The guard is taken around the prepare and the steps of one client
// statement, which is finalised before the guard ends; the server's own
// statements on the same connection run without it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

struct sqlite3;

namespace devsrv {

// Defensive mode on and extension loading off for a connection of the
// store, shared or a session's own.
void hardenConnection(sqlite3* db);

struct ClientSqlBounds {
    // The longest a statement may run (prepare and steps); zero: no limit.
    std::chrono::milliseconds timeLimit{0};
    // The largest text or blob the statement may make, in bytes (0: SQLite's own).
    size_t maxValueBytes = 0;
};

class ClientSqlGuard {
public:
    ClientSqlGuard(sqlite3* db, const ClientSqlBounds& bounds);
    ~ClientSqlGuard();
    ClientSqlGuard(const ClientSqlGuard&) = delete;
    ClientSqlGuard& operator=(const ClientSqlGuard&) = delete;

    // Why the authorizer refused the statement; empty when it did not.
    const std::string& refusal() const { return refusal_; }
    // True when the statement was interrupted for its time limit.
    bool timedOut() const { return timedOut_; }
    // The text answered for an interrupted statement.
    std::string timeOutText() const;

private:
    static int authorize(void* self, int action, const char* a, const char* b, const char* db, const char* trigger);
    static int progress(void* self);
    int decide(int action, const char* a, const char* b);
    int refuse(std::string why);

    sqlite3* db_;
    ClientSqlBounds bounds_;
    std::chrono::steady_clock::time_point deadline_;
    int attachedBefore_ = 0;
    int lengthBefore_ = 0;
    std::string refusal_;
    bool timedOut_ = false;
};

} // namespace devsrv
