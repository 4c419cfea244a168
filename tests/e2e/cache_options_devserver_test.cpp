// The row-cache settings and the record-count refresh end to end: the real
// driver ZENCDX logged in to the local server (in-process, on a free port).
// The next-open size reaches the open request and the rows the first batch
// brings; a second open goes back to the library default; ZenRfsRecc reads
// the count of rows that another writer added; the server's libraries
// answer as not available. Linux only: the server is
// not built for Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/driver/driver.h"
#include "client/driver/work_area.h"
#include "client/functions/library.h"
#include "client/session/session.h"
#include "devserver/server.h"
#include "driver_client.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "platform/os/file.h"

namespace {

constexpr int kRows = 30;

class CacheOptionsAgainstServer : public e2e::DriverClientTest {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("cacheopt-e2e");
        ASSERT_FALSE(dir_.empty());
        devsrv::ServerConfig config;
        config.port = 0;
        config.user = "cache";
        config.password = "proba";
        config.dbPath = dir_ + "/tables.sqlite";
        server_ = std::make_unique<devsrv::Server>(config);
        const devsrv::Status started = server_->start();
        ASSERT_TRUE(started.isOk()) << started.message();
        devsrv::Store& store = server_->store();
        ASSERT_TRUE(store.createTable({"items", {{"NAME", 'C', 8, 0}}, {}}).isOk());
        for (int i = 0; i < kRows; ++i)
            ASSERT_TRUE(store.appendRow("items", {{"row" + std::to_string(i), 0}}).isOk());
        port_ = portText(server_->port());

        setUpClient(zen::libraryModules());
    }
    void TearDown() override {
        tearDownClient();
        zen::ZenSettings& s = zen::zenSettings();
        s.cacheDefaults = zen::kDefaultCacheCfg;
        s.cacheDefaultsReplaced = false;
        if (zen::ZenThreadState* t = zen::ZenThreadGetLocalStorage())
            t->nextCacheCfg = zen::ZenCacheCfg{zen::kCacheFlagsNotGiven, 0, 0, 0, {0, 0, 0, 0}};
        if (server_) server_->stop();
        plat::os::removeTree(dir_);
    }

    bool login() {
        zen::LibraryLockGuard lock;
        return zen::connectAndLogin("", "127.0.0.1", port_, "cache", "proba", "main", 0, 1) == zen::kLoginOk;
    }
    zen::ZenWorkArea* open(const std::string& alias) {
        plat::OpenInfo info;
        info.table = "items";
        info.alias = alias;
        info.shared = true;
        const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
        return n ? zen::asZenArea(plat::areaByNumber(n)) : nullptr;
    }
    static plat::Item call(const char* name, std::vector<plat::Item> args = {}) {
        plat::Frame frame(std::move(args));
        EXPECT_TRUE(plat::callFunction(name, frame)) << name;
        return frame.result();
    }
    std::string describeErrors() const {
        std::string s;
        for (const plat::ErrorPtr& e : errors_) s += e->description + " / " + e->operation + "\n";
        return s;
    }

    std::unique_ptr<devsrv::Server> server_;

private:
    std::string dir_;
    std::string port_;
};

TEST_F(CacheOptionsAgainstServer, TheNextOpenSizeReachesTheServerAndTheFirstBatch) {
    ASSERT_TRUE(login());
    // The login has replaced the defaults; they are set after it.
    // The go top of an open brings the top/bottom rows of its cache.
    call("CaDefSize", {plat::Item::integer(7)});
    call("CaDefTBot", {plat::Item::integer(7)});
    call("CaNxtSize", {plat::Item::integer(3)});
    call("CaNxtTBot", {plat::Item::integer(3)});
    zen::ZenWorkArea* small = open("SMALL");
    ASSERT_NE(small, nullptr) << describeErrors();
    EXPECT_EQ(call("CaTabSize").asInt(), 3);
    EXPECT_EQ(small->rowsCached, 3);

    zen::ZenWorkArea* usual = open("USUAL");
    ASSERT_NE(usual, nullptr) << describeErrors();
    EXPECT_EQ(call("CaTabSize").asInt(), 7);
    EXPECT_EQ(usual->rowsCached, 7);
    EXPECT_TRUE(errors_.empty()) << describeErrors();
}

TEST_F(CacheOptionsAgainstServer, TheRecordCountRefreshReadsTheServersCount) {
    ASSERT_TRUE(login());
    zen::ZenWorkArea* area = open("ITEMS");
    ASSERT_NE(area, nullptr) << describeErrors();
    ASSERT_TRUE(server_->store().appendRow("items", {{"late", 0}}).isOk());
    area->lastRecCount = 0;
    call("ZenRfsRecc");
    EXPECT_EQ(area->lastRecCount, kRows + 1);
    call("ZenRfsRecc", {plat::Item::integer(area->areaNo)});
    EXPECT_EQ(area->lastRecCount, kRows + 1);
    EXPECT_TRUE(errors_.empty()) << describeErrors();
}

// The local server runs no library code: a load, a call and an unload get
// its "not available" answer, which is a failed load, not a failed exchange.
TEST_F(CacheOptionsAgainstServer, ServerLibrariesAreNotAvailable) {
    ASSERT_TRUE(login());
    EXPECT_EQ(call("ZenLibLoad", {plat::Item::string("MYLIB"), plat::Item::integer(4096)}).asInt(), 0);
    EXPECT_EQ(call("ZenLibErr").asInt(), 2);
    EXPECT_EQ(call("ZenLibExec", {plat::Item::integer(1), plat::Item::integer(1), plat::Item::string("in")}).asString(),
              "");
    EXPECT_EQ(call("ZenLibFree", {plat::Item::integer(1)}).asInt(), 0);
    EXPECT_TRUE(errors_.empty()) << describeErrors();
    // The session goes on.
    zen::ZenWorkArea* area = open("ITEMS");
    ASSERT_NE(area, nullptr) << describeErrors();
    area->lastRecCount = 0;
    call("ZenRfsRecc");
    EXPECT_EQ(area->lastRecCount, kRows);
    EXPECT_TRUE(errors_.empty()) << describeErrors();
}

} // namespace

#endif
