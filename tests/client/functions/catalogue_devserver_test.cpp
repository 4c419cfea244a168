// The catalogue functions against the local server with a database file:
// the tables listed, tested, renamed and dropped, and the file itself read
// afterwards by a store of its own, so that each change is seen in it; the
// index tests read the orders of the file's catalogue; the tablespaces, the
// file lists and the maintenance requests answer from the file's own
// schema and leave their traces in it; a name that cannot be a table name
// names no table and changes nothing.
#if !defined(_WIN32) && defined(ZEN_DEVSERVER_EXE)

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "devserver/server.h"
#include "devserver/store.h"
#include "platform/os/file.h"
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
        // A folder of this run's own: two runs on one machine never share a file.
        dir = plat::os::makeTempDirectory("zen-catalogue-");
        ASSERT_FALSE(dir.empty());
        path = dir + "/catalogue.sqlite";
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
        if (!dir.empty()) plat::os::removeTree(dir);
    }

    // The tables of the file as a store of its own reads them.
    std::vector<std::string> tablesInFile() {
        devsrv::Store store;
        EXPECT_TRUE(store.open(path).isOk());
        std::vector<std::string> names;
        EXPECT_TRUE(store.listTables(names).isOk());
        return names;
    }

    // The first column of each row of one query on the file, read by a
    // store of its own.
    std::vector<std::string> column(const std::string& sql) {
        devsrv::Store store;
        EXPECT_TRUE(store.open(path).isOk());
        devsrv::SqlOutcome out;
        EXPECT_TRUE(store.runSql(sql, {}, out).isOk());
        EXPECT_EQ(out.errorCode, 0) << out.errorText;
        std::vector<std::string> values;
        for (const auto& row : out.rows) {
            if (row.empty()) continue;
            values.push_back(row[0].kind == devsrv::SqlValue::Kind::Integer ? std::to_string(row[0].integer)
                                                                             : row[0].text);
        }
        return values;
    }
    // Takes the one error the call raised.
    void expectOneError() {
        EXPECT_EQ(errors.seen.size(), 1u);
        errors.seen.clear();
    }

    CapturingHandler errors;
    devsrv::ServerConfig config;
    std::unique_ptr<devsrv::Server> server;
    std::string dir;  // made by SetUp, removed with everything in it by TearDown
    std::string path; // the database file inside it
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

plat::Item n(double v) { return plat::Item::dbl(v); }
plat::Item l(bool v) { return plat::Item::logical(v); }
plat::Item names(size_t count) { return plat::Item::array(plat::ItemArray(count)); }
std::vector<std::string> texts(const plat::Item& array) {
    std::vector<std::string> out;
    for (const plat::Item& e : *array.asArray()) out.push_back(e.isString() ? e.asString() : "-");
    return out;
}

// The tablespaces are the databases of the server's SQLite connection:
// "main" is there and the default; an attached one is one more.
TEST_F(CatalogueDevserver, TablespacesAreTheDatabasesOfTheConnection) {
    EXPECT_TRUE(call("OraIsTbSp", {t("main")}).asLogical());
    EXPECT_TRUE(call("OraIsTbSp", {t("MAIN")}).asLogical());
    EXPECT_FALSE(call("OraIsTbSp", {t("spare")}).asLogical());
    EXPECT_FALSE(call("OraIsTbSp", {t("main\"; DROP TABLE t_rv; --")}).asLogical());
    EXPECT_FALSE(call("OraIsTbSp", {t(std::string(5000, 'm'))}).asLogical());
    EXPECT_EQ(call("OraDefTbSp").asString(), "main");
    EXPECT_EQ(call("OraDefTbSp", {t("scott")}).asString(), "main");
    EXPECT_TRUE(errors.seen.empty());

    // Client SQL attaches no database: the tablespaces stay the server's own.
    const std::string spare = path + ".spare";
    std::remove(spare.c_str());
    call("ZenExecSQL", {t("ATTACH DATABASE '" + spare + "' AS spare;")});
    EXPECT_EQ(errors.seen.size(), 1u);
    EXPECT_FALSE(call("OraIsTbSp", {t("Spare")}).asLogical());
    FILE* made = std::fopen(spare.c_str(), "rb");
    EXPECT_EQ(made, nullptr) << "no file is made";
    if (made)
        std::fclose(made);
    std::remove(spare.c_str());
}

