// The file-backed key/value store (format in store.h), shared by both
// builds: the POSIX build's machine store, and a test double on Windows.
#include <functional>
#include <mutex>
#include <utility>

#include "platform/os/env.h"
#include "platform/os/file.h"
#include "platform/os/store.h"

namespace plat::os {

namespace {

// Folds A to Z only, whatever the locale; bytes of a code page above 0x7F compare as they are.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// key lies below parent (or parent is the root, ""): answers the rest of
// the path after "parent\".
std::optional<std::string_view> below(std::string_view key, std::string_view parent) {
    // Every key but the root itself lies below the root, and its whole path is the rest.
    if (parent.empty()) return key.empty() ? std::nullopt : std::optional<std::string_view>(key);
    // Demands a separator and at least one character after it: "A\B" is below "A" and answers "B",
    // while "AB" and "A" itself are not. The size test also keeps the index in range.
    if (key.size() <= parent.size() + 1 || key[parent.size()] != '\\') return std::nullopt;
    if (!sameName(key.substr(0, parent.size()), parent)) return std::nullopt;
    return key.substr(parent.size() + 1);
}

// Escapes control bytes, '%' and the one delimiter given in extra as %XX, so that a line break in
// a name or value cannot end its line; "a=b" with extra '=' becomes "a%3Db". An extra of 0 adds no
// delimiter.
std::string encode(std::string_view s, char extra) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '%' || (extra && ch == extra)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a '%' followed by two hex digits is an escape: "%41" becomes "A", while "100%" or
        // "%4" at the end of the text stays as written.
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct Section {
    std::string key; // normalised
    std::vector<std::pair<std::string, std::string>> values;
};

using Sections = std::vector<Section>;

// The answer points into the vector, so adding a section may invalidate it.
Section* findSection(Sections& all, std::string_view key) {
    for (Section& s : all)
        if (sameName(s.key, key)) return &s;
    return nullptr;
}

// Reads line by line and skips what it cannot use instead of failing. Comment lines are not kept
// in the result, so they do not survive a rewrite by store().
Sections parse(std::string_view text) {
    Sections all;
    Section* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.rfind(']');
            if (close == std::string_view::npos || close == 0) {
                // Without a current section the lines after a broken header are dropped, rather
                // than being added to the section before it.
                current = nullptr;
                continue;
            }
            std::string key = normalizeKeyPath(decode(line.substr(1, close - 1)));
            // A repeated header continues the section already read, so a key has one Section
            // however often the file names it.
            current = findSection(all, key);
            if (!current) {
                all.push_back(Section{key, {}});
                current = &all.back();
            }
            continue;
        }
        // The first '=' ends the name, because encode() writes one inside a name as %3D; a value
        // may hold it plainly. "a%3Db=c=d" reads as name "a=b", value "c=d".
        size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos || eq == 0) continue;
        std::string name = decode(line.substr(0, eq));
        std::string value = decode(line.substr(eq + 1));
        bool replaced = false;
        // The last of several lines with the same name wins, but the first one's spelling and
        // place stay.
        for (auto& nv : current->values)
            if (sameName(nv.first, name)) {
                nv.second = value;
                replaced = true;
            }
        if (!replaced) current->values.emplace_back(std::move(name), std::move(value));
    }
    return all;
}

std::string serialize(const Sections& all) {
    std::string out = "# Zentrel connection store: one [key] line per key, then name=value lines.\n";
    for (const Section& s : all) {
        out += '[';
        out += encode(s.key, ']');
        out += "]\n";
        for (const auto& nv : s.values) {
            out += encode(nv.first, '=');
            out += '=';
            out += encode(nv.second, 0);
            out += '\n';
        }
    }
    return out;
}

// Keeps no copy of the data: each call reads the file anew, and a change rewrites it whole.
// Reading takes no lock, as writeFileAtomic() puts the new file in place by a rename, so a reader
// meets either the old or the new content.
class FileStore : public KeyValueStore {
public:
    // Takes a function instead of a path so that the place can be looked up again at each call, as
    // machineStore() needs.
    explicit FileStore(std::function<std::optional<std::string>()> pathOf) : pathOf_(std::move(pathOf)) {}

    std::optional<std::string> get(std::string_view key, std::string_view valueName) override {
        Sections all;
        if (!load(all)) return std::nullopt;
        Section* s = findSection(all, normalizeKeyPath(key));
        if (!s) return std::nullopt;
        for (const auto& nv : s->values)
            if (sameName(nv.first, valueName)) return nv.second;
        return std::nullopt;
    }

