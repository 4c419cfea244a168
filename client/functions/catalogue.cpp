// The catalogue functions (see catalogue.h).
#include "client/functions/catalogue.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "client/common/call_frame.h"
#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/common/strings.h"
#include "client/driver/driver.h"
#include "client/driver/names.h"
#include "client/driver/open_close.h"
#include "client/driver/orders.h"
#include "client/driver/work_area.h"
#include "client/functions/function_call.h"
#include "client/session/comm_buffers.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// OraDefTbSp takes a name of at most this many characters.
constexpr size_t kTablespaceNameMax = 30;
// paramB of REQ_LIST_FILES: the count alone, single names, name pairs.
constexpr uint32_t kFilesCountOnly = 0;
constexpr uint32_t kFilesNames = 1;
constexpr uint32_t kFilesPairs = 2;
// The kinds of REQ_LIST_FILES whose table name is an index name.
constexpr int64_t kKindNtxIndex = 1;
constexpr int64_t kKindCdxIndex = 2;
// paramB of REQ_CLEAR_TABLE_CACHE without a table.
constexpr uint32_t kClearAllTables = 1;
// paramA of REQ_DBMS_TABLE_OP.
constexpr uint32_t kDbmsForTable = 1;
constexpr uint32_t kDbmsForIndexes = 2;
// ZenGetTabs extends a path by this last component; its table name is
// sent empty, so that the path's last directory is the owner.
constexpr const char* kListPlaceholder = "nullname";
// The work-area numbers a function may name.
constexpr double kAreaNumberMin = 1;
// Area numbers count from 1, so the highest valid number equals the table size and number n lives
// in slot n - 1.
constexpr double kAreaNumberMax = kWorkAreaTableSize;
// A 32-bit request field: signed or unsigned values.
constexpr double kField32Min = std::numeric_limits<int32_t>::min();
// The range spans both readings of 32 bits, so -1 and 4294967295 are both accepted and both travel
// as the bits FFFFFFFF. A caller that needs the sign casts back, as ZenGetFile does with its kind.
constexpr double kField32Max = std::numeric_limits<uint32_t>::max();

// Argument i is a text that can travel NUL-terminated: one holding a NUL
// is refused like any other bad argument.
bool isText(const plat::Frame& frame, uint16_t i) {
    // The count is tested first so that an argument that was not passed is not read. Callers can
    // therefore use this for optional arguments too.
    return frame.count() >= i && frame.arg(i).isString() && !holdsNul(frame.arg(i).asString());
}
bool oneSendableText(const plat::Frame& frame) { return frame.count() == 1 && isText(frame, 1); }

// A number checked to fit a 32-bit field, signed or unsigned.
uint32_t field32(const plat::Item& item) { return static_cast<uint32_t>(item.asInt()); }

// The open remote work area of a number argument, or null.
ZenWorkArea* areaOfNumber(const plat::Item& item) {
    // The range test must come before the cast and the table access: number 0 would otherwise
    // become an index far outside the table.
    if (!numberIn(item, kAreaNumberMin, kAreaNumberMax)) return nullptr;
    ZenWorkArea* area = session().workAreaTable[static_cast<size_t>(item.asInt()) - 1];
    // A slot that holds no open area gives the same null as a number out of range, so the callers
    // raise one error, kDetWorkareaNumber, for both.
    return isReleased(area) ? nullptr : area;
}

// Sends the request built and answers its reply's resultA; false after a
// failed exchange or a reply too short (its error raised).
bool sendForResult(uint16_t code, const RequestWriter& w, uint16_t operation, int32_t& resultA) {
    // The reply object is built only after a successful send. On failure resultA is not written
    // here, which is why the callers start it at 0 and use it only when this returns true.
    if (sendFunctionRequest(code, w) != 0) return false;
    FunctionReply reply(operation);
    return reply.resultA(resultA);
}

