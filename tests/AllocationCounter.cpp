#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <execinfo.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>

// glibc's own entry points; defining malloc and friends in the program interposes them for
// every library loaded into it.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
}

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t largestAllocationBytes = 0;

// With CORVANE_ALLOCATION_TRACE set, each counted allocation prints its call stack to
// stderr, to find where a real-time path reaches the heap.
bool traceRequested() noexcept
{
    static const bool requested = std::getenv ("CORVANE_ALLOCATION_TRACE") != nullptr;
    return requested;
}

inline void noteAllocation (std::size_t bytes) noexcept
{
    if (! counting)
        return;

    ++allocationCount;
    if (bytes > largestAllocationBytes)
        largestAllocationBytes = bytes;

    if (traceRequested())
    {
        counting = false; // backtrace itself may allocate
        void* frames[32];
        const int depth = backtrace (frames, 32);
        backtrace_symbols_fd (frames, depth, STDERR_FILENO);
        const char separator[] = "----\n";
        [[maybe_unused]] auto written = write (STDERR_FILENO, separator, sizeof (separator) - 1);
        counting = true;
    }
}
} // namespace

// AddressSanitizer brings its own allocator and must see every allocation itself: a
// sanitized test program (scripts/sanitize-editor.sh) counts nothing.
#if ! defined (__SANITIZE_ADDRESS__)
extern "C"
{
void* malloc (std::size_t size)
{
    noteAllocation (size);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation (count * size);
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    noteAllocation (size);
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation (size);
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation (size);
    return __libc_memalign (alignment, size);
}

void* valloc (std::size_t size)
{
    noteAllocation (size);
    return __libc_valloc (size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    noteAllocation (size);
    auto* p = __libc_memalign (alignment, size);
    if (p == nullptr && size != 0)
        return ENOMEM;

    *result = p;
    return 0;
}
}
#endif

ScopedAllocationCounter::ScopedAllocationCounter() noexcept
    : startCount (allocationCount), outerLargest (largestAllocationBytes), wasCounting (counting)
{
    largestAllocationBytes = 0;
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter() noexcept
{
    counting = wasCounting;
    if (outerLargest > largestAllocationBytes)
        largestAllocationBytes = outerLargest;
}

std::size_t ScopedAllocationCounter::allocations() const noexcept
{
    return allocationCount - startCount;
}

std::size_t ScopedAllocationCounter::largestAllocation() const noexcept
{
    return largestAllocationBytes;
}
