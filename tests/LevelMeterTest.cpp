#include "editor/LevelMeter.h"

#include "SnapshotWriter.h"
#include "RepaintCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    float peakOf (float db) { return std::pow (10.0f, db / 20.0f); }

    // A visible meter whose repaints are counted; the counter is owned by the meter.
    struct CountedMeter
    {
        CountedMeter()
        {
            meter.setSize (46, 188);
            meter.setVisible (true);
            meter.setCachedComponentImage (counter);   // installing it repaints once
            counter->invalidations = 0;
        }

        int repaints() const { return counter->invalidations; }

        LevelMeter meter;
        RepaintCounter* counter = new RepaintCounter();
    };

    struct Channel
    {
        float level = LevelMeter::floorDb;
        float hold = LevelMeter::floorDb;
        std::int32_t ticks = 0;

        void tick (float peak) { LevelMeter::updateMeterBallistics (level, hold, ticks, peak); }
    };
}

TEST (LevelMeter, OneTickFromRest)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    struct Case { float peak; float db; };
    const Case cases[] = {
        { 0.0f, -60.0f },
        { -0.5f, -60.0f },
        { 1.0e-4f, -60.0f },        // -80 dB is shown at the floor
        { 0.001f, -60.0f },
        { 0.1f, -20.0f },
        { 0.5f, -6.0206f },
        { 1.0f, 0.0f },
        { 2.0f, 6.0206f },
        { inf, -60.0f },            // not finite: silence
        { -inf, -60.0f },
        { std::numeric_limits<float>::quiet_NaN(), -60.0f },
    };

    for (const auto& c : cases)
    {
        Channel ch;
        ch.tick (c.peak);
        EXPECT_NEAR (ch.level, c.db, 1.0e-3f) << c.peak;
        EXPECT_NEAR (ch.hold, c.db, 1.0e-3f) << c.peak;
        EXPECT_EQ (ch.ticks, 45) << c.peak;
    }
}

TEST (LevelMeter, PeakThenSilenceFallsAndHolds)
{
    Channel ch;
    ch.tick (1.0f);

    for (int k = 1; k <= 130; ++k)
    {
        ch.tick (0.0f);

        const auto level = std::max (-1.6f * (float) k, -60.0f);
        const auto hold = k <= 44 ? 0.0f : std::max (-(float) (k - 44), -60.0f);
        EXPECT_NEAR (ch.level, level, 1.0e-4f) << "tick " << k;
        EXPECT_EQ (ch.hold, hold) << "tick " << k;
        EXPECT_EQ (ch.ticks, k <= 104 ? 45 - k : 45) << "tick " << k;   // at the floor, silence refreshes it
    }
}

TEST (LevelMeter, PeakAtOrAboveTheHoldRestartsIt)
{
    // After a -10 dB tick and some silent ticks, one more tick at the hold plus an offset.
    struct Case { int silentTicks; float offsetDb; float holdChange; bool restarted; };
    const Case cases[] = {
        { 10, 0.0f, 0.0f, true },       // the same peak while holding restarts the count
        { 10, -0.01f, 0.0f, false },    // just below while holding: the count runs on
        { 46, 0.01f, 0.01f, true },     // the hold has fallen 2 dB: a peak just above takes it
        { 46, -0.01f, -1.0f, false },   // just below the falling hold: it falls on
    };

    for (const auto& c : cases)
    {
        Channel ch;
        const auto first = peakOf (-10.0f);
        ch.tick (first);

        for (int i = 0; i < c.silentTicks; ++i)
            ch.tick (0.0f);

        const auto holdBefore = ch.hold;
        ch.tick (c.offsetDb == 0.0f ? first : peakOf (holdBefore + c.offsetDb));

        EXPECT_NEAR (ch.hold, holdBefore + c.holdChange, 2.0e-3f) << c.silentTicks << " " << c.offsetDb;
        EXPECT_EQ (ch.ticks, c.restarted ? 45 : 45 - c.silentTicks - 1) << c.silentTicks << " " << c.offsetDb;

        if (c.restarted)
        {
            // It holds a full 44 ticks again.
            const auto held = ch.hold;
            for (int i = 0; i < 44; ++i)
                ch.tick (0.0f);
            EXPECT_EQ (ch.hold, held);
            ch.tick (0.0f);
            EXPECT_NEAR (ch.hold, held - 1.0f, 1.0e-5f);
        }
    }
}

TEST (LevelMeter, NonFinitePeakDoesNotStick)
{
    const float nonFinite[] = { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN() };

    for (auto bad : nonFinite)
    {
        LevelMeter meter;
        meter.setLevels (1.0f, 1.0f);
        meter.setLevels (bad, bad);

        // Counted as silence: both channels fall as after any quiet tick.
        EXPECT_NEAR (meter.getInputLevelDb(), -1.6f, 1.0e-5f);
        EXPECT_EQ (meter.getInputPeakHoldDb(), 0.0f);
        EXPECT_NEAR (meter.getOutputLevelDb(), -1.6f, 1.0e-5f);

        for (int i = 0; i < 110; ++i)
            meter.setLevels (0.0f, 0.0f);

        EXPECT_EQ (meter.getInputLevelDb(), -60.0f);
        EXPECT_EQ (meter.getInputPeakHoldDb(), -60.0f);
        EXPECT_EQ (meter.getOutputLevelDb(), -60.0f);
        EXPECT_EQ (meter.getOutputPeakHoldDb(), -60.0f);
    }
}

