// The three process-wide communication buffers and the writer through which
// every request is built.
//
// Invariants: the request and the reply buffer always have the same size
// (one size field); the size only grows, never beyond the message limit,
// and growth keeps the contents of both. Before the first login and after
// freeCommBuffers() every pointer is null and the size is 0. replyLength is
// the number of valid bytes of the last reply received (0 when none); every
// read of reply bytes goes through replyReader(), which is bounded by it.
//
// The buffers are read and written only under the library lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "client/session/byte_reader.h"
#include "client/session/wire_constants.h"

namespace zen {

struct CommBuffers {
    std::unique_ptr<uint8_t[]> request;
    std::unique_ptr<uint8_t[]> reply;
    std::unique_ptr<uint8_t[]> save;
    uint32_t size = 0;        // of request and reply, each
    uint32_t replyLength = 0; // valid bytes of the last reply
};

CommBuffers& commBuffers();

// Releases whatever is there and allocates the reply and request buffers
// (8192 bytes each) and the save buffer (2500). Answers 0, or 1 with every
// buffer released and the size 0. Raises nothing.
int allocCommBuffers();
// Releases the three buffers; pointers null, size 0.
void freeCommBuffers();
// 0 when the buffers are at least size bytes (growing them when smaller);
// otherwise raises "ZEN" 1252 with the operation key and the detail
// "Unable to extend communication buffer" and answers 1.
int comBuffEnsure(uint32_t size, uint16_t operationKey);
// Grows both buffers to newSize keeping their contents (buffers already
// that large stay as they are); answers the (new) reply buffer, or null: above the message limit after raising "ZEN" 1253
// ("comBuffReallocXX"), on an allocation failure without raising. On null
// the buffers keep their old size and contents.
uint8_t* comBuffReallocXX(uint32_t newSize);

// One block of the buffers from the allocator that reports failure instead
// of ending the program: 1 with the block stored in `block`, or 0 with null
// stored. comBuffFree releases a block (null is fine) and leaves it null.
int comBuffAlloc(size_t size, std::unique_ptr<uint8_t[]>& block);
void comBuffFree(std::unique_ptr<uint8_t[]>& block);

// The bounded reader over the last reply.
ByteReader replyReader();

// Writes today's local date as packedDate into target (4 bytes); answers 4.
uint32_t todayPackedDate(uint8_t* target);
// The packed form of a civil date.
void packDate(int year, int month, int day, uint8_t* target);

// Builds one request in the request buffer. Construction clears the
// header (bytes 0-21) so that no field of the previous request survives;
// the payload is written in order from `start`, and gaps are written as
// zeros (zeros(), padTo()), so every byte of the frame is this request's.
// A write that does not fit grows the buffers through comBuffEnsure with
// the writer's operation key; when that fails, or when there are no
// buffers (before the first login, after the clean-up), the writer is
// failed (ok() false) and writes nothing more.
class RequestWriter {
public:
    explicit RequestWriter(uint16_t operationKey, uint32_t start = kOffPayload);

    bool ok() const { return ok_; }
    // The offset of the next byte: the frame length once the payload is in.
    uint32_t offset() const { return offset_; }

    bool u8(uint8_t v);
    bool u16(uint16_t v);
    bool i16(int16_t v) { return u16(static_cast<uint16_t>(v)); }
    bool u32(uint32_t v);
    bool i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    bool bytes(const void* data, size_t count);
    // The text's bytes and a NUL.
    bool text(std::string_view s);
    bool zeros(size_t count);
    // Writes zeros up to offset (no-op when already there or beyond).
    bool padTo(uint32_t offset);

    // Writes at a fixed offset without moving (header fields); grows the
    // buffer when needed.
    bool u16At(uint32_t offset, uint16_t v);
    bool u32At(uint32_t offset, uint32_t v);

    // The header fields of a requestFrame.
    bool setFlags(uint16_t v) { return u16At(kOffRequestFlags, v); }
    bool setParamA(uint32_t v) { return u32At(kOffParamA, v); }
    bool setParamB(uint32_t v) { return u32At(kOffParamB, v); }
    bool setParamC(int16_t v) { return u16At(kOffParamC, static_cast<uint16_t>(v)); }

    // Direct access to already written bytes (for in-place transforms such
    // as the login-packet scramble).
    uint8_t* data();

private:
    bool reserve(uint64_t end);

    uint16_t operationKey_;
    uint32_t offset_;
    bool ok_ = true;
};

} // namespace zen
