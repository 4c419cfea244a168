// Child processes of the OS layer: the arguments reach the child exactly,
// the exit code is polled and waited for, and a program that does not
// exist fails to start. The child is this test program itself, running
// its disabled ChildMain test under the control of environment variables.
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "platform/os/file.h"

namespace {

using plat::os::ChildProcess;

constexpr const char* kArgsMarker = "--zen-child-args";

// The child: writes every argument after the marker to the file named by
// ZEN_OS_CHILD_OUT (each as its length, a colon, its bytes and a line
// feed), sleeps ZEN_OS_CHILD_SLEEP_MS and ends with ZEN_OS_CHILD_EXIT.
TEST(OsProcessChild, DISABLED_ChildMain) {
    std::vector<std::string> argv = ::testing::internal::GetArgvs();
    std::string out;
    bool after = false;
    for (const std::string& a : argv) {
        if (after) out += std::to_string(a.size()) + ":" + a + "\n";
        if (a == kArgsMarker) after = true;
    }
    if (auto file = plat::os::getEnv("ZEN_OS_CHILD_OUT")) plat::os::writeFileAtomic(*file, out);
    if (auto ms = plat::os::getEnv("ZEN_OS_CHILD_SLEEP_MS")) plat::os::sleepMs(static_cast<uint32_t>(std::atoi(ms->c_str())));
    std::_Exit(std::atoi(plat::os::getEnv("ZEN_OS_CHILD_EXIT").value_or("0").c_str()));
}

class OsProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("zen-os-proc-");
        ASSERT_FALSE(dir_.empty());
        self_ = ::testing::internal::GetArgvs().at(0);
    }
    void TearDown() override {
        for (const char* name : {"ZEN_OS_CHILD_OUT", "ZEN_OS_CHILD_SLEEP_MS", "ZEN_OS_CHILD_EXIT"})
            plat::os::unsetEnv(name);
        plat::os::removeTree(dir_);
    }
    // Starts the child with the given exit code, sleep and arguments.
    bool startChild(ChildProcess& child, int exitCode, int sleepMs, const std::vector<std::string>& args) {
        plat::os::setEnv("ZEN_OS_CHILD_OUT", outFile());
        plat::os::setEnv("ZEN_OS_CHILD_EXIT", std::to_string(exitCode));
        plat::os::setEnv("ZEN_OS_CHILD_SLEEP_MS", std::to_string(sleepMs));
        std::vector<std::string> all = {"--gtest_filter=OsProcessChild.DISABLED_ChildMain",
                                        "--gtest_also_run_disabled_tests", "--gtest_brief=1", kArgsMarker};
        all.insert(all.end(), args.begin(), args.end());
        return child.start(self_, all, "Tekst");
    }
    std::string outFile() const { return dir_ + "/child-args.txt"; }
    std::string dir_;
    std::string self_;
};

TEST_F(OsProcessTest, ArgumentsArriveExactly) {
    const std::vector<std::string> args = {
        "velmora", "with blank", "", "quote\"inside", "trailing\\", "back\\\\slash \"mix\"", "tab\there",
        "\\\"", "ends with backslash and blank \\", "*.txt", "$HOME", "a;b&c|d"};
    ChildProcess child;
    ASSERT_TRUE(startChild(child, 0, 0, args));
    EXPECT_EQ(child.wait(), 0);
    std::string got;
    ASSERT_TRUE(plat::os::readWholeFile(outFile(), got));
    std::string want;
    for (const std::string& a : args) want += std::to_string(a.size()) + ":" + a + "\n";
    EXPECT_EQ(got, want);
}

TEST_F(OsProcessTest, ExitCodesAreReported) {
    for (int code : {0, 2, 3, 4, 42}) {
        ChildProcess child;
        ASSERT_TRUE(startChild(child, code, 0, {}));
        EXPECT_EQ(child.wait(), code);
        EXPECT_EQ(child.poll(), code); // stays known
        EXPECT_EQ(child.wait(), code);
    }
}

TEST_F(OsProcessTest, PollAnswersNothingWhileTheChildRuns) {
    ChildProcess child;
    ASSERT_TRUE(startChild(child, 3, 1000, {}));
    EXPECT_FALSE(child.poll().has_value());
    EXPECT_FALSE(startChild(child, 0, 0, {})) << "a running child is held already";
    std::optional<int> code;
    uint64_t until = plat::os::tickMs() + 60000;
    while (!(code = child.poll()) && plat::os::tickMs() < until) plat::os::sleepMs(50);
    EXPECT_EQ(code, 3);
    // Once it has ended the object can start another child.
    ASSERT_TRUE(startChild(child, 4, 0, {}));
    EXPECT_EQ(child.wait(), 4);

    ChildProcess moved(std::move(child));
    EXPECT_FALSE(child.started());
    EXPECT_EQ(moved.poll(), 4);
}

TEST_F(OsProcessTest, MissingProgramFailsToStart) {
    ChildProcess child;
    EXPECT_FALSE(child.start("zen-no-such-program-here", {"velmora"}));
    EXPECT_FALSE(child.start(dir_ + "/missing.exe", {}));
    EXPECT_FALSE(child.start("", {}));
    EXPECT_FALSE(child.started());
    EXPECT_FALSE(child.poll().has_value());
    EXPECT_EQ(child.wait(), -1);
}

} // namespace
