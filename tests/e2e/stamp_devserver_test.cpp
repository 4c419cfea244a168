// The whole program against the local server: DALMERA_STAMP with the
// client's modules, logging in from the environment to zentrel-devserver
// (in-process, on a free port, with its sample table "rv") and stamping
// through the real driver ZENCDX. Linux only: the server is not built for
// Windows.
//
// The cut runs start the built program (ZEN_STAMP_EXE) as a child process,
// so that a crash or a hang shows as a failed row instead of ending the
// test program.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "assign/dalmera_stamp.h"
#include "devserver/script.h"
#include "platform/os/process.h"
#include "server_run.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rows of the sample table: key -> number held.
const std::string kFreeKey = "0000000001"; // no number yet
const std::string kHeldKey = "0000000002";
const std::string kHeldNumber = "1111111111-20261201-0A1B2C3D4E5F-01";
const std::string kNewNumber = "9999999999-20261218-ABCDEF012345-07"; // 35 bytes

class StampAgainstServer : public e2e::LocalServerRun {
protected:
    void SetUp() override {
        LocalServerRun::SetUp();
        if (HasFatalFailure()) return;
        startServer();
    }
    int run(const std::string& key, const std::string& number) {
        return LocalServerRun::run(dalmeraStampModule(), {"DALMERA_STAMP", key, number});
    }
    std::string resultLine(const std::string& status, int code, const std::string& key, const std::string& number) {
        return std::string(code == 0 ? "RESULT=OK" : "RESULT=ERROR") + "|STATUS=" + status +
               "|EXITCODE=" + std::to_string(code) + "|TRANS_RV=[" + key + "]|NR_KSEF=[" + number + "]";
    }
    std::string log() const {
        std::string bytes;
        plat::os::readWholeFile("DALMERA_STAMP.log", bytes);
        return bytes;
    }
};

TEST_F(StampAgainstServer, WritesThenFindsTheNumberAlreadySet) {
    EXPECT_EQ(run(kFreeKey, kNewNumber), 0) << log();
    EXPECT_NE(console_.find(resultLine("WRITTEN", 0, kFreeKey, kNewNumber)), std::string::npos) << console_;
    EXPECT_NE(log().find("RV04_AFTER_VERIFY=.T.\r\n"), std::string::npos) << log();
    EXPECT_NE(log().find("RV06_AFTER_VERIFY=.T.\r\n"), std::string::npos) << log();

    // The number reached the server: a second run finds it there.
    EXPECT_EQ(run(kFreeKey, kNewNumber), 0) << log();
    EXPECT_NE(console_.find(resultLine("ALREADY_SET", 0, kFreeKey, kNewNumber)), std::string::npos) << console_;
}

TEST_F(StampAgainstServer, RefusalsOfTheRules) {
    struct Case {
        const char* what;
        std::string key;
        std::string number;
        int code;
        const char* status;
    } cases[] = {
        {"another number present", kHeldKey, kNewNumber, 33, "DIFFERENT_NR_KSEF_PRESENT"},
        {"number held by another row", kFreeKey, kHeldNumber, 42, "DUPLICATE_NR_KSEF"},
        {"no such key", "9999999999", kNewNumber, 30, "TARGET_NOT_FOUND"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.key, c.number), c.code) << c.what << "\n" << log();
        EXPECT_NE(console_.find(resultLine(c.status, c.code, c.key, c.number)), std::string::npos)
            << c.what << "\n" << console_;
    }
    // Nothing was written by the refusals: the free row still takes a number.
    EXPECT_EQ(run(kFreeKey, kNewNumber), 0) << log();
}

TEST_F(StampAgainstServer, ARefusedLoginEndsTheRunBeforeTheProcedure) {
    setLogin("ZENPASSWD", "wrong");
    EXPECT_EQ(run(kFreeKey, kNewNumber), 1);
    EXPECT_EQ(console_.find("RESULT="), std::string::npos) << console_;
    EXPECT_EQ(log(), "") << "the procedure never ran";
}

