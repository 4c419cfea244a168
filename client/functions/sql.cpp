// The SQL functions (see sql.h): the requests 35, 57, 99 and 100, the
// query settings of the next open and order create, and SQL literals.
#include "client/functions/sql.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/common/call_frame.h"
#include "client/common/encoding.h"
#include "client/common/national.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/functions/function_call.h"
#include "client/functions/sql_params.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/sql_text.h"
#include "client/session/wire_constants.h"

namespace zen {
namespace {

// Payload of the statement requests: u32 at 22 (where the parameter block
// begins, counted from 22), the text from 26.
constexpr uint32_t kOffSqlText = kOffPayload + 4;
// Spare room the buffers keep behind a statement, and behind the query
// text of the next open.
constexpr uint32_t kStatementSpare = 282;
constexpr uint32_t kQuerySpare = 278;
// In compatibility mode a statement that does not fit the buffers as they
// are and whose text + this reaches the limit below is refused.
constexpr uint32_t kCompatStatementSpare = 222;
// Together with the spare of 222, a text length of 19778 is the first one refused: 19778 + 222 =
// 20000.
constexpr uint32_t kCompatStatementLimit = 20000;
// requestFlags of request 57 and 99: character columns of length 1 as
// logicals (ZenC1AsLog).
constexpr uint16_t kFlagC1AsLog = 0x0001;
// paramC of request 100.
constexpr int16_t kStatementExecute = 0;
// Sent by ZenFreeStmt with the same request code that ZenExecStmt uses, so this value alone
// separates freeing from executing.
constexpr int16_t kStatementFree = 1;
// resultC of an executed statement that yields a value.
constexpr uint16_t kStatementYieldsValue = 1;
// The precision "not given" of the internal select and prepare.
constexpr int32_t kPrecisionNotGiven = -1000;
// Passed by callers of ZenSetQry and ZenSetCurs to mean the ZenSetQP setting. It differs from
// -1000, which stands for an argument that was left out.
constexpr int64_t kPrecisionDefault = -1;
constexpr int64_t kPrecisionMax = 20;
// Cursor kinds of ZenSetCurs.
constexpr int64_t kCursorKindFirst = 1;
constexpr int64_t kCursorKindLast = 2;
// Added to both year bytes of a packed date, so 2024 arrives as 120 and 124.
constexpr uint8_t kPackedBias = 100;

// Rounds an odd length up by one: 11 becomes 12, and 12 stays 12.
uint32_t evenUp(size_t n) { return static_cast<uint32_t>(n + (n % 2)); }

bool validEncodingArg(const plat::Item& v) {
    // The type is tested first, so asInt is called for numbers only. Both ends of the range are
    // accepted.
    return v.isNumber() && v.asInt() >= kEncNotGiven && v.asInt() <= kEncUtf8;
}

// The header fields of a statement request.
struct Header {
    uint16_t flags = 0;
    // The setPGCL setting for a select or prepare, the statement number for an execution.
    uint32_t paramA = 0;
    // The precision of a select or prepare; 0 for an execution.
    uint32_t paramB = 0;
    // The column encoding of a select or prepare, or the execute code of request 100.
    int16_t paramC = 0;
    bool setParams = false; // request 35 leaves the three parameters alone
};

// Builds and sends one statement request: the header, the rewritten text
// (when text is given) and the parameter block when the thread has
// parameters. The whole length is measured and the buffers grown to hold
// it before anything is written; a rewriting or growth failure sends
// nothing (answer non-zero, reported). The parameter count is 0 after a
// request that was sent.
int16_t sendStatement(PublicCall& call, uint16_t code, const std::string* text, const Header& h,
                      bool compatLimit = false) {
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    std::vector<uint8_t> wire;
    if (text) {
        // The statement travels NUL-terminated: a NUL inside would end it
        // early and leave the rest where the server reads what follows.
        if (holdsNul(*text)) {
            call.badArgument();
            return 1;
        }
        const size_t length = sqlTextLength(*text);
        if (compatLimit && compatibilityMode() && length + kHeaderSize > commBuffers().size &&
            length + kCompatStatementSpare >= kCompatStatementLimit) {
            call.limitExceeded(msg::kDetSQLStatementLength);
            return 1;
        }
        if (ZenScanSql(*text, wire) != 0) return 1;
    }
    const uint16_t params = sqlParamCount(ts);
    const uint32_t blockSize = params ? sqlParamBlockSize(ts) : 0;
    const uint32_t textPart = text ? evenUp(wire.size()) : 0;
    const uint64_t total = uint64_t(kOffSqlText) + textPart + blockSize;
    if (total + kStatementSpare > messageLimit()) {
        call.limitExceeded(msg::kDetSQLStatementLength);
        return 1;
    }
    if (comBuffEnsure(static_cast<uint32_t>(total + kStatementSpare), call.operation()) != 0) return 1;

    RequestWriter w(call.operation());
    if (h.setParams) {
        w.setFlags(h.flags);
        w.setParamA(h.paramA);
        w.setParamB(h.paramB);
        w.setParamC(h.paramC);
    }
    w.u32(params ? textPart + 4 : 0);
    if (text) {
        w.bytes(wire.data(), wire.size());
        w.padTo(kOffSqlText + textPart);
    }
    if (params) w.bytes(ts->sqlParams.data(), blockSize);
    if (!w.ok()) return 1;
    const int16_t sent = ExecCmd(code, -1, w.offset(), 0);
    clearSqlParamCount(ts);
    return sent;
}

// The fields start at 0 because replyHead does not check whether each read succeeded.
struct ReplyHead {
    uint16_t status = 0;
    int32_t resultA = 0;
    uint32_t resultB = 0;
    uint16_t resultC = 0;
};

// The header fields of the reply just received.
bool readHead(FunctionReply& reply, ReplyHead& h) {
    return reply.status(h.status) && reply.resultA(h.resultA) && reply.resultB(h.resultB) &&
           reply.u16At(kOffResultC, h.resultC);
}

// How the statement functions read an accepted reply.
enum class SqlReply {
    Answer,     // the request's own answer follows
    QuietError, // a database-level failure kept quiet by ZenSetSQLE
    Malformed,  // the reply is short of what it promises ("ZEN" 1255 raised)
};

// Reads the header and tells the reply apart. A database-level failure the
// exchange let through (ZenSetSQLE) stores the server's number and text;
// the last server error is 0 after any other accepted reply.
SqlReply readSqlReply(FunctionReply& reply, ReplyHead& h) {
    if (!readHead(reply, h)) return SqlReply::Malformed;
    ZenSession& s = session();
    if ((h.status & RSP_OK) == 0 && (h.status & RSP_SQL_ERROR) != 0) {
        std::string text;
        if (!reply.text(kOffPayload, text)) return SqlReply::Malformed;
        if (text.size() > kServerTextMax) text.resize(kServerTextMax);
        s.lastServerError = h.resultA;
        s.lastServerText = std::move(text);
        return SqlReply::QuietError;
    }
    s.lastServerError = 0;
    return SqlReply::Answer;
}

// The rows-affected number at byte 22 of the reply; false (no result) when
// the reply holds none.
bool returnRowsAffected(plat::Frame& frame, FunctionReply& reply) {
    int32_t rows = 0;
    if (!reply.i32At(kOffPayload, rows)) return false;
    frame.ret(plat::Item::integer(rows));
    return true;
}

// Sets the function result from the typed value at byte 22 of the reply
// (svValueReturn); extra is the decimals, or for a character value the
// caller's encoding. False, with no result, when the reply is too short
// for a value of its type.
bool svValueReturn(plat::Frame& frame, FunctionReply& reply, int16_t type, uint32_t extra) {
    switch (type) {
    case 4: {
        int16_t v = 0;
        if (!reply.i16At(kOffPayload, v)) return false;
        frame.ret(plat::Item::logical(v != 0));
        return true;
    }
    case 2: {
        int32_t v = 0;
        if (!reply.i32At(kOffPayload, v)) return false;
        frame.ret(plat::Item::integer(v));
        return true;
    }
    case 2048: {
        std::string raw;
        if (!reply.fixedText(kOffPayload, sizeof(double), raw)) return false;
        double d = 0;
        std::memcpy(&d, raw.data(), sizeof d);
        const uint16_t dec = static_cast<uint16_t>(extra);
        frame.ret(plat::Item::dbl(roundServerNumber(d, dec), 0, dec));
        return true;
    }
    case 8: {
        std::string raw;
        if (!reply.fixedText(kOffPayload, 4, raw)) return false;
        const auto* p = reinterpret_cast<const uint8_t*>(raw.data());
        const int year = (p[0] - kPackedBias) * 100 + (p[1] - kPackedBias);
        frame.ret(plat::Item::date(plat::Date::fromYmd(year, p[2], p[3])));
        return true;
    }
    case 1: {
        // The value is every byte from 22 to the end of the reply.
        const size_t length = reply.length() > kOffPayload ? reply.length() - kOffPayload : 0;
        std::string bytes;
        if (!reply.fixedText(kOffPayload, length, bytes)) return false;
        if (extra != kEncNotGiven) {
            frame.ret(plat::Item::string(std::move(bytes)));
            return true;
        }
        const uint16_t enc = static_cast<uint16_t>(session().defaultColumnEncoding);
        if (enc == kEncSingleByte || enc == kEncNotGiven) {
            if (zenSettings().setSqlT.load() != 0 && activeSvToClMap() && length)
                svToClTransl(nullptr, reinterpret_cast<uint8_t*>(bytes.data()), length);
            frame.ret(plat::Item::string(std::move(bytes)));
            return true;
        }
        std::string text(length + 1, '\0');
        const size_t n = svToClCopyN(nullptr, enc, reinterpret_cast<uint8_t*>(text.data()),
                                     reinterpret_cast<const uint8_t*>(bytes.data()), length, text.size());
        text.resize(n);
        frame.ret(plat::Item::string(std::move(text)));
        return true;
    }
    default:
        return true;
    }
}

Header selectHeader(int32_t precision, uint16_t encoding) {
    const ZenSettings& s = zenSettings();
    Header h;
    h.setParams = true;
    h.flags = s.c1AsLog.load() ? kFlagC1AsLog : 0;
    // The settings are read at the time of the request, so a change applies from the next select
    // or prepare on.
    h.paramA = s.setPGCL.load();
    // Only -1000 is replaced by the ZenSetQP setting. A given 4 is sent as 4.
    h.paramB = static_cast<uint32_t>(precision == kPrecisionNotGiven ? int32_t(s.setQP.load()) : precision);
    // An encoding from the caller wins over the session's default column encoding.
    h.paramC = static_cast<int16_t>(encoding != kEncNotGiven ? encoding : uint16_t(session().defaultColumnEncoding));
    return h;
}

// Request 57 and its value (sqlSelectValue). A failed exchange, or a
// reply short of its value, gives false.
void sqlSelectValue(PublicCall& call, plat::Frame& frame, const std::string& text, int32_t precision,
                    uint16_t encoding) {
    if (sendStatement(call, REQ_SELECT_VALUE, &text, selectHeader(precision, encoding)) != 0) {
        frame.ret(plat::Item::logical(false));
        return;
    }
    FunctionReply reply(call.operation());
    ReplyHead h;
    const SqlReply kind = readSqlReply(reply, h);
    if (kind == SqlReply::Malformed) return frame.ret(plat::Item::logical(false));
    if (kind == SqlReply::QuietError || (h.status & RSP_ANSWER)) return;
    const int16_t type = static_cast<int16_t>(h.resultA);
    if (!svValueReturn(frame, reply, type, type == 1 ? encoding : h.resultB)) frame.ret(plat::Item::logical(false));
}

// The thread's query text buffer (allocated with the SQL buffer capacity
// on first use); null after raising 1252 with the function's name.
std::vector<char>* queryBuffer(PublicCall& call) {
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    if (!ts) return nullptr;
    const size_t capacity = sqlBufferSize();
    // The buffer only grows, when the configured size has become larger than what the thread has.
    // It belongs to the thread state, and the pointer returned must not be freed.
    if (ts->queryText.size() < capacity) {
        try {
            ts->queryText.resize(capacity, '\0');
        } catch (const std::bad_alloc&) {
            call.outOfMemory();
            return nullptr;
        }
    }
    return &ts->queryText;
}

// Stores texts one after another, each with its NUL.
void storeTexts(std::vector<char>& buf, std::initializer_list<const std::string*> texts) {
    // Does no bounds check: the caller must have made sure that the texts and their terminators
    // fit. The texts ab and c take five bytes: a, b, NUL, c, NUL.
    size_t at = 0;
    for (const std::string* t : texts) {
        std::memcpy(buf.data() + at, t->data(), t->size());
        at += t->size();
        buf[at++] = '\0';
    }
}

// Makes the communication buffers hold bytes more, when they exist (the
// first login creates them; the open grows them again itself).
bool growForQuery(PublicCall& call, size_t bytes) {
    // Without buffers there is nothing to grow yet, and that counts as success.
    if (!commBuffers().request) return true;
    return comBuffEnsure(static_cast<uint32_t>(bytes + kQuerySpare), call.operation()) == 0;
}

// Accepts -1 and 0 to 20; -2 and 21 are refused.
bool precisionValid(int64_t p) { return p == kPrecisionDefault || (p >= 0 && p <= kPrecisionMax); }

// Precision, options and the next-open flag of ZenSetQry and ZenSetCurs;
// first is the position of the precision argument.
void takeQueryOptions(ZenThreadState* ts, plat::Frame& frame, int first, int16_t cursorKind) {
    const int64_t p = frame.arg(first).asInt();
    // The default is resolved here and now, so a later change of the ZenSetQP setting does not
    // touch a query already set.
    ts->queryPrecision = static_cast<int16_t>(p == kPrecisionDefault ? zenSettings().setQP.load() : p);
    const bool l1 = frame.arg(first + 1).asLogical();
    const bool l2 = frame.arg(first + 2).asLogical();
    const bool l3 = frame.arg(first + 3).asLogical();
    // Option 0 is switched on by either of the first two logicals, option 1 by the second alone.
    // True, false gives 1 and 0; false, true gives 1 and 1.
    ts->queryOptions[0] = (l1 || l2) ? 1 : 0;
    ts->queryOptions[1] = l2 ? 1 : 0;
    ts->queryOptions[2] = l3 ? 1 : 0;
    // The optional last argument: position 6 for ZenSetQry, which passes first = 2, and position 8
    // for ZenSetCurs, which passes first = 4. Left out, it counts as false.
    ts->queryOptions[3] = (frame.count() > first + 3 && frame.arg(first + 4).asLogical()) ? 1 : 0;
    // ZenSetQry passes 0, ZenSetCurs 1 or 2, so this option tells a plain query from a cursor
    // call.
    ts->queryOptions[4] = cursorKind;
    // Set last, when the callers' checks are over and the text and options are in place.
    ts->nextOpenQuery = 1;
}

// The arguments first to first + required - 1 are logicals, and the one
// optional argument behind them, when given, is a logical too.
bool logicalsFrom(const plat::Frame& frame, int first, int required) {
    for (int i = first; i < first + required; ++i)
        if (!frame.arg(i).isLogical()) return false;
    const int optional = first + required;
    return frame.count() < optional || (frame.count() == optional && frame.arg(optional).isLogical());
}

// A statement handle: the server's handles travel in 16 bits, so a number
// outside them names no statement.
constexpr double kStatementHandleMax = 0xFFFF;
bool statementHandle(const plat::Frame& frame) {
    return frame.count() == 1 && numberIn(frame.arg(1), 0, kStatementHandleMax);
}

std::string dateDigits(const plat::Date& d, int& y, int& m, int& day) {
    y = m = day = 0;
    // An empty date gives eight blanks, so the result keeps its width and callers can still cut it
    // by position.
    if (d.empty()) return std::string(8, ' ');
    d.toYmd(y, m, day);
    char buf[16];
    // The remainders keep the parts within four, two and two digits; 5 March 2024 becomes
    // 20240305.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y % 10000, m % 100, day % 100);
    return buf;
}

// The arguments of ZenSelVal and ZenSelStrVal: a text, then optionally a
// number (with encodingArg an encoding 0 to 4). False, with the result
// false, after raising 1251.
bool selectArguments(PublicCall& call, plat::Frame& frame, bool encodingArg = false) {
    const int n = frame.count();
    if (n < 1 || n > 2 || !frame.arg(1).isString() || (n == 2 && !frame.arg(2).isNumber())) {
        call.badArgument();
    } else if (encodingArg && n == 2 && !validEncodingArg(frame.arg(2))) {
        call.badArgument(msg::kDetUnexpectedEncoding);
    } else {
        return true;
    }
    // Reached from both error branches, after the error was raised.
    frame.ret(plat::Item::logical(false));
    return false;
}

} // namespace

// --- Query settings of the next open and order create -----------------------------

void ZenSetQry(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSetQry);
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    if (!ts) return;
    ts->queryOptions[3] = 0;
    if (frame.count() < 5 || frame.count() > 6 || !frame.arg(1).isString() || !frame.arg(2).isNumber() ||
        !logicalsFrom(frame, 3, 3) || holdsNul(frame.arg(1).asString()))
        return call.badArgument();
    const std::string& query = frame.arg(1).asString();
    if (query.size() > sqlBufferSize() - 1) return call.limitExceeded(msg::kDetQueryLength);
    std::vector<char>* buf = queryBuffer(call);
    if (!buf) return;
    storeTexts(*buf, {&query});
    if (!precisionValid(frame.arg(2).asInt())) return call.badArgument(msg::kDetQueryPrecision);
    takeQueryOptions(ts, frame, 2, 0);
    growForQuery(call, query.size());
}

