// Per-thread records: defaults, one per thread, released when the thread
// ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "client/common/thread_state.h"

namespace {

using namespace zen;
using namespace std::chrono_literals;

// Checks the life of the per-thread record: its defaults, its separation from other threads, its
// release and the wire form of its storage block. Short-lived threads create records through
// ZenThreadGetLocalStorage() and are joined, after which the test compares addresses or the live
// count. The test's own thread keeps its record from one test to the next, so fields changed there
// are set back.
void expectFreshRecord(const ZenThreadState& s) {
    EXPECT_EQ(s.storageBlock.tablespace[0], '\0');
    EXPECT_EQ(s.storageBlock.pctFree, -1);
    EXPECT_EQ(s.storageBlock.pctUsed, -1);
    EXPECT_EQ(s.storageBlock.initialExtent, -1);
    EXPECT_EQ(s.storageBlock.nextExtent, -1);
    EXPECT_EQ(s.storageBlock.minExtents, -1);
    EXPECT_EQ(s.storageBlock.maxExtents, -1);
    EXPECT_EQ(s.storageBlock.pctIncrease, -1);
    EXPECT_EQ(s.tableRelHint, 1);
    EXPECT_EQ(s.nextCacheCfg.flags, kCacheFlagsNotGiven);
    EXPECT_EQ(s.nextCacheCfg.size, 0);
    EXPECT_EQ(s.nextOpenQuery, 0);
    EXPECT_EQ(s.queryPrecision, 0);
    EXPECT_EQ(s.delayedAppend, 0);
    EXPECT_EQ(s.indexKeyLength, 0);
    EXPECT_TRUE(s.queryText.empty());
    EXPECT_TRUE(s.sqlParams.empty());
    EXPECT_FALSE(s.lastLockInfo);
}

// Waits (without a time assertion) until the count drops to the target.
bool waitForLiveCount(size_t target) {
    for (int i = 0; i < 1000; ++i) {
        // Accepts a count below the target as well, since other records may go away meanwhile.
        // With 1000 rounds of 10 ms the wait gives up after about ten seconds.
        if (liveThreadStateCount() <= target) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ThreadState, FirstUseCreatesTheDefaultsAndTheSameRecordComesBack) {
    ZenThreadState* first = nullptr;
    ZenThreadState* second = nullptr;
    std::thread([&] {
        first = ZenThreadGetLocalStorage();
        // A failed ASSERT leaves only the lambda, not the test; the failure is still recorded.
        ASSERT_NE(first, nullptr);
        expectFreshRecord(*first);
        second = ZenThreadGetLocalStorage();
    }).join();
    // The thread has ended and its record may be gone, so the pointers are compared but not
    // dereferenced.
    EXPECT_EQ(first, second);
}

TEST(ThreadState, TwoThreadsHaveTwoRecords) {
    ZenThreadState* mine = ZenThreadGetLocalStorage();
    ASSERT_NE(mine, nullptr);
    // Nonzero marks in this thread's record make a shared record visible: the other thread would
    // read 1 and 7 instead of 0.
    mine->nextOpenQuery = 1;
    mine->queryOptions[0] = 7;
    std::atomic<bool> otherFresh{false};
    std::atomic<ZenThreadState*> other{nullptr};
    std::thread([&] {
        ZenThreadState* s = ZenThreadGetLocalStorage();
        other = s;
        otherFresh = s && s->nextOpenQuery == 0 && s->queryOptions[0] == 0;
    }).join();
    EXPECT_NE(other.load(), mine);
    EXPECT_TRUE(otherFresh.load());
    mine->nextOpenQuery = 0;
    mine->queryOptions[0] = 0;
}

TEST(ThreadState, ARecordAndItsBuffersAreFreedWhenItsThreadEnds) {
    ASSERT_NE(ZenThreadGetLocalStorage(), nullptr); // this thread's record stays
    // Counted after this thread's record exists; created later, it would raise the count by one
    // and look like a leak.
    const size_t before = liveThreadStateCount();
    std::thread([] {
        ZenThreadState* s = ZenThreadGetLocalStorage();
        ASSERT_NE(s, nullptr);
        s->queryText.assign(sqlBufferSize(), '\0');
        s->sqlParams.assign(1024, 0);
        s->lastLockInfo = std::make_unique<std::array<uint8_t, kLastLockInfoSize>>();
    }).join();
    EXPECT_TRUE(waitForLiveCount(before)) << liveThreadStateCount() << " records alive, " << before << " before";

    // Each thread is joined before the next starts. A record left by even one of them keeps the
    // count above the target, and the wait returns false.
    for (int i = 0; i < 20; ++i) std::thread([] { ZenThreadGetLocalStorage(); }).join();
    EXPECT_TRUE(waitForLiveCount(before));
}

TEST(ThreadState, CleanUpFreesTheBuffersAndKeepsTheRecord) {
    ZenThreadState* s = ZenThreadGetLocalStorage();
    ASSERT_NE(s, nullptr);
    s->queryText.assign(100, 'x');
    s->sqlParams.assign(10, 1);
    s->lastLockInfo = std::make_unique<std::array<uint8_t, kLastLockInfoSize>>();
    freeThreadBuffers(s);
    // The same address shows that the record itself stayed in place while its buffers were
    // released.
    EXPECT_EQ(ZenThreadGetLocalStorage(), s);
    EXPECT_TRUE(s->queryText.empty());
    EXPECT_TRUE(s->sqlParams.empty());
    EXPECT_FALSE(s->lastLockInfo);
}

TEST(StorageBlock, WireFormIsFiftyLittleEndianBytes) {
    StorageBlock b;
    std::strcpy(b.tablespace, "USERS");
    b.pctFree = 10;
    b.initialExtent = 0x01020304;
    // Left uninitialised, so the bytes compared below have to come from the encoder.
    uint8_t out[kStorageBlockSize];
    encodeStorageBlock(b, out);
    EXPECT_EQ(std::memcmp(out, "USERS\0", 6), 0);
    EXPECT_EQ(out[32], 10);
    EXPECT_EQ(out[33], 0);
    EXPECT_EQ(out[34], 0xFF); // pctUsed -1
    EXPECT_EQ(out[35], 0xFF);
    // The low byte of 0x01020304 comes first: 04 at offset 36, 01 at offset 39. The two-byte
    // pctFree before it gives 10, 0 at offsets 32 and 33.
    EXPECT_EQ(out[36], 0x04);
    EXPECT_EQ(out[39], 0x01);
    EXPECT_EQ(out[48], 0xFF);
    EXPECT_EQ(out[49], 0xFF);
    resetStorageBlock(b);
    EXPECT_EQ(b.tablespace[0], '\0');
    EXPECT_EQ(b.pctFree, -1);
}

} // namespace