// Sends the request built and answers whether the reply carries RSP_ANSWER.
bool sendForAnswer(uint16_t code, const RequestWriter& w, uint16_t operation, bool& answer) {
    if (sendFunctionRequest(code, w) != 0) return false;
    FunctionReply reply(operation);
    uint16_t status = 0;
    // A reply whose status cannot be read is a failure and not a "no": answer keeps the caller's
    // value and the function returns false.
    if (!reply.status(status)) return false;
    answer = (status & RSP_ANSWER) != 0;
    return true;
}

// Tests the lower half of a result and ignores the upper half: 0x00010000 gives false, 0x00010001
// and -1 give true. The cast to unsigned makes the mask work on plain bits for negative values.
bool low16(int32_t value) { return (static_cast<uint32_t>(value) & 0xFFFFu) != 0; }

// The texts of a list reply from byte 22: count entries of perEntry texts
// each. The count is bounded by the bytes received before anything is
// read: every text takes at least its NUL. False (internal error raised)
// when the reply does not hold them all.
bool readList(FunctionReply& reply, int32_t count, int perEntry, std::vector<std::vector<std::string>>& out) {
    out.clear();
    // The lengths are unsigned, so a reply shorter than the payload offset must be caught before
    // the subtraction, which would otherwise wrap to a huge room.
    const size_t room = reply.length() > kOffPayload ? reply.length() - kOffPayload : 0;
    // The product is formed in 64 bits so that a large count cannot overflow and slip under the
    // limit. With 10 payload bytes and pairs, a count of 5 passes this test (10 texts, at least 10
    // bytes) and a count of 6 is refused (12).
    if (count < 0 || static_cast<uint64_t>(count) * static_cast<uint64_t>(perEntry) > room) {
        std::string unused;
        // Asking for a text that starts just past the last byte must fail, so this raises the same
        // error as a truncated text and hands back its false.
        return reply.text(reply.length(), unused); // refuses: the list cannot fit
    }
    size_t at = kOffPayload;
    // Reserving is acceptable here because the count has already been bounded by the reply's size.
    // Moved above the test, a corrupt count could demand gigabytes.
    out.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        std::vector<std::string> entry(static_cast<size_t>(perEntry));
        for (auto& t : entry) {
            // The test above assumes one byte per text, so longer texts can still run out of reply
            // here. The entries read so far then stay in out, and the callers must drop them, as
            // both do by returning at once.
            if (!reply.text(at, t)) return false;
            // Steps over the text and its NUL: a two-character text at byte 22 puts the next one
            // at byte 25.
            at += t.size() + 1;
        }
        out.push_back(std::move(entry));
    }
    return true;
}

// Stores text `which` of each entry into the array, element i for entry i,
// as far as the array reaches.
void storeNames(const plat::Item& array, const std::vector<std::vector<std::string>>& entries, size_t which) {
    auto elements = array.asArray();
    if (!elements) return;
    // The shorter of the two lists sets the end. Five names stored into an array of three fill
    // three elements, and an array longer than the list keeps its remaining elements as they were.
    // The array is not resized, so a script can compare the returned count with the array's length
    // to see whether names were left out.
    for (size_t i = 0; i < entries.size() && i < elements->size(); ++i)
        (*elements)[i] = plat::Item::string(entries[i][which]);
}

// The order and bag names of requests 48 and 104 from a path's arguments.
void indexNames(const std::string& order, const std::string* bag, std::string& orderOut, std::string& bagOut) {
    // Whether a bag was given decides how both names are reduced. With a bag, order and bag are
    // cut by the CDX extension; without one, the bag name is empty and the order is cut by the NTX
    // extension.
    bagOut = bag ? orderNameFromPath(*bag, kCdxIndexExt) : std::string();
    orderOut = orderNameFromPath(order, bag ? kCdxIndexExt : kNtxIndexExt);
}

