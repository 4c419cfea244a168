// Scopes of remote work areas against the scripted server: REQ_SCOPE byte
// for byte for a set and a clear, the kind check, the copy the order keeps
// (restored when the server refuses a new value) and the operations on the
// current order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/driver/driver.h"
#include "client/driver/scopes.h"
#include "client/driver/work_area.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/driver/remote_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::CapturedFrame;
using zen::testing::ScriptedServer;

// The header expected of a scope request, 22 bytes. The length stands high byte first and counts
// the header itself, while the fields behind it are little-endian. A request without a value is
// this header alone, with length 22.
Bytes header(int16_t areaIndex, uint32_t paramA, uint32_t length) {
    Bytes b = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    drvtest::put16(b, zen::REQ_SCOPE);
    drvtest::put16(b, 7);
    drvtest::put16(b, static_cast<uint16_t>(areaIndex));
    drvtest::put16(b, 0);
    drvtest::put32(b, paramA);
    drvtest::put32(b, 0);
    drvtest::put16(b, 0);
    return b;
}

// Columns: NAME C 10 keys order 0 (tag BYNAME), QTY integer keys order 1.
Bytes openReply() {
    // The table's two orders have keys of different kinds, a text and an integer, which the kind
    // check needs.
    Bytes p;
    drvtest::putColumnRecord(p, 0x0001, zen::kTypeCharacter, 10, 0, 0, "NAME");
    drvtest::putColumnRecord(p, 0x0001, zen::kTypeInteger, 4, 0, 0, "QTY");
    drvtest::putOrders(p, {{3, "BYNAME", "GOODS", "NAME"}, {4, "BYQTY", "GOODS", "QTY"}});
    return ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, 2, 2, 5, p, 7);
}

// Opens one scripted table per test and compares the requests sent after that. Each call that
// reaches the server needs its reply queued first.
class ScopesTest : public drvtest::RemoteDriverTest {
protected:
    // Closing an area talks to the server, so the areas must go before the session is torn down.
    void TearDown() override {
        closeAreasAndClear();
        LoopbackSession::TearDown();
    }
    zen::ZenWorkArea* openTable() {
        scriptLogin();
        zen::ZenWorkArea* za = openScripted(openReply(), zen::kCdxDriverName, "goods");
        // Only checks the count when the table opened; on null the caller's own assertion stops
        // the test.
        if (za) {
            EXPECT_EQ(za->orderCount, 2);
        }
        return za;
    }
    // Gives the requests since the table was opened, without the go tops and the three that come
    // before a test's own. It reads the server's full list each time, so the counts grow through a
    // test and do not restart.
    std::vector<CapturedFrame> requestsAfterOpen() {
        std::vector<CapturedFrame> all = drvtest::withoutOpenGoTops(server.requests());
        if (all.size() >= 3) all.erase(all.begin(), all.begin() + 3);
        return all;
    }
    void replyScope() { server.reply(ScriptedServer::okReply(zen::REQ_SCOPE)); }
};

