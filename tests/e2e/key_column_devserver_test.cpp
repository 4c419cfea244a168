// Orders whose key the client computes, through the real driver ZENCDX
// against the local server: the server answers the creation with a key
// column, the client fills it for every record, and the order then runs
// in key order through the SQLite index on the hidden column, serves a
// seek, places an appended record, is seen by a second client (which keeps
// the key on its own appends) and goes with its column when dropped. A
// connection cut around the fill leaves the table readable, with the
// order complete when the fill was served and absent when it was not.
// Every result is compared with what the SQLite file holds. Linux only: the
// server is not built for Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/session/wire_constants.h"
#include "platform/dbfuncs.h"
#include "platform/expr.h"
#include "platform/rdd.h"
#include "platform/workarea.h"
#include "server_run.h"

namespace {

// What one run of the procedure does and sees.
struct Plan {
    bool create = true;   // create the order; else focus the order the table holds
    bool rebuild = false; // after the focus, recompute every client-computed key
    bool drop = false;    // drop the order afterwards
    std::string tag = "BYKEY";
    std::string key = "UPPER(NAME)+STR(N,5)";
    std::string seek;     // a key to seek; empty: none
    std::string appendName; // a record to append; empty: none
    double appendN = 0;
    std::string appendDate; // YYYYMMDD

    bool opened = false;
    uint16_t createStatus = 0xFFFF;
    std::string nameAfter; // the controlling order after create or focus
    std::string keyExpr;
    std::string keyValue; // the key of the first record, as the server answers it
    std::vector<uint32_t> walk;        // record numbers top to end of file
    std::vector<uint32_t> walkBack;    // bottom to beginning of file
    bool found = false;
    uint32_t recnoFound = 0;
    uint32_t appended = 0;
    std::vector<uint32_t> walkAfterAppend;
    uint16_t dropStatus = 0xFFFF;
    std::string nameAfterDrop = "?";
    uint32_t naturalRows = 0; // rows walked in record order at the end

