/*
 * Tests the reverb core on its own and as a stage of the effects chain. The helpers build a
 * prepared core, record its impulse response in blocks and measure onset or decay time from it;
 * most core tests compare those figures, or whole outputs sample for sample, with expected ones.
 * Settings go in before prepare, which derives the delay lengths from them. The chain tests run
 * the same noise through FxChain and either rebuild its output from a bare core or look at the
 * line lengths it holds.
 */
#include "engine/FxChain.h"
#include "engine/ReverbCore.h"

#include "AllocationCounter.h"
#include "FxTestHelpers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
    // Both vectors have the same length; t30Seconds relies on it, since it indexes right by the
    // size of left.
    struct Stereo
    {
        std::vector<float> left, right;
    };

    ReverbCore makeCore (double rate, int type, float size, float decay, float preDelayMs, float tone = 0.6f,
                         float width = 1.0f)
    {
        ReverbCore core;
        // Set before prepare, so that the core starts at these values with its line lengths
        // already on target instead of gliding towards them.
        core.settings = { type, size, decay, preDelayMs, tone, width };
        core.prepare (rate);
        return core;
    }

    // Runs a unit impulse through the core in 512-sample blocks.
    Stereo impulseResponse (ReverbCore& core, int length)
    {
        Stereo out { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
        std::vector<float> in ((size_t) length, 0.0f);
        in[0] = 1.0f;

        for (int start = 0; start < length; start += 512)
        {
            // The last block may be short: 6000 samples make eleven blocks of 512 and one of 368.
            const int n = std::min (512, length - start);
            const auto offset = (size_t) start;
            core.process (in.data() + offset, in.data() + offset, out.left.data() + offset,
                          out.right.data() + offset, n);
        }

        return out;
    }

    // Returns the index of the first sample that is not exactly zero, or -1 for silence. The exact
    // comparison works as an onset detector because the core puts out true zeros until the first
    // delayed sample arrives.
    int firstNonZero (const std::vector<float>& x)
    {
        for (size_t k = 0; k < x.size(); ++k)
            if (x[k] != 0.0f)
                return (int) k;

        return -1;
    }

    // T30 from the backward-integrated energy of both channels, in seconds.
    double t30Seconds (const Stereo& ir, double rate)
    {
        const size_t n = ir.left.size();
        // edc[k] is the energy from sample k to the end. The extra last entry stays 0 and starts
        // the backward sum.
        std::vector<double> edc (n + 1, 0.0);

        for (size_t k = n; k-- > 0;)
            edc[k] = edc[k + 1] + (double) ir.left[k] * ir.left[k] + (double) ir.right[k] * ir.right[k];

        auto timeAtDb = [&] (double db)
        {
            // Divided by 10, not 20, because edc holds energy, not amplitude. The curve never
            // rises, so the first entry at or below the threshold is the crossing.
            const double threshold = edc[0] * std::pow (10.0, db / 10.0);

            for (size_t k = 0; k < n; ++k)
                if (edc[k] <= threshold)
                    return (double) k / rate;

            // Reached when the recording ends before the curve has fallen far enough; the full
            // length then stands in for the crossing time.
            return (double) n / rate;
        };

        // The 30 dB between the two crossings is doubled to give the time for 60 dB. With
        // crossings at 0.1 s and 0.7 s the result is 1.2 s. Starting at -5 dB leaves the onset out
        // of the measurement.
        return 2.0 * (timeAtDb (-35.0) - timeAtDb (-5.0));
    }
}

TEST (ReverbCore, BuffersAt44100)
{
    auto core = makeCore (44100.0, reverbPlate, 0.55f, 0.5f, 20.0f);

    // The longest pre-delay, 250 ms, is 11025 samples at this rate, and 16384 is the next power of
    // two.
    EXPECT_EQ (core.preDelay.data.size(), 16384u);
    const int delays[] = { 210, 158, 561, 410 };

    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (core.diffusers[k].delay, delays[k]);

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (core.lines[i].data.size(), i < 4 ? 4096u : 8192u) << "line " << i;

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (core.length[i], core.targetLength[i]);
}

