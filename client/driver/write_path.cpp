// The record write path (see write_path.h).
#include "client/driver/write_path.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/driver/area_helpers.h"
#include "client/driver/open_close.h"
#include "client/driver/record_codec.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/wire_constants.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// The request waiting to be sent by the next dbGoCold, whose header and parameters already lie in
// the request buffer. Code 0 means that none is waiting; takePendingCommand empties it, so that
// one request is not sent twice.
PendingCommand gPending;
// The memo routines, set through setMemoTransfer. Both are tested before they are called: without
// the writer putMemo refuses the value, without the reader a memo with content raises an error on
// reading.
MemoTransfer gMemoTransfer;

// Bytes of memo content allowed in compatibility mode, for putting and for reading; exactly 64000
// still passes, 64001 does not.
constexpr uint32_t kMemoLimitCompat = 64000;
constexpr int kDateDigits = 8;

uint16_t raise(ZenWorkArea* area, uint16_t subcode, uint16_t operation, uint16_t detail) {
    return failedAnswer(raiseZenError(area, kSubsysZen, subcode, operation, detail));
}
uint16_t raiseReadOnly(ZenWorkArea* area) { return raise(area, kErrReadOnly, msg::kNone, msg::kNone); }

// The platform numbers its areas from 1, the requests count them from 0: area 1 is sent as 0.
int16_t areaIndex(const ZenWorkArea* area) { return static_cast<int16_t>(area->areaNo - 1); }
bool isHot(const ZenWorkArea* area) { return (area->flags1 & kAreaHot) != 0; }
bool isReadOnly(const ZenWorkArea* area) { return (area->flags1 & kAreaReadOnly) != 0; }

// Carries out a relation movement the area still owes. Reads, puts and deletes call this before
// they look at eof or at a value, because the movement can change the current record.
uint16_t resolveRelation(ZenWorkArea* area) {
    if (!area->relationPending) return plat::kSuccess;
    return callOwnSlot(area, &plat::OpTable::dbForceRel);
}

// An appended, deleted or recalled record can shift key positions and counts, so the cached
// numbers are given up and have to be found again.
void dropKeyCaches(ZenWorkArea* area) {
    area->flags2 &= static_cast<uint16_t>(~(kArea2KeyPosCached | kArea2KeyPosRaw | kArea2KeyCountCached |
                                            kArea2KeyCountRaw));
}

// The first bytes of the request buffer (header and parameters of a
// pending request), kept aside while another request is built there.
class KeptRequest {
public:
    // Copies the header and the parameters, capped at the buffer's size. Without a buffer nothing
    // is kept, and restore then does nothing.
    explicit KeptRequest(uint32_t paramSize) {
        const CommBuffers& b = commBuffers();
        const uint32_t n = std::min<uint32_t>(kHeaderSize + paramSize, b.size);
        if (b.request) bytes_.assign(b.request.get(), b.request.get() + n);
    }
    // Looks the buffer up again instead of keeping a pointer, because building the other request
    // may have replaced it.
    void restore() const {
        CommBuffers& b = commBuffers();
        if (b.request && !bytes_.empty()) std::memcpy(b.request.get(), bytes_.data(), std::min<size_t>(bytes_.size(), b.size));
    }

private:
    std::vector<uint8_t> bytes_;
};

// What the encoder changes in the work area, so that a write that did not
// reach the server leaves every change marked for the next attempt.
class ChangeSnapshot {
public:
    // The active list holds the transferred table columns and behind them the key columns, so both
    // counts are added: 5 active columns and 2 key columns give 7 saved states.
    explicit ChangeSnapshot(ZenWorkArea* area)
        : area_(area), changedCount_(area->changedCount), changedMemo_(area->changedMemo),
          appendPending_(area->appendPending), lastRecCount_(area->lastRecCount) {
        const uint32_t count = static_cast<uint32_t>(area->activeCount) + area->keyColumnCount;
        if (area->columns && area->activeList)
            for (uint32_t i = 0; i < count; ++i) states_.push_back(area->columns[area->activeList[i]].state);
    }
    void restore() const {
        for (size_t i = 0; i < states_.size(); ++i) {
            ZenColumn& c = area_->columns[area_->activeList[i]];
            // Takes back the changed bit alone; the other bits keep what they became meanwhile. A
            // saved 0x0012 and a present 0x0011 give 0x0013.
            c.state = static_cast<uint16_t>((c.state & ~kColChanged) | (states_[i] & kColChanged));
        }
        area_->changedCount = changedCount_;
        area_->changedMemo = changedMemo_;
        area_->appendPending = appendPending_;
        area_->lastRecCount = lastRecCount_;
    }

private:
    ZenWorkArea* area_;
    std::vector<uint16_t> states_;
    int16_t changedCount_;
    int16_t changedMemo_;
    int16_t appendPending_;
    int32_t lastRecCount_;
};

uint16_t replyStatusFlags() {
    uint16_t status = 0;
    replyReader().u16At(kOffStatusFlags, status);
    return status;
}

int32_t replyInt32() {
    int32_t v = 0;
    replyReader().i32At(kOffPayload, v);
    return v;
}

