// SQL, DBMS and partition options of the local server, kept for the
// session (the server stores them and answers; nothing it runs reads them
// yet, and no text of them is ever put into SQL):
//   85 REQ_DBMS_OPTION      paramA the DBMS type (0 to 6), i32 at 22 the
//                           most rows a query gives; status only.
//   98 REQ_SET_OPTION       paramA the option, paramB its value:
//                           1 SQL parameter trimming, 2 rule hints,
//                           3 compatibility mode, 6 numbered parameter
//                           trimming: stored, resultA 1;
//                           4 the SQL text encoding (1 to 4): stored, resultA 1;
//                           5 a query: resultA 1, resultB the value option 1
//                           holds.
//   80 / 81 REQ_TABLE_PARTITION / REQ_INDEX_PARTITION
//                           a NUL-terminated clause at 22, kept for the
//                           session's next table or index creation; status
//                           only.
// A short request or a value out of range gets a failure reply that says why.
#include <string>

#include "client/session/wire_constants.h"
#include "devserver/session.h"

namespace devsrv {

namespace {

constexpr uint32_t kDbmsTypeMax = 6;
constexpr size_t kDbmsOptionLength = zen::kOffPayload + 4;
constexpr uint32_t kOptSqlParamTrim = 1;
constexpr uint32_t kOptRuleHint = 2;
constexpr uint32_t kOptCompatibility = 3;
constexpr uint32_t kOptSqlEncoding = 4;
constexpr uint32_t kOptQuery = 5;
constexpr uint32_t kOptSqlParamTrimN = 6;
constexpr uint32_t kEncodingMin = 1;
constexpr uint32_t kEncodingMax = 4;

} // namespace

Bytes SessionHandler::handleDbmsOption(const Request& req) {
    int32_t maxRows = 0;
    if (!FrameReader(req.frame).i32le(zen::kOffPayload, maxRows) || req.frame.size() < kDbmsOptionLength)
        return failureReply(req, "Malformed DBMS option request: " + std::to_string(req.frame.size()) + " bytes");
    if (req.paramA > kDbmsTypeMax)
        return failureReply(req, "Unknown DBMS type " + std::to_string(req.paramA));
    options_.dbmsType = uint16_t(req.paramA);
    options_.dbmsMaxRows = maxRows;
    log("DBMS type " + std::to_string(req.paramA) + ", at most " + std::to_string(maxRows) + " rows");
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

Bytes SessionHandler::handleSetOption(const Request& req) {
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setI32(zen::kOffResultA, 1);
    switch (req.paramA) {
    case kOptSqlParamTrim:
        options_.sqlParamTrim = req.paramB;
        break;
    case kOptRuleHint:
        options_.ruleHint = req.paramB;
        break;
    case kOptCompatibility:
        options_.compatibility = req.paramB;
        break;
    case kOptSqlEncoding:
        if (req.paramB < kEncodingMin || req.paramB > kEncodingMax)
            return failureReply(req, "Unknown SQL text encoding " + std::to_string(req.paramB));
        options_.sqlEncoding = uint16_t(req.paramB);
        break;
    case kOptQuery:
        out.setU32(zen::kOffResultB, options_.sqlParamTrim);
        break;
    case kOptSqlParamTrimN:
        options_.sqlParamTrimN = req.paramB;
        break;
    default:
        return failureReply(req, "Unknown session option " + std::to_string(req.paramA));
    }
    log("session option " + std::to_string(req.paramA) + " = " + std::to_string(req.paramB));
    return out.finish();
}

Bytes SessionHandler::handlePartition(const Request& req) {
    std::string clause;
    size_t next = 0;
    if (!FrameReader(req.frame).cstring(zen::kOffPayload, req.frame.size(), clause, next))
        return failureReply(req, "Malformed partition request: the clause is not terminated");
    const bool table = req.code == zen::REQ_TABLE_PARTITION;
    (table ? options_.tablePartition : options_.indexPartition) = clause;
    log(std::string(table ? "table" : "index") + " partition clause of " + std::to_string(clause.size()) +
        " bytes");
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

} // namespace devsrv
