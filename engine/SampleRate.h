#pragma once

#include <cmath>

// The one rule for a sample rate handed to an engine object: a finite rate above 1000 Hz and
// no higher than the fastest interface rate is used as given; anything else (0, negative,
// NaN, infinite, absurdly high) is taken as 44100 Hz, so no size or time constant is ever
// derived from a rate that cannot be real.
constexpr double fallbackSampleRate = 44100.0;
constexpr double lowestUsableSampleRate = 1000.0;
constexpr double highestUsableSampleRate = 768000.0;

inline double usableSampleRate (double sampleRate) noexcept
{
    return (std::isfinite (sampleRate) && sampleRate > lowestUsableSampleRate && sampleRate <= highestUsableSampleRate)
               ? sampleRate
               : fallbackSampleRate;
}
