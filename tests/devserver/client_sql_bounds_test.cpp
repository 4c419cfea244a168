// Client SQL against the local server as the raw client sends it, on a
// database file in a folder of the test's own: what it may not do
// (reach other files, load code, change the server's catalogue and hidden
// key columns, begin or end transactions) is refused with no file made and
// nothing changed, on every road a statement takes; what it may do still
// runs, with the rows each statement changed itself; a statement without
// end is interrupted at the time limit while another session is served;
// statement handles are never given twice; and a transaction SQLite ends
// on its own is answered as ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "devserver/server.h"
#include "devserver/store.h"
#include "platform/os/file.h"
#include "raw_client.h"
#include "sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using rawclient::getU32;

constexpr size_t kStatus = 10;
constexpr size_t kResultA = 12;
constexpr int32_t kIntegerValue = 2;

Bytes statement(const std::string& text) { return rawclient::statementPayload(text); }

// The most memory this process (the server runs in it) has held resident
// so far, in bytes.
size_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmHWM:") {
            size_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
    }
    return 0;
}

// A process of its own holding the write lock on the byte of a database
// file in rollback-journal mode that a connection must read-lock on its way
// to a shared lock: while it lives, no connection can begin a transaction
// on the file, while one that holds its locks already can end its own.
class PendingLockHolder {
public:
    explicit PendingLockHolder(const std::string& file) {
        constexpr off_t kPendingByte = 0x40000000;
        const std::string path = file;
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = kPendingByte;
            lock.l_len = 1;
            const int fd = open(path.c_str(), O_RDWR);
            const char taken = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
            if (write(ready[1], &taken, 1) != 1 || !taken)
                _exit(1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char taken = 0;
        held_ = pid_ > 0 && read(ready[0], &taken, 1) == 1 && taken == 1;
        close(ready[0]);
    }
    ~PendingLockHolder() { release(); }
    void release() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

class DevserverClientSql : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("devsrv-clientsql");
        ASSERT_FALSE(dir_.empty());
        devsrv::ServerConfig cfg;
        cfg.port = 0;
        cfg.user = devtest::kSampleUser;
        cfg.password = devtest::kSamplePassword;
        cfg.loadSample = true;
        cfg.dbPath = dir_ + "/sql.db";
        cfg.sqlTimeLimit = std::chrono::milliseconds(500);
        server_ = std::make_unique<devsrv::Server>(std::move(cfg));
        devsrv::Status s = server_->start();
        ASSERT_TRUE(s.isOk()) << s.message();
    }
    void TearDown() override {
        if (server_)
            server_->stop();
        plat::os::removeTree(dir_);
    }
    void login(rawclient::Client& c) {
        auto reply =
            c.connectAndHandshake(server_->port(), rawclient::handshakeOf(devtest::kSampleUser, "s3cret", "app"));
        ASSERT_TRUE(reply.has_value());
        reply = c.exchange(c.loginRequest(devtest::kSampleUser, "s3cret", "DS"));
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(getU32(*reply, kResultA), 0u) << getText(*reply, 22);
    }
    Bytes exchange(rawclient::Client& c, Bytes request) {
        auto reply = c.exchange(std::move(request));
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(Bytes(22, 0));
    }
    Bytes sql(rawclient::Client& c, const std::string& text, uint16_t code = zen::REQ_EXEC_SQL) {
        return exchange(c, rawclient::request(code, c.sessionId(), statement(text)));
    }
    // The integer a REQ_SELECT_VALUE answers; -1 for anything else.
    int64_t value(rawclient::Client& c, const std::string& text) {
        const Bytes r = sql(c, text, zen::REQ_SELECT_VALUE);
        EXPECT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK) << text << ": " << getText(r, 22);
        if (!(getU16(r, kStatus) & zen::RSP_OK) || getU32(r, kResultA) != uint32_t(kIntegerValue))
            return -1;
        return int32_t(getU32(r, 22));
    }
    int32_t trx(rawclient::Client& c, uint16_t code, uint16_t flags = 0) {
        Bytes payload;
        if (code == zen::REQ_TRX_BEGIN)
            rawclient::putU32(payload, 0, 0);
        const Bytes r = exchange(c, rawclient::flaggedRequest(code, c.sessionId(), payload, 0, 0, 0, -1, flags));
        EXPECT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK);
        return int32_t(getU32(r, kResultA));
    }
    static bool sqlError(const Bytes& r) {
        return (getU16(r, kStatus) & zen::RSP_OK) == 0 && (getU16(r, kStatus) & zen::RSP_SQL_ERROR) != 0;
    }
    // The names in the test's folder other than the database's own files.
    std::vector<std::string> strayFiles() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("sql.db", 0) != 0)
                out.push_back(name);
        }
        return out;
    }
    // Gives the sample table an order whose key the client computes: its
    // hidden key column's name.
    std::string addHiddenKeyColumn() {
        devsrv::OrderDef o;
        o.tag = "BYZEW";
        o.bag = "RV";
        o.expression = "UPPER(NR_ZEW)";
        devsrv::KeyColumnDef k;
        k.wireType = 1;
        k.keyLength = 8;
        int32_t id = 0;
        EXPECT_TRUE(server_->store().addClientKeyOrder("rv", o, k, &id).isOk());
        return "k_" + std::to_string(id);
    }

    std::string dir_;
    std::unique_ptr<devsrv::Server> server_;
};

