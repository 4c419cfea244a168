// The table requests of one session of the local server: opening a table
// on a work area (and the open reply, which the extended open of a query
// shares), creating one, closing a work area, and the record count. The
// session keeps which table each work area has open (openTables_); the
// table's description and rows are the store's (store_catalogue.cpp,
// store_rows.cpp). The other requests find the open table of their work
// area through openTableOf.
//    3 REQ_OPEN               the table's columns, orders and row cache size.
//    4 REQ_CLOSE              status only.
//    5 REQ_CREATE             the created table, open on the work area.
//   13 REQ_REC_COUNT          the record count (so are 51 REQ_REFRESH_COUNT
//                             and 69 REQ_PERF_RECCOUNT).
#include "devserver/session.h"

#include <algorithm>
#include <cctype>

namespace devsrv {

namespace {

// The wire type, length and decimals of a column of the store: a numeric
// without decimals that fits 9 digits travels as an integer, every other
// numeric as a double; a date has the length 8, a logical 1 and a memo 10
// (the lengths of their fields on the client).
struct WireColumn {
    uint16_t flags = 0;
    uint16_t type = kWireCharacter;
    uint16_t length = 0;
    uint16_t decimals = 0;
};

WireColumn wireColumnOf(const ColumnDef& c) {
    WireColumn w;
    switch (c.kind) {
    case 'N':
        w.type = (c.decimals == 0 && c.length <= 9) ? kWireInteger : kWireDouble;
        w.length = uint16_t(c.length);
        w.decimals = uint16_t(c.decimals);
        break;
    case 'D':
        w.type = kWireDate;
        w.length = 8;
        break;
    case 'L':
        w.type = kWireLogical;
        w.length = 1;
        break;
    case 'M':
    case 'B':
        // The flags give the memo's kind rather than the reply's status:
        // a text memo is converted by the client, a binary one is not.
        w.flags = uint16_t(kColumnMemoKindGiven | (c.kind == 'M' ? kColumnWideMemo : kColumnSingleByteMemo));
        w.type = kWireMemo;
        w.length = 10;
        break;
    default:
        w.type = kWireCharacter;
        w.length = uint16_t(c.length);
        break;
    }
    return w;
}

void appendColumnRecord(FrameWriter& out, const WireColumn& w, const std::string& name, uint16_t encoding,
                        int16_t keyNumber = 0) {
    out.appendU16(w.flags);
    out.appendU16(w.type);
    out.appendU16(w.length);
    out.appendU16(w.decimals);
    out.appendI16(keyNumber); // the server's number of a key column the client computes
    out.appendU16(encoding);
    uint8_t field[kColumnRecordNameSize] = {};
    for (size_t i = 0; i < name.size() && i + 1 < kColumnRecordNameSize; ++i)
        field[i] = uint8_t(name[i]);
    out.appendBytes(field, sizeof field);
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string upperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

const std::string* SessionHandler::openTableOf(const Request& req, Bytes& failure) const {
    if (req.areaIndex < 0 || req.areaIndex > kMaxAreaIndex) {
        failure = failureReply(req, "Invalid work area index " + std::to_string(req.areaIndex));
        return nullptr;
    }
    auto it = openTables_.find(req.areaIndex);
    if (it == openTables_.end()) {
        failure = failureReply(req, "Work area " + std::to_string(int(req.areaIndex) + 1) + " is not open");
        return nullptr;
    }
    return &it->second.name;
}

// REQ_OPEN: at 22 the options, at 26 the column encoding, from 22 +
// paramA the owner, the table and the two tablespace names, each with its
// NUL. This server has one schema: the owner and the tablespace names are
// read but do not select anything. A table the store does not have, or a
// name that cannot be one, is refused (RSP_OK with RSP_REFUSED, resultA 0:
// no lock is involved).
Bytes SessionHandler::handleOpen(const Request& req) {
    if (req.areaIndex < 0 || req.areaIndex > kMaxAreaIndex)
        return failureReply(req, "Invalid work area index " + std::to_string(req.areaIndex));
    FrameReader in(req.frame);
    int16_t columnEncoding = 0;
    std::string owner, table, space1, space2;
    size_t at = zen::kOffPayload + size_t(req.paramA);
    bool good = req.paramA >= 10 && in.i16le(26, columnEncoding) &&
                in.cstring(at, zen::kUserNameMax, owner, at) && in.cstring(at, 30, table, at) &&
                in.cstring(at, 30, space1, at) && in.cstring(at, 30, space2, at);
    // Option 0x0004: the context use text follows the names.
    uint16_t options = 0;
    std::string contextUse;
    good = good && in.u16le(zen::kOffPayload, options);
    if (good && (options & kOpenContextUse))
        good = in.cstring(at, kMaxOpenContextUse, contextUse, at);
    if (!good) {
        log("malformed open request");
        return failureReply(req, "Malformed open request");
    }
    TableDef def;
    bool found = false;
    Status read = ctx_.store().findTable(table, def, found);
    if (!read) {
        log("open of " + table + ": " + read.message());
        return failureReply(req, "Cannot read table " + table + ": " + read.message());
    }
    if (!found) {
        log("open refused: no table " + table);
        FrameWriter out = replyFor(req);
        out.setU16(zen::kOffStatusFlags, uint16_t(zen::RSP_OK | zen::RSP_REFUSED | zen::RSP_HAS_TEXT));
        out.appendText("Table " + table + " does not exist", zen::kServerTextMax);
        return out.finish();
    }
    if (!ctx_.openArea(this, req.areaIndex, def.id)) {
        log("open refused: table " + def.name + " is being changed");
        return failureReply(req, "Table " + table + " is being changed by another session");
    }
    if (openTables_.count(req.areaIndex))
        ctx_.unlock(openTables_[req.areaIndex].tableId, 0, this, req.areaIndex);
    if (openTables_.count(req.areaIndex))
        log("work area " + std::to_string(int(req.areaIndex) + 1) + " opened again: its table " +
            openTables_[req.areaIndex].name + " is closed");
    std::vector<int32_t> orderIds, keyColumns;
    Bytes reply = openReply(req, def, columnEncoding, orderIds, &keyColumns);
    OpenTable& opened = openTables_[req.areaIndex];
    opened = OpenTable{};
    opened.name = def.name;
    opened.tableId = def.id;
    opened.layout = def.columns;
    opened.orderIds = std::move(orderIds);
    opened.keyColumns = std::move(keyColumns);
    opened.shared = (req.flags & kOpenShared) != 0;
    opened.readOnly = (req.flags & kOpenReadOnly) != 0;
    opened.contextUse = std::move(contextUse);
    opened.encoding =
        (columnEncoding >= 1 && columnEncoding <= 4) ? uint16_t(columnEncoding) : uint16_t(1);
    return reply;
}

// The open reply: resultA the table columns t, resultB the column records
// r, resultC the rows granted for the row cache; from 22 the r column
// records, the order count k, k index ids and k triples of tag, bag and
// key expression. Only the orders of the structural bag (named like the
// table) are sent. An order is announced by the record of its key column;
// a second order on the same column gets a hidden record (a copy of the
// column's) after the table columns. An order whose key the client
// computes (of any bag: the client keeps its key column on every write) is
// announced by the record of its key column, after those, once its keys
// are filled. The status never carries RSP_OPEN_PROPERTY: the client
// computes and sends the keys of the key columns it is told of.
Bytes SessionHandler::openReply(const Request& req, const TableDef& table, int16_t columnEncoding,
                                std::vector<int32_t>& orderIds, std::vector<int32_t>* keyColumns) const {
    const uint16_t encoding = (columnEncoding >= 1 && columnEncoding <= 4) ? uint16_t(columnEncoding) : 1;
    const std::string bag = upperCase(table.name);
    const size_t t = table.columns.size();
    // The orders announced by each table column's record, then the hidden
    // records: (column, order).
    std::vector<const OrderDef*> byColumn(t, nullptr);
    std::vector<std::pair<size_t, const OrderDef*>> hidden;
    for (const OrderDef& o : table.orders) {
        if (o.clientKey || !equalNoCase(o.bag, bag))
            continue;
        for (size_t j = 0; j < t; ++j) {
            if (!equalNoCase(table.columns[j].name, o.expression))
                continue;
            if (!byColumn[j])
                byColumn[j] = &o;
            else
                hidden.emplace_back(j, &o);
            break;
        }
    }
    std::vector<const OrderDef*> listed;
    FrameWriter out = replyFor(req);
    auto orderFlags = [](const OrderDef& o) {
        return uint16_t(kColumnDefinesOrder | (o.unique ? kColumnOrderUnique : 0) |
                        (o.descending ? kColumnOrderDescending : 0));
    };
    for (size_t j = 0; j < t; ++j) {
        WireColumn w = wireColumnOf(table.columns[j]);
        if (byColumn[j]) {
            w.flags |= orderFlags(*byColumn[j]);
            listed.push_back(byColumn[j]);
        }
        appendColumnRecord(out, w, table.columns[j].name, encoding);
    }
    for (const auto& [j, o] : hidden) {
        WireColumn w = wireColumnOf(table.columns[j]);
        w.flags = orderFlags(*o);
        appendColumnRecord(out, w, table.columns[j].name, encoding);
        listed.push_back(o);
    }
    if (keyColumns)
        keyColumns->clear();
    size_t keyRecords = 0;
    for (const KeyColumnDef& k : table.keyColumns) {
        const auto o = std::find_if(table.orders.begin(), table.orders.end(),
                                    [&](const OrderDef& d) { return d.id == k.orderId; });
        if (!k.filled || o == table.orders.end())
            continue;
        WireColumn w;
        w.flags = uint16_t(orderFlags(*o) | kColumnClientKey | kColumnKeysEveryWrite);
        w.type = k.wireType;
        w.length = uint16_t(k.keyLength);
        appendColumnRecord(out, w, k.column.name, k.encoding, int16_t(k.orderId));
        listed.push_back(&*o);
        if (keyColumns)
            keyColumns->push_back(k.orderId);
        ++keyRecords;
    }
    out.appendI16(int16_t(listed.size()));
    orderIds.clear();
    for (const OrderDef* o : listed) {
        out.appendI32(o->id);
        orderIds.push_back(o->id);
    }
    // The index list's texts travel in the session's SQL text encoding.
    const uint16_t sqlEnc = sqlEncoding();
    auto appendSqlText = [&](const std::string& text) {
        const Bytes wire = textToWire(text, sqlEnc);
        out.appendBytes(wire.data(), wire.size());
        static const uint8_t terminator[2] = {0, 0};
        out.appendBytes(terminator, (sqlEnc == 2 || sqlEnc == 3) ? 2 : 1);
    };
    for (const OrderDef* o : listed) {
        appendSqlText(o->tag);
        appendSqlText(o->bag);
        appendSqlText(o->expression);
    }
    const int16_t granted = std::clamp<int16_t>(req.paramC, 1, kMaxGrantedCacheRows);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, int32_t(t));
    out.setI32(zen::kOffResultB, int32_t(t + hidden.size() + keyRecords));
    out.setI16(zen::kOffResultC, granted);
    return out.finish();
}

// REQ_CREATE: paramB the column count n, paramA 24 n + 52 (where the names
// begin, from byte 22); at 22 the options, at 24 the 50-byte storage block
// (not used here), from 74 the n column records, then owner, table and the
// two tablespace names. The created table is open on the request's work
// area. Every failure, an existing table among them, is a failure reply
// (no RSP_OK): the client takes any reply with RSP_OK as a created table.
// A memo is a text memo when the request flags or its record ask for a
// wide memo (the client then converts its text), else a binary memo.
Bytes SessionHandler::handleCreate(const Request& req) {
    if (req.areaIndex < 0 || req.areaIndex > kMaxAreaIndex)
        return failureReply(req, "Invalid work area index " + std::to_string(req.areaIndex));
    const uint32_t n = req.paramB;
    const uint32_t maxColumns = uint32_t(std::max<int16_t>(ctx_.config().login.maxTableColumns, 1));
    if (n == 0 || n > maxColumns || req.paramA != kColumnRecordSize * n + 52) {
        log("malformed create request");
        return failureReply(req, "Malformed create request");
    }
    FrameReader in(req.frame);
    TableDef def;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = 74 + kColumnRecordSize * i;
        uint16_t flags = 0, type = 0, length = 0, decimals = 0;
        std::string name;
        size_t next = 0;
        if (!in.u16le(at, flags) || !in.u16le(at + 2, type) || !in.u16le(at + 4, length) || !in.u16le(at + 6, decimals) ||
            !in.cstring(at + 12, kColumnRecordNameSize - 1, name, next)) {
            log("malformed create request");
            return failureReply(req, "Malformed create request");
        }
        ColumnDef c;
        c.name = upperCase(name);
        switch (type) {
        case kWireCharacter:
            c.kind = 'C';
            c.length = length;
            break;
        case kWireInteger:
        case kWireDouble:
            c.kind = 'N';
            c.length = length;
            c.decimals = decimals;
            break;
        case kWireDate:
            c.kind = 'D';
            break;
        case kWireLogical:
            c.kind = 'L';
            break;
        case kWireMemo:
        case kWireMemo + 1:
            c.kind = ((req.flags & kCreateWideMemo) || (flags & kColumnWideMemo)) ? 'M' : 'B';
            break;
        default:
            return failureReply(req, "Column " + c.name + " has the unknown type " + std::to_string(type));
        }
        def.columns.push_back(std::move(c));
    }
    std::string owner, table, space1, space2;
    size_t at = zen::kOffPayload + size_t(req.paramA);
    if (!in.cstring(at, zen::kUserNameMax, owner, at) || !in.cstring(at, 30, table, at) ||
        !in.cstring(at, 30, space1, at) || !in.cstring(at, 30, space2, at)) {
        log("malformed create request");
        return failureReply(req, "Malformed create request");
    }
    TableDef existing;
    bool found = false;
    Status read = ctx_.store().findTable(table, existing, found);
    if (!read)
        return failureReply(req, "Cannot read table " + table + ": " + read.message());
    if (found)
        return failureReply(req, "Table " + table + " already exists");
    def.name = table;
    Status made = ctx_.store().createTable(def);
    if (!made) {
        log("create of " + table + ": " + made.message());
        return failureReply(req, "Cannot create table " + table + ": " + made.message());
    }
    ctx_.store().findTable(table, existing, found);
    if (openTables_.count(req.areaIndex))
        ctx_.unlock(openTables_[req.areaIndex].tableId, 0, this, req.areaIndex);
    openTables_[req.areaIndex] = OpenTable{};
    openTables_[req.areaIndex].name = found ? existing.name : table;
    openTables_[req.areaIndex].tableId = existing.id;
    openTables_[req.areaIndex].layout = existing.columns;
    ctx_.openArea(this, req.areaIndex, existing.id);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI16(zen::kOffResultC, std::clamp<int16_t>(req.paramC, 1, kMaxGrantedCacheRows));
    return out.finish();
}

// REQ_CLOSE: the header alone. Closing a work area that is not open is a
// failure: the client only closes what it opened.
Bytes SessionHandler::handleClose(const Request& req) {
    Bytes failure;
    if (!openTableOf(req, failure))
        return failure;
    ctx_.unlock(openTables_[req.areaIndex].tableId, 0, this, req.areaIndex);
    ctx_.openArea(this, req.areaIndex, 0);
    openTables_.erase(req.areaIndex);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

// REQ_REC_COUNT and REQ_REFRESH_COUNT: the header alone; the reply holds
// the count as i32 at 22.
// The exact and the lock-manager counts (request flags 1 and 2) are the
// same here: every row counts, deleted ones too, so the record numbers run
// from 1 to the count.
Bytes SessionHandler::handleRecCount(const Request& req) {
    Bytes failure;
    const std::string* table = openTableOf(req, failure);
    if (!table)
        return failure;
    int64_t count = 0;
    Status counted = ctx_.store().recordCount(*table, count);
    if (!counted) {
        log("record count of " + *table + ": " + counted.message());
        return failureReply(req, "Cannot count the rows of " + *table + ": " + counted.message());
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.appendI32(int32_t(std::min<int64_t>(count, INT32_MAX)));
    return out.finish();
}

} // namespace devsrv
