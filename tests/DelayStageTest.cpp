/*
 * Drives the effect chain with impulses, noise, sines and clicks and compares the delay stage's
 * output with values worked out by hand or with a second chain. The usual path is to build
 * settings, prepare a chain with them, run a signal through in host-sized blocks and examine the
 * returned samples. Tests that change settings midway call update between blocks, and the delay
 * line, fades and envelopes carry over inside the chain. Many comparisons are bit exact, so a
 * harmless-looking change to the order of arithmetic can break them.
 */
#include "engine/FxChain.h"

#include "AllocationCounter.h"
#include "FxTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;

    // Fields not set here, such as tone and ducking, keep their FxSettings defaults, so a test
    // that needs them must set them afterwards.
    FxSettings delaySettings (int type, float timeMs, float feedback, float mix)
    {
        FxSettings s;
        s.delayOn = true;
        s.delayType = type;
        s.delayTimeMs = timeMs;
        s.delayFeedback = feedback;
        s.delayMix = mix;
        return s;
    }

    // The length must be at least 1, since the first sample is written unconditionally.
    std::vector<float> impulse (int length, float amplitude = 1.0f)
    {
        std::vector<float> x ((size_t) length, 0.0f);
        x[0] = amplitude;
        return x;
    }

    struct StereoRun
    {
        std::vector<float> left, right;
    };

    // Runs separate left and right signals through the chain in host blocks.
    StereoRun runStereo (FxChain& chain, const std::vector<float>& left, const std::vector<float>& right, int block)
    {
        // Starts as copies of the inputs merely to get the right sizes; the loop overwrites all
        // the samples. The right signal must be at least as long as the left, whose length
        // controls the loop.
        StereoRun out { left, right };
        juce::AudioBuffer<float> buffer (2, block);

        for (size_t start = 0; start < left.size(); start += (size_t) block)
        {
            const int n = (int) std::min ((size_t) block, left.size() - start);
            // The last block may be shorter. The final argument keeps the existing memory when the
            // buffer shrinks.
            buffer.setSize (2, n, false, false, true);
            buffer.copyFrom (0, 0, left.data() + start, n);
            buffer.copyFrom (1, 0, right.data() + start, n);
            chain.process (buffer);
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.left.begin() + (std::ptrdiff_t) start);
            std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, out.right.begin() + (std::ptrdiff_t) start);
        }

        return out;
    }

    // Sum of squares over from up to but not including to. Adding up in double keeps faint tails
    // from being lost beside large samples.
    double energy (const std::vector<float>& x, int from, int to)
    {
        double sum = 0.0;

        for (int k = from; k < to; ++k)
            sum += (double) x[(size_t) k] * x[(size_t) k];

        return sum;
    }

    // Covers the same half-open range as energy. A NaN sample is skipped, because std::max keeps
    // its first argument when the comparison is false, so callers must test for finite values
    // separately.
    float peak (const std::vector<float>& x, int from, int to)
    {
        float p = 0.0f;

        for (int k = from; k < to; ++k)
            p = std::max (p, std::abs (x[(size_t) k]));

        return p;
    }
}

