// ZenIdxLimit and ZenAvgIdx, called by name through the client's modules:
// the range checks, the default without exactly one argument, and the
// setting kept after a refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/common/settings.h"
#include "client/functions/zenini.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "tests/client/session/session_fixture.h"

namespace zen {
namespace {

class OrderBudgetFunctions : public ::testing::Test {
protected:
    // findSymbol can resolve a name only after its module's symbols are registered, so each test
    // registers those of all client modules first.
    void SetUp() override {
        for (const plat::Module* m : clientModules())
            for (const plat::Symbol& s : m->symbols) plat::registerSymbol(s);
    }
    // The settings outlive a test. 20 and 30 are also what the rows without arguments below
    // expect, so the next test starts from the defaults.
    void TearDown() override {
        zenSettings().idxLimit = 20;
        zenSettings().avgIdx = 30;
    }

    // An unknown name is recorded as a failure and the call is skipped; the result is then that of
    // a frame no function has run on.
    plat::Item call(const char* name, std::vector<plat::Item> args) {
        plat::NativeFn fn = plat::findSymbol(name);
        EXPECT_NE(fn, nullptr) << name;
        plat::Frame frame(std::move(args));
        if (fn) fn(frame);
        return frame.result();
    }

    sessiontest::CapturingHandler errors;
};

TEST_F(OrderBudgetFunctions, RangesDefaultsAndRefusals) {
    struct Case {
        const char* function;
        std::vector<plat::Item> args;
        uint16_t expected;      // the setting afterwards
        const char* detail;     // nullptr: no error; "": 1251 without detail
    };
    using plat::Item;
    // The rows depend on their order, because a refusal must keep what the row before it left: 0
    // and 101 both expect the 100 set in the second row, and the string "5" expects the 1 left by
    // 65537. A new row in between has to carry that value on.
    const Case cases[] = {
        {"ZENIDXLIMIT", {Item::integer(1)}, 1, nullptr},
        {"ZENIDXLIMIT", {Item::integer(100)}, 100, nullptr},
        {"ZENIDXLIMIT", {Item::integer(0)}, 100, "Values 1-100 allowed"},
        {"ZENIDXLIMIT", {Item::integer(101)}, 100, "Values 1-100 allowed"},
        {"ZENIDXLIMIT", {Item::integer(65537)}, 1, nullptr}, // taken as 16 bits: 1
        {"ZENIDXLIMIT", {Item::string("5")}, 1, ""},
        {"ZENIDXLIMIT", {}, 20, nullptr},
        {"ZENIDXLIMIT", {Item::integer(5), Item::integer(6)}, 20, nullptr},
        {"ZENAVGIDX", {Item::integer(10)}, 10, nullptr},
        {"ZENAVGIDX", {Item::integer(255)}, 255, nullptr},
        {"ZENAVGIDX", {Item::integer(9)}, 255, "Values 10-255 allowed"},
        {"ZENAVGIDX", {Item::integer(256)}, 255, "Values 10-255 allowed"},
        {"ZENAVGIDX", {Item::logical(true)}, 255, ""},
        {"ZENAVGIDX", {}, 30, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " with " + std::to_string(c.args.size()) + " arguments");
        // Errors of the row before would otherwise count against this one.
        errors.seen.clear();
        EXPECT_TRUE(call(c.function, c.args).isNil());
        const uint16_t now = std::string(c.function) == "ZENIDXLIMIT" ? zenSettings().idxLimit.load()
                                                                      : zenSettings().avgIdx.load();
        EXPECT_EQ(now, c.expected);
        if (!c.detail) {
            EXPECT_TRUE(errors.seen.empty());
            continue;
        }
        // This has to stop the test, since the next line reads the first element.
        ASSERT_EQ(errors.seen.size(), 1u);
        const plat::ErrorPtr& e = errors.seen[0];
        EXPECT_EQ(e->subCode, kErrInvalidParameters);
        // The row calls with an upper-case name, while the error carries the function's mixed-case
        // spelling.
        EXPECT_EQ(e->operation, std::string(c.function) == "ZENIDXLIMIT" ? "ZenIdxLimit" : "ZenAvgIdx");
        EXPECT_EQ(e->subsystem, "ZEN");
        if (*c.detail) {
            EXPECT_NE(e->description.find(c.detail), std::string::npos) << e->description;
        }
    }
}

} // namespace
} // namespace zen
