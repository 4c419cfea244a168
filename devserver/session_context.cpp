// The context column of a work area: the appends that carry its value
// (REQ_APPEND, REQ_APPEND_CONTEXT) and the context requests (REQ_CONTEXT_FILTER,
// REQ_CONTEXT_FILTER2, REQ_CONTEXT_LIST, REQ_CONTEXT_INFO).
//
// What these mean is this server's choice; it keeps them plain:
//   - the context column is a character or numeric column of the table,
//     named by its index among the table's columns (paramA of the context
//     requests, the i16 of an append); the context value is the text or
//     the number the client sent with it (a text trailing blanks removed,
//     as the rows hold their texts);
//   - the context filter (91 on, or 101 on) restricts the work area's
//     navigation to the rows whose context column equals the context
//     value: the condition joins the work area's filter in the one row
//     order every navigation reads through (areaFilter), its value bound;
//     91 or 101 off lifts it. The mode and the two options of 101 are read
//     and not used; 101 answers RSP_GRANTED;
//   - 102 answers in resultA the count of the rows (deleted ones as this
//     session sees them) whose context column holds the value;
//   - 103 answers resultA 1 when any row holds it, else 0; then resultB
//     that count, the i16 at 22 the context column's index, the i16 at 24
//     1 while the context filter is on, the i16 at 26 0, eight zero digits
//     for the date at 28 (no date) and the column's name at 37;
//   - an append (42, or 79 with the context column and value) adds a blank
//     row, the context column holding the context value, after the write
//     body of the previous record when one comes with it (paramA 1), and
//     answers RSP_ANSWER with the new record number at 22.
// The open's context use text (option 0x0004) is kept with the work area
// and gives nothing else.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "client/session/wire_constants.h"
#include "devserver/session.h"