TEST (ReverbCore, RowTableAndUnknownTypeIsPlate)
{
    EXPECT_EQ (reverbTypeSettings (reverbRoom).decayMaxSec, 1.6f);
    EXPECT_EQ (reverbTypeSettings (reverbHall).sizeMax, 1.45f);
    EXPECT_EQ (reverbTypeSettings (reverbAmbient).modRateHz, 0.22f);

    // Values on both sides of the valid range 0 to 3, including 4, the first one past it.
    for (int type : { 7, -1, 4 })
    {
        auto plate = makeCore (48000.0, reverbPlate, 0.3f, 0.4f, 10.0f);
        auto other = makeCore (48000.0, type, 0.3f, 0.4f, 10.0f);
        // Plate has no early reflections, so a zero level here already shows which row was picked;
        // the impulse responses then confirm the rest.
        EXPECT_EQ (other.typeSettings.earlyLevel, 0.0f);
        const auto a = impulseResponse (plate, 6000);
        const auto b = impulseResponse (other, 6000);
        EXPECT_EQ (a.left, b.left) << "type " << type;
        EXPECT_EQ (a.right, b.right) << "type " << type;
    }
}

// Room at size 0 with 20 ms pre-delay at 48 kHz: the pre-delayed signal is 959 samples
// late (a pre-delay of 1 sample reads the sample just written), the taps are spread by 0.6.
TEST (ReverbCore, EarlyReflectionsAtTheirTaps)
{
    auto core = makeCore (48000.0, reverbRoom, 0.0f, 0.5f, 20.0f, 0.6f, 1.0f);
    const int expectedTaps[] = { 210, 377, 567, 688, 901, 1206 };

    for (int k = 0; k < 6; ++k)
        EXPECT_EQ (core.tapDelay[k], expectedTaps[k]) << "tap " << k;

    // The impulse after the input high-pass and low-pass, at its first sample.
    const float filtered = (1.0f - core.inputHighPass.coef) * core.inputLowPass.coef;
    const auto ir = impulseResponse (core, 4000);

    // Tap 0 feeds only the left side, tap 1 only the right; the network's onset is later.
    EXPECT_EQ (firstNonZero (ir.left), 959 + 210);
    // The pre-delay and tap add up to 1336 samples here, against 1169 on the left.
    EXPECT_EQ (firstNonZero (ir.right), 959 + 377);
    EXPECT_FLOAT_EQ (ir.left[959 + 210], 0.55f * 0.84f * filtered);
    EXPECT_FLOAT_EQ (ir.right[959 + 377], 0.55f * 0.78f * 0.9f * filtered);
}

TEST (ReverbCore, PlateHasNoEarlyReflections)
{
    auto core = makeCore (48000.0, reverbPlate, 0.5f, 0.5f, 20.0f);
    const auto ir = impulseResponse (core, 4000);

    // Nothing until the pre-delay plus the shortest (modulated) line.
    const int earliest = 959 + (int) (core.targetLength[0] - core.modDepthSamples) - 1;
    // The line's read point swings by the modulation depth around its target length, so the onset
    // is held to a range and not to one sample.
    const int latest = 959 + (int) (core.targetLength[0] + core.modDepthSamples) + 2;
    // A silent channel gives -1, which min passes on, so the lower bound below also catches
    // missing output.
    const int onset = std::min (firstNonZero (ir.left), firstNonZero (ir.right));
    EXPECT_GE (onset, earliest);
    EXPECT_LE (onset, latest);
}

