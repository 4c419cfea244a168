// The SQL functions end to end: the real client logged in to the local
// server (in-process, on a free port, its tables in an SQLite file) runs
// statements with bound parameters, selects values, prepares a statement
// and runs it many times, opens a query as a work area and walks it to its
// end, and gets SQLite's own errors back as the server's SQL errors. The
// SQLite file is read here with SQLite's own interface. Linux only: the
// server is not built for Windows.
#if !defined(_WIN32)

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/common/lock.h"
#include "client/common/settings.h"
#include "client/driver/driver.h"
#include "client/functions/sql.h"
#include "client/functions/sql_params.h"
#include "client/functions/transactions.h"
#include "client/session/session.h"
#include "devserver/server.h"
#include "driver_client.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "platform/os/file.h"

namespace {

using ::testing::HasSubstr;

plat::Item call(plat::NativeFn fn, std::vector<plat::Item> args) {
    plat::Frame frame(std::move(args));
    fn(frame);
    return frame.result();
}
plat::Item str(const std::string& s) { return plat::Item::string(s); }

// A name with two letters outside ASCII (code page 437: e acute, u umlaut)
// and its UTF-8 form.
const std::string kName = "J\x82r\x81me";
const std::string kNameUtf8 = "J\xC3\xA9r\xC3\xBCme";

class SqlAgainstServer : public e2e::DriverClientTest {
protected:
    void SetUp() override {
        dir_ = plat::os::makeTempDirectory("sql-e2e");
        ASSERT_FALSE(dir_.empty());
        dbPath_ = dir_ + "/tables.sqlite";
        setUpClient();
    }
    void TearDown() override {
        tearDownClient();
        zen::zenSettings().setSQLE.store(0);
        zen::zenSettings().sqlEnc.store(1);
        if (server_) server_->stop();
        plat::os::removeTree(dir_);
    }

