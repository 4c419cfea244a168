// A full scan of the sample table through the driver ZENCDX, side by side
// with the sqlite3 command reading the same rows of the same file, at 100,
// 10,000 and 100,000 rows, with the default row cache and with the largest
// one (CaDefSize(100)):
//
//   bench_scan_vs_sqlite [RUNS]        (default 5 scans of each per size)
//
// The driver's scan runs in this process against the local server (also
// in this process, as the tests run it): one run of the platform opens the
// table, then goes top and skips to the end RUNS + 1 times, reading every
// column of every row; the first scan is not counted. The sqlite3 scan is
// one whole process selecting every row in record-number order, its output
// thrown away. Printed per size: the median rows per second of each, the
// requests the driver's scan sends, and the processor time the scan takes
// per row (this process's: the client and the local server together),
// which a busy machine changes less than the rows per second.
// Each size and cache runs in a process of its own (this program started
// again with --one ROWS RUNS CACHE, CACHE 0 for the default), as the client
// serves one run of the platform per process.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "client/functions/zenini.h"
#include "platform/dbfuncs.h"
#include "platform/runtime.h"

namespace {

constexpr int64_t kSizes[] = {100, 10000, 100000};
constexpr uint16_t kColumns = 3;

// The row cache of the largest size the cache options accept.
constexpr int kLargestCache = 100;

int gScans = 5;
int gCache = 0; // the row cache's size; 0: the default
devsrv::Server* gServer = nullptr;
std::vector<uint64_t> gReplies;
std::vector<double> gSeconds;
std::vector<double> gCpuSeconds;
std::vector<int64_t> gRows;

void scanProcedure(plat::Frame&) {
    if (gCache > 0) {
        plat::Frame size({plat::Item::integer(gCache)});
        plat::callFunction("CADEFSIZE", size);
    }
    plat::DBUSEAREA(true, "ZENCDX", "rv", "SCAN", true, true);
    for (int i = 0; i <= gScans; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        const uint64_t before = gServer->repliesSent();
        int64_t rows = 0;
        plat::DBGOTOP();
        while (!plat::EOF_()) {
            for (uint16_t c = 1; c <= kColumns; ++c)
                plat::FIELDGET(c);
            ++rows;
            plat::DBSKIP(1);
        }
        const double seconds = bench::secondsSince(start);
        const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        if (i > 0) {
            gSeconds.push_back(seconds);
            gCpuSeconds.push_back(cpu);
            gRows.push_back(rows);
            gReplies.push_back(gServer->repliesSent() - before);
        }
    }
    plat::DBCLOSEAREA();
}

const plat::Module& scanModule() {
    static const plat::Module module{"SCAN", {{"SCAN", &scanProcedure, plat::kSymPublic | plat::kSymFirst}}};
    return module;
}

// One size: prints its line of figures.
int measure(int64_t rows) {
    bench::LocalServer local(rows);
    if (!local.error().empty()) {
        std::fprintf(stderr, "the local server did not start: %s\n", local.error().c_str());
        return 1;
    }
    local.setLoginEnvironment();
    gServer = &local.server();
    std::vector<const plat::Module*> modules{&scanModule()};
    for (const plat::Module* m : zen::clientModules())
        modules.push_back(m);
    plat::RunOptions options;
    options.consolePresentOverride = true;
    options.consolePresent = false;
    const int code = plat::Runtime::run({"SCAN"}, modules, options);
    std::vector<double> driver, sqlite, cpuPerRow;
    for (size_t i = 0; i < gSeconds.size(); ++i) {
        if (gRows[i] != rows)
            std::fprintf(stderr, "%lld rows: the driver's scan read %lld\n", static_cast<long long>(rows),
                         static_cast<long long>(gRows[i]));
        driver.push_back(double(gRows[i]) / gSeconds[i]);
        cpuPerRow.push_back(gRows[i] > 0 ? gCpuSeconds[i] * 1e6 / double(gRows[i]) : 0.0);
    }
    if (code != 0 || driver.empty())
        std::fprintf(stderr, "%lld rows: the driver's scan ended with exit code %d\n", static_cast<long long>(rows),
                     code);
    for (int i = 0; i <= gScans; ++i) {
        const bench::TimedRun q = bench::timeProcess(
            "sqlite3",
            {"-cmd", ".output /dev/null", local.dbPath(),
             "SELECT recno, deleted, c_TRANS_RV, c_NR_KSEF, c_NR_ZEW FROM t_rv ORDER BY recno;"},
            {});
        if (q.code != 0) {
            std::fprintf(stderr, "sqlite3 ended with exit code %d\n", q.code);
            break;
        }
        if (i > 0)
            sqlite.push_back(double(rows) / q.seconds);
    }
    const double d = bench::median(driver), s = bench::median(sqlite);
    const std::string cache = gCache > 0 ? std::to_string(gCache) : "default";
    std::printf("%8lld  %8s  %16.0f  %16.0f  %16.2f  %14llu  %12.2f\n", static_cast<long long>(rows), cache.c_str(),
                d, s, d > 0 ? s / d : 0.0, static_cast<unsigned long long>(gReplies.empty() ? 0 : gReplies.back()),
                bench::median(cpuPerRow));
    std::fflush(stdout);
    return code == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--one") {
        gScans = std::atoi(argv[3]);
        gCache = std::atoi(argv[4]);
        return measure(std::atoll(argv[2]));
    }
    gScans = argc > 1 ? std::atoi(argv[1]) : 5;
    if (gScans < 1 || gScans > 100) {
        std::fprintf(stderr, "usage: %s [RUNS from 1 to 100]\n", argv[0]);
        return 2;
    }
    std::printf("%8s  %8s  %16s  %16s  %16s  %14s  %12s\n", "rows", "cache", "driver rows/s", "sqlite3 rows/s",
                "sqlite3/driver", "requests/scan", "CPU us/row");
    std::fflush(stdout);
    int failed = 0;
    for (const int cache : {0, kLargestCache}) {
        for (const int64_t rows : kSizes) {
            plat::os::ChildProcess one;
            if (!one.start(argv[0], {"--one", std::to_string(rows), std::to_string(gScans), std::to_string(cache)}) ||
                one.wait() != 0)
                ++failed;
        }
    }
    return failed ? 1 : 0;
}
