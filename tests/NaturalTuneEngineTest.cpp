/*
 * Checks the pitch-shifting engine from three sides: the sizes it derives in prepare, the audio
 * that process writes back into the block it is given, and its handling of arguments and samples
 * outside the normal range. Apart from the unprepared case, a test prepares a fresh engine, feeds
 * it audio and compares the result with a delayed copy of the input, a measured pitch, silence or
 * the output of a second engine. An engine carries state from block to block, so engines under
 * comparison must get the same blocks in the same order. Some checks read the engine's members
 * directly, where the output alone could not show the state.
 */
#include "engine/NaturalTuneEngine.h"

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
struct PrepareCase
{
    double rate;
    double expectedRate;
    int maxPeriod;
    int latency;
    int hop;
    int ringSize;
};

// The sizes agree with maxPeriod = rate / 70 rounded up, latency = 2 x maxPeriod and hop = rate /
// 200 rounded down: 48000 gives 685.7, so 686, then 1372 and 240. The last three rows hold rates
// that are zero, too low or NaN, which must fall back to the 44100 sizes.
const PrepareCase prepareCases[] = {
    { 44100.0, 44100.0, 630, 1260, 220, 8192 },
    { 48000.0, 48000.0, 686, 1372, 240, 8192 },
    { 96000.0, 96000.0, 1372, 2744, 480, 16384 },
    { 0.0, 44100.0, 630, 1260, 220, 8192 },
    { 1000.0, 44100.0, 630, 1260, 220, 8192 },
    { std::numeric_limits<double>::quiet_NaN(), 44100.0, 630, 1260, 220, 8192 },
};
} // namespace

TEST (NaturalTuneEngine, PrepareSizesFromSampleRate)
{
    for (const auto& c : prepareCases)
    {
        SCOPED_TRACE (c.rate);
        NaturalTuneEngine engine;
        engine.prepare (c.rate);
        EXPECT_EQ (engine.sampleRate, c.expectedRate);
        EXPECT_EQ (engine.maxPeriod, c.maxPeriod);
        EXPECT_EQ (engine.latencySamples, c.latency);
        EXPECT_EQ (engine.unvoicedHop, c.hop);
        EXPECT_EQ (engine.ringSize, c.ringSize);
        // The mask equals size minus one, which wraps an index correctly only while the ring size
        // is a power of two, as 8192 and 16384 are.
        EXPECT_EQ (engine.ringMask, (int64_t) c.ringSize - 1);
        EXPECT_EQ (engine.numChannels, 2);
        EXPECT_EQ (engine.markCount, 3);
        // The first synthesis position lies two hops before sample 0, which is -440 at 44100.
        EXPECT_EQ (engine.nextSynthesis, -2 * (int64_t) c.hop);
        EXPECT_EQ (engine.hann[1024], 1.0f);
        EXPECT_EQ (engine.hann[1025], 1.0f);
    }
}

TEST (NaturalTuneEngine, ProcessBeforePrepareLeavesBufferUnchanged)
{
    NaturalTuneEngine engine;
    auto noise = whiteNoise (512, 0.5f, 3);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, noise.data(), 512);

    // A ratio of 1.5 with a voiced period asks for a real shift, so an unchanged buffer can only
    // come from the missing prepare.
    engine.process (buffer, 2, 1.5f, 200.0f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), noise[(size_t) i]);
}