    bool set(std::string_view key, std::string_view valueName, std::string_view value) override {
        return store(key, valueName, value, true);
    }

    bool setExisting(std::string_view key, std::string_view valueName, std::string_view value) override {
        return store(key, valueName, value, false);
    }

    std::vector<std::string> subKeys(std::string_view key) override {
        std::vector<std::string> names;
        Sections all;
        if (!load(all)) return names;
        std::string parent = normalizeKeyPath(key);
        for (const Section& s : all) {
            auto rest = below(s.key, parent);
            if (!rest) continue;
            // Cuts the rest to its first component. For parent "A", the sections "A\B\C" and
            // "A\b\D" yield "B" once, in the spelling met first, even if "A\B" has no section of
            // its own.
            std::string_view first = rest->substr(0, rest->find('\\'));
            bool known = false;
            for (const std::string& n : names) known = known || sameName(n, first);
            if (!known) names.emplace_back(first);
        }
        return names;
    }

private:
    // Reads the file; a missing file is an empty store. False when there is
    // no path or the file exists but cannot be read.
    bool load(Sections& all, std::string* pathOut = nullptr) {
        std::optional<std::string> path = pathOf_();
        if (!path || path->empty()) return false;
        if (pathOut) *pathOut = *path;
        std::string text;
        if (!readWholeFile(*path, text)) {
            all.clear();
            // Telling a missing file from an unreadable one matters to store(): it may start from
            // nothing in the first case, but must not replace existing content in the second.
            return !fileExists(*path);
        }
        all = parse(text);
        return true;
    }

    bool store(std::string_view key, std::string_view valueName, std::string_view value, bool create) {
        // Changes of this process's threads do not overwrite each other.
        std::lock_guard<std::mutex> guard(writeLock_);
        // An empty name would give a line starting with '=', which parse() drops, so it is refused
        // here along with NUL bytes.
        if (valueName.empty() || valueName.find('\0') != std::string_view::npos ||
            value.find('\0') != std::string_view::npos || key.find('\0') != std::string_view::npos)
            return false;
        Sections all;
        std::string path;
        // The path comes back from load() so that the file written is the one just read, even if
        // the lookup would now answer another.
        if (!load(all, &path)) return false;
        std::string k = normalizeKeyPath(key);
        Section* s = findSection(all, k);
        if (!s) {
            bool exists = false;
            // A key also counts as existing when it is only the parent of a stored one: with a
            // section "A\B", setExisting() on "A" succeeds and adds the section "A".
            for (const Section& other : all) exists = exists || below(other.key, k).has_value();
            if (!create && !exists) return false;
            all.push_back(Section{k, {}});
            s = &all.back();
        }
        bool replaced = false;
        for (auto& nv : s->values)
            if (sameName(nv.first, valueName)) {
                nv.second = std::string(value);
                replaced = true;
            }
        if (!replaced) s->values.emplace_back(std::string(valueName), std::string(value));
        return writeFileAtomic(path, serialize(all));
    }

    std::function<std::optional<std::string>()> pathOf_;
    std::mutex writeLock_;
};

} // namespace

// Drops leading, doubled and trailing backslashes, so "\A\\B\" becomes "A\B"; letter case stays
// and is ignored only when keys are compared. below() relies on this form.
std::string normalizeKeyPath(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

std::unique_ptr<KeyValueStore> makeFileStore(std::string path) {
    return std::make_unique<FileStore>([p = std::move(path)]() -> std::optional<std::string> { return p; });
}

#ifndef _WIN32
// The POSIX machine store: the file named by ZEN_CONNECTION_STORE, else
// "$HOME/.zentrel-connections"; looked up at every call.
KeyValueStore& machineStore() {
    // One static object serves every caller, so they all share its write lock. An empty variable
    // counts as unset; with neither variable set there is no path, and reads find nothing while
    // changes answer false.
    static FileStore store([]() -> std::optional<std::string> {
        if (auto p = getEnv("ZEN_CONNECTION_STORE"); p && !p->empty()) return p;
        if (auto home = getEnv("HOME"); home && !home->empty()) return *home + "/.zentrel-connections";
        return std::nullopt;
    });
    return store;
}
#endif

} // namespace plat::os
