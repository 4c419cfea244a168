// The machine store on Windows: the registry below HKEY_LOCAL_MACHINE, in
// its 32-bit view (KEY_WOW64_32KEY), so a connection written by the
// 32-bit connection editor is the one read here also on 64-bit Windows.
// Values are string values (REG_SZ) stored with their terminating zero.
#include "platform/os/store.h"

#include <windows.h>

namespace plat::os {

namespace {

// Reads, writes and lists string values below HKEY_LOCAL_MACHINE. A call that reaches the registry
// opens its own key handle and closes it before returning, so the object keeps no state between
// calls. Paths pass through normalizeKeyPath first. Both writers check their input with acceptable
// and then share write; they differ in what happens when the key is missing. Failures come back as
// an empty optional, false or a list without names, with no error code.
class RegistryStore : public KeyValueStore {
public:
    std::optional<std::string> get(std::string_view key, std::string_view valueName) override {
        HKEY hk = open(key, KEY_QUERY_VALUE);
        if (!hk) return std::nullopt;
        std::string name(valueName);
        std::optional<std::string> result;
        // The size is asked for first and the data read second, so another writer can enlarge the
        // value in between; the loop then starts over with the new size. After four such rounds
        // the result stays empty.
        for (int attempt = 0; attempt < 4 && !result; ++attempt) {
            DWORD type = 0, size = 0;
            if (::RegQueryValueExA(hk, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
            // REG_EXPAND_SZ text is returned as stored, with its variable references unexpanded.
            if (type != REG_SZ && type != REG_EXPAND_SZ) break;
            std::string data(size, '\0');
            LONG rc = ::RegQueryValueExA(hk, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                                         &size);
            if (rc == ERROR_MORE_DATA) continue; // it grew meanwhile
            if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) break;
            // The second call sets size to the bytes really delivered, fewer than the buffer if
            // the value shrank meanwhile. A stored "abc" with its zero gives size 4, and the cut
            // below leaves 3 characters.
            data.resize(size < data.size() ? size : data.size());
            // The stored terminating zero (or zeros) are not part of the text.
            size_t nul = data.find('\0');
            if (nul != std::string::npos) data.resize(nul);
            result = std::move(data);
        }
        ::RegCloseKey(hk);
        return result;
    }

    bool set(std::string_view key, std::string_view valueName, std::string_view value) override {
        if (!acceptable(valueName, value)) return false;
        HKEY hk = nullptr;
        std::string k = normalizeKeyPath(key);
        // Creates the key, with any missing parents, or opens it when it already exists.
        if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, k.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &hk, nullptr) != ERROR_SUCCESS)
            return false;
        bool ok = write(hk, valueName, value);
        ::RegCloseKey(hk);
        return ok;
    }

    bool setExisting(std::string_view key, std::string_view valueName, std::string_view value) override {
        if (!acceptable(valueName, value)) return false;
        // Only the key must exist already: a missing one gives null and nothing is created, while
        // a missing value is added by write.
        HKEY hk = open(key, KEY_SET_VALUE);
        if (!hk) return false;
        bool ok = write(hk, valueName, value);
        ::RegCloseKey(hk);
        return ok;
    }

    std::vector<std::string> subKeys(std::string_view key) override {
        std::vector<std::string> names;
        HKEY hk = open(key, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
        if (!hk) return names;
        for (DWORD i = 0;; ++i) {
            char name[256]; // the registry's longest key name is 255
            // Goes in as the buffer size and comes back as the name's length without its zero, so
            // it must be set again for each round.
            DWORD len = sizeof name;
            LONG rc = ::RegEnumKeyExA(hk, i, name, &len, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) break;
            names.emplace_back(name, len);
        }
        ::RegCloseKey(hk);
        return names;
    }

private:
    // Null stands for a missing key and for refused access alike. The caller closes a handle it
    // gets.
    static HKEY open(std::string_view key, REGSAM access) {
        HKEY hk = nullptr;
        std::string k = normalizeKeyPath(key);
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, k.c_str(), 0, access | KEY_WOW64_32KEY, &hk) != ERROR_SUCCESS)
            return nullptr;
        return hk;
    }

    // An embedded zero would cut the text short for a later reader, and the size limit keeps the
    // length plus one within a DWORD.
    static bool acceptable(std::string_view valueName, std::string_view value) {
        return valueName.find('\0') == std::string_view::npos && value.find('\0') == std::string_view::npos &&
               value.size() < 0x7FFFFFFF;
    }

    static bool write(HKEY hk, std::string_view valueName, std::string_view value) {
        std::string name(valueName), data(value);
        return ::RegSetValueExA(hk, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>(data.size() + 1)) == ERROR_SUCCESS;
    }
};

} // namespace

KeyValueStore& machineStore() {
    static RegistryStore store;
    return store;
}

} // namespace plat::os
