// Dynamic values of the runtime platform: construction, type codes, the
// neutral accessors, block calls, value comparison and the Julian-day
// arithmetic of dates.
#include "platform/item.h"

#include <cmath>
#include <limits>

namespace plat {

namespace {

// asString() answers a reference even for a non-string item, so the empty text must outlive the
// call; a function-local static does.
const std::string& emptyText() {
    static const std::string kEmpty;
    return kEmpty;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, since it indexes the table; fromYmd() tests the month before it calls
// this.
int daysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year)) return 29;
    return kDays[month - 1];
}

// Years a date can carry: four digits, as DTOS() renders them.
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

} // namespace

Item Object::send(std::string_view) const { return Item(); }

// ---- dates -----------------------------------------------------------------

Date Date::fromYmd(int year, int month, int day) {
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month)) {
        return Date{};
    }
    // Julian day number of a date of the proleptic Gregorian calendar.
    const int a = (14 - month) / 12;
    // The year is counted from March, so that a leap day falls at its end: a is 1 for January and
    // February, which then belong to the year before, and m runs from 0 (March) to 11 (February).
    const int y = year + 4800 - a;
    const int m = month + 12 * a - 3;
    Date d;
    // (153 * m + 2) / 5 is the number of days before month m: 31 for m = 1, 61 for m = 2. For
    // 2000-01-01, y = 6799 and m = 10, which gives 1 + 306 + 2481635 + 1699 - 67 + 16 - 32045 =
    // 2451545.
    d.julian = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
    return d;
}

