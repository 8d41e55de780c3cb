#pragma once

#include <cmath>
#include <cstdint>

// Sine oscillator by rotating a unit vector: one complex multiplication per step instead of
// a sine call. Rounding makes the vector's length drift, so it is renormalised every 4096
// steps. The output is the imaginary part after the step.
struct Phasor
{
    float re = 1.0f;
    float im = 0.0f;
    float stepRe = 1.0f;
    float stepIm = 0.0f;
    int32_t count = 0;

    // Rotation per step in radians, and the phase to start from.
    void set (float stepAngle, float startPhase) noexcept
    {
        stepRe = std::cos (stepAngle);
        stepIm = std::sin (stepAngle);
        setPhase (startPhase);
    }

    void setPhase (float phase) noexcept
    {
        re = std::cos (phase);
        im = std::sin (phase);
        count = 0;
    }

    // Frequency in Hz at a sample rate; the angle is formed in single precision.
    void setFrequency (float hz, double sampleRate, float startPhase) noexcept
    {
        set (6.2831855f * hz / (float) sampleRate, startPhase);
    }

    float next() noexcept
    {
        // Both parts from the old values at once.
        const float newRe = stepRe * re - stepIm * im;
        const float newIm = re * stepIm + stepRe * im;
        re = newRe;
        im = newIm;

        if (++count >= 4096)
        {
            count = 0;
            const float length = std::sqrt (re * re + im * im);
            re /= length;
            im /= length;
        }

        return im;
    }
};
