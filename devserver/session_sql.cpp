// The SQL requests of a session: statements (REQ_EXEC_SQL), single values
// (REQ_SELECT_VALUE), prepared statements (REQ_PREPARE, REQ_STATEMENT) and
// the extended open (REQ_OPEN_EX), which opens the result of a query as a
// forward-only work area.
//
// The SQL text arrives in the session's SQL text encoding with its
// placeholders as "?" (this server's kind); the parameter block behind it
// carries the values and, per placeholder in text order, the number of
// the value it stands for. The values are always bound to the statement,
// never pasted into its text. SQLite's errors are answered as the server's
// SQL errors: RSP_SQL_ERROR with the text, resultA SQLite's error number.
//
// Parameter block (little-endian, offsets from its start): u32 size, u16
// value count n, u16 placeholder count, u32 where the placeholder list
// begins (from byte 12), n x u32 where each value record begins (from byte
// 12); a value record is i16 type, u32 length, the data: 2 i32, 2048 a
// width byte, a decimals byte and a double, 4 i16 logical, 8 a packed date
// (century + 100, year + 100, month, day), 1 u16 encoding and the text.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devserver/rowcodec.h"
#include "devserver/session.h"

namespace devsrv {
namespace {

constexpr uint32_t kOffSqlText = zen::kOffPayload + 4;
constexpr size_t kBlockHeader = 12;
constexpr int16_t kParamCharacter = 1;
constexpr int16_t kParamInteger = 2;
constexpr int16_t kParamLogical = 4;
constexpr int16_t kParamDate = 8;
constexpr int16_t kParamDouble = 2048;
constexpr uint8_t kPackedBias = 100;
// paramC of REQ_STATEMENT.
constexpr int16_t kStatementFree = 1;
// resultC of an executed statement that yields a value.
constexpr uint16_t kYieldsValue = 1;
// Options of REQ_OPEN_EX at byte 22: a stored-procedure cursor.
constexpr uint16_t kOpenExCursor = 0x0008;
// REQ_OPEN_EX: the offset of the parameter block (from 22) at byte 28.
constexpr size_t kOpenExBlockOffset = 28;
constexpr size_t kStorageBlockBytes = 50;
// Character columns of a query result: at most this many characters.
constexpr int kMaxQueryTextLength = 254;
constexpr int kQueryNumberLength = 20;
// Statement handles run from 1 to this (the client sends them in 16 bits).
constexpr int32_t kMaxStatementHandle = INT16_MAX;
// SQLite's error number for a request this server cannot run (SQLITE_ERROR).
constexpr int32_t kSqlGenericError = 1;

bool wideEncoding(uint16_t enc) { return enc == 2 || enc == 3; }

// Text in an encoding to the stored form (UTF-8, or single bytes as given).
std::string textFromWire(const uint8_t* p, size_t n, uint16_t enc) {
    const ColumnDef memo{"T", 'M', 0, 0};
    return memoFromWire(memo, Bytes(p, p + n), enc);
}

} // namespace

Bytes textToWire(const std::string& text, uint16_t enc) {
    const ColumnDef memo{"T", 'M', 0, 0};
    return memoToWire(memo, CellValue{text, 0}, enc);
}

// Reads a text with its terminator in the encoding from off; next gets the
// offset behind the terminator. False when no terminator is within reach.
bool encodedTextAt(const Bytes& frame, size_t off, uint16_t enc, std::string& out, size_t& next) {
    const size_t unit = wideEncoding(enc) ? 2 : 1;
    for (size_t i = off; i + unit <= frame.size(); i += unit) {
        if (frame[i] == 0 && (unit == 1 || frame[i + 1] == 0)) {
            out = textFromWire(frame.data() + off, i - off, enc);
            next = i + unit;
            return true;
        }
    }
    return false;
}

namespace {

// The values of a parameter block at off, in placeholder order, by the
// block's own placeholder list or, when that is empty, by saved. Empty
// text on success, else why the block cannot be read.
std::string readParamBlock(const Bytes& frame, size_t off, const std::vector<uint16_t>& saved,
                           std::vector<SqlValue>& bound, std::vector<uint16_t>* listOut) {
    FrameReader in(frame);
    uint32_t size = 0, listAt = 0;
    uint16_t n = 0, entries = 0;
    if (!in.u32le(off, size) || !in.u16le(off + 4, n) || !in.u16le(off + 6, entries) || !in.u32le(off + 8, listAt))
        return "the parameter block is cut short";
    if (size < kBlockHeader || off + size > frame.size())
        return "the parameter block is longer than the request";
    const FrameReader block(frame.data() + off, size);
    std::vector<SqlValue> values;
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t at = 0, len = 0;
        int16_t type = 0;
        if (!block.u32le(kBlockHeader + 4u * i, at) || !block.i16le(kBlockHeader + at, type) ||
            !block.u32le(kBlockHeader + at + 2, len) || kBlockHeader + size_t(at) + 6 + len > size)
            return "parameter " + std::to_string(i + 1) + " is cut short";
        const uint8_t* data = frame.data() + off + kBlockHeader + at + 6;
        SqlValue v;
        switch (type) {
        case kParamInteger: {
            int32_t x = 0;
            if (len != 4 || !block.i32le(kBlockHeader + at + 6, x))
                return "parameter " + std::to_string(i + 1) + " is a bad integer";
            v.kind = SqlValue::Kind::Integer;
            v.integer = x;
            break;
        }
        case kParamDouble: {
            if (len != 10)
                return "parameter " + std::to_string(i + 1) + " is a bad number";
            std::memcpy(&v.real, data + 2, sizeof v.real);
            v.kind = SqlValue::Kind::Real;
            break;
        }
        case kParamLogical: {
            int16_t x = 0;
            if (len != 2 || !block.i16le(kBlockHeader + at + 6, x))
                return "parameter " + std::to_string(i + 1) + " is a bad logical";
            v.kind = SqlValue::Kind::Integer;
            v.integer = x ? 1 : 0;
            break;
        }
        case kParamDate: {
            if (len != 4)
                return "parameter " + std::to_string(i + 1) + " is a bad date";
            v.kind = SqlValue::Kind::Text;
            if (data[2] >= 1 && data[2] <= 12 && data[3] >= 1 && data[3] <= 31 && data[0] >= kPackedBias &&
                data[1] >= kPackedBias) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d", (data[0] - kPackedBias) % 100,
                              (data[1] - kPackedBias) % 100, data[2], data[3]);
                v.text = buf;
            }
            break;
        }
        case kParamCharacter: {
            uint16_t enc = 0;
            if (len < 2 || !block.u16le(kBlockHeader + at + 6, enc) || enc < 1 || enc > 4)
                return "parameter " + std::to_string(i + 1) + " is a bad text";
            v.kind = SqlValue::Kind::Text;
            v.text = textFromWire(data + 2, len - 2, enc);
            break;
        }
        default:
            return "parameter " + std::to_string(i + 1) + " has the unknown type " + std::to_string(type);
        }
        values.push_back(std::move(v));
    }
    std::vector<uint16_t> list;
    for (uint16_t e = 0; e < entries; ++e) {
        uint16_t k = 0;
        if (!block.u16le(kBlockHeader + listAt + 2u * e, k))
            return "the placeholder list is cut short";
        list.push_back(k);
    }
    if (list.empty())
        list = saved;
    for (uint16_t k : list) {
        if (k < 1 || k > values.size())
            return "placeholder for parameter " + std::to_string(k) + " of " + std::to_string(values.size());
        bound.push_back(values[k - 1]);
    }
    if (listOut)
        *listOut = list;
    return {};
}

