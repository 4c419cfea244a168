// The in-memory driver inside a whole run: its module registers it during
// start-up, the program works through the table functions, and the end of
// the run closes what is still open and ends the driver.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/os/file.h"
#include "platform/runtime.h"
#include "tests/platform/table_fixture.h"

namespace {

using plat::Item;

struct Seen {
    uint16_t area = 0;
    bool found = false;
    std::string order;
    bool netErrAfterRefusal = false;
    uint16_t areaAfterRefusal = 99;
} seen;

void mainOpenSeek(plat::Frame&) {
    plat::DBUSEAREA(true, "ZENCDX", "rv", "ZENKSEF", true, false);
    seen.area = plat::SELECT("ZENKSEF");
    plat::DBSELECTAREA("ZENKSEF");
    plat::ORDSETFOCUS(Item::string("RV04"));
    seen.order = plat::ORDNAME();
    seen.found = plat::DBSEEK(Item::string("0000000002"));
    plat::ERRORLEVEL(3);
    // Left open on purpose: the run closes it.
}

void mainRefused(plat::Frame&) {
    plat::DBUSEAREA(true, "ZENCDX", "rv", "ZENKSEF", true, false);
    seen.areaAfterRefusal = plat::SELECT("ZENKSEF");
    plat::Frame f;
    plat::callFunction("NETERR", f);
    seen.netErrAfterRefusal = f.result().asLogical();
}

void mainOpensTwice(plat::Frame&) {
    plat::DBUSEAREA(true, "ZENCDX", "rv", "FIRST", true, false);
    plat::DBUSEAREA(true, "ZENCDX", "rv", "SECOND", true, false);
    plat::ERRORLEVEL(3);
}

class WholeRun : public tabletest::TableFixture {
protected:
    void SetUp() override {
        TableFixture::SetUp();
        seen = Seen{};
        addRv();
        console = std::make_shared<plat::CapturedConsole>(false);
        previousConsole = plat::setConsole(console);
        // The run's error log in a folder of this case's own.
        logDir = plat::os::makeTempDirectory("rdd-run");
        ASSERT_FALSE(logDir.empty());
    }
    void TearDown() override {
        plat::setConsole(previousConsole);
        plat::os::removeTree(logDir);
        TableFixture::TearDown();
    }
    int runWith(plat::NativeFn mainProc) {
        program = plat::Module{"TESTPROG", {{"TESTMAIN", mainProc, plat::kSymPublic | plat::kSymFirst}}};
        plat::RunOptions options;
        options.errorLogPath = logDir + "/error.log";
        return plat::Runtime::run({"prog"}, {&program, zentest::memDriverModule("ZENCDX")}, options);
    }
    plat::Module program;
    std::shared_ptr<plat::CapturedConsole> console;
    std::shared_ptr<plat::ConsoleSink> previousConsole;
    std::string logDir;
};

TEST_F(WholeRun, TheModuleRegistersTheDriverAndTheRunClosesEverything) {
    EXPECT_EQ(runWith(&mainOpenSeek), 3);
    EXPECT_EQ(seen.area, 1);
    EXPECT_EQ(seen.order, "RV04");
    EXPECT_TRUE(seen.found);
    EXPECT_EQ(mem.initCalls(), 1);
    EXPECT_EQ(mem.exitCalls(), 1);
    const std::vector<std::string> ops = mem.ops();
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops.front(), "dbInit");
    EXPECT_EQ(ops[ops.size() - 2], "dbCloseArea");
    EXPECT_EQ(ops.back(), "dbExit");
    EXPECT_TRUE(plat::openAreas().empty());
}

TEST_F(WholeRun, ARefusedOpenLeavesNoAliasAndSetsNetErr) {
    mem.addFault({"dbOpenArea", 1, "", zentest::MemFault::RefuseNetErr});
    EXPECT_EQ(runWith(&mainRefused), 0);
    EXPECT_EQ(seen.areaAfterRefusal, 0);
    EXPECT_TRUE(seen.netErrAfterRefusal);
    EXPECT_EQ(mem.exitCalls(), 1);
}

// The run closes what the program left open; an error that reaches the
// default handler there ends the run at once with exit code 1: nothing more
// is closed and no driver is ended.
TEST_F(WholeRun, AnErrorWhileTheRunClosesTheAreasEndsItAtOnce) {
    mem.addFault({"dbCloseArea", 1, "", zentest::MemFault::RaiseArea});
    EXPECT_EQ(runWith(&mainOpensTwice), 1);
    EXPECT_EQ(mem.count("dbOpenArea"), 2);
    EXPECT_EQ(mem.count("dbCloseArea"), 1);
    EXPECT_EQ(mem.exitCalls(), 0);
    EXPECT_NE(console->out.find("Error ZENCDX/1000"), std::string::npos) << console->out;
}

} // namespace
