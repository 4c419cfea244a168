// The automatic login road, the failure-code reports and the login script
// functions. See autologin.h.
#include "client/session/autologin.h"

#include <array>
#include <utility>

#include "client/common/call_frame.h"
#include "client/common/errors.h"
#include "client/common/lock.h"
#include "client/common/message_keys.h"
#include "client/common/param_store.h"
#include "client/common/thread_state.h"
#include "client/session/login_form.h"
#include "client/session/session.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/os/env.h"
#include "platform/os/ui.h"
#include "platform/strfuncs.h"
#include "platform/terminal.h"

namespace zen {

namespace {

// --- Failure codes ---------------------------------------------------------------

struct FailureRow {
    // The code is what the login core or the registry road answers: 15 and 16 are the values of
    // kLoginCancelled and kLoginEditorFailed.
    int code;
    LoginFailure failure;
};

// The codes have gaps (7, 12 to 14, 23 to 26), so the table is searched by code and not indexed.
// The array size must equal the number of rows: a larger size would add zero-filled rows that
// match code 0.
constexpr std::array<FailureRow, 19> kFailures = {{
    {1, {msg::kDetCommunicationBuffers, kErrOutOfMemory, kSubsysZen}},
    {2, {msg::kDetUnableToInitializeCommunicationEnvironment, kErrCannotConnect, kSubsysNet}},
    {3, {msg::kDetBadAddress, kErrCannotConnect, kSubsysNet}},
    {4, {msg::kDetUserNameTooLong, kErrInvalidParameters, kSubsysZen}},
    {5, {msg::kDetUnableToLoginInvalidUserPassword, kErrGeneral, kSubsysZen}},
    {6, {msg::kDetZENTRELClientServerIncompatibility, kErrGeneral, kSubsysZen}},
    {8, {msg::kDetZentrelServerGeneralError, kErrGeneral, kSubsysZen}},
    {9, {msg::kDetIncompatibleZenqbWLibVersionLinked, kErrGeneral, kSubsysZen}},
    {10, {msg::kDetUnableToSetTransactionMode, kErrGeneral, kSubsysZen}},
    {11, {msg::kDetInvalidTZVDDDLLVersion, kErrGeneral, kSubsysZen}},
    {15, {msg::kDetCancelledAtUserRequest, kErrGeneral, kSubsysZen}},
    {16, {msg::kDetZenconedExeFailedToStart, kErrGeneral, kSubsysZen}},
    {17, {msg::kDetUnableToLoginInvalidApplicationGlobalPassword, kErrGeneral, kSubsysZen}},
    {18, {msg::kDetServerMaintenanceConnectionForbidden, kErrGeneral, kSubsysZen}},
    {19, {msg::kDetCommunicationError, kErrGeneral, kSubsysZen}},
    {20, {msg::kDynamic, kErrServer, kSubsysSrv}},
    {21, {msg::kDetUnableToLoginOSUserNotDefined, kErrGeneral, kSubsysZen}},
    {22, {msg::kDynamic, kErrOsLogin, kSubsysOs}},
    {27, {msg::kDetInvalidCharsetSpecified, kErrGeneral, kSubsysZen}},
}};
// The answer for a code without a row, 0 among them, so a lookup has no failure case of its own.
constexpr LoginFailure kUnknownFailure = {msg::kNone, 0, kSubsysZen};
// The codes whose text is the server's last text.
constexpr int kCodeServerRefused = 20;
// Both codes belong to the kDynamic rows of kFailures. A further kDynamic row needs its code in
// the test of loginErrorReport too, or its text would be whatever dynamic message was stored last.
constexpr int kCodeServerMessage = 22;

// --- Services ----------------------------------------------------------------------

AutoLoginServices& current() {
    // Built on the first use, so the defaults do not depend on the initialization order of other
    // files' statics.
    static AutoLoginServices s = defaultAutoLoginServices();
    return s;
}

// Calling an empty std::function throws, so the road relies on this having run over the whole set.
// A new member of AutoLoginServices needs its line here.
void fillDefaults(AutoLoginServices& s) {
    AutoLoginServices d = defaultAutoLoginServices();
    if (!s.getEnv) s.getEnv = d.getEnv;
    if (!s.pdbLoad) s.pdbLoad = d.pdbLoad;
    if (!s.pdbGet) s.pdbGet = d.pdbGet;
    if (!s.pdbFree) s.pdbFree = d.pdbFree;
    if (!s.consolePresent) s.consolePresent = d.consolePresent;
    if (!s.store) s.store = d.store;
    if (!s.runEditor) s.runEditor = d.runEditor;
    if (!s.connect) s.connect = d.connect;
    if (!s.messageBox) s.messageBox = d.messageBox;
    if (!s.terminal) s.terminal = d.terminal;
    if (!s.lastServerText) s.lastServerText = d.lastServerText;
}

// Only the letter case is levelled: "tcp/ip" equals "TCP/IP", but surrounding blanks still make a
// difference.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return plat::UPPER(a) == plat::UPPER(b);
}

// Puts the saved screen back on every way out of the console road.
class ScreenRestore {
public:
    // Keeps a reference to the terminal, which must outlive this object, and takes over the image.
    ScreenRestore(plat::Terminal& t, plat::ScreenImage image) : t_(t), image_(std::move(image)) {}
    ~ScreenRestore() { t_.RESTSCREEN(image_); }
    // A copy would restore the screen a second time when it is destroyed.
    ScreenRestore(const ScreenRestore&) = delete;
    ScreenRestore& operator=(const ScreenRestore&) = delete;

private:
    plat::Terminal& t_;
    plat::ScreenImage image_;
};

// Writes zeros over the text before emptying it, because clear alone sets the length and need not
// touch the characters. It reaches this one string only, so each copy of a password needs its own
// call.
void scrub(std::string& secret) {
    secret.assign(secret.size(), '\0');
    secret.clear();
}

} // namespace

