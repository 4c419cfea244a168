// Names taken from table paths, and small text helpers of the driver.
//
// A path ends at its first NUL; a separator is a slash, a backslash or a
// colon. Results are cut to the widths of the fields they fill.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zen {

inline constexpr size_t kPathNameMax = 30;   // owner, table, tablespace names
inline constexpr size_t kOrderNameMax = 12;  // bag and order names from a path

// The last path component up to its first '.', at most 30 characters (the
// default alias of open and create).
std::string baseName(std::string_view path);

struct TableName {
    std::string owner;
    std::string table;
};
// Owner and table of a path. tableExtension is the driver's table
// extension (".DBF"), compared without regard to case; ignorePath empties
// the owner (ZenIgnPath).
TableName splitTableName(std::string_view path, std::string_view tableExtension, bool ignorePath);

// A bag or order name from a path: the last component without a final
// part equal to extension (or to ".IDX" when extension is ".CDX"), ended
// before a blank, at most 12 characters.
std::string orderNameFromPath(std::string_view path, std::string_view extension);

// The two tablespace names of a path: the directory component two levels
// above the table file, and the one above that; only slashes and
// backslashes separate these levels. ignorePath empties both; pathOpt2
// empties the first, pathOpt1 the second.
struct TablespaceBlock {
    std::string first;
    std::string second;
    // Both names with their NULs.
    size_t length() const { return first.size() + 1 + second.size() + 1; }
};
TablespaceBlock tablespaceBlock(std::string_view path, bool ignorePath, bool pathOpt1, bool pathOpt2);

// Copies at most min(count, limit) characters of source (stopping at a NUL)
// into destination and terminates it; destination has room for limit + 1.
void copyBounded(char* destination, std::string_view source, size_t count, size_t limit);
// The last occurrence of c in text, or npos.
size_t strRChr(std::string_view text, char c);
// A new heap text (new[]) holding text and then second; null on no memory.
char* dupConcat(std::string_view text, std::string_view second = {});

} // namespace zen
