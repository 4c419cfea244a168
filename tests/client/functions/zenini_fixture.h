// Whole runs of a small program through the platform: a probe module
// first (its main procedure records what it finds), then the client's
// modules. The login parameters come from the process environment, as in a
// real start-up; the fixture sets them for a server on loopback and puts the
// previous values back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/functions/zenini.h"
#include "client/session/autologin.h"
#include "client/session/comm_buffers.h"
#include "client/session/session.h"
#include "client/session/timer.h"
#include "platform/console.h"
#include "platform/rdd.h"
#include "platform/os/env.h"
#include "platform/os/file.h"
#include "platform/runtime.h"
#include "platform/terminal.h"
#include "tests/client/session/autologin_fakes.h"

namespace zen::initest {

// What the probe's main procedure does and what it saw.
struct Probe {
    // Set by the test before the run.
    bool turnExitOff = false;          // ZENEXITFUN(.F.) by name
    bool callZenTerm = false;          // ZenTerm (not in the symbol table)
    bool callStop2 = false;            // ZENSTOP2 by name
    std::optional<int> exitCode;       // ERRORLEVEL(n)
    // Recorded by the main procedure.
    bool ran = false;
    bool connected = false;
    bool timerRunning = false;
    bool buffersPresent = false;
    std::vector<std::string> drivers; // registered drivers, in order
    bool exitFunAnswer = false;       // what ZENEXITFUN(.F.) answered
    std::vector<std::string> missingSymbols;
    bool zenTermIsSymbol = true;
};
inline Probe gProbe;

inline const std::vector<std::string>& moduleSymbolNames() {
    static const std::vector<std::string> names = {
        "ZENINI",     "ZENSYS$",    "ZENSTOP$",   "ZENSTOP2",   "ZENAUTOLOGIN", "TRMNIC",     "TRMNICHB",
        "RTTICK2SEC", "ORA_SELECT", "DATESTUB",   "ZENNTX",     "ZENPREINIT",   "ZENINITIAL", "ZENTRMMODE",
        "ZENNOALOG",  "ZENEXITFUN", "ZENCLTVMAJ", "ZENCLTVMIN", "ZENCLTVSUB",   "ZENCLTVBFX", "ZENCLTVPTH",
        "ZENDISCONN", "ZENCLEAN",   "_RTAPPINIT", "_RTAPPEND",  "TRMNIC2",      "ZENLOGIN",   "ZENLOGERR",
        "_ZENNTX",    "ZENNTX_GETFUNCTABLE",     "_ZENCDX",    "ZENCDX_GETFUNCTABLE"};
    return names;
}

inline void probeMain(plat::Frame&) {
    Probe& p = gProbe;
    p.ran = true;
    {
        LibraryLockGuard lock;
        p.connected = session().connected;
        p.buffersPresent = commBuffers().request != nullptr;
    }
    p.timerRunning = timerStarted();
    for (plat::Driver* d : plat::drivers()) p.drivers.push_back(d->name);
    for (const std::string& name : moduleSymbolNames()) {
        if (!plat::findSymbol(name)) p.missingSymbols.push_back(name);
    }
    p.zenTermIsSymbol = plat::findSymbol("ZenTerm") != nullptr;
    if (p.turnExitOff) {
        plat::Frame f({plat::Item::logical(false)});
        plat::callFunction("ZENEXITFUN", f);
        p.exitFunAnswer = f.result().isLogical() && f.result().asLogical();
    }
    if (p.callZenTerm) {
        plat::Frame f;
        ZenTerm(f);
    }
    if (p.callStop2) {
        plat::Frame f;
        plat::callFunction("ZENSTOP2", f);
    }
    if (p.exitCode) plat::ERRORLEVEL(*p.exitCode);
}

inline const plat::Module& probeModule() {
    static const plat::Module module{"PROBE", {{"PROBE_MAIN", &probeMain, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

// The probe's module first, then the client's, as a program links them.
inline std::vector<const plat::Module*> programModules() {
    std::vector<const plat::Module*> modules{&probeModule()};
    for (const plat::Module* m : clientModules()) modules.push_back(m);
    return modules;
}

// Saves the login variables, and puts them back (or removes them) when it
// ends.
class EnvGuard {
public:
    EnvGuard() {
        for (const char* name : kNames) saved_.emplace_back(name, plat::os::getEnv(name));
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value && !value->empty()) {
                plat::os::setEnv(name, *value);
            } else {
                plat::os::unsetEnv(name);
            }
        }
    }
    void clearAll() {
        for (const char* name : kNames) plat::os::unsetEnv(name);
    }
    static void set(const char* name, const std::string& value) { plat::os::setEnv(name, value); }

private:
    static constexpr const char* kNames[] = {"ZENNETADDR", "ZENNODEADDR", "ZENSOCKET",  "ZENUSER",
                                             "ZENPASSWD",  "ZENCS",       "ZENCHARSET", "ZENFORCEUNICODE",
                                             "ZENINIFILE", "ZENCONN"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The part both servers share: the environment, the console, the login
// road's seams that a run must not reach (terminal, connection store,
// editor), and one run.
class ClientRun : public ::testing::Test {
protected:
    void SetUp() override {
        initLibraryLock();
        zen::testing::resetClientForTests();
        zenSettings().exitFun.store(1);
        gProbe = Probe{};
        // A folder of this test's own: every case may run as its own process
        // beside the others.
        dir_ = plat::os::makeTempDirectory("zenini-run");
        errorLog_ = dir_ / "error.log";

        env_.clearAll();
        // A parameter file that does not exist: nothing from a stray zenapp.ini.
        EnvGuard::set("ZENINIFILE", (dir_ / "no-such-file.ini").string());

        AutoLoginServices s; // null members: the real ones
        s.terminal = [this]() -> plat::Terminal& { return terminal_; };
        s.store = [this]() -> plat::os::KeyValueStore& { return store_; };
        s.runEditor = [] { return kEditorCancelled; };
        s.messageBox = [this](std::string_view, std::string_view text) { boxes.emplace_back(text); };
        previousServices_ = setAutoLoginServices(s);
    }

    void TearDown() override {
        plat::setConsole(nullptr);
        setAutoLoginServices(previousServices_);
        zen::testing::resetClientForTests();
        zenSettings().exitFun.store(1);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The environment of a login to 127.0.0.1 on the given port text.
    void loginEnvironment(const std::string& portText, const std::string& password = "haslo1") {
        EnvGuard::set("ZENNODEADDR", "127.0.0.1");
        EnvGuard::set("ZENSOCKET", portText);
        EnvGuard::set("ZENUSER", "kasia");
        EnvGuard::set("ZENPASSWD", password);
        EnvGuard::set("ZENCS", "MAIN");
    }

    // One whole run; answers the exit code. The console is captured, and
    // present or not as asked.
    int run(bool console = false) {
        console_ = std::make_shared<plat::CapturedConsole>(console);
        plat::setConsole(console_);
        plat::RunOptions options;
        options.consolePresentOverride = true;
        options.consolePresent = console;
        options.errorLogPath = errorLog_.string();
        return plat::Runtime::run({"probe"}, programModules(), options);
    }

    std::string consoleOut() const { return console_ ? console_->out : std::string(); }

    std::string errorLog() const {
        std::ifstream in(errorLog_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The state the exit procedure leaves when it ran in full.
    void expectClientEnded() {
        EXPECT_FALSE(timerStarted());
        LibraryLockGuard lock;
        EXPECT_FALSE(session().connected);
        EXPECT_EQ(commBuffers().request, nullptr);
        EXPECT_EQ(commBuffers().size, 0u);
    }

    std::vector<std::string> boxes;

private:
    EnvGuard env_;
    std::filesystem::path dir_;
    std::filesystem::path errorLog_;
    std::shared_ptr<plat::CapturedConsole> console_;
    plat::Terminal terminal_{std::make_unique<zen::testing::SilentDevice>()};
    zen::testing::MemStore store_;
    AutoLoginServices previousServices_;
};

} // namespace zen::initest
