#pragma once

#include <algorithm>
#include <cmath>

// One topology-preserving state-variable filter stage: coefficients, then the two integrator
// states. The band output is scaled by k so that it has unity gain at the centre.
struct SvfStage
{
    float g = 0.1f;
    float k = 1.4f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float ic1 = 0.0f;
    float ic2 = 0.0f;

    // Tangent of the cutoff at rate sampleRate; the cutoff is limited to 10 Hz .. 0.49 x rate.
    static float warp (float cutoff, float sampleRate) noexcept
    {
        const float fc = cutoff < 10.0f ? 10.0f : std::min (cutoff, 0.49f * sampleRate);
        return std::tan (fc * 3.1415927f / sampleRate);
    }

    void setCoefficients (float warpedCutoff, float damping) noexcept
    {
        g = warpedCutoff;
        k = damping;
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    void clear() noexcept
    {
        ic1 = 0.0f;
        ic2 = 0.0f;
    }

    // mode: 0 low, 1 high, 2 band, 3 notch; anything else is low.
    template <int mode>
    float process (float x) noexcept
    {
        const float d = x - ic2;
        const float bp = a1 * ic1 + a2 * d;
        const float lp = ic2 + a2 * ic1 + a3 * d;
        ic1 = 2.0f * bp - ic1;
        ic2 = 2.0f * lp - ic2;

        if constexpr (mode == 1)
            return x - k * bp - lp;
        else if constexpr (mode == 2)
            return k * bp;
        else if constexpr (mode == 3)
            return lp + (x - k * bp - lp);
        else
            return lp;
    }
};
