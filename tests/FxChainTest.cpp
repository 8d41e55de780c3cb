#include "AllocationCounter.h"
#include "FxTestHelpers.h"

#include "processor/CorvaneAudioProcessor.h"

#include <gtest/gtest.h>

#include <limits>

using namespace fxtest;

namespace
{
FxSettings allOff() { return {}; }

FxSettings filterOnly (float cutoffHz)
{
    FxSettings s;
    s.filterOn = true;
    s.filterType = filterLowPass;
    s.filterCutoff = cutoffHz;
    return s;
}
} // namespace

// Cases in which the chain must leave the audio bit-identical.
TEST (FxChainTest, NoOpCasesLeaveAudioUntouched)
{
    juce::ScopedNoDenormals noDenormals;

    FxSettings flatEq;
    flatEq.eqOn = true;
    flatEq.eqLowGain = 0.04f;
    flatEq.eqMidGain = -0.04f;
    flatEq.eqHighGain = 0.04f;

    FxSettings everythingOn;
    everythingOn.driveOn = everythingOn.filterOn = everythingOn.eqOn = true;
    everythingOn.eqMidGain = 6.0f;

    struct Case
    {
        const char* name;
        FxSettings settings;
        bool prepared;
        int channels;
    };
    const Case cases[] = {
        { "process before prepare", everythingOn, false, 2 },
        { "all stages off", allOff(), true, 2 },
        { "all stages off, mono", allOff(), true, 1 },
        { "flat EQ, through its fade-in", flatEq, true, 2 },
    };

    const auto input = noise (4800, 7);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FxChain chain;
        if (c.prepared)
            prepareChain (chain, c.settings, 48000.0, 512);
        else
            chain.update (c.settings);

        std::vector<float> right;
        const auto out = run (chain, input, 512, c.channels, &right);
        EXPECT_EQ (std::memcmp (out.data(), input.data(), input.size() * sizeof (float)), 0);
        if (c.channels > 1)
        {
            EXPECT_EQ (std::memcmp (right.data(), input.data(), input.size() * sizeof (float)), 0);
        }
    }

    // An empty buffer is accepted and nothing changes.
    FxChain chain;
    prepareChain (chain, everythingOn, 48000.0, 512);
    juce::AudioBuffer<float> empty (2, 0);
    chain.process (empty);
    EXPECT_EQ (chain.stageMix[fxStageDrive], 0.0f);
}

// A stage fades in with out = dry + (wet - dry) x e, e rising by rampStep per sample from the
// same position on every channel, against a chain whose stage is fully on from the start.
TEST (FxChainTest, StageFadesInWithTheBlendRamp)
{
    juce::ScopedNoDenormals noDenormals;
    const double rate = 48000.0;
    const auto input = sawtooth (220.0, rate, 2400);

    FxChain ramped, full;
    prepareChain (ramped, filterOnly (600.0f), rate, 512);
    prepareChain (full, filterOnly (600.0f), rate, 512, fxStageFilter);

    std::vector<float> rampedRight;
    const auto out = run (ramped, input, 17, 2, &rampedRight);
    const auto wet = run (full, input, 17);

    float e = 0.0f;
    for (size_t i = 0; i < input.size(); ++i)
    {
        e = std::min (std::max (e + ramped.rampStep, 0.0f), 1.0f);
        const float expected = input[i] + (wet[i] - input[i]) * e;
        ASSERT_NEAR (out[i], expected, 1.0e-6f) << "sample " << i;
        ASSERT_EQ (out[i], rampedRight[i]) << "channels must share the ramp, sample " << i;
    }
    EXPECT_EQ (ramped.stageMix[fxStageFilter], 1.0f);
    EXPECT_LE (largestJump (out), largestJump (input));
}

