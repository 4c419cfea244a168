// ZenThreadState: the record each calling thread has in the client.
//
// It holds what a thread prepares for its own next open, create or order
// create (query text and options, SQL parameters, table storage block,
// row-cache settings), its last recorded login failure and its last lock
// information. Only its own thread uses it while the thread lives, so it
// needs no lock. It is created on the thread's first use
// (ZenThreadGetLocalStorage) and released, with every buffer hanging from
// it, after the thread has ended. The main thread's record survives until
// process end, so the exit procedures still find it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/common/settings.h"

namespace zen {

// The table storage block: tablespace name and seven storage numbers
// (-1: not given). Its wire form is kStorageBlockSize bytes.
struct StorageBlock {
    char tablespace[32] = {};
    int16_t pctFree = -1;
    int16_t pctUsed = -1;
    int32_t initialExtent = -1;
    int32_t nextExtent = -1;
    int16_t minExtents = -1;
    int16_t maxExtents = -1;
    int16_t pctIncrease = -1;
};
inline constexpr size_t kStorageBlockSize = 50;
// Little-endian wire form: name (32 bytes, NUL-terminated), then the numbers
// in field order.
void encodeStorageBlock(const StorageBlock& block, uint8_t out[kStorageBlockSize]);

inline constexpr size_t kLastLockInfoSize = 28;
inline constexpr uint16_t kCacheFlagsNotGiven = 256;

struct ZenThreadState {
    uintptr_t threadHandle = 0;           // duplicate of the thread's own handle; 0: none
    uintptr_t waitHandle = 0;             // the registered wait on it; 0: none
    std::vector<char> queryText;          // empty until first use (sqlBufferSize() bytes)
    std::vector<uint8_t> sqlParams;       // SQL parameter block; empty until first use
    int16_t queryPrecision = 0;
    int16_t nextOpenQuery = 0;
    int16_t queryOptions[5] = {};         // the fifth: cursor kind
    int16_t indexSqlOptions[2] = {};
    int16_t tempTableOptions[2] = {};
    StorageBlock storageBlock;
    int32_t indexKeyLength = 0;
    int16_t loginErrorKey = 0;
    int16_t loginErrorSubcode = 0;
    uint16_t loginErrorSubsystem = 0;
    int16_t tableRelHint = 1;
    int16_t delayedAppend = 0;
    ZenCacheCfg nextCacheCfg{kCacheFlagsNotGiven, 0, 0, 0, {0, 0, 0, 0}};
    std::unique_ptr<std::array<uint8_t, kLastLockInfoSize>> lastLockInfo; // null until first use
};

// Fills a record with the initial values (does nothing for null).
void initThreadState(ZenThreadState* state);

// Storage block back to "not given" (the client's state reset).
void resetStorageBlock(StorageBlock& block);

// One-time set-up of the per-thread storage; does nothing once it has
// succeeded. Raises "ZEN" 1255 when no thread-local slot can be had (a later
// call tries again).
void ZenThreadLocalStorageInitialize();

// The calling thread's record, created on first use; null on failure, after
// the error has been raised.
ZenThreadState* ZenThreadGetLocalStorage();

// The wire form of a thread's storage block; the empty block when there is
// no thread state.
void encodeThreadStorageBlock(const ZenThreadState* ts, uint8_t out[kStorageBlockSize]);

// Frees the buffers hanging from a record (query text, SQL parameters,
// last lock information) and leaves the record: the client clean-up does
// this for the thread that runs it.
void freeThreadBuffers(ZenThreadState* state);

// Thread-end release: unregisters the wait, closes the thread handle and
// frees the record with its buffers. Does nothing for null.
//
// Where the system offers the thread-end service (a registered wait on the
// thread's handle), it calls this on its wait thread once the thread has
// ended; elsewhere the thread-local slot's own clean-up calls it as the
// thread ends.
void freeThreadState(ZenThreadState* state);

// Number of records alive in the process (diagnostics and tests).
size_t liveThreadStateCount();

} // namespace zen
