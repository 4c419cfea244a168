// The automatic login's decision road, one row per road: where the login
// parameters come from, the console form, the registry connections and the
// connection editor, and what a failure shows. Every seam is a fake: the
// environment, the parameter file, the console, the registry, the editor,
// the login core and the message box.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "autologin_fakes.h"
#include "client/common/lock.h"
#include "client/session/autologin.h"
#include "client/session/connection_settings.h"
#include "platform/error.h"
#include "platform/os/terminal_io.h"
#include "platform/runtime.h"
#include "platform/strfuncs.h"
#include "platform/terminal.h"

namespace {

namespace os = plat::os;
using zen::LoginRequest;

// Values stored directly under this key, StartWithoutConnection and DefaultConnectionName, steer
// the automatic login as a whole. Each connection has a key of its own below it, so
// connKey("main") gives the root, a backslash and "main". The editor hands over its result in the
// same way, under the connection name DoNotDelete.
const std::string kRoot = "SOFTWARE\\Tavo\\Zentrel\\Connections";
std::string connKey(const std::string& name) { return kRoot + "\\" + name; }

using zen::testing::MemStore;

// Keeps every image drawn, so a test can look for text that must never show.
class RecordingDevice : public os::TerminalDevice {
public:
    // The drawn list belongs to the test and must outlive the device, because the images are read
    // after the device has been moved into the terminal.
    RecordingDevice(std::deque<int> keys, std::vector<std::string>* drawn) : keys_(std::move(keys)), drawn_(drawn) {}
    bool interactive() override { return true; }
    // Flattens the screen row by row into one string, so the cell at row r and column c stands at
    // index r * cols + c. On 80 columns the bottom row, 24, therefore begins at 1920. Colours and
    // attributes are dropped, because the checks look for text alone.
    void draw(const os::TermCell* cells, int rows, int cols, int cursorRow, int cursorCol) override {
        std::string all;
        for (int i = 0; i < rows * cols; ++i) all += static_cast<char>(cells[i].ch);
        drawn_->push_back(all);
        cursor_ = {cursorRow, cursorCol};
    }
    void beginInput() override {}
    void endInput() override {}
    // Takes the cursor of the latest draw before the first key is handed out, since later keys
    // move it through the form. When the scripted keys are used up, every further read answers end
    // of input, so a form that asks for more keys ends and does not wait.
    int readKey() override {
        if (!firstKeyCursor) firstKeyCursor = cursor_;
        if (keys_.empty()) return os::kKeyEof;
        int k = keys_.front();
        keys_.pop_front();
        return k;
    }

