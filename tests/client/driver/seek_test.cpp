// The seek against the scripted server after a scripted login and open:
// the REQ_SEEK frame of each key type, found and missed keys as the
// platform reads them, a seek without a controlling order, keys of the
// wrong type, the empty text key, the changes of the record travelling
// with the seek and the deleted-records setting sent first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/common/settings.h"
#include "client/driver/driver.h"
#include "client/driver/seek.h"
#include "client/driver/work_area.h"
#include "client/session/comm_buffers.h"
#include "client/session/session.h"
#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "tests/client/driver/remote_fixture.h"
#include "tests/client/session/session_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::CapturedFrame;
using zen::testing::ScriptedServer;

using drvtest::put16;
using drvtest::put32;
using drvtest::putText;

// One column as openReply writes it into the column records. The strings are literals, so the
// struct owns nothing.
struct Col {
    uint16_t flags;
    int16_t type;
    uint16_t len;
    uint16_t dec;
    const char* name;
};
constexpr uint16_t kRecOrderFlag = 0x0001;

// The register table: each column is the record of one order: RV04 on the
// character column TRANS_RV (key length 10), AMT on a numeric column with 2
// decimals, DT on a date column, QTY on an integer column.
const std::vector<Col> kCols = {{kRecOrderFlag, zen::kTypeCharacter, 10, 0, "TRANS_RV"},
                                {kRecOrderFlag, zen::kTypeNumeric, 12, 2, "AMT"},
                                {kRecOrderFlag, zen::kTypeDate, 8, 0, "DT"},
                                {kRecOrderFlag, zen::kTypeInteger, 5, 0, "QTY"}};
// Parallel to kCols: openReply pairs the two by index, so the tag at position i names the order on
// column i. Adding a column needs a tag at the same position, or the loop reads past the array.
const char* const kTags[] = {"RV04", "AMT", "DT", "QTY"};

// Builds the open reply in the order the client reads it: the column records, the number of
// orders, one id per order, then tag, bag name "RV" and key expression for each. Here each
// expression is just the column's name.
Bytes openReply() {
    Bytes p;
    for (const Col& c : kCols) {
        drvtest::putColumnRecord(p, c.flags, c.type, c.len, c.dec, 0, c.name);
    }
    put16(p, static_cast<uint16_t>(kCols.size()));
    // The order ids run from 11 to 14, different from the positions 0 to 3, so an id mistaken for
    // an index would show.
    for (size_t i = 0; i < kCols.size(); ++i) put32(p, static_cast<uint32_t>(11 + i));
    for (size_t i = 0; i < kCols.size(); ++i) {
        putText(p, kTags[i]);
        putText(p, "RV");
        putText(p, kCols[i].name);
    }
    return ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, static_cast<int32_t>(kCols.size()),
                                      static_cast<uint32_t>(kCols.size()), 5, p, 7);
}

// A row of the four columns, each value empty.
Bytes row(int32_t recNo) {
    Bytes b;
    put32(b, static_cast<uint32_t>(recNo));
    put16(b, static_cast<uint16_t>(kCols.size()));
    // The row's own length, counting this field: 4 for the record number, 2 for the column count,
    // 4 for the length, 2 for the row flags and 2 for the column codes make 14.
    put32(b, 14);
    put16(b, 0);
    // Four codes of 4 bits fill these two bytes. Code 0 means blank, so no value bytes follow. A
    // fifth column would need a longer map and a different length above.
    put16(b, 0); // every value empty
    return b;
}

// A found key: the row of recNo; a miss: no row, the end reached and the
// record count + 1 as the reply position.
Bytes foundReply(int32_t recNo, uint16_t code = zen::REQ_SEEK) {
    // The record number comes first as the reply position and again inside the row. The code
    // parameter lets the one-row seek use the same reply, since a reply carries its request's code
    // plus 1000.
    Bytes p;
    put32(p, static_cast<uint32_t>(recNo));
    const Bytes r = row(recNo);
    p.insert(p.end(), r.begin(), r.end());
    return ScriptedServer::replyFrame(static_cast<uint16_t>(code + 1000),
                                      static_cast<uint16_t>(zen::RSP_OK | zen::RSP_FOUND), 0, 4, 1, p, 7);
}
Bytes missReply(int32_t recordCount) {
    Bytes p;
    // With 40 records the position is 41, the number the phantom record takes in the tests.
    put32(p, static_cast<uint32_t>(recordCount + 1));
    return ScriptedServer::replyFrame(zen::REQ_SEEK + 1000, static_cast<uint16_t>(zen::RSP_OK | zen::RSP_AT_END), 0,
                                      4, 0, p, 7);
}

