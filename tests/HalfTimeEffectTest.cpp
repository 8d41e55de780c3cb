#include "engine/HalfTimeEffect.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int rampSamples = 960; // mix ramp: 20 ms at 48 kHz
constexpr double quarterTurn = 1.5707964;

// Runs the effect over a mono-duplicated stereo signal in blocks and returns channel 0. The
// input at sample t is input (t); both channels carry it so either channel can be checked.
template <typename Input>
std::vector<float> run (HalfTimeEffect& fx, int total, int blockSize, Input input, long startTime = 0)
{
    std::vector<float> out ((size_t) total);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int done = 0; done < total;)
    {
        const int n = std::min (blockSize, total - done);
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, input (startTime + done + i));

        fx.process (buffer);

        for (int i = 0; i < n; ++i)
        {
            out[(size_t) (done + i)] = buffer.getSample (0, i);
            EXPECT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
        }
        done += n;
    }
    return out;
}

// The input is its own time stamp, so the output tells which recorded sample was played.
float timeStamp (long t) { return (float) t; }

void configure (HalfTimeEffect& fx, int mode, float loopMs, float speed)
{
    fx.prepare (rate);
    fx.enabled = true;
    fx.mix = 1.0f;
    fx.mode = mode;
    fx.loopMs = loopMs;
    fx.speed = speed;
}

// Equal-power blend of the incoming and outgoing segment when fadeRemaining = remaining.
double blend (double incoming, double outgoing, int remaining, int length)
{
    const double a = (1.0 - (double) remaining / (double) length) * quarterTurn;
    return incoming * std::sin (a) + outgoing * std::cos (a);
}

float largestJump (const std::vector<float>& x, size_t from, size_t to)
{
    float jump = 0.0f;
    for (size_t i = from + 1; i < to; ++i)
        jump = std::max (jump, std::abs (x[i] - x[i - 1]));
    return jump;
}
} // namespace

class HalfTimeEffectTest : public ::testing::Test
{
protected:
    juce::ScopedNoDenormals noDenormals;
};

