/*
 * Turns a mono mix of the input into a stereo reverb tail. prepare sizes the delay lines for the
 * sample rate, and update turns the settings and their type row into the lengths, gains and
 * coefficients that run reads for each sample. Input passes two filters, the pre-delay and the
 * diffusers, then enters eight lines that feed back into one another; early taps read the
 * pre-delay directly. Until prepare has run, process returns without writing its outputs and
 * setSettings only stores the values.
 */
#include "engine/ReverbCore.h"
#include "engine/SampleRate.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Network line lengths (ms) at scale 1.
    constexpr float baseLineMs[ReverbCore::numLines] = { 29.7f, 37.1f, 41.1f, 43.7f, 53.3f, 59.9f, 67.7f, 73.1f };

    // 1.9 x the base lengths: the longest scale any character reaches.
    constexpr float longestLineMs[ReverbCore::numLines] = { 56.43f, 70.49f, 78.09f, 83.03f,
                                                            101.27f, 113.81f, 128.63f, 138.89f };

    constexpr float allpassMs[ReverbCore::numDiffusers] = { 4.77f, 3.59f, 12.73f, 9.3f };
    constexpr float tapMs[ReverbCore::numTaps] = { 7.3f, 13.1f, 19.7f, 23.9f, 31.3f, 41.9f };

    // Must hold the longest pre-delay plus the latest tap: 250 ms + 41.9 ms x 1.4, the widest
    // spread in update, is about 309 ms.
    constexpr float preDelayBufferMs = 330.0f;
    constexpr float maxPreDelayMs = 250.0f;

    // Clamp that sends NaN to the lower bound, so a bad setting cannot reach a length,
    // an index or a gain.
    float clampOrLow (float v, float lo, float hi) noexcept
    {
        // Comparisons with NaN are false, so the negated test catches it where v < lo would let it
        // pass.
        if (! (v >= lo))
            return lo;

        return v > hi ? hi : v;
    }

    int nextPowerOfTwoAtLeast (int n) noexcept
    {
        int length = 16;

        while (length < n)
            length *= 2;

        return length;
    }
}

ReverbTypeSettings reverbTypeSettings (int type) noexcept
{
    switch (type)
    {
        case reverbRoom:    return { 0.3f, 0.75f, 0.25f, 1.6f, 0.55f, 0.62f, 0.25f, 0.45f, 0.55f };
        case reverbHall:    return { 0.85f, 1.45f, 1.1f, 6.0f, 0.3f, 0.7f, 0.45f, 0.35f, 0.5f };
        // longestLineMs is computed from this size maximum of 1.9; raising it here alone could
        // leave long lines cut short by the limit in update.
        case reverbAmbient: return { 1.2f, 1.9f, 3.0f, 14.0f, 0.1f, 0.75f, 0.9f, 0.22f, 0.65f };
        default:            return { 0.55f, 1.05f, 0.7f, 5.0f, 0.0f, 0.78f, 0.3f, 0.6f, 0.75f };
    }
}

void ReverbCore::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    const float spm = samplesPerMs();

    initRingBuffer (preDelay, (int) (spm * preDelayBufferMs));

    for (int k = 0; k < numDiffusers; ++k)
        diffusers[k].prepare (spm * allpassMs[k]);

    // Room for the longest scale plus 1.2 ms of modulation.
    for (int i = 0; i < numLines; ++i)
    {
        const int wanted = std::max (16, (int) (spm * longestLineMs[i] + spm * 1.2f) + 12);
        initRingBuffer (lines[i], nextPowerOfTwoAtLeast (wanted) - 4);
    }

    for (int k = 0; k < numTaps; ++k)
        tapDelay[k] = (int) (spm * tapMs[k]);

    lengthSmooth = 1.0f - std::exp (-1.0f / ((float) sampleRate * 0.12f));
    inputHighPass.setCutoff (110.0, sampleRate);

    prepared = true;
    // update derives its length limits from the masks, so the lines must be sized by now.
    update();

    // Without the snap, the lengths would glide to the new targets from 0 or from the previous
    // rate's values.
    snapLengths();
    reset();
}

