// The library lock and the client's mutexes.
//
// The library is shared by every thread of the process and has one session,
// one socket, one pair of communication buffers, one pending request and one
// table of open remote work areas. The libraryLock serialises all of it: a
// recursive, process-wide lock (owner thread and depth) that every driver
// operation and every public function takes for its whole run, always
// through LibraryLockGuard. The owner may take it again (nesting); the lock
// is free when the depth is back at 0. It is neither fair nor timed.
//
// Keep-alive failures: the timer thread cannot drop the session itself. It
// calls markKeepAliveFailed(); the next time the platform's thread takes the
// lock from depth 0, the lock clears the flag and calls the depth-zero hook
// (registered by the session), still holding the lock.
//
// The mutex family serves the timer record (callback table, socket,
// terminal, spare) and the tick clock: unnamed mutexes that nobody owns
// when created; the named forms do nothing (a try answers false) while
// their mutex does not exist.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zen {

class LibraryLock {
public:
    void lock();
    void unlock();
    // True when the calling thread owns the lock.
    bool heldByCaller() const;
    // Nesting depth; meaningful only to the owner (0 when free).
    int depth() const { return depth_; }

private:
    std::mutex main_; // held by the owner for as long as it owns the lock
    // The owner's id (default id: free), written only by the thread that
    // holds main_: set after taking it, cleared before giving it back. A
    // thread compares it with its own id only, which no other thread can
    // store, so the uncontended lock and unlock cost one mutex operation
    // each and no other.
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0; // read and written by the owner only
};

LibraryLock& libraryLock();

// Prepares the lock and records the calling thread as the platform's
// thread (the start-up procedure runs there). Safe to call again.
void initLibraryLock();
// Nothing to release in this build; kept for the start-up/exit pairing.
void deleteLibraryLock();
void lockLibrary();
void unlockLibrary();

// Takes the library lock for a scope; releases it on every way out.
class LibraryLockGuard {
public:
    LibraryLockGuard() { lockLibrary(); }
    ~LibraryLockGuard() { unlockLibrary(); }
    LibraryLockGuard(const LibraryLockGuard&) = delete;
    LibraryLockGuard& operator=(const LibraryLockGuard&) = delete;
};

// The thread that runs the platform (set by initLibraryLock; tests may set
// it explicitly).
void setPlatformThread(std::thread::id id);
bool onPlatformThread();

// Called, holding the lock at depth 1, on the platform's thread when a
// keep-alive failure is pending. Null: no hook (the flag stays set).
using DepthZeroHook = void (*)();
void setDepthZeroHook(DepthZeroHook hook);
// Set by the timer thread; consumed by the lock on the platform's thread.
void markKeepAliveFailed();
bool keepAliveFailedPending();
void clearKeepAliveFailed();

// --- Mutex family ---------------------------------------------------------

// An unnamed mutex; a thread may take it again while it holds it, as the
// system mutexes of the target allow.
class ZenMutex {
public:
    void wait() { m_.lock(); }
    bool waitTimed(uint32_t ms);
    void release() { m_.unlock(); }

private:
    std::recursive_timed_mutex m_;
};
using MutexHandle = ZenMutex*;

// Null when no mutex could be made.
MutexHandle createMutex();
bool closeMutex(MutexHandle mutex);           // true when closed
void waitMutex(MutexHandle mutex);            // without limit
bool waitMutexTimed(MutexHandle mutex, uint32_t ms); // 0 ms is a try
bool tryMutex(MutexHandle mutex);             // true when obtained
bool releaseMutex(MutexHandle mutex);         // always true

// Holds a mutex for a scope (waits without limit, or tries).
class MutexGuard {
public:
    explicit MutexGuard(MutexHandle mutex) : mutex_(mutex) {
        if (mutex_) waitMutex(mutex_);
    }
    // A try (or a timed wait): owns() tells whether it was obtained.
    MutexGuard(MutexHandle mutex, uint32_t timeoutMs) : mutex_(mutex) {
        if (mutex_ && !waitMutexTimed(mutex_, timeoutMs)) mutex_ = nullptr;
    }
    ~MutexGuard() {
        if (mutex_) releaseMutex(mutex_);
    }
    bool owns() const { return mutex_ != nullptr; }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    MutexHandle mutex_;
};

// The four mutexes of the timer record. Created together by the timer's
// set-up (false, with none left, when any cannot be made) and closed
// together when the timer stops.
struct TimerMutexes {
    std::atomic<MutexHandle> callbackTable{nullptr};
    std::atomic<MutexHandle> socket{nullptr};
    std::atomic<MutexHandle> terminal{nullptr};
    std::atomic<MutexHandle> spare{nullptr};
};
TimerMutexes& timerMutexes();
bool createTimerMutexes();
void closeTimerMutexes();

void lockSocketMutex();
bool tryLockSocketMutex(); // time-out 0; true only when obtained
void unlockSocketMutex();
void lockTermMutex();
bool tryLockTermMutex();
void unlockTermMutex();
void lockSpareMutex();
void unlockSpareMutex();

// Holds the socket mutex for a scope (does nothing while it does not exist).
class SocketMutexGuard {
public:
    SocketMutexGuard() : mutex_(timerMutexes().socket.load()) {
        if (mutex_) waitMutex(mutex_);
    }
    ~SocketMutexGuard() {
        if (mutex_) releaseMutex(mutex_);
    }
    SocketMutexGuard(const SocketMutexGuard&) = delete;
    SocketMutexGuard& operator=(const SocketMutexGuard&) = delete;

private:
    MutexHandle mutex_;
};

// The mutex of the sampled tick count: created on first use, never closed.
MutexHandle tickClockMutex();

} // namespace zen
