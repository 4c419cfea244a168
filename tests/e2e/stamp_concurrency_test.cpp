// Many stamp processes at once against one local server: 32 DALMERA_STAMP
// processes are started, held at a gate until all of them run, and
// released together on the sample table of an in-process zentrel-devserver.
// Three kinds of round, several times each: one key and one number; one
// key and 32 numbers; 32 keys and one number. After every round each
// number is held by at most one row (exactly one when a run wrote it), no
// row outside the round changed, every process printed one RESULT line
// whose status belongs to its exit code, and the shared log holds whole
// lines only. The record lock covers one row, so two runs on different
// rows can both pass the number check; the server's unique RV06 is what
// keeps the number on one row. Linux only, like the server.
#if !defined(_WIN32) && defined(ZEN_STAMP_PROGRAM)

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devserver/server.h"
#include "platform/os/file.h"
#include "platform/os/process.h"

namespace {

constexpr int kProcesses = 32;
constexpr int kRepetitions = 3;
// Rows 5 to kRows of the sample: the odd ones have no number yet.
constexpr int64_t kRows = 4 + 2 * (kRepetitions * (kProcesses + 2)) + 2;
// The most one round may take, all its processes together; a process still
// running then is killed and fails the test.
constexpr auto kRoundTimeout = std::chrono::seconds(30);

// The statuses each exit code of the program may come with.
const std::map<int, std::set<std::string>> kExitStatuses = {
    {0, {"WRITTEN", "ALREADY_SET"}},
    {10, {"INVALID_ARGUMENT_COUNT"}},
    {11, {"INVALID_TRANS_RV"}},
    {12, {"INVALID_NR_KSEF"}},
    {20, {"TABLE_NOT_OPENED", "TABLE_OPEN_ERROR"}},
    {21, {"REQUIRED_FIELD_MISSING", "UNEXPECTED_STRUCTURE"}},
    {30, {"TARGET_NOT_FOUND"}},
    {31, {"TARGET_KEY_MISMATCH"}},
    {32, {"TARGET_DELETED"}},
    {33, {"DIFFERENT_NR_KSEF_PRESENT"}},
    {40, {"ORDER_RV04_ERROR"}},
    {41, {"ORDER_RV06_ERROR", "ORDER_RV06_ERROR_UNDER_LOCK"}},
    {42, {"DUPLICATE_NR_KSEF", "DUPLICATE_NR_KSEF_UNDER_LOCK"}},
    {50, {"LOCK_FAILED"}},
    {51, {"TARGET_LOST_BEFORE_LOCK", "RECHECK_UNDER_LOCK_FAILED", "FINAL_RECHECK_FAILED"}},
    {60, {"WRITE_FAILED"}},
    {61, {"POST_WRITE_VERIFY_FAILED", "IDEMPOTENT_RV06_VERIFY_FAILED"}},
};

std::string keyOf(int64_t recno) {
    char text[32];
    std::snprintf(text, sizeof text, "%010lld", static_cast<long long>(recno));
    return text;
}

// A well-formed number no sample row holds: round and process in it.
std::string numberOf(int round, int process) {
    char text[48];
    std::snprintf(text, sizeof text, "%010d-20261219-%012X-07", 5000000 + round, unsigned(process));
    return text;
}

struct StampProcess {
    std::string key;
    std::string number;
    plat::os::ChildProcess child;
    std::vector<std::string> output;
    int code = -1;
};

class ConcurrentStamps : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("stamp-concurrent");
        ASSERT_FALSE(dir_.empty());
        devsrv::ServerConfig config;
        config.port = 0;
        config.user = "stamp";
        config.password = "proba";
        config.loadSample = true;
        config.sampleRows = kRows;
        config.dbPath = dir_ + "/tables.sqlite";
        server_ = std::make_unique<devsrv::Server>(config);
        const devsrv::Status started = server_->start();
        ASSERT_TRUE(started.isOk()) << started.message();
    }
    void TearDown() override {
        if (server_)
            server_->stop();
        plat::os::removeTree(dir_);
    }

    // The next sample key that has no number yet.
    std::string freeKey() {
        nextFree_ += 2;
        return keyOf(nextFree_);
    }

    std::vector<devsrv::RowData> rows() {
        std::vector<devsrv::RowData> out;
        const devsrv::Status read = server_->store().readRows("rv", out);
        EXPECT_TRUE(read.isOk()) << read.message();
        return out;
    }

    // Starts one process per (key, number), each waiting at the gate, then
    // opens the gate and collects every exit code and output line.
    std::vector<StampProcess> runTogether(const std::vector<std::pair<std::string, std::string>>& targets) {
        const std::string gate = dir_ + "/gate";
        plat::os::removeTree(gate);
        char port[8];
        std::snprintf(port, sizeof port, "%X", static_cast<unsigned>(server_->port()));
        plat::os::ChildSetup setup;
        setup.environment = {"ZENUSER=stamp",       "ZENPASSWD=proba", "ZENNODEADDR=127.0.0.1",
                             std::string("ZENSOCKET=") + port, "ZENCS=SAMPLE",
                             "ZENINIFILE=" + dir_ + "/no-such-file.ini"};
        setup.captureOutput = true;
        // Each shell waits for the gate file (10 seconds at the most), then
        // becomes the program in the test's folder, where the shared log is
        // written.
        const std::string script = "cd \"$1\" || exit 99; i=0; while [ ! -e gate ]; do i=$((i+1)); "
                                   "[ $i -gt 5000 ] && exit 98; sleep 0.002; done; shift; exec \"$@\"";
        std::vector<StampProcess> runs(targets.size());
        for (size_t i = 0; i < targets.size(); ++i) {
            runs[i].key = targets[i].first;
            runs[i].number = targets[i].second;
            const bool started = runs[i].child.startWith(
                "/bin/sh", {"-c", script, "gate", dir_, ZEN_STAMP_PROGRAM, runs[i].key, runs[i].number}, setup);
            EXPECT_TRUE(started) << "process " << i;
        }
        EXPECT_TRUE(plat::os::writeFileAtomic(gate, "open"));
        const auto deadline = std::chrono::steady_clock::now() + kRoundTimeout;
        auto leftMs = [&] {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            return uint32_t(std::max<int64_t>(left.count(), 0));
        };
        for (StampProcess& r : runs) {
            if (!r.child.started())
                continue;
            while (std::optional<std::string> line = r.child.readOutputLine(leftMs()))
                r.output.push_back(*line);
            std::optional<int> code = r.child.waitFor(leftMs());
            if (!code) {
                r.child.kill();
                r.child.wait();
            }
            EXPECT_TRUE(code.has_value()) << "a run did not end: " << r.key << " " << r.number;
            r.code = code.value_or(-1);
        }
        return runs;
    }

    // Every process printed one RESULT line that fits its exit code.
    void expectOneResultEach(const std::vector<StampProcess>& runs) {
        for (const StampProcess& r : runs) {
            std::vector<std::string> results;
            for (const std::string& line : r.output)
                if (line.rfind("RESULT=", 0) == 0)
                    results.push_back(line);
            ASSERT_EQ(results.size(), 1u) << r.key << " " << r.number << " exit " << r.code;
            const std::string& line = results.front();
            ASSERT_TRUE(kExitStatuses.count(r.code)) << "exit code outside the table: " << r.code << "\n" << line;
            const std::string head = std::string(r.code == 0 ? "RESULT=OK" : "RESULT=ERROR") + "|STATUS=";
            ASSERT_EQ(line.rfind(head, 0), 0u) << line;
            const size_t end = line.find('|', head.size());
            const std::string status = line.substr(head.size(), end - head.size());
            EXPECT_TRUE(kExitStatuses.at(r.code).count(status)) << "exit " << r.code << " with " << line;
            const std::string tail = "|EXITCODE=" + std::to_string(r.code) + "|TRANS_RV=[" + r.key +
                                     "]|NR_KSEF=[" + r.number + "]";
            EXPECT_EQ(line.substr(end), tail);
        }
    }

    // The rows after a round: each number of the round on at most one row,
    // on exactly one when a run reports it written or present; the rows
    // outside the round as they were; the round's rows changed in NR_KSEF
    // only, from blank to a number of the round.
    void expectRows(const std::vector<devsrv::RowData>& before, const std::vector<StampProcess>& runs) {
        const std::vector<devsrv::RowData> after = rows();
        ASSERT_EQ(after.size(), before.size());
        std::set<std::string> keys, numbers;
        for (const StampProcess& r : runs) {
            keys.insert(r.key);
            numbers.insert(r.number);
        }
        std::map<std::string, int> holders;
        for (size_t i = 0; i < after.size(); ++i) {
            const devsrv::RowData& was = before[i];
            const devsrv::RowData& now = after[i];
            ++holders[now.values[1].text];
            EXPECT_EQ(now.values[0].text, was.values[0].text);
            EXPECT_EQ(now.values[2].text, was.values[2].text);
            EXPECT_EQ(now.deleted, was.deleted);
            if (now.values[1].text == was.values[1].text)
                continue;
            EXPECT_TRUE(keys.count(now.values[0].text)) << "a row outside the round changed: " << now.recno;
            EXPECT_EQ(was.values[1].text, "") << "a number was overwritten on " << now.recno;
            EXPECT_TRUE(numbers.count(now.values[1].text)) << now.values[1].text;
        }
        for (const StampProcess& r : runs) {
            EXPECT_LE(holders[r.number], 1) << r.number << " is held by " << holders[r.number] << " rows";
            if (r.code == 0) {
                EXPECT_EQ(holders[r.number], 1) << r.number << " reported as stored";
            }
        }
    }

    // The shared log: lines ended by CR LF, each empty or beginning with
    // a name in capitals, and one start and one result line per process.
    void expectWholeLogLines(size_t processes) {
        std::string log;
        ASSERT_TRUE(plat::os::readWholeFile(dir_ + "/DALMERA_STAMP.log", log));
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "the log ends inside a line";
        size_t starts = 0, results = 0, at = 0;
        while (at < log.size()) {
            size_t end = log.find("\r\n", at);
            if (end == std::string::npos)
                end = log.size();
            const std::string line = log.substr(at, end - at);
            at = end + 2;
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a broken line: " << line;
            if (line.empty())
                continue;
            const size_t name = line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
            EXPECT_TRUE(name > 0 && (name == std::string::npos || std::string("= |").find(line[name]) != std::string::npos))
                << "not a whole line: " << line;
            starts += line.rfind("V20 START", 0) == 0 ? 1 : 0;
            results += line.rfind("RESULT=", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(starts, processes);
        EXPECT_EQ(results, processes);
    }

    std::unique_ptr<devsrv::Server> server_;
    std::string dir_;
    int64_t nextFree_ = 3; // rows 5, 7, 9, ... have no number
};

TEST_F(ConcurrentStamps, EveryNumberEndsOnOneRowAndEveryRunReports) {
    size_t processes = 0;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        struct Round {
            const char* what;
            std::vector<std::pair<std::string, std::string>> targets;
        };
        std::vector<Round> rounds(3);
        rounds[0].what = "one key, one number";
        rounds[1].what = "one key, 32 numbers";
        rounds[2].what = "32 keys, one number";
        const std::string key0 = freeKey(), key1 = freeKey();
        for (int p = 0; p < kProcesses; ++p) {
            rounds[0].targets.emplace_back(key0, numberOf(3 * rep, 0));
            rounds[1].targets.emplace_back(key1, numberOf(3 * rep + 1, p));
            rounds[2].targets.emplace_back(freeKey(), numberOf(3 * rep + 2, 0));
        }
        for (const Round& round : rounds) {
            SCOPED_TRACE(std::string(round.what) + ", repetition " + std::to_string(rep + 1));
            const std::vector<devsrv::RowData> before = rows();
            const std::vector<StampProcess> runs = runTogether(round.targets);
            processes += runs.size();
            expectOneResultEach(runs);
            expectRows(before, runs);
            int written = 0;
            for (const StampProcess& r : runs)
                for (const std::string& line : r.output)
                    written += line.find("|STATUS=WRITTEN|") != std::string::npos ? 1 : 0;
            EXPECT_LE(written, 1) << "one row, or one number: at most one run writes";
            if (round.targets.front().second == round.targets.back().second) {
                int holders = 0;
                for (const devsrv::RowData& row : rows())
                    holders += row.values[1].text == round.targets.front().second ? 1 : 0;
                EXPECT_EQ(holders, 1) << "exactly one row holds the round's number";
            }
            if (HasFailure())
                return;
        }
    }
    expectWholeLogLines(processes);
}

} // namespace

#endif
