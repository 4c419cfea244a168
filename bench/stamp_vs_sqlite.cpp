// The stamp run against the local server, side by side with the sqlite3
// command doing the same guarded update on the same file, and with the
// floor of such a run measured in the same run, at 100, 10,000 and 100,000
// rows:
//
//   bench_stamp_vs_sqlite [RUNS]        (default 15 runs of each per size)
//
// The server is a process of its own (zentrel-devserver, as users run it),
// on a fresh file per size. Every timed run is one bare process from its
// start to its end, with nothing of this program running meanwhile: it
// waits for the child and reads the child's output after its end. A round
// of runs, after one round that is not counted:
//   - DALMERA_STAMP stamping a row that has no number yet (login, open,
//     seeks, lock, write, read-back: WRITTEN), and sqlite3 storing a number
//     in another such row with one UPDATE that checks the key, the blank
//     number and that no row holds the number;
//   - DALMERA_STAMP with a key that fails its check (it starts, logs in and
//     out: INVALID_TRANS_RV), and sqlite3 with the same UPDATE for a key no
//     row has (it opens the file and matches nothing);
//   - the floor's static program that does nothing;
//   - then, with no child running, the rest of the round's floor: the
//     run's loopback round trips with its own frame sizes between two
//     threads, and one commit's sync on the same disk.
// Printed per size: the medians in milliseconds and the medians of the
// round-by-round ratios; the floor of a WRITTEN run (the no-op process
// plus those round trips plus that sync, each round's own) and the stamp
// run against it; the peak resident memory of each process in KiB (sampled in
// runs of their own, not timed), and the round trips a WRITTEN run takes.
//
// The UPDATE finds its row by TRANS_RV: the unary + keeps SQLite from
// choosing the NR_KSEF index for the blank-number test, which would visit
// every row without a number (the plan it picks without statistics).
#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_floor.h"
#include "bench/bench_support.h"

#ifndef ZEN_STAMP_PROGRAM
#error "ZEN_STAMP_PROGRAM names the stamp program to run"
#endif

