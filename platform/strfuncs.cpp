// String, date and time functions of the platform's standard library.
#include "platform/strfuncs.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/runtime.h"
#include "platform/settings.h"

namespace plat {

namespace {

bool isLeadingTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Default display width of an integer, and of the integer part of a double.
constexpr uint16_t kDefaultWidth = 10;

// Rounds to the given decimals with halves away from zero, as the
// number-to-text conversion shows them (2.5 gives 3, 0.125 gives 0.13);
// the C library alone would round an exact half to even. Values too large
// to scale are left to the C library.
double roundHalfAway(double v, uint16_t decimals) {
    const double scale = std::pow(10.0, decimals);
    const double scaled = v * scale;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 1e15) return v;
    return std::round(scaled) / scale;
}

std::string twoDigits(int v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02d", v % 100);
    return buf;
}

} // namespace

int64_t LEN(std::string_view s) { return static_cast<int64_t>(s.size()); }

int64_t AT(std::string_view needle, std::string_view haystack) {
    if (needle.empty()) return 0;
    const size_t pos = haystack.find(needle);
    return pos == std::string_view::npos ? 0 : static_cast<int64_t>(pos) + 1;
}

std::string PADR(std::string_view s, int64_t n) {
    if (n <= 0) return std::string();
    const size_t len = static_cast<size_t>(n);
    std::string out(s.substr(0, len));
    out.resize(len, ' ');
    return out;
}

std::string LTRIM(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isLeadingTrimmed(s[i])) ++i;
    return std::string(s.substr(i));
}

std::string RTRIM(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return std::string(s.substr(0, n));
}

std::string ALLTRIM(std::string_view s) { return LTRIM(RTRIM(s)); }

std::string UPPER(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool EMPTY(std::string_view s) {
    for (char c : s) {
        if (!isLeadingTrimmed(c)) return false;
    }
    return true;
}

bool EMPTY(const Item& value) {
    switch (value.type()) {
    case ItemType::Nil: return true;
    case ItemType::Logical: return !value.asLogical();
    case ItemType::Number: return value.asDouble() == 0.0;
    case ItemType::Date: return value.asDate().empty();
    case ItemType::String: return EMPTY(std::string_view(value.asString()));
    case ItemType::Array: return value.asArray()->empty();
    case ItemType::Block:
    case ItemType::Object: return false;
    }
    return false;
}

std::string STR(const Number& n) {
    // A number that carries its own width keeps it (asterisks when it does
    // not fit); the default width grows to show every digit.
    std::string text;
    uint16_t width;
    if (n.kind == NumberKind::Double) {
        const uint16_t decimals = (n.width == 0 && n.decimals == 0) ? settings().decimals : n.decimals;
        width = n.width != 0 ? n.width : static_cast<uint16_t>(kDefaultWidth + (decimals ? decimals + 1 : 0));
        if (!std::isfinite(n.d)) return std::string(width, '*');
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(decimals), roundHalfAway(n.d, decimals));
        text = buf;
        // A value that rounds to zero shows no minus sign.
        if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    } else {
        width = n.width != 0 ? n.width : kDefaultWidth;
        text = std::to_string(n.i);
    }
    if (text.size() > width) return n.width != 0 ? std::string(width, '*') : text;
    return std::string(width - text.size(), ' ') + text;
}

std::string STR(const Item& number) {
    const Number* n = number.asNumberPtr();
    return n ? STR(*n) : std::string();
}

std::string DTOS(Date d) {
    if (d.empty()) return std::string(8, ' ');
    int y = 0, m = 0, day = 0;
    d.toYmd(y, m, day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, day);
    return buf;
}

Date DATE(const LocalTime& t) { return Date::fromYmd(t.year, t.month, t.day); }

std::string TIME(const LocalTime& t) {
    return twoDigits(t.hour) + ":" + twoDigits(t.minute) + ":" + twoDigits(t.second);
}

Date DATE() { return DATE(localNow()); }

std::string TIME() { return TIME(localNow()); }

bool textEquals(std::string_view left, std::string_view right) {
    if (settings().exact) return RTRIM(left) == RTRIM(right);
    if (right.empty()) return true;
    return left.substr(0, right.size()) == right;
}

} // namespace plat
