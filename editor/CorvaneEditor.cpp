/*
 * Builds the plug-in's editor window and keeps its controls in step with the processor. The
 * controls sit in one content component laid out once in design units, and resizing the window
 * only changes the scale transform on it. Attachments bind most controls to parameters, while a
 * message-thread timer polls the processor's atomics for meters, pitch, playheads, slot versions
 * and the MIDI note. Construction order matters: combo items come before bindings, bindings before
 * value texts, and the stored scale is read before the first resize overwrites it. Loop regions
 * have no attachment and are written by hand inside host change gestures.
 */
#include "editor/CorvaneEditor.h"

#include "editor/Palette.h"
#include "editor/Platform.h"
#include "editor/PresetFiles.h"
#include "editor/ValueTexts.h"
#include "engine/Scales.h"
#include "processor/ParameterIds.h"
#include "processor/TempoSync.h"

#include <algorithm>
#include <cmath>

namespace
{
    using IntRect = juce::Rectangle<int>;

    // Strips cut off a working rectangle; a strip never takes more than there is, and a
    // request below zero takes nothing.
    IntRect takeTop (IntRect& r, int n)    { return r.removeFromTop (juce::jlimit (0, r.getHeight(), n)); }
    // The rectangle passed in shrinks in place, so a run of these calls is itself the layout:
    // swapping two of them swaps the areas they return.
    IntRect takeLeft (IntRect& r, int n)   { return r.removeFromLeft (juce::jlimit (0, r.getWidth(), n)); }
    IntRect takeRight (IntRect& r, int n)  { return r.removeFromRight (juce::jlimit (0, r.getWidth(), n)); }

    // A rectangle of exactly w x h centred in r (halves truncated toward zero).
    IntRect centred (int w, int h, IntRect r)
    {
        // A box larger than r is not shrunk but hangs over on both sides: 330 wide in a 300 wide
        // rectangle starts at (300 - 330) / 2 = -15 from its left edge.
        return { r.getX() + (r.getWidth() - w) / 2, r.getY() + (r.getHeight() - h) / 2, w, h };
    }

    // r less n pixels on every side, never below zero in size.
    IntRect insetBy (IntRect r, int n)
    {
        // The corner moves by n even when nothing is left: a rectangle 20 wide inset by 14 starts
        // 14 further right with width max (0, 20 - 28) = 0.
        return { r.getX() + n, r.getY() + n, std::max (0, r.getWidth() - 2 * n), std::max (0, r.getHeight() - 2 * n) };
    }

    // Knobs side by side, each w wide and as high as the row, the group centred in across.
    void placeRow (std::initializer_list<LabeledKnob*> knobs, int w, IntRect row, IntRect across)
    {
        // Only the x position and width of across are used. Three knobs of 82 in a width of 330
        // start at (330 - 246) / 2 = 42.
        int x = across.getX() + (across.getWidth() - (int) knobs.size() * w) / 2;

        for (auto* knob : knobs)
        {
            knob->setBounds (x, row.getY(), w, row.getHeight());
            x += w;
        }
    }

    // The kerning is a proportion of the font height, so 0.1 at height 10 adds about one unit
    // between letters.
    juce::Font headerFont (float height, float kerning)
    {
        auto font = uiFont (height, juce::Font::bold);
        font.setExtraKerningFactor (kerning);
        return font;
    }
}

//==============================================================================
double fitUiScale (int desktopWidth, int desktopHeight, double displayScale)
{
    // Desktop sizes are in physical pixels, so they are divided by the display scale, which counts
    // as at least 1. A margin of 100 pixels in height and 32 in width is kept free. With 1920 x
    // 1080 at a display scale of 1.5 the editor may take (1080 - 100) / 1.5 = 653 by (1920 - 32) /
    // 1.5 = 1258 units, and the tighter side decides.
    const double s = std::max (1.0, displayScale);
    const double fit = std::min ((desktopHeight - 100.0) / (s * CorvaneEditor::designHeight),
                                 (desktopWidth - 32.0) / (s * CorvaneEditor::designWidth));
    return juce::jlimit (CorvaneEditor::minScale, CorvaneEditor::maxScale, fit);
}

double fitUiScale (const DesktopSize& desktop)
{
    return fitUiScale (desktop.width, desktop.height, desktop.displayScale);
}

double largestUiScale (const DesktopSize& desktop)
{
    // Unlike fitUiScale, this keeps no margin: 1920 x 1080 at a display scale of 1.5 offers the
    // full 1280 x 720 units. The result is therefore never below what fitUiScale gives for the
    // same desktop.
    const double s = std::max (1.0, desktop.displayScale);
    const double whole = std::min (desktop.height / (s * CorvaneEditor::designHeight),
                                   desktop.width / (s * CorvaneEditor::designWidth));

    // A desktop too small for the smallest size still gets that.
    if (! (whole >= CorvaneEditor::minScale))
        return CorvaneEditor::minScale;

    return std::min (whole, CorvaneEditor::maxScale);
}

// Picks the scale the window opens at. A stored scale counts only if it was saved under the
// current scale version and is not below the minimum; otherwise the window is fitted afresh. Both
// caps lie between minScale and maxScale, so the result does too. A stored scale is only ever
// lowered here, never raised.
double openingUiScale (double storedScale, int storedVersion, const DesktopSize& desktop, bool inOwnWindow)
{
    // In its own window the editor is held to the size with margins; inside a host it may fill the
    // whole desktop.
    if (storedVersion >= CorvaneEditor::scaleVersion && storedScale >= CorvaneEditor::minScale)
        return std::min (storedScale, inOwnWindow ? fitUiScale (desktop) : largestUiScale (desktop));

    return fitUiScale (desktop);
}

DesktopSize currentDesktop()
{
    // Fields that the platform or the display list cannot supply keep the defaults of DesktopSize.
    DesktopSize desktop;

    if (const auto size = Platform::desktopPixelSize())
    {
        desktop.width = size->getWidth();
        desktop.height = size->getHeight();
    }

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        desktop.displayScale = display->scale;

    return desktop;
}

double defaultUiScale()
{
    return fitUiScale (currentDesktop());
}

juce::Rectangle<int> editorSizeForScale (double scale)
{
    // Each side is rounded on its own, so the aspect ratio can be off by a fraction of a pixel.
    return { juce::roundToInt (CorvaneEditor::designWidth * scale), juce::roundToInt (CorvaneEditor::designHeight * scale) };
}

