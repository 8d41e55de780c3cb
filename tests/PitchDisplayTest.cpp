/*
 * Feeds hand-made pitch frames to the display and checks what it stores, when it repaints and how
 * it maps notes to the screen. Most stateful tests go through pushFrame, which writes one input
 * note and one output note into two 240-entry rings, moves the centre note and may ask for a
 * repaint. The static helpers for cents, curve segments, y positions and lane colours are checked
 * with tables and need no component. Throughout, a note of zero or below stands for no pitch. The
 * last two tests paint the whole component, one at many sizes and one into picture files.
 */
#include "editor/PitchDisplay.h"

#include "SnapshotWriter.h"

#include "engine/Scales.h"
#include "RepaintCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    struct CountedDisplay
    {
        // Size and visibility come first, because a hidden or empty component ignores repaint
        // requests and nothing would be counted. Setting up the display can itself cause
        // invalidations, so the count is cleared last and each test starts from zero.
        CountedDisplay()
        {
            display.setSize (602, 188);
            display.setVisible (true);
            display.setCachedComponentImage (counter);
            counter->invalidations = 0;
        }

        int repaints() const { return counter->invalidations; }

        // Key and scale are parameters because a change of either counts as news even when there
        // is no pitch.
        void silent (int key = 0, int scale = chromatic) { display.pushFrame (0.0f, 0.0f, 0.0f, 0.0f, key, scale); }
        // Input and output get the same note, so both rings receive a pitch and both need to
        // scroll empty later.
        void note (float n) { display.pushFrame (n, n, 0.9f, 440.0f, 0, chromatic); }

        PitchDisplay display;
        // The display takes ownership in setCachedComponentImage and deletes the counter with
        // itself. This pointer is only for reading the count and must not be deleted here.
        RepaintCounter* counter = new RepaintCounter();
    };

    using History = std::array<float, PitchDisplay::historyLength>;
}

// The expected values follow from two easing rates: up to 5 semitones away the centre covers 6 %
// of the distance per frame, beyond that 30 %. So 64 gives 60 + 4 * 0.06 = 60.24 and 65.5 gives 60
// + 5.5 * 0.3 = 61.65. When both notes are present, the output is the target and the input has no
// influence.
TEST (PitchDisplay, CentreEasing)
{
    // From the starting centre of 60, one frame.
    struct Case { float input, output, centreAfter; };
    const Case cases[] = {
        { 64.0f, 0.0f, 60.24f },   // 4 semitones: slow
        { 72.0f, 0.0f, 63.6f },    // 12 semitones: fast
        { 48.0f, 0.0f, 56.4f },
        { 65.0f, 0.0f, 60.3f },    // exactly 5 is still slow
        { 65.5f, 0.0f, 61.65f },
        { 64.0f, 72.0f, 63.6f },   // the produced note leads
        { 72.0f, 64.0f, 60.24f },
        { 0.0f, 0.0f, 60.0f },     // no pitch: the centre stays
        { -3.0f, 0.0f, 60.0f },
    };

    for (const auto& c : cases)
    {
        // A new display for each case, since the centre carries over from frame to frame and the
        // table assumes a start at 60.
        PitchDisplay display;
        display.pushFrame (c.input, c.output, 1.0f, 440.0f, 0, chromatic);
        EXPECT_NEAR (display.getCentreNote(), c.centreAfter, 1.0e-4f) << c.input << " " << c.output;
    }
}

// The first silent push is stored although the rings already hold zeros. After it nothing changes
// any more, so neither the write index nor the repaint count may move.
TEST (PitchDisplay, OpenedOnSilenceStoresOneFrameThenRests)
{
    CountedDisplay d;
    d.silent();
    EXPECT_EQ (d.display.getWriteIndex(), 1);
    EXPECT_EQ (d.repaints(), 1);

    for (int i = 0; i < 50; ++i)
        d.silent();

    EXPECT_EQ (d.display.getWriteIndex(), 1);
    EXPECT_EQ (d.repaints(), 1);
}

// The note lands at index 0. Silent pushes 1 to 239 fill the other entries and push 240 overwrites
// the note. Push 241 is still stored and repainted, giving 1 + 241 = 242 repaints before the
// display rests.
TEST (PitchDisplay, ScrollsOutTheHistoryAfterANoteThenFreezes)
{
    CountedDisplay d;
    d.note (62.0f);
    EXPECT_EQ (d.repaints(), 1);

    for (int i = 1; i <= 241; ++i)
    {
        d.silent();
        ASSERT_EQ (d.repaints(), 1 + i) << "silent push " << i;
    }

    // Both histories now hold nothing but silence.
    for (auto v : d.display.getInputHistory())
        EXPECT_EQ (v, 0.0f);
    for (auto v : d.display.getOutputHistory())
        EXPECT_EQ (v, 0.0f);

    // The index is read once the display is at rest, so that the same value shows both that
    // silence leaves it alone and that the next note moves it by exactly one.
    const auto index = d.display.getWriteIndex();
    for (int i = 0; i < 60; ++i)
        d.silent();
    EXPECT_EQ (d.display.getWriteIndex(), index);
    EXPECT_EQ (d.repaints(), 242);

    // A returning note scrolls again at once.
    d.note (64.0f);
    EXPECT_EQ (d.repaints(), 243);
    EXPECT_EQ (d.display.getWriteIndex(), (index + 1) % PitchDisplay::historyLength);
}

