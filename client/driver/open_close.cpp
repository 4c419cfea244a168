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
// A key expression is read up to this many bytes.
constexpr size_t kKeyExprMax = 1024;
// The highest work-area number that open and create accept.
constexpr uint32_t kMaxAreaNumber = kWorkAreaTableSize - 1;

// The row-cache settings of a new open or create: the calling thread's
// next-open values when it gave some (they are then taken), else the
// library's defaults.
void takeCacheSettings(ZenWorkArea* za) {
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    if (ts && ts->nextCacheCfg.flags != kCacheFlagsNotGiven) {
        za->cacheCfg = toAreaCacheCfg(ts->nextCacheCfg);
        ts->nextCacheCfg = ZenCacheCfg{kCacheFlagsNotGiven, 0, 0, 0, {0, 0, 0, 0}};
    } else {
        za->cacheCfg = toAreaCacheCfg(zenSettings().cacheDefaults);
    }
    za->rowsPerBatch = static_cast<int16_t>(za->cacheCfg.size);
}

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

uint16_t malformedReply(plat::WorkArea* area) {
    const uint16_t answer = failedAnswer(raiseZenError(area, kSubsysZen, kErrInternal, msg::kOpOpen, msg::kNone));
    callArea(area, &plat::OpTable::dbCloseArea);
    return answer;
}