TEST_F (HalfTimeEffectTest, SegmentAndCrossfadeLengths)
{
    struct Case
    {
        double sampleRate;
        int mode;
        float loopMs;
        int segment;
        int fade;
    };

    const Case cases[] = {
        { 48000.0, halfTimeSmooth, 500.0f, 24000, 2880 },
        { 48000.0, halfTimeSmooth, 20.0f, 960, 240 },
        { 48000.0, halfTimeSmooth, 1.0f, 64, 16 },
        { 48000.0, halfTimeSmooth, 4000.0f, 192000, 2880 },
        { 48000.0, halfTimeSmooth, 7900.0f, 192000, 2880 },
        { 48000.0, halfTimeStutter, 500.0f, 24000, 192 },
        { 48000.0, halfTimeStutter, 8.0f, 384, 192 },
        { 48000.0, halfTimeStutter, 5.0f, 240, 120 },
        { 48000.0, halfTimeStutter, 1.0f, 64, 32 },
        { 44100.0, halfTimeSmooth, 500.0f, 22050, 2646 },
        { 44100.0, halfTimeStutter, 500.0f, 22050, 176 },
        { 44100.0, halfTimeSmooth, 7900.0f, 176400, 2646 },
        { 96000.0, halfTimeStutter, 4000.0f, 384000, 384 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, mode " << c.mode << ", " << c.loopMs << " ms");
        HalfTimeEffect fx;
        fx.prepare (c.sampleRate);
        fx.enabled = true;
        fx.mode = c.mode;
        fx.loopMs = c.loopMs;

        EXPECT_EQ (fx.segmentLength(), c.segment);
        EXPECT_EQ (fx.crossfadeLength (c.segment), c.fade);

        juce::AudioBuffer<float> buffer (2, 16);
        buffer.clear();
        fx.process (buffer);
        EXPECT_EQ (fx.fadeLength, c.fade);
        EXPECT_EQ (fx.fadeRemaining, 0) << "the first segment after activation has no crossfade";
        EXPECT_EQ (fx.sinceSegment, 16) << "the first sample starts a segment";
    }

    // Eight seconds of history; a segment spans at most half of it.
    EXPECT_EQ (HalfTimeEffect::historyLength (48000.0), 384000);
    EXPECT_EQ (HalfTimeEffect::maxSegmentLength (48000.0), 192000);
    // A rate no engine can use is taken as 44.1 kHz, as everywhere.
    EXPECT_EQ (HalfTimeEffect::maxSegmentLength (10.0), 176400);

    // Non-finite or absurd loop times fall back to the limits instead of an undefined cast.
    HalfTimeEffect fx;
    fx.prepare (rate);
    fx.loopMs = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (fx.segmentLength(), 64);
    fx.loopMs = std::numeric_limits<float>::infinity();
    EXPECT_EQ (fx.segmentLength(), 192000);
    fx.loopMs = -5.0f;
    EXPECT_EQ (fx.segmentLength(), 64);
}

TEST_F (HalfTimeEffectTest, SmoothSlowsDownAndCrossfadesSegments)
{
    // 100 ms segments of 4800 samples at half speed; crossfade min(2880, 4800 / 4) = 1200.
    HalfTimeEffect fx;
    configure (fx, halfTimeSmooth, 100.0f, 0.5f);
    const int seg = 4800, fade = 1200;

    const auto out = run (fx, 4 * seg, 480, timeStamp);

    // First segment: no crossfade, starts at the first sample and plays at half speed.
    for (int s : { rampSamples, 2000, 4799 })
        EXPECT_NEAR (out[(size_t) s], 0.5 * s, 0.02) << s;

    for (int k = 1; k < 4; ++k)
    {
        const int start = k * seg;
        for (int s : { 0, 4, 300, 600, 1199, 1200, 3000, 4799 })
        {
            const double incoming = start + 0.5 * s;
            const double outgoing = (start - seg) + 0.5 * (seg + s);
            const double expected = s < fade ? blend (incoming, outgoing, fade - s, fade) : incoming;
            EXPECT_NEAR (out[(size_t) (start + s)], expected, 0.05) << "segment " << k << ", sample " << s;
        }
        // The fade midpoint is the equal-power point.
        EXPECT_NEAR (out[(size_t) (start + 600)],
                     std::sqrt (0.5) * ((start + 300) + (start - seg + 2700)), 0.05);
    }
}

TEST_F (HalfTimeEffectTest, StutterPlaysEachSegmentFourTimes)
{
    // 100 ms segments, 4 ms (192 sample) crossfades.
    HalfTimeEffect fx;
    configure (fx, halfTimeStutter, 100.0f, 0.5f);
    const int seg = 4800, fade = 192;

    const auto out = run (fx, 6 * seg, 512, timeStamp);

    for (int pass = 0; pass < 6; ++pass)
    {
        const int start = pass * seg;
        const double source = pass < 4 ? 0.0 : 4.0 * seg; // fifth pass takes new input
        const double previousSource = pass <= 4 ? 0.0 : 4.0 * seg;

        for (int s : { 0, 96, 191, 192, 1000, 4000, 4799 })
        {
            if (pass == 0 && s < rampSamples)
                continue;
            const double incoming = source + 0.5 * s;
            const double outgoing = previousSource + 0.5 * (seg + s);
            const double expected = (pass > 0 && s < fade) ? blend (incoming, outgoing, fade - s, fade) : incoming;
            EXPECT_NEAR (out[(size_t) (start + s)], expected, 0.05) << "pass " << pass << ", sample " << s;
        }
    }
}

TEST_F (HalfTimeEffectTest, DisableFadesOutThenPassesThroughAndReenableStartsFresh)
{
    HalfTimeEffect fx;
    configure (fx, halfTimeSmooth, 100.0f, 0.5f);

    const int onLength = 3000;
    run (fx, onLength, 500, timeStamp);
    ASSERT_TRUE (fx.active);

    // Disabled: the wet signal fades out over exactly 20 ms, then the input passes unchanged.
    fx.enabled = false;
    const int offLength = 2000;
    const auto off = run (fx, offLength, 500, timeStamp, onLength);
    EXPECT_NE (off[(size_t) rampSamples - 2], (float) (onLength + rampSamples - 2));
    for (int i = rampSamples - 1; i < offLength; ++i)
        ASSERT_EQ (off[(size_t) i], (float) (onLength + i)) << i;
    EXPECT_FALSE (fx.active);

    // Playback continued during the fade: half-way through, half of the wet signal remains.
    {
        const int i = rampSamples / 2 - 1;
        const double t = onLength + i;
        const double wet = 0.5 * t; // segment started at 0, plays at half speed
        const double g = 1.0 - (double) (i + 1) / rampSamples;
        EXPECT_NEAR (off[(size_t) i], t + (wet - t) * g, 0.1);
    }

    // Inactive: the buffer is left untouched and the ring is no longer written.
    const int writePosWhenOff = fx.writePos;
    run (fx, 1000, 500, timeStamp, onLength + offLength);
    EXPECT_EQ (fx.writePos, writePosWhenOff);

    // Re-enabled: a fresh segment starts at the newest input without a crossfade.
    fx.enabled = true;
    const long t0 = onLength + offLength + 1000;
    const auto on = run (fx, 4000, 500, timeStamp, t0);
    EXPECT_TRUE (fx.active);
    for (int s : { rampSamples, 2000, 3999 })
        EXPECT_NEAR (on[(size_t) s], t0 + 0.5 * s, 0.05) << s;
}

TEST_F (HalfTimeEffectTest, StutterReplaysTheCapturedSegmentForTheLongestLoops)
{
    // Segments of 4 s (the cap, reached by a 4000 ms loop and by the longest synced loop):
    // all four passes must replay the captured audio, not what was recorded since.
    struct Case
    {
        float loopMs;
        float speed;
    };
    const Case cases[] = { { 4000.0f, 0.5f }, { 7900.0f, 0.25f }, { 7900.0f, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.loopMs << " ms at speed " << c.speed);
        HalfTimeEffect fx;
        configure (fx, halfTimeStutter, c.loopMs, c.speed);
        const int seg = 192000, fade = 192;
        ASSERT_EQ (fx.segmentLength(), seg);

        const auto out = run (fx, 4 * seg + 2 * fade, 4096, timeStamp);

        for (int pass = 0; pass < 4; ++pass)
            for (int s : { 1000, 50000, 120000, seg - 1 })
                EXPECT_NEAR (out[(size_t) (pass * seg + s)], c.speed * s, 0.5) << "pass " << pass << ", sample " << s;

        // The last pass is faded out from the captured audio into new input. (The first few
        // samples of a new segment are skipped: their interpolator reads one neighbour that is
        // yet to be recorded, weighted by the almost closed fade-in gain.)
        for (int s : { 4, 96, 191 })
        {
            const double expected = blend (4.0 * seg + c.speed * s, c.speed * (seg + s), fade - s, fade);
            EXPECT_NEAR (out[(size_t) (4 * seg + s)], expected, 0.5) << "fade-out sample " << s;
        }
        EXPECT_NEAR (out[(size_t) (4 * seg + 300)], 4.0 * seg + c.speed * 300, 0.5);
    }
}

TEST_F (HalfTimeEffectTest, CrossfadeKeepsItsLengthWhenSettingsChangeMidFade)
{
    // A constant input makes every read 1, so the output is the sum of the two fade gains:
    // between 1 and sqrt 2 for a fade that stays on its quarter circle.
    HalfTimeEffect fx;
    configure (fx, halfTimeSmooth, 500.0f, 0.5f);
    auto one = [] (long) { return 1.0f; };

    run (fx, 24000 + 100, 100, one); // into the 2880-sample crossfade of the second segment
    ASSERT_GT (fx.fadeRemaining, 2000);

    fx.mode = halfTimeStutter; // 192-sample crossfades from now on
    const auto out = run (fx, 30000, 100, one);

    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_GE (out[i], 0.9999f) << i;
        ASSERT_LE (out[i], 1.4143f) << i;
    }
    EXPECT_LT (largestJump (out, 0, out.size()), 0.01f);
    EXPECT_EQ (fx.fadeLength, 192);
}

