// The local server's link scrambling and password-field reading (see
// scramble.h). The generator and the formulas follow the constants of
// client/session/wire_constants.h.
#include "devserver/scramble.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace devsrv {

namespace {

constexpr uint32_t kMtShift = 397; // the standard MT19937 middle distance
constexpr uint32_t kMtMatrix = 0x9908B0DFu;
constexpr uint32_t kMtUpper = 0x80000000u;
constexpr uint32_t kMtLower = 0x7FFFFFFFu;

} // namespace

void Mt19937::seed(uint32_t seed) {
    // Each further word is a multiple of the one before, so a zero seed would leave the whole
    // state zero, and every draw with it.
    if (seed == 0)
        seed = zen::kMtDefaultSeedForZero;
    state_[0] = seed;
    for (uint32_t i = 1; i < zen::kMtStateWords; ++i)
        state_[i] = state_[i - 1] * zen::kMtSeedMultiplier; // mod 2^32 by unsigned wrap
    index_ = zen::kMtStateWords; // the first draw regenerates the state
    seeded_ = true;
}

void Mt19937::twist() {
    constexpr uint32_t n = zen::kMtStateWords;
    static_assert(kMtShift < n);
    // Word k from words k, k + 1 and k + kMtShift, taken round the state:
    // the three stretches where those indexes wrap differently, without a
    // remainder per word.
    auto mix = [this](uint32_t k, uint32_t next, uint32_t far) {
        const uint32_t y = (state_[k] & kMtUpper) | (state_[next] & kMtLower);
        state_[k] = state_[far] ^ (y >> 1) ^ ((y & 1u) ? kMtMatrix : 0u);
    };
    uint32_t k = 0;
    for (; k < n - kMtShift; ++k)
        mix(k, k + 1, k + kMtShift);
    for (; k < n - 1; ++k)
        mix(k, k + 1, k + kMtShift - n);
    mix(n - 1, 0, kMtShift - 1);
    index_ = 0;
}

