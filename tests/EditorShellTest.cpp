/*
 * Tests the whole editor on a real processor: how its opening size follows from the desktop and
 * the stored scale, how it takes host resizes, where its controls lie, what the header paints, and
 * whether editors can come and go while audio runs. The scale checks rest on one cycle: a scale
 * becomes a size in whole pixels, and the width reached is written back to the processor as width
 * / 1200. Controls are laid out on a fixed 1200 x 940 content component that is only transformed,
 * so layout and pixel tests use design coordinates at any window size.
 */
#include "MessageLoop.h"
#include "SampleFileHelpers.h"

#include "editor/CorvaneEditor.h"
#include "editor/Palette.h"
#include "processor/CorvaneAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <memory>
#include <thread>

namespace
{
    bool hasDisplay()
    {
        // JUCE returns null here when there is no display. Tests use this both to skip window
        // checks and to know that the default scale is the one for 1920 x 1080 at scale 1.
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    juce::MemoryBlock saveState (CorvaneAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // The scale an editor of this width keeps: width / 1200 in single precision.
    double keptScale (int width)
    {
        // The single-precision division matters because results are compared exactly: 1251 / 1200
        // has no exact binary form, so a division in double would differ from the stored value in
        // its last digits.
        return (double) ((float) width / 1200.0f);
    }

    juce::Rectangle<int> sizeOf (const juce::Component& c)
    {
        return { c.getWidth(), c.getHeight() };
    }

    juce::Colour pixelAt (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y);
    }

    // Largest distance of any channel between two colours.
    int colourDistance (juce::Colour a, juce::Colour b)
    {
        return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()),
                           std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()) });
    }

    // The brightest pixel in an area, by the sum of its channels.
    juce::Colour brightestIn (const juce::Image& image, juce::Rectangle<int> area)
    {
        // Glyph edges are blended with the dark background, so the brightest pixel comes closest
        // to the text's real colour. An empty area returns the default transparent black.
        juce::Colour best;
        int bestSum = -1;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                const int sum = c.getRed() + c.getGreen() + c.getBlue();

                if (sum > bestSum)
                {
                    bestSum = sum;
                    best = c;
                }
            }

        return best;
    }
}

//==============================================================================
TEST (EditorScale, FitToTheDesktop)
{
    struct Case
    {
        int width, height;
        double displayScale;
        int editorWidth, editorHeight;
    };

    // On these wide screens the height decides: 100 pixels are kept free, and the rest is divided
    // by the display scale and then by 940. 1080 - 100 = 980 gives 980 / 940 = 1.0426 and a width
    // of 1251; at 1.5, 2060 / 1.5 gives a height of 1373. The result is held between 0.75 and 2.0,
    // so a height of 768 (668 / 940 = 0.71) ends at 900 x 705, and 2160 at scale 1 ends at 2400 x
    // 1880.
    const Case cases[] = {
        { 1920, 1080, 1.0, 1251, 980 },
        { 1366, 768, 1.0, 900, 705 },
        { 3840, 2160, 1.5, 1753, 1373 },
        { 3840, 2160, 1.0, 2400, 1880 },
        { 1920, 1080, 0.5, 1251, 980 },   // a display scale below 1 counts as 1
        { 2560, 1440, 1.0, 1711, 1340 },
    };

    for (const auto& c : cases)
    {
        const auto size = editorSizeForScale (fitUiScale (c.width, c.height, c.displayScale));
        EXPECT_EQ (size, juce::Rectangle<int> (c.editorWidth, c.editorHeight))
            << c.width << " x " << c.height << " at " << c.displayScale;
    }

    if (! hasDisplay())
    {
        EXPECT_EQ (defaultUiScale(), fitUiScale (1920, 1080, 1.0));
    }
}