TEST_F (HalfTimeEffectTest, NonFiniteInputIsNeverRecordedOrReplayed)
{
    HalfTimeEffect fx;
    configure (fx, halfTimeStutter, 20.0f, 0.5f);

    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    auto input = [&bad] (long t)
    {
        if (t % 1500 == 700)
            return bad[(t / 1500) % 3];
        return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) t / rate);
    };

    const auto out = run (fx, 20000, 256, input);
    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out[i])) << i;
        ASSERT_LE (std::abs (out[i]), 0.71f) << i;
    }
}

TEST_F (HalfTimeEffectTest, UnpreparedOrInactiveLeavesTheBufferUntouched)
{
    auto noise = [] (long t) { return std::sin ((float) t * 0.37f) * 0.3f; };

    HalfTimeEffect unprepared;
    unprepared.enabled = true;
    const auto a = run (unprepared, 1000, 100, noise);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (a[(size_t) i], noise (i));

    HalfTimeEffect off;
    off.prepare (rate);
    const auto b = run (off, 1000, 100, noise);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (b[(size_t) i], noise (i));
    EXPECT_FALSE (off.active);
}

TEST_F (HalfTimeEffectTest, ResetClearsRingAndPlayback)
{
    HalfTimeEffect fx;
    configure (fx, halfTimeSmooth, 100.0f, 0.5f);
    run (fx, 5000, 500, [] (long) { return 0.25f; });

    fx.reset();
    EXPECT_FALSE (fx.active);
    EXPECT_EQ (fx.writePos, 0);
    EXPECT_EQ (fx.sinceSegment, 0);
    EXPECT_FALSE (fx.hasSegment);
    EXPECT_EQ (fx.mixRamp.getCurrentValue(), 0.0f);
    EXPECT_EQ (fx.readCubic (0, 100.0), 0.0f);
    EXPECT_EQ (fx.readCubic (1, 2500.5), 0.0f);
    EXPECT_EQ (fx.readCubic (2, 0.0), 0.0f);
    EXPECT_EQ (fx.readCubic (0, std::numeric_limits<double>::quiet_NaN()), 0.0f);
}

