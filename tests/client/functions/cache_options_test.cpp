// The work-area option and row-cache functions: the three cache levels and
// how an open meets them (the size the open request asks for, the size the
// server grants), the lock and append settings, the work-area options and
// questions, and the record-count refresh (request 51) byte for byte
// against the scripted server, with its failed and short replies.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/driver/seek.h"
#include "client/driver/work_area.h"
#include "client/functions/cache_options.h"
#include "client/functions/library.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"
#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/functions/library_driver_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::CapturedFrame;
using zen::testing::ScriptedServer;

// The scripted open reply carries this id and refreshBytes expects it back in request 51, so a
// change here moves both sides together.
constexpr int16_t kSessionId = 7;

// NAME C10; the server grants `granted` rows.
Bytes openReply(uint16_t granted) {
    // The payload is one column record followed by an order count of zero; the grant travels as an
    // argument of the reply header and not in these bytes.
    Bytes p;
    drvtest::putColumnRecord(p, 0, zen::kTypeCharacter, 10, 0, 0, "NAME");
    drvtest::put16(p, 0); // no orders
    return ScriptedServer::replyFrame(zen::REQ_OPEN + zen::kReplyCodeOffset, zen::RSP_OK, 1, 1, granted, p,
                                      kSessionId);
}

// A result that is not an array becomes an empty vector, so a call that answered NIL shows up as a
// failed comparison and is never dereferenced.
std::vector<int64_t> numbers(const plat::Item& array) {
    std::vector<int64_t> out;
    if (!array.isArray()) return out;
    for (const plat::Item& i : *array.asArray()) out.push_back(i.asInt());
    return out;
}

plat::Item num(int64_t v) { return plat::Item::longNum(v); }

// Fixture for tests that change process-wide settings and the calling thread's options. Both are
// put back before and after each test, because a leftover size, flag or hint would change the next
// open request.
class CacheOptionsTest : public drvtest::LibraryDriverTest {
protected:
    void SetUp() override {
        LibraryDriverTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before going on with a half-built fixture.
        if (HasFatalFailure()) return;
        zen::ZenSettings& s = zen::zenSettings();
        s.cacheDefaults = zen::kDefaultCacheCfg;
        s.cacheDefaultsReplaced = true; // the login keeps the defaults a test sets
        resetThread();
    }

    void TearDown() override {
        zen::ZenSettings& s = zen::zenSettings();
        s.cacheDefaults = zen::kDefaultCacheCfg;
        s.cacheDefaultsReplaced = false;
        // LockAndAppendSettings leaves 10000 tries and a 30000 ms interval behind; these stores
        // take them back to 1 and 100.
        s.lockTry.store(1);
        s.lockItv.store(100);
        s.appTmt.store(0);
        s.rfsRecA.store(0);
        resetThread();
        LibraryDriverTest::TearDown();
    }

    // Reaches only the thread that calls it; threads started inside a test keep their own state. A
    // thread without state is left alone. The zero sizes and the not-given flags are what
    // CaNxtSize and CaNxtFlags later answer as 0 and 256.
    static void resetThread() {
        if (zen::ZenThreadState* t = zen::ZenThreadGetLocalStorage()) {
            t->nextCacheCfg = zen::ZenCacheCfg{zen::kCacheFlagsNotGiven, 0, 0, 0, {0, 0, 0, 0}};
            t->tableRelHint = 1;
            t->delayedAppend = 0;
        }
    }

    void loggedIn() {
        scriptLogin();
        // Counted after the login, so its requests stay below the mark and do not mix with those a
        // test goes on to check.
        base = server.requests().size();
    }


    // Opens a table in a new area; answers the area and keeps the open
    // request's bytes.
    zen::ZenWorkArea* openTable(const char* name, uint16_t granted = 100, bool shared = false) {
        // The default grant of 100 rows is above the sizes these tests ask for (5, 8 and 20), so
        // the cache is cut only where a test passes a smaller grant.
        plat::OpenInfo info;
        info.table = name;
        info.shared = shared;
        return openCapturing(openReply(granted), info);
    }

    // Requires exactly one pending error, then empties the list so the next check starts from
    // nothing. With a different number the ASSERT leaves this helper alone: the calling test runs
    // on and the list stays filled, so later checks may fail as a consequence.
    void expectError(const char* subsystem, uint16_t code, const std::string& operation,
                     const std::string& description) {
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->subsystem, subsystem);
        EXPECT_EQ(errors.seen[0]->subCode, code);
        EXPECT_EQ(errors.seen[0]->operation, operation);
        EXPECT_EQ(errors.seen[0]->description, description);
        errors.seen.clear();
    }

};

