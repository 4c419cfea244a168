// Orders of remote work areas: the active order list filled by the open,
// focus by tag and by number, the order functions of the platform, list
// add, clear and delete, and dropping an order, against the scripted
// server after a scripted login.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/common/errors.h"
#include "client/driver/driver.h"
#include "client/driver/orders.h"
#include "client/driver/work_area.h"
#include "client/session/session.h"
#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/driver/remote_fixture.h"
#include "tests/client/session/session_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::CapturedFrame;
using zen::testing::ScriptedServer;

using drvtest::put16;
using drvtest::put32;

using drvtest::Ord;

struct Col {
    uint16_t flags;
    int16_t type;
    uint16_t len;
    const char* name;
    int16_t keyNo = 0;
};
// Record flags: the order's record, a key column computed by the client.
constexpr uint16_t kRecOrderFlag = 0x0001;
constexpr uint16_t kRecKeyFlag = 0x0002;
// The register table: three columns, each the record of one order.
const std::vector<Col> kCols = {{kRecOrderFlag, zen::kTypeCharacter, 10, "TRANS_RV"},
                                {kRecOrderFlag, zen::kTypeCharacter, 10, "KSEF"},
                                {kRecOrderFlag, zen::kTypeCharacter, 10, "OTHER"}};

Bytes openPayload(const std::vector<Ord>& orders, const std::vector<Col>& cols) {
    Bytes p;
    for (const Col& c : cols) {
        drvtest::putColumnRecord(p, c.flags, c.type, c.len, 0, c.keyNo, c.name);
    }
    drvtest::putOrders(p, orders);
    return p;
}

// The register table's orders: a foreign bag first, then the structural
// bag's RV06 in front of RV04, although RV04 is the older (lower id).
const std::vector<Ord> kOrders = {
    {5, "X1", "OTHER", "OTHER"}, {12, "RV06", "RV", "KSEF"}, {11, "RV04", "RV", "TRANS_RV"}};
constexpr uint16_t kX1 = 0, kRv06 = 1, kRv04 = 2;

// tableColumns: the records that are table columns (the rest are key
// columns).
Bytes openReply(const std::vector<Ord>& orders = kOrders, const std::vector<Col>& cols = kCols,
                int32_t tableColumns = 3) {
    return ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, tableColumns,
                                      static_cast<uint32_t>(cols.size()), 5, openPayload(orders, cols), 7);
}

class OrdersTest : public drvtest::RemoteDriverTest {
protected:
    void SetUp() override {
        RemoteDriverTest::SetUp();
    }

    void TearDown() override {
        closeAreasAndClear();
        LoopbackSession::TearDown();
    }

    // Logs in and opens the register table; answers its work area.
    zen::ZenWorkArea* openRegister(const char* driver = zen::kCdxDriverName,
                                   const std::vector<Ord>& orders = kOrders, const std::vector<Col>& cols = kCols,
                                   int32_t tableColumns = 3) {
        scriptLogin();
        return openScripted(openReply(orders, cols, tableColumns), driver, "rv");
    }

    std::vector<CapturedFrame> requestsAfterLogin() {
        std::vector<CapturedFrame> all = drvtest::withoutOpenGoTops(server.requests());
        if (all.size() >= 2) all.erase(all.begin(), all.begin() + 2);
        return all;
    }
    // The requests sent after the open.
    std::vector<CapturedFrame> requestsAfterOpen() {
        std::vector<CapturedFrame> all = requestsAfterLogin();
        if (!all.empty()) all.erase(all.begin());
        return all;
    }

    std::vector<uint16_t> activeList(const zen::ZenWorkArea* za) {
        return std::vector<uint16_t>(za->activeOrders, za->activeOrders + za->activeOrderCount);
    }

    void replySetOrder() { server.reply(ScriptedServer::okReply(zen::REQ_SET_ORDER)); }

    uint16_t call(zen::ZenWorkArea* za, uint16_t (*plat::OpTable::*slot)(plat::WorkArea*, plat::OrderInfo*),
                  plat::Item bag, plat::Item order = plat::Item()) {
        plat::OrderInfo info;
        info.bag = std::move(bag);
        info.order = std::move(order);
        return plat::callArea(za, slot, &info);
    }

