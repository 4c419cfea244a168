// The local server's order creation and order-information requests:
// REQ_CREATE_ORDER, REQ_FILL_KEY_COLUMN, REQ_SET_DESCEND and REQ_KEY_VALUE.
//
// An order whose key expression names one of the table's columns is kept
// in the catalogue with an SQLite index on that column. Any other key
// expression the client computes: the reply asks for a key column (the
// store adds a hidden column for it), the client stores every record's
// key in it through its ordinary writes and then sends
// REQ_FILL_KEY_COLUMN, which makes the order's index; every later write
// of the table carries the key. Until the fill arrives the order belongs
// to the session that created it and goes when that session ends.
//
// The texts of a request (names and the key expression) reach SQLite only
// as bound parameters or, for the names of the index and its column,
// after isValidName and inside quotes (Store).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/session/wire_constants.h"
#include "devserver/session.h"

namespace devsrv {
namespace {

// Where REQ_CREATE_ORDER's parts begin.
constexpr size_t kCreateKeyLength = zen::kOffPayload + 50;
constexpr size_t kCreateNames = zen::kOffPayload + 52;
// requestFlags of REQ_CREATE_ORDER: an index SQL text follows the key.
constexpr uint16_t kCreateWithIndexSql = 0x8;
// The first flag byte of a key column: its key is computed at every write.
constexpr uint8_t kFlagKeysEveryWrite = 0x40;

std::string upperText(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ')
        ++b;
    while (e > b && s[e - 1] == ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

// The column a key expression names ("NAME" or "FIELD->NAME"); -1 none.
int columnOfKey(const TableDef& def, const std::string& key) {
    std::string name = upperText(trimmed(key));
    if (name.rfind("FIELD->", 0) == 0)
        name = trimmed(name.substr(7));
    if (!isValidName(name, kMaxColumnNameLength))
        return -1;
    for (size_t i = 0; i < def.columns.size(); ++i)
        if (upperText(def.columns[i].name) == name && def.columns[i].kind != 'M' && def.columns[i].kind != 'B')
            return int(i);
    return -1;
}

// True when a key expression is a bare name ("NAME" or "FIELD->NAME"):
// one that names no column of the table (or a memo) keys no order.
bool isBareName(const std::string& key) {
    std::string name = upperText(trimmed(key));
    if (name.rfind("FIELD->", 0) == 0)
        name = trimmed(name.substr(7));
    return isValidName(name, kMaxColumnNameLength);
}

} // namespace

// REQ_CREATE_ORDER: paramA the key expression's offset from byte 22; at 22
// the storage block, at 72 the key length, at 74 the bag and tag names.
// Reply: the new order's id at 22, resultB the key column's index, then two
// flag bytes per column.
Bytes SessionHandler::handleCreateOrder(const Request& req) {
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    if (area->readOnly)
        return failureReply(req, "Work area " + std::to_string(int(req.areaIndex) + 1) + " is read-only");
    const FrameReader in(req.frame);
    std::string bag, tag, key;
    size_t next = 0;
    const size_t keyAt = size_t(zen::kOffPayload) + req.paramA;
    int16_t keyLength = 0;
    if (!in.i16le(kCreateKeyLength, keyLength) || req.paramA > in.size() || keyAt < kCreateNames ||
        !in.cstring(kCreateNames, kMaxOrderNameLength + 1, bag, next) || next > keyAt ||
        !in.cstring(next, kMaxOrderNameLength + 1, tag, next) || next != keyAt ||
        !encodedTextAt(req.frame, keyAt, sqlEncoding(), key, next))
        return failureReply(req, "Malformed order creation request");
    if (key.size() > kMaxKeyExpressionLength)
        return failureReply(req, "The key expression is longer than " + std::to_string(kMaxKeyExpressionLength) +
                                     " bytes");
    if (tag.empty())
        tag = bag; // an order that is a bag of its own
    if (!isValidName(bag, kMaxOrderNameLength) || !isValidName(tag, kMaxOrderNameLength))
        return failureReply(req, "Invalid order or bag name");

    TableDef def;
    bool found = false;
    Status read = ctx_.store().findTable(area->name, def, found);
    if (!read || !found)
        return failureReply(req, "Cannot read table " + area->name);
    const int column = columnOfKey(def, key);
    for (const OrderDef& o : def.orders)
        if (upperText(o.tag) == upperText(tag) && upperText(o.bag) == upperText(bag))
            return failureReply(req, "Order " + tag + " exists in bag " + bag);
    if (column < 0 && isBareName(key))
        return failureReply(req, "Key " + trimmed(key) + " is no column of table " + area->name +
                                     " that an order can be keyed on");
    if (column < 0)
        return createKeyColumnOrder(req, *area, def, tag, bag, trimmed(key), keyLength);

    OrderDef order;
    order.tag = tag;
    order.bag = bag;
    order.expression = def.columns[size_t(column)].name;
    order.unique = (req.flags & 0x1) != 0;
    order.descending = (req.flags & 0x2) != 0;
    int32_t id = 0;
    Status added = ctx_.store().addIndexedOrder(area->name, order, &id);
    if (!added)
        return failureReply(req, "Cannot create order " + tag + ": " + added.message());
    // The client names it by the next index of its order array.
    area->orderIds.push_back(id);

    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setU32(zen::kOffResultB, uint32_t(column));
    out.appendI32(id);
    for (size_t i = 0; i < def.columns.size(); ++i)
        out.appendU16(0);
    return out.finish();
}

// The key-column road of REQ_CREATE_ORDER: paramB the key type, paramC
// the key column's text encoding. Reply: RSP_SQL_ERROR with RSP_OK, the
// order's id at 22, at 26 the key column's 24-byte record (0x2: the client
// computes it; its length the key length; at 8 and in resultB the number
// the server knows it by, the order's id), from 50 two flag bytes per
// table column and per key column of the area (0x40 on each key column:
// keys are computed at every write).
Bytes SessionHandler::createKeyColumnOrder(const Request& req, OpenTable& area, const TableDef& def,
                                           const std::string& tag, const std::string& bag, const std::string& key,
                                           int16_t keyLength) {
    if (area.query)
        return failureReply(req, "A query's result has no orders");
    if (req.flags & kCreateWithIndexSql)
        return failureReply(req, "zentrel-devserver runs no index SQL text: the key " + key +
                                     " is not a column of table " + area.name);
    KeyColumnDef column;
    column.wireType = uint16_t(req.paramB);
    column.encoding = (req.paramC >= 1 && req.paramC <= 4) ? uint16_t(req.paramC) : area.encoding;
    switch (column.wireType) {
    case kWireDate: column.keyLength = 8; break;
    case kWireLogical: column.keyLength = 1; break;
    default: column.keyLength = keyLength; break;
    }
    OrderDef order;
    order.tag = tag;
    order.bag = bag;
    order.expression = key;
    order.unique = (req.flags & 0x1) != 0;
    order.descending = (req.flags & 0x2) != 0;
    order.clientKey = true;
    int32_t id = 0;
    Status added = ctx_.store().addClientKeyOrder(area.name, order, column, &id);
    if (!added)
        return failureReply(req, "Cannot create order " + tag + ": " + added.message());
    area.orderIds.push_back(id);
    area.keyColumns.push_back(id);
    area.unfilledKeyOrder = id;
    unfilledKeyOrders_.emplace_back(area.name, id);
    log("order " + tag + " of " + area.name + " on a key column the client computes: " + key);

    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, uint16_t(zen::RSP_OK | zen::RSP_SQL_ERROR));
    out.setU32(zen::kOffResultB, uint32_t(id));
    out.appendI32(id);
    out.appendU16(uint16_t(kColumnClientKey | kColumnKeysEveryWrite));
    out.appendU16(column.wireType);
    out.appendU16(uint16_t(column.keyLength));
    out.appendU16(0);
    out.appendI16(int16_t(id));
    out.appendU16(column.encoding);
    uint8_t name[kColumnRecordNameSize] = {};
    const std::string shown = "K_" + std::to_string(id);
    std::memcpy(name, shown.data(), std::min(shown.size(), sizeof name - 1));
    out.appendBytes(name, sizeof name);
    for (size_t i = 0; i < def.columns.size(); ++i)
        out.appendU16(0);
    for (size_t k = 0; k < area.keyColumns.size(); ++k)
        out.appendU16(kFlagKeysEveryWrite);
    return out.finish();
}

// REQ_FILL_KEY_COLUMN: the client has stored the key of every record in
// the key column of the order the area created last; its index is made
// and the order is the table's from now on (a later open announces it). A
// fill that fails (a unique order whose keys repeat) leaves the order to
// its session, without an index.
Bytes SessionHandler::handleFillKeyColumn(const Request& req) {
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    const int32_t id = area->unfilledKeyOrder;
    if (id == 0)
        return failureReply(req, "No key column to fill on work area " + std::to_string(int(req.areaIndex) + 1));
    Status filled = ctx_.store().fillKeyColumn(area->name, id);
    if (!filled)
        return failureReply(req, "Cannot index the key column of order " + std::to_string(id) + ": " +
                                     filled.message());
    area->unfilledKeyOrder = 0;
    const auto self = std::find(unfilledKeyOrders_.begin(), unfilledKeyOrders_.end(), std::make_pair(area->name, id));
    if (self != unfilledKeyOrders_.end())
        unfilledKeyOrders_.erase(self);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

void SessionHandler::dropUnfilledKeyOrders() {
    for (const auto& [table, id] : unfilledKeyOrders_) {
        Status dropped = ctx_.store().dropOrder(table, id);
        log("order " + std::to_string(id) + " of " + table + " was not filled: " +
            (dropped ? std::string("dropped") : "not dropped: " + dropped.message()));
    }
    unfilledKeyOrders_.clear();
}

// REQ_SET_DESCEND: paramA the order index, paramB 1 descending, 0 ascending.
Bytes SessionHandler::handleSetDescend(const Request& req) {
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    if (req.paramA >= area->orderIds.size())
        return failureReply(req, "No order " + std::to_string(req.paramA));
    if (area->orderIds[req.paramA] == area->orderId)
        area->descending = req.paramB != 0;
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

// REQ_KEY_VALUE: paramA the order index, at 22 the i16 cache index of the
// current row in the last batch; the key of the record the area stands
// on. resultA the key type, resultB its byte length, resultC the text
// encoding; the value at 22. RSP_ANSWER: no value (end of file).
Bytes SessionHandler::handleKeyValue(const Request& req) {
    int16_t index = -1;
    if (!FrameReader(req.frame).i16le(zen::kOffPayload, index))
        return failureReply(req, "The key value request is cut short");
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    // The client names the record it stands on by its cache index.
    int64_t current = area->current;
    if (index >= 0 && size_t(index) < area->lastBatch.size())
        current = area->lastBatch[size_t(index)];
    TableDef def;
    bool found = false;
    Status read = ctx_.store().findTable(area->name, def, found);
    if (!read || !found)
        return failureReply(req, "Cannot read table " + area->name);
    const int32_t id = req.paramA < area->orderIds.size() ? area->orderIds[req.paramA] : 0;
    int column = -1;
    for (const OrderDef& o : def.orders)
        if (o.id == id)
            column = o.clientKey ? keyColumnIndex(def, o.id) : columnOfKey(def, o.expression);
    if (column < 0)
        return failureReply(req, "No order " + std::to_string(req.paramA));
    const ColumnDef& c = *columnAt(def, column);

    FrameWriter out = replyFor(req);
    uint16_t type = kWireCharacter;
    switch (c.kind) {
    case 'N': type = (c.decimals == 0 && c.length <= 9) ? kWireInteger : kWireDouble; break;
    case 'D': type = kWireDate; break;
    case 'L': type = kWireLogical; break;
    default: break;
    }
    out.setI32(zen::kOffResultA, int32_t(type));
    RowData self;
    bool have = false;
    if (current != 0)
        read = ctx_.store().readRow(area->name, current, self, have);
    const RowData* row = have ? &self : nullptr;
    if (!read || !row || size_t(column) >= row->values.size()) {
        out.setU16(zen::kOffStatusFlags, uint16_t(zen::RSP_OK | zen::RSP_ANSWER));
        return out.finish();
    }
    const CellValue& v = row->values[size_t(column)];
    uint32_t length = 0;
    switch (type) {
    case kWireInteger:
        out.appendI32(int32_t(v.number));
        length = 4;
        break;
    case kWireDouble: {
        uint8_t b[8];
        std::memcpy(b, &v.number, sizeof b);
        out.appendBytes(b, sizeof b);
        length = 8;
        break;
    }
    case kWireLogical:
        out.appendU16(v.number != 0 ? 1 : 0);
        length = 2;
        break;
    case kWireDate: {
        uint8_t d[4] = {};
        if (v.text.size() == 8) {
            d[0] = uint8_t(std::atoi(v.text.substr(0, 2).c_str()) + zen::kPackedDateBias);
            d[1] = uint8_t(std::atoi(v.text.substr(2, 2).c_str()) + zen::kPackedDateBias);
            d[2] = uint8_t(std::atoi(v.text.substr(4, 2).c_str()));
            d[3] = uint8_t(std::atoi(v.text.substr(6, 2).c_str()));
        }
        out.appendBytes(d, sizeof d);
        length = 4;
        break;
    }
    default: {
        // The text padded to the column; single bytes as stored, or UTF-8.
        std::string text = v.text;
        if (text.size() < size_t(c.length))
            text.append(size_t(c.length) - text.size(), ' ');
        out.appendBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        length = uint32_t(text.size());
        out.setU16(zen::kOffResultC, area->encoding == 1 ? 1 : 4);
        break;
    }
    }
    out.setU32(zen::kOffResultB, length);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

} // namespace devsrv
