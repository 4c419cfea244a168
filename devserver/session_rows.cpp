// The row requests of a session: controlling order, navigation with row
// batches, seek, record write, record locks and the deleted-records
// setting (see session.h).
//
// Answers this server chooses where the client leaves them open:
//   - every row batch has its rows right behind the reply position (resultB
//     4) and that position is always the record count + 1;
//   - RSP_AT_START: the batch holds the first row of the order (or the
//     move went before it); RSP_AT_END: the batch holds the last row (or
//     the move went past it, no rows then); RSP_FIRST_IS_TOP: a backward
//     move went before the first row, which is sent alone and the area
//     stands on it;
//   - a skip counts from the row the client names by its cache index in
//     the last batch; a row that has left the order since (deleted while
//     hidden) counts from where it would stand. The index equal to the
//     batch's row count is the client's end-of-file marker behind the
//     batch's rows: for a forward batch the place just past its last row
//     (a skip of -1 lands on that row), for a backward batch end of file;
//   - a go to a record outside the order (deleted while hidden) sends that
//     one row with no end bit; a go to a record that does not exist ends
//     at end of file;
//   - the refresh flag of a seek changes nothing: every reply is read from
//     the store;
//   - an unlock answers RSP_HAS_RECNO only when it carried a write body
//     (the record written); otherwise the client stays where it is;
//   - a lock on the phantom record is granted without locking anything; a
//     record or table lock answers RSP_ANSWER (no row follows, the client
//     keeps its rows), a lock of one more record that is the current one
//     answers a row batch at end of file (no rows, RSP_AT_END): the client
//     reads that lock's reply as a batch and has no RSP_ANSWER road there;
//     a granted lock of the current real record returns its row as a write
//     reply (resultC 1, the row at 22 + resultB);
//   - a write of a record that another session has locked is refused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "devserver/rowcodec.h"
#include "devserver/session.h"

namespace devsrv {

namespace {

// Rows behind the reply position.
constexpr uint32_t kRowsOffset = 4;
// The longest wait a lock request may ask for.
constexpr int kMaxLockWaitMs = 5000;
// requestFlags of a lock.
constexpr uint16_t kLockRecord = 0x01;    // the current record
constexpr uint16_t kLockAddRecord = 0x02; // one more record
constexpr uint16_t kLockTable = 0x04;     // the whole table
constexpr uint16_t kLockPhantom = 0x08;   // the area stands on the phantom record
constexpr uint16_t kLockIsCurrent = 0x10; // the one more record is the current one

std::string padded(const std::string& text, int length) {
    std::string s = text;
    if (s.size() < size_t(length))
        s.append(size_t(length) - s.size(), ' ');
    return s;
}

// Compares two values of a key column: numbers by value, texts as the
// characters of the values padded to the column length.
int compareKey(const ColumnDef& c, const CellValue& a, const CellValue& b) {
    if (c.kind == 'N' || c.kind == 'L')
        return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    const int len = c.kind == 'C' ? c.length : 8;
    return padded(a.text, len).compare(padded(b.text, len)) < 0 ? -1
           : padded(a.text, len) == padded(b.text, len)        ? 0
                                                               : 1;
}

const OrderDef* orderById(const TableDef& def, int32_t id) {
    for (const OrderDef& o : def.orders)
        if (o.id == id)
            return &o;
    return nullptr;
}

// The index of an order's key among a row's columns (columnAt): its
// hidden key column, or the table column it names; -1 none.
int keyColumnOf(const TableDef& def, const OrderDef& o) {
    if (o.clientKey)
        return keyColumnIndex(def, o.id);
    for (size_t i = 0; i < def.columns.size(); ++i) {
        const std::string& n = def.columns[i].name;
        if (n.size() == o.expression.size() &&
            std::equal(n.begin(), n.end(), o.expression.begin(),
                       [](char x, char y) { return std::toupper(uint8_t(x)) == std::toupper(uint8_t(y)); }))
            return int(i);
    }
    return -1;
}

// The place of a row in an order.
RowPlace placeOf(const RowOrder& order, const RowData& row) {
    RowPlace place;
    if (order.keyColumn >= 0)
        place.key = row.values[size_t(order.keyColumn)];
    place.recno = row.recno;
    return place;
}

} // namespace

bool scalarKey(int16_t type, const Bytes& data, const ColumnDef& c, CellValue& key) {
    const size_t len = data.size();
    if (type == kWireDouble && c.kind == 'N' && len == 8) {
        uint64_t bits = 0;
        for (int k = 7; k >= 0; --k)
            bits = (bits << 8) | data[size_t(k)];
        std::memcpy(&key.number, &bits, sizeof bits);
        return true;
    }
    if (type == kWireInteger && c.kind == 'N' && len == 4) {
        key.number = double(int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                    uint32_t(data[3]) << 24));
        return true;
    }
    if (type == kWireLogical && c.kind == 'L' && len == 2) {
        key.number = (data[0] | data[1]) ? 1 : 0;
        return true;
    }
    if (type == kWireDate && c.kind == 'D' && len == 4) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d%02d%02d%02d", data[0] - zen::kPackedDateBias,
                      data[1] - zen::kPackedDateBias, int(data[2]), int(data[3]));
        key.text = text;
        return true;
    }
    return false;
}