TEST (ReverbCore, PreDelayIsClampedTo250Ms)
{
    auto clamped = makeCore (48000.0, reverbHall, 0.4f, 0.3f, 400.0f);
    auto limit = makeCore (48000.0, reverbHall, 0.4f, 0.3f, 250.0f);
    // 250 ms at 48 kHz is 12000 samples; the requested 400 ms would have been 19200.
    EXPECT_EQ (clamped.preDelaySamples, 12000.0f);

    const auto a = impulseResponse (clamped, 20000);
    const auto b = impulseResponse (limit, 20000);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
    EXPECT_EQ (firstNonZero (a.left), 11999 + 322); // Hall's tap 0 at spread 0.92
}

TEST (ReverbCore, DecayMatchesRt60)
{
    struct Case
    {
        int type;
        float size, decay, tone;
        double rt60;
    };

    // The expected time runs geometrically from the type's shortest to its longest decay: min *
    // (max / min) ^ decay. Room at decay 0 is therefore just its minimum, and Hall at 0.25 comes
    // to about 1.68 s.
    const Case cases[] = {
        { reverbPlate, 0.5f, 0.5f, 1.0f, 0.7 * std::sqrt (5.0 / 0.7) }, // about 1.87 s
        { reverbRoom, 0.5f, 0.0f, 1.0f, 0.25 },
        { reverbHall, 1.0f, 0.25f, 1.0f, 1.1 * std::pow (6.0 / 1.1, 0.25) },
    };

    juce::ScopedNoDenormals noDenormals;

    for (const auto& c : cases)
    {
        const double rate = 48000.0;
        auto core = makeCore (rate, c.type, c.size, c.decay, 0.0f, c.tone);
        // The recording must run well past the -35 dB point, at about 0.58 of the decay time, or
        // the cut-off tail would bend the energy curve. For Room this gives 0.625 s, or 30000
        // samples.
        const auto ir = impulseResponse (core, (int) ((1.3 * c.rt60 + 0.3) * rate));
        const double t30 = t30Seconds (ir, rate);
        EXPECT_NEAR (t30, c.rt60, 0.2 * c.rt60) << "type " << c.type;
        RecordProperty ("t30_type" + std::to_string (c.type), std::to_string (t30));
    }
}

TEST (ReverbCore, WidthZeroGivesIdenticalChannels)
{
    auto narrow = makeCore (48000.0, reverbHall, 0.7f, 0.5f, 5.0f, 0.6f, 0.0f);
    const auto ir = impulseResponse (narrow, 10000);
    EXPECT_EQ (ir.left, ir.right);

    // Full width keeps the two network outputs apart.
    auto wide = makeCore (48000.0, reverbHall, 0.7f, 0.5f, 5.0f, 0.6f, 1.0f);
    const auto w = impulseResponse (wide, 10000);
    double diff = 0.0, sum = 0.0;

    for (size_t k = 0; k < w.left.size(); ++k)
    {
        diff += std::abs (w.left[k] - w.right[k]);
        sum += std::abs (w.left[k] + w.right[k]);
    }

    // Identical channels would give a difference of 0, while unrelated ones give a difference
    // about as large as the sum.
    EXPECT_GT (diff, 0.3 * sum);
}

