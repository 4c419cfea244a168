// Login failure codes and the login script functions: each code's
// subsystem, subcode and text when raised, boxed, recorded or turned into
// text; the argument checks of ZENLOGIN and ZenWinLogin; the registry value
// limits and the editor's exit codes.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/common/param_store.h"
#include "client/common/thread_state.h"
#include "autologin_fakes.h"
#include "client/session/autologin.h"
#include "client/session/connection_settings.h"
#include "platform/error.h"
#include "platform/os/file.h"
#include "platform/runtime.h"

namespace {

using zen::LoginRequest;

using zen::testing::MemStore;

// Checks how a login failure code becomes a raised error, a message box, thread state or text, and
// how the login functions check their arguments and pass them on. Fixture installs services that
// record instead of connecting; logins, boxes and raised errors pile up in its vectors, so the
// counts a test expects depend on the calls before. Tests without the fixture work on a store
// directly or install their own services around one login. Whoever installs services puts the
// previous ones back, because the lambdas refer to objects that end with the test.
struct Fixture {
    MemStore store;
    std::vector<LoginRequest> logins;
    std::vector<std::string> boxes;
    std::vector<plat::ErrorPtr> raised;
    // The connect service reads this at each call, so a test can change the outcome between two
    // logins.
    int loginResult = 0;
    zen::AutoLoginServices previous;
    plat::ErrorBlockGuard handler;

