/*
 * Sizes a delay line and empties it, either by zeroing its data or by marking it unwritten.
 */
#include "engine/RingBuffer.h"

#include <algorithm>

void initRingBuffer (RingBuffer& line, int n)
{
    const int wanted = std::max (n + 4, 16);
    int length = 16;

    while (length < wanted)
        length *= 2;

    line.data.assign ((size_t) length, 0.0f);
    line.mask = length - 1;
    line.writeIndex = 0;
    // The fresh zeros count as written, so reads need no age test.
    line.filled = length;
}

void resetRingBuffer (RingBuffer& line) noexcept
{
    std::fill (line.data.begin(), line.data.end(), 0.0f);
    line.writeIndex = 0;
    line.filled = line.mask + 1;
}

void discardRingBuffer (RingBuffer& line) noexcept
{
    line.writeIndex = 0;
    line.filled = 0;
}
