// The record codec: golden rows for each column type, the write body, round
// trips through the row cache, and the bounded reads refusing short or
// lying rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/common/encoding.h"
#include "client/common/errors.h"
#include "client/driver/record_codec.h"
#include "client/driver/type_maps.h"
#include "tests/client/driver/driver_fixture.h"

namespace {

using drvtest::field;
using zen::ZenColumn;
using zen::ZenWorkArea;
using Bytes = std::vector<uint8_t>;

// Stores the low byte first whatever the host's byte order, so 0x1234 becomes 34 12. The expected
// rows are built from these writers and not from the codec's own, which keeps both sides of a
// comparison independent.
void le16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first and the casts drop the upper bits: 70000 (0x00011170) becomes 70 11 01
// 00.
void le32(Bytes& b, uint32_t v) {
    le16(b, static_cast<uint16_t>(v));
    le16(b, static_cast<uint16_t>(v >> 16));
}
// Copies the bit pattern instead of converting the number, then writes it low half first. 5.0 has
// the pattern 0x4014000000000000 and becomes six zero bytes, then 14 40.
void leDouble(Bytes& b, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    le32(b, static_cast<uint32_t>(bits));
    le32(b, static_cast<uint32_t>(bits >> 32));
}

// A row in the wire form: codes of the columns, then their value bytes.
Bytes row(int32_t recNo, const std::vector<uint8_t>& codes, const Bytes& values, uint16_t flags = 0,
          int64_t lengthOverride = -1) {
    // The fixed head takes 12 bytes: record number at 0, column count at 4, length at 6, flags at
    // 10. The value map starts at 12 and the values follow it. Nothing is padded here, so values
    // must already carry their own pad bytes.
    Bytes b;
    le32(b, static_cast<uint32_t>(recNo));
    le16(b, static_cast<uint16_t>(codes.size()));
    // Holds the place of the length, which is known only once the map and the values are in.
    le32(b, 0);
    le16(b, flags);
    // Rounds up to whole words of four nibbles: 4 columns take one word, 5 take two, none take no
    // word at all.
    std::vector<uint16_t> map((codes.size() + 3) / 4, 0);
    // Column i owns nibble i % 4 of word i / 4, counted from the low end, so the codes 15, 15, 1
    // give 0x01FF. A code above 15 would spill into its neighbour.
    for (size_t i = 0; i < codes.size(); ++i) map[i / 4] |= static_cast<uint16_t>(codes[i] << ((i % 4) * 4));
    for (uint16_t w : map) le16(b, w);
    b.insert(b.end(), values.begin(), values.end());
    // A negative override means the true size. Any other value is stated as it is while the bytes
    // stay the same, which is how the refusal tests make a row lie about its length.
    const uint32_t length = lengthOverride >= 0 ? static_cast<uint32_t>(lengthOverride) : static_cast<uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[6 + i] = static_cast<uint8_t>(length >> (8 * i));
    return b;
}

// Drives the codec without a server: the helpers read the request buffer that the encoder fills,
// and place rows in the row cache or the reply buffer where the two decoders look for them.
class CodecTest : public drvtest::DriverFixture {
protected:
    // Returns an area whose active columns are built and whose record number is 7, the number the
    // expected rows of the encoding tests carry. A test that adds a key column afterwards has to
    // build the active columns again.
    ZenWorkArea* laidOut(std::vector<plat::FieldInfo> fields, std::vector<zen::ColumnRecord> records = {}) {
        ZenWorkArea* a = areaWith(std::move(fields), std::move(records));
        EXPECT_EQ(lastStatus, 0);
        zen::buildActiveColumns(a);
        a->recNo = 7;
        return a;
    }

    // Flag and count must move together, because the encoder refuses a row whose changedCount
    // differs from the number of changed columns it finds. Calling this twice for one column
    // without a reset counts it twice.
    static void change(ZenWorkArea* a, ZenColumn& c) {
        c.state |= zen::kColChanged | zen::kColValid;
        c.state &= static_cast<uint16_t>(~zen::kColBlank);
        ++a->changedCount;
    }
    // Fills the column with blanks to its full length first, as texts have no terminator here; a
    // longer text is cut to the column.
    static void setText(ZenWorkArea* a, ZenColumn& c, const std::string& text) {
        std::memset(c.value.text, ' ', c.len);
        std::memcpy(c.value.text, text.data(), std::min<size_t>(text.size(), c.len));
        change(a, c);
    }

    // The request header takes 22 bytes, with the two 32-bit parameters at 12 and 16. Only their
    // low halves are read, which is enough for the small values checked here.
    uint16_t paramA() const { return u16At(12); }
    uint16_t paramB() const { return u16At(16); }
    uint16_t u16At(size_t at) const {
        const uint8_t* r = zen::commBuffers().request.get();
        return static_cast<uint16_t>(r[at] | (r[at + 1] << 8));
    }
    // Encodes the current record behind no parameters; the row's bytes.
    Bytes encoded(ZenWorkArea* a) {
        // The total counts from the start of the request, header included, and the 0 says that no
        // parameter bytes stand before the body.
        const uint32_t total = zen::writeRecordBody(a, 0);
        // The row stands behind the 22-byte header, a two-byte count of key columns and two bytes
        // for each key column's number. With one key column it starts at 26.
        const uint32_t rowAt = 22 + 2 + 2u * a->keyColumnCount;
        // A refused row leaves only the header, total 22, so the result is empty instead of a
        // range that runs backwards.
        if (total <= rowAt) return {};
        const uint8_t* r = zen::commBuffers().request.get();
        return Bytes(r + rowAt, r + total);
    }

