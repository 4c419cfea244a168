// How the local server's sessions share one database file: the ways a
// transaction ends on the server (the session is left with no transaction
// open, holding no lock, whatever ended it), a session's wait for a lock
// that holds up no other session, and the file's write-ahead log (readers
// that do not block the writer, a file of another journal mode switched on
// open). The file is also read and held by a connection of the test's own,
// as another program on the machine would.
#include <sqlite3.h>

#include "transaction_fixture.h"

namespace {

using rawclient::Bytes;
using rawclient::getU16;
using trxtest::frame;
using trxtest::kStatus;
using trxtest::writeZew;

// A connection of the test's own to the server's file.
class FileConnection {
public:
    explicit FileConnection(const std::string& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~FileConnection() { sqlite3_close(db_); }
    FileConnection(const FileConnection&) = delete;
    FileConnection& operator=(const FileConnection&) = delete;
    // Runs sql; the first column of its first row ("" when none).
    std::string query(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        std::string first;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW && sqlite3_column_text(st, 0))
            first = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        EXPECT_TRUE(rc == SQLITE_ROW || rc == SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        return first;
    }
    // NR_ZEW of a record as this connection reads the file.
    std::string zew(int recno) {
        return query("SELECT \"c_NR_ZEW\" FROM \"t_rv\" WHERE recno = " + std::to_string(recno) + ";");
    }
    // Begins a read transaction that holds its view (and in a file of the
    // rollback journal the file's shared lock) until release().
    void hold() {
        query("BEGIN;");
        query("SELECT count(*) FROM \"t_rv\";");
    }
    void release() { query("COMMIT;"); }

private:
    sqlite3* db_ = nullptr;
};

class SharedFile : public trxtest::TwoSessionTest {
protected:
    SharedFile() { startInSetUp_ = false; }
    // Makes the file with the sample table in the rollback journal's mode,
    // as a file made before the server ran in write-ahead-log mode.
    void makeFileOfTheRollbackJournal() {
        {
            devsrv::Store store;
            ASSERT_TRUE(store.open(dbPath()).isOk());
            ASSERT_TRUE(store.loadSample().isOk());
        }
        FileConnection file(dbPath());
        EXPECT_EQ(file.query("PRAGMA journal_mode=DELETE;"), "delete");
    }
    // Starts the server while another program reads the file, so that the
    // file cannot switch its journal: readers then block a commit.
    void startOnAFileOfTheRollbackJournal() {
        makeFileOfTheRollbackJournal();
        FileConnection reader(dbPath());
        reader.hold();
        start(dbPath());
        reader.release();
        ASSERT_EQ(reader.query("PRAGMA journal_mode;"), "delete");
    }
};

// Each way a transaction can end on the server: afterwards the session has
// no transaction open (or, in the automatic mode, a new one), its writes
// from before are gone, and no lock of it holds up the others.
struct EndCase {
    const char* name;
    bool automatic; // the session's automatic mode is on
};

TEST_F(SharedFile, TheWaysATransactionEndsOnTheServer) {
    const EndCase cases[] = {
        {"a commit another program's read refuses", false},
        {"a commit another program's read refuses, in the automatic mode", true},
    };
    startOnAFileOfTheRollbackJournal();
    ASSERT_FALSE(HasFatalFailure());
    FileConnection file(dbPath());
    const std::string original = file.zew(2);
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        rawclient::Client a, b;
        openRv(a);
        openRv(b);
        ASSERT_FALSE(HasFatalFailure());
        if (c.automatic)
            exchange(a, frame(zen::REQ_TRX_MODE, a.sessionId(), {}, 0, 0, 1));
        ASSERT_EQ(trx(a, zen::REQ_TRX_BEGIN), 0);
        ASSERT_TRUE(write(a, 2, "LOST"));

        file.hold();
        std::string why;
        EXPECT_EQ(trx(a, zen::REQ_TRX_COMMIT, &why), 1);
        EXPECT_NE(why.find("the transaction was rolled back"), std::string::npos) << why;
        file.release();
        EXPECT_EQ(file.zew(2), original) << "the refused transaction's write is gone";

        if (!c.automatic) {
            EXPECT_TRUE(write(a, 3, "AFTER"));
            EXPECT_EQ(file.zew(3), "AFTER") << "the session's next write is committed at once";
            EXPECT_TRUE(write(b, 4, "OTHER")) << "no lock of the ended transaction holds up another session";
            EXPECT_EQ(file.zew(4), "OTHER");
            EXPECT_EQ(trx(a, zen::REQ_TRX_BEGIN), 0) << "a new transaction begins";
            EXPECT_EQ(trx(a, zen::REQ_TRX_ROLLBACK), 0);
        } else {
            EXPECT_TRUE(write(a, 3, "NEXT"));
            EXPECT_NE(file.zew(3), "NEXT") << "the next transaction of the automatic mode holds the write";
            EXPECT_EQ(trx(a, zen::REQ_TRX_COMMIT), 0);
            EXPECT_EQ(file.zew(3), "NEXT");
            exchange(a, frame(zen::REQ_TRX_MODE, a.sessionId(), {}, 0, 0, 0));
            EXPECT_EQ(trx(a, zen::REQ_TRX_ROLLBACK), 0);
            EXPECT_TRUE(write(b, 4, "FREE")) << "the transaction ended, the file is free";
        }
    }
}

TEST_F(SharedFile, AThirdSessionIsServedWhileARefusedWriteWaitsForTheLock) {
    start(dbPath());
    rawclient::Client a, b, c;
    openRv(a);
    openRv(b);
    openRv(c);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(trx(a, zen::REQ_TRX_BEGIN), 0);
    ASSERT_TRUE(write(a, 2, "HELD"));

    // The second session's write waits for the lock the transaction holds.
    ASSERT_TRUE(b.send(frame(zen::REQ_WRITE_RECORD, b.sessionId(), writeZew(3, "WAITS"), 1)));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(zew(c, 1), zewInFile(1)) << "the third session is served";
    EXPECT_FALSE(b.readableWithin(0)) << "served while the second session still waits";
    auto refused = b.receive();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(getU16(*refused, kStatus) & zen::RSP_OK, 0) << "the waiting write is refused in the end";
    EXPECT_EQ(trx(a, zen::REQ_TRX_ROLLBACK), 0);
    EXPECT_TRUE(write(b, 3, "LATER"));
}

TEST_F(SharedFile, AFileSwitchesToTheWriteAheadLogAndReadersDoNotBlockTheWriter) {
    makeFileOfTheRollbackJournal();
    ASSERT_FALSE(HasFatalFailure());
    start(dbPath());
    FileConnection reader(dbPath());
    EXPECT_EQ(reader.query("PRAGMA journal_mode;"), "wal");
    const std::string original = reader.zew(2);

    rawclient::Client a;
    openRv(a);
    ASSERT_FALSE(HasFatalFailure());
    reader.hold();
    ASSERT_EQ(trx(a, zen::REQ_TRX_BEGIN), 0);
    EXPECT_TRUE(write(a, 2, "NEW"));
    EXPECT_EQ(trx(a, zen::REQ_TRX_COMMIT), 0) << "a reader does not refuse the commit";
    EXPECT_EQ(reader.zew(2), original) << "the reader keeps its view";
    reader.release();
    EXPECT_EQ(reader.zew(2), "NEW");
}

} // namespace
