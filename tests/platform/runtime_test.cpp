// Whole runs in-process: link order, start-up, main and exit procedures,
// the exit code set last, quit and the exit procedures, the default error
// handler (console, error log, exit code 1, an error while exiting), the
// command line with "//" switches, native calls by name, and the reset
// between runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/os/file.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "platform/strfuncs.h"

namespace {

using plat::Frame;
using plat::Item;
using plat::Module;
using plat::Symbol;

// Collects what the procedures did, in order. A run does not clear it, so a test that compares it
// has to empty it first.
std::vector<std::string> g_trace;
// Filled by mainPlain and read after the run has ended, since the frame is gone by then.
int g_mainCount = -1;
std::vector<Item> g_mainArgs;

void record(const std::string& what) { g_trace.push_back(what); }

// The sub-code is what tells one raised error from another in the log and in recovered values; the
// other fields are the same for every test.
plat::ErrorPtr testError(uint16_t subCode) {
    plat::ErrorPtr e = plat::makeError();
    e->subsystem = "TEST";
    e->genCode = 21;
    e->subCode = subCode;
    e->description = "Something failed";
    e->operation = "TestOp";
    return e;
}

// Client code: raises, cleans up, returns a status; never throws.
int clientCall(uint16_t subCode) {
    // launch returns the handler's action even when the handler breaks: the break is left pending
    // and is not thrown through this function. That is why the cleanup is recorded in both cases
    // and the caller gets 1 after a break, 0 otherwise.
    const uint16_t action = plat::launch(testError(subCode));
    record(action == plat::kActionBreak ? "client cleanup after break" : "client cleanup");
    return action == plat::kActionBreak ? 1 : 0;
}

void initA(Frame&) { record("init A"); }
void initB(Frame&) { record("init B"); }
void exitA(Frame&) { record("exit A (exiting=" + std::string(plat::Runtime::exiting() ? "yes" : "no") + ")"); }
void exitB(Frame&) { record("exit B"); }
void mainPlain(Frame& f) {
    record("main (exiting=" + std::string(plat::Runtime::exiting() ? "yes" : "no") + ")");
    g_mainCount = f.count();
    g_mainArgs.clear();
    // Five positions are read whatever the count is, so that switches and positions past the end
    // show up too.
    for (int i = 1; i <= 5; ++i) g_mainArgs.push_back(f.arg(i));
}
// Marked as a first procedure but placed in a module that is not the first one; it must not appear
// in a trace.
void otherFirst(Frame&) { record("other module's first procedure"); }

// Init procedures run in link order, then the first procedure of the first module, then the exit
// procedures, again in link order, so the program's exit A comes before the client's exit B. The
// exiting flag is on during the exit procedures and off again after the run.
TEST(RuntimeRun, LinkOrderInitMainExit) {
    g_trace.clear();
    const Module program{"PROG", {{"PROGMAIN", &mainPlain, plat::kSymFirst}, {"EXITA", &exitA, plat::kSymExit}}};
    const Module client{"CLIENT",
                        {{"CLIENTFIRST", &otherFirst, plat::kSymFirst},
                         {"INITA", &initA, plat::kSymInit},
                         {"INITB", &initB, plat::kSymInit},
                         {"EXITB", &exitB, plat::kSymExit}}};
    const Module late{"LATE", {{"INITA", &initB, plat::kSymInit}}}; // duplicate: ignored
    auto console = std::make_shared<plat::CapturedConsole>();
    // setConsole returns the sink it replaces, which is put back before the checks so that a
    // failure cannot leave the captured one in place.
    auto previous = plat::setConsole(console);
    const int code = plat::Runtime::run({"prog"}, {&program, &client, &late});
    plat::setConsole(previous);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"init A", "init B", "main (exiting=no)",
                                                 "exit A (exiting=yes)", "exit B"}));
    EXPECT_FALSE(plat::Runtime::exiting());
}

