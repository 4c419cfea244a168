// Thread-local storage on POSIX systems: a pthread key whose destructor is
// the slot's clean-up, so it runs on every thread that ends with a
// non-null value, whoever started it. The main thread's value stays until
// the process ends (exit() runs no key destructors).
#include "platform/os/thread.h"

#include <cstring>

#include <pthread.h>

namespace plat::os {

namespace {
pthread_key_t keyOf(uintptr_t key) { return static_cast<pthread_key_t>(key); }
} // namespace

ThreadLocalSlot::~ThreadLocalSlot() { destroy(); }

bool ThreadLocalSlot::create(Cleanup cleanup) {
    if (created_) return false;
    pthread_key_t key;
    if (::pthread_key_create(&key, cleanup) != 0) return false;
    key_ = static_cast<uintptr_t>(key);
    cleanup_ = cleanup;
    created_ = true;
    return true;
}

void ThreadLocalSlot::destroy() {
    if (!created_) return;
    ::pthread_key_delete(keyOf(key_));
    created_ = false;
    key_ = 0;
    cleanup_ = nullptr;
}

void* ThreadLocalSlot::get() const { return created_ ? ::pthread_getspecific(keyOf(key_)) : nullptr; }

bool ThreadLocalSlot::set(void* value) {
    return created_ && ::pthread_setspecific(keyOf(key_), value) == 0;
}

uint64_t currentThreadId() {
    // pthread_self() is unique among live threads and, on the systems we
    // build for, a non-zero number or address.
    pthread_t self = ::pthread_self();
    uint64_t id = 0;
    static_assert(sizeof self <= sizeof id, "thread ids wider than 64 bits");
    std::memcpy(&id, &self, sizeof self);
    return id != 0 ? id : 1;
}

bool ThreadEndService::available() { return false; }
uintptr_t ThreadEndService::duplicateCurrentThreadHandle() { return 0; }
uintptr_t ThreadEndService::registerEndWait(uintptr_t, Callback, void*) { return 0; }
void ThreadEndService::unregisterWait(uintptr_t) {}
void ThreadEndService::closeHandle(uintptr_t) {}

} // namespace plat::os
