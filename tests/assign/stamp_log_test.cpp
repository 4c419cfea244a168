// The stamp program's log procedures (LOGLINE, FIELDTEXT, LOGERROROBJECT)
// and its guarded steps (the guard itself, FOCUSORDER, SAFESEEK), driven
// directly against the in-memory driver registered as ZENCDX.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "assign/guarded_step.h"
#include "assign/stamp_log.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "tests/assign/stamp_fixture.h"

namespace stamptest {
namespace {

using plat::Item;

// Reads the log by its relative name, so it sees the file of the fixture's temporary directory.
// The bytes come back unsplit because the tests below also pin the CR LF endings. The outcome of
// the read is not checked here; the comparison in the caller has to show a missing log.
std::string logBytes() {
    std::string bytes;
    plat::os::readWholeFile(kLog, bytes);
    return bytes;
}

// The working directory of StampFixture, plus an open work area on a table
// with one field of every type, without a whole run.
class StampLogTest : public StampFixture {
protected:
    // These tests call the procedures without Runtime::run, so the process-wide state they depend
    // on (error handler, settings, work areas) is reset here by hand. The base goes first: it
    // enters the temporary directory and empties the in-memory driver.
    void SetUp() override {
        StampFixture::SetUp();
        plat::resetErrorSystem();
        plat::resetSettings();
        plat::resetWorkAreas();
    }
    // Order matters: the areas are closed while the in-memory driver still holds their tables.
    // Only then does the base class reset the driver, leave the directory and delete it.
    void TearDown() override {
        plat::DBCLOSEALL();
        plat::resetWorkAreas();
        plat::resetErrorSystem();
        StampFixture::TearDown();
    }

    void openTypesTable() {
        zentest::MemTable& t = zentest::memDriver().addTable(
            "types", {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"PRICE", 'N', 8, 2}, {"DAY", 'D', 8, 0},
                      {"NODAY", 'D', 8, 0}, {"FLAG", 'L', 1, 0}, {"NOFLAG", 'L', 1, 0}, {"ODD", 'C', 10, 0},
                      {"NONE", 'C', 10, 0}});
        // Values are matched to fields by position. Seven are given for nine fields, and ODD and
        // NONE get theirs below, by record number and name.
        t.addRow({text("ABC"), Item::integer(-42, 5), Item::dbl(12.5, 8, 2),
                  Item::date(plat::Date::fromYmd(2026, 1, 2)), Item::date(plat::Date{}), Item::logical(true),
                  Item::logical(false)});
        // Values of types a log line has no rendering for.
        t.value(1, "ODD") = Item::memo("memo text");
        t.value(1, "NONE") = Item();
        open("types");
    }

    void openStandardTable() {
        standardTable();
        open("rv");
    }

    // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function,
    // not the calling test. The area is opened shared and writable under the alias T, whatever the
    // table is called, and a SELECT of 0 would mean that no area carries that alias.
    static void open(const std::string& table) {
        ASSERT_EQ(zentest::memDriver().registerAs("ZENCDX"), 0);
        plat::DBUSEAREA(true, "ZENCDX", table, "T", true, false);
        ASSERT_NE(plat::SELECT("T"), 0);
    }