void ZenSetCurs(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSetCurs);
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    if (!ts) return;
    ts->queryOptions[3] = 0;
    if (frame.count() < 7 || frame.count() > 8 || !frame.arg(1).isNumber() || !frame.arg(2).isString() ||
        !frame.arg(3).isString() || !frame.arg(4).isNumber() || !logicalsFrom(frame, 5, 3) ||
        holdsNul(frame.arg(2).asString()) || holdsNul(frame.arg(3).asString()))
        return call.badArgument();
    const std::string& proc = frame.arg(2).asString();
    const std::string& args = frame.arg(3).asString();
    // Both texts and both terminators within the buffer.
    if (proc.size() + args.size() + 1 > sqlBufferSize() - 1)
        return call.limitExceeded(msg::kDetProcudureFunctionNameOrParametersTooLong);
    std::vector<char>* buf = queryBuffer(call);
    if (!buf) return;
    storeTexts(*buf, {&proc, &args});
    if (!precisionValid(frame.arg(4).asInt())) return call.badArgument(msg::kDetQueryPrecision);
    const int64_t kind = frame.arg(1).asInt();
    if (kind < kCursorKindFirst || kind > kCursorKindLast) return call.badArgument(msg::kDetCursorType);
    takeQueryOptions(ts, frame, 4, static_cast<int16_t>(kind));
    growForQuery(call, proc.size() + args.size() + 2);
}

