// Threads, mutexes and thread-local storage with a per-thread clean-up.
//
// std::thread and std::mutex serve for threads and plain mutexes (both
// builds have them). What the standard lacks is a thread whose stack size
// its starter chooses (a helper thread with little to do needs far less
// than the system's default, 8 MiB on Linux): Thread is that. It also lacks
// a thread-local slot whose clean-up runs when any thread ends, including
// threads the library did not start, and that still exists while the main
// thread runs its exit procedures; ThreadLocalSlot is that. (A thread_local
// object of the main thread may already be destroyed when the exit
// procedures run.)
//
// How the clean-up is carried out:
// - POSIX: pthread_key_create with the clean-up as the key's destructor;
//   it runs on the ending thread.
// - Windows: FlsAlloc with a callback; the system calls it on the ending
//   thread as it ends, before the thread counts as ended (so a join has
//   seen the clean-up done).
// The main thread's value lives at least until the C runtime's exit
// handlers have run (POSIX: exit() runs no clean-up at all for it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::os {

// A thread running entry(context) on a stack of a size its starter
// chooses. Starting it allocates nothing on the new thread's side: the
// thread reads entry and context from this object, so the object must live
// for as long as the thread runs (a process-wide record that is never
// destroyed, say), also after detach().
//
// Invariant: running() from a successful start() until join() or detach().
// A Thread destroyed while running() detaches its thread.
class Thread {
public:
    using Entry = void (*)(void* context);
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread with a stack of stackBytes (raised to the least the
    // system or the build accepts). False when no thread could be made, or
    // this object runs one already.
    bool start(Entry entry, void* context, size_t stackBytes);
    bool running() const { return running_; }
    // Whether the calling thread is this one (false when not running()).
    bool isCurrent() const;
    // Waits for the thread to end and releases it.
    void join();
    // Lets the thread end on its own; its resources go when it ends.
    void detach();

private:
    static void run(Thread* self) { self->entry_(self->context_); }
#ifdef _WIN32
    static unsigned __stdcall trampoline(void* self);
#else
    static void* trampoline(void* self);
#endif

    Entry entry_ = nullptr;
    void* context_ = nullptr;
    uintptr_t handle_ = 0; // pthread_t, or the Windows thread handle
#ifdef _WIN32
    uint64_t id_ = 0; // the thread id
#endif
    bool running_ = false;
};

// One process-wide thread-local slot. The clean-up is called with a
// thread's non-null value when that thread ends; the thread's value reads
// as null from then on. destroy() frees the slot without calling the
// clean-up for any value still held (their owner frees those).
class ThreadLocalSlot {
public:
    using Cleanup = void (*)(void* value);
    ThreadLocalSlot() = default;
    ~ThreadLocalSlot();
    ThreadLocalSlot(const ThreadLocalSlot&) = delete;
    ThreadLocalSlot& operator=(const ThreadLocalSlot&) = delete;

    // False when the system has no slot left (or the slot exists already).
    // The clean-up may be null.
    bool create(Cleanup cleanup);
    void destroy();
    bool created() const { return created_; }
    // The calling thread's value; null before its first set and when the
    // slot was not created.
    void* get() const;
    // False when the slot was not created or the value cannot be stored.
    bool set(void* value);

private:
    bool created_ = false;
    uintptr_t key_ = 0;
    Cleanup cleanup_ = nullptr;
};

// An id of the calling thread, unique among live threads, never 0.
uint64_t currentThreadId();

// The Windows thread-end service: runs a function on a system wait thread
// once a given thread has ended. It is made of RegisterWaitForSingleObject,
// UnregisterWait and DuplicateHandle, looked up in the already loaded
// "kernel32.dll" at run time; a wait is registered on a duplicate of the
// thread's own handle. POSIX has no such service: available() answers
// false and the other functions fail (use a ThreadLocalSlot's clean-up).
//
// Handles are opaque numbers; 0 stands for none.
class ThreadEndService {
public:
    using Callback = void (*)(void* context);
    // Whether kernel32.dll is loaded and offers all three functions; looks
    // them up in that order, stopping at the first that is missing. The
    // first answer holds for the rest of the process.
    static bool available();
    // A real handle of the calling thread in the calling process, with the
    // same access as its own pseudo handle; 0 when none results.
    static uintptr_t duplicateCurrentThreadHandle();
    // Registers a one-time wait without time-out on the thread handle; once
    // the thread has ended, callback(context) runs in the system's wait
    // thread. Answers the wait handle, 0 when not registered.
    static uintptr_t registerEndWait(uintptr_t threadHandle, Callback callback, void* context);
    // Ends a registration without waiting; may be called from the callback.
    static void unregisterWait(uintptr_t waitHandle);
    static void closeHandle(uintptr_t handle);
};

} // namespace plat::os