TEST_F(CacheOptionsTest, DefaultSizeSetsItsRowsAndSkipSteps) {
    EXPECT_EQ(call("CaDefSize").asInt(), 5);
    // These lie just outside 1 to 100 and get the note about the cache size. The string and the
    // surplus argument further down get the bare message, which tells a wrong value from a wrong
    // call.
    for (int bad : {0, 101}) {
        EXPECT_TRUE(call("CaDefSize", {num(bad)}).isNil());
        expectError("ZEN", 1251, "CaDefSize", "Invalid parameters  (cache size) ");
    }
    EXPECT_TRUE(call("CaDefSize", {plat::Item::string("10")}).isNil());
    expectError("ZEN", 1251, "CaDefSize", "Invalid parameters ");
    call("CaDefSize", {num(1), num(2)});
    expectError("ZEN", 1251, "CaDefSize", "Invalid parameters ");
    EXPECT_EQ(call("CaDefSize").asInt(), 5) << "nothing changed";

    // A setter answers the value it replaces, here 5. The fraction is dropped, so 10.7 is stored
    // as 10, and the new size derives the seek rows, the top and bottom rows and the skip steps
    // afresh.
    EXPECT_EQ(call("CaDefSize", {plat::Item::dbl(10.7)}).asInt(), 5);
    EXPECT_EQ(call("CaDefSize").asInt(), 10);
    EXPECT_EQ(call("CaDefSeek").asInt(), 1);
    EXPECT_EQ(call("CaDefTBot").asInt(), 1);
    EXPECT_EQ(numbers(call("CaDefSkip")), (std::vector<int64_t>{3, 7, 10}));
    EXPECT_TRUE(errors.seen.empty());
}

// In these cases the third step equals (size + 4) / 2 rounded down: 5 gives 4, 10 gives 7, 100
// gives 52. No step exceeds the size, which is why size 2 ends in 2, 2, 2 and size 1 is all ones.
TEST(CacheSkipSteps, DerivedFromASize) {
    const struct {
        uint16_t size;
        uint16_t steps[4];
    } cases[] = {{1, {1, 1, 1, 1}}, {2, {1, 2, 2, 2}}, {3, {1, 3, 3, 3}},
                 {5, {1, 3, 4, 5}}, {10, {1, 3, 7, 10}}, {100, {1, 3, 52, 100}}};
    for (const auto& c : cases) {
        uint16_t steps[4] = {};
        zen::skipStepsForSize(c.size, steps);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(steps[i], c.steps[i]) << "size " << c.size << " step " << i;
    }
}

TEST_F(CacheOptionsTest, RowCountsAndSkipStepsStayWithinTheSize) {
    call("CaDefSize", {num(10)});
    // Out-of-range row counts are not errors: 0 is raised to 1 and 500 is cut to the size of 10.
    // As each call answers the old value, the effect shows only in the call after it.
    EXPECT_EQ(call("CaDefSeek", {num(0)}).asInt(), 1);
    EXPECT_EQ(call("CaDefSeek", {num(500)}).asInt(), 1);
    EXPECT_EQ(call("CaDefSeek").asInt(), 10);
    call("CaDefTBot", {num(-7)});
    EXPECT_EQ(call("CaDefTBot").asInt(), 1);
    // 2^32 + 4 read as 32 bits is 4.
    call("CaDefTBot", {num(4294967300LL)});
    // Limiting the number to the size before narrowing it would give 10, so the 4 also fixes the
    // order of the two steps.
    EXPECT_EQ(call("CaDefTBot").asInt(), 4);

    // The three arguments are steps 2 to 4. Each is cut to the size and raised to at least the
    // step before it: 5 stays, 2 becomes 5, 99 becomes 10.
    EXPECT_EQ(numbers(call("CaDefSkip", {num(5), num(2), num(99)})), (std::vector<int64_t>{3, 7, 10}));
    EXPECT_EQ(numbers(call("CaDefSkip")), (std::vector<int64_t>{5, 5, 10}));
    // A negative step counts as too large, unlike the -7 given to CaDefTBot, which became 1. So -1
    // turns into 10, and 0 and 4 are then raised to that 10.
    call("CaDefSkip", {num(-1), num(0), num(4)});
    EXPECT_EQ(numbers(call("CaDefSkip")), (std::vector<int64_t>{10, 10, 10}));
    // The first step is not among the arguments or the answer of CaDefSkip, so it is read from the
    // settings to show that it stayed 1.
    EXPECT_EQ(zen::zenSettings().cacheDefaults.skip[0], 1);
    EXPECT_TRUE(errors.seen.empty());

    // CaDefSkip takes either no argument or three numbers. A refused call must not store part of
    // its arguments, which the last line of the test checks.
    EXPECT_TRUE(call("CaDefSkip", {num(1), num(2)}).isNil());
    expectError("ZEN", 1251, "CaDefSkip", "Invalid parameters ");
    call("CaDefSkip", {num(1), plat::Item::string("2"), num(3)});
    expectError("ZEN", 1251, "CaDefSkip", "Invalid parameters ");
    call("CaDefSeek", {plat::Item::logical(true)});
    expectError("ZEN", 1251, "CaDefSeek", "Invalid parameters ");
    EXPECT_EQ(numbers(call("CaDefSkip")), (std::vector<int64_t>{10, 10, 10}));
}

