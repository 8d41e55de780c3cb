/*
 * Checks the sample slot card by calling its pointer, file-drop and setter methods directly and
 * comparing what it then reports, returns or draws. In the loop tests, pointer positions go in as
 * whole pixels, the card turns them into fractions of the inner waveform area from 0 to 1, and the
 * resulting callbacks are collected for comparison. Repaint requests are counted by a spy placed
 * in the card's image cache, and waveform paths are taken apart again so that single bars can be
 * measured. Clicks and the file chooser complete through the message queue, so those tests must
 * dispatch messages before looking at the outcome. The last test renders four cards in different
 * states and checks one pixel.
 */
#include "editor/CorvaneLookAndFeel.h"
#include "editor/Palette.h"
#include "editor/SampleSlotView.h"
#include "editor/ValueTexts.h"
#include "engine/SampleBank.h"

#include "MessageLoop.h"
#include "SnapshotWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>


namespace
{
    using Mode = SampleSlotView::LoopDragMode;

    // Records the areas a component asks to repaint.
    struct RepaintSpy : juce::CachedComponentImage
    {
        juce::Array<juce::Rectangle<int>> areas;
        // Counts repaints of the whole component, which JUCE announces through invalidateAll
        // instead of invalidate. Installing the spy causes one itself, so the tests set this back
        // to 0 right afterwards.
        int wholeRepaints = 0;

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++wholeRepaints; return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return true; }
        void releaseResources() override {}
    };

    // One onLoopChanged call, with its arguments in the order of the callback so that the braces
    // in LoadedCard can fill it. Phase is 0 for the press, 1 for a drag step and 2 for the
    // release.
    struct LoopReport
    {
        int slot;
        float start, end;
        int phase;
        // True only for phase 1 of an end-handle drag while a division other than "Free" is
        // selected; SyncedDivisionMarksEndDragsAsResized pins this down.
        bool resized;
    };

    // A card 278 px wide: the waveform's inner area starts at x 16 and is 246 px wide.
    struct LoadedCard
    {
        // The callback captures this, so a LoadedCard has to stay where it was built: a copied or
        // moved one would still report into the old object. No loop division is selected here,
        // which the card treats like "Free".
        LoadedCard()
        {
            card.setSize (278, 268);
            card.setSample (std::vector<float> (512, 0.5f), "Voice.wav");
            card.onLoopChanged = [this] (int slot, float start, float end, int phase, bool resized)
            {
                reports.push_back ({ slot, start, end, phase, resized });
            };
        }

        // Rounds to a whole pixel as a real pointer would, so a position read back is up to half a
        // pixel off, about 0.002. For example 0.25 gives 77.5, rounded to 78, and 78 maps back to
        // 62 / 246 = 0.252. The numbers hold only for the 278 px width set in the constructor.
        int xAt (float position) const { return (int) std::lround (16.0f + position * 246.0f); }
        // Any y inside the waveform box would do, as the loop gestures depend on x; the centre
        // keeps clear of the box's edges.
        int boxY() const { return card.getWaveArea().getCentreY(); }

        void press (int x)   { card.pointerPressed ({ x, boxY() }); }
        void drag (int x)    { card.pointerDragged ({ x, boxY() }); }
        void release (int x) { card.pointerReleased ({ x, boxY() }); }

        SampleSlotView card { 2 };
        std::vector<LoopReport> reports;
    };

    // The bounds of each sub-path (one per waveform bar).
    std::vector<juce::Rectangle<float>> barBounds (const juce::Path& path)
    {
        std::vector<juce::Rectangle<float>> bars;
        std::vector<juce::Point<float>> points;

        // Turns the points gathered so far into one rectangle and starts over. It runs at each new
        // sub-path and once more after the loop, because nothing follows the last bar to close it.
        auto closeBar = [&]
        {
            // The first sub-path start arrives with no points yet; without this check the list
            // would begin with an empty rectangle and all bar indexes would shift by one.
            if (! points.empty())
                bars.push_back (juce::Rectangle<float>::findAreaContainingPoints (points.data(), (int) points.size()));
            points.clear();
        };

        juce::Path::Iterator it (path);
        while (it.next())
        {
            switch (it.elementType)
            {
                case juce::Path::Iterator::startNewSubPath: closeBar(); points.push_back ({ it.x1, it.y1 }); break;
                case juce::Path::Iterator::lineTo:          points.push_back ({ it.x1, it.y1 }); break;
                // For curves only the end point counts. Control points are left out because the
                // curve need not pass through them, and they could make a bar look larger than it
                // is drawn.
                case juce::Path::Iterator::quadraticTo:     points.push_back ({ it.x2, it.y2 }); break;
                case juce::Path::Iterator::cubicTo:         points.push_back ({ it.x3, it.y3 }); break;
                case juce::Path::Iterator::closePath:       break;
            }
        }

        closeBar();
        return bars;
    }

    // A peak overview of a generated sound: a plucked tone, a pause and a second, softer note.
    std::vector<float> generatedOverview()
    {
        // One second at the 48 kHz used for t below.
        constexpr int frames = 48000;
        std::vector<float> audio ((size_t) frames);
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / 48000.0;
            // The tone is cut at 0.45 s and the second note starts after 0.55 s, so the overview
            // has a silent gap of 0.1 s between them.
            const double first = t < 0.45 ? std::exp (-t * 5.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) : 0.0;
            const double t2 = t - 0.55;
            // The first factor in brackets fades the note in from zero, the next exponential lets
            // it die away, and 0.6 keeps it below the first one.
            const double second = t2 > 0.0 ? 0.6 * (1.0 - std::exp (-t2 * 40.0)) * std::exp (-t2 * 2.0)
                                                 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t2) : 0.0;
            audio[(size_t) i] = (float) (first + second);
        }

        std::vector<float> peaks (512, 0.0f);
        for (int i = 0; i < frames; ++i)
        {
            // Spreads 48000 frames over 512 peaks, 93.75 each, so a peak covers 93 or 94 frames.
            // The last frame gives 47999 * 512 / 48000 = 511 in whole numbers, which keeps the
            // index inside the vector.
            auto& peak = peaks[(size_t) ((juce::int64) i * 512 / frames)];
            peak = std::max (peak, std::abs (audio[(size_t) i]));
        }
        return peaks;
    }
}