TEST (LevelMeter, LevelNeverFallsBelowTheMeasuredPeak)
{
    // From a level of 0 dB, one tick with the given target.
    struct Case { float targetDb; float levelAfter; };
    const Case cases[] = {
        { 0.0f, 0.0f },      // a steady peak holds the bar still
        { -0.5f, -0.5f },    // a peak within one fall step is shown as it is
        { -1.6f, -1.6f },
        { -5.0f, -1.6f },    // further below: the bar falls one step
        { 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        Channel ch;
        ch.tick (1.0f);
        ch.tick (peakOf (c.targetDb));
        EXPECT_NEAR (ch.level, c.levelAfter, 1.0e-3f) << c.targetDb;
    }
}

TEST (LevelMeter, RepaintsOnlyWhenSomethingVisibleMoved)
{
    {
        CountedMeter m;
        for (int i = 0; i < 20; ++i)
            m.meter.setLevels (0.0f, 0.0f);
        EXPECT_EQ (m.repaints(), 0) << "silence at rest";
    }

    {
        CountedMeter m;
        for (int i = 0; i < 50; ++i)
            m.meter.setLevels (peakOf (-20.0f), peakOf (-3.0f));
        EXPECT_EQ (m.repaints(), 1) << "a steady tone";
    }

    {
        // After a full-scale tick: the level moves on silent ticks 1..38, the hold on 45..104.
        CountedMeter m;
        m.meter.setLevels (1.0f, 0.0f);
        EXPECT_EQ (m.repaints(), 1);

        for (int k = 1; k <= 200; ++k)
        {
            const auto before = m.repaints();
            m.meter.setLevels (0.0f, 0.0f);
            const bool expected = k <= 38 || (k >= 45 && k <= 104);
            EXPECT_EQ (m.repaints() - before, expected ? 1 : 0) << "silent tick " << k;
        }
    }

    // A rise of the level while the hold stays above it, on either channel.
    struct Case { bool output; float riseDb; int repaints; };
    const Case cases[] = {
        { false, 0.04f, 0 }, { false, 0.06f, 1 },
        { true, 0.04f, 0 },  { true, 0.06f, 1 },
    };

    for (const auto& c : cases)
    {
        CountedMeter m;
        m.meter.setLevels (1.0f, 1.0f);
        m.meter.setLevels (0.0f, 0.0f);   // both levels at -1.6, holds at 0
        // The other channel is fed its own level, so it stays where it is.
        const auto in = peakOf (m.meter.getInputLevelDb() + (c.output ? 0.0f : c.riseDb));
        const auto out = peakOf (m.meter.getOutputLevelDb() + (c.output ? c.riseDb : 0.0f));

        const auto before = m.repaints();
        m.meter.setLevels (in, out);
        EXPECT_EQ (m.repaints() - before, c.repaints) << c.output << " " << c.riseDb;
    }
}

TEST (LevelMeter, HoldLineColourAndCutOff)
{
    LevelMeter meter;
    meter.setSize (46, 188);
    // Input +3 dB; output -58.8 dB. Bars are 172 high.
    meter.setLevels (peakOf (3.0f), peakOf (-58.8f));

    const auto paintMeter = [&]
    {
        juce::Image image (juce::Image::ARGB, 46, 188, true);
        juce::Graphics g (image);
        meter.paintEntireComponent (g, true);
        return image;
    };

    auto image = paintMeter();
    // The +3 dB hold line covers y 6.8 ... 8.3 of the input bar, in the warning colour.
    EXPECT_EQ (image.getPixelAt (10, 7).getARGB(), 0xFFFF7A5Cu);
    // The -58.8 dB hold line covers y 167.9 ... 169.4 of the output bar, above its fill.
    EXPECT_NE (image.getPixelAt (36, 168).getARGB(), 0xFF090B0Du);

    // A hold at -59.2 dB is not drawn: where its line would be, the output bar is plain track.
    LevelMeter low;
    low.setSize (46, 188);
    low.setLevels (0.0f, peakOf (-59.2f));
    low.setLevels (0.0f, 0.0f);   // the level falls to the floor, the hold stays
    ASSERT_EQ (low.getOutputLevelDb(), -60.0f);
    juce::Image lowImage (juce::Image::ARGB, 46, 188, true);
    {
        juce::Graphics g (lowImage);
        low.paintEntireComponent (g, true);
    }
    EXPECT_EQ (lowImage.getPixelAt (36, 169).getARGB(), 0xFF090B0Du);
}

// Writes a picture of the meter when CORVANE_SNAPSHOT_DIR names a folder: the input falling
// from a -2 dB peak under its hold line, the output steady at -6 dB under a +2 dB hold.
TEST (LevelMeter, Snapshot)
{
    OnPanel<LevelMeter> holder (86, 228, { 20, 20, 46, 188 });
    auto& meter = holder.content;

    meter.setLevels (peakOf (-2.0f), peakOf (2.0f));
    for (int i = 0; i < 10; ++i)
        meter.setLevels (0.0f, peakOf (-6.0f));

    EXPECT_NEAR (meter.getInputLevelDb(), -18.0f, 1.0e-3f);
    EXPECT_TRUE (writeSnapshot (holder, "level-meter.png", 3.0f));
}