TEST (EditorScale, FreshEditorFitsTheDesktopAndKeepsItsScale)
{
    CorvaneAudioProcessor processor;
    EXPECT_EQ (processor.getEditorScale().version, 0);

    // The caller owns the editor that createEditor returns. It is declared after the processor so
    // that it is destroyed first, since an editor reports its own deletion to its processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (dynamic_cast<CorvaneEditor*> (editor.get()), nullptr);

    const auto expected = editorSizeForScale (defaultUiScale());
    EXPECT_EQ (sizeOf (*editor), expected);

    if (! hasDisplay())
    {
        EXPECT_EQ (sizeOf (*editor), juce::Rectangle<int> (1251, 980));
    }

    EXPECT_EQ (processor.getEditorScale().version, 3);
    // What is kept is the scale of the rounded width, for example 1251 / 1200 = 1.0425, and not
    // the fit it came from, 980 / 940 = 1.04255.
    EXPECT_EQ (processor.getEditorScale().scale, keptScale (editor->getWidth()));
    EXPECT_FALSE (processor.parameters.state.hasProperty ("uiScale"));
}

TEST (EditorScale, StoredScaleIsLimitedToWhatTheDesktopShowsWhole)
{
    // In a host, 2.0 on 1366 x 768 is cut to 768 / 940 = 0.817, so 980 x 768; in the standalone
    // window the margin leaves 0.71, which the lower limit raises to 0.75. That lower limit wins
    // over the desktop: 1.5 on 1024 x 600 opens at 900 x 705, taller than the screen. A stored
    // scale above 2.0 is cut to 2.0, while one of 0.5, a NaN or one of version 2 is dropped in
    // favour of the fit.
    struct Case
    {
        const char* name;
        int version;
        double scale;
        DesktopSize desktop;
        bool ownWindow;      // the standalone program's window, with its title and notice bars
        int width, height;   // 0: the desktop fit
    };

    // In a host the limit is the whole desktop; in the standalone program's own window it is
    // the fit with margins, so the window's resize corner stays on the screen too. A scale
    // that fits is kept.
    const Case cases[] = {
        { "2.0 on 1366 x 768", 3, 2.0, { 1366, 768, 1.0 }, false, 980, 768 },
        { "2.0 on 3840 x 2160", 3, 2.0, { 3840, 2160, 1.0 }, false, 2400, 1880 },
        { "2.0 on 3840 x 2160 at 1.5", 3, 2.0, { 3840, 2160, 1.5 }, false, 1838, 1440 },
        { "1.5 on 1920 x 1440", 3, 1.5, { 1920, 1440, 1.0 }, false, 1800, 1410 },
        { "1.5 on 2560 x 1440", 3, 1.5, { 2560, 1440, 1.0 }, false, 1800, 1410 },
        { "1.5 on 3840 x 2160", 3, 1.5, { 3840, 2160, 1.0 }, false, 1800, 1410 },
        { "1.5 on 1920 x 1080", 3, 1.5, { 1920, 1080, 1.0 }, false, 1379, 1080 },
        { "1.5 on 1024 x 600", 3, 1.5, { 1024, 600, 1.0 }, false, 900, 705 },
        { "2.7 on 3840 x 2160", 3, 2.7, { 3840, 2160, 1.0 }, false, 2400, 1880 },
        { "0.8 on 1366 x 768", 4, 0.8, { 1366, 768, 1.0 }, false, 960, 752 },
        { "0.75 on 800 x 600", 3, 0.75, { 800, 600, 1.0 }, false, 900, 705 },
        { "0.5 ignored", 3, 0.5, { 1920, 1080, 1.0 }, false, 0, 0 },
        { "version 2 ignored", 2, 1.5, { 3840, 2160, 1.0 }, false, 0, 0 },
        { "NaN ignored", 3, std::nan (""), { 1920, 1080, 1.0 }, false, 0, 0 },
        { "window: 2.0 on 1366 x 768", 3, 2.0, { 1366, 768, 1.0 }, true, 900, 705 },
        { "window: 2.0 on 1920 x 1080", 3, 2.0, { 1920, 1080, 1.0 }, true, 1251, 980 },
        { "window: 2.0 on 3840 x 2160", 3, 2.0, { 3840, 2160, 1.0 }, true, 2400, 1880 },
        { "window: 1.5 on 1920 x 1440", 3, 1.5, { 1920, 1440, 1.0 }, true, 1711, 1340 },
        { "window: 1.5 on 2560 x 1600", 3, 1.5, { 2560, 1600, 1.0 }, true, 1800, 1410 },
        { "window: 0.9 on 1920 x 1080", 3, 0.9, { 1920, 1080, 1.0 }, true, 1080, 846 },
    };

    for (const auto& c : cases)
    {
        const auto expected = c.width > 0 ? juce::Rectangle<int> (c.width, c.height)
                                          : editorSizeForScale (fitUiScale (c.desktop));
        EXPECT_EQ (editorSizeForScale (openingUiScale (c.scale, c.version, c.desktop, c.ownWindow)), expected) << c.name;
    }
}