// ---- Locks ----

bool ServerContext::tryLock(int64_t table, int64_t recno, const void* owner, int16_t area) {
    std::lock_guard<std::mutex> lock(lockMutex_);
    if (changedByOtherLocked(table, owner))
        return false;
    for (auto it = locks_.lower_bound(LockKey{table, 0}); it != locks_.end() && it->first.table == table; ++it) {
        if (it->second.owner == owner)
            continue;
        if (recno == 0 || it->first.recno == 0 || it->first.recno == recno)
            return false;
    }
    // A work area that holds the lock already keeps its one entry.
    for (auto [it, end] = locks_.equal_range(LockKey{table, recno}); it != end; ++it)
        if (it->second.owner == owner && it->second.area == area)
            return true;
    locks_.emplace(LockKey{table, recno}, LockHolder{owner, area});
    return true;
}

bool ServerContext::lockedByOther(int64_t table, int64_t recno, const void* owner) const {
    std::lock_guard<std::mutex> lock(lockMutex_);
    for (int64_t key : {int64_t(0), recno}) {
        for (auto [it, end] = locks_.equal_range(LockKey{table, key}); it != end; ++it)
            if (it->second.owner != owner)
                return true;
    }
    return false;
}

void ServerContext::unlock(int64_t table, int64_t recno, const void* owner, int16_t area) {
    std::lock_guard<std::mutex> lock(lockMutex_);
    for (auto it = locks_.begin(); it != locks_.end();) {
        const bool mine = it->second.owner == owner && it->second.area == area && it->first.table == table;
        if (mine && (recno == 0 || it->first.recno == recno))
            it = locks_.erase(it);
        else
            ++it;
    }
}

void ServerContext::releaseAll(const void* owner) {
    std::lock_guard<std::mutex> lock(lockMutex_);
    for (auto it = locks_.begin(); it != locks_.end();) {
        if (it->second.owner == owner)
            it = locks_.erase(it);
        else
            ++it;
    }
}

// ---- Orders and batches ----

SessionHandler::OpenTable* SessionHandler::areaOf(const Request& req, Bytes& failure) {
    if (!openTableOf(req, failure))
        return nullptr;
    return &openTables_.find(req.areaIndex)->second;
}

SessionHandler::OpenTable* SessionHandler::writableAreaOf(const Request& req, Bytes& failure) {
    OpenTable* area = areaOf(req, failure);
    if (area && area->readOnly) {
        failure = failureReply(req, "Table " + area->name + " is open read-only");
        return nullptr;
    }
    return area;
}

std::string SessionHandler::rowOrderOf(const OpenTable& area, TableDef& def, RowOrder& order) const {
    std::shared_ptr<const TableDef> described;
    std::string bad = rowOrderOf(area, described, order);
    if (bad.empty())
        def = *described;
    return bad;
}

std::string SessionHandler::rowOrderOf(const OpenTable& area, std::shared_ptr<const TableDef>& described,
                                       RowOrder& order) const {
    if (area.query) {
        // A query's result: record-number order, in the order the query
        // gave its rows.
        described = std::make_shared<const TableDef>(area.query->def);
        order = RowOrder{};
        return {};
    }
    Status read = ctx_.store().describeTable(area.name, described);
    if (!read)
        return read.message();
    if (!described)
        return "table " + area.name + " no longer exists";
    const TableDef& def = *described;
    if (std::string stale = staleLayout(area, def); !stale.empty())
        return stale;
    order = RowOrder{};
    order.hideDeleted = hideDeleted_;
    order.filter = areaFilter(area);
    if (area.orderId == 0)
        return {};
    const OrderDef* o = orderById(def, area.orderId);
    const int col = o ? keyColumnOf(def, *o) : -1;
    if (col < 0)
        return "the controlling order no longer exists";
    order.keyColumn = col;
    order.descending = area.descending;
    if (const auto scope = area.scopes.find(area.orderId); scope != area.scopes.end()) {
        order.scopeTop = scope->second.top;
        order.scopeBottom = scope->second.bottom;
    }
    return {};
}

// The rows a work area reads: its table's in the store, or the result of
// a query held by the session (record-number order only, its rows numbered
// from 1 in the order the query gave them).
Status SessionHandler::areaReadOrdered(const OpenTable& area, const RowOrder& order,
                                       const std::optional<RowPlace>& from, bool inclusive, Direction dir,
                                       int64_t skip, int64_t limit, std::vector<RowData>& out,
                                       int64_t* recordCount, bool* rowBefore) const {
    if (!area.query)
        return ctx_.store().readOrdered(area.name, order, from, inclusive, dir, skip, limit, out, recordCount,
                                        rowBefore);
    out.clear();
    const std::vector<RowData>& rows = area.query->rows;
    const int64_t n = int64_t(rows.size());
    if (recordCount)
        *recordCount = n;
    const int64_t step = dir == Direction::Forward ? 1 : -1;
    int64_t at = from ? from->recno + (inclusive ? 0 : step) : (step > 0 ? 1 : n);
    at += step * std::max<int64_t>(skip, 0);
    for (; at >= 1 && at <= n && int64_t(out.size()) < limit; at += step)
        out.push_back(rows[size_t(at - 1)]);
    if (rowBefore && from && !out.empty()) {
        // The record numbers before the place, backwards from dir.
        const int64_t lo = step > 0 ? 1 : std::max<int64_t>(1, from->recno + 1);
        const int64_t hi = step > 0 ? std::min<int64_t>(n, from->recno - 1) : n;
        *rowBefore = lo <= hi;
    }
    return Status::ok();
}