// The SQL form of a result value for a value reply: type, decimals, data.
// False for NULL (no value).
bool valueOf(const SqlValue& v, int32_t precision, uint16_t enc, int32_t& type, uint32_t& decimals, Bytes& data) {
    auto put32 = [&](uint32_t x) {
        for (int i = 0; i < 4; ++i) data.push_back(uint8_t(x >> (8 * i)));
    };
    switch (v.kind) {
    case SqlValue::Kind::Null: return false;
    case SqlValue::Kind::Integer:
        if (v.integer >= INT32_MIN && v.integer <= INT32_MAX) {
            type = kParamInteger;
            put32(uint32_t(int32_t(v.integer)));
            return true;
        }
        [[fallthrough]];
    case SqlValue::Kind::Real: {
        type = kParamDouble;
        decimals = uint32_t(std::clamp<int32_t>(precision, 0, 20));
        const double d = v.kind == SqlValue::Kind::Real ? v.real : double(v.integer);
        uint8_t raw[8];
        std::memcpy(raw, &d, sizeof raw);
        data.insert(data.end(), raw, raw + 8);
        return true;
    }
    case SqlValue::Kind::Text: {
        type = kParamCharacter;
        data = textToWire(v.text, enc >= 1 && enc <= 4 ? enc : 1);
        return true;
    }
    }
    return false;
}