//==============================================================================
TEST (SampleSlotView, ChildrenAreSetUpForTheEditor)
{
    SampleSlotView card (1);

    EXPECT_EQ (card.getSlotIndex(), 1);
    EXPECT_EQ (card.enableButton.getButtonText(), "On");
    EXPECT_TRUE (card.enableButton.getClickingTogglesState());
    EXPECT_FALSE (card.enableButton.getToggleState());
    EXPECT_EQ (card.enableButton.getTooltip(), "Mute or unmute this slot");
    EXPECT_EQ (card.enableButton.findColour (juce::TextButton::textColourOffId), Palette::textMuted);
    EXPECT_EQ (card.enableButton.findColour (juce::TextButton::textColourOnId), juce::Colour (0xFF0C0E11));
    EXPECT_EQ (card.clearButton.getButtonText(), "Clear");
    EXPECT_EQ (card.clearButton.getProperties()["style"].toString(), "link");
    EXPECT_EQ (card.chordToggle.getButtonText(), "Chord");
    EXPECT_EQ (card.loopToggle.getButtonText(), "Loop");
    EXPECT_EQ (card.levelKnob.caption.getText(), "LEVEL");
    EXPECT_EQ (card.releaseKnob.caption.getText(), "RELEASE");

    // The division box offers "Free" and the eight divisions as ids 1 ... 9 and selects none.
    ASSERT_EQ (card.loopDivBox.getNumItems(), 9);
    // Item ids start at 1 because a JUCE combo box uses id 0 for "nothing selected". Index and id
    // therefore differ by one: index 4, used further down for "1/4", has id 5.
    EXPECT_EQ (card.loopDivBox.getItemText (0), "Free");
    EXPECT_EQ (card.loopDivBox.getItemId (0), 1);
    EXPECT_EQ (card.loopDivBox.getItemText (8), "2 bars");
    EXPECT_EQ (card.loopDivBox.getItemId (8), 9);
    EXPECT_EQ (card.loopDivBox.getSelectedItemIndex(), -1);

    // Children in the order the owner expects: knobs, toggles, division box, clear, "On".
    const juce::Component* expected[] = { &card.levelKnob, &card.rootKnob, &card.attackKnob, &card.decayKnob,
                                          &card.sustainKnob, &card.releaseKnob, &card.chordToggle, &card.loopToggle,
                                          &card.loopDivBox, &card.clearButton, &card.enableButton };
    // Stops the test on a wrong count before the loop looks at single children. The child index is
    // also the stacking order, so an extra or reordered child changes more than this list.
    ASSERT_EQ (card.getNumChildComponents(), 11);
    for (int i = 0; i < 11; ++i)
    {
        EXPECT_EQ (card.getChildComponent (i), expected[i]) << i;
        EXPECT_TRUE (expected[i]->isVisible()) << i;
    }
}

TEST (SampleSlotView, ClearButtonReportsTheSlot)
{
    SampleSlotView card (3);
    card.clearButton.triggerClick();   // no callback set: nothing happens
    // triggerClick only posts a message, so the click happens here. This first click must be
    // worked off before onClear is set, or it would be reported too and the list would hold two
    // entries.
    dispatchPendingMessages();

    std::vector<int> cleared;
    card.onClear = [&] (int slot) { cleared.push_back (slot); };
    card.clearButton.triggerClick();
    EXPECT_TRUE (dispatchUntil ([&] { return ! cleared.empty(); }));
    // Runs whatever is still queued after the first report, so that a second report for the same
    // click would show up in the comparison below.
    dispatchPendingMessages();

    EXPECT_EQ (cleared, std::vector<int> { 3 });
}

// Compares the child bounds with fixed tables at a normal size, a slightly larger one with
// leftover pixels, and one too small for the content.
TEST (SampleSlotView, LayoutTable)
{
    using R = juce::Rectangle<int>;

    // Both knob rows share the three columns in knobX and one knob size; only their y differs.
    struct Case
    {
        int w, h;
        R enable, clear, wave, chord, loop, div;
        int knobW, knobH, knobX[3], row1Y, row2Y;
    };

    // Content keeps 8 px from the left and right edges. At 278 px that leaves 262, so a knob is
    // 262 / 3 = 87 px wide. At 282 px it leaves 266, three knobs of 88 take 264, and the spare 2
    // px are split, so the first knob starts at 9. The rows share the height from 128 to 6 px
    // above the bottom: 134 / 2 = 67. At 100 x 120 the children are cut at the content edge, down
    // to zero width or height, but never become negative.
    const Case cases[] = {
        { 278, 268, R (28, 6, 44, 20), R (224, 6, 46, 20), R (8, 30, 262, 66), R (8, 102, 70, 22), R (83, 102, 62, 22),
          R (150, 102, 120, 22), 87, 67, { 8, 95, 182 }, 128, 195 },
        { 282, 269, R (28, 6, 44, 20), R (228, 6, 46, 20), R (8, 30, 266, 66), R (8, 102, 70, 22), R (83, 102, 62, 22),
          R (150, 102, 124, 22), 88, 67, { 9, 97, 185 }, 128, 195 },
        { 100, 120, R (28, 6, 44, 20), R (72, 6, 20, 20), R (8, 30, 84, 66), R (8, 102, 70, 12), R (83, 102, 9, 12),
          R (92, 102, 0, 12), 28, 0, { 8, 36, 64 }, 114, 114 },
    };

    for (const auto& c : cases)
    {
        // A new card for each size, so no result can depend on the layout before it.
        SampleSlotView card (0);
        card.setSize (c.w, c.h);
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));

        EXPECT_EQ (card.enableButton.getBounds(), c.enable);
        EXPECT_EQ (card.clearButton.getBounds(), c.clear);
        EXPECT_EQ (card.getWaveArea(), c.wave);
        EXPECT_EQ (card.chordToggle.getBounds(), c.chord);
        EXPECT_EQ (card.loopToggle.getBounds(), c.loop);
        EXPECT_EQ (card.loopDivBox.getBounds(), c.div);

        // The same order as on the card: level, root and attack above, decay, sustain and release
        // below.
        const LabeledKnob* rows[2][3] = { { &card.levelKnob, &card.rootKnob, &card.attackKnob },
                                          { &card.decayKnob, &card.sustainKnob, &card.releaseKnob } };
        for (int r = 0; r < 2; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ (rows[r][k]->getBounds(), R (c.knobX[k], r == 0 ? c.row1Y : c.row2Y, c.knobW, c.knobH))
                    << "row " << r << " knob " << k;
    }
}

