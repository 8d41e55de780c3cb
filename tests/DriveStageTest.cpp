#include "FxTestHelpers.h"

#include <gtest/gtest.h>

using namespace fxtest;

namespace
{
FxSettings driveSettings (int type, float amount, float tone = 0.5f, float mix = 1.0f)
{
    FxSettings s;
    s.driveOn = true;
    s.driveType = type;
    s.driveAmount = amount;
    s.driveTone = tone;
    s.driveMix = mix;
    return s;
}
} // namespace

TEST (DriveStageTest, GainAndCompensationFollowAmountAndType)
{
    struct Case
    {
        int type;
        float amount;
        float gain;
        float comp;
    };
    const Case cases[] = {
        { driveTape, 0.0f, 1.0f, 1.0f },
        { driveWavefold, 0.0f, 1.0f, 0.7f },
        { driveBitcrush, 0.0f, 1.0f, 1.0f },
        { driveTape, 1.0f, 63.0957f, 0.125893f },
        { driveTube, 1.0f, 63.0957f, 0.125893f },
        { driveHardClip, 1.0f, 63.0957f, 0.0766f },
        { driveWavefold, 1.0f, 63.0957f, 0.0881248f },
        { driveBitcrush, 1.0f, 63.0957f, 1.0f },
        { driveTape, 2.0f, 63.0957f, 0.125893f }, // amount clamped to 1
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << " amount " << c.amount);
        FxChain chain;
        chain.prepare (48000.0, 512);
        chain.update (driveSettings (c.type, c.amount));
        EXPECT_NEAR (chain.driveGain, c.gain, c.gain * 1.0e-5f);
        EXPECT_NEAR (chain.driveComp, c.comp, 1.0e-4f);
    }
}

// A constant 0.5 through each character at full amount and full mix, neutral tone, settles to
// the shaper's value times the compensation (Tube's DC blocker takes it to zero).
TEST (DriveStageTest, DcTransferOfEachType)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case
    {
        const char* name;
        int type;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        { "Tape", driveTape, 0.12558f, 2.0e-5f },
        { "Tube", driveTube, 0.0f, 1.0e-3f },
        { "Soft Clip", driveSoftClip, 0.08393f, 2.0e-5f },
        { "Hard Clip", driveHardClip, 0.07656f, 2.0e-5f },
        { "Wavefold", driveWavefold, -0.0575f, 1.0e-4f },
        { "Bitcrush", driveBitcrush, 0.5f, 0.0f },
        { "unknown type 9", 9, 0.12558f, 2.0e-5f },
        { "unknown type -1", -1, 0.12558f, 2.0e-5f },
    };

    const std::vector<float> dc (48000, 0.5f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FxChain chain;
        prepareChain (chain, driveSettings (c.type, 1.0f), 48000.0, 512, fxStageDrive);
        std::vector<float> right;
        const auto out = run (chain, dc, 512, 2, &right);
        EXPECT_NEAR (out.back(), c.expected, c.tolerance);
        EXPECT_EQ (out.back(), right.back());
    }
}

// With driveMix 0 the stage is exactly the oversampler's up and down round trip.
TEST (DriveStageTest, ZeroMixIsTheBareOversamplerRoundTrip)
{
    juce::ScopedNoDenormals noDenormals;
    FxChain chain;
    prepareChain (chain, driveSettings (driveTape, 0.8f, 0.9f, 0.0f), 48000.0, 512, fxStageDrive);

    juce::dsp::Oversampling<float> reference (2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    reference.initProcessing (512);
    reference.reset();

    const auto input = sawtooth (330.0, 48000.0, 4096);
    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    for (int start = 0; start < 4096; start += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            a.copyFrom (ch, 0, input.data() + start, 512);
            b.copyFrom (ch, 0, input.data() + start, 512);
        }
        chain.process (a);
        juce::dsp::AudioBlock<float> block (b);
        reference.processSamplesUp (block);
        reference.processSamplesDown (block);

        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), 512 * sizeof (float)), 0);
    }
}