    // Places a row in cache slot 0 as the current row.
    void cache(ZenWorkArea* a, const Bytes& r, uint16_t status = zen::RSP_OK, int16_t lastOp = 0) {
        // Clears what an earlier, longer row left in the slot, so a test that caches several rows
        // in turn cannot pass or fail on old bytes.
        std::memset(a->rowPointers[0], 0, static_cast<size_t>(a->rowSize));
        // A row can be longer than the slot, so the copy stops at rowSize.
        std::memcpy(a->rowPointers[0], r.data(), std::min<size_t>(r.size(), static_cast<size_t>(a->rowSize)));
        a->rowsCached = 1;
        a->currentRow = a->rowPointers[0];
        // The status goes into bytes 10 and 11 of the kept reply head, low byte first. Together
        // with lastCacheOp it lets a test stage the outcome of a seek.
        a->lastReplyHead[10] = static_cast<uint8_t>(status);
        a->lastReplyHead[11] = static_cast<uint8_t>(status >> 8);
        a->lastCacheOp = lastOp;
    }

    // Puts a write reply with a row in the reply buffer.
    void reply(const Bytes& r, uint16_t rows = 1, uint32_t rowOffset = 4) {
        // Builds the 22-byte reply header by hand: status at 10, row offset at 16, row count at
        // 20. The offset counts from the end of the header, so the default of 4 puts the row at
        // byte 26.
        Bytes b(22, 0);
        b[10] = zen::RSP_OK;
        for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<uint8_t>(rowOffset >> (8 * i));
        b[20] = static_cast<uint8_t>(rows);
        b.resize(22 + rowOffset, 0);
        b.insert(b.end(), r.begin(), r.end());
        // The buffer has to be large enough before the copy. A failed assertion leaves only this
        // helper, not the test that called it.
        ASSERT_EQ(zen::comBuffEnsure(static_cast<uint32_t>(b.size()), 0), 0);
        std::memcpy(zen::commBuffers().reply.get(), b.data(), b.size());
        // The received length is kept apart from the buffer's capacity. The decoder measures rows
        // against it, so a test can lower it afterwards to cut a reply short.
        zen::commBuffers().replyLength = static_cast<uint32_t>(b.size());
    }

    // Expects exactly one error and then empties the list, so a test can check several refusals in
    // a row. If the count is wrong it returns before the clearing, and the next check in that test
    // fails too.
    void expectError(uint16_t subcode, const char* operation, const char* detail) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]->subsystem, "ZENCDX");
        EXPECT_EQ(errors[0]->subCode, subcode);
        EXPECT_EQ(errors[0]->operation, operation);
        EXPECT_NE(errors[0]->description.find(std::string("(") + detail + ")"), std::string::npos)
            << errors[0]->description;
        EXPECT_FALSE(errors[0]->canRetry || errors[0]->canSubstitute || errors[0]->canDefault);
        errors.clear();
    }
};

// --- Golden rows ---------------------------------------------------------------

struct Golden {
    // Becomes the name of the test case, so it must be unique and a valid identifier. The names
    // BlankLogical and Unchanged also select extra state in the test body, so renaming either
    // changes what is tested.
    const char* name;
    plat::FieldInfo field;
    uint16_t encoding; // of the server record
    // Writes only the value; the test sets the state flags and the count afterwards. A lambda
    // without captures converts to this plain function pointer.
    void (*put)(ZenWorkArea*, ZenColumn&);
    // The nibble expected in the value map; some codes carry the whole value, so the value bytes
    // may be empty.
    uint8_t code;
    Bytes value;
};

void putInt(ZenColumn& c, int32_t v) { c.value.integer = v; }
// Takes ints so that hex constants and characters can stand in one list; each is cut to its low
// byte.
Bytes bytesOf(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}
Bytes withDouble(double d) {
    Bytes b;
    leDouble(b, d);
    return b;
}

class GoldenRows : public CodecTest, public ::testing::WithParamInterface<Golden> {};