// Sends request 48 with the block of path and the two names; true when
// the exchange succeeded (the reply then read by the caller).
bool sendIndexInfo(uint16_t operation, const std::string& path, const std::string& order, const std::string& bag) {
    // The texts follow one another without labels, so their order is part of the request: the
    // table block, then the order, then the bag. A name that does not apply is still written as an
    // empty text to hold its place.
    RequestWriter w(operation);
    w.setParamA(0);
    writeTableNames(w, path);
    w.text(order);
    w.text(bag);
    return sendFunctionRequest(REQ_INDEX_INFO, w) == 0;
}

// The single-path requests of ZenDropTab, ZenIsTable, ZenClrTbCa and
// request 89: paramA, paramB, the block of the path.
RequestWriter pathRequest(uint16_t operation, const std::string& path, uint32_t paramA, uint32_t paramB) {
    // The block is the last thing written, so a caller may append further texts to the returned
    // writer. ZenRenTab adds the new table name and ZenIdxOpt the order and bag names.
    RequestWriter w(operation);
    w.setParamA(paramA);
    w.setParamB(paramB);
    writeTableNames(w, path);
    return w;
}

// Shared body of ZenRcnDBMS and ZenIdxDBMS, which differ in the operation name used for errors and
// in forWhat, sent as paramA. The script's logical travels as 1 or 0 in paramB.
void dbmsRequest(plat::Frame& frame, uint16_t operation, uint32_t forWhat) {
    PublicCall call(operation);
    if (!call.requireConnection()) return;
    if (frame.count() != 2 || !frame.arg(1).isString() || !frame.arg(2).isLogical()) {
        frame.ret(plat::Item::logical(false));
        return call.badArgument();
    }
    int32_t result = 0;
    const RequestWriter w = pathRequest(operation, frame.arg(1).asString(), forWhat, frame.arg(2).asLogical() ? 1 : 0);
    if (!sendForResult(REQ_DBMS_TABLE_OP, w, operation, result)) return;
    frame.ret(plat::Item::logical(low16(result)));
}

} // namespace

void ZenDropTab(plat::Frame& frame) {
    PublicCall call(msg::kOpZenDropTab);
    if (!call.requireConnection()) return;
    // The answer is set to .F. before the arguments are looked at, so a bad argument, a failed
    // exchange and a refusal by the server all leave .F. A missing connection returns earlier and
    // sets no value.
    frame.ret(plat::Item::logical(false));
    if (!oneSendableText(frame)) return call.badArgument();
    int32_t result = 0;
    const RequestWriter w = pathRequest(call.operation(), frame.arg(1).asString(), 0, 0);
    // The result must be exactly 1 here; another nonzero value still answers .F., unlike the
    // functions that test with low16.
    if (sendForResult(REQ_DROP_TABLE, w, call.operation(), result)) frame.ret(plat::Item::logical(result == 1));
}

void ZenIsTable(plat::Frame& frame) {
    PublicCall call(msg::kOpZenIsTable);
    if (!call.requireConnection()) return;
    frame.ret(plat::Item::logical(false));
    if (!oneSendableText(frame)) return call.badArgument();
    bool answer = false;
    const RequestWriter w = pathRequest(call.operation(), frame.arg(1).asString(), 0, 0);
    // The answer comes from a bit of the reply's status and not from resultA, so sendForResult
    // could not replace this call.
    if (sendForAnswer(REQ_TABLE_EXISTS, w, call.operation(), answer)) frame.ret(plat::Item::logical(answer));
}

void OraIsTbSp(plat::Frame& frame) {
    PublicCall call(msg::kOpOraIsTbSp);
    if (!call.requireConnection()) return;
    frame.ret(plat::Item::logical(false));
    if (!oneSendableText(frame)) return call.badArgument();
    RequestWriter w(call.operation());
    // A tablespace name is not a table path: it is sent as given, without the path settings and
    // without the four-part table block.
    w.setParamA(0);
    w.text(frame.arg(1).asString()); // any length: the writer grows the buffers first
    bool answer = false;
    if (sendForAnswer(REQ_IS_TABLESPACE, w, call.operation(), answer)) frame.ret(plat::Item::logical(answer));
}