void ZenIdxSQL(plat::Frame& frame) {
    PublicCall call(msg::kOpZenIdxSQL);
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    if (!ts) return;
    if (frame.count() < 1 || frame.count() > 2 || !frame.arg(1).isString() ||
        (frame.count() == 2 && !frame.arg(2).isLogical()) || holdsNul(frame.arg(1).asString()))
        return call.badArgument();
    const std::string& expr = frame.arg(1).asString();
    if (expr.size() > sqlBufferSize() - 1) return call.limitExceeded(msg::kDetSQLExpressionLength);
    std::vector<char>* buf = queryBuffer(call);
    if (!buf) return;
    storeTexts(*buf, {&expr});
    ts->indexSqlOptions[0] = 1;
    ts->indexSqlOptions[1] = (frame.count() == 2 && frame.arg(2).asLogical()) ? 1 : 0;
}

// --- Statements and values ----------------------------------------------------------

void ZenExecSQL(plat::Frame& frame) {
    PublicCall call(msg::kOpZenExecSQL);
    if (!call.requireConnection()) return;
    if (frame.count() != 1 || !frame.arg(1).isString()) return call.badArgument();
    const std::string text = frame.arg(1).asString();
    if (sendStatement(call, REQ_EXEC_SQL, &text, Header{}, true) != 0) return;
    FunctionReply reply(call.operation());
    ReplyHead h;
    switch (readSqlReply(reply, h)) {
    case SqlReply::Malformed: return;
    case SqlReply::QuietError: return frame.ret(plat::Item::integer(0));
    case SqlReply::Answer: returnRowsAffected(frame, reply); return;
    }
}