// Encodes one changed column, compares the row byte for byte, then feeds the same bytes to
// DecodeRecord and expects the value back. An error in one direction therefore cannot hide behind
// the same error in the other.
TEST_P(GoldenRows, EncodeThenDecodeBack) {
    const Golden& g = GetParam();
    ZenWorkArea* a = laidOut({g.field}, {drvtest::record(zen::rddExtendType(g.field), g.field.len, g.encoding)});
    ZenColumn& c = a->columns[0];
    g.put(a, c);
    ++a->changedCount;
    c.state |= zen::kColChanged | zen::kColValid;
    c.state &= static_cast<uint16_t>(~zen::kColBlank);
    // The lines above cleared the blank flag, so it is set again here. A blank logical needs it,
    // since its value alone could only say true or false.
    if (std::string(g.name) == "BlankLogical") c.state |= zen::kColBlank;
    // Flag and count are taken back together; with only one of them reset the encoder would refuse
    // the row instead of sending code 15.
    if (std::string(g.name) == "Unchanged") {
        c.state &= static_cast<uint16_t>(~zen::kColChanged);
        a->changedCount = 0;
    }

    const Bytes got = encoded(a);
    // A memo column also sets a flag in the row's head, so the expected flags depend on the column
    // type.
    EXPECT_EQ(got, row(7, {g.code}, g.value, c.type == zen::kTypeMemo ? zen::kRowHasMemos : 0)) << g.name;
    EXPECT_TRUE(errors.empty());
    // Parameter A is 1 when a row follows and 0 when the row was refused.
    EXPECT_EQ(paramA(), 1);
    // Odd texts are padded, so the row length stays even.
    EXPECT_EQ(got.size() % 2, 0u);
    EXPECT_EQ((c.state & zen::kColChanged) != 0, c.type == zen::kTypeMemo) << "memos stay changed";

    if (g.code == zen::kCodeNotSent) return; // received rows always carry their columns
    // The same row, received: decodes to the value that was put.
    ZenColumn before = c;
    std::string text;
    // Taken before decoding, so the text is compared with a copy that the decoder cannot have
    // written to.
    if (c.type == zen::kTypeCharacter) text.assign(c.value.text, c.len);
    cache(a, got);
    zen::DecodeRecord(a);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(a->recNo, 7);
    if (c.type == zen::kTypeCharacter) {
        // DecodeRecord leaves a text column without the valid flag, and decodeCharValue converts
        // it when it is asked for. Reading value.text before that call would not give the new
        // row's text.
        EXPECT_FALSE(c.state & zen::kColValid) << "texts decode on first read";
        EXPECT_EQ(zen::decodeCharValue(a, c), 0);
        EXPECT_EQ(std::string(c.value.text, c.len), text);
    } else if (g.code == zen::kCodeEmpty) {
        // An empty code brings logicals and dates back as blank. Other types with this code, such
        // as a zero number, get no check of their value here.
        if (c.type == zen::kTypeLogical || c.type == zen::kTypeDate) {
            EXPECT_TRUE(c.state & zen::kColBlank);
        }
    } else {
        EXPECT_TRUE(c.state & zen::kColValid);
        switch (c.type) {
        case zen::kTypeInteger: EXPECT_EQ(c.value.integer, before.value.integer); break;
        case zen::kTypeMemo: EXPECT_EQ(c.value.memoLen, before.value.memoLen); break;
        case zen::kTypeLogical: EXPECT_EQ(c.value.logical, before.value.logical); break;
        case zen::kTypeDate: EXPECT_STREQ(c.value.date, before.value.date); break;
        case zen::kTypeNumeric:
            // The short form carries no fraction, so 5.9 comes back as 5 and -5.9 as -5. The long
            // form carries the whole double and must match exactly.
            EXPECT_EQ(c.value.number, g.code == zen::kCodeShort ? static_cast<int16_t>(before.value.number)
                                                                 : before.value.number);
            break;
        }
    }
}

// The pad byte makes count and text even together and is not part of the count: "AB" gives 2 A B
// 0, "ABC" gives 3 A B C. The count comes from the caller and is not checked against the text.
Bytes textValue(uint8_t count, const char* s) {
    Bytes b;
    b.push_back(count);
    for (const char* p = s; *p; ++p) b.push_back(static_cast<uint8_t>(*p));
    if (b.size() % 2) b.push_back(0);
    return b;
}