TEST (EditorScale, StoredScale)
{
    // Applies the same rules through a real editor on the current desktop: the constructor reads
    // the stored pair and writes back its own.
    struct Case
    {
        const char* name;
        bool stored;
        int version;
        double scale;
        int width, height;   // 0: the desktop fit
    };

    // Whatever desktop the test runs on shows the two stored sizes whole.
    const Case cases[] = {
        { "none", false, 0, 0.0, 0, 0 },
        { "v3 0.8", true, 3, 0.8, 960, 752 },
        { "v3 0.5", true, 3, 0.5, 0, 0 },
        { "v2 1.5", true, 2, 1.5, 0, 0 },
        { "v4 0.75", true, 4, 0.75, 900, 705 },
        { "v3 nan", true, 3, std::nan (""), 0, 0 },
    };

    const auto fit = editorSizeForScale (defaultUiScale());

    for (const auto& c : cases)
    {
        CorvaneAudioProcessor processor;

        if (c.stored)
            processor.setEditorScale ({ c.scale, c.version });

        CorvaneEditor editor (processor);
        const auto expected = c.width > 0 ? juce::Rectangle<int> (c.width, c.height) : fit;
        EXPECT_EQ (sizeOf (editor), expected) << c.name;
        // Whatever version was stored, ignored or accepted, the open editor replaces it with
        // version 3.
        EXPECT_EQ (processor.getEditorScale().version, 3) << c.name;
        EXPECT_EQ (processor.getEditorScale().scale, keptScale (editor.getWidth())) << c.name;
    }

    // A scale kept on a larger screen opens at the largest size this desktop shows whole.
    for (const double kept : { 2.0, 2.7 })
    {
        CorvaneAudioProcessor processor;
        processor.setEditorScale ({ kept, 3 });
        CorvaneEditor editor (processor);

        const auto desktop = currentDesktop();
        EXPECT_EQ (sizeOf (editor), editorSizeForScale (largestUiScale (desktop))) << kept;
        // Editor sizes are in logical pixels and the desktop's in physical ones, hence the
        // multiplication. A display scale below 1 counts as 1, as it does in the fit.
        EXPECT_LE (editor.getHeight() * std::max (1.0, desktop.displayScale), desktop.height) << kept;
        EXPECT_LE (editor.getWidth() * std::max (1.0, desktop.displayScale), desktop.width) << kept;
    }
}