TEST_F(DevserverClientSql, StatementsReachingPastTheDatabaseOrItsCatalogueAreRefused) {
    const std::string key = addHiddenKeyColumn();
    rawclient::Client c;
    login(c);
    ASSERT_EQ(value(c, "select count(*) from zen_columns where length < 0"), 0);
    const int64_t catalogueRows = value(c, "select count(*) from zen_columns");
    struct Case {
        std::string text;
        std::string why;
    } cases[] = {
        {"attach database '" + dir_ + "/other.db' as other", "attach"},
        {"detach database other", "attach, detach"},
        {"vacuum into '" + dir_ + "/copy.db'", "attach"},
        {"pragma writable_schema = on", "PRAGMA writable_schema"},
        {"pragma writable_schema", "PRAGMA writable_schema"},
        {"pragma journal_mode = off", "PRAGMA journal_mode with a value"},
        {"pragma foreign_keys = on", "PRAGMA foreign_keys with a value"},
        {"select load_extension('" + dir_ + "/ext')", "load extensions"},
        {"update zen_columns set length = -1", "catalogue table zen_columns"},
        {"delete from zen_tables", "catalogue table zen_tables"},
        {"insert into zen_orders (tbl, tag) values ('rv', 'X')", "catalogue table zen_orders"},
        {"drop table zen_key_columns", "catalogue table zen_key_columns"},
        {"alter table zen_columns add column extra", "zen_columns"},
        {"create index zi on zen_columns (length)", "catalogue table zen_columns"},
        {"create temp table zen_tables (name text)", "the names zen_* and t_*"},
        {"create temp view t_rv as select 1", "the names zen_* and t_*"},
        {"create trigger tr after insert on t_rv begin delete from zen_tables; end", "triggers"},
        {"update t_rv set " + key + " = 'X'", "hidden key column " + key},
        {"alter table t_rv drop column " + key, "layout of the server's table t_rv"},
        {"begin", "their own requests"},
        {"savepoint s", "their own requests"},
    };
    for (const Case& k : cases) {
        // Every road a statement takes: run, value, prepare (refused, or
        // refused when run).
        for (uint16_t code : {zen::REQ_EXEC_SQL, zen::REQ_SELECT_VALUE, zen::REQ_PREPARE}) {
            SCOPED_TRACE(k.text + " as request " + std::to_string(code));
            Bytes r = sql(c, k.text, code);
            if (code == zen::REQ_PREPARE && (getU16(r, kStatus) & zen::RSP_OK))
                r = exchange(c, rawclient::request(zen::REQ_STATEMENT, c.sessionId(), {0, 0, 0, 0},
                                                   getU32(r, kResultA)));
            EXPECT_TRUE(sqlError(r)) << getText(r, 22);
            EXPECT_NE(getText(r, 22).find(k.why), std::string::npos) << getText(r, 22);
        }
    }
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
    EXPECT_EQ(value(c, "select count(*) from zen_columns where length < 0"), 0);
    EXPECT_EQ(value(c, "select count(*) from zen_columns"), catalogueRows);
    EXPECT_EQ(value(c, "select count(*) from zen_tables"), 1);
    EXPECT_EQ(value(c, "select count(*) from sqlite_master where type = 'trigger'"), 0);
    EXPECT_EQ(value(c, "select count(*) from t_rv where " + key + " = 'X'"), 0);
    // The tablespaces are the server's own databases.
    for (const auto& [name, known] : {std::pair{"main", true}, std::pair{"other", false}}) {
        const Bytes r =
            exchange(c, rawclient::request(zen::REQ_IS_TABLESPACE, c.sessionId(), rawclient::text(name)));
        EXPECT_EQ((getU16(r, kStatus) & zen::RSP_ANSWER) != 0, known) << name;
    }
    // The table still opens.
    const Bytes r = exchange(c, rawclient::request(zen::REQ_OPEN, c.sessionId(), devtest::openPayload("", "rv"), 10,
                                                   0, 20, 1));
    EXPECT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
}