// A column name of a query result that the client can take as a field
// name: letters, digits and '_', at most 10, not starting with a digit;
// otherwise "C" and the column's number.
std::string fieldNameOf(const std::string& name, size_t index) {
    std::string up;
    for (char c : name) up += char(std::toupper(static_cast<unsigned char>(c)));
    if (isValidName(up, kMaxColumnNameLength))
        return up;
    return "C" + std::to_string(index + 1);
}

} // namespace

SqlRun SessionHandler::clientRun(SqlRun::Keep keep) const {
    SqlRun how;
    how.keep = keep;
    how.timeLimit = ctx_.config().sqlTimeLimit;
    how.maxBytes = ctx_.config().sqlMemoryBytes;
    return how;
}

Bytes SessionHandler::sqlFailure(const Request& req, const SqlOutcome& run) {
    if (!run.transactionEnded || !inTransaction_)
        return sqlErrorReply(req, run.errorCode, run.errorText);
    // SQLite rolled the session's transaction back on its own: the session
    // has none from now on, and the reply tells the client so, which
    // drops its own transaction state with it.
    inTransaction_ = false;
    log("the statement ended the transaction: its changes are rolled back");
    std::string text = run.errorText + "; the transaction was rolled back";
    if (automaticTransactions_) {
        const std::string failure = beginTransaction();
        if (!failure.empty()) {
            log("the automatic mode could not begin the next transaction: " + failure);
            text += "; the next transaction could not begin: " + failure;
        }
    }
    return sqlErrorReply(req, run.errorCode, text, zen::RSP_TRX_ENDED_ROLLBACK);
}

Bytes SessionHandler::sqlErrorReply(const Request& req, int32_t number, const std::string& text,
                                    uint16_t extraStatus) const {
    log("SQL error " + std::to_string(number) + ": " + text);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, uint16_t(zen::RSP_SQL_ERROR | zen::RSP_HAS_TEXT | extraStatus));
    out.setI32(zen::kOffResultA, number);
    out.appendText(text, zen::kServerTextMax);
    return out.finish();
}

uint16_t SessionHandler::sqlEncoding() const {
    // The session's own choice (the SQL-encoding option), else the login's.
    if (options_.sqlEncoding >= 1 && options_.sqlEncoding <= 4)
        return options_.sqlEncoding;
    const int16_t enc = ctx_.config().login.sqlEncoding;
    return enc >= 1 && enc <= 4 ? uint16_t(enc) : uint16_t(1);
}

// The text at 26 and the parameter block that byte 22 points to (0: none).
std::string SessionHandler::readStatement(const Request& req, std::string& sql, std::vector<SqlValue>& bound,
                                          std::vector<uint16_t>* list) const {
    FrameReader in(req.frame);
    uint32_t blockAt = 0;
    size_t next = 0;
    if (!in.u32le(zen::kOffPayload, blockAt) || !encodedTextAt(req.frame, kOffSqlText, sqlEncoding(), sql, next))
        return "malformed SQL request";
    if (blockAt == 0)
        return {};
    return readParamBlock(req.frame, zen::kOffPayload + size_t(blockAt), {}, bound, list);
}

