// Record and table locks against the scripted server after a scripted
// login and open: the REQ_LOCK and REQ_UNLOCK requests, granted and
// refused locks, the table-locked flag, exclusive tables and a session
// that is not connected.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/common/settings.h"
#include "client/driver/driver.h"
#include "client/driver/locks.h"
#include "client/driver/work_area.h"
#include "client/session/session.h"
#include "platform/dbfuncs.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "tests/client/driver/driver_fixture.h"
#include "tests/client/driver/remote_fixture.h"
#include "tests/client/session/session_fixture.h"

namespace {

using zen::testing::Bytes;
using zen::testing::ScriptedServer;

using drvtest::put16;
using drvtest::put32;

// Open reply of a table with an integer column I and a character column C,
// both transferred, and no orders.
Bytes openReply() {
    Bytes p;
    struct {
        int16_t type;
        uint16_t len;
        const char* name;
    } cols[] = {{zen::kTypeInteger, 5, "I"}, {zen::kTypeCharacter, 4, "C"}};
    for (const auto& c : cols) {
        drvtest::putColumnRecord(p, 0, c.type, c.len, 0, 0, c.name);
    }
    // The count of orders follows the column records, and 0 ends the payload here.
    put16(p, 0);
    return ScriptedServer::replyFrame(zen::REQ_OPEN + 1000, zen::RSP_OK, 2, 2, 5, p, 7);
}

// A row of the two columns: I as a short integer, C not sent.
Bytes rowWithI(int32_t recNo, int16_t value) {
    Bytes b;
    put32(b, static_cast<uint32_t>(recNo));
    put16(b, 2);
    // The size in bytes of the whole row, this field included: 4 + 2 + 4 + 2 + 2 + 2 = 16. A value
    // of another width needs another number here.
    put32(b, 16);
    put16(b, 0);
    put16(b, static_cast<uint16_t>(0x1 | (0xF << 4)));
    put16(b, static_cast<uint16_t>(value));
    return b;
}

// RSP_OK is always set, so status 0 is an exchange that worked and a lock that was refused; a
// failed exchange uses failReply instead. The callers pass resultC 1 when the payload is a row,
// and leave it 0 for an empty payload or a record count.
Bytes lockReply(uint16_t status, const Bytes& payload = {}, uint16_t resultC = 0) {
    return ScriptedServer::replyFrame(zen::REQ_LOCK + 1000, static_cast<uint16_t>(zen::RSP_OK | status), 0, 0, resultC,
                                      payload, 7);
}

// The payload carries a record number in every case, but it counts only with RSP_HAS_RECNO. The
// default reply sends 0 without that status, and the area must stay where it is.
Bytes unlockReply(uint16_t status = 0, int32_t recNo = 0) {
    Bytes p;
    put32(p, static_cast<uint32_t>(recNo));
    return ScriptedServer::replyFrame(zen::REQ_UNLOCK + 1000, static_cast<uint16_t>(zen::RSP_OK | status), 0, 0, 0,
                                      p, 7);
}

class LocksTest : public drvtest::RemoteDriverTest {
protected:
    void SetUp() override {
        RemoteDriverTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        plat::NETERR(false);
    }

    // The areas are closed before the session fixture goes down. The lock settings outlive a test,
    // so they return to 1 and 100, the values that the tests comparing whole requests expect.
    void TearDown() override {
        closeOpenAreas();
        plat::resetWorkAreas();
        plat::clearPending();
        zen::zenSettings().lockTry = 1;
        zen::zenSettings().lockItv = 100;
        LoopbackSession::TearDown();
    }