TEST (SampleSlotView, PositionAtX)
{
    SampleSlotView card (0);
    card.setSize (278, 268);   // inner area x 16, width 246

    // The position is (x - 16) / 246, limited to 0 ... 1: x 139 gives 123 / 246 = 0.5, and 262 is
    // the right edge. Pointers left or right of the area, which a drag easily reaches, give the
    // nearest end.
    const std::pair<int, float> cases[] = { { 16, 0.0f }, { 139, 0.5f }, { 262, 1.0f }, { 77, 61.0f / 246.0f },
                                            { 0, 0.0f }, { -40, 0.0f }, { 270, 1.0f }, { 1000, 1.0f } };
    for (auto [x, expected] : cases)
        EXPECT_FLOAT_EQ (card.positionAtX (x), expected) << x;

    // An inner area 1 px wide (or less) maps every x to the start.
    for (int w : { 33, 32, 16, 0 })
    {
        // The inner area is 32 px narrower than the card, so these widths leave 1, 0 or less.
        // Dividing by such a width would give jumps, infinities or NaN, hence the fixed 0.
        card.setSize (w, 268);
        for (int x : { -5, 0, 16, 17, 100 })
            EXPECT_EQ (card.positionAtX (x), 0.0f) << w << " " << x;
    }

    card.setSize (34, 268);   // inner width 2
    EXPECT_EQ (card.positionAtX (17), 0.5f);
}

TEST (SampleSlotView, HitTestLoop)
{
    LoadedCard t;
    t.card.setLoopDisplay (-1.0f, 0.25f, 0.75f);   // start at x 77.5, end at x 200.5

    // A handle reaches 7 px to both sides, borders included: 70.5 to 84.5 for the start and 193.5
    // to 207.5 for the end. Within that reach the handle wins over the region, so moving begins
    // only beyond 84.5.
    const std::pair<float, Mode> cases[] = {
        { 77.5f, Mode::startHandle }, { 70.5f, Mode::startHandle }, { 84.5f, Mode::startHandle },
        { 70.4f, Mode::none },        { 84.6f, Mode::moveRegion },  { 139.0f, Mode::moveRegion },
        { 193.4f, Mode::moveRegion }, { 193.5f, Mode::endHandle },  { 207.5f, Mode::endHandle },
        { 207.6f, Mode::none },       { 16.0f, Mode::none },        { 262.0f, Mode::none },
    };
    for (auto [x, mode] : cases)
        EXPECT_EQ (t.card.hitTestLoop (x), mode) << x;

    // A short loop: both handles are in reach; equally near goes to the start handle.
    t.card.setLoopDisplay (-1.0f, 0.5f, 0.53125f);   // x 139 and 146.6875
    // Exactly halfway, 3.84375 px from both handles. The end at 0.53125 is 17 / 32, which a float
    // holds exactly, so this really tests the tie and not a rounding error.
    EXPECT_EQ (t.card.hitTestLoop (142.84375f), Mode::startHandle);
    EXPECT_EQ (t.card.hitTestLoop (139.0f), Mode::startHandle);
    // Now 3.875 px from the start and 3.8125 px from the end, so the nearer end handle takes it.
    // In a loop this short no point is out of reach of both handles, so it cannot be grabbed for
    // moving.
    EXPECT_EQ (t.card.hitTestLoop (142.875f), Mode::endHandle);
    EXPECT_EQ (t.card.hitTestLoop (153.6875f), Mode::endHandle);
    EXPECT_EQ (t.card.hitTestLoop (153.7f), Mode::none);
    EXPECT_EQ (t.card.hitTestLoop (132.0f), Mode::startHandle);
}

TEST (SampleSlotView, StartHandleDragStopsBeforeTheEnd)
{
    LoadedCard t;
    t.card.setLoopDisplay (-1.0f, 0.25f, 0.75f);

    // The pointer lands on pixel 78, half a pixel beside the handle. The first report below must
    // still say 0.25, as pressing alone may not shift the loop.
    t.press (t.xAt (0.25f));
    EXPECT_EQ (t.card.getDragMode(), Mode::startHandle);
    t.drag (t.xAt (0.1f));
    // The loop keeps a length of at least 0.01, so the start stops at 0.75 - 0.01 = 0.74 and does
    // not push the end along.
    t.drag (t.xAt (0.9f));   // past the end
    t.drag (-50);            // past the left edge
    t.release (-50);

    // One press, three drags and one release. The check has to stop the test, as the loop below
    // indexes five reports.
    ASSERT_EQ (t.reports.size(), 5u);
    const int phases[] = { 0, 1, 1, 1, 2 };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (t.reports[i].slot, 2);
        EXPECT_EQ (t.reports[i].phase, phases[i]);
        EXPECT_FALSE (t.reports[i].resized);
        EXPECT_FLOAT_EQ (t.reports[i].end, 0.75f);
    }

    EXPECT_FLOAT_EQ (t.reports[0].start, 0.25f);   // a press reports where the loop is
    EXPECT_NEAR (t.reports[1].start, 0.1f, 0.002f);
    EXPECT_FLOAT_EQ (t.reports[2].start, 0.75f - 0.01f);
    EXPECT_FLOAT_EQ (t.reports[3].start, 0.0f);
    // The release repeats the last dragged values under phase 2, so an owner that closes its edit
    // there has the final loop in hand.
    EXPECT_FLOAT_EQ (t.reports[4].start, 0.0f);
    EXPECT_EQ (t.card.getDragMode(), Mode::none);
}

