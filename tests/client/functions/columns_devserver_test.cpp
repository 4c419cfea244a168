// The column functions against the local server on a database file: a
// column added, one changed and one dropped change the SQLite file, every
// row is kept, the catalogue follows and the orders keep their indexes; a
// column an order is keyed on, a name that cannot be one and a table that
// does not exist are refused and change nothing.
#if !defined(_WIN32) && defined(ZEN_DEVSERVER_EXE)

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/driver/driver.h"
#include "client/driver/work_area.h"
#include "devserver/server.h"
#include "platform/rdd.h"
#include "platform/dbfuncs.h"
#include "platform/settings.h"
#include "platform/os/file.h"
#include "library_fixture.h"

namespace zen::libtest {
namespace {

plat::Item n(double v) { return plat::Item::dbl(v); }
plat::Item t(const std::string& s) { return plat::Item::string(s); }
plat::Item arr(std::vector<plat::Item> e) { return plat::Item::array(plat::ItemArray(e.begin(), e.end())); }

class ColumnsDevserver : public ::testing::Test {
protected:
    void SetUp() override {
        initLibraryLock();
        zen::testing::resetClientForTests();
        registerLibrary();
        // A folder of this process's own: every case runs as its own
        // process, beside the others.
        dir_ = plat::os::makeTempDirectory("zen-columns");
        ASSERT_FALSE(dir_.empty());
        db_ = (dir_ / "columns.sqlite").string();
        devsrv::ServerConfig config;
        config.port = 0;
        config.user = "scott";
        config.password = "tiger";
        config.dbPath = db_;
        config.loadSample = true;
        server_ = std::make_unique<devsrv::Server>(config);
        const devsrv::Status started = server_->start();
        ASSERT_TRUE(started.isOk()) << started.message();
        char port[8];
        std::snprintf(port, sizeof port, "%X", static_cast<unsigned>(server_->port()));
        LibraryLockGuard lock;
        ASSERT_EQ(connectAndLogin("", "127.0.0.1", port, "scott", "tiger", "main", 0, 1), kLoginOk);
    }
    void TearDown() override {
        for (plat::WorkArea* a : plat::openAreas()) plat::closeArea(a->areaNo);
        zen::testing::resetClientForTests();
        if (server_) server_->stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The rows of one query on the file, each as its columns' texts joined by '|'.
    std::vector<std::string> query(const std::string& sql) {
        sqlite3* db = nullptr;
        std::vector<std::string> rows;
        if (sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << db_;
            sqlite3_close(db);
            return rows;
        }
        // The server writes the file meanwhile (write-ahead log): wait for its locks.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
        } else {
            while (sqlite3_step(q) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(q); ++i) {
                    const unsigned char* text = sqlite3_column_text(q, i);
                    row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(q);
        sqlite3_close(db);
        return rows;
    }
    std::vector<std::string> catalogue() {
        return query("SELECT pos, name, kind, length, decimals FROM zen_columns WHERE tbl = 'rv' ORDER BY pos;");
    }
    void write(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 2000);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }

    // Opens the sample table through the driver in a new area: its number.
    uint16_t openSample() {
        plat::resetWorkAreas();
        plat::resetSettings();
        zen::testing::resetDriverIds();
        for (const plat::Symbol& s : zen::dozazeruModule().symbols) plat::registerSymbol(s);
        EXPECT_EQ(plat::RDDREGISTER(zen::kCdxDriverName, 1), 0);
        plat::OpenInfo info;
        info.table = "rv";
        info.shared = true;
        const uint16_t area = plat::openArea(zen::kCdxDriverName, info, true);
        EXPECT_NE(area, 0);
        return area;
    }

    CapturingHandler errors;
    std::filesystem::path dir_;
    std::string db_;
    std::unique_ptr<devsrv::Server> server_;
};

TEST_F(ColumnsDevserver, AddChangeAndDropKeepEveryRow) {
    const auto rowsBefore = query("SELECT recno, c_TRANS_RV, c_NR_KSEF FROM t_rv ORDER BY recno;");
    ASSERT_EQ(rowsBefore.size(), 4u);

    EXPECT_TRUE(call("ZenColAdd", {t("rv"), arr({arr({t("NOTE"), t("C"), n(12), n(0)}),
                                               arr({t("QTY"), t("N"), n(8), n(2)}),
                                               arr({t("DONE"), t("L"), n(1), n(0)})})})
                    .asLogical());
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(catalogue(), (std::vector<std::string>{"0|TRANS_RV|C|10|0", "1|NR_KSEF|C|35|0", "2|NR_ZEW|C|20|0",
                                                     "3|NOTE|C|12|0", "4|QTY|N|8|2", "5|DONE|L|0|0"}));
    EXPECT_EQ(query("SELECT count(*) FROM t_rv WHERE c_NOTE = '' AND c_QTY = 0 AND c_DONE = 0;"),
              std::vector<std::string>{"4"});

    write("UPDATE t_rv SET c_NOTE = 'abcdefghij' WHERE recno = 2;");
    EXPECT_TRUE(call("ZenColRes", {t("rv"), arr({arr({t("NOTE"), n(4), n(0)}), arr({t("QTY"), n(10), n(3)})})})
                    .asLogical());
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(catalogue()[3], "3|NOTE|C|4|0");
    EXPECT_EQ(catalogue()[4], "4|QTY|N|10|3");
    EXPECT_EQ(query("SELECT c_NOTE FROM t_rv WHERE recno = 2;"), std::vector<std::string>{"abcd"});

    EXPECT_TRUE(call("ZenColDel", {t("rv"), t("nr_zew")}).asLogical());
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(catalogue(), (std::vector<std::string>{"0|TRANS_RV|C|10|0", "1|NR_KSEF|C|35|0", "2|NOTE|C|4|0",
                                                     "3|QTY|N|10|3", "4|DONE|L|0|0"}));
    EXPECT_EQ(query("SELECT recno, c_TRANS_RV, c_NR_KSEF FROM t_rv ORDER BY recno;"), rowsBefore);
    EXPECT_EQ(query("SELECT c_NOTE FROM t_rv WHERE recno = 2;"), std::vector<std::string>{"abcd"});
    EXPECT_TRUE(query("SELECT name FROM pragma_table_info('t_rv') WHERE name = 'c_NR_ZEW';").empty());
    // The orders' indexes were made again on the rebuilt table, the unique one included.
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 't_rv' AND sql IS NOT NULL;"),
              std::vector<std::string>{"3"});
    write("UPDATE t_rv SET c_NR_KSEF = '' WHERE recno > 0;");
    write("UPDATE t_rv SET c_NR_KSEF = 'X' WHERE recno = 1;");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    // The server writes the file meanwhile (write-ahead log): wait for its locks.
    sqlite3_busy_timeout(db, 10000);
    EXPECT_NE(sqlite3_exec(db, "UPDATE t_rv SET c_NR_KSEF = 'X' WHERE recno = 2;", nullptr, nullptr, nullptr), SQLITE_OK)
        << "the unique order still holds";
    sqlite3_close(db);
}

TEST_F(ColumnsDevserver, RefusedChangesLeaveTheFileAsItWas) {
    const auto before = catalogue();
    const auto rows = query("SELECT * FROM t_rv ORDER BY recno;");
    const struct {
        const char* function;
        std::vector<plat::Item> args;
    } cases[] = {
        {"ZenColDel", {t("rv"), t("TRANS_RV")}},                                   // order RV04 is keyed on it
        {"ZenColDel", {t("rv"), t("NO_SUCH")}},
        {"ZenColDel", {t("rv"), t("x\"; DROP TABLE t_rv; --")}},
        {"ZenColDel", {t("nosuch"), t("NR_ZEW")}},
        {"ZenColAdd", {t("rv"), arr({arr({t("NR_KSEF"), t("C"), n(5), n(0)})})}}, // exists already
        {"ZenColAdd", {t("rv"), arr({arr({t("OK1"), t("C"), n(5), n(0)}), arr({t("BAD\""), t("C"), n(5), n(0)})})}},
        {"ZenColAdd", {t("rv"), arr({arr({t("WIDE"), t("C"), n(999), n(0)})})}},
        {"ZenColAdd", {t("rv"), arr({arr({t("ODD"), t("X"), n(5), n(0)})})}},     // no type code
        {"ZenColRes", {t("rv"), arr({arr({t("NOPE"), n(5), n(0)})})}},
        {"ZenColRes", {t("rv"), arr({arr({t("NR_ZEW"), n(5), n(0)}), arr({t("TRANS_RV"), n(0), n(0)})})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.args[1].asString());
        EXPECT_FALSE(call(c.function, c.args).asLogical());
        EXPECT_EQ(errors.seen.size(), 1u) << "the server's refusal is raised";
        errors.seen.clear();
    }
    EXPECT_EQ(catalogue(), before);
    EXPECT_EQ(query("SELECT * FROM t_rv ORDER BY recno;"), rows);
    EXPECT_TRUE(session().connected);
}

TEST_F(ColumnsDevserver, ColumnTypesAndOrderFlagsOfAnOpenArea) {
    // Without an open remote area.
    EXPECT_TRUE(call("ZenIdxUniq").isNil());
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, 1256);
    errors.seen.clear();
    EXPECT_TRUE(call("ZenIsFlds", {n(1)}).isNil());
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->description, "Invalid parameters  (Workarea number) ");
    errors.seen.clear();

