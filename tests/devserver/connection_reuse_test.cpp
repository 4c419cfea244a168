// The connections of ended sessions, kept by the store for the next
// session: what the next session finds on one is what a new connection
// would show it. Nothing client SQL left behind (a TEMP table), no
// transaction of a session that was cut, and no old view of the file: a
// row another program changed between the two sessions is read as it is
// now. The file is changed by a connection of the test's own, as another
// program on the machine would.
#include <sqlite3.h>

#include "transaction_fixture.h"

namespace {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using trxtest::kStatus;

constexpr uint64_t kFailSafeMs = 20000;

class ConnectionReuse : public trxtest::TwoSessionTest {
protected:
    // Waits (fail-safe) until every session has ended on the server, its
    // connection given back.
    bool sessionsEnded() {
        const uint64_t until = plat::os::tickMs() + kFailSafeMs;
        while (server_->connectionCount() != 0) {
            if (plat::os::tickMs() > until)
                return false;
            plat::os::sleepMs(5);
        }
        return true;
    }
    void login(rawclient::Client& c) {
        auto reply = c.connectAndHandshake(server_->port(), rawclient::handshakeOf(devtest::kSampleUser, "s3cret", "app"));
        ASSERT_TRUE(reply.has_value());
        reply = c.exchange(c.loginRequest(devtest::kSampleUser, "s3cret", "DS"));
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(rawclient::getU32(*reply, trxtest::kResultA), 0u);
    }
    void logout(rawclient::Client& c) { exchange(c, rawclient::request(zen::REQ_LOGOUT, c.sessionId())); }
    Bytes sql(rawclient::Client& c, const std::string& text) {
        return exchange(c, rawclient::request(zen::REQ_EXEC_SQL, c.sessionId(), rawclient::statementPayload(text)));
    }
    // Runs sql on a connection of the test's own to the file.
    void changeFile(const std::string& text) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(db, int(kFailSafeMs));
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }
};

TEST_F(ConnectionReuse, WhatClientSqlLeftStaysWithItsSession) {
    {
        rawclient::Client a;
        openRv(a);
        Bytes r = sql(a, "create temp table mine (a integer)");
        ASSERT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
        r = sql(a, "insert into mine values (1)");
        ASSERT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
        logout(a);
    }
    ASSERT_TRUE(sessionsEnded());
    // Its connection was closed rather than kept.
    EXPECT_EQ(server_->store().idleSessionConnections(), 0u);
    rawclient::Client b;
    openRv(b);
    Bytes r = sql(b, "insert into mine values (2)");
    EXPECT_EQ(getU16(r, kStatus) & zen::RSP_OK, 0);
    EXPECT_NE(getText(r, 22).find("no such table"), std::string::npos) << getText(r, 22);
    r = sql(b, "create temp table mine (a integer)");
    EXPECT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK) << getText(r, 22);
}

TEST_F(ConnectionReuse, KeptConnectionReadsWhatAnotherProgramCommitted) {
    {
        rawclient::Client a;
        openRv(a);
        ASSERT_EQ(zew(a, 2), "FV/2026/12/0002");
        logout(a);
    }
    ASSERT_TRUE(sessionsEnded());
    ASSERT_EQ(server_->store().idleSessionConnections(), 1u);
    changeFile("UPDATE t_rv SET c_NR_ZEW = 'CHANGED' WHERE recno = 2;");
    rawclient::Client b;
    openRv(b);
    EXPECT_EQ(server_->store().idleSessionConnections(), 0u); // b took it
    EXPECT_EQ(zew(b, 2), "CHANGED");
    // And what b writes reaches the file.
    EXPECT_TRUE(write(b, 2, "BY-B"));
    EXPECT_EQ(zewInFile(2), "BY-B");
}

TEST_F(ConnectionReuse, SessionCutInsideItsTransactionLeavesNothingOpen) {
    {
        rawclient::Client a;
        openRv(a);
        ASSERT_EQ(trx(a, zen::REQ_TRX_BEGIN), 0);
        ASSERT_TRUE(write(a, 2, "UNCOMMITTED"));
        // Cut: the connection closes with the transaction open.
    }
    ASSERT_TRUE(sessionsEnded());
    ASSERT_EQ(server_->store().idleSessionConnections(), 1u);
    // Its first request finds no transaction open on the connection.
    rawclient::Client b;
    login(b);
    std::string text;
    EXPECT_EQ(trx(b, zen::REQ_TRX_BEGIN, &text), 0) << text;
    Bytes r = exchange(b, trxtest::frame(zen::REQ_OPEN, b.sessionId(), devtest::openPayload("", "rv"), 10, 20,
                                         trxtest::kShared));
    ASSERT_EQ(getU16(r, kStatus) & zen::RSP_OK, zen::RSP_OK);
    EXPECT_EQ(zew(b, 2), "FV/2026/12/0002");
    EXPECT_TRUE(write(b, 2, "BY-B"));
    EXPECT_EQ(trx(b, zen::REQ_TRX_COMMIT, &text), 0) << text;
    EXPECT_EQ(zewInFile(2), "BY-B");
    // Another program writes at once: no lock is held.
    changeFile("UPDATE t_rv SET c_NR_ZEW = 'OTHER' WHERE recno = 3;");
    EXPECT_EQ(zew(b, 3), "OTHER");
}

} // namespace