// Unvoiced at ratio 1 the grains land on their own marks and the halves sum to one, so the
// engine is a plain delay of latencySamples on each channel.
TEST (NaturalTuneEngine, RatioOneUnvoicedIsPureDelay)
{
    struct Case { double rate; int blockSize; };
    // The block sizes differ from the unvoiced hops, so grain boundaries fall at changing places
    // within the blocks.
    for (auto c : { Case { 44100.0, 256 }, Case { 48000.0, 173 }, Case { 96000.0, 1024 } })
    {
        SCOPED_TRACE (c.rate);
        NaturalTuneEngine engine;
        engine.prepare (c.rate);
        const int latency = engine.latencySamples;
        const int total = latency + 20000;
        // Different seeds give the channels different noise, so swapped or mixed channels would
        // fail the comparison.
        const auto left = whiteNoise (total, 0.5f, 11);
        const auto right = whiteNoise (total, 0.5f, 12);

        juce::AudioBuffer<float> block (2, c.blockSize);
        float worstLeft = 0.0f, worstRight = 0.0f, earlyPeak = 0.0f;
        for (int start = 0; start < total; start += c.blockSize)
        {
            const int n = std::min (c.blockSize, total - start);
            // The last block is shorter: at 44100 the total is 21260, and 83 blocks of 256 leave
            // 12 samples. The final true lets the buffer shrink without reallocating.
            block.setSize (2, n, false, false, true);
            block.copyFrom (0, 0, left.data() + start, n);
            block.copyFrom (1, 0, right.data() + start, n);
            engine.process (block, 2, 1.0f, 0.0f);

            for (int i = 0; i < n; ++i)
            {
                const int t = start + i;
                // Until the latency has passed no input can have come through, so the output must
                // be exactly zero. From then on sample t is compared with input t - latency; at
                // 44100 output sample 1260 belongs to input sample 0.
                if (t < latency)
                {
                    earlyPeak = std::max ({ earlyPeak, std::abs (block.getSample (0, i)), std::abs (block.getSample (1, i)) });
                    continue;
                }
                worstLeft = std::max (worstLeft, std::abs (block.getSample (0, i) - left[(size_t) (t - latency)]));
                worstRight = std::max (worstRight, std::abs (block.getSample (1, i) - right[(size_t) (t - latency)]));
            }
        }
        EXPECT_EQ (earlyPeak, 0.0f);
        // The tolerance covers float rounding where overlapping grains are added, while the early
        // part above allows none.
        EXPECT_LT (worstLeft, 1.0e-5f);
        EXPECT_LT (worstRight, 1.0e-5f);
    }
}

namespace
{
// Has no state of its own; it only ties the ShiftCase parameter type to the test below.
class NaturalTuneEngineShift : public ::testing::TestWithParam<ShiftCase> {};
} // namespace

// The detected period is handed in exactly, as the processor would after the detector settles.
TEST_P (NaturalTuneEngineShift, PitchAndLevel)
{
    const double sr = 44100.0;
    NaturalTuneEngine engine;
    engine.prepare (sr);
    const auto m = measureShift (engine, GetParam(), sr);

    // Ten cents is a factor of about 1.0058, or some 2.5 Hz at 440 Hz.
    EXPECT_NEAR (m.centsError, 0.0, 10.0) << "measured " << m.measuredHz << " Hz";
    // The level window is lopsided: the output may fall to about 0.56 of the reference amplitude
    // but rise only to about 1.12.
    EXPECT_GE (m.gainDb, -5.0);
    EXPECT_LE (m.gainDb, 1.0);
    EXPECT_LT (m.outputJump, allowedJump (m));
    // Recorded properties go into the XML report even when the test passes, so drift within the
    // limits can be followed.
    RecordProperty ("cents", juce::String (m.centsError, 2).toStdString());
    RecordProperty ("gainDb", juce::String (m.gainDb, 2).toStdString());
}

// GoogleTest needs each generated name to be unique and made of letters, digits and underscores,
// so shiftCaseName must keep to that when cases are added.
INSTANTIATE_TEST_SUITE_P (Ratios, NaturalTuneEngineShift, ::testing::ValuesIn (shiftCases()),
                          [] (const auto& testInfo) { return shiftCaseName (testInfo); });