    void expectError(const std::string& operation, const std::string& detail) {
        ASSERT_FALSE(errors.seen.empty());
        const plat::ErrorPtr& e = errors.seen.back();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->subCode, zen::kErrInvalidParameters);
        EXPECT_EQ(e->operation, operation);
        EXPECT_NE(e->description.find(detail), std::string::npos) << e->description;
    }
};

TEST_F(OrdersTest, CdxOpenPutsStructuralOrdersIntoTheListOldestFirst) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(activeList(za), (std::vector<uint16_t>{kRv04, kRv06}));
    EXPECT_EQ(za->currentOrder, zen::kNoOrder);
    EXPECT_EQ(za->flags2 & zen::kArea2InternalOrdAdd, 0);
    // Natural order stays: nothing is sent for the list.
    for (const CapturedFrame& f : requestsAfterOpen()) EXPECT_NE(f.code(), zen::REQ_SET_ORDER);
    EXPECT_EQ(plat::ORDNAME(), "");
    EXPECT_EQ(plat::INDEXORD(), 0);
}

TEST_F(OrdersTest, OpenWithoutAutoOpenLeavesTheListEmpty) {
    plat::settings().autoOpen = false;
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    EXPECT_EQ(za->activeOrderCount, 0);
}

TEST_F(OrdersTest, FocusByTagSendsSetOrderAndAnswersThePreviousName) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);

    replySetOrder();
    EXPECT_EQ(plat::ORDSETFOCUS(plat::Item::string("rv04")), "");
    EXPECT_EQ(za->currentOrder, kRv04);
    auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 1u);
    const Bytes expected = {
        0, 0, 0, 22,  // length: the header alone
        19, 0,        // REQ_SET_ORDER
        7, 0,         // session id
        0, 0,         // work area 1
        0, 0,         // requestFlags: an ascending order
        kRv04, 0, 0, 0, // paramA: its order index
        0, 0, 0, 0,   //
        0, 0,         //
    };
    EXPECT_EQ(reqs[0].plain, expected);

    // A path ending in the tag with the index extension names the same order.
    EXPECT_EQ(plat::ORDSETFOCUS(plat::Item::string("C:\\data\\Rv04.cdx")), "RV04");
    EXPECT_EQ(requestsAfterOpen().size(), 1u); // already current: nothing sent

    replySetOrder();
    EXPECT_EQ(plat::ORDSETFOCUS(plat::Item::string("RV06")), "RV04");
    EXPECT_EQ(za->currentOrder, kRv06);
    reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].u16(10), 0);
    EXPECT_EQ(reqs[1].u32(12), kRv06);
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(OrdersTest, UnknownOrInactiveTagChangesNothingAndRaisesNothing) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    replySetOrder();
    ASSERT_EQ(plat::ORDSETFOCUS(plat::Item::string("RV06")), "");
    za->flags2 |= zen::kArea2KeyPosCached;

    // NOPE is no order; X1 is one but not in the active order list.
    for (const char* name : {"NOPE", "x1", "RV04567890123456789"}) {
        EXPECT_EQ(plat::ORDSETFOCUS(plat::Item::string(name)), "RV06") << name;
        EXPECT_EQ(za->currentOrder, kRv06) << name;
    }
    EXPECT_EQ(plat::ORDSETFOCUS(), "RV06"); // no order given
    EXPECT_EQ(requestsAfterOpen().size(), 1u);
    EXPECT_NE(za->flags2 & zen::kArea2KeyPosCached, 0);
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(OrdersTest, FocusByNumberNaturalOrderAndDescending) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    za->orders[kRv06].descending = 1;

    replySetOrder();
    EXPECT_EQ(plat::ORDSETFOCUS(plat::Item::integer(2)), ""); // the count itself is accepted
    EXPECT_EQ(za->currentOrder, kRv06);
    replySetOrder();
    EXPECT_EQ(plat::ORDSETFOCUS(plat::Item::dbl(0.4, 0, 1)), "RV06"); // rounds to 0: natural order
    EXPECT_EQ(za->currentOrder, zen::kNoOrder);
    replySetOrder();
    EXPECT_EQ(plat::ORDSETFOCUS(plat::Item::integer(0)), ""); // sent even with none current
    auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].u16(10), 0x4); // descending
    EXPECT_EQ(reqs[0].u32(12), kRv06);
    EXPECT_EQ(reqs[1].u16(10), 0x1);
    EXPECT_EQ(reqs[2].u16(10), 0x1);

    for (int32_t bad : {3, -1, 65536}) {
        errors.seen.clear();
        EXPECT_EQ(plat::ORDSETFOCUS(plat::Item::integer(bad)), "") << bad;
        expectError("OrdListFocus", "Order number");
        EXPECT_EQ(za->currentOrder, zen::kNoOrder);
    }
    EXPECT_EQ(requestsAfterOpen().size(), 3u);
}

