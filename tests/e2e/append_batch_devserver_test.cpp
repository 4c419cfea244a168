// Batch appends through the real driver ZENCDX against the local server: a
// host program with the row cache's batch flag appends many records; they
// reach the server a batch at a time, and the record count and a scan of
// the table afterwards match what the SQLite file holds. A connection cut
// at a batch, its request served or dropped, leaves whole batches only in
// the file, and a later run reads the table as the file holds it. Linux
// only: the server is not built for Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "client/driver/work_area.h"
#include "client/session/wire_constants.h"
#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "platform/workarea.h"
#include "server_run.h"

namespace {

constexpr int kFirstRows = 3;   // in the table before the run
constexpr int kRowsPerBatch = 10;

struct Record {
    uint32_t recno = 0;
    std::string name;
    int n = 0;
    bool operator==(const Record&) const = default;
};
void PrintTo(const Record& r, std::ostream* os) { *os << r.recno << ":" << r.name << "/" << r.n; }

std::string nameOf(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "item%04d", i);
    return text;
}

// What one run does and sees.
struct Plan {
    int appends = 0;                 // records appended in batch mode; 0: only read
    std::function<int()> fileCount;  // the rows the SQLite file holds now
    bool opened = false;
    bool batchMode = false;          // the area was in batch-append mode after the first append
    std::vector<int> fileCounts;     // the file's row count after each append
    uint32_t lastRec = 0;
    std::vector<Record> scan;        // top to end of file
};
Plan* thePlan = nullptr;

void callNamed(const char* name, int value) {
    plat::Frame frame({plat::Item::integer(value)});
    plat::callFunction(name, frame);
}

void batchProc(plat::Frame&) {
    Plan& plan = *thePlan;
    // Flags 0x2 with the required 0x1: appends may travel in batches.
    callNamed("CaNxtFlags", 0x3);
    callNamed("CaNxtSize", kRowsPerBatch);
    plat::DBUSEAREA(true, "ZENCDX", "items", "IT", true, false);
    if (plat::SELECT("IT") == 0) return;
    plan.opened = true;
    for (int i = 1; i <= plan.appends; ++i) {
        plat::DBAPPEND();
        if (i == 1) {
            const zen::ZenWorkArea* za = zen::asZenArea(plat::currentArea());
            plan.batchMode = za && (za->flags1 & zen::kAreaBatchAppend) != 0;
        }
        plat::FIELDPUT(plat::FIELDPOS("NAME"), plat::Item::string(nameOf(kFirstRows + i)));
        plat::FIELDPUT(plat::FIELDPOS("N"), plat::Item::integer(kFirstRows + i));
        plan.fileCounts.push_back(plan.fileCount());
    }
    plat::DBGOTOP(); // sends the last rows of the batch first
    plan.lastRec = plat::LASTREC();
    for (int guard = 0; !plat::EOF_() && guard < 1000; ++guard) {
        Record r;
        r.recno = plat::RECNO();
        r.name = plat::FIELDGET(plat::FIELDPOS("NAME")).asString();
        r.n = int(plat::FIELDGET(plat::FIELDPOS("N")).asInt());
        plan.scan.push_back(r);
        plat::DBSKIP(1);
    }
}