void drawMidiChip (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& label,
                   const juce::String& noteText, juce::Colour dotColour, bool active)
{
    // The half-pixel offset puts the one-pixel outline on pixel centres, which keeps it sharp, and
    // the size is one less so that the outline stays inside the bounds.
    const juce::Rectangle<float> r ((float) bounds.getX() + 0.5f, (float) bounds.getY() + 0.5f,
                                    (float) std::max (0, bounds.getWidth() - 1), (float) std::max (0, bounds.getHeight() - 1));
    const float corner = r.getHeight() * 0.5f;

    g.setColour (Palette::panel);
    g.fillRoundedRectangle (r, corner);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (r, corner, 1.0f);

    // Twelve units are kept free at each rounded end. A chip 128 wide gives 127 - 24 = 103 here,
    // and after the dot and its gap 103 - 7 - 8 = 88 remain for the texts.
    auto inner = juce::Rectangle<float> (r.getX() + 12.0f, r.getY(), std::max (0.0f, r.getWidth() - 24.0f), r.getHeight());

    const float dotCell = std::min (7.0f, inner.getWidth());
    g.setColour (dotColour);
    // In a cell of the full 7 units the x offset is zero; in a narrower one the dot keeps its size
    // and is centred over the cell.
    g.fillEllipse (inner.getX() + (dotCell - 7.0f) * 0.5f, inner.getY() + (inner.getHeight() - 7.0f) * 0.5f, 7.0f, 7.0f);
    inner.removeFromLeft (dotCell);
    inner.removeFromLeft (std::min (8.0f, inner.getWidth()));

    g.setColour (Palette::textMuted);
    g.setFont (headerFont (10.0f, 0.1f));
    g.drawText (label, inner, juce::Justification::centredLeft, true);

    // Without a note text the chip shows just the dot and the label.
    if (noteText.isEmpty())
        return;

    g.setColour (active ? Palette::textBright : Palette::textDim);
    g.setFont (uiFont (13.0f, juce::Font::bold));
    // Label and note share one rectangle, the label set against its left edge and the note against
    // its right.
    g.drawText (noteText, inner, juce::Justification::centredRight, true);
}

//==============================================================================
CorvaneEditor::Content::Content (CorvaneEditor& owner) : editor (owner) {}
CorvaneEditor::Content::~Content() = default;

// The header is drawn by this component rather than the editor, so its coordinates are design
// units and the scale transform applies to it as it does to the controls.
void CorvaneEditor::Content::paint (juce::Graphics& g)
{
    editor.paintHeader (g);
}

// Runs when the content's own size changes, as in the editor's constructor. Scaling the window
// alters only the transform, so it does not lay the controls out again.
void CorvaneEditor::Content::resized()
{
    editor.layoutContent();
}

//==============================================================================
CorvaneEditor::CorvaneEditor (CorvaneAudioProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit),
      processor (processorToEdit),
      content (*this),
      tooltipWindow (&content)
{
    addAndMakeVisible (content);

    for (auto* panel : { &pitchPanel, &monitorPanel, &samplesPanel, &effectsPanel, &halfTimePanel, &outputPanel })
        content.addAndMakeVisible (*panel);

    content.addAndMakeVisible (modeSwitch);

    for (auto* button : { &saveButton, &loadButton })
    {
        button->getProperties().set ("style", "outlined");
        button->setColour (juce::TextButton::textColourOffId, Palette::textBright);
        content.addAndMakeVisible (*button);
    }

    saveButton.setTooltip ("Save the current settings as a preset");
    saveButton.onClick = [this] { savePreset(); };
    loadButton.setTooltip ("Load a factory or user preset");
    loadButton.onClick = [this] { showPresetMenu(); };

    for (juce::Component* c : { (juce::Component*) &keyCombo, (juce::Component*) &scaleCombo, (juce::Component*) &engineCombo,
                                (juce::Component*) &retuneKnob, (juce::Component*) &humanizeKnob, (juce::Component*) &slideKnob,
                                (juce::Component*) &blendKnob, (juce::Component*) &octaveKnob, (juce::Component*) &fineKnob,
                                (juce::Component*) &gateKnob })
        pitchPanel.addAndMakeVisible (c);

    monitorPanel.addAndMakeVisible (pitchDisplay);

    // Placeholder values, replaced when refreshSlotView records the real versions further down.
    seenSlotVersion.fill (-1);

    for (int slot = 0; slot < numSampleSlots; ++slot)
    {
        auto* view = slotViews.add (new SampleSlotView (slot));
        samplesPanel.addAndMakeVisible (view);

        view->onFilesDropped = [this] (int s, const juce::Array<juce::File>& files) { loadFilesIntoSlots (s, files); };
        // Clears the slot in the processor and redraws its card at once instead of waiting for the
        // next timer tick.
        view->onClear = [this] (int s)
        {
            if (s < 0 || s >= slotViews.size())
                return;

            processor.clearSlot (s);
            refreshSlotView (s);
        };
        // The card reports a drag in phases, and setSlotLoopRegion turns them into parameter
        // changes that the host can record as one gesture.
        view->onLoopChanged = [this] (int s, float start, float end, int phase, bool resizedRegion)
        {
            setSlotLoopRegion (s, start, end, phase, resizedRegion);
        };
    }

    for (auto* module : { &driveModule, &filterModule, &eqModule, &delayModule, &reverbModule })
        effectsPanel.addAndMakeVisible (module);

    for (juce::Component* c : { (juce::Component*) &htEnabledToggle, (juce::Component*) &htSyncToggle,
                                (juce::Component*) &htSpeedCombo, (juce::Component*) &htModeCombo,
                                (juce::Component*) &htLoopKnob, (juce::Component*) &htMixKnob })
        halfTimePanel.addAndMakeVisible (c);

    for (int n = 1; n <= numSampleSlots; ++n)
    {
        // Labels count from 1 while the array and the parameters count from 0.
        initSlotToggle (htSlotToggles[(size_t) n - 1], juce::String (n));
        halfTimePanel.addAndMakeVisible (htSlotToggles[(size_t) n - 1]);
    }

    outputPanel.addAndMakeVisible (gainKnob);
    outputPanel.addAndMakeVisible (levelMeter);

    // Needs the slot cards created above, since it binds their knobs and buttons too.
    setUpControls();

    setLookAndFeel (&lookAndFeel);
    showKnobTexts();

    // The change handlers are installed after the bindings, so the values the bindings set at
    // creation did not reach them. The two calls that follow bring the mode and the key box up to
    // date by hand.
    connectModeAndScale();
    applyModeToUi();
    updateKeyEnablement();

    // Shows samples the processor already holds, so a reopened editor has its cards filled before
    // the first tick.
    for (int slot = 0; slot < slotViews.size(); ++slot)
        refreshSlotView (slot);

    // Giving the content its size triggers layoutContent, which places every panel and control.
    // The slot cards and panels must exist by now.
    content.setBounds (0, 0, designWidth, designHeight);

    // The stored scale is read before anything here resizes the editor: every resize
    // stores its own scale. A scale kept on a larger screen is brought down to what this
    // one shows whole, so the resize corner is always within reach.
    const auto stored = processor.getEditorScale();
    const bool inOwnWindow = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    const double scale = openingUiScale (stored.scale, stored.version, currentDesktop(), inOwnWindow);

    // The size limits are the two extreme scales in window pixels, and the fixed ratio below lets
    // resized derive the scale from the width alone.
    const auto smallest = editorSizeForScale (minScale);
    const auto largest = editorSizeForScale (maxScale);
    setResizable (true, true);
    setResizeLimits (smallest.getWidth(), smallest.getHeight(), largest.getWidth(), largest.getHeight());
    getConstrainer()->setFixedAspectRatio ((double) designWidth / (double) designHeight);

    // Read again rather than reusing the earlier copy, so that a scale stored by a resize in
    // between is kept and only the version changes.
    auto version = processor.getEditorScale();
    version.version = scaleVersion;
    processor.setEditorScale (version);

    // This resize runs resized, which sets the transform and stores the opening scale under the
    // version written just above.
    const auto size = editorSizeForScale (scale);
    setSize (size.getWidth(), size.getHeight());

    startTimer (timerIntervalMs);
}