TEST_F(DevserverClientSql, OrdinaryStatementsRunAndAnswerTheRowsTheyChanged) {
    const std::string key = addHiddenKeyColumn();
    rawclient::Client c, other;
    login(c);
    login(other);
    struct Case {
        const char* text;
        int32_t changed;
    } cases[] = {
        {"create table own (a integer primary key, b text)", 0},
        {"insert into own (b) values ('x'), ('y'), ('z')", 3},
        {"update own set b = 'w' where a > 1", 2},
        {"create index own_b on own (b)", 0},
        {"select * from own", 0},
        {"insert into own (b) select b from own", 3},
        {"delete from own where a = 1", 1},
        {"update own set b = 'v' where a > 100", 0},
        {"drop index own_b", 0},
        {"pragma table_info(own)", 0},
        {"drop table own", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        const Bytes r = sql(c, k.text);
        ASSERT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
        EXPECT_EQ(int32_t(getU32(r, 22)), k.changed);
    }
    // Another session's count is not this one's.
    Bytes r = sql(other, "update t_rv set c_NR_ZEW = c_NR_ZEW");
    ASSERT_EQ(getU32(r, 22), 4u) << getText(r, 22);
    r = sql(c, "create table later (a)");
    ASSERT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
    EXPECT_EQ(getU32(r, 22), 0u);

    // The catalogue and the hidden key columns read as plain tables.
    EXPECT_EQ(value(c, "select count(*) from zen_columns where tbl = 'rv'"), 3);
    EXPECT_EQ(value(c, "select count(*) from (select " + key + " from t_rv)"), 4);
    EXPECT_EQ(value(c, "select count(*) from pragma_table_info('t_rv')"), 6);
    EXPECT_EQ(value(c, "pragma user_version"), 0);
    EXPECT_EQ(value(c, "with recursive c(x) as (select 1 union all select x + 1 from c where x < 10) "
                       "select sum(x) from c"),
              55);
    // Tables of the client's own may be changed in their layout.
    r = sql(c, "alter table later add column b");
    EXPECT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
}

TEST_F(DevserverClientSql, UnboundedStatementIsInterruptedWhileAnotherSessionIsServed) {
    const std::string unbounded = "with recursive c(x) as (select 1 union all select x + 1 from c) ";
    rawclient::Client c, other;
    login(c);
    login(other);
    // A prepared statement runs within the same bounds.
    Bytes r = sql(c, unbounded + "select count(*) from c", zen::REQ_PREPARE);
    ASSERT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
    const uint32_t prepared = getU32(r, kResultA);
    struct Case {
        const char* name;
        Bytes request;
    } cases[] = {
        {"every row stepped, none kept",
         rawclient::request(zen::REQ_EXEC_SQL, c.sessionId(), statement(unbounded + "select x from c"))},
        {"one value of an endless count",
         rawclient::request(zen::REQ_SELECT_VALUE, c.sessionId(), statement(unbounded + "select count(*) from c"))},
        {"a prepared statement", rawclient::request(zen::REQ_STATEMENT, c.sessionId(), {0, 0, 0, 0}, prepared)},
    };
    const size_t before = peakResidentBytes();
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto running = std::async(std::launch::async, [&] { return exchange(c, k.request); });
        // The other session is answered (once the statement has given way).
        EXPECT_EQ(value(other, "select 1"), 1);
        r = running.get();
        EXPECT_TRUE(sqlError(r)) << getText(r, 22);
        EXPECT_NE(getText(r, 22).find("time limit of 500 ms"), std::string::npos) << getText(r, 22);
        // The interrupted session goes on.
        EXPECT_EQ(value(c, "select 2"), 2);
    }
    // Rows that are not kept take no memory. (The address sanitizer keeps
    // freed blocks aside for a while, so there the peak says nothing of
    // what the server held.)
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peakResidentBytes(), before + (64u << 20));
#else
    (void)before;