TEST (SampleSlotView, EndHandleDragStopsAfterTheStartAndAtOne)
{
    LoadedCard t;
    t.card.setLoopDisplay (-1.0f, 0.25f, 0.75f);

    t.press (t.xAt (0.75f));
    EXPECT_EQ (t.card.getDragMode(), Mode::endHandle);
    // Limited to 0.25 + 0.01 = 0.26. The next drag to 0.6 shows that the limit does not stick:
    // each step is worked out from the pointer again.
    t.drag (t.xAt (0.1f));   // before the start
    EXPECT_FLOAT_EQ (t.card.getLoopEnd(), 0.25f + 0.01f);
    t.drag (t.xAt (0.6f));
    EXPECT_NEAR (t.card.getLoopEnd(), 0.6f, 0.002f);
    t.drag (400);            // past the right edge
    EXPECT_FLOAT_EQ (t.card.getLoopEnd(), 1.0f);
    t.release (400);

    ASSERT_EQ (t.reports.size(), 5u);
    EXPECT_EQ (t.reports.back().phase, 2);
    EXPECT_FLOAT_EQ (t.reports.back().end, 1.0f);
    for (const auto& r : t.reports)
    {
        EXPECT_FLOAT_EQ (r.start, 0.25f);
        EXPECT_FALSE (r.resized);
    }
}

TEST (SampleSlotView, MovingKeepsTheLengthInsideTheSample)
{
    LoadedCard t;
    t.card.setLoopDisplay (-1.0f, 0.25f, 0.75f);

    // The distance between pointer and loop start is kept for the whole move, so the loop does not
    // jump to the pointer.
    t.press (t.xAt (0.5f));   // grabbed 0.25 after the start
    EXPECT_EQ (t.card.getDragMode(), Mode::moveRegion);
    t.drag (t.xAt (0.6f));
    EXPECT_NEAR (t.card.getLoopStart(), 0.35f, 0.003f);
    EXPECT_NEAR (t.card.getLoopEnd() - t.card.getLoopStart(), 0.5f, 1.0e-6f);
    // The start can go no further than 1 minus the length, here 0.5. Limiting start and end
    // separately would squeeze the loop against the edge instead.
    t.drag (400);
    EXPECT_FLOAT_EQ (t.card.getLoopStart(), 0.5f);
    EXPECT_FLOAT_EQ (t.card.getLoopEnd(), 1.0f);
    t.drag (-100);
    EXPECT_FLOAT_EQ (t.card.getLoopStart(), 0.0f);
    EXPECT_FLOAT_EQ (t.card.getLoopEnd(), 0.5f);
    t.release (-100);

    ASSERT_EQ (t.reports.size(), 5u);
    EXPECT_EQ (t.reports.front().phase, 0);
    EXPECT_EQ (t.reports.back().phase, 2);
    for (const auto& r : t.reports)
        EXPECT_FALSE (r.resized);

    // The whole sample as the loop can only stay where it is.
    t.card.setLoopDisplay (-1.0f, 0.0f, 1.0f);
    t.press (t.xAt (0.5f));
    EXPECT_EQ (t.card.getDragMode(), Mode::moveRegion);
    // The pointer asks for a start of 0.3, but with length 1 the highest allowed start is 1 - 1 =
    // 0, so nothing moves.
    t.drag (t.xAt (0.8f));
    EXPECT_FLOAT_EQ (t.card.getLoopStart(), 0.0f);
    EXPECT_FLOAT_EQ (t.card.getLoopEnd(), 1.0f);
    t.release (t.xAt (0.8f));
}

TEST (SampleSlotView, SyncedDivisionMarksEndDragsAsResized)
{
    LoadedCard t;
    t.card.setLoopDisplay (-1.0f, 0.25f, 0.75f);
    // Any index above 0 is a division. The selection is made without a notification, so the card
    // has to read the box itself during the drag.
    t.card.loopDivBox.setSelectedItemIndex (4, juce::dontSendNotification);   // "1/4"

    t.press (t.xAt (0.75f));
    t.drag (t.xAt (0.5f));
    t.drag (t.xAt (0.1f));
    t.release (t.xAt (0.1f));

    // Only the two drag steps count as resizing. Press and release carry no length change of their
    // own and are reported with resized false.
    ASSERT_EQ (t.reports.size(), 4u);
    EXPECT_FALSE (t.reports[0].resized);
    EXPECT_TRUE (t.reports[1].resized);
    EXPECT_TRUE (t.reports[2].resized);
    EXPECT_FALSE (t.reports[3].resized);
    EXPECT_NEAR (t.reports[1].end, 0.5f, 0.002f);
    EXPECT_FLOAT_EQ (t.reports[2].end, 0.26f);   // the same clamps as a free end drag

    // Start-handle and move drags are not resizes, synced or not.
    for (auto [grab, mode] : { std::pair (0.1f, Mode::startHandle), std::pair (0.3f, Mode::moveRegion) })
    {
        // Reports of the round before must go, or the count of three below would be wrong. The
        // loop is set anew as well, which works only because that round ended with a release:
        // setLoopDisplay is ignored during a drag.
        t.reports.clear();
        t.card.setLoopDisplay (-1.0f, 0.1f, 0.5f);
        t.press (t.xAt (grab));
        EXPECT_EQ (t.card.getDragMode(), mode);
        t.drag (t.xAt (0.2f));
        t.release (t.xAt (0.2f));
        ASSERT_EQ (t.reports.size(), 3u);
        for (const auto& r : t.reports)
            EXPECT_FALSE (r.resized);
    }
}

