// Per-thread records: the slot that holds them and their release at
// thread end.
#include "client/common/thread_state.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "client/common/errors.h"
#include "platform/os/thread.h"

namespace zen {
namespace {

// Gives each thread its own ZenThreadState through one thread-local slot and releases it when the
// thread ends. ZenThreadGetLocalStorage obtains the slot on first need, then creates the calling
// thread's record and stores it there. Release runs through onThreadEnded, called by a registered
// wait when the thread-end service is available and by the slot's clean-up when it is not. The
// encode functions write a storage block as a fixed byte layout.
struct PerThreadStorage {
    std::mutex setup;                  // serialises the one-time set-up
    plat::os::ThreadLocalSlot slot;    // clean-up only without the thread-end service
    // Set last, so a thread that reads true without the mutex also sees the slot and
    // endServiceAvailable ready.
    std::atomic<bool> slotObtained{false};
    bool endServiceAvailable = false;
};

PerThreadStorage& storage() {
    // Never destroyed: records must stay reachable while exit procedures and
    // late thread ends run.
    static PerThreadStorage* s = new PerThreadStorage();
    return *s;
}

std::atomic<size_t> gLiveRecords{0};

// Writes the low byte first whatever the host's byte order, and moves p on by two: 0x1234 becomes
// 34 12.
void put16(uint8_t*& p, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    *p++ = static_cast<uint8_t>(u & 0xFF);
    *p++ = static_cast<uint8_t>(u >> 8);
}
void put32(uint8_t*& p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
}

void onThreadEnded(void* context) { freeThreadState(static_cast<ZenThreadState*>(context)); }

using EndService = plat::os::ThreadEndService;

} // namespace

void encodeThreadStorageBlock(const ZenThreadState* ts, uint8_t out[kStorageBlockSize]) {
    encodeStorageBlock(ts ? ts->storageBlock : StorageBlock{}, out);
}

void encodeStorageBlock(const StorageBlock& block, uint8_t out[kStorageBlockSize]) {
    std::memset(out, 0, kStorageBlockSize);
    std::memcpy(out, block.tablespace, sizeof block.tablespace);
    // Ends the name even when it fills its field. The numbers after it take 18 bytes, so out must
    // hold the field plus 18.
    out[sizeof block.tablespace - 1] = 0;
    uint8_t* p = out + sizeof block.tablespace;
    put16(p, block.pctFree);
    put16(p, block.pctUsed);
    put32(p, block.initialExtent);
    put32(p, block.nextExtent);
    put16(p, block.minExtents);
    put16(p, block.maxExtents);
    put16(p, block.pctIncrease);
}

void resetStorageBlock(StorageBlock& block) { block = StorageBlock{}; }

void initThreadState(ZenThreadState* state) {
    if (!state) return;
    *state = ZenThreadState{};
}

void ZenThreadLocalStorageInitialize() {
    PerThreadStorage& s = storage();
    if (s.slotObtained.load()) return;
    bool failed = false;
    {
        std::lock_guard<std::mutex> guard(s.setup);
        // Another thread may have finished the set-up while this one waited for the mutex.
        if (s.slotObtained.load()) return;
        s.endServiceAvailable = EndService::available();
        // The slot gets a clean-up only when no end wait will release the record; with both it
        // would be freed twice.
        if (s.slot.create(s.endServiceAvailable ? nullptr : onThreadEnded))
            s.slotObtained.store(true);
        else
            failed = true;
    }
    // Raised after the mutex is released. slotObtained stays false, so the next call tries again.
    if (failed)
        raiseZenErrorNoArea(kSubsysZen, kErrInternal, msg::kOpZenThreadLocalStorageInitialize,
                            msg::kDetCannotAllocateTLSIndex);
}

ZenThreadState* ZenThreadGetLocalStorage() {
    PerThreadStorage& s = storage();
    if (!s.slotObtained.load()) ZenThreadLocalStorageInitialize();
    if (!s.slotObtained.load()) return nullptr;

    if (void* existing = s.slot.get()) return static_cast<ZenThreadState*>(existing);

    auto* state = new (std::nothrow) ZenThreadState();
    if (!state) {
        raiseZenErrorNoArea(kSubsysZen, kErrOutOfMemory, msg::kOpZenThreadGetLocalStorage, msg::kNone);
        return nullptr;
    }
    gLiveRecords.fetch_add(1);
    initThreadState(state);
    // The record holds no handles yet, so a plain delete and the count undo its creation.
    if (!s.slot.set(state)) {
        delete state;
        gLiveRecords.fetch_sub(1);
        raiseZenErrorNoArea(kSubsysZen, kErrInternal, msg::kOpZenThreadGetLocalStorage, msg::kDetCannotSetTLS);
        return nullptr;
    }
    if (!s.endServiceAvailable) return state; // the slot's clean-up releases it

    const uintptr_t thread = EndService::duplicateCurrentThreadHandle();
    if (thread == 0) {
        // Kept in the slot, never released.
        raiseZenErrorNoArea(kSubsysZen, kErrOutOfMemory, msg::kOpZenThreadGetLocalStorage,
                            msg::kDetCannotDuplicateThreadHandle);
        return state;
    }
    // The wait fires only after this thread has ended, so the handles are in
    // the record before the release can read them.
    const uintptr_t wait = EndService::registerEndWait(thread, onThreadEnded, state);
    if (wait == 0) {
        EndService::closeHandle(thread); // kept, never released
        return state;
    }
    state->threadHandle = thread;
    state->waitHandle = wait;
    return state;
}

void freeThreadBuffers(ZenThreadState* state) {
    if (!state) return;
    // Swapping with an empty vector gives the memory back, which clear() need not do. The record
    // itself stays in use.
    std::vector<char>().swap(state->queryText);
    std::vector<uint8_t>().swap(state->sqlParams);
    state->lastLockInfo.reset();
}

void freeThreadState(ZenThreadState* state) {
    if (!state) return;
    // The wait goes before the thread handle it watches, and the delete comes last because both
    // handles are read from the record.
    if (state->waitHandle) EndService::unregisterWait(state->waitHandle);
    if (state->threadHandle) EndService::closeHandle(state->threadHandle);
    delete state; // its buffers go with it
    gLiveRecords.fetch_sub(1);
}

size_t liveThreadStateCount() { return gLiveRecords.load(); }

} // namespace zen