// The orders and key columns of the open reply (the second walk).
uint16_t takeOrders(ZenWorkArea* za, const std::vector<ColumnRecord>& recs, ByteReader& ids, ByteReader& texts,
                    uint16_t replyStatus) {
    plat::WorkArea* area = za;
    const uint16_t t = za->tableColumns;
    const uint16_t sqlEnc = zenSettings().sqlEnc.load() ? zenSettings().sqlEnc.load() : kEncSingleByte;
    for (size_t j = 0; j < recs.size(); ++j) {
        const ColumnRecord& rec = recs[j];
        if (rec.flags & kRecOrder) {
            if (za->orderCount >= za->orderSlots) return malformedReply(area);
            ZenOrder& o = za->orders[za->orderCount];
            std::string tag, bag, key;
            int32_t id = 0;
            if (!(texts.text(tag, 255) && texts.text(bag, 255) && texts.text(key, kKeyExprMax) && ids.i32(id)))
                return malformedReply(area);
            if (bag.empty()) {
                bag = tag;
                tag.clear();
            }
            delete[] o.keyExpr;
            o = ZenOrder{};
            copyBounded(o.tag, tag, tag.size(), kTagNameMax);
            copyBounded(o.bag, bag, bag.size(), kBagNameMax);
            o.flags = (rec.flags & kRecKeyColumn) ? kOrdClientKey : 0;
            o.serverId = id;
            std::vector<uint8_t> conv(key.size() + 1);
            const size_t n = svToClCopyTransl(area, sqlEnc, conv.data(),
                                              reinterpret_cast<const uint8_t*>(key.data()), key.size(), key.size());
            o.keyExpr = dupConcat(std::string_view(reinterpret_cast<const char*>(conv.data()), std::min(n, key.size())));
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
            else if (!(rec.flags & kRecSingleByteMemo) && (replyStatus & RSP_ANSWER))
                c.state |= kColTextMemo;
        }
    }
    return plat::kSuccess;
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
    ZenSession& s = session();

    // The request.
    const ZenSettings& settings = zenSettings();
    ZenThreadState* ts = ZenThreadGetLocalStorage();
    clearLockInfoHead();
    RequestWriter w(msg::kOpDbOpenArea);
    uint16_t flags = 0;
    if (sharedOpen(*info)) flags |= kOpenFlagShared;
    if (info->readOnly) flags |= kOpenFlagReadOnly;
    if (settings.perfRec.load()) flags |= kFlagPerfRec;
    uint16_t options = 0;
    if (ts && ts->tableRelHint == 0) options |= kOptNoRelHint;
    if (ts && ts->tempTableOptions[0]) options |= kOptTempTable1;
    if (ts && ts->tempTableOptions[1]) options |= kOptTempTable2;
    if (settings.hasCntxUse) options |= kOptContextUse;
    const uint16_t colEnc = settings.defColEnc.load() ? settings.defColEnc.load()
                                                       : static_cast<uint16_t>(s.defaultColumnEncoding);
    w.setFlags(flags);
    w.setParamA(kOpenNamesOffset);
    w.setParamC(static_cast<int16_t>(za->cacheCfg.size));
    w.u16(options);
    w.i16(0);
    w.u16(colEnc);
    w.u32(0);
    writeNames(w, names);
    if (options & kOptContextUse) w.text(settings.cntxUse);
    if (!w.ok()) return plat::kFailure; // the writer has reported it
    const int16_t sent = ExecCmd(REQ_OPEN, static_cast<int16_t>(area->areaNo - 1), w.offset(), 0);
    if (sent != 0) return static_cast<uint16_t>(sent);

    // The reply.
    ByteReader r = replyReader();
    uint16_t status = 0;
    int32_t t32 = 0;
    uint32_t r32 = 0;
    uint16_t granted = 0;
    r.u16At(kOffStatusFlags, status);
    r.i32At(kOffResultA, t32);
    r.u32At(kOffResultB, r32);
    r.u16At(kOffResultC, granted);
    cacheLimitApply(za, granted);
    if (status & RSP_REFUSED) {
        setNetErr(true);
        if (t32 == kRefusedByLock) saveLockInfo();
        return plat::kFailure;
    }
    setNetErr(false);
    if (t32 < 0 || r32 < static_cast<uint32_t>(t32) || r32 > UINT16_MAX) return malformedReply(area);
    const uint16_t t = static_cast<uint16_t>(t32);
    std::vector<ColumnRecord> recs(r32);
    r.seek(kOffPayload);
    for (ColumnRecord& rec : recs)
        if (!readColumnRecord(r, rec)) return malformedReply(area);
    int16_t k = 0;
    if (!r.i16(k) || k < 0) return malformedReply(area);
    ByteReader ids = r;
    if (!r.skip(static_cast<size_t>(k) * 4)) return malformedReply(area);
    ByteReader texts = r;

    // The fields.
    uint16_t st = callArea(area, &plat::OpTable::dbSetFieldExtent, t);
    if (st != plat::kSuccess) {
        callArea(area, &plat::OpTable::dbCloseArea);
        return st;
    }
    for (uint16_t i = 0; i < t; ++i) {
        const ColumnRecord& rec = recs[i];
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

    // The per-table memory, the orders and the key columns.
    uint32_t keyBytes = 0;
    for (const ColumnRecord& rec : recs)
        if (rec.flags & kRecKeyColumn) keyBytes += keyColumnBytes(rec);
    st = WapCreate(za, static_cast<uint16_t>(k), keyBytes, recs);
    if (st != plat::kSuccess) return st;
    st = takeOrders(za, recs, ids, texts, status);
    if (st != plat::kSuccess) return st;

    buildActiveColumns(za);
    if (sharedOpen(*info)) za->flags1 |= kAreaShared;
    if (info->readOnly) za->flags1 |= kAreaReadOnly;
    if (status & RSP_OPEN_PROPERTY) za->flags2 |= kArea2ServerKeys;
    if (ts && ts->delayedAppend) za->flags3 |= kArea3DelayedAppend;
    s.workAreaTable[area->areaNo - 1] = za;
    if (za->cdx) {
        st = callOwnSlot(za, &plat::OpTable::OrdListClear);
        if (st != plat::kSuccess) return st;
    }
    za->flags2 |= kArea2OpenComplete;
    return callOwnSlot(za, &plat::OpTable::dbGoTop);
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
    uint8_t storage[kStorageBlockSize] = {};
    if (ts) encodeStorageBlock(ts->storageBlock, storage);
    else encodeStorageBlock(StorageBlock{}, storage);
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
    cacheLimitApply(za, granted);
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

} // namespace zen