Bytes SessionHandler::valueReply(const Request& req, const SqlOutcome& run, int32_t precision, uint16_t enc,
                                 uint16_t resultC) const {
    FrameWriter out = replyFor(req);
    out.setI16(zen::kOffResultC, int16_t(resultC));
    int32_t type = 0;
    uint32_t decimals = 0;
    Bytes data;
    if (run.rows.empty() || run.rows[0].empty() || !valueOf(run.rows[0][0], precision, enc, type, decimals, data)) {
        out.setU16(zen::kOffStatusFlags, uint16_t(zen::RSP_OK | zen::RSP_ANSWER));
        return out.finish();
    }
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, type);
    out.setU32(zen::kOffResultB, decimals);
    out.appendBytes(data.data(), data.size());
    return out.finish();
}

Bytes SessionHandler::rowsAffectedReply(const Request& req, const SqlOutcome& run) const {
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.appendI32(int32_t(std::clamp<int64_t>(run.changes, INT32_MIN, INT32_MAX)));
    return out.finish();
}

// REQ_EXEC_SQL: byte 22 where the parameter block begins (from 22; 0:
// none), the text from 26. The reply holds the rows changed at 22.
Bytes SessionHandler::handleExecSql(const Request& req) {
    std::string sql;
    std::vector<SqlValue> bound;
    if (std::string bad = readStatement(req, sql, bound, nullptr); !bad.empty())
        return failureReply(req, bad);
    // Only the count is answered: the rows of the statement are stepped
    // through and not kept.
    SqlOutcome run;
    if (Status st = ctx_.store().runSql(sql, bound, run, clientRun(SqlRun::Keep::None)); !st)
        return failureReply(req, st.message());
    if (run.errorCode)
        return sqlFailure(req, run);
    return rowsAffectedReply(req, run);
}

// REQ_SELECT_VALUE: as REQ_EXEC_SQL; paramB the precision, paramC the
// encoding of a character value. The first column of the first row is the
// value; no row (or NULL) answers RSP_ANSWER without one.
Bytes SessionHandler::handleSelectValue(const Request& req) {
    std::string sql;
    std::vector<SqlValue> bound;
    if (std::string bad = readStatement(req, sql, bound, nullptr); !bad.empty())
        return failureReply(req, bad);
    SqlOutcome run;
    if (Status st = ctx_.store().runSql(sql, bound, run, clientRun(SqlRun::Keep::First)); !st)
        return failureReply(req, st.message());
    if (run.errorCode)
        return sqlFailure(req, run);
    return valueReply(req, run, int32_t(req.paramB), uint16_t(req.paramC), 0);
}

// REQ_PREPARE: as REQ_SELECT_VALUE; the statement is compiled (so that its
// errors show now) and kept with its placeholder list under a handle,
// answered in resultA: the next one that no live statement holds. With
// every handle live the prepare is refused.
Bytes SessionHandler::handlePrepare(const Request& req) {
    std::string sql;
    std::vector<SqlValue> bound;
    std::vector<uint16_t> list;
    if (std::string bad = readStatement(req, sql, bound, &list); !bad.empty())
        return failureReply(req, bad);
    int32_t handle = 0;
    for (int32_t tried = 0; tried < kMaxStatementHandle && handle == 0; ++tried) {
        if (nextStatement_ <= 0 || nextStatement_ > kMaxStatementHandle)
            nextStatement_ = 1;
        if (!prepared_.count(nextStatement_))
            handle = nextStatement_;
        ++nextStatement_;
    }
    if (handle == 0)
        return sqlErrorReply(req, kSqlGenericError,
                             "all " + std::to_string(kMaxStatementHandle) +
                                 " statement handles are in use: free one first");
    SqlOutcome run;
    SqlRun how = clientRun(SqlRun::Keep::None);
    how.prepareOnly = true;
    if (Status st = ctx_.store().runSql(sql, {}, run, how); !st)
        return failureReply(req, st.message());
    if (run.errorCode)
        return sqlFailure(req, run);
    prepared_[handle] = PreparedStatement{sql, list, int32_t(req.paramB), uint16_t(req.paramC)};
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, handle);
    return out.finish();
}

