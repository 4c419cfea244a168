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
// into one growing text, and keeps an open-addressed hash index over the
// entries (no allocation per name, no string compare per add but for names
// whose hash collides). The table owns its copies: a caller's name may go
// away after the add.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

template <typename Value>
class SymbolTable;

namespace detail {

// ASCII upper case of one byte; every other byte stays as it is.
constexpr char foldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// The hash of a name over its upper-cased bytes (FNV-1a, 32 bits).
inline constexpr uint32_t kNameHashBasis = 2166136261u;
constexpr uint32_t nameHashStep(uint32_t h, char folded) {
    return (h ^ static_cast<unsigned char>(folded)) * 16777619u;
}
inline uint32_t foldedNameHash(std::string_view name) {
    uint32_t h = kNameHashBasis;
    for (const char c : name) h = nameHashStep(h, foldAscii(c));
    return h;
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
        names_.reserve(nameBytes);
        if (count * 2 > slots_.size()) rehash(slotCountFor(count));
    }

    // Adds value under name unless the name is known. True when added.
    bool add(std::string_view name, Value value) {
        if ((entries_.size() + 1) * 2 > slots_.size()) rehash(slotCountFor(entries_.size() + 1));
        // The name goes upper-cased to the end of the text, hashed on the
        // way; a known name takes it back off.
        const size_t offset = names_.size();
        names_.resize(offset + name.size());
        char* out = names_.data() + offset;
        uint32_t hash = detail::kNameHashBasis;
        for (size_t k = 0; k < name.size(); ++k) {
            const char c = detail::foldAscii(name[k]);
            out[k] = c;
            hash = detail::nameHashStep(hash, c);
        }
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint32_t slot = slots_[i];
            if (slot == kEmptySlot) {
                entries_.push_back(Entry{hash, offset, name.size(), value});
                slots_[i] = static_cast<uint32_t>(entries_.size());
                return true;
            }
            const Entry& e = entries_[slot - 1];
            if (e.hash == hash && e.length == name.size() &&
                std::equal(out, out + name.size(), names_.data() + e.offset)) {
                names_.resize(offset);
                return false;
            }
        }
    }

    Value find(std::string_view name) const {
        if (slots_.empty()) return Value{};
        const uint32_t hash = detail::foldedNameHash(name);
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint32_t slot = slots_[i];
            if (slot == kEmptySlot) return Value{};
            const Entry& e = entries_[slot - 1];
            if (matches(e, hash, name)) return e.value;
        }
    }

    size_t size() const { return entries_.size(); }

    // Forgets every name; keeps the memory for the next fill.
    void clear() {
        entries_.clear();
        names_.clear();
        std::fill(slots_.begin(), slots_.end(), kEmptySlot);
    }

private:
    // Entries are numbered from 1 in the index; 0 marks a free slot.
    static constexpr uint32_t kEmptySlot = 0;

    struct Entry {
        uint32_t hash;
        size_t offset; // of the upper-cased name in names_
        size_t length;
        Value value;
    };

    bool matches(const Entry& e, uint32_t hash, std::string_view name) const {
        if (e.hash != hash || e.length != name.size()) return false;
        const char* stored = names_.data() + e.offset;
        for (size_t k = 0; k < name.size(); ++k) {
            if (stored[k] != detail::foldAscii(name[k])) return false;
        }
        return true;
    }

    // The smallest power of two that keeps the index at most half full.
    static size_t slotCountFor(size_t count) {
        size_t n = 16;
        while (n < count * 2) n *= 2;
        return n;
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
    std::string names_;          // the upper-cased names, back to back
    std::vector<uint32_t> slots_; // size a power of two, or empty
};

} // namespace plat
