// The registry connections of the automatic login and the outside
// connection editor.
//
// The connections live below one root key of the machine's connection store
// (platform/os/store.h: the HKEY_LOCAL_MACHINE registry on Windows, the
// owner-only file store on POSIX). The root holds StartWithoutConnection and
// DefaultConnectionName; each named connection is a subkey holding the text
// values ZENNETADDR, ZENNODEADDR, ZENSOCKET, ZENCS, ZENUSER, ZENPASSWD and
// ZENPROTO. A value that is missing, longer than its limit or unreadable
// counts as empty. The connection "DoNotDelete" is where the editor leaves
// the user's choice.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/store.h"

namespace zen {

// The root key as the registry names it (the trailing backslash is part of
// the key text a connection key is built from).
inline constexpr std::string_view kConnectionsRoot = "SOFTWARE\\Tavo\\Zentrel\\Connections\\";
inline constexpr std::string_view kStartWithoutConnection = "StartWithoutConnection";
inline constexpr std::string_view kDefaultConnectionName = "DefaultConnectionName";
inline constexpr std::string_view kEditorConnection = "DoNotDelete";
// A connection key holds at most this many characters, so a name holds at
// most kConnectionKeyMax - kConnectionsRoot.size() (49) characters.
inline constexpr size_t kConnectionKeyMax = 83;
inline constexpr size_t kConnTextMax = 80;  // ZENNETADDR, ZENNODEADDR, ZENCS, ZENUSER, ZENPASSWD, names
inline constexpr size_t kConnSocketMax = 10; // ZENSOCKET
inline constexpr size_t kConnProtoMax = 30;  // ZENPROTO

// The values of one connection (empty when not set).
struct ConnectionValues {
    std::string netAddr;
    std::string nodeAddr;
    std::string socket;
    std::string dataSource;
    std::string user;
    std::string password;
    std::string proto;
};

// The key text of a named connection; nullopt when root and name together
// exceed kConnectionKeyMax characters (no such connection can exist).
std::optional<std::string> connectionKey(std::string_view name);

// Reads one text value of the key (a key text as connectionKey builds it, or
// kConnectionsRoot) into out, at most maxChars characters. 0 when read;
// -1, with out empty, when the key or value is missing or too long.
int readConnValue(plat::os::KeyValueStore& store, std::string_view keyText, std::string_view valueName,
                  std::string& out, size_t maxChars);
// Stores a text value in an existing key; 0 when stored, 1 on any failure
// (a missing key included).
int writeConnValue(plat::os::KeyValueStore& store, std::string_view keyText, std::string_view valueName,
                   std::string_view text);

// The seven values of a named connection.
ConnectionValues readConnection(plat::os::KeyValueStore& store, std::string_view name);

// --- The connection editor ---------------------------------------------------

inline constexpr std::string_view kEditorProgram = "zenconed.exe";
inline constexpr std::string_view kEditorArgument = "velmora";
// The title of a console window the editor opens (Windows).
inline constexpr std::string_view kEditorConsoleTitle = "Tekst";
inline constexpr int kEditorPollMs = 50;
// Exit codes the editor ends with.
inline constexpr int kEditorCancelled = 2;
inline constexpr int kEditorNoConnection = 3;
inline constexpr int kEditorFailed = 4;

// How the editor is started and watched (a seam for tests).
class EditorProcess {
public:
    virtual ~EditorProcess() = default;
    virtual bool start(const std::string& program, const std::vector<std::string>& args) = 0;
    // The exit code once ended (kEditorFailed when it cannot be read),
    // nullopt while running.
    virtual std::optional<int> poll() = 0;
};
using EditorProcessFactory = std::function<std::unique_ptr<EditorProcess>()>;

// The platform's process spawn, and the machine's connection store
// (connection_settings_system.cpp).
std::unique_ptr<EditorProcess> systemEditorProcess();
plat::os::KeyValueStore& systemConnectionStore();

// Starts "zenconed.exe velmora" and waits for its exit code, polling every
// kEditorPollMs. A start that fails gives kEditorFailed.
int runConnectionEditor(const EditorProcessFactory& factory);

} // namespace zen
