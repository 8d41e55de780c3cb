/*
 * Checks the editor's building blocks on their own: the panel frame, the captioned knob and combo
 * box, and the two-way mode switch. Geometry tests give a fresh component a size and compare
 * bounds with a table whose rows sit on and around the points where clamping starts. Painting
 * tests render a panel into an image and probe single pixels. Click tests depend on the message
 * loop: a triggered click arrives only once messages are dispatched, so a dispatch comes before
 * its effect is checked.
 */
#include "editor/CorvaneLookAndFeel.h"
#include "editor/LabeledCombo.h"
#include "editor/LabeledKnob.h"
#include "editor/ModeSwitch.h"
#include "editor/Palette.h"
#include "editor/Panel.h"
#include "MessageLoop.h"
#include "RepaintCounter.h"

#include <gtest/gtest.h>

namespace
{
    int colourDistance (juce::Colour a, juce::Colour b)
    {
        // Sums the three channel differences and ignores alpha, so black to white gives 765. The
        // callers' limits are on this scale.
        return std::abs ((int) a.getRed() - (int) b.getRed()) + std::abs ((int) a.getGreen() - (int) b.getGreen())
             + std::abs ((int) a.getBlue() - (int) b.getBlue());
    }

    juce::Image paintPanel (Panel& panel)
    {
        // The image starts fully transparent and has the panel's size, so pixel coordinates are
        // panel coordinates. The panel's children are painted too.
        juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
        juce::Graphics g (image);
        panel.paintEntireComponent (g, true);
        return image;
    }
}

TEST (Panel, HeaderAndContentBounds)
{
    struct Case { int w, h; juce::Rectangle<int> header, content; };
    // The rows follow from a 14-pixel margin on both sides, a header of at most 32 pixels and 12
    // pixels kept free below the content: 300 - 28 = 272 and 200 - 32 - 12 = 156. At a height of
    // 44 the content reaches exactly 0, and smaller panels stay there instead of going negative.
    const Case cases[] = {
        { 300, 200, { 14, 0, 272, 32 }, { 14, 32, 272, 156 } },
        { 28, 100, { 14, 0, 0, 32 }, { 14, 32, 0, 56 } },
        { 20, 20, { 14, 0, 0, 20 }, { 14, 32, 0, 0 } },
        { 100, 44, { 14, 0, 72, 32 }, { 14, 32, 72, 0 } },
        { 100, 45, { 14, 0, 72, 32 }, { 14, 32, 72, 1 } },
        { 0, 0, { 14, 0, 0, 0 }, { 14, 32, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        Panel panel ("Pitch");
        panel.setSize (c.w, c.h);
        EXPECT_EQ (panel.getHeaderBounds(), c.header) << c.w << " x " << c.h;
        EXPECT_EQ (panel.getContentBounds(), c.content) << c.w << " x " << c.h;
    }
}

TEST (Panel, AccentMarkSitsInTheTitleStrip)
{
    struct Case { int w, h; int markX, markY; };
    const Case cases[] = {
        { 300, 200, 14, 10 },   // full strip: 3 x 11 at (14, 10)
        { 28, 100, 13, 10 },    // zero-width strip: 14 + (0 - 3) / 2
        { 100, 21, 14, 5 },     // short panel: centred in a 21-pixel strip
    };

    for (const auto& c : cases)
    {
        Panel panel ("Pitch");
        panel.setSize (c.w, c.h);
        const auto image = paintPanel (panel);
        // The first probe is the middle of the 3 x 11 mark, the second lies just past its bottom
        // edge. In the 21-pixel panel the mark covers rows 5 to 15, so the probes are at y 10 and
        // y 17.
        EXPECT_LT (colourDistance (image.getPixelAt (c.markX + 1, c.markY + 5), Palette::accent), 12) << c.w;
        EXPECT_GT (colourDistance (image.getPixelAt (c.markX + 1, c.markY + 12), Palette::accent), 100) << c.w;
    }
}

TEST (Panel, NoticeVeilsTheBodyAndRepaintsOnlyOnChange)
{
    Panel panel ("Samples");
    panel.setSize (200, 150);
    struct White : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::white); }
    } bright;
    panel.addAndMakeVisible (bright);
    bright.setBounds (panel.getContentBounds());

    const auto before = paintPanel (panel).getPixelAt (100, 100);
    EXPECT_EQ (before.getARGB(), 0xFFFFFFFFu);

    // An invisible component drops repaint requests before they reach its cached image, so without
    // this the counter would stay at 0.
    panel.setVisible (true);
    // The panel takes ownership of the counter. Setting the cached image to nullptr deletes it, so
    // this pointer is dead after that and the clearing step needs a new counter.
    auto* counter = new RepaintCounter();
    panel.setCachedComponentImage (counter);   // installing it repaints once
    counter->invalidations = 0;

    panel.setNotice ("Not used in Vocal Tune mode");
    EXPECT_EQ (counter->invalidations, 1);
    panel.setNotice (juce::String ("Not used in Vocal ") + "Tune mode");   // equal text, other storage
    EXPECT_EQ (counter->invalidations, 1);

    panel.setCachedComponentImage (nullptr);
    // The veil is the panel colour at alpha 0xDB over the children.
    const auto veiled = paintPanel (panel).getPixelAt (100, 100);
    // 0xDB is 219 of 255, so about 86 % panel colour over white. The limit of 6 leaves about 2 per
    // channel for rounding.
    EXPECT_LT (colourDistance (veiled, juce::Colours::white.overlaidWith (Palette::panel.withAlpha ((juce::uint8) 0xDB))), 6);

    counter = new RepaintCounter();
    panel.setCachedComponentImage (counter);
    counter->invalidations = 0;
    panel.setNotice ({});
    EXPECT_EQ (counter->invalidations, 1);
    panel.setCachedComponentImage (nullptr);
    EXPECT_EQ (paintPanel (panel).getPixelAt (100, 100).getARGB(), 0xFFFFFFFFu);
}