struct SwitchCase {
    std::vector<std::string> argv;
    int count;
    std::vector<std::string> positions; // arg(1)..arg(5)
};

// The count and the positions follow different rules. For KEY, //F:10, NUMBER, //X the count is 2,
// yet NUMBER stays at position 3. A single slash makes no switch, and an empty argument is
// counted, so the last row gives 3.
TEST(RuntimeRun, SwitchesAreNotCountedButKeepTheirPositions) {
    const SwitchCase cases[] = {
        {{"prog"}, 0, {"", "", "", "", ""}},
        {{"prog", "KEY", "NUMBER"}, 2, {"KEY", "NUMBER", "", "", ""}},
        {{"prog", "//INFO", "KEY", "NUMBER"}, 2, {"//INFO", "KEY", "NUMBER", "", ""}},
        {{"prog", "KEY", "//F:10", "NUMBER", "//X"}, 2, {"KEY", "//F:10", "NUMBER", "//X", ""}},
        {{"prog", "/single", "a b", ""}, 3, {"/single", "a b", "", "", ""}},
    };
    const Module program{"PROG", {{"PROGMAIN", &mainPlain, plat::kSymFirst}}};
    for (const SwitchCase& c : cases) {
        plat::Runtime::run(c.argv, {&program});
        EXPECT_EQ(g_mainCount, c.count) << c.argv.size();
        ASSERT_EQ(g_mainArgs.size(), 5u);
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_TRUE(g_mainArgs[i].isString()) << i; // a missing position is an empty text
            EXPECT_EQ(g_mainArgs[i].asString(), c.positions[i]) << i;
            // The command line can still be read after the run, by the same 1-based positions the
            // main procedure saw.
            EXPECT_EQ(plat::commandArg(static_cast<int>(i) + 1), c.positions[i]);
        }
        EXPECT_EQ(plat::commandArgCount(), c.count);
    }
}

void setsFive(Frame&) { plat::ERRORLEVEL(5); }
// ERRORLEVEL returns the value it replaces, so the exit procedure sees the 5 that main set before
// it stores 7.
void setsSevenAtExit(Frame&) { EXPECT_EQ(plat::ERRORLEVEL(7), 5); }
void setsThreeThenQuits(Frame&) {
    plat::ERRORLEVEL(3);
    plat::QUIT();
    // Must not be reached: QUIT leaves the procedure by unwinding. The test would find this entry
    // in the trace.
    record("after quit");
}

// The code is read when the run is over, so an exit procedure can still change it: 5 from main
// alone, 7 when an exit procedure sets it later.
TEST(RuntimeRun, ExitCodeSetLastWins) {
    const Module a{"PROG", {{"M", &setsFive, plat::kSymFirst}}};
    EXPECT_EQ(plat::Runtime::run({"p"}, {&a}), 5);
    const Module b{"PROG", {{"M", &setsFive, plat::kSymFirst}, {"X", &setsSevenAtExit, plat::kSymExit}}};
    EXPECT_EQ(plat::Runtime::run({"p"}, {&b}), 7);
    const Module c{"PROG", {{"M", &mainPlain, plat::kSymFirst}}};
    EXPECT_EQ(plat::Runtime::run({"p"}, {&c}), 0); // a new run starts at 0
}

TEST(RuntimeRun, QuitSetsNoExitCodeAndStillRunsExitProcedures) {
    g_trace.clear();
    const Module program{"PROG", {{"M", &setsThreeThenQuits, plat::kSymFirst}, {"XA", &exitA, plat::kSymExit}}};
    // The 3 was set before QUIT, which leaves it alone.
    EXPECT_EQ(plat::Runtime::run({"p"}, {&program}), 3);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"exit A (exiting=yes)"}));
}

void quitsInInit(Frame&) {
    record("init quits");
    plat::QUIT();
}

