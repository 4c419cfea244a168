// The table of named functions that the runtime looks names up in.
//
// Names are matched ASCII case-insensitively with every character
// significant: "ZenIsConnected", "ZENISCONNECTED" and "zenisconnected" are
// one name, a letter outside ASCII is matched only as it is. The first
// function added under a name keeps it; a later add of the same name
// changes nothing and answers false.
//
// A run adds a few hundred names at its start and looks up a handful, so
// adding is what must be cheap: the table copies each name once, upper-cased,
// into one growing block of text, and keeps an open-addressed hash index over the
// entries (no allocation per name, no string compare per add but for names
// whose hash collides). The table owns its copies: a caller's name may go
// away after the add.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace plat {

template <typename Value>
class SymbolTable;

namespace detail {

// ASCII upper case of the eight bytes of a word at once; every byte that is
// not an ASCII lower-case letter stays as it is. Per byte b, with h its low
// seven bits: h + 0x1F reaches 0x80 from 'a' on, h + 0x05 from '{' on (no
// sum carries into the next byte), and a byte with its top bit set is no
// letter; the letters lose 0x20.
inline uint64_t foldAsciiWord(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kTops = 0x8080808080808080ull;
    const uint64_t low = w & ~kTops;
    const uint64_t fromA = low + kOnes * (0x80 - 'a');
    const uint64_t fromBrace = low + kOnes * (0x80 - 'z' - 1);
    const uint64_t letters = fromA & ~fromBrace & ~w & kTops;
    return w ^ (letters >> 2);
}

// Writes the upper-cased name to out (name.size() bytes) and answers the
// hash of the upper-cased bytes, taken a word at a time (FNV-1a's prime
// over 64-bit words, folded to 32 bits).
inline uint32_t foldAndHash(std::string_view name, char* out) {
    uint64_t h = 0xcbf29ce484222325ull;
    size_t k = 0;
    for (; k + 8 <= name.size(); k += 8) {
        uint64_t w;
        std::memcpy(&w, name.data() + k, 8);
        w = foldAsciiWord(w);
        std::memcpy(out + k, &w, 8);
        h = (h ^ w) * 0x100000001b3ull;
    }
    if (k < name.size()) {
        // The last one to seven bytes, byte j of them at bits 8j.
        const size_t tail = name.size() - k;
        uint64_t w = 0;
        for (size_t j = 0; j < tail; ++j) w |= uint64_t{static_cast<unsigned char>(name[k + j])} << (8 * j);
        w = foldAsciiWord(w);
        for (size_t j = 0; j < tail; ++j) out[k + j] = static_cast<char>(static_cast<unsigned char>(w >> (8 * j)));
        h = (h ^ w) * 0x100000001b3ull;
    }
    h ^= name.size();
    return static_cast<uint32_t>(h ^ (h >> 32));
}

} // namespace detail

// Value is a small copyable type (a function pointer, say); find() answers
// a value-initialised Value for an unknown name.
template <typename Value>
class SymbolTable {
public:
    // Makes room for about count names in all, without growing the index
    // on the way there.
    void reserve(size_t count, size_t nameBytes) {
        entries_.reserve(count);
        if (nameBytes > textCapacity_) growText(nameBytes);
        if (count * 2 > slots_.size()) rehash(slotCountFor(count));
    }

    // Adds value under name unless the name is known. True when added.
    bool add(std::string_view name, Value value) {
        if ((entries_.size() + 1) * 2 > slots_.size()) rehash(slotCountFor(entries_.size() + 1));
        // The name goes upper-cased past the end of the text, hashed on the
        // way; it becomes part of the text when it is a new name.
        if (name.size() > textCapacity_ - textSize_) growText(textSize_ + name.size());
        const size_t offset = textSize_;
        char* out = text_.get() + offset;
        const uint32_t hash = detail::foldAndHash(name, out);
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint32_t slot = slots_[i];
            if (slot == kEmptySlot) {
                entries_.push_back(Entry{hash, offset, name.size(), value});
                slots_[i] = static_cast<uint32_t>(entries_.size());
                textSize_ += name.size();
                return true;
            }
            const Entry& e = entries_[slot - 1];
            if (e.hash == hash && e.length == name.size() &&
                std::equal(out, out + name.size(), text_.get() + e.offset)) {
                return false;
            }
        }
    }

    Value find(std::string_view name) const {
        if (slots_.empty()) return Value{};
        char shortName[64];
        std::unique_ptr<char[]> longName;
        char* folded = shortName;
        if (name.size() > sizeof shortName) {
            longName.reset(new char[name.size()]);
            folded = longName.get();
        }
        const uint32_t hash = detail::foldAndHash(name, folded);
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint32_t slot = slots_[i];
            if (slot == kEmptySlot) return Value{};
            const Entry& e = entries_[slot - 1];
            if (e.hash == hash && e.length == name.size() &&
                std::equal(folded, folded + name.size(), text_.get() + e.offset)) {
                return e.value;
            }
        }
    }

    size_t size() const { return entries_.size(); }

    // Forgets every name; keeps the memory for the next fill.
    void clear() {
        entries_.clear();
        textSize_ = 0;
        std::fill(slots_.begin(), slots_.end(), kEmptySlot);
    }

private:
    // Entries are numbered from 1 in the index; 0 marks a free slot.
    static constexpr uint32_t kEmptySlot = 0;

    struct Entry {
        uint32_t hash;
        size_t offset; // of the upper-cased name in the text
        size_t length;
        Value value;
    };

    // The smallest power of two that keeps the index at most half full.
    static size_t slotCountFor(size_t count) {
        size_t n = 16;
        while (n < count * 2) n *= 2;
        return n;
    }

    // Room for at least `bytes` bytes of text, the text kept.
    void growText(size_t bytes) {
        size_t capacity = textCapacity_ < 256 ? 256 : textCapacity_;
        while (capacity < bytes) capacity *= 2;
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (textSize_ > 0) std::memcpy(grown.get(), text_.get(), textSize_);
        text_ = std::move(grown);
        textCapacity_ = capacity;
    }

    void rehash(size_t slotCount) {
        slots_.assign(slotCount, kEmptySlot);
        const size_t mask = slotCount - 1;
        for (size_t k = 0; k < entries_.size(); ++k) {
            size_t i = entries_[k].hash & mask;
            while (slots_[i] != kEmptySlot) i = (i + 1) & mask;
            slots_[i] = static_cast<uint32_t>(k + 1);
        }
    }

    std::vector<Entry> entries_; // in the order added
    // The upper-cased names back to back: textSize_ bytes in use out of
    // textCapacity_.
    std::unique_ptr<char[]> text_;
    size_t textSize_ = 0;
    size_t textCapacity_ = 0;
    std::vector<uint32_t> slots_; // size a power of two, or empty
};

} // namespace plat
