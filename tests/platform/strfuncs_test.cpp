// String, date and number-to-text functions, the non-exact comparison, and
// the console's QOUT, captured input and presence.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/settings.h"
#include "platform/strfuncs.h"

namespace {

using plat::Item;

// The left side loses blanks, tabs, carriage returns and line feeds, while the right side loses
// blanks only, so a text ending in a tab or line break keeps its end. The rows built with an
// explicit length hold a zero byte, which shows that trimming goes by length and not by a
// terminator.
TEST(StrFuncs, Trimming) {
    struct Row { std::string in, all, left, right; };
    const Row rows[] = {
        {"  abc  ", "abc", "abc  ", "  abc"},
        {"\t\r\n abc", "abc", "abc", "\t\r\n abc"},
        {"abc\t", "abc\t", "abc\t", "abc\t"},       // trailing: blanks only
        {"abc \r\n", "abc \r\n", "abc \r\n", "abc \r\n"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        {std::string("a\0b ", 4), std::string("a\0b", 3), std::string("a\0b ", 4), std::string("a\0b", 3)},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(plat::ALLTRIM(r.in), r.all) << r.in;
        EXPECT_EQ(plat::LTRIM(r.in), r.left) << r.in;
        EXPECT_EQ(plat::RTRIM(r.in), r.right) << r.in;
    }
}

TEST(StrFuncs, LenAtPadrUpper) {
    EXPECT_EQ(plat::LEN("12345"), 5);
    // The explicit length keeps the zero byte in the string; built from the bare literal, the text
    // would end after "a".
    EXPECT_EQ(plat::LEN(std::string("a\0b", 3)), 3);
    // AT takes the sought text first and answers a position counted from 1. The value 0 means not
    // found, and an empty sought text gives 0 too.
    EXPECT_EQ(plat::AT(" ", "ab cd e"), 3);
    EXPECT_EQ(plat::AT("x", "abc"), 0);
    EXPECT_EQ(plat::AT("", "abc"), 0);
    EXPECT_EQ(plat::AT("cd", "abcd"), 3);
    // PADR both fills and cuts: width 5 adds two blanks, width 3 keeps three letters, and a zero
    // or negative width gives an empty text.
    EXPECT_EQ(plat::PADR("abc", 5), "abc  ");
    EXPECT_EQ(plat::PADR("abcdef", 3), "abc");
    EXPECT_EQ(plat::PADR("abc", 0), "");
    EXPECT_EQ(plat::PADR("abc", -1), "");
    EXPECT_EQ(plat::UPPER("rv04-\xe4x"), "RV04-\xe4X"); // ASCII letters only
}

TEST(StrFuncs, EmptyOfTextsAndValues) {
    EXPECT_TRUE(plat::EMPTY(std::string_view(" \t\r\n")));
    EXPECT_FALSE(plat::EMPTY(std::string_view(" x ")));
    struct Row { Item v; bool empty; };
    // A number is empty only at zero, so 0.01 counts as a value. An array is judged by its length:
    // one that holds a single Nil is not empty.
    const Row rows[] = {
        {Item(), true}, {Item::logical(false), true}, {Item::logical(true), false},
        {Item::integer(0), true}, {Item::dbl(0.0), true}, {Item::dbl(0.01), false},
        {Item::date(plat::Date{}), true}, {Item::date(plat::Date::fromYmd(2026, 1, 1)), false},
        {Item::string("  "), true}, {Item::memo(""), true}, {Item::string("a"), false},
        {Item::array(), true}, {Item::array({Item()}), false},
    };
    for (const Row& r : rows) EXPECT_EQ(plat::EMPTY(r.v), r.empty) << r.v.typeCode();
}

TEST(StrFuncs, StrDefaultsAndOwnWidths) {
    // The settings are shared by the whole process, and the row that relies on two default
    // decimals would fail if an earlier test had changed them.
    plat::resetSettings();
    struct Row { Item n; std::string text; };
    // Without an own width a number with decimals takes 10 + 1 + decimals characters: 1.5 with one
    // decimal fills 12, and 2/3 with the default two fills 13.
    const Row rows[] = {
        {Item::integer(35), "        35"},
        {Item::integer(-7), "        -7"},
        {Item::longNum(12345678901LL), "12345678901"}, // the default width grows
        {Item::integer(5, 3), "  5"},
        {Item::integer(12345, 3), "***"},              // an own width that is too small
        {Item::dbl(1.5, 0, 1), "         1.5"},       // 10 + 1 + decimals
        {Item::dbl(2.0 / 3.0), "         0.67"},       // SET DECIMALS (2)
        {Item::dbl(5.5, 12, 2), "        5.50"},       // a field's width and decimals
        {Item::dbl(-0.001, 0, 2), "         0.00"},   // no minus sign for zero
        {Item::dbl(7.0, 4, 0), "   7"},
        {Item::dbl(2.5, 4, 0), "   3"},              // halves away from zero
        {Item::dbl(-2.5, 4, 0), "  -3"},
        {Item::dbl(0.125, 0, 2), "         0.13"},
        {Item::dbl(1e300, 8, 2), "********"},       // too large to round: still too wide
    };
    for (const Row& r : rows) EXPECT_EQ(plat::STR(r.n), r.text);
    EXPECT_EQ(plat::LTRIM(plat::STR(Item::integer(1301))), "1301");
    EXPECT_EQ(plat::STR(Item::string("x")), "");
}

TEST(StrFuncs, DtosOfDatesAndTheEmptyDate) {
    EXPECT_EQ(plat::DTOS(plat::Date::fromYmd(2026, 1, 2)), "20260102");
    EXPECT_EQ(plat::DTOS(plat::Date::fromYmd(999, 12, 31)), "09991231");
    // The empty date keeps the width of eight, so it sorts before the digits of a real date.
    EXPECT_EQ(plat::DTOS(plat::Date{}), "        ");
}

TEST(StrFuncs, NonExactAndExactComparison) {
    plat::resetSettings();
    struct Row { std::string left, right; bool nonExact, exact; };
    // With exact off the right text must be the leading part of the left, so swapping the sides
    // can change the answer. With exact on trailing blanks are ignored on both sides.
    const Row rows[] = {
        {"ABCDEFGHIJ", "ABCDEFGHIJ", true, true},
        {"ABCDEFGHIJKL", "ABCDEFGHIJ", true, false}, // right is the leading part
        {"ABCDEFGHI", "ABCDEFGHIJ", false, false},   // left shorter
        {"ABC", "", true, false},
        {"", "", true, true},
        {"ABC  ", "ABC", true, true},
        {"ABC", "ABC  ", false, true},
        {"abc", "ABC", false, false},
    };
    for (const Row& r : rows) {
        plat::settings().exact = false;
        EXPECT_EQ(plat::textEquals(r.left, r.right), r.nonExact) << "[" << r.left << "] [" << r.right << "]";
        plat::settings().exact = true;
        EXPECT_EQ(plat::textEquals(r.left, r.right), r.exact) << "[" << r.left << "] [" << r.right << "]";
    }
    plat::resetSettings();
}

TEST(Console, QoutWritesANewLineThenTheBytesUnchanged) {
    auto c = std::make_shared<plat::CapturedConsole>();
    auto previous = plat::setConsole(c);
    plat::QOUT("RESULT=OK|TRANS_RV=[a\tb\xff]");
    plat::QOUT("");
    plat::setConsole(previous);
    const std::string nl(plat::kNewLine);
    // The line break comes before the text, so the second, empty call adds just a break and
    // nothing follows the last text.
    EXPECT_EQ(c->out, nl + "RESULT=OK|TRANS_RV=[a\tb\xff]" + nl);
#ifdef _WIN32
    EXPECT_EQ(nl, "\r\n");
#else
    EXPECT_EQ(nl, "\n");
#endif
}

TEST(Console, CapturedInputLinesAndPresence) {
    plat::CapturedConsole c(true);
    // The input holds a CR LF end, an empty line and a last line without an end, which is still
    // delivered before nullopt reports the end.
    c.input = "first\r\n\nlast";
    EXPECT_EQ(c.readLine(), "first");
    EXPECT_EQ(c.readLine(), "");
    EXPECT_EQ(c.readLine(), "last");
    EXPECT_EQ(c.readLine(), std::nullopt);

    auto absent = std::make_shared<plat::CapturedConsole>(false);
    auto previous = plat::setConsole(absent);
    EXPECT_FALSE(plat::consolePresent());
    // The override wins over the console's own flag until nullopt removes it.
    plat::setConsolePresenceOverride(true);
    EXPECT_TRUE(plat::consolePresent());
    plat::setConsolePresenceOverride(std::nullopt);
    EXPECT_FALSE(plat::consolePresent());
    EXPECT_EQ(plat::setConsole(nullptr), absent); // null puts the system console back
    EXPECT_EQ(&plat::console(), plat::systemConsole().get());
    plat::setConsole(previous);
}

} // namespace