namespace devsrv {
namespace {

// requestFlags.
constexpr uint16_t kFilterOn = 0x0001;
constexpr uint16_t kFilterText = 0x0002;
constexpr uint16_t kFilter2On = 0x0002;
constexpr uint16_t kFilter2Text = 0x0004;
constexpr uint16_t kQueryText = 0x0004;
constexpr uint16_t kAppendText = 0x0001;
// Where the values sit.
constexpr size_t kFilter2ValueAt = zen::kOffPayload + 4;
constexpr size_t kQueryValueAt = zen::kOffPayload + 4;
constexpr size_t kAppendColumnAt = zen::kOffPayload + 6;
// The longest context text read.
constexpr size_t kMaxContextText = 65535;
// The reply of 103.
constexpr size_t kInfoDateDigits = 8;
constexpr size_t kInfoNameAt = 37;

// The context value at off: a NUL-terminated text, or an i32.
bool readContextValue(const FrameReader& in, size_t off, bool isText, CellValue& out, bool& textGiven) {
    textGiven = isText;
    if (isText) {
        size_t next = 0;
        if (!in.cstring(off, kMaxContextText, out.text, next))
            return false;
        return true;
    }
    int32_t n = 0;
    if (!in.i32le(off, n))
        return false;
    out.number = n;
    return true;
}

// The value as column c holds it; why not, or empty.
std::string valueForColumn(const ColumnDef& c, bool textGiven, CellValue& value) {
    if (c.kind == 'C') {
        if (!textGiven)
            value.text = std::to_string(static_cast<int64_t>(value.number));
        while (!value.text.empty() && value.text.back() == ' ')
            value.text.pop_back();
        if (value.text.size() > size_t(c.length))
            return "The context value is longer than column " + c.name;
        return {};
    }
    if (c.kind == 'N') {
        if (textGiven) {
            const char* begin = value.text.c_str();
            char* end = nullptr;
            const double d = std::strtod(begin, &end);
            while (end && *end == ' ')
                ++end;
            if (value.text.empty() || end == begin || (end && *end != '\0'))
                return "The context value is not a number for column " + c.name;
            value.number = d;
            value.text.clear();
        }
        return {};
    }
    return "Column " + c.name + " cannot be a context column";
}

// The condition "the context column equals the context value".
std::shared_ptr<const RowFilter> contextCondition(int column, const CellValue& value) {
    RowFilter f;
    f.kind = RowFilter::Kind::Compare;
    f.column = column;
    f.op = RowFilter::Op::Eq;
    f.value = value;
    return std::make_shared<const RowFilter>(std::move(f));
}

} // namespace

std::shared_ptr<const RowFilter> SessionHandler::areaFilter(const OpenTable& area) const {
    if (!area.contextFilter)
        return area.filter;
    if (!area.filter)
        return area.contextFilter;
    RowFilter both;
    both.kind = RowFilter::Kind::And;
    both.parts.push_back(*area.filter);
    both.parts.push_back(*area.contextFilter);
    return std::make_shared<const RowFilter>(std::move(both));
}

// Reads the context column (paramA) and value of a context request into
// the work area; def receives the table's description. A failure reply in
// failure, or true.
bool SessionHandler::takeContext(const Request& req, OpenTable& area, size_t valueAt, bool isText, TableDef& def,
                                 Bytes& failure) {
    if (area.query) {
        failure = failureReply(req, "A query's result has no context column");
        return false;
    }
    bool found = false;
    Status read = ctx_.store().findTable(area.name, def, found);
    if (!read || !found) {
        failure = failureReply(req, "Table " + area.name + " cannot be read");
        return false;
    }
    if (req.paramA >= def.columns.size()) {
        failure = failureReply(req, "Table " + area.name + " has no column " + std::to_string(req.paramA));
        return false;
    }
    const ColumnDef& c = def.columns[req.paramA];
    CellValue value;
    bool textGiven = false;
    if (!readContextValue(FrameReader(req.frame), valueAt, isText, value, textGiven)) {
        failure = failureReply(req, "The context value is cut short");
        return false;
    }
    if (std::string bad = valueForColumn(c, textGiven, value); !bad.empty()) {
        failure = failureReply(req, bad);
        return false;
    }
    area.contextColumn = int(req.paramA);
    area.contextValue = std::move(value);
    return true;
}

// REQ_CONTEXT_FILTER: 0x1 on, the value at 22 (0x2: a text, else an i32);
// without 0x1 off.
Bytes SessionHandler::handleContextFilter(const Request& req) {
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    if (req.flags & kFilterOn) {
        TableDef def;
        if (!takeContext(req, *area, zen::kOffPayload, (req.flags & kFilterText) != 0, def, failure))
            return failure;
        area->contextFilter = contextCondition(area->contextColumn, area->contextValue);
    } else {
        area->contextFilter.reset();
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

// REQ_CONTEXT_FILTER2: 0x2 on, the lock try count and interval at 22 and
// 24, the value at 26 (0x4: a text, else an i32); without 0x2 off.
Bytes SessionHandler::handleContextFilter2(const Request& req) {
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    if (req.flags & kFilter2On) {
        TableDef def;
        if (!takeContext(req, *area, kFilter2ValueAt, (req.flags & kFilter2Text) != 0, def, failure))
            return failure;
        area->contextFilter = contextCondition(area->contextColumn, area->contextValue);
    } else {
        area->contextFilter.reset();
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK | zen::RSP_GRANTED);
    return out.finish();
}

// REQ_CONTEXT_LIST and REQ_CONTEXT_INFO: the value at 26 (0x4: a text,
// else an i32).
Bytes SessionHandler::handleContextQuery(const Request& req) {
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    TableDef def;
    if (!takeContext(req, *area, kQueryValueAt, (req.flags & kQueryText) != 0, def, failure))
        return failure;
    const Store::ReadScope reads(ctx_.store());
    RowOrder order;
    order.hideDeleted = hideDeleted_;
    order.filter = contextCondition(area->contextColumn, area->contextValue);
    std::vector<RowData> rows;
    Status read = areaReadOrdered(*area, order, std::nullopt, false, Direction::Forward, 0,
                                  std::numeric_limits<int64_t>::max(), rows);
    if (!read)
        return failureReply(req, "Cannot read " + area->name + ": " + read.message());
    const int32_t count = int32_t(std::min<size_t>(rows.size(), size_t(std::numeric_limits<int32_t>::max())));
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    if (req.code == zen::REQ_CONTEXT_LIST) {
        out.setI32(zen::kOffResultA, count);
        return out.finish();
    }
    out.setI32(zen::kOffResultA, count > 0 ? 1 : 0);
    if (count == 0)
        return out.finish();
    out.setI32(zen::kOffResultB, count);
    out.appendI16(int16_t(area->contextColumn));
    out.appendI16(area->contextFilter ? 1 : 0);
    out.appendI16(0);
    const std::string noDate(kInfoDateDigits, '0');
    out.appendBytes(reinterpret_cast<const uint8_t*>(noDate.data()), noDate.size());
    while (out.size() < kInfoNameAt)
        out.appendBytes(reinterpret_cast<const uint8_t*>("\0"), 1);
    out.appendText(def.columns[size_t(area->contextColumn)].name, kMaxColumnNameLength);
    return out.finish();
}

// REQ_APPEND and REQ_APPEND_CONTEXT: at 22 the i32 append timeout and the
// i16 append argument; 79 then the i16 context column and, with
// requestFlags 0x1, the u16 text length, the text and its NUL, else the
// i32 context value. The write body of the previous record follows the
// parameters when paramA is 1.
Bytes SessionHandler::handleAppend(const Request& req) {
    Bytes failure;
    OpenTable* area = writableAreaOf(req, failure);
    if (!area)
        return failure;
    FrameReader in(req.frame);
    int32_t timeout = 0;
    int16_t argument = 0;
    if (!in.i32le(zen::kOffPayload, timeout) || !in.i16le(zen::kOffPayload + 4, argument))
        return failureReply(req, "The append is cut short");
    TableDef def;
    bool found = false;
    Status read = ctx_.store().findTable(area->name, def, found);
    if (!read || !found)
        return failureReply(req, "Table " + area->name + " cannot be read");
    std::vector<CellValue> values(def.columns.size());
    if (req.code == zen::REQ_APPEND_CONTEXT) {
        int16_t column = 0;
        if (!in.i16le(kAppendColumnAt, column))
            return failureReply(req, "The append is cut short");
        if (column < 0 || size_t(column) >= def.columns.size())
            return failureReply(req, "Table " + area->name + " has no column " + std::to_string(column));
        CellValue value;
        const bool isText = (req.flags & kAppendText) != 0;
        uint16_t length = 0;
        if (isText && !in.u16le(kAppendColumnAt + 2, length))
            return failureReply(req, "The append is cut short");
        bool textGiven = false;
        if (!readContextValue(in, kAppendColumnAt + (isText ? 4 : 2), isText, value, textGiven) ||
            (isText && value.text.size() != length))
            return failureReply(req, "The context value of the append is cut short");
        if (std::string bad = valueForColumn(def.columns[size_t(column)], textGiven, value); !bad.empty())
            return failureReply(req, bad);
        area->contextColumn = column;
        area->contextValue = value;
        values[size_t(column)] = std::move(value);
    }
    if (req.paramA == 1) {
        int64_t written = 0;
        if (!applyWriteBody(req, *area, failure, written))
            return failure;
    }
    // The holder of a table lock is the table's only writer.
    if (ctx_.lockedByOther(area->tableId, 0, this))
        return failureReply(req, "Table " + area->name + " is locked by another session");
    int64_t recno = 0;
    Status added = ctx_.store().appendRow(area->name, values, false, &recno);
    if (!added)
        return failureReply(req, "Cannot append to " + area->name + ": " + added.message());
    return appendedReply(req, *area, recno);
}

Bytes SessionHandler::appendedReply(const Request& req, OpenTable& area, int64_t recno) {
    if (recno > std::numeric_limits<int32_t>::max())
        return failureReply(req, "Table " + area.name + " has too many records");
    area.current = recno;
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK | zen::RSP_ANSWER);
    out.appendI32(int32_t(recno));
    return out.finish();
}

} // namespace devsrv