// Digital, no feedback, echoes only: one echo per impulse at the delay time.
TEST (DelayStage, EchoTiming)
{
    juce::ScopedNoDenormals noDenormals;

    struct Case
    {
        float timeMs;
        int length;
    };

    // At 48 samples per millisecond these give 12000 samples, 0 raised to the minimum of 1, about
    // 100.25 for a fractional read, and 432000 held at 383992. The lengths leave room for the echo
    // to appear.
    const Case cases[] = { { 250.0f, 13000 }, { 0.0f, 600 }, { 2.0885417f, 600 }, { 9000.0f, 384600 } };

    for (const auto& c : cases)
    {
        FxChain chain;
        fxtest::prepareChain (chain, delaySettings (delayDigital, c.timeMs, 0.0f, 1.0f), rate, 512, fxStageDelay);
        const auto out = fxtest::run (chain, impulse (c.length), 512);

        // The time the stage uses, in samples, as the chain forms it; 9000 ms is held at
        // 8 s less 8 samples.
        const float t = std::clamp (c.timeMs * 0.001f * (float) rate, 1.0f, (float) (8.0 * rate - 8.0));
        const auto whole = (int) std::floor (t);
        // A fractional time splits the echo linearly over two samples: at 100.25, sample 100 gets
        // 0.75 and sample 101 gets 0.25.
        const float fraction = t - (float) whole;

        for (int k = 0; k < c.length; ++k)
        {
            float expected = 0.0f;

            if (k == whole)
                expected = 1.0f - fraction;
            else if (k == whole + 1)
                expected = fraction;

            ASSERT_NEAR (out[(size_t) k], expected, 1.0e-6f) << "time " << c.timeMs << " ms, sample " << k;
        }

        if (c.timeMs == 250.0f)
        {
            // A whole-sample delay must return the impulse without any rounding, which the
            // tolerance above would not reveal.
            EXPECT_EQ (out[12000], 1.0f);
        }
        else if (c.timeMs == 0.0f)
        {
            EXPECT_EQ (out[1], 1.0f);
        }
        else if (c.timeMs == 9000.0f)
        {
            EXPECT_EQ (out[383992], 1.0f);
        }
        else
        {
            // Confirms that the remaining case really lands between samples, so that interpolation
            // is tested at all.
            EXPECT_GT (fraction, 0.1f);
        }
    }
}

TEST (DelayStage, MixLawAndClamps)
{
    juce::ScopedNoDenormals noDenormals;
    const auto input = fxtest::noise (20000, 11);

    // Mix 0: the dry signal, bit for bit.
    {
        FxChain chain;
        fxtest::prepareChain (chain, delaySettings (delayDigital, 50.0f, 0.6f, 0.0f), rate, 512, fxStageDelay);
        EXPECT_EQ (fxtest::run (chain, input, 512), input);
    }

    // Mix 0.5: dry sample exact, echo at full level.
    {
        FxChain chain;
        fxtest::prepareChain (chain, delaySettings (delayDigital, 250.0f, 0.0f, 0.5f), rate, 512, fxStageDelay);
        const auto out = fxtest::run (chain, impulse (13000, 0.75f), 512);
        EXPECT_EQ (out[0], 0.75f);
        EXPECT_EQ (out[12000], 0.75f);
        // The two ranges leave out just samples 0 and 12000, so everything besides the dry impulse
        // and its echo must be exactly zero.
        EXPECT_EQ (energy (out, 1, 12000) + energy (out, 12001, 13000), 0.0);
    }

    // Feedback 1.2 acts as 0.95.
    for (int type : { delayDigital, delayTape })
    {
        FxChain high, limit;
        fxtest::prepareChain (high, delaySettings (type, 30.0f, 1.2f, 0.5f), rate, 512, fxStageDelay);
        fxtest::prepareChain (limit, delaySettings (type, 30.0f, 0.95f, 0.5f), rate, 512, fxStageDelay);
        // Checks the stored limit first; the full outputs are then compared, so the two chains
        // must agree over many repeats as well.
        EXPECT_EQ (high.feedbackTarget, 0.95f);
        EXPECT_EQ (fxtest::run (high, input, 512), fxtest::run (limit, input, 512)) << "type " << type;
    }
}

TEST (DelayStage, PingPongAlternatesChannels)
{
    juce::ScopedNoDenormals noDenormals;
    // 100 ms at 48 kHz. The echoes fall at 4800, 9600 and 14400, and the signal is long enough to
    // hold the whole window after the third.
    const int d = 4800;

    FxChain chain;
    fxtest::prepareChain (chain, delaySettings (delayPingPong, 100.0f, 0.7f, 1.0f), rate, 512, fxStageDelay);
    const auto in = impulse (4 * d + 100);
    const auto out = runStereo (chain, in, in, 512);

    // First echo left only, second right only, third left again.
    EXPECT_EQ (out.left[(size_t) d], 1.0f);
    EXPECT_EQ (energy (out.right, 0, 2 * d), 0.0);
    EXPECT_EQ (energy (out.left, d + 1, 3 * d), 0.0);
    // An unfiltered repeat at feedback 0.7 would carry an energy of 0.49, so the limit leaves room
    // for losses in the loop while still proving that the echo is there.
    EXPECT_GT (energy (out.right, 2 * d, 3 * d), 0.1);
    EXPECT_GT (energy (out.left, 3 * d, 4 * d), 1.0e-3);
    // A ratio of 1e-9 in energy is 90 dB down, so the right channel is effectively silent while
    // the third echo sounds on the left.
    EXPECT_LT (energy (out.right, 3 * d, 4 * d), 1.0e-9 * energy (out.left, 3 * d, 4 * d));
}