CorvaneEditor::~CorvaneEditor()
{
    // A loop drag cut short by closing the window must not leave the host's gestures open.
    endLoopGesture();
    stopTimer();

    // An open menu still draws with this editor's look and feel.
    juce::PopupMenu::dismissAllActiveMenus();
    // A look and feel must not be destroyed while components still refer to it. The children
    // inherit it from the editor, so clearing it here releases them as well.
    setLookAndFeel (nullptr);
}

//==============================================================================
void CorvaneEditor::paint (juce::Graphics& g)
{
    // The content paints its own background over this one. The fill shows only where rounding may
    // leave a thin edge uncovered.
    g.fillAll (Palette::window);
}

void CorvaneEditor::resized()
{
    // Width alone decides, as the constrainer fixes the aspect ratio: a window twice the design
    // width gives a scale of 2.
    const float scale = (float) getWidth() / (float) designWidth;

    // A window without width has no scale to show or keep.
    if (! (scale > 0.0f))
        return;

    content.setTransform (juce::AffineTransform::scale (scale));

    // Read, change one field and write back, so that the stored version survives.
    auto stored = processor.getEditorScale();
    stored.scale = (double) scale;
    processor.setEditorScale (stored);
}

//==============================================================================
void CorvaneEditor::layoutContent()
{
    // paintHeader repeats this margin of 14 and the header height of 52 as plain numbers, so a
    // change here must be made there too.
    auto area = insetBy (content.getLocalBounds(), 14);

    // Header: mode switch in the middle, Save / Load and the MIDI OUT chip at the right.
    auto header = takeTop (area, 52);
    // Centred before the right-hand strips are cut off; done later, the switch would sit left of
    // the window's middle.
    modeSwitch.setBounds (centred (330, 38, header));
    // The chip is painted, not a component, so its bounds are kept for paintHeader and for the
    // repaint in timerCallback.
    midiChipBounds = centred (128, 32, takeRight (header, 128));
    takeRight (header, 10);
    // Two buttons of 60 in a group of 126 leave a gap of 6 between them.
    auto group = centred (126, 30, takeRight (header, 126));
    saveButton.setBounds (takeLeft (group, 60));
    loadButton.setBounds (takeRight (group, 60));

    // Panels.
    takeTop (area, 12);
    auto top = takeTop (area, 232);
    pitchPanel.setBounds (takeLeft (top, 352));
    takeLeft (top, 10);
    outputPanel.setBounds (takeRight (top, 170));
    takeRight (top, 10);
    // The monitor takes the width left between the two fixed side panels, so it is the one that
    // grows with the design width.
    monitorPanel.setBounds (top);

    takeTop (area, 10);
    samplesPanel.setBounds (takeTop (area, 312));
    takeTop (area, 10);
    // The right-hand panel is cut first, and the effects get the rest.
    halfTimePanel.setBounds (takeRight (area, 206));
    takeRight (area, 10);
    effectsPanel.setBounds (area);

    // Pitch panel: the three choices, then four knobs over three.
    {
        auto b = pitchPanel.getContentBounds();
        auto row = takeTop (b, 44);
        keyCombo.setBounds (takeLeft (row, 70));
        takeLeft (row, 8);
        engineCombo.setBounds (takeRight (row, 100));
        takeRight (row, 8);
        scaleCombo.setBounds (row);

        takeTop (b, 6);
        // Both values come from the height and width left after the choice row, before the first
        // knob row is cut off.
        const int rowHeight = b.getHeight() / 2;
        const int kw = b.getWidth() / 4;
        // The last argument is read while takeTop shrinks the same rectangle, in an order the
        // language leaves open. It does no harm, because placeRow uses only its x position and
        // width, which takeTop leaves alone.
        placeRow ({ &retuneKnob, &humanizeKnob, &slideKnob, &blendKnob }, kw, takeTop (b, rowHeight), b);

        // An odd height leaves one pixel more here: of 101, the first row takes 50 and 51 remain,
        // in which a row of 50 is centred. The three knobs keep the quarter width of the row
        // above, so all seven are the same size.
        const int secondHeight = std::min (rowHeight, b.getHeight());
        const IntRect second (b.getX(), b.getY() + (b.getHeight() - secondHeight) / 2, b.getWidth(), secondHeight);
        placeRow ({ &octaveKnob, &fineKnob, &gateKnob }, kw, second, b);
    }

    pitchDisplay.setBounds (monitorPanel.getContentBounds());

    // Samples panel: the slot cards side by side.
    {
        auto b = samplesPanel.getContentBounds();
        const int n = slotViews.size();
        // Shares the width left after the gaps of 10. Four cards in 1000 get (1000 - 30) / 4 = 242
        // each, and the 2 pixels lost in the division stay free at the right. No cards means no
        // division by zero.
        const int vw = n > 0 ? std::max (0, (b.getWidth() - 10 * (n - 1)) / n) : 0;

        for (auto* view : slotViews)
        {
            view->setBounds (takeLeft (b, vw));
            takeLeft (b, 10);
        }
    }

    // Effects panel: two narrow cards, then three wide ones.
    {
        auto b = effectsPanel.getContentBounds();
        // The 32 are the four gaps of 8 between five cards. A width of 832 gives narrow cards of
        // 800 * 16 / 100 = 128 and wide ones of (832 - 256 - 32) / 3 = 181.
        const int narrow = std::max (0, (b.getWidth() - 32) * 16 / 100);
        const int wide = std::max (0, (b.getWidth() - 2 * narrow - 32) / 3);

        for (auto [module, width] : { std::pair<FxModule*, int> { &driveModule, narrow }, { &filterModule, narrow },
                                      { &eqModule, wide }, { &delayModule, wide }, { &reverbModule, wide } })
        {
            module->setBounds (takeLeft (b, width));
            takeLeft (b, 8);
        }
    }

    // Half Time panel: on/off and BPM in the title strip, routing, two choices, two knobs.
    {
        // The title strip is filled from the right, so the on/off toggle is outermost and the BPM
        // toggle sits 4 units to its left.
        auto strip = halfTimePanel.getHeaderBounds();
        htEnabledToggle.setBounds (centred (30, 18, takeRight (strip, 32)));
        takeRight (strip, 4);
        htSyncToggle.setBounds (centred (50, 18, takeRight (strip, 52)));

        auto b = halfTimePanel.getContentBounds();
        auto row = takeTop (b, 18);
        const int cw = b.getWidth() / 4;

        for (auto& toggle : htSlotToggles)
        {
            const auto cell = takeLeft (row, cw);
            // One pixel off each side leaves a gap of 2 between neighbouring toggles.
            toggle.setBounds (cell.getX() + 1, cell.getY(), std::max (0, cell.getWidth() - 2), cell.getHeight());
        }

        takeTop (b, 8);
        row = takeTop (b, 44);
        htSpeedCombo.setBounds (takeLeft (row, (b.getWidth() - 8) / 2));
        takeLeft (row, 8);
        // The second box takes the rest of the row, including the odd pixel if the width does not
        // halve evenly.
        htModeCombo.setBounds (row);

        takeTop (b, 6);
        // The height is halved before the cut, so b then holds the other half for the mix knob.
        const auto first = takeTop (b, b.getHeight() / 2);
        // Knobs grow no higher than 100 and are centred in their half beyond that.
        const int loopHeight = std::min (first.getHeight(), 100);
        htLoopKnob.setBounds (first.getX(), first.getY() + (first.getHeight() - loopHeight) / 2, first.getWidth(), loopHeight);
        const int mixHeight = std::min (b.getHeight(), 100);
        htMixKnob.setBounds (b.getX(), b.getY() + (b.getHeight() - mixHeight) / 2, b.getWidth(), mixHeight);
    }

    // Output panel: meter, then the gain knob.
    {
        auto b = outputPanel.getContentBounds();
        levelMeter.setBounds (takeLeft (b, 46));
        takeLeft (b, 8);
        const int gainHeight = std::min (b.getHeight(), 110);
        gainKnob.setBounds (b.getX(), b.getY() + (b.getHeight() - gainHeight) / 2, b.getWidth(), gainHeight);
    }
}