// 0.02 x rate samples take the ramp from one end to the other. The position is accumulated in
// single precision, which may leave it a hair short; the next sample then completes it.
TEST (FxChainTest, RampTakesTwentyMilliseconds)
{
    juce::ScopedNoDenormals noDenormals;
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const int rampLength = (int) std::lround (rate * 0.02);
        FxChain chain;
        prepareChain (chain, filterOnly (1000.0f), rate, 512);

        juce::AudioBuffer<float> buffer (2, rampLength - 1);
        buffer.clear();
        chain.process (buffer);
        EXPECT_LT (chain.stageMix[fxStageFilter], 1.0f - 0.5f * chain.rampStep);

        buffer.setSize (2, 1);
        buffer.clear();
        chain.process (buffer);
        EXPECT_GT (chain.stageMix[fxStageFilter], 1.0f - 1.0e-4f);

        chain.process (buffer);
        EXPECT_EQ (chain.stageMix[fxStageFilter], 1.0f);

        chain.update (allOff());
        buffer.setSize (2, rampLength);
        buffer.clear();
        chain.process (buffer);
        EXPECT_LT (chain.stageMix[fxStageFilter], 1.0e-4f);
        buffer.setSize (2, 1);
        chain.process (buffer);
        EXPECT_EQ (chain.stageMix[fxStageFilter], 0.0f);
    }
}

// After a fade-out the stage is cleared: switched on again it behaves exactly like a freshly
// prepared chain, and it starts at its new cutoff, not at the one it had before.
TEST (FxChainTest, FadedOutStageRestartsFromSilence)
{
    juce::ScopedNoDenormals noDenormals;
    const double rate = 48000.0;
    const auto input = sawtooth (110.0, rate, 4800);

    FxChain chain;
    prepareChain (chain, filterOnly (400.0f), rate, 512);
    run (chain, input, 256);
    ASSERT_EQ (chain.stageMix[fxStageFilter], 1.0f);

    chain.update (allOff());
    run (chain, input, 256);
    EXPECT_EQ (chain.stageMix[fxStageFilter], 0.0f);
    for (const auto& stage : chain.filter)
    {
        EXPECT_EQ (stage.ic1, 0.0f);
        EXPECT_EQ (stage.ic2, 0.0f);
    }

    // The chain was idle (every stage off), so nothing ran the stage loop since.
    chain.update (filterOnly (3000.0f));
    FxChain fresh;
    prepareChain (fresh, filterOnly (3000.0f), rate, 512);

    const auto again = run (chain, input, 256);
    const auto reference = run (fresh, input, 256);
    EXPECT_EQ (std::memcmp (again.data(), reference.data(), again.size() * sizeof (float)), 0);
}

// After prepare with default settings (cutoff 8000 Hz) the filter switched on at 300 Hz must
// start there instead of sweeping down from 8000 Hz.
TEST (FxChainTest, SwitchedOnFilterStartsAtItsCutoff)
{
    juce::ScopedNoDenormals noDenormals;
    FxChain chain;
    chain.prepare (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    chain.process (buffer);

    chain.update (filterOnly (300.0f));
    chain.process (buffer);
    EXPECT_FLOAT_EQ (chain.cutoff, 300.0f);
}

// With sub-blocks of 512 a change of driveMix inside a 2000-sample host block completes in the
// first 512 samples; afterwards the output equals a chain that had the new mix all along.
TEST (FxChainTest, ParameterRampsCompleteWithinOneSubBlock)
{
    juce::ScopedNoDenormals noDenormals;
    const double rate = 48000.0;
    FxSettings s;
    s.driveOn = true;
    s.driveType = driveBitcrush;
    s.driveAmount = 0.6f;
    s.driveMix = 0.0f;

    FxSettings wetAll = s;
    wetAll.driveMix = 1.0f;

    FxChain changing, reference;
    prepareChain (changing, s, rate, 512, fxStageDrive);
    prepareChain (reference, wetAll, rate, 512, fxStageDrive);

    const auto first = sawtooth (180.0, rate, 2000);
    run (changing, first, 2000);
    run (reference, first, 2000);

    changing.update (wetAll);
    const auto second = sawtooth (230.0, rate, 2000);
    const auto out = run (changing, second, 2000);
    const auto expected = run (reference, second, 2000);

    EXPECT_EQ (changing.driveMix, 1.0f);
    for (size_t i = 512; i < out.size(); ++i)
        ASSERT_EQ (out[i], expected[i]) << "sample " << i;

    // Half way through the first sub-block the blend is half way.
    const size_t mid = 256;
    EXPECT_NEAR (out[mid], second[mid] + (expected[mid] - second[mid]) * 0.5f, 1.0e-6f);
}

TEST (FxChainTest, MonoBufferMatchesLeftChannelOfStereo)
{
    juce::ScopedNoDenormals noDenormals;
    FxSettings s;
    s.driveOn = s.filterOn = s.eqOn = true;
    s.driveType = driveTube;
    s.filter24dB = true;
    s.eqLowGain = 4.0f;

    FxChain mono, stereo;
    prepareChain (mono, s, 48000.0, 512);
    prepareChain (stereo, s, 48000.0, 512);
    const auto input = sawtooth (150.0, 48000.0, 3000);
    const auto outMono = run (mono, input, 700, 1);
    const auto outStereo = run (stereo, input, 700, 2);
    EXPECT_EQ (std::memcmp (outMono.data(), outStereo.data(), input.size() * sizeof (float)), 0);
}

// NaN and Inf are taken as silence at the chain's entry, so they cannot poison any state.
TEST (FxChainTest, NonFiniteInputIsTakenAsSilence)
{
    juce::ScopedNoDenormals noDenormals;
    FxSettings s;
    s.driveOn = s.filterOn = s.eqOn = true;
    s.filter24dB = true;
    s.eqMidGain = 5.0f;

    auto input = sawtooth (200.0, 48000.0, 6000);
    auto clean = input;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (int k = 0; k < 3; ++k)
    {
        input[(size_t) (100 + 700 * k)] = bad[k];
        clean[(size_t) (100 + 700 * k)] = 0.0f;
    }

    FxChain poisoned, reference;
    prepareChain (poisoned, s, 48000.0, 512);
    prepareChain (reference, s, 48000.0, 512);
    const auto out = run (poisoned, input, 512);
    const auto expected = run (reference, clean, 512);

    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out[i])) << "sample " << i;
        ASSERT_EQ (out[i], expected[i]) << "sample " << i;
    }
}

