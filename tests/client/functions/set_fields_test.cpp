// ZenSetFld against the scripted server: request 16 byte for byte (the
// work area's index, the column positions of the names in table order of
// the search, an empty name skipped, an array of names), the re-read of the
// current row in the new layout with BOF and EOF kept, n = 0 choosing
// every column again, nothing sent when nothing is restricted; the column
// that is not transferred refused for reading and for writing while the
// write of a transferred one lists only the transferred columns; and the
// failure roads: bad arguments, a name that is no column (after the
// write-back of a hot record), a refused write-back (its change kept), a
// refusal by the server and a lost connection, each leaving the column
// states as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/common/settings.h"
#include "client/driver/work_area.h"
#include "client/functions/library.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"
#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/functions/library_driver_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::CapturedFrame;
using zen::testing::ScriptedServer;
using drvtest::put16;
using drvtest::put32;

constexpr int16_t kSessionId = 7;

// NAME C10, CITY C8, QTY N5 (integer).
Bytes openReply() {
    Bytes p;
    drvtest::putColumnRecord(p, 0, zen::kTypeCharacter, 10, 0, 0, "NAME");
    drvtest::putColumnRecord(p, 0, zen::kTypeCharacter, 8, 0, 0, "CITY");
    drvtest::putColumnRecord(p, 0, zen::kTypeInteger, 5, 0, 0, "QTY");
    put16(p, 0); // no orders
    return ScriptedServer::replyFrame(zen::REQ_OPEN + zen::kReplyCodeOffset, zen::RSP_OK, 3, 3, 5, p, kSessionId);
}