void Date::toYmd(int& year, int& month, int& day) const {
    if (empty()) {
        year = month = day = 0;
        return;
    }
    // Undoes fromYmd() by peeling off centuries (b), years (d) and March-based months (m). 2451545
    // gives b = 67, d = 99, e = 306, m = 10, hence 2000-01-01. The 64-bit type keeps 4 * a from
    // overflowing for large day numbers.
    const int64_t a = static_cast<int64_t>(julian) + 32044;
    const int64_t b = (4 * a + 3) / 146097;
    const int64_t c = a - 146097 * b / 4;
    const int64_t d = (4 * c + 3) / 1461;
    const int64_t e = c - 1461 * d / 4;
    const int64_t m = (5 * e + 2) / 153;
    day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
    month = static_cast<int>(m + 3 - 12 * (m / 10));
    year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

// ---- construction ----------------------------------------------------------

Item Item::logical(bool v) {
    Item it;
    it.v_ = v;
    return it;
}

Item Item::integer(int32_t v, uint16_t width) {
    Number n;
    n.kind = NumberKind::Integer;
    n.i = v;
    n.width = width;
    return number(n);
}

Item Item::longNum(int64_t v, uint16_t width) {
    Number n;
    n.kind = NumberKind::Long;
    n.i = v;
    n.width = width;
    return number(n);
}

// Only d is filled and i stays 0, so readers must look at kind before they take either field.
Item Item::dbl(double v, uint16_t width, uint16_t decimals) {
    Number n;
    n.kind = NumberKind::Double;
    n.d = v;
    n.width = width;
    n.decimals = decimals;
    return number(n);
}

Item Item::number(const Number& n) {
    Item it;
    it.v_ = n;
    return it;
}

Item Item::date(Date d) {
    Item it;
    it.v_ = d;
    return it;
}

Item Item::string(std::string bytes) {
    Item it;
    it.v_ = StringValue{std::move(bytes), false};
    return it;
}

// Shares the storage alternative of string(); only the flag differs, so isString() holds for both
// and typeCode() tells them apart.
Item Item::memo(std::string bytes) {
    Item it;
    it.v_ = StringValue{std::move(bytes), true};
    return it;
}

Item Item::array(ItemArray elements) {
    Item it;
    it.v_ = std::make_shared<ItemArray>(std::move(elements));
    return it;
}

Item Item::block(BlockFn fn) {
    Item it;
    // An empty function leaves the item NIL instead of making a block that cannot be called;
    // object() treats a null pointer the same way.
    if (fn) it.v_ = std::make_shared<BlockFn>(std::move(fn));
    return it;
}

Item Item::object(std::shared_ptr<Object> obj) {
    Item it;
    if (obj) it.v_ = std::move(obj);
    return it;
}

// ---- type ------------------------------------------------------------------

ItemType Item::type() const {
    // The numbers are the positions of the alternatives in Storage; reordering that variant
    // without changing these cases would misreport types.
    switch (v_.index()) {
    case 0: return ItemType::Nil;
    case 1: return ItemType::Logical;
    case 2: return ItemType::Number;
    case 3: return ItemType::Date;
    case 4: return ItemType::String;
    case 5: return ItemType::Array;
    case 6: return ItemType::Block;
    default: return ItemType::Object;
    }
}

char Item::typeCode() const {
    switch (type()) {
    case ItemType::Nil: return 'U';
    case ItemType::Logical: return 'L';
    case ItemType::Number: return 'N';
    case ItemType::Date: return 'D';
    case ItemType::String: return std::get<StringValue>(v_).memo ? 'M' : 'C';
    case ItemType::Array: return 'A';
    case ItemType::Block: return 'B';
    case ItemType::Object: return 'O';
    }
    return 'U';
}

// ---- accessors -------------------------------------------------------------

bool Item::asLogical() const {
    const bool* b = std::get_if<bool>(&v_);
    return b ? *b : false;
}

// Points into this item's own storage, so it holds only while the item lives and is not assigned
// to.
const Number* Item::asNumberPtr() const { return std::get_if<Number>(&v_); }

Number Item::asNumber() const {
    const Number* n = asNumberPtr();
    return n ? *n : Number{};
}

int64_t Item::asInt() const {
    const Number* n = asNumberPtr();
    if (!n) return 0;
    // Whole numbers skip the conversion to double, which would lose digits beyond 2^53.
    if (n->kind != NumberKind::Double) return n->i;
    // Truncation toward zero; values outside the 64-bit range (and NaN)
    // saturate instead of being undefined.
    const double d = n->d;
    // NaN compares false with both limits below, so it needs its own test; it answers 0.
    if (std::isnan(d)) return 0;
    // A double cannot hold 2^63 - 1, so this literal rounds to 2^63, the first value that no
    // longer fits; >= therefore catches it before the cast.
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

double Item::asDouble() const {
    const Number* n = asNumberPtr();
    return n ? n->asDouble() : 0.0;
}

Date Item::asDate() const {
    const Date* d = std::get_if<Date>(&v_);
    return d ? *d : Date{};
}

const std::string& Item::asString() const {
    const StringValue* s = std::get_if<StringValue>(&v_);
    return s ? s->bytes : emptyText();
}

// The caller gets a share of the same vector, not a copy: changes made through it show in every
// item that refers to this array.
std::shared_ptr<ItemArray> Item::asArray() const {
    const auto* p = std::get_if<std::shared_ptr<ItemArray>>(&v_);
    return p ? *p : nullptr;
}

std::shared_ptr<BlockFn> Item::asBlock() const {
    const auto* p = std::get_if<std::shared_ptr<BlockFn>>(&v_);
    return p ? *p : nullptr;
}

std::shared_ptr<Object> Item::asObject() const {
    const auto* p = std::get_if<std::shared_ptr<Object>>(&v_);
    return p ? *p : nullptr;
}

// ---- blocks ----------------------------------------------------------------

Item Item::eval(std::span<Item> args) const {
    std::shared_ptr<BlockFn> fn = asBlock(); // keeps the block alive while it runs
    // asBlock() hands out the shared function itself, which a holder can empty later, so the
    // function is tested as well as the pointer.
    if (!fn || !*fn) return Item();
    return (*fn)(args);
}

Item Item::eval() const { return eval(std::span<Item>()); }

// ---- comparison ------------------------------------------------------------

bool Item::sameAs(const Item& other) const {
    // Comparing codes rather than type() keeps a string and a memo with equal bytes different.
    // Past this line both items hold the same alternative, so the number pointers below are not
    // null.
    if (typeCode() != other.typeCode()) return false;
    switch (type()) {
    case ItemType::Nil: return true;
    case ItemType::Logical: return asLogical() == other.asLogical();
    case ItemType::Number: {
        const Number& a = *asNumberPtr();
        const Number& b = *other.asNumberPtr();
        // Integer and Long compare by value alone: 5 made either way is equal, and width and
        // decimals do not count.
        if (a.kind != NumberKind::Double && b.kind != NumberKind::Double) return a.i == b.i;
        // With a double on either side both are compared as doubles, so integer 2 equals 2.0,
        // while NaN equals nothing, itself included.
        return a.asDouble() == b.asDouble();
    }
    case ItemType::Date: return asDate().julian == other.asDate().julian;
    case ItemType::String: return asString() == other.asString();
    case ItemType::Array: return asArray() == other.asArray();
    case ItemType::Block: return asBlock() == other.asBlock();
    case ItemType::Object: return asObject() == other.asObject();
    }
    return false;
}

} // namespace plat