    // A handler that only counts its calls: what was installed before a guard.
    Item countingHandler() {
        // The block captures the fixture, so it may be called only while the test object lives. It
        // counts the call and answers NIL.
        return Item::block([this](std::span<Item>) {
            ++outerCalls_;
            return Item();
        });
    }
    int outerCalls_ = 0;
};

TEST_F(StampLogTest, FieldTextRendersEveryType) {
    openTypesTable();
    struct Case {
        const char* field;
        std::string want;
    };
    const std::vector<Case> cases{
        {"NAME", "ABC       "}, // untrimmed
        {"name", "ABC       "}, // the name ignores case
        {"QTY", "-42"},
        {"PRICE", "12.50"}, // keeps its decimals
        {"DAY", "20260102"},
        {"NODAY", "<EMPTY_DATE>"},
        {"FLAG", ".T."},
        {"NOFLAG", ".F."},
        {"ODD", "<TYPE:M>"},
        {"NONE", "<TYPE:U>"},
        {"NR_ZEW", "<NO_FIELD>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stamp::fieldText(c.field), c.want) << c.field;
        // By the position looked up before: the same text.
        EXPECT_EQ(stamp::fieldTextAt(plat::FIELDPOS(c.field)), c.want) << c.field;
    }
    // A position kept from an area that is gone names no field any more.
    const uint16_t name = plat::FIELDPOS("NAME");
    ASSERT_NE(name, 0);
    plat::DBCLOSEAREA();
    EXPECT_EQ(stamp::fieldTextAt(name), "<NO_FIELD>");
    EXPECT_EQ(stamp::fieldText("NAME"), "<NO_FIELD>");
}

TEST_F(StampLogTest, LogLineCreatesThenAppendsCrLfLines) {
    EXPECT_FALSE(plat::os::fileExists(kLog));
    // An empty text still writes a line: the first call creates the file with nothing but CR LF in
    // it, and the next ones append after that.
    stamp::logLine(kLog, "");
    stamp::logLine(kLog, "A|B=[ x ]");
    EXPECT_EQ(logBytes(), "\r\nA|B=[ x ]\r\n");
    stamp::logLine(kLog, "C");
    EXPECT_EQ(logBytes(), "\r\nA|B=[ x ]\r\nC\r\n");
}

TEST_F(StampLogTest, LogLineKeepsWhatTheFileHeld) {
    ASSERT_TRUE(plat::os::writeFileAtomic(kLog, "OLD\r\n"));
    stamp::logLine(kLog, "NEW");
    EXPECT_EQ(logBytes(), "OLD\r\nNEW\r\n");
}

// Writers that start together on a missing log may all miss the open and
// create it at once: no create may wipe a line another one wrote, and
// every line lands whole.
TEST_F(StampLogTest, ConcurrentWritersOfAMissingLogLoseNoLine) {
    constexpr int kWriters = 8;
    constexpr int kLines = 50;
    // Start barrier: each thread adds one and then spins until all eight have arrived, so that
    // their first calls meet a log that does not exist yet.
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w, &ready] {
            ready.fetch_add(1);
            while (ready.load() < kWriters) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kLines; ++i) {
                // Writer and index make each line unique, for example W3|17| followed by 40 x. A
                // lost, doubled or torn line therefore cannot pass for another one.
                stamp::logLine(kLog, "W" + std::to_string(w) + "|" + std::to_string(i) + "|" + std::string(40, 'x'));
            }
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    // The log is read only after the joins, when no writer is left. splitLog itself reports a
    // failure if the last line lacks its CR LF; 8 writers with 50 lines each must give 400 lines.
    std::vector<std::string> lines = splitLog(logBytes());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLines));
    std::vector<std::string> want;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kLines; ++i) {
            want.push_back("W" + std::to_string(w) + "|" + std::to_string(i) + "|" + std::string(40, 'x'));
        }
    }
    // The threads interleave in no fixed order, so both lists are sorted before they are compared.
    // The sort is by text, which puts W0|10 before W0|2, but it does so in both lists alike.
    std::sort(lines.begin(), lines.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);
}

TEST_F(StampLogTest, LogLineThatCannotBeWrittenIsDropped) {
    // The parent directory does not exist, so the file can be neither opened nor created. The call
    // has to return normally, without an exception and without creating the directory's log.
    stamp::logLine("no-such-dir/DALMERA_STAMP.log", "LOST");
    EXPECT_FALSE(plat::os::fileExists("no-such-dir/DALMERA_STAMP.log"));
}

TEST_F(StampLogTest, ErrorObjectGivesSixLines) {
    plat::ErrorPtr e = plat::makeError();
    e->subsystem = "ZENCDX";
    e->subCode = 1301;
    // The general code is set but must not appear in the log; only subsystem, subcode, description
    // and operation are written. The doubled and trailing blanks of the description must survive
    // unchanged.
    e->genCode = 21;
    e->description = "Connection lost  (Send) ";
    e->operation = "DBSEEK";
    stamp::logErrorObject(kLog, "SEEK_ERROR", Item::object(e));
    EXPECT_EQ(logBytes(),
              "ERROR_OBJECT_BEGIN|PREFIX=SEEK_ERROR|TYPE=O\r\n"
              "ERROR|Subsystem=[ZENCDX]\r\n"
              "ERROR|SubCode=[1301]\r\n"
              "ERROR|Description=[Connection lost  (Send) ]\r\n"
              "ERROR|Operation=[DBSEEK]\r\n"
              "ERROR_OBJECT_END|PREFIX=SEEK_ERROR\r\n");
}

