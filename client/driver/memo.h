// The transfer of memo contents between the work area and the server.
//
// A memo column travels in the row only as its length; its content moves
// separately, in pieces that fit the message limit:
//   - reading (REQ_MEMO_GET): the request goes through ExecCmd; its reply
//     announces the total in resultB and carries the first block behind the
//     header. While bytes are missing the client sends the 8-byte
//     continuation frame (length 8, code 32, session id) and takes the block
//     of each answer: resultB bytes from byte 22.
//   - writing (REQ_MEMO_SET): chunks of memoChunkSize() bytes (100000,
//     8092 in compatibility mode; settings.h), the first behind the
//     record number at 26, each further one at 22; the server acknowledges
//     every chunk but the last with a frame of exactly 8 bytes and answers
//     the last with RSP_MEMO_SET (1031), whose status goes through
//     ChkRspErr.
// After their first message these exchanges use the scrambling wrappers
// directly, not ExecCmd. Any failure of the link on the way drops the
// session (every remote work area released): after a failure the work
// area may be gone, and nothing here touches it again.
//
// A text memo (kColTextMemo) is converted between the client's characters
// and the column's encoding; any other memo passes through unchanged.
//
// The block reader (MemoBlockReader) never takes more than the announced
// total: a block larger than what is still missing, a block the frame does
// not hold, or an empty continuation block ends the read as a receive
// failure, so a hostile server can neither overflow the buffer nor keep the
// client asking forever.
//
// Everything here runs under the library lock.
#pragma once

#include <cstdint>
#include <memory>

#include "client/driver/work_area.h"
#include "client/session/byte_reader.h"

namespace zen {

// The continuation frame of a read and the acknowledgement of a chunk.
inline constexpr uint32_t kMemoContinueFrameLength = 8;
inline constexpr uint32_t kMemoChunkAckLength = 8;
// The record number of a memo request, at 22; the first chunk follows it.
inline constexpr uint32_t kMemoOffRecNo = 22;
inline constexpr uint32_t kMemoOffFirstChunk = 26;
// requestFlags of REQ_MEMO_SET: this is the last changed memo of the record.
inline constexpr uint16_t kMemoSetLast = 0x0001;

// The longest memo the client holds: a memo's length travels as an i32 in
// the row and in a write, and its content and a NUL must fit the address
// space of the 32-bit build. A read announcing more is refused.
inline constexpr uint32_t kMemoMaxLength = 0x7FFFFFFF;
// What the buffer of a read holds at first: no more than one reply can
// carry. It grows as further blocks arrive, never beyond the total.
inline constexpr uint32_t kMemoFirstCapacity = 512000;

// The blocks of one memo read, gathered into one buffer of the announced
// total (plus a NUL after it, so the content can be read as a text).
// The announced total is only a bound: the buffer grows with the bytes
// that really arrived, so a server announcing much and sending little
// costs the client no more than what it sent.
class MemoBlockReader {
public:
    // Takes the total and allocates the first part of the buffer. False
    // when the total is longer than kMemoMaxLength (tooLong()) or the
    // memory cannot be had (outOfMemory()).
    bool start(uint32_t total);
    // The reply to REQ_MEMO_GET: its block is everything after the header.
    // False, taking nothing, when it holds more than the total.
    bool takeFirst(const ByteReader& reply);
    // The answer to a continuation frame: resultB bytes from byte 22. False,
    // taking nothing, when the block is empty, larger than what is still
    // missing, or longer than the frame.
    bool takeNext(const ByteReader& reply);

    bool complete() const { return data_ && received_ == total_; }
    uint32_t total() const { return total_; }
    uint32_t received() const { return received_; }
    // Why the last start or take failed when it was not the server's block.
    bool tooLong() const { return tooLong_; }
    bool outOfMemory() const { return outOfMemory_; }
    // Hands the buffer over (total bytes and a NUL); the reader is empty.
    std::unique_ptr<char[]> release();

private:
    bool take(const ByteReader& reply, size_t offset, size_t count);
    // Makes the buffer hold `needed` bytes and a NUL (needed <= total).
    bool reserve(uint32_t needed);

    // Invariants: received_ <= capacity_ <= total_ <= kMemoMaxLength; the
    // buffer holds capacity_ + 1 bytes and data_[received_] is a NUL.
    std::unique_ptr<char[]> data_;
    uint32_t total_ = 0;
    uint32_t capacity_ = 0;
    uint32_t received_ = 0;
    bool tooLong_ = false;
    bool outOfMemory_ = false;
};

// Reads the content of memo column `column` (index in the column array)
// of the current record into its memoData and sets its length (the
// caller, GetValue, marks it loaded). Answers 0 or the failure.
uint16_t ReadMemo(ZenWorkArea* area, uint16_t column);
// Writes the loaded content of memo column `column`; last marks the last
// changed memo of the record. Answers 0 or the failure.
uint16_t WriteMemo(ZenWorkArea* area, uint16_t column, bool last);
// Writes every changed memo of the current record, in column order, and
// clears their changed state. Answers 0 or the first failure.
uint16_t writeChangedMemos(ZenWorkArea* area);

// Installs the memo transfer into the write path (at registration).
void connectMemoTransfer();

} // namespace zen
