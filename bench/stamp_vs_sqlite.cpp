// The stamp run against the local server, side by side with the sqlite3
// command doing the same guarded update on the same file, at 100, 10,000
// and 100,000 rows:
//
//   bench_stamp_vs_sqlite [RUNS]        (default 15 runs of each per size)
//
// A run of each is one whole process from start to end: DALMERA_STAMP
// stamping a row that has no number yet (login, open, seeks, lock, write,
// read-back), then sqlite3 storing a number in another such row with one
// UPDATE that checks the key, the blank number and that no row holds the
// number. The two alternate, after one run of each that is not counted.
// Printed per size: the median wall time of each, the median of the
// run-by-run ratios stamp / sqlite3, the same for the stamp's time until
// the server sent it its last reply (the logout: what the run costs before
// the process winds down), and
// the server's replies per stamp run (the round trips it takes), and the
// median peak memory (resident set) of each process in KiB.
//
// The UPDATE finds its row by TRANS_RV: the unary + keeps SQLite from
// choosing the NR_KSEF index for the blank-number test, which would visit
// every row without a number (the plan it picks without statistics).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"

#ifndef ZEN_STAMP_PROGRAM
#error "ZEN_STAMP_PROGRAM names the stamp program to run"
#endif

namespace {

constexpr int64_t kSizes[] = {100, 10000, 100000};

std::string numberOf(int64_t recno) {
    char text[48];
    std::snprintf(text, sizeof text, "%010lld-20261219-%012llX-02", static_cast<long long>(recno),
                  static_cast<unsigned long long>(recno));
    return text;
}

// The update as one SQL text. Keys and numbers are made here of digits,
// letters A to F and '-', checked again before they go into the text.
bool plainValue(const std::string& s) {
    for (char c : s)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F') || c == '-'))
            return false;
    return true;
}

std::string guardedUpdate(const std::string& key, const std::string& number) {
    if (!plainValue(key) || !plainValue(number))
        return {};
    return "UPDATE t_rv SET c_NR_KSEF = '" + number + "' WHERE c_TRANS_RV = '" + key +
           "' AND deleted = 0 AND +c_NR_KSEF = '' AND NOT EXISTS (SELECT 1 FROM t_rv WHERE c_NR_KSEF = '" + number +
           "');";
}

bool wrote(const std::vector<std::string>& output) {
    for (const std::string& line : output)
        if (line.find("|STATUS=WRITTEN|") != std::string::npos)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    if (runs < 1 || runs > 1000) {
        std::fprintf(stderr, "usage: %s [RUNS from 1 to 1000]\n", argv[0]);
        return 2;
    }
    std::printf("%8s  %10s  %10s  %10s  %10s  %14s  %16s  %13s  %10s  %11s\n", "rows", "stamp ms", "to 1st rep", "to logout",
                "sqlite3 ms", "stamp/sqlite3", "logout/sqlite3", "requests/run", "stamp KiB", "sqlite3 KiB");
    for (const int64_t rows : kSizes) {
        bench::LocalServer local(rows);
        if (!local.error().empty()) {
            std::fprintf(stderr, "the local server did not start: %s\n", local.error().c_str());
            return 1;
        }
        const std::vector<std::string> env = local.loginEnvironment();
        // Odd rows from 5 on have no number; spread the runs over the table.
        const int64_t freeRows = (rows - 3) / 2;
        const int64_t needed = 2 * (int64_t(runs) + 1);
        const int64_t stride = std::max<int64_t>(1, freeRows / needed);
        int64_t next = 0;
        auto freeRecno = [&] { return 5 + 2 * ((next++ * stride) % freeRows); };
        std::vector<double> stamp, toFirst, toLogout, sqlite, ratios, logoutRatios, stampPeak, sqlitePeak;
        uint64_t requests = 0;
        int failures = 0;
        for (int i = 0; i <= runs; ++i) {
            const int64_t a = freeRecno(), b = freeRecno();
            const uint64_t before = local.server().repliesSent();
            const bench::TimedRun s =
                bench::timeProcess(ZEN_STAMP_PROGRAM, {bench::keyOf(a), numberOf(a)}, env, &local.server());
            const uint64_t replies = local.server().repliesSent() - before;
            const bench::TimedRun q =
                bench::timeProcess("sqlite3", {local.dbPath(), guardedUpdate(bench::keyOf(b), numberOf(b))}, {});
            devsrv::RowData row;
            bool found = false;
            local.server().store().readRow("rv", b, row, found);
            if (s.code != 0 || !wrote(s.output) || q.code != 0 || !found || row.values[1].text != numberOf(b)) {
                ++failures;
                continue;
            }
            if (i == 0)
                continue; // the warm-up
            stamp.push_back(s.seconds);
            toFirst.push_back(s.secondsToFirstReply);
            toLogout.push_back(s.secondsToLastReply);
            sqlite.push_back(q.seconds);
            ratios.push_back(s.seconds / q.seconds);
            logoutRatios.push_back(s.secondsToLastReply / q.seconds);
            stampPeak.push_back(static_cast<double>(s.peakBytes) / 1024);
            sqlitePeak.push_back(static_cast<double>(q.peakBytes) / 1024);
            requests = replies;
        }
        if (failures)
            std::fprintf(stderr, "%lld rows: %d runs did not store their number\n", static_cast<long long>(rows),
                         failures);
        std::printf("%8lld  %10.2f  %10.2f  %10.2f  %10.2f  %14.2f  %16.2f  %13llu  %10.0f  %11.0f\n",
                    static_cast<long long>(rows), 1000 * bench::median(stamp), 1000 * bench::median(toFirst),
                    1000 * bench::median(toLogout), 1000 * bench::median(sqlite), bench::median(ratios),
                    bench::median(logoutRatios), static_cast<unsigned long long>(requests), bench::median(stampPeak),
                    bench::median(sqlitePeak));
        std::fflush(stdout);
    }
    return 0;
}
