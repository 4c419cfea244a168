// Values: type codes, numbers keeping their kind, width and decimals, the
// neutral accessors, reference semantics of arrays and blocks, and dates as
// Julian day numbers with the empty date.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/error.h"
#include "platform/item.h"

namespace {

using plat::Date;
using plat::Item;

// Integer, long and double items share 'N', so the code alone cannot tell the number kinds apart;
// that takes asNumber().kind.
TEST(Item, TypeCodes) {
    struct Row { Item item; char code; };
    const Row rows[] = {
        {Item(), 'U'},
        {Item::logical(true), 'L'},
        {Item::integer(5), 'N'},
        {Item::longNum(5), 'N'},
        {Item::dbl(1.5), 'N'},
        {Item::date(Date{}), 'D'},
        {Item::string("x"), 'C'},
        {Item::memo("x"), 'M'},
        {Item::array(), 'A'},
        {Item::block([](std::span<Item>) { return Item(); }), 'B'},
        {Item::object(plat::makeError()), 'O'},
    };
    for (const Row& r : rows) EXPECT_EQ(r.item.typeCode(), r.code);
    // A memo has its own code 'M' yet still counts as a string, so isString() and typeCode()
    // answer different questions.
    EXPECT_TRUE(Item::memo("m").isString());
}

TEST(Item, NumbersKeepKindWidthAndDecimals) {
    const Item i = Item::integer(-7, 4);
    ASSERT_NE(i.asNumberPtr(), nullptr);
    EXPECT_EQ(i.asNumber().kind, plat::NumberKind::Integer);
    EXPECT_EQ(i.asNumber().width, 4);
    EXPECT_EQ(i.asInt(), -7);

    // The shift needs the int64_t operand, since shifting a 32-bit int by 40 is undefined. The low
    // 32 bits of the value are all zero, so narrowing it anywhere on the way would give 0.
    const Item l = Item::longNum(int64_t{1} << 40);
    EXPECT_EQ(l.asNumber().kind, plat::NumberKind::Long);
    EXPECT_EQ(l.asInt(), int64_t{1} << 40);

    const Item d = Item::dbl(-2.75, 8, 2);
    EXPECT_EQ(d.asNumber().kind, plat::NumberKind::Double);
    EXPECT_EQ(d.asNumber().width, 8);
    EXPECT_EQ(d.asNumber().decimals, 2);
    // Flooring would give -3 here. The negative value is what separates the two roundings.
    EXPECT_EQ(d.asInt(), -2); // toward zero
    EXPECT_DOUBLE_EQ(d.asDouble(), -2.75);
}

TEST(Item, DoubleToIntegerSaturatesOutOfRange) {
    // Casting a double beyond the int64_t range is undefined in C++, so the conversion has to
    // clamp first; 1e300 is far above the limit of about 9.2e18. NaN fails every ordered
    // comparison, so range checks alone would not catch it, and 0 is expected for it.
    EXPECT_EQ(Item::dbl(1e300).asInt(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Item::dbl(-1e300).asInt(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(Item::dbl(std::nan("")).asInt(), 0);
}

// Asking for the wrong type is not an error. Value accessors give false, 0 or something empty,
// while the pointer accessors give null, so callers must test those before dereferencing.
TEST(Item, AccessorsOfAnotherTypeAnswerNeutralValues) {
    const Item s = Item::string("abc");
    EXPECT_FALSE(s.asLogical());
    EXPECT_EQ(s.asNumberPtr(), nullptr);
    EXPECT_EQ(s.asInt(), 0);
    EXPECT_TRUE(s.asDate().empty());
    EXPECT_EQ(s.asArray(), nullptr);
    EXPECT_EQ(s.asBlock(), nullptr);
    EXPECT_EQ(s.asObject(), nullptr);
    EXPECT_EQ(Item::integer(3).asString(), "");
    EXPECT_TRUE(Item::integer(3).eval().isNil());
}

TEST(Item, StringsAreBinarySafe) {
    // The explicit length 4 matters: built from the bare literal, the std::string would stop at
    // the embedded NUL and hold just "a".
    const std::string bytes("a\0b\xff", 4);
    EXPECT_EQ(Item::string(bytes).asString(), bytes);
    EXPECT_EQ(Item::string(bytes).asString().size(), 4u);
}

TEST(Item, ArraysHaveReferenceSemanticsAndNest) {
    Item a = Item::array({Item::integer(1)});
    Item copy = a;
    // The push goes through the copy but is checked through the original, whose size grows from 1
    // to 2 because both refer to one array.
    copy.asArray()->push_back(Item::array({Item::string("inner")}));
    ASSERT_EQ(a.asArray()->size(), 2u);
    EXPECT_EQ((*a.asArray())[1].asArray()->at(0).asString(), "inner");
    EXPECT_TRUE(a.sameAs(copy));
    EXPECT_FALSE(a.sameAs(Item::array({Item::integer(1)}))); // identity, not contents
}

TEST(Item, BlocksAreCalledWithTheirArguments) {
    const Item add = Item::block([](std::span<Item> args) {
        int64_t sum = 0;
        for (const Item& a : args) sum += a.asInt();
        // The sum is narrowed to int32_t, which is enough for 2 + 40 = 42. With no arguments the
        // span is empty, the loop does not run and the result is 0.
        return Item::integer(static_cast<int32_t>(sum));
    });
    Item args[] = {Item::integer(2), Item::integer(40)};
    EXPECT_EQ(add.eval(args).asInt(), 42);
    EXPECT_EQ(add.eval().asInt(), 0);
}

TEST(Item, SameAsComparesValues) {
    EXPECT_TRUE(Item().sameAs(Item()));
    // Numbers compare by value across their kinds, but a string and a memo with the same text stay
    // different.
    EXPECT_TRUE(Item::integer(3).sameAs(Item::longNum(3)));
    EXPECT_TRUE(Item::integer(3).sameAs(Item::dbl(3.0)));
    EXPECT_FALSE(Item::integer(3).sameAs(Item::string("3")));
    EXPECT_TRUE(Item::string("ab").sameAs(Item::string("ab")));
    EXPECT_FALSE(Item::string("ab").sameAs(Item::memo("ab")));
    EXPECT_FALSE(Item::logical(true).sameAs(Item::logical(false)));
}

TEST(Date, JulianDayNumbersRoundTrip) {
    struct Row { int y, m, d; int32_t julian; };
    // The rows take in a leap day and both ends of the year range, 1 and 9999. As a check on the
    // numbering, 2000-01-01 minus 1970-01-01 is 2451545 - 2440588 = 10957 days, which is 30 * 365
    // plus 7 leap days.
    const Row rows[] = {
        {2000, 1, 1, 2451545}, {1970, 1, 1, 2440588}, {1900, 3, 1, 2415080},
        {2024, 2, 29, 2460370}, {1, 1, 1, 1721426}, {9999, 12, 31, 5373484},
    };
    for (const Row& r : rows) {
        const Date d = Date::fromYmd(r.y, r.m, r.d);
        EXPECT_EQ(d.julian, r.julian) << r.y << "-" << r.m << "-" << r.d;
        int y = 0, m = 0, dd = 0;
        d.toYmd(y, m, dd);
        EXPECT_EQ(y, r.y);
        EXPECT_EQ(m, r.m);
        EXPECT_EQ(dd, r.d);
    }
}

TEST(Date, InvalidDatesAreEmpty) {
    struct Row { int y, m, d; };
    // 1900 is divisible by 100 but not by 400, so it has no 29 February. The last two rows lie
    // just outside the years 1 to 9999.
    const Row rows[] = {{2023, 2, 29}, {1900, 2, 29}, {2024, 13, 1}, {2024, 0, 1},
                        {2024, 4, 31}, {2024, 1, 0}, {0, 1, 1}, {10000, 1, 1}};
    for (const Row& r : rows) EXPECT_TRUE(Date::fromYmd(r.y, r.m, r.d).empty()) << r.y << "-" << r.m << "-" << r.d;
    // Starting from 1 shows that toYmd writes zeros for an empty date; untouched variables would
    // add up to 3.
    int y = 1, m = 1, d = 1;
    Date{}.toYmd(y, m, d);
    EXPECT_EQ(y + m + d, 0);
}

} // namespace
