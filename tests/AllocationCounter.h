#pragma once

#include <cstddef>

// Counts heap allocations made on the calling thread while an instance is alive. The test
// program interposes the C allocation functions (malloc, calloc, realloc and the aligned
// forms), which operator new and JUCE's HeapBlock both use, so every heap allocation is
// seen, in our code, in JUCE and in the standard library alike.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter() noexcept;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    // Allocations made on this thread since construction.
    std::size_t allocations() const noexcept;

    // Bytes of the largest single allocation made on this thread since construction.
    std::size_t largestAllocation() const noexcept;

private:
    std::size_t startCount;
    std::size_t outerLargest;
    bool wasCounting;
};