namespace {

constexpr int64_t kSizes[] = {100, 10000, 100000};
constexpr int kMemoryRuns = 3;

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

bool printed(const std::vector<std::string>& output, const std::string& status) {
    for (const std::string& line : output)
        if (line.find("|STATUS=" + status + "|") != std::string::npos)
            return true;
    return false;
}

// NR_KSEF of record recno, read from the file by a connection of our own.
std::string numberInFile(const std::string& path, int64_t recno) {
    std::string out = "?";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The server writes the file meanwhile (write-ahead log): wait for its locks.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT c_NR_KSEF FROM t_rv WHERE recno = ?1", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, recno);
            if (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(st, 0);
                out = text ? reinterpret_cast<const char*>(text) : "";
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// What each process of a round that did not end as it should gave: its
// exit code and its last line of output.
constexpr int kReportedFailures = 5;

void reportFailure(int64_t rows, int round, const bench::BareRun& s, const bench::BareRun& q, const bench::BareRun& l,
                   const bench::BareRun& n, const bench::BareRun& z) {
    auto last = [](const bench::BareRun& r) { return r.output.empty() ? std::string() : r.output.back(); };
    std::fprintf(stderr, "rows %lld, round %d did not end as it should:\n", static_cast<long long>(rows), round);
    std::fprintf(stderr, "  stamp (WRITTEN expected): exit %d, %s\n", s.code, last(s).c_str());
    std::fprintf(stderr, "  sqlite3 UPDATE: exit %d, %s\n", q.code, last(q).c_str());
    std::fprintf(stderr, "  stamp (INVALID_TRANS_RV expected): exit %d, %s\n", l.code, last(l).c_str());
    std::fprintf(stderr, "  sqlite3 UPDATE matching nothing: exit %d, %s\n", n.code, last(n).c_str());
    std::fprintf(stderr, "  no-op: exit %d\n", z.code);
}

// The exchanges of one WRITTEN run, captured by an in-process server on a
// small table of its own (the frame sizes do not depend on the table's
// size).
std::vector<bench::Exchange> exchangesOfAWrittenRun() {
    auto script = std::make_shared<devsrv::Script>();
    bench::LocalServer local(100, [&](devsrv::ServerConfig& config) { config.script = script; });
    if (!local.error().empty())
        return {};
    const bench::BareRun s = bench::bareRun(ZEN_STAMP_PROGRAM, {bench::keyOf(5), numberOf(5)}, local.loginEnvironment());
    if (s.code != 0 || !printed(s.output, "WRITTEN"))
        return {};
    return bench::exchangesOf(*script);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    if (runs < 1 || runs > 1000) {
        std::fprintf(stderr, "usage: %s [RUNS from 1 to 1000]\n", argv[0]);
        return 2;
    }
    const std::vector<bench::Exchange> exchanges = exchangesOfAWrittenRun();
    if (exchanges.empty()) {
        std::fprintf(stderr, "the run whose frames give the floor's sizes did not end WRITTEN\n");
        return 1;
    }
    std::printf("WRITTEN: the stamp run (start, login, %zu round trips, commit, exit) beside sqlite3's guarded UPDATE\n",
                exchanges.size());
    std::printf("and beside its floor: a static no-op process + %zu loopback round trips of the run's frame sizes + "
                "one commit's sync.\n",
                exchanges.size());
    std::printf("LOGIN ONLY: the stamp run ending INVALID_TRANS_RV (start, login, logout) beside sqlite3's UPDATE "
                "that matches nothing.\n\n");
    std::printf("%8s  %9s  %9s  %8s  %9s  %8s  %9s  %9s  %8s  %9s  %9s  %8s\n", "rows", "stamp ms", "sqlite3", "ratio",
                "floor ms", "ratio", "login ms", "sqlite3", "ratio", "stamp KiB", "sqlite3", "ratio");
    int failures = 0;
    for (const int64_t rows : kSizes) {
        bench::ServerProcess server(ZEN_DEVSERVER_PROGRAM, rows);
        if (!server.error().empty()) {
            std::fprintf(stderr, "the local server did not start: %s\n", server.error().c_str());
            return 1;
        }
        const std::vector<std::string> env = server.loginEnvironment();
        // Odd rows from 5 on have no number; spread the runs over the table.
        const int64_t freeRows = (rows - 3) / 2;
        // Each round and each memory run stamps two rows of their own (the
        // stamp's and sqlite3's); a small table has room for so many rounds.
        const int sizeRuns = int(std::min<int64_t>(runs, freeRows / 2 - 1 - kMemoryRuns));
        if (sizeRuns < runs)
            std::fprintf(stderr, "at %lld rows: %d runs (the table has %lld rows without a number)\n",
                         static_cast<long long>(rows), sizeRuns, static_cast<long long>(freeRows));
        const int64_t needed = 2 * (int64_t(sizeRuns) + 1 + kMemoryRuns);
        const int64_t stride = std::max<int64_t>(1, freeRows / needed);
        int64_t next = 0;
        auto freeRecno = [&] { return 5 + 2 * ((next++ * stride) % freeRows); };
        const std::string noKey = bench::keyOf(rows + 1000);

        std::vector<double> stamp, sqlite, ratio, login, none, loginRatio, noop, trips, syncs, floors, floorRatio;
        for (int i = 0; i <= sizeRuns; ++i) {
            const int64_t a = freeRecno(), b = freeRecno();
            const bench::BareRun s = bench::bareRun(ZEN_STAMP_PROGRAM, {bench::keyOf(a), numberOf(a)}, env);
            const bench::BareRun q =
                bench::bareRun("sqlite3", {server.dbPath(), guardedUpdate(bench::keyOf(b), numberOf(b))}, {});
            const bench::BareRun l = bench::bareRun(ZEN_STAMP_PROGRAM, {"123", numberOf(a)}, env);
            const bench::BareRun n = bench::bareRun("sqlite3", {server.dbPath(), guardedUpdate(noKey, numberOf(b))}, {});
            const bench::BareRun z = bench::bareRun(ZEN_NOOP_PROGRAM, {}, {});
            // The round's own floor, right after its processes ended: each
            // stamp run is read against the limit of the same moment, as
            // it is against the sqlite3 run beside it.
            const double roundTrips = bench::roundTripsFloor(exchanges, 1);
            const double sync = bench::commitSyncFloor(server.dir(), 1);
            if (s.code != 0 || !printed(s.output, "WRITTEN") || q.code != 0 || numberInFile(server.dbPath(), b) != numberOf(b) ||
                l.code != 11 || !printed(l.output, "INVALID_TRANS_RV") || n.code != 0 || z.code != 0) {
                if (++failures <= kReportedFailures)
                    reportFailure(rows, i, s, q, l, n, z);
                continue;
            }
            if (i == 0)
                continue; // the warm-up
            const double floor = z.seconds + roundTrips + sync;
            trips.push_back(roundTrips);
            syncs.push_back(sync);
            floors.push_back(floor);
            stamp.push_back(s.seconds);
            sqlite.push_back(q.seconds);
            ratio.push_back(s.seconds / q.seconds);
            floorRatio.push_back(s.seconds / floor);
            login.push_back(l.seconds);
            none.push_back(n.seconds);
            loginRatio.push_back(l.seconds / n.seconds);
            noop.push_back(z.seconds);
        }
        std::vector<double> stampPeak, sqlitePeak, peakRatio;
        for (int i = 0; i < kMemoryRuns; ++i) {
            const int64_t a = freeRecno(), b = freeRecno();
            const double sp = double(bench::peakOfRun(ZEN_STAMP_PROGRAM, {bench::keyOf(a), numberOf(a)}, env)) / 1024;
            const double qp = double(bench::peakOfRun(
                                  "sqlite3", {server.dbPath(), guardedUpdate(bench::keyOf(b), numberOf(b))}, {})) /
                              1024;
            stampPeak.push_back(sp);
            sqlitePeak.push_back(qp);
            if (qp > 0)
                peakRatio.push_back(sp / qp);
        }
        const double floorMs = 1000 * bench::median(floors);
        std::printf("%8lld  %9.2f  %9.2f  %8.2f  %9.2f  %8.2f  %9.2f  %9.2f  %8.2f  %9.0f  %9.0f  %8.2f\n",
                    static_cast<long long>(rows), 1000 * bench::median(stamp), 1000 * bench::median(sqlite),
                    bench::median(ratio), floorMs, bench::median(floorRatio), 1000 * bench::median(login),
                    1000 * bench::median(none), bench::median(loginRatio), bench::median(stampPeak),
                    bench::median(sqlitePeak), bench::median(peakRatio));
        std::printf("%8s  floor: no-op process %.2f ms + %zu round trips %.2f ms + commit sync %.2f ms\n", "",
                    1000 * bench::median(noop), exchanges.size(), 1000 * bench::median(trips),
                    1000 * bench::median(syncs));
        std::fflush(stdout);
    }
    if (failures)
        std::fprintf(stderr, "%d rounds did not end as they should (not counted)\n", failures);
    std::printf("\ngoals: WRITTEN ratios at most 1.30 (sqlite3 and floor); LOGIN ONLY ratio at most 0.80; "
                "peak memory ratio at most 0.75\n");
    return failures ? 1 : 0;
}
