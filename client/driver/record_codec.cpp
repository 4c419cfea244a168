// The record codec (see record_codec.h).
#include "client/driver/record_codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/session/wire_constants.h"

namespace zen {
namespace {

// Turns the column values of a work area into the row a request carries, and rows from the server
// back into column values. A row is a head, a map with one 4-bit code per column, then the values
// in map order, each padded to an even size. Going out, writeRecordBody rebuilds the request and
// has EncodeChanges append the changed columns. Coming in, DecodeRecord decodes the cached row but
// only notes where its texts lie; decodeCharValue fetches a text later, so currentRow must still
// hold that same row. DecodeChanges applies the columns found in a reply at once. The state flags
// of each column link these steps.
constexpr uint8_t kNibbleMask = 0x0F;
constexpr uint32_t kNibbleBits = 4;
constexpr uint32_t kColumnsPerWord = 4;
constexpr uint32_t kShortTextMax = 255;
// The two-byte form takes -32767 to 32766, one less than int16_t holds at either end; 32767
// already goes out as four bytes.
constexpr int32_t kShortIntMin = -32767;
constexpr int32_t kShortIntMax = 32766;
// For whole numbers these open bounds give the same range as the integer limits above, -32767 to
// 32766.
constexpr double kShortNumLow = -32768.0;  // exclusive
constexpr double kShortNumHigh = 32767.0;  // exclusive
constexpr uint32_t kDateDigits = 8;

// Turns an error answer of 0 into kActionBreak, because callers such as decodeCharValue use 0 for
// success.
uint16_t failed(uint16_t answer) { return answer == 0 ? plat::kActionBreak : answer; }

uint16_t raise(ZenWorkArea* area, uint16_t subcode, uint16_t operation, uint16_t detail) {
    return failed(raiseZenError(area, kSubsysZen, subcode, operation, detail));
}

// Answers kCodeEmpty for the single-byte encoding and for unknown ones; callers use that to tell
// that no wide code exists.
uint8_t wideCode(int16_t encoding) {
    switch (encoding) {
    case kEncUtf8: return kCodeUtf8;
    case kEncUtf16BE: return kCodeUtf16BE;
    case kEncUtf16LE: return kCodeUtf16LE;
    default: return kCodeEmpty;
    }
}

void setNibble(std::vector<uint16_t>& map, uint32_t i, uint8_t code) {
    const uint32_t shift = (i % kColumnsPerWord) * kNibbleBits;
    uint16_t& word = map[i / kColumnsPerWord];
    // The old four bits are cleared before the new code is put in, so the three neighbours in the
    // word keep theirs.
    word = static_cast<uint16_t>((word & ~(kNibbleMask << shift)) | ((code & kNibbleMask) << shift));
}

// The low 32 bits go first, then the high ones; readDouble relies on the same order.
bool writeDouble(RequestWriter& w, double d) {
    uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return w.u32(static_cast<uint32_t>(bits)) && w.u32(static_cast<uint32_t>(bits >> 32));
}

bool readDouble(ByteReader& r, double& d) {
    uint32_t low = 0, high = 0;
    if (!r.u32(low) || !r.u32(high)) return false;
    const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
    std::memcpy(&d, &bits, sizeof d);
    return true;
}

// Writes an integer value (integer and memo length); answers its code and
// adds its size.
uint8_t encodeInteger(RequestWriter& w, int32_t v, uint32_t& size) {
    // Zero writes nothing and leaves size as the caller set it; the code alone carries the value.
    if (v == 0) return kCodeEmpty;
    if (v >= kShortIntMin && v <= kShortIntMax) {
        w.i16(static_cast<int16_t>(v));
        size = 2;
        return kCodeShort;
    }
    w.i32(v);
    size = 4;
    return kCodeLong;
}

// Two digits as a number from 0 to 99; a pair with anything but digits counts as 0.
int digitsAt(const char* text, uint32_t at) {
    const char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
    return (a - '0') * 10 + (b - '0');
}

// "YYYYMMDD" from a packed date; false when a part is not two digits.
bool unpackDate(const uint8_t packed[kPackedDateSize], char out[kLenDate]) {
    // Only the century and the year within it carry the bias. With 20 and 24 left after taking it
    // off, followed by 2 and 9, the text becomes "20240209".
    const int parts[4] = {packed[0] - kPackedDateBias, packed[1] - kPackedDateBias, packed[2], packed[3]};
    for (int i = 0; i < 4; ++i) {
        // Checks only that each part has two digits, not that the day exists. Parts before a bad
        // one are already written to out, so the caller must not use out after false.
        if (parts[i] < 0 || parts[i] > 99) return false;
        out[2 * i] = static_cast<char>('0' + parts[i] / 10);
        out[2 * i + 1] = static_cast<char>('0' + parts[i] % 10);
    }
    out[kDateDigits] = '\0';
    return true;
}

// Pads the text with blanks up to the column length; from 0 blanks it whole, and from at or past
// the length changes nothing.
void fillBlanks(ZenColumn& c, size_t from) {
    if (c.value.text && from < c.len) std::memset(c.value.text + from, ' ', c.len - from);
}

// Reads the byte count of a text by its code: u8 for code 1, u16 for code
// 2, a non-negative i32 for codes 3 to 5. size gets the count's width.
bool readTextCount(ByteReader& r, uint8_t code, uint32_t& count, uint32_t& size) {
    if (code == kCodeShort) {
        uint8_t n = 0;
        size = 1;
        if (!r.u8(n)) return false;
        count = n;
    } else if (code == kCodeLong) {
        uint16_t n = 0;
        size = 2;
        if (!r.u16(n)) return false;
        count = n;
    } else {
        int32_t n = 0;
        size = 4;
        // A negative count is refused here, since the cast below would turn it into a huge one.
        if (!r.i32(n) || n < 0) return false;
        count = static_cast<uint32_t>(n);
    }
    return true;
}

// Reads a counted text of the wire into the column, cut to its length:
// codes 1 and 2 (single byte) are copied and translated, codes 3 to 5
// converted by the column's encoding. False when the reader fails.
bool readText(ZenWorkArea* area, ByteReader& r, ZenColumn& c, uint8_t code, uint32_t& size) {
    uint32_t count = 0;
    if (!readTextCount(r, code, count, size) || count > r.remaining()) return false;
    size += count;
    uint8_t* text = reinterpret_cast<uint8_t*>(c.value.text);
    size_t chars = 0;
    if (code == kCodeShort || code == kCodeLong) {
        // Single-byte text goes straight from the row into the column (what
        // does not fit the column is passed over): a column read is a copy,
        // with no buffer of its own.
        chars = text ? std::min<size_t>(count, c.len) : 0;
        if (!r.bytes(text, chars) || !r.skip(count - chars)) return false;
        if (!text) return true;
        svToClTransl(area, text, chars);
    } else {
        std::vector<uint8_t> wire(count);
        if (!r.bytes(wire.data(), count)) return false;
        if (!text) return true;
        chars = svToClCopyTransl(area, static_cast<uint16_t>(c.encoding), text, wire.data(), count, c.len);
    }
    fillBlanks(c, chars);
    return true;
}

// Skips a counted text, keeping its place and its count's width for the
// lazy decode.
bool skipText(ByteReader& r, ZenColumn& c, uint8_t code, uint32_t& size) {
    // The offset points at the count, not at the first character, because decodeCharValue reads
    // the count again. It is counted from the start of the row.
    c.rowOffset = static_cast<uint32_t>(r.offset());
    // The code itself is not kept, so this flag records the width of the count for single-byte
    // texts. The wide codes need no flag, as they follow from the column's encoding.
    if (code == kCodeShort) c.state &= static_cast<uint16_t>(~kColLongLength);
    if (code == kCodeLong) c.state |= kColLongLength;
    uint32_t count = 0;
    if (!readTextCount(r, code, count, size)) return false;
    size += count;
    return r.skip(count);
}

// Short means the reader ran out of bytes. Both callers treat Short and UnknownType alike, as a
// row that cannot be read.
enum class Fixed { Ok, Short, UnknownType };

// Decodes a value of a fixed-size type (both directions of decoding).
Fixed decodeFixed(ByteReader& r, ZenColumn& c, uint8_t code, uint32_t& size) {
    // size receives the bytes consumed, which the caller needs for the padding. The caller must
    // also have cleared kColBlank, as the cases here only ever set it.
    size = 0;
    switch (c.type) {
    case kTypeInteger:
    case kTypeMemo: {
        int32_t v = 0;
        if (code == kCodeShort) {
            int16_t s = 0;
            if (!r.i16(s)) return Fixed::Short;
            v = s;
            size = 2;
        } else if (code != kCodeEmpty) {
            if (!r.i32(v)) return Fixed::Short;
            size = 4;
        }
        // A memo has only its length in the row, so just memoLen is set. An empty code gives 0 as
        // a valid value, not a blank one.
        if (c.type == kTypeMemo) c.value.memoLen = static_cast<uint32_t>(v);
        else c.value.integer = v;
        c.state |= kColValid;
        return Fixed::Ok;
    }
    case kTypeDate: {
        // Unlike a number, an empty date has no value to show, so it becomes blank and not valid.
        // A date that cannot be unpacked ends the same way without failing the row.
        if (code == kCodeEmpty) {
            c.state |= kColBlank;
            c.state &= static_cast<uint16_t>(~kColValid);
            return Fixed::Ok;
        }
        uint8_t packed[kPackedDateSize];
        if (!r.bytes(packed, sizeof packed)) return Fixed::Short;
        size = kPackedDateSize;
        if (unpackDate(packed, c.value.date)) {
            c.state |= kColValid;
        } else {
            c.state |= kColBlank;
            c.state &= static_cast<uint16_t>(~kColValid);
        }
        return Fixed::Ok;
    }
    case kTypeNumeric: {
        double d = 0.0;
        // Here the long code means an eight-byte double, while for integers it means four bytes;
        // the other codes except empty carry a two-byte integer.
        if (code == kCodeLong) {
            if (!readDouble(r, d)) return Fixed::Short;
            size = 8;
        } else if (code != kCodeEmpty) {
            int16_t s = 0;
            if (!r.i16(s)) return Fixed::Short;
            d = s;
            size = 2;
        }
        c.value.number = d;
        c.state |= kColValid;
        return Fixed::Ok;
    }
    case kTypeLogical:
        if (code == kCodeEmpty) {
            c.state |= kColBlank;
            c.state &= static_cast<uint16_t>(~kColValid);
        } else {
            // The code is the value: short is true, another non-empty code is false. No bytes
            // follow, so size stays 0.
            c.value.logical = code == kCodeShort ? 1 : 0;
            c.state |= kColValid;
        }
        return Fixed::Ok;
    default: return Fixed::UnknownType;
    }
}

// Passes over the fill byte behind a value of odd size. A text of 4 characters with a one-byte
// count takes 5 bytes and is followed by one fill byte; one of 5 characters takes 6 and has none.
bool skipPad(ByteReader& r, uint32_t size) { return (size % 2) == 0 || r.skip(1); }

// The fields stand in wire order, and length counts the whole row including this head.
// DecodeChanges reads the map straight behind them, so together they must fill exactly
// kRowHeadSize bytes.
struct RowHead {
    int32_t recNo = 0;
    uint16_t count = 0;
    uint32_t length = 0;
    uint16_t flags = 0;
};

bool readHead(ByteReader& r, RowHead& h) {
    return r.i32(h.recNo) && r.u16(h.count) && r.u32(h.length) && r.u16(h.flags);
}

// A received row's value map. Read once per row of a scan: the words of
// a row of up to kInlineMapWords * 4 columns stay on the stack, wider rows
// go to the heap.
constexpr uint32_t kInlineMapWords = 64;
struct ReceivedMap {
    std::array<uint16_t, kInlineMapWords> inlineWords;
    std::vector<uint16_t> heapWords;
    const uint16_t* words = nullptr; // valueMapWords(count) words, once read
};

bool readMap(ByteReader& r, uint32_t count, ReceivedMap& map) {
    const uint32_t n = valueMapWords(count);
    uint16_t* words = map.inlineWords.data();
    if (n > kInlineMapWords) {
        map.heapWords.assign(n, 0);
        words = map.heapWords.data();
    }
    map.words = words;
    for (uint32_t k = 0; k < n; ++k) {
        if (!r.u16(words[k])) return false;
    }
    return true;
}

uint8_t nibble(const ReceivedMap& map, uint32_t i) {
    return static_cast<uint8_t>((map.words[i / kColumnsPerWord] >> ((i % kColumnsPerWord) * kNibbleBits)) &
                                kNibbleMask);
}

// The phantom record: the empty record after the last one.
void goPhantom(ZenWorkArea* area) {
    resetColumnStates(area);
    // With 10 records known, the phantom gets number 11.
    area->recNo = area->lastRecCount + 1;
    area->phantom = 1;
}

uint16_t replyStatus(const ZenWorkArea* area) {
    // Joins the two status bytes low byte first, from the kept head of the last reply.
    return static_cast<uint16_t>(area->lastReplyHead[kOffStatusFlags] | (area->lastReplyHead[kOffStatusFlags + 1] << 8));
}

} // namespace

// Trailing blanks do not count: "AB   " gives 2 and an all-blank text 0. Other column types and a
// missing buffer give 0 too.
size_t trimmedLength(const ZenColumn& column) {
    if (column.type != kTypeCharacter || !column.value.text) return 0;
    size_t n = column.len;
    while (n > 0 && column.value.text[n - 1] == ' ') --n;
    return n;
}

// --- Encoding ------------------------------------------------------------

uint32_t EncodeChanges(ZenWorkArea* area, RequestWriter& w) {
    // The key columns follow the active ones in activeList, so an index from activeCount on means
    // a key column. The answer is the length of the row, or 0 when none could be written.
    const uint32_t count = static_cast<uint32_t>(area->activeCount) + area->keyColumnCount;
    const uint32_t start = w.offset();
    std::vector<uint16_t> map(valueMapWords(count), 0);
    area->changedMemo = 0;
    // Reserves the head and the map as zeros. Both are filled in after the loop, when the codes
    // and the length are known.
    if (!w.zeros(kRowHeadSize + map.size() * 2)) return 0;
    if (!area->columns && count != 0) return 0;

    // Counts the changed columns met, to be compared with changedCount at the end.
    int32_t encoded = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ZenColumn& c = area->columns[area->activeList[i]];
        uint8_t code = kCodeNotSent;
        uint32_t size = 0;
        // When the server keeps the keys, key columns go out as not sent and do not enter the
        // count, even if marked as changed.
        const bool serverKey = i >= area->activeCount && (area->flags2 & kArea2ServerKeys) != 0;
        if (!serverKey && (c.state & kColChanged) != 0) {
            ++encoded;
            // A memo column keeps its mark: the row carries only its length, and changedMemo
            // counts such columns.
            if (c.type != kTypeMemo) c.state &= static_cast<uint16_t>(~kColChanged);
            if (c.state & kColBlank) {
                code = kCodeEmpty;
            } else {
                switch (c.type) {
                case kTypeCharacter: {
                    const size_t n = trimmedLength(c);
                    if (n == 0) {
                        code = kCodeEmpty;
                    } else if (c.encoding == kEncSingleByte) {
                        // Translates a copy, so the column keeps its text in the client's
                        // character set.
                        std::vector<uint8_t> bytes(c.value.text, c.value.text + n);
                        clToSvTransl(area, bytes.data(), n);
                        // 255 characters take a one-byte count and 256 bytes in all; 256
                        // characters take a two-byte count and 258 bytes.
                        if (n <= kShortTextMax) {
                            code = kCodeShort;
                            w.u8(static_cast<uint8_t>(n));
                            size = 1;
                        } else {
                            code = kCodeLong;
                            w.u16(static_cast<uint16_t>(n));
                            size = 2;
                        }
                        w.bytes(bytes.data(), n);
                        size += static_cast<uint32_t>(n);
                    } else if (wideCode(c.encoding) != kCodeEmpty) {
                        const size_t room = MaxChrSize(static_cast<uint16_t>(c.encoding)) * c.len;
                        std::vector<uint8_t> wire(room);
                        const size_t m =
                            clToSvCopyTransl(area, static_cast<uint16_t>(c.encoding), wire.data(),
                                             reinterpret_cast<const uint8_t*>(c.value.text), n, room);
                        code = wideCode(c.encoding);
                        // The count sent is the number of bytes after conversion, which can differ
                        // from the trimmed length n.
                        w.i32(static_cast<int32_t>(m));
                        w.bytes(wire.data(), m);
                        size = static_cast<uint32_t>(4 + m);
                    } else {
                        raise(area, kErrInvalidDatatype, msg::kOpEncodeChanges, msg::kDetUnexpectedUNICODEEncoding);
                        return 0;
                    }
                    break;
                }
                case kTypeInteger: code = encodeInteger(w, c.value.integer, size); break;
                case kTypeMemo:
                    ++area->changedMemo;
                    code = encodeInteger(w, static_cast<int32_t>(c.value.memoLen), size);
                    break;
                case kTypeLogical: code = c.value.logical ? kCodeShort : kCodeLong; break;
                case kTypeDate:
                    if (c.value.date[0] == ' ' || c.value.date[0] == '\0') {
                        code = kCodeEmpty;
                    } else {
                        code = kCodeShort;
                        // "20240209" is sent as 20 and 24, each plus the bias, then 2 and 9
                        // without it; unpackDate reverses this.
                        w.u8(static_cast<uint8_t>(digitsAt(c.value.date, 0) + kPackedDateBias));
                        w.u8(static_cast<uint8_t>(digitsAt(c.value.date, 2) + kPackedDateBias));
                        w.u8(static_cast<uint8_t>(digitsAt(c.value.date, 4)));
                        w.u8(static_cast<uint8_t>(digitsAt(c.value.date, 6)));
                        size = kPackedDateSize;
                    }
                    break;
                case kTypeNumeric: {
                    const double d = c.value.number;
                    const uint16_t dec = columnDecimals(area, area->activeList[i]);
                    // Zero needs no bytes, as decodeFixed turns an empty numeric back into 0.0.
                    if (d == 0.0) {
                        code = kCodeEmpty;
                    } else if (dec == 0 && d > kShortNumLow && d < kShortNumHigh) {
                        // Only columns without decimals get here: 32766 goes out in two bytes,
                        // 32767 as an eight-byte double. A column with decimals takes eight bytes
                        // for each value but zero.
                        code = kCodeShort;
                        w.i16(static_cast<int16_t>(d));
                        size = 2;
                    } else {
                        code = kCodeLong;
                        writeDouble(w, d);
                        size = 8;
                    }
                    break;
                }
                default: code = kCodeEmpty; break;
                }
            }
            // Keeps the next value at an even distance from the row start; skipPad expects this
            // byte.
            if (size % 2) w.u8(0);
        }
        setNibble(map, i, code);
    }

