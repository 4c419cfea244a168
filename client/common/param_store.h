// The parameter file store: a small process-wide table of named settings
// read from a text file (the automatic login reads its login keys from it).
//
// File format (bytes, no code-page conversion): one setting a line,
// "[section:]name=value". A line ends at CR or LF; bytes of 0x20 or below
// and of 0x80 or above are skipped before a line starts and removed at its
// end; a line keeps at most kPdbLineMax bytes (the rest is dropped); "#"
// starts a comment line. The section is the text before the first colon,
// the name the text after the last colon; each ends at its first blank (or
// other byte of 0x20 or below or 0x80 or above). The value is the rest after
// the equals sign without its leading blanks; inner blanks stay. A line
// without an equals sign, name or value is ignored.
//
// Names and sections match ignoring the case of ASCII letters; an entry
// without a section matches only a lookup with an empty section. The store
// holds kPdbCapacity entries; when full, new names are dropped (values of
// existing entries can still be replaced).
//
// The store is guarded by the library lock: the script functions take it,
// callers of ParameterStore must hold it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {
class Frame;
}

namespace zen {

inline constexpr size_t kPdbCapacity = 256;
inline constexpr size_t kPdbLineMax = 255;
// The most bytes of a parameter file that are read: 256 settings of a line
// each need a few kilobytes; the rest is room for comments.
inline constexpr uint64_t kPdbReadLimit = uint64_t{16} << 20;

class ParameterStore {
public:
    bool loaded() const { return loaded_; }
    // Creates the empty table when not loaded.
    bool alloc();
    // Releases every text and the table.
    void free();

    // Stores every setting of the bytes (a whole file); answers the number
    // of lines stored (new entries and replaced values).
    int loadBytes(std::string_view bytes);
    // The same for a file, read as a stream in constant memory and at most
    // kPdbReadLimit bytes of it (a file that never ends, such as a device,
    // stops there); 0 when it cannot be opened.
    int loadFile(std::string_view path);

    // Parses one line (as the reader hands it over); 1 when stored.
    int parseLine(std::string_view line);

    // Entry index or -1. An absent section or key counts as empty.
    int find(std::string_view section, std::string_view key) const;
    // 1 when stored, 0 when no entry was free.
    int set(std::string_view section, std::string_view key, std::string_view value);
    // The value, or nothing when there is no such entry.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;

private:
    struct Entry {
        std::optional<std::string> section;
        std::optional<std::string> key; // free while none
        std::optional<std::string> value;
    };
    // Invariants: every entry is empty while not loaded_; entries from
    // used_ on are empty (no entry is ever freed but all of them together),
    // so creating the table costs nothing and releasing it and every
    // search cover only the entries in use.
    bool loaded_ = false;
    size_t used_ = 0;
    std::array<Entry, kPdbCapacity> entries_{};
};

ParameterStore& parameterStore();

// Cuts a stream of bytes into the store's lines, one byte at a time, in
// constant memory: bytes of 0x20 or below and of 0x80 or above are skipped
// before a line starts; a line ends at CR or LF; it keeps its first
// kPdbLineMax bytes and drops the rest up to its end; its trailing filler
// bytes are removed. feed() answers the finished line (or nothing);
// finish() answers the last line of a stream that ends inside it.
class PdbLineSplitter {
public:
    PdbLineSplitter() { line_.reserve(kPdbLineMax); }
    std::optional<std::string_view> feed(unsigned char c);
    std::optional<std::string_view> finish();

private:
    std::optional<std::string_view> endLine();
    std::string line_;
    bool inLine_ = false;
};

// Splits bytes into the store's lines (trimmed and cut as the format says).
// Calls sink(line) for each; exposed for tests.
template <typename Sink>
void forEachPdbLine(std::string_view bytes, Sink&& sink);

// Script functions: ZENPDBLD(cFile) -> N, ZENPDBGET(cSection, cKey) -> C,
// ZenPdbSet(cSection, cKey, cValue) -> L, ZENPDBFREE(). Each takes the
// library lock.
void ZENPDBLD(plat::Frame& frame);
void ZENPDBGET(plat::Frame& frame);
void ZenPdbSet(plat::Frame& frame);
void ZENPDBFREE(plat::Frame& frame);

// --- implementation of the line splitter ------------------------------------

namespace pdb_detail {
constexpr bool isFiller(unsigned char c) { return c <= 0x20 || c >= 0x80; }
} // namespace pdb_detail

template <typename Sink>
void forEachPdbLine(std::string_view bytes, Sink&& sink) {
    PdbLineSplitter splitter;
    for (char c : bytes)
        if (std::optional<std::string_view> line = splitter.feed(static_cast<unsigned char>(c))) sink(*line);
    if (std::optional<std::string_view> line = splitter.finish()) sink(*line);
}

} // namespace zen
