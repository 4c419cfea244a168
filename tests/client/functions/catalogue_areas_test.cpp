// The index-file count of a work area against the scripted server: under
// ZENNTX every order without a tag is a file of its own, even when two
// files reduce to one bag name; the names listed are each bag once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/driver/work_area.h"
#include "client/session/wire_constants.h"
#include "platform/item.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/functions/library_driver_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::ScriptedServer;

// The key columns A, B and C (C10 each) with the orders given.
Bytes openReply(const std::vector<drvtest::Ord>& orders) {
    Bytes p;
    for (const char* column : {"A", "B", "C"})
        drvtest::putColumnRecord(p, 0x0001, zen::kTypeCharacter, 10, 0, 0, column);
    drvtest::putOrders(p, orders);
    return ScriptedServer::replyFrame(zen::REQ_OPEN + zen::kReplyCodeOffset, zen::RSP_OK, 3, 3, 5, p, 7);
}

class IndexFileCount : public drvtest::LibraryDriverTest {};

TEST_F(IndexFileCount, EveryUntaggedOrderIsAFileUnderNtx) {
    scriptLogin();
    zen::ZenWorkArea* za = openScripted(
        openReply({{3, "", "ITEMS", "A"}, {4, "", "items", "B"}, {5, "", "OTHER", "C"}}),
        zen::kNtxDriverName, "goods");
    ASSERT_NE(za, nullptr);
    ASSERT_EQ(za->orderCount, 3);
    const plat::Item names = plat::Item::array(plat::ItemArray(3));
    EXPECT_EQ(call("ZenGetIdxs", {plat::Item::integer(za->areaNo), names}).asInt(), 3);
    const auto& listed = *names.asArray();
    EXPECT_EQ(listed[0].asString(), "ITEMS");
    EXPECT_EQ(listed[1].asString(), "OTHER");
    EXPECT_TRUE(listed[2].isNil()) << "a bag name is listed once";
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(IndexFileCount, EveryBagIsOneFileUnderCdx) {
    scriptLogin();
    zen::ZenWorkArea* za = openScripted(
        openReply({{3, "BYA", "GOODS", "A"}, {4, "BYB", "goods", "B"}, {5, "BYC", "MORE", "C"}}),
        zen::kCdxDriverName, "goods");
    ASSERT_NE(za, nullptr);
    const plat::Item names = plat::Item::array(plat::ItemArray(1));
    EXPECT_EQ(call("ZenGetIdxs", {plat::Item::integer(za->areaNo), names}).asInt(), 2);
    EXPECT_EQ((*names.asArray())[0].asString(), "GOODS") << "the count stands, however many names fit";
    EXPECT_TRUE(errors.seen.empty());
}

} // namespace