TEST_F(StampLogTest, NonObjectGivesBeginAndEndOnly) {
    struct Case {
        Item value;
        const char* type;
    };
    const std::vector<Case> cases{
        {Item(), "U"}, {Item::string("boom"), "C"}, {Item::integer(7), "N"}, {Item::logical(true), "L"},
        {Item::array(), "A"},
    };
    for (const Case& c : cases) {
        // logLine appends, so without this removal each case would also see the lines of the cases
        // before it.
        plat::os::removeFile(kLog);
        stamp::logErrorObject(kLog, "WRITE_ERROR", c.value);
        EXPECT_EQ(logBytes(), std::string("ERROR_OBJECT_BEGIN|PREFIX=WRITE_ERROR|TYPE=") + c.type +
                                  "\r\nERROR_OBJECT_END|PREFIX=WRITE_ERROR\r\n")
            << c.type;
    }
}

// The module's procedures take their arguments by position.
TEST_F(StampLogTest, ModuleProceduresTakeTheirArgumentsByPosition) {
    // callFunction finds a procedure by name, so the module's symbols have to be registered first,
    // a step the tests that call the C++ functions directly do not need.
    for (const plat::Symbol& symbol : dalmeraStampModule().symbols) {
        plat::registerSymbol(symbol);
    }
    openStandardTable();
    // An unknown name is recorded as a failure but does not stop the test; the frame's result is
    // returned either way.
    auto call = [](const char* name, std::vector<Item> args) {
        plat::Frame frame(std::move(args));
        EXPECT_TRUE(plat::callFunction(name, frame)) << name;
        return frame.result();
    };
    call("LOGLINE", {text(kLog), text("FIRST")});
    EXPECT_EQ(call("FIELDTEXT", {text("TRANS_RV")}).asString(), "0000000001");
    // Has to come before the seek, which searches the controlling order. With RV04 in control,
    // kKey is found through TRANS_RV in record 2, the RECNO expected below.
    EXPECT_TRUE(call("FOCUSORDER", {text(kLog), text("RV04")}).asLogical());
    EXPECT_TRUE(call("SAFESEEK", {text(kLog), text(kKey), text("RV04_TARGET")}).asLogical());
    call("LOGERROROBJECT", {text(kLog), text("WRITE_ERROR"), Item::logical(false)});
    auto captured = std::make_shared<plat::CapturedConsole>(false);
    // The console is swapped only around FINISH and put back before the checks, so that the
    // captured text holds what FINISH printed and nothing else.
    auto previous = plat::setConsole(captured);
    call("FINISH", {text(kLog), Item::integer(12), text("ERROR"), text("INVALID_NR_KSEF"), text("K"), text("N")});
    plat::setConsole(previous);

    const std::string result = "RESULT=ERROR|STATUS=INVALID_NR_KSEF|EXITCODE=12|TRANS_RV=[K]|NR_KSEF=[N]";
    EXPECT_EQ(captured->out, std::string(plat::kNewLine) + result);
    EXPECT_EQ(plat::ERRORLEVEL(), 12);
    const std::vector<std::string> lines = splitLog(logBytes());
    // One line each from LOGLINE, FOCUSORDER and SAFESEEK, two from LOGERROROBJECT and two from
    // FINISH; FIELDTEXT writes none.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "FIRST");
    EXPECT_EQ(lines[1], "ORDER_FOCUS|REQUESTED=RV04|ACTIVE=RV04|KEY=[TRANS_RV]");
    EXPECT_EQ(lines[2], "SEEK|LABEL=RV04_TARGET|RETURN=.T.|FOUND=.T.|EOF=.F.|RECNO=2");
    EXPECT_EQ(lines[3], "ERROR_OBJECT_BEGIN|PREFIX=WRITE_ERROR|TYPE=L");
    EXPECT_EQ(lines[4], "ERROR_OBJECT_END|PREFIX=WRITE_ERROR");
    EXPECT_EQ(lines[5], result);
    // Only the start is compared, since the date that follows depends on the clock.
    EXPECT_EQ(lines[6].rfind("V20 DONE|DATE=", 0), 0u) << lines[6];
    // The exit code is process-wide, so the 12 that FINISH set is cleared again.
    plat::ERRORLEVEL(0);

    // Called by name, the guarded seek still catches its error and leaves
    // nothing pending behind it.
    zentest::MemFaultRule rule;
    rule.op = "dbSeek";
    rule.fault = zentest::MemFault::RaiseArea;
    zentest::memDriver().addFault(rule);
    plat::os::removeFile(kLog);
    EXPECT_FALSE(call("SAFESEEK", {text(kLog), text(kKey), text("RV04_RECHECK")}).asLogical());
    EXPECT_FALSE(plat::breakPending());
    // Only the leading lines are pinned here; the error's own fields are checked in the test that
    // raises a network error.
    EXPECT_EQ(logBytes().rfind("SEEK_ERROR|LABEL=RV04_RECHECK\r\nERROR_OBJECT_BEGIN|PREFIX=SEEK_ERROR|TYPE=O\r\n", 0), 0u);
}