    // Where the cursor stood when the first key was read.
    std::optional<std::pair<int, int>> firstKeyCursor;

private:
    std::deque<int> keys_;
    std::vector<std::string>* drawn_;
    // Stays at -1, -1 until something is drawn, so a key read before the first draw can't pass for
    // a real position.
    std::pair<int, int> cursor_{-1, -1};
};

// The loop variable is unsigned so that a byte above 127 becomes a positive key code. Control
// characters pass through as they are: "\r" becomes 13 and "\x1b" becomes 27.
std::deque<int> keysOf(const std::string& s) {
    std::deque<int> d;
    for (unsigned char c : s) d.push_back(c);
    return d;
}

// Plain copies of the four error fields that the roads are judged by, filled by the error handler
// during the run and by the row for what is expected.
struct Raised {
    std::string subsystem;
    int subcode;
    std::string description;
    std::string operation;
};

using Values = std::map<std::string, std::string>;
using Registry = std::map<std::string, Values>; // connection name ("" = root) -> values

// One start of the connection editor. Its values are laid over what DoNotDelete already holds, so
// a later run need only name what it changes.
struct EditorRun {
    int exitCode;
    Values doNotDelete; // written into "DoNotDelete" before it ends
};

// The rows fill this structure by position, so a field that is added or moved here must be added
// or moved in each row as well. Inputs come first and expectations after them.
struct Row {
    const char* name;
    bool console;
    Values env;
    std::map<std::string, Values> pdb; // section -> key -> value
    std::string keys;                   // typed at the console form
    Registry registry;
    std::vector<EditorRun> editor;
    // Answers each login attempt: 0 accepts it, and any other number is the refusal code that
    // decides which text is shown.
    std::function<int(const LoginRequest&)> server; // login core
    // Expected:
    std::vector<LoginRequest> logins;
    // Texts in the order shown. A road with two boxes fails if they come the other way round.
    std::vector<std::string> boxes;
    std::optional<Raised> raised;
    bool quits;
    bool formShown;
    // The section last asked of the parameter file, where an empty string means the unnamed
    // section.
    std::string pdbSection;
    std::string pdbFile;
};

// Accepts by password alone, so the other login values can vary from row to row without changing
// the outcome. The refusal code 5 is the one that leads to "Unable to login - Invalid
// user/password?".
int acceptTiger(const LoginRequest& r) { return r.password == "tiger" ? 0 : 5; }

// Puts the arguments into the field order of LoginRequest. In the rows kind is 1 for TCP/IP, 2 for
// IPX/SPX and 0 when no protocol is given, and charset is 2 when Unicode was chosen.
LoginRequest login(std::string net, std::string node, std::string port, std::string user, std::string pw,
                   std::string cs, int kind, int charset) {
    return LoginRequest{std::move(net), std::move(node), std::move(port), std::move(user), std::move(pw),
                        std::move(cs), kind, charset};
}

// User, password and node address are enough to log in without the form, the registry or the
// editor.
const Values kFullEnv = {{"ZENUSER", "scott"}, {"ZENPASSWD", "tiger"}, {"ZENNODEADDR", "10.0.0.1"}};

// The rows go from the environment and the parameter file through the console form to the registry
// and the editor. An empty registry with no complete login values leads straight to the editor, so
// the rows that give neither must list at least one editor run.
std::vector<Row> rows() {
    std::vector<Row> r;
    // No port is given anywhere, so the expected request carries 19C8. The remaining texts stay
    // empty.
    r.push_back({"environment only, no console", false, kFullEnv, {}, "", {}, {}, acceptTiger,
                 {login("", "10.0.0.1", "19C8", "scott", "tiger", "", 0, 0)}, {}, std::nullopt, false, false, "",
                 "zenapp.ini"});
    // A console alone does not bring up the form: nothing needed is missing, so only the banner
    // appears. ZENNETADDR ends up in netAddr and ZENCS in dataSource.
    r.push_back({"environment only, console: banner, no form", true,
                 {{"ZENUSER", "scott"}, {"ZENPASSWD", "tiger"}, {"ZENNODEADDR", "10.0.0.1"}, {"ZENSOCKET", "1A2B"},
                  {"ZENNETADDR", "net1"}, {"ZENCS", "prod"}},
                 {}, "", {}, {}, acceptTiger,
                 {login("net1", "10.0.0.1", "1A2B", "scott", "tiger", "prod", 0, 0)}, {}, std::nullopt, false, false,
                 "", "zenapp.ini"});
    // The user "  \t" is blank, so "pdbuser" comes from the file. The port is blank in the
    // environment and absent from the file, so 19C8 applies. The password is taken from the
    // environment, which shows that the sources are mixed value by value.
    r.push_back({"parameter file without a connection name; blank variables count as unset", false,
                 {{"ZENUSER", "  \t"}, {"ZENSOCKET", "   "}, {"ZENPASSWD", "tiger"}},
                 {{"", {{"ZENUSER", "pdbuser"}, {"ZENNODEADDR", "host.pdb"}}}}, "", {}, {}, acceptTiger,
                 {login("", "host.pdb", "19C8", "pdbuser", "tiger", "", 0, 0)}, {}, std::nullopt, false, false, "",
                 "zenapp.ini"});
    // The user "wrong" stands in the unnamed section and must not be picked up once ZENCONN names
    // PROD. The character set " uniCode " is compared without its outer blanks and without regard
    // to case, which gives charset 2.
    r.push_back({"parameter file with a connection name and its own file; UNICODE in any case", false,
                 {{"ZENINIFILE", "other.ini"}, {"ZENCONN", "PROD"}, {"ZENCHARSET", " uniCode "}},
                 {{"", {{"ZENUSER", "wrong"}}},
                  {"PROD",
                   {{"ZENUSER", "prod"}, {"ZENPASSWD", "tiger"}, {"ZENNODEADDR", "p.host"}, {"ZENSOCKET", "2000"}}}},
                 "", {}, {}, acceptTiger, {login("", "p.host", "2000", "prod", "tiger", "", 0, 2)}, {}, std::nullopt,
                 false, false, "PROD", "other.ini"});
    // User, password and address are complete here, yet the file is still asked for the port: 2A00
    // wins over the default 19C8.
    r.push_back({"blank ZENSOCKET takes the parameter file's port", false,
                 {{"ZENUSER", "scott"}, {"ZENPASSWD", "tiger"}, {"ZENNODEADDR", "h"}, {"ZENSOCKET", " \t "}},
                 {{"", {{"ZENSOCKET", "2A00"}}}}, "", {}, {}, acceptTiger,
                 {login("", "h", "2A00", "scott", "tiger", "", 0, 0)}, {}, std::nullopt, false, false, "",
                 "zenapp.ini"});
    // The value " x" is not blank, and that is all that counts. It also outranks ZENCHARSET, whose
    // LATIN2 would not give charset 2.
    r.push_back({"any force-Unicode value selects Unicode", false,
                 {{"ZENUSER", "scott"}, {"ZENPASSWD", "tiger"}, {"ZENNODEADDR", "h"}, {"ZENFORCEUNICODE", " x"},
                  {"ZENCHARSET", "LATIN2"}},
                 {}, "", {}, {}, acceptTiger, {login("", "h", "19C8", "scott", "tiger", "", 0, 2)}, {}, std::nullopt,
                 false, false, "", "zenapp.ini"});
    // Each Enter leaves a field. The first three follow typed text, and the last two type nothing,
    // so the address from the environment is kept and the port comes out as 19C8.
    r.push_back({"console, user missing: the form is read, values trimmed", true,
                 {{"ZENNODEADDR", "10.0.0.1"}}, {}, "scott\rtiger\rds1\r\r\r", {}, {}, acceptTiger,
                 {login("", "10.0.0.1", "19C8", "scott", "tiger", "ds1", 0, 0)}, {}, std::nullopt, false, true, "",
                 "zenapp.ini"});
    // The first Enter keeps the user already filled in from the environment, then "wrong" is typed
    // as the password. Escape ends the form but does not call off the login: the request is still
    // sent, refused with 5 and raised as an error.
    r.push_back({"console, refused password: raised, no box, no quit of its own", true,
                 {{"ZENUSER", "scott"}, {"ZENNODEADDR", "10.0.0.1"}}, {}, "\rwrong\r\x1b", {}, {}, acceptTiger,
                 {login("", "10.0.0.1", "19C8", "scott", "wrong", "", 0, 0)}, {},
                 Raised{"ZEN", 1254, "General error  (Unable to login - Invalid user/password?) ", "ZenLogErr"}, false,
                 true, "", "zenapp.ini"});
    // With no keys at all the first read reports end of input. The login goes out with an empty
    // user and password, and acceptTiger refuses it because "" is not "tiger".
    r.push_back({"console, end of input at the form still logs in and reports", true, {}, {}, "", {}, {},
                 acceptTiger, {login("", "", "19C8", "", "", "", 0, 0)}, {},
                 Raised{"ZEN", 1254, "General error  (Unable to login - Invalid user/password?) ", "ZenLogErr"}, false,
                 true, "", "zenapp.ini"});
    // The same refusal as at the console, but with nobody to read an error there it becomes a box,
    // and the login itself ends the program.
    r.push_back({"no console, refused password: box, exit code 1, quit", false,
                 {{"ZENUSER", "scott"}, {"ZENPASSWD", "wrong"}, {"ZENNODEADDR", "h"}}, {}, "", {}, {}, acceptTiger,
                 {login("", "h", "19C8", "scott", "wrong", "", 0, 0)},
                 {"Unable to login - Invalid user/password?"}, std::nullopt, true, false, "", "zenapp.ini"});
    // Code 20 in place of 5 makes the box carry the text from lastServerText, not the fixed
    // sentence about user and password.
    r.push_back({"no console, server refusal shows the server's text", false, kFullEnv, {}, "", {}, {},
                 [](const LoginRequest&) { return 20; }, {login("", "10.0.0.1", "19C8", "scott", "tiger", "", 0, 0)},
                 {"ORA-01017: invalid username/password"}, std::nullopt, true, false, "", "zenapp.ini"});
    // StartWithoutConnection is looked at before the default connection: "main" is named, yet
    // neither a login nor an editor run follows.
    r.push_back({"StartWithoutConnection 1: no login, no notice", false, {}, {}, "",
                 {{"", {{"StartWithoutConnection", "1"}, {"DefaultConnectionName", "main"}}}}, {}, acceptTiger, {}, {},
                 std::nullopt, false, false, "", "zenapp.ini"});
    // The value "0" does not start unconnected. The protocol is recognised in lower case, and it
    // decides both the kind, 1, and the port used when none is stored, 19C8.
    r.push_back({"DefaultConnectionName good: TCP/IP without a port gets 19C8 and kind 1", false, {}, {}, "",
                 {{"", {{"StartWithoutConnection", "0"}, {"DefaultConnectionName", "main"}}},
                  {"main",
                   {{"ZENNODEADDR", "db.host"}, {"ZENUSER", "scott"}, {"ZENPASSWD", "tiger"}, {"ZENPROTO", "tcp/ip"},
                    {"ZENCS", "ds"}, {"ZENNETADDR", "n"}}}},
                 {}, acceptTiger, {login("n", "db.host", "19C8", "scott", "tiger", "ds", 1, 0)}, {}, std::nullopt,
                 false, false, "", "zenapp.ini"});
    // Without a protocol the kind is 0 and the port 4546, unlike the 19C8 of TCP/IP. The refusal
    // opens the editor once, and its exit code 2 means cancelled, which gives the second box and
    // the quit.
    r.push_back({"DefaultConnectionName bad: box, then the editor; cancelled: box, exit 1", false, {}, {}, "",
                 {{"", {{"DefaultConnectionName", "main"}}},
                  {"main", {{"ZENNODEADDR", "db.host"}, {"ZENUSER", "scott"}, {"ZENPASSWD", "bad"}}}},
                 {{2, {}}}, acceptTiger, {login("", "db.host", "4546", "scott", "bad", "", 0, 0)},
                 {"Unable to login - Invalid user/password?", "Cancelled at user request"}, std::nullopt, true, false,
                 "", "zenapp.ini"});
    // An incomplete connection is never sent to the login core, so there is no refusal to show.
    // Exit code 3 lets the program go on without a connection and without quitting.
    r.push_back({"default connection without a password: editor without a box; editor 3 starts unconnected", false,
                 {}, {}, "",
                 {{"", {{"DefaultConnectionName", "main"}}}, {"main", {{"ZENNODEADDR", "h"}, {"ZENUSER", "scott"}}}},
                 {{3, {}}}, acceptTiger, {}, {}, std::nullopt, false, false, "", "zenapp.ini"});
    // Exit code 4 stands for an editor that could not be started. It ends the road at once and the
    // editor is not tried again.
    r.push_back({"no registry at all: the editor at once; it fails to start: box, exit 1", false, {}, {}, "", {},
                 {{4, {}}}, acceptTiger, {}, {"Zenconed.exe failed to start"}, std::nullopt, true, false, "",
                 "zenapp.ini"});
    // An empty default name counts as none, so the editor comes first. IPX/SPX gives kind 2 and
    // shares the port 4546 with connections that name no protocol.
    r.push_back({"editor 0 with a good DoNotDelete: logged in, its password cleared", false, {}, {}, "",
                 {{"", {{"DefaultConnectionName", ""}}}},
                 {{0, {{"ZENNODEADDR", "e.host"}, {"ZENUSER", "ed"}, {"ZENPASSWD", "tiger"}, {"ZENPROTO", "IPX/SPX"}}}},
                 acceptTiger, {login("", "e.host", "4546", "ed", "tiger", "", 2, 0)}, {}, std::nullopt, false, false,
                 "", "zenapp.ini"});
    // The second run writes only the password. Address, user and port 1111 are still there from
    // the first run, so clearing the refused password must leave the other values of DoNotDelete
    // alone.
    r.push_back({"editor 0 twice: a refused DoNotDelete, a box, then a good one", false, {}, {}, "", {},
                 {{0, {{"ZENNODEADDR", "e"}, {"ZENUSER", "ed"}, {"ZENPASSWD", "oops"}, {"ZENSOCKET", "1111"}}},
                  {0, {{"ZENPASSWD", "tiger"}}}},
                 acceptTiger,
                 {login("", "e", "1111", "ed", "oops", "", 0, 0), login("", "e", "1111", "ed", "tiger", "", 0, 0)},
                 {"Unable to login - Invalid user/password?"}, std::nullopt, false, false, "", "zenapp.ini"});
    r.push_back({"a blank registry port counts as none", false, {}, {}, "",
                 {{"", {{"DefaultConnectionName", "lab"}}},
                  {"lab", {{"ZENNODEADDR", "l.host"}, {"ZENUSER", "u"}, {"ZENPASSWD", "tiger"}, {"ZENSOCKET", "  "}}}},
                 {}, acceptTiger, {login("", "l.host", "4546", "u", "tiger", "", 0, 0)}, {}, std::nullopt, false,
                 false, "", "zenapp.ini"});
    // Code 7 is handled like 0. Only 2, 3 and 4 have a meaning of their own, and after other codes
    // what counts is the content of DoNotDelete.
    r.push_back({"editor ending with another code: DoNotDelete logs in", false, {}, {}, "", {},
                 {{7, {{"ZENNODEADDR", "e.host"}, {"ZENUSER", "ed"}, {"ZENPASSWD", "tiger"}, {"ZENPROTO", "TCP/IP"}}}},
                 acceptTiger, {login("", "e.host", "19C8", "ed", "tiger", "", 1, 0)}, {}, std::nullopt, false, false,
                 "", "zenapp.ini"});
    // The node address is missing, so no login is tried and the editor simply opens again. The
    // password "tiger" must still be cleared, because the check after the run covers each row with
    // an editor code other than 2, 3 or 4.
    r.push_back({"editor leaves DoNotDelete incomplete: the editor again, no box for it", false, {}, {}, "", {},
                 {{0, {{"ZENUSER", "ed"}, {"ZENPASSWD", "tiger"}}}, {2, {}}}, acceptTiger, {},
                 {"Cancelled at user request"}, std::nullopt, true, false, "", "zenapp.ini"});
    return r;
}

// Each row gets its own registry, terminal and set of services. The services are installed, the
// login runs once, the earlier services are put back, and only then are the recorded calls
// compared with the row.
TEST(AutoLoginRoadTable, EveryRoad) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        MemStore store;
        for (const auto& [conn, values] : row.registry) {
            for (const auto& [k, v] : values) store.set(conn.empty() ? kRoot : connKey(conn), k, v);
        }
        std::vector<LoginRequest> logins;
        std::vector<std::string> boxes;
        std::vector<Raised> raised;
        std::vector<std::string> drawn;
        std::string pdbFile;
        // An empty string is a real section here, so this marker is needed to tell "never asked"
        // from "asked for the unnamed section".
        std::string pdbSection = "<none>";
        bool pdbFreed = false;
        size_t editorRuns = 0;
        // The login, the editor and the message box run under the library lock.
        bool unlocked = false;
        // Gathers the answer over all calls with |=, so a single call made without the lock is
        // remembered until the check after the run.
        auto checkLock = [&] { unlocked |= !zen::libraryLock().heldByCaller(); };
        auto device = std::make_unique<RecordingDevice>(keysOf(row.keys), &drawn);
        // The terminal takes ownership of the device, and this pointer stays usable for as long as
        // the terminal lives, which is until the end of the row.
        RecordingDevice* recorder = device.get();
        plat::Terminal terminal(std::move(device));