Status SessionHandler::areaReadRow(const OpenTable& area, int64_t recno, RowData& out, bool& found) const {
    if (!area.query)
        return ctx_.store().readRow(area.name, recno, out, found);
    const std::vector<RowData>& rows = area.query->rows;
    found = recno >= 1 && recno <= int64_t(rows.size());
    if (found)
        out = rows[size_t(recno - 1)];
    return Status::ok();
}

Status SessionHandler::areaRecordCount(const OpenTable& area, int64_t& count) const {
    if (!area.query)
        return ctx_.store().recordCount(area.name, count);
    count = int64_t(area.query->rows.size());
    return Status::ok();
}

// One statement for the rows and the record count. Whether the first row
// is the edge behind it follows from the read itself where it can: nothing
// lies before the first row of the order (no place, nothing skipped);
// skipped rows do; for a read just beyond a place, the row at the place
// when it is still in the order, which the read then takes in too (and
// drops); and for a read from a place on, the same statement asks whether
// a row of the order lies before the place (none lies between the place
// and the first row read). Otherwise it stays unknown.
Status SessionHandler::readBatch(const OpenTable& area, const RowOrder& order, const std::optional<RowPlace>& from,
                                 bool inclusive, Direction dir, int64_t skip, int64_t want, BatchRead& out) const {
    // The rows are replaced by the read (into the room of those out held).
    out.count.reset();
    out.firstIsEdge.reset();
    int64_t count = -1;
    const bool takePlace = from && !inclusive && skip == 0;
    const bool askBefore = from && inclusive && skip == 0;
    bool before = false;
    Status read = areaReadOrdered(area, order, from, inclusive || takePlace, dir, skip, want + 1 + (takePlace ? 1 : 0),
                                  out.rows, &count, askBefore ? &before : nullptr);
    if (!read)
        return read;
    if (count >= 0)
        out.count = count;
    if (askBefore) {
        if (!out.rows.empty())
            out.firstIsEdge = !before;
    } else if (takePlace) {
        if (!out.rows.empty() && out.rows.front().recno == from->recno) {
            out.rows.erase(out.rows.begin());
            out.firstIsEdge = false;
        } else if (out.rows.size() > size_t(want) + 1) {
            out.rows.pop_back();
        }
    } else if (skip > 0) {
        out.firstIsEdge = false;
    } else if (!from) {
        out.firstIsEdge = true;
    }
    return Status::ok();
}

Bytes SessionHandler::batchFrom(const Request& req, OpenTable& area, const TableDef& def, const RowOrder& order,
                                const std::optional<RowPlace>& from, bool inclusive, Direction dir, int64_t skip,
                                uint16_t extraStatus) {
    const int64_t want = std::clamp<int64_t>(req.paramC, 1, kMaxGrantedCacheRows);
    // One list per session thread, batch after batch: the rows of a batch
    // are read into the room of the last one's (texts and values), not
    // into fresh allocations. Nothing reached from here reads a batch.
    static thread_local BatchRead fetched;
    Status read = readBatch(area, order, from, inclusive, dir, skip, want, fetched);
    if (!read)
        return failureReply(req, "Cannot read " + area.name + ": " + read.message());
    return batchReply(req, area, def, order, fetched.rows, dir, extraStatus, fetched.count, fetched.firstIsEdge);
}

