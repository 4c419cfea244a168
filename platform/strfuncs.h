// String, date and time functions of the platform's standard library, as
// script-level code uses them. Texts are byte strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/item.h"
#include "platform/runtime.h"

namespace plat {

int64_t LEN(std::string_view s);
// 1-based position of needle in haystack, 0 when absent (or needle empty).
int64_t AT(std::string_view needle, std::string_view haystack);
// Cut or filled with blanks on the right to n bytes (n < 0 gives "").
std::string PADR(std::string_view s, int64_t n);
// Leading blanks, tabs, line feeds and carriage returns, and trailing blanks.
std::string ALLTRIM(std::string_view s);
std::string LTRIM(std::string_view s);
std::string RTRIM(std::string_view s);
std::string UPPER(std::string_view s); // ASCII letters only
// EMPTY of a text: only blanks, tabs, line feeds and carriage returns.
bool EMPTY(std::string_view s);
// EMPTY of any value: NIL, .F., 0, the empty date, an empty text or array.
bool EMPTY(const Item& value);
// Number to text with the platform's default width and decimals: integers
// 10 wide, doubles with the value's decimals (SET DECIMALS when the value
// carries neither width nor decimals, as a computed one does) and a width
// of 10 + 1 + decimals unless the number carries its own width. The default
// width grows to show every digit; an own width that is too small gives
// that many asterisks. A non-number gives "".
std::string STR(const Item& number);
std::string STR(const Number& number);
// Date as YYYYMMDD; the empty date gives eight blanks.
std::string DTOS(Date d);
Date DATE();        // today, local time
std::string TIME(); // HH:MM:SS, local time, 24-hour
// The same two of one reading of the clock (localNow()), so that a date and
// a time shown together belong to the same moment.
Date DATE(const LocalTime& t);
std::string TIME(const LocalTime& t);

// The platform's non-exact string equality (SET EXACT off): true when right
// is empty or is the leading part of left. With settings().exact on, the
// two must be equal after trailing blanks are removed.
bool textEquals(std::string_view left, std::string_view right);

} // namespace plat