TEST_F(StampLogTest, FocusOrderIgnoresTheTagsCase) {
    openStandardTable();
    EXPECT_TRUE(stamp::focusOrder(kLog, "rv04"));
    EXPECT_EQ(plat::ORDNAME(), "RV04");
    EXPECT_EQ(logBytes(), "ORDER_FOCUS|REQUESTED=rv04|ACTIVE=RV04|KEY=[TRANS_RV]\r\n");
}

TEST_F(StampLogTest, FocusOrderOnUnknownTagFailsWithoutError) {
    openStandardTable();
    // Puts a known order in control first, so the log line can show that the failed request for
    // RV99 left RV06 active.
    ASSERT_TRUE(stamp::focusOrder(kLog, "RV06"));
    plat::os::removeFile(kLog);
    EXPECT_FALSE(stamp::focusOrder(kLog, "RV99"));
    EXPECT_EQ(logBytes(), "ORDER_FOCUS|REQUESTED=RV99|ACTIVE=RV06|KEY=[NR_KSEF]\r\n");
}

// The controlling order's name must equal the tag exactly once both are
// upper-cased: a tag that is only the leading part of the name, or carries
// a trailing blank, fails even where the driver focuses an order.
TEST_F(StampLogTest, FocusOrderComparesTheNamesExactly) {
    openStandardTable();
    struct Case {
        const char* tag;
        bool want;
        const char* line;
    };
    // The rows share one open area and depend on their order, since ACTIVE shows what the earlier
    // rows left. RV0 focuses nothing, so RV06 stays from the second row. "RV04 " does switch the
    // driver to RV04 but still answers false, because the blank makes the names differ. RV044 then
    // finds RV04 still active.
    const std::vector<Case> cases{
        {"RV04", true, "ORDER_FOCUS|REQUESTED=RV04|ACTIVE=RV04|KEY=[TRANS_RV]"},
        {"Rv06", true, "ORDER_FOCUS|REQUESTED=Rv06|ACTIVE=RV06|KEY=[NR_KSEF]"},
        {"RV0", false, "ORDER_FOCUS|REQUESTED=RV0|ACTIVE=RV06|KEY=[NR_KSEF]"},
        {"RV04 ", false, "ORDER_FOCUS|REQUESTED=RV04 |ACTIVE=RV04|KEY=[TRANS_RV]"},
        {"RV044", false, "ORDER_FOCUS|REQUESTED=RV044|ACTIVE=RV04|KEY=[TRANS_RV]"},
    };
    for (const Case& c : cases) {
        plat::os::removeFile(kLog);
        EXPECT_EQ(stamp::focusOrder(kLog, c.tag), c.want) << "[" << c.tag << "]";
        EXPECT_EQ(logBytes(), std::string(c.line) + "\r\n") << "[" << c.tag << "]";
    }
}

TEST_F(StampLogTest, SeekMissLeavesEndOfFile) {
    openStandardTable();
    ASSERT_TRUE(stamp::focusOrder(kLog, "RV04"));
    plat::os::removeFile(kLog);
    EXPECT_FALSE(stamp::safeSeek(kLog, "9999999999", "RV04_TARGET"));
    EXPECT_TRUE(plat::EOF_());
    // The table has three rows, and at end of file the record number is one past the last, hence
    // 4.
    EXPECT_EQ(logBytes(), "SEEK|LABEL=RV04_TARGET|RETURN=.F.|FOUND=.F.|EOF=.T.|RECNO=4\r\n");
}

// The seek is exact whatever the soft-seek setting says: a miss still
// leaves end of file instead of standing on the next key.
TEST_F(StampLogTest, SeekIgnoresTheSoftSeekSetting) {
    openStandardTable();
    ASSERT_TRUE(stamp::focusOrder(kLog, "RV04"));
    // The key 3000000000 lies between 1234567890 and 5555555555. A soft seek would stop on record
    // 3 with EOF false; the exact one must end at record 4 with EOF true.
    plat::settings().softSeek = true;
    plat::os::removeFile(kLog);
    EXPECT_FALSE(stamp::safeSeek(kLog, "3000000000", "RV04_TARGET"));
    EXPECT_TRUE(plat::EOF_());
    EXPECT_EQ(logBytes(), "SEEK|LABEL=RV04_TARGET|RETURN=.F.|FOUND=.F.|EOF=.T.|RECNO=4\r\n");
}