// A reply that returns the written record's number.
void takeRecordNumber(ZenWorkArea* area) {
    // Without this flag the payload is not a record number, and the area keeps the number it has.
    if (!(replyStatusFlags() & RSP_HAS_RECNO)) return;
    area->recNo = replyInt32();
    // The table holds at least as many records as the number just written.
    area->lastRecCount = std::max(area->lastRecCount, area->recNo);
}

// Reads parameter A back from the built request, lowest byte first: the bytes 10 01 00 00 give
// 272. The last byte is widened before its shift, so that a high bit does not land in the sign of
// an int.
uint32_t requestParamA() {
    const CommBuffers& b = commBuffers();
    if (!b.request || b.size < kHeaderSize) return 0;
    const uint8_t* p = b.request.get() + kOffParamA;
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// The whole effect comes from the RequestWriter constructor; the object itself is dropped at once.
void clearRequestHeader() { RequestWriter clear(msg::kOpEncodeChanges); }

// What building the write body gave: a body with the row, a request
// without a row because the encoder refused the row (it raised why; the
// message is the request alone, paramA 0), or nothing that can be sent
// (the buffers; raised).
enum class Body { Built, Refused, Failed };

Body buildBody(ZenWorkArea* area, uint32_t paramSize, uint32_t& total) {
    total = 0;
    // Makes room for the header, the parameters, the row, and two bytes plus two per key column.
    // With a row size of 200, 6 parameter bytes and 3 key columns that is the header plus 214. A
    // negative row size counts as 0, since it would turn into a huge unsigned number.
    const uint32_t room = static_cast<uint32_t>(std::max(area->rowSize, 0)) + paramSize + kHeaderSize + 2u +
                          2u * area->keyColumnCount;
    if (comBuffEnsure(room, msg::kOpEncodeChanges) != 0) return Body::Failed;
    total = writeRecordBody(area, paramSize);
    if (total == 0) return Body::Failed;
    return requestParamA() == 0 ? Body::Refused : Body::Built;
}

// How far a write-back got: the row reached the server (its changes are
// the server's now), or the encoder refused the row (its changes are
// dropped, never sent).
struct WriteOutcome {
    bool written = false;
    bool refused = false;
};

// The changed-column count and the changed-memo mark made to match the
// columns still marked changed, counted as the encoder counts them (key
// columns the server computes are never sent).
void countChangesLeft(ZenWorkArea* area) {
    int16_t changed = 0;
    int16_t memos = 0;
    if (area->columns && area->activeList) {
        const bool serverKeys = (area->flags2 & kArea2ServerKeys) != 0;
        const uint32_t count = static_cast<uint32_t>(area->activeCount) + (serverKeys ? 0u : area->keyColumnCount);
        for (uint32_t i = 0; i < count; ++i) {
            const ZenColumn& c = area->columns[area->activeList[i]];
            if (!(c.state & kColChanged)) continue;
            ++changed;
            if (c.type == kTypeMemo) ++memos;
        }
    }
    area->changedCount = changed;
    area->changedMemo = memos;
}

// Writes the record alone with REQ_WRITE_RECORD, then its changed memos.
// A refused row sends nothing.
uint16_t writeRecordAlone(ZenWorkArea* area, WriteOutcome& out) {
    clearRequestHeader();
    uint32_t total = 0;
    const Body body = buildBody(area, 0, total);
    if (body == Body::Failed) return plat::kFailure;
    if (body == Body::Refused) {
        out.refused = true;
        return plat::kSuccess;
    }
    const int16_t st = ExecCmd(REQ_WRITE_RECORD, areaIndex(area), total, 0);
    if (st != 0) return static_cast<uint16_t>(st);
    out.written = true;
    takeRecordNumber(area);
    if (area->changedMemo == 0 || !gMemoTransfer.writeChangedMemos) return plat::kSuccess;
    const uint16_t memos = gMemoTransfer.writeChangedMemos(area);
    // The row is the server's now; a memo that did not get there keeps its
    // change, and the count follows the marks, so that the next write-back
    // sends the row of the memos left and the memos again.
    if (memos != plat::kSuccess && !isReleased(area)) countChangesLeft(area);
    return memos;
}

// Overwrites parameter A in the finished request, in the same byte order requestParamA reads.
// Callers pass 0 for a request that carries no row.
void setRequestParamA(uint32_t v) {
    CommBuffers& b = commBuffers();
    if (!b.request || b.size < kHeaderSize) return;
    uint8_t* p = b.request.get() + kOffParamA;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The hot record's write-back, with the pending request when there is one.
// After a failed exchange the area may have been released by the session
// reset: nothing of it is touched then.
uint16_t writeBack(ZenWorkArea* area, const PendingCommand& pc, WriteOutcome& out) {
    // Key columns depend on the other values, so they are computed just before the row is encoded.
    // The computation may build requests of its own in the shared buffer, so the pending one is
    // set aside and put back even when it fails.
    if (area->flags1 & (kAreaValuePut | kAreaKeysEveryWrite)) {
        const KeptRequest kept(pc.paramSize);
        const uint16_t st = computeKeyColumns(area);
        kept.restore();
        if (st != plat::kSuccess) return st;
        if (isReleased(area)) return plat::kFailure;
        // Cleared after the computation and not before it, because storing the keys goes through
        // PutValue, which sets the flag again. kAreaKeysEveryWrite stays, so such an area computes
        // its keys on the next write too.
        area->flags1 &= static_cast<uint16_t>(~kAreaValuePut);
    }
    if (pc.code == 0) return writeRecordAlone(area, out);
    // Without changed memos one exchange does both jobs: the row travels behind the parameters of
    // the pending request.
    if (area->changedMemo == 0) {
        // The request carries the row behind its parameters, or goes alone
        // when the row was refused.
        uint32_t total = 0;
        const Body body = buildBody(area, pc.paramSize, total);
        if (body == Body::Failed) return plat::kFailure;
        // Noted before the exchange, so that the refused row's changes are dropped even when the
        // request itself then fails.
        out.refused = body == Body::Refused;
        const int16_t st = ExecCmd(pc.code, areaIndex(area), total, 0);
        if (st != 0) return static_cast<uint16_t>(st);
        if (!out.refused) {
            out.written = true;
            takeRecordNumber(area);
        }
        return plat::kSuccess;
    }
    // Changed memos need the row written first by a request of its own, then the memos, then the
    // pending request. All of them use the same buffer, hence the copy.
    const KeptRequest kept(pc.paramSize);
    const uint16_t st = writeRecordAlone(area, out);
    if (st != plat::kSuccess) return st;
    kept.restore();
    // The restored request goes without a row, since the row has just been written. If this last
    // exchange fails, out.written is already set and the changes are not marked again.
    setRequestParamA(0);
    return static_cast<uint16_t>(ExecCmd(pc.code, areaIndex(area), kHeaderSize + pc.paramSize, 0));
}

// --- Values --------------------------------------------------------------

std::string dateText(const plat::Date& d) {
    // An empty date is held as eight spaces; dateOf meets a space where it needs a digit and gives
    // the empty date back.
    if (d.empty()) return std::string(kDateDigits, ' ');
    int y = 0, m = 0, day = 0;
    d.toYmd(y, m, day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, day);
    return text;
}

// Reads four, two and two digits: "20240307" becomes 2024, 3 and 7. The first character that is
// not a digit ends the reading with an empty date, so a shorter text is not read past its NUL.
plat::Date dateOf(const char* text) {
    int parts[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    int at = 0;
    for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < widths[p]; ++i, ++at) {
            const char ch = text[at];
            if (ch < '0' || ch > '9') return plat::Date{};
            parts[p] = parts[p] * 10 + (ch - '0');
        }
    }
    return plat::Date::fromYmd(parts[0], parts[1], parts[2]);
}

// Table columns take the indexes from 0 to tableColumns - 1; the key columns follow directly, in
// the same array.
bool isTableColumn(const ZenWorkArea* area, uint16_t index) { return index < area->tableColumns; }

uint16_t putMemo(ZenWorkArea* area, ZenColumn& c, const std::string& text) {
    if (!gMemoTransfer.writeChangedMemos)
        return raise(area, kErrInvalidDatatype, msg::kOpPutValue, msg::kDetUnableToSetFieldValue);
    // The checks come before the old content is freed, so a put refused here leaves the memo as it
    // was.
    if (compatibilityMode() && text.size() > kMemoLimitCompat)
        return raise(area, kErrLimitExceeded, msg::kOpPutValue, msg::kDetMEMOLimitedTo64KInQuenletMode);
    freeMemoBuffer(area, c);
    char* data = new (std::nothrow) char[text.size() + 1];
    if (!data) return raise(area, kErrOutOfMemory, msg::kOpPutValue, msg::kOpMEMO1);
    std::memcpy(data, text.data(), text.size());
    // The NUL lies beyond the counted length: "abc" takes 4 bytes and gives a memoLen of 3.
    // Readers go by memoLen, so a NUL inside the content does no harm.
    data[text.size()] = '\0';
    c.memoData = data;
    c.value.memoLen = static_cast<uint32_t>(text.size());
    c.state |= kColMemoLoaded;
    // Sends writeBack along its longer way, where the row is written by its own request and the
    // memos after it.
    area->changedMemo = 1;
    return plat::kSuccess;
}

uint16_t storeValue(ZenWorkArea* area, uint16_t index, const plat::Item& value) {
    ZenColumn& c = area->columns[index];
    const auto unfit = [&] { return raise(area, kErrInvalidDatatype, msg::kOpPutValue, msg::kDetUnableToSetFieldValue); };
    switch (c.type) {
    case kTypeCharacter: {
        if (!value.isString()) return unfit();
        if (!c.value.text) return unfit();
        const std::string& s = value.asString();
        // Cuts or pads to the column's width: for a width of 10, "ZEN" is stored with seven spaces
        // behind it, and a text of 12 bytes loses its last two. No NUL is added, so the buffer
        // must be read by its length.
        const size_t n = std::min<size_t>(s.size(), c.len);
        std::memcpy(c.value.text, s.data(), n);
        if (n < c.len) std::memset(c.value.text + n, ' ', c.len - n);
        return plat::kSuccess;
    }
    case kTypeMemo:
        if (!value.isString()) return unfit();
        return putMemo(area, c, value.asString());
    case kTypeDate: {
        if (!value.isDate()) return unfit();
        const std::string t = dateText(value.asDate());
        std::memcpy(c.value.date, t.data(), kDateDigits);
        c.value.date[kDateDigits] = '\0';
        return plat::kSuccess;
    }
    case kTypeNumeric: {
        if (!value.isNumber()) return unfit();
        const plat::Number n = value.asNumber();
        // Whole numbers need no rounding, and key values are kept exactly as the key expression
        // gave them. Other values are fitted to the decimals of the table column.
        if (n.kind == plat::NumberKind::Integer || !isTableColumn(area, index))
            c.value.number = n.asDouble();
        else
            c.value.number = roundServerNumber(n.asDouble(), columnDecimals(area, index));
        return plat::kSuccess;
    }
    case kTypeInteger: {
        if (!value.isNumber()) return unfit();
        const plat::Number n = value.asNumber();
        // A value with a fraction is rounded to no decimals before the cast, since the cast alone
        // would cut 2.7 down to 2.
        if (n.kind == plat::NumberKind::Integer)
            c.value.integer = static_cast<int32_t>(n.i);
        else
            c.value.integer = static_cast<int32_t>(roundDecimals(n.asDouble(), 0));
        return plat::kSuccess;
    }
    case kTypeLogical:
        if (!value.isLogical()) return unfit();
        c.value.logical = value.asLogical() ? 1 : 0;
        return plat::kSuccess;
    default: return raise(area, kErrInvalidDatatype, msg::kOpPutValue, msg::kDetUnrecognizedType);
    }
}

// Fetches the content at the first read and keeps it with the column; later reads of the same
// record answer from memory.
uint16_t readMemo(ZenWorkArea* area, uint16_t index, plat::Item& result) {
    ZenColumn& c = area->columns[index];
    // A memo the server does not transfer (read while the column-read
    // option is on) reads as empty, as every such column does: its length
    // is not in the rows, and a content loaded once would stay with the
    // column when the area moves to another record.
    if (area->eof || area->appendPending || !(c.state & kColActive)) {
        result = plat::Item::memo({});
        return plat::kSuccess;
    }
    if (!(c.state & kColMemoLoaded)) {
        // The length is known before the content is, so a memo that is too long is refused without
        // fetching it.
        if (compatibilityMode() && c.value.memoLen > kMemoLimitCompat)
            return raise(area, kErrLimitExceeded, msg::kOpGetValue, msg::kDetMEMOLimitedTo64KInQuenletMode);
        // An empty memo needs no exchange; it is marked as loaded straight away.
        if (c.value.memoLen != 0) {
            if (!gMemoTransfer.readMemo) return raise(area, kErrOutOfMemory, msg::kOpGetValue, msg::kNone);
            const uint16_t st = gMemoTransfer.readMemo(area, index);
            if (st != plat::kSuccess) return st;
        }
        // Reached only after a successful fetch, so a failed one is tried again at the next read.
        c.state |= kColMemoLoaded;
    }
    if (c.value.memoLen == 0) {
        result = plat::Item::memo({});
        return plat::kSuccess;
    }
    if (!c.memoData) return raise(area, kErrOutOfMemory, msg::kOpGetValue, msg::kNone);
    result = plat::Item::memo(std::string(c.memoData, c.value.memoLen));
    return plat::kSuccess;
}

// The work area's context value (its text when set, else its number) put
// into the context column of the record about to be written.
uint16_t putContextValue(ZenWorkArea* area) {
    // The context column is an index among the table's columns (from 0);
    // PutValue counts columns from 1.
    if (!(area->flags2 & kArea2ContextColumn) || area->contextColumn < 0 || area->contextColumn >= area->tableColumns)
        return plat::kSuccess;
    const plat::Item v =
        area->contextText ? plat::Item::string(area->contextText) : plat::Item::integer(area->contextValue);
    return callOwnSlot(area, &plat::OpTable::PutValue, static_cast<uint16_t>(area->contextColumn + 1), v);
}

// The columns go back to "not loaded" for a new record.
void startNewRecord(ZenWorkArea* area) {
    // The record number and the append mark are left to dbAppend, which sets them right after this
    // call.
    resetColumnStates(area);
    area->phantom = 0;
    area->bof = false;
    area->eof = false;
}

uint16_t syncRelations(ZenWorkArea* area) {
    // The area now stands on its new record. A movement still marked as owed would make the next
    // resolveRelation leave that record, so the mark goes before the children are synchronised.
    area->relationPending = 0;
    return callOwnSlot(area, &plat::OpTable::dbSyncChildren);
}

constexpr uint16_t kCacheBatchShared = 0x0002;    // row-cache flag: batch appends
constexpr uint16_t kCacheBatchExclusive = 0x0004; // the same, exclusive or locked tables only

bool inBatch(const ZenWorkArea* area) { return (area->flags1 & kAreaBatchAppend) != 0; }

// Answers whether a new batch may start; it is false while one is running, so dbAppend prepares
// the area once per batch. The rows wait in the slots of the row cache, which must therefore
// exist.
bool batchAllowed(const ZenWorkArea* area, bool argument) {
    if (inBatch(area) || (area->flags2 & kArea2HasMemo) || !argument) return false;
    if (!area->rowPointers || area->rowsPerBatch <= 0) return false;
    if (area->cacheCfg.flags & kCacheBatchShared) return true;
    // The exclusive flag counts only while no other user can append: the table is not shared, or
    // it is locked. A shared, unlocked table with flags 0x0004 gets no batch, with 0x0002 it does.
    const bool whole = !(area->flags1 & kAreaShared) || (area->flags1 & kAreaTableLocked);
    return whole && (area->cacheCfg.flags & kCacheBatchExclusive);
}

// Encodes the pending appended record into the next row slot. Every row
// of a batch carries the context value, as a single write does.
uint16_t addRowToBatch(ZenWorkArea* area) {
    const uint16_t context = putContextValue(area);
    if (context != plat::kSuccess) return context;
    if (area->flags1 & (kAreaValuePut | kAreaKeysEveryWrite)) {
        const uint16_t st = computeKeyColumns(area);
        if (st != plat::kSuccess) return st;
        area->flags1 &= static_cast<uint16_t>(~kAreaValuePut);
    }
    if (!area->rowPointers || area->rowsCached >= area->rowSlots) return plat::kFailure;
    area->flags1 &= static_cast<uint16_t>(~kAreaHot);
    RequestWriter w(msg::kOpEncodeChanges);
    const uint32_t length = w.ok() ? EncodeChanges(area, w) : 0;
    if (length == 0 && w.ok()) {
        // The encoder refused the row (it raised why): the appended record
        // is dropped and the batch goes on without it.
        dropUnsentChanges(area);
        area->appendPending = 0;
        return plat::kSuccess;
    }
    if (length == 0) return plat::kFailure;
    if (length > static_cast<uint32_t>(std::max(area->rowSize, 0)))
        return raise(area, kErrInternal, msg::kOpEncodeChanges, msg::kDetReceivedRecordIsTooLarge);
    std::memcpy(area->rowPointers[area->rowsCached], commBuffers().request.get() + kHeaderSize, length);
    ++area->rowsCached;
    area->changedCount = 0;
    area->appendPending = 0;
    return plat::kSuccess;
}

// Reads the length a row carries in its own head, lowest byte first: 2C 01 00 00 is 300. Encoded
// rows can be shorter than the slot, and the batch sends just the used part.
uint32_t slotRowLength(const uint8_t* slot) {
    return static_cast<uint32_t>(slot[kRowOffLength] | (slot[kRowOffLength + 1] << 8) |
                                 (slot[kRowOffLength + 2] << 16) |
                                 (static_cast<uint32_t>(slot[kRowOffLength + 3]) << 24));
}

// Sends the buffered appended rows in one REQ_APPEND_BATCH and leaves batch
// mode.
uint16_t flushAppends(ZenWorkArea* area) {
    // Kept in a local, because the cache is emptied below while the count is still needed to
    // decide whether there is a reply to read.
    const uint16_t rows = area->rowsCached;
    if (rows != 0) {
        RequestWriter w(msg::kOpEncodeChanges);
        w.setParamA(rows);
        w.setParamB(0);
        w.setParamC(static_cast<int16_t>(rows));
        // The key column count comes first, then their server numbers, then the rows back to back.
        // With 2 key columns and 3 rows that is one count, two numbers and three rows.
        w.i16(static_cast<int16_t>(area->keyColumnCount));
        for (uint16_t k = 0; k < area->keyColumnCount; ++k) w.u16(area->columns[area->tableColumns + k].serverKeyNo);
        for (uint16_t i = 0; i < rows; ++i) {
            const uint8_t* slot = area->rowPointers[i];
            w.bytes(slot, std::min<uint32_t>(slotRowLength(slot), static_cast<uint32_t>(area->rowSize)));
        }
        if (!w.ok()) return plat::kFailure;
        const int16_t st = ExecCmd(REQ_APPEND_BATCH, areaIndex(area), w.offset(), 0);
        // Leaves before the cache is emptied and batch mode ended, so the rows remain buffered.
        if (st != 0) return static_cast<uint16_t>(st);
    }
    resetRowCache(area, false);
    area->flags1 &= static_cast<uint16_t>(~kAreaBatchAppend);
    if (rows != 0) {
        // The number in the reply becomes both the current record and the record count, replacing
        // the numbers the client counted itself. A reply without the flag sets the network error
        // state instead, and the function still goes on to the relations.
        if (replyStatusFlags() & RSP_ANSWER) {
            area->recNo = replyInt32();
            area->lastRecCount = area->recNo;
            area->phantom = 0;
            area->bof = false;
            area->eof = false;
            area->appendPending = 0;
            setNetErr(false);
        } else {
            setNetErr(true);
        }
    }
    return syncRelations(area);
}

} // namespace