// fetched: the rows from the target on in direction dir, one more than the
// batch may hold when there are that many; so the batch reached the end of
// the order in that direction when it sends them all. Whether the other
// end is reached, when the read did not tell, is asked of the store: the
// row beyond the first one.
Bytes SessionHandler::batchReply(const Request& req, OpenTable& area, const TableDef& def, const RowOrder& order,
                                 const std::vector<RowData>& fetched, Direction dir, uint16_t extraStatus,
                                 std::optional<int64_t> knownCount, std::optional<bool> knownEdge,
                                 std::optional<bool> anyRow) {
    int64_t count = 0;
    if (knownCount)
        count = *knownCount;
    else
        areaRecordCount(area, count);
    const size_t want = size_t(std::clamp<int>(req.paramC, 1, kMaxGrantedCacheRows));
    uint16_t status = uint16_t(zen::RSP_OK | extraStatus);
    FrameWriter out = replyFor(req);
    out.appendI32(int32_t(std::min<int64_t>(count + 1, INT32_MAX)));
    area.lastBatch.clear();
    area.lastBatchStep = dir == Direction::Forward ? 1 : -1;
    size_t sent = 0;
    Bytes row;
    for (; sent < fetched.size() && sent < want; ++sent) {
        // A row the wire cannot carry as stored ends the batch before it;
        // read first, it refuses the read.
        if (std::string unfit = unfitValue(def, fetched[sent], area.columns); !unfit.empty()) {
            if (sent > 0)
                break;
            log("read refused: " + unfit);
            return failureReply(req, "Cannot read " + area.name + ": " + unfit);
        }
        encodeRowInto(row, def, fetched[sent], 0, area.encoding, area.columns);
        if (out.size() + row.size() > zen::kMaxMessageSize)
            break;
        out.appendBytes(row.data(), row.size());
        area.lastBatch.push_back(fetched[sent].recno);
    }
    const Direction back = dir == Direction::Forward ? Direction::Backward : Direction::Forward;
    if (area.lastBatch.empty()) {
        area.current = 0;
        status |= zen::RSP_AT_END;
        if (!anyRow) {
            std::vector<RowData> any;
            if (areaReadOrdered(area, order, std::nullopt, false, Direction::Forward, 0, 1, any))
                anyRow = !any.empty();
        }
        if (anyRow == false)
            status |= zen::RSP_AT_START;
    } else {
        area.current = area.lastBatch.front();
        const bool reachedEnd = sent == fetched.size();
        bool firstIsEdge = false;
        if (knownEdge) {
            firstIsEdge = *knownEdge;
        } else {
            std::vector<RowData> behind;
            firstIsEdge = areaReadOrdered(area, order, placeOf(order, fetched.front()), false, back, 0, 1, behind) &&
                          behind.empty();
        }
        if (dir == Direction::Forward) {
            status |= reachedEnd ? zen::RSP_AT_END : 0;
            status |= firstIsEdge ? zen::RSP_AT_START : 0;
        } else {
            status |= reachedEnd ? zen::RSP_AT_START : 0;
            status |= firstIsEdge ? zen::RSP_AT_END : 0;
        }
    }
    out.setU16(zen::kOffStatusFlags, status);
    out.setU32(zen::kOffResultB, kRowsOffset);
    out.setU16(zen::kOffResultC, uint16_t(area.lastBatch.size()));
    return out.finish();
}

bool SessionHandler::readWriteKeys(const Request& req, const FrameReader& in, size_t& off, const OpenTable& area,
                                   const TableDef& def, WriteKeys& keys, Bytes& failure) {
    int16_t count = 0;
    if (!in.i16le(off, count) || count < 0) {
        failure = failureReply(req, "The write body is cut short");
        return false;
    }
    // The key columns the rows carry behind the table's, by the numbers
    // the server gave them (the orders' ids): each must be one of the
    // table's, and every one of the table's must come, so that no row is
    // stored without its key in an order whose key the client computes.
    keys = WriteKeys{};
    for (int16_t k = 0; k < count; ++k) {
        uint16_t number = 0;
        if (!in.u16le(off + 2 + 2 * size_t(k), number)) {
            failure = failureReply(req, "The write body is cut short");
            return false;
        }
        const int at = keyColumnIndex(def, int32_t(number));
        if (at < 0 || std::find(keys.at.begin(), keys.at.end(), size_t(at)) != keys.at.end()) {
            failure = failureReply(req, "Table " + area.name + " has no key column " + std::to_string(number) +
                                            ": open the table again");
            return false;
        }
        keys.columns.push_back(columnAt(def, at));
        keys.at.push_back(size_t(at));
    }
    if (keys.columns.size() != def.keyColumns.size()) {
        failure = failureReply(req, "Table " + area.name + " has " + std::to_string(def.keyColumns.size()) +
                                        " key columns the client computes, the row " +
                                        std::to_string(keys.columns.size()) + ": open the table again");
        return false;
    }
    off += 2 + 2 * size_t(count);
    return true;
}

bool SessionHandler::decodeWrittenRow(const Request& req, const FrameReader& in, size_t off, const OpenTable& area,
                                      const TableDef& def, const WriteKeys& keys, WrittenRow& row, Bytes& failure) {
    WrittenRow sent;
    std::string bad = decodeRow(in, off, def, keys.columns, sent, area.columns);
    if (!bad.empty()) {
        log("write to " + area.name + " refused: " + bad);
        failure = failureReply(req, "Malformed row: " + bad);
        return false;
    }
    const size_t n = def.columns.size();
    row = sent;
    row.values.assign(n + def.keyColumns.size(), std::nullopt);
    for (size_t i = 0; i < n; ++i)
        row.values[i] = std::move(sent.values[i]);
    for (size_t k = 0; k < keys.at.size(); ++k)
        row.values[keys.at[k]] = std::move(sent.values[n + k]);
    return true;
}