    // Filters set before the order is created, each only when given.
    std::string filter;     // DBSETFILTER with this text
    std::string serverOnly; // ZenSetOFil with this text
    int contextN = 0;       // the context column N with this value
    bool contextFilter = true; // and its context filter on
    std::string filterAfter = "?";           // DBFILTER() after the creation
    bool contextAfter = false;               // the context filter still on
    std::vector<uint32_t> walkUnfiltered;    // the order walked once every filter is cleared
    uint16_t rebuildStatus = 0xFFFF;
};
Plan* thePlan = nullptr;

plat::Item callByName(const char* name, std::vector<plat::Item> args = {}) {
    plat::Frame frame(std::move(args));
    if (!plat::callFunction(name, frame)) return plat::Item::string("not callable");
    return frame.result();
}

bool anyFilter(const Plan& plan) { return !plan.filter.empty() || !plan.serverOnly.empty() || plan.contextN != 0; }

void setFilters(const Plan& plan) {
    if (!plan.filter.empty()) {
        auto expr = plat::compileForArea(plat::currentArea(), plan.filter);
        if (expr) plat::DBSETFILTER(plat::exprBlock(expr), plan.filter);
    }
    if (!plan.serverOnly.empty())
        callByName("ZenSetOFil", {plat::Item::integer(plat::SELECT()), plat::Item::string(plan.serverOnly)});
    if (plan.contextN != 0) {
        callByName("ZenCntxCol", {plat::Item::string("N")});
        callByName("ZenCntxVal", {plat::Item::integer(plan.contextN)});
        if (plan.contextFilter) callByName("ZenCntxFlt", {plat::Item::logical(true)});
    }
}

void clearFilters(const Plan& plan) {
    plat::DBCLEARFILTER();
    if (plan.contextN != 0 && plan.contextFilter) callByName("ZenCntxFlt", {plat::Item::logical(false)});
}

std::vector<uint32_t> walkAll() {
    std::vector<uint32_t> out;
    plat::DBGOTOP();
    for (int guard = 0; !plat::EOF_() && guard < 100; ++guard) {
        out.push_back(plat::RECNO());
        plat::DBSKIP(1);
    }
    return out;
}

void keyProc(plat::Frame&) {
    Plan& plan = *thePlan;
    // Exclusive: its appends travel as new rows with their first write.
    plat::DBUSEAREA(true, "ZENCDX", "kc", "KC", false, false);
    if (plat::SELECT("KC") == 0) return;
    plan.opened = true;
    setFilters(plan);
    if (plan.create) {
        plat::OrderCreateInfo info;
        info.orderName = plan.tag;
        info.keyText = plan.key;
        plan.createStatus = plat::callArea(plat::currentArea(), &plat::OpTable::OrdCreate, &info);
    } else {
        plat::ORDSETFOCUS(plat::Item::string(plan.tag));
        if (plan.rebuild) plan.rebuildStatus = plat::callArea(plat::currentArea(), &plat::OpTable::OrdListRebuild);
    }
    plan.nameAfter = plat::ORDNAME();
    plan.filterAfter = plat::DBFILTER();
    if (plan.contextN != 0) plan.contextAfter = callByName("ZenCntxFlt").asLogical();
    if (plan.nameAfter == plan.tag) {
        plan.keyExpr = plat::ORDKEY();
        plat::DBGOTOP();
        const plat::Item key = plat::DBORDERINFO(38);
        plan.keyValue = key.isString() ? key.asString() : "?";
        plan.walk = walkAll();
        plat::DBGOBOTTOM();
        for (int guard = 0; !plat::BOF() && !plat::EOF_() && guard < 100; ++guard) {
            plan.walkBack.push_back(plat::RECNO());
            plat::DBSKIP(-1);
        }
        if (!plan.seek.empty()) {
            plan.found = plat::DBSEEK(plat::Item::string(plan.seek));
            plan.recnoFound = plat::RECNO();
        }
        if (!plan.appendName.empty()) {
            plat::DBAPPEND();
            plat::FIELDPUT(plat::FIELDPOS("NAME"), plat::Item::string(plan.appendName));
            plat::FIELDPUT(plat::FIELDPOS("N"), plat::Item::integer(int32_t(plan.appendN)));
            const std::string& d = plan.appendDate;
            plat::FIELDPUT(plat::FIELDPOS("D"), plat::Item::date(plat::Date::fromYmd(std::stoi(d.substr(0, 4)),
                                                                                     std::stoi(d.substr(4, 2)),
                                                                                     std::stoi(d.substr(6, 2)))));
            plat::DBCOMMIT();
            plan.appended = plat::RECNO();
            plan.walkAfterAppend = walkAll();
        }
    }
    if (anyFilter(plan)) {
        clearFilters(plan);
        if (plan.nameAfter == plan.tag) plan.walkUnfiltered = walkAll();
    }
    if (plan.drop) {
        plat::OrderInfo info;
        info.order = plat::Item::string(plan.tag);
        plan.dropStatus = plat::callArea(plat::currentArea(), &plat::OpTable::OrdDestroy, &info);
        plan.nameAfterDrop = plat::ORDSETFOCUS(plat::Item::string(plan.tag));
        plan.nameAfterDrop = plat::ORDNAME();
    }
    plat::ORDSETFOCUS(plat::Item::integer(0));
    plan.naturalRows = uint32_t(walkAll().size());
    plat::DBCLOSEAREA();
}

const plat::Module& keyModule() {
    static const plat::Module module{"KEYRUN", {{"KEYRUN", &keyProc, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

struct Row {
    const char* name;
    int n;
    const char* date;
};
// Names of mixed case and numbers out of record order; the keys of
// UPPER(NAME)+STR(N,5) put them in the order 5, 3, 2, 4, 6, 1.
const Row kRows[] = {{"pear", 2, "20260315"},  {"apple", 7, "20260101"}, {"Apple", 3, "20251231"},
                     {"fig", 1, "20260301"},   {"apple", 1, "20260301"}, {"kiwi", 9, "20240229"}};

// The key the client computes: the name padded to 8 and upper-cased, then
// the number right-aligned in 5.
std::string keyOf(const std::string& name, int n) {
    std::string k = name;
    k.resize(8, ' ');
    for (char& c : k) c = char(std::toupper(static_cast<unsigned char>(c)));
    char number[16];
    std::snprintf(number, sizeof number, "%5d", n);
    return k + number;
}

class KeyColumnAgainstServer : public e2e::LocalServerRun {
protected:
    void SetUp() override {
        LocalServerRun::SetUp();
        if (HasFatalFailure()) return;
        start();
    }
    void start(const std::function<void(devsrv::ServerConfig&)>& adjust = {}) {
        startServer("server.db", adjust);
        if (HasFatalFailure()) return;
        devsrv::TableDef def;
        bool found = false;
        ASSERT_TRUE(server_->store().findTable("kc", def, found).isOk());
        if (found) return;
        def.name = "kc";
        def.columns = {{"NAME", 'C', 8, 0}, {"N", 'N', 5, 0}, {"D", 'D', 0, 0}};
        ASSERT_TRUE(server_->store().createTable(def).isOk());
        for (const Row& r : kRows)
            ASSERT_TRUE(server_->store().appendRow("kc", {{r.name, 0}, {"", double(r.n)}, {r.date, 0}}).isOk());
    }

    // Every row of the first column a query over the SQLite file gives.
    std::vector<std::string> queryFile(const std::string& sql, const std::string& bound = std::string()) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(dbPath("server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // The server writes the file meanwhile (write-ahead log): wait for its locks.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << sql;
        if (st && !bound.empty()) sqlite3_bind_text(st, 1, bound.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<std::string> out;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out.push_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    std::string queryOne(const std::string& sql, const std::string& bound = std::string()) {
        const std::vector<std::string> rows = queryFile(sql, bound);
        return rows.empty() ? std::string() : rows.front();
    }
    // The order's id in the catalogue; "" when there is none.
    std::string orderId(const std::string& tag) {
        return queryOne("SELECT id FROM zen_orders WHERE tbl = 'kc' AND tag = ?1;", tag);
    }
    // The record numbers in the order of the hidden key column of the
    // order id, as SQLite sorts them.
    std::vector<uint32_t> fileOrder(const std::string& id) {
        std::vector<uint32_t> out;
        for (const std::string& r : queryFile("SELECT recno FROM t_kc ORDER BY \"k_" + id + "\", recno;"))
            out.push_back(uint32_t(std::stoul(r)));
        return out;
    }
    // The hidden columns the row table has.
    std::vector<std::string> hiddenColumns() {
        return queryFile("SELECT name FROM pragma_table_info('t_kc') WHERE name LIKE 'k\\_%' ESCAPE '\\';");
    }

    int runPlan(Plan& plan) {
        thePlan = &plan;
        const int code = run(keyModule(), {"KEYRUN"});
        thePlan = nullptr;
        return code;
    }
};

std::vector<uint32_t> reversed(std::vector<uint32_t> v) { return {v.rbegin(), v.rend()}; }

TEST_F(KeyColumnAgainstServer, ComputedKeyOrdersSeeksPlacesAnAppendAndAServedSecondClientKeepsIt) {
    Plan plan;
    plan.seek = "FIG";
    plan.appendName = "banana";
    plan.appendN = 4;
    plan.appendDate = "20260105";
    ASSERT_EQ(runPlan(plan), 0) << console_;
    ASSERT_TRUE(plan.opened);
    EXPECT_EQ(plan.createStatus, plat::kSuccess) << console_;
    ASSERT_EQ(plan.nameAfter, "BYKEY");
    EXPECT_EQ(plan.keyExpr, "UPPER(NAME)+STR(N,5)");
    EXPECT_EQ(plan.keyValue, keyOf("apple", 1)) << "the key of record 5 from its hidden column";
    const std::vector<uint32_t> keyOrder{5, 3, 2, 4, 6, 1};
    EXPECT_EQ(plan.walk, keyOrder);
    EXPECT_EQ(plan.walkBack, reversed(keyOrder));
    EXPECT_TRUE(plan.found);
    EXPECT_EQ(plan.recnoFound, 4u);
    EXPECT_EQ(plan.appended, 7u);
    EXPECT_EQ(plan.walkAfterAppend, (std::vector<uint32_t>{5, 3, 2, 7, 4, 6, 1}));

    // The file: the order in the catalogue, the hidden column holding every
    // record's key (the appended one's too), its index, and the same order.
    const std::string id = orderId("BYKEY");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(queryOne("SELECT expr FROM zen_orders WHERE id = ?1;", id), "UPPER(NAME)+STR(N,5)");
    EXPECT_EQ(hiddenColumns(), std::vector<std::string>{"k_" + id});
    for (size_t i = 0; i < std::size(kRows); ++i)
        EXPECT_EQ(queryOne("SELECT \"k_" + id + "\" FROM t_kc WHERE recno = " + std::to_string(i + 1) + ";"),
                  keyOf(kRows[i].name, kRows[i].n))
            << "record " << i + 1;
    EXPECT_EQ(queryOne("SELECT \"k_" + id + "\" FROM t_kc WHERE recno = 7;"), keyOf("banana", 4));
    EXPECT_EQ(fileOrder(id), plan.walkAfterAppend);
    const std::string indexSql = queryOne("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1;",
                                          "x_kc_" + id);
    EXPECT_NE(indexSql.find("\"k_" + id + "\""), std::string::npos) << indexSql;
    // The hidden column is no column of the table.
    EXPECT_EQ(queryOne("SELECT count(*) FROM zen_columns WHERE tbl = 'kc';"), "3");

    // A second client: the open tells it of the order and its key column;
    // its append carries the key.
    Plan again;
    again.create = false;
    again.seek = "APPLE       3";
    again.appendName = "Cherry";
    again.appendN = 12;
    again.appendDate = "20250601";
    ASSERT_EQ(runPlan(again), 0) << console_;
    ASSERT_EQ(again.nameAfter, "BYKEY") << console_;
    EXPECT_EQ(again.keyExpr, "UPPER(NAME)+STR(N,5)");
    EXPECT_EQ(again.walk, plan.walkAfterAppend);
    EXPECT_TRUE(again.found);
    EXPECT_EQ(again.recnoFound, 3u);
    EXPECT_EQ(again.appended, 8u);
    EXPECT_EQ(again.walkAfterAppend, (std::vector<uint32_t>{5, 3, 2, 7, 8, 4, 6, 1}));
    EXPECT_EQ(queryOne("SELECT \"k_" + id + "\" FROM t_kc WHERE recno = 8;"), keyOf("Cherry", 12));
    EXPECT_EQ(fileOrder(id), again.walkAfterAppend);
}

// Keys of other kinds: a date text, an integer and a floating-point
// number, each ordered by its value and then by record number.
TEST_F(KeyColumnAgainstServer, DateAndNumericKeysOrderByTheirValues) {
    struct KeyCase {
        const char* tag;
        const char* key;
        std::vector<uint32_t> order;
    };
    const KeyCase cases[] = {
        {"BYDATE", "DTOS(D)", {6, 3, 2, 4, 5, 1}},
        {"BYTWICE", "N*2", {4, 5, 1, 3, 2, 6}},
        {"BYHALF", "N/2+0.25", {4, 5, 1, 3, 2, 6}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.key);
        Plan plan;
        plan.tag = c.tag;
        plan.key = c.key;
        if (std::string(c.tag) == "BYDATE") plan.seek = "20260301";
        ASSERT_EQ(runPlan(plan), 0) << console_;
        ASSERT_EQ(plan.nameAfter, c.tag) << console_;
        EXPECT_EQ(plan.walk, c.order);
        EXPECT_EQ(plan.walkBack, reversed(c.order));
        const std::string id = orderId(c.tag);
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(fileOrder(id), c.order);
        if (!plan.seek.empty()) {
            EXPECT_TRUE(plan.found);
            EXPECT_EQ(plan.recnoFound, 4u) << "the first record of that date";
            EXPECT_EQ(queryOne("SELECT \"k_" + id + "\" FROM t_kc WHERE recno = 6;"), "20240229");
        }
    }
    // Each order has a column of its own, every one of them kept on write.
    EXPECT_EQ(hiddenColumns().size(), 3u);
}

TEST_F(KeyColumnAgainstServer, DroppingTheOrderDropsItsColumnAndIndex) {
    Plan plan;
    plan.drop = true;
    ASSERT_EQ(runPlan(plan), 0) << console_;
    ASSERT_EQ(plan.nameAfter, "BYKEY") << console_;
    EXPECT_EQ(plan.dropStatus, plat::kSuccess) << console_;
    EXPECT_EQ(plan.nameAfterDrop, "");
    EXPECT_EQ(plan.naturalRows, 6u);
    EXPECT_EQ(orderId("BYKEY"), "");
    EXPECT_TRUE(hiddenColumns().empty());
    EXPECT_EQ(queryOne("SELECT count(*) FROM zen_key_columns;"), "0");
    EXPECT_EQ(queryOne("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 't_kc';"), "0");

    // A later client finds no such order and every row.
    Plan again;
    again.create = false;
    ASSERT_EQ(runPlan(again), 0) << console_;
    EXPECT_EQ(again.nameAfter, "");
    EXPECT_EQ(again.naturalRows, 6u);
}

// An order created under a filter: the records the filter hides get their
// key all the same (the fill walks the whole table), and the filter is in
// force again afterwards. Each kind of filter: one the server is granted,
// one the client evaluates, a server-only one and the context filter; and
// a context column in use changes no record's value in the walk.
TEST_F(KeyColumnAgainstServer, AnOrderCreatedUnderAFilterKeysEveryRecordAndKeepsTheFilter) {
    struct FilterCase {
        const char* tag;
        const char* filter;
        const char* serverOnly;
        int contextN;
        bool contextFilter;
        std::vector<uint32_t> filtered; // the new order's walk under the filter
    };
    const FilterCase cases[] = {
        {"GRANTED", "N > 2", "", 0, false, {3, 2, 6}},
        {"CLIENT", "UPPER(NAME) = 'APPLE'", "", 0, false, {5, 3, 2}},
        {"SRVONLY", "", "N > 2", 0, false, {3, 2, 6}},
        {"CONTEXT", "", "", 1, true, {5, 4}},
        {"CTXCOLUMN", "", "", 1, false, {5, 3, 2, 4, 6, 1}},
    };
    const std::vector<uint32_t> keyOrder{5, 3, 2, 4, 6, 1};
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.tag);
        Plan plan;
        plan.tag = c.tag;
        plan.filter = c.filter;
        plan.serverOnly = c.serverOnly;
        plan.contextN = c.contextN;
        plan.contextFilter = c.contextFilter;
        ASSERT_EQ(runPlan(plan), 0) << console_;
        EXPECT_EQ(plan.createStatus, plat::kSuccess) << console_;
        ASSERT_EQ(plan.nameAfter, c.tag) << console_;
        EXPECT_EQ(plan.filterAfter, *c.filter ? c.filter : c.serverOnly);
        EXPECT_EQ(plan.contextAfter, c.contextFilter);
        EXPECT_EQ(plan.walk, c.filtered);
        EXPECT_EQ(plan.walkUnfiltered, keyOrder);
        const std::string id = orderId(c.tag);
        ASSERT_FALSE(id.empty());
        for (size_t i = 0; i < std::size(kRows); ++i)
            EXPECT_EQ(queryOne("SELECT \"k_" + id + "\" FROM t_kc WHERE recno = " + std::to_string(i + 1) + ";"),
                      keyOf(kRows[i].name, kRows[i].n))
                << "record " << i + 1;
        EXPECT_EQ(fileOrder(id), keyOrder);
    }
}

// The order-list rebuild under a filter recomputes the key of every
// record, those the filter hides too: a record whose name changed behind
// the client's back gets its new key.
TEST_F(KeyColumnAgainstServer, ARebuildUnderAFilterRecomputesEveryRecord) {
    Plan plan;
    ASSERT_EQ(runPlan(plan), 0) << console_;
    ASSERT_EQ(plan.nameAfter, "BYKEY") << console_;
    ASSERT_TRUE(server_->store().updateRow("kc", 1, {devsrv::CellValue{"zebra", 0}, std::nullopt, std::nullopt}, std::nullopt).isOk());
    Plan again;
    again.create = false;
    again.rebuild = true;
    again.filter = "N > 2"; // hides record 1 (N 2)
    ASSERT_EQ(runPlan(again), 0) << console_;
    EXPECT_EQ(again.rebuildStatus, plat::kSuccess) << console_;
    EXPECT_EQ(again.filterAfter, "N > 2");
    EXPECT_EQ(again.walk, (std::vector<uint32_t>{3, 2, 6}));
    EXPECT_EQ(again.walkUnfiltered, (std::vector<uint32_t>{5, 3, 2, 4, 6, 1}));
    const std::string id = orderId("BYKEY");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(queryOne("SELECT \"k_" + id + "\" FROM t_kc WHERE recno = 1;"), keyOf("zebra", 2));
}

// A connection cut at the fill: served, the reply is lost but the order is
// complete and a later client uses it; unserved, the server drops the
// order and its column when the session ends, and the table reads as
// before.
struct CutCase {
    const char* name;
    bool served;
};
class KeyColumnCut : public KeyColumnAgainstServer, public ::testing::WithParamInterface<CutCase> {};

TEST_P(KeyColumnCut, LeavesTheTableReadableAndTheOrderWholeOrAbsent) {
    const CutCase c = GetParam();
    start([&](devsrv::ServerConfig& config) {
        devsrv::ConnectionCut cut;
        cut.code = zen::REQ_FILL_KEY_COLUMN;
        cut.served = c.served;
        config.cut = cut;
    });
    ASSERT_FALSE(HasFatalFailure());
    Plan plan;
    runPlan(plan); // the lost connection ends the run through the error handler
    ASSERT_TRUE(plan.opened) << console_;
    EXPECT_NE(plan.createStatus, plat::kSuccess) << console_;

    // The server notices the end of the session on its own thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!c.served && !hiddenColumns().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    Plan again;
    again.create = false;
    ASSERT_EQ(runPlan(again), 0) << console_;
    EXPECT_EQ(again.naturalRows, 6u);
    if (c.served) {
        EXPECT_EQ(again.nameAfter, "BYKEY") << console_;
        EXPECT_EQ(again.walk, (std::vector<uint32_t>{5, 3, 2, 4, 6, 1}));
        ASSERT_FALSE(orderId("BYKEY").empty());
        EXPECT_EQ(fileOrder(orderId("BYKEY")), again.walk);
    } else {
        EXPECT_EQ(again.nameAfter, "");
        EXPECT_EQ(orderId("BYKEY"), "");
        EXPECT_TRUE(hiddenColumns().empty());
        EXPECT_EQ(queryOne("SELECT count(*) FROM zen_key_columns;"), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(AtTheFill, KeyColumnCut,
                         ::testing::Values(CutCase{"served", true}, CutCase{"unserved", false}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

} // namespace

#endif