PendingCommand& pendingCommand() { return gPending; }

PendingCommand takePendingCommand() {
    const PendingCommand pc = gPending;
    gPending = {};
    return pc;
}

void setMemoTransfer(const MemoTransfer& transfer) { gMemoTransfer = transfer; }

// --- Hot and cold ----------------------------------------------------------

uint16_t dbGoHot(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    if (isReadOnly(za)) return raiseReadOnly(za);
    if (za->rowsCached != 0 && !(za->flags1 & kAreaBatchAppend)) resetRowCache(za, false);
    za->flags1 |= kAreaHot;
    return plat::kSuccess;
}

uint16_t dbGoCold(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    const PendingCommand pc = takePendingCommand();
    if (!za) return plat::kFailure;

    if (isHot(za)) {
        const uint16_t st = putContextValue(za);
        if (st != plat::kSuccess) return st;
    }

    uint16_t last = plat::kSuccess;
    if (inBatch(za)) {
        const KeptRequest kept(pc.paramSize);
        uint16_t st = za->appendPending ? addRowToBatch(za) : plat::kSuccess;
        if (st == plat::kSuccess) st = flushAppends(za);
        kept.restore();
        if (st != plat::kSuccess) return st;
    }
    if (isHot(za)) {
        const ChangeSnapshot snapshot(za);
        WriteOutcome out;
        const uint16_t st = writeBack(za, pc, out);
        // A session reset after a lost connection released the area: it
        // is dead, nothing of it may be touched.
        if (isReleased(za)) return st != plat::kSuccess ? st : plat::kFailure;
        if (out.refused) {
            // The row was refused (reported by the encoder): its changes
            // are dropped, so that the area can go on.
            dropUnsentChanges(za);
            za->appendPending = 0;
        }
        if (st != plat::kSuccess) {
            // A write that did not reach the server keeps every change
            // marked for the next attempt; once the row is written, its
            // changes are the server's even when a later step fails. When
            // the exchange dropped the unsent changes (the server ended
            // the transaction), they stay dropped.
            if (!out.written && !out.refused && isHot(za)) snapshot.restore();
            return st;
        }
        za->flags1 &= static_cast<uint16_t>(~kAreaHot);
        za->appendPending = 0;
    } else if (pc.code != 0) {
        setRequestParamA(0);
        const int16_t st = ExecCmd(pc.code, areaIndex(za), kHeaderSize + pc.paramSize, 0);
        if (st != 0) return static_cast<uint16_t>(st);
    }
    za->changedCount = 0;
    za->changedMemo = 0;
    return last;
}

