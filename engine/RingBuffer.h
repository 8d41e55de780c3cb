#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// A power-of-two delay line. Writes go to writeIndex, which then advances; reads are given
// as fractional positions on the same index scale (writeIndex - delay) and are masked.
//
// `filled` counts the samples written since the line was last discarded. Anything older
// reads as silence, so a line can be emptied in constant time on the audio thread
// (discardRingBuffer) instead of zeroing megabytes of memory there.
struct RingBuffer
{
    std::vector<float> data;
    int32_t mask = 0;
    int32_t writeIndex = 0;
    int32_t filled = 0;
};

// Allocates a zeroed line of the smallest power of two not below max (n + 4, 16).
void initRingBuffer (RingBuffer& line, int n);

// Zeroes the data and rewinds the write position. Touches the whole line.
void resetRingBuffer (RingBuffer& line) noexcept;

// Same observable result as resetRingBuffer (the line reads as silence and writing starts
// again at index 0) without touching the data; constant time.
void discardRingBuffer (RingBuffer& line) noexcept;

inline void writeRingBuffer (RingBuffer& line, float value) noexcept
{
    line.data[(size_t) line.writeIndex] = value;
    line.writeIndex = (line.writeIndex + 1) & line.mask;

    if (line.filled <= line.mask)
        ++line.filled;
}

// True once every slot holds a sample written since the last discard, so reads can skip
// the age test.
inline bool isRingBufferWhole (const RingBuffer& line) noexcept
{
    return line.filled > line.mask;
}

namespace RingBufferRead
{
    // Sample at an unmasked index, no age test.
    struct Whole
    {
        const float* data;
        int32_t mask;

        float operator() (int32_t index) const noexcept { return data[index & mask]; }
    };

    // Sample at an unmasked index; slots not written since the last discard read as 0.
    struct Partial
    {
        const float* data;
        int32_t mask;
        int32_t writeIndex;
        int32_t filled;

        float operator() (int32_t index) const noexcept
        {
            const int32_t slot = index & mask;
            const int32_t age = ((writeIndex - slot - 1) & mask) + 1; // 1 = newest sample
            return age <= filled ? data[slot] : 0.0f;
        }
    };

    template <typename Fetch>
    inline float linear (Fetch a, float position) noexcept
    {
        const float p = std::floor (position);
        const float f = position - p;
        const auto i = (int32_t) p;
        const float a0 = a (i);
        const float a1 = a (i + 1);
        return a0 + (a1 - a0) * f;
    }

    // Catmull-Rom over the four samples around the position.
    template <typename Fetch>
    inline float cubic (Fetch a, float position) noexcept
    {
        const float p = std::floor (position);
        const float f = position - p;
        const auto i = (int32_t) p;
        const float am = a (i - 1);
        const float a0 = a (i);
        const float a1 = a (i + 1);
        const float a2 = a (i + 2);
        return ((((a2 - am) * 0.5f + (a0 - a1) * 1.5f) * f
                 + (am - 2.5f * a0 + 2.0f * a1 - 0.5f * a2)) * f
                + (a1 - am) * 0.5f) * f
               + a0;
    }
}

inline float readLinear (const RingBuffer& line, float position) noexcept
{
    if (isRingBufferWhole (line))
        return RingBufferRead::linear (RingBufferRead::Whole { line.data.data(), line.mask }, position);

    return RingBufferRead::linear (RingBufferRead::Partial { line.data.data(), line.mask, line.writeIndex, line.filled },
                                   position);
}

inline float readCubic (const RingBuffer& line, float position) noexcept
{
    if (isRingBufferWhole (line))
        return RingBufferRead::cubic (RingBufferRead::Whole { line.data.data(), line.mask }, position);

    return RingBufferRead::cubic (RingBufferRead::Partial { line.data.data(), line.mask, line.writeIndex, line.filled },
                                  position);
}