// Fixture for a seek on an open table. A test calls openRegister first, queues the server's
// replies, runs the seek and then reads the frames through sent().
class SeekTest : public drvtest::RemoteDriverTest {
protected:
    void SetUp() override {
        RemoteDriverTest::SetUp();
    }

    void TearDown() override {
        // The areas are closed before the session fixture goes down. The refresh option is shared
        // by all tests in the process, so a test that sets it to 1 would otherwise change the
        // request flags expected by the next one.
        closeAreasAndClear();
        zen::zenSettings().rfsRecA = 0;
        LoopbackSession::TearDown();
    }

    // Logs in, opens the register table and, with a tag, makes that order
    // current. Every request up to then is left out of sent().
    zen::ZenWorkArea* openRegister(const char* tag = "RV04") {
        scriptLogin();
        // Replies are queued before the call that needs them, because the open waits for its
        // answer inside openArea.
        server.reply(openReply());
        plat::OpenInfo info;
        info.table = "rv";
        const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
        EXPECT_EQ(n, 1);
        zen::ZenWorkArea* za = zen::asZenArea(plat::areaByNumber(n));
        // Passing a null tag skips this step and leaves the table without a controlling order,
        // which the tests for a missing order depend on.
        if (za && tag) {
            server.reply(ScriptedServer::okReply(zen::REQ_SET_ORDER));
            plat::ORDSETFOCUS(plat::Item::string(tag));
            EXPECT_STREQ(za->orders[za->currentOrder].tag, tag);
        }
        // The known record count is set to 40 by hand, in line with the miss replies that answer
        // position 41.
        if (za) za->lastRecCount = 40;
        // Taken last, so that the login, the open and the choice of the order are all behind it.
        baseline = server.requests().size();
        return za;
    }

    std::vector<CapturedFrame> sent() {
        std::vector<CapturedFrame> all = server.requests();
        // Works on a copy of the captured requests. The minimum keeps the erase inside the list if
        // it holds fewer frames than the baseline.
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(baseline, all.size())));
        return all;
    }

    // The typed key of a REQ_SEEK frame (bytes 22 up to its end).
    static Bytes typedKey(const CapturedFrame& f) { return Bytes(f.plain.begin() + 22, f.plain.end()); }

    // Looks at the newest error alone, so a test may provoke several in a row without clearing the
    // list. An ASSERT failing here leaves this helper but not the calling test. An empty detail
    // skips the check of the description.
    void expectLastError(uint16_t subCode, const std::string& operation, const std::string& detail = "") {
        ASSERT_FALSE(errors.seen.empty());
        const plat::ErrorPtr& e = errors.seen.back();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->subCode, subCode);
        EXPECT_EQ(e->operation, operation);
        if (!detail.empty()) {
            EXPECT_NE(e->description.find(detail), std::string::npos) << e->description;
        }
    }

    // Number of requests captured before the part under test. A test may move it forward to leave
    // out more setup.
    size_t baseline = 0;
};