// REQ_STATEMENT: paramA the handle; paramC 1 frees it, 0 runs it with the
// parameter block at 26 when byte 22 holds 4. A statement that yields rows
// answers resultC 1 and its first value, any other the rows changed.
Bytes SessionHandler::handleStatement(const Request& req) {
    const int32_t handle = int32_t(req.paramA & 0xFFFF);
    auto it = prepared_.find(handle);
    if (it == prepared_.end())
        return sqlErrorReply(req, kSqlGenericError, "no prepared statement " + std::to_string(handle));
    if (req.paramC == kStatementFree) {
        prepared_.erase(it);
        FrameWriter out = replyFor(req);
        out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
        return out.finish();
    }
    const PreparedStatement& p = it->second;
    FrameReader in(req.frame);
    uint32_t blockAt = 0;
    if (!in.u32le(zen::kOffPayload, blockAt))
        return failureReply(req, "malformed statement request");
    std::vector<SqlValue> bound;
    if (blockAt != 0) {
        if (std::string bad = readParamBlock(req.frame, zen::kOffPayload + size_t(blockAt), p.placeholders, bound,
                                             nullptr);
            !bad.empty())
            return failureReply(req, bad);
    }
    SqlOutcome run;
    if (Status st = ctx_.store().runSql(p.sql, bound, run, clientRun(SqlRun::Keep::First)); !st)
        return failureReply(req, st.message());
    if (run.errorCode)
        return sqlFailure(req, run);
    if (run.yieldsRows)
        return valueReply(req, run, p.precision, p.encoding, kYieldsValue);
    return rowsAffectedReply(req, run);
}

