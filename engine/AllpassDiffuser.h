#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Schroeder allpass on a power-of-two buffer; the reverb runs four of them in series to
// smear its input before the feedback network.
struct AllpassDiffuser
{
    std::vector<float> data;
    int32_t mask = 0;
    int32_t index = 0;
    int32_t delay = 100;
    float gain = 0.6f;

    // Sizes the buffer for a delay of delaySamples (truncated, at least 1) with some headroom.
    void prepare (float delaySamples);

    // Zeroes the buffer and rewinds; delay and gain stay.
    void reset() noexcept;

    float process (float input) noexcept
    {
        const float v = data[(size_t) ((index - delay) & mask)];
        const float u = v * gain + input;
        data[(size_t) index] = u;
        index = (index + 1) & mask;
        return v - u * gain;
    }
};