TEST_F(ScopesTest, SetTopTextSendsTheTypedValueAndKeepsACopy) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    za->currentOrder = 0;
    replyScope();
    const plat::Item value = plat::Item::string("AP");
    // The arguments are the side (0 top, 1 bottom), the value and the order's index.
    EXPECT_EQ(zen::ZenScopeSet(za, 0, &value, 0), plat::kSuccess);
    auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 1u);
    // The typed value: type 1, byte length 2, the text (even: no pad).
    Bytes want = header(0, zen::kScopeSetTop, 0);
    drvtest::put16(want, zen::kTypeCharacter);
    drvtest::put32(want, 2);
    for (char c : std::string("AP")) want.push_back(static_cast<uint8_t>(c));
    // The length can only be filled in once the value is appended: 22 for the header, 2 for the
    // type, 4 for the byte length and 2 for the text make 30.
    const uint32_t len = static_cast<uint32_t>(want.size());
    want[0] = static_cast<uint8_t>(len >> 24);
    want[1] = static_cast<uint8_t>(len >> 16);
    want[2] = static_cast<uint8_t>(len >> 8);
    want[3] = static_cast<uint8_t>(len);
    EXPECT_EQ(reqs[0].plain, want);
    EXPECT_TRUE(za->orders[0].flags & zen::kOrdTopScope);

    // dbScopeInfo answers a copy; the bottom is NIL.
    plat::Item top, bottom;
    EXPECT_EQ(za->table->dbScopeInfo(za, 0, top), plat::kSuccess);
    EXPECT_EQ(za->table->dbScopeInfo(za, 1, bottom), plat::kSuccess);
    EXPECT_EQ(top.asString(), "AP");
    EXPECT_TRUE(bottom.isNil());
    // Overwrites the item that was handed out and asks again. If it shared its value with the
    // order, the scope would now read ZZ.
    top = plat::Item::string("ZZ");
    plat::Item again;
    zen::getScopeItem(za, 0, again, 0);
    EXPECT_EQ(again.asString(), "AP");

    // A NIL value clears that side with paramA 2; dbClearScope sends 4.
    replyScope();
    const plat::Item nil;
    // The array holds the side and then the value; NIL as the value means clear, not a scope of
    // NIL.
    EXPECT_EQ(za->table->dbSetScope(za, plat::Item::array({plat::Item::integer(0), nil})), plat::kSuccess);
    replyScope();
    EXPECT_EQ(za->table->dbClearScope(za), plat::kSuccess);
    reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].plain, header(0, zen::kScopeClearTop, 22));
    EXPECT_EQ(reqs[2].plain, header(0, zen::kScopeClearBoth, 22));
    EXPECT_EQ(za->orders[0].flags & (zen::kOrdTopScope | zen::kOrdBottomScope), 0);
    // The kept value goes together with its flag, so no pointer is left behind a side that is not
    // set.
    EXPECT_EQ(za->orders[0].topScope, nullptr);
}

TEST_F(ScopesTest, KindMustFitTheKey) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    drvtest::RaisedErrors raised;
    std::vector<plat::ErrorPtr>& errors = raised.seen;
    // Order 0 has a text key, so a number is refused locally: one error is raised and no request
    // goes out, which is why no reply is queued.
    const plat::Item number = plat::Item::dbl(5.0);
    EXPECT_NE(zen::ZenScopeSet(za, 0, &number, 0), plat::kSuccess);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->subCode, 1020);
    EXPECT_EQ(errors[0]->operation, "ZenSetScpe");
    EXPECT_TRUE(requestsAfterOpen().empty());
    // A floating-point value on the integer key is accepted.
    za->currentOrder = 1;
    replyScope();
    const plat::Item half = plat::Item::dbl(2.5, 0, 1);
    EXPECT_EQ(zen::ZenScopeSet(za, 1, &half, 1), plat::kSuccess);
    EXPECT_EQ(requestsAfterOpen().size(), 1u);
    EXPECT_TRUE(za->orders[1].flags & zen::kOrdBottomScope);
}

TEST_F(ScopesTest, RefusedSetRestoresTheValueTheOrderKept) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    // Catches the errors of the refused requests and answers "no retry", so each failed set sends
    // its request once.
    drvtest::RaisedErrors raised;
    za->currentOrder = 0;
    replyScope();
    const plat::Item first = plat::Item::string("B");
    EXPECT_EQ(zen::ZenScopeSet(za, 0, &first, 0), plat::kSuccess);
    server.reply(ScriptedServer::failReply(zen::REQ_SCOPE, "no"));
    const plat::Item second = plat::Item::string("C");
    // The new value was refused, so the order must go back to "B"; otherwise its copy would differ
    // from the scope the server still applies.
    EXPECT_EQ(zen::ZenScopeSet(za, 0, &second, 0), plat::kSuccess); // the callers ignore the status
    plat::Item kept;
    zen::getScopeItem(za, 0, kept, 0);
    EXPECT_EQ(kept.asString(), "B");
    // A first value refused leaves the side unset.
    server.reply(ScriptedServer::failReply(zen::REQ_SCOPE, "no"));
    // The bottom had no earlier value to return to, so both the flag and the pointer must be unset
    // again.
    EXPECT_EQ(zen::ZenScopeSet(za, 1, &second, 0), plat::kSuccess);
    EXPECT_FALSE(za->orders[0].flags & zen::kOrdBottomScope);
    EXPECT_EQ(za->orders[0].bottomScope, nullptr);
}