    ASSERT_TRUE(call("ZenColAdd", {t("rv"), arr({arr({t("QTY"), t("N"), n(8), n(2)}), arr({t("DAY"), t("D"), n(8), n(0)}),
                                               arr({t("DONE"), t("L"), n(1), n(0)})})})
                    .asLogical());
    const uint16_t area = openSample();
    ASSERT_NE(area, 0);
    errors.seen.clear();
    const double a = area;
    EXPECT_FALSE(call("ZenIsFlds", {n(a)}).asLogical()) << "every column is transferred after an open";
    const struct {
        const char* column;
        const char* letter;
    } types[] = {{"trans_rv", "C"}, {"QTY", "N"}, {"DAY", "D"}, {"DONE", "L"}, {"NOPE", "UE"}};
    for (const auto& c : types) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(call("ZenFldType", {n(a), t(c.column)}).asString(), c.letter);
    }
    EXPECT_TRUE(errors.seen.empty());

    // No current order yet, then the orders by their place in the order list.
    EXPECT_TRUE(call("ZenIdxUniq").isNil());
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, 1201);
    errors.seen.clear();
    zen::ZenWorkArea* za = zen::asZenArea(plat::areaByNumber(area));
    ASSERT_NE(za, nullptr);
    ASSERT_EQ(za->activeOrderCount, 2);
    EXPECT_FALSE(call("ZenIdxUniq", {n(1)}).asLogical()); // RV04
    EXPECT_TRUE(call("ZenIdxUniq", {n(2)}).asLogical());  // RV06
    EXPECT_FALSE(call("ZenIdxDesc", {n(2)}).asLogical());
    EXPECT_TRUE(errors.seen.empty());
    for (double bad : {0.0, 3.0}) {
        EXPECT_TRUE(call("ZenIdxDesc", {n(bad)}).isNil());
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->description, "Invalid parameters  (Order number) ");
        errors.seen.clear();
    }
}

