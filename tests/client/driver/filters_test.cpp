// Filters of remote work areas against the scripted server: the three forms
// of REQ_SET_FILTER byte for byte, the granted and the refused filter, the
// server-only filter and its text, and the filter option functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/common/settings.h"
#include "client/driver/driver.h"
#include "client/driver/filters.h"
#include "client/driver/work_area.h"
#include "client/session/session.h"
#include "platform/error.h"
#include "platform/expr.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/driver/remote_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::CapturedFrame;
using zen::testing::ScriptedServer;

// Runs the filter methods of a remote work area against a scripted server and compares the bytes
// sent, the area's filter bits and the last-filter setting. A test opens a table, queues the
// server's replies, calls the method and then reads the captured requests; a reply has to be
// queued before the call that consumes it. Expected frames are built here independently of the
// driver. Whether the server or the client evaluates a filter depends on the option, the grant in
// the reply and whether the filter is server-only.
Bytes header(uint16_t code, int16_t areaIndex, uint16_t flags, uint32_t paramB, uint32_t length) {
    // The length goes out high byte first and counts its own four bytes: a frame of the header
    // alone carries 22, sent as 00 00 00 16 in hex.
    Bytes b = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    drvtest::put16(b, code);
    drvtest::put16(b, 7); // session id
    drvtest::put16(b, static_cast<uint16_t>(areaIndex));
    drvtest::put16(b, flags);
    drvtest::put32(b, 0);
    drvtest::put32(b, paramB);
    drvtest::put16(b, 0);
    return b;
}

Bytes setFilterFrame(uint16_t flags, uint32_t paramB, const std::string& text) {
    // 22 header bytes, the text and one byte after it: "QTY > 5" has 7 characters, so the length
    // is 30.
    Bytes b = header(zen::REQ_SET_FILTER, 0, flags, paramB, static_cast<uint32_t>(22 + text.size() + 1));
    drvtest::putText(b, text);
    return b;
}

// Masks flags1 down to the three filter bits, so that other flags of the area do not disturb the
// comparisons.
constexpr uint16_t kBits = zen::kAreaFilterActive | zen::kAreaFilterOnServer | zen::kAreaServerOnlyFilter;

Bytes openReply() {
    Bytes p;
    // The filters below are compiled against the opened area, so the names and types here must
    // suit them: NAME is compared with text, QTY with a number.
    drvtest::putColumnRecord(p, 0, zen::kTypeCharacter, 10, 0, 0, "NAME");
    drvtest::putColumnRecord(p, 0, zen::kTypeInteger, 4, 0, 0, "QTY");
    drvtest::putOrders(p, {});
    return ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, 2, 2, 5, p, 7);
}

class FiltersTest : public drvtest::RemoteDriverTest {
protected:
    void SetUp() override {
        RemoteDriverTest::SetUp();
        // Set after the base SetUp so that nothing it does can override these. The tests rely on
        // this start: server filters allowed, filter text shown, last filter not on the server.
        zen::zenSettings().setFltS = 1;
        zen::zenSettings().hdSqlFl = 0;
        zen::zenSettings().lastFilterOnServer = 0;
    }
    void TearDown() override {
        closeAreasAndClear();
        zen::zenSettings().setFltS = 1;
        zen::zenSettings().hdSqlFl = 0;
        // The qualified call goes straight to LoopbackSession, past any TearDown in between. The
        // areas are closed before it runs.
        LoopbackSession::TearDown();
    }

    zen::ZenWorkArea* openTable() {
        // The login replies must be queued before the open, which is what makes the driver send
        // its requests. A failed open may return null, so callers check the result.
        scriptLogin();
        return openScripted(openReply(), zen::kNtxDriverName, "goods");
    }

    // The requests after the login and the open.
    std::vector<CapturedFrame> requestsAfterOpen() {
        std::vector<CapturedFrame> all = drvtest::withoutOpenGoTops(server.requests());
        // Drops the three requests of login and open; the go top after the open is already
        // filtered out, while later go tops stay. With fewer than three requests the list is
        // returned whole. It is a copy, so a test that sends more has to call this again.
        if (all.size() >= 3) all.erase(all.begin(), all.begin() + 3);
        return all;
    }