void ZenSelVal(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSelVal);
    // The connection is tested first, so without one the arguments are not checked and the result
    // is not set to false here.
    if (!call.requireConnection() || !selectArguments(call, frame)) return;
    const int32_t precision = frame.count() == 2 ? static_cast<int32_t>(frame.arg(2).asInt()) : kPrecisionNotGiven;
    // With no encoding given, a character value is converted from the session's default column
    // encoding.
    sqlSelectValue(call, frame, frame.arg(1).asString(), precision, kEncNotGiven);
}

void ZenSelStrVal(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSelStrVal);
    if (!call.requireConnection() || !selectArguments(call, frame, true)) return;
    // Passing kEncNotGiven explicitly has the same effect as leaving the argument out. Any other
    // accepted encoding makes svValueReturn hand over the bytes unconverted.
    const uint16_t enc = frame.count() == 2 ? static_cast<uint16_t>(frame.arg(2).asInt()) : kEncNotGiven;
    sqlSelectValue(call, frame, frame.arg(1).asString(), kPrecisionNotGiven, enc);
}

void ZenPrepStmt(plat::Frame& frame) {
    PublicCall call(msg::kOpZenPrepStmt);
    if (!call.requireConnection()) return;
    const int n = frame.count();
    const bool good = n >= 1 && n <= 3 && frame.arg(1).isString() &&
                      (n < 2 || frame.arg(2).isNumber() || frame.arg(2).isNil()) &&
                      (n < 3 || validEncodingArg(frame.arg(3)));
    if (!good) {
        call.badArgument(n == 3 && frame.arg(3).isNumber() ? msg::kDetUnexpectedEncoding : msg::kNone);
        frame.ret(plat::Item::logical(false));
        return;
    }
    const int32_t precision =
        n >= 2 && frame.arg(2).isNumber() ? static_cast<int32_t>(frame.arg(2).asInt()) : kPrecisionNotGiven;
    const uint16_t enc = n == 3 ? static_cast<uint16_t>(frame.arg(3).asInt()) : kEncNotGiven;
    const std::string text = frame.arg(1).asString();
    if (sendStatement(call, REQ_PREPARE, &text, selectHeader(precision, enc)) != 0) {
        frame.ret(plat::Item::integer(0));
        return;
    }
    FunctionReply reply(call.operation());
    ReplyHead h;
    const SqlReply kind = readSqlReply(reply, h);
    frame.ret(plat::Item::integer(kind == SqlReply::Answer ? h.resultA : 0));
}