uint32_t Mt19937::next() {
    if (!seeded_)
        seed(zen::kMtDefaultSeedUnseeded);
    if (index_ >= zen::kMtStateWords)
        twist();
    // The shifts and masks change only the copy that is returned; the state word stays as it is
    // for the next twist.
    uint32_t y = state_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

uint16_t loginPacketSeed(const uint8_t* frame) {
    uint16_t seed = 0;
    for (uint32_t w = 0; w < zen::kHandshakeSeedWordsCount; ++w) {
        size_t off = zen::kHandshakeSeedWordsStart + 2 * w;
        seed ^= uint16_t(frame[off] | (frame[off + 1] << 8));
    }
    return seed;
}

void xorLoginPacket(uint8_t* frame, size_t begin, size_t end) {
    Mt19937 mt;
    // The seed is read before any byte changes. Applying this twice restores the frame only if the
    // range leaves the seed words alone and starts at the same begin, since the first draw belongs
    // to that byte.
    mt.seed(loginPacketSeed(frame));
    for (size_t i = begin; i < end; ++i)
        frame[i] ^= mt.nextByte();
}

SessionKey buildSessionKey(uint32_t linkSeed) {
    Mt19937 mt;
    mt.seed(linkSeed);
    SessionKey key{};
    for (auto& b : key)
        b = mt.nextByte();
    return key;
}

void xorFrame(const SessionKey& key, uint8_t* frame, size_t length) {
    constexpr size_t kKey = zen::kSessionKeySize;
    constexpr size_t kPrefix = zen::kLengthPrefixSize;
    if (length < kPrefix + kKey) {
        for (size_t i = kPrefix; i < length; ++i)
            frame[i] ^= key[i % kKey] ^ key[(i - kPrefix) % kKey];
        return;
    }
    // The pad of byte i repeats every kKey bytes: a long frame (a row
    // batch) is scrambled with one period of it, built once, eight bytes
    // at a time.
    SessionKey pad;
    for (size_t j = 0; j < kKey; ++j)
        pad[j] = uint8_t(key[j] ^ key[(j + kKey - kPrefix) % kKey]);
    for (size_t i = kPrefix, at = kPrefix % kKey; i < length; at = 0) {
        const size_t run = std::min(length - i, kKey - at);
        size_t k = 0;
        for (; k + sizeof(uint64_t) <= run; k += sizeof(uint64_t)) {
            uint64_t bytes = 0, mask = 0;
            std::memcpy(&bytes, frame + i + k, sizeof bytes);
            std::memcpy(&mask, pad.data() + at + k, sizeof mask);
            bytes ^= mask;
            std::memcpy(frame + i + k, &bytes, sizeof bytes);
        }
        for (; k < run; ++k)
            frame[i + k] ^= pad[at + k];
        i += run;
    }
}

// ---- password field ----

namespace {

uint32_t pwPositionValue(uint32_t i, uint32_t n) {
    return (zen::kPwPosMul * (i + 1) + zen::kPwLenMul * n) % zen::kPwAlphabetSize;
}

uint32_t pwAdjust(uint32_t i) { return i % 3 == 2 ? zen::kPwThirdAdjust : 0; }

// The partner of position i > 0 (always an earlier position, 0 included);
// position 0 has none.
uint32_t pwPartner(uint32_t i, uint32_t n) { return (i * zen::kPwPartnerMul + n) % i; }

// Computes the padding byte from the encoded characters, taken in rotation, so n must not be 0.
// Zero is replaced by 1, which lets the reader refuse any zero byte.
uint8_t pwPadding(uint32_t k, uint32_t n, const std::vector<uint8_t>& encoded) {
    uint32_t v = (uint32_t(encoded[k % n]) * zen::kPwPadMul + k * zen::kPwPadStep + n) & zen::kPwPadMask;
    return uint8_t(v == 0 ? 1 : v);
}

} // namespace

// Works backwards through the encoding: count the padding, put the characters back in order, check
// the padding against them, then take off what was added to each character.
std::optional<std::string> decodePasswordField(const uint8_t* field, size_t width) {
    bool allBlank = true;
    size_t low = 0;
    for (size_t k = 0; k < width; ++k) {
        if (field[k] != ' ')
            allBlank = false;
        if (field[k] < zen::kPwAlphabetBase)
            ++low;
    }
    // A width of 0 also ends here, with the empty text.
    if (allBlank)
        return std::string();
    const uint32_t w = uint32_t(width);
    const uint32_t n = uint32_t(width - low);
    if (n == 0)
        return std::nullopt;
    // The padding comes first, then the n encoded characters.
    for (uint32_t k = 0; k < w; ++k) {
        bool isPadding = field[k] < zen::kPwAlphabetBase;
        if (isPadding != (k < w - n) || field[k] == 0)
            return std::nullopt;
    }
    // Undo the placement: pair j's first at w-1-j, its second at w-n+j.
    std::vector<uint8_t> encoded(n);
    // With w = 8 and n = 5, characters 0 to 4 come from bytes 7, 3, 6, 4 and 5: the even ones from
    // the end inwards, the odd ones from the first byte behind the padding.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t j = i / 2;
        encoded[i] = (i % 2 == 0) ? field[w - 1 - j] : field[w - n + j];
    }
    for (uint32_t k = 0; k < w - n; ++k) {
        if (field[k] != pwPadding(k, n, encoded))
            return std::nullopt;
    }
    std::vector<uint32_t> r(n);
    std::string text(n, '\0');
    for (uint32_t i = 0; i < n; ++i) {
        // The partner is an earlier position, so its decoded value is already in r. The loop must
        // therefore run upwards.
        uint32_t add = (i > 0 ? r[pwPartner(i, n)] : 0) + pwPositionValue(i, n) + pwAdjust(i);
        uint32_t s = uint32_t(encoded[i]) - zen::kPwAlphabetBase; // 0..223
        // Adding multiples of the alphabet size keeps the unsigned difference from wrapping below
        // zero. With a size of 224, s = 10 and a remainder of 30 give 652 mod 224 = 204.
        r[i] = (s + zen::kPwAlphabetSize * 3 - add % zen::kPwAlphabetSize) % zen::kPwAlphabetSize;
        text[i] = char(uint8_t(zen::kPwAlphabetBase + r[i]));
    }
    return text;
}

PasswordParts splitBracketSuffix(std::string_view password) {
    if (!password.empty() && password.back() == ']') {
        // Searches from the end, so only the last pair is split off: "ab[c]d[e]" gives "ab[c]d"
        // and "e". The length leaves out both brackets, and "x[]" gives an empty extra part.
        size_t open = password.rfind('[', password.size() - 1);
        if (open != std::string_view::npos) {
            return {std::string(password.substr(0, open)),
                    std::string(password.substr(open + 1, password.size() - open - 2))};
        }
    }
    return {std::string(password), std::string()};
}

bool equalConstantTime(std::string_view a, std::string_view b) {
    // The same work whatever the lengths and wherever they differ: every
    // byte position up to the longer text (at least kConstantCompareWidth)
    // is compared, a position past a text's end as 0, and the lengths are
    // folded in.
    const size_t width = std::max({a.size(), b.size(), kConstantCompareWidth});
    size_t diff = a.size() ^ b.size();
    for (size_t i = 0; i < width; ++i) {
        const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= size_t(ca ^ cb);
    }
    return diff == 0;
}

} // namespace devsrv