    static plat::FilterInfo filterOf(zen::ZenWorkArea* za, const std::string& text, bool withText = true) {
        plat::FilterInfo f;
        std::string error;
        // Compiled against the area so that field names resolve to its columns. The block is what
        // the client can evaluate, the text is what goes to the server; without text the server
        // cannot be asked.
        auto expr = plat::compileForArea(za, text, &error);
        EXPECT_TRUE(expr) << error;
        f.block = plat::exprBlock(expr);
        if (withText) f.text = text;
        return f;
    }

    void clientEvaluated(uint16_t option);

    static plat::Item call(void (*fn)(plat::Frame&), std::vector<plat::Item> args) {
        // A new frame for each call, so no result carries over from an earlier one.
        plat::Frame frame(std::move(args));
        fn(frame);
        return frame.result();
    }
};

TEST_F(FiltersTest, GrantedFilterIsEvaluatedByTheServer) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    // The epoch travels in the request, as paramB. An unusual 1950 proves that the current setting
    // is sent; the other tests expect 1900.
    plat::settings().epoch = 1950;
    server.reply(ScriptedServer::replyFrame(zen::REQ_SET_FILTER + 1000, zen::RSP_OK | zen::RSP_GRANTED, 0, 0, 0, {}, 7));
    plat::FilterInfo f = filterOf(za, "QTY > 5");
    EXPECT_EQ(za->table->oraSetFilter(za, &f), plat::kSuccess);
    const auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].plain, setFilterFrame(zen::kFilterServerMay, 1950, "QTY > 5"));
    // The grant sets the on-server bit beside the active one. The server-only bit stays clear,
    // because the platform holds this filter too.
    EXPECT_EQ(za->flags1 & kBits, zen::kAreaFilterActive | zen::kAreaFilterOnServer);
    EXPECT_EQ(zen::zenSettings().lastFilterOnServer.load(), 1);
    EXPECT_TRUE(call(&zen::ZenSrvFltr, {plat::Item::integer(1)}).asLogical());
    EXPECT_TRUE(call(&zen::ZenIsFltr, {plat::Item::integer(1)}).asLogical());

    // The clear form: 22 bytes, flag 0x1; the filter the platform held goes.
    server.reply(ScriptedServer::okReply(zen::REQ_SET_FILTER));
    EXPECT_EQ(za->table->dbClearFilter(za), plat::kSuccess);
    const auto after = requestsAfterOpen();
    ASSERT_EQ(after.size(), 2u);
    // The clear form carries no text and no epoch: paramB is 0 and the length is that of the bare
    // header.
    EXPECT_EQ(after[1].plain, header(zen::REQ_SET_FILTER, 0, zen::kFilterClear, 0, 22));
    EXPECT_EQ(za->flags1 & kBits, 0);
    EXPECT_TRUE(za->filter.block.isNil());
    EXPECT_FALSE(call(&zen::ZenIsFltr, {plat::Item::integer(1)}).asLogical());
}

