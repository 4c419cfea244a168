// The console login form: its fields, padding and trimming as pure
// functions, and the whole console road of the automatic login driven
// through a pseudo-terminal (POSIX builds), where the password must never
// reach the terminal.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client/session/autologin.h"
#include "client/session/login_form.h"
#include "platform/error.h"
#include "platform/terminal.h"
#ifndef _WIN32
#include "platform/os/terminal_io_pty.h"
#endif

namespace {

// Checks the console login form in two steps: first its field table, padding, trimming and banner
// as plain functions, then the whole login through a pseudo-terminal. In the second step a thread
// types the answers while autoLogin runs on the test's own thread, and the output is collected to
// prove that the password was not shown. The terminal state is read before the terminal is closed,
// and the checks come after standard input and output are back.
TEST(LoginForm, FieldsInReadingOrder) {
    struct Want {
        zen::LoginField field;
        int row;
        const char* label;
        const char* picture;
        const char* colour;
        bool hidden;
    } want[] = {
        {zen::LoginField::User, 8, "Username:     ", "@K AXXXXXXXXXXXXXXXXXXX", "BG+/B", false},
        {zen::LoginField::Password, 10, "Password:     ", "@KS20", "B/B", true},
        {zen::LoginField::DataSource, 12, "Data source:  ", "@KS20", "BG+/B", false},
        {zen::LoginField::NodeAddr, 14, "Zentrel IP:  ", "@KS20", "BG+/B", false},
        {zen::LoginField::Port, 16, "Zentrel port:", "@K XXXX", "BG+/B", false},
    };
    const auto& fields = zen::loginFormFields();
    ASSERT_EQ(fields.size(), 5u);
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].field, want[i].field);
        EXPECT_EQ(fields[i].row, want[i].row);
        EXPECT_EQ(fields[i].label, want[i].label);
        EXPECT_EQ(fields[i].picture, want[i].picture);
        EXPECT_EQ(fields[i].colour, want[i].colour);
        EXPECT_EQ(fields[i].hidden, want[i].hidden);
    }
}

