// Child processes of the OS layer: the arguments reach the child exactly,
// the exit code is polled and waited for, and a program that does not
// exist fails to start; a child's environment and captured output, the
// stop request it waits for, a timed wait and kill. The child is this test
// program itself, running one of its disabled child tests under the
// control of environment variables.
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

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

unsigned long long ownProcessId() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long long>(::getpid());
#endif
}

// The child that talks on its standard output: every line it writes for
// the parent starts with "@@" (the test framework writes lines of its own
// first; on Windows the output is in text mode, so its lines end in
// "\r\n"). It writes the value of ZEN_OS_CHILD_VALUE, then, with
// ZEN_OS_CHILD_WAIT_STOP set, waits for a stop request and names it, and
// ends with a piece of a line that has no line end. It names its own
// process id first.
TEST(OsProcessChild, DISABLED_TalkMain) {
    bool waitStop = plat::os::getEnv("ZEN_OS_CHILD_WAIT_STOP").has_value();
    if (waitStop && !plat::os::catchTerminationRequests()) std::_Exit(5);
    std::printf("@@pid=%llu\n", static_cast<unsigned long long>(ownProcessId()));
    std::printf("@@value=%s\n", plat::os::getEnv("ZEN_OS_CHILD_VALUE").value_or("(none)").c_str());
    std::printf("@@exit=%s\n", plat::os::getEnv("ZEN_OS_CHILD_EXIT").value_or("(none)").c_str());
    std::fflush(stdout);
    if (waitStop) {
        plat::os::StopRequest r = plat::os::waitForTerminationRequest();
        std::printf("@@stop=%s\n", r == plat::os::StopRequest::Interrupt ? "interrupt" : "terminate");
    }
    std::printf("@@end");
    std::fflush(stdout);
    std::_Exit(7);
}

// Kills a child still running when a test ends early, so that none
// outlives the test (nor keeps its output pipes open).
struct KillAtEnd {
    ChildProcess& child;
    ~KillAtEnd() {
        if (child.kill()) child.wait();
    }
};

class OsProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("zen-os-proc-");
        ASSERT_FALSE(dir_.empty());
        self_ = ::testing::internal::GetArgvs().at(0);
    }
    void TearDown() override {
        for (const char* name : {"ZEN_OS_CHILD_OUT", "ZEN_OS_CHILD_SLEEP_MS", "ZEN_OS_CHILD_EXIT",
                                 "ZEN_OS_CHILD_VALUE", "ZEN_OS_CHILD_WAIT_STOP"})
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
    // Starts the talking child with its output captured and the given
    // environment entries.
    bool startTalker(ChildProcess& child, const std::vector<std::string>& env) {
        plat::os::ChildSetup setup;
        setup.environment = env;
        setup.captureOutput = true;
        return child.startWith(self_, {"--gtest_filter=OsProcessChild.DISABLED_TalkMain",
                                       "--gtest_also_run_disabled_tests", "--gtest_brief=1"}, setup);
    }
    // The child's next "@@" line, without the marker; nullopt when none
    // came within ten seconds.
    static std::optional<std::string> nextTalk(ChildProcess& child) {
        for (;;) {
            std::optional<std::string> line = child.readOutputLine(10000);
            if (!line) return line;
            if (line->rfind("@@", 0) == 0) return line->substr(2);
        }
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

TEST_F(OsProcessTest, StartWithSetsTheEnvironmentAndCapturesTheOutput) {
    plat::os::setEnv("ZEN_OS_CHILD_VALUE", "inherited");
    plat::os::setEnv("ZEN_OS_CHILD_EXIT", "from the parent");
    ChildProcess child;
    KillAtEnd guard{child};
    EXPECT_EQ(child.processId(), 0u) << "nothing started";
    ASSERT_TRUE(startTalker(child, {"ZEN_OS_CHILD_VALUE=given = here"}));
    EXPECT_EQ(nextTalk(child), "pid=" + std::to_string(child.processId()));
    EXPECT_EQ(nextTalk(child), "value=given = here") << "the given entry replaces the inherited one";
    EXPECT_EQ(nextTalk(child), "exit=from the parent") << "the rest is inherited";
    EXPECT_EQ(nextTalk(child), "end") << "a last piece without a line end";
    EXPECT_FALSE(child.readOutputLine(1000).has_value()) << "end of output";
    EXPECT_EQ(child.waitFor(10000), 7);
    EXPECT_FALSE(child.requestStop(plat::os::StopRequest::Terminate)) << "it has ended";
    EXPECT_FALSE(child.kill());

    // Without capture there is nothing to read.
    ChildProcess plain;
    KillAtEnd plainGuard{plain};
    ASSERT_TRUE(startChild(plain, 0, 0, {}));
    EXPECT_FALSE(plain.readOutputLine(0).has_value());
    EXPECT_EQ(plain.wait(), 0);
}

TEST_F(OsProcessTest, TheChildWaitsForAStopRequestAndNamesIt) {
#ifdef _WIN32
    // Only Ctrl+Break can be sent to one process group.
    const char* interruptSeen = "terminate";
#else
    const char* interruptSeen = "interrupt";
#endif
    struct Case {
        plat::os::StopRequest request;
        std::string seen;
    } cases[] = {{plat::os::StopRequest::Terminate, "terminate"}, {plat::os::StopRequest::Interrupt, interruptSeen}};
    for (const Case& c : cases) {
        ChildProcess child;
        KillAtEnd guard{child};
        ASSERT_TRUE(startTalker(child, {"ZEN_OS_CHILD_WAIT_STOP=1"}));
        for (int line = 0; line < 3; ++line) ASSERT_TRUE(nextTalk(child).has_value()); // then it waits
        EXPECT_FALSE(child.waitFor(50).has_value()) << "it waits";
        bool sent = child.requestStop(c.request);
#ifdef _WIN32
        // Ctrl+Break travels through the console the two share; a test run
        // without one (wine with its output on pipes) cannot send it.
        if (!sent) GTEST_SKIP() << "no console to send Ctrl+Break through";
#endif
        ASSERT_TRUE(sent);
        EXPECT_EQ(nextTalk(child), "stop=" + c.seen);
        EXPECT_EQ(child.waitFor(10000), 7);
    }
}

TEST_F(OsProcessTest, KillEndsARunningChild) {
    ChildProcess child;
    KillAtEnd guard{child};
    ASSERT_TRUE(startChild(child, 0, 60000, {}));
    EXPECT_FALSE(child.waitFor(20).has_value());
    ASSERT_TRUE(child.kill());
    std::optional<int> code = child.waitFor(10000);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    EXPECT_FALSE(child.kill());

    ChildProcess none;
    EXPECT_FALSE(none.waitFor(0).has_value());
    EXPECT_FALSE(none.requestStop(plat::os::StopRequest::Interrupt));
}

} // namespace