// --- Values ----------------------------------------------------------------

uint16_t GetValue(plat::WorkArea* area, uint16_t column, plat::Item& result) {
    ZenWorkArea* za = asZenArea(area);
    // Columns count from 1, table columns first and key columns after them: with 8 table columns,
    // number 9 is the first key column.
    if (!za || !za->columns || column == 0 || column > za->tableColumns + za->keyColumnCount)
        return plat::kFailure;
    const uint16_t rel = resolveRelation(za);
    if (rel != plat::kSuccess) return rel;
    const uint16_t index = static_cast<uint16_t>(column - 1);
    ZenColumn& c = za->columns[index];
    // With the fldRd setting on, a column that is not transferred may be read instead of raising
    // an error.
    if (!(c.state & kColActive) && zenSettings().fldRd.load() == 0)
        return raise(za, kErrGeneral, msg::kOpGetValue, msg::kDetColumnNotActive);

    const bool valid = (c.state & kColValid) != 0;
    const bool tableColumn = isTableColumn(za, index);
    // The descriptor of a number holds its storage size, not its display width, so the width of a
    // table column comes from the platform's field. Key columns have no such field and use the
    // descriptor.
    const uint16_t fieldLen = tableColumn && index < za->fields.size() ? za->fields[index].len : c.len;
    switch (c.type) {
    case kTypeCharacter: {
        const uint16_t st = decodeCharValue(za, c);
        if (st != 0) return st;
        result = plat::Item::string(c.value.text ? std::string(c.value.text, c.len) : std::string(c.len, ' '));
        break;
    }
    case kTypeMemo: {
        const uint16_t st = readMemo(za, index, result);
        if (st != plat::kSuccess) return st;
        break;
    }
    case kTypeDate: result = plat::Item::date(valid ? dateOf(c.value.date) : plat::Date{}); break;
    case kTypeNumeric: {
        const uint16_t dec = columnDecimals(za, index);
        // A number from the server is rounded once, at its first read. The first-read bit set
        // below prevents a second rounding, and the changed bit protects a value that was just
        // put.
        if (valid && !(c.state & (kColFirstRead | kColChanged)))
            c.value.number = roundServerNumber(c.value.number, dec);
        // The width counts whole digits without the point and the decimals: a field of 10 with 2
        // decimals gives 7. Without decimals the whole length is used.
        const uint16_t width = dec > 0 && fieldLen > dec ? static_cast<uint16_t>(fieldLen - dec - 1) : fieldLen;
        result = plat::Item::dbl(valid ? c.value.number : 0.0, width, dec);
        break;
    }
    case kTypeInteger: result = plat::Item::integer(valid ? c.value.integer : 0, fieldLen); break;
    case kTypeLogical: result = plat::Item::logical(valid && c.value.logical != 0); break;
    default: return raise(za, kErrInvalidDatatype, msg::kOpGetValue, msg::kDetUnsupportedDataTypeRetrieval);
    }
    c.state |= kColValid | kColFirstRead;
    return plat::kSuccess;
}