// Quitting in an init procedure ends start-up at once. Main is skipped, the exit procedures still
// run, and the code stays 0 because nothing set it.
TEST(RuntimeRun, QuitDuringStartUpSkipsMainButRunsExitProcedures) {
    g_trace.clear();
    const Module program{"PROG", {{"M", &mainPlain, plat::kSymFirst}}};
    const Module client{"CLIENT", {{"I", &quitsInInit, plat::kSymInit}, {"XB", &exitB, plat::kSymExit}}};
    EXPECT_EQ(plat::Runtime::run({"p"}, {&program, &client}), 0);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"init quits", "exit B"}));
}

void exitQuits(Frame&) {
    record("exit quits");
    plat::QUIT();
}

// A driver whose exit operation shows up in the trace (and raises an error
// when asked to).
bool g_driverExitRaises = false;
// Returns success even when it has raised an error. The break is then merely pending, and the
// platform has to notice it after the call.
uint16_t traceDriverExit(plat::Driver*) {
    record("driver exit");
    if (g_driverExitRaises) clientCall(1303);
    return 0;
}
// Global because the table function hands its address to inheritOpTable, which fills it during
// registration.
plat::OpTable g_traceSuper;
// Follows the usual contract of a table function: answer 1 without a table address, otherwise
// store the entry count and return the status of the inheritance.
void TRACEDRV_GETFUNCTABLE(Frame& f) {
    plat::FuncTableArgs a = plat::funcTableArgs(f);
    if (!a.table) {
        f.ret(Item::integer(1));
        return;
    }
    if (a.count) *a.count = plat::kOpCount;
    plat::OpTable own;
    own.dbExit = &traceDriverExit;
    f.ret(Item::integer(plat::inheritOpTable(a.table, &g_traceSuper, &own)));
}
// Expects 0, a new registration, in each run that uses it, so a driver from an earlier run in the
// same process must be gone by then.
void registersTraceDriver(Frame&) { EXPECT_EQ(plat::rddRegister("TRACEDRV", 1), 0); }

// exit B belongs to a later module and is skipped once the first exit procedure quits. Ending the
// drivers is a separate step that still takes place, so the driver's exit is the last entry.
TEST(RuntimeRun, QuitInAnExitProcedureSkipsTheRemainingOnesThenDriversEnd) {
    g_trace.clear();
    const Module program{"PROG", {{"M", &mainPlain, plat::kSymFirst}, {"X1", &exitQuits, plat::kSymExit}}};
    const Module client{"CLIENT",
                        {{"TRACEDRV_GETFUNCTABLE", &TRACEDRV_GETFUNCTABLE, 0},
                         {"I", &registersTraceDriver, plat::kSymInit},
                         {"X2", &exitB, plat::kSymExit}}};
    EXPECT_EQ(plat::Runtime::run({"p"}, {&program, &client}), 0);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"main (exiting=no)", "exit quits", "driver exit"}));
}

// ---- the default error handler --------------------------------------------

class DefaultHandler : public ::testing::Test {
protected:
    // Each test gets its own directory, so a log starts out absent and entries of other tests
    // cannot be found in it. The console is created as not present, which keeps the handler from
    // asking for an answer.
    void SetUp() override {
        g_trace.clear();
        dir_ = plat::os::makeTempDirectory("zen-core-");
        ASSERT_FALSE(dir_.empty());
        options_.errorLogPath = dir_ + "/error.log";
        console_ = std::make_shared<plat::CapturedConsole>(false);
        previous_ = plat::setConsole(console_);
    }
    void TearDown() override {
        plat::setConsole(previous_);
        plat::os::removeTree(dir_);
    }
    std::string errorLog() {
        std::string text;
        plat::os::readWholeFile(options_.errorLogPath, text);
        return text;
    }

    std::string dir_;
    // Handed to the run by the tests; changes to the log path, clock or console settings must be
    // made before that call.
    plat::RunOptions options_;
    std::shared_ptr<plat::CapturedConsole> console_;
    std::shared_ptr<plat::ConsoleSink> previous_;
};