void OraDefTbSp(plat::Frame& frame) {
    PublicCall call(msg::kOpOraDefTbSp);
    if (!call.requireConnection()) return;
    // No argument at all is a valid call and sends an empty name. One argument that is not a text
    // is refused, NIL included.
    if (frame.count() > 1 || (frame.count() == 1 && !isText(frame, 1))) return call.badArgument();
    const std::string name = frame.count() == 1 ? frame.arg(1).asString() : std::string();
    if (name.size() > kTablespaceNameMax) return call.badArgument();
    // Set after the argument tests, so a refused argument returns no value, while a failed
    // exchange or an unreadable reply returns the empty string.
    frame.ret(plat::Item::string(std::string()));
    RequestWriter w(call.operation());
    w.setParamA(0);
    w.text(name);
    if (sendFunctionRequest(REQ_DEFAULT_TABLESPACE, w) != 0) return;
    FunctionReply reply(call.operation());
    std::string text;
    if (reply.text(kOffPayload, text)) frame.ret(plat::Item::string(text));
}

void ZenIsIdx(plat::Frame& frame) {
    PublicCall call(msg::kOpZenIsIdx);
    if (!call.requireConnection()) return;
    const uint16_t n = frame.count();
    if (n < 2 || n > 3 || !(frame.arg(1).isNumber() || frame.arg(1).isString()) || !isText(frame, 2) ||
        (n == 3 && !isText(frame, 3)))
        return call.badArgument();
    // This points into the frame's own argument and makes no copy, so it must not be kept beyond
    // the call. Null means that no bag was passed; an empty bag text is not null and still selects
    // the search by tag.
    const std::string* bag = n == 3 ? &frame.arg(3).asString() : nullptr;
    // A work-area number is answered from the client's own list of open orders and sends no
    // request. It therefore tells whether the order is open in that area, while a path asks the
    // server about the table's indexes.
    if (frame.arg(1).isNumber()) {
        ZenWorkArea* area = areaOfNumber(frame.arg(1));
        if (!area) return call.badArgument(msg::kDetWorkareaNumber);
        const std::string bagName = bag ? orderNameFromPath(*bag, kCdxIndexExt) : std::string();
        const std::string order = orderNameFromPath(frame.arg(2).asString(), area->defaultExt);
        bool found = false;
        for (uint16_t i = 0; i < area->orderCount && !found; ++i) {
            const ZenOrder& o = area->orders[i];
            // With a bag, tag and bag must both match. Without one, the name is compared with the
            // bag field and the order must have no tag. For tag CUST in bag MAIN, the names CUST
            // and MAIN together are found, but MAIN alone is not.
            found = bag ? strICmp(o.tag, order) == 0 && strICmp(o.bag, bagName) == 0
                        : strICmp(o.bag, order) == 0 && o.tag[0] == '\0';
        }
        frame.ret(plat::Item::logical(found));
        return;
    }
    frame.ret(plat::Item::logical(false));
    std::string order, bagName;
    indexNames(frame.arg(2).asString(), bag, order, bagName);
    if (!sendIndexInfo(call.operation(), frame.arg(1).asString(), order, bagName)) return;
    FunctionReply reply(call.operation());
    int32_t result = 0;
    // The value .F. set above stands unless the reply is readable and its low 16 bits are not all
    // zero.
    if (reply.resultA(result)) frame.ret(plat::Item::logical(low16(result)));
}