TEST (DelayStage, MonoPingPongIsDigital)
{
    juce::ScopedNoDenormals noDenormals;
    const auto input = fxtest::noise (30000, 5);

    FxChain pingPong, digital;
    fxtest::prepareChain (pingPong, delaySettings (delayPingPong, 80.0f, 0.6f, 0.4f), rate, 512, fxStageDelay);
    fxtest::prepareChain (digital, delaySettings (delayDigital, 80.0f, 0.6f, 0.4f), rate, 512, fxStageDelay);
    // The last argument runs a single channel, where there is no second side to alternate with, so
    // the result must equal plain digital delay.
    const auto a = fxtest::run (pingPong, input, 512, 1);
    const auto b = fxtest::run (digital, input, 512, 1);
    EXPECT_EQ (a, b);
    // Without this, two chains that both passed the input through untouched would also compare
    // equal.
    EXPECT_NE (a, input);
}

// Full-scale noise for 10 s at the largest feedback, then silence: the output stays finite
// and bounded and the echoes die away; non-finite input reads as silence.
TEST (DelayStage, StableAndDecaying)
{
    juce::ScopedNoDenormals noDenormals;
    const int loud = (int) (10.0 * rate);
    const int quiet = (int) (4.0 * rate);
    const int second = (int) rate;
    auto input = fxtest::noise (loud + quiet, 9, 1.0f);
    std::fill (input.begin() + loud, input.end(), 0.0f);

    for (int type : { delayDigital, delayPingPong, delayTape, delayLoFi })
    {
        FxChain chain;
        fxtest::prepareChain (chain, delaySettings (type, 120.0f, 0.95f, 0.5f), rate, 512, fxStageDelay);
        std::vector<float> right;
        const auto left = fxtest::run (chain, input, 512, 2, &right);

        const std::vector<float>* both[] = { &left, &right };

        for (const auto* channel : both)
        {
            bool finite = true;

            for (float x : *channel)
                finite = finite && std::isfinite (x);

            EXPECT_TRUE (finite) << "type " << type;
            // Dry plus a line clamped to +-2.
            EXPECT_LE (peak (*channel, 0, loud + quiet), 3.0f) << "type " << type;
            // Proves that echoes are still sounding after the input stops; otherwise a silent
            // delay would make the decay check meaningless.
            EXPECT_GT (peak (*channel, loud, loud + second), 0.05f) << "type " << type;
            // Compares the last second of silence with the first, 3 s earlier. That is 25 trips of
            // 120 ms, and 0.95 to the power 25 is about 0.28, so the peak falls below half even if
            // the loop loses nothing else.
            EXPECT_LT (peak (*channel, loud + quiet - second, loud + quiet),
                       0.5f * peak (*channel, loud, loud + second)) << "type " << type;
        }
    }

    // NaN and infinities in the input behave as zeros.
    for (int type : { delayDigital, delayTape })
    {
        auto clean = fxtest::noise (6000, 4);
        auto dirty = clean;
        const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() };

        // Puts NaN, plus infinity and minus infinity at samples 100, 1100 and 2100, and zeros at
        // the same places in the other signal.
        for (int k = 0; k < 3; ++k)
        {
            dirty[(size_t) (100 + 1000 * k)] = bad[k];
            clean[(size_t) (100 + 1000 * k)] = 0.0f;
        }

        FxChain a, b;
        fxtest::prepareChain (a, delaySettings (type, 10.0f, 0.8f, 0.5f), rate, 512, fxStageDelay);
        fxtest::prepareChain (b, delaySettings (type, 10.0f, 0.8f, 0.5f), rate, 512, fxStageDelay);
        // With feedback 0.8 and a 480-sample delay, a bad value that got into the line would keep
        // coming round. Exact equality over the rest of the run shows that none did.
        EXPECT_EQ (fxtest::run (a, dirty, 512), fxtest::run (b, clean, 512)) << "type " << type;
    }
}