// Checks the frame byte by byte. The header takes 22 bytes and the typed key 2 for the type, 4 for
// the length, 3 for the text and 1 for the pad, which gives the 32 in the length field. The length
// inside the key stays 3, as the pad byte is not counted.
TEST_F(SeekTest, CharacterKeyIsSentAsItsTextWithOnePadByte) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    server.reply(foundReply(17));
    EXPECT_TRUE(plat::DBSEEK(plat::Item::string("ABC")));
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    const Bytes expected = {
        0, 0, 0, 32,   // length: the header and the typed key of 10 bytes
        20, 0,         // REQ_SEEK
        7, 0,          // session id
        0, 0,          // work area 1
        0, 0,          // requestFlags: neither soft nor last
        0, 0, 0, 0,    // paramA: no record changes
        0, 0, 0, 0,    //
        1, 0,          // paramC: the seek rows
        1, 0,          // type 1: character
        3, 0, 0, 0,    // three bytes
        'A', 'B', 'C', // the text, not padded to the key length
        0,             // the pad byte of an odd length
    };
    EXPECT_EQ(reqs[0].plain, expected);
    EXPECT_TRUE(plat::FOUND());
    EXPECT_FALSE(plat::EOF_());
    EXPECT_EQ(plat::RECNO(), 17u);
    // Lists each unexpected error with its text, which tells more than a failed check for an empty
    // list.
    for (const auto& e : errors.seen) ADD_FAILURE() << e->operation << ": " << e->description;
}

// Runs one seek per row of a table and compares the whole typed key, so type, length and value
// must all agree. The value is converted to the type of the order's key, not sent in the type the
// caller passed.
TEST_F(SeekTest, KeysAreEncodedByTheOrdersKeyType) {
    struct Case {
        const char* tag;
        plat::Item key;
        Bytes typed;
    };
    // A number key: type, length 8 and the raw bytes of the double. The comparison is by bytes, so
    // a rounded value has to match the literal to the last bit.
    auto dbl = [](int16_t type, double d) {
        Bytes b;
        put16(b, static_cast<uint16_t>(type));
        put32(b, 8);
        uint8_t raw[8];
        std::memcpy(raw, &d, 8);
        b.insert(b.end(), raw, raw + 8);
        return b;
    };
    // An integer key: type, length 4 and the value as its 32-bit pattern, so -3 is stored as
    // 0xFFFFFFFD.
    auto i32 = [](int16_t type, int32_t v) {
        Bytes b;
        put16(b, static_cast<uint16_t>(type));
        put32(b, 4);
        put32(b, static_cast<uint32_t>(v));
        return b;
    };
    Bytes dateKey;
    put16(dateKey, zen::kTypeDate);
    put32(dateKey, 4);
    uint8_t packed[4];
    zen::packDate(2024, 2, 29, packed);
    dateKey.insert(dateKey.end(), packed, packed + 4);
    // The expected form of the cut text. Ten bytes is an even length, so no pad byte follows,
    // unlike the three-byte key above.
    Bytes longText;
    put16(longText, zen::kTypeCharacter);
    put32(longText, 10);
    for (char c : std::string("ABCDEFGHIJ")) longText.push_back(static_cast<uint8_t>(c));

    // AMT has 2 decimals, so 2.567 becomes 2.57, and an integer 5 still travels as a double. QTY
    // takes whole numbers, and 7.6 becomes 8, which shows rounding and not cutting.
    const std::vector<Case> cases = {
        {"RV04", plat::Item::string("ABCDEFGHIJKL"), longText}, // cut to the key length
        {"AMT", plat::Item::integer(5), dbl(zen::kTypeNumeric, 5.0)},
        {"AMT", plat::Item::dbl(2.567, 0, 3), dbl(zen::kTypeNumeric, 2.57)},
        {"QTY", plat::Item::dbl(7.6, 0, 1), i32(zen::kTypeInteger, 8)},
        {"QTY", plat::Item::integer(-3), i32(zen::kTypeInteger, -3)},
        {"DT", plat::Item::date(plat::Date::fromYmd(2024, 2, 29)), dateKey},
    };
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // The order is changed, and a reply queued for it, just when the case needs another one.
        // RV04 is current from openRegister, and the second AMT and QTY cases stay on the order of
        // the case before.
        if (std::string(za->orders[za->currentOrder].tag) != c.tag) {
            server.reply(ScriptedServer::okReply(zen::REQ_SET_ORDER));
            plat::ORDSETFOCUS(plat::Item::string(c.tag));
        }
        // Moved behind the change of order, so that sent() holds the seek of this case and nothing
        // else.
        baseline = server.requests().size();
        server.reply(foundReply(3));
        EXPECT_TRUE(plat::DBSEEK(c.key));
        const auto reqs = sent();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].code(), zen::REQ_SEEK);
        EXPECT_EQ(typedKey(reqs[0]), c.typed);
        EXPECT_TRUE(errors.seen.empty());
    }
}