        zen::AutoLoginServices s;
        // An unset variable and an empty one look the same to the login: both give an empty
        // string.
        s.getEnv = [&](std::string_view n) {
            auto it = row.env.find(std::string(n));
            return it == row.env.end() ? std::string() : it->second;
        };
        // Only the file name is noted. The content comes from the row whatever the name is, so the
        // name is checked separately at the end.
        s.pdbLoad = [&](const std::string& f) { pdbFile = f; };
        s.pdbGet = [&](const std::string& section, const std::string& key) {
            pdbSection = section;
            auto sec = row.pdb.find(section);
            if (sec == row.pdb.end()) return std::string();
            auto it = sec->second.find(key);
            return it == sec->second.end() ? std::string() : it->second;
        };
        s.pdbFree = [&] { pdbFreed = true; };
        s.consolePresent = [&] { return row.console; };
        s.store = [&]() -> os::KeyValueStore& { return store; };
        // Writes into the same store that the login reads, which is how the editor returns its
        // values. A call beyond the row's list answers as cancelled, which ends the login's loop
        // instead of letting it go round for ever.
        s.runEditor = [&] {
            checkLock();
            if (editorRuns >= row.editor.size()) return zen::kEditorCancelled;
            const EditorRun& run = row.editor[editorRuns++];
            for (const auto& [k, v] : run.doNotDelete) store.set(connKey("DoNotDelete"), k, v);
            return run.exitCode;
        };
        // The request is noted before it is answered, so refused attempts count as well.
        s.connect = [&](const LoginRequest& r) {
            checkLock();
            logins.push_back(r);
            return row.server(r);
        };
        s.messageBox = [&](std::string_view title, std::string_view text) {
            checkLock();
            EXPECT_EQ(title, "Zentrel login error");
            boxes.emplace_back(text);
        };
        s.terminal = [&]() -> plat::Terminal& { return terminal; };
        s.lastServerText = [] { return std::string("ORA-01017: invalid username/password"); };
        // The fakes hold references to the locals of this row, so the earlier set is kept and must
        // be put back before the row ends.
        zen::AutoLoginServices previous = zen::setAutoLoginServices(s);