// Each case differs from the frozen state of key 0 and chromatic in key, scale or both. The first
// push with the new values is stored, the second repeats them and is not, so the display must
// remember the last key and scale it was given.
TEST (PitchDisplay, KeyOrScaleChangeWhileFrozenStoresOnce)
{
    struct Case { int key, scale; };
    const Case cases[] = { { 2, chromatic }, { 0, major }, { -1, chromatic }, { 5, minor } };

    for (const auto& c : cases)
    {
        CountedDisplay d;
        d.silent();   // opened on silence: one frame, then frozen
        d.silent();
        ASSERT_EQ (d.repaints(), 1);

        d.silent (c.key, c.scale);
        EXPECT_EQ (d.repaints(), 2) << c.key << " " << c.scale;
        EXPECT_EQ (d.display.getWriteIndex(), 2);

        d.silent (c.key, c.scale);
        EXPECT_EQ (d.repaints(), 2) << c.key << " " << c.scale;
    }
}

// Push i goes to index i % 240. After 250 pushes the next write is at 10, index 9 holds the newest
// push 249 with output 50 + 24.9, and index 10 still holds push 10 with input 40 + 1.0.
TEST (PitchDisplay, HistoriesAreRingsWrittenOldestFirst)
{
    PitchDisplay display;
    for (int i = 0; i < 250; ++i)
        display.pushFrame (40.0f + (float) i * 0.1f, 50.0f + (float) i * 0.1f, 1.0f, 100.0f, 0, chromatic);

    EXPECT_EQ (display.getWriteIndex(), 10);
    // The entry at the write index is the oldest still held, push 10.
    EXPECT_FLOAT_EQ (display.getInputHistory()[10], 41.0f);
    EXPECT_FLOAT_EQ (display.getOutputHistory()[9], 50.0f + 24.9f);
}

// A single NaN or infinity that reached the eased centre would stay in it for good, because each
// new centre is computed from the previous one.
TEST (PitchDisplay, NonFiniteValuesCountAsNothingDetected)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    PitchDisplay display;
    display.pushFrame (inf, std::numeric_limits<float>::quiet_NaN(), inf, inf, 0, chromatic);

    EXPECT_EQ (display.getCentreNote(), 60.0f);
    EXPECT_EQ (display.getInputHistory()[0], 0.0f);
    EXPECT_EQ (display.getOutputHistory()[0], 0.0f);

    // An ordinary note afterwards must ease from exactly 60, which shows that the bad frame left
    // no trace.
    display.pushFrame (64.0f, 0.0f, 1.0f, 330.0f, 0, chromatic);
    EXPECT_NEAR (display.getCentreNote(), 60.24f, 1.0e-4f);
}

// The offset is 100 times the distance to the nearest semitone, for example 59.88 - 60 = -0.12 or
// -12 ct. The text takes its sign from the unrounded offset: 60.003 is slightly sharp and reads
// +0, while an exact 60 has no sign. The eighths in the table are exact in binary, so they are
// true ties for the rounding.
TEST (PitchDisplay, CentsOffTheNearestSemitone)
{
    struct Case { float note; float cents; const char* text; };
    const Case cases[] = {
        { 0.0f, 0.0f, "TUNING" },
        { -2.0f, 0.0f, "TUNING" },
        { 60.0f, 0.0f, "TUNING  0 ct" },
        { 60.5f, -50.0f, "TUNING  -50 ct" },     // the half goes up a semitone
        { 60.49f, 49.0f, "TUNING  +49 ct" },
        { 60.04f, 4.0f, "TUNING  +4 ct" },
        { 60.003f, 0.3f, "TUNING  +0 ct" },
        { 59.88f, -12.0f, "TUNING  -12 ct" },
        { 61.12f, 12.0f, "TUNING  +12 ct" },
        { 60.125f, 12.5f, "TUNING  +12 ct" },    // exact halves of a cent go to even
        { 60.375f, 37.5f, "TUNING  +38 ct" },
        { 60.625f, -37.5f, "TUNING  -38 ct" },
        { 60.875f, -12.5f, "TUNING  -12 ct" },
        { 0.4f, 40.0f, "TUNING  +40 ct" },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (PitchDisplay::centsOffNearest (c.note), c.cents, 2.0e-3f) << c.note;
        EXPECT_EQ (PitchDisplay::tuningText (c.note), juce::String (c.text)) << c.note;
    }
}

