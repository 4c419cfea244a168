// The communication buffers, their growth within the message limit, the
// request writer and the packed date (see comm_buffers.h).
#include "client/session/comm_buffers.h"

#include <cstring>
#include <new>

#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "platform/os/clock.h"

namespace zen {

// Keeps one process-wide set of blocks and lets a request grow while it is being written.
// RequestWriter writes pass through reserve(), which calls comBuffEnsure() and, when space runs
// short, comBuffReallocXX(), which replaces the request and reply blocks together. Raw pointers
// into either block, and a reader from replyReader(), therefore do not outlast a growth.
// allocCommBuffers() has to succeed before a writer is constructed, or the writer starts out
// failed.
static_assert(kMaxMessageSize == kMessageLimit && kMaxMessageSizeCompat == kMessageLimitCompat,
              "the wire constants and the settings agree on the message limits");

namespace {

CommBuffers g_buffers;

} // namespace

CommBuffers& commBuffers() { return g_buffers; }

int comBuffAlloc(size_t size, std::unique_ptr<uint8_t[]>& block) {
    // The trailing parentheses zero the block, so the tail added by a growth reads as zeros. The
    // block held before is released even when the new allocation fails.
    block.reset(new (std::nothrow) uint8_t[size]());
    return block ? 1 : 0;
}

void comBuffFree(std::unique_ptr<uint8_t[]>& block) { block.reset(); }

void freeCommBuffers() {
    comBuffFree(g_buffers.reply);
    comBuffFree(g_buffers.request);
    comBuffFree(g_buffers.save);
    g_buffers.size = 0;
    g_buffers.replyLength = 0;
}

int allocCommBuffers() {
    freeCommBuffers();
    if (comBuffAlloc(kCommBufferInitialSize, g_buffers.reply) == 0 ||
        comBuffAlloc(kCommBufferInitialSize, g_buffers.request) == 0 ||
        comBuffAlloc(kSaveBufferSize, g_buffers.save) == 0) {
        // The second or third allocation may have failed after earlier ones succeeded; this
        // releases those too.
        freeCommBuffers();
        return 1;
    }
    g_buffers.size = kCommBufferInitialSize;
    return 0;
}

uint8_t* comBuffReallocXX(uint32_t newSize) {
    if (compatibilityMode() && newSize > kMaxMessageSizeCompat) {
        raiseZenErrorNoArea(kSubsysZen, kErrLimitExceeded, msg::kOpComBuffReallocXX,
                            msg::kDetCannotAllocateSoLargeComBufferFor);
        return nullptr;
    }
    if (newSize > kMaxMessageSize) {
        raiseZenErrorNoArea(kSubsysZen, kErrLimitExceeded, msg::kOpComBuffReallocXX,
                            msg::kDetCannotAllocateSoLargeCommunicationBuffer);
        return nullptr;
    }
    // The size only grows: buffers that already hold newSize stay as they
    // are (a smaller size would cut the pending request or reply).
    if (g_buffers.reply && g_buffers.request && newSize <= g_buffers.size) {
        return g_buffers.reply.get();
    }
    // Both new blocks are held locally until both exist, so a failure on the second frees the
    // first and the two sizes cannot drift apart.
    std::unique_ptr<uint8_t[]> reply;
    std::unique_ptr<uint8_t[]> request;
    if (comBuffAlloc(newSize, reply) == 0 || comBuffAlloc(newSize, request) == 0) {
        return nullptr; // neither new block stays allocated; the old buffers are untouched
    }
    // Growing from 8192 to 10000 copies 8192 bytes and leaves the last 1808 zero.
    const uint32_t keep = g_buffers.size < newSize ? g_buffers.size : newSize;
    if (g_buffers.reply && keep != 0) {
        std::memcpy(reply.get(), g_buffers.reply.get(), keep);
    }
    if (g_buffers.request && keep != 0) {
        std::memcpy(request.get(), g_buffers.request.get(), keep);
    }
    g_buffers.reply = std::move(reply);
    g_buffers.request = std::move(request);
    g_buffers.size = newSize;
    return g_buffers.reply.get();
}

int comBuffEnsure(uint32_t size, uint16_t operationKey) {
    if (size <= g_buffers.size && g_buffers.request) {
        return 0;
    }
    if (comBuffReallocXX(size) == nullptr) {
        // When the limit was the cause, comBuffReallocXX has already raised its own error, and
        // this one follows it with the caller's operation key.
        raiseZenErrorNoArea(kSubsysZen, kErrOutOfMemory, operationKey,
                            msg::kDetUnableToExtendCommunicationBuffer);
        return 1;
    }
    return 0;
}

ByteReader replyReader() {
    // Clamped to the block size, so a length larger than the buffer cannot carry the reader past
    // its end.
    const uint32_t length = g_buffers.replyLength < g_buffers.size ? g_buffers.replyLength : g_buffers.size;
    return ByteReader(g_buffers.reply.get(), g_buffers.reply ? length : 0);
}

void packDate(int year, int month, int day, uint8_t* target) {
    // The year is split in two: 2024 gives 20 and 24, each stored with kPackedDateBias added.
    // Month and day are stored without it.
    target[0] = static_cast<uint8_t>(year / 100 + kPackedDateBias);
    target[1] = static_cast<uint8_t>(year % 100 + kPackedDateBias);
    target[2] = static_cast<uint8_t>(month);
    target[3] = static_cast<uint8_t>(day);
}

uint32_t todayPackedDate(uint8_t* target) {
    const plat::os::CivilTime now = plat::os::localTimeNow();
    packDate(now.year, now.month, now.day, target);
    return kPackedDateSize;
}

// --- RequestWriter ---------------------------------------------------------

RequestWriter::RequestWriter(uint16_t operationKey, uint32_t start)
    : operationKey_(operationKey), offset_(start) {
    // A start inside the header still clears the whole header: start 10 clears 22 bytes.
    if (!reserve(start > kHeaderSize ? start : kHeaderSize)) {
        return;
    }
    std::memset(g_buffers.request.get(), 0, start > kHeaderSize ? start : kHeaderSize);
}

// The first failure latches ok_, so later writes stop here and the growth error is raised only
// once per writer.
bool RequestWriter::reserve(uint64_t end) {
    if (!ok_) {
        return false;
    }
    if (!g_buffers.request) {
        // Before the first login and after the clean-up there is nothing to
        // build in; such a request is never sent (the exchange answers that
        // no session is connected).
        ok_ = false;
        return false;
    }
    // The range test must precede the cast: an end of 4294967300 would narrow to 4 and seem to
    // fit.
    if (end > UINT32_MAX || comBuffEnsure(static_cast<uint32_t>(end), operationKey_) != 0) {
        ok_ = false;
        return false;
    }
    return true;
}

uint8_t* RequestWriter::data() { return g_buffers.request.get(); }

// src must not point into the request buffer, since reserve() may free that block before the copy.
bool RequestWriter::bytes(const void* src, size_t count) {
    if (!reserve(static_cast<uint64_t>(offset_) + count)) {
        return false;
    }
    // An empty text may carry a null pointer, which memcpy must not receive.
    if (count != 0) {
        std::memcpy(g_buffers.request.get() + offset_, src, count);
    }
    offset_ += static_cast<uint32_t>(count);
    return true;
}

bool RequestWriter::u8(uint8_t v) { return bytes(&v, 1); }

bool RequestWriter::u16(uint16_t v) {
    // Low byte first, whatever the host order: 0x1234 is written as 0x34, 0x12.
    const uint8_t b[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
    return bytes(b, 2);
}

bool RequestWriter::u32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
                          static_cast<uint8_t>((v >> 16) & 0xFF), static_cast<uint8_t>(v >> 24)};
    return bytes(b, 4);
}