TEST(LoginForm, PaddingTrimmingAndWhenNeeded) {
    zen::LoginFormValues v{"scott", "tiger", "ds", "10.0.0.1", "19C8"};
    zen::LoginFormValues p = zen::padForLoginForm(v);
    // The user is filled up to 20 characters: 5 letters and 15 blanks. Password, data source and
    // address get their own widths, and the port is left as it is.
    EXPECT_EQ(p.oraUser, "scott" + std::string(15, ' '));
    EXPECT_EQ(p.oraPasswd.size(), 26u);
    EXPECT_EQ(p.oraCS.size(), 100u);
    EXPECT_EQ(p.oraNodeAddr.size(), 100u);
    EXPECT_EQ(p.oraSocket, "19C8");
    // Padding also cuts: of 25 characters the first 20 remain.
    EXPECT_EQ(zen::padForLoginForm({std::string(25, 'u'), "", "", "", ""}).oraUser, std::string(20, 'u'));

    // Only blanks at the end are removed. Leading and inner ones stay, and a tab stops the
    // trimming, so "h\t " becomes "h\t".
    zen::LoginFormValues t = zen::takeFromLoginForm({"  sc ott  ", "pass word   ", "d  ", "h\t ", "1A  "});
    EXPECT_EQ(t.oraUser, "  sc ott");
    EXPECT_EQ(t.oraPasswd, "pass word");
    EXPECT_EQ(t.oraCS, "d");
    EXPECT_EQ(t.oraNodeAddr, "h\t");
    EXPECT_EQ(t.oraSocket, "1A  "); // as read

    // The form is needed when user, password or address is blank, and here tabs and line ends
    // count as blank too. An empty data source or port does not call it up.
    struct Case {
        zen::LoginFormValues v;
        bool needed;
    } cases[] = {
        {{"u", "p", "", "h", ""}, false},
        {{"", "p", "", "h", ""}, true},
        {{"u", " \t", "", "h", ""}, true},
        {{"u", "p", "", "\r\n", ""}, true},
        {{"u", "p", "ds", "h", "xx"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zen::loginFormNeeded(c.v), c.needed) << c.v.oraUser << "/" << c.v.oraPasswd << "/" << c.v.oraNodeAddr;
    }
}

TEST(LoginForm, BannerIsOneFullRow) {
    std::string b = zen::bannerText();
    EXPECT_EQ(b.size(), 80u);
    EXPECT_EQ(b.substr(0, 34), "       ZENTREL CLIENT ver. 5.2.0.0");
}

#ifndef _WIN32

TEST(LoginFormPty, ConsoleRoadThroughAPseudoTerminal) {
    plat::os::PseudoTerminal pty;
    ASSERT_TRUE(pty.open());
    // Must come before the terminal is opened, so that it opens on the pseudo-terminal and not on
    // the console of the test run.
    ASSERT_TRUE(pty.attachStdio());

    std::vector<zen::LoginRequest> logins;
    std::vector<plat::ErrorPtr> raised;
    auto terminal = std::make_unique<plat::Terminal>(plat::os::openSystemTerminal());
    zen::AutoLoginServices s;
    // Only the address is known beforehand; user and password are missing, which makes the form
    // appear.
    s.getEnv = [](std::string_view n) { return n == "ZENNODEADDR" ? std::string("10.0.0.1") : std::string(); };
    s.pdbLoad = [](const std::string&) {};
    s.pdbGet = [](const std::string&, const std::string&) { return std::string(); };
    s.pdbFree = [] {};
    s.consolePresent = [] { return true; };
    s.connect = [&](const zen::LoginRequest& r) {
        logins.push_back(r);
        // Any password but the typed one gives failure 5, so a wrongly read field also shows up as
        // a raised error.
        return r.password == "qzqzqz" ? 0 : 5;
    };
    s.terminal = [&]() -> plat::Terminal& { return *terminal; };
    zen::AutoLoginServices previous = zen::setAutoLoginServices(s);
    plat::ErrorBlockGuard handler(plat::Item::block([&](std::span<plat::Item> args) {
        if (plat::ErrorPtr e = plat::errorOf(args.empty() ? plat::Item() : args[0])) raised.push_back(e);
        return plat::Item::logical(false);
    }));

    bool echoWasOff = false;
    std::thread typist([&] {
        // Typing earlier could let the pseudo-terminal echo the password by itself, before the
        // form has switched echo off.
        echoWasOff = pty.waitEchoOff(5000);
        // One carriage return for each of the five fields. The last two are sent alone and keep
        // what the form offers: the address from the environment and port 19C8.
        pty.send("scott\rqzqzqz\rds1\r\r\r");
    });
    zen::autoLogin();
    // The join also makes echoWasOff readable here, since the other thread writes it.
    typist.join();
    bool echoAfter = pty.echoOn();
    std::string shown = pty.output();
    plat::Terminal& t = *terminal;
    std::string lastRow = t.screen().rowText(24);
    terminal.reset(); // its last words go to the terminal, not the test's output
    pty.detachStdio();
    zen::setAutoLoginServices(previous);

    EXPECT_TRUE(echoWasOff);
    EXPECT_TRUE(echoAfter);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].user, "scott");
    EXPECT_EQ(logins[0].password, "qzqzqz");
    EXPECT_EQ(logins[0].dataSource, "ds1");
    EXPECT_EQ(logins[0].nodeAddr, "10.0.0.1");
    EXPECT_EQ(logins[0].port, "19C8");
    EXPECT_TRUE(raised.empty());
    // The form was on the terminal; the password never was; the screen is
    // clear again.
    EXPECT_NE(shown.find("DATABASE LOGIN"), std::string::npos);
    EXPECT_NE(shown.find("ZENTREL CLIENT ver. 5.2.0.0"), std::string::npos);
    EXPECT_TRUE(shown.find("\xE2\x95\x94") != std::string::npos || shown.find('\xC9') != std::string::npos);
    // The password consists of q and z only, and no other text on the form has these in lower
    // case, so even one leaked character is found.
    EXPECT_EQ(shown.find('q'), std::string::npos);
    EXPECT_EQ(shown.find('z'), std::string::npos);
    EXPECT_EQ(lastRow, std::string(80, ' '));
}

#endif

} // namespace