//==============================================================================
void CorvaneEditor::paintHeader (juce::Graphics& g)
{
    // Draws in the fixed design size of the content, with the background first because it covers
    // the full area.
    const int width = content.getWidth();
    const int height = content.getHeight();
    const float w = (float) width, h = (float) height;

    // The gradient runs straight down and reaches the window colour at 60% of the height; below
    // that the colour stays flat.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF13161Bu), w * 0.5f, 0.0f,
                                             Palette::window, w * 0.5f, h * 0.6f, false));
    g.fillAll();

    const IntRect area (14, 14, std::max (0, width - 28), std::max (0, height - 28));
    const int hh = std::min (52, area.getHeight());
    const int lw = std::min (38, area.getWidth());
    // At full size the tile's corner is at x = 14 and y = 14 + (52 - 38) / 2 = 21.
    const int lx = 14 + (lw - 38) / 2;
    const int ly = 14 + (hh - 38) / 2;
    const float fx = (float) lx, fy = (float) ly;

    // The mark: a teal tile with four dark bars on a soft halo.
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 46));
    // The halo reaches 3 units beyond the tile on each side, 38 + 6 = 44, at an opacity of 46 /
    // 255, about 18%.
    g.fillRoundedRectangle (fx - 3.0f, fy - 3.0f, 44.0f, 44.0f, 11.0f);

    g.setGradientFill (juce::ColourGradient (Palette::accent.brighter (0.1f), fx, fy,
                                             juce::Colour (0xFF1F8F7Eu), fx + 38.0f, fy + 38.0f, false));
    g.fillRoundedRectangle (fx, fy, 38.0f, 38.0f, 9.0f);

    g.setColour (Palette::window);
    // The bars are centred on the tile's middle line at 19. With a width of 3 and a step of 6 they
    // span 8.5 to 29.5, leaving 8.5 free on both sides.
    const float barHeights[] = { 10.0f, 19.0f, 13.0f, 7.0f };

    for (int i = 0; i < 4; ++i)
        g.fillRoundedRectangle (fx + 8.5f + 6.0f * (float) i, fy + 19.0f - barHeights[i] * 0.5f, 3.0f, barHeights[i], 1.5f);

    // Product and maker names.
    int rest = area.getWidth() - lw;
    // Gap and text each take at most what is left, so in a narrow area the widths fall to zero
    // instead of turning negative.
    const int gap = std::min (12, rest);
    rest -= gap;
    const int cw = std::min (220, rest);
    const int tx = 14 + lw + gap;
    // The first name gets 58% of the header: 52 * 0.58 = 30.16. The second starts one unit lower
    // and has 20.84 left.
    const float th = std::min ((float) hh, (float) hh * 0.58f);

    g.setColour (Palette::textBright);
    g.setFont (headerFont (21.0f, 0.02f));
    g.drawText ("Corvane", juce::Rectangle<float> ((float) tx, 14.0f, (float) cw, th), juce::Justification::bottomLeft, true);

    g.setColour (Palette::textMuted);
    g.setFont (headerFont (10.5f, 0.22f));
    g.drawText ("BELLMOOR", juce::Rectangle<float> ((float) tx, 14.0f + th + 1.0f, (float) cw, std::max (0.0f, (float) hh - th - 1.0f)),
                juce::Justification::topLeft, true);

    // The text doubles as the idle flag, so this must match the string timerCallback sets when no
    // note sounds.
    const bool active = midiNoteText != "--";
    drawMidiChip (g, midiChipBounds, "MIDI OUT", midiNoteText, active ? Palette::accent : Palette::textDim, active);
}