uint16_t PutValue(plat::WorkArea* area, uint16_t column, const plat::Item& value) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    if (isReadOnly(za)) return raiseReadOnly(za);
    if (!za->columns || column == 0 || column > za->tableColumns + za->keyColumnCount) return plat::kFailure;
    // A column the server does not transfer cannot be written: the written
    // row lists the transferred columns only, and a change to another one
    // would make the encoder refuse the whole row with every other change
    // of the record. The put is refused before the record changes.
    if (!(za->columns[column - 1].state & kColActive))
        return raise(za, kErrGeneral, msg::kOpPutValue, msg::kDetColumnNotActive);
    const uint16_t rel = resolveRelation(za);
    if (rel != plat::kSuccess) return rel;
    // There is no record to change at the end of the table; the put is accepted and has no effect.
    if (za->eof) return plat::kSuccess;
    // The record becomes hot before its value changes, since dbGoHot still has to decode texts
    // from the current row and drop the cached rows.
    if (!isHot(za)) {
        const uint16_t st = plat::callArea(za, &plat::OpTable::dbGoHot);
        if (st != plat::kSuccess) return st;
        za->flags1 |= kAreaChangedByPut;
    }
    const uint16_t index = static_cast<uint16_t>(column - 1);
    ZenColumn& c = za->columns[index];
    // A text not read yet must be decoded before part of it is replaced.
    if (c.type == kTypeCharacter) {
        const uint16_t st = decodeCharValue(za, c);
        if (st != 0) return st;
    }
    const uint16_t st = storeValue(za, index, value);
    if (st != plat::kSuccess) return st;
    // Counts changed columns, not puts: two puts to the same column count as one.
    if (!(c.state & kColChanged)) ++za->changedCount;
    c.state |= kColChanged | kColValid;
    c.state &= static_cast<uint16_t>(~kColBlank);
    // Makes the next write compute the key columns again, as they may depend on this value.
    za->flags1 |= kAreaValuePut;
    return plat::kSuccess;
}

