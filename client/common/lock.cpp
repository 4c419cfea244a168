// The library lock, the keep-alive hand-over and the mutex family.
#include "client/common/lock.h"

#include <chrono>
#include <new>

namespace zen {
namespace {

// Serialises the client through one recursive lock built from a plain mutex, an owner id and a
// depth, and keeps the smaller mutexes of the timer. A thread that already owns the lock only
// raises the depth; any other waits on the main mutex and then records itself as owner. A
// keep-alive failure travels as a flag: one thread sets it, and the platform's thread consumes it
// on its next outermost lockLibrary, running the hook with the lock held. The timer mutexes are
// reached through atomic handles that are null until createTimerMutexes succeeds and again after
// closeTimerMutexes.
LibraryLock gLibraryLock;
// The default id equals no running thread, so onPlatformThread answers false until a thread is
// recorded.
std::atomic<std::thread::id> gPlatformThread{};
std::atomic<DepthZeroHook> gDepthZeroHook{nullptr};
std::atomic<bool> gKeepAliveFailed{false};
TimerMutexes gTimerMutexes;

void unlockNamed(const std::atomic<MutexHandle>& m) {
    if (MutexHandle h = m.load()) releaseMutex(h);
}
void lockNamed(const std::atomic<MutexHandle>& m) {
    if (MutexHandle h = m.load()) waitMutex(h);
}
bool tryNamed(const std::atomic<MutexHandle>& m) {
    // Loaded once, so the null test and the try use the same handle.
    MutexHandle h = m.load();
    return h && tryMutex(h);
}

} // namespace

void LibraryLock::lock() {
    const std::thread::id self = std::this_thread::get_id();
    // Only the owner itself can have stored its own id: a thread that
    // reads its id owns the lock, whatever other threads do meanwhile.
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return;
    }
    main_.lock();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
}

void LibraryLock::unlock() {
    if (--depth_ != 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    main_.unlock();
}

bool LibraryLock::heldByCaller() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

LibraryLock& libraryLock() { return gLibraryLock; }

void initLibraryLock() { gPlatformThread.store(std::this_thread::get_id()); }
void deleteLibraryLock() {}

void lockLibrary() {
    gLibraryLock.lock();
    // Nested calls see a depth of 2 or more and leave here, so the hook may itself take the lock
    // without being started again.
    if (gLibraryLock.depth() != 1 || !onPlatformThread() || !gKeepAliveFailed.load()) return;
    DepthZeroHook hook = gDepthZeroHook.load();
    // Without a hook the flag stays set. It is cleared before the hook runs, so a failure marked
    // meanwhile remains pending for the next outermost lock.
    if (!hook || !gKeepAliveFailed.exchange(false)) return;
    try {
        hook();
    } catch (...) {
        // The caller's guard does not exist yet: give the level back.
        gLibraryLock.unlock();
        throw;
    }
}

void unlockLibrary() { gLibraryLock.unlock(); }

void setPlatformThread(std::thread::id id) { gPlatformThread.store(id); }
bool onPlatformThread() { return gPlatformThread.load() == std::this_thread::get_id(); }

void setDepthZeroHook(DepthZeroHook hook) { gDepthZeroHook.store(hook); }
void markKeepAliveFailed() { gKeepAliveFailed.store(true); }
bool keepAliveFailedPending() { return gKeepAliveFailed.load(); }
void clearKeepAliveFailed() { gKeepAliveFailed.store(false); }

// --- Mutex family ---------------------------------------------------------

bool ZenMutex::waitTimed(uint32_t ms) {
    if (ms == 0) return m_.try_lock();
    return m_.try_lock_for(std::chrono::milliseconds(ms));
}

MutexHandle createMutex() { return new (std::nothrow) ZenMutex(); }

// Nobody may hold the mutex or wait on it when it is deleted.
bool closeMutex(MutexHandle mutex) {
    if (!mutex) return false;
    delete mutex;
    return true;
}

void waitMutex(MutexHandle mutex) {
    if (mutex) mutex->wait();
}

bool waitMutexTimed(MutexHandle mutex, uint32_t ms) { return mutex && mutex->waitTimed(ms); }

bool tryMutex(MutexHandle mutex) { return waitMutexTimed(mutex, 0); }

bool releaseMutex(MutexHandle mutex) {
    if (mutex) mutex->release();
    return true;
}

TimerMutexes& timerMutexes() { return gTimerMutexes; }

bool createTimerMutexes() {
    // All four are made before any is published. If one fails, the others are deleted (closeMutex
    // accepts null) and the stored handles stay untouched.
    MutexHandle made[4] = {createMutex(), createMutex(), createMutex(), createMutex()};
    for (MutexHandle h : made) {
        if (!h) {
            for (MutexHandle d : made) closeMutex(d);
            return false;
        }
    }
    gTimerMutexes.callbackTable.store(made[0]);
    gTimerMutexes.socket.store(made[1]);
    gTimerMutexes.terminal.store(made[2]);
    gTimerMutexes.spare.store(made[3]);
    return true;
}

void closeTimerMutexes() {
    // exchange leaves null behind, so a repeated call closes nothing twice.
    closeMutex(gTimerMutexes.callbackTable.exchange(nullptr));
    closeMutex(gTimerMutexes.socket.exchange(nullptr));
    closeMutex(gTimerMutexes.terminal.exchange(nullptr));
    closeMutex(gTimerMutexes.spare.exchange(nullptr));
}

void lockSocketMutex() { lockNamed(gTimerMutexes.socket); }
bool tryLockSocketMutex() { return tryNamed(gTimerMutexes.socket); }
void unlockSocketMutex() { unlockNamed(gTimerMutexes.socket); }
void lockTermMutex() { lockNamed(gTimerMutexes.terminal); }
bool tryLockTermMutex() { return tryNamed(gTimerMutexes.terminal); }
void unlockTermMutex() { unlockNamed(gTimerMutexes.terminal); }
void lockSpareMutex() { lockNamed(gTimerMutexes.spare); }
void unlockSpareMutex() { unlockNamed(gTimerMutexes.spare); }

MutexHandle tickClockMutex() {
    // Initialised once even when several threads arrive together; a null from a failed creation
    // would also stay.
    static MutexHandle mutex = createMutex();
    return mutex;
}

} // namespace zen