AutoLoginServices defaultAutoLoginServices() {
    AutoLoginServices s;
    // An unset variable and an empty one both come out as "", so autoLogin falls back to the
    // parameter file for either.
    s.getEnv = [](std::string_view name) { return plat::os::getEnv(name).value_or(std::string()); };
    s.pdbLoad = [](const std::string& file) {
        plat::Frame f({plat::Item::string(file)});
        ZENPDBLD(f);
    };
    s.pdbGet = [](const std::string& section, const std::string& key) {
        plat::Frame f({plat::Item::string(section), plat::Item::string(key)});
        ZENPDBGET(f);
        // A result that is not a string counts as a missing parameter.
        return f.result().isString() ? f.result().asString() : std::string();
    };
    s.pdbFree = [] {
        plat::Frame f;
        ZENPDBFREE(f);
    };
    // The plat:: qualifier is needed: the function of the same name in zen calls this very member
    // and would recurse without end.
    s.consolePresent = [] { return plat::consolePresent(); };
    s.store = []() -> plat::os::KeyValueStore& { return systemConnectionStore(); };
    s.runEditor = [] { return runConnectionEditor(systemEditorProcess); };
    s.connect = [](const LoginRequest& r) {
        return connectAndLogin(r.netAddr, r.nodeAddr, r.port, r.user, r.password, r.dataSource, r.addressKind,
                               r.charsetType);
    };
    s.messageBox = [](std::string_view title, std::string_view text) { plat::os::messageBox(title, text); };
    s.terminal = []() -> plat::Terminal& { return plat::terminal(); };
    s.lastServerText = [] { return session().lastServerText; };
    return s;
}

AutoLoginServices setAutoLoginServices(AutoLoginServices services) {
    // The gaps are filled before the exchange, so the set in force has no null member taken from
    // the caller. The previous set is handed back by value, so a test can put it in force again
    // afterwards.
    fillDefaults(services);
    AutoLoginServices previous = std::move(current());
    current() = std::move(services);
    return previous;
}

const AutoLoginServices& autoLoginServices() {
    // Refers to the one object that setAutoLoginServices overwrites, so a reference held across a
    // replacement sees the new members.
    return current();
}

// --- Failure reports -------------------------------------------------------------

LoginFailure loginFailureFor(int code) {
    for (const FailureRow& row : kFailures) {
        if (row.code == code) {
            return row.failure;
        }
    }
    return kUnknownFailure;
}