bool RequestWriter::text(std::string_view s) { return bytes(s.data(), s.size()) && u8(0); }

bool RequestWriter::zeros(size_t count) {
    if (!reserve(static_cast<uint64_t>(offset_) + count)) {
        return false;
    }
    if (count != 0) {
        std::memset(g_buffers.request.get() + offset_, 0, count);
    }
    offset_ += static_cast<uint32_t>(count);
    return true;
}

// With offset_ at 30, padTo(40) writes ten zeros. When there is nothing to pad it answers ok_, so
// an earlier failure still shows.
bool RequestWriter::padTo(uint32_t offset) { return offset <= offset_ ? ok_ : zeros(offset - offset_); }

// offset_ stays put, so bytes set beyond it are not counted in the frame length and later
// sequential writes overwrite them.
bool RequestWriter::u16At(uint32_t offset, uint16_t v) {
    if (!reserve(static_cast<uint64_t>(offset) + 2)) {
        return false;
    }
    g_buffers.request[offset] = static_cast<uint8_t>(v & 0xFF);
    g_buffers.request[offset + 1] = static_cast<uint8_t>(v >> 8);
    return true;
}

bool RequestWriter::u32At(uint32_t offset, uint32_t v) {
    // The low half goes first: 0x12345678 becomes 78 56 34 12 in the buffer.
    return u16At(offset, static_cast<uint16_t>(v & 0xFFFF)) && u16At(offset + 2, static_cast<uint16_t>(v >> 16));
}

} // namespace zen