// The script-level function that called the client: the unwind comes here.
void mainWithUnguardedError(Frame&) {
    // The 20 is there to be replaced: the default handler sets 1 when it quits.
    plat::ERRORLEVEL(20);
    const int status = clientCall(1301);
    record("client returned " + std::to_string(status));
    // The client has returned its status by now, so this is the first point where the pending
    // break may unwind. Without this call the function would go on to its last line.
    plat::throwIfPending();
    record("main went on");
}

// The trace shows the order: the handler breaks, the client cleans up and returns 1, the script
// function unwinds at its own check, and then the exit procedures run. The console text ends after
// the message, since with no console present no choice is offered.
TEST_F(DefaultHandler, ShowsLogsSetsExitCodeOneAndQuitsWithExitProceduresRunning) {
    const Module program{"PROG", {{"M", &mainWithUnguardedError, plat::kSymFirst}, {"XA", &exitA, plat::kSymExit}}};
    EXPECT_EQ(plat::Runtime::run({"p"}, {&program}, options_), 1);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"client cleanup after break", "client returned 1",
                                                 "exit A (exiting=yes)"}));
    EXPECT_EQ(console_->out, std::string(plat::kNewLine) + "Error TEST/1301  Something failed: TestOp");
    const std::string log = errorLog();
    EXPECT_NE(log.find("|SUBSYSTEM=[TEST]|GENCODE=21|SUBCODE=1301|SEVERITY=2|DESCRIPTION=[Something failed]"
                       "|OPERATION=[TestOp]|FILENAME=[]|OSCODE=0|TRIES=0\r\n"),
              std::string::npos)
        << log;
    // The first line end is also the end of the file, which proves that the error was logged once.
    EXPECT_EQ(log.size(), log.find("\r\n") + 2); // one entry
}

TEST_F(DefaultHandler, ErrorLogEntriesAppendAndCarryTheRunsClock) {
    // A fixed clock with single digits shows the padding: 2026, 3, 4 and 5, 6, 7 become "20260304
    // 05:06:07".
    options_.clock = [] { return plat::LocalTime{2026, 3, 4, 5, 6, 7}; };
    const Module program{"PROG", {{"M", &mainWithUnguardedError, plat::kSymFirst}}};
    plat::Runtime::run({"p"}, {&program}, options_);
    plat::Runtime::run({"p"}, {&program}, options_);
    const std::string log = errorLog();
    // The first entry must start at offset 0 and the second right after a line end, so the second
    // run added to the file and did not replace it.
    EXPECT_EQ(log.find("20260304 05:06:07|SUBSYSTEM=[TEST]"), 0u) << log;
    EXPECT_NE(log.find("\r\n20260304 05:06:07|SUBSYSTEM=[TEST]"), std::string::npos) << log;
}

TEST_F(DefaultHandler, WithAConsoleItOffersItsChoiceAndEndOfInputQuits) {
    const Module program{"PROG", {{"M", &mainWithUnguardedError, plat::kSymFirst}}};
    auto present = std::make_shared<plat::CapturedConsole>(true); // no input at all
    // Replaces the fixture's console for this test; TearDown still puts back the sink that was
    // there before SetUp.
    plat::setConsole(present);
    EXPECT_EQ(plat::Runtime::run({"p"}, {&program}, options_), 1);
    const std::string nl(plat::kNewLine);
    EXPECT_EQ(present->out, nl + "Error TEST/1301  Something failed: TestOp" + nl + "Quit (press Enter)");

    // The output is cleared and an answer supplied for the second run. The handler has to consume
    // that line, which the empty input shows, and quit with 1 whatever it says.
    present->out.clear();
    present->input = "r\n";
    EXPECT_EQ(plat::Runtime::run({"p"}, {&program}, options_), 1); // any answer quits
    EXPECT_TRUE(present->input.empty());
}