    const uint32_t length = w.offset() - start;
    // The map can be written only now, over the zeros reserved behind the head.
    for (size_t j = 0; j < map.size(); ++j) w.u16At(static_cast<uint32_t>(start + kRowHeadSize + 2 * j), map[j]);
    w.u32At(start + kRowOffRecNo, static_cast<uint32_t>(area->recNo));
    w.u16At(start + kRowOffCount, static_cast<uint16_t>(count));
    w.u32At(start + kRowOffLength, length);
    w.u16At(start + kRowOffFlags, area->deleted ? kRowDeleted : 0);
    // The results of the single writes in the loop are not looked at, so this one check stands for
    // them all.
    if (!w.ok()) return 0;
    // Each changed column must have been met once. A difference means that the marks and
    // changedCount disagree, and the row is refused.
    if (encoded != area->changedCount) {
        raise(area, kErrInternal, msg::kOpEncodeChanges, msg::kDetChFldsNotValid);
        return 0;
    }
    return length;
}

// Expects the header and paramSize bytes of parameters to be in the request buffer already.
// Answers the full length of the request, or 0 when it could not be written.
uint32_t writeRecordBody(ZenWorkArea* area, uint32_t paramSize) {
    CommBuffers& buffers = commBuffers();
    if (!buffers.request) return 0;
    const uint32_t start = kHeaderSize + paramSize;
    // The writer clears the header it starts behind: keep the request's
    // header and parameters, then write them back through the writer.
    std::vector<uint8_t> kept(start, 0);
    // Copies no more than the buffer holds; anything beyond it stays zero in the copy.
    std::memcpy(kept.data(), buffers.request.get(), std::min<uint32_t>(start, buffers.size));
    RequestWriter w(msg::kOpEncodeChanges, kHeaderSize);
    for (uint32_t at = 0; at < kHeaderSize; at += 2)
        w.u16At(at, static_cast<uint16_t>(kept[at] | (kept[at + 1] << 8)));
    w.bytes(kept.data() + kHeaderSize, paramSize);
    if (!w.ok()) return 0;

    // The key list comes before the row: the number of key columns, then the server's number for
    // each. Their entries stand behind the table's own columns in the array.
    w.i16(static_cast<int16_t>(area->keyColumnCount));
    for (uint16_t k = 0; k < area->keyColumnCount; ++k) w.u16(area->columns[area->tableColumns + k].serverKeyNo);
    const uint32_t rowStart = w.offset();
    const uint32_t rowLength = w.ok() ? EncodeChanges(area, w) : 0;
    if (rowLength == 0) {
        // Without a row, parameter A is 0 and the answer covers only the header and the
        // parameters, so the key list is left out.
        w.setParamA(0);
        return w.ok() ? start : 0;
    }
    uint16_t flags = area->deleted ? kRowDeleted : 0;
    if (area->appendPending) {
        flags |= kRowNew;
        // The pending append is used up once its row is built, so a later call writes the record
        // as an existing one. The record count grows with it, which also moves the phantom's
        // number.
        area->appendPending = 0;
        ++area->lastRecCount;
    }
    if (area->changedMemo != 0) flags |= kRowHasMemos;
    // Replaces the flags EncodeChanges wrote, which knew only about deletion.
    w.u16At(rowStart + kRowOffFlags, flags);
    w.setParamA(1);
    // Parameter B is the distance from the end of the header to the key list.
    w.setParamB(paramSize);
    return w.ok() ? w.offset() : 0;
}