void ZenExecStmt(plat::Frame& frame) {
    PublicCall call(msg::kOpZenExecStmt);
    if (!call.requireConnection()) return;
    if (!statementHandle(frame)) {
        call.badArgument();
        frame.ret(plat::Item::logical(false));
        return;
    }
    Header hd;
    hd.setParams = true;
    hd.paramA = static_cast<uint16_t>(frame.arg(1).asInt());
    hd.paramC = kStatementExecute;
    if (sendStatement(call, REQ_STATEMENT, nullptr, hd) != 0) {
        frame.ret(plat::Item::logical(false));
        return;
    }
    // A reply short of what it promises answers as a failed exchange.
    FunctionReply reply(call.operation());
    ReplyHead h;
    const SqlReply kind = readSqlReply(reply, h);
    if (kind == SqlReply::Malformed) return frame.ret(plat::Item::logical(false));
    const bool yieldsValue = h.resultC == kStatementYieldsValue;
    if (kind == SqlReply::QuietError) {
        if (!yieldsValue) frame.ret(plat::Item::integer(0));
        return;
    }
    if (!yieldsValue) {
        if (!returnRowsAffected(frame, reply)) frame.ret(plat::Item::logical(false));
        return;
    }
    if (h.status & RSP_ANSWER) return;
    const int16_t type = static_cast<int16_t>(h.resultA);
    if (!svValueReturn(frame, reply, type, type == 1 ? kEncNotGiven : h.resultB)) frame.ret(plat::Item::logical(false));
}