// A refused REQ_SET_ORDER leaves the client on the order the server kept:
// by tag, by number, natural order (position 0), list clear and list delete.
TEST_F(OrdersTest, RefusedSetOrderKeepsTheOrderClientAndServerShare) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    replySetOrder();
    ASSERT_EQ(plat::ORDSETFOCUS(plat::Item::string("RV06")), "");
    ASSERT_EQ(za->currentOrder, kRv06);

    struct Case {
        const char* what;
        std::function<uint16_t()> run;
        uint16_t flags; // requestFlags of the refused request
    };
    const Case cases[] = {
        {"focus by tag", [&] { return call(za, &plat::OpTable::OrdListFocus, plat::Item(), plat::Item::string("RV04")); },
         0x0},
        {"focus by number", [&] { return call(za, &plat::OpTable::OrdListFocus, plat::Item(), plat::Item::integer(1)); },
         0x0},
        {"natural order", [&] { return call(za, &plat::OpTable::OrdListFocus, plat::Item(), plat::Item::integer(0)); },
         0x1},
        {"list clear", [&] { return plat::callArea(za, &plat::OpTable::OrdListClear); }, 0x1},
    };
    size_t sentBefore = requestsAfterOpen().size();
    for (const Case& c : cases) {
        errors.seen.clear();
        za->flags2 |= zen::kArea2KeyPosCached;
        server.reply(ScriptedServer::failReply(zen::REQ_SET_ORDER, "no such index on the server"));
        EXPECT_NE(c.run(), plat::kSuccess) << c.what;
        EXPECT_EQ(za->currentOrder, kRv06) << c.what;
        EXPECT_EQ(activeList(za), (std::vector<uint16_t>{kRv04, kRv06})) << c.what;
        EXPECT_NE(za->flags2 & zen::kArea2KeyPosCached, 0) << c.what << ": the key position is still the server's";
        ASSERT_EQ(errors.seen.size(), 1u) << c.what;
        EXPECT_EQ(errors.seen[0]->subCode, zen::kErrServer) << c.what;
        const auto reqs = requestsAfterOpen();
        ASSERT_EQ(reqs.size(), sentBefore + 1) << c.what;
        EXPECT_EQ(reqs.back().code(), zen::REQ_SET_ORDER) << c.what;
        EXPECT_EQ(reqs.back().u16(10), c.flags) << c.what;
        sentBefore = reqs.size();
    }

    // List delete: the entry leaves the list (as before the request), the
    // order stays current.
    errors.seen.clear();
    server.reply(ScriptedServer::failReply(zen::REQ_SET_ORDER, "refused"));
    za->activeOrders[0] = kRv06;
    za->activeOrders[1] = kRv04;
    EXPECT_NE(call(za, &plat::OpTable::OrdListDel, plat::Item::string("RV")), plat::kSuccess);
    EXPECT_EQ(activeList(za), (std::vector<uint16_t>{kRv04}));
    EXPECT_EQ(za->currentOrder, kRv06);
    EXPECT_EQ(errors.seen.size(), 1u);

    // Accepted at last: the new order is taken.
    replySetOrder();
    EXPECT_EQ(call(za, &plat::OpTable::OrdListFocus, plat::Item(), plat::Item::string("RV04")), plat::kSuccess);
    EXPECT_EQ(za->currentOrder, kRv04);
}

