/*
 * Exercises a delay-line pitch shifter from the outside and by reading its fields directly. Tests
 * build their own engines, so no audio state passes from one to another. The usual path is prepare
 * with a sample rate and channel count, then process in place block by block with a pitch ratio
 * and a period in samples, where a period of 0 means unvoiced. Checks cover sizing, exact delay at
 * ratio 1, pitch and level accuracy, argument clamping, grain length, and a long randomised run
 * that also counts heap allocations.
 */
#include "engine/ClassicTuneEngine.h"

#include "AllocationCounter.h"
#include "TuneEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace testsignals;
using namespace tunetest;

namespace
{
// The first two fields are the arguments to prepare; the rest are the state expected afterwards.
struct PrepareCase
{
    double rate;
    int channels;
    // Equals rate unless prepare rejects it, in which case every size below must follow the
    // fallback of 44100.
    double expectedRate;
    float grainBase;
    float grainMax;
    // The rows fit 1.75 * grainMax + 8: at 48 kHz that is 1.75 * 1920 + 8 = 3368.
    float maxDelay;
    // A power of two larger than maxDelay, so size - 1 works as a wrap mask; 6728 needs 8192.
    int size;
    // One delay line per channel, but at least one: the row with 0 channels still expects 1.
    size_t lines;
};

const PrepareCase prepareCases[] = {
    { 44100.0, 2, 44100.0, 661.5f, 1764.0f, 3095.0f, 4096, 2 },
    { 48000.0, 2, 48000.0, 720.0f, 1920.0f, 3368.0f, 4096, 2 },
    { 96000.0, 3, 96000.0, 1440.0f, 3840.0f, 6728.0f, 8192, 3 },
    { 44100.0, 0, 44100.0, 661.5f, 1764.0f, 3095.0f, 4096, 1 },
    // A missing or nonsensical rate is taken as 44.1 kHz.
    { 0.0, 2, 44100.0, 661.5f, 1764.0f, 3095.0f, 4096, 2 },
    { 1000.0, 2, 44100.0, 661.5f, 1764.0f, 3095.0f, 4096, 2 },
    { std::numeric_limits<double>::quiet_NaN(), 2, 44100.0, 661.5f, 1764.0f, 3095.0f, 4096, 2 },
};
} // namespace

TEST (ClassicTuneEngine, PrepareSizesFromSampleRate)
{
    for (const auto& c : prepareCases)
    {
        // Puts the rate in the failure message, since all rows share the same expectations.
        SCOPED_TRACE (c.rate);
        ClassicTuneEngine engine;
        engine.prepare (c.rate, c.channels);
        EXPECT_EQ (engine.sampleRate, c.expectedRate);
        EXPECT_FLOAT_EQ (engine.grainBase, c.grainBase);
        EXPECT_FLOAT_EQ (engine.grainMax, c.grainMax);
        EXPECT_FLOAT_EQ (engine.maxDelay, c.maxDelay);
        EXPECT_EQ (engine.size, c.size);
        EXPECT_EQ (engine.mask, c.size - 1);
        EXPECT_EQ (engine.lines.size(), c.lines);
        // Both heads start together at the ratio 1 resting point: 661.5 * 0.5 + 8 = 338.75 samples
        // at 44.1 kHz.
        EXPECT_FLOAT_EQ (engine.delayA, c.grainBase * 0.5f + 8.0f);
        EXPECT_EQ (engine.delayB, engine.delayA);
        EXPECT_EQ (engine.grainLength, engine.grainBase);
        EXPECT_GT (engine.ratioCoef, 0.0f);
        EXPECT_LT (engine.ratioCoef, 1.0f);
    }
}

TEST (ClassicTuneEngine, ProcessBeforePrepareLeavesBufferUnchanged)
{
    ClassicTuneEngine engine;
    const auto noise = whiteNoise (512, 0.5f, 3);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, noise.data(), 512);

    // Ratio 1.5 with a voiced period would alter the noise audibly if any processing ran, so
    // bit-equal output shows that an unprepared engine passes audio through.
    engine.process (buffer, 2, 1.5f, 200.0f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), noise[(size_t) i]);
}

