// Threads and thread-local storage on POSIX systems. A Thread is a pthread
// with its stack size set in its attributes. The thread-local slot is a
// pthread key whose destructor is the slot's clean-up, so it runs on every
// thread that ends with a non-null value, whoever started it. The main
// thread's value stays until the process ends (exit() runs no key
// destructors).
#include "platform/os/thread.h"

#include <climits>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

namespace plat::os {

namespace {
pthread_key_t keyOf(uintptr_t key) { return static_cast<pthread_key_t>(key); }

pthread_t threadOf(uintptr_t handle) {
    pthread_t t;
    std::memcpy(&t, &handle, sizeof t);
    return t;
}

uintptr_t handleOf(pthread_t t) {
    uintptr_t handle = 0;
    std::memcpy(&handle, &t, sizeof t);
    return handle;
}

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "thread handles wider than a pointer");

// The least stack a thread gets: the system's, and under AddressSanitizer
// room for its larger frames and its reports.
size_t leastStackBytes() {
    size_t least = PTHREAD_STACK_MIN;
#if defined(__SANITIZE_ADDRESS__)
    least = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    least = 1024 * 1024;
#endif
#endif
    return least;
}

} // namespace

Thread::~Thread() {
    if (running_) detach();
}

void* Thread::trampoline(void* self) {
    run(static_cast<Thread*>(self));
    return nullptr;
}

bool Thread::start(Entry entry, void* context, size_t stackBytes) {
    if (running_ || entry == nullptr) return false;
    entry_ = entry;
    context_ = context;
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    size_t size = stackBytes < leastStackBytes() ? leastStackBytes() : stackBytes;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) {
        const size_t p = static_cast<size_t>(page);
        size = (size + p - 1) / p * p;
    }
    // A size the system refuses leaves its default in place.
    ::pthread_attr_setstacksize(&attr, size);
    pthread_t t;
    const int rc = ::pthread_create(&t, &attr, &Thread::trampoline, this);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    handle_ = handleOf(t);
    running_ = true;
    return true;
}

bool Thread::isCurrent() const { return running_ && ::pthread_equal(threadOf(handle_), ::pthread_self()) != 0; }

void Thread::join() {
    if (!running_) return;
    ::pthread_join(threadOf(handle_), nullptr);
    running_ = false;
    handle_ = 0;
}

void Thread::detach() {
    if (!running_) return;
    ::pthread_detach(threadOf(handle_));
    running_ = false;
    handle_ = 0;
}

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
