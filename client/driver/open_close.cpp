// Opening, creating, closing and releasing remote tables.
//
// An open asks the server for the table's description (REQ_OPEN) and turns
// its column records into the platform's field list, the work area's
// column descriptors and its order records; create sends the platform's
// field list (REQ_CREATE); close writes the current record back and sends
// REQ_CLOSE while the session is connected; release frees what the work
// area's record owns. Open and create enter the work area in the session's
// workAreaTable, close and release take it out; nothing else writes there.
//
// Operations of other parts of the driver (go top, clearing the order
// list, the write-back of the current record) are called through the work
// area's own table, so whatever fills those slots takes effect here.
//
// Everything here runs under the library lock (the table's wrappers).
#include "client/driver/open_close.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/common/codepage.h"
#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/driver/driver.h"
#include "client/driver/names.h"
#include "client/driver/type_maps.h"
#include "client/driver/work_area.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/sql_text.h"
#include "platform/rdd.h"
#include "platform/runtime.h"

namespace zen {
namespace {

// Request flags and payload options of the open and create requests.
constexpr uint16_t kOpenFlagReadOnly = 0x0200;
constexpr uint16_t kOpenFlagShared = 0x0400;
constexpr uint16_t kCreateFlagWideMemo = 0x4000;
constexpr uint16_t kFlagPerfRec = 0x8000;
constexpr uint16_t kOptNoRelHint = 0x0800;
constexpr uint16_t kOptTempTable1 = 0x1000;
constexpr uint16_t kOptTempTable2 = 0x2000;
constexpr uint16_t kOptContextUse = 0x0004;
constexpr uint16_t kCreateOptLogAsN2 = 0x0002;
// REQ_OPEN: the names begin 10 bytes after the header.
constexpr uint32_t kOpenNamesOffset = 10;
// REQ_CREATE: the names begin 24 n + 52 bytes after the header.
constexpr uint32_t kCreateFixedPart = 52;
// A refused open whose resultA is this was refused because of a lock.
constexpr int32_t kRefusedByLock = 1;
// The lock report of a refused open: bytes 22-47 of the reply.
constexpr size_t kLockReportBytes = kLastLockInfoSize - 2;
// Flags of a column record.
constexpr uint16_t kRecOrder = 0x0001;
constexpr uint16_t kRecKeyColumn = 0x0002;
constexpr uint16_t kRecAttribute = 0x0004;
constexpr uint16_t kRecUnique = 0x0010;
constexpr uint16_t kRecDescending = 0x0020;
constexpr uint16_t kRecKeysEveryWrite = 0x0040;
constexpr uint16_t kRecSingleByteMemo = 0x0200;
constexpr uint16_t kRecWideMemo = 0x0400;
constexpr uint16_t kRecMemoKindGiven = 0x1000;
// A memo field's length in the platform's field list.
constexpr uint16_t kMemoFieldLength = 10;
// ZenMemType values.
constexpr int32_t kMemTypeWideFlag = 1;
constexpr int32_t kMemTypeWide = 3;
constexpr int32_t kMemTypeSingleByte = 4;
// A key expression keeps at most this many characters, a tag or bag name
// of the open reply this many before it is cut to its field.
constexpr size_t kKeyExprMax = 1024;
constexpr size_t kNameTextMax = 255;
// The highest work-area number that open and create accept.
constexpr uint32_t kMaxAreaNumber = kWorkAreaTableSize - 1;

// The row-cache settings of a new open or create: each word from the
// calling thread's next-open values when it gave that word (flags other
// than kCacheFlagsNotGiven, a size, seek or edge count other than 0, skip
// steps whose first is not 0; a 0 step among them takes the default's),
// else from the library's defaults; the thread's values are then taken
// (back to not given). The steps, seek and edge rows never exceed the size.
void takeCacheSettings(ZenWorkArea* za) {
    const ZenCacheCfg& def = zenSettings().cacheDefaults;
    ZenCacheCfg cfg = def;
    if (ZenThreadState* ts = ZenThreadGetLocalStorage()) {
        const ZenCacheCfg& next = ts->nextCacheCfg;
        if (next.flags != kCacheFlagsNotGiven) cfg.flags = next.flags;
        if (next.size != 0) cfg.size = next.size;
        if (next.seekRows != 0) cfg.seekRows = next.seekRows;
        if (next.topBottomRows != 0) cfg.topBottomRows = next.topBottomRows;
        if (next.skip[0] != 0)
            for (int i = 0; i < 4; ++i) cfg.skip[i] = next.skip[i] != 0 ? next.skip[i] : def.skip[i];
        // Taken: back to not given. Skip steps 2 to 4 keep their values
        // (CaNxtSkip answers them) and count for nothing until the first
        // step is set again.
        ZenCacheCfg taken{kCacheFlagsNotGiven, 0, 0, 0, {0, next.skip[1], next.skip[2], next.skip[3]}};
        ts->nextCacheCfg = taken;
    }
    za->cacheCfg = toAreaCacheCfg(cfg);
    cacheLimitApply(za, za->cacheCfg.size);
}

// The rows a reply grants the row cache: a 0 counts as 1 (a cache holds at
// least the current row).
uint16_t grantedRows(uint16_t granted) { return granted == 0 ? 1 : granted; }

bool sharedOpen(const plat::OpenInfo& info) { return info.shared || getSetValue(kSetSharedMode) == 2; }

struct PathNames {
    std::string alias;
    TableName name;
    TablespaceBlock block;
};

PathNames namesOf(ZenWorkArea* za, const std::string& path) {
    const ZenSettings& s = zenSettings();
    PathNames n;
    n.alias = baseName(path);
    for (char& c : n.alias) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    n.name = splitTableName(path, tableExtension(), s.ignPath.load() != 0);
    n.block = tablespaceBlock(path, s.ignPath.load() != 0, s.pathOpt1.load() != 0, s.pathOpt2.load() != 0);
    std::string upper = n.name.table;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    copyBounded(za->tableName, upper, upper.size(), kTableNameMax);
    delete[] za->fullName;
    za->fullName = dupConcat(path);
    return n;
}

// The first steps of open and create: the work-area number (at most
// 1023), the row-cache settings, the session, the code page and the names.
// False when the open or create is to answer failure.
bool beginOpen(ZenWorkArea* za, const plat::OpenInfo* info, uint16_t operationKey, PathNames& names) {
    if (!za || !info) return false;
    if (info->areaNo > kMaxAreaNumber || za->areaNo > kMaxAreaNumber || za->areaNo == 0) {
        setNetErr(true);
        raiseZenError(za, kSubsysZen, kErrLimitExceeded, operationKey, msg::kDetInvalidWorkareaNumber);
        return false;
    }
    takeCacheSettings(za);
    if (!session().connected) {
        setNetErr(true);
        return false;
    }
    const CodePage* cp = info->codePageId ? findCodePage(info->codePageId) : nullptr;
    za->codePage = cp ? cp : &activeCodePage();
    names = namesOf(za, info->table);
    return true;
}

bool writeNames(RequestWriter& w, const PathNames& n) {
    return w.text(n.name.owner) && w.text(n.name.table) && w.text(n.block.first) && w.text(n.block.second);
}

void clearLockInfoHead() {
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    if (ts && ts->lastLockInfo) {
        (*ts->lastLockInfo)[0] = 0;
        (*ts->lastLockInfo)[1] = 0;
    }
}

// Calls the inherited open or create with the default alias when the open
// record has none; the default alias is taken away again afterwards.
template <class Fn>
uint16_t withDefaultAlias(plat::OpenInfo* info, const std::string& alias, Fn fn) {
    const bool given = info->alias.empty();
    if (given) info->alias = alias;
    const uint16_t status = fn();
    if (given) info->alias.clear();
    return status;
}

} // namespace

bool readColumnRecord(ByteReader& r, ColumnRecord& out) {
    uint8_t name[12];
    out = ColumnRecord{};
    if (!(r.u16(out.flags) && r.i16(out.type) && r.u16(out.length) && r.u16(out.decimals) && r.i16(out.keyNo) &&
          r.u16(out.encoding) && r.bytes(name, sizeof name)))
        return false;
    const uint8_t* end = std::find(name, name + kColumnNameMax, uint8_t{0});
    std::memcpy(out.name, name, static_cast<size_t>(end - name));
    out.name[end - name] = '\0';
    return true;
}

// The index key bytes of a key column as the lay-out counts them.
uint32_t keyColumnBytes(const ColumnRecord& rec) {
    switch (rec.type) {
    case kTypeCharacter: return static_cast<uint32_t>(MaxChrSize(rec.encoding) * rec.length + chrSizeExtra(rec.encoding));
    case kTypeInteger: return 4;
    case kTypeLogical: return 2;
    case kTypeDate: return 9;
    case kTypeNumeric: return 8;
    default: return 0;
    }
}

namespace {

// One order of the open reply, copied out of the reply buffer: the
// buffers may grow (and move) while the work area is laid out, so nothing
// of the reply is read after that.
struct ReplyOrder {
    int32_t id = 0;
    std::string tag, bag, key; // client texts
};

// What an accepted open reply describes.
struct OpenReply {
    uint16_t status = 0;
    uint16_t tableColumns = 0;
    std::vector<ColumnRecord> records;
    int16_t orderCount = 0;            // the reply's order count
    std::vector<ReplyOrder> orders;    // one per order record, in order
};

// The raw bytes of a terminated wire text (a 16-bit terminator in UTF-16),
// read to its terminator within the reply however long it is, so that the
// fields behind it keep their place; the reader moves past the terminator.
// A text cut by the end of the reply ends there. False only when nothing
// of the reply is left.
bool readWireText(ByteReader& r, uint16_t encoding, std::string& raw) {
    raw.clear();
    if (r.remaining() == 0) return false;
    const size_t width = (encoding == kEncUtf16BE || encoding == kEncUtf16LE) ? 2 : 1;
    while (r.remaining() >= width) {
        uint8_t unit[2] = {0, 0};
        r.bytes(unit, width);
        if (unit[0] == 0 && unit[width - 1] == 0) return true;
        raw.append(reinterpret_cast<const char*>(unit), width);
    }
    r.skip(r.remaining()); // the odd last byte of a cut wide text
    return true;
}

// A wire text of the SQL encoding as a client text of at most maxChars
// characters. Single-byte names are taken as they are (translate false).
std::string clientText(plat::WorkArea* area, uint16_t encoding, const std::string& raw, size_t maxChars, bool translate) {
    if (encoding == kEncSingleByte && !translate) return raw.substr(0, std::min(raw.size(), maxChars));
    std::vector<uint8_t> out(raw.size() + 1);
    const size_t n = svToClCopyTransl(area, encoding, out.data(), reinterpret_cast<const uint8_t*>(raw.data()),
                                      raw.size(), std::min(maxChars, raw.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), std::min(n, raw.size()));
}

// Reads and checks the description of an accepted open reply: t table
// columns of r column records (the count bounded by the reply's length
// before anything is allocated for it), the orders with their index ids,
// names and key expressions (in the SQL encoding). False for a malformed
// reply: counts that do not fit the reply, more order records than orders,
// a key-column record before any order record.
bool readOpenReply(plat::WorkArea* area, OpenReply& out) {
    ByteReader r = replyReader();
    int32_t t32 = 0;
    uint32_t r32 = 0;
    if (!(r.u16At(kOffStatusFlags, out.status) && r.i32At(kOffResultA, t32) && r.u32At(kOffResultB, r32)))
        return false;
    if (t32 < 0 || r32 < static_cast<uint32_t>(t32) || r32 > UINT16_MAX || !r.seek(kOffPayload)) return false;
    if (static_cast<uint64_t>(r32) * kColumnRecordSize > r.remaining()) return false;
    out.tableColumns = static_cast<uint16_t>(t32);
    out.records.resize(r32);
    size_t orderRecords = 0;
    for (ColumnRecord& rec : out.records) {
        if (!readColumnRecord(r, rec)) return false;
        if (rec.flags & kRecOrder) ++orderRecords;
        else if ((rec.flags & kRecKeyColumn) && orderRecords == 0) return false; // a key of no order
    }
    if (!r.i16(out.orderCount) || out.orderCount < 0 || orderRecords > static_cast<size_t>(out.orderCount))
        return false;
    ByteReader ids = r;
    if (!r.skip(static_cast<size_t>(out.orderCount) * 4)) return false;
    const uint16_t sqlEnc = zenSettings().sqlEnc.load() ? zenSettings().sqlEnc.load() : kEncSingleByte;
    out.orders.resize(orderRecords);
    std::string tag, bag, key;
    for (ReplyOrder& o : out.orders) {
        if (!(ids.i32(o.id) && readWireText(r, sqlEnc, tag) && readWireText(r, sqlEnc, bag) &&
              readWireText(r, sqlEnc, key)))
            return false;
        o.tag = clientText(area, sqlEnc, tag, kNameTextMax, false);
        o.bag = clientText(area, sqlEnc, bag, kNameTextMax, false);
        o.key = clientText(area, sqlEnc, key, kKeyExprMax, true);
    }
    return true;
}

// Tells the server to close the table that request 3 opened when the open
// then fails on the client's side (the platform's close sends nothing for
// an open that never completed).
void closeOnServer(ZenWorkArea* za) {
    if (!session().connected || (za->flags2 & kArea2OpenComplete)) return;
    RequestWriter w(msg::kNone);
    if (w.ok()) ExecCmd(REQ_CLOSE, static_cast<int16_t>(za->areaNo - 1), kHeaderSize, 0);
}

// A malformed open reply: the work area is closed (here and on the server),
// then the open's error is raised.
uint16_t malformedReply(ZenWorkArea* za) {
    plat::WorkArea* area = za;
    callArea(area, &plat::OpTable::dbCloseArea);
    closeOnServer(za);
    return failedAnswer(raiseZenError(area, kSubsysZen, kErrInternal, msg::kOpOpen, msg::kNone));
}

// The orders and key columns of the open reply (the second walk).
uint16_t takeOrders(ZenWorkArea* za, const OpenReply& reply) {
    plat::WorkArea* area = za;
    const uint16_t t = za->tableColumns;
    size_t nextOrder = 0;
    for (size_t j = 0; j < reply.records.size(); ++j) {
        const ColumnRecord& rec = reply.records[j];
        if (rec.flags & kRecOrder) {
            if (za->orderCount >= za->orderSlots || nextOrder >= reply.orders.size()) return malformedReply(za);
            const ReplyOrder& from = reply.orders[nextOrder++];
            ZenOrder& o = za->orders[za->orderCount];
            std::string tag = from.tag, bag = from.bag;
            if (bag.empty()) {
                bag = tag;
                tag.clear();
            }
            delete[] o.keyExpr;
            o = ZenOrder{};
            copyBounded(o.tag, tag, tag.size(), kTagNameMax);
            copyBounded(o.bag, bag, bag.size(), kBagNameMax);
            o.flags = (rec.flags & kRecKeyColumn) ? kOrdClientKey : 0;
            o.serverId = from.id;
            o.keyExpr = dupConcat(from.key);
            o.keyColumn = static_cast<uint16_t>(j);
            o.unique = (rec.flags & kRecUnique) ? 1 : 0;
            o.descending = (rec.flags & kRecDescending) ? 1 : 0;
            if (rec.flags & kRecKeysEveryWrite) za->flags1 |= kAreaKeysEveryWrite;
            o.keyType = rec.type;
            o.keyLen = rec.length;
            o.keyDec = rec.decimals;
            ++za->orderCount;
        }
        if ((rec.flags & kRecAttribute) && j < t) za->columns[j].state |= kColAttr80;
        if (rec.flags & kRecKeyColumn) {
            const uint16_t column = static_cast<uint16_t>(t + za->keyColumnCount);
            if (!setColumnDesc(za, rec, column)) return failedAnswer(plat::kActionDefault);
            za->columns[column].owningOrder = static_cast<int16_t>(za->orderCount - 1);
            za->columns[column].serverKeyNo = static_cast<uint16_t>(rec.keyNo);
            ++za->keyColumnCount;
            const uint32_t bytes = keyColumnBytes(rec);
            if (bytes > za->keySpaceLeft)
                return failedAnswer(raiseZenError(area, kSubsysZen, kErrLimitExceeded, msg::kOpOpen,
                                                  msg::kDetIndexKeySpaceExhaustedSetHigherZenAvgIdx));
            za->keySpaceLeft -= bytes;
        }
        if (j < t && (rec.type == kTypeMemoText || (rec.flags & kRecMemoKindGiven))) {
            ZenColumn& c = za->columns[j];
            c.state &= static_cast<uint16_t>(~kColTextMemo);
            if (rec.flags & kRecWideMemo)
                c.state |= kColTextMemo;
            else if (!(rec.flags & kRecSingleByteMemo) && (reply.status & RSP_ANSWER))
                c.state |= kColTextMemo;
        }
    }
    return plat::kSuccess;
}

// Steps 11 to 20 of the open, once request 3 was accepted: the fields, the
// inherited open, the work area's layout, the orders and key columns, the
// table entry and the go top.
uint16_t completeOpen(ZenWorkArea* za, plat::OpenInfo* info, const PathNames& names, const OpenReply& reply,
                      uint16_t queryFlags1 = 0) {
    plat::WorkArea* area = za;
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    const uint16_t t = reply.tableColumns;

    // The fields.
    uint16_t st = callArea(area, &plat::OpTable::dbSetFieldExtent, t);
    if (st != plat::kSuccess) {
        callArea(area, &plat::OpTable::dbCloseArea);
        return st;
    }
    for (uint16_t i = 0; i < t; ++i) {
        const ColumnRecord& rec = reply.records[i];
        const int16_t type = rec.type == kTypeMemoText ? kTypeMemo : rec.type;
        plat::FieldInfo f;
        f.name = rec.name;
        f.type = columnItemType(type);
        f.len = type == kTypeMemo ? kMemoFieldLength : rec.length;
        f.dec = rec.decimals;
        f.typeExt = static_cast<uint16_t>(rec.type);
        st = callArea(area, &plat::OpTable::dbAddField, f);
        if (st != plat::kSuccess) {
            callArea(area, &plat::OpTable::dbCloseArea);
            return st;
        }
    }
    st = withDefaultAlias(info, names.alias, [&] { return superTable().dbOpenArea(area, info); });
    if (st != plat::kSuccess) {
        callArea(area, &plat::OpTable::dbCloseArea);
        return st;
    }

    // The per-table memory (which may grow the communication buffers), the
    // orders and the key columns.
    uint32_t keyBytes = 0;
    for (const ColumnRecord& rec : reply.records)
        if (rec.flags & kRecKeyColumn) keyBytes += keyColumnBytes(rec);
    st = WapCreate(za, static_cast<uint16_t>(reply.orderCount), keyBytes, reply.records);
    if (st != plat::kSuccess) return st;
    st = takeOrders(za, reply);
    if (st != plat::kSuccess) return st;

    buildActiveColumns(za);
    if (sharedOpen(*info)) za->flags1 |= kAreaShared;
    if (info->readOnly) za->flags1 |= kAreaReadOnly;
    za->flags1 |= queryFlags1;
    if (reply.status & RSP_OPEN_PROPERTY) za->flags2 |= kArea2ServerKeys;
    if (ts && ts->delayedAppend) za->flags3 |= kArea3DelayedAppend;
    session().workAreaTable[area->areaNo - 1] = za;
    if (za->cdx) {
        st = callOwnSlot(za, &plat::OpTable::OrdListClear);
        if (st != plat::kSuccess) return st;
    }
    za->flags2 |= kArea2OpenComplete;
    return callOwnSlot(za, &plat::OpTable::dbGoTop);
}


// Builds REQ_OPEN in the request buffer; answers the frame length, or 0
// when the writer has reported a failure.
uint32_t buildOpenRequest(ZenWorkArea* za, const plat::OpenInfo& info, const PathNames& names, ZenThreadState* ts) {
    const ZenSettings& settings = zenSettings();
    clearLockInfoHead();
    RequestWriter w(msg::kOpDbOpenArea);
    uint16_t flags = 0;
    if (sharedOpen(info)) flags |= kOpenFlagShared;
    if (info.readOnly) flags |= kOpenFlagReadOnly;
    if (settings.perfRec.load()) flags |= kFlagPerfRec;
    uint16_t options = 0;
    if (ts && ts->tableRelHint == 0) options |= kOptNoRelHint;
    if (ts && ts->tempTableOptions[0]) options |= kOptTempTable1;
    if (ts && ts->tempTableOptions[1]) options |= kOptTempTable2;
    if (settings.hasCntxUse) options |= kOptContextUse;
    const uint16_t colEnc = settings.defColEnc.load() ? settings.defColEnc.load()
                                                       : static_cast<uint16_t>(session().defaultColumnEncoding);
    w.setFlags(flags);
    w.setParamA(kOpenNamesOffset);
    w.setParamC(static_cast<int16_t>(za->cacheCfg.size));
    w.u16(options);
    w.i16(0);
    w.u16(colEnc);
    w.u32(0);
    writeNames(w, names);
    if (options & kOptContextUse) w.text(settings.cntxUse);
    return w.ok() ? w.offset() : 0;
}

// --- The extended open: a query or a cursor in place of a table ---------------
//
// When the calling thread has prepared a query (ZenSetQry) or a cursor
// (ZenSetCurs) for its next open, the open sends REQ_OPEN_EX: the header
// and names of REQ_OPEN, then the rewritten query text, the cursor's
// argument text (an empty text for a plain query), the storage block, a
// pad to an even length and the thread's parameter block. The whole
// request is measured and the buffers grown before a byte is written; a
// rewriting or growth failure sends nothing and keeps the query for the
// next open. Once sent, the query and the parameter count are used up
// whatever the result.

constexpr uint16_t kExFlagUpdatable = 0x0800;
constexpr uint16_t kExFlagOption2 = 0x1000;
constexpr uint16_t kExFlagOption3 = 0x2000;
constexpr uint16_t kExOptOption4 = 0x0001;
constexpr uint16_t kExOptCursor = 0x0008;
constexpr uint16_t kExOptCursorKind2 = 0x0010;
constexpr int16_t kCursorKind2 = 2;
// Spare room behind the extended open request in the buffers.
constexpr uint32_t kOpenExSpare = 278;
// A query work area opened without the first option: read-only,
// forward-only, a cursor.
constexpr uint16_t kQueryAreaFlags = kAreaReadOnly | kAreaForwardOnly | kAreaCursor;

struct OpenExParts {
    std::vector<uint8_t> query;  // rewritten, in the SQL encoding, with its terminator
    std::vector<uint8_t> second; // the cursor's second text (or an empty one), with its terminator
};

// The query texts of the thread's next open, ready for the wire; false
// after the rewriting or conversion has reported its failure.
bool openExTexts(plat::WorkArea* area, ZenThreadState* ts, OpenExParts& parts) {
    const std::vector<char>& buf = ts->queryText;
    const size_t firstEnd = std::find(buf.begin(), buf.end(), '\0') - buf.begin();
    const std::string_view first(buf.data(), firstEnd);
    if (ZenScanSql(first, parts.query) != 0) return false;
    std::string_view second;
    if (ts->queryOptions[4] != 0 && firstEnd + 1 < buf.size()) {
        const char* from = buf.data() + firstEnd + 1;
        const char* end = buf.data() + buf.size();
        second = std::string_view(from, static_cast<size_t>(std::find(from, end, '\0') - from));
    }
    const uint16_t enc = sqlTextEncoding();
    const size_t unit = (enc == kEncUtf16BE || enc == kEncUtf16LE) ? 2 : 1;
    const size_t need = StrVMAsEncSize(second, enc);
    if (need == 0) return false;
    parts.second.assign(need, 0);
    if (enc == kEncSingleByte) {
        std::copy(second.begin(), second.end(), parts.second.begin());
        if (zenSettings().setSqlT.load() != 0 && !second.empty())
            clToSvTransl(area, parts.second.data(), second.size());
    } else if (!second.empty()) {
        const size_t n = clToSvCopyTransl(area, enc, parts.second.data(),
                                          reinterpret_cast<const uint8_t*>(second.data()), second.size(),
                                          need - unit);
        if (n == 0) return false;
        parts.second.resize(n + unit, 0);
    }
    return true;
}

// Builds REQ_OPEN_EX in the request buffer; answers the frame length, or 0
// when nothing may be sent (the failure has been reported).
uint32_t buildOpenEx(ZenWorkArea* za, const plat::OpenInfo& info, const PathNames& names, ZenThreadState* ts) {
    const ZenSettings& settings = zenSettings();
    OpenExParts parts;
    if (!openExTexts(za, ts, parts)) return 0;
    const uint16_t params = sqlParamCount(ts);
    const uint32_t blockSize = params ? sqlParamBlockSize(ts) : 0;
    const auto nameBytes = [](const std::string& t) { return uint64_t(t.size()) + 1; };
    uint64_t payload = kOpenNamesOffset + nameBytes(names.name.owner) + nameBytes(names.name.table) +
                       nameBytes(names.block.first) + nameBytes(names.block.second) + parts.query.size() +
                       parts.second.size() + kStorageBlockSize;
    payload += payload % 2;
    const uint64_t total = kOffPayload + payload + blockSize;
    if (total + kOpenExSpare > messageLimit()) {
        raiseZenError(za, kSubsysZen, kErrLimitExceeded, msg::kOpDbOpenArea, msg::kDetQueryLength);
        return 0;
    }
    if (comBuffEnsure(static_cast<uint32_t>(total + kOpenExSpare), msg::kOpDbOpenArea) != 0) return 0;

    uint16_t flags = 0;
    if (sharedOpen(info)) flags |= kOpenFlagShared;
    if (info.readOnly) flags |= kOpenFlagReadOnly;
    if (settings.perfRec.load()) flags |= kFlagPerfRec;
    flags |= ts->queryOptions[0] ? kExFlagUpdatable : kOpenFlagReadOnly;
    if (ts->queryOptions[1]) flags |= kExFlagOption2;
    if (ts->queryOptions[2]) flags |= kExFlagOption3;
    uint16_t options = 0;
    if (ts->tableRelHint == 0) options |= kOptNoRelHint;
    if (ts->tempTableOptions[0]) options |= kOptTempTable1;
    if (ts->tempTableOptions[1]) options |= kOptTempTable2;
    if (ts->queryOptions[3]) options |= kExOptOption4;
    if (ts->queryOptions[4] != 0) options |= kExOptCursor;
    if (ts->queryOptions[4] == kCursorKind2) options |= kExOptCursorKind2;
    const uint16_t colEnc = settings.defColEnc.load() ? settings.defColEnc.load()
                                                       : static_cast<uint16_t>(session().defaultColumnEncoding);
    uint8_t storage[kStorageBlockSize];
    encodeStorageBlock(ts->storageBlock, storage);

    RequestWriter w(msg::kOpDbOpenArea);
    w.setFlags(flags);
    w.setParamA(kOpenNamesOffset);
    w.setParamB(static_cast<uint32_t>(static_cast<int32_t>(ts->queryPrecision)));
    w.setParamC(static_cast<int16_t>(za->cacheCfg.size));
    w.u16(options);
    w.u16(settings.setPGCL.load());
    w.u16(colEnc);
    w.u32(params ? static_cast<uint32_t>(payload) : 0);
    writeNames(w, names);
    w.bytes(parts.query.data(), parts.query.size());
    w.bytes(parts.second.data(), parts.second.size());
    w.bytes(storage, kStorageBlockSize);
    w.padTo(static_cast<uint32_t>(kOffPayload + payload));
    if (params) w.bytes(ts->sqlParams.data(), blockSize);
    if (!w.ok()) return 0;
    return w.offset();
}

// After an accepted REQ_OPEN_EX exchange: true (the open answers failure,
// net-error flag set) for a database-level error kept quiet by
// ZenSetSQLE, whose number and text become the session's last server
// error; otherwise the last server error is 0.
bool openExSqlError() {
    const ByteReader r = replyReader();
    uint16_t status = 0;
    int32_t number = 0;
    r.u16At(kOffStatusFlags, status);
    r.i32At(kOffResultA, number);
    ZenSession& s = session();
    if ((status & RSP_OK) == 0 && (status & RSP_SQL_ERROR) != 0) {
        s.lastServerError = number;
        s.lastServerText = r.textAt(kOffPayload, kServerTextMax);
        setNetErr(true);
        return true;
    }
    s.lastServerError = 0;
    return false;
}

} // namespace

// --- Shared with the other operations ---------------------------------------

std::string_view tableExtension() { return ".DBF"; }

void setNetErr(bool value) {
    // By name, as any caller outside the platform reaches it; the direct
    // call keeps a pending break for the script-level function running now.
    if (plat::NativeFn fn = plat::findSymbol("NETERR")) {
        plat::Frame frame;
        frame.addArg(plat::Item::logical(value));
        fn(frame);
    }
}

uint16_t saveLockInfo() {
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    if (!ts) return failedAnswer(plat::kActionDefault);
    if (!ts->lastLockInfo) {
        ts->lastLockInfo.reset(new (std::nothrow) std::array<uint8_t, kLastLockInfoSize>{});
        if (!ts->lastLockInfo)
            return failedAnswer(raiseZenErrorNoArea(kSubsysZen, kErrOutOfMemory, msg::kDescOutOfMemory, msg::kNone));
    }
    std::array<uint8_t, kLastLockInfoSize>& info = *ts->lastLockInfo;
    const ByteReader r = replyReader();
    uint32_t b = 0;
    r.u32At(kOffResultB, b);
    info[0] = static_cast<uint8_t>(b & 0xFF);
    info[1] = static_cast<uint8_t>((b >> 8) & 0xFF);
    ByteReader body = replyReader();
    std::fill(info.begin() + 2, info.end(), uint8_t{0});
    if (body.seek(kOffPayload)) body.bytes(info.data() + 2, std::min(kLockReportBytes, body.remaining()));
    return plat::kSuccess;
}

// --- The operations ------------------------------------------------------------

uint16_t dbOpenArea(plat::WorkArea* area, plat::OpenInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    PathNames names;
    if (!beginOpen(za, info, msg::kOpDbOpenArea, names)) return plat::kFailure;

    ZenThreadState* ts = ZenThreadGetLocalStorage();
    uint16_t queryFlags1 = 0;
    uint16_t code = REQ_OPEN;
    uint32_t length = 0;
    if (ts && ts->nextOpenQuery) {
        // A query or a cursor in place of the table.
        code = REQ_OPEN_EX;
        length = buildOpenEx(za, *info, names, ts);
        if (length == 0) return plat::kFailure;
        if (ts->queryOptions[0] == 0) queryFlags1 = kQueryAreaFlags;
    } else {
        length = buildOpenRequest(za, *info, names, ts);
        if (length == 0) return plat::kFailure;
    }
    const int16_t sent = ExecCmd(code, static_cast<int16_t>(area->areaNo - 1), length, 0);
    if (code == REQ_OPEN_EX) {
        clearSqlParamCount(ts);
        ts->nextOpenQuery = 0;
    }
    if (sent != 0) return static_cast<uint16_t>(sent);
    if (code == REQ_OPEN_EX && openExSqlError()) return plat::kFailure;

    // The reply.
    const ByteReader r = replyReader();
    uint16_t status = 0;
    int32_t t32 = 0;
    uint16_t granted = 0;
    r.u16At(kOffStatusFlags, status);
    r.i32At(kOffResultA, t32);
    r.u16At(kOffResultC, granted);
    cacheLimitApply(za, grantedRows(granted));
    if (status & RSP_REFUSED) {
        setNetErr(true);
        if (t32 == kRefusedByLock) saveLockInfo();
        return plat::kFailure;
    }
    setNetErr(false);
    OpenReply reply;
    if (!readOpenReply(area, reply)) return malformedReply(za);
    const uint16_t st = completeOpen(za, info, names, reply, queryFlags1);
    if (st != plat::kSuccess) closeOnServer(za);
    return st;
}

uint16_t dbCreateArea(plat::WorkArea* area, plat::OpenInfo* info) {
    ZenWorkArea* za = asZenArea(area);
    PathNames names;
    if (!beginOpen(za, info, msg::kOpDbCreateArea, names)) return plat::kFailure;
    ZenSession& s = session();
    uint16_t st = withDefaultAlias(info, names.alias, [&] { return superTable().dbCreateArea(area, info); });
    if (st != plat::kSuccess) return st;
    const size_t n = area->fields.size();
    if (static_cast<long>(n) > static_cast<long>(s.maxTableColumns) - 2) {
        superTable().dbCloseArea(area);
        return failedAnswer(raiseZenError(area, kSubsysZen, kErrLimitExceeded, msg::kOpDbCreate,
                                          msg::kDetMaximumNumberOfRDBMSTableColumnsExceeded));
    }
    st = WapCreate(za, 0, 0, {});
    if (st != plat::kSuccess) return st;

    const ZenSettings& settings = zenSettings();
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    const int32_t memType = settings.memType.load();
    RequestWriter w(msg::kOpDbCreateArea);
    uint16_t flags = 0;
    if (memType == kMemTypeWideFlag) flags |= kCreateFlagWideMemo;
    if (settings.perfRec.load()) flags |= kFlagPerfRec;
    w.setFlags(flags);
    w.setParamA(static_cast<uint32_t>(kColumnRecordSize * n + kCreateFixedPart));
    w.setParamB(static_cast<uint32_t>(n));
    w.setParamC(static_cast<int16_t>(za->cacheCfg.size));
    uint16_t options = 0;
    if (settings.logAsN2.load()) options |= kCreateOptLogAsN2;
    if (ts && ts->tableRelHint == 0) options |= kOptNoRelHint;
    w.u16(options);
    uint8_t storage[kStorageBlockSize];
    encodeThreadStorageBlock(ts, storage);
    w.bytes(storage, sizeof storage);
    for (uint16_t i = 0; i < n; ++i) {
        std::string fname;
        callArea(area, &plat::OpTable::dbFieldName, static_cast<uint16_t>(i + 1), fname);
        const ZenColumn& c = za->columns[i];
        uint16_t recFlags = 0;
        int16_t type = c.type;
        if (type == kTypeMemo) {
            type = kTypeMemoText;
            if (memType == kMemTypeWide) recFlags |= kRecWideMemo;
            if (memType == kMemTypeSingleByte) recFlags |= kRecSingleByteMemo;
            if (memType == kMemTypeWideFlag || memType == kMemTypeWide) za->columns[i].state |= kColTextMemo;
        }
        char name[12] = {};
        copyBounded(name, fname, fname.size(), kColumnNameMax);
        w.u16(recFlags);
        w.i16(type);
        w.u16(area->fields[i].len);
        w.u16(area->fields[i].dec);
        w.i16(0);
        w.u16(static_cast<uint16_t>(c.encoding));
        w.bytes(name, sizeof name);
    }
    writeNames(w, names);
    if (!w.ok()) return plat::kFailure;
    s.workAreaTable[area->areaNo - 1] = za;
    clearLockInfoHead();
    const int16_t sent = ExecCmd(REQ_CREATE, static_cast<int16_t>(area->areaNo - 1), w.offset(), 0);
    if (sent != 0) return static_cast<uint16_t>(sent);
    uint16_t granted = 0;
    replyReader().u16At(kOffResultC, granted);
    cacheLimitApply(za, grantedRows(granted));
    buildActiveColumns(za);
    za->flags2 |= kArea2OpenComplete;
    if (ts && ts->delayedAppend) za->flags3 |= kArea3DelayedAppend;
    return callOwnSlot(za, &plat::OpTable::dbGoTop);
}

uint16_t dbCloseArea(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return superTable().dbCloseArea(area);
    za->flags2 |= kArea2Closing;
    uint16_t st = plat::kSuccess;
    ZenSession& s = session();
    if (area->areaNo >= 1 && area->areaNo <= kMaxAreaNumber) {
        do {
            if (s.connected) {
                st = callOwnSlot(za, &plat::OpTable::dbGoCold);
                if (st != plat::kSuccess) break;
            }
            st = superTable().dbCloseArea(area);
            if (st != plat::kSuccess) break;
            if ((za->flags2 & kArea2OpenComplete) && s.connected) {
                RequestWriter w(msg::kNone);
                if (!w.ok()) {
                    st = plat::kFailure;
                    break;
                }
                const int16_t sent = ExecCmd(REQ_CLOSE, static_cast<int16_t>(area->areaNo - 1), kHeaderSize, 0);
                if (sent != 0) {
                    st = static_cast<uint16_t>(sent);
                    break;
                }
            }
            za->flags2 &= static_cast<uint16_t>(~kArea2OpenComplete);
        } while (false);
        if (s.workAreaTable[area->areaNo - 1] == za) s.workAreaTable[area->areaNo - 1] = nullptr;
    } else {
        st = superTable().dbCloseArea(area);
    }
    za->flags2 &= static_cast<uint16_t>(~kArea2Closing);
    return st;
}

uint16_t dbRelease(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return superTable().dbRelease(area);
    const uint16_t areaNo = area->areaNo;
    freeWorkAreaMemory(za);
    const uint16_t st = superTable().dbRelease(area);
    if (areaNo >= 1 && areaNo <= kMaxAreaNumber) {
        ZenSession& s = session();
        if (s.workAreaTable[areaNo - 1] == za) s.workAreaTable[areaNo - 1] = nullptr;
    }
    return st;
}

ZenWorkArea* remoteAreaNumbered(int64_t number) {
    if (number < 1 || number > kWorkAreaTableSize) return nullptr;
    ZenWorkArea* area = session().workAreaTable[static_cast<size_t>(number - 1)];
    return isReleased(area) ? nullptr : area;
}

ZenWorkArea* currentRemoteArea() { return remoteAreaNumbered(plat::currentAreaNumber()); }

} // namespace zen
