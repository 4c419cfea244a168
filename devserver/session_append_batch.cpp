// Batch appends (REQ_APPEND_BATCH): the rows a client buffered while it
// appended to a work area, sent in one request.
//
// paramA and paramC carry the number of rows, paramB 0; at 22 the i16
// count of key columns and their u16 numbers, as in a write body, then the
// rows one after another in the row wire form, each as long as its head
// says, and nothing after the last. Every row is a new record (its head's
// record number is not used; its deleted mark is kept).
//
// A batch is one change: every row is decoded and checked first, and the
// rows go to the store together, in order, in one transaction (a savepoint
// of the session's own transaction when it is in one). A malformed or cut
// row, an unknown or missing key column, or a row that gives a unique
// order a key another row holds refuses the whole batch and leaves the
// table as it was. The reply is RSP_ANSWER with the last row's record
// number at 22; the work area then stands on it.
#include <cstdint>
#include <string>
#include <vector>

#include "client/session/wire_constants.h"
#include "devserver/rowcodec.h"
#include "devserver/session.h"

namespace devsrv {

Bytes SessionHandler::handleAppendBatch(const Request& req) {
    Bytes failure;
    OpenTable* area = writableAreaOf(req, failure);
    if (!area)
        return failure;
    if (req.paramA == 0 || req.paramC <= 0 || req.paramA != uint32_t(req.paramC) || req.paramB != 0)
        return failureReply(req, "The batch names " + std::to_string(req.paramA) + " and " +
                                     std::to_string(req.paramC) + " rows: nothing appended");
    TableDef def;
    bool found = false;
    Status read = ctx_.store().findTable(area->name, def, found);
    if (!read || !found)
        return failureReply(req, "Table " + area->name + " cannot be read");
    FrameReader in(req.frame);
    size_t off = zen::kOffPayload;
    WriteKeys keys;
    if (!readWriteKeys(req, in, off, *area, def, keys, failure))
        return failure;
    std::vector<RowData> rows;
    rows.reserve(req.paramA);
    for (uint32_t i = 0; i < req.paramA; ++i) {
        WrittenRow row;
        if (!decodeWrittenRow(req, in, off, *area, def, keys, row, failure)) {
            log("batch append to " + area->name + " refused at row " + std::to_string(i + 1));
            return failure;
        }
        // The decoder checked that the row's length lies inside the frame.
        int32_t length = 0;
        in.i32le(off + 6, length);
        off += size_t(length);
        RowData stored;
        stored.deleted = (row.flags & kRowDeleted) != 0;
        stored.values.resize(row.values.size());
        for (size_t c = 0; c < row.values.size(); ++c)
            if (row.values[c])
                stored.values[c] = std::move(*row.values[c]);
        rows.push_back(std::move(stored));
    }
    if (off != in.size())
        return failureReply(req, "The batch carries bytes after its " + std::to_string(req.paramA) +
                                     " rows: nothing appended");
    // The holder of a table lock is the table's only writer.
    if (ctx_.lockedByOther(area->tableId, 0, this))
        return failureReply(req, "Table " + area->name + " is locked by another session: nothing appended");
    int64_t last = 0;
    Status added = ctx_.store().appendRows(area->name, rows, &last);
    if (!added)
        return failureReply(req, "Cannot append to " + area->name + ": " + added.message() + ": nothing appended");
    return appendedReply(req, *area, last);
}

} // namespace devsrv