// With the option on, a reply without the grant leaves the filter to the
// client; with it off, even a granted reply does.
void FiltersTest::clientEvaluated(uint16_t option) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    EXPECT_TRUE(call(&zen::ZenSetFltS, {plat::Item::integer(option)}).isNil());
    EXPECT_EQ(zen::zenSettings().setFltS.load(), option);
    // Preset to 1 so that the 0 expected below must have been written by the set.
    zen::zenSettings().lastFilterOnServer = 1;
    // Each option value is paired with the reply that could mislead the driver: option 1 gets no
    // grant, option 0 gets one it has to ignore.
    const uint16_t status = option ? zen::RSP_OK : zen::RSP_OK | zen::RSP_GRANTED;
    // The reply carries one 16-bit word per column, in column order: 0 for NAME and 0x04 for QTY.
    // The second sets kColAttr80 on columns[1], while columns[0] stays without it.
    Bytes flags;
    drvtest::put16(flags, 0);
    drvtest::put16(flags, 0x04); // the second column is now received
    server.reply(ScriptedServer::replyFrame(zen::REQ_SET_FILTER + 1000, status, 0, 0, 0, flags, 7));
    plat::FilterInfo f = filterOf(za, "QTY > 5");
    EXPECT_EQ(za->table->oraSetFilter(za, &f), plat::kSuccess);
    const auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 1u);
    // With the option off the text is still sent, with flags 0 in place of the request for server
    // evaluation.
    EXPECT_EQ(reqs[0].plain, setFilterFrame(option ? zen::kFilterServerMay : 0, 1900, "QTY > 5"));
    EXPECT_EQ(za->flags1 & kBits, zen::kAreaFilterActive);
    EXPECT_EQ(zen::zenSettings().lastFilterOnServer.load(), 0);
    EXPECT_FALSE(za->columns[0].state & zen::kColAttr80);
    EXPECT_TRUE(za->columns[1].state & zen::kColAttr80);
}

TEST_F(FiltersTest, RefusedFilterIsEvaluatedByTheClient) { clientEvaluated(1); }
TEST_F(FiltersTest, OptionOffSendsFlagsZeroAndIgnoresTheGrant) { clientEvaluated(0); }

TEST_F(FiltersTest, BlockWithoutTextSendsNothingAndClearWithoutFilterSendsNothing) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    // No filter is set yet, so the clear succeeds without a request. The empty request list below
    // covers this call and the set after it.
    EXPECT_EQ(za->table->dbClearFilter(za), plat::kSuccess);
    zen::zenSettings().lastFilterOnServer = 1;
    plat::FilterInfo f = filterOf(za, "QTY > 5", false);
    EXPECT_EQ(za->table->oraSetFilter(za, &f), plat::kSuccess);
    EXPECT_TRUE(requestsAfterOpen().empty());
    // Without text there is nothing to send, yet the filter is active: the client evaluates the
    // block.
    EXPECT_EQ(za->flags1 & kBits, zen::kAreaFilterActive);
    EXPECT_EQ(zen::zenSettings().lastFilterOnServer.load(), 0);
}

// A granted filter stays on the server until it is cleared: a new filter
// that will not be sent (a block without a text, or no block at all)
// clears it first; one that is sent replaces it with no clear.
TEST_F(FiltersTest, FilterThatIsNotSentClearsAGrantedOneFirst) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    const Bytes granted =
        ScriptedServer::replyFrame(zen::REQ_SET_FILTER + 1000, zen::RSP_OK | zen::RSP_GRANTED, 0, 0, 0, {}, 7);
    const Bytes clearFrame = header(zen::REQ_SET_FILTER, 0, zen::kFilterClear, 0, 22);
    struct Case {
        const char* name;
        bool block;
        bool text;
        std::vector<uint16_t> flagsSent; // the requests after the granted filter
    };
    const Case cases[] = {
        {"a block without a text", true, false, {zen::kFilterClear}},
        {"no block", false, false, {zen::kFilterClear}},
        {"a filter that is sent", true, true, {zen::kFilterServerMay}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = requestsAfterOpen().size();
        server.reply(granted);
        plat::FilterInfo first = filterOf(za, "QTY > 5");
        ASSERT_EQ(za->table->oraSetFilter(za, &first), plat::kSuccess);
        ASSERT_EQ(za->flags1 & kBits, zen::kAreaFilterActive | zen::kAreaFilterOnServer);
        server.reply(c.text ? granted : ScriptedServer::okReply(zen::REQ_SET_FILTER));
        plat::FilterInfo next = c.block ? filterOf(za, "QTY < 3", c.text) : plat::FilterInfo{};
        EXPECT_EQ(za->table->oraSetFilter(za, &next), plat::kSuccess);
        const auto reqs = requestsAfterOpen();
        ASSERT_EQ(reqs.size(), before + 1 + c.flagsSent.size());
        for (size_t i = 0; i < c.flagsSent.size(); ++i) EXPECT_EQ(reqs[before + 1 + i].u16(10), c.flagsSent[i]);
        if (!c.text) {
            EXPECT_EQ(reqs.back().plain, clearFrame);
        }
        EXPECT_EQ(za->flags1 & zen::kAreaFilterOnServer, c.text ? zen::kAreaFilterOnServer : 0);
        // Between the cases: no filter anywhere (a clear sends only when a
        // filter is active).
        if (za->flags1 & zen::kAreaFilterActive) server.reply(ScriptedServer::okReply(zen::REQ_SET_FILTER));
        ASSERT_EQ(za->table->dbClearFilter(za), plat::kSuccess);
    }
}

