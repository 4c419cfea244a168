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

bool asciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Every byte value, at the start, the end and inside the eight-byte words
// of a name and in its tail: it and the byte that differs from it only in
// bit 0x20 name one function exactly when both are ASCII letters.
TEST(SymbolTable, EveryByteFoldsOnlyWhenItIsAnAsciiLetter) {
    const std::string base = "abcdefghijklmnopq"; // two words and a tail
    for (const size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{15}, size_t{16}}) {
        for (int b = 0; b < 256; ++b) {
            const auto c = static_cast<unsigned char>(b);
            const auto other = static_cast<unsigned char>(c ^ 0x20);
            std::string name = base;
            name[at] = static_cast<char>(c);
            std::string partner = name;
            partner[at] = static_cast<char>(other);
            std::string upper = name;
            for (size_t k = 0; k < upper.size(); ++k)
                if (k != at) upper[k] = static_cast<char>(upper[k] - 0x20);
            Table t;
            ASSERT_TRUE(t.add(name, 1));
            EXPECT_EQ(t.find(upper), 1) << "byte " << b << " at " << at;
            EXPECT_EQ(t.find(partner), asciiLetter(c) && asciiLetter(other) ? 1 : 0) << "byte " << b << " at " << at;
        }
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