TEST_F(DefaultHandler, ConsolePresenceCanBeOverriddenPerRun) {
    const Module program{"PROG", {{"M", &mainWithUnguardedError, plat::kSymFirst}}};
    // Two fields work together: the first says that the override applies, the second gives the
    // value. The fixture's console says it is not present, so the prompt can come from the
    // override alone.
    options_.consolePresentOverride = true;
    options_.consolePresent = true;
    EXPECT_EQ(plat::Runtime::run({"p"}, {&program}, options_), 1);
    EXPECT_NE(console_->out.find("Quit (press Enter)"), std::string::npos);
    EXPECT_FALSE(plat::consolePresent()); // the override ends with the run
}

TEST_F(DefaultHandler, AFailingErrorLogWriteIsIgnored) {
    // The parent directories do not exist, so the log cannot be opened. The run must still end
    // with 1 and run its exit procedures.
    options_.errorLogPath = dir_ + "/no/such/dir/error.log";
    const Module program{"PROG", {{"M", &mainWithUnguardedError, plat::kSymFirst}, {"XA", &exitA, plat::kSymExit}}};
    EXPECT_EQ(plat::Runtime::run({"p"}, {&program}, options_), 1);
    EXPECT_EQ(g_trace.back(), "exit A (exiting=yes)");
}

void exitRaises(Frame&) {
    record("exit raises");
    clientCall(1302);
    plat::throwIfPending();
    record("exit went on");
}

// An error is harsher than QUIT at this stage. The remaining exit procedures are skipped and so is
// the driver's exit, and the 5 set by main gives way to 1. X3 would otherwise have set 7.
TEST_F(DefaultHandler, AnErrorDuringTheExitProceduresEndsTheRunWithOne) {
    const Module program{"PROG", {{"M", &setsFive, plat::kSymFirst}, {"X1", &exitRaises, plat::kSymExit}}};
    const Module client{"CLIENT",
                        {{"TRACEDRV_GETFUNCTABLE", &TRACEDRV_GETFUNCTABLE, 0},
                         {"I", &registersTraceDriver, plat::kSymInit},
                         {"X2", &exitB, plat::kSymExit},
                         {"X3", &setsSevenAtExit, plat::kSymExit}}};
    EXPECT_EQ(plat::Runtime::run({"p"}, {&program, &client}, options_), 1);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"exit raises", "client cleanup after break"}));
    EXPECT_NE(errorLog().find("SUBCODE=1302"), std::string::npos);
}

TEST_F(DefaultHandler, AnErrorWhileDriversEndAlsoEndsTheRunWithOne) {
    const Module program{"PROG",
                         {{"M", &setsFive, plat::kSymFirst},
                          {"TRACEDRV_GETFUNCTABLE", &TRACEDRV_GETFUNCTABLE, 0},
                          {"I", &registersTraceDriver, plat::kSymInit}}};
    // The flag is global and also read by the other tests' driver, so it is on for this one run
    // and is switched off before any check.
    g_driverExitRaises = true;
    EXPECT_EQ(plat::Runtime::run({"p"}, {&program}, options_), 1);
    g_driverExitRaises = false;
    // The driver's exit still finishes its own cleanup after the break; the pending break then
    // ends the run with 1 in place of the 5 set by main.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"driver exit", "client cleanup after break"}));
    EXPECT_NE(errorLog().find("SUBCODE=1303"), std::string::npos);
}

void initRaises(Frame&) {
    clientCall(1000);
    plat::throwIfPending();
}

// Main is left out because start-up did not finish, but the exit procedures run just as they do
// after a QUIT during start-up.
TEST_F(DefaultHandler, AnErrorDuringStartUpSkipsMain) {
    const Module program{"PROG", {{"M", &mainPlain, plat::kSymFirst}}};
    const Module client{"CLIENT", {{"I", &initRaises, plat::kSymInit}, {"XB", &exitB, plat::kSymExit}}};
    EXPECT_EQ(plat::Runtime::run({"p"}, {&program, &client}, options_), 1);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"client cleanup after break", "exit B"}));
}