        // Only error values are noted: the handler may be called without arguments or with
        // something else. In the console rows the login comes back normally after this answer of
        // false, and no quit follows.
        plat::ErrorBlockGuard handler(plat::Item::block([&](std::span<plat::Item> args) {
            if (plat::ErrorPtr e = plat::errorOf(args.empty() ? plat::Item() : args[0])) {
                raised.push_back({e->subsystem, e->subCode, e->description, e->operation});
            }
            return plat::Item::logical(false);
        }));
        // Cleared for each row, so that a 1 found afterwards was set by this row's login.
        plat::ERRORLEVEL(0);
        bool quit = false;
        // The login ends the program by throwing QuitUnwind. It is caught here so that the quit
        // becomes a value to compare and the next row can run.
        try {
            zen::autoLogin();
        } catch (const plat::QuitUnwind&) {
            quit = true;
        }
        // Comes before the checks, because a failed ASSERT leaves the test at once and would
        // otherwise leave fakes installed that refer to dead locals.
        zen::setAutoLoginServices(previous);

        // Must stop the test on a mismatch, since the loop below uses the same index in both
        // lists.
        ASSERT_EQ(logins.size(), row.logins.size());
        for (size_t i = 0; i < logins.size(); ++i) {
            const LoginRequest& got = logins[i];
            const LoginRequest& want = row.logins[i];
            EXPECT_EQ(got.netAddr, want.netAddr);
            EXPECT_EQ(got.nodeAddr, want.nodeAddr);
            EXPECT_EQ(got.port, want.port);
            EXPECT_EQ(got.user, want.user);
            EXPECT_EQ(got.password, want.password);
            EXPECT_EQ(got.dataSource, want.dataSource);
            EXPECT_EQ(got.addressKind, want.addressKind);
            EXPECT_EQ(got.charsetType, want.charsetType);
        }
        EXPECT_EQ(boxes, row.boxes);
        ASSERT_EQ(raised.size(), row.raised ? 1u : 0u);
        if (row.raised) {
            EXPECT_EQ(raised[0].subsystem, row.raised->subsystem);
            EXPECT_EQ(raised[0].subcode, row.raised->subcode);
            EXPECT_EQ(raised[0].description, row.raised->description);
            EXPECT_EQ(raised[0].operation, row.raised->operation);
        }
        EXPECT_EQ(quit, row.quits);
        EXPECT_EQ(plat::ERRORLEVEL(), row.quits ? 1 : 0);
        EXPECT_EQ(pdbFile, row.pdbFile);
        // Holds on all roads, including those that leave by the quit.
        EXPECT_TRUE(pdbFreed);
        // With all three variables set the file may have been asked for something else or not at
        // all, so the section is compared only when at least one of them is absent from the row.
        if (!row.env.count("ZENUSER") || !row.env.count("ZENPASSWD") || !row.env.count("ZENNODEADDR")) {
            EXPECT_EQ(pdbSection, row.pdbSection);
        }
        EXPECT_EQ(editorRuns, row.editor.size());
        EXPECT_FALSE(unlocked);
        // The lock must be released even when the login left by an exception.
        EXPECT_FALSE(zen::libraryLock().heldByCaller());

