// Navigation through the real driver ZENCDX against the local server, as a
// program does it with the platform's table functions: go top, go bottom,
// skips of one row both ways, and walks to end of file and back, on
// tables of no row, one row and many rows (more than one row batch), in
// the natural order and in a key order. Every position reached is checked
// against the rows the server's SQLite file holds, read here with SQLite
// itself: the record number, end and beginning of file, and the key text.
// Record locks taken on the phantom record keep the area at end of file.
// Linux only: the server is not built for Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/workarea.h"
#include "server_run.h"

namespace {

// One position as the table functions report it.
struct Seen {
    uint32_t recno = 0;
    bool eof = false;
    bool bof = false;
    std::string key; // trimmed; empty at end of file
    bool operator==(const Seen& o) const {
        return recno == o.recno && eof == o.eof && bof == o.bof && key == o.key;
    }
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{recno " << s.recno << (s.eof ? " EOF" : "") << (s.bof ? " BOF" : "") << " key '" << s.key
               << "'}";
}

enum class Op { Top, Bottom, Skip };
struct Move {
    Op op;
    int32_t n = 0; // Skip: the rows
};

// What the procedure does in one run: open the table, focus the order
// (empty: natural order), then each move; after each, what it sees.
struct Plan {
    std::string table;
    std::string order;
    std::vector<Move> moves;
    std::vector<Seen> seen;
    bool opened = false;
};
Plan* thePlan = nullptr;

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void navigateProc(plat::Frame&) {
    Plan& plan = *thePlan;
    plat::DBUSEAREA(true, "ZENCDX", plan.table, "NAV", true, false);
    if (plat::SELECT("NAV") == 0) return;
    plan.opened = true;
    if (!plan.order.empty()) plat::ORDSETFOCUS(plat::Item::string(plan.order));
    const uint16_t keyField = plat::FIELDPOS("KEY");
    for (const Move& m : plan.moves) {
        switch (m.op) {
        case Op::Top: plat::DBGOTOP(); break;
        case Op::Bottom: plat::DBGOBOTTOM(); break;
        case Op::Skip: plat::DBSKIP(m.n); break;
        }
        Seen s;
        s.recno = plat::RECNO();
        s.eof = plat::EOF_();
        s.bof = plat::BOF();
        const plat::Item key = plat::FIELDGET(keyField);
        s.key = key.isString() ? trimmed(key.asString()) : "?";
        plan.seen.push_back(s);
    }
    plat::DBCLOSEAREA();
}

const plat::Module& navigateModule() {
    static const plat::Module module{"NAVIGATE", {{"NAVIGATE", &navigateProc, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

// The expected positions: the rows in the order's sequence as SQLite
// sorts them, walked by the table functions' rules.
struct RowRef {
    uint32_t recno;
    std::string key;
};

std::vector<Seen> expectedOf(const std::vector<RowRef>& rows, const std::vector<Move>& moves) {
    const long n = long(rows.size());
    long at = 0; // n: end of file
    bool bof = false;
    std::vector<Seen> out;
    for (const Move& m : moves) {
        if (m.op == Op::Top) {
            at = 0;
            bof = n == 0;
        } else if (m.op == Op::Bottom) {
            at = n == 0 ? 0 : n - 1;
            bof = n == 0;
        } else if (m.n > 0) {
            at = std::min(at + m.n, n);
            bof = false;
        } else if (m.n < 0) {
            at += m.n;
            bof = at < 0 || n == 0;
            if (at < 0) at = 0;
            if (n == 0) at = 0;
        }
        Seen s;
        s.eof = at >= n;
        s.bof = bof;
        s.recno = s.eof ? uint32_t(n + 1) : rows[size_t(at)].recno;
        s.key = s.eof ? "" : rows[size_t(at)].key;
        out.push_back(s);
    }
    return out;
}

struct Scenario {
    const char* what;
    // Built from the table's row count.
    std::vector<Move> (*moves)(long rows);
};

std::vector<Move> walkForwardAndBack(long n) {
    std::vector<Move> m{{Op::Top}};
    for (long i = 0; i <= n; ++i) m.push_back({Op::Skip, 1}); // to end of file, and once more
    for (long i = 0; i <= n; ++i) m.push_back({Op::Skip, -1}); // back to the first row, and before it
    m.push_back({Op::Skip, 1});
    return m;
}

std::vector<Move> walkToEndAndBackOne(long n) {
    std::vector<Move> m{{Op::Top}};
    for (long i = 0; i < n; ++i) m.push_back({Op::Skip, 1}); // the last skip reaches end of file
    m.push_back({Op::Skip, -1});
    return m;
}

std::vector<Move> walkBackwardAndForth(long n) {
    std::vector<Move> m{{Op::Bottom}};
    for (long i = 0; i < n; ++i) m.push_back({Op::Skip, -1}); // to the first row, and before it
    for (long i = 0; i <= n; ++i) m.push_back({Op::Skip, 1});  // to end of file
    m.push_back({Op::Skip, -1});
    return m;
}

const Scenario kScenarios[] = {
    {"go top", [](long) { return std::vector<Move>{{Op::Top}}; }},
    {"go bottom", [](long) { return std::vector<Move>{{Op::Bottom}}; }},
    {"go top, skip -1", [](long) { return std::vector<Move>{{Op::Top}, {Op::Skip, -1}}; }},
    {"go top, skip 1", [](long) { return std::vector<Move>{{Op::Top}, {Op::Skip, 1}}; }},
    {"go bottom, skip 1", [](long) { return std::vector<Move>{{Op::Bottom}, {Op::Skip, 1}}; }},
    {"go bottom, skip -1", [](long) { return std::vector<Move>{{Op::Bottom}, {Op::Skip, -1}}; }},
    {"go bottom, skip 1, skip -1",
     [](long) { return std::vector<Move>{{Op::Bottom}, {Op::Skip, 1}, {Op::Skip, -1}}; }},
    {"go top, skip -1, skip 1", [](long) { return std::vector<Move>{{Op::Top}, {Op::Skip, -1}, {Op::Skip, 1}}; }},
    {"walk to end of file, skip -1", &walkToEndAndBackOne},
    {"walk to end of file and back", &walkForwardAndBack},
    {"walk from the bottom to the top and forth", &walkBackwardAndForth},
};

struct TableCase {
    const char* name;
    int rows;
};
// Many rows: more than the ten rows of one batch.
const TableCase kTables[] = {{"nav0", 0}, {"nav1", 1}, {"navmany", 23}};
constexpr const char* kOrderTag = "NAVKEY";

// One row of the table: a table, natural or key order, a scenario.
struct NavCase {
    const TableCase* table;
    bool keyOrder;
    const Scenario* scenario;
};

std::vector<NavCase> allCases() {
    std::vector<NavCase> out;
    for (const TableCase& t : kTables)
        for (bool keyOrder : {false, true})
            for (const Scenario& sc : kScenarios) out.push_back({&t, keyOrder, &sc});
    return out;
}

class NavigationAgainstServer : public e2e::LocalServerRun, public ::testing::WithParamInterface<NavCase> {
protected:
    void SetUp() override {
        setUpWithServer();
        if (HasFatalFailure()) return;
        for (const TableCase& t : kTables) {
            // Keys out of record order, some of them twice.
            std::vector<std::vector<devsrv::CellValue>> rows;
            for (int i = 1; i <= t.rows; ++i) {
                char key[16];
                std::snprintf(key, sizeof key, "K%03d", (i * 7) % 17);
                rows.push_back({{key, 0}, {"v" + std::to_string(i), 0}});
            }
            createTable(t.name, {{"KEY", 'C', 10, 0}, {"VAL", 'C', 10, 0}}, {{kOrderTag, "KEY"}}, rows);
            if (HasFatalFailure()) return;
        }
    }

    // The rows of table in the order's sequence, read from the SQLite file.
    std::vector<RowRef> rowsInFile(const std::string& table, bool keyOrder) {
        std::vector<RowRef> out;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(dbPath("server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // The server writes the file meanwhile (write-ahead log): wait for its locks.
        sqlite3_busy_timeout(db, 10000);
        const std::string sql = "SELECT recno, c_KEY FROM \"t_" + table + "\" ORDER BY " +
                                (keyOrder ? "c_KEY, recno" : "recno");
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* key = sqlite3_column_text(st, 1);
            out.push_back({uint32_t(sqlite3_column_int64(st, 0)), key ? reinterpret_cast<const char*>(key) : ""});
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
};

TEST_P(NavigationAgainstServer, EveryMoveLandsWhereTheFileSays) {
    const NavCase& c = GetParam();
    const std::string where =
        std::string(c.table->name) + (c.keyOrder ? " by KEY" : " natural") + ": " + c.scenario->what;
    const std::vector<RowRef> rows = rowsInFile(c.table->name, c.keyOrder);
    ASSERT_EQ(rows.size(), size_t(c.table->rows));
    Plan plan;
    plan.table = c.table->name;
    plan.order = c.keyOrder ? kOrderTag : "";
    plan.moves = c.scenario->moves(long(rows.size()));
    thePlan = &plan;
    const int code = run(navigateModule(), {"NAVIGATE"});
    thePlan = nullptr;
    EXPECT_EQ(code, 0) << where << "\n" << console_;
    ASSERT_TRUE(plan.opened) << where;
    const std::vector<Seen> expected = expectedOf(rows, plan.moves);
    ASSERT_EQ(plan.seen.size(), expected.size()) << where << "\n" << console_;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(plan.seen[i], expected[i]) << where << ", move " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Tables, NavigationAgainstServer, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<NavCase>& info) {
                             std::string name = std::string(info.param.table->name) +
                                                (info.param.keyOrder ? "_key_" : "_natural_");
                             for (const char* p = info.param.scenario->what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name + "_" + std::to_string(info.index);
                         });

// Locks taken while the sample table's work area stands on the phantom
// record (end of file): a record lock and a lock of one more record, the
// current one. Each is granted and leaves the area at end of file.
struct PhantomLocks {
    std::vector<bool> granted;
    std::vector<Seen> seen;
};
PhantomLocks* thePhantomLocks = nullptr;

void seeInto(std::vector<Seen>& out) {
    Seen s;
    s.recno = plat::RECNO();
    s.eof = plat::EOF_();
    s.bof = plat::BOF();
    const plat::Item key = plat::FIELDGET(plat::FIELDPOS("TRANS_RV"));
    s.key = key.isString() ? trimmed(key.asString()) : "?";
    out.push_back(s);
}

void phantomLocksProc(plat::Frame&) {
    PhantomLocks& p = *thePhantomLocks;
    plat::DBUSEAREA(true, "ZENCDX", "rv", "RV", true, false);
    if (plat::SELECT("RV") == 0) return;
    for (uint16_t method : {plat::kLockRecord, plat::kLockRecordAdd}) {
        plat::DBGOBOTTOM();
        plat::DBSKIP(1);
        seeInto(p.seen);
        plat::LockInfo info;
        info.method = method;
        info.recId = plat::Item::longNum(plat::RECNO());
        plat::callArea(plat::currentArea(), &plat::OpTable::dbLock, &info);
        p.granted.push_back(info.result);
        seeInto(p.seen);
        plat::DBSKIP(-1);
        seeInto(p.seen);
        plat::DBUNLOCK();
    }
    plat::DBCLOSEAREA();
}

class PhantomLockAgainstServer : public e2e::LocalServerRun {};

TEST_F(PhantomLockAgainstServer, ALockOnThePhantomRecordKeepsEndOfFile) {
    startServer();
    ASSERT_FALSE(HasFatalFailure());
    static const plat::Module module{"PHANTOM", {{"PHANTOM", &phantomLocksProc, plat::kSymPublic | plat::kSymFirst}}};
    PhantomLocks p;
    thePhantomLocks = &p;
    EXPECT_EQ(run(module, {"PHANTOM"}), 0) << console_;
    thePhantomLocks = nullptr;
    EXPECT_EQ(p.granted, (std::vector<bool>{true, true}));
    const Seen atEnd{5, true, false, ""};
    const Seen last{4, false, false, "0000000004"};
    // Per lock: at end of file, after the lock, one back.
    EXPECT_EQ(p.seen, (std::vector<Seen>{atEnd, atEnd, last, atEnd, atEnd, last}));
}

} // namespace

#endif