// A run continues while each note is valid, inside the plot and less than 2 semitones from the one
// before it. Each pair is the first position and the number of points. A lone valid note still
// gives a segment of one point, as the 60.0 on either side of a silent frame shows.
TEST (PitchDisplay, CurveSegments)
{
    // Plot 0 ... 140 pixels high around centre 60: notes 53 ... 67 are inside.
    struct Case { std::vector<float> values; std::vector<std::pair<int, int>> segments; };
    const Case cases[] = {
        { {}, {} },
        { { 60.0f, 60.5f, 63.0f, 63.2f }, { { 0, 2 }, { 2, 2 } } },
        { { 60.0f, 61.99f }, { { 0, 2 } } },
        { { 60.0f, 62.0f }, { { 0, 1 }, { 1, 1 } } },        // 2 semitones apart: a break
        { { 60.0f, 58.5f, 57.0f }, { { 0, 3 } } },           // a slow fall stays joined
        { { 60.0f, 0.0f, 60.0f }, { { 0, 1 }, { 2, 1 } } },  // silence ends a sub-path
        { { 60.0f, 72.0f, 60.1f }, { { 0, 1 }, { 2, 1 } } }, // off the plot: invalid
        { { 53.0f, 67.0f }, { { 0, 1 }, { 1, 1 } } },        // the plot's edges are inside
        { { 52.9f, 53.5f }, { { 1, 1 } } },
        { { 60.0f, -1.0f, 60.0f }, { { 0, 1 }, { 2, 1 } } },
    };

    for (const auto& c : cases)
    {
        // The rest of the ring stays zero, which counts as silence and ends the last run after the
        // values of the case.
        History history {};
        for (size_t i = 0; i < c.values.size(); ++i)
            history[i] = c.values[i];

        const auto segments = PitchDisplay::curveSegments (history, 0, 60.0f, 0.0f, 140.0f);
        std::vector<std::pair<int, int>> got;
        for (auto s : segments)
            got.push_back ({ s.first, s.count });
        EXPECT_EQ (got, c.segments) << (c.values.empty() ? -1.0f : c.values[0]) << " x" << c.values.size();
    }
}

// Segment positions count from the oldest entry and are not ring indices. With write index 239,
// ring entries 239, 0 and 1 are positions 0, 1 and 2 and form one run across the wrap, while entry
// 238 is position 239. A reader that started at ring index 0 would report different runs.
TEST (PitchDisplay, CurveSegmentsReadTheRingOldestFirst)
{
    History history {};
    history[239] = 60.0f;   // oldest when the write index is 239
    history[0] = 60.2f;
    history[1] = 60.4f;
    history[238] = 60.6f;   // newest

    const auto segments = PitchDisplay::curveSegments (history, 239, 60.0f, 10.0f, 100.0f);
    ASSERT_EQ (segments.size(), 2u);
    EXPECT_EQ (segments[0].first, 0);
    EXPECT_EQ (segments[0].count, 3);
    EXPECT_EQ (segments[1].first, 239);
    EXPECT_EQ (segments[1].count, 1);
}