void ZenIsBag(plat::Frame& frame) {
    PublicCall call(msg::kOpZenIsBag);
    if (!call.requireConnection()) return;
    if (frame.count() != 2 || !(frame.arg(1).isNumber() || frame.arg(1).isString()) || !isText(frame, 2))
        return call.badArgument();
    const std::string bag = orderNameFromPath(frame.arg(2).asString(), kCdxIndexExt);
    if (frame.arg(1).isNumber()) {
        ZenWorkArea* area = areaOfNumber(frame.arg(1));
        if (!area) return call.badArgument(msg::kDetWorkareaNumber);
        bool found = false;
        // An area without the cdx mark answers .F. without a search. In the others a bag counts as
        // present as soon as one of its orders has a tag.
        if (area->cdx != 0) {
            for (uint16_t i = 0; i < area->orderCount && !found; ++i)
                found = strICmp(area->orders[i].bag, bag) == 0 && area->orders[i].tag[0] != '\0';
        }
        frame.ret(plat::Item::logical(found));
        return;
    }
    frame.ret(plat::Item::logical(false));
    // The empty order name makes this a question about the bag alone; ZenIsIdx and ZenIdxKey send
    // the same request with an order filled in.
    if (!sendIndexInfo(call.operation(), frame.arg(1).asString(), std::string(), bag)) return;
    FunctionReply reply(call.operation());
    int32_t result = 0;
    if (reply.resultA(result)) frame.ret(plat::Item::logical(low16(result)));
}

void ZenIdxKey(plat::Frame& frame) {
    PublicCall call(msg::kOpZenIdxKey);
    if (!call.requireConnection()) return;
    const uint16_t n = frame.count();
    if (n < 2 || n > 3 || !isText(frame, 1) || !isText(frame, 2) || (n == 3 && !isText(frame, 3)))
        return call.badArgument();
    frame.ret(plat::Item::string(std::string()));
    std::string order, bag;
    indexNames(frame.arg(2).asString(), n == 3 ? &frame.arg(3).asString() : nullptr, order, bag);
    if (!sendIndexInfo(call.operation(), frame.arg(1).asString(), order, bag)) return;
    FunctionReply reply(call.operation());
    int32_t result = 0;
    std::string key;
    // The tests run from left to right: the key text is read only once the result is known to be
    // nonzero, so a reply without a key leaves the empty string and raises no error for a missing
    // text.
    if (reply.resultA(result) && result != 0 && reply.text(kOffPayload, key)) frame.ret(plat::Item::string(key));
}

void ZenGetIdxs(plat::Frame& frame) {
    PublicCall call(msg::kOpZenGetIdxs);
    // No connection is required here because the answer is built wholly from the area's order
    // list; nothing is sent.
    frame.ret(plat::Item::integer(0));
    if (frame.count() < 1 || !frame.arg(1).isNumber()) return call.badArgument();
    ZenWorkArea* area = areaOfNumber(frame.arg(1));
    if (!area) return call.badArgument(msg::kDetWorkareaNumber);
    const bool cdx = area->cdx != 0;
    // An index file is one order's under ZENNTX (every order without a tag
    // counts, even when two files reduce to one bag name), one bag's under
    // ZENCDX (tagged orders, each bag counted once). The names listed are
    // each bag name once, under both.
    std::vector<std::string> names;
    int32_t count = 0;
    for (uint16_t i = 0; i < area->orderCount; ++i) {
        const ZenOrder& o = area->orders[i];
        // Keeps the orders of the area's own kind: tagged ones when cdx is set, untagged ones when
        // it is not.
        if ((o.tag[0] != '\0') != cdx) continue;
        bool earlier = false;
        for (uint16_t j = 0; j < i && !earlier; ++j) earlier = strICmp(area->orders[j].bag, o.bag) == 0;
        if (!earlier) names.emplace_back(o.bag);
        // Untagged orders with bag names A, A, B give a count of 3 but list A and B. Tagged
        // orders, two in bag A and one in bag B, give a count of 2 and the same list. The count
        // can thus exceed the names stored.
        if (!earlier || !cdx) ++count;
    }
    // The count is returned before the second argument is checked, so a wrong second argument
    // raises its error with the count already set.
    frame.ret(plat::Item::integer(count));
    if (frame.count() > 2 || (frame.count() == 2 && !frame.arg(2).isArray())) return call.badArgument();
    if (frame.count() == 2) {
        auto elements = frame.arg(2).asArray();
        for (size_t i = 0; elements && i < names.size() && i < elements->size(); ++i)
            (*elements)[i] = plat::Item::string(names[i]);
    }
}

