// Link scrambling and password fields: the shared MT19937 generator, the
// login-packet scramble, the session key stream with the frame XOR, and
// the password-field encoding. See scramble.h and wire_constants.h.
#include "client/session/scramble.h"

#include <cstring>
#include <new>

namespace zen {

namespace {

constexpr uint32_t kMtM = 397;
constexpr uint32_t kMtMatrixA = 0x9908B0DFu;
constexpr uint32_t kMtUpperMask = 0x80000000u;
constexpr uint32_t kMtLowerMask = 0x7FFFFFFFu;

// The process-wide generator and key stream. Both are allocated on first
// use and released by freeScramblers(); all uses run under the library lock.
std::unique_ptr<Mt19937> g_generator;
std::unique_ptr<std::array<uint8_t, kSessionKeySize>> g_keyStream;
// Outlives freeScramblers, which drops only the key stream and the generator. Without a key stream
// xorFrame leaves a frame unchanged, whatever the seed.
uint32_t g_linkSeed = 0;

bool ensureGenerator() {
    if (!g_generator) {
        // The nothrow form turns a failed allocation into a null pointer, which mtSeed reports as
        // -1 and mtNext as 0.
        g_generator.reset(new (std::nothrow) Mt19937());
    }
    return g_generator != nullptr;
}

uint8_t lowByte(uint32_t value) { return static_cast<uint8_t>(value & 0xFFu); }

uint32_t pwRank(uint8_t c) {
    // (c - base) mod size, kept non-negative.
    return (static_cast<uint32_t>(c) + kPwAlphabetSize - kPwAlphabetBase) % kPwAlphabetSize;
}

} // namespace

// --- Mt19937 -------------------------------------------------------------

void Mt19937::seed(uint32_t seed) {
    if (seed == 0) {
        seed = kMtDefaultSeedForZero;
    }
    state_[0] = seed;
    for (uint32_t i = 1; i < kMtStateWords; ++i) {
        state_[i] = state_[i - 1] * kMtSeedMultiplier; // mod 2^32 by unsigned wrap
    }
    index_ = kMtStateWords; // the first draw begins the first generation
}

// One word of the next generation, in place. Words are twisted in order,
// each just before it is drawn, which gives exactly the words of the
// whole-state twist: word k reads words k and k + 1 (k + 1 not yet
// twisted, but for the last word, which reads the new word 0) and word
// k + 397 modulo 624 (not yet twisted below 227, twisted from there on),
// as the whole-state loop does. A run draws a few hundred words of each
// seeding, so it never pays for the rest of the state.
void Mt19937::twistWord(uint32_t k) {
    const uint32_t next = k + 1 < kMtStateWords ? k + 1 : 0;
    const uint32_t far = k + kMtM < kMtStateWords ? k + kMtM : k + kMtM - kMtStateWords;
    const uint32_t y = (state_[k] & kMtUpperMask) | (state_[next] & kMtLowerMask);
    state_[k] = state_[far] ^ (y >> 1) ^ ((y & 1u) ? kMtMatrixA : 0u);
}

uint32_t Mt19937::next() {
    if (!seeded()) {
        seed(kMtDefaultSeedUnseeded);
    }
    if (index_ >= kMtStateWords) {
        index_ = 0; // a new generation begins
    }
    twistWord(index_);
    uint32_t y = state_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

// --- Process-wide generator ---------------------------------------------

int mtSeed(uint32_t seed) {
    if (!ensureGenerator()) {
        return -1;
    }
    g_generator->seed(seed);
    return 0;
}

uint32_t mtNext() {
    if (!ensureGenerator()) {
        // This 0 cannot be told from a real draw. Callers here avoid the question by calling
        // mtSeed first and stopping when it fails.
        return 0;
    }
    return g_generator->next();
}

// --- Login packet --------------------------------------------------------

uint16_t loginPacketSeed(const uint8_t* frame) {
    uint16_t seed = 0;
    for (uint32_t w = 0; w < kHandshakeSeedWordsCount; ++w) {
        const uint32_t at = kHandshakeSeedWordsStart + 2 * w;
        // Bytes 0x34, 0x12 form the word 0x1234. The words lie before the scrambled part, so the
        // receiver can work out the same seed from the frame as it arrives.
        seed ^= static_cast<uint16_t>(frame[at] | (frame[at + 1] << 8));
    }
    return seed;
}

int scrambleLoginPacket(uint8_t* frame, size_t endOffset) {
    if (mtSeed(loginPacketSeed(frame)) != 0) {
        return -1;
    }
    for (size_t i = kHandshakeScrambleStart; i < endOffset; ++i) {
        frame[i] ^= lowByte(mtNext());
    }
    return 0;
}

// --- Session key stream --------------------------------------------------

uint32_t linkSeed() { return g_linkSeed; }
void setLinkSeed(uint32_t seed) { g_linkSeed = seed; }

int buildSessionKey() {
    if (g_linkSeed == 0) {
        return 0;
    }
    if (!g_keyStream) {
        g_keyStream.reset(new (std::nothrow) std::array<uint8_t, kSessionKeySize>());
        if (!g_keyStream) {
            return -1;
        }
    }
    if (mtSeed(g_linkSeed) != 0) {
        return -1;
    }
    // The draws are copied out, so seeding the shared generator again later, as for a login
    // packet, does not disturb the finished stream.
    for (uint32_t i = 0; i < kSessionKeySize; ++i) {
        (*g_keyStream)[i] = lowByte(mtNext());
    }
    return 0;
}

const uint8_t* sessionKeyStream() { return g_keyStream ? g_keyStream->data() : nullptr; }

void xorFrame(uint8_t* frame, size_t length, const uint8_t* key) {
    if (key == nullptr) {
        return;
    }
    if (length < kLengthPrefixSize + kSessionKeySize) {
        for (size_t i = kLengthPrefixSize; i < length; ++i) {
            frame[i] ^= static_cast<uint8_t>(key[i % kSessionKeySize] ^ key[(i - kLengthPrefixSize) % kSessionKeySize]);
        }
        return;
    }
    // Byte i takes key[i % K] ^ key[(i - prefix) % K], which repeats every
    // K bytes: a long frame (a row batch) gets one period of that pad built
    // once and laid over it period by period, eight bytes at a time.
    uint8_t pad[kSessionKeySize];
    for (size_t j = 0; j < kSessionKeySize; ++j) {
        pad[j] = static_cast<uint8_t>(key[j] ^ key[(j + kSessionKeySize - kLengthPrefixSize) % kSessionKeySize]);
    }
    size_t at = kLengthPrefixSize % kSessionKeySize;
    for (size_t i = kLengthPrefixSize; i < length; at = 0) {
        const size_t run = length - i < kSessionKeySize - at ? length - i : kSessionKeySize - at;
        size_t k = 0;
        for (; k + sizeof(uint64_t) <= run; k += sizeof(uint64_t)) {
            uint64_t bytes = 0;
            uint64_t mask = 0;
            std::memcpy(&bytes, frame + i + k, sizeof bytes);
            std::memcpy(&mask, pad + at + k, sizeof mask);
            bytes ^= mask;
            std::memcpy(frame + i + k, &bytes, sizeof bytes);
        }
        for (; k < run; ++k) {
            frame[i + k] ^= pad[at + k];
        }
        i += run;
    }
}

void xorFrame(uint8_t* frame, size_t length) { xorFrame(frame, length, sessionKeyStream()); }

void freeScramblers() {
    g_keyStream.reset();
    g_generator.reset();
}

// --- Password fields -----------------------------------------------------

uint8_t* encodePasswordField(std::string_view text, uint8_t* out, size_t width) {
    const size_t n = text.size() < width ? text.size() : width;
    // An empty text becomes a field of blanks. Leaving here also keeps count above 0 for the k %
    // count in the padding loop.
    if (n == 0) {
        std::memset(out, ' ', width);
        out[width] = 0;
        return out;
    }
    const size_t count = n;
    const std::string_view source = text.substr(0, count);
    std::string encoded(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        uint32_t s = pwRank(static_cast<uint8_t>(source[i]));
        if (i > 0) {
            // The remainder by i always names an earlier character, which is why position 0 has no
            // partner. The plain character is added, not its encoded form.
            const size_t partner = (i * kPwPartnerMul + count) % i;
            s += pwRank(static_cast<uint8_t>(source[partner]));
        }
        s += (kPwPosMul * static_cast<uint32_t>(i + 1) + kPwLenMul * static_cast<uint32_t>(count)) % kPwAlphabetSize;
        if (i % 3 == 2) {
            s += kPwThirdAdjust;
        }
        encoded[i] = static_cast<char>(kPwAlphabetBase + s % kPwAlphabetSize);
    }
    const size_t padding = width - count;
    for (size_t k = 0; k < padding; ++k) {
        // The padding is computed from the encoded text, repeating it when it is shorter than the
        // padding. A 0 becomes 1 so that no NUL ends the field early.
        uint8_t pad = static_cast<uint8_t>((static_cast<uint8_t>(encoded[k % count]) * kPwPadMul + k * kPwPadStep + count) & kPwPadMask);
        out[k] = pad == 0 ? 1 : pad;
    }
    // Pairs (e0,e1), (e2,e3), ...: the first of each pair from the end of the
    // field backwards, the second from the start of the data part forwards.
    size_t back = width;
    // With width 8 and count 5 the padding fills 0 to 2, then e0 goes to 7, e1 to 3, e2 to 6, e3
    // to 4 and e4 to 5. The two cursors fill the data part exactly and never overlap.
    size_t front = padding;
    for (size_t i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            out[--back] = static_cast<uint8_t>(encoded[i]);
        } else {
            out[front++] = static_cast<uint8_t>(encoded[i]);
        }
    }
    out[width] = 0;
    return out;
}

char* encodePasswordField(char* buffer, size_t width) {
    const void* end = std::memchr(buffer, 0, width + 1);
    const size_t len = end ? static_cast<size_t>(static_cast<const char*>(end) - buffer) : width;
    // The text is copied out first because encoding writes over the buffer it came from.
    const std::string text(buffer, len);
    encodePasswordField(text, reinterpret_cast<uint8_t*>(buffer), width);
    return buffer;
}

} // namespace zen
