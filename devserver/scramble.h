// The local server's side of the link scrambling and of the password
// fields: its own MT19937 generator, the login-packet unscramble, the
// session key stream, the frame XOR, and the reading of a password field.
//
// These mirror what the client does to the traffic; the server derives the
// same values from the same inputs but shares no code with the client, only
// the constants of client/session/wire_constants.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/session/wire_constants.h"

namespace devsrv {

// MT19937, the 32-bit Mersenne Twister with the standard twist and
// tempering, seeded as in its first publication: word 0 is the seed, each
// further word the previous one times 69069 (mod 2^32). Seed 0 is replaced
// by the protocol's fixed default seed; a draw before any seeding seeds
// with the second fixed default seed first.
class Mt19937 {
public:
    void seed(uint32_t seed);
    uint32_t next();
    // The least significant 8 bits of the next draw.
    uint8_t nextByte() { return uint8_t(next() & 0xFFu); }

private:
    void twist();
    std::array<uint32_t, zen::kMtStateWords> state_{};
    uint32_t index_ = 0;
    bool seeded_ = false;
};

// The seed of the login-packet scramble: the XOR of the ten little-endian
// 16-bit words at bytes 2 to 21 of the handshake frame. The frame must hold
// at least 22 bytes.
uint16_t loginPacketSeed(const uint8_t* frame);

// XORs bytes [begin, end) of the handshake frame with the low bytes of the
// draws of a generator seeded with loginPacketSeed(frame); applying it to
// the scrambled packet gives the plain packet back.
void xorLoginPacket(uint8_t* frame, size_t begin, size_t end);

// The 256-byte key stream of a session: byte i is the low byte of the
// (i + 1)-th draw after seeding with the link seed.
using SessionKey = std::array<uint8_t, zen::kSessionKeySize>;
SessionKey buildSessionKey(uint32_t linkSeed);

// XORs bytes 4 to length - 1 of a frame: byte i with key[i mod 256] ^
// key[(i - 4) mod 256]. Its own inverse; the length prefix stays plain.
void xorFrame(const SessionKey& key, uint8_t* frame, size_t length);

// Reads a password field of the given width (the bytes before its NUL):
// the text the client encoded, or nullopt when the bytes cannot be such a
// field. A field of blanks reads as the empty text.
std::optional<std::string> decodePasswordField(const uint8_t* field, size_t width);

// Splits a password as the client does before it sends it: when the text
// ends with ']' and holds a '[' before it, the password part is the text
// before the last such '[' and the extra part the text between it and the
// final ']'; otherwise the whole text is the password part and the extra
// part is empty. Nothing is cut here.
struct PasswordParts {
    std::string part;
    std::string extra;
};
PasswordParts splitBracketSuffix(std::string_view password);

// Compares two texts in a time that does not depend on where they differ,
// nor on their lengths while both are within kConstantCompareWidth bytes
// (every password and user name this server takes).
inline constexpr size_t kConstantCompareWidth = 64;
bool equalConstantTime(std::string_view a, std::string_view b);

} // namespace devsrv