TEST_F(CacheOptionsTest, FlagsOnTheDefaultAndTheNextOpen) {
    // The default level keeps bit 1 whatever is given: 0 reads back as 1 and 8 as 9.
    EXPECT_EQ(call("CaDefFlags", {num(0)}).asInt(), 1);
    EXPECT_EQ(call("CaDefFlags").asInt(), 1);
    call("CaDefFlags", {num(8)});
    EXPECT_EQ(call("CaDefFlags").asInt(), 9);

    EXPECT_EQ(call("CaNxtFlags").asInt(), 256) << "not given";
    // For the next open, bit 1 is added in the cases with 2 or 4, which become 3 and 5. The values
    // 8, 256 and 0 are stored as given, so 0 stays distinct from the not-given 256.
    const struct {
        int64_t given, stored;
    } cases[] = {{4, 5}, {2, 3}, {8, 8}, {256, 256}, {0, 0}};
    for (const auto& c : cases) {
        call("CaNxtFlags", {num(c.given)});
        EXPECT_EQ(call("CaNxtFlags").asInt(), c.stored) << c.given;
    }
    call("CaNxtFlags", {num(1), num(2)});
    expectError("ZEN", 1251, "CaNxtFlags", "Invalid parameters ");
}

TEST_F(CacheOptionsTest, NextOpenValuesNeedASizeFirst) {
    // The seek, top/bottom and skip values are limited by the size of their level, and with a size
    // of 0 there is nothing to limit them to.
    EXPECT_TRUE(call("CaNxtSeek", {num(3)}).isNil());
    expectError("ZEN", 1251, "CaNxtSeek", "Invalid parameters  (First call CaNxtSize()) ");
    call("CaNxtTBot", {num(3)});
    expectError("ZEN", 1251, "CaNxtTBot", "Invalid parameters  (First call CaNxtSize()) ");
    // The skip function still answers the previous steps.
    const plat::Item previous = call("CaNxtSkip", {num(2), num(3), num(4)});
    expectError("ZEN", 1251, "CaNxtSkip", "Invalid parameters  (First call CaNxtSize()) ");
    EXPECT_EQ(numbers(previous), (std::vector<int64_t>{0, 0, 0}));
    EXPECT_EQ(call("CaNxtSeek").asInt(), 0);
    EXPECT_TRUE(errors.seen.empty());

    // Giving the size also fills in the derived values, so the seek call answers a previous value
    // of 1 and the skip call below answers 3, 12, 20.
    EXPECT_EQ(call("CaNxtSize", {num(20)}).asInt(), 0);
    EXPECT_EQ(call("CaNxtSeek", {num(3)}).asInt(), 1);
    EXPECT_EQ(call("CaNxtSeek").asInt(), 3);
    call("CaNxtTBot", {num(99)});
    EXPECT_EQ(call("CaNxtTBot").asInt(), 20);
    EXPECT_EQ(numbers(call("CaNxtSkip", {num(2), num(30), num(4)})), (std::vector<int64_t>{3, 12, 20}));
    // From 2, 30, 4 with size 20: 2 stays, 30 is cut to 20, and 4 is raised to the 20 before it.
    EXPECT_EQ(numbers(call("CaNxtSkip")), (std::vector<int64_t>{2, 20, 20}));
    EXPECT_EQ(call("CaDefSize").asInt(), 5) << "the default is untouched";
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(CacheOptionsTest, TheNextOpenLevelBelongsToTheThread) {
    call("CaNxtSize", {num(30)});
    // The -1 is no possible answer of an unset level, so it would reveal that the call never ran.
    // The join makes the read after it free of a race.
    int64_t seenOnOther = -1;
    std::thread other([&] { seenOnOther = call("CaNxtSize").asInt(); });
    other.join();
    EXPECT_EQ(seenOnOther, 0);
    EXPECT_EQ(call("CaNxtSize").asInt(), 30);
}

TEST_F(CacheOptionsTest, AnOpenTakesTheNextOpenLevelOnceAndTheServersGrant) {
    loggedIn();
    // The default of 8 and the next-open size of 20 differ on purpose, so the size in each open
    // request tells which level it was taken from.
    call("CaDefSize", {num(8)});
    call("CaNxtSize", {num(20)});
    call("CaNxtSeek", {num(3)});
    call("CaNxtFlags", {num(4)});
    zen::ZenWorkArea* first = openTable("first");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(lastOpen.u16(20), 20) << "the open asks for the next-open size";
    EXPECT_EQ(call("CaTabSize").asInt(), 20);
    EXPECT_EQ(call("ZenGetCa").asInt(), 20);
    EXPECT_EQ(call("CaTabSeek").asInt(), 3);
    EXPECT_EQ(call("CaTabTBot").asInt(), 1);
    // The 4 given to CaNxtFlags was stored as 5, and the area receives the stored form.
    EXPECT_EQ(call("CaTabFlags").asInt(), 5);
    EXPECT_EQ(numbers(call("CaTabSkip")), (std::vector<int64_t>{3, 12, 20}));
    EXPECT_EQ(call("CaNxtSize").asInt(), 0) << "the open consumed the next-open level";
    EXPECT_EQ(call("CaNxtFlags").asInt(), 256);

    // The second open takes the default; the server grants fewer rows.
    zen::ZenWorkArea* second = openTable("second", 4);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(lastOpen.u16(20), 8);
    // The area works with the 4 rows granted, not the 8 asked for, and its skip steps must fit
    // them too: 3, 6, 8 for a size of 8 end up as 3, 4, 4.
    EXPECT_EQ(call("CaTabSize").asInt(), 4);
    EXPECT_EQ(numbers(call("CaTabSkip")), (std::vector<int64_t>{3, 4, 4}));
    EXPECT_EQ(call("CaTabFlags").asInt(), 1);
    call("CaTabSkip", {num(1)});
    expectError("ZEN", 1251, "CaTabSkip", "Invalid parameters ");
    EXPECT_TRUE(errors.seen.empty());
}

// The open takes the next-open level back to not given but keeps skip
// steps 2 to 4, which CaNxtSkip still answers; without a first step they
// count for nothing at the next open.
TEST_F(CacheOptionsTest, AnOpenKeepsTheNextOpenSkipStepsTwoToFour) {
    loggedIn();
    call("CaNxtSize", {num(20)});
    // The answer is the set derived from size 20; the steps 5, 9, 15 take effect with this call
    // and are what the open hands to the area.
    EXPECT_EQ(numbers(call("CaNxtSkip", {num(5), num(9), num(15)})), (std::vector<int64_t>{3, 12, 20}));
    ASSERT_TRUE(errors.seen.empty());
    ASSERT_NE(openTable("stepped"), nullptr);
    EXPECT_EQ(numbers(call("CaTabSkip")), (std::vector<int64_t>{5, 9, 15}));
    EXPECT_EQ(numbers(call("CaNxtSkip")), (std::vector<int64_t>{5, 9, 15}));
    // Read before the second open as the expected value. With the default size of 5 these are 3,
    // 4, 5, so they cannot be confused with the left-over 5, 9, 15.
    const std::vector<int64_t> defaults = numbers(call("CaDefSkip"));
    ASSERT_NE(openTable("plain"), nullptr);
    EXPECT_EQ(numbers(call("CaTabSkip")), defaults);
    EXPECT_TRUE(errors.seen.empty());
}

// The thread options that take no library lock complete while another
// thread holds it. The holder lets go when told, or after a generous
// fail-safe that marks the test failed.
TEST_F(CacheOptionsTest, ThreadOptionsRunWhileAnotherThreadHoldsTheLock) {
    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false, timedOut = false;
    // The holder takes the library lock first and keeps it while it waits, since the wait gives up
    // only m. Setting held under m lets the main thread rely on the library lock being taken.
    std::thread holder([&] {
        zen::LibraryLockGuard lock;
        std::unique_lock<std::mutex> l(m);
        held = true;
        cv.notify_all();
        // The wait answers false only if done is still unset after 60 seconds. A call that needs
        // the library lock would block until then, so the test ends with a failure and not in a
        // deadlock.
        timedOut = !cv.wait_for(l, std::chrono::seconds(60), [&] { return done; });
    });
    {
        // Without this wait the calls could run before the holder has the lock, and the test would
        // pass without showing anything.
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return held; });
    }
    // The answers are only stored here and compared after the join, so nothing can leave the test
    // while the holder thread is still running.
    const int64_t previousAppend = call("ZenDlyApnd", {plat::Item::logical(true)}).asInt();
    const int64_t previousRate = call("ZenOpSpeed", {num(50)}).asInt();
    const bool previousHint = call("ZenTabRlHt", {plat::Item::logical(false)}).asLogical();
    {
        // Changing done under m keeps the holder from missing the notification between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> l(m);
        done = true;
    }
    cv.notify_all();
    // timedOut is written by the holder, so it may be read only after the join.
    holder.join();
    EXPECT_FALSE(timedOut) << "a call waited for the library lock";
    EXPECT_EQ(previousAppend, 0);
    EXPECT_EQ(previousRate, 0);
    EXPECT_TRUE(previousHint);
    EXPECT_EQ(zen::zenSettings().opSpeed.load(), 50);
    EXPECT_EQ(call("ZenDlyApnd", {plat::Item::logical(false)}).asInt(), 1);
    // The rate is a process-wide setting that TearDown does not reset, so the test puts it back to
    // 0 itself.
    call("ZenOpSpeed", {num(0)});
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(CacheOptionsTest, TheCurrentWorkAreaMustBeARemoteOne) {
    // An empty area: the row-cache questions use 1256, the others 1251.
    plat::selectArea(200);
    EXPECT_TRUE(call("CaTabSize").isNil());
    expectError("ZEN", 1256, "CaTabSize", "Workarea not initialized  (Workarea number) ");
    // The number and the text do not go together: CaTabFlags has 1256 with the text of the 1251
    // group, and ZenRecSize below has 1251 with the text of the row-cache group.
    call("CaTabFlags");
    expectError("ZEN", 1256, "CaTabFlags", "Workarea not initialized  (Workarea not initialized ) ");
    call("CaTabSkip");
    expectError("ZEN", 1256, "CaTabSkip", "Workarea not initialized  (Workarea number) ");
    call("ZenGetCa");
    expectError("ZEN", 1256, "ZenGetCa", "Workarea not initialized  (Workarea number) ");
    call("ZenRecSize");
    expectError("ZEN", 1251, "ZenRecSize", "Invalid parameters  (Workarea number) ");
    for (const char* name : {"ZenTName", "ZenFTName", "ZenShared", "ZenFlocked", "ZenRecHot", "ZenTabOwnr"}) {
        EXPECT_TRUE(call(name).isNil()) << name;
        expectError("ZEN", 1251, name, "Invalid parameters  (Workarea not initialized ) ");
    }
    // The arguments here and below are of the accepted type, so the error comes from the empty
    // area and not from the argument check.
    call("ZenExRecc", {plat::Item::logical(true)});
    expectError("ZEN", 1251, "ZenExRecc", "Invalid parameters  (Workarea not initialized ) ");
    call("ZenRfsRecT", {num(1)});
    expectError("ZEN", 1251, "ZenRfsRecT", "Invalid parameters  (Workarea not initialized ) ");
}

