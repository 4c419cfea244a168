// The key requests of a session: key position and key count of an order,
// the go to a key position, and the immediate delete (see session.h).
//
// Answers this server chooses where the client leaves them open:
//   - a key position is the place (from 1) of a record in the order's rows,
//     deleted ones left out while this session hides them; a record that
//     is not in the order (end of file, or deleted while hidden) has the
//     position 0;
//   - a raw position or count leaves the area's filter out (deleted rows
//     stay hidden as they are for every read); a plain one counts only the
//     rows the filter admits;
//   - the order index -1 (no order, asked under a filter) is the
//     record-number order;
//   - a go to a position outside 1 to the key count ends at end of file;
//   - the immediate delete marks the record deleted at once (record
//     numbers stay 1 to the record count); deleting a record that does not
//     exist is refused.
#include <algorithm>
#include <cstdint>

#include "devserver/session.h"

namespace devsrv {

// The rows of the client's order index orderIndex (the current order keeps
// its direction; kNoOrderIndex: record-number order); raw leaves the
// filter out. Empty text when they could be read.
std::string SessionHandler::keyOrderRows(const OpenTable& area, uint32_t orderIndex, bool raw, TableDef& def,
                                         std::vector<RowData>& rows) const {
    constexpr uint32_t kNoOrderIndex = 0xFFFFFFFFu;
    if (orderIndex != kNoOrderIndex && orderIndex >= area.orderIds.size())
        return "no order " + std::to_string(orderIndex);
    OpenTable view = area;
    view.orderId = orderIndex == kNoOrderIndex ? 0 : area.orderIds[orderIndex];
    if (view.orderId != area.orderId)
        view.descending = false;
    RowOrder order;
    if (std::string bad = rowOrderOf(view, def, order); !bad.empty())
        return bad;
    if (raw)
        order.filter.reset();
    Status read = areaReadOrdered(view, order, std::nullopt, false, Direction::Forward, 0, INT64_MAX, rows);
    return read ? std::string() : read.message();
}

// REQ_KEY_POSITION: paramA the client's order index, paramB the raw flag,
// at 22 the i16 cache index of the current row in the last batch. The
// position answers at 22.
Bytes SessionHandler::handleKeyPosition(const Request& req) {
    FrameReader in(req.frame);
    int16_t index = 0;
    if (!in.i16le(zen::kOffPayload, index))
        return failureReply(req, "The key position request is cut short");
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    TableDef def;
    std::vector<RowData> rows;
    if (std::string bad = keyOrderRows(*area, req.paramA, req.paramB != 0, def, rows); !bad.empty())
        return failureReply(req, "Cannot read " + area->name + ": " + bad);
    int64_t current = area->current;
    if (index >= 0 && size_t(index) < area->lastBatch.size())
        current = area->lastBatch[size_t(index)];
    int32_t position = 0;
    if (current != 0) {
        auto it = std::find_if(rows.begin(), rows.end(), [&](const RowData& r) { return r.recno == current; });
        if (it != rows.end())
            position = int32_t(it - rows.begin()) + 1;
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.appendI32(position);
    return out.finish();
}

// REQ_KEY_COUNT: paramA the client's order index, paramB the raw flag. The
// count answers at 22.
Bytes SessionHandler::handleKeyCount(const Request& req) {
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    TableDef def;
    std::vector<RowData> rows;
    if (std::string bad = keyOrderRows(*area, req.paramA, req.paramB != 0, def, rows); !bad.empty())
        return failureReply(req, "Cannot read " + area->name + ": " + bad);
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    out.appendI32(int32_t(std::min<size_t>(rows.size(), INT32_MAX)));
    return out.finish();
}

// REQ_GO_KEY_POSITION: at 22 the i32 position in the controlling order;
// paramC rows from there on, as a go to.
Bytes SessionHandler::handleGoKeyPosition(const Request& req) {
    FrameReader in(req.frame);
    int32_t position = 0;
    if (!in.i32le(zen::kOffPayload, position))
        return failureReply(req, "The go to a key position is cut short");
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    if (req.paramA == 1) {
        int64_t written = 0;
        if (!applyWriteBody(req, *area, failure, written))
            return failure;
    }
    const Store::ReadScope reads(ctx_.store());
    TableDef def;
    RowOrder order;
    if (std::string bad = rowOrderOf(*area, def, order); !bad.empty())
        return failureReply(req, "Cannot read " + area->name + ": " + bad);
    if (position < 1)
        return batchReply(req, *area, def, order, {}, Direction::Forward, 0);
    // From the position on; past the key count nothing is read: end of file.
    return batchFrom(req, *area, def, order, std::nullopt, false, Direction::Forward, int64_t(position) - 1, 0);
}

// REQ_DELETE_NOW: at 22 the i32 record number.
Bytes SessionHandler::handleDeleteNow(const Request& req) {
    FrameReader in(req.frame);
    int32_t recno = 0;
    if (!in.i32le(zen::kOffPayload, recno))
        return failureReply(req, "The delete is cut short");
    Bytes failure;
    OpenTable* area = writableAreaOf(req, failure);
    if (!area)
        return failure;
    if (ctx_.lockedByOther(area->tableId, recno, this))
        return failureReply(req, "Record " + std::to_string(recno) + " is locked by another session");
    TableDef def;
    bool found = false;
    Status read = ctx_.store().findTable(area->name, def, found);
    if (!read || !found)
        return failureReply(req, "Cannot read " + area->name);
    std::vector<std::optional<CellValue>> none(def.columns.size());
    if (Status done = ctx_.store().updateRow(area->name, recno, none, true); !done)
        return failureReply(req, "Cannot delete record " + std::to_string(recno) + ": " + done.message());
    // The client deletes the record it stands on and drops its rows.
    area->current = recno;
    area->lastBatch.clear();
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

} // namespace devsrv