    // Logs in, opens the table (shared or exclusive) and stands on record 5
    // with I = 11.
    zen::ZenWorkArea* openTable(bool shared = true) {
        // Replies are queued before the call that uses them, in the order in which the requests
        // will arrive: login, open, then the go top that belongs to the open.
        scriptLogin();
        server.reply(openReply());
        server.reply(drvtest::openGoTopReply());
        plat::OpenInfo info;
        info.table = "t";
        info.shared = shared;
        const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
        EXPECT_EQ(n, 1);
        zen::ZenWorkArea* za = zen::asZenArea(plat::areaByNumber(n));
        if (!za) return nullptr;
        // The position and the value are written straight into the area, so no go-to request mixes
        // with the lock requests. The valid mark makes 11 count as a fetched value, which later
        // checks compare with the row a lock returns.
        za->recNo = 5;
        za->phantom = 0;
        za->eof = false;
        za->bof = false;
        za->columns[0].value.integer = 11;
        za->columns[0].state |= zen::kColValid;
        return za;
    }

    // Gives the requests made after the open. The go tops of the open are dropped first, so that
    // the three frames removed next are the right ones. The minimum keeps the erase in range when
    // fewer frames have arrived, and the size check of the test then reports it.
    std::vector<zen::testing::CapturedFrame> sent() {
        std::vector<zen::testing::CapturedFrame> all = drvtest::withoutOpenGoTops(server.requests());
        // The handshake, the login and the open.
        all.erase(all.begin(), all.begin() + std::min<size_t>(3, all.size()));
        return all;
    }

    // Calls the operation directly, because RLOCK and FLOCK give one logical value, while here the
    // status and the granted mark are seen apart. The mark is copied out on failure too, so a
    // caller can preset result to true and see it become false.
    uint16_t lock(zen::ZenWorkArea* za, uint16_t method, plat::Item recId, bool& result) {
        plat::LockInfo info;
        info.method = method;
        info.recId = std::move(recId);
        const uint16_t st = plat::callArea(za, &plat::OpTable::dbLock, &info);
        result = info.result;
        return st;
    }
};

TEST_F(LocksTest, RlockSendsTheLockRequestAndTakesTheReturnedRow) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_NE(za, nullptr);
    server.reply(lockReply(zen::RSP_GRANTED, rowWithI(5, 12), 1));
    EXPECT_TRUE(plat::RLOCK());
    EXPECT_TRUE(errors.seen.empty());
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    // The length has its high byte first, the other fields their low byte first. It counts the
    // whole frame with itself: 4 + 2 + 2 + 2 + 2 + 4 + 4 + 2 + 4 = 26. The offsets used in the
    // other tests follow from this layout: flags at 10, try count at 12, interval at 16, record
    // number at 22.
    const Bytes expected = {
        0, 0, 0, 26,    // length
        11, 0,          // REQ_LOCK
        7, 0,           // session id
        0, 0,           // work area 1
        1, 0,           // lock of the current record
        1, 0, 0, 0,     // try count
        100, 0, 0, 0,   // retry interval (ms)
        0, 0,           //
        5, 0, 0, 0,     // the current record
    };
    EXPECT_EQ(reqs[0].plain, expected);
    // The returned row replaced the value.
    EXPECT_EQ(za->columns[0].value.integer, 12);
    // A granted record lock must not pass for a table lock.
    EXPECT_EQ(za->flags1 & zen::kAreaTableLocked, 0);
}