TEST (DelayStage, DuckingClearsEchoesUnderLoudInput)
{
    juce::ScopedNoDenormals noDenormals;
    const int loud = (int) rate;
    const int total = (int) (2.2 * rate);
    auto input = fxtest::sine (330.0, rate, total, 0.5f);
    std::fill (input.begin() + loud, input.end(), 0.0f);

    auto settings = delaySettings (delayDigital, 300.0f, 0.7f, 0.5f);
    FxChain plain;
    fxtest::prepareChain (plain, settings, rate, 512, fxStageDelay);
    // Set after the plain chain is prepared, so ducking is the sole difference between the two.
    settings.delayDuck = 1.0f;
    FxChain ducked;
    fxtest::prepareChain (ducked, settings, rate, 512, fxStageDelay);

    const auto a = fxtest::run (plain, input, 512);
    const auto b = fxtest::run (ducked, input, 512);

    // While the voice is loud only the dry signal is heard (after the 8 ms attack) ...
    const int settled = (int) (0.05 * rate);

    // Equality is exact, so the echo gain has to reach zero, not merely become small. The first
    // echo is due at 300 ms, well inside this range.
    for (int k = settled; k < loud; ++k)
        ASSERT_EQ (b[(size_t) k], input[(size_t) k]) << k;

    // ... although the echoes are there without ducking.
    double echoes = 0.0;

    // At mix 0.5 the dry signal passes at full level, so subtracting the input leaves the echoes
    // alone. The range starts at 0.4 s, after the first echo has arrived at 0.3 s.
    for (int k = (int) (0.4 * rate); k < loud; ++k)
        echoes += std::pow ((double) a[(size_t) k] - input[(size_t) k], 2.0);

    EXPECT_GT (echoes, 0.1 * energy (input, (int) (0.4 * rate), loud));

    // After the voice stops they come back at the 220 ms release: 0.8 s later the envelope
    // is below 0.015, so the echoes are within 1.2 dB of their unducked level.
    const int from = loud + (int) (0.8 * rate), to = total;
    // The input is zero here, so both energies consist of echoes only. Released from the sine's
    // peak of 0.5, the envelope has fallen to 0.5 x exp (-0.8 / 0.22), about 0.013.
    const double ratioDb = 10.0 * std::log10 (energy (b, from, to) / energy (a, from, to));
    EXPECT_GT (ratioDb, -1.2);
    EXPECT_LT (ratioDb, 0.0);
    // Ensures the reference still has audible echoes, so the ratio above is not formed from
    // near-silence.
    EXPECT_GT (energy (a, from, to), 1.0);
}