    // The block is built in the initializer list, which works because handler is the last member:
    // the vector it fills already exists by then.
    Fixture()
        : handler(plat::Item::block([this](std::span<plat::Item> args) {
              // A call without arguments is treated like one with an empty item, and only an item
              // that yields an error is recorded.
              if (plat::ErrorPtr e = plat::errorOf(args.empty() ? plat::Item() : args[0])) raised.push_back(e);
              return plat::Item::logical(false);
          })) {
        zen::AutoLoginServices s;
        s.store = [this]() -> plat::os::KeyValueStore& { return store; };
        s.connect = [this](const LoginRequest& r) {
            logins.push_back(r);
            return loginResult;
        };
        s.messageBox = [this](std::string_view, std::string_view text) { boxes.emplace_back(text); };
        s.consolePresent = [] { return true; };
        s.runEditor = [] { return zen::kEditorCancelled; };
        // The fixed server text lets the rows for codes 20 and 22 be compared word for word.
        s.lastServerText = [] { return std::string("server says no"); };
        previous = zen::setAutoLoginServices(s);
    }
    ~Fixture() { zen::setAutoLoginServices(previous); }
};

plat::Frame frameOf(std::vector<plat::Item> args) { return plat::Frame(std::move(args)); }

// One failure code with all it must produce. The text is what a message box shows and, unless
// empty, the bracketed part of the description; key and subsystemIndex are what the recording mode
// leaves in the thread state.
struct CodeCase {
    int code;
    const char* subsystem;
    int subcode;
    const char* description;
    const char* text; // the message; "" for none
    int key;          // its message-table key (10000: the dynamic message)
    int subsystemIndex;
};

// Codes 20 and 22 carry the server's own text under key 10000. The rows for 12 and -1 stand for
// codes without a meaning of their own: they are still raised, with subcode 0 and no text.
const CodeCase kCodes[] = {
    {1, "ZEN", 1252, "Out of memory ", "Communication buffers", 332, 0},
    {2, "NET", 1303, "Unable to connect to Zentrel ", "Unable to initialize communication environment", 333, 2},
    {3, "NET", 1303, "Unable to connect to Zentrel ", "Bad address?", 334, 2},
    {4, "ZEN", 1251, "Invalid parameters ", "User name too long", 335, 0},
    {5, "ZEN", 1254, "General error ", "Unable to login - Invalid user/password?", 336, 0},
    {6, "ZEN", 1254, "General error ", "ZENTREL client & server incompatibility", 337, 0},
    {8, "ZEN", 1254, "General error ", "Zentrel server general error", 339, 0},
    {9, "ZEN", 1254, "General error ", "Incompatible zenqb(w).lib version linked", 340, 0},
    {10, "ZEN", 1254, "General error ", "Unable to set transaction mode", 341, 0},
    {11, "ZEN", 1254, "General error ", "Invalid TZVDD.DLL version", 348, 0},
    {15, "ZEN", 1254, "General error ", "Cancelled at user request", 342, 0},
    {16, "ZEN", 1254, "General error ", "Zenconed.exe failed to start", 343, 0},
    {17, "ZEN", 1254, "General error ", "Unable to login - invalid application/global password", 366, 0},
    {18, "ZEN", 1254, "General error ", "Server maintenance - connection forbidden", 372, 0},
    {19, "ZEN", 1254, "General error ", "Communication error", 373, 0},
    {20, "SRV", 1401, "Server Error", "server says no", 10000, 3},
    {21, "ZEN", 1254, "General error ", "Unable to login - OS user not defined in Zentrel server", 374, 0},
    {22, "OS", 1500, "OS login failure", "server says no", 10000, 4},
    {27, "ZEN", 1254, "General error ", "Invalid charset specified", 484, 0},
    {12, "ZEN", 0, "Invalid ERROR info", "", 0, 0},
    {-1, "ZEN", 0, "Invalid ERROR info", "", 0, 0},
};

// The blank that ends most descriptions stays in front of the one added here, so code 4 gives
// "Invalid parameters  (User name too long) " with two blanks, while code 20 gives "Server Error
// (server says no) " with one. Code 12 has no text and keeps its bare description.
std::string withDetail(const CodeCase& c) {
    std::string d = c.description;
    if (*c.text) d += std::string(" (") + c.text + ") ";
    return d;
}

TEST(AutoLoginErrors, EveryCodeRaisedBoxedRecordedAndAsText) {
    for (const CodeCase& c : kCodes) {
        SCOPED_TRACE(c.code);
        // A new fixture for each code starts the counts at zero, so the checks below can name
        // exact sizes.
        Fixture f;
        plat::Frame raise = frameOf({plat::Item::integer(c.code)});
        zen::ZENLOGERR(raise);
        ASSERT_EQ(f.raised.size(), 1u);
        EXPECT_EQ(f.raised[0]->subsystem, c.subsystem);
        EXPECT_EQ(f.raised[0]->subCode, c.subcode);
        EXPECT_EQ(f.raised[0]->genCode, 0);
        EXPECT_EQ(f.raised[0]->severity, 2);
        EXPECT_EQ(f.raised[0]->description, withDetail(c));
        EXPECT_EQ(f.raised[0]->operation, "ZenLogErr");
        EXPECT_FALSE(f.raised[0]->canRetry);
        EXPECT_FALSE(f.raised[0]->canSubstitute);
        EXPECT_FALSE(f.raised[0]->canDefault);
        EXPECT_TRUE(f.boxes.empty());

        // Mode 2 raises nothing and shows nothing: the count stays at the one error from the call
        // before, and the details are found in the thread's own state.
        plat::Frame record = frameOf({plat::Item::integer(c.code), plat::Item::integer(2)});
        zen::ZENLOGERR(record);
        EXPECT_EQ(f.raised.size(), 1u);
        EXPECT_TRUE(f.boxes.empty());
        zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage();
        ASSERT_NE(ts, nullptr);
        EXPECT_EQ(ts->loginErrorSubcode, c.subcode);
        EXPECT_EQ(ts->loginErrorKey, c.key);
        EXPECT_EQ(ts->loginErrorSubsystem, c.subsystemIndex);

        // Mode 1 shows the message alone, without description or brackets. For code 12 a box still
        // appears, with an empty text.
        plat::Frame box = frameOf({plat::Item::integer(c.code), plat::Item::integer(1)});
        zen::ZENLOGERR(box);
        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_EQ(f.boxes[0], c.text);

        plat::Frame text = frameOf({plat::Item::integer(c.code)});
        zen::ZenLogErrT(text);
        // The text form adds the operation after a colon, so code 12 reads "Invalid ERROR info:
        // ZenLogErr", and it raises nothing.
        EXPECT_EQ(text.result().asString(), withDetail(c) + ": ZenLogErr");
        EXPECT_EQ(f.raised.size(), 1u);
    }
}

TEST(AutoLoginErrors, CodeZeroNonNumbersAndModes) {
    Fixture f;
    // As text, code 0 means no failure and gives an empty string; ZENLOGERR, in contrast, raises
    // an error for it, as the next call shows.
    plat::Frame t0 = frameOf({plat::Item::integer(0)});
    zen::ZenLogErrT(t0);
    EXPECT_EQ(t0.result().asString(), "");

    // A code that is not a number is 0; a mode counts only as the second of
    // exactly two arguments.
    plat::Frame notNumber = frameOf({plat::Item::string("5")});
    zen::ZENLOGERR(notNumber);
    ASSERT_EQ(f.raised.size(), 1u);
    EXPECT_EQ(f.raised[0]->subCode, 0);
    plat::Frame three = frameOf({plat::Item::integer(5), plat::Item::integer(2), plat::Item()});
    zen::ZENLOGERR(three);
    ASSERT_EQ(f.raised.size(), 2u); // mode 0: raised
    EXPECT_EQ(f.raised[1]->subCode, 1254);
    // Two arguments, but the second is no number, so the mode falls back to 0 and the error is
    // raised rather than boxed.
    plat::Frame modeText = frameOf({plat::Item::integer(5), plat::Item::string("x")});
    zen::ZENLOGERR(modeText);
    EXPECT_EQ(f.raised.size(), 3u);
    EXPECT_TRUE(f.boxes.empty());
}

TEST(AutoLoginErrors, ALongFailureTextIsCutTo250) {
    Fixture f;
    // Works on a copy of the fixture's services, so boxes are still recorded and only the server
    // text differs.
    zen::AutoLoginServices s = zen::autoLoginServices();
    const std::string server(300, 'x');
    s.lastServerText = [&] { return server; };
    zen::setAutoLoginServices(s); // the fixture puts the first services back

    plat::Frame box = frameOf({plat::Item::integer(20), plat::Item::integer(1)});
    zen::ZENLOGERR(box);
    ASSERT_EQ(f.boxes.size(), 1u);
    // In a box the limit applies to the message alone: 250 of the 300 characters remain.
    EXPECT_EQ(f.boxes[0], std::string(250, 'x'));

    plat::Frame text = frameOf({plat::Item::integer(22)});
    zen::ZenLogErrT(text);
    const std::string lead = "OS login failure (";
    // Here the limit covers the whole line. The lead takes 18 characters, which leaves 232 for the
    // server text; the closing bracket and the operation fall off the end.
    EXPECT_EQ(text.result().asString(), lead + std::string(250 - lead.size(), 'x'));
}

TEST(AutoLoginErrors, ZenLoginArguments) {
    Fixture f;
    auto s = [](const char* t) { return plat::Item::string(t); };

    // Five arguments are one too few: the call raises 1251, leaves its result nil and never
    // reaches the connect service.
    plat::Frame five = frameOf({s("n"), s("h"), s("19C8"), s("u"), s("p")});
    zen::ZENLOGIN(five);
    ASSERT_EQ(f.raised.size(), 1u);
    EXPECT_EQ(f.raised[0]->subCode, 1251);
    EXPECT_EQ(f.raised[0]->operation, "ZenLogin");
    EXPECT_TRUE(five.result().isNil());

    // The seventh argument must be a number; the text "2" is refused like a missing argument, and
    // still no login is tried.
    plat::Frame badSeventh = frameOf({s("n"), s("h"), s("19C8"), s("u"), s("p"), s("d"), s("2")});
    zen::ZENLOGIN(badSeventh);
    EXPECT_EQ(f.raised.size(), 2u);
    EXPECT_TRUE(f.logins.empty());

    f.loginResult = 5;
    // The user is passed as a number on purpose. Unlike a bad seventh argument this does not stop
    // the call, and the login goes out with an empty user.
    plat::Frame seven = frameOf({s("n"), s("h"), s("1A"), plat::Item::integer(3), s("p"), s("d"), plat::Item::integer(2)});
    zen::ZENLOGIN(seven);
    ASSERT_EQ(f.logins.size(), 1u);
    EXPECT_EQ(seven.result().asInt(), 5);
    EXPECT_EQ(f.logins[0].netAddr, "n");
    EXPECT_EQ(f.logins[0].nodeAddr, "h");
    EXPECT_EQ(f.logins[0].port, "1A");
    EXPECT_EQ(f.logins[0].user, ""); // not a text: missing
    EXPECT_EQ(f.logins[0].password, "p");
    EXPECT_EQ(f.logins[0].dataSource, "d");
    EXPECT_EQ(f.logins[0].addressKind, 0);
    EXPECT_EQ(f.logins[0].charsetType, 2);
    EXPECT_EQ(f.raised.size(), 2u); // the result is the caller's to report

    // Six arguments are enough; without the seventh the charset type is 0.
    plat::Frame six = frameOf({s("n"), s("h"), s("1A"), s("u"), s("p"), s("d")});
    f.loginResult = 0;
    zen::ZENLOGIN(six);
    EXPECT_EQ(six.result().asInt(), 0);
    EXPECT_EQ(f.logins.back().charsetType, 0);
}

TEST(AutoLoginErrors, ZenWinLoginGenLoginAndConsoleQuery) {
    Fixture f;
    // ZenWinLogin needs a text as its argument: none at all and a number are both raised as
    // invalid parameters.
    plat::Frame none = frameOf({});
    zen::ZenWinLogin(none);
    ASSERT_EQ(f.raised.size(), 1u);
    EXPECT_EQ(f.raised[0]->operation, "ZenWinLogin");
    EXPECT_EQ(f.raised[0]->subCode, 1251);
    plat::Frame number = frameOf({plat::Item::integer(1)});
    zen::ZenWinLogin(number);
    EXPECT_EQ(f.raised.size(), 2u);

    const std::string key = "SOFTWARE\\Tavo\\Zentrel\\Connections\\lab";
    // The store has nothing for this connection yet, so the result is -1. The single login counted
    // further down shows that this call did not connect.
    plat::Frame missing = frameOf({plat::Item::string("lab")});
    zen::ZenWinLogin(missing);
    EXPECT_EQ(missing.result().asInt(), -1);
    f.store.set(key, "ZENNODEADDR", "lab.host");
    f.store.set(key, "ZENUSER", "scott");
    f.store.set(key, "ZENPASSWD", "tiger");
    // The protocol is accepted in mixed case and gives address kind 1. ZENSOCKET is left unset, so
    // the port in the request is the default "19C8".
    f.store.set(key, "ZENPROTO", "Tcp/Ip");
    plat::Frame lab = frameOf({plat::Item::string("lab")});
    zen::ZenWinLogin(lab);
    EXPECT_EQ(lab.result().asInt(), 0);
    ASSERT_EQ(f.logins.size(), 1u);
    EXPECT_EQ(f.logins[0].port, "19C8");
    EXPECT_EQ(f.logins[0].addressKind, 1);

    // With this value at "1" ZENGENLOGIN reports success without connecting: the login count stays
    // at one.
    f.store.set("SOFTWARE\\Tavo\\Zentrel\\Connections", "StartWithoutConnection", "1");
    plat::Frame gen = frameOf({});
    zen::ZENGENLOGIN(gen);
    EXPECT_EQ(gen.result().asInt(), 0);
    EXPECT_EQ(f.logins.size(), 1u);

    plat::Frame console = frameOf({});
    zen::ZENISWCNS(console);
    EXPECT_TRUE(console.result().isLogical());
    EXPECT_TRUE(console.result().asLogical());
}

TEST(ConnectionSettings, ValueLimitsAndKeyLength) {
    MemStore store;
    const std::string root = "SOFTWARE\\Tavo\\Zentrel\\Connections";
    // The user has the greatest length that is still accepted, and the password is one character
    // over it. The socket has a smaller limit, which its eleven characters exceed.
    store.set(root + "\\c", "ZENUSER", std::string(80, 'u'));
    store.set(root + "\\c", "ZENPASSWD", std::string(81, 'p'));
    store.set(root + "\\c", "ZENSOCKET", "12345678901");
    store.set(root + "\\c", "ZENPROTO", "TCP/IP");
    zen::ConnectionValues v = zen::readConnection(store, "c");
    EXPECT_EQ(v.user, std::string(80, 'u'));
    EXPECT_EQ(v.password, ""); // too long counts as empty
    EXPECT_EQ(v.socket, "");
    EXPECT_EQ(v.proto, "TCP/IP");

    // A connection name may have up to 49 characters; from 50 on there is no key at all, so
    // callers must test the optional before using it.
    EXPECT_TRUE(zen::connectionKey(std::string(49, 'n')).has_value());
    EXPECT_FALSE(zen::connectionKey(std::string(50, 'n')).has_value());
    EXPECT_EQ(*zen::connectionKey("x"), "SOFTWARE\\Tavo\\Zentrel\\Connections\\x");

    // Starts with a value to prove that a failed read empties the output instead of leaving the
    // old text there.
    std::string out = "old";
    EXPECT_EQ(zen::readConnValue(store, zen::kConnectionsRoot, "Missing", out, 80), -1);
    EXPECT_EQ(out, "");
    // A value is written only into a key that exists.
    EXPECT_EQ(zen::writeConnValue(store, zen::kConnectionsRoot, "DefaultConnectionName", "c"), 1);
    store.set(root, "StartWithoutConnection", "0");
    EXPECT_EQ(zen::writeConnValue(store, zen::kConnectionsRoot, "DefaultConnectionName", "c"), 0);
    EXPECT_EQ(zen::readConnValue(store, zen::kConnectionsRoot, "DefaultConnectionName", out, 80), 0);
    EXPECT_EQ(out, "c");
    // The root key exists by now, so the 1 that follows comes from the refused write and not from
    // a missing key.
    store.failWrites = true;
    EXPECT_EQ(zen::writeConnValue(store, zen::kConnectionsRoot, "X", "y"), 1);
}

// An editor process that follows a script: each poll takes the next answer, where nullopt means
// still running and a number is the exit code. What was started is noted in a vector of the test,
// because the editor object belongs to the code that runs it and can be gone when the test looks.
class FakeEditor : public zen::EditorProcess {
public:
    FakeEditor(bool starts, std::deque<std::optional<int>> polls, std::vector<std::string>* seen)
        : starts_(starts), polls_(std::move(polls)), seen_(seen) {}
    bool start(const std::string& program, const std::vector<std::string>& args) override {
        seen_->push_back(program);
        for (const auto& a : args) seen_->push_back(a);
        return starts_;
    }
    std::optional<int> poll() override {
        // A used-up script counts as an exit with 0, so a loop that waits for the end cannot run
        // forever.
        if (polls_.empty()) return 0;
        auto p = polls_.front();
        polls_.pop_front();
        return p;
    }

private:
    bool starts_;
    std::deque<std::optional<int>> polls_;
    std::vector<std::string>* seen_;
};

TEST(ConnectionSettings, EditorStartAndExitCodes) {
    std::vector<std::string> seen;
    EXPECT_EQ(zen::runConnectionEditor([&] {
                  // The editor refuses to start, so the answer is kEditorFailed without need of a
                  // poll; program name and argument are recorded all the same.
                  return std::make_unique<FakeEditor>(false, std::deque<std::optional<int>>{}, &seen);
              }),
              zen::kEditorFailed);
    EXPECT_EQ(seen, (std::vector<std::string>{"zenconed.exe", "velmora"}));
    EXPECT_EQ(zen::runConnectionEditor([&] {
                  // The first poll says still running and the second gives 3, which shows that the
                  // wait goes on past nullopt and returns the exit code unchanged.
                  return std::make_unique<FakeEditor>(true, std::deque<std::optional<int>>{std::nullopt, 3}, &seen);
              }),
              3);
    // An empty factory is a failure to start, not a crash.
    EXPECT_EQ(zen::runConnectionEditor(nullptr), zen::kEditorFailed);
}

} // namespace