// A guarded step inside the run: the previous (default) handler is back
// afterwards, and an error after the guard reaches it.
void mainWithGuardThenError(Frame&) {
    // Kept so that the handler found after the guarded step can be compared with the one from
    // before it.
    const Item defaultHandler = plat::ERRORBLOCK();
    Item caught;
    {
        // The guard puts the earlier handler back at the end of the enclosing braces. Its own
        // handler breaks with the error as the value, which is how runSequence can pass that error
        // to the recover function.
        plat::ErrorBlockGuard guard(Item::block([](std::span<Item> args) {
            plat::BREAK(args[0]);
            return Item();
        }));
        plat::runSequence(
            [] {
                clientCall(1);
                // clientCall just leaves the break pending; this throws it inside the sequence,
                // where it can be caught.
                plat::throwIfPending();
            },
            [&](const Item& v) { caught = v; });
    }
    record(plat::errorOf(caught) ? "caught " + std::to_string(plat::errorOf(caught)->subCode) : "nothing caught");
    record(plat::ERRORBLOCK().sameAs(defaultHandler) ? "default handler back" : "wrong handler");
    // Replaced by 1 when the second, unguarded error reaches the default handler.
    plat::ERRORLEVEL(42);
    clientCall(2);
    plat::throwIfPending();
    record("not reached");
}

TEST_F(DefaultHandler, GuardedErrorIsCaughtAndTheNextOneReachesTheDefaultHandler) {
    const Module program{"PROG", {{"M", &mainWithGuardThenError, plat::kSymFirst}}};
    EXPECT_EQ(plat::Runtime::run({"p"}, {&program}, options_), 1);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"client cleanup after break", "caught 1", "default handler back",
                                                 "client cleanup after break"}));
    // The bar after the number matters: "SUBCODE=1" alone would also match longer numbers such as
    // 1301. The next check proves that the log was written and read, so that this absence means
    // something.
    EXPECT_EQ(errorLog().find("SUBCODE=1|"), std::string::npos); // the caught one is not logged
    EXPECT_NE(errorLog().find("SUBCODE=2|"), std::string::npos);
}

// ---- native calls by name --------------------------------------------------

void addAndStore(Frame& f) {
    // Sum of the numeric arguments into argument 1 (by reference), the
    // argument kinds as the result, arrays grown in place.
    int64_t sum = 0;
    // Gets one type letter per argument. The caller below passes a number, NIL, a number and an
    // array, which gives "NUNA".
    std::string kinds;
    for (int i = 1; i <= f.count(); ++i) {
        kinds += f.arg(i).typeCode();
        sum += f.arg(i).asInt();
        // The array's contents are shared with the caller's item, so the added element is visible
        // there without a by-reference argument.
        if (f.arg(i).isArray()) f.arg(i).asArray()->push_back(Item::string("added"));
    }
    // Stored after the loop, so that argument 1 still has its old value when it is added. NIL and
    // the array count as 0, so 1 and 41 give 42.
    f.store(1, Item::integer(static_cast<int32_t>(sum)));
    f.ret(Item::string(kinds));
}
void noResult(Frame&) {}