// --- Decoding --------------------------------------------------------------

void DecodeRecord(ZenWorkArea* area) {
    const uint16_t status = replyStatus(area);
    const bool afterSeek = area->lastCacheOp == REQ_SEEK || area->lastCacheOp == REQ_ONE_SEEK;
    area->lastCacheOp = 0;
    if (area->rowsCached == 0 || !area->currentRow) {
        area->eof = (status & RSP_AT_END) != 0;
        area->bof = (status & RSP_AT_START) != 0;
        if (afterSeek) area->found = false;
        goPhantom(area);
        return;
    }
    if (afterSeek) area->found = (status & RSP_FOUND) != 0;

    ByteReader slot(area->currentRow, static_cast<size_t>(std::max(area->rowSize, 0)));
    RowHead head;
    if (!readHead(slot, head)) {
        resetColumnStates(area);
        raise(area, kErrInternal, msg::kOpDecodeRecord, msg::kDetReceivedRecordIsTooLarge);
        return;
    }
    area->eof = (head.flags & kRowEof) != 0;
    area->bof = (head.flags & kRowBof) != 0;
    if (head.flags & kRowMarker) {
        goPhantom(area);
        return;
    }
    resetColumnStates(area);
    area->deleted = (head.flags & kRowDeleted) ? 1 : 0;
    if (head.length > static_cast<uint32_t>(area->rowSize)) {
        raise(area, kErrInternal, msg::kOpDecodeRecord, msg::kDetReceivedRecordIsTooLarge);
        return;
    }
    area->recNo = head.recNo;
    area->phantom = 0;
    if (head.count != area->activeCount) {
        raise(area, kErrInternal, msg::kOpDecodeRecord, msg::kDetNRColsActCNum);
        return;
    }

    ByteReader r(area->currentRow, head.length);
    ReceivedMap map;
    if (!r.seek(kRowHeadSize) || !readMap(r, head.count, map)) {
        raise(area, kErrInternal, msg::kOpDecodeRecord, msg::kDetReceivedRecordIsTooLarge);
        return;
    }
    for (uint32_t i = 0; i < head.count; ++i) {
        ZenColumn& c = area->columns[area->activeList[i]];
        c.state &= static_cast<uint16_t>(~kColBlank);
        const uint8_t code = nibble(map, i);
        uint32_t size = 0;
        bool ok = true;
        if (c.type == kTypeCharacter) {
            if (code == kCodeEmpty) {
                c.state |= kColBlank;
            } else if (code > kCodeUtf16LE) {
                raise(area, kErrInvalidDatatype, msg::kOpDecodeCaRec, msg::kDetUnexpectedUNICODEEncoding);
                return;
            } else {
                ok = skipText(r, c, code, size);
            }
        } else {
            const Fixed f = decodeFixed(r, c, code, size);
            ok = f == Fixed::Ok;
        }
        if (!ok || !skipPad(r, size)) {
            raise(area, kErrInternal, msg::kOpDecodeRecord, msg::kDetReceivedRecordIsTooLarge);
            return;
        }
    }
}

