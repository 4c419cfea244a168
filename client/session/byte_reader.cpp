// The bounded reader of reply bytes (see byte_reader.h).
#include "client/session/byte_reader.h"

#include <cstring>

namespace zen {

bool ByteReader::take(size_t count, const uint8_t*& at) {
    // Comparing with remaining() avoids the sum offset_ + count, which could wrap for a huge
    // count. It relies on offset_ never exceeding length_. After a failure each later take fails
    // too.
    if (!ok_ || count > remaining()) {
        ok_ = false;
        return false;
    }
    at = data_ + offset_;
    offset_ += count;
    return true;
}

bool ByteReader::seek(size_t offset) {
    // The end itself is a valid position. Seeking never clears an earlier failure: the offset
    // moves, but the answer stays false.
    if (offset > length_) {
        ok_ = false;
        return false;
    }
    offset_ = offset;
    return ok_;
}

bool ByteReader::skip(size_t count) {
    const uint8_t* at = nullptr;
    return take(count, at);
}

bool ByteReader::u8(uint8_t& out) {
    const uint8_t* at = nullptr;
    if (!take(1, at)) {
        return false;
    }
    out = at[0];
    return true;
}

bool ByteReader::u16(uint16_t& out) {
    const uint8_t* at = nullptr;
    if (!take(2, at)) {
        return false;
    }
    // The low byte comes first: the bytes 34 12 give 0x1234.
    out = static_cast<uint16_t>(at[0] | (at[1] << 8));
    return true;
}

bool ByteReader::i16(int16_t& out) {
    uint16_t v = 0;
    if (!u16(v)) {
        return false;
    }
    // Reuses the unsigned read and reinterprets its bits: FF FF gives -1.
    out = static_cast<int16_t>(v);
    return true;
}

bool ByteReader::u32(uint32_t& out) {
    const uint8_t* at = nullptr;
    if (!take(4, at)) {
        return false;
    }
    // Each byte is widened before the shift, since a top byte of 80 or more would not fit a signed
    // int when shifted by 24.
    out = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
          (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
    return true;
}

bool ByteReader::i32(int32_t& out) {
    uint32_t v = 0;
    if (!u32(v)) {
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

bool ByteReader::u16be(uint16_t& out) {
    const uint8_t* at = nullptr;
    if (!take(2, at)) {
        return false;
    }
    out = static_cast<uint16_t>((at[0] << 8) | at[1]);
    return true;
}

bool ByteReader::u32be(uint32_t& out) {
    const uint8_t* at = nullptr;
    if (!take(4, at)) {
        return false;
    }
    out = (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
          (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
    return true;
}

bool ByteReader::bytes(void* out, size_t count) {
    const uint8_t* at = nullptr;
    if (!take(count, at)) {
        return false;
    }
    // An empty reader has a null data pointer, which memcpy must not receive even for zero bytes.
    if (count != 0) {
        std::memcpy(out, at, count);
    }
    return true;
}

bool ByteReader::text(std::string& out, size_t maxChars) {
    out.clear();
    if (!ok_ || offset_ >= length_) {
        ok_ = false;
        return false;
    }
    // The search for the NUL is bounded by both the frame and the caller's maximum.
    const size_t reach = remaining() < maxChars ? remaining() : maxChars;
    const uint8_t* start = data_ + offset_;
    const void* nul = std::memchr(start, 0, reach);
    if (nul != nullptr) {
        const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
        out.assign(reinterpret_cast<const char*>(start), n);
        offset_ += n + 1;
    } else {
        out.assign(reinterpret_cast<const char*>(start), reach);
        offset_ += reach;
        // A text cut at maxChars still has its NUL next; step over it.
        if (offset_ < length_ && data_[offset_] == 0) {
            ++offset_;
        }
    }
    return true;
}

bool ByteReader::u16At(size_t offset, uint16_t& out) const {
    // A temporary reader over the same bytes leaves this one's offset and failure state alone, so
    // the call works even after this reader has failed.
    ByteReader r(data_, length_);
    return r.seek(offset) && r.u16(out);
}

bool ByteReader::i16At(size_t offset, int16_t& out) const {
    ByteReader r(data_, length_);
    return r.seek(offset) && r.i16(out);
}

bool ByteReader::u32At(size_t offset, uint32_t& out) const {
    ByteReader r(data_, length_);
    return r.seek(offset) && r.u32(out);
}

bool ByteReader::i32At(size_t offset, int32_t& out) const {
    ByteReader r(data_, length_);
    return r.seek(offset) && r.i32(out);
}

std::string ByteReader::textAt(size_t offset, size_t maxChars) const {
    std::string out;
    ByteReader r(data_, length_);
    // An offset equal to the length passes seek, so the remaining bytes are checked as well.
    if (r.seek(offset) && r.remaining() > 0) {
        r.text(out, maxChars);
    }
    return out;
}

} // namespace zen