TEST (EditorScale, HostResizesKeepTheLimitsAndTheAspect)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor editor (processor);

    const juce::Rectangle<int> requests[] = { { 100, 100 }, { 5000, 5000 }, { 1000, 783 }, { 1000, 1000 },
                                              { 2000, 900 }, { 1600, 1600 }, { 901, 705 }, { 2400, 1880 } };

    for (const auto& request : requests)
    {
        // Goes through the editor's size constrainer, as a host's resize would, so the result may
        // differ from the request.
        editor.setBoundsConstrained (request);
        const int w = editor.getWidth(), h = editor.getHeight();

        EXPECT_GE (w, 900) << request.toString();
        EXPECT_LE (w, 2400) << request.toString();
        EXPECT_GE (h, 705) << request.toString();
        EXPECT_LE (h, 1880) << request.toString();
        // Width and height are both whole pixels, so the ratio can only hold to within one: a
        // width of 1000 asks for a height of 783.33.
        EXPECT_NEAR ((double) w / 1200.0 * 940.0, (double) h, 1.0) << request.toString();

        EXPECT_EQ (editor.content.getBounds(), juce::Rectangle<int> (0, 0, 1200, 940)) << request.toString();
        EXPECT_EQ (editor.content.getTransform(), juce::AffineTransform::scale ((float) w / 1200.0f)) << request.toString();
        EXPECT_EQ (processor.getEditorScale().scale, keptScale (w)) << request.toString();
    }

    editor.setBoundsConstrained ({ 100, 100 });
    // Both ends are reached exactly: 0.75 times 1200 x 940 is 900 x 705, and twice that design
    // size is 2400 x 1880.
    EXPECT_EQ (sizeOf (editor), juce::Rectangle<int> (900, 705));
    editor.setBoundsConstrained ({ 5000, 5000 });
    EXPECT_EQ (sizeOf (editor), juce::Rectangle<int> (2400, 1880));

    // The host's own transform on the editor is left alone; only the content is scaled.
    EXPECT_TRUE (editor.getTransform().isIdentity());

    // The controls never move relative to each other.
    editor.setSize (1000, 783);
    EXPECT_EQ (processor.getEditorScale().scale, keptScale (1000));
    // These bounds are in content coordinates, so they stay at the design position at any scale:
    // (1200 - 330) / 2 = 435.
    EXPECT_EQ (editor.modeSwitch.getBounds(), juce::Rectangle<int> (435, 21, 330, 38));
}

TEST (EditorScale, ScaleSurvivesSaveRestoreAndReopening)
{
    CorvaneAudioProcessor source;
    {
        // The editor is closed before the state is saved, so the scale has to live in the
        // processor. 1320 / 1200 = 1.1 and 1.1 x 940 = 1034, which a desktop of 1080 lines still
        // shows whole.
        CorvaneEditor editor (source);
        editor.setSize (1320, 1034);
    }

    CorvaneAudioProcessor target;
    const auto block = saveState (source);
    target.setStateInformation (block.getData(), (int) block.getSize());

    // Ten openings expose a drift: each one turns the scale into pixels and back, and a rounding
    // that lost one pixel per round would add up.
    for (int i = 0; i < 10; ++i)
    {
        CorvaneEditor editor (target);
        ASSERT_EQ (sizeOf (editor), juce::Rectangle<int> (1320, 1034)) << "opening " << i;
    }

    // The desktop fit, too, is kept exactly from one opening to the next.
    CorvaneAudioProcessor fresh;
    const auto first = sizeOf (CorvaneEditor (fresh));

    for (int i = 0; i < 10; ++i)
        ASSERT_EQ (sizeOf (CorvaneEditor (fresh)), first) << "opening " << i;
}