// Finishes what DecodeRecord put off. Once kColValid is set, further calls return at once without
// touching the row.
uint16_t decodeCharValue(ZenWorkArea* area, ZenColumn& c) {
    if (c.type != kTypeCharacter || (c.state & kColValid)) return 0;
    if (c.state & kColBlank || !area->currentRow) {
        fillBlanks(c, 0);
        c.state |= kColValid;
        return 0;
    }
    if (c.encoding != kEncSingleByte && wideCode(c.encoding) == kCodeEmpty)
        return raise(area, kErrInvalidDatatype, msg::kOpGetValue, msg::kDetUnexpectedUNICODEEncoding);
    // The value lies within the current row as DecodeRecord measured it.
    ByteReader slot(area->currentRow, static_cast<size_t>(std::max(area->rowSize, 0)));
    RowHead head;
    // If the head cannot be read the length is 0, the read below fails and the column is filled
    // with blanks.
    const size_t length = readHead(slot, head) ? std::min<size_t>(head.length, slot.length()) : 0;
    ByteReader r(area->currentRow, length);
    // Works out the code again, since the map is not consulted: from kColLongLength for
    // single-byte texts, from the encoding for the others.
    const uint8_t code = c.encoding == kEncSingleByte ? ((c.state & kColLongLength) ? kCodeLong : kCodeShort)
                                                      : wideCode(c.encoding);
    uint32_t size = 0;
    // A text that cannot be read becomes blanks and raises no error; the column still counts as
    // valid.
    if (!r.seek(c.rowOffset) || !readText(area, r, c, code, size)) fillBlanks(c, 0);
    c.state |= kColValid;
    return 0;
}