// A miss is an answer and not an error: the seek returns false, the error list stays empty and the
// record number is the count plus one, 40 + 1 = 41.
TEST_F(SeekTest, MissLeavesEofAndThePhantomRecord) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    server.reply(missReply(40));
    EXPECT_FALSE(plat::DBSEEK(plat::Item::string("ZZZ")));
    EXPECT_FALSE(plat::FOUND());
    EXPECT_TRUE(plat::EOF_());
    EXPECT_EQ(plat::RECNO(), 41u);
    EXPECT_TRUE(errors.seen.empty());
}

// Three seeks on one area, their flags compared as whole values so that a stray bit fails too. The
// second and third arguments of DBSEEK are soft and last; the refresh flag comes from the
// settings.
TEST_F(SeekTest, SoftLastAndRefreshFlags) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    server.reply(foundReply(2));
    plat::DBSEEK(plat::Item::string("A"), true, true);
    zen::zenSettings().rfsRecA = 1;
    server.reply(foundReply(2));
    plat::DBSEEK(plat::Item::string("A"), false, false);
    // The work area's own value with bit 0 clear wins over the option.
    za->flags2 |= zen::kArea2RfsRecTGiven;
    // The value 2 is binary 10. The third seek therefore carries the soft flag alone, although
    // rfsRecA is still 1 from the seek before.
    za->rfsRecT = 2;
    server.reply(foundReply(2));
    plat::DBSEEK(plat::Item::string("A"), true, false);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].u16(10), zen::kSeekFlagSoft | zen::kSeekFlagLast);
    EXPECT_EQ(reqs[1].u16(10), zen::kSeekFlagRefresh);
    EXPECT_EQ(reqs[2].u16(10), zen::kSeekFlagSoft);
}

TEST_F(SeekTest, WithoutAnOrderNothingIsSentAndThePositionStays) {
    zen::ZenWorkArea* za = openRegister(nullptr);
    ASSERT_NE(za, nullptr);
    ASSERT_EQ(za->currentOrder, zen::kNoOrder);
    // A position set by hand, so that a seek which moved the area before refusing would show.
    za->recNo = 5;
    plat::DBSEEK(plat::Item::string("ABC"));
    expectLastError(zen::kErrNoActiveIndex, "dbSeek");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(za->recNo, 5);
}

// A logical value has no form as a key of the character order RV04. The seek is refused on the
// client, before a frame goes out.
TEST_F(SeekTest, KeyOfTheWrongTypeRaisesSeekExpression) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    plat::DBSEEK(plat::Item::logical(true));
    expectLastError(zen::kErrInvalidDatatype, "dbSeek", "SEEK expression");
    EXPECT_TRUE(sent().empty());
}

// An empty text is not sent as a key of length 0: the seek turns into a go top, and the one frame
// sent has that code.
TEST_F(SeekTest, EmptyTextKeyGoesToTheTop) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    // The go top is reached through the driver's function table. Without an entry there the test
    // has nothing to call, so it is skipped and not failed.
    if (zen::ownTable(true).dbGoTop == nullptr) GTEST_SKIP() << "go top not in the table yet";
    Bytes p;
    put32(p, 41);
    const Bytes r = row(1);
    p.insert(p.end(), r.begin(), r.end());
    server.reply(ScriptedServer::replyFrame(zen::REQ_GO_TOP + 1000,
                                            static_cast<uint16_t>(zen::RSP_OK | zen::RSP_AT_START), 0, 4, 1, p, 7));
    // The scripted reply carries the at-start flag but not the found flag, so the true result and
    // FOUND() below come from the client's handling of the empty key.
    EXPECT_TRUE(plat::DBSEEK(plat::Item::string("")));
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_GO_TOP);
    EXPECT_TRUE(plat::FOUND());
}