//==============================================================================
void CorvaneEditor::setUpControls()
{
    // Items first: a combo binding shows the parameter's choice by item index.
    modeBox.addItemList ({ "Sample Trigger", "Vocal Tune" }, 1);
    // Ids start at 1 because a combo box uses 0 for no selection. The order of each list must
    // follow the choices of its parameter, as only the position links the two.
    keyCombo.box.addItemList (noteNames, 1);
    scaleCombo.box.addItemList (scaleNames(), 1);
    engineCombo.box.addItemList ({ "Natural", "Classic" }, 1);
    engineCombo.box.setTooltip ("Natural: formant-preserving, about 29 ms latency (compensated by the host).\n"
                                "Classic: zero latency, the classic hard-tune character.");
    htSpeedCombo.box.addItemList ({ "100%", "75%", "50%", "25%" }, 1);
    htModeCombo.box.addItemList ({ "Smooth", "Stutter" }, 1);

    retuneKnob.slider.setTooltip ("How fast notes are pulled to the scale. 0 ms is the hard-tune effect");
    humanizeKnob.slider.setTooltip ("Relax the correction on sustained notes so vibrato stays natural");
    gateKnob.slider.setTooltip ("Ignore input quieter than this level");

    // Effect cards.
    auto* driveType = driveModule.addCombo();
    auto* driveAmount = driveModule.addKnob ("Drive");
    auto* driveTone = driveModule.addKnob ("Tone");
    auto* driveMix = driveModule.addKnob ("Mix");

    auto* filterType = filterModule.addCombo();
    auto* filterSlope = filterModule.addCombo();
    auto* filterCutoff = filterModule.addKnob ("Cutoff");
    auto* filterReso = filterModule.addKnob ("Reso");

    auto* eqLow = eqModule.addKnob ("Low");
    auto* eqMid = eqModule.addKnob ("Mid");
    auto* eqHigh = eqModule.addKnob ("High");
    auto* eqLowGain = eqModule.addKnob ("Low dB");
    auto* eqMidGain = eqModule.addKnob ("Mid dB");
    auto* eqHighGain = eqModule.addKnob ("High dB");

    auto* delayType = delayModule.addCombo();
    // Kept in a member, unlike the other card knobs, because refreshSyncedTimeTexts has to update
    // its text when the tempo sync toggle changes.
    delayTimeKnob = delayModule.addKnob ("Time");
    delayModule.enableSyncToggle();
    auto* delayFeedback = delayModule.addKnob ("Feedback");
    auto* delayMix = delayModule.addKnob ("Mix");
    auto* delayTone = delayModule.addKnob ("Tone");
    auto* delayClear = delayModule.addKnob ("Clear");

    auto* reverbType = reverbModule.addCombo();
    auto* reverbSize = reverbModule.addKnob ("Size");
    auto* reverbDecay = reverbModule.addKnob ("Decay");
    auto* reverbPre = reverbModule.addKnob ("Pre-Delay");
    auto* reverbTone = reverbModule.addKnob ("Tone");
    auto* reverbWidth = reverbModule.addKnob ("Width");
    auto* reverbMix = reverbModule.addKnob ("Mix");

    driveType->addItemList ({ "Tape", "Tube", "Soft Clip", "Hard Clip", "Wavefold", "Bitcrush" }, 1);
    filterType->addItemList ({ "Low Pass", "High Pass", "Band Pass", "Notch" }, 1);
    filterSlope->addItemList ({ "12 dB", "24 dB" }, 1);
    delayType->addItemList ({ "Digital", "Ping-Pong", "Tape", "Lo-Fi" }, 1);
    reverbType->addItemList ({ "Room", "Plate", "Hall", "Ambient" }, 1);

    delayClear->slider.setTooltip ("Keep the echoes off your voice. At 100% the repeats stay silent while you sing and only play in the gaps");
    reverbPre->slider.setTooltip ("Gap before the reverb starts; keeps vocals upfront");

    // Bindings.
    attachCombo (modeBox, "processingMode");
    attachCombo (keyCombo.box, "key");
    attachCombo (scaleCombo.box, "scale");
    attachCombo (engineCombo.box, "tuneEngine");
    attachSlider (retuneKnob, "retuneSpeed");
    attachSlider (humanizeKnob, "humanize");
    attachSlider (slideKnob, "pitchSlide");
    // The same parameter serves both modes; applyModeToUi only changes the knob's caption and
    // tooltip.
    attachSlider (blendKnob, "mix");
    attachSlider (octaveKnob, "octaveShift");
    attachSlider (fineKnob, "fineTune");
    attachSlider (gateKnob, "gateThreshold");

    for (int slot = 0; slot < slotViews.size(); ++slot)
    {
        // The loop start and end have no binding here: timerCallback reads them for display and
        // setSlotLoopRegion writes them.
        auto& view = *slotViews[slot];
        attachSlider (view.rootKnob, slotParamID (slot, "root"));
        attachSlider (view.attackKnob, slotParamID (slot, "attack"));
        attachSlider (view.decayKnob, slotParamID (slot, "decay"));
        attachSlider (view.sustainKnob, slotParamID (slot, "sustain"));
        attachSlider (view.releaseKnob, slotParamID (slot, "release"));
        attachSlider (view.levelKnob, slotParamID (slot, "level"));
        attachButton (view.enableButton, slotParamID (slot, "enabled"));
        attachButton (view.chordToggle, slotParamID (slot, "chord"));
        attachButton (view.loopToggle, slotParamID (slot, "loop"));
        attachCombo (view.loopDivBox, slotParamID (slot, "loopDiv"));
    }

    attachButton (driveModule.enableToggle, "fxDriveOn");
    attachCombo (*driveType, "fxDriveType");
    attachSlider (*driveAmount, "fxDriveAmt");
    attachSlider (*driveTone, "fxDriveTone");
    attachSlider (*driveMix, "fxDriveMix");

    attachButton (filterModule.enableToggle, "fxFilterOn");
    attachCombo (*filterType, "fxFilterType");
    attachCombo (*filterSlope, "fxFilterSlope");
    attachSlider (*filterCutoff, "fxFilterCut");
    attachSlider (*filterReso, "fxFilterRes");

    attachButton (eqModule.enableToggle, "fxEqOn");
    attachSlider (*eqLow, "fxEqLowFreq");
    attachSlider (*eqLowGain, "fxEqLowGain");
    attachSlider (*eqMid, "fxEqMidFreq");
    attachSlider (*eqMidGain, "fxEqMidGain");
    attachSlider (*eqHigh, "fxEqHighFreq");
    attachSlider (*eqHighGain, "fxEqHighGain");

    attachButton (delayModule.enableToggle, "fxDelayOn");
    attachCombo (*delayType, "fxDelayType");
    attachButton (delayModule.syncToggle, "fxDelaySync");
    attachSlider (*delayTimeKnob, "fxDelayTime");
    attachSlider (*delayFeedback, "fxDelayFb");
    attachSlider (*delayMix, "fxDelayMix");
    attachSlider (*delayTone, "fxDelayTone");
    // The knob labelled "Clear" drives the parameter whose id ends in "Duck".
    attachSlider (*delayClear, "fxDelayDuck");

    attachButton (reverbModule.enableToggle, "fxReverbOn");
    attachCombo (*reverbType, "fxReverbType");
    attachSlider (*reverbSize, "fxReverbSize");
    attachSlider (*reverbDecay, "fxReverbDecay");
    attachSlider (*reverbPre, "fxReverbPre");
    attachSlider (*reverbTone, "fxReverbTone");
    attachSlider (*reverbWidth, "fxReverbWidth");
    attachSlider (*reverbMix, "fxReverbMix");

    attachButton (htEnabledToggle, "htEnabled");
    attachButton (htSyncToggle, "htLoopSync");

    const std::pair<FxModule*, const char*> routedCards[] = { { &driveModule, "fxDrive" }, { &filterModule, "fxFilter" },
                                                              { &eqModule, "fxEq" }, { &delayModule, "fxDelay" },
                                                              { &reverbModule, "fxReverb" } };

    // Each card has one routing button per sample slot, and the parameter id is built from the
    // card's prefix and the slot index.
    for (const auto& [card, prefix] : routedCards)
        for (int i = 0; i < numSampleSlots; ++i)
            attachButton (card->routeButtons[(size_t) i], routingParamID (prefix, i));

    for (int i = 0; i < numSampleSlots; ++i)
        attachButton (htSlotToggles[(size_t) i], routingParamID ("ht", i));

    attachCombo (htSpeedCombo.box, "htSpeed");
    attachCombo (htModeCombo.box, "htMode");
    attachSlider (htLoopKnob, "htLoop");
    attachSlider (htMixKnob, "htMix");
    attachSlider (gainKnob, "outputGain");

    // Value texts, after the bindings, which install the parameters' own.
    const auto texts = [] (std::initializer_list<LabeledKnob*> knobs, KnobTextFunction toText, KnobValueFunction fromText)
    {
        for (auto* knob : knobs)
            setKnobTexts (knob->slider, toText, fromText);
    };

    texts ({ &retuneKnob }, millisecondsText (false), millisecondsFromText());
    texts ({ &slideKnob, reverbPre }, millisecondsText (true), millisecondsFromText());
    texts ({ &humanizeKnob, &blendKnob, &htMixKnob, driveAmount, driveMix, delayFeedback, delayMix, delayClear,
             reverbSize, reverbDecay, reverbWidth, reverbMix },
           percentText(), percentFromText());
    texts ({ filterReso }, percentOfRangeText (0.1, 1.2), percentOfRangeFromText (0.1, 1.2));
    texts ({ &octaveKnob }, signedUnitText (" oct"), signedUnitFromText (" oct"));
    texts ({ &fineKnob }, signedUnitText (" ct"), signedUnitFromText (" ct"));
    texts ({ &gateKnob }, decibelText (0, false), decibelFromText());
    texts ({ &gainKnob, eqLowGain, eqMidGain, eqHighGain }, decibelText (1, true), decibelFromText());
    texts ({ driveTone, delayTone, reverbTone }, toneText(), toneFromText());
    texts ({ filterCutoff, eqLow, eqMid, eqHigh }, frequencyText(), frequencyFromText());

    for (auto* view : slotViews)
    {
        texts ({ &view->levelKnob, &view->sustainKnob }, percentText(), percentFromText());
        texts ({ &view->rootKnob }, noteNameText(), noteNameFromText());
        texts ({ &view->attackKnob, &view->decayKnob, &view->releaseKnob }, envelopeTimeText(), envelopeTimeFromText());
    }

    // The two tempo-synced times read their "BPM" toggle each time they are shown.
    const auto syncedTexts = [] (LabeledKnob& knob, juce::Button& syncToggle)
    {
        // The text functions outlive this call, so they capture pointers by value.
        auto* toggle = &syncToggle;
        auto* slider = &knob.slider;
        setKnobTexts (knob.slider,
                      [toggle] (double ms) { return formatSyncedTime (ms, toggle->getToggleState()); },
                      [toggle, slider, read = millisecondsFromText()] (const juce::String& text) -> std::optional<double>
                      {
                          // The text shown reads back as the value it shows, so confirming
                          // a division name leaves the time as it is.
                          const auto trimmed = text.trim();
                          if (trimmed == formatSyncedTime (slider->getValue(), toggle->getToggleState()))
                              return slider->getValue();

                          // A typed division name becomes a time at 500 ms per beat, the length of
                          // a beat at 120 BPM, so a division of half a beat gives 250 ms. The
                          // host's tempo is not read here, and names are accepted whether or not
                          // sync is on.
                          for (int d = 0; d < numTempoDivisions; ++d)
                              if (trimmed.equalsIgnoreCase (tempoDivisionName (d)))
                                  return (double) divisionBeats (d, 4.0) * 500.0;

                          // Anything else is read as a time in milliseconds.
                          return read (text);
                      });
    };

    syncedTexts (*delayTimeKnob, delayModule.syncToggle);
    syncedTexts (htLoopKnob, htSyncToggle);

}

