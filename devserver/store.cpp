// The local server's SQLite store (see store.h).
#include "devserver/store.h"

#include <sqlite3.h>

namespace devsrv {

Store::~Store() { close(); }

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
    // Touch the file so that a file that is not a database is reported now,
    // not at the first table request.
    char* err = nullptr;
    rc = sqlite3_exec(db, "PRAGMA schema_version;", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string why = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        sqlite3_close(db);
        return Status::error("cannot open the database " + path + ": " + why);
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

std::string Store::engineVersion() { return sqlite3_libversion(); }

} // namespace devsrv
