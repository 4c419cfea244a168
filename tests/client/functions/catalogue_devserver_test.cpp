// The catalogue functions against the local server with a database file:
// the tables listed, tested, renamed and dropped, and the file itself read
// afterwards by a store of its own, so that each change is seen in it; the
// index tests read the orders of the file's catalogue; a name that cannot
// be a table name names no table and changes nothing.
#if !defined(_WIN32) && defined(ZEN_DEVSERVER_EXE)

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "devserver/server.h"
#include "devserver/store.h"
#include "library_fixture.h"

namespace zen::libtest {
namespace {

plat::Item t(const std::string& s) { return plat::Item::string(s); }

class CatalogueDevserver : public ::testing::Test {
protected:
    void SetUp() override {
        initLibraryLock();
        zen::testing::resetClientForTests();
        registerLibrary();
        path = ::testing::TempDir() + "catalogue_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".sqlite";
        std::remove(path.c_str());
        config.port = 0;
        config.user = "scott";
        config.password = "tiger";
        config.dbPath = path;
        config.loadSample = true;
        config.log = [](const std::string&) {};
        server = std::make_unique<devsrv::Server>(config);
        const devsrv::Status started = server->start();
        ASSERT_TRUE(started.isOk()) << started.message();
        char text[8];
        std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(server->port()));
        LibraryLockGuard lock;
        ASSERT_EQ(connectAndLogin("", "127.0.0.1", text, "scott", "tiger", "main", 0, 1), kLoginOk);
    }
    void TearDown() override {
        zen::testing::resetClientForTests();
        if (server) server->stop();
        std::remove(path.c_str());
    }

    // The tables of the file as a store of its own reads them.
    std::vector<std::string> tablesInFile() {
        devsrv::Store store;
        EXPECT_TRUE(store.open(path).isOk());
        std::vector<std::string> names;
        EXPECT_TRUE(store.listTables(names).isOk());
        return names;
    }

    CapturingHandler errors;
    devsrv::ServerConfig config;
    std::unique_ptr<devsrv::Server> server;
    std::string path;
};

TEST_F(CatalogueDevserver, ListTestRenameAndDropChangeTheFile) {
    const plat::Item names = plat::Item::array(plat::ItemArray(4));
    EXPECT_EQ(call("ZenGetTabs", {names}).asInt(), 1);
    EXPECT_EQ((*names.asArray())[0].asString(), "rv");
    EXPECT_TRUE(call("ZenIsTable", {t("rv")}).asLogical());
    EXPECT_TRUE(call("ZenIsTable", {t("C:\\DATA\\RV.DBF")}).asLogical()) << "case and extension do not count";
    EXPECT_FALSE(call("ZenIsTable", {t("none")}).asLogical());

    call("ZenRenTab", {t("rv"), t("register")});
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_FALSE(call("ZenIsTable", {t("rv")}).asLogical());
    EXPECT_TRUE(call("ZenIsTable", {t("register")}).asLogical());
    EXPECT_EQ(tablesInFile(), std::vector<std::string>{"register"});
    // The orders went with the table, their key expressions with them.
    EXPECT_EQ(call("ZenIdxKey", {t("register"), t("RV04"), t("RV")}).asString(), "TRANS_RV");
    EXPECT_TRUE(call("ZenIsBag", {t("register"), t("RV.CDX")}).asLogical());
    EXPECT_FALSE(call("ZenIsIdx", {t("register"), t("RV99"), t("RV")}).asLogical());

    EXPECT_FALSE(call("ZenDropTab", {t("rv")}).asLogical());
    EXPECT_TRUE(call("ZenDropTab", {t("register")}).asLogical());
    EXPECT_FALSE(call("ZenIsTable", {t("register")}).asLogical());
    EXPECT_TRUE(tablesInFile().empty());
    EXPECT_EQ(call("ZenGetTabs").asInt(), 0);
    EXPECT_TRUE(errors.seen.empty());
}

TEST_F(CatalogueDevserver, NamesThatCannotBeTableNamesChangeNothing) {
    // Each is refused by the server or names no table: nothing is pasted
    // into SQL, and the sample table survives them all.
    EXPECT_FALSE(call("ZenDropTab", {t("rv\"; DROP TABLE t_rv; --")}).asLogical());
    EXPECT_FALSE(call("ZenIsTable", {t("a b")}).asLogical());
    call("ZenRenTab", {t("rv"), t("x\"y")});
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subsystem, "SRV");
    errors.seen.clear();
    call("ZenRenTab", {t("nothere"), t("other")});
    ASSERT_EQ(errors.seen.size(), 1u);
    errors.seen.clear();
    EXPECT_TRUE(call("ZenIsTable", {t("rv")}).asLogical());
    EXPECT_EQ(tablesInFile(), std::vector<std::string>{"rv"});
}

} // namespace
} // namespace zen::libtest

#endif