namespace {

TEST(ConnectionSettings, AMissingEditorFailsToStart) {
    // Uses the real process starter, so it holds only where no zenconed.exe can be started.
    EXPECT_EQ(zen::runConnectionEditor(zen::systemEditorProcess), zen::kEditorFailed);
}

TEST(ConnectionSettings, TheStoreKeepsNoEditorPasswordAfterALogin) {
    const std::filesystem::path dir = plat::os::makeTempDirectory("autologin-store");
    const std::filesystem::path file = dir / "store.txt";
    std::unique_ptr<plat::os::KeyValueStore> fileStore = plat::os::makeFileStore(file.string());
    const std::string key = "SOFTWARE\\Tavo\\Zentrel\\Connections\\DoNotDelete";
    int editorRuns = 0;
    std::vector<LoginRequest> logins;
    zen::AutoLoginServices s;
    s.store = [&]() -> plat::os::KeyValueStore& { return *fileStore; };
    // Plays the user filling in the editor: the values go into the store while it runs, and the 0
    // lets the login go on with them.
    s.runEditor = [&] {
        ++editorRuns;
        fileStore->set(key, "ZENNODEADDR", "db.host");
        fileStore->set(key, "ZENUSER", "scott");
        fileStore->set(key, "ZENPASSWD", "tiger");
        return 0;
    };
    s.connect = [&](const LoginRequest& r) {
        logins.push_back(r);
        return 0;
    };
    s.messageBox = [](std::string_view, std::string_view) { ADD_FAILURE() << "no box expected"; };
    zen::AutoLoginServices previous = zen::setAutoLoginServices(s);
    int result = zen::registryLogin();
    // Put back before the first check, so a failing ASSERT cannot leave services behind that refer
    // to locals of this test.
    zen::setAutoLoginServices(previous);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(editorRuns, 1);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].password, "tiger");
    // A second store opened on the same file shows what was really written to disk, not what the
    // first one holds in memory.
    std::unique_ptr<plat::os::KeyValueStore> reread = plat::os::makeFileStore(file.string());
    // The password is overwritten with an empty value, not removed: get would give nullopt for a
    // missing one. The login had already received "tiger" by then.
    EXPECT_EQ(reread->get(key, "ZENPASSWD"), std::optional<std::string>(""));
    EXPECT_EQ(reread->get(key, "ZENUSER"), std::optional<std::string>("scott"));
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