void ZenGetTabs(plat::Frame& frame) {
    PublicCall call(msg::kOpZenGetTabs);
    // Unlike in most functions here, the value is set before the connection test, so a call
    // without a connection also answers 0.
    frame.ret(plat::Item::integer(0));
    if (!call.requireConnection()) return;
    const uint16_t n = frame.count();
    if (n > 2) return call.badArgument();
    std::string path;
    // With one argument, a text is the path and an array is the target for names. With two, the
    // path is taken from the second alone. Arguments of other types are passed over without an
    // error and leave the path empty.
    if (n == 1 && frame.arg(1).isString()) path = frame.arg(1).asString();
    if (n == 2 && frame.arg(2).isString()) path = frame.arg(2).asString();
    RequestWriter w(call.operation());
    w.setParamA(0);
    // An empty path still sends all four texts of the block, each empty, so the request keeps its
    // shape.
    if (path.empty()) {
        w.text("");
        w.text("");
        w.text("");
        w.text("");
    } else {
        const char last = path.back();
        // A separator is added only where the path lacks one: data\sales becomes
        // data\sales\nullname, and data/sales/ becomes data/sales/nullname. In both, sales is then
        // the last directory.
        path += (last == '/' || last == '\\') ? std::string(kListPlaceholder) : "\\" + std::string(kListPlaceholder);
        const ZenSettings& s = zenSettings();
        // Read once so that the owner and the tablespace names below are worked out under the same
        // setting.
        const bool ign = s.ignPath.load() != 0;
        const TableName names = splitTableName(path, tableExtension(), ign);
        const TablespaceBlock b = tablespaceBlock(path, ign, s.pathOpt1.load() != 0, s.pathOpt2.load() != 0);
        w.text(names.owner);
        // The table part of the split holds the placeholder here and must not reach the server, so
        // writeTableNames cannot be used for this block.
        w.text("");
        w.text(b.first);
        w.text(b.second);
    }
    if (sendFunctionRequest(REQ_LIST_TABLES, w) != 0) return;
    FunctionReply reply(call.operation());
    int32_t count = 0;
    std::vector<std::vector<std::string>> entries;
    // Both steps must succeed before anything is handed over; otherwise the answer stays 0 and the
    // script's array is untouched.
    if (!reply.resultA(count) || !readList(reply, count, 1, entries)) return;
    frame.ret(plat::Item::integer(count));
    if (n >= 1 && frame.arg(1).isArray()) storeNames(frame.arg(1), entries, 0);
}

