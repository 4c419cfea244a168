// The bounds of a client's SQL statement (see sql_guard.h).
#include "devserver/sql_guard.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string_view>

namespace devsrv {
namespace {

// How often (in SQLite's virtual machine steps) the time limit is checked.
constexpr int kProgressSteps = 1000;

bool hasPrefix(const char* name, std::string_view prefix) {
    if (!name)
        return false;
    const std::string_view n(name);
    if (n.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(n[i])) != prefix[i])
            return false;
    return true;
}

bool sameName(const char* name, std::string_view other) {
    return name && std::string_view(name).size() == other.size() && hasPrefix(name, other);
}

// The catalogue tables of the server; row tables and their hidden key columns.
bool catalogueTable(const char* name) { return hasPrefix(name, "zen_"); }
bool rowTable(const char* name) { return hasPrefix(name, "t_"); }
bool keyColumn(const char* name) { return hasPrefix(name, "k_"); }

// PRAGMAs that only describe the database and change nothing, whatever
// their argument (a table or index name).
constexpr std::string_view kDescribingPragmas[] = {
    "table_info",   "table_xinfo",   "table_list",    "index_list",    "index_info",
    "index_xinfo",  "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check",
    "collation_list", "function_list", "module_list", "pragma_list",   "compile_options",
};
// Settings whose value may be read (the PRAGMA without a value), never set.
constexpr std::string_view kReadablePragmas[] = {
    "user_version", "schema_version", "application_id", "encoding",     "page_size",
    "page_count",   "freelist_count", "data_version",   "foreign_keys", "journal_mode",
    "auto_vacuum",  "case_sensitive_like",
};

bool listed(const char* name, const std::string_view* begin, const std::string_view* end) {
    return std::any_of(begin, end, [&](std::string_view p) { return sameName(name, p); });
}

} // namespace

void hardenConnection(sqlite3* db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

ClientSqlGuard::ClientSqlGuard(sqlite3* db, const ClientSqlBounds& bounds) : db_(db), bounds_(bounds) {
    attachedBefore_ = sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    lengthBefore_ = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1);
    if (bounds_.maxValueBytes > 0)
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH,
                      int(std::min<size_t>(bounds_.maxValueBytes, size_t(lengthBefore_))));
    sqlite3_set_authorizer(db_, &ClientSqlGuard::authorize, this);
    if (bounds_.timeLimit.count() > 0) {
        deadline_ = std::chrono::steady_clock::now() + bounds_.timeLimit;
        sqlite3_progress_handler(db_, kProgressSteps, &ClientSqlGuard::progress, this);
    }
}

ClientSqlGuard::~ClientSqlGuard() {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, lengthBefore_);
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, attachedBefore_);
}

std::string ClientSqlGuard::timeOutText() const {
    const auto ms = bounds_.timeLimit.count();
    const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return "the statement ran past the time limit of " + limit + " and was interrupted";
}

int ClientSqlGuard::authorize(void* self, int action, const char* a, const char* b, const char*, const char*) {
    return static_cast<ClientSqlGuard*>(self)->decide(action, a, b);
}

int ClientSqlGuard::progress(void* self) {
    auto* guard = static_cast<ClientSqlGuard*>(self);
    if (std::chrono::steady_clock::now() < guard->deadline_)
        return 0;
    guard->timedOut_ = true;
    return 1;
}

int ClientSqlGuard::refuse(std::string why) {
    if (refusal_.empty())
        refusal_ = std::move(why);
    return SQLITE_DENY;
}

int ClientSqlGuard::decide(int action, const char* a, const char* b) {
    const std::string first = a ? a : "";
    switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
        // VACUUM INTO attaches its target too.
        return refuse("client SQL cannot attach, detach or write other database files");
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
        return refuse("transactions are begun and ended by their own requests");
    case SQLITE_PRAGMA:
        if (listed(a, std::begin(kDescribingPragmas), std::end(kDescribingPragmas)) ||
            (!b && listed(a, std::begin(kReadablePragmas), std::end(kReadablePragmas))))
            return SQLITE_OK;
        return refuse("the PRAGMA " + first + (b ? " with a value" : "") + " is not allowed for client SQL");
    case SQLITE_FUNCTION:
        if (sameName(b, "load_extension"))
            return refuse("client SQL cannot load extensions");
        return SQLITE_OK;
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
        // A trigger's body would run later inside the server's own statements.
        return refuse("client SQL cannot create triggers");
    case SQLITE_INSERT:
    case SQLITE_DELETE:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
        if (catalogueTable(a))
            return refuse("client SQL cannot change the server's catalogue table " + first);
        return SQLITE_OK;
    case SQLITE_UPDATE:
        if (catalogueTable(a))
            return refuse("client SQL cannot change the server's catalogue table " + first);
        if (rowTable(a) && keyColumn(b))
            return refuse("client SQL cannot change the hidden key column " + std::string(b) + " of " + first);
        return SQLITE_OK;
    case SQLITE_ALTER_TABLE:
        // a is the database, b the table: the layout of a row table is
        // the catalogue's (its columns and hidden key columns).
        if (catalogueTable(b) || rowTable(b))
            return refuse("client SQL cannot change the layout of the server's table " + std::string(b));
        return SQLITE_OK;
    case SQLITE_CREATE_INDEX:
    case SQLITE_DROP_INDEX:
        if (catalogueTable(b))
            return refuse("client SQL cannot change the server's catalogue table " + std::string(b));
        return SQLITE_OK;
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_VIEW:
        if (catalogueTable(a))
            return refuse("the names zen_* are the server's catalogue's");
        return SQLITE_OK;
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_VTABLE:
        // A temporary object of such a name would stand in for the server's
        // own table in the statements of the connection.
        if (catalogueTable(a) || rowTable(a))
            return refuse("client SQL cannot create " + first + ": the names zen_* and t_* are the server's");
        return SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

} // namespace devsrv
