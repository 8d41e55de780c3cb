/*
 * Each sample is written into a per-channel circular line and read back by two moving heads whose
 * sin² weights add up to one. The sweep is driven by one phase: head A is silent where it wraps
 * and head B where it passes one half, and those are the moments process has placeHead choose a
 * new delay. All channels share the heads, phase and write position, so they stay aligned. The
 * line size, grain limits and smoothing rate come from prepare, which has to run first; until then
 * process returns at once.
 */
#include "engine/ClassicTuneEngine.h"
#include "engine/SampleRate.h"

#include <algorithm>
#include <cmath>

void ClassicTuneEngine::prepare (double newSampleRate, int numChannels)
{
    // A missing or absurd rate would give a useless line length and ratio smoothing.
    const double sr = usableSampleRate (newSampleRate);
    sampleRate = sr;

    grainBase = (float) (sr * 0.015);
    grainMax = (float) (sr * 0.04);
    // At 48 kHz this is 1920 + 8 + 1440 = 3368 samples.
    maxDelay = grainMax + minDelay + (float) (sr / 50.0) * 1.5f;

    // Smearing the top bit downwards and adding one gives a power of two above maxDelay + 7, so
    // mask can wrap indices and the furthest cubic neighbour stays inside the line. At 48 kHz,
    // 3375 becomes 4095 and the size 4096.
    auto bits = (uint32_t) ((int) maxDelay + 7);
    bits |= bits >> 1;
    bits |= bits >> 2;
    bits |= bits >> 4;
    bits |= bits >> 8;
    bits |= bits >> 16;
    size = (int) (bits + 1);
    mask = size - 1;

    lines.assign ((size_t) std::max (1, numChannels), std::vector<float> ((size_t) size, 0.0f));

    // One-pole coefficient with a 3 ms time constant.
    ratioCoef = 1.0f - std::exp (-1.0f / ((float) sr * 0.003f));

    reset();
}

void ClassicTuneEngine::reset()
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);

    grainLength = grainBase;
    writePos = 0;
    phase = 0.0f;
    smoothedRatio = 1.0f;
    delayA = grainBase * 0.5f + minDelay;
    delayB = delayA;
}

void ClassicTuneEngine::process (juce::AudioBuffer<float>& buffer, int numChannelsToProcess, float shiftRatio, float periodSamples)
{
    const int c = std::min ({ buffer.getNumChannels(), numChannelsToProcess, (int) lines.size() });
    if (c <= 0 || size == 0)
        return;

    // A non-finite ratio would stay in the smoothing state until the next reset.
    const float r = std::isfinite (shiftRatio) ? juce::jlimit (0.5f, 2.0f, shiftRatio) : 1.0f;

    float period = periodSamples;
    float g = grainBase;
    // The upper limit leaves room for more than two periods in the line, which placeHead relies
    // on; anything outside the range, NaN included, counts as unvoiced. At 48 kHz a period of 500
    // gives ceil(720 / 500) * 500 = 1000.
    if (period > 16.0f && period < 0.4f * maxDelay)
    {
        // The shortest whole number of periods not below the base grain.
        g = std::min (std::ceil (grainBase / period) * period, grainMax);
        if (g < grainBase)
            g = grainBase;
    }
    else
    {
        period = 0.0f;
    }

    const int numSamples = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();
    constexpr float pi = 3.1415927f;

    for (int i = 0; i < numSamples; ++i)
    {
        for (int j = 0; j < c; ++j)
            lines[(size_t) j][(size_t) writePos] = channels[j][i];

        smoothedRatio += (r - smoothedRatio) * ratioCoef;
        const float d = 1.0f - smoothedRatio;

        const float old = phase;
        // A head drifts about one grain per phase cycle. The 0.01 floor keeps the crossfade
        // turning at a ratio near one.
        phase += std::max (0.01f, std::abs (d)) / grainLength;

        // Each head is re-placed when its crossfade weight is zero.
        if (phase >= 1.0f)
        {
            phase -= 1.0f;
            // Set before placeHead, which reads grainLength.
            grainLength = g;
            delayA = placeHead (delayB, period);
        }
        else if (old < 0.5f && phase >= 0.5f)
        {
            grainLength = g;
            delayB = placeHead (delayA, period);
        }

        // The write position advances one sample per step, so changing the delay by 1 - ratio
        // makes the head read at the ratio's speed.
        delayA = juce::jlimit (minDelay, maxDelay, delayA + d);
        delayB = juce::jlimit (minDelay, maxDelay, delayB + d);

        const float s = std::sin (phase * pi);
        const float w = s * s;
        for (int j = 0; j < c; ++j)
        {
            const auto& line = lines[(size_t) j];
            channels[j][i] = readCubic (line, delayB) * (1.0f - w) + readCubic (line, delayA) * w;
        }

        writePos = (writePos + 1) & mask;
    }
}

float ClassicTuneEngine::placeHead (float otherDelay, float period) const noexcept
{
    // A falling head starts short and grows; a rising head starts long and shrinks.
    float target = otherDelay;
    if (smoothedRatio < 0.999f)
        target = minDelay;
    else if (smoothedRatio > 1.001f)
        target = minDelay + grainLength + period * 0.5f;

    if (period > 1.0f)
    {
        // A whole number of periods from the audible head, so the crossfade joins in phase.
        const float k = std::round ((target - otherDelay) / period);
        float t = k * period + otherDelay;
        while (t < minDelay)
            t += period;
        while (t > maxDelay)
            t -= period;
        return juce::jlimit (minDelay, maxDelay, t);
    }

    return juce::jlimit (minDelay, maxDelay, target);
}

float ClassicTuneEngine::readCubic (const std::vector<float>& line, float delay) const noexcept
{
    const float x = (float) writePos - delay;
    const float fi = std::floor (x);
    const float f = x - fi;
    const int i = (int) fi;

    // Masking also wraps negative indices. The minimum delay of 8 keeps even i + 2 behind the
    // newest sample.
    const float y0 = line[(size_t) ((i - 1) & mask)];
    const float y1 = line[(size_t) (i & mask)];
    const float y2 = line[(size_t) ((i + 1) & mask)];
    const float y3 = line[(size_t) ((i + 2) & mask)];

    // Catmull-Rom interpolation between y1 and y2: f = 0 returns y1 exactly.
    return (((y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3) + (1.5f * (y1 - y2) + 0.5f * (y3 - y0)) * f) * f
            + 0.5f * (y2 - y0)) * f + y1;
}