// A seek that raises is logged and answers false; the handler installed
// before is back and was never called.
TEST_F(StampLogTest, SeekErrorIsCaughtAndPreviousHandlerIsBack) {
    openStandardTable();
    ASSERT_TRUE(stamp::focusOrder(kLog, "RV04"));
    // The rule spoils a single dbSeek: the second safeSeek below succeeds without the rule being
    // removed.
    zentest::MemFaultRule rule;
    rule.op = "dbSeek";
    rule.fault = zentest::MemFault::RaiseNet;
    rule.description = "Connection lost";
    zentest::memDriver().addFault(rule);
    const Item outer = countingHandler();
    plat::ERRORBLOCK(outer);
    plat::os::removeFile(kLog);

    EXPECT_FALSE(stamp::safeSeek(kLog, kKey, "RV04_TARGET"));
    // ERRORBLOCK without an argument returns the current handler. sameAs checks that it is the
    // very block installed above, not just some working handler.
    EXPECT_TRUE(plat::ERRORBLOCK().sameAs(outer));
    EXPECT_EQ(outerCalls_, 0);
    EXPECT_FALSE(plat::breakPending());
    EXPECT_EQ(logBytes(),
              "SEEK_ERROR|LABEL=RV04_TARGET\r\n"
              "ERROR_OBJECT_BEGIN|PREFIX=SEEK_ERROR|TYPE=O\r\n"
              "ERROR|Subsystem=[NET]\r\n"
              "ERROR|SubCode=[1301]\r\n"
              "ERROR|Description=[Connection lost]\r\n"
              "ERROR|Operation=[dbSeek]\r\n"
              "ERROR_OBJECT_END|PREFIX=SEEK_ERROR\r\n");

    // The next seek goes through again, under the same outer handler.
    EXPECT_TRUE(stamp::safeSeek(kLog, kKey, "RV04_RECHECK"));
    EXPECT_TRUE(plat::ERRORBLOCK().sameAs(outer));
}

TEST_F(StampLogTest, GuardPutsPreviousHandlerBackWhenNothingIsRaised) {
    const Item outer = countingHandler();
    plat::ERRORBLOCK(outer);
    // A marker value: when nothing is raised, the guard must return false and leave the caller's
    // item alone.
    Item caught = Item::string("untouched");
    bool ran = false;
    EXPECT_FALSE(stamp::guardedStep([&] { ran = true; }, caught));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(plat::ERRORBLOCK().sameAs(outer));
    EXPECT_EQ(caught.asString(), "untouched");
}

// An error ends the protected operations at once; guards nest, each one
// catching what is raised inside it.
TEST_F(StampLogTest, GuardsNestAndStopAtTheError) {
    const Item outer = countingHandler();
    plat::ERRORBLOCK(outer);
    // Launching only lets the handler ask for a break, which stays pending. throwIfPending turns
    // it into the exception that leaves the protected code; without it, execution would run on
    // past the error.
    auto raise = [](const char* subsystem) {
        plat::ErrorPtr e = plat::makeError();
        e->subsystem = subsystem;
        plat::launch(e);
        plat::throwIfPending(); // as a table function does when it returns
    };
    Item innerCaught;
    Item outerCaught;
    bool innerResult = false;
    bool afterOuterError = false;
    // The inner guard catches INNER, returns true and puts the outer guard's handler back. The
    // second raise therefore lands in the outer guard, and the assignment after it is never
    // reached.
    const bool outerResult = stamp::guardedStep(
        [&] {
            innerResult = stamp::guardedStep([&] { raise("INNER"); }, innerCaught);
            raise("OUTER");
            afterOuterError = true;
        },
        outerCaught);
    EXPECT_TRUE(innerResult);
    EXPECT_TRUE(outerResult);
    EXPECT_FALSE(afterOuterError);
    // These are ASSERTs because the checks below dereference the pointers.
    ASSERT_NE(plat::errorOf(innerCaught), nullptr);
    ASSERT_NE(plat::errorOf(outerCaught), nullptr);
    EXPECT_EQ(plat::errorOf(innerCaught)->subsystem, "INNER");
    EXPECT_EQ(plat::errorOf(outerCaught)->subsystem, "OUTER");
    EXPECT_TRUE(plat::ERRORBLOCK().sameAs(outer));
    // Neither error may get through to the handler installed before the guards, so its count stays
    // at zero.
    EXPECT_EQ(outerCalls_, 0);
}

} // namespace
} // namespace stamptest
