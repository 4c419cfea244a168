// A key/value connection store: the registry on Windows; on POSIX a file
// named by the setting ZEN_CONNECTION_STORE (default
// "$HOME/.zentrel-connections"), written atomically, readable only by its
// owner. Keys are paths of names separated by backslashes below one root
// key; each key holds named text values.
//
// Key paths are taken as the registry takes them: a leading or trailing
// backslash and doubled ones are ignored, and keys and value names are
// compared ignoring the case of ASCII letters (the spelling first stored
// is kept). Values are byte strings without NUL bytes.
//
// The file-backed store keeps its contents in a text file of our own:
//
//     # comment lines begin with '#'
//     [SOFTWARE\Tavo\Zentrel\Connections\velmora]
//     ZENUSER=scott
//     ZENNODEADDR=10.0.0.5
//
// one "[key path]" line opens each key; "name=value" lines follow. In key
// paths, names and values, each byte below 0x20, 0x7F and '%' (and ']' in
// key paths, '=' in names) is written as '%' and two capital hexadecimal
// digits. Lines that fit neither form are ignored. Every change reads the
// file, changes it and replaces it whole (a temporary file, then a rename)
// with mode 0600; two processes that change the store at the same moment
// may lose one of the two changes. Each read reads the file afresh, so
// another process's change is seen at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::os {

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    // The value; nullopt when the key or the value is missing or is not
    // text.
    virtual std::optional<std::string> get(std::string_view key, std::string_view valueName) = 0;
    // Stores the value, creating the key (and the keys above it) when
    // missing; false on failure.
    virtual bool set(std::string_view key, std::string_view valueName, std::string_view value) = 0;
    // Stores the value only when the key exists already (the registry's
    // open-for-setting road); false when it does not or on failure.
    virtual bool setExisting(std::string_view key, std::string_view valueName, std::string_view value) = 0;
    // The names of the keys directly below key.
    virtual std::vector<std::string> subKeys(std::string_view key) = 0;
};

// HKEY_LOCAL_MACHINE on Windows, in its 32-bit view (the view a 32-bit
// program sees on 64-bit Windows); the file-backed store on POSIX, its path
// taken from ZEN_CONNECTION_STORE or HOME at each call.
KeyValueStore& machineStore();

// A file-backed store at the given path (both builds; tests use it).
std::unique_ptr<KeyValueStore> makeFileStore(std::string path);

// The key path as the store compares it: no leading, trailing or doubled
// backslashes.
std::string normalizeKeyPath(std::string_view key);

} // namespace plat::os