// Out-of-range arguments must behave exactly like the nearest valid ones.
TEST (NaturalTuneEngine, ClampAndVoicingEquivalences)
{
    const double sr = 44100.0;
    const auto input = sawtooth (180.0, sr, 12000);
    const float voicedPeriod = (float) (sr / 180.0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // Prepared only to read maxPeriod, so the period limits in the table follow the engine. With
    // 630 the voiced row uses 598.5 and the unvoiced one 604.8.
    NaturalTuneEngine probe;
    probe.prepare (sr);
    const float maxPeriod = (float) probe.maxPeriod;

    // Holds two argument sets and whether they must give the same output. The rows with same =
    // false matter too: without them an engine that ignored the period would pass.
    struct Case { const char* name; float ratioA, periodA, ratioB, periodB; bool same; };
    const Case cases[] = {
        { "NaN ratio is 1", nan, voicedPeriod, 1.0f, voicedPeriod, true },
        { "infinite ratio is 1", inf, voicedPeriod, 1.0f, voicedPeriod, true },
        { "0.1 is 0.5", 0.1f, voicedPeriod, 0.5f, voicedPeriod, true },
        { "5 is 2", 5.0f, voicedPeriod, 2.0f, voicedPeriod, true },
        { "15.9 is unvoiced", 1.3f, 15.9f, 1.3f, 0.0f, true },
        { "0.96 x maxPeriod is unvoiced", 1.3f, 0.96f * maxPeriod, 1.3f, 0.0f, true },
        { "NaN period is unvoiced", 1.3f, nan, 1.3f, 0.0f, true },
        { "16 is voiced", 1.3f, 16.0f, 1.3f, 0.0f, false },
        { "0.95 x maxPeriod is voiced", 1.3f, 0.95f * maxPeriod, 1.3f, 0.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new pair for each case, because audio and grain state left from an earlier case would
        // change the output.
        NaturalTuneEngine a, b;
        a.prepare (sr);
        b.prepare (sr);
        const auto outA = runStereo (a, input, 256, c.ratioA, c.periodA);
        const auto outB = runStereo (b, input, 256, c.ratioB, c.periodB);
        // The comparison is exact, since a clamped argument must lead to the very same arithmetic.
        // It is gathered into one flag so that rows expecting a difference can be checked as well.
        bool identical = true;
        for (size_t i = 0; i < outA.size(); ++i)
            identical = identical && outA[i] == outB[i];
        EXPECT_EQ (identical, c.same);
    }
}

// A mono block is processed on its one channel while both internal channels hear it.
TEST (NaturalTuneEngine, MonoBufferMatchesDualMono)
{
    const double sr = 48000.0;
    const auto input = sawtooth (200.0, sr, 8192);

    NaturalTuneEngine stereoEngine, monoEngine;
    stereoEngine.prepare (sr);
    monoEngine.prepare (sr);
    const auto stereoOut = runStereo (stereoEngine, input, 512, 1.2f, 240.0f);

    juce::AudioBuffer<float> mono (1, 512);
    // The input is 16 whole blocks of 512, so the copy never reads past its end.
    for (int start = 0; start < (int) input.size(); start += 512)
    {
        mono.copyFrom (0, 0, input.data() + start, 512);
        monoEngine.process (mono, 2, 1.2f, 240.0f);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (mono.getSample (0, i), stereoOut[(size_t) (start + i)]) << start + i;
    }
    // A mono buffer cannot show the second internal channel, so its stored input is compared with
    // the first one directly.
    EXPECT_EQ (monoEngine.input[1], monoEngine.input[0]);
}

// 4096 samples are well beyond the 1260 of latency, so the early part of the bad input has time to
// reach the output. A surviving NaN would fail the comparison, as NaN equals nothing.
TEST (NaturalTuneEngine, NonFiniteInputIsTakenAsSilence)
{
    NaturalTuneEngine engine;
    engine.prepare (44100.0);
    juce::AudioBuffer<float> buffer (2, 4096);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            buffer.setSample (ch, i, i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                 : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : 0.0f));
    engine.process (buffer, 2, 1.5f, 200.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), 0.0f);
}

