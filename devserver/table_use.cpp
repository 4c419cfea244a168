// The local server's record of which work areas have which tables open,
// and the claims of the catalogue changes (see ServerContext in
// session.h).
//
// A change of a table's columns (add, resize, drop), its name or the table
// itself claims the table first: the claim is refused while a work area of
// another session has the table open, another session holds a lock on it
// or changes it itself, and while the claim holds no other session opens
// or locks that table. So a layout never changes under another session's
// work area (which would read and write its rows by the columns it opened),
// and a lock never stays behind under a name its table no longer has. The
// areas of the changing session itself refuse their reads and writes once
// the columns differ from those they opened (staleLayout): the client
// opens the table again.
#include <cctype>

#include "devserver/session.h"

namespace devsrv {
namespace {

std::string lowerName(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool sameColumn(const ColumnDef& a, const ColumnDef& b) {
    return a.name == b.name && a.kind == b.kind && a.length == b.length && a.decimals == b.decimals;
}

} // namespace

bool ServerContext::changedByOtherLocked(const std::string& table, const void* owner) const {
    const auto it = changing_.find(lowerName(table));
    return it != changing_.end() && it->second != owner;
}

bool ServerContext::openArea(const void* owner, int16_t area, const std::string& table) {
    std::lock_guard<std::mutex> lock(lockMutex_);
    const auto key = std::make_pair(owner, area);
    if (table.empty()) {
        openAreas_.erase(key);
        return true;
    }
    if (changedByOtherLocked(table, owner))
        return false;
    openAreas_[key] = lowerName(table);
    return true;
}

void ServerContext::closeAreas(const void* owner) {
    std::lock_guard<std::mutex> lock(lockMutex_);
    for (auto it = openAreas_.begin(); it != openAreas_.end();) {
        if (it->first.first == owner)
            it = openAreas_.erase(it);
        else
            ++it;
    }
}

ServerContext::TableChange::TableChange(ServerContext& context, const std::string& table, const void* owner)
    : context_(context), table_(lowerName(table)) {
    std::lock_guard<std::mutex> lock(context_.lockMutex_);
    if (context_.changing_.count(table_)) {
        refusal_ = "Table " + table + " is being changed by another session";
        return;
    }
    for (const auto& [area, name] : context_.openAreas_) {
        if (name == table_ && area.first != owner) {
            refusal_ = "Table " + table + " is open in another session";
            return;
        }
    }
    for (auto it = context_.locks_.lower_bound(LockKey{table_, 0}); it != context_.locks_.end() && it->first.table == table_;
         ++it) {
        if (it->second.owner != owner) {
            refusal_ = "Table " + table + " is locked by another session";
            return;
        }
    }
    context_.changing_[table_] = owner;
}

ServerContext::TableChange::~TableChange() {
    if (!refusal_.empty())
        return;
    std::lock_guard<std::mutex> lock(context_.lockMutex_);
    context_.changing_.erase(table_);
}

std::string SessionHandler::staleLayout(const OpenTable& area, const TableDef& def) const {
    if (area.query)
        return {};
    bool same = def.columns.size() == area.layout.size();
    for (size_t i = 0; same && i < def.columns.size(); ++i)
        same = sameColumn(def.columns[i], area.layout[i]);
    if (same)
        return {};
    return "the columns of table " + area.name + " have changed since it was opened: open the table again";
}

} // namespace devsrv