//==============================================================================
TEST (EditorLayout, EveryRectangleAtTheDesignSize)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor e (processor);

    struct Case
    {
        const char* name;
        juce::Component* component;
        juce::Component* parent;
        juce::Rectangle<int> bounds;
    };

    auto* content = &e.content;
    auto* pitch = &e.pitchPanel;
    auto* half = &e.halfTimePanel;
    auto* samples = &e.samplesPanel;
    auto* effects = &e.effectsPanel;

    // The numbers add up, which helps when one has to change. The row of panels at y 78 takes 14 +
    // 352 + 10 + 630 + 10 + 170 = 1186, leaving 14 of 1200, and the lowest row ends at 642 + 284 =
    // 926, leaving 14 of 940. In the pitch panel the combos and their gaps take 70 + 8 + 138 + 8 +
    // 100 = 324, as do four knobs of 81. The three knobs below are centred: (324 - 243) / 2 = 40,
    // plus the margin of 14, starts them at 54.
    const Case cases[] = {
        { "modeSwitch", &e.modeSwitch, content, { 435, 21, 330, 38 } },
        { "saveButton", &e.saveButton, content, { 922, 25, 60, 30 } },
        { "loadButton", &e.loadButton, content, { 988, 25, 60, 30 } },
        { "pitchPanel", &e.pitchPanel, content, { 14, 78, 352, 232 } },
        { "monitorPanel", &e.monitorPanel, content, { 376, 78, 630, 232 } },
        { "outputPanel", &e.outputPanel, content, { 1016, 78, 170, 232 } },
        { "samplesPanel", &e.samplesPanel, content, { 14, 320, 1172, 312 } },
        { "effectsPanel", &e.effectsPanel, content, { 14, 642, 956, 284 } },
        { "halfTimePanel", &e.halfTimePanel, content, { 980, 642, 206, 284 } },
        { "keyCombo", &e.keyCombo, pitch, { 14, 32, 70, 44 } },
        { "scaleCombo", &e.scaleCombo, pitch, { 92, 32, 138, 44 } },
        { "engineCombo", &e.engineCombo, pitch, { 238, 32, 100, 44 } },
        { "retuneKnob", &e.retuneKnob, pitch, { 14, 82, 81, 69 } },
        { "humanizeKnob", &e.humanizeKnob, pitch, { 95, 82, 81, 69 } },
        { "slideKnob", &e.slideKnob, pitch, { 176, 82, 81, 69 } },
        { "blendKnob", &e.blendKnob, pitch, { 257, 82, 81, 69 } },
        { "octaveKnob", &e.octaveKnob, pitch, { 54, 151, 81, 69 } },
        { "fineKnob", &e.fineKnob, pitch, { 135, 151, 81, 69 } },
        { "gateKnob", &e.gateKnob, pitch, { 216, 151, 81, 69 } },
        { "pitchDisplay", &e.pitchDisplay, &e.monitorPanel, { 14, 32, 602, 188 } },
        { "slot view 0", e.slotViews[0], samples, { 14, 32, 278, 268 } },
        { "slot view 1", e.slotViews[1], samples, { 302, 32, 278, 268 } },
        { "slot view 2", e.slotViews[2], samples, { 590, 32, 278, 268 } },
        { "slot view 3", e.slotViews[3], samples, { 878, 32, 278, 268 } },
        { "driveModule", &e.driveModule, effects, { 14, 32, 143, 240 } },
        { "filterModule", &e.filterModule, effects, { 165, 32, 143, 240 } },
        { "eqModule", &e.eqModule, effects, { 316, 32, 203, 240 } },
        { "delayModule", &e.delayModule, effects, { 527, 32, 203, 240 } },
        { "reverbModule", &e.reverbModule, effects, { 738, 32, 203, 240 } },
        { "htEnabledToggle", &e.htEnabledToggle, half, { 161, 7, 30, 18 } },
        { "htSyncToggle", &e.htSyncToggle, half, { 105, 7, 50, 18 } },
        { "Half Time toggle 1", &e.htSlotToggles[0], half, { 15, 32, 42, 18 } },
        { "Half Time toggle 2", &e.htSlotToggles[1], half, { 59, 32, 42, 18 } },
        { "Half Time toggle 3", &e.htSlotToggles[2], half, { 103, 32, 42, 18 } },
        { "Half Time toggle 4", &e.htSlotToggles[3], half, { 147, 32, 42, 18 } },
        { "htSpeedCombo", &e.htSpeedCombo, half, { 14, 58, 85, 44 } },
        { "htModeCombo", &e.htModeCombo, half, { 107, 58, 85, 44 } },
        { "htLoopKnob", &e.htLoopKnob, half, { 14, 108, 178, 82 } },
        { "htMixKnob", &e.htMixKnob, half, { 14, 190, 178, 82 } },
        { "levelMeter", &e.levelMeter, &e.outputPanel, { 14, 32, 46, 188 } },
        { "gainKnob", &e.gainKnob, &e.outputPanel, { 68, 71, 88, 110 } },
    };

    int checked = 0;

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.component->getParentComponent(), c.parent) << c.name;
        EXPECT_EQ (c.component->getBounds(), c.bounds) << c.name;
        EXPECT_TRUE (c.component->isVisible()) << c.name;
        ++checked;
    }

    // The chip is a plain rectangle that the header paints into, not a component, so it is checked
    // apart from the table. 1058 + 128 = 1186 ends at the same right margin as the panels.
    EXPECT_EQ (e.midiChipBounds, juce::Rectangle<int> (1058, 24, 128, 32));
    ++checked;
    // The table has 41 rows and the chip makes 42. Adding a control to the table or dropping one
    // must change this count.
    EXPECT_EQ (checked, 42);

    // The mode box only carries the binding; it is never shown.
    EXPECT_EQ (e.modeBox.getParentComponent(), nullptr);
}

