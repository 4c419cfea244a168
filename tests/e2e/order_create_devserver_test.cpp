// Order creation through the real driver ZENCDX against the local server:
// an order created on a column becomes current on its first record and
// serves a seek; its key value and expression come back through order
// information; the SQLite file holds the order in the catalogue and an
// index on the column; a later open finds the order again (a key the
// client computes: key_column_devserver_test.cpp). Linux only: the
// server is not built for Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/workarea.h"
#include "server_run.h"

namespace {

// What one run of the procedure does and sees.
struct Plan {
    std::string key = "VAL";  // the key expression of the creation
    bool create = true;       // false: focus the order the file holds
    uint16_t createStatus = 0xFFFF;
    std::string nameAfter;
    uint32_t recnoAfter = 0;
    bool found = false;
    uint32_t recnoFound = 0;
    std::string keyValue;
    std::string keyExpr;
};
Plan* thePlan = nullptr;

uint16_t createOrder(const std::string& tag, const std::string& key) {
    plat::OrderCreateInfo info;
    info.orderName = tag;
    info.keyText = key;
    return plat::callArea(plat::currentArea(), &plat::OpTable::OrdCreate, &info);
}

std::string orderInfoText(uint16_t code) {
    plat::OrderInfo info;
    info.order = plat::Item::integer(0);
    if (plat::callArea(plat::currentArea(), &plat::OpTable::OrderInfo, code, &info) != plat::kSuccess) return "?";
    return info.result.isString() ? info.result.asString() : "?";
}

void orderProc(plat::Frame&) {
    Plan& plan = *thePlan;
    plat::DBUSEAREA(true, "ZENCDX", "ocr", "OCR", true, false);
    if (plat::SELECT("OCR") == 0) return;
    if (plan.create)
        plan.createStatus = createOrder("BYVAL", plan.key);
    else
        plat::ORDSETFOCUS(plat::Item::string("BYVAL"));
    plan.nameAfter = plat::ORDNAME();
    plan.recnoAfter = plat::RECNO();
    if (plan.nameAfter == "BYVAL") {
        plan.found = plat::DBSEEK(plat::Item::string("b"));
        plan.recnoFound = plat::RECNO();
        plan.keyValue = orderInfoText(38);
        plan.keyExpr = orderInfoText(2);
    }
    plat::DBCLOSEAREA();
}

const plat::Module& orderModule() {
    static const plat::Module module{"ORDERRUN", {{"ORDERRUN", &orderProc, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

class OrderCreateAgainstServer : public e2e::LocalServerRun {
protected:
    void SetUp() override {
        setUpWithServer();
        if (HasFatalFailure()) return;
        devsrv::TableDef def;
        def.name = "ocr";
        def.columns = {{"KEY", 'C', 10, 0}, {"VAL", 'C', 6, 0}};
        ASSERT_TRUE(server_->store().createTable(def).isOk());
        // VAL out of record order: c (1), a (2), b (3), d (4).
        for (const char* v : {"c", "a", "b", "d"})
            ASSERT_TRUE(server_->store().appendRow("ocr", {{std::string("k") + v, 0}, {v, 0}}).isOk());
    }

    // One column of the first row a query over the SQLite file gives; ""
    // when none.
    std::string queryFile(const std::string& sql, const std::string& bound = std::string()) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(dbPath("server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // The server writes the file meanwhile (write-ahead log): wait for its locks.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        if (st && !bound.empty()) sqlite3_bind_text(st, 1, bound.c_str(), -1, SQLITE_TRANSIENT);
        std::string out;
        if (st && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out = t ? reinterpret_cast<const char*>(t) : "";
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    int runPlan(Plan& plan) {
        thePlan = &plan;
        const int code = run(orderModule(), {"ORDERRUN"});
        thePlan = nullptr;
        return code;
    }
};

TEST_F(OrderCreateAgainstServer, CreatedOrderServesASeekAndHasItsIndexInTheFile) {
    Plan plan;
    ASSERT_EQ(runPlan(plan), 0) << console_;
    EXPECT_EQ(plan.createStatus, plat::kSuccess) << console_;
    EXPECT_EQ(plan.nameAfter, "BYVAL");
    EXPECT_EQ(plan.recnoAfter, 2u); // the first record in VAL order: "a"
    EXPECT_TRUE(plan.found);
    EXPECT_EQ(plan.recnoFound, 3u);
    EXPECT_EQ(plan.keyValue, "b     "); // padded to the column
    EXPECT_EQ(plan.keyExpr, "VAL");

    // The catalogue and the SQLite index on the column.
    const std::string id = queryFile("SELECT id FROM zen_orders WHERE tbl = 'ocr' AND tag = 'BYVAL' AND bag = 'OCR';");
    ASSERT_FALSE(id.empty());
    const std::string indexSql =
        queryFile("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1;", "x_ocr_" + id);
    EXPECT_NE(indexSql.find("\"t_ocr\""), std::string::npos) << indexSql;
    EXPECT_NE(indexSql.find("\"c_VAL\""), std::string::npos) << indexSql;
    EXPECT_EQ(queryFile("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?1;", "x_ocr_" + id),
              "t_ocr");

    // A later open finds the order in the structural bag.
    Plan again;
    again.create = false;
    ASSERT_EQ(runPlan(again), 0) << console_;
    EXPECT_EQ(again.nameAfter, "BYVAL");
    EXPECT_TRUE(again.found);
    EXPECT_EQ(again.recnoFound, 3u);
}

} // namespace

#endif