#endif
}

TEST_F(DevserverClientSql, StatementHandlesAreNeverGivenTwice) {
    rawclient::Client c;
    login(c);
    auto prepare = [&](const std::string& text) {
        return exchange(c, rawclient::request(zen::REQ_PREPARE, c.sessionId(), statement(text)));
    };
    auto run = [&](uint32_t handle) {
        const Bytes r = exchange(c, rawclient::request(zen::REQ_STATEMENT, c.sessionId(), {0, 0, 0, 0}, handle));
        return getU16(r, kStatus) & zen::RSP_OK ? int32_t(getU32(r, 22)) : -1;
    };
    constexpr uint32_t kHandles = 32767;
    for (uint32_t i = 1; i <= kHandles; ++i) {
        const Bytes r = prepare("select " + std::to_string(i));
        ASSERT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK) << i << ": " << getText(r, 22);
        ASSERT_EQ(getU32(r, kResultA), i);
    }
    // Every handle is live: the next prepare is refused and replaces none.
    Bytes r = prepare("select 0");
    EXPECT_TRUE(sqlError(r));
    EXPECT_NE(getText(r, 22).find("statement handles are in use"), std::string::npos) << getText(r, 22);
    EXPECT_EQ(run(1), 1);
    EXPECT_EQ(run(kHandles), int32_t(kHandles));
    // A freed handle is the one given next.
    r = exchange(c, rawclient::request(zen::REQ_STATEMENT, c.sessionId(), {}, 100, 0, 1));
    ASSERT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK);
    r = prepare("select -100");
    ASSERT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
    EXPECT_EQ(getU32(r, kResultA), 100u);
    EXPECT_EQ(run(100), -100);
    EXPECT_EQ(run(101), 101);
}

