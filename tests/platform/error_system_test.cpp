// The error system: error-object messages, ERRORBLOCK and its guard, launch
// answers, and the deferred break and quit: a handler that breaks while a
// nested call (client code) raised the error lets that call clean up and
// return; the unwind happens only where the script-level function calls
// throwIfPending().
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace {

using plat::Item;

// The handler and the pending break or quit are reached through free functions, so they outlive a
// test body. Some tests end with a handler installed or a break pending; the reset on both sides
// keeps that from reaching the next test.
class ErrorSystem : public ::testing::Test {
protected:
    void SetUp() override { plat::resetErrorSystem(); }
    void TearDown() override { plat::resetErrorSystem(); }
};

// Each call builds a new block, so two results can be told apart with sameAs(). While launch is
// running the handler, BREAK returns after noting the value, and the block goes on to its NIL
// answer.
Item breakingHandler() {
    return Item::block([](std::span<Item> args) {
        plat::BREAK(args.empty() ? Item() : args[0]);
        return Item();
    });
}

// The sub code marks which error travelled through a break, so tests can compare it with the
// recovered value. Fields not set here keep what makeError() gave them.
plat::ErrorPtr error(uint16_t subCode, bool canRetry = false) {
    plat::ErrorPtr e = plat::makeError();
    e->subsystem = "TEST";
    e->subCode = subCode;
    e->canRetry = canRetry;
    return e;
}

TEST_F(ErrorSystem, ErrorObjectAnswersItsMessages) {
    plat::ErrorPtr e = plat::makeError();
    e->subsystem = "ZENCDX";
    e->genCode = 21;
    e->subCode = 1301;
    e->severity = plat::kSeverityError;
    e->description = "Connection lost";
    e->operation = "ExecCmd";
    e->canRetry = true;
    e->canDefault = true;
    EXPECT_EQ(e->send("SUBSYSTEM").asString(), "ZENCDX");
    // Message names match in any case: "GenCode" and "subcode" find the same fields as their
    // capital forms.
    EXPECT_EQ(e->send("GenCode").asInt(), 21);
    EXPECT_EQ(e->send("subcode").asInt(), 1301);
    EXPECT_EQ(e->send("SEVERITY").asInt(), 2);
    EXPECT_EQ(e->send("DESCRIPTION").asString(), "Connection lost");
    EXPECT_EQ(e->send("OPERATION").asString(), "ExecCmd");
    EXPECT_TRUE(e->send("CANRETRY").asLogical());
    // This field was not set above, so the answer shows its default, false.
    EXPECT_FALSE(e->send("CANSUBSTITUTE").asLogical());
    EXPECT_TRUE(e->send("CANDEFAULT").asLogical());
    // An unknown message answers NIL instead of raising another error.
    EXPECT_TRUE(e->send("NOSUCHMESSAGE").isNil());
    // errorOf() gives back the very pointer that was wrapped, not a copy. For a value holding no
    // error it answers nullptr, which callers must check before using it.
    EXPECT_EQ(plat::errorOf(Item::object(e)), e);
    EXPECT_EQ(plat::errorOf(Item::string("x")), nullptr);
}

TEST_F(ErrorSystem, ErrorBlockAnswersThePreviousHandler) {
    const Item first = breakingHandler();
    const Item second = breakingHandler();
    // Each call answers the handler in force before it: NIL for the first call, then first for the
    // call that installs second.
    EXPECT_TRUE(plat::ERRORBLOCK(first).isNil());
    EXPECT_TRUE(plat::ERRORBLOCK(second).sameAs(first));
    // Without an argument ERRORBLOCK reads the handler and leaves it installed.
    EXPECT_TRUE(plat::ERRORBLOCK().sameAs(second));
    // A value that is neither a block nor NIL changes nothing.
    EXPECT_TRUE(plat::ERRORBLOCK(Item::integer(1)).sameAs(second));
    EXPECT_TRUE(plat::ERRORBLOCK().sameAs(second));
}

TEST_F(ErrorSystem, LaunchAnswersTheHandlersAction) {
    EXPECT_EQ(plat::launch(error(1)), plat::kActionDefault); // no handler installed

    auto answering = [](Item answer) {
        return Item::block([answer](std::span<Item>) { return answer; });
    };
    // Retry needs both a logical true and an error that allows it. Integer 1 does not count as
    // true, and NIL falls back to the default action.
    struct Row { Item answer; bool canRetry; uint16_t action; };
    const Row rows[] = {
        {Item::logical(true), true, plat::kActionRetry},
        {Item::logical(true), false, plat::kActionDefault}, // retry only when allowed
        {Item::logical(false), true, plat::kActionDefault},
        {Item(), true, plat::kActionDefault},
        {Item::integer(1), true, plat::kActionDefault},
    };
    for (const Row& r : rows) {
        // The guard lives for one pass of the loop, so each answering block is removed before the
        // next row installs its own.
        plat::ErrorBlockGuard guard(answering(r.answer));
        EXPECT_EQ(plat::launch(error(1, r.canRetry)), r.action);
    }
}

TEST_F(ErrorSystem, HandlerReceivesTheErrorObject) {
    // Declared ahead of the guard, so it is destroyed after it; the installed block holds a
    // reference to this variable.
    plat::ErrorPtr seen;
    plat::ErrorBlockGuard guard(Item::block([&seen](std::span<Item> args) {
        if (!args.empty()) seen = plat::errorOf(args[0]);
        return Item();
    }));
    const plat::ErrorPtr e = error(77);
    plat::launch(e);
    EXPECT_EQ(seen, e);
}

// A stand-in for client code: raises an error, cleans up and returns its
// status whatever the handler did.
struct ClientCall {
    std::vector<std::string> trace;
    // "cleanup" is recorded only if launch returns normally, so the trace shows whether an unwind
    // passed through this call. Status 1 stands for a break; retry and default both give 0.
    uint16_t operator()(uint16_t subCode) {
        trace.push_back("raise");
        const uint16_t action = plat::launch(error(subCode));
        trace.push_back("cleanup");
        return action == plat::kActionBreak ? 1 : 0;
    }
};

TEST_F(ErrorSystem, BreakInsideNestedCallUnwindsOnlyAtTheScriptLevelFunction) {
    ClientCall client;
    // Starts at a value the client never returns, so 1 proves that the assignment took place.
    int statusSeen = -1;
    bool afterThrowReached = false;
    Item recovered;
    auto scriptLevelFunction = [&] {
        statusSeen = client(5);            // the driver/client returns normally
        client.trace.push_back("returned");
        // Must come after the client has returned. It turns the pending break into a BreakUnwind,
        // so the next line is not reached.
        plat::throwIfPending();            // the unwind happens here
        afterThrowReached = true;
    };
    plat::ErrorBlockGuard guard(breakingHandler());
    // runSequence answers true when a break ended the body, and hands the break's value to the
    // second function.
    const bool broke = plat::runSequence(scriptLevelFunction, [&](const Item& v) { recovered = v; });
    EXPECT_TRUE(broke);
    EXPECT_EQ(statusSeen, 1);
    EXPECT_FALSE(afterThrowReached);
    EXPECT_EQ(client.trace, (std::vector<std::string>{"raise", "cleanup", "returned"}));
    ASSERT_NE(plat::errorOf(recovered), nullptr);
    EXPECT_EQ(plat::errorOf(recovered)->subCode, 5);
    // Throwing used up the pending break; left behind, it would end a later sequence that had no
    // error.
    EXPECT_FALSE(plat::breakPending());
}

TEST_F(ErrorSystem, FurtherLaunchesWhilePendingDoNotCallTheHandler) {
    int calls = 0;
    plat::ErrorBlockGuard guard(Item::block([&calls](std::span<Item> args) {
        ++calls;
        plat::BREAK(args[0]);
        return Item();
    }));
    // Only this launch runs the handler. It leaves a break pending, so the next two answer
    // kActionBreak at once and calls stays at 1.
    EXPECT_EQ(plat::launch(error(1)), plat::kActionBreak);
    EXPECT_EQ(plat::launch(error(2)), plat::kActionBreak);
    EXPECT_EQ(plat::launch(error(3)), plat::kActionBreak);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(plat::breakPending());
    try {
        plat::throwIfPending();
        FAIL() << "no unwind";
    } catch (const plat::BreakUnwind& b) {
        EXPECT_EQ(plat::errorOf(b.value)->subCode, 1); // the first error's value
    }
    EXPECT_FALSE(plat::breakPending());
    plat::throwIfPending(); // nothing left
}

TEST_F(ErrorSystem, PendingQuitWinsOverABreak) {
    plat::ErrorBlockGuard guard(Item::block([](std::span<Item> args) {
        // Inside a handler QUIT returns like BREAK does, so the next statement runs too. The break
        // that follows does not replace the quit already pending.
        plat::QUIT();
        plat::BREAK(args[0]);
        return Item();
    }));
    // A pending quit is also reported as kActionBreak, so a client cleans up the same way for
    // both; quitPending() tells them apart.
    EXPECT_EQ(plat::launch(error(1)), plat::kActionBreak);
    EXPECT_TRUE(plat::quitPending());
    EXPECT_FALSE(plat::breakPending());
    EXPECT_THROW(plat::throwIfPending(), plat::QuitUnwind);
    EXPECT_FALSE(plat::quitPending());
}

TEST_F(ErrorSystem, QuitPassesThroughAProtectedSequence) {
    plat::ErrorBlockGuard guard(Item::block([](std::span<Item>) {
        plat::QUIT();
        return Item();
    }));
    bool recovered = false;
    // runSequence stops a break but lets QuitUnwind through, and the recovery function is not
    // called on the way.
    EXPECT_THROW(plat::runSequence(
                     [] {
                         plat::launch(error(1));
                         plat::throwIfPending();
                     },
                     [&](const Item&) { recovered = true; }),
                 plat::QuitUnwind);
    EXPECT_FALSE(recovered);
}

TEST_F(ErrorSystem, BreakLeftPendingWhenTheBodyReturnsEndsTheSequence) {
    plat::ErrorBlockGuard guard(breakingHandler());
    Item recovered;
    // The body returns normally with the break still pending, so runSequence has to look for one
    // after the body as well as catch a thrown one. Otherwise error 9 would surface in whatever
    // code next called throwIfPending().
    const bool broke = plat::runSequence([] { plat::launch(error(9)); }, // nobody threw
                                         [&](const Item& v) { recovered = v; });
    EXPECT_TRUE(broke);
    EXPECT_EQ(plat::errorOf(recovered)->subCode, 9);
    EXPECT_FALSE(plat::breakPending());
}

TEST_F(ErrorSystem, BreakAndQuitOutsideAHandlerThrowAtOnce) {
    bool after = false;
    Item recovered;
    EXPECT_TRUE(plat::runSequence(
        [&] {
            // No launch is running here, so there is no client to wait for and BREAK throws from
            // the call itself.
            plat::BREAK(Item::string("now"));
            after = true;
        },
        [&](const Item& v) { recovered = v; }));
    EXPECT_FALSE(after);
    EXPECT_EQ(recovered.asString(), "now");
    EXPECT_THROW(plat::QUIT(), plat::QuitUnwind);
    // A quit thrown directly leaves nothing pending behind.
    EXPECT_FALSE(plat::quitPending());
}

TEST_F(ErrorSystem, SequenceWithoutBreakRunsNoRecovery) {
    bool recovered = false;
    EXPECT_FALSE(plat::runSequence([] {}, [&](const Item&) { recovered = true; }));
    EXPECT_FALSE(recovered);
}

TEST_F(ErrorSystem, UnwindThrownInsideTheHandlerStaysPending) {
    // A handler that breaks and then calls a table function: that function's
    // throwIfPending() must not carry the unwind through launch's caller.
    plat::ErrorBlockGuard guard(Item::block([](std::span<Item> args) {
        plat::BREAK(args[0]);
        // This throws while launch is still running the handler. Launch stops the unwind, keeps
        // the break pending and answers kActionBreak, so the client below still reaches its
        // cleanup and returns 1.
        plat::throwIfPending();
        return Item();
    }));
    ClientCall client;
    EXPECT_EQ(client(4), 1);
    EXPECT_EQ(client.trace, (std::vector<std::string>{"raise", "cleanup"}));
    // Nobody consumes this break within the test; TearDown clears it.
    EXPECT_TRUE(plat::breakPending());
}

TEST_F(ErrorSystem, GuardPutsThePreviousHandlerBack) {
    const Item outer = breakingHandler();
    // Installed without a guard, so it stays the expected handler at each check below until
    // TearDown removes it.
    plat::ERRORBLOCK(outer);
    // Nothing raised.
    {
        plat::ErrorBlockGuard guard(breakingHandler());
        EXPECT_FALSE(plat::ERRORBLOCK().sameAs(outer));
    }
    EXPECT_TRUE(plat::ERRORBLOCK().sameAs(outer));
    // A break unwound through the guard.
    plat::runSequence(
        [] {
            // Lives inside the body, so its destructor runs during the unwind, before runSequence
            // returns.
            plat::ErrorBlockGuard guard(breakingHandler());
            plat::launch(error(1));
            plat::throwIfPending();
        },
        [](const Item&) {});
    EXPECT_TRUE(plat::ERRORBLOCK().sameAs(outer));
    // Nested guards, the inner one caught the error.
    {
        plat::ErrorBlockGuard a(breakingHandler());
        // Holds the handler of guard a. After b is gone this one must be back, not outer, which
        // shows that each guard restores its direct predecessor.
        const Item mid = plat::ERRORBLOCK();
        plat::runSequence(
            [] {
                plat::ErrorBlockGuard b(breakingHandler());
                plat::launch(error(2));
                plat::throwIfPending();
            },
            [](const Item&) {});
        EXPECT_TRUE(plat::ERRORBLOCK().sameAs(mid));
    }
    EXPECT_TRUE(plat::ERRORBLOCK().sameAs(outer));
}

} // namespace