// Bitcrush quantises to 2^(16 - 13 a) levels and holds each value for 1 + (int) (24 a^2 rate / 48000)
// samples, at the base rate.
TEST (DriveStageTest, BitcrushLevelsAndHold)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case
    {
        double rate;
        float amount;
        float levels;
        int hold;
    };
    const Case cases[] = {
        { 48000.0, 1.0f, 8.0f, 25 },
        { 44100.0, 1.0f, 8.0f, 23 },
        { 48000.0, 0.0f, 65536.0f, 1 },
        { 48000.0, 0.5f, std::pow (2.0f, 9.5f), 7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, amount " << c.amount);
        FxChain chain;
        prepareChain (chain, driveSettings (driveBitcrush, c.amount), c.rate, 512, fxStageDrive);
        const auto input = sine (97.0, c.rate, 3000, 0.9f);
        const auto out = run (chain, input, 333);

        // Held values change only on the hold grid: samples hold - 1, 2 hold - 1, ...
        for (int i = 0; i < (int) out.size(); ++i)
        {
            const int source = ((i + 1) / c.hold) * c.hold - 1;
            const float expected = source < 0 ? 0.0f : std::round (c.levels * input[(size_t) source]) / c.levels;
            // The blend x + (y - x) x 1 may differ from y by rounding.
            ASSERT_NEAR (out[(size_t) i], expected, 2.0e-7f) << "sample " << i;
        }
    }
}

// When the amount falls, the hold shrinks below a counter that is already further on; the
// next sample must start a new hold instead of freezing the output.
TEST (DriveStageTest, BitcrushRecoversWhenTheHoldShrinks)
{
    juce::ScopedNoDenormals noDenormals;
    FxChain chain;
    prepareChain (chain, driveSettings (driveBitcrush, 1.0f), 48000.0, 512, fxStageDrive);
    const auto input = sine (150.0, 48000.0, 530, 0.7f);
    run (chain, std::vector<float> (input.begin(), input.begin() + 40), 40);
    ASSERT_GT (chain.crushCounter, 1);

    chain.update (driveSettings (driveBitcrush, 0.0f));
    const std::vector<float> rest (input.begin() + 40, input.end());
    const auto out = run (chain, rest, 490);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR (out[i], std::round (65536.0f * rest[i]) / 65536.0f, 2.0e-7f) << "sample " << i;
}

// The tone control tilts around 700 Hz at the oversampled rate by up to +-6 dB. Measured with a
// linear setting (Hard Clip at amount 0 is the identity for small signals) against the exact
// response of the one-pole split.
TEST (DriveStageTest, ToneTiltsTheSpectrum)
{
    juce::ScopedNoDenormals noDenormals;
    const double rate = 48000.0;
    const double overRate = 2.0 * rate;

    auto expectedDb = [overRate] (double freq, float tone)
    {
        const double lowGain = std::pow (10.0, (0.5 - tone) * 12.0 * 0.05);
        const double highGain = std::pow (10.0, (tone - 0.5) * 12.0 * 0.05);
        const double omega = std::tan (juce::MathConstants<double>::pi * freq / overRate)
                           / std::tan (juce::MathConstants<double>::pi * 700.0 / overRate);
        const std::complex<double> s (0.0, omega);
        return toDb (std::abs ((s * highGain + lowGain) / (s + 1.0)));
    };

    struct Case
    {
        float tone;
        double freq;
        double roughDb;
    };
    const Case cases[] = {
        { 1.0f, 10000.0, 6.0 },
        { 1.0f, 60.0, -6.0 },
        { 0.0f, 10000.0, -6.0 },
        { 0.0f, 60.0, 6.0 },
        { 0.75f, 700.0, 0.95 },
        { 0.5f, 10000.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "tone " << c.tone << " at " << c.freq << " Hz");
        FxChain chain;
        prepareChain (chain, driveSettings (driveHardClip, 0.0f, c.tone), rate, 512, fxStageDrive);
        const auto ir = run (chain, impulse (16384, 0.25f), 512);
        const double measured = responseDb (ir, c.freq, rate, 0.25);
        EXPECT_NEAR (measured, expectedDb (c.freq, c.tone), 0.02);
        EXPECT_NEAR (measured, c.roughDb, 0.5);
    }

    // Within 0.01 of the centre the tilt and its filter are bypassed.
    const auto input = sawtooth (440.0, rate, 2048);
    std::vector<float> outs[3];
    const float tones[] = { 0.5f, 0.505f, 0.52f };
    for (int k = 0; k < 3; ++k)
    {
        FxChain chain;
        prepareChain (chain, driveSettings (driveTape, 0.3f, tones[k]), rate, 512, fxStageDrive);
        outs[k] = run (chain, input, 512);
    }
    EXPECT_EQ (std::memcmp (outs[0].data(), outs[1].data(), input.size() * sizeof (float)), 0);
    EXPECT_NE (std::memcmp (outs[0].data(), outs[2].data(), input.size() * sizeof (float)), 0);
}