void completeCurrentRow(ZenWorkArea* area) {
    if (!area->columns || !area->activeList || !area->currentRow || area->rowsCached == 0) return;
    // In batch-append mode the slots buffer appended rows: the current
    // record is the appended one, whose values are its own.
    if (area->flags1 & kAreaBatchAppend) return;
    for (uint16_t i = 0; i < area->activeCount; ++i) {
        ZenColumn& c = area->columns[area->activeList[i]];
        if (c.type != kTypeCharacter || (c.state & kColValid)) continue;
        // A value in an encoding the client does not know is left as it
        // is: every read of it raises the error, wherever the row stands.
        if (c.encoding != kEncSingleByte && wideCode(c.encoding) == kCodeEmpty) continue;
        decodeCharValue(area, c);
    }
}

void DecodeChanges(ZenWorkArea* area) {
    ByteReader r = replyReader();
    uint32_t resultB = 0;
    uint16_t resultC = 0;
    if (!r.u32At(kOffResultB, resultB) || !r.u16At(kOffResultC, resultC) || resultC == 0) return;

    const uint64_t rowStart = uint64_t{kHeaderSize} + resultB;
    RowHead head;
    if (rowStart > r.length() || !r.seek(static_cast<size_t>(rowStart)) || !readHead(r, head)) {
        raise(area, kErrInternal, msg::kOpDecodeChanges, msg::kDetReceivedRecordIsTooLarge);
        return;
    }
    area->deleted = (head.flags & kRowDeleted) ? 1 : 0;
    const uint64_t rowEnd = rowStart + head.length;
    if (head.length > static_cast<uint32_t>(area->rowSize) || rowEnd > r.length()) {
        raise(area, kErrInternal, msg::kOpDecodeChanges, msg::kDetReceivedRecordIsTooLarge);
        return;
    }
    if (head.count != area->activeCount) {
        raise(area, kErrInternal, msg::kOpDecodeChanges, msg::kDetNRColsActCNum);
        return;
    }
    ReceivedMap map;
    if (!readMap(r, head.count, map) || r.offset() > rowEnd) {
        raise(area, kErrInternal, msg::kOpDecodeChanges, msg::kDetReceivedRecordIsTooLarge);
        return;
    }
    for (uint32_t i = 0; i < head.count; ++i) {
        const uint8_t code = nibble(map, i);
        if (code == kCodeNotSent) continue;
        ZenColumn& c = area->columns[area->activeList[i]];
        c.state &= static_cast<uint16_t>(~kColBlank);
        uint32_t size = 0;
        bool ok = true;
        if (c.type == kTypeCharacter) {
            if (code == kCodeEmpty) {
                c.state |= kColBlank;
                c.state &= static_cast<uint16_t>(~kColValid);
            } else if (code > kCodeUtf16LE) {
                raise(area, kErrInvalidDatatype, msg::kOpDecodeChanges, msg::kDetUnexpectedUNICODEEncoding);
                return;
            } else {
                ok = readText(area, r, c, code, size);
                if (ok) c.state |= kColValid;
            }
        } else {
            if (c.type == kTypeMemo) freeMemoBuffer(area, c);
            ok = decodeFixed(r, c, code, size) == Fixed::Ok;
        }
        if (!ok || !skipPad(r, size) || r.offset() > rowEnd) {
            raise(area, kErrInternal, msg::kOpDecodeChanges, msg::kDetReceivedRecordIsTooLarge);
            return;
        }
        if (c.state & kColChanged) {
            c.state &= static_cast<uint16_t>(~kColChanged);
            --area->changedCount;
        }
    }
}

} // namespace zen
