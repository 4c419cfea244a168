// The local server's column requests.
//
// REQ_ADD_COLUMNS, REQ_RESIZE_COLUMNS and REQ_DROP_COLUMN change a table's
// columns. Each names its table by the name block (owner, table and two
// tablespace names) after its column records or before its column name,
// and changes the SQLite file in one transaction (Store): every row is
// kept. The records are read only as far as the received frame holds
// them; names reach SQLite only after isValidName and inside quotes. The
// reply's resultA is 1 when the change was made; a refusal is a failure
// reply with its text.
//
// REQ_SET_FIELDS chooses the columns the rows of one work area carry:
// paramA n, then n u16 column positions (from 0, in field order of the
// table); n = 0 chooses every column again. The area keeps the chosen
// columns in field order, each once, which is how the client lists its
// transferred columns; every row it is sent from then on (row batches,
// the row of a lock reply) carries only those, and a record write from it
// lists only those: the other columns of the record stay as stored. The
// choice lasts until the next REQ_SET_FIELDS of the area or its close.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "client/session/wire_constants.h"
#include "devserver/session.h"

namespace devsrv {
namespace {

// The longest name of the block, its NUL not counted.
constexpr size_t kBlockNameMax = 64;

std::string upperName(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The table name of the name block at offset at; next is the offset after it.
bool readNameBlock(const FrameReader& in, size_t at, std::string& table, size_t& next) {
    std::string owner, space1, space2;
    return in.cstring(at, kBlockNameMax, owner, at) && in.cstring(at, kBlockNameMax, table, at) &&
           in.cstring(at, kBlockNameMax, space1, at) && in.cstring(at, kBlockNameMax, space2, next);
}

} // namespace

Bytes SessionHandler::handleColumnChange(const Request& req) {
    const FrameReader in(req.frame);
    const bool adding = req.code == zen::REQ_ADD_COLUMNS;
    const uint64_t blockAt = uint64_t{zen::kOffPayload} + uint64_t{kColumnRecordSize} * req.paramA;
    if (blockAt > in.size())
        return failureReply(req, "Malformed column request");
    std::vector<ColumnDef> columns;
    for (uint32_t i = 0; i < req.paramA; ++i) {
        const size_t at = zen::kOffPayload + kColumnRecordSize * i;
        uint16_t flags = 0, type = 0, length = 0, decimals = 0;
        std::string name;
        size_t next = 0;
        if (!in.u16le(at, flags) || !in.u16le(at + 2, type) || !in.u16le(at + 4, length) ||
            !in.u16le(at + 6, decimals) || !in.cstring(at + 12, kColumnRecordNameSize - 1, name, next))
            return failureReply(req, "Malformed column request");
        ColumnDef c;
        c.name = upperName(name);
        c.length = length;
        c.decimals = decimals;
        if (adding) {
            switch (type) {
            case kWireCharacter: c.kind = 'C'; break;
            case kWireInteger:
            case kWireDouble: c.kind = 'N'; break;
            case kWireDate: c.kind = 'D'; c.length = 0; break;
            case kWireLogical: c.kind = 'L'; c.length = 0; break;
            case kWireMemo:
            case kWireMemo + 1:
                c.kind = ((req.flags & kCreateWideMemo) || (flags & kColumnWideMemo)) ? 'M' : 'B';
                c.length = 0;
                break;
            default:
                return failureReply(req, "Column " + c.name + " has the unknown type " + std::to_string(type));
            }
            if (c.kind != 'N')
                c.decimals = 0;
        }
        columns.push_back(std::move(c));
    }
    std::string table;
    size_t next = 0;
    if (!readNameBlock(in, size_t(blockAt), table, next))
        return failureReply(req, "Malformed column request");
    const ServerContext::TableChange change(ctx_, table, this);
    if (!change.refusal().empty())
        return failureReply(req, "Cannot change the columns of " + table + ": " + change.refusal());
    Status changed = adding ? ctx_.store().addColumns(table, columns) : ctx_.store().resizeColumns(table, columns);
    if (!changed) {
        log("column change of " + table + ": " + changed.message());
        return failureReply(req, "Cannot change the columns of " + table + ": " + changed.message());
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, 1);
    return out.finish();
}

Bytes SessionHandler::handleDropColumn(const Request& req) {
    const FrameReader in(req.frame);
    std::string table, column;
    size_t next = 0;
    if (!readNameBlock(in, zen::kOffPayload, table, next) || !in.cstring(next, kBlockNameMax, column, next))
        return failureReply(req, "Malformed column request");
    const ServerContext::TableChange change(ctx_, table, this);
    if (!change.refusal().empty())
        return failureReply(req, "Cannot drop column " + column + " of " + table + ": " + change.refusal());
    Status dropped = ctx_.store().dropColumn(table, upperName(column));
    if (!dropped) {
        log("column drop of " + table + ": " + dropped.message());
        return failureReply(req, "Cannot drop column " + column + " of " + table + ": " + dropped.message());
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, 1);
    return out.finish();
}

Bytes SessionHandler::handleSetFields(const Request& req) {
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    const FrameReader in(req.frame);
    if (uint64_t{zen::kOffPayload} + 2 * uint64_t{req.paramA} > in.size())
        return failureReply(req, "Malformed column choice");
    TableDef def;
    RowOrder order;
    if (std::string bad = rowOrderOf(*area, def, order); !bad.empty())
        return failureReply(req, "Cannot read " + area->name + ": " + bad);
    std::vector<size_t> chosen;
    for (uint32_t i = 0; i < req.paramA; ++i) {
        uint16_t column = 0;
        if (!in.u16le(zen::kOffPayload + 2 * size_t(i), column))
            return failureReply(req, "Malformed column choice");
        if (column >= def.columns.size())
            return failureReply(req, "Table " + area->name + " has no column " + std::to_string(column + 1));
        chosen.push_back(column);
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    // Every column chosen is the same as no choice.
    if (chosen.size() == def.columns.size())
        chosen.clear();
    area->columns = std::move(chosen);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

} // namespace devsrv
