// ASCII-only case-insensitive comparisons for names.
//
// Only the small letters a to z fold to A to Z; every other byte, 128 to 255
// included, compares unchanged, as a signed byte (so an accented small
// letter never equals its capital).
#pragma once

#include <string>
#include <string_view>

namespace zen {

constexpr char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds a to z in place; null gives null.
char* strUpper(char* text);
void strUpper(std::string& text);

// -1, 0 or 1: over the length of the first; the first difference decides;
// when the first ends, 0 if the second ends too, else -1.
int strICmp(std::string_view first, std::string_view second);

// 0 when equal over the length of the shorter and the rest of the longer is
// blanks; non-zero otherwise (its sign has no meaning).
int strICmpPad(std::string_view a, std::string_view b);

// Same length and equal ignoring the case of ASCII letters.
bool asciiEqualNoCase(std::string_view a, std::string_view b);

} // namespace zen