void CorvaneEditor::showKnobTexts()
{
    // Every knob shows its text function's text now; the two synced ones through their
    // own refresh.
    std::function<void (juce::Component&)> show = [&] (juce::Component& parent)
    {
        // Walks the whole component tree, since knobs sit at different depths in panels, cards and
        // slot views. It stops at a knob and does not look inside it. A std::function is used
        // because the lambda calls itself.
        for (auto* child : parent.getChildren())
        {
            if (auto* knob = dynamic_cast<LabeledKnob*> (child))
            {
                if (knob != delayTimeKnob && knob != &htLoopKnob)
                    knob->slider.updateText();
            }
            else
            {
                show (*child);
            }
        }
    };

    show (content);
    refreshSyncedTimeTexts();
}

void CorvaneEditor::connectModeAndScale()
{
    // The switch is what the user clicks, while modeBox holds the parameter binding. A click
    // selects the box item, the binding passes it to the parameter, and the box's onChange runs
    // applyModeToUi. A mode change from the host reaches the box through the binding and takes the
    // same path from there.
    modeSwitch.onModeChange = [this] (int index)
    {
        // The switch reports an index but the box selects by id, so the index is converted first.
        modeBox.setSelectedId (modeBox.getItemId (index), juce::sendNotificationSync);
    };
    modeBox.onChange = [this] { applyModeToUi(); };
    scaleCombo.box.onChange = [this] { updateKeyEnablement(); };
}

void CorvaneEditor::attachSlider (LabeledKnob& knob, const juce::String& parameterID)
{
    sliderAttachments.add (new juce::AudioProcessorValueTreeState::SliderAttachment (processor.parameters, parameterID, knob.slider));

    if (auto* parameter = processor.parameters.getParameter (parameterID))
    {
        // The parameter gives its default on the 0 to 1 scale, and the slider needs it in its own
        // units. A double click, or a click with Alt held, then returns the knob to it.
        const auto defaultValue = parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue()));
        knob.slider.setDoubleClickReturnValue (true, (double) defaultValue, juce::ModifierKeys::altModifier);
    }
}

void CorvaneEditor::attachCombo (juce::ComboBox& box, const juce::String& parameterID)
{
    // The attachment finds the item by multiplying the normalised value by the item count less
    // one: with six items, 0.4 gives index 2. A list that is empty or of the wrong length at this
    // point would show the wrong item.
    comboAttachments.add (new juce::AudioProcessorValueTreeState::ComboBoxAttachment (processor.parameters, parameterID, box));
}

void CorvaneEditor::attachButton (juce::Button& button, const juce::String& parameterID)
{
    buttonAttachments.add (new juce::AudioProcessorValueTreeState::ButtonAttachment (processor.parameters, parameterID, button));
}

