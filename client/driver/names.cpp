// Names taken from table paths (see names.h).
#include "client/driver/names.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "client/common/strings.h"

namespace zen {
namespace {

// A colon separates components when a table, owner or order name is cut out. Tablespace levels use
// kLevelSeparators instead, so there a drive prefix stays inside its component until
// tablespaceBlock strips it.
constexpr std::string_view kAllSeparators = "/\\:";
constexpr std::string_view kLevelSeparators = "/\\";
constexpr std::string_view kCdxExtension = ".CDX";
constexpr std::string_view kIdxExtension = ".IDX";

std::string_view untilNul(std::string_view text) {
    const size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::string_view beforeBlank(std::string_view text) {
    const size_t blank = text.find(' ');
    return blank == std::string_view::npos ? text : text.substr(0, blank);
}

// A longer name is shortened without any sign to the caller, so two long names that share their
// first max characters become equal.
std::string cut(std::string_view text, size_t max) { return std::string(text.substr(0, max)); }

// The text after the last separator of the set (the whole text when none).
std::string_view lastComponent(std::string_view path, std::string_view separators) {
    const size_t at = path.find_last_of(separators);
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

} // namespace

// The separators are tried by kind, not by position: a backslash counts only when the path has no
// slash, and a colon only when it has neither. So "a/b\c.dbf" gives "b\c", whereas splitTableName
// would take "c".
std::string baseName(std::string_view path) {
    path = untilNul(path);
    size_t at = path.rfind('/');
    if (at == std::string_view::npos) at = path.rfind('\\');
    if (at == std::string_view::npos) at = path.rfind(':');
    std::string_view last = at == std::string_view::npos ? path : path.substr(at + 1);
    const size_t dot = last.find('.');
    if (dot != std::string_view::npos) last = last.substr(0, dot);
    return cut(last, kPathNameMax);
}

TableName splitTableName(std::string_view path, std::string_view tableExtension, bool ignorePath) {
    TableName out;
    path = untilNul(path);
    if (path.empty()) return out;
    const size_t sep = path.find_last_of(kAllSeparators);
    std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
    // The table name ends before its first blank, or before a '.' whose rest
    // is the table extension, whichever comes first.
    size_t end = last.find(' ');
    if (end == std::string_view::npos) end = last.size();
    // Each dot is tried in turn, because a name may hold dots of its own: with ".DBF", "a.b.dbf"
    // fails at the first dot and matches at the second, giving "a.b". The rest is compared to the
    // end of the component, not to the blank, so "sales.dbf old" keeps "sales.dbf".
    for (size_t dot = last.find('.'); dot != std::string_view::npos && dot < end; dot = last.find('.', dot + 1)) {
        if (asciiEqualNoCase(last.substr(dot), tableExtension)) {
            end = dot;
            break;
        }
    }
    const std::string_view table = last.substr(0, end);
    // A path ending in a separator, or a last component starting with a blank, has no table name.
    // Leaving here keeps the rule that an owner is not reported without a table.
    if (table.empty()) return out;
    out.table = cut(table, kPathNameMax);
    if (sep != std::string_view::npos && !ignorePath) {
        // The separator itself is left out, so the last component of dir is the one directly above
        // the table: "data/app/sales.dbf" gives the owner "app", and "c:sales.dbf" gives "c".
        const std::string_view dir = path.substr(0, sep);
        out.owner = cut(beforeBlank(lastComponent(dir, kAllSeparators)), kPathNameMax);
    }
    return out;
}

std::string orderNameFromPath(std::string_view path, std::string_view extension) {
    std::string_view last = lastComponent(untilNul(path), kAllSeparators);
    // Shortens last in place and tells whether it did, so that the caller can try a second suffix
    // only when the first was absent.
    auto dropSuffix = [&](std::string_view suffix) {
        if (suffix.empty() || last.size() < suffix.size()) return false;
        if (!asciiEqualNoCase(last.substr(last.size() - suffix.size()), suffix)) return false;
        last = last.substr(0, last.size() - suffix.size());
        return true;
    };
    // At most one suffix goes: with ".CDX", "ORD.IDX" becomes "ORD" but "A.IDX.CDX" becomes
    // "A.IDX". The suffix is dropped before the cut at a blank, so it is matched at the true end
    // of the component.
    if (!dropSuffix(extension) && asciiEqualNoCase(extension, kCdxExtension)) dropSuffix(kIdxExtension);
    return cut(beforeBlank(last), kOrderNameMax);
}

TablespaceBlock tablespaceBlock(std::string_view path, bool ignorePath, bool pathOpt1, bool pathOpt2) {
    TablespaceBlock out;
    if (ignorePath) return out;
    path = untilNul(path);
    // Levels from the table file upwards: 0 the table, 1 the owner, 2 the
    // first name, 3 the second. A colon ends a component: a level holding
    // one (a drive) has nothing above it.
    std::vector<std::string_view> levels;
    std::string_view rest = path;
    // Four levels are enough for both names. For "c:\data\app\own\sales.dbf" they are "sales.dbf",
    // "own", "app" and "data", so first is "app" and second is "data"; the drive is not looked at.
    for (int level = 0; level < 4; ++level) {
        const size_t sep = rest.find_last_of(kLevelSeparators);
        std::string_view component = sep == std::string_view::npos ? rest : rest.substr(sep + 1);
        const size_t colon = component.rfind(':');
        const bool drive = colon != std::string_view::npos;
        // With "d:app\own\sales.dbf" level 2 is "app" and the walk stops there, which leaves
        // second empty.
        if (drive) component = component.substr(colon + 1);
        levels.push_back(component);
        if (drive || sep == std::string_view::npos) break;
        rest = rest.substr(0, sep);
    }
    if (levels.size() > 2 && !pathOpt2) out.first = cut(beforeBlank(levels[2]), kPathNameMax);
    if (levels.size() > 3 && !pathOpt1) out.second = cut(beforeBlank(levels[3]), kPathNameMax);
    return out;
}

void copyBounded(char* destination, std::string_view source, size_t count, size_t limit) {
    if (!destination) return;
    // The smallest of the three bounds wins: count 20, limit 10 and "abc" copy 3 characters and
    // put the NUL at index 3. An empty source still terminates the destination.
    const size_t n = std::min({count, limit, untilNul(source).size()});
    if (n != 0) std::memcpy(destination, source.data(), n);
    destination[n] = '\0';
}

// The cut text is a prefix of the given one, so the index found is valid in the caller's text too.
size_t strRChr(std::string_view text, char c) { return untilNul(text).rfind(c); }

// Both parts are cut at their NULs before the size is computed, so the allocation fits exactly
// what is copied. The caller owns the result and frees it with delete[].
char* dupConcat(std::string_view text, std::string_view second) {
    text = untilNul(text);
    second = untilNul(second);
    char* out = new (std::nothrow) char[text.size() + second.size() + 1];
    if (!out) return nullptr;
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    if (!second.empty()) std::memcpy(out + text.size(), second.data(), second.size());
    out[text.size() + second.size()] = '\0';
    return out;
}

} // namespace zen