// The connection lost at REQ_SET_ORDER releases the work area inside the
// focus; the focus touches nothing of it afterwards.
TEST_F(OrdersTest, ConnectionLostAtSetOrderReleasesTheArea) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    server.closeConnection();
    EXPECT_EQ(plat::ORDSETFOCUS(plat::Item::string("RV04")), "");
    EXPECT_TRUE(plat::openAreas().empty());
    EXPECT_FALSE(zen::session().connected);
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(errors.seen[0]->subCode, zen::kErrConnectionLost);
}

TEST_F(OrdersTest, OrderFunctionsAnswerForTheCurrentAndNumberedOrders) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    replySetOrder();
    plat::ORDSETFOCUS(plat::Item::string("RV06"));
    EXPECT_EQ(plat::ORDNAME(), "RV06");
    EXPECT_EQ(plat::INDEXKEY(0), "KSEF");
    EXPECT_EQ(plat::INDEXORD(), 2);
    EXPECT_EQ(plat::ORDNAME(1), "RV04");
    EXPECT_EQ(plat::INDEXKEY(1), "TRANS_RV");
    EXPECT_EQ(plat::ORDNAME(3), "");  // past the list
    EXPECT_EQ(plat::INDEXKEY(3), "");
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(OrdersTest, ListClearSelectsNaturalOrderAndReaddsTheStructuralBag) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    replySetOrder();
    plat::ORDSETFOCUS(plat::Item::string("RV04"));
    za->flags2 |= zen::kArea2KeyPosCached;

    // A scope on one order: cleared, and the server told once.
    za->orders[kRv06].flags |= zen::kOrdTopScope;
    za->orders[kRv06].topScope = new plat::Item(plat::Item::string("A"));
    server.reply(ScriptedServer::okReply(zen::REQ_SCOPE));
    replySetOrder();
    EXPECT_EQ(plat::callArea(za, &plat::OpTable::OrdListClear), plat::kSuccess);
    EXPECT_EQ(za->currentOrder, zen::kNoOrder);
    EXPECT_EQ(za->orders[kRv06].flags & zen::kOrdTopScope, 0);
    EXPECT_EQ(za->orders[kRv06].topScope, nullptr);
    EXPECT_EQ(za->flags2 & zen::kArea2KeyPosCached, 0);
    EXPECT_EQ(activeList(za), (std::vector<uint16_t>{kRv04, kRv06}));
    auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_SCOPE);
    EXPECT_EQ(reqs[1].u32(12), 5u);
    EXPECT_EQ(reqs[2].code(), zen::REQ_SET_ORDER);
    EXPECT_EQ(reqs[2].u16(10), 0x1);

    // With no current order and no scopes nothing is sent and the list is
    // kept (the structural bag is already in it).
    za->activeOrderCount = 1;
    EXPECT_EQ(plat::callArea(za, &plat::OpTable::OrdListClear), plat::kSuccess);
    EXPECT_EQ(activeList(za), (std::vector<uint16_t>{kRv04}));
    EXPECT_EQ(requestsAfterOpen().size(), 3u);
}