// The engine reports no latency, but at ratio 1 it reads grainBase / 2 + 8 samples back:
// 368 samples at 48 kHz (a whole number, so the cubic read returns the stored sample, up to
// the rounding of the crossfade weights).
TEST (ClassicTuneEngine, RatioOneIsAnIntegerDelayAt48k)
{
    ClassicTuneEngine engine;
    engine.prepare (48000.0, 2);
    const int delay = 368;
    const int total = 24000;
    const auto left = whiteNoise (total, 0.5f, 21);
    // A different seed per channel makes swapped or mixed channels show up as a large error.
    const auto right = whiteNoise (total, 0.5f, 22);

    // Blocks of 300 are shorter than the 368-sample delay, so each output sample comes from an
    // earlier process call and the line must carry over between calls. 24000 / 300 is exactly 80,
    // so no partial block is needed.
    juce::AudioBuffer<float> block (2, 300);
    float worst = 0.0f, earlyPeak = 0.0f;
    for (int start = 0; start < total; start += 300)
    {
        block.copyFrom (0, 0, left.data() + start, 300);
        block.copyFrom (1, 0, right.data() + start, 300);
        engine.process (block, 2, 1.0f, 0.0f);
        for (int i = 0; i < 300; ++i)
        {
            const int t = start + i;
            if (t < delay)
            {
                // Until the delay has elapsed the head reads the still empty line, so the output
                // must be exactly zero, not merely small.
                earlyPeak = std::max (earlyPeak, block.getMagnitude (0, i, 1));
                continue;
            }
            worst = std::max (worst, std::abs (block.getSample (0, i) - left[(size_t) (t - delay)]));
            worst = std::max (worst, std::abs (block.getSample (1, i) - right[(size_t) (t - delay)]));
        }
    }
    EXPECT_EQ (earlyPeak, 0.0f);
    EXPECT_LT (worst, 1.0e-6f);
}

// At 44.1 kHz the same rule gives 338.75 samples; on a smooth signal the cubic read matches
// the exactly delayed signal closely.
TEST (ClassicTuneEngine, RatioOneDelaysByFractionalAmountAt44k)
{
    const double sr = 44100.0;
    const double delay = 338.75;
    const int total = 20000;
    // Defined for any real t, so the expected output can be computed at n - 338.75 without
    // interpolating samples.
    auto signalAt = [sr] (double t)
    {
        const double w = juce::MathConstants<double>::twoPi / sr;
        return 0.4 * std::sin (w * 220.0 * t) + 0.2 * std::sin (w * 1250.0 * t + 0.3);
    };
    std::vector<float> input ((size_t) total);
    for (int n = 0; n < total; ++n)
        input[(size_t) n] = (float) signalAt (n);

    ClassicTuneEngine engine;
    engine.prepare (sr, 2);
    const auto output = runStereo (engine, input, 256, 1.0f, 0.0f);

    double errorEnergy = 0.0, energy = 0.0;
    // Starting at 1000 keeps the silent first 338.75 samples and the onset after them out of the
    // error.
    for (int n = 1000; n < total; ++n)
    {
        const double expected = signalAt (n - delay);
        errorEnergy += (output[(size_t) n] - expected) * (output[(size_t) n] - expected);
        energy += expected * expected;
    }
    // -60 dB means the error energy is below one millionth of the signal energy.
    EXPECT_LT (10.0 * std::log10 (errorEnergy / energy), -60.0);

    // Half a sample either way would be far worse.
    for (double wrongDelay : { delay - 0.5, delay + 0.5 })
    {
        // Half a sample shifts the 1250 Hz part by about 0.089 rad and the 220 Hz part by 0.016
        // rad, which gives roughly -27.5 dB, just above the -30 dB limit. This proves that the -60
        // dB check can tell such delays apart.
        double wrong = 0.0;
        for (int n = 1000; n < total; ++n)
            wrong += std::pow (output[(size_t) n] - signalAt (n - wrongDelay), 2.0);
        EXPECT_GT (10.0 * std::log10 (wrong / energy), -30.0);
    }
}

namespace
{
// Carries no state of its own; it only ties the ShiftCase parameter to the test below.
class ClassicTuneEngineShift : public ::testing::TestWithParam<ShiftCase> {};

} // namespace

TEST_P (ClassicTuneEngineShift, PitchAndLevel)
{
    const double sr = 44100.0;
    ClassicTuneEngine engine;
    engine.prepare (sr, 2);
    const auto m = measureShift (engine, GetParam(), sr);

    EXPECT_NEAR (m.centsError, 0.0, 2.0) << "measured " << m.measuredHz << " Hz";
    EXPECT_NEAR (m.gainDb, 0.0, 0.5);
    // The permitted step between samples depends on the measured case, so it is computed from m
    // instead of being a fixed number.
    EXPECT_LT (m.outputJump, allowedJump (m));
    // Stores the figures in the test report even when the case passes, so drift within the
    // tolerances can be seen.
    RecordProperty ("cents", juce::String (m.centsError, 2).toStdString());
    RecordProperty ("gainDb", juce::String (m.gainDb, 2).toStdString());
}

