#include "AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace
{
void* volatile escape = nullptr;
}

// The counter is what every real-time test relies on: it must see each way code can reach
// the heap, or a zero count proves nothing.
TEST (AllocationCounter, SeesNewMallocAndJuceBuffers)
{
    {
        ScopedAllocationCounter counter;
        auto owned = std::make_unique<int[]> (100);
        escape = owned.get();
        EXPECT_EQ (counter.allocations(), 1u);
    }
    {
        ScopedAllocationCounter counter;
        std::vector<float> vec (1000);
        escape = vec.data();
        EXPECT_EQ (counter.allocations(), 1u);
    }
    {
        juce::AudioBuffer<float> buffer;
        ScopedAllocationCounter counter;
        buffer.setSize (2, 4096);
        EXPECT_GE (counter.allocations(), 1u);
    }
    {
        ScopedAllocationCounter counter;
        juce::HeapBlock<char> block (100);
        escape = block.get();
        EXPECT_EQ (counter.allocations(), 1u);
    }
}

TEST (AllocationCounter, CountsOnlyWhileAlive)
{
    std::vector<float> vec (1000);
    ScopedAllocationCounter counter;
    for (auto& v : vec)
        v = 1.0f;
    EXPECT_EQ (counter.allocations(), 0u);
}