TEST_F(OrdersTest, ListAddFocusesOnlyWhenNoOrderIsCurrent) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);

    // No current order: the bag is listed and its first order focused.
    replySetOrder();
    server.reply(drvtest::openGoTopReply()); // the focus goes to the top
    EXPECT_EQ(call(za, &plat::OpTable::OrdListAdd, plat::Item::string("other.cdx")), plat::kSuccess);
    EXPECT_EQ(activeList(za), (std::vector<uint16_t>{kRv04, kRv06, kX1}));
    EXPECT_EQ(za->currentOrder, kX1);
    auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].u32(12), kX1);

    // A bag already listed: nothing changes while an order is current.
    EXPECT_EQ(call(za, &plat::OpTable::OrdListAdd, plat::Item::string("RV"), plat::Item::string("RV06")),
              plat::kSuccess);
    EXPECT_EQ(za->currentOrder, kX1);
    EXPECT_EQ(activeList(za).size(), 3u);
    EXPECT_EQ(requestsAfterOpen().size(), 2u);

    // An empty bag name is no change; bad names are errors.
    EXPECT_EQ(call(za, &plat::OpTable::OrdListAdd, plat::Item::string("")), plat::kSuccess);
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_NE(call(za, &plat::OpTable::OrdListAdd, plat::Item::integer(1)), plat::kSuccess);
    expectError("OrdListAdd", "Invalid index name");
    EXPECT_NE(call(za, &plat::OpTable::OrdListAdd, plat::Item::string("NOPE")), plat::kSuccess);
    expectError("OrdListAdd", "Index (bag) does not exist");
    EXPECT_EQ(activeList(za).size(), 3u);
}

TEST_F(OrdersTest, ListDelOfTheCurrentOrderLeavesNaturalOrder) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);

    // Not current: taken out, nothing sent. The bag's first order in the
    // array is RV06.
    EXPECT_EQ(call(za, &plat::OpTable::OrdListDel, plat::Item::string("rv")), plat::kSuccess);
    EXPECT_EQ(activeList(za), (std::vector<uint16_t>{kRv04}));
    EXPECT_TRUE(requestsAfterOpen().empty());
    EXPECT_NE(call(za, &plat::OpTable::OrdListDel, plat::Item::string("RV")), plat::kSuccess);
    expectError("OrdListDel", "Index is not active");
    EXPECT_NE(call(za, &plat::OpTable::OrdListDel, plat::Item::string("NOPE")), plat::kSuccess);
    expectError("OrdListDel", "Index does not exist");

    // Current: requestFlags 0x3 and natural order.
    za->activeOrders[0] = kRv06;
    replySetOrder();
    plat::ORDSETFOCUS(plat::Item::integer(1));
    ASSERT_EQ(za->currentOrder, kRv06);
    replySetOrder();
    EXPECT_EQ(call(za, &plat::OpTable::OrdListDel, plat::Item::string("RV")), plat::kSuccess);
    EXPECT_EQ(za->activeOrderCount, 0);
    EXPECT_EQ(za->currentOrder, zen::kNoOrder);
    const auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].u16(10), 0x3);
}

TEST_F(OrdersTest, NtxOrdersAreBagsOfTheirOwn) {
    const std::vector<Ord> orders = {{1, "RV04", "", "TRANS_RV"}, {2, "RV06", "", "KSEF"}, {3, "X1", "", "OTHER"}};
    zen::ZenWorkArea* za = openRegister(zen::kNtxDriverName, orders);
    ASSERT_NE(za, nullptr);
    EXPECT_EQ(za->activeOrderCount, 0);

    replySetOrder();
    server.reply(drvtest::openGoTopReply()); // the focus goes to the top
    EXPECT_EQ(call(za, &plat::OpTable::OrdListAdd, plat::Item::string("rv06.ntx")), plat::kSuccess);
    EXPECT_EQ(za->currentOrder, 1);
    EXPECT_EQ(call(za, &plat::OpTable::OrdListAdd, plat::Item::string("RV06")), plat::kSuccess); // listed
    EXPECT_EQ(call(za, &plat::OpTable::OrdListAdd, plat::Item::string("RV04")), plat::kSuccess);
    EXPECT_EQ(activeList(za), (std::vector<uint16_t>{1, 0}));
    EXPECT_EQ(requestsAfterOpen().size(), 2u);
    EXPECT_EQ(plat::ORDNAME(), "RV06");
    EXPECT_EQ(plat::INDEXORD(), 1);
    EXPECT_NE(call(za, &plat::OpTable::OrdListAdd, plat::Item::string("NOPE")), plat::kSuccess);
    expectError("OrdListAdd", "Index does not exist");
}

