// Threads, mutexes and thread-local storage with a per-thread clean-up.
//
// std::thread and std::mutex serve for threads and plain mutexes (both
// builds have them). What the standard lacks is a thread-local slot whose
// clean-up runs when any thread ends, including threads the library did not
// start, and that still exists while the main thread runs its exit
// procedures; ThreadLocalSlot is that.
#pragma once

#include <cstdint>

namespace plat::os {

// One process-wide thread-local slot. The clean-up is called with a
// thread's non-null value when that thread ends (not for the thread that
// calls destroy()).
class ThreadLocalSlot {
public:
    using Cleanup = void (*)(void* value);
    ThreadLocalSlot() = default;
    ~ThreadLocalSlot();
    ThreadLocalSlot(const ThreadLocalSlot&) = delete;
    ThreadLocalSlot& operator=(const ThreadLocalSlot&) = delete;

    // False when the system has no slot left.
    bool create(Cleanup cleanup);
    void destroy();
    bool created() const { return created_; }
    void* get() const;
    bool set(void* value);

private:
    bool created_ = false;
    uintptr_t key_ = 0;
    Cleanup cleanup_ = nullptr;
};

// An id of the calling thread, unique among live threads, never 0.
uint64_t currentThreadId();

} // namespace plat::os
