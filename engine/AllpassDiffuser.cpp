#include "engine/AllpassDiffuser.h"

#include <algorithm>

void AllpassDiffuser::prepare (float delaySamples)
{
    const int wanted = std::max (16, 8 + (int) (1.2f * delaySamples));
    int length = 16;

    while (length < wanted)
        length *= 2;

    data.assign ((size_t) length, 0.0f);
    mask = length - 1;
    index = 0;
    delay = std::max (1, (int) delaySamples);
}

void AllpassDiffuser::reset() noexcept
{
    std::fill (data.begin(), data.end(), 0.0f);
    index = 0;
}