void ZenFreeStmt(plat::Frame& frame) {
    PublicCall call(msg::kOpZenFreeStmt);
    frame.ret(plat::Item::logical(false));
    if (!call.requireConnection()) return;
    if (!statementHandle(frame)) return call.badArgument();
    RequestWriter w(call.operation());
    w.setParamA(static_cast<uint16_t>(frame.arg(1).asInt()));
    w.setParamC(kStatementFree);
    if (!w.ok()) return;
    frame.ret(plat::Item::logical(ExecCmd(REQ_STATEMENT, -1, kHeaderSize, 0) == 0));
}

// --- SQL literals ----------------------------------------------------------------------

void ZenEmptyDt(plat::Frame& frame) {
    LibraryLockGuard lock;
    const char* literal = "''";
    // The form depends on the server kind of the session, and the connection is not checked. A
    // kind without a case, such as 6, keeps the empty quoted text.
    switch (session().serverKind) {
    // The first day in Julian day numbering, which the J format reads from a plain number.
    case 1: literal = "to_date(1,'J')"; break;
    case 2:
    case 5: literal = "'17530101'"; break;
    case 3: literal = "'0001/01/01'"; break;
    case 4: literal = "'01/01/0001'"; break;
    case 7: literal = "'1000-01-01'"; break;
    case 8: literal = "to_date('00010101','YYYYMMDD')"; break;
    case 9: literal = "'0001-01-01'"; break;
    default: break;
    }
    frame.ret(plat::Item::string(literal));
}