// REQ_OPEN_EX: the header and names of REQ_OPEN, then the query text, a
// second text, the 50-byte storage block, a pad to an even length, and
// the parameter block that byte 28 points to (from 22; 0: none). The
// query's result is kept as the work area's rows, every one of them (a
// result larger than the memory bound of a statement is answered as an
// error): character columns (UTF-8 or single bytes, as stored) and numeric
// ones, in the order the query gave them; the work area can be walked but
// not written. A statement that could change the database is refused
// before it runs.
Bytes SessionHandler::handleOpenEx(const Request& req) {
    if (req.areaIndex < 0 || req.areaIndex > kMaxAreaIndex)
        return failureReply(req, "Invalid work area index " + std::to_string(req.areaIndex));
    FrameReader in(req.frame);
    uint16_t options = 0;
    int16_t columnEncoding = 0;
    uint32_t blockAt = 0;
    std::string owner, table, space1, space2, query, second;
    size_t at = zen::kOffPayload + size_t(req.paramA);
    const bool good = req.paramA >= 10 && in.u16le(zen::kOffPayload, options) && in.i16le(26, columnEncoding) &&
                      in.u32le(kOpenExBlockOffset, blockAt) && in.cstring(at, zen::kUserNameMax, owner, at) &&
                      in.cstring(at, 30, table, at) && in.cstring(at, 30, space1, at) &&
                      in.cstring(at, 30, space2, at) && encodedTextAt(req.frame, at, sqlEncoding(), query, at) &&
                      encodedTextAt(req.frame, at, sqlEncoding(), second, at) &&
                      at + kStorageBlockBytes <= req.frame.size();
    if (!good)
        return failureReply(req, "Malformed extended open request");
    if (options & kOpenExCursor)
        return sqlErrorReply(req, kSqlGenericError, "stored-procedure cursors are not supported by this server");
    std::vector<SqlValue> bound;
    if (blockAt != 0) {
        if (std::string bad = readParamBlock(req.frame, zen::kOffPayload + size_t(blockAt), {}, bound, nullptr);
            !bad.empty())
            return failureReply(req, bad);
    }
    SqlOutcome run;
    SqlRun how = clientRun(SqlRun::Keep::All);
    how.readOnly = true;
    if (Status st = ctx_.store().runSql(query, bound, run, how); !st)
        return failureReply(req, st.message());
    if (run.errorCode)
        return sqlFailure(req, run);
    if (!run.yieldsRows)
        return sqlErrorReply(req, kSqlGenericError, "the query yields no columns");

    auto result = std::make_shared<QueryResult>();
    TableDef& def = result->def;
    def.name = "query";
    for (size_t j = 0; j < run.columns.size(); ++j) {
        bool numeric = !run.rows.empty();
        bool integral = true;
        int length = 1;
        for (const auto& row : run.rows) {
            const SqlValue& v = row[j];
            if (v.kind == SqlValue::Kind::Text) numeric = false;
            if (v.kind == SqlValue::Kind::Real) integral = false;
            if (v.kind == SqlValue::Kind::Text) length = std::max<int>(length, int(v.text.size()));
        }
        ColumnDef c;
        c.name = fieldNameOf(run.columns[j], j);
        for (size_t k = 0; k < j; ++k)
            if (def.columns[k].name == c.name) c.name = "C" + std::to_string(j + 1);
        if (numeric) {
            c.kind = 'N';
            c.decimals = integral ? 0 : std::clamp<int>(int(req.paramB), 0, 15);
            // The column is as long as its longest value: whole numbers of
            // more than 9 digits make it a column of the floating form,
            // which carries them as they are.
            int longest = 0;
            for (const auto& row : run.rows) {
                const SqlValue& v = row[j];
                const double number = v.kind == SqlValue::Kind::Real ? v.real : double(v.integer);
                char text[512];
                const int n = std::snprintf(text, sizeof text, "%.*f", c.decimals, number);
                longest = std::max(longest, std::clamp(n, 0, int(sizeof text)));
            }
            c.length = integral && longest <= 9 ? 9 : std::max(kQueryNumberLength, longest);
        } else {
            c.kind = 'C';
            c.length = std::min(length, kMaxQueryTextLength);
        }
        def.columns.push_back(c);
    }
    int64_t recno = 0;
    result->rows.reserve(run.rows.size());
    for (auto& row : run.rows) {
        RowData r;
        r.recno = ++recno;
        for (size_t j = 0; j < row.size(); ++j) {
            CellValue cell;
            SqlValue& v = row[j];
            if (def.columns[j].kind == 'N') {
                cell.number = v.kind == SqlValue::Kind::Real ? v.real : double(v.integer);
            } else if (v.kind == SqlValue::Kind::Text) {
                if (v.text.size() > size_t(kMaxQueryTextLength))
                    v.text.resize(size_t(kMaxQueryTextLength));
                cell.text = std::move(v.text);
            } else if (v.kind == SqlValue::Kind::Integer) {
                cell.text = std::to_string(v.integer);
            } else if (v.kind == SqlValue::Kind::Real) {
                cell.text = std::to_string(v.real);
            }
            r.values.push_back(std::move(cell));
        }
        result->rows.push_back(std::move(r));
        row = {};
    }
    run.rows.clear();
    if (openTables_.count(req.areaIndex))
        ctx_.unlock(openTables_[req.areaIndex].tableId, 0, this, req.areaIndex);
    ctx_.openArea(this, req.areaIndex, 0); // a query is no table
    std::vector<int32_t> orderIds;
    Bytes reply = openReply(req, def, columnEncoding, orderIds);
    OpenTable& opened = openTables_[req.areaIndex];
    opened = OpenTable{};
    // No table has an empty name: writes, locks and memo reads on the
    // query's work area find no table and are refused.
    opened.name.clear();
    opened.readOnly = true;
    opened.query = result;
    opened.encoding = (columnEncoding >= 1 && columnEncoding <= 4) ? uint16_t(columnEncoding) : uint16_t(1);
    log("query opened in work area " + std::to_string(int(req.areaIndex) + 1) + ": " +
        std::to_string(result->rows.size()) + " rows");
    return reply;
}

} // namespace devsrv