TEST(NativeCalls, FramesByNameWithRefsArraysAndDefaultResult) {
    plat::Runtime::run({"p"}, {});
    // The two long names differ in their last letter alone, so a lookup that cut names short would
    // mix them up.
    plat::registerSymbol({"ADD_AND_STORE_A_LONG_NAME", &addAndStore, 0});
    plat::registerSymbol({"ADD_AND_STORE_A_LONG_NAMX", &noResult, 0});
    plat::registerSymbol({"ADD_AND_STORE_A_LONG_NAME", &noResult, 0}); // the first one stays

    Item target = Item::integer(1);
    Item arr = Item::array();
    Frame f;
    f.addRef(&target);
    f.addArg(Item());             // an explicit NIL counts
    f.addArg(Item::integer(41));
    f.addArg(arr);
    // The name is given in lower case and still finds the symbol; the lookup ignores case.
    ASSERT_TRUE(plat::callFunction("add_and_store_a_long_name", f));
    EXPECT_EQ(f.count(), 4);
    EXPECT_EQ(f.result().asString(), "NUNA");
    EXPECT_EQ(target.asInt(), 42);
    EXPECT_EQ(arr.asArray()->size(), 1u);
    EXPECT_FALSE(f.isByRef(2));
    // Argument 2 was passed by value, so there is nothing to store into and the call says so by
    // returning false.
    EXPECT_FALSE(f.store(2, Item::integer(1)));
    EXPECT_TRUE(f.arg(9).isNil());

    Frame g;
    // The called function sets no result, and the frame then answers NIL.
    ASSERT_TRUE(plat::callFunction("ADD_AND_STORE_A_LONG_NAMX", g));
    EXPECT_TRUE(g.result().isNil());
    EXPECT_FALSE(plat::callFunction("NO_SUCH_FUNCTION", g));
}

void raisesAndBreaks(Frame& f) {
    clientCall(3);
    f.ret(Item::string("status returned"));
}

// The native function finishes and sets its result before the break is thrown by callFunction. The
// result can therefore be read from the frame even though the caller was unwound.
TEST(NativeCalls, CallFunctionThrowsWhatIsPendingWhenTheCallReturns) {
    // There is no run in this test, so the error system is reset by hand to start without a
    // pending break.
    plat::resetErrorSystem();
    plat::registerSymbol({"RAISES_AND_BREAKS", &raisesAndBreaks, 0});
    plat::ErrorBlockGuard guard(Item::block([](std::span<Item> args) {
        plat::BREAK(args[0]);
        return Item();
    }));
    Frame f;
    Item recovered;
    EXPECT_TRUE(plat::runSequence([&] { plat::callFunction("RAISES_AND_BREAKS", f); },
                                  [&](const Item& v) { recovered = v; }));
    EXPECT_EQ(f.result().asString(), "status returned");
    EXPECT_EQ(plat::errorOf(recovered)->subCode, 3);
}

// Client code behind a native call: it raises (the handler breaks), then
// makes a native call of its own before it returns.
void raisesThenCallsNetErr(Frame& f) {
    clientCall(6);
    Frame inner;
    inner.addArg(Item::logical(true));
    plat::callFunction("NETERR", inner); // made inside the outer call: nothing thrown here
    record("outer call finished");
    f.ret(Item::integer(1));
}

// Of two nested native calls, the inner one must not throw the break that is already pending, or
// the client code between them would be cut off before its cleanup. The outer callFunction throws
// it once that code has returned, so "outer call finished" is recorded and "not reached" is not.
TEST(NativeCalls, ANativeCallInsideAnotherLeavesTheBreakToTheOuterCall) {
    plat::Runtime::run({"p"}, {}); // registers NETERR
    g_trace.clear();
    plat::registerSymbol({"RAISES_THEN_CALLS_NETERR", &raisesThenCallsNetErr, 0});
    plat::ErrorBlockGuard guard(Item::block([](std::span<Item> args) {
        plat::BREAK(args[0]);
        return Item();
    }));
    Frame f;
    Item recovered;
    EXPECT_TRUE(plat::runSequence(
        [&] {
            plat::callFunction("RAISES_THEN_CALLS_NETERR", f);
            record("not reached");
        },
        [&](const Item& v) { recovered = v; }));
    EXPECT_EQ(g_trace, (std::vector<std::string>{"client cleanup after break", "outer call finished"}));
    EXPECT_EQ(plat::errorOf(recovered)->subCode, 6);
    EXPECT_EQ(f.result().asInt(), 1);
    // Shows that the inner call really ran while the break was pending. The flag is then cleared
    // so that it does not stay set for later code.
    EXPECT_TRUE(plat::NETERR());
    plat::NETERR(false);
}