void ZenSqlDate(plat::Frame& frame) {
    LibraryLockGuard lock;
    // A missing or wrong argument gives an empty quoted text and raises no error.
    if (frame.count() != 1 || !frame.arg(1).isDate()) {
        frame.ret(plat::Item::string("''"));
        return;
    }
    int y, m, d;
    const std::string digits = dateDigits(frame.arg(1).asDate(), y, m, d);
    // Cuts by position, which relies on dateDigits returning eight characters.
    const std::string yyyy = digits.substr(0, 4), mm = digits.substr(4, 2), dd = digits.substr(6, 2);
    std::string out;
    // For 5 March 2024, kinds 1 and 8 give to_date('20240305','YYYYMMDD'), kind 3 '2024/03/05',
    // kind 4 '05/03/2024' with the day first, kinds 7 and 9 '2024-03-05', and the others
    // '20240305'.
    switch (session().serverKind) {
    case 1:
    case 8: out = "to_date('" + digits + "','YYYYMMDD')"; break;
    case 3: out = "'" + yyyy + "/" + mm + "/" + dd + "'"; break;
    case 4: out = "'" + dd + "/" + mm + "/" + yyyy + "'"; break;
    case 7:
    case 9: out = "'" + yyyy + "-" + mm + "-" + dd + "'"; break;
    default: out = "'" + digits + "'"; break;
    }
    frame.ret(plat::Item::string(out));
}

void ZenEmptyStr(plat::Frame& frame) {
    LibraryLockGuard lock;
    // One blank between the quotes, not an empty literal, for each server kind.
    frame.ret(plat::Item::string("' '"));
}