TEST (EditorLayout, SmallContentGivesNoNegativeSizes)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor editor (processor);

    std::function<void (juce::Component&)> checkTree = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            EXPECT_GE (child->getWidth(), 0) << child->getName() << " in " << c.getName();
            EXPECT_GE (child->getHeight(), 0) << child->getName() << " in " << c.getName();
            checkTree (*child);
        }
    };

    for (const auto& size : { juce::Rectangle<int> (0, 0), juce::Rectangle<int> (20, 20), juce::Rectangle<int> (100, 80),
                              juce::Rectangle<int> (300, 200), juce::Rectangle<int> (600, 1200) })
    {
        // Resizing the content directly gets past the editor's minimum of 900 x 705, so the layout
        // code meets sizes far below it, and one that is narrow but tall.
        editor.content.setSize (size.getWidth(), size.getHeight());
        checkTree (editor.content);
        EXPECT_GE (editor.midiChipBounds.getWidth(), 0);
        EXPECT_GE (editor.midiChipBounds.getHeight(), 0);

        // Painting any size is safe, too.
        juce::Image image (juce::Image::ARGB, std::max (1, size.getWidth()), std::max (1, size.getHeight()), true);
        juce::Graphics g (image);
        editor.paintHeader (g);
    }
}

//==============================================================================
TEST (EditorHeader, MidiChipPixels)
{
    struct Case
    {
        const char* text;
        juce::Colour dot;
        juce::Colour noteColour;   // transparent: no note text
    };

    const Case cases[] = {
        { "--", Palette::textDim, Palette::textDim },
        { "C#4", Palette::accent, Palette::textBright },
        { "", Palette::accent, juce::Colours::transparentBlack },
    };

    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::ARGB, 128, 32, true);
        {
            juce::Graphics g (image);
            g.fillAll (Palette::window);
            const bool active = juce::String (c.text) != "--";
            drawMidiChip (g, { 0, 0, 128, 32 }, "MIDI OUT", c.text, active ? Palette::accent : Palette::textDim, active);
        }

        // The 7 x 7 dot sits at the inner area's left, centred vertically: centre (16, 16).
        EXPECT_LE (colourDistance (pixelAt (image, 16, 16), c.dot), 2) << c.text;
        // The inner area starts at x 12.5, so the dot covers 12.5 to 19.5 in both directions. Both
        // probes are well inside it, while (16, 6) is above it. The label follows at 19.5 + 8 =
        // 27.5, which is why its search area starts at 27.
        EXPECT_LE (colourDistance (pixelAt (image, 15, 15), c.dot), 2) << c.text;
        // Outside the dot: the chip's body.
        EXPECT_LE (colourDistance (pixelAt (image, 16, 6), Palette::panel), 2) << c.text;
        // The pill's outline at the top edge.
        EXPECT_LE (colourDistance (pixelAt (image, 64, 0), Palette::outline), 40) << c.text;

        // The label starts 8 px after the dot cell, in the muted text colour.
        EXPECT_LE (colourDistance (brightestIn (image, { 27, 8, 40, 16 }), Palette::textMuted), 24) << c.text;

        // The note text is right-aligned at the inner area's right end (x 115.5).
        const auto noteArea = juce::Rectangle<int> (98, 8, 18, 16);
        // A transparent colour in the table stands for no text: the area must then show nothing
        // brighter than the chip's body.
        if (c.noteColour.isTransparent())
            EXPECT_LE (colourDistance (brightestIn (image, noteArea), Palette::panel), 2) << c.text;
        else
            EXPECT_LE (colourDistance (brightestIn (image, noteArea), c.noteColour), 24) << c.text;

        // Nothing is drawn in the 11 px between the note and the pill's right end.
        EXPECT_LE (colourDistance (brightestIn (image, { 117, 10, 6, 12 }), Palette::panel), 2) << c.text;
    }
}