//==============================================================================
void CorvaneEditor::timerCallback()
{
    // Pitch display.
    const int scale = std::max (0, scaleCombo.box.getSelectedItemIndex());
    // The key may be -1 when nothing is selected, whereas the scale is held at 0 or above.
    const int key = keyCombo.box.getSelectedItemIndex();
    // These are four separate atomic loads, so the values need not stem from the same moment.
    const float frequency = processor.detectedFrequency.load();
    const float confidence = processor.detectionConfidence.load();
    const float produced = processor.outputNote.load();
    const float detected = processor.detectedNote.load();
    pitchDisplay.pushFrame (detected, produced, confidence, frequency, key, scale);

    // Meters: the largest peaks since the last tick, taken so none is lost or counted twice.
    const float outPeak = processor.outputPeak.exchange (0.0f);
    const float inPeak = processor.inputPeak.exchange (0.0f);
    levelMeter.setLevels (inPeak, outPeak);

    const int mode = modeBox.getSelectedItemIndex();
    const bool vocal = mode == vocalTune;

    // Slot cards.
    const auto& bank = processor.getSampleBank();

    // Bounded by both counts, since the loop indexes the cards as well as the processor's per-slot
    // arrays.
    for (int i = 0; i < slotViews.size() && i < numSampleSlots; ++i)
    {
        auto& view = *slotViews[i];

        // Catches samples loaded or cleared other than through this editor's own handlers, which
        // refresh the card themselves.
        if (processor.slotVersion[(size_t) i].load() != seenSlotVersion[(size_t) i])
            refreshSlotView (i);

        view.setDimmed (! view.enableButton.getToggleState());

        // During a drag the card shows its own region, which the processor's values would pull
        // back. In vocal mode the slots are not used, so their loop display is left as it is.
        if (! vocal && ! view.isDraggingLoop())
        {
            const auto& slot = bank.slots[(size_t) i];
            float start = slot.loopStartPos.load();
            float end = slot.loopEndPos.load();

            // Index 0 means no division, and -1 that nothing is selected; in both cases the region
            // comes straight from the parameters. With a division chosen, the positions held by
            // the slot are shown instead. A missing parameter also falls back to those.
            if (view.loopDivBox.getSelectedItemIndex() <= 0)
            {
                if (const auto* value = processor.slotParamValues[(size_t) i][slotLoopStart])
                    start = value->load();

                if (const auto* value = processor.slotParamValues[(size_t) i][slotLoopEnd])
                    end = value->load();
            }

            view.setLoopDisplay (slot.playheadPos.load(), start, end);
        }
    }

    // Runs after setDimmed above, because it sets the final opacity of the division boxes, which
    // dimming a card also changes.
    refreshSyncedTimeTexts();

    for (auto* card : { &driveModule, &filterModule, &eqModule, &delayModule, &reverbModule })
        card->updateEnabledLook();

    // Half Time looks, every tick: a mode change alone must reach the routing toggles too.
    const float htAlpha = htEnabledToggle.getToggleState() ? 1.0f : 0.45f;

    for (juce::Component* c : { (juce::Component*) &htSyncToggle, (juce::Component*) &htSpeedCombo,
                                (juce::Component*) &htModeCombo, (juce::Component*) &htLoopKnob, (juce::Component*) &htMixKnob })
        c->setAlpha (htAlpha);

    // In vocal mode the routing has no effect, so the toggles fade to 0.3 whether Half Time is on
    // or off.
    for (auto& toggle : htSlotToggles)
        toggle.setAlpha (vocal ? 0.3f : htAlpha);

    // MIDI OUT chip.
    const int note = processor.midiOutNote.load();
    const auto text = note < 0 ? juce::String ("--") : formatNoteName (note);

    // Only a changed text causes a repaint, limited to the chip plus 2 units for its soft edges.
    // It goes to the content, which is what paints the chip.
    if (text != midiNoteText)
    {
        midiNoteText = text;
        content.repaint (midiChipBounds.expanded (2).getIntersection (content.getLocalBounds()));
    }
}

void CorvaneEditor::refreshSlotView (int slot)
{
    if (slot < 0 || slot >= slotViews.size() || slot >= numSampleSlots)
        return;

    // The version is taken first: a load finishing meanwhile bumps it again and shows next tick.
    seenSlotVersion[(size_t) slot] = processor.slotVersion[(size_t) slot].load();

    const auto& bank = processor.getSampleBank();
    // An empty file name is what marks an empty slot.
    auto name = bank.fileName (slot);
    auto& view = *slotViews[slot];

    if (name.isEmpty())
        view.clearSample();
    else
        view.setSample (bank.overview (slot), std::move (name));
}

// Spreads the files over consecutive slots, starting at the one they were dropped on. With four
// cards, three files dropped on index 2 fill 2 and 3, and the third is ignored. A file that fails
// to load shows its error on its own card and does not stop the ones after it.
void CorvaneEditor::loadFilesIntoSlots (int firstSlot, const juce::Array<juce::File>& files)
{
    for (int k = 0; k < files.size(); ++k)
    {
        const int slot = firstSlot + k;

        if (slot < 0)
            continue;

        if (slot >= slotViews.size())
            break;

        // Declared inside the loop, so an error from one file cannot appear on the next card.
        juce::String error;

        if (processor.loadSampleIntoSlot (slot, files[k], error))
            refreshSlotView (slot);
        else
            slotViews[slot]->setErrorText (error);
    }
}

// Handles one step of a loop drag. The first phase only opens the host gestures and writes no
// value, later phases write the region, and the last one writes it and then closes the gestures.
void CorvaneEditor::setSlotLoopRegion (int slot, float start, float end, int phase, bool resizedRegion)
{
    if (slot < 0 || slot >= slotViews.size())
        return;

    // Start and end are both required, while the division may be absent and is then skipped.
    auto* startParam = processor.parameters.getParameter (slotParamID (slot, "loopStart"));
    auto* endParam = processor.parameters.getParameter (slotParamID (slot, "loopEnd"));
    auto* divParam = processor.parameters.getParameter (slotParamID (slot, "loopDiv"));

    if (startParam == nullptr || endParam == nullptr)
        return;

    if (phase == SampleSlotView::loopDragBegins)
    {
        // A drag that never reported its end is closed before the next one opens.
        endLoopGesture();
        // Both gestures are opened even if only the start moves later. The slot is remembered so
        // that endLoopGesture closes the same two parameters.
        startParam->beginChangeGesture();
        endParam->beginChangeGesture();
        loopGestureActive = true;
        loopGestureSlot = slot;
        return;
    }

    bool writeEnd = false;

    if (resizedRegion)
    {
        // A region sized by hand no longer matches a tempo division, so the division goes back to
        // its first choice, which is index 0. The end can then be written freely.
        if (divParam != nullptr)
            divParam->setValueNotifyingHost (0.0f);

        writeEnd = true;
    }
    else
    {
        // When the whole region is moved, a chosen division still sets its length, so only the
        // start is written. Without one the end has to move along.
        writeEnd = slotViews[slot]->loopDivBox.getSelectedItemIndex() <= 0;
    }

    // The host takes normalised values, so the position is converted through the parameter's own
    // range.
    startParam->setValueNotifyingHost (startParam->convertTo0to1 (start));

    if (writeEnd)
        endParam->setValueNotifyingHost (endParam->convertTo0to1 (end));

    // Closed after the last values are written, so that they still belong to the gesture.
    if (phase == SampleSlotView::loopDragEnds)
        endLoopGesture();
}

void CorvaneEditor::endLoopGesture()
{
    // Makes repeated calls harmless: the destructor, a new drag and the end of a drag can all call
    // this, and only the first call after an opening closes anything.
    if (! loopGestureActive)
        return;

    loopGestureActive = false;

    if (loopGestureSlot < 0)
        return;

    auto* startParam = processor.parameters.getParameter (slotParamID (loopGestureSlot, "loopStart"));
    auto* endParam = processor.parameters.getParameter (slotParamID (loopGestureSlot, "loopEnd"));
    // Cleared before the host is told, so the state is already closed if a notification leads back
    // into this class.
    loopGestureSlot = -1;

    if (startParam != nullptr)
        startParam->endChangeGesture();

    if (endParam != nullptr)
        endParam->endChangeGesture();
}