TEST (SampleSlotView, PressesThatStartNoGesture)
{
    LoadedCard t;
    t.card.setLoopDisplay (-1.0f, 0.25f, 0.75f);

    // Outside the region and the handles' reach, and outside the box.
    t.press (t.xAt (0.05f));
    // The drag crosses the loop, but the mode was decided by the press at x 28, so the region is
    // not picked up on the way.
    t.drag (t.xAt (0.5f));
    // y 10 lies above the box, which starts at y 30. The x alone would be a hit inside the loop.
    t.card.pointerPressed ({ t.xAt (0.5f), 10 });
    t.card.pointerDragged ({ t.xAt (0.6f), 10 });
    t.card.pointerReleased ({ t.xAt (0.6f), 10 });
    EXPECT_TRUE (t.reports.empty());
    EXPECT_FALSE (t.card.hasOpenChooser());

    // A disabled card (the editor disables the whole Samples panel in Vocal Tune mode).
    juce::Component parent;
    parent.addAndMakeVisible (t.card);
    // A JUCE component counts as disabled when its parent is, so the card must ask isEnabled and
    // not a flag of its own.
    parent.setEnabled (false);
    t.press (t.xAt (0.5f));
    EXPECT_EQ (t.card.getDragMode(), Mode::none);
    t.release (t.xAt (0.5f));
    EXPECT_FALSE (t.card.hasOpenChooser());
    // Enables the card again by taking it out of the disabled parent. Otherwise the next checks
    // would pass because of the parent and say nothing about the missing sample.
    parent.removeChildComponent (&t.card);

    // No sample: no gesture.
    t.card.clearSample();
    t.press (t.xAt (0.5f));
    EXPECT_EQ (t.card.getDragMode(), Mode::none);
    EXPECT_TRUE (t.reports.empty());

    // A drag that ends outside the box does not open the chooser.
    t.card.pointerReleased ({ t.xAt (0.5f), 200 });
    EXPECT_FALSE (t.card.hasOpenChooser());
}

TEST (SampleSlotView, LoopDisplayThresholdAndDragGuard)
{
    LoadedCard t;
    // JUCE drops repaint calls of a hidden component, so without this the spy would see nothing
    // and the checks for no repaint would prove nothing.
    t.card.setVisible (true);
    auto* spy = new RepaintSpy();
    // The card now owns the spy and deletes it when the image is replaced, so the raw pointer is
    // valid only until the call with nullptr at the end.
    t.card.setCachedComponentImage (spy);
    spy->wholeRepaints = 0;

    // The start values: no play position, the whole sample.
    t.card.setLoopDisplay (-1.0f, 0.0f, 1.0f);
    // All three values differ by 0.0004 from what is stored, which is too little to count. The
    // 0.0006 further down is enough, so the threshold lies between them.
    t.card.setLoopDisplay (-1.0f + 0.0004f, 0.0004f, 1.0f - 0.0004f);
    EXPECT_TRUE (spy->areas.isEmpty());

    t.card.setLoopDisplay (0.3f, 0.0f, 1.0f);
    ASSERT_EQ (spy->areas.size(), 1);
    // Only the waveform box is repainted; a moving play position must not redraw the knobs and
    // buttons each time.
    EXPECT_EQ (spy->areas[0], t.card.getWaveArea());
    EXPECT_EQ (spy->wholeRepaints, 0);
    EXPECT_FLOAT_EQ (t.card.getShownPlayPosition(), 0.3f);

    t.card.setLoopDisplay (0.3004f, 0.0f, 1.0f);   // below the threshold: nothing stored
    EXPECT_EQ (spy->areas.size(), 1);
    EXPECT_FLOAT_EQ (t.card.getShownPlayPosition(), 0.3f);

    t.card.setLoopDisplay (0.3f, 0.0f, 0.9994f);   // 0.0006: stored and repainted
    EXPECT_EQ (spy->areas.size(), 2);
    EXPECT_FLOAT_EQ (t.card.getLoopEnd(), 0.9994f);

    // An end before the start shows the shortest loop.
    t.card.setLoopDisplay (0.3f, 0.5f, 0.2f);
    EXPECT_FLOAT_EQ (t.card.getLoopStart(), 0.5f);
    EXPECT_FLOAT_EQ (t.card.getLoopEnd(), 0.51f);

    // During a drag the timer leaves the dragged loop alone.
    t.card.setLoopDisplay (0.3f, 0.25f, 0.75f);
    t.press (t.xAt (0.75f));
    t.drag (t.xAt (0.6f));
    const auto dragged = t.card.getLoopEnd();
    // Taken after the drag, so that only a repaint caused by the next call could change the count.
    const auto repaintsBefore = spy->areas.size();
    // The whole call is ignored during a drag, the play position included, so 0.3 stays on show
    // until the release. The same call after the release takes effect.
    t.card.setLoopDisplay (0.8f, 0.25f, 0.75f);
    EXPECT_FLOAT_EQ (t.card.getLoopEnd(), dragged);
    EXPECT_FLOAT_EQ (t.card.getShownPlayPosition(), 0.3f);
    EXPECT_EQ (spy->areas.size(), repaintsBefore);
    t.release (t.xAt (0.6f));
    t.card.setLoopDisplay (0.8f, 0.25f, 0.75f);
    EXPECT_FLOAT_EQ (t.card.getLoopEnd(), 0.75f);
    EXPECT_FLOAT_EQ (t.card.getShownPlayPosition(), 0.8f);

    t.card.setCachedComponentImage (nullptr);
}

