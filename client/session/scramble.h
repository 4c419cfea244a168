// Link scrambling and password fields.
//
// One MT19937 generator (seeded the way its 1998 publication seeds it) is
// shared by three transformations: the login packet inside the handshake
// request is XORed with draws of a generator seeded from the packet's own
// header; after the handshake every frame in both directions is XORed with
// a 256-byte key stream derived from the server's link seed; and password
// texts travel in fixed-width encoded fields. The server applies the same
// transformations, so every constant they use lives in wire_constants.h.
//
// The process-wide generator and key stream are used only under the
// library lock; the keep-alive frame never touches them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/session/wire_constants.h"

namespace zen {

// MT19937 with the 1998 seeding: state[0] = seed, state[i] =
// state[i-1] * 69069 mod 2^32; the draws after seeding give the words of
// the standard whole-state twist, each word twisted as it is drawn. Seed 0
// is replaced by kMtDefaultSeedForZero; a draw before any seeding first
// seeds with kMtDefaultSeedUnseeded.
class Mt19937 {
public:
    void seed(uint32_t seed);
    uint32_t next();
    bool seeded() const { return index_ <= kMtStateWords; }
    // The raw state words: after seed() the seeded words; once drawing has
    // begun, words below the next draw's index belong to the current
    // generation and the others to the one before (words are twisted as
    // they are drawn).
    const std::array<uint32_t, kMtStateWords>& state() const { return state_; }

private:
    void twistWord(uint32_t k);

    std::array<uint32_t, kMtStateWords> state_{};
    // kMtStateWords + 1 marks a generator that was never seeded.
    uint32_t index_ = kMtStateWords + 1;
};

// --- The process-wide generator -------------------------------------------

// Seeds the shared generator (allocating its state on first use).
// Answers 0, or -1 when the state could not be allocated.
int mtSeed(uint32_t seed);
// The next draw of the shared generator; seeds it with the unseeded
// default first when needed. Answers 0 when the state cannot be allocated.
uint32_t mtNext();

// --- Login packet --------------------------------------------------------

// The seed of the login-packet scramble: the XOR of the ten little-endian
// 16-bit words at bytes 2 to 21 of a handshake frame (at least 22 bytes).
uint16_t loginPacketSeed(const uint8_t* frame);
// XORs bytes 22 .. endOffset-1 of the handshake frame with the low bytes of
// successive draws of the shared generator seeded with loginPacketSeed.
// Answers 0, or -1 (nothing changed) when the generator state could not be
// allocated.
int scrambleLoginPacket(uint8_t* frame, size_t endOffset);

// --- Session key stream --------------------------------------------------

// The session's link seed (0: frames travel plain). Set by the handshake.
uint32_t linkSeed();
void setLinkSeed(uint32_t seed);
// Builds the 256-byte key stream from the link seed: byte i is the low byte
// of draw i + 1. Does nothing when the link seed is 0. Answers 0, or -1
// when the key stream or the generator state could not be allocated.
int buildSessionKey();
// The key stream, or null when none is built.
const uint8_t* sessionKeyStream();
// For i = 4 .. length-1: frame[i] ^= key[i mod 256] ^ key[(i-4) mod 256].
// Applying it twice restores the frame; the length prefix never changes.
void xorFrame(uint8_t* frame, size_t length, const uint8_t* key);
void xorFrame(uint8_t* frame, size_t length);
// Releases the key stream and the generator state.
void freeScramblers();

// --- Password fields -----------------------------------------------------

// Encodes text (at most width bytes; a longer text is cut to width) into
// exactly width bytes followed by a NUL in out, which must hold width + 1
// bytes. See wire_constants.h for the formula. Answers out.
uint8_t* encodePasswordField(std::string_view text, uint8_t* out, size_t width);
// Encodes in place: buffer holds a NUL-terminated text and has room for
// width + 1 bytes.
char* encodePasswordField(char* buffer, size_t width);

} // namespace zen