// Integers from -32767 to 32766 take two bytes; 32767 and -32768 already take four. Numbers
// without decimals are cut to two bytes when they fit, otherwise the double is sent. A date adds
// 100 to century and year, so 20240307 becomes 120 124 3 7. Logicals sit wholly in the code: 1
// true, 2 false, 0 blank. Texts lose their trailing blanks, and the Unicode forms count bytes, not
// characters, in 32 bits: "AB" in UTF-16 counts 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoldenRows,
    ::testing::Values(
        Golden{"IntZero", field("N", 'N', 5), 1, [](ZenWorkArea*, ZenColumn& c) { putInt(c, 0); }, 0, {}},
        Golden{"IntShort", field("N", 'N', 6), 1, [](ZenWorkArea*, ZenColumn& c) { putInt(c, -32767); }, 1,
               bytesOf({0x01, 0x80})},
        Golden{"IntShortTop", field("N", 'N', 6), 1, [](ZenWorkArea*, ZenColumn& c) { putInt(c, 32766); }, 1,
               bytesOf({0xFE, 0x7F})},
        Golden{"IntLong", field("N", 'N', 6), 1, [](ZenWorkArea*, ZenColumn& c) { putInt(c, 32767); }, 2,
               bytesOf({0xFF, 0x7F, 0, 0})},
        Golden{"IntLongBottom", field("N", 'N', 6), 1, [](ZenWorkArea*, ZenColumn& c) { putInt(c, -32768); }, 2,
               bytesOf({0x00, 0x80, 0xFF, 0xFF})},
        Golden{"NumTwoDecimals", field("N", 'N', 10, 2), 1,
               [](ZenWorkArea*, ZenColumn& c) { c.value.number = 5.0; }, 2, withDouble(5.0)},
        Golden{"NumNoDecimals", field("N", 'N', 10), 1, [](ZenWorkArea*, ZenColumn& c) { c.value.number = 5.9; }, 1,
               bytesOf({5, 0})},
        Golden{"NumNegative", field("N", 'N', 10), 1, [](ZenWorkArea*, ZenColumn& c) { c.value.number = -5.9; }, 1,
               bytesOf({0xFB, 0xFF})},
        Golden{"NumEdge", field("N", 'N', 10), 1, [](ZenWorkArea*, ZenColumn& c) { c.value.number = 32767.0; }, 2,
               withDouble(32767.0)},
        Golden{"NumZero", field("N", 'N', 10, 2), 1, [](ZenWorkArea*, ZenColumn& c) { c.value.number = 0.0; }, 0,
               {}},
        Golden{"LogicalTrue", field("L", 'L', 1), 1, [](ZenWorkArea*, ZenColumn& c) { c.value.logical = 1; }, 1, {}},
        Golden{"LogicalFalse", field("L", 'L', 1), 1, [](ZenWorkArea*, ZenColumn& c) { c.value.logical = 0; }, 2, {}},
        Golden{"BlankLogical", field("L", 'L', 1), 1, [](ZenWorkArea*, ZenColumn&) {}, 0, {}},
        Golden{"Date", field("D", 'D', 8), 1,
               [](ZenWorkArea*, ZenColumn& c) { std::memcpy(c.value.date, "20240307", 9); }, 1,
               bytesOf({120, 124, 3, 7})},
        Golden{"BlankDate", field("D", 'D', 8), 1,
               [](ZenWorkArea*, ZenColumn& c) { std::memcpy(c.value.date, "        ", 9); }, 0, {}},
        Golden{"Memo", field("M", 'M', 10), 1, [](ZenWorkArea*, ZenColumn& c) { c.value.memoLen = 1234; }, 1,
               bytesOf({0xD2, 0x04})},
        Golden{"TextShort", field("C", 'C', 5), 1,
               [](ZenWorkArea*, ZenColumn& c) { std::memcpy(c.value.text, "AB   ", 5); }, 1, textValue(2, "AB")},
        Golden{"TextOdd", field("C", 'C', 5), 1,
               [](ZenWorkArea*, ZenColumn& c) { std::memcpy(c.value.text, "ABC  ", 5); }, 1, textValue(3, "ABC")},
        Golden{"TextBlank", field("C", 'C', 5), 1,
               [](ZenWorkArea*, ZenColumn& c) { std::memcpy(c.value.text, "     ", 5); }, 0, {}},
        Golden{"Unchanged", field("C", 'C', 5), 1,
               [](ZenWorkArea*, ZenColumn& c) { std::memcpy(c.value.text, "ABC  ", 5); }, 15, {}},
        Golden{"TextUtf8", field("C", 'C', 4), zen::kEncUtf8,
               [](ZenWorkArea*, ZenColumn& c) { std::memcpy(c.value.text, "AB  ", 4); }, 3,
               bytesOf({2, 0, 0, 0, 'A', 'B'})},
        Golden{"TextUtf16LE", field("C", 'C', 4), zen::kEncUtf16LE,
               [](ZenWorkArea*, ZenColumn& c) { std::memcpy(c.value.text, "AB  ", 4); }, 5,
               bytesOf({4, 0, 0, 0, 'A', 0, 'B', 0})},
        Golden{"TextUtf16BE", field("C", 'C', 4), zen::kEncUtf16BE,
               [](ZenWorkArea*, ZenColumn& c) { std::memcpy(c.value.text, "AB  ", 4); }, 4,
               bytesOf({4, 0, 0, 0, 0, 'A', 0, 'B'})}),
    [](const ::testing::TestParamInfo<Golden>& info) { return std::string(info.param.name); });

// 300 does not fit the one-byte count, so the code changes from 1 to 2 and the count takes two
// bytes, 2C 01. Count and text make 302 bytes, already even, so no pad follows.
TEST_F(CodecTest, ALongTextTakesTheTwoByteCount) {
    ZenWorkArea* a = laidOut({field("C", 'C', 300)});
    setText(a, a->columns[0], std::string(300, 'x'));
    Bytes value;
    le16(value, 300);
    value.insert(value.end(), 300, 'x');
    EXPECT_EQ(encoded(a), row(7, {2}, value));
}

// Tries the edges of the rounding: no columns give no map, four fill one word, and the fifth opens
// a second.
TEST_F(CodecTest, ValueMapsTakeOneWordPerFourColumns) {
    for (size_t n : {0u, 4u, 5u}) {
        std::vector<plat::FieldInfo> fields;
        // Logical columns have no value bytes, so the row is only head and map and its size shows
        // the number of map words directly.
        for (size_t i = 0; i < n; ++i) fields.push_back(field(("F" + std::to_string(i)).c_str(), 'L', 1));
        ZenWorkArea* a = laidOut(fields);
        if (n == 5) {
            a->columns[4].value.logical = 1;
            change(a, a->columns[4]);
        }
        const Bytes got = encoded(a);
        const size_t words = (n + 3) / 4;
        ASSERT_EQ(got.size(), 12 + 2 * words) << n;
        if (n == 4) {
            // Four unchanged columns, each with code 15, fill the word.
            EXPECT_EQ(got[12] | got[13] << 8, 0xFFFF);
        }
        if (n == 5) {
            EXPECT_EQ(got[12] | got[13] << 8, 0xFFFF);
            // The three nibbles behind the last column stay zero; they are not filled with 15.
            EXPECT_EQ(got[14] | got[15] << 8, 0x0001) << "column 4 is the low nibble of word 1";
        }
    }
}