void ZenGetFile(plat::Frame& frame) {
    PublicCall call(msg::kOpZenGetFile);
    if (!call.requireConnection()) return;
    const uint16_t n = frame.count();
    if (n < 2 || n > 4 || !isText(frame, 1) || !frame.arg(2).isNumber() || (n >= 3 && !frame.arg(3).isArray()) ||
        (n == 4 && !frame.arg(4).isArray()) || !numberIn(frame.arg(2), kField32Min, kField32Max))
        return call.badArgument();
    const uint32_t kind = field32(frame.arg(2));
    // The number of arrays passed selects how much the server is asked for. Two arguments ask for
    // the count, three for names, four for pairs; but with kind 0 a fourth array still asks for
    // single names and is left unfilled.
    const uint32_t mode = n == 2 ? kFilesCountOnly : (n == 4 && kind != 0 ? kFilesPairs : kFilesNames);
    const std::string& path = frame.arg(1).asString();
    RequestWriter w(call.operation());
    w.setParamA(kind);
    w.setParamB(mode);
    // Back to signed for the comparison, so a kind given as 4294967295 is treated like -1. The
    // request above carries the same 32 bits either way.
    const int64_t k = static_cast<int32_t>(kind);
    // For the two index kinds the block is built by hand, because its second text must be the
    // index name reduced by the matching extension. The owner and tablespace texts keep their
    // usual places.
    if (k == kKindNtxIndex || k == kKindCdxIndex) {
        const ZenSettings& s = zenSettings();
        const bool ign = s.ignPath.load() != 0;
        const TableName names = splitTableName(path, tableExtension(), ign);
        const TablespaceBlock b = tablespaceBlock(path, ign, s.pathOpt1.load() != 0, s.pathOpt2.load() != 0);
        w.text(names.owner);
        w.text(orderNameFromPath(path, k == kKindNtxIndex ? kNtxIndexExt : kCdxIndexExt));
        w.text(b.first);
        w.text(b.second);
    } else {
        writeTableNames(w, path);
    }
    if (sendFunctionRequest(REQ_LIST_FILES, w) != 0) return;
    FunctionReply reply(call.operation());
    int32_t count = 0;
    std::vector<std::vector<std::string>> entries;
    if (!reply.resultA(count)) return;
    // A count-only reply is not searched for names: a count above 0 with no texts behind it would
    // be refused by readList as an error.
    if (mode != kFilesCountOnly && !readList(reply, count, mode == kFilesPairs ? 2 : 1, entries)) return;
    frame.ret(plat::Item::integer(count));
    if (n >= 3) storeNames(frame.arg(3), entries, 0);
    // The second array is filled only when pairs were requested, since otherwise each entry has a
    // single text and index 1 would be out of bounds.
    if (n == 4 && mode == kFilesPairs) storeNames(frame.arg(4), entries, 1);
}

void ZenRenTab(plat::Frame& frame) {
    PublicCall call(msg::kOpZenRenTab);
    if (!call.requireConnection()) return;
    if (frame.count() != 2 || !isText(frame, 1) || !isText(frame, 2)) return call.badArgument();
    RequestWriter w = pathRequest(call.operation(), frame.arg(1).asString(), 0, 0);
    // Written after the old table's block. The directories of the new path are dropped, so a
    // rename cannot move a table to another owner.
    w.text(splitTableName(frame.arg(2).asString(), tableExtension(), zenSettings().ignPath.load() != 0).table);
    sendFunctionRequest(REQ_RENAME_TABLE, w);
}

void ZenDropIdx(plat::Frame& frame) {
    PublicCall call(msg::kOpZenDropIdx);
    if (!call.requireConnection()) return;
    const uint16_t n = frame.count();
    if (n < 2 || n > 3 || !frame.arg(1).isNumber() || !isText(frame, 2) || (n == 3 && !isText(frame, 3)))
        return call.badArgument();
    ZenWorkArea* area = areaOfNumber(frame.arg(1));
    if (!area) return call.badArgument(msg::kDetWorkareaNumber);
    const std::string order = orderNameFromPath(frame.arg(2).asString(), area->defaultExt);
    const std::string bag = n == 3 ? orderNameFromPath(frame.arg(3).asString(), area->defaultExt) : std::string();
    // The hold must exist before the write-back, because its open() is what tells afterwards
    // whether the area survived. The names above are computed first, while the area is known to be
    // open.
    plat::AreaHold hold(area);
    // Pending changes to the current record are flushed before the order goes away.
    plat::callArea(area, &plat::OpTable::dbGoCold);
    // A lost connection during the write-back released the area.
    if (!hold.open() || isReleased(area)) return;
    // Reached only with an area that is still open. An empty bag means that the caller named none.
    dropOrder(area, order, bag);
}

void ZenClrTbCa(plat::Frame& frame) {
    PublicCall call(msg::kOpZenClrTbCa);
    if (!call.requireConnection()) return;
    frame.ret(plat::Item::logical(false));
    if (frame.count() > 1 || (frame.count() == 1 && !frame.arg(1).isString())) return call.badArgument();
    int32_t result = 0;
    bool sent = false;
    // Without an argument the request is a bare header whose paramB asks for all tables. An
    // argument, even an empty text, takes the path form with paramB 0, so an empty path does not
    // turn into "clear all" here.
    if (frame.count() == 0) {
        if (sendHeaderRequest(REQ_CLEAR_TABLE_CACHE, call.operation(), 0, kClearAllTables) == 0) {
            FunctionReply reply(call.operation());
            sent = reply.resultA(result);
        }
    } else {
        const RequestWriter w = pathRequest(call.operation(), frame.arg(1).asString(), 0, 0);
        sent = sendForResult(REQ_CLEAR_TABLE_CACHE, w, call.operation(), result);
    }
    // A failed exchange leaves sent false and the .F. from above in place.
    if (sent) frame.ret(plat::Item::logical(result == 1));
}