void loginErrorReport(int code, int mode) {
    LoginFailure f = loginFailureFor(code);
    // Without a thread record the failure is still raised or shown, just not recorded.
    if (ZenThreadState* ts = ZenThreadGetLocalStorage()) {
        ts->loginErrorKey = static_cast<int16_t>(f.key);
        ts->loginErrorSubcode = static_cast<int16_t>(f.subcode);
        ts->loginErrorSubsystem = static_cast<uint16_t>(f.subsystem);
    }
    // The server's text must be stored before messageText or the raise uses the key, because these
    // rows carry kDynamic and their text is looked up there.
    if (code == kCodeServerRefused || code == kCodeServerMessage) {
        setDynamicMessage(autoLoginServices().lastServerText());
    }
    if (mode == kReportRecord) {
        return;
    }
    if (mode == kReportRaise) {
        raiseZenErrorNoArea(f.subsystem, f.subcode, msg::kOpZenLogErr, f.key, 0);
        return;
    }
    loginErrorBox(messageText(f.key));
}

void loginErrorBox(std::string_view text) {
    autoLoginServices().messageBox(kLoginErrorTitle, text);
}

std::string loginErrorText(int code) {
    // Recording comes first for its side effect: with codes 20 and 22 it stores the server's text,
    // which messageText reads below. The composed text then replaces it as the dynamic message.
    // With a description D and a text T the result is "D (T) : ZenLogErr".
    loginErrorReport(code, kReportRecord);
    LoginFailure f = loginFailureFor(code);
    std::string text(errorDescription(f.subsystem, f.subcode));
    std::string message = messageText(f.key);
    if (!message.empty()) {
        text += " (";
        text += message;
        text += ") ";
    }
    std::string operation = messageText(msg::kOpZenLogErr);
    if (!operation.empty()) {
        text += ": ";
        text += operation;
    }
    setDynamicMessage(text);
    return dynamicMessage();
}

// --- The road ----------------------------------------------------------------------

bool consolePresent() {
    return autoLoginServices().consolePresent();
}

int zenLogin(const LoginRequest& request) {
    // registryLogin reaches this with the lock already held by its callers in this file, so the
    // lock has to allow a second hold by the same thread.
    LibraryLockGuard lock;
    return autoLoginServices().connect(request);
}

int loginWithConnection(std::string_view name) {
    ConnectionValues v = readConnection(autoLoginServices().store(), name);
    // A missing node address, user or password answers -1 without any attempt to connect. The
    // network address and data source may be empty, and an empty port gets a default.
    if (plat::EMPTY(v.nodeAddr)) {
        return kLoginNoConnection;
    }
    bool tcp = equalsIgnoreCase(v.proto, "TCP/IP");
    if (plat::EMPTY(v.socket)) {
        // The default follows the protocol: hexadecimal 19C8 (6600) for TCP/IP, and 4546 (17734)
        // for anything else, an empty protocol included.
        v.socket = std::string(tcp ? kDefaultPort : kRegistryDefaultPort);
    }
    if (plat::EMPTY(v.user) || plat::EMPTY(v.password)) {
        return kLoginNoConnection;
    }
    LoginRequest r;
    r.netAddr = v.netAddr;
    r.nodeAddr = v.nodeAddr;
    r.port = v.socket;
    r.user = v.user;
    r.password = v.password;
    r.dataSource = v.dataSource;
    // An unrecognized protocol gives 0, which leaves the kind to be chosen by the addresses.
    r.addressKind = tcp ? 1 : (equalsIgnoreCase(v.proto, "IPX/SPX") ? 2 : 0);
    r.charsetType = 0;
    int result = zenLogin(r);
    scrub(r.password);
    scrub(v.password);
    return result;
}

