// The memo transfers of the local server: reading a memo's content in
// blocks (REQ_MEMO_GET and its 8-byte continuation frames) and writing it
// in chunks (REQ_MEMO_SET, each chunk but the last acknowledged by an
// 8-byte frame, the last answered by RSP_MEMO_SET).
//
// Read: the request names the column (paramA, its index in the table) and
// the record (i32 at 22). The reply announces the total in resultB and
// carries the first block behind the header; each continuation frame is
// answered with the next block (resultB its size, the bytes at 22) until
// the whole content is sent.
// Write: the first message names the column (paramA), the total (paramB)
// and the record (i32 at 22), the first chunk at 26; each further message
// carries paramB bytes at 22. The content is stored when the last byte has
// arrived; a malformed chunk ends the write with a failure reply and
// nothing stored.
//
// The content travels in the encoding of the work area's open for a text
// memo ('M'; stored as UTF-8 or single bytes, see rowcodec.h), unchanged
// for a binary memo ('B').
#include <algorithm>
#include <string>
#include <vector>

#include "client/session/wire_constants.h"
#include "devserver/rowcodec.h"
#include "devserver/session.h"

namespace devsrv {

namespace {

// A block of a read fits the message limit of a client in compatibility
// mode as well (the server does not know the client's mode).
static_assert(kMemoBlockSize + zen::kHeaderSize <= zen::kMaxMessageSizeCompat);

bool isMemo(const ColumnDef& c) { return c.kind == 'M' || c.kind == 'B'; }

} // namespace

void SessionHandler::settleMemoTransfers(const Request& req) {
    const bool continues = req.code == zen::REQ_MEMO_GET && req.frame.size() == kMemoShortFrameLength;
    if (memoRead_ && !continues)
        memoRead_.reset();
    if (memoWrite_ && req.code != zen::REQ_MEMO_SET)
        memoWrite_.reset();
}

uint32_t SessionHandler::minRequestLength() const {
    return memoRead_ ? kMemoShortFrameLength : zen::kHeaderSize;
}

// REQ_MEMO_GET, or its continuation frame while a read is under way.
Bytes SessionHandler::handleMemoGet(const Request& req) {
    if (req.frame.size() == kMemoShortFrameLength) {
        if (!memoRead_)
            return failureReply(req, "No memo is being read");
        MemoRead& read = *memoRead_;
        const size_t count = std::min<size_t>(kMemoBlockSize, read.wire.size() - read.sent);
        FrameWriter out = replyFor(req);
        out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
        out.setU32(zen::kOffResultB, uint32_t(count));
        out.appendBytes(read.wire.data() + read.sent, count);
        read.sent += count;
        if (read.sent == read.wire.size())
            memoRead_.reset();
        return out.finish();
    }
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    int32_t recno = 0;
    FrameReader in(req.frame);
    if (!in.i32le(zen::kOffPayload, recno))
        return failureReply(req, "The memo request is cut short");
    TableDef def;
    std::vector<RowData> rows;
    bool found = false;
    Status read = ctx_.store().findTable(area->name, def, found);
    if (read && found)
        read = ctx_.store().readRows(area->name, rows);
    if (!read || !found)
        return failureReply(req, "Table " + area->name + " cannot be read");
    if (std::string stale = staleLayout(*area, def); !stale.empty())
        return failureReply(req, "Cannot read the memo: " + stale);
    if (req.paramA >= def.columns.size() || !isMemo(def.columns[req.paramA]))
        return failureReply(req, "Column " + std::to_string(req.paramA + 1) + " of " + area->name + " is not a memo");
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const RowData& r) { return r.recno == recno; });
    if (row == rows.end())
        return failureReply(req, "Record " + std::to_string(recno) + " of " + area->name + " does not exist");
    MemoRead memo;
    memo.wire = memoToWire(def.columns[req.paramA], row->values[req.paramA], area->encoding);
    memo.sent = std::min<size_t>(kMemoBlockSize, memo.wire.size());
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.setU32(zen::kOffResultB, uint32_t(memo.wire.size()));
    out.appendBytes(memo.wire.data(), memo.sent);
    if (memo.sent < memo.wire.size())
        memoRead_ = std::move(memo);
    return out.finish();
}

