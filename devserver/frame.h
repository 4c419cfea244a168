// The local server's frame codec: reading whole frames from a connection,
// a bounded reader over the bytes of a received frame, and a writer that
// builds a reply frame.
//
// The server writes this codec itself and shares nothing with the client's
// but the constants of client/session/wire_constants.h, so that a mistake in
// either is caught by the other. Frames on the wire:
//   - the handshake request: a u16 big-endian total length, then the header
//     fields two bytes earlier than in a normal frame;
//   - every other request and every reply: a u32 big-endian total length,
//     then the 22-byte header (little-endian fields), then the payload;
//   - the keep-alive: the bare length prefix with the value 4.
// Every read of received bytes goes through FrameReader, which checks each
// offset against the received length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/socket.h"

namespace devsrv {

using Bytes = std::vector<uint8_t>;

// The header of a requestFrame (zen::kHeaderSize).
inline constexpr uint32_t kFrameHeaderSize = 22;

// A read-only view of one received frame. Offsets count from the first
// byte of the frame, the length prefix included. Every getter answers
// false, and leaves its output alone, when the field does not lie wholly
// inside the frame.
class FrameReader {
public:
    FrameReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit FrameReader(const Bytes& frame) : data_(frame.data()), size_(frame.size()) {}

    size_t size() const { return size_; }
    bool u8(size_t off, uint8_t& out) const;
    bool u16le(size_t off, uint16_t& out) const;
    bool i16le(size_t off, int16_t& out) const;
    bool u32le(size_t off, uint32_t& out) const;
    bool i32le(size_t off, int32_t& out) const;
    // Copies len bytes starting at off.
    bool bytes(size_t off, size_t len, uint8_t* out) const;
    // A NUL-terminated text starting at off whose NUL lies inside the frame
    // and at most maxLen bytes after off; next is the offset after the NUL.
    bool cstring(size_t off, size_t maxLen, std::string& out, size_t& next) const;

private:
    bool has(size_t off, size_t len) const { return off <= size_ && len <= size_ - off; }
    const uint8_t* data_;
    size_t size_;
};

// Builds one reply frame: the 22-byte header zeroed, fields set by offset,
// payload appended. finish() writes the big-endian total length.
class FrameWriter {
public:
    FrameWriter();
    void setU16(size_t off, uint16_t value);
    void setI16(size_t off, int16_t value) { setU16(off, uint16_t(value)); }
    void setU32(size_t off, uint32_t value);
    void setI32(size_t off, int32_t value) { setU32(off, uint32_t(value)); }
    void appendU16(uint16_t value);
    void appendI16(int16_t value) { appendU16(uint16_t(value)); }
    void appendU32(uint32_t value);
    void appendI32(int32_t value) { appendU32(uint32_t(value)); }
    void appendBytes(const uint8_t* data, size_t len);
    // The text, cut to maxLen bytes, and a NUL.
    void appendText(std::string_view text, size_t maxLen);
    size_t size() const { return frame_.size(); }
    // Writes the total length at bytes 0-3 and hands the frame over.
    Bytes finish();

private:
    void grow(size_t end);
    Bytes frame_;
};

// Big-endian helpers for length prefixes.
void putU32be(uint8_t* at, uint32_t value);
uint32_t getU32be(const uint8_t* at);
uint16_t getU16be(const uint8_t* at);

// The bytes a connection brings, read in as many as have come (up to the
// room of its buffer) per receive, so that a frame the client sent at once
// costs one receive, its length prefix included; a frame larger than the
// buffer is received straight into its place. Only the frame readers
// below take bytes from it; it lives as long as its session.
class FrameInput {
public:
    explicit FrameInput(plat::os::Socket& conn) : conn_(conn) {}
    FrameInput(const FrameInput&) = delete;
    FrameInput& operator=(const FrameInput&) = delete;

    // Exactly len bytes into out; false on end of stream or a receive
    // failure before they all came.
    bool take(uint8_t* out, size_t len);

    static constexpr size_t kBufferSize = 4096;

private:
    plat::os::Socket& conn_;
    size_t at_ = 0;  // the next byte not yet taken
    size_t end_ = 0; // the end of what was received
    uint8_t buffer_[kBufferSize];
};

// What readFrame() found on the connection.
enum class FrameStatus {
    Frame,     // a whole request frame is in the buffer
    KeepAlive, // the bare 4-byte keep-alive frame
    Closed,    // end of stream or a receive failure
    TooLarge,  // announced length above the message limit (nothing allocated for it)
    TooShort,  // announced length above 4 but below minLength
};

// Reads one requestFrame: the 4-byte length prefix, then the rest. On Frame
// the buffer holds the whole frame, length prefix included, exactly as
// received (still scrambled). announced is set whenever the prefix was read.
// minLength is the shortest frame taken: the 22-byte header, or the 8-byte
// continuation frame while a memo is being read.
FrameStatus readFrame(FrameInput& in, uint32_t messageLimit, Bytes& frame, uint32_t& announced,
                      uint32_t minLength = kFrameHeaderSize);

// Reads the handshake's shortFrame: the 2-byte length prefix, then the
// rest. False on end of stream, a receive failure, or a length below the
// handshake header or above maxLength (nothing allocated for it then).
bool readShortFrame(FrameInput& in, Bytes& frame, uint32_t maxLength);

} // namespace devsrv
