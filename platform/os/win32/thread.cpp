// Threads, thread-local storage and the thread-end service on Windows.
//
// A Thread is started through the C runtime (_beginthreadex, so that the
// runtime's per-thread data is set up for it) with its stack size as the
// reservation of the new stack.
//
// ThreadLocalSlot uses fiber-local storage (FlsAlloc) because its callback
// is called by the system on every thread that ends, whoever started it,
// while the thread is still ending; TlsAlloc has no clean-up at all. The
// slot holds a small node per thread: the value and the slot's shared
// control block (the clean-up and whether the slot was destroyed), since the
// system's callback is given only the stored pointer.
//
// When the main thread's values go at process end is the system's affair:
// after the C runtime's exit handlers at the earliest, so the exit
// procedures still find them.
//
// ThreadEndService gives the callers that follow the system's documented
// road for per-thread records (a registered wait on a duplicated thread
// handle) its three kernel services, looked up at run time.
#include "platform/os/thread.h"

#include <atomic>
#include <memory>
#include <new>

#include <process.h>
#include <windows.h>

namespace plat::os {

Thread::~Thread() {
    if (running_) detach();
}

unsigned __stdcall Thread::trampoline(void* self) {
    run(static_cast<Thread*>(self));
    return 0;
}

bool Thread::start(Entry entry, void* context, size_t stackBytes) {
    if (running_ || entry == nullptr) return false;
    entry_ = entry;
    context_ = context;
    unsigned id = 0;
    const uintptr_t h = ::_beginthreadex(nullptr, static_cast<unsigned>(stackBytes), &Thread::trampoline, this,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (h == 0) return false;
    handle_ = h;
    id_ = id;
    running_ = true;
    return true;
}

bool Thread::isCurrent() const { return running_ && ::GetCurrentThreadId() == id_; }

void Thread::join() {
    if (!running_) return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    ::WaitForSingleObject(h, INFINITE);
    ::CloseHandle(h);
    running_ = false;
    handle_ = 0;
}

void Thread::detach() {
    if (!running_) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    running_ = false;
    handle_ = 0;
}

namespace {

struct SlotControl {
    ThreadLocalSlot::Cleanup cleanup;
    std::atomic<bool> destroyed{false};
};

struct SlotNode {
    std::shared_ptr<SlotControl> control;
    void* value = nullptr;
};

void WINAPI slotNodeEnded(void* data) {
    auto* node = static_cast<SlotNode*>(data);
    if (!node) return;
    void* value = node->value;
    node->value = nullptr;
    // FlsFree (destroy) also calls back for every node still held; then
    // only the node goes, the values belong to their owner.
    if (value && node->control->cleanup && !node->control->destroyed.load()) node->control->cleanup(value);
    delete node;
}

// What key_ points to: the system's index and the control block that the
// nodes share (the header keeps system and library types out).
struct SlotHandle {
    DWORD index;
    std::shared_ptr<SlotControl> control;
};

SlotHandle* handleOf(uintptr_t key) { return reinterpret_cast<SlotHandle*>(key); }

} // namespace

ThreadLocalSlot::~ThreadLocalSlot() { destroy(); }

bool ThreadLocalSlot::create(Cleanup cleanup) {
    if (created_) return false;
    auto* handle = new (std::nothrow) SlotHandle{FLS_OUT_OF_INDEXES, nullptr};
    if (!handle) return false;
    handle->control = std::make_shared<SlotControl>();
    handle->control->cleanup = cleanup;
    handle->index = ::FlsAlloc(slotNodeEnded);
    if (handle->index == FLS_OUT_OF_INDEXES) {
        delete handle;
        return false;
    }
    key_ = reinterpret_cast<uintptr_t>(handle);
    cleanup_ = cleanup;
    created_ = true;
    return true;
}

void ThreadLocalSlot::destroy() {
    if (!created_) return;
    SlotHandle* handle = handleOf(key_);
    handle->control->destroyed.store(true);
    ::FlsFree(handle->index); // calls back for the nodes still held: each is freed
    delete handle;
    created_ = false;
    key_ = 0;
    cleanup_ = nullptr;
}

void* ThreadLocalSlot::get() const {
    if (!created_) return nullptr;
    auto* node = static_cast<SlotNode*>(::FlsGetValue(handleOf(key_)->index));
    return node ? node->value : nullptr;
}

bool ThreadLocalSlot::set(void* value) {
    if (!created_) return false;
    SlotHandle* handle = handleOf(key_);
    auto* node = static_cast<SlotNode*>(::FlsGetValue(handle->index));
    if (!node) {
        if (!value) return true; // nothing to hold
        node = new (std::nothrow) SlotNode;
        if (!node) return false;
        node->control = handle->control;
        if (!::FlsSetValue(handle->index, node)) {
            delete node;
            return false;
        }
    }
    node->value = value;
    return true;
}

uint64_t currentThreadId() { return ::GetCurrentThreadId(); }

// The thread-end service.

namespace {

using RegisterWaitFn = BOOL(WINAPI*)(PHANDLE, HANDLE, WAITORTIMERCALLBACK, PVOID, ULONG, ULONG);
using UnregisterWaitFn = BOOL(WINAPI*)(HANDLE);
using DuplicateHandleFn = BOOL(WINAPI*)(HANDLE, HANDLE, HANDLE, LPHANDLE, DWORD, BOOL, DWORD);

struct KernelServices {
    bool available = false;
    RegisterWaitFn registerWait = nullptr;
    UnregisterWaitFn unregisterWait = nullptr;
    DuplicateHandleFn duplicateHandle = nullptr;
};

const KernelServices& kernelServices() {
    static const KernelServices services = [] {
        KernelServices s;
        HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
        if (!kernel) return s;
        s.registerWait = reinterpret_cast<RegisterWaitFn>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "RegisterWaitForSingleObject")));
        if (!s.registerWait) return s;
        s.unregisterWait =
            reinterpret_cast<UnregisterWaitFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "UnregisterWait")));
        if (!s.unregisterWait) return s;
        s.duplicateHandle =
            reinterpret_cast<DuplicateHandleFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "DuplicateHandle")));
        s.available = s.duplicateHandle != nullptr;
        return s;
    }();
    return services;
}

