#pragma once

#include <algorithm>
#include <cmath>

// Topology-preserving one-pole filter: one state, a low-pass output and its complementary
// high-pass (input minus low-pass).
struct OnePole
{
    float coef = 0.5f;
    float state = 0.0f;

    // Cutoff fc at rate fs; fc is kept below Nyquist so the tangent stays finite.
    void setCutoff (double fc, double fs) noexcept
    {
        const double limited = std::min (fc, 0.49 * fs);
        const double g = std::tan (3.14159265358979323846 * limited / fs);
        coef = (float) (g / (1.0 + g));
    }

    float lowPass (float x) noexcept
    {
        const float w = (x - state) * coef;
        const float low = state + w;
        state = low + w;
        return low;
    }

    float highPass (float x) noexcept { return x - lowPass (x); }
};