TEST (SampleSlotView, WaveformBars)
{
    SampleSlotView card (0);
    card.setSize (232, 268);   // waveform box 216 x 66: inner area 200 px wide, bars 20 px each side
    ASSERT_EQ (card.getWaveArea().getWidth(), 216);
    EXPECT_TRUE (card.getWaveformPath().isEmpty());

    // One loud spot in a quiet overview of 512 values: bar 58 covers values 296 ... 301.
    std::vector<float> overview (512, 0.0f);
    // Bar i starts at value i * 512 / 100, rounded down: bar 58 at 296, bar 59 at 302 and bar 60
    // at 307. Value 302 is thus the first of bar 59, and it would show in bar 58 if the ranges
    // overlapped.
    overview[300] = 1.0f;
    overview[302] = 0.5f;   // bar 59
    card.setSample (overview, "a.wav");

    const auto bars = barBounds (card.getWaveformPath());
    ASSERT_EQ (bars.size(), 100u);

    // Top of the box, plus the 8 px inset, plus half the 40 px bar height gives 58. The middle of
    // the box itself would be 63, so the bars sit a little above it.
    const float centre = 30.0f + 8.0f + 20.0f;
    for (size_t i = 0; i < bars.size(); ++i)
    {
        EXPECT_NEAR (bars[i].getX(), 16.0f + 2.0f * (float) i, 1.0e-4f) << i;
        EXPECT_NEAR (bars[i].getWidth(), 1.3f, 1.0e-4f) << i;
        EXPECT_NEAR (bars[i].getCentreY(), centre, 1.0e-4f) << i;
        // The height is the peak times 40 px, but at least 1.5 px, so silence still shows as a
        // thin line.
        const float expectedHeight = i == 58 ? 40.0f : i == 59 ? 20.0f : 1.5f;
        EXPECT_NEAR (bars[i].getHeight(), expectedHeight, 1.0e-4f) << i;
    }

    // Fewer values than bars: every bar still reads one value.
    card.setSample ({ 0.0f, 1.0f, 0.0f }, "b.wav");
    const auto few = barBounds (card.getWaveformPath());
    ASSERT_EQ (few.size(), 100u);
    EXPECT_NEAR (few[0].getHeight(), 1.5f, 1.0e-4f);
    // Bar 50 reads value 50 * 3 / 100 = 1, the loud one; bar 99 reads value 2. Without the
    // guarantee of one value, most bars would cover an empty range.
    EXPECT_NEAR (few[50].getHeight(), 40.0f, 1.0e-4f);
    EXPECT_NEAR (few[99].getHeight(), 1.5f, 1.0e-4f);

    // A broken overview never draws outside the inner area.
    card.setSample ({ 7.0f, std::nanf (""), -3.0f, std::numeric_limits<float>::infinity() }, "c.wav");
    const auto inner = card.getInnerWaveArea();
    EXPECT_TRUE (inner.expanded (0.01f).contains (card.getWaveformPath().getBounds()));

    // A narrow box: one bar per 2 px, at least one bar, at least 1 px wide.
    card.setSize (16 + 16 + 3, 268);   // inner width 3
    const auto narrow = barBounds (card.getWaveformPath());
    ASSERT_EQ (narrow.size(), 1u);
    // A bar is as wide as its share of the inner area less 0.7 px: 200 / 100 - 0.7 = 1.3 above,
    // and 3 / 1 - 0.7 = 2.3 here.
    EXPECT_NEAR (narrow[0].getWidth(), 2.3f, 1.0e-4f);

    // No box: no bars.
    card.setSize (0, 268);
    EXPECT_TRUE (card.getWaveformPath().isEmpty());
    // The box starts at y 30, so a card 30 px high leaves it no height.
    card.setSize (232, 30);
    EXPECT_TRUE (card.getWaveformPath().isEmpty());

    card.setSize (232, 268);
    // The sample stayed loaded through the sizes without a box, so the bars come back from the
    // resize alone.
    EXPECT_FALSE (card.getWaveformPath().isEmpty());
    card.clearSample();
    EXPECT_TRUE (card.getWaveformPath().isEmpty());
}

TEST (SampleSlotView, SampleNameAndErrorText)
{
    SampleSlotView card (0);
    card.setSize (278, 268);

    card.setErrorText ("File too long (max 120 s)");
    card.setLoopDisplay (0.4f, 0.0f, 1.0f);
    // An owner can thus set the error and clear the slot in either order without losing the
    // message.
    card.clearSample();   // keeps the error, forgets the play position
    EXPECT_EQ (card.getErrorText(), "File too long (max 120 s)");
    EXPECT_EQ (card.getShownPlayPosition(), -1.0f);

    card.setSample ({ 0.2f, 0.4f }, "Choir.wav");   // a loaded sample clears the error
    EXPECT_TRUE (card.getErrorText().isEmpty());
    EXPECT_EQ (card.getFileName(), "Choir.wav");
    EXPECT_EQ (card.getOverview().size(), 2u);

    card.clearSample();
    EXPECT_TRUE (card.getFileName().isEmpty());
    EXPECT_TRUE (card.getOverview().empty());
}

TEST (SampleSlotView, DimmingFadesEveryChildButTheOnButton)
{
    SampleSlotView card (0);
    card.setVisible (true);
    auto* spy = new RepaintSpy();
    card.setCachedComponentImage (spy);
    spy->wholeRepaints = 0;

    card.setDimmed (false);   // unchanged
    EXPECT_EQ (spy->wholeRepaints, 0);

    card.setDimmed (true);
    EXPECT_EQ (spy->wholeRepaints, 1);
    EXPECT_TRUE (card.isDimmed());
    // The button that turns the slot on stays at full strength; a child added later falls under
    // the 0.4 rule too. JUCE keeps alpha in 8 bits, and 0.4 survives that as 102 / 255. A value
    // such as 0.45 would come back slightly changed and fail this comparison.
    for (auto* child : card.getChildren())
        EXPECT_FLOAT_EQ (child->getAlpha(), child == &card.enableButton ? 1.0f : 0.4f);

    // Setting the same state again must not repaint, so the owner may call this repeatedly.
    card.setDimmed (true);
    EXPECT_EQ (spy->wholeRepaints, 1);

    card.setDimmed (false);
    EXPECT_EQ (spy->wholeRepaints, 2);
    for (auto* child : card.getChildren())
        EXPECT_FLOAT_EQ (child->getAlpha(), 1.0f);

    card.setCachedComponentImage (nullptr);
}