// --- Appends -------------------------------------------------------------

uint16_t dbAppend(plat::WorkArea* area, bool argument) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    if (isReadOnly(za)) return raiseReadOnly(za);
    operationThrottle();
    dropKeyCaches(za);
    za->appendArg = argument ? 1 : 0;
    if (batchAllowed(za, argument)) {
        const uint16_t st = plat::callArea(za, &plat::OpTable::dbGoCold);
        if (st != plat::kSuccess) return st;
        resetRowCache(za, false);
        za->flags1 |= kAreaBatchAppend;
    }
    za->flags1 |= kAreaChangedByAppend;
    if (inBatch(za)) {
        if (za->appendPending) {
            const uint16_t st = addRowToBatch(za);
            if (st != plat::kSuccess) return st;
        }
        if (za->rowsCached >= za->rowsPerBatch) {
            const uint16_t st = flushAppends(za);
            if (st != plat::kSuccess) return st;
            za->flags1 |= kAreaBatchAppend; // the batch goes on with this record
        }
        startNewRecord(za);
        za->appendPending = 1;
        za->recNo = za->lastRecCount + 1;
        const uint16_t hot = plat::callArea(za, &plat::OpTable::dbGoHot);
        if (hot != plat::kSuccess) return hot;
        za->flags1 |= kAreaValuePut;
        return syncRelations(za);
    }
    resetRowCache(za, false);

    const bool local = !(za->flags1 & kAreaShared) || (za->flags1 & kAreaTableLocked) ||
                       (za->flags3 & kArea3DelayedAppend);
    if (local) {
        const uint16_t st = plat::callArea(za, &plat::OpTable::dbGoCold);
        if (st != plat::kSuccess) return st;
        startNewRecord(za);
        za->appendPending = 1;
        za->recNo = za->lastRecCount + 1;
        const uint16_t hot = plat::callArea(za, &plat::OpTable::dbGoHot);
        if (hot != plat::kSuccess) return hot;
        za->flags1 |= kAreaValuePut;
        setNetErr(false);
    } else {
        uint16_t code = 0;
        uint32_t paramSize = 0;
        if (!buildAppendRequest(za, code, paramSize)) return plat::kFailure;
        setPendingCommand(code, paramSize);
        const uint16_t st = plat::callArea(za, &plat::OpTable::dbGoCold);
        if (st != plat::kSuccess) return st;
        if (replyStatusFlags() & RSP_ANSWER) {
            startNewRecord(za);
            za->recNo = replyInt32();
            za->lastRecCount = za->recNo;
            za->appendPending = 0;
            setNetErr(false);
        } else {
            setNetErr(true);
            return plat::kSuccess;
        }
    }
    return syncRelations(za);
}

