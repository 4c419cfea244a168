// The catalogue requests of the local server. Its catalogue is the store's
// own (the tables and orders of the SQLite file), so a drop or a rename
// changes the file. A table request names its table by the block
// owner, table, two tablespace names (each NUL-terminated) from byte 22;
// only the table name is used. A name that cannot be a table name
// (isValidName) names no table: it is never put into SQL, and the store
// quotes the names it does put there.
//    6 REQ_DROP_TABLE         resultA 1 when dropped, 0 when no such table
//                             (or it is open in a work area of this session).
//   21 REQ_TABLE_EXISTS       RSP_ANSWER when the table exists.
//   27 REQ_RENAME_TABLE       the new table name after the block; status
//                             only, a failure text when refused.
//   28 REQ_LIST_TABLES        resultA the count, the names from byte 22.
//   48 REQ_INDEX_INFO         the order and bag names after the block:
//                             resultA 1 with the key expression at 22 when
//                             an order with that tag (and that bag, when one
//                             is named) exists, or with an empty order name
//                             when the bag exists; else 0.
//   18 REQ_DROP_ORDER         paramA the client's order index in the work
//                             area: the order leaves the table and the
//                             area's order list; status only.
//   72 REQ_CLEAR_TABLE_CACHE  the server keeps no cache of its own: resultA 1.
//   53 REQ_IS_TABLESPACE      the server's tablespaces are SQLite's databases
//                             of its connection (PRAGMA database_list:
//                             "main", "temp" when in use, every attached
//                             one); RSP_ANSWER when the name at 22 is one of
//                             them (without regard to case).
//   54 REQ_DEFAULT_TABLESPACE the text at 22 (a name of at most 30
//                             characters, or empty) does not change the
//                             answer: every table is made in the first
//                             database, "main", whose name is the reply's
//                             text at 22.
//   59 REQ_LIST_FILES         the objects of the file's own schema that hold
//                             a table: kind 0 (paramA) its row table
//                             "t_NAME", kinds 1 and 2 (an index of one order,
//                             a bag of orders) the SQLite indexes on it, in
//                             name order. paramB 0 the count only, 1 the
//                             names, 2 pairs: the name and, for an index,
//                             the tag of the order it serves (empty for one
//                             the server did not make), for the row table
//                             the table's name. resultA the count; no table
//                             of that name: 0. Another kind is refused.
//   89 REQ_DBMS_TABLE_OP      paramA 1: ANALYZE of the table's row table (its
//                             statistics for SQLite's planner); paramA 2:
//                             REINDEX of every index on it. paramB (the
//                             caller's logical) changes nothing here.
//                             resultA 1 when done, 0 for no such table or
//                             another paramA.
//  104 REQ_INDEX_OPTION       the order and bag names after the block name
//                             the orders as in 48 (a tag, or with an empty
//                             order name every order of the bag); option
//                             paramA 1 rebuilds their SQLite indexes
//                             (REINDEX), 2 gathers their statistics
//                             (ANALYZE); paramB is not used. resultA 1 when
//                             done; 0 for another option, which this server
//                             cannot act on, or when no order matches.
// Every name reaches SQL only after isValidName and inside quotes (the
// store's), or as a bound value.
// A short or malformed request gets a failure reply that says why.
#include <algorithm>
#include <string>
#include <vector>

#include "client/session/wire_constants.h"
#include "devserver/session.h"

namespace devsrv {

namespace {

constexpr size_t kNameMax = 30;
constexpr size_t kIndexNameMax = 12;
// paramB of REQ_CLEAR_TABLE_CACHE for all tables (no block follows).
constexpr uint32_t kClearAll = 1;

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
        if (up(a[i]) != up(b[i])) return false;
    }
    return true;
}

// REQ_LIST_FILES: the kinds (paramA) and what each entry holds (paramB).
constexpr uint32_t kFilesOfTable = 0;
constexpr uint32_t kFilesOfIndex = 1;
constexpr uint32_t kFilesOfBag = 2;
constexpr uint32_t kFilesCountOnly = 0;
constexpr uint32_t kFilesPairs = 2;
constexpr size_t kFileNameMax = 64;
// paramA of REQ_DBMS_TABLE_OP.
constexpr uint32_t kDbmsTable = 1;
constexpr uint32_t kDbmsIndexes = 2;
// The options of REQ_INDEX_OPTION this server acts on.
constexpr uint32_t kOptionRebuild = 1;
constexpr uint32_t kOptionStatistics = 2;

// The table name of the block at byte 22; next: the offset after it.
bool readTableBlock(const Bytes& frame, std::string& table, size_t& next) {
    FrameReader in(frame);
    std::string owner, space1, space2;
    size_t at = zen::kOffPayload;
    const bool good = in.cstring(at, zen::kUserNameMax, owner, at) && in.cstring(at, kNameMax, table, at) &&
                      in.cstring(at, kNameMax, space1, at) && in.cstring(at, kNameMax, space2, at);
    next = at;
    return good;
}