TEST_F(CacheOptionsTest, LockAndAppendSettings) {
    // Each limit is tried on both sides: tries from 1 to 10000, intervals from 20 to 30000 ms.
    const struct {
        const char* name;
        int64_t value;
        bool ok;
    } cases[] = {{"ZenLockTry", 0, false},    {"ZenLockTry", 10001, false}, {"ZenLockTry", 1, true},
                 {"ZenLockTry", 10000, true}, {"ZenLockItv", 19, false},    {"ZenLockItv", 30001, false},
                 {"ZenLockItv", 20, true},    {"ZenLockItv", 30000, true}};
    for (const auto& c : cases) {
        zen::ZenSettings& s = zen::zenSettings();
        std::atomic<uint16_t>& setting = std::string(c.name) == "ZenLockTry" ? s.lockTry : s.lockItv;
        // 555 lies inside both ranges and is none of the values tried, so a refused call that
        // stored anything would be noticed.
        setting.store(555);
        // The result is NIL for accepted and refused values alike; only the setting and the raised
        // error tell them apart.
        EXPECT_TRUE(call(c.name, {num(c.value)}).isNil());
        if (c.ok) {
            EXPECT_EQ(setting.load(), c.value) << c.name;
            EXPECT_TRUE(errors.seen.empty());
        } else {
            EXPECT_EQ(setting.load(), 555) << c.name << " " << c.value;
            expectError("ZEN", 1251, c.name,
                        std::string(c.name) == "ZenLockTry"
                            ? "Invalid parameters  (Valid try count is 1 to 10000) "
                            : "Invalid parameters  (Valid interval is 20 to 30000 ms) ");
        }
    }
    // Unlike the cache functions, this one has no asking form: a call without an argument is an
    // error.
    call("ZenLockTry");
    expectError("ZEN", 1251, "ZenLockTry", "Invalid parameters ");
    // ZenAppTmt has no range check, so a negative number is stored as it is.
    call("ZenAppTmt", {num(-12345)});
    EXPECT_EQ(zen::zenSettings().appTmt.load(), -12345);
    call("ZenAppTmt", {plat::Item::string("1")});
    expectError("ZEN", 1251, "ZenAppTmt", "Invalid parameters ");
    EXPECT_EQ(zen::zenSettings().appTmt.load(), -12345);
}