// ZenSetFld end to end: the server sends the chosen columns only, a scan
// reads them, the column left out is refused, a write of the restricted
// area changes its own columns and leaves the others in the file as they
// were, and only the work-area number chooses every column again.
TEST_F(ColumnsDevserver, SetFldRestrictsTheRowsAndAWriteKeepsTheOtherColumns) {
    const uint16_t area = openSample();
    ASSERT_NE(area, 0);
    errors.seen.clear();
    const double a = area;
    const auto ksefBefore = query("SELECT recno, c_NR_KSEF FROM t_rv ORDER BY recno;");

    EXPECT_TRUE(call("ZenSetFld", {n(a), t("nr_zew"), t("TRANS_RV")}).isNil());
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_TRUE(call("ZenIsFlds", {n(a)}).asLogical());
    zen::ZenWorkArea* za = zen::asZenArea(plat::areaByNumber(area));
    ASSERT_NE(za, nullptr);
    EXPECT_EQ(za->activeCount, 2);

    std::vector<std::string> seen;
    for (plat::DBGOTOP(); !plat::EOF_(); plat::DBSKIP(1))
        seen.push_back(plat::FIELDGET(1).asString() + "|" + plat::FIELDGET(3).asString());
    EXPECT_TRUE(errors.seen.empty());
    auto zew = [](std::string s) { return s.append(20 - s.size(), ' '); }; // NR_ZEW is C20
    EXPECT_EQ(seen, (std::vector<std::string>{"0000000001|" + zew("FV/2026/12/0001"), "0000000002|" + zew("FV/2026/12/0002"),
                                              "0000000003|" + zew("FV/2026/12/0003"),
                                              "0000000004|" + zew("KOR/2026/12/0001")}));

    plat::DBGOTO(3);
    plat::FIELDGET(2);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(errors.seen[0]->subCode, 1254);
    EXPECT_EQ(errors.seen[0]->description, "General error  (Column not active) ");
    errors.seen.clear();
    plat::FIELDPUT(2, t("9999999999-20260101-ABCDEF123456-01"));
    ASSERT_EQ(errors.seen.size(), 1u) << "a put on the column left out is refused";
    errors.seen.clear();

    plat::FIELDPUT(3, t("FV-SET"));
    plat::DBCOMMIT();
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(query("SELECT c_TRANS_RV, c_NR_ZEW FROM t_rv WHERE recno = 3;"),
              std::vector<std::string>{"0000000003|FV-SET"});
    EXPECT_EQ(query("SELECT recno, c_NR_KSEF FROM t_rv ORDER BY recno;"), ksefBefore);

    EXPECT_TRUE(call("ZenSetFld", {n(a)}).isNil());
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_FALSE(call("ZenIsFlds", {n(a)}).asLogical());
    EXPECT_EQ(plat::FIELDGET(2).asString(), "2222222222-20261202-1B2C3D4E5F6A-02") << "the same record, read again";
    EXPECT_EQ(plat::FIELDGET(3).asString(), zew("FV-SET"));
    EXPECT_TRUE(errors.seen.empty());
}