// Checks where the parts of a write request stand: header, the caller's parameters, the key column
// numbers, then the row. The second half sends the same area again with the key columns left to
// the server.
TEST_F(CodecTest, WriteBodyKeepsTheParametersAndCarriesKeyColumns) {
    ZenWorkArea* a = laidOut({field("A", 'N', 4), field("B", 'L', 1)});
    zen::ColumnRecord key = drvtest::record(zen::kTypeInteger, 4, 1, "KEY");
    // Key columns stand behind the table's own columns, so with two fields the key gets index 2.
    ASSERT_TRUE(zen::setColumnDesc(a, key, 2));
    a->columns[2].serverKeyNo = 17;
    a->keyColumnCount = 1;
    // laidOut built the active columns before the key column existed; without this second call the
    // row would not cover it.
    zen::buildActiveColumns(a);
    a->columns[2].value.integer = 9;
    change(a, a->columns[2]);
    a->deleted = 1;
    a->appendPending = 1;
    a->lastRecCount = 40;

    zen::RequestWriter w(0);
    // Four bytes and then two make the 6 parameter bytes that writeRecordBody is told to leave in
    // place.
    w.u32(0xA1B2C3D4);
    w.i16(-3);
    w.setFlags(0x55);
    const uint32_t total = zen::writeRecordBody(a, 6);
    const uint8_t* r = zen::commBuffers().request.get();
    EXPECT_EQ(Bytes(r + 22, r + 28), bytesOf({0xD4, 0xC3, 0xB2, 0xA1, 0xFD, 0xFF}));
    EXPECT_EQ(u16At(10), 0x55);
    EXPECT_EQ(paramA(), 1);
    // Parameter B tells where the body starts behind the header, here after the 6 parameter bytes.
    EXPECT_EQ(paramB(), 6);
    Bytes body(r + 28, r + total);
    // One key column, then its server key number 17, each in 16 bits.
    Bytes expected = bytesOf({1, 0, 17, 0});
    // The table columns are unchanged and get code 15; only the key column carries a value, 9 in
    // the short form.
    const Bytes rowBytes = row(7, {15, 15, 1}, bytesOf({9, 0}), zen::kRowDeleted | zen::kRowNew);
    expected.insert(expected.end(), rowBytes.begin(), rowBytes.end());
    EXPECT_EQ(body, expected);
    // Writing the body uses up the pending append and counts the new record, from 40 to 41. A
    // second write of the same area must not send the new flag or count again.
    EXPECT_EQ(a->appendPending, 0);
    EXPECT_EQ(a->lastRecCount, 41);

    // The server keeps the key columns: they are not sent.
    a->flags2 |= zen::kArea2ServerKeys;
    a->changedCount = 0;
    // The flag is set while the count stays 0. The row is still accepted, so a key column the
    // server keeps does not enter the comparison of the two.
    a->columns[2].state |= zen::kColChanged;
    const Bytes again = encoded(a);
    // The key column now has code 15, and the new flag is gone because the first write cleared
    // appendPending. The deleted flag stays, as it describes the record and not one write.
    EXPECT_EQ(again, row(7, {15, 15, 15}, {}, zen::kRowDeleted));
    EXPECT_TRUE(errors.empty());
}

// A numeric key column takes the key decimals of the order that owns it.
TEST_F(CodecTest, KeyColumnNumbersTakeTheirOrdersDecimals) {
    ZenWorkArea* a = laidOut({field("A", 'N', 4)});
    ASSERT_TRUE(zen::setColumnDesc(a, drvtest::record(zen::kTypeNumeric, 8, 1, "KEY"), 1));
    // Ties the key column to order 0, whose keyDec decides below how the number is sent.
    a->columns[1].owningOrder = 0;
    a->keyColumnCount = 1;
    zen::buildActiveColumns(a);
    // The value is 5.0 both times and only the order's decimals differ: 2 sends the full double
    // with code 2, 0 sends two bytes with code 1.
    for (uint16_t decimals : {2, 0}) {
        a->orders[0].keyDec = decimals;
        a->columns[1].value.number = 5.0;
        change(a, a->columns[1]);
        EXPECT_EQ(encoded(a), row(7, {15, decimals ? uint8_t{2} : uint8_t{1}},
                                  decimals ? withDouble(5.0) : bytesOf({5, 0})))
            << decimals;
        // change() counts up again on the next pass, and the count must then be 1 for the one
        // changed column.
        a->changedCount = 0;
    }
    EXPECT_TRUE(errors.empty());
}

// A refusal raises the error and also takes back the body: the total is the bare 22-byte header
// and parameter A is 0, so no half-written row can go out.
TEST_F(CodecTest, RefusedRowsSendNoBody) {
    ZenWorkArea* a = laidOut({field("A", 'N', 4), field("C", 'C', 3)});
    a->columns[0].value.integer = 1;
    change(a, a->columns[0]);
    ++a->changedCount; // says two, one is changed
    EXPECT_EQ(zen::writeRecordBody(a, 0), 22u);
    EXPECT_EQ(paramA(), 0);
    expectError(zen::kErrInternal, "EncodeChanges", "chFlds not valid");

    a->changedCount = 0;
    setText(a, a->columns[1], "ab");
    // An encoding the encoder has no code for refuses the whole row, not just this column.
    a->columns[1].encoding = 9;
    EXPECT_EQ(zen::writeRecordBody(a, 0), 22u);
    expectError(zen::kErrInvalidDatatype, "EncodeChanges", "Unexpected UNICODE encoding");
}

// --- Decoding ------------------------------------------------------------------

