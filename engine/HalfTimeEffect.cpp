#include "engine/HalfTimeEffect.h"
#include "engine/SampleRate.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
float cubicOf (float p0, float p1, float p2, float p3, float f) noexcept
{
    return ((((p3 - p0) * 0.5f + (p1 - p2) * 1.5f) * f
               + (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)) * f
               + (p2 - p0) * 0.5f) * f
           + p1;
}

// Catmull-Rom read of a ring. Only the `recorded` samples up to and including `newest` hold
// audio recorded since the last reset; every other slot reads as 0, exactly as if the ring had
// been cleared, so a reset never has to touch the whole ring on the audio thread.
float cubic (const float* a, int length, double p, int newest, int recorded) noexcept
{
    const int i = juce::jlimit (0, length - 1, (int) p);
    const auto f = (float) (p - std::floor (p));
    const int i0 = i == 0 ? length - 1 : i - 1;
    const int i1 = i + 1 >= length ? 0 : i + 1;
    const int i2 = i1 + 1 >= length ? 0 : i1 + 1;

    if (recorded >= length)
        return cubicOf (a[i0], a[i], a[i1], a[i2], f);

    auto tap = [a, length, newest, recorded] (int index)
    {
        int age = newest - index;
        if (age < 0)
            age += length;
        return age < recorded ? a[index] : 0.0f;
    };
    return cubicOf (tap (i0), tap (i), tap (i1), tap (i2), f);
}
} // namespace

int HalfTimeEffect::historyLength (double rate) noexcept
{
    return std::max (64, (int) (usableSampleRate (rate) * 8.0));
}

int HalfTimeEffect::maxSegmentLength (double rate) noexcept
{
    return std::max (64, historyLength (rate) / 2);
}

int HalfTimeEffect::requiredRingLength (double rate) noexcept
{
    // Four passes of the longest segment, the longest crossfade that can follow the last one,
    // and the interpolator's neighbours on either side.
    const int longestFade = std::max (1, (int) (usableSampleRate (rate) * 0.06));
    return (stutterRepeats + 1) * maxSegmentLength (rate) + longestFade + 4;
}

void HalfTimeEffect::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    ringLength = requiredRingLength (newSampleRate);

    if (ring.getNumChannels() != 2 || ring.getNumSamples() != ringLength)
        ring.setSize (2, ringLength);

    mixRamp.reset ((int) std::floor (0.02 * usableSampleRate (newSampleRate)));
    ring.clear();
    reset();
}

void HalfTimeEffect::reset() noexcept
{
    // Forgetting the recording is enough: reads treat what came before as silence.
    recorded = 0;
    mixRamp.setCurrentAndTargetValue (0.0f);
    writePos = 0;
    readPos = 0.0;
    fadeReadPos = 0.0;
    fadeRemaining = 0;
    sinceSegment = 0;
    repeats = 0;
    hasSegment = false;
    active = false;
}

double HalfTimeEffect::wrap (double position) const noexcept
{
    if (! std::isfinite (position))
        return 0.0;

    const auto length = (double) ringLength;

    // Playback moves by at most one sample, so the remainder is rarely needed; both shortcuts
    // give exactly what the remainder would.
    if (position >= 0.0 && position < length)
        return position;
    if (position >= length && position < 2.0 * length)
        return position - length;

    auto p = std::fmod (position, length);
    if (p < 0.0)
        p += length;
    return p < length ? p : 0.0;
}

float HalfTimeEffect::readCubic (int channel, double position) const noexcept
{
    if (ringLength <= 1 || channel < 0 || channel >= ring.getNumChannels()
        || ring.getNumSamples() < ringLength || ! std::isfinite (position))
        return 0.0f;

    const int newest = writePos == 0 ? ringLength - 1 : writePos - 1;
    return cubic (ring.getReadPointer (channel), ringLength, wrap (position), newest, recorded);
}

int HalfTimeEffect::segmentLength() const noexcept
{
    const int cap = maxSegmentLength (sampleRate);
    const double length = (double) loopMs * 0.001 * sampleRate;

    // Written so that a non-finite or huge loop time never reaches the integer cast.
    if (! (length >= 64.0))
        return 64;
    if (length >= (double) cap)
        return cap;
    return std::max (64, std::min ((int) length, cap));
}

int HalfTimeEffect::crossfadeLength (int segLen) const noexcept
{
    const double rate = usableSampleRate (sampleRate);
    const int f = mode == halfTimeStutter ? (int) (rate * 0.004)
                                          : std::min ((int) (rate * 0.06), segLen / 4);
    return std::max (1, std::min (segLen / 2, f));
}

void HalfTimeEffect::process (juce::AudioBuffer<float>& buffer) noexcept
{
    mixRamp.setTargetValue (enabled ? mix : 0.0f);

    if (! active)
    {
        if (! enabled)
            return;

        active = true;
        hasSegment = false;
        fadeRemaining = 0;
        sinceSegment = INT_MAX;
    }

    if (ringLength <= 1 || ring.getNumChannels() < 2 || ring.getNumSamples() < ringLength)
        return;

    const int c = std::min (2, buffer.getNumChannels());
    const int n = buffer.getNumSamples();

    float* io[2] = { nullptr, nullptr };
    float* rec[2] = { ring.getWritePointer (0), ring.getWritePointer (1) };

    // A NaN or Inf recorded into the ring would be replayed for as long as it stays there.
    for (int j = 0; j < c; ++j)
    {
        io[j] = buffer.getWritePointer (j);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (io[j][i]))
                io[j][i] = 0.0f;
    }

    const int segLen = segmentLength();
    const int blockFade = crossfadeLength (segLen);

    // A running crossfade keeps the length it started with, so its fraction stays in 0..1
    // when the mode or loop length changes under it.
    if (fadeRemaining <= 0)
        fadeLength = blockFade;

    const bool stutter = mode == halfTimeStutter;

    for (int i = 0; i < n; ++i)
    {
        for (int j = 0; j < c; ++j)
            rec[j][writePos] = io[j][i];
        if (recorded < ringLength)
            ++recorded;

        if (sinceSegment >= segLen)
        {
            fadeLength = blockFade;
            fadeReadPos = readPos;
            fadeRemaining = hasSegment ? fadeLength : 0;

            if (stutter && hasSegment && repeats < stutterRepeats)
            {
                ++repeats;
            }
            else
            {
                segmentStart = writePos;
                hasSegment = true;
                repeats = 0;
            }

            sinceSegment = 0;
            readPos = (double) segmentStart;
        }

        const float g = mixRamp.getNextValue();

        const bool fading = fadeRemaining > 0;
        float gainNew = 1.0f;
        float gainOld = 0.0f;
        if (fading)
        {
            const float a = (1.0f - (float) fadeRemaining / (float) fadeLength) * 1.5707964f;
            gainNew = std::sin (a);
            gainOld = std::cos (a);
        }

        for (int j = 0; j < c; ++j)
        {
            float w = cubic (rec[j], ringLength, readPos, writePos, recorded) * gainNew;
            if (fading)
                w += cubic (rec[j], ringLength, fadeReadPos, writePos, recorded) * gainOld;

            const float x = io[j][i];
            io[j][i] = x + (w - x) * g;
        }

        readPos = wrap (readPos + (double) speed);
        if (fading)
        {
            fadeReadPos = wrap (fadeReadPos + (double) speed);
            --fadeRemaining;
        }

        writePos = writePos + 1 < ringLength ? writePos + 1 : 0;
        if (sinceSegment < INT_MAX)
            ++sinceSegment;
    }

    if (! enabled && ! mixRamp.isSmoothing())
        active = false;
}