TEST_F(FiltersTest, FailedSetRequestLeavesNoActiveFilterAndItsClearTakesThePlatformFilter) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    drvtest::RaisedErrors raised;
    server.reply(ScriptedServer::failReply(zen::REQ_SET_FILTER, "no such column"));
    plat::FilterInfo f = filterOf(za, "QTY > 5");
    EXPECT_NE(za->table->oraSetFilter(za, &f), plat::kSuccess);
    // The active bit is set only once the request has succeeded, so a failure leaves the three
    // bits clear.
    EXPECT_EQ(za->flags1 & kBits, 0);
    EXPECT_FALSE(za->filter.block.isNil()); // the platform took it before the request
    EXPECT_EQ(za->table->dbClearFilter(za), plat::kSuccess);
    EXPECT_TRUE(za->filter.block.isNil());
    // Still just the failed set: with no active bit, the clear removes the platform's filter and
    // sends nothing to the server.
    EXPECT_EQ(requestsAfterOpen().size(), 1u);
}

TEST_F(FiltersTest, ServerOnlyFilterTextHiddenAndReplacedByAnOrdinaryFilter) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    server.reply(ScriptedServer::okReply(zen::REQ_SET_FILTER));
    EXPECT_TRUE(call(&zen::ZenSetOFil, {plat::Item::integer(1), plat::Item::string("qty in (1,2)")}).isNil());
    auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 1u);
    // Sent with both flags and paramB 0: unlike an ordinary filter, this one carries no epoch.
    EXPECT_EQ(reqs[0].plain, setFilterFrame(zen::kFilterServerMay | zen::kFilterServerOnly, 0, "qty in (1,2)"));
    // The reply held no grant, yet the on-server bit is set: a server-only filter has no client
    // form to fall back on.
    EXPECT_EQ(za->flags1 & kBits, kBits);
    EXPECT_EQ(zen::zenSettings().lastFilterOnServer.load(), 1);
    EXPECT_TRUE(call(&zen::ZenSrvFltr, {}).asLogical());

    plat::Item text;
    EXPECT_EQ(za->table->dbFilterText(za, text), plat::kSuccess);
    EXPECT_EQ(text.asString(), "qty in (1,2)");
    EXPECT_TRUE(call(&zen::ZenHdSqlFl, {plat::Item::logical(true)}).isNil());
    EXPECT_EQ(za->table->dbFilterText(za, text), plat::kSuccess);
    // Hiding the text is not an error; the call succeeds and returns an empty string.
    EXPECT_EQ(text.asString(), "");

    // An ordinary filter clears the server-only one first.
    server.reply(ScriptedServer::okReply(zen::REQ_SET_FILTER));
    // Two replies are needed because one oraSetFilter call sends two requests here, the clear and
    // then the new filter.
    server.reply(ScriptedServer::okReply(zen::REQ_SET_FILTER));
    plat::FilterInfo f = filterOf(za, "NAME = 'A'");
    EXPECT_EQ(za->table->oraSetFilter(za, &f), plat::kSuccess);
    reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].plain, header(zen::REQ_SET_FILTER, 0, zen::kFilterClear, 0, 22));
    EXPECT_EQ(reqs[2].plain, setFilterFrame(zen::kFilterServerMay, 1900, "NAME = 'A'"));
    EXPECT_EQ(za->serverFilter, nullptr);
    EXPECT_EQ(za->flags1 & kBits, zen::kAreaFilterActive);
    EXPECT_EQ(za->table->dbFilterText(za, text), plat::kSuccess);
    // ZenHdSqlFl is still on, so hiding applies to the server-only text and not to an ordinary
    // filter.
    EXPECT_EQ(text.asString(), "NAME = 'A'");
}