bool SessionHandler::applyWriteBody(const Request& req, OpenTable& area, Bytes& failure, int64_t& recno) {
    FrameReader in(req.frame);
    size_t body = size_t(zen::kOffPayload) + req.paramB;
    if (req.paramB > zen::kMaxMessageSize) {
        failure = failureReply(req, "The write body is cut short");
        return false;
    }
    if (area.readOnly) {
        failure = failureReply(req, "Table " + area.name + " is open read-only");
        return false;
    }
    std::shared_ptr<const TableDef> described;
    Status read = ctx_.store().describeTable(area.name, described);
    if (!read || !described) {
        failure = failureReply(req, "Table " + area.name + " cannot be read");
        return false;
    }
    const TableDef& def = *described;
    if (std::string stale = staleLayout(area, def); !stale.empty()) {
        failure = failureReply(req, "Cannot write to " + area.name + ": " + stale);
        return false;
    }
    WriteKeys keys;
    WrittenRow row;
    if (!readWriteKeys(req, in, body, area, def, keys, failure) ||
        !decodeWrittenRow(req, in, body, area, def, keys, row, failure))
        return false;
    const bool deleted = (row.flags & kRowDeleted) != 0;
    if (row.flags & kRowNew) {
        // The holder of a table lock is the table's only writer.
        if (ctx_.lockedByOther(area.tableId, 0, this)) {
            failure = failureReply(req, "Table " + area.name + " is locked by another session");
            return false;
        }
        std::vector<CellValue> values(row.values.size());
        for (size_t i = 0; i < values.size(); ++i)
            if (row.values[i])
                values[i] = *row.values[i];
        Status added = ctx_.store().appendRow(area.name, values, deleted, &recno);
        if (!added) {
            failure = failureReply(req, "Cannot append to " + area.name + ": " + added.message());
            return false;
        }
        // The area stands on the new record, which no batch sent.
        area.current = recno;
        area.lastBatch.clear();
        return true;
    }
    recno = row.recno;
    if (ctx_.lockedByOther(area.tableId, recno, this)) {
        failure = failureReply(req, "Record " + std::to_string(recno) + " of " + area.name +
                                        " is locked by another session");
        return false;
    }
    Status written = ctx_.store().updateRow(area.name, recno, row.values, deleted);
    if (!written) {
        failure = failureReply(req, "Cannot write record " + std::to_string(recno) + ": " + written.message());
        return false;
    }
    // The client writes the record it stands on, and has dropped its rows
    // when it began to change it: the next move starts from this record.
    area.current = recno;
    area.lastBatch.clear();
    return true;
}

// ---- Handlers ----