INSTANTIATE_TEST_SUITE_P (Ratios, ClassicTuneEngineShift, ::testing::ValuesIn (shiftCases()),
                          [] (const auto& testInfo) { return shiftCaseName (testInfo); });

// Out-of-range arguments must behave exactly like the nearest valid ones.
TEST (ClassicTuneEngine, ClampAndVoicingEquivalences)
{
    const double sr = 44100.0;
    const auto input = sawtooth (180.0, sr, 12000);
    const float voicedPeriod = (float) (sr / 180.0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // With same set, A and B must match bit for bit; with it clear, at least one sample must
    // differ, which proves that the period just inside the limit is really used.
    struct Case { const char* name; float ratioA, periodA, ratioB, periodB; bool same; };
    // Non-finite ratios are replaced before clamping: clamping -inf would give 0.5, but the second
    // row expects 1. The period rows bracket both voiced limits at 44.1 kHz, one between 16 and 17
    // and the other between 1237 and 1238.
    const Case cases[] = {
        { "NaN ratio is 1", nan, voicedPeriod, 1.0f, voicedPeriod, true },
        { "infinite ratio is 1", -inf, voicedPeriod, 1.0f, voicedPeriod, true },
        { "0.1 is 0.5", 0.1f, voicedPeriod, 0.5f, voicedPeriod, true },
        { "5 is 2", 5.0f, voicedPeriod, 2.0f, voicedPeriod, true },
        { "16 is unvoiced", 1.3f, 16.0f, 1.3f, 0.0f, true },
        { "1238 is unvoiced", 1.3f, 1238.0f, 1.3f, 0.0f, true },
        { "NaN period is unvoiced", 1.3f, nan, 1.3f, 0.0f, true },
        { "17 is voiced", 1.3f, 17.0f, 1.3f, 0.0f, false },
        { "1237 is voiced", 1.3f, 1237.0f, 1.3f, 0.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClassicTuneEngine a, b;
        a.prepare (sr, 2);
        b.prepare (sr, 2);
        const auto outA = runStereo (a, input, 256, c.ratioA, c.periodA);
        const auto outB = runStereo (b, input, 256, c.ratioB, c.periodB);
        bool identical = true;
        for (size_t i = 0; i < outA.size(); ++i)
            identical = identical && outA[i] == outB[i];
        EXPECT_EQ (identical, c.same);
        // Equal output alone would not show whether a NaN or infinite ratio had lodged in the
        // smoother, where it would persist into later blocks.
        EXPECT_TRUE (std::isfinite (a.smoothedRatio));
    }
}

// A whole number of periods not below grainBase, capped at grainMax.
TEST (ClassicTuneEngine, GrainLengthFollowsPeriod)
{
    struct Case { float period; float grain; };
    // Period 200 needs 4 periods to reach 661.5, giving 800; period 17 needs 39, giving 663.
    // Periods 0 and 1238 count as unvoiced and fall back to grainBase.
    const Case cases[] = { { 200.0f, 800.0f }, { 1000.0f, 1000.0f }, { 1237.0f, 1237.0f }, { 17.0f, 663.0f },
                           { 0.0f, 661.5f }, { 661.5f, 661.5f }, { 1238.0f, 661.5f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.period);
        ClassicTuneEngine engine;
        engine.prepare (44100.0, 2);
        juce::AudioBuffer<float> buffer (2, 1024);
        // Silence is enough, because the grain length depends on the period passed in and not on
        // the audio.
        buffer.clear();
        // A ratio of 2 runs one phase cycle per grain, so a new grain starts within a block or two.
        for (int b = 0; b < 3; ++b)
            engine.process (buffer, 2, 2.0f, c.period);
        EXPECT_FLOAT_EQ (engine.grainLength, c.grain);
    }
}

// With a sample rate of 0 the engine must still produce finite, shifted output.
TEST (ClassicTuneEngine, ZeroSampleRateStillShifts)
{
    ClassicTuneEngine engine;
    engine.prepare (0.0, 2);
    // The input is generated at 44.1 kHz, the rate the engine falls back to, so ratio 1.5 must
    // turn 220 Hz into 330 Hz.
    const auto input = sawtooth (220.0, 44100.0, 44100);
    const auto output = runStereo (engine, input, 256, 1.5f, 44100.0f / 220.0f);
    for (auto v : output)
        ASSERT_TRUE (std::isfinite (v));
    // Only the second half is analysed, leaving the first 22050 samples for the engine to settle.
    EXPECT_NEAR (cents (detectedFrequency (output.data() + 22050, 22050, 44100.0), 330.0), 0.0, 2.0);
}

// A mono block is processed on its one channel alone.
TEST (ClassicTuneEngine, FewerBufferChannelsThanRequested)
{
    ClassicTuneEngine stereoEngine, monoEngine;
    stereoEngine.prepare (44100.0, 2);
    monoEngine.prepare (44100.0, 2);
    const auto input = sawtooth (200.0, 44100.0, 4096);
    const auto stereoOut = runStereo (stereoEngine, input, 512, 1.2f, 220.5f);

    juce::AudioBuffer<float> mono (1, 512);
    for (int start = 0; start < 4096; start += 512)
    {
        mono.copyFrom (0, 0, input.data() + start, 512);
        // Asks for 2 channels on a 1-channel buffer. The block size matches the stereo run, so
        // both engines see the same sequence of calls and the samples can be compared exactly.
        monoEngine.process (mono, 2, 1.2f, 220.5f);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (mono.getSample (0, i), stereoOut[(size_t) (start + i)]);
    }
}

// A minute of random block sizes, ratios and periods with resets: the output stays finite and
// bounded, the heads stay inside the line, and nothing touches the heap.
TEST (ClassicTuneEngine, StressRunIsFiniteBoundedAndAllocationFree)
{
    const double sr = 44100.0;
    ClassicTuneEngine engine;
    engine.prepare (sr, 2);

    const int total = (int) (60 * sr);
    const auto source = sawtooth (150.0, sr, 32768, 0.5f);
    const auto noise = whiteNoise (32768, 0.5f, 5);
    std::mt19937 rng (4048);
    std::uniform_int_distribution<int> blockDist (1, 1024);
    std::uniform_real_distribution<float> ratioDist (0.3f, 2.5f);
    std::uniform_real_distribution<float> periodDist (0.0f, 1400.0f);
    std::uniform_int_distribution<int> pick (0, 99);

    // Allocated once at the largest block size, before counting starts; the loop then takes views
    // of the length it needs.
    StereoBlock storage (1024);
    float peak = 0.0f;
    bool finite = true, headsInside = true;

    // Must come after all the setup above, because engine, signal and storage allocations would
    // otherwise be counted.
    ScopedAllocationCounter counter;
    for (int done = 0, pos = 0; done < total;)
    {
        const int n = std::min (blockDist (rng), total - done);
        auto block = storage.view (2, n);
        const bool noisy = pick (rng) < 30;
        // The signals hold 32768 samples, a power of two, so the mask wraps 32767 back to 0 and
        // pos runs on across blocks.
        for (int i = 0; i < n; ++i, pos = (pos + 1) & 32767)
        {
            block.setSample (0, i, noisy ? noise[(size_t) pos] : source[(size_t) pos]);
            block.setSample (1, i, source[(size_t) pos] * 0.5f);
        }
        const int p = pick (rng);
        // About 60% of blocks get a period from 0 to 1400, which crosses both voiced limits, 30%
        // get 0 and 10% get NaN.
        const float period = p < 60 ? periodDist (rng) : (p < 90 ? 0.0f : std::numeric_limits<float>::quiet_NaN());
        // The range 0.3 to 2.5 goes past the 0.5 to 2 clamp at both ends, and about 3% of blocks
        // get NaN.
        const float ratio = pick (rng) < 3 ? std::numeric_limits<float>::quiet_NaN() : ratioDist (rng);
        engine.process (block, 2, ratio, period);
        // Resets roughly one block in a hundred, before the head check below, so the state just
        // after a reset is checked as well.
        if (pick (rng) == 0)
            engine.reset();

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float v = block.getSample (ch, i);
                // Results are folded into plain variables because a failing assertion here would
                // build its message on the heap and disturb the count.
                finite = finite && std::isfinite (v);
                // std::max keeps the old peak when v is NaN, so the finite flag is needed to catch
                // that case.
                peak = std::max (peak, std::abs (v));
            }
        headsInside = headsInside && engine.delayA >= engine.minDelay && engine.delayA <= engine.maxDelay
                      && engine.delayB >= engine.minDelay && engine.delayB <= engine.maxDelay
                      && engine.phase >= 0.0f && engine.phase < 1.0f;
        done += n;
    }
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_TRUE (finite);
    EXPECT_TRUE (headsInside);
    // Two crossfaded heads with a cubic read: never more than about the input peak plus overshoot.
    EXPECT_LT (peak, 1.0f);
}
