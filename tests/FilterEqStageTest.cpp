/*
 * Measures the filter and equaliser stages of FxChain, mostly by sending an impulse through a
 * prepared chain and reading the response at chosen frequencies in decibels. Filter results are
 * compared with a transfer function evaluated separately from the audio path. That function still
 * takes its Q from FxChain::resonanceToQ, so a test of that mapping and literal decibel figures
 * back it up. The remaining tests read the chain's own state, such as the gliding cutoff, the
 * coefficients and the flat flag, after prepareChain, update or process has run.
 */
#include "FxTestHelpers.h"

#include <gtest/gtest.h>

using namespace fxtest;

namespace
{
constexpr double rate = 48000.0;

// Fields not set here keep their FxSettings defaults. The default resonance of 0.1 maps to a Q of
// 0.707, which gives no peak at the cutoff.
FxSettings filterSettings (int type, bool steep, float cutoffHz, float resonance = 0.1f)
{
    FxSettings s;
    s.filterOn = true;
    s.filterType = type;
    s.filter24dB = steep;
    s.filterCutoff = cutoffHz;
    s.filterResonance = resonance;
    return s;
}

// Exact response of the trapezoidal state-variable filter: the analogue prototype at the
// pre-warped frequency, with the chain's damping for 12 and 24 dB.
double svfResponseDb (int type, bool steep, double freq, double cutoffHz, float resonance)
{
    // The tangents reproduce the frequency warping of the digital filter. For 10 kHz against a 1
    // kHz cutoff the ratio is about 11.7 instead of 10, so the 12 dB low pass reads -42.7 dB and
    // not the analogue -40 dB.
    const double omega = std::tan (juce::MathConstants<double>::pi * freq / rate)
                       / std::tan (juce::MathConstants<double>::pi * cutoffHz / rate);
    const std::complex<double> s (0.0, omega);

    auto stage = [type, s] (double k)
    {
        // At the cutoff omega is 1, so s * s + 1 cancels and den is just k * s. Low and high pass
        // then have a gain of 1 / k, which is Q (0.707 is -3.01 dB), the band pass has exactly 1
        // and the notch 0.
        const auto den = s * s + k * s + 1.0;
        switch (type)
        {
            case filterHighPass: return s * s / den;
            case filterBandPass: return k * s / den;
            case filterNotch:    return (s * s + 1.0) / den;
            default:             return 1.0 / den;
        }
    };

    const double q = FxChain::resonanceToQ (resonance);
    if (! steep)
        return toDb (std::abs (stage (1.0 / std::max (q, 0.05))));
    // The steep filter is two stages in series. At low resonance their Q values multiply to 0.54 x
    // 1.31 = 0.707, so the cutoff stays at -3.01 dB as in the 12 dB filter. Resonance acts on the
    // second stage alone, once its Q exceeds 1.31.
    return toDb (std::abs (stage (1.0 / 0.54) * stage (1.0 / std::max (q, 1.31))));
}

std::vector<float> impulseResponse (const FxSettings& s, int stage)
{
    FxChain chain;
    prepareChain (chain, s, rate, 512, stage);
    // 16384 samples are about 341 ms at 48 kHz, long enough for the ringing to die out before the
    // response is measured. The level of 0.5 is also passed to responseDb by the callers, so the
    // two must change together.
    return run (chain, impulse (16384, 0.5f), 512);
}
} // namespace

TEST (FilterStageTest, ResonanceToQ)
{
    const std::pair<float, float> cases[] = {
        { -1.0f, 0.707f }, { 0.0f, 0.707f }, { 0.1f, 0.707f }, { 0.4f, 1.5252f }, { 0.65f, 3.457f },
        { 1.2f, 11.707f }, { 3.0f, 11.707f },
    };
    // The outer pairs show that the curve is flat at both ends: -1 and 0 give the same Q as 0.1,
    // and 3.0 gives no more than 1.2.
    for (const auto& [resonance, q] : cases)
        EXPECT_NEAR (FxChain::resonanceToQ (resonance), q, 1.0e-4f) << "resonance " << resonance;
}

