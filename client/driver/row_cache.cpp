// The row cache: serving navigation requests from cached rows and storing
// the row batches of navigation replies (see row_cache.h).
#include "client/driver/row_cache.h"

#include <algorithm>
#include <cstring>

#include "client/common/settings.h"
#include "client/driver/record_codec.h"
#include "client/session/comm_buffers.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"

namespace zen {
namespace {

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The server kinds whose row caches are always the wide ones.
constexpr int16_t kServerKindWideCache1 = 7;
constexpr int16_t kServerKindWideCache2 = 8;
// The library defaults after the first login (the flags are kept).
constexpr ZenCacheCfg kFirstLoginCacheCfg{1, kFirstLoginCacheRows, 1, 1, {1, 3, 5, 10}};
constexpr ZenCacheCfg kFirstLoginCacheCfgCompat{1, kFirstLoginCacheRowsCompat, 1, 1, {1, 2, 3, 5}};

// Flags of the marker rows: end of file, beginning of file, both.
constexpr uint16_t kMarkerEof = kRowMarker | kRowEof;
constexpr uint16_t kMarkerBof = kRowMarker | kRowBof;
constexpr uint16_t kMarkerEmpty = kRowMarker | kRowEof | kRowBof;

uint8_t* request() { return commBuffers().request.get(); }

void setRowsWanted(uint16_t rows) {
    if (uint8_t* r = request()) put16(r + kOffParamC, rows);
}
void setCacheIndex(int16_t index) {
    if (uint8_t* r = request()) put16(r + kOffPayload + 4, static_cast<uint16_t>(index));
}

void setRowFlags(ZenWorkArea* a, int index, uint16_t set, uint16_t clear) {
    uint8_t* p = a->rowPointers[index] + 10;
    put16(p, static_cast<uint16_t>((get16(p) | set) & ~clear));
}

uint16_t lastStatus(const ZenWorkArea* a) { return get16(a->lastReplyHead + kOffStatusFlags); }

void standAt(ZenWorkArea* a, int index) {
    a->curIndex = static_cast<int16_t>(index);
    a->currentRow = a->rowPointers[index];
}

// A marker row (no values) with these flags in slot index.
void writeMarker(ZenWorkArea* a, int index, uint16_t flags) {
    uint8_t* p = a->rowPointers[index];
    std::memset(p, 0, kRowHeadSize);
    put32(p + kRowOffLength, kRowHeadSize);
    put16(p + kRowOffFlags, flags);
}

bool usable(const ZenWorkArea* a) { return a->rowPointers && a->rowSlots > 0 && a->rowSize >= static_cast<int32_t>(kRowHeadSize); }

// The slot of the end-of-file marker behind the cached rows, or -1 when
// the cache holds no such marker besides real rows. A cache that holds
// nothing but a marker (an empty batch) has no real rows to place it by and
// is treated as one row.
int endMarkerSlot(const ZenWorkArea* a) {
    if (a->rowsCached < 2) return -1;
    const int last = a->rowsCached - 1;
    const uint16_t flags = get16(a->rowPointers[last] + kRowOffFlags);
    return ((flags & kRowMarker) && (flags & kRowEof)) ? last : -1;
}

// Where a skip of n from the cached rows lands. The rows stand in the
// slots 0 to rows - 1 in the order they were fetched; the end-of-file
// marker stands in the slot behind them but belongs to the end of the
// table: behind the last row of a forward fill, before the first row
// (position -1) of a backward fill, whose row 0 is the last in table order.
bool prepareSkip(ZenWorkArea* a) {
    a->lastCacheOp = REQ_SKIP;
    const uint8_t* r = request();
    const int32_t n = r ? static_cast<int32_t>(get32(r + kOffPayload)) : 0;
    if (static_cast<int64_t>(a->skipRun) * n < 0 || n > 1 || n < -1) a->skipRun = 0;
    if (n == 1) ++a->skipRun;
    if (n == -1) --a->skipRun;

    int served = -1;
    const int marker = a->rowsCached > 0 ? endMarkerSlot(a) : -1;
    const uint16_t onlyFlags = a->rowsCached == 1 ? get16(a->rowPointers[0] + kRowOffFlags) : 0;
    if (a->rowsCached == 0) {
        a->skipRun = 1;
        setRowsWanted(a->cacheCfg.skip[0]);
        setCacheIndex(a->savedIndex);
    } else if (n != 0 && (onlyFlags & kRowMarker)) {
        // Nothing but a marker: it stays where a move runs into its end
        // (an empty table's marker is both ends); the other way is asked.
        const bool forward = n > 0;
        if ((forward && (onlyFlags & kRowEof)) || (!forward && (onlyFlags & kRowBof))) {
            served = 0;
            // A move forward ends past the last row: end of file, never the
            // beginning as well, even on an empty table's marker.
            if (forward) setRowFlags(a, served, kRowEof, kRowBof);
        } else {
            setRowsWanted(skipPrefetchRows(a));
            setCacheIndex(a->curIndex);
        }
    } else {
        const bool backward = a->fillDir == -1;
        // In a backward fill the marker is no neighbour of the rows' last
        // slot: positions run over the real rows only, the marker is -1.
        const int last = (backward && marker >= 0) ? marker - 1 : a->rowsCached - 1;
        const int position = (backward && a->curIndex == marker) ? -1 : a->curIndex;
        const int64_t target = static_cast<int64_t>(position) + static_cast<int64_t>(a->fillDir) * n;
        const uint16_t status = lastStatus(a);
        auto prefetch = [&] {
            setRowsWanted(skipPrefetchRows(a));
            setCacheIndex(a->curIndex);
        };
        if (n == 0) {
            if (a->cacheCfg.flags & kCacheSkipZero) {
                served = a->curIndex;
            } else {
                setRowsWanted(a->cacheCfg.skip[0]);
                setCacheIndex(a->curIndex);
                a->skipRun = 0;
                a->lastSkipDir = 1;
                return false;
            }
        } else if (target >= 0 && target <= last) {
            const bool reversal = (a->lastSkipDir > 0 && n < 0) || (a->lastSkipDir < 0 && n > 0);
            if ((a->cacheCfg.flags & kCacheReversal) || !reversal) {
                served = static_cast<int>(target);
            } else {
                setRowsWanted(a->cacheCfg.skip[0]);
                setCacheIndex(a->curIndex);
                a->skipRun = n > 0 ? 1 : -1;
            }
        } else if (target < 0) {
            // Before slot 0: the start of the table in a forward fill, its
            // end in a backward one.
            if (!backward && (status & RSP_AT_START)) {
                served = 0;
                setRowFlags(a, served, kRowBof, kRowEof);
            } else if (backward && marker >= 0) {
                served = marker;
            } else {
                prefetch();
            }
        } else {
            // Beyond the last row: the end of the table in a forward fill,
            // its start in a backward one.
            if (!backward && marker >= 0) {
                served = marker;
            } else if (backward && (status & RSP_AT_START) && last >= 0) {
                served = last;
                setRowFlags(a, served, kRowBof, kRowEof);
            } else {
                prefetch();
            }
        }
    }
    a->lastSkipDir = n < 0 ? -1 : 1;
    if (served < 0) return false;
    standAt(a, served);
    return true;
}

bool prepareGoTo(ZenWorkArea* a) {
    a->lastCacheOp = REQ_GO_TO;
    setRowsWanted(1);
    a->skipRun = 1;
    a->lastSkipDir = 1;
    const uint8_t* r = request();
    if ((a->cacheCfg.flags & kCacheGoTo) && r) {
        const int32_t wanted = static_cast<int32_t>(get32(r + kOffPayload));
        for (int i = 0; i < a->rowsCached; ++i) {
            const uint8_t* row = a->rowPointers[i];
            if (!(get16(row + kRowOffFlags) & kRowMarker) && static_cast<int32_t>(get32(row)) == wanted) {
                standAt(a, i);
                return true;
            }
        }
    }
    a->fillDir = 1;
    return false;
}

void emptyRowCacheHook(ZenWorkArea* area) {
    if ((area->flags1 & kAreaCursor) && (area->flags1 & kAreaForwardOnly)) return;
    resetRowCache(area, true);
}

} // namespace

uint16_t skipPrefetchRows(const ZenWorkArea* a) {
    const int32_t run = a->skipRun < 0 ? -a->skipRun : a->skipRun;
    const int32_t r = run == 0 ? 0 : run - 1;
    int32_t sum = 0;
    for (int k = 0; k < 4; ++k) {
        sum += a->cacheCfg.skip[k];
        if (sum > r) return a->cacheCfg.skip[k];
    }
    return a->cacheCfg.skip[3];
}

bool serveFromCache(uint16_t code, ZenWorkArea* a) {
    if (!a) return false;
    switch (code) {
    case REQ_GO_TOP:
        a->lastCacheOp = REQ_GO_TOP;
        setRowsWanted(a->cacheCfg.topBottomRows);
        a->skipRun = 1;
        a->lastSkipDir = 1;
        a->fillDir = 1;
        return false;
    case REQ_GO_BOTTOM:
        a->lastCacheOp = REQ_GO_BOTTOM;
        setRowsWanted(a->cacheCfg.topBottomRows);
        a->skipRun = 1;
        a->lastSkipDir = -1;
        a->fillDir = -1;
        return false;
    case REQ_GO_TO:
        return prepareGoTo(a);
    case REQ_SKIP:
        return prepareSkip(a);
    case REQ_SEEK:
    case REQ_ONE_SEEK:
    case REQ_GO_KEY_POSITION:
        a->lastCacheOp = static_cast<int16_t>(code);
        setRowsWanted(code == REQ_SEEK ? a->cacheCfg.seekRows : 1);
        a->skipRun = 1;
        a->lastSkipDir = 1;
        a->fillDir = 1;
        return false;
    default:
        return false;
    }
}

void storeRowBatch(ZenWorkArea* a) {
    const CommBuffers& b = commBuffers();
    if (!a || !b.reply || b.replyLength < kHeaderSize) return;
    const uint8_t* reply = b.reply.get();
    std::memcpy(a->lastReplyHead, reply, kHeaderSize);
    a->replyPosition = b.replyLength >= kOffPayload + 4 ? static_cast<int32_t>(get32(reply + kOffPayload)) : 0;
    if (!usable(a)) {
        a->rowsCached = 0;
        a->currentRow = nullptr;
        return;
    }
    const uint16_t code = get16(reply + kOffRequestCode);
    const uint16_t status = get16(reply + kOffStatusFlags);
    // 64-bit: the server's offset added to the header never wraps.
    const uint64_t offset = uint64_t{kOffPayload} + get32(reply + kOffResultB);
    uint32_t wanted = get16(reply + kOffResultC);

    // Copy the rows; a row that does not fit the reply or a slot ends the
    // batch (one slot always stays free for the end marker).
    const uint32_t maxRows = static_cast<uint32_t>(a->rowSlots - 1);
    const uint32_t slotSize = static_cast<uint32_t>(a->rowSize);
    uint32_t n = 0;
    uint64_t at = offset;
    bool bad = false;
    while (!bad && n < wanted && n < maxRows) {
        if (at > b.replyLength || b.replyLength - at < kRowHeadSize) {
            bad = true;
            break;
        }
        const auto pos = static_cast<size_t>(at); // within the reply: it fits size_t
        const uint32_t len = get32(reply + pos + kRowOffLength);
        if (len < kRowHeadSize || len > slotSize || len > b.replyLength - at) {
            bad = true;
            break;
        }
        std::memset(a->rowPointers[n], 0, slotSize);
        std::memcpy(a->rowPointers[n], reply + pos, len);
        at += len;
        ++n;
    }
    (void)bad;

    if (code == REQ_GO_TOP + 1000) a->lastRecCount = recordCountBefore(a->replyPosition);
    const int16_t oldFill = a->fillDir;
    const int16_t newFill = code == REQ_SKIP + 1000 ? a->lastSkipDir : a->fillDir;
    bool keptRows = false;

    if (status & RSP_AT_END) {
        a->lastRecCount = recordCountBefore(a->replyPosition);
        // Behind the rows; it marks the beginning of the file as well only
        // when there are no rows (an empty table).
        writeMarker(a, static_cast<int>(n), (n == 0 && (status & RSP_AT_START)) ? kMarkerEmpty : kMarkerEof);
        a->rowsCached = static_cast<uint16_t>(n + 1);
        a->curIndex = 0;
    } else if (!(status & RSP_AT_START)) {
        a->rowsCached = static_cast<uint16_t>(n);
        a->curIndex = 0;
    } else if (n > 0) {
        if (status & RSP_FIRST_IS_TOP) setRowFlags(a, 0, kRowBof, 0);
        a->rowsCached = static_cast<uint16_t>(n);
        a->curIndex = 0;
    } else if (a->rowsCached > 0) {
        // Nothing before the cached rows: their edge row is the first one
        // (the last real row of a backward fill, never its end marker).
        // The rows stay, and with them the direction they were fetched in.
        const int marker = endMarkerSlot(a);
        int edge = 0;
        if (oldFill == -1) edge = marker >= 0 ? marker - 1 : a->rowsCached - 1;
        if (edge < 0) edge = 0;
        setRowFlags(a, edge, kRowBof, kRowEof);
        a->curIndex = static_cast<int16_t>(edge);
        keptRows = true;
    } else {
        a->lastRecCount = recordCountBefore(a->replyPosition);
        writeMarker(a, 0, kMarkerBof);
        a->rowsCached = 1;
        a->curIndex = 0;
    }
    if (code == REQ_SKIP + 1000 && !keptRows) a->fillDir = newFill;
    a->currentRow = a->rowsCached > 0 ? a->rowPointers[a->curIndex] : nullptr;
}

void cacheDefaultsInit(int16_t serverKind) {
    ZenSettings& s = zenSettings();
    if (s.cacheDefaultsReplaced) return;
    const bool wide = !compatibilityMode() || serverKind == kServerKindWideCache1 || serverKind == kServerKindWideCache2;
    const ZenCacheCfg& pick = wide ? kFirstLoginCacheCfg : kFirstLoginCacheCfgCompat;
    const uint16_t flags = s.cacheDefaults.flags;
    s.cacheDefaults = pick;
    s.cacheDefaults.flags = flags;
    s.cacheDefaultsReplaced = true;
}

void connectRowCache() {
    WorkAreaHooks hooks = workAreaHooks();
    hooks.serveFromCache = &serveFromCache;
    hooks.storeRowBatch = &storeRowBatch;
    hooks.emptyRowCache = &emptyRowCacheHook;
    setWorkAreaHooks(hooks);
}

} // namespace zen