// A minute of random block sizes, ratios and periods (voiced, unvoiced and out of range),
// with resets: the output stays finite and bounded, and nothing touches the heap.
TEST (NaturalTuneEngine, StressRunIsFiniteBoundedAndAllocationFree)
{
    const double sr = 44100.0;
    NaturalTuneEngine engine;
    engine.prepare (sr);

    const int total = (int) (60 * sr);
    // Both signals are 32768 samples long, a power of two, because pos wraps with & 32767;
    // changing one length means changing the other and the mask.
    const auto source = sawtooth (150.0, sr, 32768, 0.5f);
    const auto noise = whiteNoise (32768, 0.5f, 5);
    std::mt19937 rng (2024);
    std::uniform_int_distribution<int> blockDist (1, 1024);
    // Ratios reach past both clamps, 0.5 and 2, and periods run from below 16 to above 598.5, so
    // both edges of voicing are crossed.
    std::uniform_real_distribution<float> ratioDist (0.3f, 2.5f);
    std::uniform_real_distribution<float> periodDist (0.0f, 700.0f);
    std::uniform_int_distribution<int> pick (0, 99);

    // Sized for the largest block blockDist can give and built before counting starts; the loops
    // then only take views of it.
    StereoBlock storage (1024);
    float peak = 0.0f;
    bool finite = true;
    int marksAtEnd = 0;

    // From here the test's own allocations would count too, so the loops use no assertions or
    // messages. They collect results in plain variables, and the count is read before the other
    // checks.
    ScopedAllocationCounter counter;
    for (int done = 0, pos = 0; done < total;)
    {
        const int n = std::min (blockDist (rng), total - done);
        auto block = storage.view (2, n);
        const bool noisy = pick (rng) < 30;
        for (int i = 0; i < n; ++i, pos = (pos + 1) & 32767)
        {
            block.setSample (0, i, noisy ? noise[(size_t) pos] : source[(size_t) pos]);
            block.setSample (1, i, source[(size_t) pos] * 0.5f);
        }
        const int p = pick (rng);
        // Of 100 draws, 0 to 59 give a random period, 60 to 89 unvoiced and 90 to 99 NaN.
        const float period = p < 60 ? periodDist (rng) : (p < 90 ? 0.0f : std::numeric_limits<float>::quiet_NaN());
        const float r = ratioDist (rng);
        engine.process (block, 2, r, period);
        if (pick (rng) == 0)
            engine.reset();

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float v = block.getSample (ch, i);
                // Needed beside peak: std::max (peak, NaN) returns peak, so a NaN would leave the
                // peak untouched.
                finite = finite && std::isfinite (v);
                peak = std::max (peak, std::abs (v));
            }
        done += n;
        // Overwritten on each pass, so what remains is the count after the last random block,
        // before the silent run.
        marksAtEnd = engine.markCount;
    }
    // Silence must come out as silence once the last grains have been read: nothing piles up.
    float tail = 0.0f;
    // With a latency of 1260 this runs 20 blocks, and the last 10, from sample 5120 on, are
    // measured.
    for (int done = 0; done < 8 * engine.latencySamples; done += 512)
    {
        auto block = storage.view (2, 512);
        // The view still holds the previous output, since process works in place, and would
        // otherwise be fed back in.
        block.clear();
        engine.process (block, 2, 1.7f, 300.0f);
        if (done >= 4 * engine.latencySamples)
            tail = std::max (tail, block.getMagnitude (0, 512));
    }

    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_TRUE (finite);
    // Abrupt jumps between very short and very long periods stack several grains for a moment;
    // anything beyond this would mean the accumulator is running away.
    EXPECT_LT (peak, 8.0f);
    EXPECT_EQ (tail, 0.0f);
    EXPECT_EQ (marksAtEnd, 256);
}