TEST (FilterStageTest, ResponseTable)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case
    {
        int type;
        bool steep;
        float resonance;
        double freq;
        double literalDb; // NAN: only the exact response is checked
    };
    const double none = std::nan ("");
    // The literals do not depend on svfResponseDb, so they would expose an error shared by the
    // formula and the chain. For resonance 1.2 the figure is 20 log10 (11.707) = 21.37 dB.
    const Case cases[] = {
        { filterLowPass, false, 0.1f, 1000.0, -3.01 },
        { filterLowPass, false, 0.1f, 10000.0, -42.7 },
        { filterLowPass, false, 0.1f, 100.0, 0.0 },
        { filterLowPass, true, 0.1f, 1000.0, -3.01 },
        { filterLowPass, true, 0.1f, 4000.0, none },
        { filterHighPass, false, 0.1f, 1000.0, -3.01 },
        { filterHighPass, false, 0.1f, 200.0, none },
        { filterHighPass, true, 0.1f, 1000.0, -3.01 },
        { filterHighPass, true, 0.1f, 300.0, none },
        { filterBandPass, false, 0.1f, 1000.0, 0.0 },
        { filterBandPass, true, 0.1f, 1000.0, 0.0 },
        { filterBandPass, false, 0.8f, 2500.0, none },
        { filterNotch, false, 0.1f, 700.0, none },
        { filterNotch, true, 0.1f, 10000.0, none },
        { filterLowPass, false, 1.2f, 1000.0, 21.37 },
        { filterLowPass, true, 0.8f, 1500.0, none },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << (c.steep ? " 24 dB" : " 12 dB") << " resonance "
                                         << c.resonance << " at " << c.freq << " Hz");
        const auto ir = impulseResponse (filterSettings (c.type, c.steep, 1000.0f, c.resonance), fxStageFilter);
        const double measured = responseDb (ir, c.freq, rate, 0.5);
        EXPECT_NEAR (measured, svfResponseDb (c.type, c.steep, c.freq, 1000.0, c.resonance), 0.02);
        // NaN compares unequal even to itself, so the marker has to be detected with isnan and not
        // with ==.
        if (! std::isnan (c.literalDb))
        {
            EXPECT_NEAR (measured, c.literalDb, 0.05);
        }
    }

    // The notch removes its centre.
    const auto notch = impulseResponse (filterSettings (filterNotch, false, 1000.0f), fxStageFilter);
    // The exact gain here is zero, minus infinity in decibels, so an upper limit is checked
    // instead of a table row.
    EXPECT_LT (responseDb (notch, 1000.0, rate, 0.5), -60.0);
}

TEST (FilterStageTest, CutoffIsClampedWhileGliding)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case
    {
        float setting;
        float settlesAt;
    };
    // The upper limit of 21600 Hz is 0.45 x 48000, below the 0.49 x rate bound checked on the
    // coefficients.
    const Case cases[] = { { 5.0f, 20.0f }, { 30000.0f, 21600.0f }, { 1234.0f, 1234.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.setting);
        FxChain chain;
        prepareChain (chain, filterSettings (filterLowPass, true, c.setting), rate, 512);
        // The short first block lets the coefficients be checked right at the start. The second
        // block lasts one second, many times the 15 ms glide constant, so the cutoff has settled
        // when it is read.
        juce::AudioBuffer<float> buffer (2, 16);
        buffer.clear();
        chain.process (buffer);

        // The coefficients never use more than 0.49 x rate.
        EXPECT_LE (chain.filter[0].g, std::tan (0.49f * 3.1415927f) * 1.0001f);
        EXPECT_EQ (chain.filter[0].g, chain.filter[3].g);

        buffer.setSize (2, 48000);
        buffer.clear();
        chain.process (buffer);
        EXPECT_NEAR (chain.cutoff, c.settlesAt, c.settlesAt * 1.0e-4f);
    }
}