TEST_F(LocksTest, ChangedRecordIsWrittenBeforeTheLockAndUnlockCarriesChanges) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_NE(za, nullptr);
    // Field numbers count from 1, so this changes columns[0]. Nothing is sent yet; the change
    // waits for the next operation that has to write it.
    ASSERT_EQ(plat::callArea(za, &plat::OpTable::PutValue, uint16_t{1}, plat::Item::integer(20)), plat::kSuccess);
    server.reply(ScriptedServer::okReply(zen::REQ_WRITE_RECORD));
    // The row holds 21 and not the 20 just written, so the check below can tell the server's row
    // from the local change.
    server.reply(lockReply(zen::RSP_GRANTED, rowWithI(5, 21), 1));
    EXPECT_TRUE(plat::RLOCK());
    EXPECT_EQ(za->columns[0].value.integer, 21);
    EXPECT_EQ(za->columns[0].state & zen::kColChanged, 0);
    EXPECT_EQ(za->changedCount, 0);

    // A change made under the lock goes with the unlock, in one message.
    ASSERT_EQ(plat::callArea(za, &plat::OpTable::PutValue, uint16_t{1}, plat::Item::integer(30)), plat::kSuccess);
    // One reply is enough, because the pending change travels inside the unlock request and needs
    // no write request of its own.
    server.reply(unlockReply());
    plat::DBUNLOCK();
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(za->flags1 & zen::kAreaHot, 0);

    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_WRITE_RECORD);
    EXPECT_EQ(reqs[1].code(), zen::REQ_LOCK);
    EXPECT_EQ(reqs[1].plain.size(), 26u);
    EXPECT_EQ(reqs[2].code(), zen::REQ_UNLOCK);
    EXPECT_EQ(reqs[2].u32(12), 1u) << "a row follows the parameters";
    EXPECT_EQ(reqs[2].u32(16), 4u);
    // DBUNLOCK names no record, and record number 0 stands for all locks of the area.
    EXPECT_EQ(reqs[2].u32(22), 0u);
    // The fixed part is 26 bytes, so anything longer is the row with the changed value.
    EXPECT_GT(reqs[2].plain.size(), 26u);
}

TEST_F(LocksTest, ExclusiveTableStillWritesAChangedRecordFirst) {
    zen::ZenWorkArea* za = openTable(false);
    ASSERT_NE(za, nullptr);
    ASSERT_EQ(plat::callArea(za, &plat::OpTable::PutValue, uint16_t{1}, plat::Item::integer(20)), plat::kSuccess);
    // Only the write is answered: the lock itself is granted locally on an exclusive table, but
    // the pending change still has to reach the server.
    server.reply(ScriptedServer::okReply(zen::REQ_WRITE_RECORD));
    EXPECT_TRUE(plat::RLOCK());
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_WRITE_RECORD);
}

TEST_F(LocksTest, TryCountAndIntervalComeFromTheSettings) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_NE(za, nullptr);
    // Two different values, neither of them the default, so that swapped fields or ignored
    // settings would show.
    zen::zenSettings().lockTry = 7;
    zen::zenSettings().lockItv = 2500;
    server.reply(lockReply(zen::RSP_GRANTED));
    EXPECT_TRUE(plat::RLOCK());
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].u32(12), 7u);
    EXPECT_EQ(reqs[0].u32(16), 2500u);
}

TEST_F(LocksTest, RefusedLockIsFalseWithoutAnErrorAndKeepsTheValues) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_NE(za, nullptr);
    // Set by hand, so that the refused answer has something to clear.
    za->flags1 |= zen::kAreaTableLocked;
    // The refused reply carries a row with 12 on purpose: the area must ignore it and keep 11.
    server.reply(lockReply(0, rowWithI(5, 12), 1));
    EXPECT_FALSE(plat::RLOCK());
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(za->columns[0].value.integer, 11);
    // Every lock answer clears the table-locked flag.
    EXPECT_EQ(za->flags1 & zen::kAreaTableLocked, 0);
}