// The scope request names no order: a scope of an order that is not the
// current one is kept with its order and goes when the order becomes
// current, after a clear of both sides of whatever the server held.
TEST_F(ScopesTest, AScopeOfAnotherOrderWaitsUntilThatOrderIsCurrent) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    za->currentOrder = 0;
    const plat::Item top = plat::Item::integer(3);
    // Order 1 is not current, so nothing is sent and no reply is queued. The value is kept and
    // marked as unsent.
    EXPECT_EQ(zen::ZenScopeSet(za, 0, &top, 1), plat::kSuccess);
    const plat::Item nil;
    // Clearing a side of an order that is not current stays local too.
    EXPECT_EQ(zen::ZenScopeSet(za, 1, &nil, 1), plat::kSuccess);
    EXPECT_TRUE(requestsAfterOpen().empty());
    EXPECT_TRUE(za->orders[1].flags & zen::kOrdTopScope);
    plat::Item kept;
    zen::getScopeItem(za, 0, kept, 1);
    EXPECT_EQ(kept.asInt(), 3);
    // Order 0 has nothing waiting: nothing goes when it is current.
    zen::sendPendingScopes(za, 0);
    EXPECT_TRUE(requestsAfterOpen().empty());

    za->currentOrder = 1;
    // Two replies, because the pending scope goes out as two requests: a clear of both sides, then
    // the top value.
    replyScope();
    replyScope();
    zen::sendPendingScopes(za, 1);
    const auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].plain, header(0, zen::kScopeClearBoth, 22));
    ASSERT_GT(reqs[1].plain.size(), 22u);
    const Bytes head(reqs[1].plain.begin(), reqs[1].plain.begin() + 22);
    // Takes the length from the request itself, so this checks the header and that the stated
    // length matches the frame, but not the bytes of the value.
    EXPECT_EQ(head, header(0, zen::kScopeSetTop, static_cast<uint32_t>(reqs[1].plain.size())));
    EXPECT_FALSE(za->orders[1].flags & zen::kOrdScopeUnsent);
    // Sent once.
    zen::sendPendingScopes(za, 1);
    // The unsent flag was cleared by the first call, so the second finds nothing to do and the
    // count stays at 2.
    EXPECT_EQ(requestsAfterOpen().size(), 2u);
}

TEST(ItemCopyTyped, CopiesNumbersTextsLogicalsAndDatesOnly) {
    using plat::Item;
    using plat::NumberKind;
    // The kind is compared for numbers only; in the other rows it just fills the field. 2 to the
    // power of 40 does not fit 32 bits and arrives as a double, which still holds it exactly.
    const struct {
        Item source;
        bool copied;
        NumberKind kind;
    } cases[] = {
        {Item::integer(7, 3), true, NumberKind::Integer},
        {Item::longNum(int64_t{1} << 40), true, NumberKind::Double},
        {Item::dbl(2.5, 6, 2), true, NumberKind::Double},
        {Item::string(std::string("A\0B", 3)), true, NumberKind::Integer},
        {Item::logical(true), true, NumberKind::Integer},
        {Item::date(plat::Date::fromYmd(2026, 12, 19)), true, NumberKind::Integer},
        {Item(), false, NumberKind::Integer},
        {Item::array({Item::integer(1)}), false, NumberKind::Integer},
    };
    for (const auto& c : cases) {
        // Starts with a known text, so a refused copy can be seen to leave its target untouched.
        Item target = Item::string("kept");
        EXPECT_EQ(zen::itemCopyTyped(target, c.source), c.copied) << c.source.typeCode();
        if (!c.copied) {
            EXPECT_EQ(target.asString(), "kept");
            continue;
        }
        EXPECT_EQ(target.type(), c.source.type());
        if (c.source.isNumber()) {
            EXPECT_EQ(target.asNumber().kind, c.kind);
            EXPECT_EQ(target.asDouble(), c.source.asDouble());
            EXPECT_EQ(target.asNumber().decimals, c.source.asNumber().decimals);
        } else {
            EXPECT_TRUE(target.sameAs(c.source));
        }
    }
}

TEST_F(ScopesTest, NoCurrentOrderSendsNothing) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_TRUE(za);
    // With no current order, clearing and asking both succeed without a request.
    za->currentOrder = zen::kNoOrder;
    EXPECT_EQ(za->table->dbClearScope(za), plat::kSuccess);
    // Starts as a number, so the NIL below proves that the call wrote its answer.
    plat::Item r = plat::Item::integer(1);
    EXPECT_EQ(za->table->dbScopeInfo(za, 0, r), plat::kSuccess);
    EXPECT_TRUE(r.isNil());
    EXPECT_TRUE(requestsAfterOpen().empty());
}

} // namespace