TEST (EditorHeader, ChipAndMarkInTheEditor)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor editor (processor);

    // The text is set by hand and no messages are dispatched in this test, so the editor's timer
    // cannot overwrite it before the snapshot.
    editor.midiNoteText = "--";
    // The snapshot is taken of the content in its own 1200 x 940 coordinates, so the editor's
    // current scale does not shift the probes.
    auto image = editor.content.createComponentSnapshot (editor.content.getLocalBounds(), true, 1.0f);
    EXPECT_LE (colourDistance (image.getPixelAt (1058 + 16, 24 + 16), Palette::textDim), 2);

    editor.midiNoteText = "C4";
    image = editor.content.createComponentSnapshot (editor.content.getLocalBounds(), true, 1.0f);
    EXPECT_LE (colourDistance (image.getPixelAt (1058 + 16, 24 + 16), Palette::accent), 2);

    // Background: the gradient's top colour at the top, the window colour below 60 % height.
    EXPECT_LE (colourDistance (image.getPixelAt (600, 1), juce::Colour (0xFF13161B)), 2);
    // A y of 900 out of 940 is at 96 % of the height, well past the end of the gradient.
    EXPECT_LE (colourDistance (image.getPixelAt (5, 900), Palette::window), 1);

    // The tile: its gradient runs from the brightened accent at the top left corner to
    // 0xFF1F8F7E at the bottom right; the second bar (19 px) stands dark in its middle.
    EXPECT_LE (colourDistance (image.getPixelAt (14 + 4, 21 + 4), juce::Colour (0xFF4BD4BE)), 16);
    // The two corner probes lie 4 pixels inside the tile, where the gradient has already moved a
    // little, so their limit is 16 and not 2.
    EXPECT_LE (colourDistance (image.getPixelAt (14 + 34, 21 + 34), juce::Colour (0xFF1F8F7E)), 16);
    EXPECT_LE (colourDistance (image.getPixelAt (14 + 15, 21 + 19), Palette::window), 2);

    // The product name in bright text right of the mark.
    EXPECT_LE (colourDistance (brightestIn (image, { 64, 20, 90, 24 }), Palette::textBright), 24);
}

//==============================================================================
TEST (EditorLifecycle, CreatedAndDestroyedManyTimes)
{
    TempFolder folder;
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (writeWav (file, 44100.0, 1, 16, 22050,
                           [] (int, int i) { return 0.5f * std::sin ((float) i * 0.05f); }));

    CorvaneAudioProcessor processor;
    juce::String error;
    ASSERT_TRUE (processor.loadSampleIntoSlot (1, file, error)) << error;

    for (int i = 0; i < 100; ++i)
    {
        auto editor = std::make_unique<CorvaneEditor> (processor);

        for (int tick = 0; tick < 3; ++tick)
            editor->timerCallback();

        // Every tenth editor also sees the slot emptied and filled again between ticks, so it must
        // follow a sample that goes away while it is open.
        if (i % 10 == 0)
        {
            processor.clearSlot (1);
            editor->timerCallback();
            ASSERT_TRUE (processor.loadSampleIntoSlot (1, file, error)) << error;
            editor->timerCallback();
        }

        editor.reset();
    }

    EXPECT_EQ (processor.getEditorScale().version, 3);
}

//==============================================================================
// Needs a display: run under Xvfb with a 1920 x 1080 screen.
TEST (EditorGui, OpensToFitTheScreen)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        GTEST_SKIP() << "needs a display";

    CorvaneAudioProcessor processor;
    CorvaneEditor editor (processor);
    EXPECT_EQ (sizeOf (editor), editorSizeForScale (defaultUiScale()));

    if (display->totalArea.getWidth() == 1920 && display->totalArea.getHeight() == 1080 && display->scale == 1.0)
    {
        EXPECT_EQ (sizeOf (editor), juce::Rectangle<int> (1251, 980));
    }
}


