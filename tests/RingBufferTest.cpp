/*
 * Tests a ring buffer of floats: its sizing, its reads between samples and its two ways of being
 * emptied. initRingBuffer sets the length, mask and write index; writeRingBuffer then moves that
 * index on, and reads are placed relative to it, w - 1 being the newest sample. The last test
 * keeps a reset line and a discarded one in step and demands equal reads from both.
 */
#include "engine/RingBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

TEST (RingBuffer, LengthIsPowerOfTwoWithHeadroom)
{
    struct Case
    {
        int n;
        int length;
    };

    // The lengths fit the smallest power of two that holds n + 4, and at least 16: 12 + 4 is
    // exactly 16, 13 + 4 = 17 needs 32, and 1021 + 4 = 1025 needs 2048.
    const Case cases[] = {
        { 0, 16 }, { 12, 16 }, { 13, 32 }, { 1020, 1024 }, { 1021, 2048 },
        { (int) (8 * 44100.0) + 64, 524288 }, { (int) (8 * 48000.0) + 64, 524288 },
        { (int) (8 * 192000.0) + 64, 2097152 },
    };

    for (const auto& c : cases)
    {
        RingBuffer line;
        initRingBuffer (line, c.n);
        EXPECT_EQ ((int) line.data.size(), c.length) << "n = " << c.n;
        EXPECT_EQ (line.mask, c.length - 1);
        EXPECT_EQ (line.writeIndex, 0);
        EXPECT_TRUE (isRingBufferWhole (line));
    }
}

TEST (RingBuffer, ReadsInterpolateBetweenWrittenSamples)
{
    RingBuffer line;
    initRingBuffer (line, 60);

    // A ramp written across the wrap point: sample k holds k.
    for (int k = 0; k < 100; ++k)
        writeRingBuffer (line, (float) k);

    const float newest = 99.0f;
    // With 64 slots, 100 writes leave w at 36, so w - 10.25 = 25.75 lies between the samples 89
    // and 90 and must read 89.75.
    const auto w = (float) line.writeIndex;

    EXPECT_EQ (readLinear (line, w - 1.0f), newest);
    EXPECT_EQ (readLinear (line, w - 10.0f), newest - 9.0f);
    EXPECT_FLOAT_EQ (readLinear (line, w - 10.25f), newest - 9.25f);

    // Catmull-Rom is exact on a straight line and passes through the samples.
    EXPECT_EQ (readCubic (line, w - 10.0f), newest - 9.0f);
    EXPECT_NEAR (readCubic (line, w - 10.25f), newest - 9.25f, 1.0e-4f);
    EXPECT_NEAR (readCubic (line, w - 30.7f), newest - 29.7f, 1.0e-4f);
}

// Discarding must read exactly like zeroing: every fractional read, linear and cubic, at
// every distance, while the line fills up again and after it has wrapped.
TEST (RingBuffer, DiscardReadsLikeReset)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> sample (-2.0f, 2.0f);

    RingBuffer zeroed, discarded;
    initRingBuffer (zeroed, 500);
    initRingBuffer (discarded, 500);

    // 1700 writes go round the 512 slots more than three times, so old audio fills them all before
    // the lines are emptied.
    for (int k = 0; k < 1700; ++k)
    {
        const float v = sample (rng);
        writeRingBuffer (zeroed, v);
        writeRingBuffer (discarded, v);
    }

    resetRingBuffer (zeroed);
    discardRingBuffer (discarded);
    EXPECT_FALSE (isRingBufferWhole (discarded));

    const int length = zeroed.mask + 1;
    std::uniform_real_distribution<float> fraction (0.0f, 1.0f);

    for (int written = 0; written < 2 * length; ++written)
    {
        ASSERT_EQ (zeroed.writeIndex, discarded.writeIndex);

        // The stride varies from 1 to 7 with the write count, and distances reach past the length,
        // so some positions are negative and must wrap alike in both lines.
        for (int distance = 0; distance <= length + 2; distance += (written % 7) + 1)
        {
            const float position = (float) zeroed.writeIndex - (float) distance - fraction (rng);
            ASSERT_EQ (readLinear (zeroed, position), readLinear (discarded, position))
                << "written " << written << ", distance " << distance;
            ASSERT_EQ (readCubic (zeroed, position), readCubic (discarded, position))
                << "written " << written << ", distance " << distance;
        }

        const float v = sample (rng);
        writeRingBuffer (zeroed, v);
        writeRingBuffer (discarded, v);
    }

    EXPECT_TRUE (isRingBufferWhole (discarded));
}
