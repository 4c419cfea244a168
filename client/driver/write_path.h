// The record write path: reading and writing the current record's values,
// the hot and cold states of the record, the write-back of its changes,
// appends, delete and recall.
//
// A record is cold while nothing of it is unsent. PutValue, delete, recall
// and a local append make it hot; dbGoCold writes it back. Making a record
// hot empties the row cache, so no navigation request is served from the
// cache while changes are unsent.
//
// How a positioning operation (skip, go top, seek, lock, ...) writes the
// record back together with its own request, in ONE message:
//   1. build its request in the request buffer (RequestWriter): the header
//      and its p bytes of parameters at byte 22;
//   2. setPendingCommand(code, p);
//   3. call the work area's own dbGoCold (callOwnSlot(area,
//      &plat::OpTable::dbGoCold)). dbGoCold takes the pending request and
//      clears it at once; a hot record's changed columns travel behind the
//      parameters (paramA 1, paramB p), otherwise the request goes alone
//      (paramA 0). The reply of the request is in the reply buffer
//      afterwards, as ExecCmd left it. When nothing is pending, dbGoCold
//      writes a hot record with REQ_WRITE_RECORD.
// The pending request and the request buffer are shared by every work area:
// a request set pending must be sent by the dbGoCold of the same operation,
// under the same hold of the library lock.
//
// Memo contents travel separately; until the memo transfer is installed
// (setMemoTransfer), memo values cannot be put, and only empty or already
// loaded memo values can be read.
//
// Everything here runs under the library lock.
#pragma once

#include <cstdint>

#include "client/driver/work_area.h"
#include "platform/item.h"
#include "platform/runtime.h"
#include "platform/workarea.h"

namespace zen {

// The request a positioning operation left for dbGoCold: its code (0:
// none) and the byte count of its parameters at byte 22 of the request
// buffer.
struct PendingCommand {
    uint16_t code = 0;
    uint32_t paramSize = 0;
};
PendingCommand& pendingCommand();
inline void setPendingCommand(uint16_t code, uint32_t paramSize) { pendingCommand() = {code, paramSize}; }
// Takes the pending request and clears it.
PendingCommand takePendingCommand();

// The transfer of memo contents: reading a memo column's content into its
// memoData (kColMemoLoaded) and writing the changed memos of the current
// record after its write. Each answers 0 or the failure.
struct MemoTransfer {
    uint16_t (*readMemo)(ZenWorkArea* area, uint16_t column) = nullptr;
    uint16_t (*writeChangedMemos)(ZenWorkArea* area) = nullptr;
};
void setMemoTransfer(const MemoTransfer& transfer);

// The operations of the table (slots 22, 27, 25, 24, 12, 14, 28).
// GetValue of a column the server does not transfer (after ZenSetFld)
// raises "ZEN" 1254 "Column not active" unless the column-read option is
// on (it then reads as empty, a memo included); PutValue of such a column
// always raises it, and changes nothing.
uint16_t GetValue(plat::WorkArea* area, uint16_t column, plat::Item& result);
uint16_t PutValue(plat::WorkArea* area, uint16_t column, const plat::Item& value);
uint16_t dbGoHot(plat::WorkArea* area);
uint16_t dbGoCold(plat::WorkArea* area);
uint16_t dbAppend(plat::WorkArea* area, bool argument);
uint16_t dbDelete(plat::WorkArea* area);
uint16_t dbRecall(plat::WorkArea* area);

// Writes the parameters of the appending request (42, or 79 with the
// context column) at byte 22: code and the parameters' byte count. False
// when the request buffer cannot hold them.
bool buildAppendRequest(ZenWorkArea* area, uint16_t& code, uint32_t& paramSize);

// Deletes the current record of the work area on the server at once
// (REQ_DELETE_NOW), after writing back its changes; with skipAfter, then
// skips one record.
uint16_t deleteNow(ZenWorkArea* area, bool skipAfter);

// ZenDelMode(nMode) -> N: the previous mode (0 or 1); the mode becomes 1
// when nMode is not 0. ZenDelNow([lSkip]): deletes the current record of
// the current work area at once (deleteNow), then skips with lSkip.
void ZenDelMode(plat::Frame& frame);
void ZenDelNow(plat::Frame& frame);

// Drops the current record's unsent changes: the record goes cold, the
// active and key columns lose their changed state, and the changed-column
// count and the changed-memo mark become 0. Used when the server ended the
// transaction (its unsent changes are void), after a session reset that
// drops the connection, and when the encoder refused the row.
void dropUnsentChanges(ZenWorkArea* area);

// After a reply that returns the record (a lock): takes its row, frees the
// loaded memos and clears every changed state.
void applyWriteReply(ZenWorkArea* area);

} // namespace zen