// REQ_MEMO_SET: the first message of a write, or a further chunk while one
// is under way.
Bytes SessionHandler::handleMemoSet(const Request& req) {
    const bool first = !memoWrite_;
    const size_t dataAt = first ? zen::kOffPayload + 4 : zen::kOffPayload;
    if (req.frame.size() < dataAt) {
        memoWrite_.reset();
        return failureReply(req, "The memo chunk is cut short");
    }
    const size_t count = req.frame.size() - dataAt;
    if (first) {
        Bytes failure;
        OpenTable* area = writableAreaOf(req, failure);
        if (!area)
            return failure;
        MemoWrite write;
        int32_t recno = 0;
        FrameReader(req.frame).i32le(zen::kOffPayload, recno);
        write.recno = recno;
        write.column = req.paramA;
        write.total = req.paramB;
        write.areaIndex = req.areaIndex;
        TableDef def;
        bool found = false;
        Status read = ctx_.store().findTable(area->name, def, found);
        if (!read || !found)
            return failureReply(req, "Table " + area->name + " cannot be read");
        if (std::string stale = staleLayout(*area, def); !stale.empty())
            return failureReply(req, "Cannot write the memo: " + stale);
        if (write.column >= def.columns.size() || !isMemo(def.columns[write.column]))
            return failureReply(req, "Column " + std::to_string(write.column + 1) + " of " + area->name +
                                         " is not a memo");
        if (ctx_.lockedByOther(area->tableId, recno, this))
            return failureReply(req, "Record " + std::to_string(recno) + " of " + area->name +
                                         " is locked by another session");
        memoWrite_ = std::move(write);
    } else if (req.paramB != count) {
        memoWrite_.reset();
        return failureReply(req, "The memo chunk holds " + std::to_string(count) + " bytes, not " +
                                     std::to_string(req.paramB));
    }
    MemoWrite& write = *memoWrite_;
    if (count > write.total - write.wire.size()) {
        memoWrite_.reset();
        return failureReply(req, "The memo chunks run past the announced " + std::to_string(write.total) + " bytes");
    }
    write.wire.insert(write.wire.end(), req.frame.begin() + std::ptrdiff_t(dataAt), req.frame.end());
    if (write.wire.size() < write.total) {
        FrameWriter ack = replyFor(req);
        Bytes frame = ack.finish();
        frame.resize(kMemoShortFrameLength);
        return frame;
    }
    const MemoWrite done = std::move(write);
    memoWrite_.reset();
    const auto it = openTables_.find(done.areaIndex);
    if (it == openTables_.end())
        return failureReply(req, "The work area of the memo is no longer open");
    const OpenTable& area = it->second;
    TableDef def;
    bool found = false;
    Status read = ctx_.store().findTable(area.name, def, found);
    if (!read || !found || done.column >= def.columns.size())
        return failureReply(req, "Table " + area.name + " cannot be read");
    if (std::string stale = staleLayout(area, def); !stale.empty())
        return failureReply(req, "Cannot write the memo: " + stale);
    std::vector<std::optional<CellValue>> values(def.columns.size());
    CellValue value;
    value.text = memoFromWire(def.columns[done.column], done.wire, area.encoding);
    values[done.column] = std::move(value);
    Status written = ctx_.store().updateRow(area.name, done.recno, values, std::nullopt);
    if (!written) {
        log("memo write to " + area.name + " refused: " + written.message());
        return failureReply(req, "Cannot write the memo of record " + std::to_string(done.recno) + ": " +
                                     written.message());
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

} // namespace devsrv