void ZenRcnDBMS(plat::Frame& frame) { dbmsRequest(frame, msg::kOpZenRcnDBMS, kDbmsForTable); }
void ZenIdxDBMS(plat::Frame& frame) { dbmsRequest(frame, msg::kOpZenIdxDBMS, kDbmsForIndexes); }

void ZenIdxOpt(plat::Frame& frame) {
    PublicCall call(msg::kOpZenIdxOpt);
    if (!call.requireConnection()) return;
    if (frame.count() != 5 || !isText(frame, 1) || !isText(frame, 2) ||
        !(isText(frame, 3) || frame.arg(3).isNil()) || !frame.arg(4).isNumber() || !frame.arg(5).isNumber() ||
        !numberIn(frame.arg(4), kField32Min, kField32Max) || !numberIn(frame.arg(5), kField32Min, kField32Max))
        return call.badArgument();
    frame.ret(plat::Item::logical(false));
    // NIL and an empty text both mean no bag. The order name is then reduced by the NTX extension
    // and an empty bag name is sent.
    const bool hasBag = frame.arg(3).isString() && !frame.arg(3).asString().empty();
    std::string order, bag;
    indexNames(frame.arg(2).asString(), hasBag ? &frame.arg(3).asString() : nullptr, order, bag);
    // The two numbers go out as paramA and paramB in the order given; their range was checked
    // above, so field32 loses nothing.
    RequestWriter w = pathRequest(call.operation(), frame.arg(1).asString(), field32(frame.arg(4)),
                                  field32(frame.arg(5)));
    w.text(order);
    w.text(bag);
    int32_t result = 0;
    if (sendForResult(REQ_INDEX_OPTION, w, call.operation(), result)) frame.ret(plat::Item::logical(low16(result)));
}

const plat::Module& catalogueModule() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A new function needs an entry here as well as its declaration in the header.
    static const plat::Module module{"ZENCATALOG",
                                     {
                                         {"ZenDropTab", &ZenDropTab, plat::kSymPublic},
                                         {"ZenIsTable", &ZenIsTable, plat::kSymPublic},
                                         {"OraIsTbSp", &OraIsTbSp, plat::kSymPublic},
                                         {"OraDefTbSp", &OraDefTbSp, plat::kSymPublic},
                                         {"ZenIsIdx", &ZenIsIdx, plat::kSymPublic},
                                         {"ZenIsBag", &ZenIsBag, plat::kSymPublic},
                                         {"ZenIdxKey", &ZenIdxKey, plat::kSymPublic},
                                         {"ZenGetIdxs", &ZenGetIdxs, plat::kSymPublic},
                                         {"ZenGetTabs", &ZenGetTabs, plat::kSymPublic},
                                         {"ZenGetFile", &ZenGetFile, plat::kSymPublic},
                                         {"ZenRenTab", &ZenRenTab, plat::kSymPublic},
                                         {"ZenDropIdx", &ZenDropIdx, plat::kSymPublic},
                                         {"ZenClrTbCa", &ZenClrTbCa, plat::kSymPublic},
                                         {"ZenRcnDBMS", &ZenRcnDBMS, plat::kSymPublic},
                                         {"ZenIdxDBMS", &ZenIdxDBMS, plat::kSymPublic},
                                         {"ZenIdxOpt", &ZenIdxOpt, plat::kSymPublic},
                                     }};
    return module;
}

} // namespace zen