void CorvaneEditor::applyModeToUi()
{
    // No selection counts as the first mode.
    const int mode = std::max (0, modeBox.getSelectedItemIndex());
    const bool vocal = mode == vocalTune;

    modeSwitch.setMode (mode);

    // Disabling the panel disables the cards in it as well, since a component counts as enabled
    // only if its parents are.
    samplesPanel.setEnabled (! vocal);
    samplesPanel.setNotice (vocal ? "Sample slots are not used in Vocal Tune mode" : "");

    slideKnob.setEnabled (! vocal);
    slideKnob.setAlpha (vocal ? 0.4f : 1.0f);

    // These two work the opposite way to the slide knob: usable in vocal mode, faded in the other.
    for (juce::Component* c : { (juce::Component*) &engineCombo, (juce::Component*) &humanizeKnob })
    {
        c->setEnabled (vocal);
        c->setAlpha (vocal ? 1.0f : 0.4f);
    }

    // The parameter behind this knob stays the same; its meaning depends on the mode.
    blendKnob.setCaption (vocal ? "Amount" : "Blend");
    blendKnob.slider.setTooltip (vocal ? "How strongly notes are pulled to the scale"
                                       : "Balance between the dry input and the samples");

    for (auto* card : { &driveModule, &filterModule, &eqModule, &delayModule, &reverbModule })
        card->setRoutingEnabled (! vocal);

    // Only the enabled state is set here. The opacity of these toggles also depends on the Half
    // Time switch, so timerCallback sets it.
    for (auto& toggle : htSlotToggles)
        toggle.setEnabled (! vocal);
}

void CorvaneEditor::updateKeyEnablement()
{
    // Refers to a position in the list from scaleNames, so reordering that list means changing
    // this number. A chromatic scale holds all twelve notes in every key, which makes the key
    // choice pointless.
    const bool chromatic = scaleCombo.box.getSelectedItemIndex() == 2;
    keyCombo.setEnabled (! chromatic);
    keyCombo.setAlpha (chromatic ? 0.4f : 1.0f);
}

void CorvaneEditor::refreshSyncedTimeTexts()
{
    // The pointer is set in setUpControls, whereas the Half Time knob is a member and needs no
    // check.
    if (delayTimeKnob != nullptr)
        updateKnobText (*delayTimeKnob, lastDelayTimeText);

    updateKnobText (htLoopKnob, lastHtLoopText);

    // The division box is faint while its loop is off, and fainter still on a switched-off
    // slot, which fades every child but its "On" button.
    for (auto* view : slotViews)
    {
        // The two factors multiply: a loop that is off on a dimmed card gives 0.4 * 0.4 = 0.16.
        const float loopAlpha = view->loopToggle.getToggleState() ? 1.0f : 0.4f;
        view->loopDivBox.setAlpha (loopAlpha * (view->isDimmed() ? 0.4f : 1.0f));
    }
}

void CorvaneEditor::updateKnobText (LabeledKnob& knob, juce::String& lastText)
{
    // Compares texts rather than values, because flipping the sync toggle changes what is shown
    // while the value stays the same. It runs on every tick, so the slider is touched only when
    // there is something new to show.
    const auto text = knob.slider.getTextFromValue (knob.slider.getValue());

    if (text != lastText)
    {
        lastText = text;
        knob.slider.updateText();
    }
}

// Called after a preset has been loaded, so that the mode, key box, slot cards and synced times
// are right at once rather than at the next tick.
void CorvaneEditor::refreshAll()
{
    applyModeToUi();
    updateKeyEnablement();

    for (int slot = 0; slot < slotViews.size(); ++slot)
        refreshSlotView (slot);

    refreshSyncedTimeTexts();
}

juce::String CorvaneEditor::formatSyncedTime (double ms, bool synced)
{
    // Without sync the time is rounded to whole milliseconds: 250.4 shows as "250 ms".
    if (! synced)
        return juce::String (juce::roundToInt (ms)) + " ms";

    // The limit keeps the index inside the list of division names whatever the search returns.
    const int division = juce::jlimit (0, numTempoDivisions - 1, nearestDelayDivision ((float) ms));
    return tempoDivisionName (division);
}

//==============================================================================
void CorvaneEditor::savePreset()
{
    openSaveChooser (presetSaveStartFile (presetFolder()));
}

void CorvaneEditor::openSaveChooser (const juce::File& initialFile)
{
    // Held in a member because launchAsync returns at once, and the chooser has to live until its
    // callback has run.
    activeChooser = makePresetSaveChooser (initialFile);
    activeChooser->launchAsync (presetSaveChooserFlags, [safe = juce::Component::SafePointer<CorvaneEditor> (this)] (const juce::FileChooser& chooser)
    {
        // The editor may have been closed while the dialog was open; the safe pointer is null
        // then.
        if (safe == nullptr)
            return;

        // A cancelled dialog gives an empty file, which is passed on like any other result.
        const auto outcome = writePresetFile (chooser.getResult(), safe->processor);

        // The name was corrected to one that exists: offer it again, so the chooser warns
        // about it. The new chooser replaces this one, which is still finishing this call.
        if (outcome.result == PresetSaveResult::confirmName)
        {
            juce::MessageManager::callAsync ([safe, file = outcome.file]
            {
                // Checked again, since the editor can close between the callback and this later
                // message.
                if (safe != nullptr)
                    safe->openSaveChooser (file);
            });
        }
    });
}

void CorvaneEditor::showPresetMenu()
{
    showPresetMenuAt (loadButton, [safe = juce::Component::SafePointer<CorvaneEditor> (this)] (int result, const juce::Array<juce::File>& userFiles)
    {
        // The menu also answers later, so the same check for a closed editor applies.
        if (safe != nullptr)
            safe->handlePresetMenuResult (result, userFiles);
    });
}

void CorvaneEditor::handlePresetMenuResult (int result, const juce::Array<juce::File>& userFiles)
{
    const auto choice = presetMenuChoice (result, userFiles.size());

    if (choice.action == PresetMenuAction::browse)
    {
        // Replaces any chooser still held from an earlier save or load.
        activeChooser = makePresetChooser (presetFolder());
        activeChooser->launchAsync (presetLoadChooserFlags, [safe = juce::Component::SafePointer<CorvaneEditor> (this)] (const juce::FileChooser& chooser)
        {
            // The interface is refreshed only if a preset was in fact loaded, so a cancelled or
            // failed load leaves it untouched.
            if (safe != nullptr && loadPresetFile (safe->processor, chooser.getResult()))
                safe->refreshAll();
        });
        // Browsing finishes in its own callback, so it must not go on to the direct choices below.
        return;
    }

    if (performPresetMenuChoice (choice, processor, userFiles))
        refreshAll();
}