TEST_F(OrdersTest, DestroyInFrontOfTheCurrentOrderKeepsItCurrent) {
    zen::ZenWorkArea* za = openRegister();
    ASSERT_NE(za, nullptr);
    replySetOrder();
    plat::ORDSETFOCUS(plat::Item::string("RV04"));

    server.reply(ScriptedServer::okReply(zen::REQ_DROP_ORDER));
    EXPECT_EQ(call(za, &plat::OpTable::OrdDestroy, plat::Item(), plat::Item::string("RV06")), plat::kSuccess);
    auto reqs = requestsAfterOpen();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].code(), zen::REQ_DROP_ORDER);
    EXPECT_EQ(reqs[1].plain.size(), 22u);
    EXPECT_EQ(reqs[1].u32(12), kRv06);
    ASSERT_EQ(za->orderCount, 2);
    EXPECT_EQ(za->currentOrder, 1);
    EXPECT_STREQ(za->orders[1].tag, "RV04");
    EXPECT_EQ(activeList(za), (std::vector<uint16_t>{1}));
    EXPECT_EQ(plat::ORDNAME(), "RV04");

    // A refused drop changes nothing; an unknown one raises without sending.
    server.reply(ScriptedServer::failReply(zen::REQ_DROP_ORDER, "refused"));
    EXPECT_NE(call(za, &plat::OpTable::OrdDestroy, plat::Item::string("OTHER"), plat::Item::string("X1")),
              plat::kSuccess);
    EXPECT_EQ(za->orderCount, 2);
    errors.seen.clear();
    EXPECT_NE(call(za, &plat::OpTable::OrdDestroy, plat::Item(), plat::Item::string("NOPE")), plat::kSuccess);
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(errors.seen.back()->operation, "ZenDropIdx");
    EXPECT_EQ(requestsAfterOpen().size(), 3u);
}

TEST_F(OrdersTest, DestroyOfAnOrderWithKeyColumnGivesBackItsKeySpace) {
    const std::vector<Col> cols = {{0, zen::kTypeCharacter, 10, "NAME"},
                                   {kRecOrderFlag | kRecKeyFlag, zen::kTypeCharacter, 12, "KEY1", 4},
                                   {kRecOrderFlag | kRecKeyFlag, zen::kTypeCharacter, 8, "KEY2", 5}};
    const std::vector<Ord> orders = {{1, "A", "RV", "UPPER(NAME)"}, {2, "B", "RV", "LOWER(NAME)"}};
    zen::ZenWorkArea* za = openRegister(zen::kCdxDriverName, orders, cols, 1);
    ASSERT_NE(za, nullptr);
    ASSERT_EQ(za->keyColumnCount, 2);
    EXPECT_EQ(activeList(za), (std::vector<uint16_t>{0, 1}));
    const uint32_t spaceBefore = za->keySpaceLeft;
    const uint32_t firstKeyBytes = 12 + static_cast<uint32_t>(zen::chrSizeExtra(1)); // one byte a character

    server.reply(ScriptedServer::okReply(zen::REQ_DROP_ORDER));
    EXPECT_EQ(call(za, &plat::OpTable::OrdDestroy, plat::Item::string("rv"), plat::Item::string("a")),
              plat::kSuccess);
    EXPECT_EQ(za->keySpaceLeft, spaceBefore + firstKeyBytes);
    ASSERT_EQ(za->orderCount, 1);
    ASSERT_EQ(za->keyColumnCount, 1);
    EXPECT_STREQ(za->orders[0].tag, "B");
    EXPECT_EQ(za->orders[0].keyColumn, 1); // follows its column down one place
    EXPECT_STREQ(za->columns[1].name, "KEY2");
    EXPECT_EQ(za->columns[1].owningOrder, 0);
    EXPECT_EQ(za->columns[1].serverKeyNo, 5);
    EXPECT_EQ(za->activeList[za->activeCount], 1); // the one key column is transferred
    EXPECT_EQ(activeList(za), (std::vector<uint16_t>{0}));
    EXPECT_TRUE(errors.seen.empty());
}

} // namespace
