/*
 * Counts heap allocations and frees made while a thread-local real-time flag is set, and can make
 * a thread's allocations fail while a second thread-local flag is set. RealTimeScope, NotRealTime
 * and Refused each save their flag's earlier value and restore it when destroyed, so they nest
 * like a stack when destroyed in reverse order. Without a sanitizer, the C allocation functions
 * are replaced: each counts, may refuse, and otherwise forwards to glibc's exported __libc_ entry
 * points. Under AddressSanitizer or ThreadSanitizer, the run-time's allocation hooks only count,
 * and canRefuse() reports false. counted() reads one total shared by all threads.
 */
#include "tests/support/allocationcount.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace allocations {

namespace {

// Per thread, so only allocations by a thread that is itself inside a scope are counted.
thread_local bool inRealTime = false;
thread_local bool refusing = false;
// Relaxed increments are enough because only the running total is read, never used to order other
// memory.
std::atomic<std::uint64_t> events { 0 };

void note()
{
    if (inRealTime)
        events.fetch_add(1, std::memory_order_relaxed);
}

// True when the allocation is to fail.
[[maybe_unused]] bool noteAndRefuse()
{
    // Counts before deciding, so a refused allocation still appears in counted().
    note();
    return refusing;
}

} // namespace

std::uint64_t counted()
{
    return events.load();
}

RealTimeScope::RealTimeScope()
    : outer_(inRealTime)
{
    inRealTime = true;
}

RealTimeScope::~RealTimeScope()
{
    inRealTime = outer_;
}

NotRealTime::NotRealTime()
    : outer_(inRealTime)
{
    inRealTime = false;
}

NotRealTime::~NotRealTime()
{
    inRealTime = outer_;
}

Refused::Refused()
    : outer_(refusing)
{
    refusing = true;
}

Refused::~Refused()
{
    refusing = outer_;
}

} // namespace allocations

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TPX_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define TPX_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TPX_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TPX_THREAD_SANITIZER 1
#endif

#if defined(TPX_ADDRESS_SANITIZER) || defined(TPX_THREAD_SANITIZER)

bool allocations::canRefuse()
{
    return false;
}

// The sanitizer run-time's hooks; GCC ships no header that declares them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*onAllocation)(const volatile void*, std::size_t), void (*onFree)(const volatile void*));

namespace {

// The sanitizer run-time calls this on every allocation and free; a hook can only observe, so
// nothing can be refused on this path.
void onAllocation(const volatile void*, std::size_t)
{
    allocations::note();
}

void onFree(const volatile void*)
{
    allocations::note();
}

// The hooks are installed through this constant's initializer, so tests make no call to set them
// up.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);

} // namespace

#else

bool allocations::canRefuse()
{
    return true;
}

// glibc's own allocator under the names it exports for those who replace it.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* memory);

void* malloc(std::size_t size)
{
    if (allocations::noteAndRefuse()) {
        // Sets errno as a failing malloc does, so a caller that checks errno sees out-of-memory.
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    if (allocations::noteAndRefuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size)
{
    if (allocations::noteAndRefuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(memory, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    if (allocations::noteAndRefuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    if (allocations::noteAndRefuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    // Uses the same glibc entry as memalign.
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** memory, std::size_t alignment, std::size_t size)
{
    if (allocations::noteAndRefuse())
        return ENOMEM;
    *memory = __libc_memalign(alignment, size);
    // A null result is allowed for size 0, so only a null result with a nonzero size is reported
    // as ENOMEM.
    return *memory || size == 0 ? 0 : ENOMEM;
}

void free(void* memory)
{
    // Freeing null does nothing and is not counted.
    if (memory)
        allocations::note();
    __libc_free(memory);
}
}

#endif