TEST_F(CacheOptionsTest, ThreadOptionsForLaterOpens) {
    int64_t first = -1, second = -1;
    // A new thread starts with the append option off without any reset, and the second call shows
    // that the first was remembered on that thread.
    std::thread fresh([&] {
        first = call("ZenDlyApnd", {plat::Item::logical(true)}).asInt();
        second = call("ZenDlyApnd", {plat::Item::logical(false)}).asInt();
    });
    fresh.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    const plat::Item n = call("ZenDlyApnd", {plat::Item::logical(true)});
    EXPECT_TRUE(n.isNumber());

    // Without an argument the function raises an error but still answers the current hint, so both
    // have to be checked.
    const plat::Item hint = call("ZenTabRlHt");
    expectError("ZEN", 1251, "ZenTabRlHt", "Invalid parameters ");
    ASSERT_TRUE(hint.isLogical());
    EXPECT_TRUE(hint.asLogical());
    EXPECT_TRUE(call("ZenTabRlHt", {plat::Item::logical(false)}).asLogical());
    EXPECT_FALSE(call("ZenTabRlHt", {plat::Item::logical(false)}).asLogical());

    // The hint off adds option bit 0x800 to every later open.
    loggedIn();
    ASSERT_NE(openTable("hinted"), nullptr);
    EXPECT_EQ(lastOpen.u16(22) & 0x800, 0x800) << "the open request's option word";
    call("ZenTabRlHt", {plat::Item::logical(true)});
    ASSERT_NE(openTable("plain"), nullptr);
    EXPECT_EQ(lastOpen.u16(22) & 0x800, 0);
}