// The plot spans 14 semitones with the centre note halfway down and higher notes nearer the top.
// For 63.5 around 62 in 140 pixels, one semitone is 10 pixels, so y = 70 - 1.5 * 10 = 55.
TEST (PitchDisplay, NoteToY)
{
    struct Case { float note, centre, top, height, y; };
    const Case cases[] = {
        { 60.0f, 60.0f, 12.0f, 164.0f, 94.0f },
        { 67.0f, 60.0f, 12.0f, 164.0f, 12.0f },
        { 53.0f, 60.0f, 12.0f, 164.0f, 176.0f },
        { 63.5f, 62.0f, 0.0f, 140.0f, 55.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (PitchDisplay::noteToY (c.note, c.centre, c.top, c.height), c.y, 1.0e-4f) << c.note;
}

// Lanes depend on the distance from the key modulo 12. That distance is negative for note -1 in
// key 2, and the C++ remainder would then be negative too, so it has to be brought into 0 to 11
// first. Comparing -1 with 11 and 0 with 12 covers this.
TEST (PitchDisplay, LaneClasses)
{
    using L = PitchDisplay::LaneClass;
    const auto R = L::root, I = L::inScale, O = L::outOfScale;

    // Notes 60 (C4) ... 71 (B4).
    struct Case { int key, scale; std::array<L, 12> lanes; };
    const Case cases[] = {
        { 2, major,          { O, I, R, O, I, O, I, I, O, I, O, I } },   // D major: D root, C# E F# G A B
        { 0, major,          { R, O, I, O, I, I, O, I, O, I, O, I } },
        { 9, minor,          { I, O, I, O, I, I, O, I, O, R, O, I } },   // A minor
        { 0, chromatic,      { R, I, I, I, I, I, I, I, I, I, I, I } },
        { 7, majorPentatonic,{ O, O, I, O, I, O, O, R, O, I, O, I } },   // G A B D E
        { -1, chromatic,     { I, I, I, I, I, I, I, I, I, I, I, R } },   // no key chosen: B counts as root
        { 0, 99,             { R, I, I, I, I, I, I, I, I, I, I, I } },   // unknown scale: chromatic
    };

    for (const auto& c : cases)
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ (PitchDisplay::laneClass (60 + i, c.key, c.scale), c.lanes[(size_t) i])
                << "key " << c.key << " scale " << c.scale << " note " << 60 + i;

    // The class repeats every octave, also below note 0.
    for (int note : { -13, -1, 0, 11, 47, 127 })
        EXPECT_EQ (PitchDisplay::laneClass (note, 2, major), PitchDisplay::laneClass (note + 12, 2, major)) << note;
}

// There are no pixel checks: the test passes when painting completes at every size, down to a
// single pixel where little or no room is left for a plot. The frames pushed first give it curves
// to draw.
TEST (PitchDisplay, PaintsAtAnySize)
{
    PitchDisplay display;
    for (int i = 0; i < 30; ++i)
        display.pushFrame (60.0f + (float) i * 0.1f, 62.0f, 0.8f, 262.0f, 2, major);

    for (auto size : { juce::Point<int> (1, 1), { 20, 10 }, { 156, 40 }, { 180, 188 }, { 190, 188 }, { 602, 188 }, { 602, 20 } })
    {
        display.setSize (size.x, size.y);
        juce::Image image (juce::Image::ARGB, size.x, size.y, true);
        juce::Graphics g (image);
        display.paintEntireComponent (g, true);
    }
}

// Writes pictures of the display when CORVANE_SNAPSHOT_DIR names a folder: after a sung
// phrase in A minor (a slide, vibrato, a leap, a pause and an octave jump), and at rest.
TEST (PitchDisplay, Snapshot)
{
    using Holder = OnPanel<PitchDisplay>;
    // Leaves 14 pixels of panel on every side: 14 + 602 + 14 = 630 and 14 + 188 + 14 = 216.
    const juce::Rectangle<int> displayBounds { 14, 14, 602, 188 };

    Holder silent (630, 216, displayBounds);
    silent.content.pushFrame (0.0f, 0.0f, 0.0f, 0.0f, 9, minor);
    EXPECT_TRUE (writeSnapshot (silent, "pitch-display-silent.png", 2.0f));

    Holder sung (630, 216, displayBounds);
    // Equal temperament with note 69 at 440 Hz, where 12 notes up doubles the frequency.
    const auto hz = [] (float note) { return 440.0f * std::pow (2.0f, (note - 69.0f) / 12.0f); };
    float output = 0.0f;

    // 300 frames are more than the 240 the history holds, so the first 60 have scrolled out by the
    // time the picture is written and its curve begins with the slide.
    for (int t = 0; t < 300; ++t)
    {
        float input = 0.0f;
        if (t < 60)
            input = 57.3f + 0.15f * std::sin ((float) t * 0.5f);                  // A3, a little sharp
        else if (t < 80)
            input = 57.3f + (60.0f - 57.3f) * (float) (t - 60) / 20.0f;           // slide up to C4
        else if (t < 150)
            input = 60.0f + 0.35f * std::sin ((float) t * 0.7f);                  // vibrato on C4
        else if (t < 190)
            input = 64.1f;                                                        // leap to E4
        else if (t < 205)
            input = 0.0f;                                                         // a breath
        else if (t < 240)
            input = 52.0f + (float) (t - 205) * 0.02f;                            // E3, an octave down
        else
            input = 64.0f + 0.12f + 0.05f * std::sin ((float) t * 0.4f);          // back to E4, sharp

        if (input > 0.0f)
        {
            // The output closes 40 % of the gap per frame while the target is less than 3
            // semitones away, and jumps otherwise. A step from 57 to 59 thus starts with 57.8,
            // while the leap from 60 to 64 is immediate.
            const auto target = nearestScaleNote ({ 9, minor }, input, false);
            output = output > 0.0f && std::abs (target - output) < 3.0f ? output + (target - output) * 0.4f : target;
        }
        else
        {
            // Resetting to zero makes the first note after the breath start directly on its
            // target.
            output = 0.0f;
        }

        sung.content.pushFrame (input, output, input > 0.0f ? 0.85f : 0.0f, input > 0.0f ? hz (input) : 0.0f, 9, minor);
    }

    EXPECT_TRUE (writeSnapshot (sung, "pitch-display.png", 2.0f));
}
