#include "engine/NaturalTuneEngine.h"
#include "engine/SampleRate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
inline int roundToEven (float x) noexcept { return (int) std::nearbyint (x); }
} // namespace

void NaturalTuneEngine::prepare (double newSampleRate)
{
    const double sr = usableSampleRate (newSampleRate);
    sampleRate = sr;
    numChannels = 2;

    maxPeriod = (int) std::ceil (sr / 70.0);
    latencySamples = 2 * maxPeriod;
    unvoicedHop = std::max (32, (int) (sr * 0.005));

    // Smallest power of two that holds eight periods plus a margin.
    auto bits = (uint32_t) (8 * maxPeriod + 1023);
    bits |= bits >> 1;
    bits |= bits >> 2;
    bits |= bits >> 4;
    bits |= bits >> 8;
    bits |= bits >> 16;
    ringSize = (int) (bits + 1);
    ringMask = (int64_t) ringSize - 1;

    const auto length = (size_t) ringSize;
    input.assign ((size_t) numChannels, std::vector<float> (length, 0.0f));
    output.assign ((size_t) numChannels, std::vector<float> (length, 0.0f));
    analysis.assign (length, 0.0f);
    ratio.assign (length, 1.0f);

    smoothCoef = 1.0f - std::exp (-6283.1855f / (float) sr);

    for (size_t i = 0; i < hann.size(); ++i)
        hann[i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * std::min ((double) i / 1024.0, 1.0)));

    reset();
}

void NaturalTuneEngine::reset()
{
    for (auto& channel : input)
        std::fill (channel.begin(), channel.end(), 0.0f);
    for (auto& channel : output)
        std::fill (channel.begin(), channel.end(), 0.0f);
    std::fill (analysis.begin(), analysis.end(), 0.0f);
    std::fill (ratio.begin(), ratio.end(), 1.0f);

    markHead = 0;
    written = 0;
    lastVoiced = false;
    smooth1 = 0.0f;
    smooth2 = 0.0f;

    marks.fill (0);
    marks[0] = -3 * (int64_t) unvoicedHop;
    marks[1] = -2 * (int64_t) unvoicedHop;
    marks[2] = -1 * (int64_t) unvoicedHop;
    markCount = 3;

    nextSynthesis = marks[1];
}

void NaturalTuneEngine::process (juce::AudioBuffer<float>& buffer, int numChannelsToProcess, float shiftRatio, float periodSamples)
{
    const int c = std::min ({ buffer.getNumChannels(), numChannelsToProcess, numChannels });
    if (c <= 0 || ringSize == 0)
        return;

    const float r = std::isfinite (shiftRatio) ? juce::jlimit (0.5f, 2.0f, shiftRatio) : 1.0f;
    const int numSamples = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto slot = slotOf (written);

        float sum = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float v = channels[std::min (ch, c - 1)][i];
            if (! std::isfinite (v))
                v = 0.0f;
            input[(size_t) ch][slot] = v;
            sum += v;
        }

        smooth1 += (sum - smooth1) * smoothCoef;
        smooth2 += (smooth1 - smooth2) * smoothCoef;
        analysis[slot] = smooth2;
        ratio[slot] = r;

        ++written;
        placeMarks (periodSamples);

        const int64_t readPos = written - latencySamples - 1;
        while (nextSynthesis - maxPeriod <= readPos)
            synthesizeGrain();

        const auto readSlot = slotOf (readPos);
        for (int ch = 0; ch < c; ++ch)
            channels[ch][i] = output[(size_t) ch][readSlot];
        for (auto& channel : output)
            channel[readSlot] = 0.0f;
    }
}

void NaturalTuneEngine::placeMarks (float period)
{
    const bool voiced = period >= 16.0f && period <= (float) maxPeriod * 0.95f;
    const int64_t newest = written - 1;

    for (;;)
    {
        const int64_t last = markAt (markCount - 1);

        if (voiced)
        {
            const int pi = roundToEven (period);
            const int needed = lastVoiced ? pi + std::max (1, pi / 8) + std::max (2, pi / 4)
                                          : std::min (pi * 3 / 2, maxPeriod);
            if (last + needed > newest)
                return;

            const int d = juce::jlimit (8, maxPeriod, refinePeriod (last, period));
            pushMark (last + d);
            lastVoiced = true;
        }
        else
        {
            const int64_t next = last + unvoicedHop;
            if (next > newest)
                return;

            pushMark (next);
            lastVoiced = false;
        }
    }
}