// The system's wait callback has its own calling convention and a second
// argument; this carries the caller's function and context to it. It is
// freed when the wait fires (a one-time wait fires at most once).
struct EndWaitCall {
    ThreadEndService::Callback callback;
    void* context;
};

void CALLBACK endWaitFired(PVOID data, BOOLEAN) {
    auto* call = static_cast<EndWaitCall*>(data);
    ThreadEndService::Callback callback = call->callback;
    void* context = call->context;
    delete call;
    callback(context);
}

} // namespace

bool ThreadEndService::available() { return kernelServices().available; }

uintptr_t ThreadEndService::duplicateCurrentThreadHandle() {
    const KernelServices& k = kernelServices();
    if (!k.available) return 0;
    HANDLE real = nullptr;
    HANDLE process = ::GetCurrentProcess();
    if (!k.duplicateHandle(process, ::GetCurrentThread(), process, &real, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return 0;
    return reinterpret_cast<uintptr_t>(real);
}

uintptr_t ThreadEndService::registerEndWait(uintptr_t threadHandle, Callback callback, void* context) {
    const KernelServices& k = kernelServices();
    if (!k.available || threadHandle == 0 || !callback) return 0;
    auto* call = new (std::nothrow) EndWaitCall{callback, context};
    if (!call) return 0;
    HANDLE wait = nullptr;
    if (!k.registerWait(&wait, reinterpret_cast<HANDLE>(threadHandle), endWaitFired, call, INFINITE,
                        WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD)) {
        delete call;
        return 0;
    }
    return reinterpret_cast<uintptr_t>(wait);
}

void ThreadEndService::unregisterWait(uintptr_t waitHandle) {
    const KernelServices& k = kernelServices();
    // From inside the callback this answers ERROR_IO_PENDING: the
    // registration goes once the callback returns.
    if (k.available && waitHandle != 0) k.unregisterWait(reinterpret_cast<HANDLE>(waitHandle));
}

void ThreadEndService::closeHandle(uintptr_t handle) {
    if (handle != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

} // namespace plat::os