// Ambient at its largest with type, size and pre-delay changed every block: the tail stays
// finite and does not grow once the input stops, and nothing allocates.
TEST (ReverbCore, StableWithChangesEveryBlock)
{
    juce::ScopedNoDenormals noDenormals;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto core = makeCore (rate, reverbAmbient, 1.0f, 1.0f, 20.0f);
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        const int block = 256;
        std::vector<float> inL (block), inR (block), outL (block), outR (block);
        // The cast comes first, so these are whole blocks: at 48 kHz, 187 with input, 750 in total
        // and 93 in a window. The two windows are blocks 187 to 279 and 657 to 749, and do not
        // overlap.
        const int inputBlocks = (int) (1.0 * rate) / block;
        const int totalBlocks = (int) (4.0 * rate) / block;
        const int window = (int) (0.5 * rate) / block;
        float peakAfterStop = 0.0f, peakLast = 0.0f;
        bool finite = true;

        // Started after the core and the vectors have their memory, so a type or size change that
        // needed a larger buffer would be counted.
        ScopedAllocationCounter counter;

        for (int b = 0; b < totalBlocks; ++b)
        {
            // Starts from the current settings, so decay, tone and width keep their values while
            // the other three change.
            ReverbSettings s = core.settings;

            if (b < inputBlocks)
            {
                s.type = (int) (unit (rng) * 4.0f);
                s.size = unit (rng);
                // Goes up to 300 ms, so the 250 ms clamp is exercised too.
                s.preDelayMs = 300.0f * unit (rng);
            }
            else
            {
                // The pre-delay alternates between 20 and 21 ms, so the settings keep changing
                // during the tail as well.
                s = { reverbAmbient, 1.0f, 1.0f, 20.0f + (float) (b & 1), 0.6f, 1.0f };
            }

            core.setSettings (s);

            for (int k = 0; k < block; ++k)
            {
                inL[(size_t) k] = b < inputBlocks ? noise (rng) : 0.0f;
                inR[(size_t) k] = b < inputBlocks ? noise (rng) : 0.0f;
            }

            core.process (inL.data(), inR.data(), outL.data(), outR.data(), block);

            for (int k = 0; k < block; ++k)
            {
                const float peak = std::max (std::abs (outL[(size_t) k]), std::abs (outR[(size_t) k]));
                // Tracked apart from the peaks because std::max keeps its first argument when the
                // second is NaN, so a NaN would leave them untouched.
                finite = finite && std::isfinite (outL[(size_t) k]) && std::isfinite (outR[(size_t) k]);

                if (b >= inputBlocks && b < inputBlocks + window)
                    peakAfterStop = std::max (peakAfterStop, peak);
                else if (b >= totalBlocks - window)
                    peakLast = std::max (peakLast, peak);
            }
        }

        EXPECT_EQ (counter.allocations(), 0u) << rate;
        EXPECT_TRUE (finite) << rate;
        // The tail must be audible at first; otherwise silence would satisfy the upper bound.
        EXPECT_GT (peakAfterStop, 0.01f) << rate;
        EXPECT_LT (peakAfterStop, 4.0f) << rate;
        EXPECT_LT (peakLast, peakAfterStop) << rate;
    }
}

// The chain's wet/dry law against the bare core: stereo mixes each side, a mono buffer
// hears the average of both reverb outputs.
TEST (ReverbStage, WetDryLawStereoAndMono)
{
    juce::ScopedNoDenormals noDenormals;

    struct Case
    {
        int channels;
        float mix;
    };

    const Case cases[] = { { 2, 0.0f }, { 2, 0.5f }, { 2, 0.3f }, { 2, 0.8f }, { 1, 0.5f }, { 1, 0.3f } };
    const int length = 6000;
    const auto input = fxtest::noise (length, 17);

    for (const auto& c : cases)
    {
        FxSettings settings;
        settings.reverbOn = true;
        settings.reverbType = reverbHall;
        settings.reverbMix = c.mix;
        settings.reverbWidth = 0.7f;

        FxChain chain;
        fxtest::prepareChain (chain, settings, 48000.0, 512, fxStageReverb);
        const auto out = fxtest::run (chain, input, 512, c.channels);

        ReverbCore core;
        // Must match what the chain passes to its own core, as the outputs are compared exactly.
        core.settings = { reverbHall, settings.reverbSize, settings.reverbDecay, settings.reverbPreDelayMs,
                          settings.reverbTone, 0.7f };
        core.prepare (48000.0);
        std::vector<float> wetL ((size_t) length), wetR ((size_t) length);

        for (int start = 0; start < length; start += 512)
        {
            const auto offset = (size_t) start;
            // Mono passes no right input, yet the core still writes two outputs.
            core.process (input.data() + offset, c.channels > 1 ? input.data() + offset : nullptr,
                          wetL.data() + offset, wetR.data() + offset, std::min (512, length - start));
        }

        // Both gains are 1 at mix 0.5, and moving away from the middle lowers just one of them:
        // 0.3 gives wet 0.6 and dry 1, 0.8 gives wet 1 and dry 0.4.
        const float wet = std::min (2.0f * c.mix, 1.0f);
        const float dry = std::min (2.0f * (1.0f - c.mix), 1.0f);

        for (size_t k = 0; k < (size_t) length; ++k)
        {
            const float expected = c.channels > 1 ? wet * wetL[k] + dry * input[k]
                                                  : (wetL[k] + wetR[k]) * 0.5f * wet + dry * input[k];
            ASSERT_EQ (out[k], expected) << c.channels << " channels, mix " << c.mix << ", sample " << k;
        }
    }
}

