// Fuzz target of the memo block reader: arbitrary bytes become the announced
// total of a memo read and the reply frames of the read (the reply to the
// request, then the answers to continuation frames), fed to
// MemoBlockReader as the driver feeds it.
//
// Input: u32 little-endian total (any value a server may announce, up to
// 0xFFFFFFFF: the reader must bound it before it allocates), then frames, each a u16
// little-endian length followed by that many bytes (cut short at the end of
// the input). The reader must never take more than the total, never accept
// a block without taking a byte, and stop at the first refused block (where
// the driver drops the session).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/driver/memo.h"
#include "client/session/byte_reader.h"

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t total = le32(data);
    size_t at = 4;
    zen::MemoBlockReader reader;
    if (!reader.start(total)) return 0;
    bool first = true;
    while (at + 2 <= size && !reader.complete()) {
        size_t length = size_t(data[at]) | (size_t(data[at + 1]) << 8);
        at += 2;
        if (length > size - at) length = size - at;
        const zen::ByteReader frame(data + at, length);
        at += length;
        const uint32_t before = reader.received();
        const bool taken = first ? reader.takeFirst(frame) : reader.takeNext(frame);
        if (reader.received() > reader.total()) std::abort();
        if (!taken) {
            if (reader.received() != before) std::abort(); // a refused block takes nothing
            break;
        }
        // A continuation block accepted without a byte would let a server
        // keep the client asking forever.
        if (!first && reader.received() == before) std::abort();
        first = false;
    }
    if (reader.complete()) {
        const auto content = reader.release();
        if (content[total] != '\0') std::abort();
    }
    return 0;
}