TEST_F(LocksTest, FlockSetsTableLockedAndRecordCountDbunlockReleasesAll) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_NE(za, nullptr);
    Bytes countPlusOne;
    // The server answers a table lock with the record count plus one, so 43 is stored as 42.
    put32(countPlusOne, 43);
    server.reply(lockReply(zen::RSP_GRANTED, countPlusOne));
    EXPECT_TRUE(plat::FLOCK());
    EXPECT_NE(za->flags1 & zen::kAreaTableLocked, 0);
    EXPECT_EQ(za->lastRecCount, 42);

    // With RSP_HAS_RECNO the area takes the number in the reply and moves from record 5 to 9.
    server.reply(unlockReply(zen::RSP_HAS_RECNO, 9));
    plat::DBUNLOCK();
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_EQ(za->flags1 & zen::kAreaTableLocked, 0);
    EXPECT_EQ(za->recNo, 9);

    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_LOCK);
    EXPECT_EQ(reqs[0].u16(10), zen::kLockFlagTable);
    // A table lock still carries the current record number, although the flag alone selects the
    // table.
    EXPECT_EQ(reqs[0].u32(22), 5u);
    // The same layout as a lock request, with code 12 and session 7. Everything after the session
    // is zero: no flags, no row, and record number 0 for releasing all locks.
    const Bytes unlock = {0, 0, 0, 26, 12, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(reqs[1].plain, unlock);
}

TEST_F(LocksTest, UnlockOfOneRecordKeepsTheTableLockedFlag) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_NE(za, nullptr);
    za->flags1 |= zen::kAreaTableLocked;
    server.reply(unlockReply());
    // Naming a record releases that one lock only, so the table-locked flag has to survive, unlike
    // after DBUNLOCK.
    EXPECT_EQ(plat::callArea(za, &plat::OpTable::dbUnlock, plat::Item::integer(3)), plat::kSuccess);
    EXPECT_NE(za->flags1 & zen::kAreaTableLocked, 0);
    EXPECT_EQ(za->recNo, 5) << "no RSP_HAS_RECNO: the position stays";
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code(), zen::REQ_UNLOCK);
    EXPECT_EQ(reqs[0].u32(22), 3u);
}

// The request flags and the record number by method, position and record.
struct FlagCase {
    const char* name;
    uint16_t method;
    // The test turns 0 into NIL, so a case cannot pass an explicit record 0.
    int32_t recId; // 0: NIL
    bool phantom;
    uint16_t flags;
    uint32_t number;
};

class LockFlags : public LocksTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(LockFlags, RequestCarriesFlagsAndNumber) {
    const FlagCase& c = GetParam();
    zen::ZenWorkArea* za = openTable();
    ASSERT_NE(za, nullptr);
    // Only the phantom mark changes; the record number stays 5, which is why the phantom cases
    // still expect 5 in the request.
    za->phantom = c.phantom ? 1 : 0;
    // The phantom record's reply says that no row follows; a real
    // record's reply carries none.
    server.reply(lockReply(zen::RSP_GRANTED | (c.phantom ? zen::RSP_ANSWER : 0)));
    bool result = false;
    EXPECT_EQ(lock(za, c.method, c.recId ? plat::Item::integer(c.recId) : plat::Item(), result), plat::kSuccess);
    EXPECT_TRUE(result);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].u16(10), c.flags);
    EXPECT_EQ(reqs[0].u32(22), c.number);
}