TEST_F(CodecTest, DecodeRecordOfARowWithEveryType) {
    // One row with a column of each type, with the values laid end to end in column order. A value
    // read at the wrong width would shift all those behind it.
    ZenWorkArea* a = laidOut({field("C", 'C', 6), field("I", 'N', 5), field("X", 'N', 10, 2), field("L", 'L', 1),
                              field("D", 'D', 8), field("M", 'M', 10)});
    Bytes v = textValue(3, "abc");
    // Too large for two bytes, hence code 2 for this column.
    le32(v, 70000);
    leDouble(v, 2.25);
    // Century and year carry 100 more than their value, so 120 126 12 31 reads as 20261231.
    v.insert(v.end(), {100 + 20, 100 + 26, 12, 31});
    le16(v, 12);
    // The logical's code 2 means false and adds no value bytes. Found comes from the reply status
    // together with the seek as last operation, while deleted and bof come from the flags in the
    // row.
    cache(a, row(42, {1, 2, 2, 2, 1, 1}, v, zen::kRowDeleted | zen::kRowBof), zen::RSP_OK | zen::RSP_FOUND,
          zen::REQ_SEEK);
    zen::DecodeRecord(a);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(a->recNo, 42);
    EXPECT_TRUE(a->found);
    EXPECT_TRUE(a->bof);
    EXPECT_FALSE(a->eof);
    EXPECT_EQ(a->deleted, 1);
    // The operation is used up by the first decode, so a later decode of a cached row is not taken
    // for the seek's result.
    EXPECT_EQ(a->lastCacheOp, 0);
    EXPECT_EQ(a->columns[1].value.integer, 70000);
    EXPECT_EQ(a->columns[2].value.number, 2.25);
    EXPECT_EQ(a->columns[3].value.logical, 0);
    EXPECT_STREQ(a->columns[4].value.date, "20261231");
    EXPECT_EQ(a->columns[5].value.memoLen, 12u);
    EXPECT_EQ(zen::decodeCharValue(a, a->columns[0]), 0);
    EXPECT_EQ(std::string(a->columns[0].value.text, 6), "abc   ");
}

// Rows narrower and wider than 256 columns (whose value maps the decoder
// holds in different places) decode every column from its own nibble.
TEST_F(CodecTest, DecodeRecordReadsTheValueMapOfNarrowAndWideRows) {
    // 256 columns need 64 map words and 257 need 65, so the middle two sizes stand on either side
    // of the limit.
    for (const size_t n : {size_t{5}, size_t{256}, size_t{257}, size_t{300}}) {
        SCOPED_TRACE(n);
        std::vector<plat::FieldInfo> fields;
        std::vector<uint8_t> codes;
        for (size_t i = 0; i < n; ++i) {
            fields.push_back(field(("F" + std::to_string(i)).c_str(), 'L', 1));
            // A pattern of three against four nibbles a word differs from one word to the next, so
            // reading the wrong word or nibble shows up as a wrong value.
            codes.push_back(i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 0); // true, false, empty
        }
        ZenWorkArea* a = laidOut(fields);
        cache(a, row(9, codes, {}));
        zen::DecodeRecord(a);
        ASSERT_TRUE(errors.empty());
        EXPECT_EQ(a->recNo, 9);
        for (size_t i = 0; i < n; ++i) {
            const ZenColumn& c = a->columns[i];
            if (i % 3 == 2) {
                EXPECT_TRUE(c.state & zen::kColBlank) << "column " << i;
            } else {
                EXPECT_EQ(c.value.logical, i % 3 == 0 ? 1 : 0) << "column " << i;
                EXPECT_FALSE(c.state & zen::kColBlank) << "column " << i;
            }
        }
    }
}

TEST_F(CodecTest, DecodeRecordOfAnEmptyCacheOrAMarkerStandsOnThePhantom) {
    ZenWorkArea* a = laidOut({field("I", 'N', 5)});
    // The phantom record stands one behind the last record, so 9 records give record number 10.
    a->lastRecCount = 9;
    a->rowsCached = 0;
    a->lastReplyHead[10] = zen::RSP_OK | zen::RSP_AT_END;
    a->lastCacheOp = zen::REQ_ONE_SEEK;
    // Set beforehand, so the check below proves that the decoder clears it and did not just leave
    // it alone.
    a->found = true;
    zen::DecodeRecord(a);
    EXPECT_TRUE(a->eof);
    EXPECT_FALSE(a->found);
    EXPECT_EQ(a->recNo, 10);
    EXPECT_EQ(a->phantom, 1);

    // A marker row has no columns and no map. It must be handled before the column count is
    // compared, or it would be refused against the one active column. Its record number 0 is not
    // taken over.
    cache(a, row(0, {}, {}, zen::kRowMarker | zen::kRowEof));
    zen::DecodeRecord(a);
    EXPECT_TRUE(a->eof);
    EXPECT_EQ(a->recNo, 10);
    EXPECT_TRUE(a->columns[0].state & zen::kColBlank);
    EXPECT_TRUE(errors.empty());
}

