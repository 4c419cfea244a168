// Registry connections and the connection editor: reading and writing the
// connection values with their limits, and starting and watching the
// editor. See connection_settings.h.
#include "client/session/connection_settings.h"

#include <chrono>
#include <thread>


namespace zen {

namespace {

// The store names keys as paths below its root without a trailing
// backslash.
std::string_view storePath(std::string_view keyText) {
    while (!keyText.empty() && keyText.back() == '\\') {
        keyText.remove_suffix(1);
    }
    return keyText;
}

} // namespace

std::optional<std::string> connectionKey(std::string_view name) {
    if (kConnectionsRoot.size() + name.size() > kConnectionKeyMax) {
        return std::nullopt;
    }
    std::string key(kConnectionsRoot);
    key += name;
    return key;
}

int readConnValue(plat::os::KeyValueStore& store, std::string_view keyText, std::string_view valueName,
                  std::string& out, size_t maxChars) {
    out.clear();
    std::optional<std::string> value = store.get(storePath(keyText), valueName);
    if (!value) {
        return -1;
    }
    // A text value ends at its terminating zero.
    std::string text = value->substr(0, value->find('\0'));
    if (text.size() > maxChars) {
        return -1;
    }
    out = std::move(text);
    return 0;
}

int writeConnValue(plat::os::KeyValueStore& store, std::string_view keyText, std::string_view valueName,
                   std::string_view text) {
    // The key is opened for setting values, never created.
    return store.setExisting(storePath(keyText), valueName, text) ? 0 : 1;
}

ConnectionValues readConnection(plat::os::KeyValueStore& store, std::string_view name) {
    ConnectionValues v;
    std::optional<std::string> key = connectionKey(name);
    if (!key) {
        return v;
    }
    readConnValue(store, *key, "ZENNETADDR", v.netAddr, kConnTextMax);
    readConnValue(store, *key, "ZENNODEADDR", v.nodeAddr, kConnTextMax);
    readConnValue(store, *key, "ZENSOCKET", v.socket, kConnSocketMax);
    readConnValue(store, *key, "ZENCS", v.dataSource, kConnTextMax);
    readConnValue(store, *key, "ZENUSER", v.user, kConnTextMax);
    readConnValue(store, *key, "ZENPASSWD", v.password, kConnTextMax);
    readConnValue(store, *key, "ZENPROTO", v.proto, kConnProtoMax);
    return v;
}

int runConnectionEditor(const EditorProcessFactory& factory) {
    std::unique_ptr<EditorProcess> editor = factory ? factory() : nullptr;
    if (!editor || !editor->start(std::string(kEditorProgram), {std::string(kEditorArgument)})) {
        return kEditorFailed;
    }
    for (;;) {
        std::optional<int> code = editor->poll();
        if (code) {
            return *code;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kEditorPollMs));
    }
}

} // namespace zen