// The method gives the base flag: 0x1 for the current record, 0x4 for the table, 0x2 for one more
// record. An additional record equal to the current number 5 adds 0x10. The phantom adds 0x8 only
// when the lock concerns the current position or the table: number 5 on the phantom gives 0x2 +
// 0x10 + 0x8 = 0x1A, while number 8 from the phantom stays 0x2.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockFlags,
    ::testing::Values(FlagCase{"Record", plat::kLockRecord, 0, false, 0x1, 5},
                      FlagCase{"RecordIgnoresItsId", plat::kLockRecord, 8, false, 0x1, 5},
                      FlagCase{"RecordOnPhantom", plat::kLockRecord, 0, true, 0x1 | 0x8, 5},
                      FlagCase{"Table", plat::kLockFile, 0, false, 0x4, 5},
                      FlagCase{"TableOnPhantom", plat::kLockFile, 0, true, 0x4 | 0x8, 5},
                      FlagCase{"OtherRecord", plat::kLockRecordAdd, 8, false, 0x2, 8},
                      FlagCase{"OtherRecordFromPhantom", plat::kLockRecordAdd, 8, true, 0x2, 8},
                      FlagCase{"CurrentRecord", plat::kLockRecordAdd, 5, false, 0x2 | 0x10, 5},
                      FlagCase{"CurrentPhantom", plat::kLockRecordAdd, 5, true, 0x2 | 0x10 | 0x8, 5},
                      FlagCase{"NilIdIsRecordZero", plat::kLockRecordAdd, 0, false, 0x2, 0}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

TEST_F(LocksTest, LockOfAnotherRecordLeavesTheCurrentValues) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_NE(za, nullptr);
    server.reply(lockReply(zen::RSP_GRANTED, rowWithI(8, 12), 1));
    bool result = false;
    EXPECT_EQ(lock(za, plat::kLockRecordAdd, plat::Item::integer(8), result), plat::kSuccess);
    EXPECT_TRUE(result);
    EXPECT_EQ(za->columns[0].value.integer, 11);

    // The same method on the current record takes the row.
    server.reply(lockReply(zen::RSP_GRANTED, rowWithI(5, 13), 1));
    EXPECT_EQ(lock(za, plat::kLockRecordAdd, plat::Item::integer(5), result), plat::kSuccess);
    EXPECT_TRUE(result);
    EXPECT_EQ(za->columns[0].value.integer, 13);
}

TEST_F(LocksTest, ExclusiveTableGrantsEveryLockWithoutARequest) {
    zen::ZenWorkArea* za = openTable(false);
    ASSERT_NE(za, nullptr);
    // No lock reply is queued in this test; the empty request list at the end shows that both
    // locks were decided locally.
    EXPECT_TRUE(plat::RLOCK());
    EXPECT_TRUE(plat::FLOCK());
    plat::DBUNLOCK();
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(za->flags1 & zen::kAreaTableLocked, 0);
}

TEST_F(LocksTest, NotConnectedFailsQuietlyAndSendsNothing) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_NE(za, nullptr);
    const plat::AreaHold hold(za);
    zen::session().connected = false;
    EXPECT_FALSE(plat::RLOCK());
    EXPECT_FALSE(plat::FLOCK());
    // Preset to true, so the false below can only come from the call.
    bool result = true;
    EXPECT_NE(lock(za, plat::kLockRecord, plat::Item(), result), plat::kSuccess);
    EXPECT_FALSE(result);
    EXPECT_NE(plat::callArea(za, &plat::OpTable::dbUnlock, plat::Item()), plat::kSuccess);
    // Put back before the teardown, which closes the areas.
    zen::session().connected = true;
    EXPECT_TRUE(errors.seen.empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(za->columns[0].value.integer, 11);
}

TEST_F(LocksTest, FailedExchangeRaisesAndAnswersTheFailure) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_NE(za, nullptr);
    // Unlike a refused lock, a failed exchange raises an error and returns a failure status, and
    // the granted mark is false as well.
    server.reply(ScriptedServer::failReply(zen::REQ_LOCK, "lock table full"));
    bool result = true;
    EXPECT_NE(lock(za, plat::kLockRecord, plat::Item(), result), plat::kSuccess);
    EXPECT_FALSE(result);
    ASSERT_EQ(errors.seen.size(), 1u);
    EXPECT_EQ(za->columns[0].value.integer, 11);

    server.reply(ScriptedServer::failReply(zen::REQ_UNLOCK, "no"));
    // Set by hand: only a successful unlock may clear it, because after a failed one the server
    // may still hold the table lock.
    za->flags1 |= zen::kAreaTableLocked;
    EXPECT_NE(plat::callArea(za, &plat::OpTable::dbUnlock, plat::Item()), plat::kSuccess);
    EXPECT_EQ(errors.seen.size(), 2u);
    EXPECT_NE(za->flags1 & zen::kAreaTableLocked, 0) << "a failed unlock releases nothing";
}