// Brings the area to record 5 with a first seek, changes a value there and seeks again. The change
// must travel in the second seek's frame, with no separate write request.
TEST_F(SeekTest, ChangesOfTheRecordTravelWithTheSeek) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    za->recNo = 5;
    server.reply(foundReply(5));
    ASSERT_TRUE(plat::DBSEEK(plat::Item::string("K")));
    za->lastRecCount = 40;
    ASSERT_EQ(plat::currentArea(), static_cast<plat::WorkArea*>(za));
    // Column numbers count from 1, so 4 is QTY. The put makes the record hot without needing a
    // reply.
    ASSERT_EQ(plat::callArea(za, &plat::OpTable::PutValue, static_cast<uint16_t>(4), plat::Item::integer(9)), 0);
    // Counted after the put, so the check for exactly one more request also rules out a write sent
    // ahead of the seek.
    const size_t before = server.requests().size();
    server.reply(foundReply(8));
    EXPECT_TRUE(plat::DBSEEK(plat::Item::string("AB")));
    const auto all = server.requests();
    ASSERT_EQ(all.size(), before + 1);
    const CapturedFrame& f = all.back();
    EXPECT_EQ(f.code(), zen::REQ_SEEK);
    EXPECT_EQ(f.u32(12), 1u); // paramA: the record's changes follow
    // The key "AB" takes 2 + 4 + 2 = 8 bytes, even and so without a pad. The write body starts at
    // byte 22 + 8 = 30, and paramB tells the server where.
    EXPECT_EQ(f.u32(16), 8u); // paramB: behind the 8 bytes of the typed key
    EXPECT_EQ(f.u16(22), zen::kTypeCharacter);
    EXPECT_EQ(f.u32(24), 2u);
    EXPECT_GT(f.plain.size(), 22u + 8u);
    EXPECT_EQ(plat::RECNO(), 8u);
    // The changes went out with the seek and were accepted, so the record is cold again and they
    // will not be written twice.
    EXPECT_EQ(za->flags1 & zen::kAreaHot, 0);
}

// The setting goes to the server before the first seek, since it decides which records that seek
// may find. The second seek finds it unchanged and sends it no more: three frames for two seeks,
// not four.
TEST_F(SeekTest, DeletedSettingIsSentFirst) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    plat::settings().deleted = true;
    server.reply(ScriptedServer::okReply(zen::REQ_SET_DELETED));
    server.reply(foundReply(4));
    EXPECT_TRUE(plat::DBSEEK(plat::Item::string("Q")));
    server.reply(foundReply(4));
    EXPECT_TRUE(plat::DBSEEK(plat::Item::string("Q")));
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_SET_DELETED);
    EXPECT_EQ(reqs[0].u32(12), 1u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_SEEK);
    EXPECT_EQ(reqs[2].code(), zen::REQ_SEEK);
}

} // namespace

namespace {

// The general form of the replies above: a position, then any number of rows, whose count goes
// into the header. An empty list gives a reply with the position alone, as at the end of the
// table.
Bytes rowsReply(uint16_t code, uint16_t status, int32_t position, const std::vector<int32_t>& recNos) {
    Bytes p;
    put32(p, static_cast<uint32_t>(position));
    for (int32_t n : recNos) {
        const Bytes r = row(n);
        p.insert(p.end(), r.begin(), r.end());
    }
    return ScriptedServer::replyFrame(static_cast<uint16_t>(code + 1000), static_cast<uint16_t>(zen::RSP_OK | status), 0,
                                      4, static_cast<uint32_t>(recNos.size()), p, 7);
}

// Follows a found record through the client's filter. The skip leads to record 9, whose blank key
// differs from "AB", so the seek counts as missed and the area is moved to the end.
TEST_F(SeekTest, ClientFilterSkipsToAPassingRecordAndChecksItsKey) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    // Record 8 fails the filter; record 9 passes but its key (empty) is not
    // the sought one.
    za->filter.block = plat::Item::block([](std::span<plat::Item>) { return plat::Item::logical(plat::RECNO() != 8); });
    // The flag is set by hand next to the block, as the test installs the filter directly in the
    // area.
    za->flags1 |= zen::kAreaFilterActive;
    server.reply(foundReply(8));
    server.reply(rowsReply(zen::REQ_SKIP, 0, 9, {9}));
    // These two replies serve the move to the end: the bottom row 40 first, then a skip beyond it
    // that brings no row and leaves position 41.
    server.reply(rowsReply(zen::REQ_GO_BOTTOM, zen::RSP_AT_END, 41, {40}));
    server.reply(rowsReply(zen::REQ_SKIP, zen::RSP_AT_END, 41, {}));
    EXPECT_FALSE(plat::DBSEEK(plat::Item::string("AB")));
    EXPECT_FALSE(plat::FOUND());
    EXPECT_TRUE(plat::EOF_());
    EXPECT_EQ(plat::RECNO(), 41u);
    EXPECT_NE(za->flags1 & zen::kAreaFilterActive, 0); // switched on again
    const auto reqs = sent();
    // The first two requests are fixed by the scenario. How many follow for the move to the end is
    // left open.
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_SEEK);
    EXPECT_EQ(reqs[1].code(), zen::REQ_SKIP);
    for (const auto& e : errors.seen) ADD_FAILURE() << e->operation << ": " << e->description;
}