// --- Delete and recall ------------------------------------------------------

namespace {

// Changes the mark in the client and makes the record hot; the server hears of it when the area
// goes cold. At the end of the table nothing happens.
uint16_t setDeleted(ZenWorkArea* za, bool deleted) {
    if (isReadOnly(za)) return raiseReadOnly(za);
    const uint16_t rel = resolveRelation(za);
    if (rel != plat::kSuccess) return rel;
    if (za->eof) return plat::kSuccess;
    za->deleted = deleted ? 1 : 0;
    if (!isHot(za)) {
        const uint16_t st = plat::callArea(za, &plat::OpTable::dbGoHot);
        if (st != plat::kSuccess) return st;
    }
    dropKeyCaches(za);
    return plat::kSuccess;
}

} // namespace

uint16_t dbDelete(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    // The immediate delete answers for itself: a refused or failed delete
    // is a failure of the delete, not only a raised error.
    if (zenSettings().delMode.load() != 0) return deleteNow(za, false);
    return setDeleted(za, true);
}

uint16_t dbRecall(plat::WorkArea* area) {
    ZenWorkArea* za = asZenArea(area);
    if (!za) return plat::kFailure;
    return setDeleted(za, false);
}

uint16_t deleteNow(ZenWorkArea* za, bool skipAfter) {
    if (isReadOnly(za)) return raiseReadOnly(za);
    uint16_t st = resolveRelation(za);
    if (st != plat::kSuccess) return st;
    // Unsent changes are written first. This also has to precede the request below, which uses the
    // same buffer, and an appended record may get its real number here.
    st = plat::callArea(za, &plat::OpTable::dbGoCold);
    if (st != plat::kSuccess) return st;
    if (za->eof) return plat::kSuccess;
    {
        RequestWriter w(msg::kOpZenDelNow);
        w.i32(za->recNo);
        if (!w.ok()) return plat::kFailure;
        const int16_t ex = ExecCmd(REQ_DELETE_NOW, areaIndex(za), w.offset(), 0);
        if (ex != 0) return static_cast<uint16_t>(ex);
    }
    // The cached rows still show the record as it was before the deletion; its position is kept
    // for the next movement.
    resetRowCache(za, true);
    dropKeyCaches(za);
    if (skipAfter) return callOwnSlot(za, &plat::OpTable::dbSkip, 1);
    return plat::kSuccess;
}

