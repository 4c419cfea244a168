// The column functions against the scripted server: requests 49, 50 and 93
// byte for byte (the column records, the request flag and paramC, the
// table's name block), the refusals of a bad column array before anything
// is sent, a reply that refuses the change, a lost connection, a column
// list that grows the buffers and one past the message limit; and the two
// process-wide options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/session/wire_constants.h"
#include "library_fixture.h"

namespace zen::libtest {
namespace {

using Columns = ScriptedLibrary;

// The numbers in these tables are passed as doubles, the whole ones too, so a length of 20 also
// goes through the conversion to a 16-bit field.
plat::Item n(double v) { return plat::Item::dbl(v); }
plat::Item t(const std::string& s) { return plat::Item::string(s); }
plat::Item l(bool v) { return plat::Item::logical(v); }
// Calls nest: the inner ones build a column, the outer one the list of columns that the functions
// take as their second argument.
plat::Item arr(std::vector<plat::Item> e) { return plat::Item::array(plat::ItemArray(e.begin(), e.end())); }

// One 24-byte column record.
Bytes record(uint16_t flags, uint16_t type, uint16_t len, uint16_t dec, uint16_t enc, const std::string& name) {
    // Zero-filled first, so the bytes that are not written below, offset 8 and the rest of a short
    // name, compare as zeros.
    Bytes b(24, 0);
    putU16(b, 0, flags);
    putU16(b, 2, type);
    putU16(b, 4, len);
    putU16(b, 6, dec);
    putU16(b, 10, enc);
    // The name field is the last 12 bytes. The length is not checked here, so a caller must pass
    // the name as it is expected after cutting; a longer one would write past the vector.
    for (size_t i = 0; i < name.size(); ++i) b[12 + i] = uint8_t(name[i]);
    return b;
}

// The name block of the path DB\SALES\rv.dbf with the default path
// options: owner SALES, table rv, two empty tablespace names.
const char* const kPath = "DB\\SALES\\rv.dbf";
// textBytes ends each text with a NUL, so the block is 6 + 3 + 1 + 1 = 11 bytes. The two pushed
// zeros are the empty names, a bare terminator for each.
Bytes nameBlock() {
    Bytes b = textBytes("SALES");
    for (uint8_t c : textBytes("rv")) b.push_back(c);
    b.push_back(0);
    b.push_back(0);
    return b;
}

// The parts follow one another without separators or padding, so their order in the list is the
// order expected in the message.
Bytes join(std::vector<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The frame comes in by value, so the caller's frame stays as it was. Both offsets lie inside the
// 22-byte header; paramC is its last two bytes.
Bytes withFlagsAndParamC(Bytes frame, uint16_t flags, uint16_t paramC) {
    putU16(frame, 10, flags);
    putU16(frame, 20, paramC);
    return frame;
}

TEST_F(Columns, AddSendsOneRecordPerColumnAndTheTableNames) {
    connect();
    // This default is expected in the records of columns that name no encoding or name 0. SHORT
    // NAME asks for 2 and gets 2.
    zenSettings().defColEnc.store(3);
    zenSettings().memType.store(3);
    // The reply is queued before the call, because the function sends its request and reads the
    // answer within that one call.
    server.reply(ScriptedServer::okReply(REQ_ADD_COLUMNS, 1));
    const plat::Item columns = arr({
        arr({t("CITY"), t("C"), n(20), n(0)}),
        arr({t("COUNT"), t("N"), n(9), n(0)}),
        arr({t("TOTAL"), t("N"), n(10), n(0)}),
        arr({t("PRICE"), t("N"), n(5.9), n(2)}),  // the length is cut toward zero
        arr({t("NOTE"), t("M"), n(10), n(0), n(0)}), // encoding 0 keeps the default
        arr({t("SHORT NAME"), t("L"), n(1), n(0), n(2)}),
        arr({t("ABCDEFGHIJKLMNO"), t("D"), n(8), n(0)}),
        arr({t("ODD"), t("x"), n(4), n(0)}), // a letter with no type code
    });
    EXPECT_TRUE(call("ZenColAdd", {t(kPath), columns}).asLogical());
    EXPECT_TRUE(errors.seen.empty());
    // What the records show: N with length 9 and no decimals becomes type 2, but length 10 (TOTAL)
    // or decimals (PRICE) make it 2048. A letter without a code is sent as type 0, not refused.
    // Names end at the first space, so SHORT NAME becomes SHORT, and are cut to 11 characters,
    // which leaves the last of the 12 name bytes zero. NOTE, the one memo column, is the one
    // record with a flag.
    const Bytes payload = join({
        record(0, 1, 20, 0, 3, "CITY"),
        record(0, 2, 9, 0, 3, "COUNT"),
        record(0, 2048, 10, 0, 3, "TOTAL"),
        record(0, 2048, 5, 2, 3, "PRICE"),
        record(0x0400, 65, 10, 0, 3, "NOTE"),
        record(0, 4, 1, 0, 2, "SHORT"),
        record(0, 8, 8, 0, 3, "ABCDEFGHIJK"),
        record(0, 0, 4, 0, 3, "ODD"),
        nameBlock(),
    });
    // Eight columns travel in one request, with their number, 8, as its first parameter. The
    // ASSERT stops the test before an element is read from an empty list.
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], requestFrame(REQ_ADD_COLUMNS, 8, 0, payload));
}

// The memo kind shows in a different place from case to case: kind 1 as a flag of the whole
// request, kind 4 as a flag in the column's record. Kind 2 sets neither flag; the 2 in paramC goes
// with the second option, which is on in that case alone.
TEST_F(Columns, AddMarksMemoKindsAndCreateFlag2) {
    connect();
    const struct {
        int32_t memoKind;
        bool createFlag2;
        uint16_t requestFlags;
        uint16_t recordFlags;
        uint16_t paramC;
    } cases[] = {
        {1, false, 0x4000, 0, 0},
        {2, true, 0, 0, 2},
        {4, false, 0, 0x0200, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memoKind);
        zenSettings().memType.store(c.memoKind);
        zenSettings().logAsN2.store(c.createFlag2 ? 1 : 0);
        // The setting is process-wide, so a value left by another test must be cleared before the
        // login's encoding can be expected in the record.
        zenSettings().defColEnc.store(0);
        server.reply(ScriptedServer::okReply(REQ_ADD_COLUMNS, 1));
        // The list of sent frames grows through the loop, so the count is taken before the call
        // and must rise by exactly one.
        const size_t before = sent().size();
        EXPECT_TRUE(call("ZenColAdd", {t(kPath), arr({arr({t("M1"), t("M"), n(10), n(0)})})}).asLogical());
        ASSERT_EQ(sent().size(), before + 1);
        // Without ZenSetDefColEnc the login's default column encoding.
        const auto loginEncoding = uint16_t(session().defaultColumnEncoding);
        const Bytes payload = join({record(c.recordFlags, 65, 10, 0, loginEncoding, "M1"), nameBlock()});
        EXPECT_EQ(sent().back(),
                  withFlagsAndParamC(requestFrame(REQ_ADD_COLUMNS, 1, 0, payload), c.requestFlags, c.paramC));
    }
}

TEST_F(Columns, ResizeAndDropSendTheirRequests) {
    connect();
    server.reply(ScriptedServer::okReply(REQ_RESIZE_COLUMNS, 1));
    // A resize element is name, length, decimals. It has no type or encoding, so those fields of
    // the expected records, like the flags, are 0.
    EXPECT_TRUE(call("ZenColRes", {t(kPath), arr({arr({t("CITY"), n(40), n(0)}), arr({t("PRICE"), n(12), n(3)})})})
                    .asLogical());
    server.reply(ScriptedServer::okReply(REQ_DROP_COLUMN, 1));
    // The name to drop follows the table block as a text of its own, not as a column record, so
    // its 18 characters and its spaces arrive uncut.
    EXPECT_TRUE(call("ZenColDel", {t(kPath), t("a long column name")}).asLogical());
    // An empty array sends the block alone.
    server.reply(ScriptedServer::okReply(REQ_RESIZE_COLUMNS, 1));
    EXPECT_TRUE(call("ZenColRes", {t(kPath), arr({})}).asLogical());
    EXPECT_TRUE(errors.seen.empty());
    const auto frames = sent();
    ASSERT_EQ(frames.size(), 3u);
    // The first parameter is the number of records: 2 here, 0 for the empty array below.
    EXPECT_EQ(frames[0], requestFrame(REQ_RESIZE_COLUMNS, 2, 0,
                                      join({record(0, 0, 40, 0, 0, "CITY"), record(0, 0, 12, 3, 0, "PRICE"),
                                            nameBlock()})));
    EXPECT_EQ(frames[1], requestFrame(REQ_DROP_COLUMN, 0, 0, join({nameBlock(), textBytes("a long column name")})));
    EXPECT_EQ(frames[2], requestFrame(REQ_RESIZE_COLUMNS, 0, 0, nameBlock()));
}

// 0x10000 is not zero, yet its low half is, so it counts as a refusal; 0x10001 keeps a 1 there,
// and -1 has 0xFFFF.
TEST_F(Columns, TheLow16BitsOfResultADecide) {
    connect();
    const struct {
        int32_t resultA;
        bool accepted;
    } cases[] = {{1, true}, {0, false}, {0x10000, false}, {0x10001, true}, {-1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resultA);
        server.reply(ScriptedServer::okReply(REQ_DROP_COLUMN, c.resultA));
        EXPECT_EQ(call("ZenColDel", {t(kPath), t("CITY")}).asLogical(), c.accepted);
    }
    // A zero result in a good reply is reported by the false answer alone; no error is raised for
    // it.
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(Columns, BadColumnArraysAreRefusedBeforeAnythingIsSent) {
    connect();
    const std::string inv = "Invalid parameters ";
    const struct {
        const char* function;
        plat::Item element;
        std::string description;
    } cases[] = {
        {"ZenColAdd", t("CITY"), inv},
        {"ZenColAdd", arr({t("CITY"), t("C"), n(20)}), inv},
        {"ZenColAdd", arr({t("CITY"), t("C"), n(20), n(0), n(0), n(0)}), inv},
        {"ZenColAdd", arr({n(1), t("C"), n(20), n(0)}), inv + " (column name) "},
        {"ZenColAdd", arr({t("CITY"), t("C"), t("20"), n(0)}), inv + " (column length) "},
        {"ZenColAdd", arr({t("CITY"), t("C"), n(70000), n(0)}), inv + " (column length) "},
        {"ZenColAdd", arr({t("CITY"), t("C"), n(-1), n(0)}), inv + " (column length) "},
        {"ZenColAdd", arr({t("CITY"), t("C"), n(20), l(true)}), inv + " (column precision) "},
        {"ZenColAdd", arr({t("CITY"), n(1), n(20), n(0)}), inv + " (column type) "},
        {"ZenColAdd", arr({t("CITY"), t("C"), n(20), n(0), n(5)}), inv + " (Unexpected encoding) "},
        {"ZenColAdd", arr({t("CITY"), t("C"), n(20), n(0), n(-65535)}), inv + " (Unexpected encoding) "},
        {"ZenColAdd", arr({t("CITY"), t("C"), n(20), n(0), t("1")}), inv + " (Unexpected encoding) "},
        {"ZenColRes", arr({t("CITY"), n(20)}), inv},
        {"ZenColRes", arr({t("CITY"), n(20), n(0), n(0)}), inv},
        {"ZenColRes", arr({t("CITY"), n(20), t("0")}), inv + " (column precision) "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // A good column first: the refusal of the second still sends nothing.
        const plat::Item good = std::string(c.function) == "ZenColAdd" ? arr({t("OK"), t("C"), n(1), n(0)})
                                                                        : arr({t("OK"), n(1), n(0)});
        EXPECT_FALSE(call(c.function, {t(kPath), arr({good, c.element})}).asLogical());
        expectError("ZEN", 1251, c.function, c.description);
    }
    for (const char* fn : {"ZenColAdd", "ZenColRes", "ZenColDel"}) {
        SCOPED_TRACE(fn);
        EXPECT_FALSE(call(fn, {t(kPath)}).asLogical());
        expectError("ZEN", 1251, fn, inv);
        EXPECT_FALSE(call(fn, {n(1), std::string(fn) == "ZenColDel" ? t("CITY") : arr({})}).asLogical());
        expectError("ZEN", 1251, fn, inv);
    }
    EXPECT_FALSE(call("ZenColDel", {t(kPath), arr({})}).asLogical());
    expectError("ZEN", 1251, "ZenColDel", inv);
    // The path and the dropped column's name travel NUL-terminated.
    const std::string nulPath = std::string(kPath) + std::string("\0x", 2);
    EXPECT_FALSE(call("ZenColAdd", {t(nulPath), arr({arr({t("OK"), t("C"), n(1), n(0)})})}).asLogical());
    expectError("ZEN", 1251, "ZenColAdd", inv);
    EXPECT_FALSE(call("ZenColRes", {t(nulPath), arr({arr({t("OK"), n(1), n(0)})})}).asLogical());
    expectError("ZEN", 1251, "ZenColRes", inv);
    EXPECT_FALSE(call("ZenColDel", {t(nulPath), t("CITY")}).asLogical());
    expectError("ZEN", 1251, "ZenColDel", inv);
    EXPECT_FALSE(call("ZenColDel", {t(kPath), t(std::string("CI\0TY", 5))}).asLogical());
    expectError("ZEN", 1251, "ZenColDel", inv);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Columns, WithoutAConnectionNothingIsSent) {
    for (const char* fn : {"ZenColAdd", "ZenColRes", "ZenColDel"}) {
        SCOPED_TRACE(fn);
        // ZenColDel gets an array here, which it refuses with 1251 once connected. The expected
        // 1302 shows that the connection is checked before the arguments. The answer is nil, while
        // refused arguments give false.
        EXPECT_TRUE(call(fn, {t(kPath), arr({})}).isNil());
        expectError("NET", 1302, "", "Not connected to Zentrel ");
    }
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(Columns, ARefusalOrALostConnectionAnswersFalse) {
    connect();
    server.reply(ScriptedServer::failReply(REQ_ADD_COLUMNS, "no such table"));
    EXPECT_FALSE(call("ZenColAdd", {t(kPath), arr({arr({t("CITY"), t("C"), n(20), n(0)})})}).asLogical());
    ASSERT_EQ(errors.seen.size(), 1u);
    // Cleared so that the errors checked below come from the lost connection and not from the
    // server's refusal.
    errors.seen.clear();
    server.closeConnection();
    EXPECT_FALSE(call("ZenColDel", {t(kPath), t("CITY")}).asLogical());
    // The number of errors is left open here; the last one must be from NET, and the session must
    // be marked as disconnected.
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(errors.seen.back()->subsystem, "NET");
    EXPECT_FALSE(session().connected);
}

TEST_F(Columns, AColumnListGrowsTheBuffersAndOnePastTheLimitIsRefused) {
    connect();
    // The division gives the records that fit the present buffer, and ten more go past it: a size
    // of 2400 gives 110 records, or 2640 bytes.
    const size_t count = commBuffers().size / 24 + 10;
    plat::ItemArray many;
    // The names are numbered, so the check of the last record also proves that it stands in its
    // own place after the buffers grew.
    for (size_t i = 0; i < count; ++i) many.push_back(arr({t("C" + std::to_string(i)), n(10), n(0)}));
    server.reply(ScriptedServer::okReply(REQ_RESIZE_COLUMNS, 1));
    EXPECT_TRUE(call("ZenColRes", {t(kPath), plat::Item::array(many)}).asLogical());
    EXPECT_TRUE(errors.seen.empty());
    ASSERT_EQ(sent().size(), 1u);
    const Bytes frame = sent()[0];
    const long block = long(nameBlock().size());
    ASSERT_EQ(frame.size(), 22 + 24 * count + nameBlock().size());
    // The last record ends where the name block begins, so it is found by counting back from the
    // end of the frame.
    EXPECT_EQ(Bytes(frame.end() - 24 - block, frame.end() - block),
              record(0, 0, 10, 0, 0, "C" + std::to_string(count - 1)));

    // More records than the message limit holds: refused, nothing sent.
    many.assign(kMessageLimit / 24 + 1, arr({t("X"), n(1), n(0)}));
    // One record more than the quotient is over the limit whatever the remainder of the division
    // was.
    EXPECT_FALSE(call("ZenColRes", {t(kPath), plat::Item::array(many)}).asLogical());
    expectError("ZEN", 1251, "ZenColRes", "Invalid parameters ");
    // The name alone has as many characters as the limit, so its NUL and the table block push the
    // message over it.
    EXPECT_FALSE(call("ZenColDel", {t(kPath), t(std::string(kMessageLimit, 'x'))}).asLogical());
    expectError("ZEN", 1251, "ZenColDel", "Invalid parameters ");
    // The one frame is the accepted resize from above. Because the refusals come before sending,
    // the connection stays usable.
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_TRUE(session().connected);
}

TEST_F(Columns, TheColumnReadOption) {
    const struct {
        plat::Item arg;
        uint16_t expected;
    } cases[] = {{t("ON"), 1}, {t("on"), 1}, {t("oN"), 1}, {t("OFF"), 0}, {t("ON "), 0}, {t(""), 0}, {t("O"), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg.asString());
        // The option is first set to the opposite value, so a call that changed nothing would fail
        // the check. The letters' case does not matter, but the text must be exactly ON; other
        // texts, the empty one and "ON " with a space among them, switch the option off.
        zenSettings().fldRd.store(c.expected ? 0 : 1);
        EXPECT_TRUE(call("ZenFldRd", {c.arg}).isNil());
        EXPECT_EQ(zenSettings().fldRd.load(), c.expected);
    }
    // Starting from 1 shows up a call that took a bad argument for OFF.
    zenSettings().fldRd.store(1);
    for (std::vector<plat::Item> args : {std::vector<plat::Item>{}, {n(1)}, {t("ON"), t("ON")}}) {
        call("ZenFldRd", args);
        expectError("ZEN", 1251, "ZenFldRd", "Invalid parameters ");
    }
    EXPECT_EQ(zenSettings().fldRd.load(), 1) << "a refused call leaves the option";
    // The option is process-wide and would otherwise carry over into later tests.
    zenSettings().fldRd.store(0);
}

TEST_F(Columns, TheSingleValueSelectOptionAnswersItsValueBefore) {
    // This relies on the option being 0 at the start; the last call of the test puts it back to 0.
    // There is no connect(), as the function needs no session.
    EXPECT_FALSE(call("ZenC1AsLog", {l(true)}).asLogical());
    EXPECT_TRUE(call("ZenC1AsLog", {l(true)}).asLogical());
    EXPECT_EQ(zenSettings().c1AsLog.load(), 1);
    // Refused calls answer nil, so they cannot be mistaken for an earlier value of false.
    for (std::vector<plat::Item> args : {std::vector<plat::Item>{}, {n(0)}, {l(false), l(false)}}) {
        EXPECT_TRUE(call("ZenC1AsLog", args).isNil());
        expectError("ZEN", 1251, "ZenC1AsLog", "Invalid parameters ");
    }
    EXPECT_EQ(zenSettings().c1AsLog.load(), 1);
    EXPECT_TRUE(call("ZenC1AsLog", {l(false)}).asLogical());
    EXPECT_EQ(zenSettings().c1AsLog.load(), 0);
}

} // namespace
} // namespace zen::libtest