// After reset the core sounds exactly like a freshly prepared one, although reset leaves
// the old samples in memory.
TEST (ReverbCore, ResetSoundsLikeNew)
{
    juce::ScopedNoDenormals noDenormals;

    for (double rate : { 48000.0, 192000.0 })
    {
        auto used = makeCore (rate, reverbRoom, 0.8f, 0.9f, 120.0f);
        auto fresh = makeCore (rate, reverbRoom, 0.8f, 0.9f, 120.0f);

        const auto loud = fxtest::noise ((int) rate, 5, 1.0f);
        std::vector<float> outL (loud.size()), outR (loud.size());
        used.process (loud.data(), nullptr, outL.data(), outR.data(), (int) loud.size());

        // Restart the oscillators and lengths the way prepare leaves them, then clear.
        used.update();
        // Needed because reset alone is not expected to put the lengths on target; a glide still
        // under way would make the two cores differ.
        used.snapLengths();
        used.reset();

        // Longer than the 120 ms pre-delay even at 192 kHz, where that is 23040 samples, so sound
        // that has passed through it is compared too.
        const auto input = fxtest::noise (40000, 6);
        std::vector<float> aL (input.size()), aR (input.size()), bL (input.size()), bR (input.size());

        for (size_t start = 0; start < input.size(); start += 512)
        {
            const int n = (int) std::min<size_t> (512, input.size() - start);
            used.process (input.data() + start, nullptr, aL.data() + start, aR.data() + start, n);
            fresh.process (input.data() + start, nullptr, bL.data() + start, bR.data() + start, n);
        }

        EXPECT_EQ (aL, bL) << rate;
        EXPECT_EQ (aR, bR) << rate;
    }
}

// A size changed while the stage is off applies at once when it comes back, rather than
// gliding the line lengths (and bending the pitch of the first tail) from the old size.
TEST (ReverbStage, SwitchedOnWithCurrentLengths)
{
    juce::ScopedNoDenormals noDenormals;
    FxSettings settings;
    settings.reverbOn = true;
    settings.reverbSize = 0.0f;

    FxChain chain;
    fxtest::prepareChain (chain, settings, 48000.0, 512);
    const auto input = fxtest::noise (4096, 1);
    fxtest::run (chain, input, 512);

    settings.reverbOn = false;
    chain.update (settings);
    fxtest::run (chain, input, 512);
    // The fade-out must have finished before the size changes, or the stage would still be
    // sounding and this would test an ordinary glide.
    ASSERT_EQ (chain.stageMix[fxStageReverb], 0.0f);

    settings.reverbSize = 1.0f;
    chain.update (settings);
    // Runs with the stage off and the new size set, so the lengths have a chance to go stale
    // before the switch back on.
    fxtest::run (chain, input, 512);
    settings.reverbOn = true;
    chain.update (settings);
    fxtest::run (chain, input, 512);

    // Compared exactly, so a line still gliding from the size 0 length would fail.
    for (int i = 0; i < ReverbCore::numLines; ++i)
        EXPECT_EQ (chain.reverb.length[i], chain.reverb.targetLength[i]) << "line " << i;
}