// A column choice on a table with an order whose key the client computes:
// a write of the restricted area carries the chosen columns and the key
// column behind them; the file gets the new value and its new key, the
// column left out stays as it was, and the order walks by the new key.
TEST_F(ColumnsDevserver, SetFldWriteCarriesTheComputedKeyColumn) {
    const uint16_t area = openSample();
    ASSERT_NE(area, 0);
    errors.seen.clear();
    plat::OrderCreateInfo create;
    create.orderName = "BYZEW";
    create.keyText = "UPPER(NR_ZEW)";
    ASSERT_EQ(plat::callArea(plat::currentArea(), &plat::OpTable::OrdCreate, &create), plat::kSuccess);
    ASSERT_TRUE(errors.seen.empty());
    const std::vector<std::string> ids = query("SELECT id FROM zen_orders WHERE tbl = 'rv' AND tag = 'BYZEW';");
    ASSERT_EQ(ids.size(), 1u);
    const std::string key = "\"k_" + ids[0] + "\"";
    const auto ksefBefore = query("SELECT recno, c_NR_KSEF FROM t_rv ORDER BY recno;");

    EXPECT_TRUE(call("ZenSetFld", {n(area), t("NR_ZEW"), t("TRANS_RV")}).isNil());
    ASSERT_TRUE(errors.seen.empty());
    plat::DBGOTO(3);
    plat::FIELDPUT(3, t("aaa/first"));
    plat::DBCOMMIT();
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(query("SELECT c_NR_ZEW, " + key + " FROM t_rv WHERE recno = 3;"),
              std::vector<std::string>{"aaa/first|AAA/FIRST"});
    EXPECT_EQ(query("SELECT recno, c_NR_KSEF FROM t_rv ORDER BY recno;"), ksefBefore);

    std::vector<uint32_t> walk;
    for (plat::DBGOTOP(); !plat::EOF_(); plat::DBSKIP(1)) walk.push_back(plat::RECNO());
    EXPECT_EQ(walk, (std::vector<uint32_t>{3, 1, 2, 4}));
    EXPECT_TRUE(errors.seen.empty());
}

// A memo the server does not transfer reads as empty while the column-read
// option is on, on every record: neither a length left from before the
// choice nor a content read on another record shows through.
TEST_F(ColumnsDevserver, AMemoLeftOutReadsEmptyOnEveryRecord) {
    ASSERT_TRUE(call("ZenColAdd", {t("rv"), arr({arr({t("NOTE"), t("M"), n(10), n(0)})})}).asLogical());
    const uint16_t area = openSample();
    ASSERT_NE(area, 0);
    errors.seen.clear();
    plat::DBGOTO(1);
    plat::FIELDPUT(4, t("first note"));
    plat::DBCOMMIT();
    ASSERT_TRUE(errors.seen.empty());
    plat::DBGOTO(2);
    plat::DBGOTO(1); // the memo's length is in the row; its content not read yet

    call("ZenSetFld", {n(area), t("TRANS_RV")});
    call("ZenFldRd", {t("on")});
    EXPECT_EQ(plat::FIELDGET(4).asString(), "");
    plat::DBSKIP(1);
    EXPECT_EQ(plat::FIELDGET(1).asString(), "0000000002");
    EXPECT_EQ(plat::FIELDGET(4).asString(), "");
    call("ZenFldRd", {t("off")});
    EXPECT_TRUE(errors.seen.empty());

    // Chosen again, it is read from the server.
    call("ZenSetFld", {n(area)});
    plat::DBGOTO(1);
    EXPECT_EQ(plat::FIELDGET(4).asString(), "first note");
    EXPECT_TRUE(errors.seen.empty());
}

} // namespace
} // namespace zen::libtest

#endif