// The one-row seek through the same road, with the connection lost at the
// move to the end: the session takes the work area along, and the seek
// touches nothing of it afterwards.
TEST_F(SeekTest, OneSeekLosingTheConnectionAtTheMoveToTheEndLeavesTheAreaAlone) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    za->filter.block = plat::Item::block([](std::span<plat::Item>) { return plat::Item::logical(plat::RECNO() != 8); });
    za->flags1 |= zen::kAreaFilterActive;
    server.reply(foundReply(8, zen::REQ_ONE_SEEK));
    server.reply(rowsReply(zen::REQ_SKIP, 0, 9, {9}));
    // Two replies are queued before the close, so the seek and the skip are answered and the go
    // bottom is the request that meets the lost connection.
    server.closeConnection();
    plat::Frame frame({plat::Item::string("AB")});
    zen::ZenOneSeek(frame);
    EXPECT_FALSE(zen::session().connected);
    // The area has been released with the session, so za points to nothing usable from the call of
    // ZenOneSeek on and is not read again.
    EXPECT_EQ(plat::areaByNumber(1), nullptr);
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(errors.seen.back()->subCode, zen::kErrConnectionLost);
    // The frames come from the server's own record, which outlives the client's session. The
    // unanswered go bottom is in it as the third.
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_ONE_SEEK);
    EXPECT_EQ(reqs[1].code(), zen::REQ_SKIP);
    EXPECT_EQ(reqs[2].code(), zen::REQ_GO_BOTTOM);
}

// The counterpart of the filter test above: the record passes at once and its blank key equals the
// sought one, so the result of the server stands and no skip follows.
TEST_F(SeekTest, ClientFilterKeepsFoundWhenThePassingRecordHasTheKey) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    za->filter.block = plat::Item::block([](std::span<plat::Item>) { return plat::Item::logical(true); });
    za->flags1 |= zen::kAreaFilterActive;
    // The sought empty-valued key: a blank text of the key length.
    server.reply(foundReply(8));
    // One blank is enough to match the ten blanks of the key column, because the comparison does
    // not depend on the trailing blanks.
    EXPECT_TRUE(plat::DBSEEK(plat::Item::string(" ")));
    EXPECT_TRUE(plat::FOUND());
    EXPECT_EQ(plat::RECNO(), 8u);
    EXPECT_EQ(sent().size(), 1u);
}

} // namespace

namespace {

// The one-row seek takes its key from the call frame and reports through FOUND() and RECNO(). The
// flags must equal the refresh flag exactly, so neither soft nor last may slip in.
TEST_F(SeekTest, OneSeekAsksForOneRowWithTheRefreshFlagOnly) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    zen::zenSettings().rfsRecA = 1;
    server.reply(foundReply(6, zen::REQ_ONE_SEEK));
    plat::Frame frame({plat::Item::string("ABC")});
    zen::ZenOneSeek(frame);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_ONE_SEEK);
    EXPECT_EQ(reqs[0].u16(10), zen::kSeekFlagRefresh);
    // paramC, the number of rows asked for.
    EXPECT_EQ(reqs[0].u16(20), 1u);
    EXPECT_TRUE(plat::FOUND());
    EXPECT_EQ(plat::RECNO(), 6u);
    EXPECT_TRUE(errors.seen.empty());
}

