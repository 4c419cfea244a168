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

} // namespace

Bytes SessionHandler::handleDropTable(const Request& req) {
    std::string table;
    size_t at = 0;
    if (!readTableBlock(req.frame, table, at)) return failureReply(req, "Malformed drop table request");
    bool dropped = false;
    bool open = false;
    for (const auto& entry : openTables_) open = open || sameName(entry.second.name, table);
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
    const OrderDef* match = nullptr;
    for (const OrderDef& o : def.orders) {
        if (match) break;
        if (order.empty() ? (!bag.empty() && sameName(o.bag, bag))
                          : (sameName(o.tag, order) && (bag.empty() || sameName(o.bag, bag))))
            match = &o;
    }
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

} // namespace devsrv