    // Starts a server whose logins give the SQL text encoding and the
    // column encoding enc, and logs in.
    void startAndLogin(int16_t enc) {
        if (server_) server_->stop();
        zen::testing::resetClientForTests();
        devsrv::ServerConfig config;
        config.port = 0;
        config.user = "sql";
        config.password = "proba";
        config.dbPath = dbPath_;
        config.login.sqlEncoding = enc;
        config.login.columnEncoding = enc;
        if (sqlTimeLimit_.count() > 0)
            config.sqlTimeLimit = sqlTimeLimit_;
        if (sqlMemoryBytes_ > 0)
            config.sqlMemoryBytes = sqlMemoryBytes_;
        server_ = std::make_unique<devsrv::Server>(config);
        const devsrv::Status started = server_->start();
        ASSERT_TRUE(started.isOk()) << started.message();
        const std::string port = portText(server_->port());
        zen::LibraryLockGuard lock;
        ASSERT_EQ(zen::connectAndLogin("", "127.0.0.1", port, "sql", "proba", "main", 0, 1), zen::kLoginOk);
    }
    // One column of a table as the SQLite file holds it.
    std::vector<std::string> fileColumn(const std::string& sql) const {
        sqlite3* db = nullptr;
        std::vector<std::string> out;
        if (sqlite3_open_v2(dbPath_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            // The server writes the file meanwhile (write-ahead log): wait for its locks.
            sqlite3_busy_timeout(db, 10000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW) {
                    const unsigned char* t = sqlite3_column_text(st, 0);
                    out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
                }
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }
    std::string describeErrors() const {
        std::string s;
        for (const plat::ErrorPtr& e : errors_) s += e->description + " / " + e->operation + "\n";
        return s;
    }

    // Opens the query as a work area; its number, 0 when the open failed.
    uint16_t openQuery(const std::string& query) {
        call(&zen::ZenSetQry, {str(query), plat::Item::integer(-1), plat::Item::logical(false),
                               plat::Item::logical(false), plat::Item::logical(false)});
        plat::OpenInfo info;
        info.table = "q";
        info.shared = true;
        return plat::openArea(zen::kCdxDriverName, info, true);
    }

    std::unique_ptr<devsrv::Server> server_;
    std::string dbPath_;
    // The bounds of a client statement the next server gets (0: its own).
    std::chrono::milliseconds sqlTimeLimit_{0};
    size_t sqlMemoryBytes_ = 0;

private:
    std::string dir_;
};

TEST_F(SqlAgainstServer, ParameterisedInsertAndSelectInEveryEncoding) {
    for (int16_t enc : {1, 2, 3, 4}) {
        SCOPED_TRACE("encoding " + std::to_string(enc));
        startAndLogin(enc);
        const std::string table = "people" + std::to_string(enc);
        EXPECT_EQ(call(&zen::ZenExecSQL, {str("create table " + table + " (name text, age integer, born text)")})
                      .asInt(),
                  0)
            << describeErrors();
        // A value that looks like SQL stays a value.
        const std::string hostile = "x'); drop table " + table + "; --";
        call(&zen::ZenSqlPar, {str(kName), plat::Item::integer(42), plat::Item::date(plat::Date::fromYmd(1990, 7, 4))});
        EXPECT_EQ(call(&zen::ZenExecSQL, {str("insert into " + table + " values (?, ?, ?)")}).asInt(), 1);
        call(&zen::ZenSqlPar, {str(hostile), plat::Item::integer(7)});
        EXPECT_EQ(call(&zen::ZenExecSQL, {str("insert into " + table + " (age, name) values (:2, :1)")}).asInt(), 1);
        ASSERT_TRUE(errors_.empty()) << describeErrors();

        // The file holds the texts as UTF-8 (single bytes as given for 1).
        const std::vector<std::string> names = fileColumn("select name from " + table + " order by age desc");
        EXPECT_EQ(names, (std::vector<std::string>{enc == 1 ? kName : kNameUtf8, hostile}));
        EXPECT_EQ(fileColumn("select born from " + table + " where age = 42"), (std::vector<std::string>{"19900704"}));

        // Back through parameters: a number by a text, a text by a number.
        call(&zen::ZenSqlPar, {str(kName)});
        EXPECT_EQ(call(&zen::ZenSelVal, {str("select age from " + table + " where name = ?")}).asInt(), 42);
        call(&zen::ZenSqlPar, {plat::Item::integer(42)});
        EXPECT_EQ(call(&zen::ZenSelVal, {str("select name from " + table + " where age = ?")}).asString(), kName);
        // A literal in the SQL text itself travels in the SQL encoding.
        EXPECT_EQ(call(&zen::ZenSelVal, {str("select count(*) from " + table + " where name = '" + kName + "'")})
                      .asInt(),
                  1);
        EXPECT_TRUE(call(&zen::ZenSelVal, {str("select name from " + table + " where age = 99")}).isNil());
        EXPECT_TRUE(errors_.empty()) << describeErrors();
    }
}

TEST_F(SqlAgainstServer, PreparedStatementRunsManyTimes) {
    startAndLogin(4);
    call(&zen::ZenExecSQL, {str("create table n (k integer, v real)")});
    call(&zen::ZenSqlPar, {plat::Item::integer(0), plat::Item::dbl(0.0, 10, 2)});
    const int64_t handle = call(&zen::ZenPrepStmt, {str("insert into n values (?, ?)")}).asInt();
    ASSERT_GT(handle, 0) << describeErrors();
    for (int i = 1; i <= 5; ++i) {
        call(&zen::ZenSqlPar, {plat::Item::integer(i), plat::Item::dbl(i * 1.25, 10, 2)});
        EXPECT_EQ(call(&zen::ZenExecStmt, {plat::Item::integer(static_cast<int32_t>(handle))}).asInt(), 1);
    }
    EXPECT_EQ(call(&zen::ZenSelVal, {str("select sum(v) from n"), plat::Item::integer(2)}).asDouble(), 18.75);
    const int64_t sum = call(&zen::ZenPrepStmt, {str("select count(*) from n")}).asInt();
    EXPECT_EQ(call(&zen::ZenExecStmt, {plat::Item::integer(static_cast<int32_t>(sum))}).asInt(), 5);
    EXPECT_TRUE(call(&zen::ZenFreeStmt, {plat::Item::integer(static_cast<int32_t>(handle))}).asLogical());
    EXPECT_TRUE(errors_.empty()) << describeErrors();
    // A freed handle is gone.
    EXPECT_FALSE(call(&zen::ZenFreeStmt, {plat::Item::integer(static_cast<int32_t>(handle))}).asLogical());
}

TEST_F(SqlAgainstServer, QueryOpenedAsWorkAreaAndWalkedToItsEnd) {
    startAndLogin(1);
    call(&zen::ZenExecSQL, {str("create table items (name text, qty integer)")});
    for (int i = 1; i <= 12; ++i) {
        call(&zen::ZenSqlPar, {str("item" + std::to_string(i)), plat::Item::integer(i)});
        call(&zen::ZenExecSQL, {str("insert into items values (?, ?)")});
    }
    ASSERT_TRUE(errors_.empty()) << describeErrors();
    call(&zen::ZenSqlPar, {plat::Item::integer(3)});
    call(&zen::ZenSetQry, {str("select name, qty from items where qty > ? order by qty desc"), plat::Item::integer(-1),
                           plat::Item::logical(false), plat::Item::logical(false), plat::Item::logical(false)});
    plat::OpenInfo info;
    info.table = "items_q";
    info.shared = true;
    const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
    ASSERT_NE(n, 0) << describeErrors();
    EXPECT_EQ(plat::FCOUNT(), 2);
    EXPECT_EQ(plat::FIELDNAME(1), "NAME");
    std::vector<std::string> names;
    std::vector<int64_t> qty;
    while (!plat::EOF_()) {
        names.push_back(plat::FIELDGET(1).asString());
        qty.push_back(plat::FIELDGET(2).asInt());
        plat::DBSKIP(1);
        ASSERT_LE(names.size(), 20u);
    }
    EXPECT_TRUE(errors_.empty()) << describeErrors();
    EXPECT_EQ(qty, (std::vector<int64_t>{12, 11, 10, 9, 8, 7, 6, 5, 4}));
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(names.front().substr(0, 6), "item12");
    plat::closeArea(n);

    // The query was used once: the next open of that name is a table open,
    // which the server refuses (no such table).
    EXPECT_EQ(plat::openArea(zen::kCdxDriverName, info, true), 0);
}

TEST_F(SqlAgainstServer, SqliteErrorReportedWithItsNumberAndText) {
    startAndLogin(1);
    call(&zen::ZenExecSQL, {str("create table u (k integer primary key)")});
    call(&zen::ZenExecSQL, {str("insert into u values (1)")});
    ASSERT_TRUE(errors_.empty()) << describeErrors();
    // Raised: "SRV" 1401 with SQLite's text.
    EXPECT_TRUE(call(&zen::ZenExecSQL, {str("insert into nosuch values (1)")}).isNil());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0]->subsystem, "SRV");
    EXPECT_EQ(errors_[0]->subCode, 1401);
    EXPECT_THAT(errors_[0]->description, HasSubstr("no such table: nosuch"));
    // Kept quiet: SQLite's number (the extended one the store's connection
    // reports: a primary key constraint failed) and its text.
    errors_.clear();
    zen::zenSettings().setSQLE.store(1);
    call(&zen::ZenSqlPar, {plat::Item::integer(1)});
    EXPECT_EQ(call(&zen::ZenExecSQL, {str("insert into u values (?)")}).asInt(), 0);
    EXPECT_TRUE(errors_.empty()) << describeErrors();
    EXPECT_EQ(zen::session().lastServerError, SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_THAT(zen::session().lastServerText, HasSubstr("UNIQUE constraint failed: u.k"));
    // The extended open's SQL error: the open fails quietly, the error is kept.
    call(&zen::ZenSetQry, {str("select * from nowhere"), plat::Item::integer(-1), plat::Item::logical(false),
                           plat::Item::logical(false), plat::Item::logical(false)});
    plat::OpenInfo info;
    info.table = "q";
    EXPECT_EQ(plat::openArea(zen::kCdxDriverName, info, true), 0);
    EXPECT_TRUE(plat::NETERR());
    EXPECT_EQ(zen::session().lastServerError, SQLITE_ERROR);
    EXPECT_THAT(zen::session().lastServerText, HasSubstr("no such table: nowhere"));
    // The session goes on.
    EXPECT_EQ(call(&zen::ZenSelVal, {str("select count(*) from u")}).asInt(), 1);
    EXPECT_EQ(zen::session().lastServerError, 0);
}

// A number that SQL stores in a table's row and that the row wire form
// cannot carry as it is (beyond 32 bits or not whole in an integer column,
// longer than its column) is never read as another number: that record's
// read fails with a clear text; the other records and tables read on.
TEST_F(SqlAgainstServer, ANumberTheRowCannotCarryFailsItsReadAndNothingElse) {
    {
        devsrv::Store store;
        ASSERT_TRUE(store.open(dbPath_).isOk());
        ASSERT_TRUE(store.createTable({"nums", {{"QTY", 'N', 9, 0}, {"AMOUNT", 'N', 8, 2}}, {}}).isOk());
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(store.appendRow("nums", {{"", double(i)}, {"", i + 0.5}}).isOk());
        ASSERT_TRUE(store.createTable({"other", {{"V", 'N', 5, 0}}, {}}).isOk());
        ASSERT_TRUE(store.appendRow("other", {{"", 7.0}}).isOk());
    }
    startAndLogin(1);
    const struct {
        const char* sql;
        int field;
        double wrong; // what the read must not give: the wrapped, rounded or unfit number
    } cases[] = {
        {"update t_nums set c_QTY = 5000000000 where recno = 2", 1, 705032704.0},
        {"update t_nums set c_QTY = -5000000000 where recno = 2", 1, -705032704.0},
        {"update t_nums set c_QTY = 12.75 where recno = 2", 1, 13.0},
        {"update t_nums set c_AMOUNT = 123456789.5 where recno = 2", 2, 123456789.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        errors_.clear();
        ASSERT_EQ(call(&zen::ZenExecSQL, {str(c.sql)}).asInt(), 1) << describeErrors();
        plat::OpenInfo info;
        info.table = "nums";
        info.shared = true;
        const uint16_t nums = plat::openArea(zen::kCdxDriverName, info, true);
        ASSERT_NE(nums, 0) << describeErrors();
        plat::DBGOTO(1);
        EXPECT_EQ(plat::FIELDGET(1).asNumber().asDouble(), 1.0) << "the record before it";
        EXPECT_TRUE(errors_.empty()) << describeErrors();
        plat::DBGOTO(2);
        EXPECT_THAT(describeErrors(), HasSubstr("does not fit")) << "the record's read fails";
        EXPECT_NE(plat::FIELDGET(c.field).asNumber().asDouble(), c.wrong);
        errors_.clear();
        plat::DBGOTO(3);
        EXPECT_EQ(plat::FIELDGET(1).asNumber().asDouble(), 3.0) << "the record after it";
        EXPECT_EQ(plat::FIELDGET(2).asNumber().asDouble(), 3.5);
        EXPECT_TRUE(errors_.empty()) << describeErrors();
        plat::closeArea(nums);
        info.table = "other";
        const uint16_t other = plat::openArea(zen::kCdxDriverName, info, true);
        ASSERT_NE(other, 0) << describeErrors();
        EXPECT_EQ(plat::FIELDGET(1).asNumber().asDouble(), 7.0) << "another table";
        EXPECT_TRUE(errors_.empty()) << describeErrors();
        plat::closeArea(other);
        EXPECT_EQ(call(&zen::ZenExecSQL, {str("update t_nums set c_QTY = 2, c_AMOUNT = 2.5 where recno = 2")}).asInt(),
                  1);
    }
    EXPECT_EQ(fileColumn("select c_QTY from t_nums order by recno"), (std::vector<std::string>{"1.0", "2.0", "3.0"}))
        << "the file as the statements left it";
    // A query's whole numbers beyond 9 digits get a column that carries them.
    const uint16_t q = openQuery("select 5000000000 as big union all select -12");
    ASSERT_NE(q, 0) << describeErrors();
    EXPECT_EQ(plat::FIELDGET(1).asNumber().asDouble(), 5000000000.0) << describeErrors();
    plat::closeArea(q);
}

TEST_F(SqlAgainstServer, QueryAreaServesEveryRowOrAnswersWhyNot) {
    startAndLogin(1);
    call(&zen::ZenExecSQL, {str("create table big (n integer)")});
    EXPECT_EQ(call(&zen::ZenExecSQL, {str("insert into big with recursive c(x) as (select 1 union all "
                                          "select x + 1 from c where x < 150000) select x from c")})
                  .asInt(),
              150000);
    ASSERT_TRUE(errors_.empty()) << describeErrors();
    const uint16_t n = openQuery("select n from big order by n");
    ASSERT_NE(n, 0) << describeErrors();
    // Forward only: walked to its end, every row in its place.
    int64_t rows = 0, misplaced = 0;
    while (!plat::EOF_() && rows <= 150000) {
        ++rows;
        if (plat::FIELDGET(1).asInt() != rows)
            ++misplaced;
        plat::DBSKIP(1);
    }
    EXPECT_EQ(rows, 150000);
    EXPECT_EQ(misplaced, 0);
    EXPECT_TRUE(errors_.empty()) << describeErrors();
    plat::closeArea(n);

    // A query that would change the database is refused before it runs.
    zen::zenSettings().setSQLE.store(1);
    EXPECT_EQ(openQuery("delete from big"), 0);
    EXPECT_THAT(zen::session().lastServerText, HasSubstr("must not change the database"));
    EXPECT_EQ(call(&zen::ZenSelVal, {str("select count(*) from big")}).asInt(), 150000);

    // Past the memory bound of a statement, or its time limit, the open
    // fails with the reason; the session goes on.
    sqlMemoryBytes_ = 1 << 20;
    sqlTimeLimit_ = std::chrono::milliseconds(500);
    startAndLogin(1);
    zen::zenSettings().setSQLE.store(1);
    EXPECT_EQ(openQuery("select n from big"), 0);
    EXPECT_THAT(zen::session().lastServerText, HasSubstr("larger than the 1048576 bytes"));
    EXPECT_EQ(openQuery("with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c"),
              0);
    EXPECT_THAT(zen::session().lastServerText, HasSubstr("time limit of 500 ms"));
    EXPECT_EQ(call(&zen::ZenSelVal, {str("select count(*) from big")}).asInt(), 150000);
    EXPECT_TRUE(errors_.empty()) << describeErrors();
}

// The client's own view of a transaction SQLite ended: the reply says so,
// and the client drops its transaction.
TEST_F(SqlAgainstServer, TransactionEndedByAStatementEndsItForTheClient) {
    startAndLogin(1);
    call(&zen::ZenExecSQL, {str("create table u (k integer primary key)")});
    call(&zen::ZenTrBegin, {plat::Item::integer(0)});
    ASSERT_TRUE(call(&zen::ZenInTrans, {}).asLogical()) << describeErrors();
    EXPECT_EQ(call(&zen::ZenExecSQL, {str("insert into u values (1)")}).asInt(), 1);
    // COMMIT as SQL is refused: the transaction holds.
    EXPECT_TRUE(call(&zen::ZenExecSQL, {str("commit")}).isNil());
    EXPECT_TRUE(call(&zen::ZenInTrans, {}).asLogical());
    EXPECT_TRUE(fileColumn("select k from u").empty());
    errors_.clear();
    // INSERT OR ROLLBACK on a taken key ends it: the client knows.
    EXPECT_TRUE(call(&zen::ZenExecSQL, {str("insert or rollback into u values (1)")}).isNil());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0]->subsystem, "SRV");
    EXPECT_EQ(errors_[0]->subCode, 1400);
    EXPECT_FALSE(call(&zen::ZenInTrans, {}).asLogical());
    EXPECT_EQ(call(&zen::ZenTrState, {}).asInt(), 3);
    EXPECT_TRUE(fileColumn("select k from u").empty());
}

} // namespace

#endif