// Reset must not cost a pass over the whole ring (megabytes at high rates), yet what follows
// must sound exactly as after prepare: nothing recorded before the reset may come back.
TEST_F (HalfTimeEffectTest, ResetSoundsLikeAFreshlyPreparedInstance)
{
    for (int mode : { (int) halfTimeSmooth, (int) halfTimeStutter })
    {
        HalfTimeEffect used, fresh;
        configure (used, mode, 300.0f, 0.5f);
        configure (fresh, mode, 300.0f, 0.5f);

        // Noise that is a function of time, so both channels carry the same signal.
        auto noise = [] (long t) { return (float) ((t * 1103515245L + 12345L) % 2001L) / 1000.0f - 1.0f; };
        run (used, 200000, 512, noise);
        used.reset();

        auto after = [] (long t) { return std::sin ((float) t * 0.01f); };
        EXPECT_EQ (run (used, 60000, 480, after), run (fresh, 60000, 480, after)) << "mode " << mode;
    }
}

TEST_F (HalfTimeEffectTest, ProcessAllocatesNothing)
{
    HalfTimeEffect fx;
    fx.prepare (rate);

    const int sizes[] = { 1, 17, 512, 513, 2048 };
    // Head room so that shrinking and regrowing within 2048 samples reuses the memory.
    juce::AudioBuffer<float> stereo (2, 2100);
    juce::AudioBuffer<float> mono (1, 2100);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    ScopedAllocationCounter counter;
    for (int block = 0; block < 3000; ++block)
    {
        const int n = sizes[block % 5];
        fx.enabled = (block / 200) % 3 != 2;
        fx.mode = (block / 70) % 2;
        fx.speed = (block / 50) % 2 == 0 ? 0.5f : 0.25f;
        fx.loopMs = (block / 90) % 2 == 0 ? 30.0f : 400.0f;
        fx.mix = (block / 40) % 2 == 0 ? 1.0f : 0.6f;

        auto& buffer = block % 7 == 0 ? mono : stereo;
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, dist (random));

        fx.process (buffer);
    }
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST_F (HalfTimeEffectTest, PrepareAtTheSameRateKeepsItsMemory)
{
    HalfTimeEffect fx;
    fx.prepare (rate);
    ScopedAllocationCounter counter;
    fx.prepare (rate);
    EXPECT_EQ (counter.allocations(), 0u);
}
