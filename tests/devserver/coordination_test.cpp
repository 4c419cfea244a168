// Semaphores, sequences, the lock lists and the sessions, shared by every
// session of one server: two and three raw connections coordinate through
// it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devserver/server.h"
#include "raw_client.h"
#include "sample_server.h"

namespace {

using rawclient::Bytes;
using rawclient::getText;
using rawclient::getU16;
using rawclient::i32;
using rawclient::getU32;
using rawclient::operator+;
using rawclient::text;

// Raw clients log in to one server, ask it for semaphores, sequence places, locks and session
// ends, and check what the other clients then see. The tests run on one thread, so a request the
// server holds back must be sent without waiting for its reply. loginNumber comes first for a
// client, because the other helpers put its sessionId into their requests, and openRv must open a
// work area before a lock names it. Replies are read at fixed places: status at byte 10, results
// at 12 and 16, payload from 22.
class DevserverCoordination : public devtest::SampleServerTest {
protected:
    // Logs in and answers the session number of the login reply.
    int32_t loginNumber(rawclient::Client& c) {
        auto reply = c.connectAndHandshake(server_->port(), rawclient::handshakeOf(devtest::kSampleUser, "s3cret", "app"));
        EXPECT_TRUE(reply.has_value());
        reply = c.exchange(c.loginRequest(devtest::kSampleUser, "s3cret", "DS"));
        EXPECT_TRUE(reply.has_value());
        // A login without a reply gives 0 and is already recorded as a failure, so the empty
        // optional is not read.
        return reply ? int32_t(getU32(*reply, zen::kLoginReplyOffSessionNumber)) : 0;
    }
    // The answer is the result at byte 16. As used here, 11 locks and waits, 21 tries without
    // waiting, 12 frees, 13 answers the holder's session number or 0, 15 frees all the session
    // holds, and 16 answers 1 while it is held. Calling this with 11 while another client of the
    // test is the holder would block the thread that has to free it.
    uint32_t semaphore(rawclient::Client& c, uint32_t op, const std::string& name) {
        return getU32(exchange(c, rawclient::request(zen::REQ_SEMAPHORE, c.sessionId(), text(name), op)), 16);
    }
    // Operation 1 enters the sequence; the answer is the number of the place, or 0 at once when
    // none is free.
    uint32_t enter(rawclient::Client& c, const std::string& name, uint32_t places) {
        return getU32(exchange(c, rawclient::request(zen::REQ_SEQUENCE, c.sessionId(), text(name), 1, places)), 16);
    }
    // Areas count from 0 in requests but from 1 in the lock lists, so area 0 comes back as 1. A
    // failed ASSERT leaves this helper, not the test that called it.
    void openRv(rawclient::Client& c, int16_t area) {
        Bytes r = exchange(c, rawclient::request(zen::REQ_OPEN, c.sessionId(), devtest::openPayload("", "rv"), 10, 0,
                                                 20, area));
        ASSERT_EQ(getU16(r, 10) & zen::RSP_OK, zen::RSP_OK);
    }
    // Four bytes a number follow the 22-byte header: two sessions make 22 + 8 = 30 bytes.
    std::vector<int32_t> numbersOf(const Bytes& r) {
        std::vector<int32_t> out;
        const int32_t n = int32_t(getU32(r, 12));
        EXPECT_EQ(r.size(), 22u + 4u * size_t(n));
        for (int32_t i = 0; i < n; ++i)
            out.push_back(int32_t(getU32(r, 22 + 4 * size_t(i))));
        return out;
    }
};

TEST_F(DevserverCoordination, ASemaphoreHasOneHolderAtATime) {
    rawclient::Client a, b;
    const int32_t aNumber = loginNumber(a);
    loginNumber(b);
    EXPECT_EQ(semaphore(a, 11, "PRINTER"), 1u);
    EXPECT_EQ(semaphore(a, 11, "PRINTER"), 1u) << "its holder may lock it again";
    EXPECT_EQ(semaphore(b, 21, "PRINTER"), 0u);
    EXPECT_EQ(semaphore(b, 16, "PRINTER"), 1u);
    EXPECT_EQ(int32_t(semaphore(b, 13, "PRINTER")), aNumber);
    EXPECT_EQ(semaphore(b, 12, "PRINTER"), 0u) << "only the holder frees it";
    EXPECT_EQ(semaphore(b, 13, "FREE ONE"), 0u);

    // Operation 14 answers a count at byte 16 and a 64-byte entry for the one semaphore, the name
    // at its start, so this goes through exchange and not through the helper, which would drop the
    // payload.
    Bytes list = exchange(b, rawclient::request(zen::REQ_SEMAPHORE, b.sessionId(), {}, 14));
    ASSERT_EQ(getU32(list, 16), 1u);
    ASSERT_EQ(list.size(), 22u + 64u);
    EXPECT_EQ(getText(list, 22), "PRINTER");

    // b waits for it; a's free lets b have it.
    ASSERT_TRUE(b.send(rawclient::request(zen::REQ_SEMAPHORE, b.sessionId(), text("PRINTER"), 11)));
    // The lock went out with send alone, as exchange would keep this thread from ever reaching a's
    // free. Silence for 200 ms shows that the server neither grants nor refuses yet.
    EXPECT_FALSE(b.readableWithin(200)) << "b waits while a holds it";
    // One free is enough although a locked twice above: locking again by the holder is not
    // counted.
    EXPECT_EQ(semaphore(a, 12, "PRINTER"), 1u);
    // The held-back grant is the next reply on b's connection, so it has to be taken before b asks
    // anything else.
    auto granted = b.receive();
    ASSERT_TRUE(granted.has_value());
    EXPECT_EQ(getU32(*granted, 16), 1u);
    EXPECT_EQ(semaphore(a, 21, "PRINTER"), 0u);

    // Free all, then a session's end frees what it held.
    EXPECT_EQ(semaphore(b, 15, ""), 1u);
    // a must hold the semaphore again here, or the close below would have nothing to free.
    EXPECT_EQ(semaphore(a, 21, "PRINTER"), 1u);
    a = rawclient::Client(); // a's connection closes without a logout
    // The ended session's thread frees it on its own time: asked again until
    // it is free, with a generous fail-safe.
    bool freed = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!freed && std::chrono::steady_clock::now() < giveUp) {
        // Operation 21 answers 0 at once while the semaphore is held, so the loop can reach its
        // time limit; 11 would wait inside the call. The ask that succeeds also makes b the
        // holder.
        freed = semaphore(b, 21, "PRINTER") == 1u;
        if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(freed);
}

TEST_F(DevserverCoordination, ASequencePlaceIsNeverGrantedTwice) {
    rawclient::Client a, b, c;
    loginNumber(a);
    loginNumber(b);
    loginNumber(c);
    const uint32_t pa = enter(a, "BATCH", 2);
    const uint32_t pb = enter(b, "BATCH", 2);
    EXPECT_NE(pa, 0u);
    EXPECT_NE(pb, 0u);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(enter(c, "BATCH", 2), 0u) << "both places taken";
    EXPECT_EQ(enter(b, "BATCH", 2), pb) << "entering again keeps the place";
    // Operation 2 leaves without naming the sequence. Its reply is not looked at; c's entry on the
    // next line shows the effect.
    exchange(a, rawclient::request(zen::REQ_SEQUENCE, a.sessionId(), {}, 2));
    EXPECT_EQ(enter(c, "BATCH", 2), pa) << "the place a left";
    // a left above, so it has no place to be given back, and b and c hold the places between them.
    EXPECT_EQ(enter(a, "BATCH", 0), 0u) << "a count of 0 is one place";
    // Places are counted for each name apart, so BATCH being full does not matter here.
    EXPECT_EQ(enter(a, "OTHER", 1), 1u);
}

TEST_F(DevserverCoordination, ASequencePlaceIsReleasedWhenItsSessionEnds) {
    rawclient::Client b, c;
    loginNumber(b);
    loginNumber(c);
    // Declared outside the block so that the number outlives a and can be compared with the one b
    // gets.
    uint32_t held = 0;
    {
        rawclient::Client a;
        loginNumber(a);
        held = enter(a, "NIGHT", 1);
        ASSERT_NE(held, 0u);
        EXPECT_EQ(enter(b, "NIGHT", 1), 0u) << "the one place is taken";
    } // a's connection closes without leaving the sequence
    // The ended session's thread leaves the place on its own time.
    uint32_t got = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got == 0 && std::chrono::steady_clock::now() < giveUp) {
        // A refused entry leaves nothing waiting at the server, so b can simply ask again until
        // the number is not 0.
        got = enter(b, "NIGHT", 1);
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(got, held) << "another session gets the place";
    // b holds the single place by now; a second grant to c would mean it was released twice.
    EXPECT_EQ(enter(c, "NIGHT", 1), 0u);
}

// The record-lock list leaves the table lock out; the list of all locks
// has it as record 0. Two work areas of one session locking one record
// hold it each: both are listed, and the record stays locked against the
// others until both have unlocked it.
TEST_F(DevserverCoordination, TheLockListsAndALockHolderPerWorkArea) {
    rawclient::Client a, b;
    loginNumber(a);
    loginNumber(b);
    openRv(a, 0);
    openRv(a, 1);
    openRv(b, 3);
    // The answer is the granted bit alone, so a refused lock is a plain false that a test can
    // expect. The flag 0x0004 with record 0 asks for the table lock.
    auto lock = [&](rawclient::Client& c, int16_t area, int32_t recno, uint16_t flags = 0) {
        Bytes r = exchange(c, rawclient::flaggedRequest(zen::REQ_LOCK, c.sessionId(), i32(recno), 1, 0, 0, area, flags));
        return (getU16(r, 10) & zen::RSP_GRANTED) != 0;
    };
    auto unlock = [&](rawclient::Client& c, int16_t area, int32_t recno) {
        exchange(c, rawclient::request(zen::REQ_UNLOCK, c.sessionId(), i32(recno), 0, 0, 0, area));
    };
    // Each entry takes 8 bytes: the record at 0, the session at 4, which is skipped here, and the
    // work area at 6.
    auto all = [&](rawclient::Client& c, int16_t area) {
        std::vector<std::pair<int32_t, uint16_t>> out; // record, work area
        Bytes r = exchange(c, rawclient::request(zen::REQ_LOCK_LIST_ALL, c.sessionId(), {}, 0, 0, 0, area));
        const uint32_t n = getU32(r, 12);
        EXPECT_EQ(r.size(), 22u + 8u * n);
        // Entry i ends at byte 30 + 8 * i, so the second needs 38 bytes. The size check above does
        // not stop the test, and this bound keeps a short reply from being read past its end.
        for (uint32_t i = 0; i < n && r.size() >= 30 + 8 * i; ++i)
            out.emplace_back(int32_t(getU32(r, 22 + 8 * i)), getU16(r, 28 + 8 * i));
        return out;
    };
    using Held = std::vector<std::pair<int32_t, uint16_t>>;

    ASSERT_TRUE(lock(a, 0, 0, 0x0004)) << "a table lock";
    EXPECT_EQ(numbersOf(exchange(b, rawclient::request(zen::REQ_LOCK_LIST, b.sessionId(), {}, 0, 0, 0, 3))),
              std::vector<int32_t>{});
    EXPECT_EQ(all(b, 3), (Held{{0, 1}}));
    unlock(a, 0, 0);
    EXPECT_EQ(all(b, 3), Held{});

    ASSERT_TRUE(lock(a, 0, 2));
    ASSERT_TRUE(lock(a, 1, 2)) << "the session's second area";
    // The vectors are compared in order, so the area that locked first must also be listed first.
    EXPECT_EQ(all(b, 3), (Held{{2, 1}, {2, 2}}));
    unlock(a, 0, 2);
    EXPECT_EQ(all(b, 3), (Held{{2, 2}}));
    EXPECT_FALSE(lock(b, 3, 2)) << "the second area still holds the record";
    unlock(a, 1, 2);
    EXPECT_TRUE(lock(b, 3, 2));
}

TEST_F(DevserverCoordination, OneSessionsRecordLockIsInTheOthersLists) {
    rawclient::Client a, b;
    const int32_t aNumber = loginNumber(a);
    loginNumber(b);
    openRv(a, 0);
    openRv(b, 3);
    Bytes lock = rawclient::request(zen::REQ_LOCK, a.sessionId(), i32(2), 1, 0, 0, 0);
    exchange(a, lock);

    // b asks through its own area 3 and still sees a's lock, since the list covers the table and
    // not the asking area.
    EXPECT_EQ(numbersOf(exchange(b, rawclient::request(zen::REQ_LOCK_LIST, b.sessionId(), {}, 0, 0, 0, 3))),
              std::vector<int32_t>{2});
    Bytes all = exchange(b, rawclient::request(zen::REQ_LOCK_LIST_ALL, b.sessionId(), {}, 0, 0, 0, 3));
    ASSERT_EQ(getU32(all, 12), 1u);
    ASSERT_EQ(all.size(), 22u + 8u);
    EXPECT_EQ(getU32(all, 22), 2u);
    EXPECT_EQ(getU16(all, 26), uint16_t(a.sessionId()));
    EXPECT_EQ(getU16(all, 28), 1u) << "a's work area 1";

    Bytes info = exchange(b, rawclient::request(zen::REQ_LOCK_INFO, b.sessionId(), i32(2), 1, 0, 0, 3));
    EXPECT_EQ(getU32(info, 12), 1u);
    EXPECT_EQ(int32_t(getU32(info, 16)), aNumber);
    EXPECT_EQ(getU16(info, 22), 1u);
    // The 8 characters from byte 26 and their NUL end at byte 34, which puts the user name at 35.
    EXPECT_EQ(getText(info, 26).size(), 8u);
    EXPECT_EQ(getText(info, 35), devtest::kSampleUser);
    EXPECT_EQ(getU32(exchange(b, rawclient::request(zen::REQ_LOCK_INFO, b.sessionId(), i32(3), 1, 0, 0, 3)), 12),
              0u);
    EXPECT_EQ(getU32(exchange(a, rawclient::request(zen::REQ_LOCK_INFO, a.sessionId(), {}, 0, 0, 0, 0)), 12), 0u)
        << "its own locks hold no session back";
    // Without a record the question covers the whole table: the same lock counts for b but not for
    // a, its holder.
    EXPECT_EQ(getU32(exchange(b, rawclient::request(zen::REQ_LOCK_INFO, b.sessionId(), {}, 0, 0, 0, 3)), 12), 1u);
    Bytes global = exchange(b, rawclient::request(zen::REQ_LM_TABLE_GLOBAL, b.sessionId(), {}, 0, 0, 0, 3));
    EXPECT_EQ(getU16(global, 22), 1u);
    // A work area that is not open gets a failure.
    EXPECT_EQ(getU16(exchange(b, rawclient::request(zen::REQ_LOCK_LIST, b.sessionId(), {}, 0, 0, 0, 9)), 10) &
                  zen::RSP_OK,
              0);
}

TEST_F(DevserverCoordination, ASessionEndedByAnother) {
    rawclient::Client a, b;
    const int32_t aNumber = loginNumber(a);
    // a has to log in before b: the session list and the lookup by user below both expect a first.
    const int32_t bNumber = loginNumber(b);
    openRv(a, 0);
    exchange(a, rawclient::request(zen::REQ_LOCK, a.sessionId(), i32(1), 1, 0, 0, 0));
    openRv(b, 0);

    EXPECT_EQ(numbersOf(exchange(b, rawclient::request(zen::REQ_SESSION_LIST, b.sessionId()))),
              (std::vector<int32_t>{aNumber, bNumber}));
    Bytes byUser = exchange(b, rawclient::request(zen::REQ_SESSION_NUMBER, b.sessionId(),
                                                  text(devtest::kSampleUser), 0, 0));
    EXPECT_EQ(getU32(byUser, 12), 0u);
    EXPECT_EQ(int32_t(getU32(byUser, 16)), aNumber) << "the first session of the user";
    byUser = exchange(b, rawclient::request(zen::REQ_SESSION_NUMBER, b.sessionId(), text("nobody"), 0, 1));
    EXPECT_EQ(getU32(byUser, 12), 1u);

    Bytes texts = text(devtest::kSampleUser);
    texts.push_back(0);
    // A number beyond the 16-bit field names no session, even when its low
    // half is a's.
    EXPECT_EQ(getU32(exchange(b, rawclient::request(zen::REQ_KILL_SESSION, b.sessionId(), texts,
                                                     uint32_t(aNumber) + 0x10000u, 1)),
                     12),
              1u);
    EXPECT_EQ(getU32(exchange(b, rawclient::request(zen::REQ_KILL_SESSION, b.sessionId(), text("bob") + Bytes{0},
                                                     uint32_t(aNumber), 1)),
                     12),
              1u)
        << "another user's name";
    EXPECT_EQ(getU32(exchange(b, rawclient::request(zen::REQ_KILL_SESSION, b.sessionId(), texts, uint32_t(bNumber), 1)),
                     12),
              2u)
        << "not itself";
    EXPECT_EQ(getU32(exchange(b, rawclient::request(zen::REQ_KILL_SESSION, b.sessionId(), texts, uint32_t(aNumber), 1)),
                     12),
              0u);
    EXPECT_TRUE(a.closedByServer());
    std::vector<int32_t> left;
    // The session leaves the list on its own time. The last list read stays in left, so a session
    // that never goes fails the comparison below.
    for (int i = 0; i < 100; ++i) {
        left = numbersOf(exchange(b, rawclient::request(zen::REQ_SESSION_LIST, b.sessionId())));
        if (left.size() == 1) break;
    }
    EXPECT_EQ(left, std::vector<int32_t>{bNumber});
    // Asked after the list has shrunk, when a's lock on record 1 must be gone too; b opened area 0
    // for this question.
    EXPECT_EQ(getU32(exchange(b, rawclient::request(zen::REQ_LOCK_LIST, b.sessionId(), {}, 0, 0, 0, 0)), 12), 0u)
        << "the ended session's lock went with it";
    EXPECT_EQ(getU32(exchange(b, rawclient::request(zen::REQ_KILL_SESSION2, b.sessionId(), texts + Bytes{0},
                                                     uint32_t(aNumber))),
                     12),
              1u)
        << "gone";
}

} // namespace