// One value of a row: its code and bytes.
struct Cell {
    uint8_t code;
    Bytes bytes;
};
Cell text(const std::string& s) {
    Bytes b{static_cast<uint8_t>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return {1, b};
}
Cell small(int16_t v) {
    Bytes b;
    put16(b, static_cast<uint16_t>(v));
    return {1, b};
}
Cell notSent() { return {15, {}}; }

Bytes row(int32_t recNo, const std::vector<Cell>& cells) {
    Bytes b;
    put32(b, static_cast<uint32_t>(recNo));
    put16(b, static_cast<uint16_t>(cells.size()));
    put32(b, 0);
    put16(b, 0);
    std::vector<uint16_t> map((cells.size() + 3) / 4, 0);
    for (size_t i = 0; i < cells.size(); ++i) map[i / 4] |= static_cast<uint16_t>(cells[i].code << ((i % 4) * 4));
    for (uint16_t w : map) put16(b, w);
    for (const Cell& c : cells) {
        b.insert(b.end(), c.bytes.begin(), c.bytes.end());
        if (b.size() % 2) b.push_back(0);
    }
    const uint32_t length = static_cast<uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[6 + i] = static_cast<uint8_t>(length >> (8 * i));
    return b;
}

Bytes batch(uint16_t request, uint16_t status, int32_t position, const std::vector<Bytes>& rows) {
    Bytes p;
    put32(p, static_cast<uint32_t>(position));
    for (const Bytes& r : rows) p.insert(p.end(), r.begin(), r.end());
    return ScriptedServer::replyFrame(static_cast<uint16_t>(request + zen::kReplyCodeOffset),
                                      static_cast<uint16_t>(zen::RSP_OK | status), 0, 4,
                                      static_cast<uint16_t>(rows.size()), p, kSessionId);
}

Bytes fullRow(int32_t recNo) { return row(recNo, {text("ann"), text("Rome"), small(12)}); }

// A request of work area 1 as the client must send it.
Bytes areaRequest(uint16_t code, uint32_t paramA, uint32_t paramB, const Bytes& payload) {
    Bytes b;
    const uint32_t length = static_cast<uint32_t>(zen::kHeaderSize + payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(length >> shift));
    put16(b, code);
    put16(b, static_cast<uint16_t>(kSessionId));
    put16(b, 0); // area index: work area 1
    put16(b, 0);
    put32(b, paramA);
    put32(b, paramB);
    put16(b, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes columnNumbers(const std::vector<uint16_t>& numbers) {
    Bytes p;
    for (uint16_t n : numbers) put16(p, n);
    return p;
}

class SetFieldsTest : public drvtest::LibraryDriverTest {
protected:
    void SetUp() override {
        LibraryDriverTest::SetUp();
        if (HasFatalFailure()) return;
        zen::zenSettings().fldRd = 0;
    }

    void TearDown() override {
        if (zen::session().connected) closeOpenAreasReplying();
        closeOpenAreas();
        plat::resetWorkAreas();
        plat::clearPending();
        zen::zenSettings().fldRd = 0;
        LoopbackSession::TearDown();
    }

    static plat::Item num(double v) { return plat::Item::dbl(v); }
    static plat::Item str(const std::string& s) { return plat::Item::string(s); }

    // Logs in and opens the table in work area 1, standing on record 1.
    zen::ZenWorkArea* openTable() {
        scriptLogin();
        server.reply(openReply());
        server.reply(batch(zen::REQ_GO_TOP, zen::RSP_AT_START | zen::RSP_FIRST_IS_TOP, 4, {fullRow(1)}));
        plat::OpenInfo info;
        info.table = "people";
        info.shared = true;
        const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
        EXPECT_EQ(n, 1);
        base = server.requests().size();
        return zen::asZenArea(plat::areaByNumber(n));
    }


    void expectError(const char* subsystem, uint16_t code, const std::string& operation, const std::string& detail) {
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->subsystem, subsystem);
        EXPECT_EQ(errors.seen[0]->subCode, code);
        EXPECT_EQ(errors.seen[0]->operation, operation);
        EXPECT_NE(errors.seen[0]->description.find(detail), std::string::npos) << errors.seen[0]->description;
        errors.seen.clear();
    }

};

TEST_F(SetFieldsTest, RestrictsRereadsTheRowAndChoosesEveryColumnAgain) {
    zen::ZenWorkArea* a = openTable();
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(call("ZenIsFlds", {num(1)}).asLogical());
    // Standing on the first row with BOF set (a skip before it, served from
    // the cached rows): the re-read must keep the flag.
    plat::DBSKIP(-1);
    ASSERT_TRUE(a->bof);
    const size_t beforeSkip = sent().size();

    // The columns come in table order on the wire whatever order the
    // names take; an empty name is skipped, case does not matter.
    server.reply(ScriptedServer::okReply(zen::REQ_SET_FIELDS));
    server.reply(batch(zen::REQ_GO_TO, 0, 4, {row(1, {text("ann"), small(12)})}));
    EXPECT_TRUE(call("ZenSetFld", {num(1), str("qty"), str(""), str("Name")}).isNil());
    EXPECT_TRUE(errors.seen.empty());
    std::vector<CapturedFrame> frames = sent();
    ASSERT_EQ(frames.size(), beforeSkip + 2);
    EXPECT_EQ(frames[beforeSkip].plain, areaRequest(zen::REQ_SET_FIELDS, 2, 0, columnNumbers({2, 0})));
    EXPECT_EQ(frames[beforeSkip + 1].code(), zen::REQ_GO_TO);
    EXPECT_EQ(frames[beforeSkip + 1].u32(22), 1u);
    EXPECT_TRUE(a->bof);
    EXPECT_FALSE(a->eof);
    EXPECT_TRUE(call("ZenIsFlds", {num(1)}).asLogical());
    EXPECT_EQ(a->activeCount, 2);
    EXPECT_EQ(plat::FIELDGET(1).asString(), "ann       ");
    EXPECT_EQ(plat::FIELDGET(3).asInt(), 12);
    EXPECT_TRUE(errors.seen.empty());

    // The column left out: refused, unless the column-read option is on
    // (it then reads as empty: the row does not carry it).
    plat::FIELDGET(2);
    expectError("ZENCDX", zen::kErrGeneral, "GetValue", "Column not active");
    zen::zenSettings().fldRd = 1;
    EXPECT_EQ(plat::FIELDGET(2).asString(), std::string(8, ' '));
    EXPECT_TRUE(errors.seen.empty());
    zen::zenSettings().fldRd = 0;

    // Only the work-area number: every column again, with paramA 0.
    server.reply(ScriptedServer::okReply(zen::REQ_SET_FIELDS));
    server.reply(batch(zen::REQ_GO_TO, 0, 4, {fullRow(1)}));
    call("ZenSetFld", {num(1)});
    EXPECT_TRUE(errors.seen.empty());
    frames = sent();
    ASSERT_EQ(frames.size(), beforeSkip + 4);
    EXPECT_EQ(frames[beforeSkip + 2].plain, areaRequest(zen::REQ_SET_FIELDS, 0, 0, {}));
    EXPECT_FALSE(call("ZenIsFlds", {num(1)}).asLogical());
    EXPECT_EQ(plat::FIELDGET(2).asString(), "Rome    ");

    // Nothing restricted and no names: nothing is sent.
    call("ZenSetFld", {num(1)});
    EXPECT_EQ(sent().size(), beforeSkip + 4);

    // One array of names.
    server.reply(ScriptedServer::okReply(zen::REQ_SET_FIELDS));
    server.reply(batch(zen::REQ_GO_TO, 0, 4, {row(1, {text("Rome")})}));
    call("ZenSetFld", {num(1), plat::Item::array(plat::ItemArray{str("CITY")})});
    EXPECT_TRUE(errors.seen.empty());
    frames = sent();
    ASSERT_EQ(frames.size(), beforeSkip + 6);
    EXPECT_EQ(frames[beforeSkip + 4].plain, areaRequest(zen::REQ_SET_FIELDS, 1, 0, columnNumbers({1})));
    EXPECT_EQ(plat::FIELDGET(2).asString(), "Rome    ");
}

TEST_F(SetFieldsTest, AWriteCarriesOnlyTheTransferredColumns) {
    zen::ZenWorkArea* a = openTable();
    ASSERT_NE(a, nullptr);
    server.reply(ScriptedServer::okReply(zen::REQ_SET_FIELDS));
    server.reply(batch(zen::REQ_GO_TO, 0, 4, {row(1, {text("Rome"), small(12)})}));
    call("ZenSetFld", {num(1), str("CITY"), str("QTY")});
    ASSERT_TRUE(errors.seen.empty());
    const size_t before = sent().size();

    // A put on the column left out is refused before the record changes:
    // it would make the whole row unsendable.
    plat::FIELDPUT(1, str("bob"));
    expectError("ZENCDX", zen::kErrGeneral, "PutValue", "Column not active");
    EXPECT_EQ(a->flags1 & zen::kAreaHot, 0);
    EXPECT_EQ(a->changedCount, 0);

    plat::FIELDPUT(2, str("Oslo"));
    Bytes reply;
    put32(reply, 1);
    server.reply(ScriptedServer::replyFrame(zen::REQ_WRITE_RECORD + zen::kReplyCodeOffset,
                                            zen::RSP_OK | zen::RSP_HAS_RECNO, 0, 0, 0, reply, kSessionId));
    EXPECT_EQ(plat::callArea(a, &plat::OpTable::dbGoCold), plat::kSuccess);
    EXPECT_TRUE(errors.seen.empty());
    const std::vector<CapturedFrame> frames = sent();
    ASSERT_EQ(frames.size(), before + 1);
    Bytes body;
    put16(body, 0); // no key columns
    const Bytes written = row(1, {text("Oslo"), notSent()});
    body.insert(body.end(), written.begin(), written.end());
    EXPECT_EQ(frames[before].plain, areaRequest(zen::REQ_WRITE_RECORD, 1, 0, body));
}

TEST_F(SetFieldsTest, BadArgumentsAreRefused) {
    zen::ZenWorkArea* a = openTable();
    ASSERT_NE(a, nullptr);
    const std::string inv = "Invalid parameters ";
    const struct {
        std::vector<plat::Item> args;
        std::string detail;
    } cases[] = {
        {{}, inv},
        {{str("1"), str("NAME")}, inv},
        {{num(2), str("NAME")}, "Workarea number"},
        {{num(0), str("NAME")}, "Workarea number"},
        {{num(1), str("NAME"), num(3)}, inv},
        {{num(1), plat::Item::array(plat::ItemArray{str("NAME"), plat::Item::logical(true)})}, inv},
        {{num(1), str("NAME"), str("NAMES")}, "Field name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        EXPECT_TRUE(call("ZenSetFld", c.args).isNil());
        expectError("ZEN", zen::kErrInvalidParameters, "ZenSetFld", c.detail);
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(call("ZenIsFlds", {num(1)}).asLogical());

    // A hot record is written back before the names are looked at: the
    // bad name then ends the function with the columns as they were.
    plat::FIELDPUT(1, str("bob"));
    Bytes reply;
    put32(reply, 1);
    server.reply(ScriptedServer::replyFrame(zen::REQ_WRITE_RECORD + zen::kReplyCodeOffset,
                                            zen::RSP_OK | zen::RSP_HAS_RECNO, 0, 0, 0, reply, kSessionId));
    call("ZenSetFld", {num(1), str("TOWN")});
    expectError("ZEN", zen::kErrInvalidParameters, "ZenSetFld", "Field name");
    const std::vector<CapturedFrame> frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].code(), zen::REQ_WRITE_RECORD);
    EXPECT_EQ(a->flags1 & zen::kAreaHot, 0);
    EXPECT_FALSE(call("ZenIsFlds", {num(1)}).asLogical());
}

TEST_F(SetFieldsTest, WithoutAConnectionNothingIsSent) {
    call("ZenSetFld", {num(1), str("NAME")});
    expectError("NET", zen::kErrNotConnected, "", "");
}

TEST_F(SetFieldsTest, ARefusalKeepsTheColumnsAsTheyWere) {
    zen::ZenWorkArea* a = openTable();
    ASSERT_NE(a, nullptr);
    server.reply(ScriptedServer::failReply(zen::REQ_SET_FIELDS, "no such column"));
    call("ZenSetFld", {num(1), str("CITY")});
    EXPECT_FALSE(errors.seen.empty());
    errors.seen.clear();
    ASSERT_EQ(sent().size(), 1u); // no re-read
    EXPECT_FALSE(call("ZenIsFlds", {num(1)}).asLogical());
    EXPECT_EQ(a->activeCount, 3);
}

// A write-back the server refuses leaves the record hot with its change:
// the columns are not chosen then, so that the change is not lost.
TEST_F(SetFieldsTest, ARefusedWriteBackKeepsTheChangeAndSendsNoChoice) {
    zen::ZenWorkArea* a = openTable();
    ASSERT_NE(a, nullptr);
    plat::FIELDPUT(1, str("bob"));
    server.reply(ScriptedServer::failReply(zen::REQ_WRITE_RECORD, "record locked"));
    call("ZenSetFld", {num(1), str("CITY")});
    EXPECT_FALSE(errors.seen.empty()) << "the refused write is raised";
    errors.seen.clear();
    const std::vector<CapturedFrame> frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].code(), zen::REQ_WRITE_RECORD);
    EXPECT_NE(a->flags1 & zen::kAreaHot, 0);
    EXPECT_NE(a->columns[0].state & zen::kColChanged, 0);
    EXPECT_EQ(plat::FIELDGET(1).asString(), "bob       ");
    EXPECT_FALSE(call("ZenIsFlds", {num(1)}).asLogical());
}

TEST_F(SetFieldsTest, ALostConnectionReleasesTheAreaWithoutTouchingIt) {
    zen::ZenWorkArea* a = openTable();
    ASSERT_NE(a, nullptr);
    server.closeConnection();
    call("ZenSetFld", {num(1), str("CITY")});
    EXPECT_FALSE(errors.seen.empty());
    errors.seen.clear();
    EXPECT_FALSE(zen::session().connected);
    EXPECT_EQ(zen::asZenArea(plat::areaByNumber(1)), nullptr);
}

} // namespace