TEST_F(CacheOptionsTest, WorkAreaQuestions) {
    loggedIn();
    zen::ZenWorkArea* a = openTable("data/scott/People", 100, true);
    ASSERT_NE(a, nullptr);
    // The one name given at the open yields three answers: the last part in upper case, the full
    // name unchanged, and the part before the table as its owner.
    EXPECT_EQ(call("ZenTName").asString(), "PEOPLE");
    EXPECT_EQ(call("ZenFTName").asString(), "data/scott/People");
    EXPECT_EQ(call("ZenTabOwnr").asString(), "scott");
    EXPECT_EQ(call("ZenRecSize").asInt(), a->rowSize);
    EXPECT_TRUE(call("ZenShared").asLogical());
    EXPECT_FALSE(call("ZenFlocked").asLogical());
    EXPECT_FALSE(call("ZenRecHot").asLogical());
    // The bits are set straight in the area, so the questions are shown to read its flags without
    // a lock or a change on the server.
    a->flags1 |= zen::kAreaHot | zen::kAreaTableLocked;
    EXPECT_TRUE(call("ZenFlocked").asLogical());
    EXPECT_TRUE(call("ZenRecHot").asLogical());
    a->flags1 &= static_cast<uint16_t>(~(zen::kAreaHot | zen::kAreaTableLocked));

    // A plain table name holds no owner, so ZenTabOwnr falls back to the session's database user.
    zen::session().databaseUser = "DBUSER";
    zen::ZenWorkArea* b = openTable("plain");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(call("ZenTabOwnr").asString(), "DBUSER");
    // The second open made b the current area; passing a's number asks about an area that is no
    // longer current.
    EXPECT_EQ(call("ZenTabOwnr", {num(a->areaNo)}).asString(), "scott");
    call("ZenTabOwnr", {num(900)});
    expectError("ZEN", 1251, "ZenTabOwnr", "Invalid parameters  (Workarea not initialized ) ");
    call("ZenTabOwnr", {plat::Item::string("1")});
    expectError("ZEN", 1251, "ZenTabOwnr", "Invalid parameters ");

    call("ZenExRecc", {plat::Item::logical(true)});
    EXPECT_NE(b->flags2 & zen::kArea2ExactRecCount, 0);
    call("ZenExRecc", {plat::Item::logical(false)});
    EXPECT_EQ(b->flags2 & zen::kArea2ExactRecCount, 0);
    // The number 1 is not taken for true; only a logical is accepted.
    call("ZenExRecc", {num(1)});
    expectError("ZEN", 1251, "ZenExRecc", "Invalid parameters ");
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(CacheOptionsTest, SeekRefreshValueOfAWorkArea) {
    loggedIn();
    zen::ZenWorkArea* a = openTable("seeks");
    ASSERT_NE(a, nullptr);
    // Asking must not set the given bit, or a mere question would detach the area from ZenRfsRecA.
    EXPECT_EQ(call("ZenRfsRecT").asInt(), 0);
    EXPECT_EQ(a->flags2 & zen::kArea2RfsRecTGiven, 0);
    EXPECT_EQ(call("ZenRfsRecT", {num(1)}).asInt(), 0);
    EXPECT_NE(a->flags2 & zen::kArea2RfsRecTGiven, 0);
    // Only the low 16 bits are kept, so 65543 is stored as 7, while the answer is the earlier 1.
    EXPECT_EQ(call("ZenRfsRecT", {num(65536 + 7)}).asInt(), 1);
    EXPECT_EQ(a->rfsRecT, 7);
    // A bad argument still answers the previous value and sets nothing.
    EXPECT_EQ(call("ZenRfsRecT", {plat::Item::string("x")}).asInt(), 7);
    expectError("ZEN", 1251, "ZenRfsRecT", "Invalid parameters ");
    EXPECT_EQ(a->rfsRecT, 7);

    // The work area's value, once given, decides the seek refresh instead
    // of ZenRfsRecA; a new open follows ZenRfsRecA again.
    zen::zenSettings().rfsRecA.store(1);
    // A given 0 counts as a decision too and wins over the global 1. The next pair tries the
    // opposite values, so neither result can come from the global setting.
    call("ZenRfsRecT", {num(0)});
    EXPECT_FALSE(zen::seekRefresh(a));
    call("ZenRfsRecT", {num(1)});
    zen::zenSettings().rfsRecA.store(0);
    EXPECT_TRUE(zen::seekRefresh(a));
    zen::ZenWorkArea* fresh = openTable("fresh");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(call("ZenRfsRecT").asInt(), 0);
    EXPECT_FALSE(zen::seekRefresh(fresh));
    zen::zenSettings().rfsRecA.store(1);
    EXPECT_TRUE(zen::seekRefresh(fresh));
}

TEST_F(CacheOptionsTest, DescendingForm) {
    // Each byte b becomes (256 - b) modulo 256: 0x41 gives 0xBF and 0x42 gives 0xBE, while 0x00
    // and 0x80 map to themselves. The strings with a zero byte are built with an explicit length,
    // as they would otherwise end at it.
    const struct {
        std::string in, out;
    } cases[] = {{"\x01", "\xFF"}, {"\x80", "\x80"}, {std::string(1, '\0'), std::string(1, '\0')}, {"", ""},
                 {std::string("A\0B", 3), std::string("\xBF\0\xBE", 3)}};
    for (const auto& c : cases) EXPECT_EQ(call("ZenDescend", {plat::Item::string(c.in)}).asString(), c.out);
    // 128 bytes is the longest argument accepted; one byte more is refused, not shortened.
    EXPECT_EQ(call("ZenDescend", {plat::Item::string(std::string(128, 'a'))}).asString().size(), 128u);
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_TRUE(call("ZenDescend", {plat::Item::string(std::string(129, 'a'))}).isNil());
    expectError("ZEN", 1251, "ZenDescend", "Invalid parameters  (Parameter too long) ");
    call("ZenDescend", {num(1)});
    expectError("ZEN", 1251, "ZenDescend", "Invalid parameters ");
}

// Request 51: the header with the work area's index; the count at 22.
Bytes refreshBytes(int16_t areaIndex) {
    Bytes b;
    const uint32_t length = zen::kHeaderSize;
    // The length goes first, high byte first, and counts the header itself; as the request has no
    // payload it equals the header size.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(length >> shift));
    drvtest::put16(b, zen::REQ_REFRESH_COUNT);
    drvtest::put16(b, static_cast<uint16_t>(kSessionId));
    drvtest::put16(b, static_cast<uint16_t>(areaIndex));
    // Fills the rest of the header with zeros, so it has to come after the fields are appended;
    // done earlier, they would land behind the header.
    b.resize(zen::kHeaderSize, 0);
    return b;
}

TEST_F(CacheOptionsTest, RecordCountRefresh) {
    // Without a session: "NET" 1302 first, nothing sent.
    call("ZenRfsRecc", {num(5)});
    expectError("NET", 1302, "", "Not connected to Zentrel ");

    loggedIn();
    zen::ZenWorkArea* a = openTable("counted");
    ASSERT_NE(a, nullptr);
    // A known starting count that differs from the 298 in the reply below, so the refresh must
    // visibly replace it.
    a->lastRecCount = 3;
    call("ZenRfsRecc", {num(5)});
    expectError("ZEN", 1251, "ZenRfsRecc", "Invalid parameters  (Workarea not initialized ) ");
    call("ZenRfsRecc", {plat::Item::string("1")});
    expectError("ZEN", 1251, "ZenRfsRecc", "Invalid parameters ");
    // Wrong arguments are caught before any request goes out; a stray request would also use up
    // the reply scripted next.
    EXPECT_TRUE(sent().empty());

    // The count is four bytes, low byte first: 0x2A + 0x01 * 256 = 42 + 256 = 298.
    server.reply(ScriptedServer::okReply(zen::REQ_REFRESH_COUNT, 0, Bytes{0x2A, 0x01, 0, 0}));
    EXPECT_TRUE(call("ZenRfsRecc").isNil());
    ASSERT_EQ(sent().size(), 1u);
    // The request carries the area's index counted from zero, hence the area number less one.
    EXPECT_EQ(sent()[0].plain, refreshBytes(static_cast<int16_t>(a->areaNo - 1)));
    EXPECT_EQ(a->lastRecCount, 298);
    EXPECT_TRUE(errors.seen.empty());

    // A reply too short for its count: refused, the count stays.
    base = server.requests().size();
    // Two bytes instead of four. Had they been used, the count would have changed from 298, so the
    // check below also rules out a partial read.
    server.reply(ScriptedServer::okReply(zen::REQ_REFRESH_COUNT, 0, Bytes{1, 2}));
    call("ZenRfsRecc", {num(a->areaNo)});
    expectError("ZEN", 1255, "ZenRfsRecc", "Internal error ");
    EXPECT_EQ(a->lastRecCount, 298);

    // The server refuses: its error is raised and the count stays.
    server.reply(ScriptedServer::failReply(zen::REQ_REFRESH_COUNT, "no such table"));
    call("ZenRfsRecc");
    ASSERT_EQ(errors.seen.size(), 1u);
    errors.seen.clear();
    EXPECT_EQ(a->lastRecCount, 298);
}

TEST_F(CacheOptionsTest, RecordCountRefreshWhenTheConnectionIsLost) {
    loggedIn();
    zen::ZenWorkArea* a = openTable("lost");
    ASSERT_NE(a, nullptr);
    server.closeConnection();
    call("ZenRfsRecc");
    // Losing the connection may raise more than one error, so only the first is checked, and
    // expectError, which wants exactly one, is not used.
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(errors.seen[0]->subsystem, "NET");
    errors.seen.clear();
}

} // namespace
