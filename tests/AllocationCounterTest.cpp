#include "AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

// The counter is what every real-time test relies on: it must see each way code can reach
// the heap, or a zero count proves nothing.
TEST (AllocationCounter, SeesNewMallocAndJuceBuffers)
{
    ScopedAllocationCounter counter;

    auto owned = std::make_unique<int> (1);
    std::vector<float> vec (1000);
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::HeapBlock<char> block (100);

    EXPECT_GE (counter.allocations(), 4u);
}

TEST (AllocationCounter, CountsNothingWithoutAllocation)
{
    std::vector<float> vec (1000);
    ScopedAllocationCounter counter;
    for (auto& v : vec)
        v = 1.0f;
    EXPECT_EQ (counter.allocations(), 0u);
}
