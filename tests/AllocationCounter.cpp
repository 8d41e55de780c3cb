#include "AllocationCounter.h"

#include <cerrno>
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

inline void noteAllocation() noexcept
{
    if (counting)
        ++allocationCount;
}
} // namespace

extern "C"
{
void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* valloc (std::size_t size)
{
    noteAllocation();
    return __libc_valloc (size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    noteAllocation();
    auto* p = __libc_memalign (alignment, size);
    if (p == nullptr && size != 0)
        return ENOMEM;

    *result = p;
    return 0;
}
}

ScopedAllocationCounter::ScopedAllocationCounter() noexcept
    : startCount (allocationCount), wasCounting (counting)
{
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter() noexcept
{
    counting = wasCounting;
}

std::size_t ScopedAllocationCounter::allocations() const noexcept
{
    return allocationCount - startCount;
}
