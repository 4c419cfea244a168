// The path options as script functions.
#include <gtest/gtest.h>

#include "client/common/errors.h"
#include "client/common/settings.h"
#include "client/driver/path_options.h"
#include "tests/client/driver/driver_fixture.h"

namespace {

using PathOptionsTest = drvtest::DriverFixture;

TEST_F(PathOptionsTest, PathOpt2AnswersItsPreviousValue) {
    plat::Frame first({plat::Item::logical(false)});
    zen::ZenPathOpt2(first);
    EXPECT_TRUE(first.result().asLogical()); // the default
    // Passes the same false again: the answer false can only come from the value the first call
    // stored, not from the default true.
    plat::Frame second({plat::Item::logical(false)});
    zen::ZenPathOpt2(second);
    EXPECT_FALSE(second.result().asLogical());
    EXPECT_TRUE(errors.empty());
}

TEST_F(PathOptionsTest, EachSetsItsFlag) {
    plat::Frame on({plat::Item::logical(true)});
    zen::ZenIgnPath(on);
    EXPECT_EQ(zen::zenSettings().ignPath.load(), 1);
    // ZenIgnPath leaves its result nil, unlike ZenPathOpt2, which answers the value it replaces.
    EXPECT_TRUE(on.result().isNil());
    plat::Frame off({plat::Item::logical(false)});
    zen::ZenPathOpt1(off);
    EXPECT_EQ(zen::zenSettings().pathOpt1.load(), 0);
    EXPECT_TRUE(errors.empty());
}

// The three cases are no argument, an integer in place of a logical, and one logical too many.
TEST_F(PathOptionsTest, AWrongArgumentChangesNothing) {
    struct Case {
        void (*fn)(plat::Frame&);
        std::vector<plat::Item> args;
    } cases[] = {
        {&zen::ZenIgnPath, {}},
        {&zen::ZenPathOpt1, {plat::Item::integer(1)}},
        {&zen::ZenPathOpt2, {plat::Item::logical(false), plat::Item::logical(false)}},
    };
    for (Case& c : cases) {
        errors.clear();
        plat::Frame f(c.args);
        c.fn(f);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]->subCode, zen::kErrInvalidParameters);
        // The three functions report under one shared operation name, so the error does not tell
        // which was called.
        EXPECT_EQ(errors[0]->operation, "ZenIgnPath");
        EXPECT_TRUE(f.result().isNil());
    }
    // The test before sets ignPath to 1 and pathOpt1 to 0, so these values need settings that are
    // reset between tests.
    EXPECT_EQ(zen::zenSettings().ignPath.load(), 0);
    EXPECT_EQ(zen::zenSettings().pathOpt1.load(), 1);
    EXPECT_EQ(zen::zenSettings().pathOpt2.load(), 1);
}

} // namespace
