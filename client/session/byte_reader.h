// The bounded reader through which every byte of a reply is read.
//
// A reader covers one received frame (data, length). Every read names how
// many bytes it takes and is checked against what remains; a read that
// would pass the end takes nothing, answers false and leaves the reader
// failed (ok() false), so a sequence of reads can be checked once at its
// end. Texts are read up to their NUL but never past the end of the frame
// and never beyond a caller's maximum. Integers are little-endian unless
// the name says big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zen {

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const uint8_t* data, size_t length) : data_(data), length_(data ? length : 0) {}

    size_t offset() const { return offset_; }
    size_t length() const { return length_; }
    size_t remaining() const { return length_ - offset_; }
    bool ok() const { return ok_; }

    // Moves to an absolute offset (at most the length).
    bool seek(size_t offset);
    bool skip(size_t count);

    bool u8(uint8_t& out);
    bool u16(uint16_t& out);
    bool i16(int16_t& out);
    bool u32(uint32_t& out);
    bool i32(int32_t& out);
    bool u16be(uint16_t& out);
    bool u32be(uint32_t& out);
    bool bytes(void* out, size_t count);

    // Reads a NUL-terminated text of at most maxChars characters: the text
    // ends at its NUL, at maxChars or at the end of the frame, whichever
    // comes first. The reader moves past the NUL when one was found within
    // reach, else to where the text stopped. Fails only at the very end.
    bool text(std::string& out, size_t maxChars);

    // Reads at an absolute offset without moving; false when out of range.
    bool u16At(size_t offset, uint16_t& out) const;
    bool i16At(size_t offset, int16_t& out) const;
    bool u32At(size_t offset, uint32_t& out) const;
    bool i32At(size_t offset, int32_t& out) const;
    // A text at an absolute offset, bounded like text(); empty when the
    // offset is at or beyond the end.
    std::string textAt(size_t offset, size_t maxChars) const;

private:
    bool take(size_t count, const uint8_t*& at);

    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
    size_t offset_ = 0;
    bool ok_ = true;
};

} // namespace zen