TEST_F(DevserverClientSql, WaysATransactionEndsOnTheServer) {
    rawclient::Client c, other;
    login(c);
    login(other);
    ASSERT_EQ(getU16(sql(c, "create table own (k integer primary key)"), kStatus) & zen::RSP_OK, zen::RSP_OK);
    const std::string endless = " with recursive c(x) as (select 10 union all select x + 1 from c) select x from c";
    struct Case {
        const char* name;
        bool automatic;
        std::string text;
        bool ends; // SQLite ends the transaction: the reply says so
    } cases[] = {
        {"COMMIT as SQL", false, "commit", false},
        {"END as SQL", false, "end transaction", false},
        {"ROLLBACK as SQL", false, "rollback", false},
        {"BEGIN as SQL", false, "begin", false},
        {"SAVEPOINT as SQL", false, "savepoint s", false},
        {"RELEASE as SQL", false, "release s", false},
        {"INSERT OR ROLLBACK on a taken key", false, "insert or rollback into own values (1)", true},
        {"a change interrupted at the time limit", false, "insert into own" + endless, true},
        {"INSERT OR ROLLBACK, automatic mode", true, "insert or rollback into own values (1)", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.automatic) {
            trx(c, zen::REQ_TRX_MODE, 1);
        }
        ASSERT_EQ(trx(c, zen::REQ_TRX_BEGIN), 0);
        ASSERT_EQ(getU32(sql(c, "insert into own values (1)"), 22), 1u);
        const Bytes r = sql(c, k.text);
        EXPECT_TRUE(sqlError(r)) << getText(r, 22);
        EXPECT_EQ((getU16(r, kStatus) & zen::RSP_TRX_ENDED_ROLLBACK) != 0, k.ends) << getText(r, 22);
        if (!k.ends) {
            // Refused before it ran: the transaction holds, and its write
            // is not yet anyone else's.
            EXPECT_NE(getText(r, 22).find("their own requests"), std::string::npos) << getText(r, 22);
            EXPECT_EQ(value(other, "select count(*) from own"), 0);
            EXPECT_EQ(trx(c, zen::REQ_TRX_ROLLBACK), 0);
        } else if (k.automatic) {
            // A new transaction began: what follows is undone by the rollback.
            EXPECT_EQ(getU32(sql(c, "insert into own values (2)"), 22), 1u);
            EXPECT_EQ(trx(c, zen::REQ_TRX_ROLLBACK), 0);
            // Off again, and the one the automatic mode keeps open ended.
            trx(c, zen::REQ_TRX_MODE, 0);
            EXPECT_EQ(trx(c, zen::REQ_TRX_ROLLBACK), 0);
        } else {
            // The session has no transaction left, and the file's lock is free.
            EXPECT_EQ(trx(c, zen::REQ_TRX_COMMIT), 1) << "no transaction is open";
            EXPECT_EQ(getU32(sql(other, "insert into own values (5)"), 22), 1u);
            EXPECT_EQ(getU32(sql(other, "delete from own where k = 5"), 22), 1u);
        }
        // Nothing of the transaction stayed.
        EXPECT_EQ(value(other, "select count(*) from own"), 0);
        EXPECT_EQ(value(c, "select count(*) from own"), 0);
    }
}

// In the automatic mode the server begins the next transaction behind a
// commit or rollback; when it cannot, that answer says so.
TEST_F(DevserverClientSql, AutomaticModeAnswersTheBeginItCouldNotMake) {
    rawclient::Client c, other;
    login(c);
    login(other);
    ASSERT_EQ(getU16(sql(c, "create table own (k integer)"), kStatus) & zen::RSP_OK, zen::RSP_OK);
    const Bytes mode = sql(c, "pragma journal_mode", zen::REQ_SELECT_VALUE);
    if (getText(mode, 22).find("wal") != std::string::npos)
        GTEST_SKIP() << "the lock that stops a begin here is the rollback journal's";
    trx(c, zen::REQ_TRX_MODE, 1);
    ASSERT_EQ(trx(c, zen::REQ_TRX_BEGIN), 0);
    PendingLockHolder lock(dir_ + "/sql.db");
    ASSERT_TRUE(lock.held());
    Bytes r = exchange(c, rawclient::request(zen::REQ_TRX_ROLLBACK, c.sessionId()));
    EXPECT_EQ(getU32(r, kResultA), 1u);
    EXPECT_NE(getText(r, 22).find("rolled back, but the automatic mode could not begin the next transaction"),
              std::string::npos)
        << getText(r, 22);
    lock.release();
    // No transaction holds the file: another session writes at once.
    EXPECT_EQ(getU32(sql(other, "insert into own values (1)"), 22), 1u);
    EXPECT_EQ(trx(c, zen::REQ_TRX_COMMIT), 1) << "no transaction is open";
}

} // namespace