// A stage switched off fades, is cleared, and switched on again starts from silence, even
// though the clearing is spread out rather than done in one block.
TEST (DelayStage, RestartsFromSilence)
{
    juce::ScopedNoDenormals noDenormals;
    const int block = 256;

    for (int type : { delayDigital, delayPingPong, delayTape, delayLoFi })
    {
        auto settings = delaySettings (type, 7900.0f, 0.9f, 1.0f);
        FxChain chain;
        fxtest::prepareChain (chain, settings, rate, block, fxStageDelay);
        // 9 s of noise is longer than the 7.9 s delay, so the line is full of old audio before the
        // switch-off.
        fxtest::run (chain, fxtest::noise ((int) (9.0 * rate), 21, 1.0f), block);

        // Off: 20 ms of fade, then the stage is inactive.
        settings.delayOn = false;
        chain.update (settings);
        // 2048 samples are about 43 ms, comfortably more than the 960 samples of the fade.
        fxtest::run (chain, std::vector<float> (2048, 0.0f), block);
        // The rest of this case relies on the stage having gone fully inactive, so it stops here
        // if the fade has not finished.
        ASSERT_EQ (chain.stageMix[fxStageDelay], 0.0f);

        // On again at once, with shorter and gliding times reaching into the old audio.
        settings.delayOn = true;
        bool silent = true;
        juce::AudioBuffer<float> buffer (2, block);

        // Runs for about 9 s, longer than the longest delay, so leftovers anywhere in the line
        // have a chance to be read.
        for (int b = 0; b < (int) (9.0 * rate) / block; ++b)
        {
            // Switches every 50 blocks between 7990 ms and a moving time, 3500 ms at block 50 and
            // 3510 ms at block 51, so the read position sweeps across much of the line.
            settings.delayTimeMs = (b / 50) % 2 == 0 ? 7990.0f : 3000.0f + 10.0f * (float) b;
            chain.update (settings);
            // The chain works in place, so the buffer must be emptied before each block; otherwise
            // the previous output would be fed back in as input.
            buffer.clear();
            chain.process (buffer);
            silent = silent && buffer.getMagnitude (0, block) == 0.0f;
        }

        EXPECT_TRUE (silent) << "type " << type;
    }

    // Digital after a restart matches a freshly prepared chain sample for sample.
    auto settings = delaySettings (delayDigital, 250.0f, 0.8f, 0.6f);
    FxChain used;
    fxtest::prepareChain (used, settings, rate, block, fxStageDelay);
    fxtest::run (used, fxtest::noise (30000, 2), block);
    settings.delayOn = false;
    used.update (settings);
    // Four blocks, 1024 samples, just outlast the 960-sample fade. The stage is switched on again
    // straight after, with no extra time given for clearing.
    fxtest::run (used, std::vector<float> (1024, 0.0f), block);
    settings.delayOn = true;
    used.update (settings);

    FxChain fresh;
    fxtest::prepareChain (fresh, settings, rate, block);
    const auto input = fxtest::noise (40000, 8);
    EXPECT_EQ (fxtest::run (used, input, block), fxtest::run (fresh, input, block));
}

TEST (DelayStage, NoAllocationsWhileEverythingChanges)
{
    juce::ScopedNoDenormals noDenormals;
    FxChain chain;
    FxSettings settings = delaySettings (delayDigital, 100.0f, 0.5f, 0.5f);
    settings.reverbOn = true;
    fxtest::prepareChain (chain, settings, rate, 512);

    const auto input = fxtest::noise (2048, 3);
    // Room to spare, so that resizing the test buffers never allocates.
    juce::AudioBuffer<float> stereo (2, 4096), mono (1, 4096);
    // 513 and 2048 exceed the 512 the chain was prepared for, so oversized blocks must also be
    // handled without allocating.
    const int sizes[] = { 1, 17, 512, 513, 2048 };
    juce::Random random (12);

    // Created after the chain, buffers and input, so the count covers only the updates and
    // processing in the loop.
    ScopedAllocationCounter counter;

    for (int b = 0; b < 3000; ++b)
    {
        // The switches and types change at different intervals, here 80 blocks on and 40 off, so
        // fades, type changes and restarts overlap in many combinations.
        settings.delayOn = (b / 40) % 3 != 2;
        settings.reverbOn = (b / 70) % 3 != 1;
        settings.delayType = (b / 7) % 5;
        settings.delayTimeMs = 2000.0f * random.nextFloat();
        // Goes up to 1.1, beyond the 0.95 limit, to include the clamp.
        settings.delayFeedback = 1.1f * random.nextFloat();
        settings.delayMix = random.nextFloat();
        settings.delayTone = random.nextFloat();
        settings.delayDuck = random.nextFloat();
        settings.reverbType = (b / 11) % 5;
        settings.reverbSize = random.nextFloat();
        settings.reverbPreDelayMs = 300.0f * random.nextFloat();
        settings.reverbMix = random.nextFloat();
        chain.update (settings);

        const int n = sizes[b % 5];
        // Every fourth block is mono. As the sizes repeat every five blocks, each size meets both
        // channel counts within 20 blocks.
        auto& buffer = (b % 4 == 3) ? mono : stereo;
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom (ch, 0, input.data(), n);

        chain.process (buffer);
    }

    EXPECT_EQ (counter.allocations(), 0u);
}

