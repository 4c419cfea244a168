// The message box and console presence of the OS layer.
#include "platform/os/ui.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_seen;
void recordBox(std::string_view title, std::string_view text) {
    g_seen += std::string(title) + "|" + std::string(text) + ";";
}

TEST(OsUiTest, HookReplacesTheBoxUntilRemoved) {
    g_seen.clear();
    plat::os::MessageBoxHook previous = plat::os::setMessageBoxHook(recordBox);
    plat::os::messageBox("Zentrel login error", "Bad address?");
    EXPECT_EQ(g_seen, "Zentrel login error|Bad address?;");
    EXPECT_EQ(plat::os::setMessageBoxHook(previous), &recordBox);
}

#ifndef _WIN32
TEST(OsUiTest, PosixBoxIsOneLineOnStandardError) {
    ::testing::internal::CaptureStderr();
    plat::os::messageBox("Zentrel client message", "Error while starting timer thread.");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Zentrel client message: Error while starting timer thread.\n");
}
#endif

TEST(OsUiTest, StandardInputOfTheTestCountsAsConsole) {
    // The test runner always has a standard input (a terminal, a pipe or
    // /dev/null); it counts as a console.
    EXPECT_TRUE(plat::os::stdinIsConsole());
}

} // namespace