// update and process stay off the heap while stages, types and block sizes change.
TEST (FxChainTest, NoAllocationWhileStagesAndTypesSwitch)
{
    juce::ScopedNoDenormals noDenormals;
    FxChain chain;
    chain.prepare (48000.0, 512);

    // Sized through setSize so that later setSize calls within it reuse the memory.
    juce::AudioBuffer<float> buffer;
    buffer.setSize (2, 2048);
    const auto source = noise (2048, 3);
    const int sizes[] = { 1, 17, 512, 513, 2048 };
    juce::Random random (11);

    ScopedAllocationCounter counter;
    for (int block = 0; block < 3000; ++block)
    {
        if (block % 7 == 0)
        {
            FxSettings s;
            s.driveOn = random.nextBool();
            s.driveType = random.nextInt (7);
            s.driveAmount = random.nextFloat();
            s.driveTone = random.nextFloat();
            s.driveMix = random.nextFloat();
            s.filterOn = random.nextBool();
            s.filterType = random.nextInt (4);
            s.filter24dB = random.nextBool();
            s.filterCutoff = 20.0f + 20000.0f * random.nextFloat();
            s.filterResonance = 1.2f * random.nextFloat();
            s.eqOn = random.nextBool();
            s.eqLowGain = 24.0f * random.nextFloat() - 12.0f;
            s.eqMidFreq = 200.0f + 5000.0f * random.nextFloat();
            s.eqHighGain = random.nextBool() ? 0.0f : 6.0f;
            s.delayOn = random.nextBool();
            s.reverbOn = random.nextBool();
            chain.update (s);
        }
        else
        {
            chain.update (chain.settings);
        }

        const int n = sizes[block % 5];
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source.data(), n);
        chain.process (buffer);
    }
    EXPECT_EQ (counter.allocations(), 0u);
}

// The processor prepares its chains for max(block, 512) samples.
TEST (FxChainTest, ProcessorPreparesItsChains)
{
    CorvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.mainFx.maxBlock, 512);
    for (const auto& chain : processor.slotFx)
    {
        EXPECT_EQ (chain.maxBlock, 512);
        EXPECT_EQ (chain.sampleRate, 48000.0);
    }

    processor.prepareToPlay (44100.0, 16384);
    EXPECT_EQ (processor.mainFx.maxBlock, 16384);
    EXPECT_EQ (processor.slotFx[3].maxBlock, 16384);
}
