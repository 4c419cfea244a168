// The local server's frame codec (see frame.h).
#include "devserver/frame.h"

#include <algorithm>
#include <cstring>

#include "client/session/wire_constants.h"

namespace devsrv {

// ---- FrameReader ----

bool FrameReader::u8(size_t off, uint8_t& out) const {
    if (!has(off, 1))
        return false;
    out = data_[off];
    return true;
}

bool FrameReader::u16le(size_t off, uint16_t& out) const {
    if (!has(off, 2))
        return false;
    // The low byte comes first: the bytes 34 12 (hex) give 0x1234.
    out = uint16_t(data_[off] | (data_[off + 1] << 8));
    return true;
}

bool FrameReader::i16le(size_t off, int16_t& out) const {
    uint16_t v = 0;
    if (!u16le(off, v))
        return false;
    // The same 16 bits taken as signed: FF FF gives -1.
    out = int16_t(v);
    return true;
}

bool FrameReader::u32le(size_t off, uint32_t& out) const {
    if (!has(off, 4))
        return false;
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    out = uint32_t(data_[off]) | (uint32_t(data_[off + 1]) << 8) | (uint32_t(data_[off + 2]) << 16) |
          (uint32_t(data_[off + 3]) << 24);
    return true;
}

bool FrameReader::i32le(size_t off, int32_t& out) const {
    uint32_t v = 0;
    if (!u32le(off, v))
        return false;
    out = int32_t(v);
    return true;
}

bool FrameReader::bytes(size_t off, size_t len, uint8_t* out) const {
    if (!has(off, len))
        return false;
    // memcpy wants valid pointers even for no bytes, so an empty read skips it.
    if (len > 0)
        std::memcpy(out, data_ + off, len);
    return true;
}

bool FrameReader::cstring(size_t off, size_t maxLen, std::string& out, size_t& next) const {
    if (off >= size_)
        return false;
    // The check above keeps this subtraction from wrapping. maxLen does not count the NUL, so one
    // more byte is searched: with maxLen 3, "abc" and its NUL pass, while "abcd" is refused, not
    // shortened.
    size_t limit = size_ - off; // bytes available, the NUL included
    if (limit > maxLen + 1)
        limit = maxLen + 1;
    const void* nul = std::memchr(data_ + off, 0, limit);
    if (!nul)
        return false;
    size_t len = size_t(static_cast<const uint8_t*>(nul) - (data_ + off));
    out.assign(reinterpret_cast<const char*>(data_ + off), len);
    next = off + len + 1;
    return true;
}

// ---- FrameWriter ----

FrameWriter::FrameWriter() : frame_(zen::kHeaderSize, 0) {}

// Only ever enlarges, filling with zeros, so a setter can write a field inside the frame without
// cutting off what follows it.
void FrameWriter::grow(size_t end) {
    if (frame_.size() < end)
        frame_.resize(end, 0);
}

void FrameWriter::setU16(size_t off, uint16_t value) {
    grow(off + 2);
    frame_[off] = uint8_t(value);
    frame_[off + 1] = uint8_t(value >> 8);
}

void FrameWriter::setU32(size_t off, uint32_t value) {
    grow(off + 4);
    for (int i = 0; i < 4; ++i)
        frame_[off + i] = uint8_t(value >> (8 * i));
}

// Setting a field at the current end makes the frame grow by just its size.
void FrameWriter::appendU16(uint16_t value) { setU16(frame_.size(), value); }

void FrameWriter::appendU32(uint32_t value) { setU32(frame_.size(), value); }

void FrameWriter::appendBytes(const uint8_t* data, size_t len) {
    frame_.insert(frame_.end(), data, data + len);
}

void FrameWriter::appendText(std::string_view text, size_t maxLen) {
    // Text that is too long is cut silently; the NUL comes on top, so up to maxLen + 1 bytes are
    // added.
    if (text.size() > maxLen)
        text = text.substr(0, maxLen);
    frame_.insert(frame_.end(), text.begin(), text.end());
    frame_.push_back(0);
}

Bytes FrameWriter::finish() {
    // The length is known only now. It counts the whole frame, header included, and goes high byte
    // first, unlike the fields of setU16 and setU32. The buffer is then moved out, so a writer
    // serves for one frame.
    putU32be(frame_.data(), uint32_t(frame_.size()));
    return std::move(frame_);
}

// ---- length prefixes ----

void putU32be(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

uint32_t getU32be(const uint8_t* at) {
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]);
}

uint16_t getU16be(const uint8_t* at) { return uint16_t((at[0] << 8) | at[1]); }

// ---- reading frames ----

bool FrameInput::take(uint8_t* out, size_t len) {
    for (;;) {
        const size_t ready = std::min(len, end_ - at_);
        if (ready > 0) {
            std::memcpy(out, buffer_ + at_, ready);
            at_ += ready;
            out += ready;
            len -= ready;
        }
        if (len == 0)
            return true;
        // The buffer is empty here.
        at_ = end_ = 0;
        if (len >= kBufferSize)
            return conn_.recvAll(out, len);
        const long got = conn_.recvSome(buffer_, kBufferSize);
        if (got <= 0)
            return false;
        end_ = size_t(got);
    }
}

FrameStatus readFrame(FrameInput& in, uint32_t messageLimit, Bytes& frame, uint32_t& announced,
                      uint32_t minLength) {
    static_assert(kFrameHeaderSize == zen::kHeaderSize);
    uint8_t prefix[zen::kLengthPrefixSize];
    if (!in.take(prefix, sizeof prefix))
        return FrameStatus::Closed;
    announced = getU32be(prefix);
    if (announced == zen::kKeepAliveFrameLength)
        return FrameStatus::KeepAlive;
    if (announced > messageLimit)
        return FrameStatus::TooLarge;
    if (announced < std::max(minLength, zen::kLengthPrefixSize + 1))
        return FrameStatus::TooShort;
    frame.resize(announced);
    std::memcpy(frame.data(), prefix, sizeof prefix);
    if (!in.take(frame.data() + sizeof prefix, announced - sizeof prefix))
        return FrameStatus::Closed;
    return FrameStatus::Frame;
}

bool readShortFrame(FrameInput& in, Bytes& frame, uint32_t maxLength) {
    uint8_t prefix[zen::kShortLengthPrefixSize];
    if (!in.take(prefix, sizeof prefix))
        return false;
    uint16_t length = getU16be(prefix);
    if (length < zen::kShortOffPayload || length > maxLength)
        return false;
    frame.resize(length);
    std::memcpy(frame.data(), prefix, sizeof prefix);
    return in.take(frame.data() + sizeof prefix, length - sizeof prefix);
}

} // namespace devsrv
