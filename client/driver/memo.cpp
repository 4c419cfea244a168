// The memo transfer (see memo.h).
#include "client/driver/memo.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/driver/open_close.h"
#include "client/driver/write_path.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"

namespace zen {
namespace {

// A block the reader refuses is reported as a failed receive (the result
// -1 of the frame routines): the session cannot go on with that stream.
constexpr long kRecvRefused = -1;

// Work areas are numbered from 1 and the wire counts them from 0, so area 1 goes out as index 0.
int16_t areaIndex(const ZenWorkArea* area) { return static_cast<int16_t>(area->areaNo - 1); }
bool isTextMemo(const ZenColumn& c) { return (c.state & kColTextMemo) != 0; }

uint16_t notConnected() {
    return failedAnswer(raiseZenErrorNoArea(kSubsysNet, kErrNotConnected, msg::kNone, msg::kNone));
}
uint16_t raise(ZenWorkArea* area, uint16_t subcode, uint16_t operation, uint16_t detail) {
    return failedAnswer(raiseZenError(area, kSubsysZen, subcode, operation, detail));
}

// A broken link: the session goes (every remote work area with it).
void dropSession() {
    session().connected = false;
    sessionReset(1);
}
// Takes no work area on purpose: dropSession may already have released it, so the error is mapped
// from the result and the operation alone. The caller must return at once without touching its
// area or column.
uint16_t sendFailed(long result, uint16_t operation) {
    dropSession();
    return failedAnswer(sendErrorMap(result, operation));
}
uint16_t recvFailed(long result, uint16_t operation) {
    dropSession();
    return failedAnswer(recvErrorMap(result, operation));
}

// The longest memo a read takes: 64000 bytes in compatibility mode.
uint32_t memoReadLimit() { return compatibilityMode() ? kMemoLimitCompat : kMemoMaxLength; }

uint16_t replyCode() {
    uint16_t code = 0;
    replyReader().u16At(kOffRequestCode, code);
    return code;
}

// Sends the continuation frame of a read: length, code 32, session id.
long sendContinueFrame() {
    // A local frame leaves the request buffer alone. Code and session id go low byte first: code
    // 32 becomes the bytes 0x20 0x00. The bytes not set here stay 0.
    uint8_t frame[kMemoContinueFrameLength] = {};
    const auto sid = static_cast<uint16_t>(session().sessionId);
    frame[kOffRequestCode] = static_cast<uint8_t>(REQ_MEMO_GET & 0xFF);
    frame[kOffRequestCode + 1] = static_cast<uint8_t>(REQ_MEMO_GET >> 8);
    frame[kOffSessionId] = static_cast<uint8_t>(sid & 0xFF);
    frame[kOffSessionId + 1] = static_cast<uint8_t>(sid >> 8);
    return ZenSecSendMsg(frame, kMemoContinueFrameLength);
}

// Puts a received content into the column: as it came, or converted from
// the column's wide encoding for a text memo. Owns `data` until then.
uint16_t storeContent(ZenWorkArea* area, ZenColumn& c, std::unique_ptr<char[]> data, uint32_t total) {
    // ReadMemo has already emptied the column, so each failure below leaves it with no content and
    // length 0, and the unique_ptr frees the received bytes.
    const auto enc = static_cast<uint16_t>(c.encoding);
    if (!isTextMemo(c) || enc == kEncSingleByte) {
        // The translation works in place and keeps the byte count, so `total` stays the right
        // length and the buffer can be handed over without a copy.
        if (isTextMemo(c)) svToClTransl(area, reinterpret_cast<uint8_t*>(data.get()), total);
        // The column owns the buffer from here; the next ReadMemo frees it with delete[], so it
        // must come from new[].
        c.memoData = data.release();
        c.value.memoLen = total;
        return plat::kSuccess;
    }
    const auto* wire = reinterpret_cast<const uint8_t*>(data.get());
    size_t chars = 0;
    if (enc == kEncUtf8)
        chars = StrEncAsVMSizeN(wire, enc, total);
    else if (enc == kEncUtf16BE || enc == kEncUtf16LE)
        chars = total / 2;
    else
        return raise(area, kErrInvalidDatatype, msg::kOpSvToClCopyTransl, msg::kDetUnexpectedEncoding);
    // `chars` is the room for the converted text and the extra element takes the NUL: 10 bytes of
    // UTF-16 need 5 + 1.
    std::unique_ptr<char[]> text(new (std::nothrow) char[chars + 1]);
    if (!text) return raise(area, kErrOutOfMemory, msg::kOpReadMemo1, msg::kNone);
    const size_t written =
        svToClCopyTransl(area, enc, reinterpret_cast<uint8_t*>(text.get()), wire, total, chars);
    if (written == 0 && total != 0) return plat::kFailure; // the conversion raised its error
    text[written] = '\0';
    c.memoData = text.release();
    // The column's length counts the converted client text, not the bytes that travelled.
    c.value.memoLen = static_cast<uint32_t>(written);
    return plat::kSuccess;
}

// Writes one chunk into the request buffer: the header of the transfer,
// then (first chunk) the record number and the bytes at 26, or (further
// chunk) the bytes at 22; translates a single-byte text in place. Answers
// the message length, 0 when the buffer could not take it.
uint32_t buildChunk(ZenWorkArea* area, const ZenColumn& c, uint16_t column, bool last, uint32_t total,
                    const uint8_t* bytes, uint32_t count, bool first) {
    RequestWriter w(msg::kOpWriteMemo);
    w.u16At(kOffRequestCode, REQ_MEMO_SET);
    w.u16At(kOffSessionId, static_cast<uint16_t>(session().sessionId));
    w.u16At(kOffAreaIndex, static_cast<uint16_t>(areaIndex(area)));
    // `last` speaks of the memo, not of the chunk: every chunk of the record's last changed memo
    // carries the flag.
    w.setFlags(last ? kMemoSetLast : 0);
    w.setParamA(column);
    // The first chunk announces the length of the whole memo, a further one only its own. For
    // 250000 bytes in chunks of 100000 the values are 250000, 100000 and 50000.
    w.setParamB(first ? total : count);
    if (first) w.i32(area->recNo);
    const uint32_t at = w.offset();
    w.bytes(bytes, count);
    if (!w.ok()) return 0;
    // Translating after the copy changes only the request buffer; the column keeps its client
    // characters. The offset is taken before the bytes are written, so the header and record
    // number are not translated.
    if (isTextMemo(c) && c.encoding == kEncSingleByte) clToSvTransl(area, w.data() + at, count);
    return w.offset();
}

} // namespace

// --- MemoBlockReader -------------------------------------------------------

bool MemoBlockReader::start(uint32_t total) {
    // Everything is reset first, so a reader can be started again after a failure or a release.
    data_.reset();
    total_ = capacity_ = received_ = 0;
    tooLong_ = outOfMemory_ = false;
    if (total > kMemoMaxLength) {
        tooLong_ = true;
        return false;
    }
    total_ = total;
    if (reserve(std::min(total, kMemoFirstCapacity))) return true;
    total_ = 0;
    return false;
}

bool MemoBlockReader::reserve(uint32_t needed) {
    // The test of data_ forces an allocation on the first call even when `needed` is 0, so a
    // started reader has room for its NUL.
    if (data_ && needed <= capacity_) return true;
    // Doubling keeps the copies linear in the memo's length; the sizes are
    // 64-bit so nothing wraps on the 32-bit build (total_ + 1 fits size_t).
    const uint64_t doubled = std::max<uint64_t>(needed, uint64_t(capacity_) * 2);
    // Capping at total_ cannot fall below `needed`, because take has checked the block against
    // what is missing. With a total of 2000000 the capacity can go 512000, 1024000, then 2000000
    // instead of 2048000.
    const auto capacity = static_cast<uint32_t>(std::min<uint64_t>(doubled, total_));
    std::unique_ptr<char[]> grown(new (std::nothrow) char[size_t(capacity) + 1]);
    // The old buffer is replaced only further down, so a failed growth keeps the bytes gathered so
    // far.
    if (!grown) {
        outOfMemory_ = true;
        return false;
    }
    if (received_ != 0) std::memcpy(grown.get(), data_.get(), received_);
    grown[received_] = '\0';
    data_ = std::move(grown);
    capacity_ = capacity;
    return true;
}

bool MemoBlockReader::take(const ByteReader& reply, size_t offset, size_t count) {
    // received_ never exceeds total_, so the subtraction cannot wrap; passing this test also means
    // the sum below fits 32 bits.
    if (!data_ || count > size_t(total_ - received_)) return false;
    // The offset is tested first because the subtraction after it would wrap for a reply shorter
    // than the offset.
    if (offset > reply.length() || count > reply.length() - offset) return false;
    const auto needed = static_cast<uint32_t>(received_ + count);
    if (!reserve(needed)) return false;
    // Seeking moves a reader's position, so the work is done on a copy and the caller's reader
    // stays as it was.
    ByteReader r = reply;
    if (!r.seek(offset) || !r.bytes(data_.get() + received_, count)) return false;
    // Counted only once the bytes are in the buffer, so a refused block does not advance the read.
    received_ = needed;
    data_[received_] = '\0';
    return true;
}

bool MemoBlockReader::takeFirst(const ByteReader& reply) {
    // Guards the subtraction below. A reply of the header alone passes as an empty first block,
    // and the content then comes with the continuation frames.
    if (reply.length() < kHeaderSize) return false;
    return take(reply, kOffPayload, reply.length() - kHeaderSize);
}

bool MemoBlockReader::takeNext(const ByteReader& reply) {
    uint32_t block = 0;
    // Refusing an empty block makes each round of ReadMemo's loop gain at least one byte, which is
    // what makes the loop end.
    if (!reply.u32At(kOffResultB, block) || block == 0) return false;
    return take(reply, kOffPayload, block);
}

std::unique_ptr<char[]> MemoBlockReader::release() {
    total_ = capacity_ = received_ = 0;
    return std::move(data_);
}

// --- Reading ----------------------------------------------------------------

uint16_t ReadMemo(ZenWorkArea* area, uint16_t column) {
    if (!session().connected) return notConnected();
    ZenColumn& c = area->columns[column];
    {
        RequestWriter w(msg::kOpReadMemo);
        w.setParamA(column);
        w.i32(area->recNo);
        if (!w.ok()) return plat::kFailure;
        const int16_t st = ExecCmd(REQ_MEMO_GET, areaIndex(area), w.offset(), 0);
        if (st != 0) return static_cast<uint16_t>(st);
    }
    // The old content goes only after the server has answered the request; a failed ExecCmd leaves
    // the column as it was. Clearing pointer and length together keeps later failures from leaving
    // a dangling buffer.
    delete[] c.memoData;
    c.memoData = nullptr;
    c.value.memoLen = 0;
    uint32_t total = 0;
    replyReader().u32At(kOffResultB, total);
    if (total == 0) return plat::kSuccess;

    // A total the client cannot hold is refused before anything is
    // allocated; the server sends nothing more unless asked, so the
    // session stays usable.
    MemoBlockReader reader;
    // The limit is tested before start, so a total over it never allocates and ends in the
    // internal error: in compatibility mode 64001 bytes are refused.
    if (total > memoReadLimit() || !reader.start(total)) {
        if (reader.outOfMemory()) return raise(area, kErrOutOfMemory, msg::kOpReadMemo1, msg::kNone);
        return raise(area, kErrInternal, msg::kOpReadMemo, msg::kNone);
    }
    if (!reader.takeFirst(replyReader())) {
        // Lack of memory is the client's own failure and keeps the session; only a block that does
        // not fit the announced total or the frame drops it.
        if (reader.outOfMemory()) return raise(area, kErrOutOfMemory, msg::kOpReadMemo1, msg::kNone);
        return recvFailed(kRecvRefused, msg::kOpReadMemo);
    }
    while (!reader.complete()) {
        const long sent = sendContinueFrame();
        if (sent < 0) return sendFailed(sent, msg::kOpReadMemo);
        const long got = ZenSecRecvMsg(commBuffers().size, kHeaderSize);
        if (got <= 0) return recvFailed(got, msg::kOpReadMemo);
        if (!reader.takeNext(replyReader())) {
            if (reader.outOfMemory()) return raise(area, kErrOutOfMemory, msg::kOpReadMemo1, msg::kNone);
            return recvFailed(kRecvRefused, msg::kOpReadMemo);
        }
    }
    return storeContent(area, c, reader.release(), total);
}

// --- Writing ----------------------------------------------------------------

uint16_t WriteMemo(ZenWorkArea* area, uint16_t column, bool last) {
    if (!session().connected) return notConnected();
    const ZenColumn& c = area->columns[column];
    if (!(c.state & kColMemoLoaded))
        return raise(area, kErrInternal, msg::kOpWriteMemo, msg::kDetAttemptToWriteUnchangedMEMOField);

    uint32_t total = c.value.memoLen;
    const auto* content = reinterpret_cast<const uint8_t*>(c.memoData);
    // Declared out here because `content` may point into it until the last chunk is built.
    std::vector<uint8_t> converted;
    if (total != 0) {
        if (!content) return raise(area, kErrOutOfMemory, msg::kOpWriteMemo, msg::kNone);
        const auto enc = static_cast<uint16_t>(c.encoding);
        if (isTextMemo(c) && enc != kEncSingleByte) {
            const size_t width = MaxChrSize(enc);
            if (width == 0) return plat::kFailure; // MaxChrSize raised its error
            // Room for the widest case: 100 characters at a width of 3 bytes reserve 300.
            const size_t capacity = width * total;
            try {
                converted.resize(capacity);
            } catch (const std::bad_alloc&) {
                return raise(area, kErrOutOfMemory, msg::kOpWriteMemo, msg::kNone);
            }
            const size_t bytes = clToSvCopyTransl(area, enc, converted.data(), content, total, capacity);
            if (bytes == 0) return plat::kFailure; // the conversion raised its error
            // From here `total` counts encoded bytes, the unit of the announcement and of the
            // chunks. A chunk may therefore end in the middle of a character.
            total = static_cast<uint32_t>(bytes);
            content = converted.data();
        }
    }
    const uint32_t chunk = memoChunkSize();
    // Sized once for the first chunk, the longest message, since further ones lack the record
    // number. It must come before the first buildChunk, as growing may move the buffers.
    if (comBuffEnsure(chunk + kMemoOffFirstChunk, msg::kOpWriteMemo) != 0) return plat::kFailure;

    // An empty memo still sends one message, with a total of 0 and no bytes, then skips the loop
    // and waits for the final answer.
    uint32_t done = std::min(total, chunk);
    uint32_t length = buildChunk(area, c, column, last, total, content, done, true);
    if (length == 0) return plat::kFailure;
    long sent = ZenSecSendMsg(commBuffers().request.get(), length);
    if (sent < 0) return sendFailed(sent, msg::kOpWriteMemo1);

    while (done < total) {
        const long got = ZenSecRecvMsg(commBuffers().size, kMemoChunkAckLength);
        if (got == static_cast<long>(kMemoChunkAckLength)) {
            // the acknowledgement: send the next chunk
        } else if (got >= static_cast<long>(kHeaderSize) && replyCode() == RSP_MEMO_SET) {
            // A full answer instead of an acknowledgement ends the transfer early: the remaining
            // chunks are not sent and ChkRspErr decides the result.
            return ChkRspErr(area, 0);
        } else {
            // Reached by a failed receive as well as by a frame of unexpected length or code.
            dropSession();
            return failedAnswer(raiseZenErrorNoArea(kSubsysNet, kErrConnectionLost, msg::kOpWriteMemo1, msg::kOpReceive));
        }
        const uint32_t count = std::min(total - done, chunk);
        length = buildChunk(area, c, column, last, total, content + done, count, false);
        if (length == 0) return plat::kFailure;
        sent = ZenSecSendMsg(commBuffers().request.get(), length);
        if (sent < 0) return sendFailed(sent, msg::kOpWriteMemo3);
        done += count;
    }

    const long got = ZenSecRecvMsg(commBuffers().size, kHeaderSize);
    if (got <= 0) return recvFailed(got, msg::kOpWriteMemo2);
    if (replyCode() != RSP_MEMO_SET) return raise(area, kErrInternal, msg::kOpWriteMemo, msg::kDetNotRSPMEMOSET);
    return ChkRspErr(area, 0);
}

uint16_t writeChangedMemos(ZenWorkArea* area) {
    if (area->changedMemo == 0) return plat::kSuccess;
    // The indices are collected before anything is sent, because the last memo must be known to
    // flag it and the active list need not be in column order.
    std::vector<uint16_t> changed;
    for (uint16_t i = 0; i < area->activeCount; ++i) {
        const uint16_t index = area->activeList[i];
        const ZenColumn& c = area->columns[index];
        if (c.type == kTypeMemo && (c.state & kColChanged)) changed.push_back(index);
    }
    std::sort(changed.begin(), changed.end());
    for (size_t i = 0; i < changed.size(); ++i) {
        // For changed columns 7, 2 and 5 the writes go 2, 5, 7, and only 7 is sent as the last.
        const uint16_t st = WriteMemo(area, changed[i], i + 1 == changed.size());
        if (st != plat::kSuccess) return st; // the area may be gone with the session
        // Cleared only after a successful write, so when a later memo fails, that one and those
        // after it stay marked as changed.
        area->columns[changed[i]].state &= static_cast<uint16_t>(~kColChanged);
        if (area->changedMemo > 0) --area->changedMemo;
    }
    // The counter must match the marks found: with a count of 3 and two marked columns, both are
    // written, 1 remains and the call fails.
    if (area->changedMemo != 0)
        return raise(area, kErrInternal, msg::kOpWriteChangedMemos, msg::kDetMemoChgdNotValid);
    return plat::kSuccess;
}

void connectMemoTransfer() {
    MemoTransfer transfer;
    transfer.readMemo = &ReadMemo;
    transfer.writeChangedMemos = &writeChangedMemos;
    setMemoTransfer(transfer);
}

} // namespace zen
