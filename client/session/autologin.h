// The automatic login and the script functions around the login.
//
// ZENAUTOLOGIN (run by the client's start-up procedure) gathers the eight
// login parameters from the environment, else from the parameter file
// (ZENINIFILE, default "zenapp.ini"; section from ZENCONN), and logs in:
//   - with a console: the banner, the login form when the user, password or
//     node address is missing, the login, the screen restored; a failure is
//     raised as an error (its handler ends the run);
//   - without a console: the registry connections and the connection editor
//     when something is missing, else the login; a failure is shown in the
//     message box "Zentrel login error", then exit code 1 is set and the run
//     quits. The editor's "start without a connection" goes on without a
//     session.
// Failure codes map to a message, a subcode and a subsystem
// (loginFailureFor); loginErrorReport raises, shows or only records them.
//
// Everything outside this file that the road touches is a seam in
// AutoLoginServices, so each road runs in tests without a server, a
// registry, a console or the editor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/session/connection_settings.h"
#include "platform/os/store.h"
#include "platform/runtime.h"

namespace plat {
class Terminal;
}

namespace zen {

// What connectAndLogin receives.
struct LoginRequest {
    std::string netAddr;
    std::string nodeAddr;
    std::string port;
    std::string user;
    std::string password;
    std::string dataSource;
    int addressKind = 0;  // 0 chosen by the addresses, 1 TCP/IP, 2 IPX/SPX
    int charsetType = 0;  // 0 (taken as 1) single byte, 2 Unicode
};

// Result codes beside those of connectAndLogin (0 is a login): -1, no
// login wanted or possible (connection values missing, or start without a
// connection); 15, 16 from the editor.
inline constexpr int kLoginNoConnection = -1;
inline constexpr int kLoginCancelled = 15;
inline constexpr int kLoginEditorFailed = 16;

inline constexpr std::string_view kDefaultPort = "19C8";     // 6600
inline constexpr std::string_view kRegistryDefaultPort = "4546"; // 17734, without TCP/IP
inline constexpr std::string_view kDefaultParameterFile = "zenapp.ini";
inline constexpr std::string_view kLoginErrorTitle = "Zentrel login error";

// Modes of loginErrorReport.
inline constexpr int kReportRaise = 0;
inline constexpr int kReportBox = 1;
inline constexpr int kReportRecord = 2;

// The seams of the login road. Null members fall back to the defaults of
// defaultAutoLoginServices().
struct AutoLoginServices {
    std::function<std::string(std::string_view name)> getEnv; // "" when unset
    std::function<void(const std::string& file)> pdbLoad;
    std::function<std::string(const std::string& section, const std::string& key)> pdbGet;
    std::function<void()> pdbFree;
    std::function<bool()> consolePresent;
    std::function<plat::os::KeyValueStore&()> store;
    std::function<int()> runEditor;
    std::function<int(const LoginRequest&)> connect;
    std::function<void(std::string_view title, std::string_view text)> messageBox;
    std::function<plat::Terminal&()> terminal;
    // The session's last server text (copied for codes 20 and 22).
    std::function<std::string()> lastServerText;
};

// The services in force; replaced as a whole (tests), null members filled
// from the defaults. Answers the previous ones. The defaults are the real
// ones: the process environment, the client's parameter file store
// (ZENPDBLD, ZENPDBGET, ZENPDBFREE), the platform's console test, the
// machine's connection store, the editor through the platform's process
// spawn, connectAndLogin and the session's last server text, the
// platform's message box and terminal.
AutoLoginServices setAutoLoginServices(AutoLoginServices services);
const AutoLoginServices& autoLoginServices();
AutoLoginServices defaultAutoLoginServices();

// --- Failure codes -------------------------------------------------------------

struct LoginFailure {
    uint16_t key;      // message-table key of the text
    uint16_t subcode;
    int subsystem;     // subsystem index
};
LoginFailure loginFailureFor(int code);

// Records the failure in the calling thread's record; then mode 0 raises
// it (operation "ZenLogErr", the text as detail), mode 2 returns, any other
// mode shows the message box.
void loginErrorReport(int code, int mode);
// The failure's description, " (text) " when it has a text, and
// ": ZenLogErr"; stored as the dynamic message, which is answered.
std::string loginErrorText(int code);
void loginErrorBox(std::string_view text);

// --- The road ------------------------------------------------------------------

bool consolePresent();
// Locks the library and logs in through the login core.
int zenLogin(const LoginRequest& request);
// A registry connection's values to a login; -1 when its node address, user
// or password is missing.
int loginWithConnection(std::string_view name);
// StartWithoutConnection, DefaultConnectionName, then the editor loop.
int registryLogin();
// The automatic login; see the file comment.
void autoLogin();

// --- Script functions ----------------------------------------------------------

void ZENAUTOLOGIN(plat::Frame& frame);
void ZENLOGIN(plat::Frame& frame);
void ZenWinLogin(plat::Frame& frame);
void ZENGENLOGIN(plat::Frame& frame);
void ZENISWCNS(plat::Frame& frame);
void ZENLOGERR(plat::Frame& frame);
void ZenLogErrT(plat::Frame& frame);

// The functions above as symbols, for the client's module to register.
const std::vector<plat::Symbol>& autoLoginSymbols();

} // namespace zen