// The orders a pair of order and bag names means: the one with that tag
// (and that bag, when one is named), or with an empty order name every
// order of that bag.
std::vector<const OrderDef*> ordersNamed(const TableDef& def, const std::string& order, const std::string& bag) {
    std::vector<const OrderDef*> out;
    for (const OrderDef& o : def.orders) {
        if (order.empty() ? (!bag.empty() && sameName(o.bag, bag))
                          : (sameName(o.tag, order) && (bag.empty() || sameName(o.bag, bag))))
            out.push_back(&o);
    }
    return out;
}

} // namespace

Bytes SessionHandler::handleDropTable(const Request& req) {
    std::string table;
    size_t at = 0;
    if (!readTableBlock(req.frame, table, at)) return failureReply(req, "Malformed drop table request");
    bool dropped = false;
    bool open = false;
    for (const auto& entry : openTables_) open = open || sameName(entry.second.name, table);
    const ServerContext::TableChange change(ctx_, table, this);
    if (!change.refusal().empty()) {
        log("no table dropped: " + change.refusal());
        return failureReply(req, "Cannot drop table " + table + ": " + change.refusal());
    }
    if (!open) {
        Status done = ctx_.store().dropTable(table, dropped);
        if (!done) return failureReply(req, "Cannot drop table " + table + ": " + done.message());
    }
    log((dropped ? "dropped table " : "no table dropped: ") + table);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, dropped ? 1 : 0);
    return out.finish();
}

Bytes SessionHandler::handleTableExists(const Request& req) {
    std::string table;
    size_t at = 0;
    if (!readTableBlock(req.frame, table, at)) return failureReply(req, "Malformed table request");
    TableDef def;
    bool found = false;
    Status read = ctx_.store().findTable(table, def, found);
    if (!read) return failureReply(req, "Cannot read table " + table + ": " + read.message());
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, uint16_t(zen::RSP_OK | (found ? zen::RSP_ANSWER : 0)));
    return out.finish();
}

Bytes SessionHandler::handleRenameTable(const Request& req) {
    std::string table, target;
    size_t at = 0;
    if (!readTableBlock(req.frame, table, at) || !FrameReader(req.frame).cstring(at, kNameMax, target, at))
        return failureReply(req, "Malformed rename table request");
    for (const auto& entry : openTables_) {
        if (sameName(entry.second.name, table)) return failureReply(req, "Table " + table + " is open");
    }
    const ServerContext::TableChange change(ctx_, table, this);
    if (!change.refusal().empty())
        return failureReply(req, "Cannot rename table " + table + ": " + change.refusal());
    Status done = ctx_.store().renameTable(table, target);
    if (!done) return failureReply(req, "Cannot rename table " + table + ": " + done.message());
    log("renamed table " + table + " to " + target);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

Bytes SessionHandler::handleListTables(const Request& req) {
    std::string table;
    size_t at = 0;
    if (!readTableBlock(req.frame, table, at)) return failureReply(req, "Malformed list tables request");
    std::vector<std::string> names;
    Status read = ctx_.store().listTables(names);
    if (!read) return failureReply(req, "Cannot list the tables: " + read.message());
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, int32_t(names.size()));
    for (const std::string& n : names) out.appendText(n, kNameMax);
    return out.finish();
}

Bytes SessionHandler::handleIndexInfo(const Request& req) {
    std::string table, order, bag;
    size_t at = 0;
    FrameReader in(req.frame);
    if (!readTableBlock(req.frame, table, at) || !in.cstring(at, kIndexNameMax, order, at) ||
        !in.cstring(at, kIndexNameMax, bag, at))
        return failureReply(req, "Malformed index request");
    TableDef def;
    bool found = false;
    Status read = ctx_.store().findTable(table, def, found);
    if (!read) return failureReply(req, "Cannot read table " + table + ": " + read.message());
    const std::vector<const OrderDef*> matches = ordersNamed(def, order, bag);
    const OrderDef* match = matches.empty() ? nullptr : matches.front();
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, match ? 1 : 0);
    if (match) out.appendText(order.empty() ? std::string() : match->expression, zen::kServerTextMax);
    return out.finish();
}

Bytes SessionHandler::handleDropOrder(const Request& req) {
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area) return failure;
    if (area->query || req.paramA >= area->orderIds.size())
        return failureReply(req, "No order " + std::to_string(req.paramA) + " in this work area");
    const int32_t id = area->orderIds[req.paramA];
    Status done = ctx_.store().dropOrder(area->name, id);
    if (!done) return failureReply(req, "Cannot drop the order: " + done.message());
    area->orderIds.erase(area->orderIds.begin() + long(req.paramA));
    if (area->orderId == id) area->orderId = 0;
    // Its key column, if the client computed one, went with it.
    area->keyColumns.erase(std::remove(area->keyColumns.begin(), area->keyColumns.end(), id), area->keyColumns.end());
    if (area->unfilledKeyOrder == id) area->unfilledKeyOrder = 0;
    unfilledKeyOrders_.erase(std::remove(unfilledKeyOrders_.begin(), unfilledKeyOrders_.end(), std::make_pair(area->name, id)),
                             unfilledKeyOrders_.end());
    log("dropped order " + std::to_string(id) + " of " + area->name);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