int NaturalTuneEngine::refinePeriod (int64_t last, float period)
{
    const int pi = roundToEven (period);

    if (! lastVoiced)
    {
        // First voiced mark: the peak of the smoothed signal, the earliest on a tie.
        float best = -1.0e9f;
        int64_t bestPos = last + pi / 2;
        const int64_t end = last + std::min (pi * 3 / 2, maxPeriod);
        for (int64_t pos = last + pi / 2; pos <= end; ++pos)
        {
            const float v = analysis[slotOf (pos)];
            if (v > best)
            {
                best = v;
                bestPos = pos;
            }
        }
        return (int) (bestPos - last);
    }

    const int b = std::max (2, pi / 4);
    const int left = std::max (4, pi / 2);
    const int right = std::max (1, pi / 8);
    const int terms = (left + right) / 2 + 1;
    const int64_t start = last - left;

    float bestScore = -1.0e30f;
    int bestLag = pi;
    for (int lag = pi - b; lag <= pi + b; ++lag)
    {
        if (lag < 8 || lag > maxPeriod)
            continue;

        // Every second product is enough to find the period.
        float s = 0.0f;
        for (int n = 0; n < terms; ++n)
        {
            const int64_t j = start + 2 * n;
            s += analysis[slotOf (j + lag)] * analysis[slotOf (j)];
        }

        const float score = s * (1.0f - ((float) std::abs (lag - pi) / (float) b) * 0.08f);
        if (score > bestScore)
        {
            bestScore = score;
            bestLag = lag;
        }
    }
    return bestLag;
}

void NaturalTuneEngine::synthesizeGrain()
{
    // The newest and the oldest mark have no neighbour on one side and are never chosen.
    int chosen = 1;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (int k = markCount - 2; k >= 1; --k)
    {
        const int64_t m = markAt (k);
        const int64_t distance = std::abs (m - nextSynthesis);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            chosen = k;
        }
        if (m < nextSynthesis - maxPeriod)
            break;
    }

    const int64_t o = markAt (chosen);
    const int left = (int) juce::jlimit ((int64_t) 1, (int64_t) maxPeriod, o - markAt (chosen - 1));
    const int right = (int) juce::jlimit ((int64_t) 1, (int64_t) maxPeriod, markAt (chosen + 1) - o);
    const float rho = juce::jlimit (0.5f, 2.0f, ratio[slotOf (o)]);

    const float leftStep = 1.0f / (float) left;
    const float rightStep = 1.0f / (float) right;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto& in = input[(size_t) ch];
        auto& out = output[(size_t) ch];

        for (int k = 0; k < left; ++k)
            out[slotOf (nextSynthesis - left + k)] += window ((float) k * leftStep) * in[slotOf (o - left + k)];

        for (int k = 0; k < right; ++k)
            out[slotOf (nextSynthesis + k)] += window ((float) (right - k) * rightStep) * in[slotOf (o + k)];
    }

    const long step = std::max (1L, std::lroundf ((float) right / rho));
    nextSynthesis += step;

    // The synthesis never falls further behind than the latency allows.
    if (nextSynthesis < written - latencySamples)
        nextSynthesis = written - latencySamples;
}

float NaturalTuneEngine::window (float t) const noexcept
{
    const float x = juce::jlimit (0.0f, 1.0f, t) * 1024.0f;
    const int i = (int) x;
    return hann[(size_t) i] + (hann[(size_t) i + 1] - hann[(size_t) i]) * (x - (float) i);
}

void NaturalTuneEngine::pushMark (int64_t position) noexcept
{
    if (markCount < markCapacity)
    {
        marks[(size_t) ((markHead + markCount) % markCapacity)] = position;
        ++markCount;
    }
    else
    {
        marks[(size_t) markHead] = position;
        markHead = (markHead + 1) % markCapacity;
    }
}
