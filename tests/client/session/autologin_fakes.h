// Fakes shared by the automatic login tests.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/session/autologin.h"
#include "platform/os/store.h"
#include "platform/os/terminal_io.h"
#include "platform/terminal.h"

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

// The outside world of an automatic login in memory: environment, console
// presence, connection store, message boxes and a silent terminal. The
// parameter file is empty, the editor is cancelled; the login itself and
// the last server text stay the real ones.
struct FakeLoginWorld {
    std::map<std::string, std::string> env;
    bool console = false;
    MemStore store;
    std::vector<std::string> boxes;
    plat::Terminal terminal{std::make_unique<SilentDevice>()};

    zen::AutoLoginServices services() {
        zen::AutoLoginServices s;
        s.getEnv = [this](std::string_view n) {
            auto it = env.find(std::string(n));
            return it == env.end() ? std::string() : it->second;
        };
        s.pdbLoad = [](const std::string&) {};
        s.pdbGet = [](const std::string&, const std::string&) { return std::string(); };
        s.pdbFree = [] {};
        s.consolePresent = [this] { return console; };
        s.store = [this]() -> plat::os::KeyValueStore& { return store; };
        s.runEditor = [] { return zen::kEditorCancelled; };
        s.messageBox = [this](std::string_view, std::string_view text) { boxes.emplace_back(text); };
        s.terminal = [this]() -> plat::Terminal& { return terminal; };
        return s;
    }
};

} // namespace zen::testing