TEST_F(LocksTest, RawLockMapsActionsOntoLockAndUnlock) {
    zen::ZenWorkArea* za = openTable();
    ASSERT_NE(za, nullptr);
    // The raw operation reports through its status alone: 0 when the lock is granted, 1 when it is
    // refused, with no error raised for a refusal.
    server.reply(lockReply(zen::RSP_GRANTED));
    EXPECT_EQ(plat::callArea(za, &plat::OpTable::dbRawLock, uint16_t{zen::kRawLockRecord}, uint32_t{8}), 0);
    EXPECT_EQ(za->columns[0].value.integer, 11) << "another record's lock leaves the current values";
    // The current record given: the current-record flag, and its row comes back.
    server.reply(lockReply(zen::RSP_GRANTED, rowWithI(5, 13), 1));
    EXPECT_EQ(plat::callArea(za, &plat::OpTable::dbRawLock, uint16_t{zen::kRawLockRecord}, uint32_t{5}), 0);
    EXPECT_EQ(za->columns[0].value.integer, 13);
    server.reply(lockReply(0));
    EXPECT_EQ(plat::callArea(za, &plat::OpTable::dbRawLock, uint16_t{zen::kRawLockRecord}, uint32_t{9}), 1);
    server.reply(lockReply(0));
    EXPECT_EQ(plat::callArea(za, &plat::OpTable::dbRawLock, uint16_t{zen::kRawLockTable}, uint32_t{0}), 1);
    EXPECT_EQ(za->flags1 & zen::kAreaTableLocked, 0);
    server.reply(unlockReply());
    EXPECT_EQ(plat::callArea(za, &plat::OpTable::dbRawLock, uint16_t{zen::kRawUnlockRecord}, uint32_t{8}), 0);
    server.reply(unlockReply());
    // Unlocking the table sends record number 0, the same request as releasing everything.
    EXPECT_EQ(plat::callArea(za, &plat::OpTable::dbRawLock, uint16_t{zen::kRawUnlockTable}, uint32_t{0}), 0);
    // Header and append locks are the platform's own: nothing is sent.
    EXPECT_EQ(plat::callArea(za, &plat::OpTable::dbRawLock, uint16_t{5}, uint32_t{0}), plat::kSuccess);
    EXPECT_TRUE(errors.seen.empty());

    const auto reqs = sent();
    // Three record locks, one table lock and two unlocks; action 5 adds nothing.
    ASSERT_EQ(reqs.size(), 6u);
    // The given record is locked as one more record (method 2).
    const Bytes lockOf8 = {
        0, 0, 0, 26,  // length
        11, 0,        // REQ_LOCK
        7, 0,         // session id
        0, 0,         // work area 1
        0x02, 0,      // requestFlags: one more record, not the current one
        1, 0, 0, 0,   // paramA: try count
        100, 0, 0, 0, // paramB: retry interval
        0, 0,         //
        8, 0, 0, 0,   // the record given
    };
    EXPECT_EQ(reqs[0].plain, lockOf8);
    // Record 5 was given by number, yet it is the current one, so the request says so and the
    // returned 13 is taken. Records 8 and 9 go without that flag.
    EXPECT_EQ(reqs[1].u16(10), zen::kLockFlagAddRecord | zen::kLockFlagIsCurrent);
    EXPECT_EQ(reqs[1].u32(22), 5u);
    EXPECT_EQ(reqs[2].u16(10), zen::kLockFlagAddRecord);
    EXPECT_EQ(reqs[2].u32(22), 9u);
    EXPECT_EQ(reqs[3].u16(10), zen::kLockFlagTable);
    EXPECT_EQ(reqs[4].code(), zen::REQ_UNLOCK);
    EXPECT_EQ(reqs[4].u32(22), 8u);
    EXPECT_EQ(reqs[5].code(), zen::REQ_UNLOCK);
    EXPECT_EQ(reqs[5].u32(22), 0u);
}

} // namespace