// Each case caches a row with one thing wrong and expects one error. The columns decoded before
// the fault keep their new values, so a refused row can leave the record partly filled.
TEST_F(CodecTest, DecodeRecordRefusesShortAndLyingRows) {
    ZenWorkArea* a = laidOut({field("I", 'N', 5), field("C", 'C', 4)});
    // One column less than the active columns: the columns stay reset.
    a->columns[0].state |= zen::kColValid;
    cache(a, row(3, {1}, bytesOf({5, 0})));
    zen::DecodeRecord(a);
    expectError(zen::kErrInternal, "DecodeRecord", "nRCols != actCNum ");
    // The columns are reset before the row is checked, so a refused row does not leave the
    // previous record's values looking valid.
    EXPECT_FALSE(a->columns[0].state & zen::kColValid);
    EXPECT_TRUE(a->columns[0].state & zen::kColBlank);

    // Longer than the row size.
    cache(a, row(3, {1, 0}, bytesOf({5, 0}), 0, a->rowSize + 1));
    zen::DecodeRecord(a);
    expectError(zen::kErrInternal, "DecodeRecord", "Received record is too large");

    // A length that does not cover the values: the first column is kept,
    // the text that runs past the end is refused.
    cache(a, row(3, {1, 1}, Bytes{5, 0, 200, 'x'}, 0, 18));
    // The row has 18 bytes: head 12, map 2, integer 2, then the count 200 and one character. The
    // text would have to reach byte 217, past the stated end.
    zen::DecodeRecord(a);
    expectError(zen::kErrInternal, "DecodeRecord", "Received record is too large");
    EXPECT_EQ(a->columns[0].value.integer, 5);
    EXPECT_TRUE(a->columns[0].state & zen::kColValid);

    // A map that runs past the row.
    cache(a, row(3, {1, 1}, {}, 0, 13));
    // The map for two columns ends at byte 14, but the row states 13.
    zen::DecodeRecord(a);
    expectError(zen::kErrInternal, "DecodeRecord", "Received record is too large");

    // A text code outside 1 to 5.
    cache(a, row(3, {0, 6}, {}));
    // This error names DecodeCaRec and not DecodeRecord as its operation.
    zen::DecodeRecord(a);
    expectError(zen::kErrInvalidDatatype, "DecodeCaRec", "Unexpected UNICODE encoding");
}

TEST_F(CodecTest, LazyTextIsCutToTheColumnAndBadEncodingsAreRefused) {
    // Three columns of three characters, each given a longer text in a different form. Each must
    // be cut to its own length without disturbing where the next one starts.
    ZenWorkArea* a = laidOut({field("C", 'C', 3), field("W", 'C', 3), field("U", 'C', 3)},
                             {drvtest::record(1, 3, 1), drvtest::record(1, 3, zen::kEncUtf8),
                              drvtest::record(1, 3, zen::kEncUtf16LE)});
    Bytes v = textValue(5, "abcde");
    // The Unicode forms count bytes in 32 bits, and the first text with its count takes 6 bytes,
    // so no pad stands between them.
    le32(v, 6);
    v.insert(v.end(), {'u', 'v', 'w', 'x', 'y', 'z'});
    le32(v, 10); // five UTF-16 units for a column of three
    v.insert(v.end(), {'p', 0, 'q', 0, 'r', 0, 's', 0, 't', 0});
    cache(a, row(1, {1, 3, 3}, v));
    zen::DecodeRecord(a);
    ASSERT_TRUE(errors.empty());
    EXPECT_EQ(zen::decodeCharValue(a, a->columns[0]), 0);
    EXPECT_EQ(std::string(a->columns[0].value.text, 3), "abc");
    EXPECT_EQ(zen::decodeCharValue(a, a->columns[1]), 0);
    EXPECT_EQ(std::string(a->columns[1].value.text, 3), "uvw");
    EXPECT_EQ(zen::decodeCharValue(a, a->columns[2]), 0);
    EXPECT_EQ(std::string(a->columns[2].value.text, 3), "pqr");
    EXPECT_TRUE(errors.empty());

    // Decoding the row again drops the valid flags, so column 0 has to be converted once more, now
    // with an encoding that is not known.
    zen::DecodeRecord(a);
    a->columns[0].encoding = 7;
    EXPECT_NE(zen::decodeCharValue(a, a->columns[0]), 0);
    expectError(zen::kErrInvalidDatatype, "GetValue", "Unexpected UNICODE encoding");
}

TEST_F(CodecTest, DecodeChangesTakesTheWriteReplysRow) {
    // DecodeChanges merges the server's row into the current record: columns with a code other
    // than 15 take the new value, the others keep what they have, and all of them end up
    // unchanged.
    ZenWorkArea* a = laidOut({field("I", 'N', 5), field("C", 'C', 4), field("L", 'L', 1)});
    a->columns[0].value.integer = 11;
    change(a, a->columns[0]);
    setText(a, a->columns[1], "old");
    a->columns[2].value.logical = 1;
    // Valid but not changed, and so left out of changedCount; the reply's code 15 must leave its
    // value alone.
    a->columns[2].state |= zen::kColValid;
    ASSERT_EQ(a->changedCount, 2);

    Bytes v{12, 0};
    const Bytes text = textValue(3, "new");
    v.insert(v.end(), text.begin(), text.end());
    reply(row(5, {1, 1, 15}, v, zen::kRowDeleted));
    zen::DecodeChanges(a);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(a->columns[0].value.integer, 12);
    // Unlike DecodeRecord, this path converts texts at once: the column is valid without a call to
    // decodeCharValue and already padded with blanks.
    EXPECT_EQ(std::string(a->columns[1].value.text, 4), "new ");
    EXPECT_TRUE(a->columns[1].state & zen::kColValid);
    EXPECT_EQ(a->columns[2].value.logical, 1) << "code 15 keeps the value";
    EXPECT_EQ(a->changedCount, 0);
    EXPECT_EQ(a->columns[0].state & zen::kColChanged, 0);
    EXPECT_EQ(a->deleted, 1);

    // No row: nothing changes.
    a->columns[0].value.integer = 99;
    // The row's bytes hold the value 1, but the row count is 0, so the 99 must survive.
    reply(row(5, {1, 15, 15}, {1, 0}), 0);
    zen::DecodeChanges(a);
    EXPECT_EQ(a->columns[0].value.integer, 99);
    EXPECT_TRUE(errors.empty());
}