TEST(AutoLoginParameterFile, TheClientsStoreReadsTheFileAndIsReleased) {
    const std::filesystem::path dir = plat::os::makeTempDirectory("autologin-params");
    const std::filesystem::path file = dir / "params.ini";
    {
        // Binary mode keeps the CR LF line ends as written on every platform; the enclosing block
        // closes the file before the login reads it.
        std::ofstream out(file, std::ios::binary);
        // The lines mix a plain name with names under a PROD prefix, upper with lower case, and
        // blanks around the equals sign. ZENCONN says "Prod", so the prefixed user must win over
        // "plain", whatever the case.
        out << "# login settings\r\nZENUSER=plain\r\nPROD:ZENUSER = prod user\r\nprod:zenpasswd=tiger\r\n"
               "PROD:ZENNODEADDR=p.host\r\nPROD:ZENSOCKET=2000\r\n";
    }
    std::vector<LoginRequest> logins;
    zen::AutoLoginServices s;
    s.getEnv = [&](std::string_view n) {
        if (n == "ZENINIFILE") return file.string();
        if (n == "ZENCONN") return std::string("Prod");
        // Every other variable is empty, so user, password, address and port can come only from
        // the file.
        return std::string();
    };
    s.consolePresent = [] { return false; };
    s.connect = [&](const LoginRequest& r) {
        logins.push_back(r);
        return 0;
    };
    zen::AutoLoginServices previous = zen::setAutoLoginServices(s);
    zen::autoLogin();
    zen::setAutoLoginServices(previous);
    std::filesystem::remove_all(dir);

    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].user, "prod user");
    EXPECT_EQ(logins[0].password, "tiger");
    EXPECT_EQ(logins[0].nodeAddr, "p.host");
    EXPECT_EQ(logins[0].port, "2000");
    // The parameters, password included, must not stay loaded once the login is over.
    EXPECT_FALSE(zen::parameterStore().loaded());
}

} // namespace