int registryLogin() {
    const AutoLoginServices& s = autoLoginServices();
    plat::os::KeyValueStore& store = s.store();
    std::string value;
    if (readConnValue(store, kConnectionsRoot, kStartWithoutConnection, value, kConnTextMax) == 0 &&
        value == "1") {
        // Start without a connection answers 0 just like a login, so the caller goes on without a
        // report and without a session.
        return 0;
    }
    int r = kLoginNoConnection;
    if (readConnValue(store, kConnectionsRoot, kDefaultConnectionName, value, kConnTextMax) == 0) {
        // A default name that is present but empty is no failure: r becomes 0 and the editor opens
        // without a message box.
        r = 0;
        if (!value.empty()) {
            r = loginWithConnection(value);
            if (r == 0) {
                return 0;
            }
        }
    }
    std::string editorKey = *connectionKey(kEditorConnection);
    for (;;) {
        // Only positive codes are shown. An incomplete connection (-1) leads straight back to the
        // editor, while a refused login such as code 5 is explained first.
        if (r > 0) {
            loginErrorReport(r, kReportBox);
        }
        // The loop has no limit on attempts: it ends with a login or with one of the three editor
        // answers below. Cancelled and failed come back as 15 and 16, which autoLogin reports,
        // whereas -1 lets the program start without a session.
        int e = s.runEditor();
        if (e == kEditorCancelled) {
            return kLoginCancelled;
        }
        if (e == kEditorFailed) {
            return kLoginEditorFailed;
        }
        if (e == kEditorNoConnection) {
            return kLoginNoConnection;
        }
        r = loginWithConnection(kEditorConnection);
        // The editor's password never stays in the store, whatever came of it.
        writeConnValue(store, editorKey, "ZENPASSWD", "");
        if (r == 0) {
            return 0;
        }
    }
}

void autoLogin() {
    const AutoLoginServices& s = autoLoginServices();
    bool console = s.consolePresent();

    std::string iniFile = s.getEnv("ZENINIFILE");
    if (plat::EMPTY(iniFile)) {
        iniFile = std::string(kDefaultParameterFile);
    }
    // The file must be loaded before the first param call and released only after the last one,
    // since pdbGet reads from what was loaded.
    s.pdbLoad(iniFile);
    std::string connection = s.getEnv("ZENCONN");
    if (plat::EMPTY(connection)) {
        // A value that EMPTY accepts may still hold characters such as blanks, so it is cleared to
        // pass a truly empty section name.
        connection.clear();
    }
    // The environment wins for each parameter separately, so a user from the environment can be
    // combined with a node address from the file.
    auto param = [&](const char* name) {
        std::string v = s.getEnv(name);
        if (plat::EMPTY(v)) {
            v = s.pdbGet(connection, name);
        }
        return v;
    };
    LoginRequest r;
    r.netAddr = param("ZENNETADDR");
    r.nodeAddr = param("ZENNODEADDR");
    r.port = param("ZENSOCKET");
    r.user = param("ZENUSER");
    r.password = param("ZENPASSWD");
    r.dataSource = param("ZENCS");
    std::string charset = plat::ALLTRIM(param("ZENCHARSET"));
    std::string forceUnicode = plat::ALLTRIM(param("ZENFORCEUNICODE"));
    if (r.port.empty()) {
        r.port = std::string(kDefaultPort);
    }
    // Two settings lead to Unicode: the charset named UNICODE in any case, or a ZENFORCEUNICODE
    // that is not blank, whatever its text.
    r.charsetType = (plat::UPPER(charset) == "UNICODE" || !forceUnicode.empty()) ? 2 : 0;
    s.pdbFree();

    LoginFormValues values{r.user, r.password, r.dataSource, r.nodeAddr, r.port};
    int result;
    if (console) {
        plat::Terminal& t = s.terminal();
        t.CLS();
        t.SETPOS(0, 0);
        // Lives until the end of the console block, so the screen is back before a failure is
        // raised further down.
        ScreenRestore restore(t, t.SAVESCREEN());
        t.DEVOUT(kBannerRow, 0, bannerText(), kBannerColour);
        if (loginFormNeeded(values)) {
            LoginFormValues read = showLoginForm(t, values);
            r.user = read.oraUser;
            r.password = read.oraPasswd;
            r.dataSource = read.oraCS;
            r.nodeAddr = read.oraNodeAddr;
            r.port = read.oraSocket;
            scrub(read.oraPasswd);
        }
        // The form's port replaces the one defaulted above and can come back empty, so the default
        // is applied again.
        if (r.port.empty()) {
            r.port = std::string(kDefaultPort);
        }
        result = zenLogin(r);
    } else if (loginFormNeeded(values)) {
        // Held through the whole registry road, the editor's run included.
        LibraryLockGuard lock;
        result = registryLogin();
    } else {
        result = zenLogin(r);
    }
    // The request and the form values hold separate copies of the password. Both are wiped before
    // the result is judged, because the failure paths may not come back here.
    scrub(r.password);
    scrub(values.oraPasswd);

    if (result == 0) {
        return;
    }
    if (console) {
        LibraryLockGuard lock;
        loginErrorReport(result, kReportRaise);
        return;
    }
    if (result == kLoginNoConnection) {
        return; // start without a session
    }
    {
        // The inner block releases the lock once the box is closed, before the run quits.
        LibraryLockGuard lock;
        loginErrorReport(result, kReportBox);
    }
    // A failed login is a failed run: tell callers that judge the program by
    // its exit code, as the console road's error handler does.
    plat::ERRORLEVEL(1);
    plat::QUIT();
}