// The file lists are the objects of the file's own schema: the row table
// for kind 0, the indexes on it for the index kinds, with the tag of the
// order each serves.
TEST_F(CatalogueDevserver, FileListsComeFromTheSchemaOfTheFile) {
    EXPECT_EQ(call("ZenGetFile", {t("rv"), n(0)}).asInt(), 1);
    const plat::Item table = names(2);
    EXPECT_EQ(call("ZenGetFile", {t("rv"), n(0), table}).asInt(), 1);
    EXPECT_EQ(texts(table), (std::vector<std::string>{"t_rv", "-"}));

    const std::vector<std::string> indexes =
        column("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 't_rv' ORDER BY name;");
    ASSERT_EQ(indexes.size(), 3u) << "RV04's index, RV06's and its unique one";
    const std::vector<std::string> ids = column("SELECT id FROM zen_orders WHERE tbl = 'rv' ORDER BY tag;");
    ASSERT_EQ(ids.size(), 2u);
    // The index kinds name the table by the index file's name.
    const struct {
        double kind;
        const char* file;
    } kinds[] = {{1, "C:\\DATA\\RV.NTX"}, {2, "rv.cdx"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.file);
        const plat::Item files = names(3), tags = names(4);
        EXPECT_EQ(call("ZenGetFile", {t(k.file), n(k.kind), files, tags}).asInt(), 3);
        EXPECT_EQ(texts(files), indexes);
        std::vector<std::string> expectedTags;
        for (const std::string& index : indexes)
            expectedTags.push_back(index.substr(index.rfind('_') + 1) == ids[0] ? "RV04" : "RV06");
        expectedTags.push_back("-"); // beyond the entries
        EXPECT_EQ(texts(tags), expectedTags);
    }
    EXPECT_EQ(call("ZenGetFile", {t("none"), n(1), names(2)}).asInt(), 0);
    EXPECT_EQ(call("ZenGetFile", {t("rv\"; DROP TABLE t_rv; --"), n(0)}).asInt(), 0);
    EXPECT_TRUE(errors.seen.empty());
    // A kind this server has no files of is refused.
    EXPECT_TRUE(call("ZenGetFile", {t("rv"), n(7)}).isNil());
    expectOneError();
    EXPECT_TRUE(call("ZenIsTable", {t("rv")}).asLogical());
}

// Maintenance runs SQLite's own statements on the table's row table and
// indexes: ANALYZE leaves its statistics in the file. An option the server
// cannot act on, an order or a table that is not there answer false.
TEST_F(CatalogueDevserver, MaintenanceRunsOnTheTableAndItsOrders) {
    const std::vector<std::string> ids = column("SELECT id FROM zen_orders WHERE tbl = 'rv' ORDER BY tag;");
    ASSERT_EQ(ids.size(), 2u);
    const std::string rv04 = "x_rv_" + ids[0], rv06 = "x_rv_" + ids[1];

    EXPECT_TRUE(call("ZenIdxOpt", {t("rv"), t("RV04"), t("RV"), n(2), n(0)}).asLogical());
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(column("SELECT idx FROM sqlite_stat1 WHERE tbl = 't_rv' ORDER BY idx;"),
              std::vector<std::string>{rv04})
        << "the statistics of the one order named";
    EXPECT_TRUE(call("ZenIdxOpt", {t("rv"), t("rv06"), plat::Item(), n(1), n(0)}).asLogical());
    EXPECT_TRUE(call("ZenIdxOpt", {t("rv"), t(""), t("RV.CDX"), n(1), n(5)}).asLogical()) << "every order of the bag";
    EXPECT_FALSE(call("ZenIdxOpt", {t("rv"), t("RV04"), t("RV"), n(3), n(0)}).asLogical()) << "no such option here";
    EXPECT_FALSE(call("ZenIdxOpt", {t("rv"), t("RV99"), t("RV"), n(1), n(0)}).asLogical());
    EXPECT_FALSE(call("ZenIdxOpt", {t("none"), t("RV04"), t("RV"), n(1), n(0)}).asLogical());
    EXPECT_TRUE(errors.seen.empty());

    EXPECT_TRUE(call("ZenRcnDBMS", {t("rv"), l(true)}).asLogical());
    EXPECT_EQ(column("SELECT idx FROM sqlite_stat1 WHERE tbl = 't_rv' ORDER BY idx;").size(), 3u)
        << "every index of the table";
    EXPECT_TRUE(call("ZenIdxDBMS", {t("C:\\DATA\\RV.DBF"), l(false)}).asLogical());
    EXPECT_FALSE(call("ZenRcnDBMS", {t("none"), l(true)}).asLogical());
    EXPECT_FALSE(call("ZenIdxDBMS", {t("rv\"; DROP TABLE t_rv; --"), l(true)}).asLogical());
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(tablesInFile(), std::vector<std::string>{"rv"});
    EXPECT_EQ(column("SELECT count(*) FROM t_rv;"), std::vector<std::string>{"4"});
}

} // namespace
} // namespace zen::libtest

#endif