// A skip through a filter the client evaluates steps one record at a time
// until a record passes. A skip reply that positions on no record and not
// at an end (a plain success, as the scripted server answers by default)
// leaves the work area where it was: the skip stops with the internal error
// instead of testing the same record for ever.
TEST_F(FiltersTest, ClientFilterSkipStopsOnAReplyThatDoesNotMove) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    drvtest::RaisedErrors raised;
    std::vector<plat::ErrorPtr>& errors = raised.seen;
    server.reply(ScriptedServer::okReply(zen::REQ_SET_FILTER)); // not granted: the client evaluates
    plat::FilterInfo f = filterOf(za, "QTY > 5");
    ASSERT_EQ(za->table->oraSetFilter(za, &f), plat::kSuccess);
    ASSERT_EQ(za->flags1 & kBits, zen::kAreaFilterActive);

    // The go top stands on a record with every value empty (no rows, no
    // end): it fails the filter, and the skips after it do not move.
    const Bytes position = {2, 0, 0, 0};
    server.reply(ScriptedServer::replyFrame(zen::REQ_GO_TOP + 1000, zen::RSP_OK, 0, 4, 0, position, 7));
    plat::DBGOTOP();
    // Exactly one error shows that the loop ended at the first skip that did not move.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->subCode, zen::kErrInternal);
    const auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 3u); // the filter, the go top, one skip
    EXPECT_EQ(reqs[1].code(), zen::REQ_GO_TOP);
    EXPECT_EQ(reqs[2].code(), zen::REQ_SKIP);
    // The stop is reported as an error and not disguised as the end of the table.
    EXPECT_FALSE(za->eof);
}

// A locate walks with the area's skip. A skip reply that leaves the area on
// the record it stood on, short of the end, would be taken again for ever:
// the walk stops with the platform's error instead, the locate finding
// nothing; so does a continue.
TEST_F(FiltersTest, LocateStopsOnASkipReplyThatDoesNotMove) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    drvtest::RaisedErrors raised;
    std::vector<plat::ErrorPtr>& errors = raised.seen;
    // The open stands on the first record, which fails the condition; the
    // skips after it are answered with a plain success, which positions on
    // no record and at no end.
    EXPECT_FALSE(plat::DBLOCATE(plat::Item::string("QTY > 1000")));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->genCode, plat::kGenCodeNoProgress);
    EXPECT_EQ(errors[0]->operation, "dbLocate");
    auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 1u); // one skip
    EXPECT_EQ(reqs[0].code(), zen::REQ_SKIP);

    EXPECT_FALSE(plat::DBCONTINUE());
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1]->genCode, plat::kGenCodeNoProgress);
    EXPECT_EQ(requestsAfterOpen().size(), 2u); // one more skip
}

// The connection lost during a server-only filter's request (closed, or a
// reply too short to hold a header) releases and closes every remote work
// area inside the function; it reports the loss and touches nothing of the
// area afterwards.
class FiltersLostTest : public FiltersTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FiltersLostTest, ConnectionLostAtServerOnlyFilterReleasesTheArea) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    drvtest::RaisedErrors raised;
    std::vector<plat::ErrorPtr>& errors = raised.seen;
    // True closes the connection. False sends five bytes, a length of 5 and one byte more, far
    // below the 22 of a header; both must end as a lost connection.
    if (GetParam())
        server.closeConnection();
    else
        server.reply(Bytes{0, 0, 0, 5, 0xE1});
    EXPECT_TRUE(call(&zen::ZenSetOFil, {plat::Item::integer(1), plat::Item::string("qty in (1,2)")}).isNil());
    // From here za may point to a released area, so the checks use the list of open areas and the
    // session instead.
    EXPECT_TRUE(plat::openAreas().empty());
    EXPECT_FALSE(zen::session().connected);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0]->subCode, zen::kErrConnectionLost);
}

