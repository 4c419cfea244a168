// Fakes shared by the automatic login tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/store.h"
#include "platform/os/terminal_io.h"

namespace zen::testing {

// A connection store in memory; writes can be made to fail.
class MemStore : public plat::os::KeyValueStore {
public:
    std::optional<std::string> get(std::string_view key, std::string_view name) override {
        auto it = values.find({std::string(key), std::string(name)});
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    bool set(std::string_view key, std::string_view name, std::string_view value) override {
        if (failWrites) return false;
        values[{std::string(key), std::string(name)}] = std::string(value);
        return true;
    }
    bool setExisting(std::string_view key, std::string_view name, std::string_view value) override {
        for (const auto& [k, v] : values) {
            if (k.first == key) return set(key, name, value);
        }
        return false;
    }
    std::vector<std::string> subKeys(std::string_view) override { return {}; }

    std::map<std::pair<std::string, std::string>, std::string> values;
    bool failWrites = false;
};

// A console device that shows nothing and has no keys: the end of input
// ends any read at once.
class SilentDevice : public plat::os::TerminalDevice {
public:
    bool interactive() override { return true; }
    void draw(const plat::os::TermCell*, int, int, int, int) override {}
    void beginInput() override {}
    void endInput() override {}
    int readKey() override { return plat::os::kKeyEof; }
};

} // namespace zen::testing