// Needs a display: a menu drawn with the editor's look is open when the editor goes.
TEST (EditorGui, OpenMenuClosesWithTheEditor)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    // Windows that earlier tests in the same program left behind are not this test's concern.
    auto& desktop = juce::Desktop::getInstance();
    // Counts only visible windows, since a closed menu's window can stay on the desktop's list,
    // hidden, until its deletion message runs.
    const auto visibleWindows = [&]
    {
        int n = 0;
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            n += desktop.getComponent (i)->isVisible() ? 1 : 0;
        return n;
    };
    const int before = visibleWindows();

    CorvaneAudioProcessor processor;
    auto editor = std::make_unique<CorvaneEditor> (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);

    juce::PopupMenu menu;
    menu.addItem (1, "First");
    menu.addItem (2, "Second");
    // The menu borrows the editor's look and feel without owning it, so a menu left open would
    // outlive what it is drawn with.
    menu.setLookAndFeel (&editor->lookAndFeel);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&editor->loadButton));

    // The editor and the menu (where the system draws menus with shadow windows, those too).
    ASSERT_TRUE (dispatchUntil ([&] { return visibleWindows() >= before + 2; }));

    // The count is checked right after this without dispatching messages, so the menu has to be
    // hidden by the editor's destruction itself.
    editor.reset();

    // Nothing is left on screen that would still draw with the editor's look and feel.
    EXPECT_EQ (visibleWindows(), before);

    // Once the closed menu's window is gone, no menu is active.
    dispatchPendingMessages();
    // The call returns true if it found a menu to dismiss, so false means that none is left.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
}

TEST (EditorLifecycle, OpenedAndClosedWhileAudioRuns)
{
    TempFolder folder;
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (writeWav (file, 44100.0, 1, 16, 44100,
                           [] (int, int i) { return 0.5f * std::sin ((float) i * 0.0314f); }));

    CorvaneAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, 44100.0, 256);
    processor.prepareToPlay (44100.0, 256);
    juce::String error;
    ASSERT_TRUE (processor.loadSampleIntoSlot (0, file, error)) << error;

    // A sung A3 keeps the detector, the slots and the meters busy on the audio thread.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // Plays the part of the host's audio thread. It captures the processor, the flag and the
    // counter by reference, so it has to end before they go.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        double phase = 0.0;

        while (! stop.load())
        {
            // The buffer is refilled for each block because processBlock writes its output into
            // it. The phase carries over: a period is 44100 / 220 = 200.5 samples, which does not
            // divide 256, so restarting it with each block would break the tone.
            for (int i = 0; i < 256; ++i)
            {
                const float v = 0.4f * (float) std::sin (phase);
                phase += juce::MathConstants<double>::twoPi * 220.0 / 44100.0;
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }

            // Removes what the last block left behind, so that notes sent out are not fed back in
            // as input.
            midi.clear();
            processor.processBlock (buffer, midi);
            ++blocks;
        }
    });

    int notesSeen = 0;

    for (int i = 0; i < 20; ++i)
    {
        auto editor = std::make_unique<CorvaneEditor> (processor);

        for (int tick = 0; tick < 10; ++tick)
        {
            editor->timerCallback();
            // The detector may not have found the note yet at a given tick, so ticks that show one
            // are counted and only the total has to be above 0.
            notesSeen += editor->midiNoteText != "--" ? 1 : 0;
            juce::Thread::sleep (2);
        }

        // A loop drag cut short by closing the window.
        editor->setSlotLoopRegion (0, 0.1f, 0.9f, 0, false);
        editor->setSlotLoopRegion (0, 0.2f, 0.9f, 1, false);
        editor.reset();
    }

    stop = true;
    // A std::thread that is destroyed before it is joined ends the whole program. The code between
    // its start and this line therefore uses no ASSERT, which would return from the test early on
    // a failure.
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (notesSeen, 0);
}
