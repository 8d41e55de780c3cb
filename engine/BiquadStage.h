#pragma once

// Normalised biquad in transposed direct form II; default-constructed it passes audio through.
struct BiquadStage
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float s1 = 0.0f;
    float s2 = 0.0f;

    float process (float x) noexcept
    {
        const float y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void clear() noexcept
    {
        s1 = 0.0f;
        s2 = 0.0f;
    }
};
