// The real terminal device on a pseudo-terminal (POSIX builds): input is
// read without echo and the echo comes back afterwards, a hidden field
// sends nothing of its text to the terminal, and a hang-up ends the read.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/os/terminal_io.h"
#include "platform/os/terminal_io_pty.h"
#include "platform/terminal.h"

namespace {

TEST(TerminalPty, HiddenFieldNeverReachesTheTerminalAndEchoComesBack) {
    plat::os::PseudoTerminal pty;
    ASSERT_TRUE(pty.open());
    ASSERT_TRUE(pty.attachStdio());
    ASSERT_TRUE(pty.echoOn());
    std::string secret(10, ' ');
    std::string visible(10, ' ');
    bool echoWasOff = false;
    plat::GetExit how;
    {
        plat::Terminal t(plat::os::openSystemTerminal());
        t.CLS();
        t.addGet(3, 5, &secret, "@K", "B/B", /*hidden=*/true);
        t.addGet(4, 5, &visible, "@K", "BG+/B");
        std::thread typist([&] {
            echoWasOff = pty.waitEchoOff(5000);
            pty.send("qzqzqz\rwww\r");
        });
        how = t.READMODAL();
        typist.join();
    }
    bool echoAfter = pty.echoOn();
    std::string shown = pty.output();
    pty.detachStdio();

    EXPECT_TRUE(echoWasOff);
    EXPECT_TRUE(echoAfter);
    EXPECT_EQ(how, plat::GetExit::Accept);
    EXPECT_EQ(secret, "qzqzqz    ");
    EXPECT_EQ(visible, "www       ");
    EXPECT_NE(shown.find('w'), std::string::npos);
    EXPECT_EQ(shown.find('q'), std::string::npos);
    EXPECT_EQ(shown.find('z'), std::string::npos);
    EXPECT_NE(shown.find("\x1b[2J"), std::string::npos);
}

TEST(TerminalPty, HangUpEndsTheRead) {
    plat::os::PseudoTerminal pty;
    ASSERT_TRUE(pty.open());
    ASSERT_TRUE(pty.attachStdio());
    std::string v(5, ' ');
    plat::GetExit how;
    {
        plat::Terminal t(plat::os::openSystemTerminal());
        t.addGet(1, 1, &v, "", "W/N");
        std::thread hangup([&] {
            pty.waitEchoOff(5000);
            pty.send("ab");
            // Hang up once both keys were read (the field shows them).
            for (int i = 0; i < 500 && pty.output(0).find('b') == std::string::npos; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            pty.hangUp();
        });
        how = t.READMODAL();
        hangup.join();
    }
    pty.detachStdio();
    EXPECT_EQ(how, plat::GetExit::EndOfInput);
    EXPECT_EQ(v, "ab   ");
}

} // namespace

#endif