const plat::Module& batchModule() {
    static const plat::Module module{"BATCHRUN", {{"BATCHRUN", &batchProc, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

class AppendBatchAgainstServer : public e2e::LocalServerRun {
protected:
    void start(const std::function<void(devsrv::ServerConfig&)>& adjust = {}) {
        startServer("server.db", adjust);
        if (HasFatalFailure()) return;
        devsrv::TableDef def;
        bool found = false;
        ASSERT_TRUE(server_->store().findTable("items", def, found).isOk());
        if (found) return;
        def.name = "items";
        def.columns = {{"NAME", 'C', 12, 0}, {"N", 'N', 6, 0}};
        ASSERT_TRUE(server_->store().createTable(def).isOk());
        for (int i = 1; i <= kFirstRows; ++i)
            ASSERT_TRUE(server_->store().appendRow("items", {{nameOf(i), 0}, {"", double(i)}}).isOk());
    }
    // The rows of the SQLite file, read by a connection of its own.
    std::vector<Record> fileRows() {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(dbPath("server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // The server writes the file meanwhile (write-ahead log): wait for its locks.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT recno, c_NAME, c_N FROM t_items ORDER BY recno;", -1, &st, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        std::vector<Record> out;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            Record r;
            r.recno = uint32_t(sqlite3_column_int64(st, 0));
            const unsigned char* t = sqlite3_column_text(st, 1);
            r.name = t ? reinterpret_cast<const char*>(t) : "";
            r.n = int(sqlite3_column_double(st, 2));
            out.push_back(r);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    int runPlan(Plan& plan) {
        plan.fileCount = [this] { return int(fileRows().size()); };
        thePlan = &plan;
        const int code = run(batchModule(), {"BATCHRUN"});
        thePlan = nullptr;
        return code;
    }
    // The records 1 to count as the run wrote them.
    static std::vector<Record> expected(int count) {
        std::vector<Record> out;
        for (int i = 1; i <= count; ++i)
            out.push_back({uint32_t(i), nameOf(i), i});
        return out;
    }
    // The scan pads NAME to its length; the file holds it without blanks.
    static std::vector<Record> trimmed(std::vector<Record> rows) {
        for (Record& r : rows)
            while (!r.name.empty() && r.name.back() == ' ') r.name.pop_back();
        return rows;
    }
};

TEST_F(AppendBatchAgainstServer, ManyAppendsLandABatchAtATimeAndReadBackAsTheFileHoldsThem) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    constexpr int kAppends = 47;
    Plan plan;
    plan.appends = kAppends;
    ASSERT_EQ(runPlan(plan), 0) << console_;
    ASSERT_TRUE(plan.opened) << console_;
    EXPECT_TRUE(plan.batchMode);
    // A batch goes when the next append finds it full.
    ASSERT_EQ(plan.fileCounts.size(), size_t(kAppends));
    for (int i = 1; i <= kAppends; ++i)
        EXPECT_EQ(plan.fileCounts[size_t(i - 1)], kFirstRows + (i - 1) / kRowsPerBatch * kRowsPerBatch)
            << "after append " << i;

    const int total = kFirstRows + kAppends;
    EXPECT_EQ(plan.lastRec, uint32_t(total));
    EXPECT_EQ(fileRows(), expected(total));
    EXPECT_EQ(trimmed(plan.scan), fileRows());
}

// The second batch's request is cut: unserved, the file keeps the first
// batch alone; served, both. A later run reads what the file holds.
struct CutCase {
    const char* name;
    bool served;
};
class AppendBatchCut : public AppendBatchAgainstServer, public ::testing::WithParamInterface<CutCase> {};

TEST_P(AppendBatchCut, LeavesWholeBatchesOnly) {
    const CutCase c = GetParam();
    start([&](devsrv::ServerConfig& config) {
        devsrv::ConnectionCut cut;
        cut.code = zen::REQ_APPEND_BATCH;
        cut.count = 2;
        cut.served = c.served;
        config.cut = cut;
    });
    ASSERT_FALSE(HasFatalFailure());
    Plan plan;
    plan.appends = 3 * kRowsPerBatch;
    runPlan(plan); // the lost connection ends the run through the error handler
    ASSERT_TRUE(plan.opened) << console_;
    EXPECT_LT(plan.fileCounts.size(), size_t(plan.appends)) << "the run ends at the cut";
    const int batches = c.served ? 2 : 1;
    const std::vector<Record> file = fileRows();
    EXPECT_EQ(file, expected(kFirstRows + batches * kRowsPerBatch));

    Plan again;
    ASSERT_EQ(runPlan(again), 0) << console_;
    EXPECT_EQ(again.lastRec, uint32_t(file.size()));
    EXPECT_EQ(trimmed(again.scan), file);
}

INSTANTIATE_TEST_SUITE_P(AtTheSecondBatch, AppendBatchCut,
                         ::testing::Values(CutCase{"served", true}, CutCase{"unserved", false}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

} // namespace

#endif