// Bool() yields false and then true, so instance 0 is the short reply and instance 1 the closed
// connection.
INSTANTIATE_TEST_SUITE_P(ClosedOrShortReply, FiltersLostTest, ::testing::Bool());

TEST_F(FiltersTest, ForwardOnlyAreaRefusesFilterRelationAndLocate) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    // Set by hand on an ordinary open area, which avoids scripting a forward-only open.
    za->flags1 |= zen::kAreaForwardOnly;
    drvtest::RaisedErrors raised;
    std::vector<plat::ErrorPtr>& errors = raised.seen;
    plat::FilterInfo f = filterOf(za, "QTY > 5");
    plat::RelInfo rel;
    rel.parentArea = 1;
    rel.childArea = 1;
    plat::ScopeInfo locate;
    EXPECT_NE(za->table->oraSetFilter(za, &f), plat::kSuccess);
    EXPECT_NE(za->table->dbSetRel(za, &rel), plat::kSuccess);
    EXPECT_NE(za->table->dbSetLocate(za, &locate), plat::kSuccess);
    ASSERT_EQ(errors.size(), 3u);
    for (const plat::ErrorPtr& e : errors) {
        EXPECT_EQ(e->subCode, 1257);
        EXPECT_EQ(e->operation, "");
    }
    // The refusal comes before the platform takes the filter, unlike a failed request, after which
    // the platform still holds the block.
    EXPECT_TRUE(za->filter.block.isNil());
    EXPECT_TRUE(requestsAfterOpen().empty());
    // The server-only filter is refused with 1025.
    errors.clear();
    EXPECT_TRUE(call(&zen::ZenSetOFil, {plat::Item::integer(1), plat::Item::string("x")}).isNil());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->subCode, 1025);
    EXPECT_TRUE(requestsAfterOpen().empty());
    // Taken back so that TearDown closes the area in the state it was opened in.
    za->flags1 &= static_cast<uint16_t>(~zen::kAreaForwardOnly);
}

TEST_F(FiltersTest, OptionFunctionsCheckTheirArguments) {
    drvtest::RaisedErrors raised;
    std::vector<plat::ErrorPtr>& errors = raised.seen;
    struct Case {
        void (*fn)(plat::Frame&);
        std::vector<plat::Item> args;
        uint16_t subCode;
        std::string operation;
    };
    // No table is open here, so a well-formed ZenSetOFil call ends in 1302. The others fail on
    // their arguments: 2 and the text "1" are not accepted as the option, ZenHdSqlFl refuses an
    // integer where it takes a logical, and ZenIsFltr needs an argument although ZenSrvFltr works
    // without one.
    const std::vector<Case> cases = {
        {&zen::ZenSetOFil, {plat::Item::integer(1), plat::Item::string("x")}, 1302, ""},
        {&zen::ZenSetFltS, {plat::Item::integer(2)}, 1251, "ZenSetFltS"},
        {&zen::ZenSetFltS, {plat::Item::string("1")}, 1251, "ZenSetFltS"},
        {&zen::ZenHdSqlFl, {plat::Item::integer(1)}, 1251, "ZenHdSqlFl"},
        {&zen::ZenIsFltr, {}, 1251, "ZenIsFltr"},
        {&zen::ZenIsFltr, {plat::Item::integer(3)}, 1251, "ZenIsFltr"},
        {&zen::ZenSrvFltr, {plat::Item::string("a")}, 1251, "ZenSrvFltr"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Emptied for each case, so that the count of one and errors[0] belong to this call.
        errors.clear();
        (void)call(cases[i].fn, cases[i].args);
        ASSERT_EQ(errors.size(), 1u) << i;
        EXPECT_EQ(errors[0]->subCode, cases[i].subCode) << i;
        EXPECT_EQ(errors[0]->operation, cases[i].operation) << i;
    }
    // The refused ZenSetFltS calls must not have stored anything; the option is still the 1 from
    // SetUp.
    EXPECT_EQ(zen::zenSettings().setFltS.load(), 1);
}

} // namespace
