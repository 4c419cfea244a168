// A key/value connection store: the registry on Windows; on POSIX a file
// named by the setting ZEN_CONNECTION_STORE (default
// "$HOME/.zentrel-connections"), written atomically, readable only by its
// owner. Keys are paths of names separated by backslashes below one root
// key; each key holds named text values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::os {

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<std::string> get(std::string_view key, std::string_view valueName) = 0;
    virtual bool set(std::string_view key, std::string_view valueName, std::string_view value) = 0;
    // The names of the keys directly below key.
    virtual std::vector<std::string> subKeys(std::string_view key) = 0;
};

// HKEY_LOCAL_MACHINE on Windows; the file-backed store on POSIX.
KeyValueStore& machineStore();

} // namespace plat::os
