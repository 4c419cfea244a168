// ASCII-only case-insensitive comparisons.
#include "client/common/strings.h"

namespace zen {
namespace {
// Folds and compares names byte by byte, where the two ordering functions widen each folded byte
// through signedByte, so bytes of 128 and above sort before ASCII: 0xE9 counts as -23, below "A"
// at 65.
int signedByte(char c) { return static_cast<signed char>(c); }
} // namespace

char* strUpper(char* text) {
    if (!text) return nullptr;
    for (char* p = text; *p; ++p) *p = asciiUpper(*p);
    return text;
}

void strUpper(std::string& text) {
    for (char& c : text) c = asciiUpper(c);
}

int strICmp(std::string_view first, std::string_view second) {
    for (size_t i = 0; i < first.size(); ++i) {
        const int a = signedByte(asciiUpper(first[i]));
        // Past its end the second text counts as 0, so "ABC" against "AB" gives 1.
        const int b = i < second.size() ? signedByte(asciiUpper(second[i])) : 0;
        if (a != b) return a < b ? -1 : 1;
    }
    return second.size() == first.size() ? 0 : -1;
}

int strICmpPad(std::string_view a, std::string_view b) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const int x = signedByte(asciiUpper(a[i]));
        const int y = signedByte(asciiUpper(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // At equal lengths this is empty. "AB" and "ab  " match, "AB" and "AB C" do not.
    const std::string_view rest = a.size() > b.size() ? a.substr(common) : b.substr(common);
    for (char c : rest)
        if (c != ' ') return a.size() > b.size() ? 1 : -1;
    return 0;
}

bool asciiEqualNoCase(std::string_view a, std::string_view b) {
    // Equal sizes also keep b[i] in range below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
    return true;
}

} // namespace zen