// The glide moves in octaves with a 15 ms time constant: after 15 ms about 63 % of the way.
TEST (FilterStageTest, CutoffGlidesExponentially)
{
    juce::ScopedNoDenormals noDenormals;
    FxChain chain;
    prepareChain (chain, filterSettings (filterLowPass, false, 8000.0f), rate, 512, fxStageFilter);
    chain.update (filterSettings (filterLowPass, false, 200.0f));

    // 720 samples are 15 ms at 48 kHz, one time constant. Of the log2 (40) = 5.32 octaves about
    // 3.36 are then covered, which puts the cutoff near 777 Hz.
    juce::AudioBuffer<float> buffer (2, 720);
    buffer.clear();
    chain.process (buffer);
    const double covered = std::log2 (8000.0 / chain.cutoff) / std::log2 (8000.0 / 200.0);
    EXPECT_NEAR (covered, 1.0 - std::exp (-1.0), 0.01);

    buffer.setSize (2, 4800);
    chain.process (buffer);
    // Another 100 ms brings the total to 7.7 time constants. What is left of the glide is about
    // 0.35 Hz, hence the tolerance of 0.5 Hz.
    EXPECT_NEAR (chain.cutoff, 200.0f, 0.5f);
}

TEST (EqStageTest, BandGains)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case
    {
        const char* name;
        float lowGain, midGain, highGain;
        double freq;
        double expectedDb;
    };
    // A shelf reaches half its decibel gain at its midpoint, so 12 dB reads 6 there, while a peak
    // shows its full gain at the centre. The test sets gains alone, so the frequencies listed here
    // have to match the FxSettings defaults.
    const Case cases[] = {
        { "low shelf +12 at its midpoint", 12.0f, 0.0f, 0.0f, 120.0, 6.0 },
        { "low shelf -12 at its midpoint", -12.0f, 0.0f, 0.0f, 120.0, -6.0 },
        { "high shelf +12 at its midpoint", 0.0f, 0.0f, 12.0f, 8000.0, 6.0 },
        { "high shelf -12 at its midpoint", 0.0f, 0.0f, -12.0f, 8000.0, -6.0 },
        { "peak +6 at its centre", 0.0f, 6.0f, 0.0f, 1500.0, 6.0 },
        { "peak -9 at its centre", 0.0f, -9.0f, 0.0f, 1500.0, -9.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FxSettings s;
        s.eqOn = true;
        s.eqLowGain = c.lowGain;
        s.eqMidGain = c.midGain;
        s.eqHighGain = c.highGain;
        const auto ir = impulseResponse (s, fxStageEq);
        EXPECT_NEAR (responseDb (ir, c.freq, rate, 0.5), c.expectedDb, 0.01);
    }
}

// Gains within 0.05 dB of zero leave the band out: all three flat pass audio bit-identical,
// and one band at 0.05 dB runs that band only.
TEST (EqStageTest, FlatBandsAreSkipped)
{
    juce::ScopedNoDenormals noDenormals;
    const auto input = noise (4096, 5);

    FxSettings s;
    s.eqOn = true;
    s.eqLowGain = -0.04f;
    s.eqMidGain = 0.04f;
    s.eqHighGain = 0.04f;
    {
        FxChain chain;
        prepareChain (chain, s, rate, 512, fxStageEq);
        EXPECT_TRUE (chain.eqFlat);
        const auto out = run (chain, input, 512);
        // memcmp is stricter than comparing floats, as it also tells 0.0 from -0.0.
        EXPECT_EQ (std::memcmp (out.data(), input.data(), input.size() * sizeof (float)), 0);
    }

    s.eqMidGain = 0.05f;
    FxChain chain;
    prepareChain (chain, s, rate, 512, fxStageEq);
    EXPECT_FALSE (chain.eqFlat);
    // The band is copied before the run, while its filter history is still that of the chain.
    // Feeding the copy the same input must then give exactly the chain's output, which shows that
    // no other band took part.
    BiquadStage mid = chain.eq[2];
    const auto out = run (chain, input, 512);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (out[i], mid.process (input[i])) << "sample " << i;

    // A new frequency for a flat band recomputes its coefficients, yet the band stays out.
    const float lowB0 = chain.eq[0].b0;
    s.eqLowFreq = 300.0f;
    s.eqLowGain = 0.0f;
    chain.update (s);
    EXPECT_EQ (chain.eqLast[0], 300.0f);
    EXPECT_NE (chain.eq[0].b0, lowB0);
    const auto out2 = run (chain, input, 512);
    // The copy carries its history on from the first loop, so this also shows that update left the
    // mid band's history and coefficients untouched; a reset there would make the samples differ.
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (out2[i], mid.process (input[i])) << "sample " << i;
}
