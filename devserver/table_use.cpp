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
// and a rename never happens under another session's lock. Open areas,
// claims and locks all name the table by its identity (TableDef::id), not
// by a name: a session that opened it under another spelling, or under
// the name it had before a rename that another session's transaction has
// not committed yet, is seen as using the same table. The
// areas of the changing session itself refuse their reads and writes once
// the columns differ from those they opened, and every area once its name
// names another table than the one it opened (staleLayout): the client
// opens the table again.
#include <cctype>

#include "devserver/session.h"

namespace devsrv {
namespace {

bool sameColumn(const ColumnDef& a, const ColumnDef& b) {
    return a.name == b.name && a.kind == b.kind && a.length == b.length && a.decimals == b.decimals;
}

} // namespace

bool ServerContext::changedByOtherLocked(int64_t table, const void* owner) const {
    const auto it = changing_.find(table);
    return it != changing_.end() && it->second != owner;
}

bool ServerContext::openArea(const void* owner, int16_t area, int64_t table) {
    std::lock_guard<std::mutex> lock(lockMutex_);
    const auto key = std::make_pair(owner, area);
    if (table == 0) {
        openAreas_.erase(key);
        return true;
    }
    if (changedByOtherLocked(table, owner))
        return false;
    openAreas_[key] = table;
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
    : context_(context) {
    // The identity is read before the claim's mutex is taken: no session
    // waits for the store while holding what the others need.
    TableDef def;
    bool found = false;
    Status read = context_.store().findTable(table, def, found);
    if (!read) {
        refusal_ = "cannot read table " + table + ": " + read.message();
        return;
    }
    if (!found)
        return;
    std::lock_guard<std::mutex> lock(context_.lockMutex_);
    if (context_.changing_.count(def.id)) {
        refusal_ = "Table " + table + " is being changed by another session";
        return;
    }
    for (const auto& [area, id] : context_.openAreas_) {
        if (id == def.id && area.first != owner) {
            refusal_ = "Table " + table + " is open in another session";
            return;
        }
    }
    for (auto it = context_.locks_.lower_bound(LockKey{def.id, 0});
         it != context_.locks_.end() && it->first.table == def.id; ++it) {
        if (it->second.owner != owner) {
            refusal_ = "Table " + table + " is locked by another session";
            return;
        }
    }
    context_.changing_[def.id] = owner;
    table_ = def.id;
}

ServerContext::TableChange::~TableChange() {
    if (table_ == 0)
        return;
    std::lock_guard<std::mutex> lock(context_.lockMutex_);
    context_.changing_.erase(table_);
}

std::string SessionHandler::staleLayout(const OpenTable& area, const TableDef& def) const {
    if (area.query)
        return {};
    // The name now names another table than the one the area opened (it
    // was dropped and made again by a transaction committed since): the
    // area's locks and layout belong to the one that is gone.
    if (def.id != area.tableId)
        return "table " + area.name + " is not the one this work area opened: open the table again";
    bool same = def.columns.size() == area.layout.size();
    for (size_t i = 0; same && i < def.columns.size(); ++i)
        same = sameColumn(def.columns[i], area.layout[i]);
    if (same)
        return {};
    return "the columns of table " + area.name + " have changed since it was opened: open the table again";
}

} // namespace devsrv