TEST (SampleSlotView, PointerHintsInTheWaveformBox)
{
    LoadedCard t;
    t.card.setLoopDisplay (-1.0f, 0.25f, 0.75f);
    const int y = t.boxY();

    struct Case { juce::Point<int> at; juce::MouseCursor::StandardCursorType cursor; const char* tip; };
    // The hints follow the hit test: the second x, 204, is 3.5 px from the end handle and within
    // its reach. x 28 is in the box but off the loop, where a click opens the chooser, and x 4 is
    // left of the box, which starts at 8.
    const Case cases[] = {
        { { t.xAt (0.25f), y }, juce::MouseCursor::LeftRightResizeCursor, "Drag to resize the loop" },
        { { t.xAt (0.75f) + 3, y }, juce::MouseCursor::LeftRightResizeCursor, "Drag to resize the loop" },
        { { t.xAt (0.5f), y }, juce::MouseCursor::DraggingHandCursor, "Drag to move the loop and keep its length" },
        { { t.xAt (0.05f), y }, juce::MouseCursor::PointingHandCursor, "" },
        { { 4, y }, juce::MouseCursor::NormalCursor, "" },
    };
    for (const auto& c : cases)
    {
        t.card.pointerMoved (c.at);
        EXPECT_TRUE (t.card.getMouseCursor() == juce::MouseCursor (c.cursor)) << c.at.toString();
        EXPECT_EQ (t.card.getTooltip(), c.tip) << c.at.toString();
    }

    // Without a sample the box only invites a click.
    t.card.pointerMoved ({ t.xAt (0.5f), y });
    t.card.clearSample();
    t.card.pointerMoved ({ t.xAt (0.5f), y });
    EXPECT_TRUE (t.card.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_TRUE (t.card.getTooltip().isEmpty());
}

TEST (SampleSlotView, DropFiltering)
{
    SampleSlotView card (1);
    std::vector<std::pair<int, juce::Array<juce::File>>> drops;
    card.onFilesDropped = [&] (int slot, const juce::Array<juce::File>& files) { drops.push_back ({ slot, files }); };

    // juce::File expects absolute paths, hence the folder in front. None of these files is
    // created, so the filter has to judge by name alone.
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName() + "/";
    // Only the last extension counts, and a file merely called "wav" has none.
    EXPECT_FALSE (card.isInterestedInFileDrag ({ dir + "notes.txt", dir + "mix.wav.bak", dir + "wav" }));
    // One usable file among the dragged ones is enough, and case does not matter.
    EXPECT_TRUE (card.isInterestedInFileDrag ({ dir + "notes.txt", dir + "Take 1.WAV" }));
    EXPECT_FALSE (card.isInterestedInFileDrag ({}));

    // Only unsupported files: the highlight goes, nothing is reported.
    card.fileDragEnter ({ dir + "notes.txt" }, 10, 10);
    EXPECT_TRUE (card.hasDropHighlight());
    card.filesDropped ({ dir + "notes.txt", dir + "cover.png" }, 10, 10);
    EXPECT_FALSE (card.hasDropHighlight());
    EXPECT_TRUE (drops.empty());

    // Mixed: the accepted ones, in their order.
    card.fileDragEnter ({}, 0, 0);
    card.filesDropped ({ dir + "a.mp3", dir + "b.txt", dir + "c.FLAC", dir + "d.aiff", dir + "e.Ogg", dir + "f.aif" }, 0, 0);
    ASSERT_EQ (drops.size(), 1u);
    EXPECT_EQ (drops[0].first, 1);
    juce::StringArray names;
    for (const auto& f : drops[0].second)
        names.add (f.getFileName());
    EXPECT_EQ (names.joinIntoString (","), "a.mp3,c.FLAC,d.aiff,e.Ogg,f.aif");
    EXPECT_FALSE (card.hasDropHighlight());

    card.fileDragEnter ({}, 0, 0);
    card.fileDragExit ({});
    EXPECT_FALSE (card.hasDropHighlight());

    // The card accepts exactly what the sample loader reads.
    for (const char* name : { "x.wav", "x.WAV", "x.aif", "x.aiff", "x.flac", "x.ogg", "x.mp3", "x.Mp3", "x.m4a",
                              "x.txt", "x", "x.wave", "x.oga", "wav" })
        EXPECT_EQ (card.isInterestedInFileDrag ({ dir + name }), SampleBank::isSupportedFile (juce::File (dir + name)))
            << name;
}

//==============================================================================
// A chooser needs a display: these run under Xvfb.
namespace
{
    juce::Component* waitForModal()
    {
        // The outcome of the wait is not used: if no modal component turns up in time, the
        // function returns nullptr and the caller's assertion reports it.
        dispatchUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; });
        return juce::Component::getCurrentlyModalComponent();
    }
}

TEST (SampleSlotViewGui, ClickInTheBoxOpensTheChooserAndCancelReportsNothingToLoad)
{
    SampleSlotView card (2);
    card.setSize (278, 268);
    int calls = 0;
    // Starts with an entry on purpose. An empty list at the end then proves that the callback
    // delivered one, and not that the variable was never touched.
    juce::Array<juce::File> received { juce::File ("/tmp/placeholder.wav") };
    card.onFilesDropped = [&] (int slot, const juce::Array<juce::File>& files)
    {
        ++calls;
        EXPECT_EQ (slot, 2);
        received = files;
    };

    // Empty box: a click opens the chooser.
    const auto inBox = card.getWaveArea().getCentre();
    // Press and release at the same point inside the box make a click; an empty slot has no loop
    // that could be grabbed first.
    card.pointerPressed (inBox);
    card.pointerReleased (inBox);
    ASSERT_TRUE (card.hasOpenChooser());

    auto* modal = waitForModal();
    ASSERT_NE (modal, nullptr);
   #if ! JUCE_WINDOWS   // there the chooser is the system's dialog, titled by the system
    EXPECT_EQ (modal->getName(), "Load samples");
   #endif

    modal->exitModalState (0);   // the user cancels
    // The result of the dialog arrives through the message queue, not within exitModalState. The
    // further dispatch below gives a second report the chance to show up.
    EXPECT_TRUE (dispatchUntil ([&] { return calls > 0; }));
    dispatchPendingMessages();
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (received.isEmpty());
}

