// The local server's table store: one SQLite database, a file or an
// in-memory database (":memory:"), shared by every session of the server.
//
// For now the store only opens and closes the database; the tables and the
// operations on them come with the table requests. Every use of the
// database goes through this class, under its mutex, so the sessions'
// threads never use the SQLite handle at the same time.
#pragma once

#include <mutex>
#include <string>

#include "devserver/status.h"

struct sqlite3;

namespace devsrv {

inline constexpr const char* kInMemoryDatabase = ":memory:";

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (creating when missing) the database file at path, or an
    // in-memory database for ":memory:". The path is taken as a file name
    // only, never as a URI.
    Status open(const std::string& path);
    void close();
    bool isOpen() const;
    const std::string& path() const { return path_; }

    // The version of the SQLite library, e.g. "3.40.1".
    static std::string engineVersion();

private:
    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::string path_;
};

} // namespace devsrv