// The requests of a WRITTEN run, in the order the server receives them,
// with the step of the run each belongs to and the outcome when the
// connection is cut on it: the exit code, and the status of the result
// line (none: the error reached the platform's default handler, exit 1,
// no result line). A lost exchange raises its error and the client's reset
// releases the work area, so the later table functions of the run find no
// work area: order focus fails without an error, seeks find nothing, the
// unlock and close have nothing to do.
struct Cut {
    int request; // 1: the login
    uint16_t code;
    const char* step;
    int exitCode;
    const char* status; // nullptr: no result line
    // The exit code in the result line when it differs from the process's.
    int lineCode = -1;
};

const Cut kCuts[] = {
    {1, zen::REQ_LOGIN, "start-up login", 1, nullptr},
    {2, zen::REQ_OPEN, "6 open", 20, "TABLE_OPEN_ERROR"},
    {3, zen::REQ_GO_TOP, "6 open, first row", 20, "TABLE_OPEN_ERROR"},
    {4, zen::REQ_REC_COUNT, "10 record count (not guarded)", 1, nullptr},
    {5, zen::REQ_SET_ORDER, "11 focus RV04", 40, "ORDER_RV04_ERROR"},
    {6, zen::REQ_SEEK, "12 seek RV04_TARGET", 30, "TARGET_NOT_FOUND"},
    {7, zen::REQ_SET_ORDER, "19 focus RV06", 41, "ORDER_RV06_ERROR"},
    // The uniqueness seek's error counts as no other row: the run goes on
    // and the next focus finds no work area.
    {8, zen::REQ_SEEK, "20 seek RV06_UNIQUENESS, then 21", 40, "ORDER_RV04_ERROR"},
    {9, zen::REQ_SET_ORDER, "21 focus RV04", 40, "ORDER_RV04_ERROR"},
    {10, zen::REQ_SEEK, "22 seek RV04_RECHECK", 51, "TARGET_LOST_BEFORE_LOCK"},
    {11, zen::REQ_LOCK, "23 lock (not guarded)", 1, nullptr},
    {12, zen::REQ_SET_ORDER, "25 focus RV06 under the lock", 41, "ORDER_RV06_ERROR_UNDER_LOCK"},
    {13, zen::REQ_SEEK, "26 seek RV06_UNIQUENESS_UNDER_LOCK, then 27", 51, "FINAL_RECHECK_FAILED"},
    {14, zen::REQ_SET_ORDER, "27 focus RV04", 51, "FINAL_RECHECK_FAILED"},
    {15, zen::REQ_SEEK, "27 seek RV04_FINAL_RECHECK", 51, "FINAL_RECHECK_FAILED"},
    {16, zen::REQ_WRITE_RECORD, "28 commit", 60, "WRITE_FAILED"},
    {17, zen::REQ_UNLOCK, "30 unlock (not guarded)", 1, nullptr},
    {18, zen::REQ_SEEK, "31 seek RV04_AFTER", 61, "POST_WRITE_VERIFY_FAILED"},
    {19, zen::REQ_SET_ORDER, "32 focus RV06", 61, "POST_WRITE_VERIFY_FAILED"},
    {20, zen::REQ_SEEK, "32 seek RV06_AFTER", 61, "POST_WRITE_VERIFY_FAILED"},
    {21, zen::REQ_CLOSE, "33 close (not guarded)", 1, nullptr},
    // After the result line: the error of the exit procedures' logout
    // ends the process with 1 whatever the procedure had set.
    {22, zen::REQ_LOGOUT, "exit procedures, logout", 1, "WRITTEN", 0},
};