void ZenSqlDump(plat::Frame& frame) {
    PublicCall call(msg::kOpZenExecSQL);
    if (frame.count() < 1 || !frame.arg(1).isString()) return;
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    const uint16_t params = sqlParamCount(ts);
    // Prints nothing when no parameters are pending. The parameters are only read, so the
    // statement can still be executed with them afterwards.
    if (params == 0) return;
    std::vector<uint8_t> wire;
    // The same rewriting that sendStatement applies, so the text printed is the one that would be
    // sent.
    if (ZenScanSql(frame.arg(1).asString(), wire) != 0) return;
    const std::vector<uint8_t>& b = ts->sqlParams;
    const uint16_t entries = blockU16(b, kSqlBlockOffEntries);
    const uint32_t list = blockU32(b, kSqlBlockOffList);
    std::printf("SQL TEXT START ---------------------\n");
    // Leaves out the last byte of the rewritten text. The test for empty keeps size() - 1 from
    // wrapping round to a huge length.
    std::fwrite(wire.data(), 1, wire.empty() ? 0 : wire.size() - 1, stdout);
    std::printf("\nSQL TEXT STOP  ---------------------\n");
    std::printf("Parameters data:\n");
    std::printf("Numpars=%d\nNumoccurs=%d\n,Occoffset=%d\nPlen=%d\n\n", params, entries, int(list),
                int(blockU32(b, kSqlBlockOffSize)));
    for (uint16_t i = 0; i < params; ++i) {
        // Behind the block header stands one u32 for each parameter, giving where its entry
        // begins, counted from the end of the header. For parameter 2 it is read 8 bytes behind
        // the header. The entry starts with a 16-bit type, and its length follows at byte 2.
        const uint32_t at = kSqlBlockHeader + blockU32(b, kSqlBlockHeader + 4u * i);
        std::printf("P[%d], type=%d, len=%d\n", i, int(int16_t(blockU16(b, at))), int(blockU32(b, at + 2)));
    }
    // The list offset also counts from the end of the block header, and each entry takes two
    // bytes.
    for (uint16_t i = 0; i < entries; ++i)
        std::printf("OC[%d] =%d\n", i, int(blockU16(b, kSqlBlockHeader + list + 2u * i)));
    // Pushes the dump out at once, so it is not held back in the stdio buffer while the program
    // goes on.
    std::fflush(stdout);
}

// --- Module ---------------------------------------------------------------------------

const plat::Module& sqlModule() {
    // Initialised once, on the first call, and alive until the process ends. The three parameter
    // functions are published here together with the statement functions that consume their
    // parameters.
    static const plat::Module module{"zensql",
                                     {
                                         {"ZenSetQry", &ZenSetQry, plat::kSymPublic},
                                         {"ZenSetCurs", &ZenSetCurs, plat::kSymPublic},
                                         {"ZenIdxSQL", &ZenIdxSQL, plat::kSymPublic},
                                         {"ZenSqlPar", &ZenSqlPar, plat::kSymPublic},
                                         {"ZenSqlParEx", &ZenSqlParEx, plat::kSymPublic},
                                         {"ZenSqlParA", &ZenSqlParA, plat::kSymPublic},
                                         {"ZenExecSQL", &ZenExecSQL, plat::kSymPublic},
                                         {"ZenSelVal", &ZenSelVal, plat::kSymPublic},
                                         {"ZenSelStrVal", &ZenSelStrVal, plat::kSymPublic},
                                         {"ZenPrepStmt", &ZenPrepStmt, plat::kSymPublic},
                                         {"ZenExecStmt", &ZenExecStmt, plat::kSymPublic},
                                         {"ZenFreeStmt", &ZenFreeStmt, plat::kSymPublic},
                                         {"ZenEmptyDt", &ZenEmptyDt, plat::kSymPublic},
                                         {"ZenSqlDate", &ZenSqlDate, plat::kSymPublic},
                                         {"ZenEmptyStr", &ZenEmptyStr, plat::kSymPublic},
                                         {"ZenSqlDump", &ZenSqlDump, plat::kSymPublic},
                                     }};
    return module;
}

} // namespace zen