Bytes SessionHandler::handleClearTableCache(const Request& req) {
    std::string table;
    size_t at = 0;
    if (req.paramB != kClearAll && !readTableBlock(req.frame, table, at))
        return failureReply(req, "Malformed clear cache request");
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, 1);
    return out.finish();
}

Bytes SessionHandler::handleIsTablespace(const Request& req) {
    std::string name;
    size_t next = 0;
    if (!FrameReader(req.frame).cstring(zen::kOffPayload, req.frame.size(), name, next))
        return failureReply(req, "Malformed tablespace request");
    std::vector<std::string> spaces;
    Status read = ctx_.store().listDatabases(spaces);
    if (!read) return failureReply(req, "Cannot list the tablespaces: " + read.message());
    const bool found =
        std::any_of(spaces.begin(), spaces.end(), [&](const std::string& s) { return sameName(s, name); });
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, uint16_t(zen::RSP_OK | (found ? zen::RSP_ANSWER : 0)));
    return out.finish();
}

Bytes SessionHandler::handleDefaultTablespace(const Request& req) {
    std::string name;
    size_t next = 0;
    if (!FrameReader(req.frame).cstring(zen::kOffPayload, kNameMax, name, next))
        return failureReply(req, "Malformed tablespace request");
    std::vector<std::string> spaces;
    Status read = ctx_.store().listDatabases(spaces);
    if (!read || spaces.empty())
        return failureReply(req, "Cannot list the tablespaces: " + (read ? std::string("none") : read.message()));
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.appendText(spaces.front(), kNameMax);
    return out.finish();
}

Bytes SessionHandler::handleListFiles(const Request& req) {
    std::string table;
    size_t at = 0;
    if (!readTableBlock(req.frame, table, at)) return failureReply(req, "Malformed file list request");
    if (req.paramA != kFilesOfTable && req.paramA != kFilesOfIndex && req.paramA != kFilesOfBag)
        return failureReply(req, "This server has no files of kind " + std::to_string(int32_t(req.paramA)));
    std::vector<Store::SchemaEntry> entries;
    bool found = false;
    Status read = ctx_.store().tableSchema(table, req.paramA != kFilesOfTable, entries, found);
    if (!read) return failureReply(req, "Cannot read the files of " + table + ": " + read.message());
    TableDef def;
    if (found) {
        Status described = ctx_.store().findTable(table, def, found);
        if (!described) return failureReply(req, "Cannot read table " + table + ": " + described.message());
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, int32_t(entries.size()));
    if (req.paramB == kFilesCountOnly) return out.finish();
    for (const Store::SchemaEntry& e : entries) {
        out.appendText(e.name, kFileNameMax);
        if (req.paramB != kFilesPairs) continue;
        std::string second = req.paramA == kFilesOfTable ? def.name : std::string();
        for (const OrderDef& o : def.orders)
            if (e.orderId != 0 && o.id == e.orderId) second = o.tag;
        out.appendText(second, kFileNameMax);
    }
    return out.finish();
}

Bytes SessionHandler::handleDbmsTableOp(const Request& req) {
    std::string table;
    size_t at = 0;
    if (!readTableBlock(req.frame, table, at)) return failureReply(req, "Malformed table maintenance request");
    bool done = false;
    if (req.paramA == kDbmsTable || req.paramA == kDbmsIndexes) {
        Status run = ctx_.store().maintainTable(table, req.paramA == kDbmsTable, done);
        if (!run) return failureReply(req, "Cannot maintain table " + table + ": " + run.message());
    }
    log(std::string(done ? "maintained table " : "no maintenance of ") + table);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, done ? 1 : 0);
    return out.finish();
}

Bytes SessionHandler::handleIndexOption(const Request& req) {
    std::string table, order, bag;
    size_t at = 0;
    FrameReader in(req.frame);
    if (!readTableBlock(req.frame, table, at) || !in.cstring(at, kIndexNameMax, order, at) ||
        !in.cstring(at, kIndexNameMax, bag, at))
        return failureReply(req, "Malformed index option request");
    bool done = false;
    if (req.paramA == kOptionRebuild || req.paramA == kOptionStatistics) {
        TableDef def;
        bool found = false;
        Status read = ctx_.store().findTable(table, def, found);
        if (!read) return failureReply(req, "Cannot read table " + table + ": " + read.message());
        const std::vector<const OrderDef*> orders = found ? ordersNamed(def, order, bag) : std::vector<const OrderDef*>{};
        for (const OrderDef* o : orders) {
            Status run = ctx_.store().maintainOrder(def.name, o->id, req.paramA == kOptionStatistics);
            if (!run) return failureReply(req, "Cannot maintain the order " + o->tag + ": " + run.message());
        }
        done = !orders.empty();
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, done ? 1 : 0);
    return out.finish();
}

} // namespace devsrv