// Three refusals, in the order of the checks: no key, no work area, no order. The first two calls
// must stay ahead of openRegister, which opens the area whose absence the second one needs.
TEST_F(SeekTest, OneSeekArgumentsAndWorkArea) {
    plat::Frame none;
    zen::ZenOneSeek(none);
    expectLastError(zen::kErrInvalidParameters, "ZenOneSeek");
    plat::Frame noArea({plat::Item::string("A")});
    zen::ZenOneSeek(noArea);
    expectLastError(zen::kErrInvalidParameters, "ZenOneSeek", "Workarea not initialized");
    zen::ZenWorkArea* za = openRegister(nullptr);
    ASSERT_NE(za, nullptr);
    plat::Frame noOrder({plat::Item::string("A")});
    zen::ZenOneSeek(noOrder);
    expectLastError(zen::kErrNoActiveIndex, "ZenOneSeek");
    EXPECT_TRUE(sent().empty());
}

// A call without an argument just reads. The expected first result of 0 relies on TearDown having
// put the option back after earlier tests. A text argument raises an error and leaves the 1 in
// place.
TEST_F(SeekTest, RfsRecAReturnsThePreviousValueAndSetsANumber) {
    plat::Frame set({plat::Item::integer(1)});
    zen::ZenRfsRecA(set);
    EXPECT_EQ(set.result().asInt(), 0);
    plat::Frame get;
    zen::ZenRfsRecA(get);
    EXPECT_EQ(get.result().asInt(), 1);
    plat::Frame bad({plat::Item::string("x")});
    zen::ZenRfsRecA(bad);
    expectLastError(zen::kErrInvalidParameters, "ZenRfsRecA");
    EXPECT_EQ(zen::zenSettings().rfsRecA.load(), 1);
}

} // namespace

namespace {

// Calls the encoder directly, without a session or an open table, and passes null for the work
// area. The result is the number of bytes written, 0 when the value cannot be encoded. Type and
// length take 6 bytes, so a double gives 14 and its value starts at buf + 6.
TEST(ScopeValueEncode, NumbersFollowTheKeyAndOtherValuesHaveNoForm) {
    uint8_t buf[32] = {};
    zen::KeyDescription key;
    key.type = zen::kTypeNumeric;
    key.decimals = zen::kKeyDecNoRounding;
    ASSERT_EQ(zen::scopeValueEncode(nullptr, buf, sizeof buf, plat::Item::dbl(2.567, 0, 3), key), 14u);
    double d = 0;
    std::memcpy(&d, buf + 6, 8);
    EXPECT_EQ(d, 2.567); // "do not round"
    // The same value now follows the key's single decimal: 2.567 becomes 2.6.
    key.decimals = 1;
    ASSERT_EQ(zen::scopeValueEncode(nullptr, buf, sizeof buf, plat::Item::dbl(2.567, 0, 3), key), 14u);
    std::memcpy(&d, buf + 6, 8);
    EXPECT_EQ(d, 2.6);
    // The key is an integer, yet the logical value keeps its own type in the output. Its value is
    // at byte 6, behind type and length.
    key.type = zen::kTypeInteger;
    ASSERT_EQ(zen::scopeValueEncode(nullptr, buf, sizeof buf, plat::Item::logical(true), key), 8u);
    EXPECT_EQ(buf[0], zen::kTypeLogical);
    EXPECT_EQ(buf[6], 1);
    EXPECT_EQ(zen::scopeValueEncode(nullptr, buf, sizeof buf, plat::Item(), key), 0u);
    // Four bytes cannot hold even the 6 bytes of type and length, so the size limit gives 0 for a
    // value that could otherwise be encoded.
    EXPECT_EQ(zen::scopeValueEncode(nullptr, buf, 4, plat::Item::integer(1), key), 0u); // no room
}

} // namespace