        // The registry afterwards: the editor's connection never keeps a
        // password; every other value is as it was.
        if (!row.editor.empty()) {
            auto pw = store.get(connKey("DoNotDelete"), "ZENPASSWD");
            bool ranLogin = false;
            // Codes 2, 3 and 4 end the road without looking at DoNotDelete. One run with another
            // code is enough, so the row with 0 and then 2 is included.
            for (const EditorRun& e : row.editor) ranLogin |= (e.exitCode != 2 && e.exitCode != 3 && e.exitCode != 4);
            if (ranLogin) {
                // The value must still exist and be empty: the password is overwritten, not
                // removed.
                ASSERT_TRUE(pw.has_value());
                EXPECT_EQ(*pw, "");
            }
        }
        // Stored connections keep their passwords, even a refused one such as "bad" under "main".
        // No row starts with a DoNotDelete of its own, so this does not clash with the check
        // above.
        for (const auto& [conn, values] : row.registry) {
            for (const auto& [k, v] : values) {
                EXPECT_EQ(store.get(conn.empty() ? kRoot : connKey(conn), k), v);
            }
        }

        if (row.console) {
            ASSERT_FALSE(drawn.empty());
            // The banner was shown, the form only when needed, and the screen
            // is clear again at the end.
            bool banner = false;
            bool form = false;
            for (const std::string& img : drawn) {
                // Index 24 * 80 is the start of the bottom row, and 27 is the length of the banner
                // text with its seven leading blanks.
                banner |= img.substr(24 * 80, 27) == "       ZENTREL CLIENT ver. ";
                form |= img.find(" DATABASE LOGIN ") != std::string::npos;
                // An empty password has to be left out, because searching for an empty string
                // always finds it at position 0.
                if (!row.logins.empty() && !row.logins[0].password.empty()) {
                    EXPECT_EQ(img.find(row.logins[0].password), std::string::npos) << "password on screen";
                }
            }
            EXPECT_TRUE(banner);
            EXPECT_EQ(form, row.formShown);
            if (row.formShown) {
                // The read starts in the user field.
                EXPECT_EQ(recorder->firstKeyCursor, (std::pair<int, int>{8, 39}));
            } else {
                // Without the form no key may be read at all, or input meant for the program would
                // be lost.
                EXPECT_FALSE(recorder->firstKeyCursor);
            }
            // The last image sent to the device must be blank, and so must the bottom row of the
            // terminal's own screen, where the banner stood.
            EXPECT_EQ(drawn.back(), std::string(25 * 80, ' '));
            EXPECT_EQ(terminal.screen().rowText(24), std::string(80, ' '));
        } else {
            EXPECT_TRUE(drawn.empty());
        }
    }
    // Keeps the exit code of the last row from reaching the tests that follow.
    plat::ERRORLEVEL(0);
}

