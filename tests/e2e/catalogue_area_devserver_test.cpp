// The catalogue functions that look at an open work area, end to end: the
// real driver ZENCDX opens the local server's sample table "rv", whose
// structural bag RV holds the orders RV04 and RV06, and the index tests
// and the index-file count read the orders the open put into the area.
// Linux only: the server is not built for Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/common/lock.h"
#include "client/driver/driver.h"
#include "client/functions/catalogue.h"
#include "client/session/session.h"
#include "devserver/server.h"
#include "driver_client.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/settings.h"

namespace {

plat::Item t(const std::string& s) { return plat::Item::string(s); }
plat::Item n(int v) { return plat::Item::integer(v); }

class CatalogueAreas : public e2e::DriverClientTest {
protected:
    void SetUp() override {
        devsrv::ServerConfig config;
        config.port = 0;
        config.user = "cat";
        config.password = "alog";
        config.loadSample = true;
        server_ = std::make_unique<devsrv::Server>(config);
        const devsrv::Status started = server_->start();
        ASSERT_TRUE(started.isOk()) << started.message();
        const std::string port = portText(server_->port());

        setUpClient({&zen::catalogueModule()});
        {
            zen::LibraryLockGuard lock;
            ASSERT_EQ(zen::connectAndLogin("", "127.0.0.1", port, "cat", "alog", "main", 0, 1), zen::kLoginOk);
        }
        plat::OpenInfo info;
        info.table = "rv";
        info.shared = true;
        area_ = plat::openArea(zen::kCdxDriverName, info, true);
        ASSERT_NE(area_, 0);
    }
    void TearDown() override {
        tearDownClient();
        if (server_) server_->stop();
    }

    plat::Item call(const std::string& name, std::vector<plat::Item> args) {
        plat::Frame frame(std::move(args));
        EXPECT_TRUE(plat::callFunction(name, frame)) << name;
        return frame.result();
    }

    std::unique_ptr<devsrv::Server> server_;
    uint16_t area_ = 0;
};

TEST_F(CatalogueAreas, TheOrdersOfTheOpenAreaAnswerWithoutARequest) {
    const uint64_t repliesBefore = server_->repliesSent();
    const plat::Item names = plat::Item::array(plat::ItemArray(2));
    EXPECT_EQ(call("ZenGetIdxs", {n(area_), names}).asInt(), 1) << "two orders in one bag: one index file";
    EXPECT_EQ((*names.asArray())[0].asString(), "RV");
    EXPECT_TRUE((*names.asArray())[1].isNil());
    EXPECT_TRUE(call("ZenIsIdx", {n(area_), t("rv04"), t("rv.cdx")}).asLogical()) << "names compare without case";
    EXPECT_FALSE(call("ZenIsIdx", {n(area_), t("RV04")}).asLogical()) << "two arguments look for an untagged order";
    EXPECT_FALSE(call("ZenIsIdx", {n(area_), t("RV04"), t("OTHER")}).asLogical());
    EXPECT_TRUE(call("ZenIsBag", {n(area_), t("RV")}).asLogical());
    EXPECT_FALSE(call("ZenIsBag", {n(area_), t("RV04")}).asLogical());
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(server_->repliesSent(), repliesBefore);
    // A number beyond the open areas is refused.
    EXPECT_EQ(call("ZenGetIdxs", {n(area_ + 1)}).asInt(), 0);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0]->subCode, 1251);
}

TEST_F(CatalogueAreas, DroppingAnOrderChangesTheAreaAndTheFile) {
    call("ZenDropIdx", {n(area_), t("RV04"), t("RV.CDX")});
    EXPECT_TRUE(errors_.empty());
    EXPECT_FALSE(call("ZenIsIdx", {n(area_), t("RV04"), t("RV")}).asLogical());
    EXPECT_TRUE(call("ZenIsIdx", {n(area_), t("RV06"), t("RV")}).asLogical());
    devsrv::TableDef def;
    bool found = false;
    ASSERT_TRUE(server_->store().findTable("rv", def, found).isOk());
    ASSERT_TRUE(found);
    ASSERT_EQ(def.orders.size(), 1u);
    EXPECT_EQ(def.orders[0].tag, "RV06");
    // An order the area does not hold is refused and sends nothing.
    const uint64_t repliesBefore = server_->repliesSent();
    call("ZenDropIdx", {n(area_), t("RV04"), t("RV")});
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0]->subCode, 1251);
    EXPECT_EQ(server_->repliesSent(), repliesBefore);
}

} // namespace

#endif
