/*
 * Counts the process's heap calls by one of three routes chosen at compile time: sanitizer hooks,
 * wrappers around glibc's allocator, or replaced operator new and delete. They all feed one set of
 * counters, which an AllocationScope reads at its start and again on request, reporting the
 * difference. The glibc route can also keep freed blocks in a ring, poisoned, once holdFreedBlocks
 * has been given a handler. Code on these paths runs inside malloc and free, so it must not
 * allocate.
 */
#include "host/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/fresh_blocks.h"
#include "host/heap_counters.h"

namespace {

// Scopes only read these totals and never reset them, so scopes may nest or overlap; calls from
// other threads are included.
host::HeapCounters counters;

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define PELORIN_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELORIN_SANITIZER_HOOKS 1
#endif
#endif

#if defined(PELORIN_SANITIZER_HOOKS)
// The sanitizer's allocator serves malloc and new alike; its hooks see both.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace {
void onMalloc(const volatile void*, size_t) { counters.allocation(); }
void onFree(const volatile void* p) {
    // Freeing null gives nothing back, and counting it would upset the balance of blocks held.
    if (p != nullptr) counters.release();
}
// Runs during static initialisation, so heap calls made before that go uncounted.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
} // namespace

bool host::countsMallocFamily() noexcept { return hooksInstalled != 0; }
bool host::holdFreedBlocks(HeapFaultHandler) noexcept { return false; }

#elif defined(__GLIBC__)
// glibc's own entry points stay reachable under their __libc_ names: the
// wrappers count and pass on. operator new and delete end up here as well.
extern "C" size_t malloc_usable_size(void*);
extern "C" void __libc_free(void*);

namespace {

// The freed blocks held back, the oldest given back when a new one comes.
constexpr size_t kHeldBlocks = 1024;
std::atomic<bool> holding{false};
host::HeapFaultHandler faultHandler = nullptr;
// Guards held and nextHeld. Spinning on a flag needs no heap memory, which matters inside free.
std::atomic_flag heldLock = ATOMIC_FLAG_INIT;
void* held[kHeldBlocks] = {};
// The slot to overwrite next, which holds the oldest block once the ring is full.
size_t nextHeld = 0;

// True when the block is held back (or was freed before, and is noted).
bool holdBack(void* p) noexcept {
    if (!holding.load(std::memory_order_relaxed)) return false;
    while (heldLock.test_and_set(std::memory_order_acquire)) {}
    // A held block has not gone back to glibc, so malloc cannot have handed its address out again:
    // finding p here means a second free. It is noticed only while the first is still in the ring.
    for (void* h : held)
        if (h == p) {
            // Unlocked before the handler runs, since a free made by the handler would otherwise
            // spin here forever.
            heldLock.clear(std::memory_order_release);
            if (host::HeapFaultHandler handler = faultHandler) handler("freed a block it had freed before");
            return true;
        }
    // Poisons the whole usable size, not just what was asked for. It happens before the block
    // enters the ring, from where another thread's free could push it out.
    std::memset(p, 0xFF, malloc_usable_size(p));
    // The block in slot 0 is given back when the 1025th block arrives and takes its place.
    void* oldest = held[nextHeld];
    held[nextHeld] = p;
    nextHeld = (nextHeld + 1) % kHeldBlocks;
    heldLock.clear(std::memory_order_release);
    if (oldest != nullptr) __libc_free(oldest);
    return true;
}

// A failed allocation passes through as null.
void* fillFresh(void* p) noexcept {
    if (p != nullptr && holding.load(std::memory_order_relaxed)) host::fillFreshBlock(p, malloc_usable_size(p));
    return p;
}

} // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    counters.allocation();
    return fillFresh(__libc_malloc(size));
}
void* calloc(size_t n, size_t size) {
    counters.allocation();
    // Not passed through fillFresh, because callers rely on calloc's zeros.
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    // realloc of null is an allocation, so the counter gets both arguments. Blocks that glibc
    // frees while resizing do not pass through free below, and so are neither poisoned nor held.
    counters.resize(p, size);
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    counters.allocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    counters.allocation();
    void* p = __libc_memalign(alignment, size);
    // The error is the return value, and *out stays untouched; the attempt has been counted all
    // the same.
    if (p == nullptr) return 12; // ENOMEM
    *out = p;
    return 0;
}
void* aligned_alloc(size_t alignment, size_t size) {
    counters.allocation();
    return __libc_memalign(alignment, size);
}
void free(void* p) {
    if (p == nullptr) return;
    counters.release();
    if (!holdBack(p)) __libc_free(p);
}
}

bool host::countsMallocFamily() noexcept { return true; }

bool host::holdFreedBlocks(HeapFaultHandler handler) noexcept {
    // Stored before holding is switched on, so the handler is in place first. A null handler
    // switches holding off, but blocks already in the ring stay there.
    faultHandler = handler;
    holding.store(handler != nullptr);
    return true;
}

#else
// operator new and delete only.
void* operator new(std::size_t size) {
    counters.allocation();
    // malloc(0) may answer null, which would look like exhausted memory; asking for one byte
    // avoids that.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The array forms forward to the single ones, so a call is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    counters.allocation();
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept {
    if (p != nullptr) counters.release();
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

bool host::countsMallocFamily() noexcept { return false; }
// Windows' heap gives reused memory back as it was left.
#if !defined(_WIN32) // on Windows import_hooks.cpp holds the library's frees
bool host::holdFreedBlocks(HeapFaultHandler) noexcept { return false; }
#endif
#endif

namespace host {

namespace {
AllocationCounts now() noexcept { return counters.read(); }
} // namespace

AllocationScope::AllocationScope() noexcept : start_(now()) {}
AllocationScope::~AllocationScope() = default;

AllocationCounts AllocationScope::counts() const noexcept {
    const AllocationCounts end = now();
    // With 10 allocations at the start and 13 now, the scope reports 3. Releases can exceed
    // allocations when a block from before the scope is freed in it.
    return {end.allocations - start_.allocations, end.releases - start_.releases,
            end.reallocations - start_.reallocations};
}

} // namespace host