// Tape bends the delay time by wow (0.25 %) plus flutter (0.06 %): echoes of a click train
// arrive up to 0.31 % early or late, measured as the centroid of each echo.
TEST (DelayStage, TapeModulationDepth)
{
    juce::ScopedNoDenormals noDenormals;
    const int spacing = 4800;
    const float delaySamples = 48000.0f;
    // The extra second leaves room for the echo of the last click, which arrives 48000 samples
    // after it.
    const int length = (int) (4.0 * rate) + 48000;

    std::vector<float> clicks ((size_t) length, 0.0f);
    for (int k = 0; k < (int) (4.0 * rate); k += spacing)
        clicks[(size_t) k] = 1.0f;

    FxChain chain;
    fxtest::prepareChain (chain, delaySettings (delayTape, 1000.0f, 0.0f, 1.0f), rate, 512, fxStageDelay);
    const auto out = fxtest::run (chain, clicks, 512);

    // Both start far outside any plausible deviation, so the first echo replaces them.
    double lowest = 1.0, highest = -1.0;

    for (int k = 0; k < (int) (4.0 * rate); k += spacing)
    {
        // The largest shift, 0.31 % of 48000, is about 149 samples, so a window of 400 either side
        // holds the echo. Neighbouring echoes are 4800 samples away and stay outside.
        const int from = k + (int) delaySamples - 400, to = k + (int) delaySamples + 400;
        double sum = 0.0, moment = 0.0;

        for (int j = from; j < to; ++j)
        {
            sum += out[(size_t) j];
            moment += (double) j * out[(size_t) j];
        }

        ASSERT_NEAR (sum, 1.0, 0.05) << k; // the moving read scales a click by up to 3 %
        // Relative error of the echo's arrival: a centroid 144 samples late gives 48144 / 48000 -
        // 1 = 0.003.
        const double deviation = (moment / sum - k) / delaySamples - 1.0;
        lowest = std::min (lowest, deviation);
        highest = std::max (highest, deviation);
    }

    // The limits bracket the 0.0031 maximum. The lower one is looser because clicks 0.1 s apart
    // sample the modulation and may miss the moment when wow and flutter peak together.
    EXPECT_GT (highest, 0.0022);
    EXPECT_LT (highest, 0.0032);
    EXPECT_LT (lowest, -0.0022);
    EXPECT_GT (lowest, -0.0032);
}

// Settings that are not numbers cannot push a read position, gain or index out of range.
TEST (DelayStage, NotANumberSettingsStayFinite)
{
    juce::ScopedNoDenormals noDenormals;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto input = fxtest::noise (20000, 14);

    // The count must match the number of entries in targets, five delay fields followed by four
    // reverb fields.
    for (int field = 0; field < 9; ++field)
    {
        auto settings = delaySettings (delayTape, 200.0f, 0.7f, 0.5f);
        // The reverb has to be running too, or a NaN in its fields would never reach any
        // processing.
        settings.reverbOn = true;
        settings.reverbType = reverbRoom;
        // Points into this pass's own settings, which are rebuilt each time, so exactly one field
        // is NaN per run.
        float* targets[] = { &settings.delayTimeMs, &settings.delayFeedback, &settings.delayMix, &settings.delayTone,
                             &settings.delayDuck, &settings.reverbSize, &settings.reverbDecay,
                             &settings.reverbPreDelayMs, &settings.reverbWidth };
        *targets[field] = nan;

        FxChain chain;
        fxtest::prepareChain (chain, settings, rate, 512);
        std::vector<float> right;
        const auto left = fxtest::run (chain, input, 512, 2, &right);
        bool finite = true;

        for (size_t k = 0; k < left.size(); ++k)
            finite = finite && std::isfinite (left[k]) && std::isfinite (right[k]);

        EXPECT_TRUE (finite) << "field " << field;
        EXPECT_LT (peak (left, 0, (int) left.size()), 4.0f) << "field " << field;
    }
}