// A text longer than its column is cut to the column, and the columns
// behind it are read from where the whole text ends.
TEST_F(CodecTest, DecodeChangesReadsTheColumnsBehindATextLongerThanItsColumn) {
    ZenWorkArea* a = laidOut({field("C", 'C', 3), field("I", 'N', 5), field("D", 'C', 2)});
    Bytes v = textValue(5, "abcde");
    // The integer stands at byte 6 of the values, behind count 5 and five characters. Moving on by
    // the column's length of 3 would read it out of the middle of the text.
    v.insert(v.end(), {34, 0});
    const Bytes last = textValue(4, "wxyz");
    v.insert(v.end(), last.begin(), last.end());
    reply(row(6, {1, 1, 1}, v));
    zen::DecodeChanges(a);
    ASSERT_TRUE(errors.empty());
    EXPECT_EQ(std::string(a->columns[0].value.text, 3), "abc");
    EXPECT_EQ(a->columns[1].value.integer, 34);
    EXPECT_EQ(std::string(a->columns[2].value.text, 2), "wx");
}

// A memo of the write reply gives back the loaded content first; a blank
// date is blank and no longer valid.
TEST_F(CodecTest, DecodeChangesFreesALoadedMemoAndBlanksADate) {
    ZenWorkArea* a = laidOut({field("M", 'M', 10), field("D", 'D', 8)});
    zen::ZenColumn& m = a->columns[0];
    // The column owns this array once it is attached, and the decoder has to release it; dropping
    // the pointer alone would leak it.
    m.memoData = new char[2]{'h', 'i'};
    m.value.memoLen = 2;
    m.state |= zen::kColMemoLoaded | zen::kColValid;
    zen::ZenColumn& d = a->columns[1];
    std::memcpy(d.value.date, "20240307", 9);
    d.state |= zen::kColValid;
    d.state &= static_cast<uint16_t>(~zen::kColBlank);
    Bytes v;
    le32(v, 70000);
    reply(row(5, {2, 0}, v));
    zen::DecodeChanges(a);
    EXPECT_TRUE(errors.empty());
    // Pointer and loaded flag go together, while memoLen already holds the new length 70000. The
    // length is valid although no content is loaded.
    EXPECT_EQ(m.memoData, nullptr);
    EXPECT_EQ(m.state & zen::kColMemoLoaded, 0);
    EXPECT_EQ(m.value.memoLen, 70000u);
    EXPECT_TRUE(m.state & zen::kColValid);
    EXPECT_TRUE(d.state & zen::kColBlank);
    EXPECT_FALSE(d.state & zen::kColValid);
}

TEST_F(CodecTest, DecodeChangesRefusesRowsThatDoNotFitTheReply) {
    ZenWorkArea* a = laidOut({field("I", 'N', 5), field("C", 'C', 4)});
    // The offset puts the row at byte 4022 of the reply.
    reply(row(5, {2, 1}, {1, 0, 0, 0}), 1, 4000);
    // Move the row beyond what was received.
    zen::commBuffers().replyLength = 30;
    zen::DecodeChanges(a);
    expectError(zen::kErrInternal, "DecodeChanges", "Received record is too large");

    // The row states one column while two are active.
    reply(row(5, {2}, {1, 0, 0, 0}));
    zen::DecodeChanges(a);
    expectError(zen::kErrInternal, "DecodeChanges", "nRCols != actCNum ");

    // The stated length is longer than the reply.
    reply(row(5, {2, 1}, {1, 0, 0, 0, 2, 'a', 'b', 0}, 0, 40));
    // The row really has 22 bytes and starts at 26, so the reply ends at 48. The stated 40 would
    // reach 66.
    zen::DecodeChanges(a);
    expectError(zen::kErrInternal, "DecodeChanges", "Received record is too large");

    // A text count that runs past the row.
    reply(row(5, {2, 1}, {1, 0, 0, 0, 200, 'a'}));
    zen::DecodeChanges(a);
    expectError(zen::kErrInternal, "DecodeChanges", "Received record is too large");
    // The integer in front of the bad text had already been taken over.
    EXPECT_EQ(a->columns[0].value.integer, 1);

    reply(row(5, {0, 9}, {}));
    zen::DecodeChanges(a);
    expectError(zen::kErrInvalidDatatype, "DecodeChanges", "Unexpected UNICODE encoding");
}

// Only trailing blanks are cut: "ab c " counts 4 with its inner blank, a text of blanks counts 0,
// and a column that is not a text always counts 0.
TEST_F(CodecTest, TrimmedLength) {
    ZenWorkArea* a = laidOut({field("C", 'C', 5), field("I", 'N', 5)});
    std::memcpy(a->columns[0].value.text, "ab c ", 5);
    EXPECT_EQ(zen::trimmedLength(a->columns[0]), 4u);
    std::memcpy(a->columns[0].value.text, "     ", 5);
    EXPECT_EQ(zen::trimmedLength(a->columns[0]), 0u);
    EXPECT_EQ(zen::trimmedLength(a->columns[1]), 0u);
}

} // namespace
