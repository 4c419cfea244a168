// The symbol table the runtime looks functions up in: ASCII case folding
// and nothing more, the first function of a name stays, names copied, and
// the index growing past any size a run reserved.
#include "platform/symbol_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Table = plat::SymbolTable<int>;

struct NameCase {
    const char* added;
    const char* looked;
    bool same; // one name under the lookup rules
};

TEST(SymbolTable, NamesMatchAsciiCaseInsensitivelyWithEveryCharacterSignificant) {
    const NameCase cases[] = {
        {"ZenIsConnected", "ZENISCONNECTED", true},
        {"ZenIsConnected", "zenisconnected", true},
        {"ZENNTX_GETFUNCTABLE", "zenntx_getfunctable", true},
        {"ZENSYS$", "zensys$", true},
        {"ADD_AND_STORE_A_LONG_NAME", "ADD_AND_STORE_A_LONG_NAMX", false},
        {"ZENNTX", "ZENNTX_", false},
        {"ZENNTX_", "ZENNTX", false},
        // Just outside the letters: '@' '[' '`' '{' are no case of anything.
        {"A@", "A`", false},
        {"A[", "A{", false},
        {"Z`", "Z@", false},
        // A letter outside ASCII (Latin-1 a and A with diaeresis) is not folded.
        {"Z\xe4", "Z\xc4", false},
        {"Z\xe4", "z\xe4", true},
        {"", "", true},
    };
    for (const NameCase& c : cases) {
        Table t;
        ASSERT_TRUE(t.add(c.added, 7)) << c.added;
        EXPECT_EQ(t.find(c.looked), c.same ? 7 : 0) << c.added << " / " << c.looked;
        // Adding the looked-up name succeeds exactly when it is another name.
        EXPECT_EQ(t.add(c.looked, 8), !c.same) << c.added << " / " << c.looked;
        EXPECT_EQ(t.find(c.added), 7) << c.added;
    }
}

TEST(SymbolTable, TheFirstFunctionOfANameStays) {
    Table t;
    EXPECT_EQ(t.find("ANY"), 0); // an empty table knows nothing
    EXPECT_TRUE(t.add("ZenSessId", 1));
    EXPECT_FALSE(t.add("ZENSESSID", 2));
    EXPECT_FALSE(t.add("zensessid", 3));
    EXPECT_EQ(t.find("ZenSessId"), 1);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.find("ZenSessI"), 0);
    EXPECT_EQ(t.find("ZenSessIdX"), 0);
}

TEST(SymbolTable, NamesAreCopiedAndTheIndexGrowsBeyondWhatWasReserved) {
    Table t;
    t.reserve(8, 64);
    constexpr int kNames = 3000;
    std::string name;
    for (int i = 1; i <= kNames; ++i) {
        name = "Function_" + std::to_string(i) + "_of_a_library";
        ASSERT_TRUE(t.add(name, i)) << name;
        name.assign(name.size(), '#'); // the caller's text changes after the add
    }
    EXPECT_EQ(t.size(), static_cast<size_t>(kNames));
    for (int i = 1; i <= kNames; ++i) {
        const std::string lower = "function_" + std::to_string(i) + "_OF_A_LIBRARY";
        ASSERT_EQ(t.find(lower), i) << lower;
        ASSERT_FALSE(t.add(lower, -i)) << lower;
    }
    EXPECT_EQ(t.find("Function_0_of_a_library"), 0);
    EXPECT_EQ(t.find("Function_3001_of_a_library"), 0);

    // Emptied, it knows none of them and takes them again.
    t.clear();
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.find("Function_1_of_a_library"), 0);
    EXPECT_TRUE(t.add("Function_1_of_a_library", 11));
    EXPECT_EQ(t.find("FUNCTION_1_OF_A_LIBRARY"), 11);
}

} // namespace