// --- Script functions ----------------------------------------------------------

void ZENAUTOLOGIN(plat::Frame& /*frame*/) {
    autoLogin();
}

void ZENLOGIN(plat::Frame& frame) {
    PublicCall call(msg::kOpZenLogin);
    int n = frame.count();
    // Six texts, and optionally the charset type as a number. A text argument of another type is
    // passed on as "" and not refused here.
    if (n != 6 && n != 7) {
        call.badArgument();
        return;
    }
    if (n == 7 && !frame.arg(7).isNumber()) {
        call.badArgument();
        return;
    }
    auto text = [&](int i) { return frame.arg(i).isString() ? frame.arg(i).asString() : std::string(); };
    LoginRequest r;
    r.netAddr = text(1);
    r.nodeAddr = text(2);
    r.port = text(3);
    r.user = text(4);
    r.password = text(5);
    r.dataSource = text(6);
    r.addressKind = 0;
    r.charsetType = n == 7 ? static_cast<int>(frame.arg(7).asInt()) : 0;
    int result = zenLogin(r);
    scrub(r.password);
    frame.ret(plat::Item::integer(result));
}

void ZenWinLogin(plat::Frame& frame) {
    PublicCall call(msg::kOpZenWinLogin);
    if (frame.count() != 1 || !frame.arg(1).isString()) {
        call.badArgument();
        return;
    }
    // The answer is the login's result code, or -1 when the named connection lacks a required
    // value.
    frame.ret(plat::Item::integer(loginWithConnection(frame.arg(1).asString())));
}

void ZENGENLOGIN(plat::Frame& frame) {
    LibraryLockGuard lock;
    // The answer 0 means a login or a start without a connection; the script cannot tell them
    // apart by this value.
    frame.ret(plat::Item::integer(registryLogin()));
}

void ZENISWCNS(plat::Frame& frame) {
    frame.ret(plat::Item::logical(consolePresent()));
}

void ZENLOGERR(plat::Frame& frame) {
    LibraryLockGuard lock;
    // A missing or non-numeric code becomes 0, which has no row and is reported as the unknown
    // failure.
    int code = frame.arg(1).isNumber() ? static_cast<int>(frame.arg(1).asInt()) : 0;
    int mode = kReportRaise;
    // The mode counts only when exactly two arguments are given; otherwise the failure is raised.
    // A second argument that is not a number also gives 0, the raise mode.
    if (frame.count() == 2) {
        mode = frame.arg(2).isNumber() ? static_cast<int>(frame.arg(2).asInt()) : 0;
    }
    loginErrorReport(code, mode);
}

void ZenLogErrT(plat::Frame& frame) {
    int code = frame.arg(1).isNumber() ? static_cast<int>(frame.arg(1).asInt()) : 0;
    // Code 0 answers "" and leaves the thread's record and the dynamic message as they were.
    frame.ret(plat::Item::string(code == 0 ? std::string() : loginErrorText(code)));
}

const std::vector<plat::Symbol>& autoLoginSymbols() {
    // Built once and kept for the life of the program, so the returned reference stays valid.
    static const std::vector<plat::Symbol> kSymbols = {
        {"ZENAUTOLOGIN", ZENAUTOLOGIN, plat::kSymPublic}, {"ZENLOGIN", ZENLOGIN, plat::kSymPublic},
        {"ZenWinLogin", ZenWinLogin, plat::kSymPublic},   {"ZENGENLOGIN", ZENGENLOGIN, plat::kSymPublic},
        {"ZENISWCNS", ZENISWCNS, plat::kSymPublic},       {"ZENLOGERR", ZENLOGERR, plat::kSymPublic},
        {"ZenLogErrT", ZenLogErrT, plat::kSymPublic},
    };
    return kSymbols;
}

} // namespace zen