class StampWithACutConnection : public StampAgainstServer {
protected:
    // One run of the built program, its standard input empty and its
    // console output in console_; nullopt when it did not end in time.
    std::optional<int> runProgram(const std::string& key, const std::string& number) {
        plat::os::ChildProcess child;
        plat::os::ChildSetup setup;
        // The program as it is run by a script: no console to answer the
        // error handler's question.
        if (!child.startWith("/bin/sh",
                             {"-c", "exec \"$0\" \"$@\" </dev/null >console.txt 2>&1", ZEN_STAMP_EXE, key, number},
                             setup))
            return std::nullopt;
        std::optional<int> code = child.waitFor(30000);
        if (!code) {
            child.kill();
            child.wait();
        }
        console_.clear();
        plat::os::readWholeFile("console.txt", console_);
        return code;
    }
    // Runs SQL on the server's file through a connection of the test's own.
    bool runOnFile(const std::string& dbName, const char* sql) {
        sqlite3* file = nullptr;
        bool ok = sqlite3_open_v2(dbPath(dbName).c_str(), &file, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        // The server writes the file meanwhile (write-ahead log): wait for its locks.
        sqlite3_busy_timeout(file, 10000);
        char* why = nullptr;
        ok = ok && sqlite3_exec(file, sql, nullptr, nullptr, &why) == SQLITE_OK;
        if (why) ADD_FAILURE() << why;
        sqlite3_free(why);
        sqlite3_close(file);
        return ok;
    }
    // NR_KSEF of the row with key, read from the server's SQLite file.
    std::string numberInFile(const std::string& dbName, const std::string& key) {
        std::string out = "?";
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(dbPath(dbName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            // The server writes the file meanwhile (write-ahead log): wait for its locks.
            sqlite3_busy_timeout(db, 10000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT c_NR_KSEF FROM t_rv WHERE c_TRANS_RV = ?1", -1, &st, nullptr) ==
                SQLITE_OK) {
                sqlite3_bind_text(st, 1, key.c_str(), int(key.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(st) == SQLITE_ROW) {
                    const unsigned char* text = sqlite3_column_text(st, 0);
                    out = text ? reinterpret_cast<const char*>(text) : "";
                }
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }
};

TEST_F(StampWithACutConnection, TheRequestsOfAWrittenRun) {
    // The table below follows this sequence; a change of the program's
    // requests shows here first.
    auto script = std::make_shared<devsrv::Script>();
    startServer("codes.db", [&](devsrv::ServerConfig& c) { c.script = script; });
    ASSERT_EQ(run(kFreeKey, kNewNumber), 0) << log();
    std::vector<uint16_t> codes;
    for (const devsrv::CapturedFrame& f : script->received())
        if (f.kind == devsrv::FrameKind::Request && f.plain.size() >= 6)
            codes.push_back(uint16_t(f.plain[4] | (f.plain[5] << 8)));
    std::vector<uint16_t> expected;
    for (const Cut& c : kCuts) expected.push_back(c.code);
    EXPECT_EQ(codes, expected);
}

// The requests of each ending that reaches the server, in the order the
// server receives them: a change that adds a round trip to a run fails
// here. (The WRITTEN run is the table of cuts above.)
struct RequestSequence {
    const char* status;
    std::string key;
    std::string number;
    const char* trigger; // SQL run on the file first; nullptr: none
    std::vector<uint16_t> codes;
};

using namespace zen; // the request codes

const std::vector<RequestSequence>& requestSequences() {
    static const std::vector<RequestSequence> rows = {
        {"INVALID_TRANS_RV", "123", kNewNumber, nullptr, {REQ_LOGIN, REQ_LOGOUT}},
        {"TARGET_NOT_FOUND", "9999999999", kNewNumber, nullptr,
         {REQ_LOGIN, REQ_OPEN, REQ_GO_TOP, REQ_REC_COUNT, REQ_SET_ORDER, REQ_SEEK, REQ_CLOSE, REQ_LOGOUT}},
        {"ALREADY_SET", kHeldKey, kHeldNumber, nullptr,
         {REQ_LOGIN, REQ_OPEN, REQ_GO_TOP, REQ_REC_COUNT, REQ_SET_ORDER, REQ_SEEK, REQ_SET_ORDER, REQ_SEEK,
          REQ_CLOSE, REQ_LOGOUT}},
        {"DIFFERENT_NR_KSEF_PRESENT", kHeldKey, kNewNumber, nullptr,
         {REQ_LOGIN, REQ_OPEN, REQ_GO_TOP, REQ_REC_COUNT, REQ_SET_ORDER, REQ_SEEK, REQ_CLOSE, REQ_LOGOUT}},
        {"DUPLICATE_NR_KSEF", kFreeKey, kHeldNumber, nullptr,
         {REQ_LOGIN, REQ_OPEN, REQ_GO_TOP, REQ_REC_COUNT, REQ_SET_ORDER, REQ_SEEK, REQ_SET_ORDER, REQ_SEEK,
          REQ_CLOSE, REQ_LOGOUT}},
        {"WRITE_FAILED", kFreeKey, kNewNumber,
         "CREATE TRIGGER full BEFORE UPDATE ON t_rv BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
         {REQ_LOGIN, REQ_OPEN, REQ_GO_TOP, REQ_REC_COUNT, REQ_SET_ORDER, REQ_SEEK, REQ_SET_ORDER, REQ_SEEK,
          REQ_SET_ORDER, REQ_SEEK, REQ_LOCK, REQ_SET_ORDER, REQ_SEEK, REQ_SET_ORDER, REQ_SEEK, REQ_WRITE_RECORD,
          REQ_WRITE_RECORD, REQ_UNLOCK, REQ_CLOSE, REQ_LOGOUT}},
    };
    return rows;
}

TEST_F(StampWithACutConnection, EveryEndingSendsItsRequestsAndNoMore) {
    for (const RequestSequence& row : requestSequences()) {
        SCOPED_TRACE(row.status);
        auto script = std::make_shared<devsrv::Script>();
        const std::string db = std::string("sequence_") + row.status + ".db";
        startServer(db, [&](devsrv::ServerConfig& c) { c.script = script; });
        ASSERT_FALSE(HasFatalFailure());
        if (row.trigger) {
            ASSERT_TRUE(runOnFile(db, row.trigger));
        }
        run(row.key, row.number);
        EXPECT_NE(console_.find(std::string("|STATUS=") + row.status + "|"), std::string::npos) << console_;
        std::vector<uint16_t> codes;
        for (const devsrv::CapturedFrame& f : script->received())
            if (f.kind == devsrv::FrameKind::Request && f.plain.size() >= 6)
                codes.push_back(uint16_t(f.plain[4] | (f.plain[5] << 8)));
        EXPECT_EQ(codes, row.codes);
    }
}

struct CutRow {
    const Cut* cut;
    bool served;
};

std::vector<CutRow> allCutRows() {
    std::vector<CutRow> out;
    for (const Cut& c : kCuts)
        for (bool served : {false, true}) out.push_back({&c, served});
    return out;
}

class EveryCut : public StampWithACutConnection, public ::testing::WithParamInterface<CutRow> {};

TEST_P(EveryCut, EndsWithTheStatusOfItsStep) {
    const Cut& c = *GetParam().cut;
    const bool served = GetParam().served;
    const std::string where = "cut on request " + std::to_string(c.request) + " (" + c.step + "), " +
                              (served ? "served first" : "not served");
    const std::string db = "cut.db";
    startServer(db, [&](devsrv::ServerConfig& config) {
        config.cut = devsrv::ConnectionCut{uint32_t(c.request), std::nullopt, served};
    });
    ASSERT_FALSE(HasFatalFailure());
    const std::optional<int> code = runProgram(kFreeKey, kNewNumber);
    ASSERT_TRUE(code.has_value()) << where << ": the program did not end\n" << console_;
    // Under the sanitizer build a report also ends the program with 1.
    EXPECT_EQ(console_.find("Sanitizer"), std::string::npos) << where << "\n" << console_;
    EXPECT_EQ(console_.find("runtime error:"), std::string::npos) << where << "\n" << console_;
    EXPECT_EQ(*code, c.exitCode) << where << "\n" << console_ << "\n" << log();
    const int lineCode = c.lineCode >= 0 ? c.lineCode : c.exitCode;
    if (c.status)
        EXPECT_NE(console_.find(resultLine(c.status, lineCode, kFreeKey, kNewNumber)), std::string::npos)
            << where << "\n" << console_;
    else
        EXPECT_EQ(console_.find("RESULT="), std::string::npos) << where << "\n" << console_;
    // The number is in the table exactly when the commit reached it; an
    // exit code 0 only with the number there.
    server_->stop();
    const bool committed = c.request > 16 || (c.request == 16 && served);
    const std::string held = numberInFile(db, kFreeKey);
    EXPECT_EQ(held, committed ? kNewNumber : "") << where;
    if (*code == 0) {
        EXPECT_EQ(held, kNewNumber) << where;
    }
    // A restore after a lost connection never reaches the server.
    if (c.request == 16) {
        EXPECT_NE(log().find("RESTORE_SUCCESS=.F.\r\n"), std::string::npos) << where << "\n" << log();
    }
}

// A failed write against the server: a trigger in the server's file refuses
// the write the way a full disk does (every update, or only the one that
// stores a number), or the write is committed and its reply cut. Each run
// ends with 60 and its RESULT line, logs whether the restore reached the
// server, and leaves the row as the file says.
struct WriteFailure {
    const char* name;
    const char* trigger; // SQL run on the file before the run; nullptr: none
    bool cutCommitReply;
    bool restored;
    bool numberHeld;
};

const WriteFailure kWriteFailures[] = {
    {"WriteAndRestoreRefused",
     "CREATE TRIGGER full BEFORE UPDATE ON t_rv BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;", false,
     false, false},
    {"WriteRefusedRestoreAccepted",
     "CREATE TRIGGER full BEFORE UPDATE ON t_rv WHEN trim(NEW.c_NR_KSEF) <> '' "
     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
     false, true, false},
    {"WriteCommittedReplyCut", nullptr, true, false, true},
};

class StampWriteFailure : public StampWithACutConnection, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(StampWriteFailure, EndsWithSixtyAndTellsWhetherTheRestoreReachedTheServer) {
    const WriteFailure& w = GetParam();
    const std::string db = "failure.db";
    startServer(db, [&](devsrv::ServerConfig& config) {
        if (w.cutCommitReply) config.cut = devsrv::ConnectionCut{16, std::nullopt, true};
    });
    ASSERT_FALSE(HasFatalFailure());
    if (w.trigger) {
        ASSERT_TRUE(runOnFile(db, w.trigger));
    }
    const std::optional<int> code = runProgram(kFreeKey, kNewNumber);
    ASSERT_TRUE(code.has_value()) << "the program did not end\n" << console_;
    EXPECT_EQ(*code, 60) << console_ << "\n" << log();
    EXPECT_NE(console_.find(resultLine("WRITE_FAILED", 60, kFreeKey, kNewNumber)), std::string::npos) << console_;
    const std::string restoreLine = std::string("RESTORE_SUCCESS=") + (w.restored ? ".T." : ".F.") + "\r\n";
    EXPECT_NE(log().find(restoreLine), std::string::npos) << log();
    EXPECT_EQ(log().find("RESTORE_ERROR") != std::string::npos, !w.restored) << log();
    server_->stop();
    EXPECT_EQ(numberInFile(db, kFreeKey), w.numberHeld ? kNewNumber : "");
}

INSTANTIATE_TEST_SUITE_P(Stamp, StampWriteFailure, ::testing::ValuesIn(kWriteFailures),
                         [](const ::testing::TestParamInfo<WriteFailure>& info) { return std::string(info.param.name); });

// Files that are not files: a FIFO, a directory or an endless device where
// the program expects its parameter file, its log or the error log. None
// may hold the run up; each is a file that cannot be read or written, and
// the run ends with the status it has without it. The error log is only
// written by the default error handler: those runs have their connection
// cut on the record count, an error outside the guarded steps (exit 1).
enum class NotAFile { Fifo, Directory, EndlessDevice };
enum class Place { ParameterFile, Log, ErrorLog };

struct NotAFileRow {
    NotAFile kind;
    Place place;
};

class StampWithNotAFile : public StampWithACutConnection, public ::testing::WithParamInterface<NotAFileRow> {};

TEST_P(StampWithNotAFile, EndsWithItsStatus) {
    const NotAFileRow row = GetParam();
    const std::string path = row.place == Place::ParameterFile ? dbPath("params.ini")
                             : row.place == Place::Log         ? dbPath("DALMERA_STAMP.log")
                                                               : dbPath("error.log");
    switch (row.kind) {
    case NotAFile::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case NotAFile::Directory: ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); break;
    case NotAFile::EndlessDevice: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); break;
    }
    if (row.place == Place::ParameterFile) setLogin("ZENINIFILE", path);
    const bool cut = row.place == Place::ErrorLog;
    startServer("files.db", [&](devsrv::ServerConfig& config) {
        if (cut) config.cut = devsrv::ConnectionCut{4, std::nullopt, false};
    });
    ASSERT_FALSE(HasFatalFailure());
    const std::optional<int> code = runProgram(kFreeKey, kNewNumber);
    ASSERT_TRUE(code.has_value()) << "the program did not end\n" << console_;
    if (cut) {
        EXPECT_EQ(*code, 1) << console_;
        EXPECT_EQ(console_.find("RESULT="), std::string::npos) << console_;
    } else {
        EXPECT_EQ(*code, 0) << console_ << "\n" << log();
        EXPECT_NE(console_.find(resultLine("WRITTEN", 0, kFreeKey, kNewNumber)), std::string::npos) << console_;
    }
    server_->stop();
    EXPECT_EQ(numberInFile("files.db", kFreeKey), cut ? "" : kNewNumber);
}

std::vector<NotAFileRow> notAFileRows() {
    std::vector<NotAFileRow> rows;
    for (NotAFile kind : {NotAFile::Fifo, NotAFile::Directory, NotAFile::EndlessDevice})
        for (Place place : {Place::ParameterFile, Place::Log, Place::ErrorLog}) rows.push_back({kind, place});
    return rows;
}

std::string notAFileName(const ::testing::TestParamInfo<NotAFileRow>& info) {
    static const char* const kinds[] = {"Fifo", "Directory", "EndlessDevice"};
    static const char* const places[] = {"AsParameterFile", "AsLog", "AsErrorLog"};
    return std::string(kinds[int(info.param.kind)]) + places[int(info.param.place)];
}

INSTANTIATE_TEST_SUITE_P(Stamp, StampWithNotAFile, ::testing::ValuesIn(notAFileRows()), notAFileName);

// The built program, linked as one static program, still resolves a host
// name in its connection settings.
TEST_F(StampWithACutConnection, TheBuiltProgramResolvesAHostName) {
    const std::string db = "named.db";
    startServer(db);
    ASSERT_FALSE(HasFatalFailure());
    setLogin("ZENNODEADDR", "localhost");
    const std::optional<int> code = runProgram(kFreeKey, kNewNumber);
    ASSERT_TRUE(code.has_value()) << "the program did not end\n" << console_;
    EXPECT_EQ(*code, 0) << console_ << "\n" << log();
    server_->stop();
    EXPECT_EQ(numberInFile(db, kFreeKey), kNewNumber);
}

// With its standard output and error closed, the program's own socket
// must not become its console: the run writes, its RESULT line goes to the
// log only, and nothing kills it.
TEST_F(StampWithACutConnection, ClosedOutputAndErrorChangeNothing) {
    const std::string db = "closed.db";
    startServer(db);
    ASSERT_FALSE(HasFatalFailure());
    plat::os::ChildProcess child;
    ASSERT_TRUE(child.startWith("/bin/sh", {"-c", "exec \"$0\" \"$@\" </dev/null >&- 2>&-", ZEN_STAMP_EXE, kFreeKey,
                                            kNewNumber},
                                plat::os::ChildSetup{}));
    const std::optional<int> code = child.waitFor(30000);
    if (!code) {
        child.kill();
        child.wait();
    }
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0) << log();
    EXPECT_NE(log().find(resultLine("WRITTEN", 0, kFreeKey, kNewNumber) + "\r\n"), std::string::npos) << log();
    server_->stop();
    EXPECT_EQ(numberInFile(db, kFreeKey), kNewNumber);
}

INSTANTIATE_TEST_SUITE_P(WrittenRun, EveryCut, ::testing::ValuesIn(allCutRows()),
                         [](const ::testing::TestParamInfo<CutRow>& info) {
                             return "request" + std::to_string(info.param.cut->request) +
                                    (info.param.served ? "_served" : "_unserved");
                         });

} // namespace

#endif
