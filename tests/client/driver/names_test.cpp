// Names from table paths, the type maps and compareItems.
#include <gtest/gtest.h>

#include <string>

#include "client/driver/names.h"
#include "client/driver/type_maps.h"
#include "client/driver/work_area.h"

namespace {

// Checks free helper functions that need neither a server nor an open work area: cutting paths
// into owner, table, tablespace, base and order names, copying and joining texts, mapping field
// types and comparing items. Each test builds its own inputs, calls the helper directly and
// compares the result, so the tests share no state and can run in any order. SplitCase is one row
// of the first test's table: a path, a flag and the two names expected from them.
struct SplitCase {
    const char* path;
    bool ignorePath;
    const char* owner;
    const char* table;
};

TEST(SplitTableName, OwnerAndTable) {
    const std::string thirty(30, 'T');
    // The extension is matched without regard to case, so ".dbf" and ".DBF" both go, while ".dat"
    // stays part of the name. A blank ends a component: "my dir\rv file.dbf" gives owner "my" and
    // table "rv". With ignorePath set the owner comes back empty.
    const SplitCase cases[] = {
        {"DB\\SCHEMA\\SALES\\rv.dbf", false, "SALES", "rv"},
        {"DB\\SCHEMA\\SALES\\rv.dbf", true, "", "rv"},
        {"/data/sales/rv.DBF", false, "sales", "rv"},
        {"rv", false, "", "rv"},
        {"rv.dat", false, "", "rv.dat"},
        {"my dir\\rv file.dbf", false, "my", "rv"},
        {"X:rv.dbf", false, "X", "rv"},
        {"", false, "", ""},
        {"SALES\\", false, "", ""},
        {"SALES\\.dbf", false, "", ""},
    };
    for (const SplitCase& c : cases) {
        const zen::TableName n = zen::splitTableName(c.path, ".DBF", c.ignorePath);
        EXPECT_EQ(n.owner, c.owner) << c.path;
        EXPECT_EQ(n.table, c.table) << c.path;
    }
    // Thirty characters are the limit of a table name: exactly 30 pass whole, and the 32 of the
    // next check are cut to 30.
    EXPECT_EQ(zen::splitTableName("O\\" + thirty + ".dbf", ".DBF", false).table, thirty);
    EXPECT_EQ(zen::splitTableName(thirty + "XY", ".DBF", false).table, thirty);
    // The path ends at a NUL.
    EXPECT_EQ(zen::splitTableName(std::string("A\\rv\0\\zz", 8), ".DBF", false).table, "rv");
}

TEST(TablespaceBlock, TwoLevelsAboveTheOwner) {
    const char* path = "DB\\SCHEMA\\SALES\\rv.dbf";
    // The first text is the component directly above the owner, the second the one above that. The
    // next cases show the flags: the third argument alone empties the second text, and with the
    // fourth argument as well both are empty.
    zen::TablespaceBlock off = zen::tablespaceBlock(path, false, false, false);
    EXPECT_EQ(off.first, "SCHEMA");
    EXPECT_EQ(off.second, "DB");
    // Both texts count with their terminators: "SCHEMA" takes 6 + 1 and "DB" 2 + 1, so 10. Two
    // empty texts still take 2.
    EXPECT_EQ(off.length(), 6u + 1 + 2 + 1);
    zen::TablespaceBlock byDefault = zen::tablespaceBlock(path, false, true, true);
    EXPECT_EQ(byDefault.first, "");
    EXPECT_EQ(byDefault.second, "");
    EXPECT_EQ(byDefault.length(), 2u);
    EXPECT_EQ(zen::tablespaceBlock(path, true, false, false).length(), 2u);
    EXPECT_EQ(zen::tablespaceBlock(path, false, true, false).first, "SCHEMA");
    EXPECT_EQ(zen::tablespaceBlock(path, false, true, false).second, "");
    // A colon ends a component: nothing above the drive.
    zen::TablespaceBlock drive = zen::tablespaceBlock("C:SCHEMA\\SALES\\rv.dbf", false, false, false);
    EXPECT_EQ(drive.first, "SCHEMA");
    EXPECT_EQ(drive.second, "");
    EXPECT_EQ(zen::tablespaceBlock("SALES/rv", false, false, false).first, "");
    EXPECT_EQ(zen::tablespaceBlock("A B/S/O/rv", false, false, false).second, "A");
}

TEST(PathNames, BaseNameAndOrderNames) {
    // The base name ends at the first dot, so "b.c.d" gives "b".
    EXPECT_EQ(zen::baseName("x\\b.c.d"), "b");
    // A slash outranks a backslash and a colon.
    EXPECT_EQ(zen::baseName("a/b\\c:d.e"), "b\\c:d");
    EXPECT_EQ(zen::baseName("c:rv.dbf"), "rv");
    EXPECT_EQ(zen::baseName(std::string(40, 'N')), std::string(30, 'N'));
    EXPECT_EQ(zen::orderNameFromPath("D:\\data\\RV04.NTX", ".NTX"), "RV04");
    // Under ".CDX" an ".idx" ending is dropped too; under ".NTX" it stays, as the check two lines
    // down shows.
    EXPECT_EQ(zen::orderNameFromPath("data/rv.idx", ".CDX"), "rv");
    EXPECT_EQ(zen::orderNameFromPath("data/rv.cdx", ".CDX"), "rv");
    EXPECT_EQ(zen::orderNameFromPath("data/rv.idx", ".NTX"), "rv.idx");
    EXPECT_EQ(zen::orderNameFromPath("long order name.ntx", ".NTX"), "long");
    // Order names are cut to 12 characters: of the 16 letters A to P, A to L remain.
    EXPECT_EQ(zen::orderNameFromPath("ABCDEFGHIJKLMNOP", ".NTX"), "ABCDEFGHIJKL");
}

TEST(TextHelpers, BoundedCopyLastCharAndConcat) {
    // Room for the 5 characters allowed and the terminator.
    char out[6];
    zen::copyBounded(out, "abcdefgh", 8, 5);
    EXPECT_STREQ(out, "abcde");
    zen::copyBounded(out, "abcdefgh", 2, 5);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(zen::strRChr("a\\b\\c", '\\'), 3u);
    EXPECT_EQ(zen::strRChr("abc", 'x'), std::string::npos);
    // The result is a new array that the caller owns and must release with delete[].
    char* both = zen::dupConcat("abc", "de");
    EXPECT_STREQ(both, "abcde");
    delete[] both;
    char* one = zen::dupConcat("abc");
    EXPECT_STREQ(one, "abc");
    delete[] one;
}

TEST(TypeMaps, FieldsValuesAndColumnTypes) {
    plat::FieldInfo f;
    f.type = 'N';
    // Ten digits stay numeric. Nine digits become an integer only without decimals, so length 9
    // with 2 decimals is still numeric.
    f.len = 10;
    EXPECT_EQ(zen::rddExtendType(f), zen::kTypeNumeric);
    f.len = 9;
    f.dec = 2;
    EXPECT_EQ(zen::rddExtendType(f), zen::kTypeNumeric);
    f.dec = 0;
    EXPECT_EQ(zen::rddExtendType(f), zen::kTypeInteger);
    f.typeExt = zen::kTypeNumeric; // the server's type wins
    EXPECT_EQ(zen::rddExtendType(f), zen::kTypeNumeric);
    f.typeExt = zen::kTypeMemoText; // the second memo kind is a memo
    EXPECT_EQ(zen::rddExtendType(f), zen::kTypeMemo);
    // A zero typeExt leaves the choice to the field's letter again.
    f.typeExt = 0;
    for (auto [letter, type] : {std::pair{'C', zen::kTypeCharacter}, std::pair{'D', zen::kTypeDate},
                                std::pair{'L', zen::kTypeLogical}, std::pair{'M', zen::kTypeMemo}}) {
        f.type = letter;
        EXPECT_EQ(zen::rddExtendType(f), type) << letter;
    }
    EXPECT_EQ(zen::columnItemType(2050), 'N');
    EXPECT_EQ(zen::columnItemType(2), 'N');
    EXPECT_EQ(zen::columnItemType(16), 0);
    EXPECT_EQ(zen::itemColumnType(plat::Item::integer(3)), zen::kTypeInteger);
    EXPECT_EQ(zen::itemColumnType(plat::Item::dbl(3.5)), zen::kTypeNumericFromDouble);
    EXPECT_EQ(zen::itemColumnType(plat::Item::memo("x")), zen::kTypeMemo);
    EXPECT_EQ(zen::itemColumnType(plat::Item()), 'U');
}

TEST(CompareItems, EqualityByKind) {
    using plat::Item;
    // Zero means equal. The second text sets the length compared: "ABCDEF" equals "ABC", but "AB"
    // is too short to equal it.
    EXPECT_EQ(zen::compareItems(Item::string("ABCDEF"), Item::string("ABC"), 0), 0);
    EXPECT_NE(zen::compareItems(Item::string("AB"), Item::string("ABC"), 0), 0);
    EXPECT_NE(zen::compareItems(Item::string("ABD"), Item::string("ABC"), 0), 0);
    // Against an integer the double is rounded to a whole number: 5.4 becomes 5 and matches, 5.5
    // becomes 6 and does not.
    EXPECT_EQ(zen::compareItems(Item::integer(5), Item::dbl(5.4), -1), 0);
    EXPECT_NE(zen::compareItems(Item::integer(5), Item::dbl(5.5), -1), 0);
    // The last argument is the number of decimals compared: with 2, 1.004 counts as 1.00; with -1
    // the values are compared unrounded.
    EXPECT_EQ(zen::compareItems(Item::dbl(1.004), Item::dbl(1.0), 2), 0);
    EXPECT_NE(zen::compareItems(Item::dbl(1.004), Item::dbl(1.0), -1), 0);
    EXPECT_EQ(zen::compareItems(Item::longNum(1LL << 40), Item::dbl(1099511627776.0), 0), 0);
    EXPECT_NE(zen::compareItems(Item::integer(1), Item::dbl(1e300), -1), 0);
    EXPECT_EQ(zen::compareItems(Item::logical(false), Item::logical(false), 0), 0);
    EXPECT_NE(zen::compareItems(Item::logical(true), Item::logical(false), 0), 0);
    const plat::Date d = plat::Date::fromYmd(2024, 3, 7);
    EXPECT_EQ(zen::compareItems(Item::date(d), Item::date(d), 0), 0);
    EXPECT_NE(zen::compareItems(Item::string("1"), Item::integer(1), 0), 0);
    // Two empty items do not count as equal, so a zero result needs values on both sides.
    EXPECT_NE(zen::compareItems(Item(), Item(), 0), 0);
}

} // namespace