// REQ_SET_ORDER: requestFlags 0x1 natural order (0x2 may come with it),
// else paramA the index id of the new controlling order and 0x4 when it
// runs descending. The record the area stands on stays.
Bytes SessionHandler::handleSetOrder(const Request& req) {
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    if (req.flags & 0x1) {
        area->orderId = 0;
        area->descending = false;
    } else {
        // paramA is the client's order index: the position of the order in
        // the open reply's list.
        std::shared_ptr<const TableDef> described;
        Status read = ctx_.store().describeTable(area->name, described);
        const int32_t id = req.paramA < area->orderIds.size() ? area->orderIds[req.paramA] : 0;
        if (!read || !described || !orderById(*described, id) || keyColumnOf(*described, *orderById(*described, id)) < 0)
            return failureReply(req, "Table " + area->name + " has no order " + std::to_string(req.paramA));
        area->orderId = id;
        area->descending = (req.flags & 0x4) != 0;
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

// The start of a navigation: the work area, the write that rides with the
// request (applied and committed first), then one read scope for all that
// the reply reads.
#define ZEN_ROWS_PROLOGUE                                                                                         \
    Bytes failure;                                                                                                \
    OpenTable* area = areaOf(req, failure);                                                                       \
    if (!area)                                                                                                    \
        return failure;                                                                                           \
    if (req.paramA == 1) {                                                                                        \
        int64_t written = 0;                                                                                      \
        if (!applyWriteBody(req, *area, failure, written))                                                        \
            return failure;                                                                                       \
    }                                                                                                             \
    const Store::ReadScope reads(ctx_.store());                                                                   \
    std::shared_ptr<const TableDef> described;                                                                    \
    RowOrder order;                                                                                               \
    if (std::string bad = rowOrderOf(*area, described, order); !bad.empty())                                      \
        return failureReply(req, "Cannot read " + area->name + ": " + bad);                                       \
    const TableDef& def = *described;

// REQ_GO_TOP: paramC rows from the first one.
Bytes SessionHandler::handleGoTop(const Request& req) {
    ZEN_ROWS_PROLOGUE
    return batchFrom(req, *area, def, order, std::nullopt, false, Direction::Forward, 0, 0);
}

// REQ_GO_BOTTOM: paramC rows from the last one backwards.
Bytes SessionHandler::handleGoBottom(const Request& req) {
    ZEN_ROWS_PROLOGUE
    return batchFrom(req, *area, def, order, std::nullopt, false, Direction::Backward, 0, 0);
}

// REQ_SKIP: at 22 the i32 rows to move, at 26 the i16 cache index of the
// current row in the last batch. Forward: paramC rows from the target on;
// backward: paramC rows from the target backwards. The move counts from
// the place of the row named (a row that left the order since counts from
// where it would stand); from end of file when there is none.
Bytes SessionHandler::handleSkip(const Request& req) {
    FrameReader in(req.frame);
    int32_t n = 0;
    int16_t index = 0;
    if (!in.i32le(zen::kOffPayload, n) || !in.i16le(zen::kOffPayload + 4, index))
        return failureReply(req, "The skip is cut short");
    ZEN_ROWS_PROLOGUE
    int64_t from = area->current;
    // On the end marker (see above): just past a forward batch's last row,
    // or end of file.
    const bool pastBatch = !area->lastBatch.empty() && size_t(index) == area->lastBatch.size();
    if (index >= 0 && size_t(index) < area->lastBatch.size())
        from = area->lastBatch[size_t(index)];
    else if (pastBatch)
        from = area->lastBatchStep > 0 ? area->lastBatch.back() : 0;
    // Just past the row at place rather than on it.
    const bool pastPlace = pastBatch && from != 0;
    std::optional<RowPlace> place;
    if (from != 0) {
        RowData self;
        bool found = false;
        Status read = areaReadRow(*area, from, self, found);
        if (!read)
            return failureReply(req, "Cannot read " + area->name + ": " + read.message());
        if (found)
            place = placeOf(order, self);
    }
    if (n >= 0) {
        if (!place)
            return batchReply(req, *area, def, order, {}, Direction::Forward, 0);
        if (pastPlace)
            return batchFrom(req, *area, def, order, place, false, Direction::Forward, n == 0 ? 0 : int64_t(n) - 1, 0);
        return batchFrom(req, *area, def, order, place, n == 0, Direction::Forward, n == 0 ? 0 : int64_t(n) - 1, 0);
    }
    const int64_t want = std::clamp<int64_t>(req.paramC, 1, kMaxGrantedCacheRows);
    BatchRead fetched;
    Status read = readBatch(*area, order, place, pastPlace && place, Direction::Backward, -int64_t(n) - 1, want,
                            fetched);
    if (!read)
        return failureReply(req, "Cannot read " + area->name + ": " + read.message());
    if (!fetched.rows.empty())
        return batchReply(req, *area, def, order, fetched.rows, Direction::Backward, 0, fetched.count,
                          fetched.firstIsEdge);
    // Before the first row: the first row alone, and the area on it.
    std::vector<RowData> first;
    read = areaReadOrdered(*area, order, std::nullopt, false, Direction::Forward, 0, 1, first);
    if (!read)
        return failureReply(req, "Cannot read " + area->name + ": " + read.message());
    if (first.empty())
        return batchReply(req, *area, def, order, {}, Direction::Backward, 0);
    Request one = req;
    one.paramC = 1;
    return batchFrom(one, *area, def, order, placeOf(order, first.front()), true, Direction::Backward, 0,
                     zen::RSP_FIRST_IS_TOP);
}

// REQ_GO_TO: at 22 the i32 record number.
Bytes SessionHandler::handleGoTo(const Request& req) {
    FrameReader in(req.frame);
    int32_t recno = 0;
    if (!in.i32le(zen::kOffPayload, recno))
        return failureReply(req, "The go to is cut short");
    ZEN_ROWS_PROLOGUE
    RowData self;
    bool found = false;
    Status read = areaReadRow(*area, recno, self, found);
    if (!read)
        return failureReply(req, "Cannot read " + area->name + ": " + read.message());
    if (!found)
        return batchReply(req, *area, def, order, {}, Direction::Forward, 0);
    if (!(order.hideDeleted && self.deleted))
        return batchFrom(req, *area, def, order, placeOf(order, self), true, Direction::Forward, 0, 0);
    // A row outside the order: sent alone.
    Bytes reply = batchReply(req, *area, def, order, {self}, Direction::Forward, 0);
    reply[zen::kOffStatusFlags] = uint8_t(zen::RSP_OK);
    reply[zen::kOffStatusFlags + 1] = 0;
    return reply;
}

// REQ_SEEK: at 22 the typed key (i16 type, i32 byte count, the bytes);
// requestFlags 0x1 soft, 0x2 last match. A text key matches the keys that
// begin with it; an empty one the blank keys. Found: RSP_FOUND and paramC
// rows from the match; a miss ends at end of file, or, soft, at the first
// key after the sought one.
//
// The rows that match are next to each other in the ascending order: the
// first one is the first row from the sought key on, the last one the last
// row before the least key above every match (the text key with its last
// character raised by one). In a descending order the two change places,
// and the first key after the sought one is the last row below it in the
// ascending order.
Bytes SessionHandler::handleSeek(const Request& req) {
    FrameReader in(req.frame);
    int16_t type = 0;
    int32_t len = 0;
    if (!in.i16le(zen::kOffPayload, type) || !in.i32le(zen::kOffPayload + 2, len) || len < 0 ||
        size_t(len) > in.size())
        return failureReply(req, "The seek key is cut short");
    Bytes data(static_cast<size_t>(len));
    if (!in.bytes(zen::kOffPayload + 6, data.size(), data.data()))
        return failureReply(req, "The seek key is cut short");
    ZEN_ROWS_PROLOGUE
    const int col = order.keyColumn;
    if (col < 0)
        return failureReply(req, "No controlling order on work area " + std::to_string(int(req.areaIndex) + 1));
    const ColumnDef& c = *columnAt(def, col);
    CellValue key;
    size_t prefix = 0; // characters compared; 0: the whole value
    if (type == kWireCharacter && c.kind == 'C') {
        key.text.assign(data.begin(), data.end());
        prefix = std::min(key.text.size(), size_t(c.length));
        key.text.resize(prefix);
    } else if (!scalarKey(type, data, c, key)) {
        return failureReply(req, "The seek key of type " + std::to_string(type) + " does not fit the order");
    }
    auto matches = [&](const RowData& r) {
        if (prefix == 0 && c.kind == 'C')
            return padded(r.values[size_t(col)].text, c.length) == padded("", c.length);
        if (c.kind == 'C')
            return padded(r.values[size_t(col)].text, c.length).compare(0, prefix, key.text) == 0;
        return compareKey(c, r.values[size_t(col)], key) == 0;
    };
    // The places around the matches, in the ascending order.
    RowPlace low{key, 0};
    std::optional<RowPlace> high = RowPlace{key, INT64_MAX};
    if (c.kind == 'C') {
        while (!low.key.text.empty() && low.key.text.back() == ' ')
            low.key.text.pop_back();
        if (prefix == 0) {
            high = RowPlace{CellValue{}, INT64_MAX};
        } else {
            std::string above = key.text;
            while (!above.empty() && uint8_t(above.back()) == 0xFF)
                above.pop_back();
            if (above.empty()) {
                high.reset();
            } else {
                above.back() = char(uint8_t(above.back()) + 1);
                high = RowPlace{CellValue{above, 0}, 0};
            }
        }
    }
    const bool lastMatch = (req.flags & 0x2) != 0;
    const bool soft = (req.flags & 0x1) != 0;
    if (!order.descending && !lastMatch) {
        // The first match in an ascending order: the rows from the sought
        // key on are the batch, whether the first of them matches (found)
        // or not (a soft seek stands on it), so one read finds the place
        // and brings the rows.
        const int64_t want = std::clamp<int64_t>(req.paramC, 1, kMaxGrantedCacheRows);
        static thread_local BatchRead fetched; // the room of the last batch reused, as batchFrom does
        Status read = readBatch(*area, order, low, true, Direction::Forward, 0, want, fetched);
        if (!read)
            return failureReply(req, "Cannot read " + area->name + ": " + read.message());
        const bool found = !fetched.rows.empty() && matches(fetched.rows.front());
        if (!found && (!soft || fetched.rows.empty())) {
            // Rows from the key on, none of them a match: the read brought
            // the record count with them, and the order is not empty.
            const std::optional<bool> anyRow = fetched.rows.empty() ? std::nullopt : std::optional<bool>(true);
            return batchReply(req, *area, def, order, {}, Direction::Forward, 0, fetched.count, std::nullopt, anyRow);
        }
        return batchReply(req, *area, def, order, fetched.rows, Direction::Forward, found ? zen::RSP_FOUND : 0,
                          fetched.count, fetched.firstIsEdge);
    }
    RowOrder ascending = order;
    ascending.descending = false;
    auto oneRow = [&](const std::optional<RowPlace>& from, Direction dir, std::optional<RowData>& row) {
        std::vector<RowData> got;
        Status read = areaReadOrdered(*area, ascending, from, false, dir, 0, 1, got);
        row.reset();
        if (read && !got.empty())
            row = std::move(got.front());
        return read;
    };
    // The candidate: the first row from the sought key on, or the last one
    // before the keys above every match; only the one the order and the
    // seek look at is read.
    const bool lastBelow = lastMatch != order.descending;
    std::optional<RowData> hit;
    Status read = lastBelow ? oneRow(high, Direction::Backward, hit) : oneRow(low, Direction::Forward, hit);
    if (!read)
        return failureReply(req, "Cannot read " + area->name + ": " + read.message());
    if (hit && matches(*hit))
        return batchFrom(req, *area, def, order, placeOf(order, *hit), true, Direction::Forward, 0, zen::RSP_FOUND);
    if (!soft)
        return batchReply(req, *area, def, order, {}, Direction::Forward, 0);
    // A soft miss stands on the first key after the sought one, along the
    // order.
    std::optional<RowData> after;
    read = oneRow(low, order.descending ? Direction::Backward : Direction::Forward, after);
    if (!read)
        return failureReply(req, "Cannot read " + area->name + ": " + read.message());
    if (!after)
        return batchReply(req, *area, def, order, {}, Direction::Forward, 0);
    return batchFrom(req, *area, def, order, placeOf(order, *after), true, Direction::Forward, 0, 0);
}

#undef ZEN_ROWS_PROLOGUE

// REQ_WRITE_RECORD: the write body at 22 (paramA 1, paramB 0). The reply
// has RSP_HAS_RECNO and the record's number at 22; no row comes back.
Bytes SessionHandler::handleWriteRecord(const Request& req) {
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    FrameWriter out = replyFor(req);
    if (req.paramA != 1) {
        out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
        return out.finish();
    }
    int64_t recno = 0;
    if (!applyWriteBody(req, *area, failure, recno))
        return failure;
    out.setU16(zen::kOffStatusFlags, uint16_t(zen::RSP_OK | zen::RSP_HAS_RECNO));
    out.appendI32(int32_t(recno));
    return out.finish();
}

// REQ_LOCK: requestFlags 0x1 the current record, 0x2 another record (0x10:
// it is the current one), 0x4 the table, 0x8 the area stands on the
// phantom record; paramA tries, paramB the interval in ms; at 22 the
// record number. Granted: RSP_GRANTED.
Bytes SessionHandler::handleLock(const Request& req) {
    FrameReader in(req.frame);
    int32_t recno = 0;
    if (!in.i32le(zen::kOffPayload, recno))
        return failureReply(req, "The lock is cut short");
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    std::shared_ptr<const TableDef> described;
    int64_t count = 0;
    if (!ctx_.store().describeTable(area->name, described) || !described ||
        !ctx_.store().recordCount(area->name, count))
        return failureReply(req, "Cannot read " + area->name);
    const TableDef& def = *described;
    if (std::string stale = staleLayout(*area, def); !stale.empty())
        return failureReply(req, "Cannot lock in " + area->name + ": " + stale);
    const bool table = (req.flags & kLockTable) != 0;
    const bool phantom = (req.flags & kLockPhantom) != 0;
    const bool current = (req.flags & kLockRecord) || table || (req.flags & kLockIsCurrent);
    FrameWriter out = replyFor(req);
    if (!table && !phantom && (recno < 1 || recno > count)) {
        out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
        out.appendI32(recno);
        return out.finish();
    }
    // A record whose row would come back must be one the wire can carry
    // as stored: otherwise nothing is locked and the lock is refused.
    if (!phantom && current) {
        RowData self;
        bool found = false;
        if (areaReadRow(*area, recno, self, found) && found) {
            if (std::string unfit = unfitValue(def, self, area->columns); !unfit.empty())
                return failureReply(req, "Cannot lock in " + area->name + ": " + unfit);
        }
    }
    bool granted = phantom && !table;
    const int tries = int(std::clamp<uint32_t>(req.paramA, 1, 100));
    const int interval = int(std::min<uint32_t>(req.paramB, uint32_t(kMaxLockWaitMs)));
    int waited = 0;
    for (int t = 0; !granted; ++t) {
        granted = ctx_.tryLock(area->tableId, table ? 0 : recno, this, req.areaIndex);
        if (granted || t + 1 >= tries || waited + interval > kMaxLockWaitMs)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        waited += interval;
    }
    if (!granted) {
        out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
        out.appendI32(recno);
        return out.finish();
    }
    if (phantom && (req.flags & kLockAddRecord) && current) {
        // One more record, the current one, on the phantom record: a row
        // batch at end of file.
        const Store::ReadScope reads(ctx_.store());
        std::shared_ptr<const TableDef> inScope;
        RowOrder order;
        if (std::string bad = rowOrderOf(*area, inScope, order); !bad.empty())
            return failureReply(req, "Cannot read " + area->name + ": " + bad);
        return batchReply(req, *area, *inScope, order, {}, Direction::Forward, zen::RSP_GRANTED);
    }
    // A lock of the record the client stands on names it, and the row that
    // comes back replaces the client's rows: the next move starts there.
    if (!phantom && !table && current) {
        area->current = recno;
        area->lastBatch.clear();
    }
    uint16_t status = uint16_t(zen::RSP_OK | zen::RSP_GRANTED);
    out.appendI32(table ? int32_t(std::min<int64_t>(count + 1, INT32_MAX)) : recno);
    if (phantom) {
        status |= zen::RSP_ANSWER;
    } else if (current) {
        RowData self;
        bool found = false;
        // A row written since the check that the wire cannot carry is not
        // sent, as a row not found is not.
        if (areaReadRow(*area, recno, self, found) && found && unfitValue(def, self, area->columns).empty()) {
            Bytes row = encodeRow(def, self, 0, area->encoding, area->columns);
            out.appendBytes(row.data(), row.size());
            out.setU32(zen::kOffResultB, kRowsOffset);
            out.setU16(zen::kOffResultC, 1);
        }
    }
    out.setU16(zen::kOffStatusFlags, status);
    return out.finish();
}

// REQ_UNLOCK: at 22 the i32 record number, 0 for every lock of the area;
// a write body may follow (paramA 1, body at 22 + paramB).
Bytes SessionHandler::handleUnlock(const Request& req) {
    FrameReader in(req.frame);
    int32_t recno = 0;
    if (!in.i32le(zen::kOffPayload, recno))
        return failureReply(req, "The unlock is cut short");
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    int64_t written = 0;
    const bool hasBody = req.paramA == 1;
    if (hasBody && !applyWriteBody(req, *area, failure, written))
        return failure;
    ctx_.unlock(area->tableId, recno, this, req.areaIndex);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, uint16_t(zen::RSP_OK | (hasBody ? zen::RSP_HAS_RECNO : 0)));
    out.appendI32(hasBody ? int32_t(written) : 0);
    return out.finish();
}

// REQ_SET_DELETED: paramA 1 hides the deleted rows from this session's
// navigation and seeks, 0 shows them. No work area.
Bytes SessionHandler::handleSetDeleted(const Request& req) {
    hideDeleted_ = req.paramA != 0;
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

} // namespace devsrv