void ReverbCore::update() noexcept
{
    typeSettings = reverbTypeSettings (settings.type);
    const auto& row = typeSettings;
    const float spm = samplesPerMs();
    const auto fs = (float) sampleRate;

    const float s = clampOrLow (settings.size, 0.0f, 1.0f);
    const float scale = row.sizeMin + (row.sizeMax - row.sizeMin) * s;

    const float d = clampOrLow (settings.decay, 0.0f, 1.0f);
    // Geometric, so equal steps of the control multiply the time equally: room at 0.5 gives 0.25 x
    // sqrt(6.4) = 0.63 s.
    const float rt60 = row.decayMinSec * std::pow (row.decayMaxSec / row.decayMinSec, d);

    modDepthSamples = spm * row.modDepthMs;

    for (int i = 0; i < numLines; ++i)
    {
        const float t = scale * baseLineMs[i] * spm;
        // Leaves space for the modulation depth and the interpolation neighbours, so that a long
        // delay does not wrap round to newer samples.
        const float limit = (float) (lines[i].mask - 3) - modDepthSamples - 4.0f;
        // The clamped length also sets the gain: 2205 samples at 44.1 kHz with an rt60 of 1 s give
        // 10^-0.15 = 0.71 per pass, and 20 passes make 60 dB.
        targetLength[i] = t < 8.0f ? 8.0f : (t > limit ? limit : t);

        // The line loses 60 dB in rt60 seconds.
        gain[i] = std::pow (10.0f, -3.0f * targetLength[i] / (fs * rt60));

        const auto fi = (float) i;
        const auto angle = (float) ((0.7f + 0.09f * fi) * row.modRateHz * 6.2831855f / sampleRate);
        mod[i].set (angle, 0.8f * fi);
    }

    const float tone = clampOrLow (settings.tone, 0.0f, 1.0f);
    // A higher row damping raises the cutoff (0.5 gives a factor of 0.8, 0.75 gives 0.9), which
    // lowers dampCoef and keeps more treble in the tail.
    const float dampHz = 1500.0f * std::pow (12.0f, tone) * (0.6f + 0.4f * row.damping);
    dampCoef = std::clamp ((float) std::exp (-6.2831855 * (double) dampHz / sampleRate), 0.0f, 0.97f);
    inputLowPass.setCutoff ((double) std::min (3000.0f * std::pow (6.0f, tone), 18000.0f), sampleRate);

    for (auto& diffuser : diffusers)
        diffuser.gain = row.diffusion;

    preDelaySamples = clampOrLow (spm * settings.preDelayMs, 0.0f, spm * maxPreDelayMs);

    const float e = row.earlyLevel;
    const float spread = s * 0.8f + 0.6f;

    for (int k = 0; k < numTaps; ++k)
        tapDelay[k] = std::max (1, (int) (spread * tapMs[k] * spm));

    // Taps 0 and 3 go left, 1 and 4 right, 2 and 5 to both sides.
    tapGainL[0] = e * 0.84f;
    tapGainR[0] = 0.0f;
    tapGainL[1] = 0.0f;
    tapGainR[1] = (e * 0.78f) * 0.9f;
    tapGainL[2] = (e * 0.61f) * 0.8f;
    tapGainR[2] = (e * 0.24f) * 0.8f;
    tapGainL[3] = (e * 0.31f) * 0.7f;
    tapGainR[3] = 0.0f;
    tapGainL[4] = 0.0f;
    tapGainR[4] = (e * 0.46f) * 0.6f;
    tapGainL[5] = (e * 0.22f) * 0.5f;
    tapGainR[5] = (e * 0.25f) * 0.5f;
}

bool ReverbCore::setSettings (const ReverbSettings& s) noexcept
{
    // != is true for NaN, so a NaN always counts as a change.
    const bool changed = s.type != settings.type || s.size != settings.size || s.decay != settings.decay
                         || s.preDelayMs != settings.preDelayMs || s.tone != settings.tone
                         || s.width != settings.width;
    settings = s;

    if (changed && prepared)
        update();

    return changed;
}

void ReverbCore::process (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    if (! prepared)
        return;

    // Until every line has been written through once since the last reset, reads must
    // treat older slots as silence (see reset).
    bool whole = isRingBufferWhole (preDelay);

    for (const auto& line : lines)
        whole = whole && isRingBufferWhole (line);

    // Chosen once per call: a line that fills midway keeps the age test until the next call, with
    // the same result.
    if (whole)
        run<true> (inL, inR, outL, outR, n);
    else
        run<false> (inL, inR, outL, outR, n);
}