// The automatic login as the start-up procedure of a whole run without a
// console: a failed login ends the run before the main procedure with exit
// code 1 (the platform's quit sets none of its own); a start without a
// connection goes on to the main procedure, whose exit code stands.
bool g_mainRan = false;
// Sets 20, which differs from both the 0 of a plain end and the 1 of a failed login, so the exit
// code alone tells who set it.
void mainSetsTwenty(plat::Frame&) {
    g_mainRan = true;
    plat::ERRORLEVEL(20);
}

// Runs the login through the runtime and not by a direct call, so the order of start-up and main
// procedure and the handling of the quit are covered too.
TEST(AutoLoginRun, WithoutAConsoleTheStartUpEndsOrGoesOn) {
    struct Case {
        const char* name;
        Values env;
        Registry registry;
        int loginResult;
        bool mainRuns;
        int exitCode;
        std::vector<std::string> boxes;
    } cases[] = {
        {"refused login", kFullEnv, {}, 5, false, 1, {"Unable to login - Invalid user/password?"}},
        {"editor failed to start", {}, {}, 0, false, 1, {"Zenconed.exe failed to start"}},
        {"StartWithoutConnection", {}, {{"", {{"StartWithoutConnection", "1"}}}}, 0, true, 20, {}},
        {"logged in", kFullEnv, {}, 0, true, 20, {}},
    };
    // The program's module comes first in the list given to the run, yet the login, marked
    // kSymInit, must run before MAIN: the refused case expects MAIN never to start.
    const plat::Module program{"PROG", {{"MAIN", &mainSetsTwenty, plat::kSymFirst}}};
    const plat::Module zenini{"ZENINI", {{"ZENAUTOLOGIN", &zen::ZENAUTOLOGIN, plat::kSymInit}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemStore store;
        for (const auto& [conn, values] : c.registry) {
            for (const auto& [k, v] : values) store.set(conn.empty() ? kRoot : connKey(conn), k, v);
        }
        std::vector<std::string> boxes;
        zen::AutoLoginServices s;
        s.getEnv = [&](std::string_view n) {
            auto it = c.env.find(std::string(n));
            return it == c.env.end() ? std::string() : it->second;
        };
        s.pdbLoad = [](const std::string&) {};
        // An empty parameter file, so whatever the environment lacks leads on to the registry and
        // the editor.
        s.pdbGet = [](const std::string&, const std::string&) { return std::string(); };
        s.pdbFree = [] {};
        // consolePresent stays the platform's: the run says there is none.
        s.store = [&]() -> os::KeyValueStore& { return store; };
        // Fails whenever it is called. Only the case with neither environment nor registry gets
        // this far, and the others would show its box if they did.
        s.runEditor = [] { return zen::kEditorFailed; };
        s.connect = [&](const LoginRequest&) { return c.loginResult; };
        s.messageBox = [&](std::string_view, std::string_view text) { boxes.emplace_back(text); };
        zen::AutoLoginServices previous = zen::setAutoLoginServices(s);
        // Reset for each case, because a true left by an earlier case would hide a main procedure
        // that did not run.
        g_mainRan = false;
        plat::RunOptions options;
        // The first option makes the second one count, so the result does not depend on whether
        // the test itself is run from a console.
        options.consolePresentOverride = true;
        options.consolePresent = false;
        int code = plat::Runtime::run({"prog"}, {&program, &zenini}, options);
        zen::setAutoLoginServices(previous);

        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(g_mainRan, c.mainRuns);
        EXPECT_EQ(boxes, c.boxes);
    }
    plat::ERRORLEVEL(0);
}

} // namespace