TEST (LabeledControls, CaptionsAreUpperCase)
{
    LabeledKnob knob ("Mix");
    EXPECT_EQ (knob.caption.getText(), "MIX");
    knob.setCaption ("Blend");
    EXPECT_EQ (knob.caption.getText(), "BLEND");

    LabeledCombo combo ("Key");
    EXPECT_EQ (combo.caption.getText(), "KEY");
    EXPECT_TRUE (combo.box.getName().isEmpty());

    for (auto* caption : { &knob.caption, &combo.caption })
    {
        EXPECT_FLOAT_EQ (caption->getFont().getHeight(), 9.5f);
        EXPECT_TRUE (caption->getFont().isBold());
        EXPECT_FLOAT_EQ (caption->getFont().getExtraKerningFactor(), 0.1f);
        EXPECT_EQ (caption->findColour (juce::Label::textColourId).getARGB(), Palette::textMuted.getARGB());
    }

    EXPECT_EQ (combo.caption.getBorderSize(), juce::BorderSize<int> (0, 1, 0, 0));
    EXPECT_EQ (knob.caption.getBorderSize(), juce::BorderSize<int> (0));
    EXPECT_EQ (knob.caption.getJustificationType(), juce::Justification (juce::Justification::centred));
}

TEST (LabeledControls, KnobIsSetUpForTheEditor)
{
    LabeledKnob knob ("Gain");
    EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (knob.slider.isTextBoxEditable());
    EXPECT_EQ (knob.slider.getTextBoxWidth(), 80);
    EXPECT_EQ (knob.slider.getTextBoxHeight(), 14);
    EXPECT_FALSE (knob.slider.getVelocityBasedMode());

    // Both flags start as true, so a false result can only come from the call that writes them.
    bool interceptsSelf = true, interceptsChildren = true;
    knob.caption.getInterceptsMouseClicks (interceptsSelf, interceptsChildren);
    EXPECT_FALSE (interceptsSelf);
    EXPECT_FALSE (interceptsChildren);

    // The caption lies above the slider.
    EXPECT_GT (knob.getIndexOfChildComponent (&knob.caption), knob.getIndexOfChildComponent (&knob.slider));
}

