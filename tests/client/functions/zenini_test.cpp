// The functions of the start-up module on their own: the exit flag, the
// tick conversion, the version numbers and flag queries, the small
// procedures, and the client state reset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/functions/library.h"
#include "client/functions/zenini.h"
#include "client/session/comm_buffers.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/strfuncs.h"

namespace zen {
namespace {

// Calls a native function directly, without going through the symbol table: the arguments move
// into a fresh frame, the function works on that frame, and whatever result it holds afterwards is
// the answer. With args left out, the function sees a call without arguments.
plat::Item call(plat::NativeFn fn, std::vector<plat::Item> args = {}) {
    plat::Frame frame(std::move(args));
    fn(frame);
    return frame.result();
}

// The exit flag lives in settings shared by the whole test program, so it is turned on both before
// and after each test. A test that ends with the flag off would otherwise make ZENSTOP_ do nothing
// in a later one.
class ExitFlag : public ::testing::Test {
protected:
    void SetUp() override { zenSettings().exitFun.store(1); }
    void TearDown() override { zenSettings().exitFun.store(1); }
    bool flag() const { return zenSettings().exitFun.load() != 0; }
};

// In every row the answer equals the value before the call, even when the call changes the flag:
// with the flag on, .F. answers .T. and leaves it off. Only the first argument counts, and only if
// it is a logical.
TEST_F(ExitFlag, AnswersThePreviousValueAndOnlyALogicalChangesIt) {
    struct Case {
        const char* what;
        bool before;
        std::vector<plat::Item> args;
        bool answer;
        bool after;
    };
    const std::vector<Case> cases = {
        {"no argument reports", true, {}, true, true},
        {".F. turns it off", true, {plat::Item::logical(false)}, true, false},
        {"no argument while off", false, {}, false, false},
        {".T. turns it on", false, {plat::Item::logical(true)}, false, true},
        {"a number changes nothing", true, {plat::Item::integer(0)}, true, true},
        {"a text changes nothing", false, {plat::Item::string(".T.")}, false, false},
        {"an explicit NIL changes nothing", true, {plat::Item()}, true, true},
        {"further arguments are ignored", true, {plat::Item::logical(false), plat::Item::logical(true)}, true, false},
        {"a logical second argument is not read", true, {plat::Item::integer(1), plat::Item::logical(false)}, true,
         true},
    };
    for (const Case& c : cases) {
        // Each row stores its own starting value, so no row depends on what the one before it
        // left.
        zenSettings().exitFun.store(c.before ? 1 : 0);
        const plat::Item r = call(&ZENEXITFUN, c.args);
        ASSERT_TRUE(r.isLogical()) << c.what;
        EXPECT_EQ(r.asLogical(), c.answer) << c.what;
        EXPECT_EQ(flag(), c.after) << c.what;
    }
}

// The request buffer serves as the witness: it outlives ZENSTOP_ while the flag is off and is gone
// after the same call with the flag on.
TEST_F(ExitFlag, OffMakesTheExitProcedureDoNothing) {
    initLibraryLock();
    zen::testing::resetClientForTests();
    // Without buffers here, the last check would pass even if the exit procedure never did
    // anything.
    ASSERT_EQ(allocCommBuffers(), 0); // as a login leaves them
    call(&ZENEXITFUN, {plat::Item::logical(false)});
    call(&ZENSTOP_);
    EXPECT_NE(commBuffers().request, nullptr); // ZENCLEAN did not run

    call(&ZENEXITFUN, {plat::Item::logical(true)});
    call(&ZENSTOP_);
    EXPECT_EQ(commBuffers().request, nullptr);
}

// Ticks are divided by 18.2, so 182 gives 10 seconds, 91 gives 5, and a single tick about 0.055.
// The sign is kept, and both integers and doubles are accepted.
TEST(TickConversion, DividesByEighteenPointTwo) {
    struct Case {
        plat::Item ticks;
        double seconds;
    };
    const std::vector<Case> cases = {
        {plat::Item::integer(182), 10.0},
        {plat::Item::integer(0), 0.0},
        {plat::Item::integer(91), 5.0},
        {plat::Item::integer(-182), -10.0},
        {plat::Item::dbl(18.2), 1.0},
        {plat::Item::integer(1), 1.0 / 18.2},
    };
    for (const Case& c : cases) {
        const plat::Item r = call(&RTTICK2SEC, {c.ticks});
        ASSERT_TRUE(r.isNumber());
        EXPECT_DOUBLE_EQ(r.asDouble(), c.seconds) << c.ticks.asDouble();
    }
    // Shown with decimals, as a computed number is.
    EXPECT_EQ(plat::ALLTRIM(plat::STR(call(&RTTICK2SEC, {plat::Item::integer(182)}).asNumber())), "10.00");
}

TEST(TickConversion, ANonNumberIsAnArgumentError) {
    std::vector<plat::ErrorPtr> seen;
    // The block keeps a reference to seen, so seen has to be declared first and thereby outlive
    // the handler.
    plat::ErrorBlockGuard handler(plat::Item::block([&seen](std::span<plat::Item> args) {
        if (!args.empty()) seen.push_back(plat::errorOf(args[0]));
        // The block answers .F. and control comes back to RTTICK2SEC, which then answers NIL; the
        // test checks for that below.
        return plat::Item::logical(false);
    }));
    // Text made of digits is refused just like NIL: "182" is not converted to a number.
    for (const plat::Item& bad : {plat::Item(), plat::Item::string("182")}) {
        // Emptied for each value, so that the size check means exactly one error per call.
        seen.clear();
        EXPECT_TRUE(call(&RTTICK2SEC, {bad}).isNil());
        ASSERT_EQ(seen.size(), 1u);
        ASSERT_TRUE(seen[0]);
        EXPECT_EQ(seen[0]->genCode, plat::kGenCodeArgument);
        EXPECT_EQ(seen[0]->operation, "RTTICK2SEC");
    }
}

TEST(ModuleFunctions, VersionNumbersAndFlags) {
    initLibraryLock();
    struct Case {
        const char* name;
        plat::NativeFn fn;
        int number;
    };
    const std::vector<Case> versions = {
        {"ZENCLTVMAJ", &ZENCLTVMAJ, 5}, {"ZENCLTVMIN", &ZENCLTVMIN, 2}, {"ZENCLTVSUB", &ZENCLTVSUB, 0},
        {"ZENCLTVBFX", &ZENCLTVBFX, 0}, {"ZENCLTVPTH", &ZENCLTVPTH, 32},
    };
    for (const Case& c : versions) {
        const plat::Item r = call(c.fn);
        ASSERT_TRUE(r.isNumber()) << c.name;
        EXPECT_EQ(r.asInt(), c.number) << c.name;
    }
    for (plat::NativeFn fn : {&ZENTRMMODE, &ZENNOALOG}) {
        const plat::Item r = call(fn);
        ASSERT_TRUE(r.isLogical());
        EXPECT_FALSE(r.asLogical());
    }
    EXPECT_FALSE(libraryLock().heldByCaller()); // every one gave the lock back
}

TEST(ModuleFunctions, CurrentAreaAndToday) {
    // selectArea answers the area that was current, which is put back below. The check in between
    // is a non-fatal EXPECT, so the restore runs even if it fails.
    const uint16_t previous = plat::selectArea(7);
    EXPECT_EQ(call(&ORA_SELECT).asInt(), 7);
    plat::selectArea(previous);

    const plat::Item today = call(&DATESTUB);
    ASSERT_TRUE(today.isDate());
    EXPECT_EQ(today.asDate().julian, plat::DATE().julian);
}

// Each is given an argument it has no use for, and must still leave the result NIL.
TEST(ModuleFunctions, EmptyProceduresAnswerNothing) {
    for (plat::NativeFn fn : {&ZENINI, &TRMNIC, &TRMNICHB, &ZENNTX, &RTAPPINIT_HOOK, &RTAPPEND_HOOK, &TRMNIC2}) {
        EXPECT_TRUE(call(fn, {plat::Item::integer(1)}).isNil());
    }
}

TEST(ModuleFunctions, ClientModulesInLinkOrder) {
    const std::vector<const plat::Module*> modules = clientModules();
    // The driver's and the start-up module, then the function families.
    ASSERT_EQ(modules.size(), 2u + libraryModules().size());
    EXPECT_STREQ(modules[0]->name, "DOZAZERU");
    EXPECT_STREQ(modules[1]->name, "zenini");
    // One start-up and one exit procedure; ZENINI is the module's first.
    std::vector<std::string> init, exit, first;
    // The flags are bits, so each is tested by itself and one symbol may land in more than one
    // list.
    for (const plat::Symbol& s : modules[1]->symbols) {
        if (s.flags & plat::kSymInit) init.emplace_back(s.name);
        if (s.flags & plat::kSymExit) exit.emplace_back(s.name);
        if (s.flags & plat::kSymFirst) first.emplace_back(s.name);
    }
    // Comparing whole lists checks the count along with the name: a second start-up procedure
    // would fail here too.
    EXPECT_EQ(init, std::vector<std::string>{"ZENSYS$"});
    EXPECT_EQ(exit, std::vector<std::string>{"ZENSTOP$"});
    EXPECT_EQ(first, std::vector<std::string>{"ZENINI"});
}

// --- The client state reset ----------------------------------------------------

class StateReset : public ::testing::Test {
protected:
    void SetUp() override {
        initLibraryLock();
        zen::testing::resetClientForTests();
        // This block belongs to the calling thread. ZENINITIAL runs on the same thread in these
        // tests, so its changes can be read through this pointer.
        state = ZenThreadGetLocalStorage();
        ASSERT_NE(state, nullptr);
    }
    void TearDown() override {
        session().workAreaTable.fill(nullptr); // no stand-in survives the test
        zenSettings().fldRd.store(0);
        resetStorageBlock(state->storageBlock);
        zen::testing::resetClientForTests();
    }
    ZenThreadState* state = nullptr;
};

// Every field is first given a value different from its start value, so a step left out of
// ZENINITIAL shows up as a leftover.
TEST_F(StateReset, EveryStepLeavesItsStartValue) {
    // What a used client holds.
    ASSERT_EQ(allocCommBuffers(), 0);
    commBuffers().replyLength = 40;
    session().sessionId = 12;
    zenSettings().fldRd.store(1);
    // Stand-ins: the reset only forgets the entries, it never follows them.
    alignas(8) static unsigned char standIn[8];
    session().workAreaTable[0] = reinterpret_cast<ZenWorkArea*>(standIn);
    // The first and the last entry are both filled, so a loop that starts late or stops one short
    // is caught.
    session().workAreaTable[kWorkAreaTableSize - 1] = reinterpret_cast<ZenWorkArea*>(standIn);
    std::strcpy(state->storageBlock.tablespace, "USERS");
    state->storageBlock.pctFree = 10;
    state->storageBlock.initialExtent = 65536;
    // Zero is a real setting here, distinct from the start value -1, so a reset that merely zeroed
    // the block would fail.
    state->storageBlock.pctIncrease = 0;

    plat::Frame f;
    ZENINITIAL(f);

    EXPECT_EQ(commBuffers().request, nullptr);
    EXPECT_EQ(commBuffers().reply, nullptr);
    EXPECT_EQ(commBuffers().save, nullptr);
    EXPECT_EQ(commBuffers().size, 0u);
    EXPECT_EQ(commBuffers().replyLength, 0u);
    EXPECT_EQ(session().sessionId, kNoSessionId);
    EXPECT_EQ(zenSettings().fldRd.load(), 0);
    for (ZenWorkArea* area : session().workAreaTable) EXPECT_EQ(area, nullptr);
    const StorageBlock& b = state->storageBlock;
    EXPECT_STREQ(b.tablespace, "");
    // The fields are cast to one type because a braced list in a range-for needs a single element
    // type.
    for (int32_t n : {int32_t(b.pctFree), int32_t(b.pctUsed), b.initialExtent, b.nextExtent, int32_t(b.minExtents),
                      int32_t(b.maxExtents), int32_t(b.pctIncrease)}) {
        EXPECT_EQ(n, -1);
    }
    EXPECT_FALSE(libraryLock().heldByCaller());
}

TEST_F(StateReset, LastServerTextGetsRoomOnceAndAnExistingTextStays) {
    session().lastServerText = std::string();
    // Assigning an empty string may keep the old allocation. Asking to drop it keeps room left by
    // earlier use from satisfying the capacity check below.
    session().lastServerText.shrink_to_fit();
    plat::Frame f;
    ZENINITIAL(f);
    EXPECT_EQ(session().lastServerText, "");
    EXPECT_GE(session().lastServerText.capacity(), kServerTextMax);

    // The second call starts with a text in place, and must neither clear nor replace it.
    session().lastServerText = "login refused by the database";
    ZENINITIAL(f);
    EXPECT_EQ(session().lastServerText, "login refused by the database");
}

} // namespace
} // namespace zen