template <bool whole>
void ReverbCore::run (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    // Partial copies writeIndex and filled, so a reader holds only until the next write to its
    // line.
    auto reader = [] (const RingBuffer& line) noexcept
    {
        if constexpr (whole)
            return RingBufferRead::Whole { line.data.data(), line.mask };
        else
            return RingBufferRead::Partial { line.data.data(), line.mask, line.writeIndex, line.filled };
    };

    const float w = clampOrLow (settings.width, 0.0f, 1.0f);
    // writeIndex is one past the newest sample, so a delay under 1 would blend in the oldest slot.
    const float pd = std::max (preDelaySamples, 1.0f);
    const auto pdWhole = (int32_t) pd;
    const bool early = typeSettings.earlyLevel > 0.0f;

    for (int j = 0; j < n; ++j)
    {
        // Both inputs are read before either output is written, so the outputs may be the input
        // arrays themselves.
        const float left = inL[j];
        const float right = inR != nullptr ? inR[j] : left;
        const float x = (left + right) * 0.5f;

        const float h = x - inputHighPass.lowPass (x);
        const float y = inputLowPass.lowPass (h);

        // The pre-delay write comes before its reads.
        writeRingBuffer (preDelay, y);
        const auto pre = reader (preDelay);
        const float delayed = RingBufferRead::linear (pre, (float) preDelay.writeIndex - pd);

        float earlyL = 0.0f;
        float earlyR = 0.0f;

        if (early)
        {
            for (int k = 0; k < numTaps; ++k)
            {
                const float v = pre (preDelay.writeIndex - tapDelay[k] - pdWhole);
                earlyL += v * tapGainL[k];
                earlyR += v * tapGainR[k];
            }
        }

        float e = delayed;

        for (auto& diffuser : diffusers)
            e = diffuser.process (e);

        // Every line is read before any is written.
        float o[numLines];
        float sum = 0.0f;

        for (int i = 0; i < numLines; ++i)
        {
            length[i] += (targetLength[i] - length[i]) * lengthSmooth;
            const float m = (i & 1) == 0 ? mod[i].next() * modDepthSamples : 0.0f;

            const auto& line = lines[i];
            const float r = RingBufferRead::linear (reader (line), (float) line.writeIndex - (length[i] + m));
            // Low-pass inside the feedback loop, so highs fade faster with every pass; a dampCoef
            // of 0 would pass r unchanged.
            damp[i] = (damp[i] - r) * dampCoef + r;
            o[i] = damp[i] * gain[i];
            sum += o[i];
        }

        // Householder mixing: each line gets its own output minus a quarter of the sum.
        const float q = sum * 0.25f;
        const float halfE = 0.5f * e;

        for (int i = 0; i < numLines; ++i)
            writeRingBuffer (lines[i], o[i] - q + (i < 4 ? halfE : -halfE));

        const float a = 0.35f * (o[0] - o[2] + o[4] - o[6] + 0.7f * (o[1] - o[5])) + earlyL;
        const float b = 0.35f * (o[1] - o[3] + o[5] - o[7] + 0.7f * (o[2] - o[6])) + earlyR;
        const float mid = (a + b) * 0.5f;
        // Width 1 gives a on the left and b on the right; width 0 gives their mean on both.
        const float side = (a - b) * 0.5f * w;

        outL[j] = mid + side;

        if (outR != nullptr)
            outR[j] = mid - side;
    }
}

void ReverbCore::snapLengths() noexcept
{
    for (int i = 0; i < numLines; ++i)
        length[i] = targetLength[i];
}

void ReverbCore::reset() noexcept
{
    // Discarded rather than zeroed: the same silence for every later read, without
    // touching a megabyte per chain at high rates in the block where a fade ends.
    discardRingBuffer (preDelay);

    for (auto& line : lines)
        discardRingBuffer (line);

    for (auto& diffuser : diffusers)
        diffuser.reset();

    // The filters keep their own memory outside the lines, and it would sound on after the reset
    // if left.
    for (auto& state : damp)
        state = 0.0f;

    inputHighPass.state = 0.0f;
    inputLowPass.state = 0.0f;
}