TEST (LabeledControls, RowHeights)
{
    struct ComboCase { int h; juce::Rectangle<int> caption, box; };
    // A caption of 15, a gap of 2 and a box of at most 28 need 45 pixels; at 50 the spare 5 stay
    // empty. Missing height is taken from the box first (20 - 17 = 3), then from the gap (at 16
    // the box starts at 16), and last from the caption.
    const ComboCase comboCases[] = {
        { 50, { 0, 0, 120, 15 }, { 0, 17, 120, 28 } },
        { 45, { 0, 0, 120, 15 }, { 0, 17, 120, 28 } },
        { 20, { 0, 0, 120, 15 }, { 0, 17, 120, 3 } },
        { 16, { 0, 0, 120, 15 }, { 0, 16, 120, 0 } },
        { 10, { 0, 0, 120, 10 }, { 0, 10, 120, 0 } },
    };

    for (const auto& c : comboCases)
    {
        LabeledCombo combo ("Scale");
        combo.setSize (120, c.h);
        EXPECT_EQ (combo.caption.getBounds(), c.caption) << c.h;
        EXPECT_EQ (combo.box.getBounds(), c.box) << c.h;
    }

    struct KnobCase { int h; juce::Rectangle<int> caption, slider; };
    // There is no gap and no upper limit here: the slider takes all that the 13-pixel caption
    // leaves, 90 - 13 = 77.
    const KnobCase knobCases[] = {
        { 90, { 0, 0, 70, 13 }, { 0, 13, 70, 77 } },
        { 13, { 0, 0, 70, 13 }, { 0, 13, 70, 0 } },
        { 10, { 0, 0, 70, 10 }, { 0, 10, 70, 0 } },
    };

    for (const auto& c : knobCases)
    {
        LabeledKnob knob ("Retune");
        knob.setSize (70, c.h);
        EXPECT_EQ (knob.caption.getBounds(), c.caption) << c.h;
        EXPECT_EQ (knob.slider.getBounds(), c.slider) << c.h;
    }
}

TEST (ModeSwitch, ButtonWidths)
{
    struct Case { int w; int sampleWidth, vocalWidth; };
    // Two pixels come off each side and the rest is halved, with the odd pixel going to the vocal
    // half: 331 - 4 = 327 splits into 163 and 164, 5 - 4 = 1 into 0 and 1.
    const Case cases[] = { { 330, 163, 163 }, { 331, 163, 164 }, { 5, 0, 1 }, { 3, 0, 0 } };

    for (const auto& c : cases)
    {
        ModeSwitch modeSwitch;
        modeSwitch.setSize (c.w, 40);
        EXPECT_EQ (modeSwitch.sampleButton.getBounds(), juce::Rectangle<int> (2, 2, c.sampleWidth, 36)) << c.w;
        EXPECT_EQ (modeSwitch.vocalButton.getBounds(), juce::Rectangle<int> (2 + c.sampleWidth, 2, c.vocalWidth, 36)) << c.w;
    }
}

TEST (ModeSwitch, ClickReportsTheModeAndLightsNothing)
{
    ModeSwitch modeSwitch;
    modeSwitch.setSize (330, 40);
    EXPECT_EQ (modeSwitch.sampleButton.getTooltip(), "Play loaded samples at the detected pitch");
    EXPECT_EQ (modeSwitch.vocalButton.getTooltip(), "Pitch-correct the incoming vocal");

    // Without a callback a click changes nothing.
    modeSwitch.vocalButton.triggerClick();
    dispatchPendingMessages();
    EXPECT_FALSE (modeSwitch.vocalButton.getToggleState());
    EXPECT_FALSE (modeSwitch.sampleButton.getToggleState());

    std::vector<int> reported;
    modeSwitch.onModeChange = [&] (int mode) { reported.push_back (mode); };

    modeSwitch.vocalButton.triggerClick();
    // Waits for the report; the next line then drains what is left, so a second report of the same
    // click would show up in the list.
    EXPECT_TRUE (dispatchUntil ([&] { return ! reported.empty(); }));
    dispatchPendingMessages();
    EXPECT_EQ (reported, std::vector<int> { 1 });
    EXPECT_FALSE (modeSwitch.vocalButton.getToggleState());

    // Only the owner's setMode lights a half, and it reports nothing.
    modeSwitch.setMode (1);
    EXPECT_TRUE (modeSwitch.vocalButton.getToggleState());
    EXPECT_FALSE (modeSwitch.sampleButton.getToggleState());

    // Clicking the lit half still reports it; clicking the other does not move the light.
    modeSwitch.vocalButton.triggerClick();
    modeSwitch.sampleButton.triggerClick();
    EXPECT_TRUE (dispatchUntil ([&] { return reported.size() >= 3; }));
    dispatchPendingMessages();
    EXPECT_EQ (reported, (std::vector<int> { 1, 1, 0 }));
    EXPECT_TRUE (modeSwitch.vocalButton.getToggleState());
    EXPECT_FALSE (modeSwitch.sampleButton.getToggleState());

    // Only 0 and 1 name a half. Vocal is lit before this loop, so the first pass also proves that
    // an unknown mode puts the old light out.
    for (int mode : { 2, -1 })
    {
        modeSwitch.setMode (mode);
        EXPECT_FALSE (modeSwitch.sampleButton.getToggleState()) << mode;
        EXPECT_FALSE (modeSwitch.vocalButton.getToggleState()) << mode;
    }

    EXPECT_EQ (reported.size(), 3u);
}