// Removes the marks but leaves the values in their buffers. The append mark is not touched, so
// callers that give up an appended record clear it themselves.
void dropUnsentChanges(ZenWorkArea* za) {
    za->flags1 &= static_cast<uint16_t>(~kAreaHot);
    if (za->columns && za->activeList) {
        const uint32_t count = static_cast<uint32_t>(za->activeCount) + za->keyColumnCount;
        for (uint32_t i = 0; i < count; ++i)
            za->columns[za->activeList[i]].state &= static_cast<uint16_t>(~kColChanged);
    }
    za->changedCount = 0;
    za->changedMemo = 0;
}

void applyWriteReply(ZenWorkArea* za) {
    DecodeChanges(za);
    if (za->columns && za->activeList) {
        // The loaded contents go; the lengths the reply gave stay, so the
        // next read fetches the contents again.
        for (uint16_t i = 0; i < za->activeCount; ++i) {
            ZenColumn& c = za->columns[za->activeList[i]];
            if (c.type != kTypeMemo || !(c.state & kColMemoLoaded)) continue;
            delete[] c.memoData;
            c.memoData = nullptr;
            c.state &= static_cast<uint16_t>(~kColMemoLoaded);
        }
        // Unlike the memo loop, this one includes the key columns, which follow the active table
        // columns in the list.
        const uint32_t count = static_cast<uint32_t>(za->activeCount) + za->keyColumnCount;
        for (uint32_t i = 0; i < count; ++i)
            za->columns[za->activeList[i]].state &= static_cast<uint16_t>(~kColChanged);
    }
    za->changedCount = 0;
    za->changedMemo = 0;
}

// Builds the request in the shared buffer without sending it. The caller registers it with
// setPendingCommand and the returned size, which tells dbGoCold how many bytes to keep while it
// builds others.
bool buildAppendRequest(ZenWorkArea* area, uint16_t& code, uint32_t& paramSize) {
    RequestWriter w(msg::kOpEncodeChanges);
    w.i32(zenSettings().appTmt.load());
    w.i16(area->appendArg);
    code = REQ_APPEND;
    if (area->flags2 & kArea2ContextColumn) {
        code = REQ_APPEND_CONTEXT;
        w.i16(area->contextColumn);
        // A context text goes as its length and its bytes, marked by flag 1; otherwise the number
        // goes as four bytes.
        if (area->contextText) {
            const size_t n = std::strlen(area->contextText);
            w.setFlags(1);
            w.u16(static_cast<uint16_t>(n));
            w.text(std::string_view(area->contextText, n));
        } else {
            w.i32(area->contextValue);
        }
    }
    // The parameters are what lies behind the header: 4 + 2 = 6 bytes for a plain append, and 6 +
    // 2 + 4 = 12 with a context number.
    paramSize = w.offset() - kHeaderSize;
    return w.ok();
}

} // namespace zen