TEST (SampleSlotViewGui, ChooserOfADestroyedCardDoesNothing)
{
    int calls = 0;
    // Held by pointer so that the card can be destroyed in the middle of the test, with the
    // chooser still open.
    auto card = std::make_unique<SampleSlotView> (0);
    card->setSize (278, 268);
    card->onFilesDropped = [&] (int, const juce::Array<juce::File>&) { ++calls; };

    // With a sample: a click outside the loop region opens it too.
    card->setSample (std::vector<float> (512, 0.5f), "x.wav");
    card->setLoopDisplay (-1.0f, 0.5f, 0.75f);
    // x 30 is far from the start handle at x 139, so the press grabs nothing and counts as a click
    // although a sample is loaded.
    const juce::Point<int> outside (30, card->getWaveArea().getCentreY());
    card->pointerPressed (outside);
    EXPECT_EQ (card->getDragMode(), SampleSlotView::LoopDragMode::none);
    card->pointerReleased (outside);
    ASSERT_TRUE (card->hasOpenChooser());
    ASSERT_NE (waitForModal(), nullptr);

    card.reset();   // the editor closes while the dialog is open
    EXPECT_TRUE (dispatchUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    // Runs callbacks that are still queued. One that reached for the destroyed card, or called
    // onFilesDropped after all, would show itself here.
    dispatchPendingMessages();

    EXPECT_EQ (calls, 0);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}

//==============================================================================
// Writes pictures of slot cards when CORVANE_SNAPSHOT_DIR names a folder.
TEST (SampleSlotView, Snapshots)
{
    struct Board : juce::Component
    {
        Board()
        {
            // The knobs get ranges, values and text functions here, as the editor would supply
            // them; the pictures need readable values.
            for (auto* c : { &empty, &loaded, &failed, &dimmedCard })
            {
                addAndMakeVisible (*c);
                c->levelKnob.slider.setRange (0.0, 1.0);
                c->levelKnob.slider.setValue (1.0);
                setKnobTexts (c->levelKnob.slider, percentText(), percentFromText());
                c->rootKnob.slider.setRange (24.0, 96.0, 1.0);
                c->rootKnob.slider.setValue (60.0);
                setKnobTexts (c->rootKnob.slider, noteNameText(), noteNameFromText());
                c->sustainKnob.slider.setRange (0.0, 1.0);
                c->sustainKnob.slider.setValue (0.85);
                setKnobTexts (c->sustainKnob.slider, percentText(), percentFromText());

                const std::pair<LabeledKnob*, double> envelope[] = { { &c->attackKnob, 0.08 }, { &c->decayKnob, 0.15 },
                                                                      { &c->releaseKnob, 0.25 } };
                for (auto [knob, value] : envelope)
                {
                    knob->slider.setRange (0.0, 1.0);
                    knob->slider.setValue (value);
                    setKnobTexts (knob->slider, envelopeTimeText(), envelopeTimeFromText());
                }
                c->loopDivBox.setSelectedItemIndex (0, juce::dontSendNotification);
            }

            loaded.enableButton.setToggleState (true, juce::dontSendNotification);
            loaded.setSample (generatedOverview(), "Warm Pad C3.wav");
            loaded.setLoopDisplay (0.42f, 0.18f, 0.64f);
            loaded.loopToggle.setToggleState (true, juce::dontSendNotification);
            loaded.loopDivBox.setSelectedItemIndex (4, juce::dontSendNotification);

            failed.enableButton.setToggleState (true, juce::dontSendNotification);
            failed.setErrorText ("Unsupported or unreadable file: notes.txt");

            dimmedCard.setSample (generatedOverview(), "Muted.wav");
            dimmedCard.setLoopDisplay (-1.0f, 0.0f, 1.0f);
            dimmedCard.chordToggle.setToggleState (true, juce::dontSendNotification);
            dimmedCard.setDimmed (true);

            // Set on the board alone, as child components without a look-and-feel of their own use
            // their parent's.
            setLookAndFeel (&lookAndFeel);
            for (auto* c : { &empty, &loaded, &failed, &dimmedCard })
                for (auto* k : { &c->levelKnob, &c->rootKnob, &c->attackKnob, &c->decayKnob, &c->sustainKnob, &c->releaseKnob })
                    k->slider.updateText();

            // Four cards with 10 px between and around them: 1112 + 50 = 1162 wide. Setting the
            // size calls resized, which places the cards.
            setSize (4 * 278 + 5 * 10, 268 + 20);
        }

        // Must be undone before the members go: the look-and-feel is a member, and JUCE requires
        // that no component still uses it when it is destroyed.
        ~Board() override { setLookAndFeel (nullptr); }

        void paint (juce::Graphics& g) override { g.fillAll (Palette::panel); }

        void resized() override
        {
            int x = 10;
            for (auto* c : { &empty, &loaded, &failed, &dimmedCard })
            {
                c->setBounds (x, 10, 278, 268);
                // Card width plus gap. The last card starts at 874 and ends at 1152, 10 px before
                // the board's edge.
                x += 288;
            }
        }

        // Declared before the cards so that it is destroyed after them.
        CorvaneLookAndFeel lookAndFeel;
        SampleSlotView empty { 0 }, loaded { 1 }, failed { 2 }, dimmedCard { 3 };
    };

    Board board;
    const auto image = board.createComponentSnapshot (board.getLocalBounds(), true, 2.0f);

    // The loaded card's waveform is drawn in the accent colour inside the well.
    const auto wave = board.loaded.getInnerWaveArea().translated ((float) board.loaded.getX(), (float) board.loaded.getY());
    // The image has two pixels per unit, hence the factor 2. The point lies 20 px down, on the
    // centre line of the bars, where even a silent bar is 1.5 px high, and 10 px in, where the
    // sixth bar starts at a pitch of 2 px.
    const auto centre = image.getPixelAt ((int) (2.0f * (wave.getX() + 10.0f)), (int) (2.0f * (wave.getY() + 20.0f)));
    EXPECT_GT (centre.getGreen(), 120);
    EXPECT_GT (centre.getBlue(), 100);

    EXPECT_TRUE (writeSnapshot (image, "slot-cards.png"));

    // Each card on its own, larger, for a closer look.
    const auto closeUp = board.createComponentSnapshot (board.getLocalBounds(), true, 4.0f);
    // In the order of the cards in the loop below, which counts i along. Each cut takes 4 px
    // around a card, less than the 10 px gap, so no neighbour gets into the picture.
    const char* names[] = { "slot-card-empty.png", "slot-card-loaded.png", "slot-card-error.png", "slot-card-dimmed.png" };
    int i = 0;
    for (auto* c : { &board.empty, &board.loaded, &board.failed, &board.dimmedCard })
        EXPECT_TRUE (writeSnapshot (closeUp.getClippedImage (c->getBounds().expanded (4) * 4), names[i++]));
}