void callsNetErr(Frame&) {
    Frame set;
    set.addArg(Item::logical(true));
    EXPECT_TRUE(plat::callFunction("NetErr", set));
    // Setting the flag returns its previous value, which is false at this point; the new value is
    // read by the second call, made without arguments.
    EXPECT_FALSE(set.result().asLogical());
    Frame get;
    EXPECT_TRUE(plat::callFunction("NETERR", get));
    record(get.result().asLogical() ? "neterr set" : "neterr clear");
}

TEST(NativeCalls, NetErrIsKnownByName) {
    g_trace.clear();
    const Module program{"PROG", {{"M", &callsNetErr, plat::kSymFirst}}};
    plat::Runtime::run({"p"}, {&program});
    EXPECT_EQ(g_trace, (std::vector<std::string>{"neterr set"}));
}

// ---- reset between runs ----------------------------------------------------

void changesEverything(Frame&) {
    plat::settings().deleted = true;
    plat::settings().epoch = 1950;
    plat::ERRORLEVEL(9);
    // Adds a symbol at run time, outside any module, to show that the table itself is emptied
    // between runs.
    plat::registerSymbol({"LEFT_BEHIND", &noResult, 0});
}
void checksDefaults(Frame&) {
    const plat::PlatformSettings& s = plat::settings();
    record(std::string("deleted=") + (s.deleted ? "on" : "off") + " forceShared=" + (s.forceShared ? "on" : "off") +
           " softSeek=" + (s.softSeek ? "on" : "off") + " exact=" + (s.exact ? "on" : "off") +
           " epoch=" + std::to_string(s.epoch) + " autoOpen=" + (s.autoOpen ? "on" : "off"));
    // Read without an argument, ERRORLEVEL returns the current code and leaves it as it is.
    record(std::string("errorlevel=") + std::to_string(plat::ERRORLEVEL()));
    record(plat::findSymbol("LEFT_BEHIND") ? "old symbol" : "no old symbol");
    record(plat::ERRORBLOCK().isBlock() ? "handler installed" : "no handler");
}

// The first run alters settings, exit code and symbol table; the second records what it finds. It
// must see the defaults, so the reset has to cover all three, and the default handler has to be
// installed before main starts.
TEST(RuntimeRun, EveryRunStartsFromTheDefaults) {
    const Module first{"PROG", {{"M", &changesEverything, plat::kSymFirst}}};
    EXPECT_EQ(plat::Runtime::run({"p"}, {&first}), 9);
    g_trace.clear();
    const Module second{"PROG", {{"M", &checksDefaults, plat::kSymFirst}}};
    EXPECT_EQ(plat::Runtime::run({"p"}, {&second}), 0);
    EXPECT_EQ(g_trace, (std::vector<std::string>{
                           "deleted=off forceShared=off softSeek=off exact=off epoch=1900 autoOpen=on",
                           "errorlevel=0", "no old symbol", "handler installed"}));
    EXPECT_TRUE(plat::ERRORBLOCK().isNil()); // no default handler outside a run
}

void recordsDateAndTime(Frame&) { record(plat::DTOS(plat::DATE()) + " " + plat::TIME()); }

// DATE and TIME both take their value from the run's clock. The single digits of 23, 5, 9 are
// padded to "23:05:09".
TEST(RuntimeRun, DateAndTimeReadTheRunsClock) {
    g_trace.clear();
    plat::RunOptions options;
    options.clock = [] { return plat::LocalTime{2026, 12, 31, 23, 5, 9}; };
    const Module program{"PROG", {{"M", &recordsDateAndTime, plat::kSymFirst}}};
    plat::Runtime::run({"p"}, {&program}, options);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"20261231 23:05:09"}));
}

} // namespace
