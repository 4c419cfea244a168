// The transaction requests of the local server between two raw sessions on
// a database file: what one session changes inside its transaction is its
// own until it commits (the other reads the committed rows and cannot
// write meanwhile), a rollback leaves the file as it was, a commit is in
// the file, a session that ends inside its transaction has it rolled
// back, and the automatic mode keeps a transaction open.
#include "transaction_fixture.h"

namespace {

using rawclient::Bytes;
using rawclient::getU16;
using trxtest::frame;
using trxtest::kStatus;

class DevserverTransactions : public trxtest::TwoSessionTest {};

TEST_F(DevserverTransactions, ChangesInsideATransactionAreTheSessionsOwnUntilCommitted) {
    rawclient::Client a, b;
    openRv(a);
    openRv(b);
    ASSERT_FALSE(HasFatalFailure());
    // Taken after both sessions have logged in and opened the table, so that only the transaction
    // lies between the two snapshots compared.
    const std::string before = fileBytes();
    const std::string original = zewInFile(2);

    ASSERT_EQ(trx(a, zen::REQ_TRX_BEGIN), 0);
    EXPECT_TRUE(write(a, 2, "INSIDE"));
    EXPECT_EQ(zew(a, 2), "INSIDE") << "the session reads its own change";
    EXPECT_EQ(zew(b, 2), original) << "the other session reads the committed row";
    // Record 3 is not the one the first session changed, so the refusal concerns the whole file
    // and not a single row.
    EXPECT_FALSE(write(b, 3, "OTHER")) << "the other session cannot write meanwhile";
    std::string why;
    EXPECT_EQ(trx(b, zen::REQ_TRX_BEGIN, &why), 1) << "nor begin a transaction of its own";
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(zewInFile(2), original);

    ASSERT_EQ(trx(a, zen::REQ_TRX_ROLLBACK), 0);
    EXPECT_EQ(zew(a, 2), original);
    EXPECT_EQ(fileBytes(), before) << "a rollback leaves the file as it was";

    ASSERT_EQ(trx(a, zen::REQ_TRX_BEGIN), 0);
    EXPECT_TRUE(write(a, 2, "KEPT"));
    ASSERT_EQ(trx(a, zen::REQ_TRX_COMMIT), 0);
    EXPECT_EQ(zew(b, 2), "KEPT");
    EXPECT_EQ(zewInFile(2), "KEPT");
    EXPECT_TRUE(write(b, 3, "OTHER")) << "the other session writes again after the commit";
    EXPECT_EQ(zewInFile(3), "OTHER");
}

TEST_F(DevserverTransactions, RefusalsAndTheEndOfASessionInsideATransaction) {
    rawclient::Client b;
    openRv(b);
    ASSERT_FALSE(HasFatalFailure());
    std::string why;
    EXPECT_EQ(trx(b, zen::REQ_TRX_COMMIT, &why), 1);
    EXPECT_EQ(why, "No transaction is open");
    EXPECT_EQ(trx(b, zen::REQ_TRX_ROLLBACK, &why), 1);
    ASSERT_EQ(trx(b, zen::REQ_TRX_BEGIN), 0);
    EXPECT_EQ(trx(b, zen::REQ_TRX_BEGIN, &why), 1);
    EXPECT_EQ(why, "A transaction is open already");
    // This commit succeeds, which shows that the refused second begin left the first transaction
    // open.
    ASSERT_EQ(trx(b, zen::REQ_TRX_COMMIT), 0);

    {
        rawclient::Client a;
        openRv(a);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(trx(a, zen::REQ_TRX_BEGIN), 0);
        EXPECT_TRUE(write(a, 4, "LOST"));
    } // the connection ends inside the transaction
    bool written = false;
    // The server may notice the closed connection only after a delay, so the write is retried up
    // to 100 times with 20 ms pauses, about two seconds in all.
    for (int i = 0; i < 100 && !written; ++i) {
        written = write(b, 4, "AFTER");
        if (!written)
            plat::os::sleepMs(20);
    }
    EXPECT_TRUE(written) << "the ended session's transaction no longer holds the file";
    EXPECT_EQ(zewInFile(4), "AFTER");
}

TEST_F(DevserverTransactions, TheAutomaticModeKeepsATransactionOpen) {
    rawclient::Client a, b;
    openRv(a);
    openRv(b);
    ASSERT_FALSE(HasFatalFailure());
    // Flag 1 turns the automatic mode on, and flag 0 below turns it off.
    Bytes r = exchange(a, frame(zen::REQ_TRX_MODE, a.sessionId(), {}, 0, 0, 1));
    EXPECT_EQ(getU16(r, kStatus), zen::RSP_OK);
    ASSERT_EQ(trx(a, zen::REQ_TRX_BEGIN), 0);
    EXPECT_TRUE(write(a, 1, "FIRST"));
    ASSERT_EQ(trx(a, zen::REQ_TRX_COMMIT), 0);
    EXPECT_EQ(zewInFile(1), "FIRST");
    EXPECT_FALSE(write(b, 1, "B")) << "the next transaction is open";
    // In this mode a begin on an open transaction returns 0, where the test above gets 1 and a
    // refusal text.
    EXPECT_EQ(trx(a, zen::REQ_TRX_BEGIN), 0) << "the client's begin finds it";
    // The mode goes off before the rollback. Otherwise the end of this transaction could open the
    // next one, and the other session's write below would be refused.
    r = exchange(a, frame(zen::REQ_TRX_MODE, a.sessionId(), {}, 0, 0, 0));
    ASSERT_EQ(trx(a, zen::REQ_TRX_ROLLBACK), 0);
    EXPECT_TRUE(write(b, 1, "B"));
}

TEST_F(DevserverTransactions, AnInMemoryDatabaseRefusesTransactions) {
    // Replaces the server that SetUp started on the file. zewInFile is of no use in this test,
    // because it reads trx.db and not the database served here.
    start(devsrv::kInMemoryDatabase);
    rawclient::Client c;
    openRv(c);
    ASSERT_FALSE(HasFatalFailure());
    std::string why;
    EXPECT_EQ(trx(c, zen::REQ_TRX_BEGIN, &why), 1);
    EXPECT_EQ(why, "transactions need a database file");
    // Only transactions are refused: a plain write still works.
    EXPECT_TRUE(write(c, 1, "X"));
}

} // namespace
