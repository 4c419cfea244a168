// The local server's row wire form (see rowcodec.h).
#include "devserver/rowcodec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "client/session/wire_constants.h"

namespace devsrv {

namespace {

// Turns table rows into bytes for replies and turns written rows back into cell values, with memo
// contents converted alongside. Encoding reserves a zeroed head and value map, appends values
// column by column while setting each one's 4-bit code, and fills in the head last. Decoding
// checks the head and length first, then walks the same codes with one moving offset that must
// stay inside the row. Both directions must agree on codes, low-byte-first numbers and padding to
// even sizes, so a change to one side needs its match on the other. Failures come back as text,
// empty meaning success.
void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
// Grows the buffer first and then copies to the remembered offset, since resizing may move the
// storage and would make an earlier pointer stale.
void putText(Bytes& b, std::string_view text) {
    const size_t at = b.size();
    b.resize(at + text.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty())
        std::memcpy(b.data() + at, text.data(), text.size());
}
// Overwrites bytes that already exist, unlike put16, which appends; off + 1 must lie inside the
// buffer.
void set16(Bytes& b, size_t off, uint16_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}
void set32(Bytes& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[off + size_t(i)] = uint8_t(v >> (8 * i));
}

// UTF-8 (as stored) to UTF-16 code units; a byte that does not start a
// well-formed sequence stands for itself.
std::u16string toUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = uint8_t(s[i]);
        uint32_t cp = c;
        size_t n = 1;
        // The bounds test comes before the following bytes are read, so a sequence cut off by the
        // end of the text falls back to one unit per byte.
        if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size())
            cp = ((c & 0x1Fu) << 6) | (uint8_t(s[i + 1]) & 0x3Fu), n = 2;
        else if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size())
            cp = ((c & 0x0Fu) << 12) | ((uint8_t(s[i + 1]) & 0x3Fu) << 6) | (uint8_t(s[i + 2]) & 0x3Fu), n = 3;
        else if (c >= 0xF0 && i + 3 < s.size())
            cp = ((c & 0x07u) << 18) | ((uint8_t(s[i + 1]) & 0x3Fu) << 12) | ((uint8_t(s[i + 2]) & 0x3Fu) << 6) |
                 (uint8_t(s[i + 3]) & 0x3Fu),
            n = 4;
        i += n;
        if (cp >= 0x10000) {
            // Code points above 0xFFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600,
            // whose upper bits give 0xD83D and lower ten bits 0xDE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

// Picks the shortest form by the size of cp, six bits to each following byte: U+20AC becomes E2 82
// AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string fromUtf16(const uint8_t* p, size_t bytes, bool highFirst) {
    std::string out;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint32_t u = highFirst ? uint32_t((p[i] << 8) | p[i + 1]) : uint32_t((p[i + 1] << 8) | p[i]);
        // A high surrogate is joined only when a whole second unit remains and it is a low
        // surrogate; otherwise the unit is passed on alone and the next one is read normally.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes) {
            uint32_t l = highFirst ? uint32_t((p[i + 2] << 8) | p[i + 3]) : uint32_t((p[i + 3] << 8) | p[i + 2]);
            if (l >= 0xDC00 && l < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
                // Skips the low surrogate just used, on top of the loop's own step of 2.
                i += 2;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

// No decimals and at most 9 digits means at most 999999999, which fits 32 bits, so such columns
// travel as integers. The encoder, the decoder and unfitValue all choose by this test; they would
// misread each other's bytes if it differed between them.
bool isDoubleColumn(const ColumnDef& c) { return !(c.decimals == 0 && c.length <= 9); }

// The table's columns a row carries, in row order.
std::vector<size_t> columnsOf(const TableDef& table, const std::vector<size_t>& chosen) {
    if (!chosen.empty())
        return chosen;
    std::vector<size_t> all(table.columns.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    return all;
}

} // namespace

Bytes encodeRow(const TableDef& table, const RowData& row, uint16_t flags, uint16_t encoding,
                const std::vector<size_t>& chosen) {
    Bytes b;
    encodeRowInto(b, table, row, flags, encoding, chosen);
    return b;
}

// Positions in the row (i) index the value map, while listedAt turns them into table columns for
// the definitions and values. With columns 4 and 2 chosen, map entry 0 describes table column 4.
void encodeRowInto(Bytes& b, const TableDef& table, const RowData& row, uint16_t flags, uint16_t encoding,
                   const std::vector<size_t>& chosen) {
    // No choice: every column in field order (no list built per row).
    const size_t n = chosen.empty() ? table.columns.size() : chosen.size();
    auto listedAt = [&](size_t i) { return chosen.empty() ? i : chosen[i]; };
    // Four codes fit a 16-bit word, rounded up: 5 columns take 2 words, so the values start at
    // byte 16.
    const size_t mapWords = (n + 3) / 4;
    // The zero fill matters twice: columns never given a code read as empty, and setCode can only
    // add bits.
    b.assign(kRowHeadSize + 2 * mapWords, 0);
    // Call it at most once per column, because the code is ORed in and a second call would mix the
    // two. Column 5 lands in the word at byte 14, shifted up by 4 bits.
    auto setCode = [&](size_t i, uint8_t code) {
        const size_t at = kRowHeadSize + 2 * (i / 4);
        uint16_t word = uint16_t(b[at] | (b[at + 1] << 8));
        word = uint16_t(word | (code << ((i % 4) * 4)));
        set16(b, at, word);
    };
    // Zero is sent as the empty code with no bytes. 40000 is outside the short range, so it gets
    // the long code and the bytes 40 9C 00 00.
    auto integerValue = [&](size_t i, int64_t v) {
        if (v == 0)
            return;
        if (v >= -32767 && v <= 32766) {
            setCode(i, kCodeShort);
            put16(b, uint16_t(int16_t(v)));
        } else {
            setCode(i, kCodeLong);
            put32(b, uint32_t(int32_t(v)));
        }
    };
    for (size_t i = 0; i < n; ++i) {
        const size_t listed = listedAt(i);
        if (listed >= table.columns.size() || listed >= row.values.size())
            continue; // sent as empty
        const ColumnDef& c = table.columns[listed];
        const CellValue& v = row.values[listed];
        switch (c.kind) {
        case 'C': {
            // Trailing blanks are not sent, and a text of blanks alone becomes the empty code.
            std::string_view text = v.text;
            while (!text.empty() && text.back() == ' ')
                text.remove_suffix(1);
            if (text.empty())
                break;
            if (encoding == 2 || encoding == 3) {
                const std::u16string wide = toUtf16(std::string(text));
                setCode(i, encoding == 2 ? kCodeUtf16High : kCodeUtf16Low);
                // The length counts bytes, not units: three UTF-16 units are announced as 6.
                put32(b, uint32_t(wide.size() * 2));
                for (char16_t u : wide) {
                    if (encoding == 2) {
                        b.push_back(uint8_t(u >> 8));
                        b.push_back(uint8_t(u));
                    } else {
                        put16(b, uint16_t(u));
                    }
                }
            } else if (encoding == 4) {
                setCode(i, kCodeUtf8);
                put32(b, uint32_t(text.size()));
                putText(b, text);
            } else if (text.size() <= 255) {
                setCode(i, kCodeShort);
                b.push_back(uint8_t(text.size()));
                putText(b, text);
            } else {
                setCode(i, kCodeLong);
                put16(b, uint16_t(text.size()));
                putText(b, text);
            }
            break;
        }
        case 'M':
        case 'B':
            // The length is that of the converted memo, not the stored one: a stored "abc" counts
            // 3 bytes, but 6 under a UTF-16 encoding. Going through memoToWire keeps it equal to
            // the content that function produces.
            integerValue(i, int64_t(memoToWire(c, v, encoding).size()));
            break;
        case 'L':
            // The code alone carries the value and no bytes follow; false has its own code,
            // distinct from empty.
            setCode(i, v.number != 0 ? kCodeShort : kCodeLong);
            break;
        case 'D': {
            // A date not stored as eight digits' worth of text is sent as empty. "20240315" goes
            // as four bytes: 20 and 24, each with the bias added, then 3 and 15.
            if (v.text.size() != 8)
                break;
            const int century = std::atoi(v.text.substr(0, 2).c_str());
            const int year = std::atoi(v.text.substr(2, 2).c_str());
            setCode(i, kCodeShort);
            b.push_back(uint8_t(century + zen::kPackedDateBias));
            b.push_back(uint8_t(year + zen::kPackedDateBias));
            b.push_back(uint8_t(std::atoi(v.text.substr(4, 2).c_str())));
            b.push_back(uint8_t(std::atoi(v.text.substr(6, 2).c_str())));
            break;
        }
        case 'N':
            if (!isDoubleColumn(c)) {
                // An integer column's values go as 32 bits: one that does
                // not fit (written by SQL) is held at the nearest end,
                // never wrapped into another number.
                const double held = std::clamp(v.number, double(INT32_MIN), double(INT32_MAX));
                // NaN is replaced by 0 first, because llround has no defined result for it.
                integerValue(i, int64_t(std::llround(std::isnan(held) ? 0.0 : held)));
            } else if (v.number != 0) {
                // Whole numbers in the 16-bit range take 2 bytes; others take the 8 bytes of the
                // double, low byte first. So 5 is sent short, while 2.5 and 40000 are sent long.
                if (v.number == std::trunc(v.number) && v.number > -32768.0 && v.number < 32767.0) {
                    setCode(i, kCodeShort);
                    put16(b, uint16_t(int16_t(v.number)));
                } else {
                    setCode(i, kCodeLong);
                    uint64_t bits = 0;
                    std::memcpy(&bits, &v.number, sizeof bits);
                    put32(b, uint32_t(bits));
                    put32(b, uint32_t(bits >> 32));
                }
            }
            break;
        default:
            break;
        }
        // Head and map are even in size, so an odd total means this value was odd. "AB" with its
        // one length byte takes 3 bytes and gets one zero, which its length does not count.
        if (b.size() % 2)
            b.push_back(0);
    }
    // The head is written last because the row length is known only once all values and padding
    // are in.
    set32(b, 0, uint32_t(int32_t(row.recno)));
    set16(b, 4, uint16_t(n));
    set32(b, 6, uint32_t(b.size()));
    set16(b, 10, uint16_t(flags | (row.deleted ? kRowDeleted : 0)));
}

// Reports the first numeric column that does not fit and looks no further. Columns the encoder
// would send as empty for lack of a definition or value are passed over here too.
std::string unfitValue(const TableDef& table, const RowData& row, const std::vector<size_t>& chosen) {
    for (size_t index : columnsOf(table, chosen)) {
        if (index >= table.columns.size() || index >= row.values.size())
            continue;
        const ColumnDef& c = table.columns[index];
        const double v = row.values[index].number;
        if (c.kind != 'N')
            continue;
        char text[512];
        // With at most 64 decimals, even the largest double (309 digits before the point) fits the
        // 512-byte buffer.
        const int decimals = std::clamp(c.decimals, 0, 64);
        const int length = std::isfinite(v) ? std::snprintf(text, sizeof text, "%.*f", decimals, v) : -1;
        // The printed text is measured, so sign, point and rounding count. With length 5 and
        // decimals 2, 99.99 fits, but 99.999 prints as 100.00 and does not. Infinity and NaN
        // arrive as -1 and never fit.
        const bool fits = length >= 0 && size_t(length) < sizeof text && length <= c.length &&
                          (isDoubleColumn(c) || v == std::trunc(v));
        if (fits)
            continue;
        // The shortest of the usual forms that reads back as the value.
        char shown[64];
        std::snprintf(shown, sizeof shown, "%.15g", v);
        if (std::strtod(shown, nullptr) != v)
            std::snprintf(shown, sizeof shown, "%.17g", v);
        return "record " + std::to_string(row.recno) + " of table " + table.name + ": column " + c.name +
               " holds " + shown + ", which does not fit its length " + std::to_string(c.length) +
               " and decimals " + std::to_string(c.decimals) + ": the record cannot be sent as it is stored";
    }
    return {};
}

// Only text memos under encodings 2 and 3 are converted; unlike character columns, trailing blanks
// are kept.
Bytes memoToWire(const ColumnDef& column, const CellValue& value, uint16_t encoding) {
    const std::string& stored = value.text;
    if (column.kind != 'M' || (encoding != 2 && encoding != 3))
        return Bytes(stored.begin(), stored.end());
    Bytes out;
    for (char16_t u : toUtf16(stored)) {
        const auto high = uint8_t(u >> 8), low = uint8_t(u);
        out.push_back(encoding == 2 ? high : low);
        out.push_back(encoding == 2 ? low : high);
    }
    return out;
}

std::string memoFromWire(const ColumnDef& column, const Bytes& wire, uint16_t encoding) {
    if (column.kind != 'M' || (encoding != 2 && encoding != 3))
        return std::string(wire.begin(), wire.end());
    return fromUtf16(wire.data(), wire.size(), encoding == 2);
}

// The head is read into out before the checks are done, and values are filled as they are decoded,
// so out is meaningful only when the returned text is empty.
std::string decodeRow(const FrameReader& in, size_t off, const TableDef& table,
                      const std::vector<const ColumnDef*>& keyColumns, WrittenRow& out,
                      const std::vector<size_t>& chosen) {
    const std::vector<size_t> listed = columnsOf(table, chosen);
    uint16_t count = 0;
    int32_t length = 0;
    if (!in.i32le(off, out.recno) || !in.u16le(off + 4, count) || !in.i32le(off + 6, length) ||
        !in.u16le(off + 10, out.flags))
        return "the row head is cut short";
    const size_t n = listed.size();
    const size_t t = table.columns.size();
    if (count != n + keyColumns.size())
        return "the row has " + std::to_string(count) + " columns, not " + std::to_string(n + keyColumns.size());
    // Taking the smaller of off and the frame size keeps the subtraction from wrapping when off
    // lies past the end.
    if (length < int32_t(kRowHeadSize) || size_t(length) > in.size() - std::min(in.size(), off))
        return "the row length " + std::to_string(length) + " does not fit the message";
    const size_t end = off + size_t(length);
    size_t at = off + kRowHeadSize + 2 * ((size_t(count) + 3) / 4);
    if (at > end)
        return "the value map is cut short";
    // Every slot starts as not sent; only columns decoded below receive a value.
    out.values.assign(t + keyColumns.size(), std::nullopt);
    // The first test guards the second, since end - at would wrap to a huge number if at were past
    // end.
    auto need = [&](size_t len) { return at <= end && len <= end - at; };
    for (size_t i = 0; i < count; ++i) {
        uint16_t word = 0;
        in.u16le(off + kRowHeadSize + 2 * (i / 4), word);
        const uint8_t code = uint8_t((word >> ((i % 4) * 4)) & 0xF);
        // Not sent differs from empty: this leaves the slot without a value, whereas the empty
        // code stores a blank or zero.
        if (code == kCodeNotSent)
            continue;
        if (i >= n && !keyColumns[i - n])
            return "key column " + std::to_string(i - n + 1) + " is sent: the server keeps that key";
        if (i < n && listed[i] >= t)
            return "column " + std::to_string(listed[i] + 1) + " is no column of the table";
        // Where the value goes: a table column at its place, a key column
        // behind all the table's columns.
        const size_t slot = i < n ? listed[i] : t + (i - n);
        const ColumnDef& c = i < n ? table.columns[listed[i]] : *keyColumns[i - n];
        CellValue v;
        size_t size = 0;
        // Sets size to the bytes used but leaves the offset alone; the caller advances it, padding
        // included.
        auto readInteger = [&](int64_t& value) -> bool {
            if (code == kCodeEmpty) {
                value = 0;
                return true;
            }
            if (code == kCodeShort) {
                int16_t s = 0;
                size = 2;
                if (!need(2) || !in.i16le(at, s))
                    return false;
                value = s;
                return true;
            }
            int32_t l = 0;
            size = 4;
            if (code != kCodeLong || !need(4) || !in.i32le(at, l))
                return false;
            value = l;
            return true;
        };
        const std::string bad = "column " + c.name + ": bad value (code " + std::to_string(code) + ")";
        switch (c.kind) {
        case 'C': {
            size_t len = 0, head = 0;
            if (code == kCodeEmpty)
                break;
            if (code == kCodeShort) {
                uint8_t l8 = 0;
                if (!need(1) || !in.u8(at, l8))
                    return bad;
                len = l8, head = 1;
            } else if (code == kCodeLong) {
                uint16_t l16 = 0;
                if (!need(2) || !in.u16le(at, l16))
                    return bad;
                len = l16, head = 2;
            } else if (code >= kCodeUtf8 && code <= kCodeUtf16Low) {
                // One range test covers the UTF-8 and both UTF-16 codes, so their numbers must
                // stay adjacent.
                int32_t l32 = 0;
                if (!need(4) || !in.i32le(at, l32) || l32 < 0)
                    return bad;
                len = size_t(l32), head = 4;
            } else {
                return bad;
            }
            size = head + len;
            // Checked before the string is allocated, so a length larger than the row is refused
            // without reserving memory for it.
            if (!need(size))
                return bad;
            std::string raw(len, '\0');
            in.bytes(at + head, len, reinterpret_cast<uint8_t*>(raw.data()));
            if (code == kCodeUtf16High || code == kCodeUtf16Low)
                raw = fromUtf16(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), code == kCodeUtf16High);
            // Blanks go before the length check, so "abc" padded to 20 characters is accepted by a
            // column of length 10.
            while (!raw.empty() && raw.back() == ' ')
                raw.pop_back();
            if (raw.size() > size_t(c.length))
                return "column " + c.name + ": text longer than " + std::to_string(c.length);
            v.text = std::move(raw);
            break;
        }
        case 'M':
        case 'B': {
            // Only the length travels here; the memo text itself is not
            // changed by a record write.
            int64_t len = 0;
            if (!readInteger(len))
                return bad;
            // Steps over the length and skips the store at the loop's end, so a memo column stays
            // marked as not sent.
            at += size + (size % 2);
            continue;
        }
        case 'L':
            // Empty and the long code both read as false.
            if (code > kCodeLong)
                return bad;
            v.number = code == kCodeShort ? 1 : 0;
            break;
        case 'D': {
            if (code == kCodeEmpty)
                break;
            uint8_t d[4] = {};
            size = 4;
            // The lower bounds also ensure that removing the bias below cannot give a negative
            // century or year.
            if (code != kCodeShort || !need(4) || !in.bytes(at, 4, d) || d[0] < zen::kPackedDateBias ||
                d[1] < zen::kPackedDateBias || d[1] >= zen::kPackedDateBias + 100 || d[2] < 1 || d[2] > 12 ||
                d[3] < 1 || d[3] > 31)
                return bad;
            char text[16];
            std::snprintf(text, sizeof text, "%02d%02d%02d%02d", d[0] - zen::kPackedDateBias,
                          d[1] - zen::kPackedDateBias, int(d[2]), int(d[3]));
            v.text = text;
            break;
        }
        case 'N':
            if (!isDoubleColumn(c)) {
                int64_t value = 0;
                if (!readInteger(value))
                    return bad;
                v.number = double(value);
            } else if (code == kCodeEmpty) {
                v.number = 0;
            } else if (code == kCodeShort) {
                int16_t s = 0;
                size = 2;
                if (!need(2) || !in.i16le(at, s))
                    return bad;
                v.number = s;
            } else if (code == kCodeLong) {
                uint8_t raw[8] = {};
                size = 8;
                if (!need(8) || !in.bytes(at, 8, raw))
                    return bad;
                uint64_t bits = 0;
                // Starts from the last byte, the highest, which rebuilds the value whatever the
                // machine's own byte order.
                for (int k = 7; k >= 0; --k)
                    bits = (bits << 8) | raw[k];
                std::memcpy(&v.number, &bits, sizeof bits);
                if (!std::isfinite(v.number))
                    return bad;
            } else {
                return bad;
            }
            break;
        default:
            return bad;
        }
        at += size + (size % 2);
        // The value itself was checked, but the padding byte of an odd-sized one may still fall
        // outside the row.
        if (at > end)
            return bad;
        out.values[slot] = std::move(v);
    }
    return {};
}

} // namespace devsrv
