/*
 * Shows one sample slot as a card with a waveform, a loop region and its controls, and reports
 * what the user does through the owner's callbacks. The owner supplies the peaks with setSample
 * and the positions with setLoopDisplay; pointer input changes the same loopStart and loopEnd and
 * reports them with a phase. While a drag runs, dragMode keeps the owner's updates from
 * overwriting the dragged values. Layout comes first: resized sets waveArea, on which hit testing,
 * painting and the cached waveform path depend, and the path is rebuilt whenever the sample or the
 * layout changes.
 */
#include "editor/SampleSlotView.h"

#include "editor/FxModule.h"
#include "editor/Palette.h"
#include "editor/ValueTexts.h"
#include "processor/TempoSync.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The audio files a slot accepts, as the sample loader reads them.
    const char* const acceptedExtensions = "wav;aif;aiff;flac;ogg;mp3";

    // Layout sizes in pixels, used by resized.
    constexpr int sideMargin = 8;
    constexpr int topMargin = 6;
    constexpr int topRowHeight = 20;
    constexpr int slotNumberWidth = 20;
    constexpr int enableWidth = 44;
    constexpr int clearWidth = 46;
    constexpr int waveHeight = 66;
    constexpr int toggleRowHeight = 22;
    constexpr int chordWidth = 70;
    constexpr int loopWidth = 62;
    constexpr int toggleGap = 5;

    // The waveform's inner area sits this far inside the box; the file name uses the bottom
    // strip of the inner area under the bars.
    constexpr float waveInset = 8.0f;
    // Taken off the height available to the bars in rebuildWaveformPath, so they end above the
    // file name.
    constexpr float nameStrip = 10.0f;

    // Changes of the shown positions smaller than this are not worth a repaint.
    constexpr float displayThreshold = 0.0005f;

    const juce::Colour handleColour { 0xFFFFC14D };
    const juce::Colour errorColour { 0xFFFF7A5C };

    // Turns the extension list into file patterns: "wav;aif" becomes "*.wav;*.aif".
    juce::String chooserPatterns()
    {
        juce::StringArray patterns;
        for (const auto& ext : juce::StringArray::fromTokens (acceptedExtensions, ";", {}))
            patterns.add ("*." + ext);
        return patterns.joinIntoString (";");
    }

    bool isAcceptedPath (const juce::String& path)
    {
        // hasFileExtension takes the whole semicolon-separated list and ignores case, so
        // "Kick.WAV" is accepted.
        return juce::File (path).hasFileExtension (acceptedExtensions);
    }
}

SampleSlotView::SampleSlotView (int slot)
    : slotIndex (slot)
{
    for (auto* knob : { &levelKnob, &rootKnob, &attackKnob, &decayKnob, &sustainKnob, &releaseKnob })
        addAndMakeVisible (*knob);

    addAndMakeVisible (chordToggle);
    addAndMakeVisible (loopToggle);
    addAndMakeVisible (loopDivBox);
    addAndMakeVisible (clearButton);

    initSlotToggle (enableButton, "On");
    enableButton.setTooltip ("Mute or unmute this slot");
    addAndMakeVisible (enableButton);

    clearButton.getProperties().set ("style", "link");
    clearButton.setTooltip ("Remove the sample from this slot");

    chordToggle.setTooltip ("Play a scale chord (root, 3rd, 5th) instead of a single note");
    loopToggle.setTooltip ("Loop the selected region while the voice is held");
    loopDivBox.setTooltip ("Loop length: Free uses the dragged region, otherwise synced to the host tempo");

    // Item id n is choice n - 1 of the slot's division parameter; its binding selects one.
    loopDivBox.addItemList (loopDivisionChoices(), 1);

    clearButton.onClick = [this]
    {
        if (onClear)
            onClear (slotIndex);
    };
}

SampleSlotView::~SampleSlotView() = default;

//==============================================================================
void SampleSlotView::setSample (std::vector<float> newOverview, juce::String newFileName)
{
    // The path is built from overview, so the new peaks must be in place before the rebuild. An
    // earlier error message goes away, while the loop positions stay until setLoopDisplay changes
    // them.
    overview = std::move (newOverview);
    fileName = std::move (newFileName);
    errorText.clear();
    rebuildWaveformPath();
    repaint();
}

void SampleSlotView::clearSample()
{
    // An empty overview is what marks the slot as empty for painting and pointer handling. The
    // error text is left alone, so a message set before clearing stays visible.
    overview.clear();
    waveformPath.clear();
    fileName.clear();
    shownPlayPosition = -1.0f;
    repaint();
}

void SampleSlotView::setErrorText (const juce::String& text)
{
    errorText = text;
    repaint();
}

void SampleSlotView::setDimmed (bool shouldBeDimmed)
{
    if (shouldBeDimmed == dimmed)
        return;

    dimmed = shouldBeDimmed;
    const float alpha = dimmed ? 0.4f : 1.0f;

    // The enable button keeps its full strength because it is the control that unmutes the slot.
    // Alpha reaches only the child components; paint dims the number and the waveform itself,
    // hence the repaint.
    for (auto* child : getChildren())
        if (child != &enableButton)
            child->setAlpha (alpha);

    repaint();
}

void SampleSlotView::setLoopDisplay (float playPosition, float start, float end)
{
    // While the user drags, the dragged values stay on screen until the release.
    if (dragMode != LoopDragMode::none)
        return;

    // Keeps the region at least minLoopLength long by moving the end, never the start.
    end = std::max (end, start + minLoopLength);

    // The comparison is with the values on screen, which are not updated when a change is skipped,
    // so small steps add up. Two steps of 0.0003 give 0.0006, and the second one repaints.
    if (std::abs (playPosition - shownPlayPosition) <= displayThreshold
        && std::abs (start - loopStart) <= displayThreshold
        && std::abs (end - loopEnd) <= displayThreshold)
        return;

    shownPlayPosition = playPosition;
    loopStart = start;
    loopEnd = end;
    repaint (waveArea);
}

//==============================================================================
juce::Rectangle<float> SampleSlotView::getInnerWaveArea() const noexcept
{
    // Clamped to zero so that a box narrower or lower than 16 pixels gives an empty area instead
    // of a negative size.
    return { (float) waveArea.getX() + waveInset, (float) waveArea.getY() + waveInset,
             std::max (0.0f, (float) waveArea.getWidth() - 2.0f * waveInset),
             std::max (0.0f, (float) waveArea.getHeight() - 2.0f * waveInset) };
}

float SampleSlotView::xOfPosition (float position) const
{
    // Positions are fractions of the sample: 0 is the left edge of the inner area and 1 the right
    // edge.
    const auto inner = getInnerWaveArea();
    return inner.getX() + position * inner.getWidth();
}

float SampleSlotView::positionAtX (int x) const
{
    const auto inner = getInnerWaveArea();

    // Avoids a division by zero, or by a width too small to mean anything, before the card has
    // been laid out.
    if (inner.getWidth() <= 1.0f)
        return 0.0f;

    // The inverse of xOfPosition, limited to 0 ... 1. With an inner width of 184, a point 46
    // pixels from its left edge gives 0.25, and a pointer dragged out of the box stops at the
    // nearest end.
    return juce::jlimit (0.0f, 1.0f, ((float) x - inner.getX()) / inner.getWidth());
}

SampleSlotView::LoopDragMode SampleSlotView::hitTestLoop (float x) const
{
    // Only x is looked at; callers check first that the pointer is inside waveArea. Both handles
    // are tested before the region, so near an edge a press resizes the loop even from inside it.
    const float sx = xOfPosition (loopStart);
    const float ex = xOfPosition (loopEnd);
    const float ds = std::abs (x - sx);
    const float de = std::abs (x - ex);

    // Equally near both handles (a very short loop): the start handle wins.
    if (ds <= handleReach && ds <= de)
        return LoopDragMode::startHandle;

    if (de <= handleReach)
        return LoopDragMode::endHandle;

    if (sx < x && x < ex)
        return LoopDragMode::moveRegion;

    return LoopDragMode::none;
}

void SampleSlotView::notifyLoopChanged (int phase, bool resized)
{
    // A drag reports loopDragBegins once, loopDragMoves for each movement and loopDragEnds once,
    // with the current start and end each time.
    if (onLoopChanged)
        onLoopChanged (slotIndex, loopStart, loopEnd, phase, resized);
}

//==============================================================================
void SampleSlotView::mouseMove (const juce::MouseEvent& e)  { pointerMoved (e.getPosition()); }
void SampleSlotView::mouseDown (const juce::MouseEvent& e)  { pointerPressed (e.getPosition()); }
void SampleSlotView::mouseDrag (const juce::MouseEvent& e)  { pointerDragged (e.getPosition()); }
void SampleSlotView::mouseUp (const juce::MouseEvent& e)    { pointerReleased (e.getPosition()); }

void SampleSlotView::pointerMoved (juce::Point<int> position)
{
    const bool inBox = waveArea.contains (position);

    if (! overview.empty() && inBox)
    {
        juce::String tip;

        switch (hitTestLoop ((float) position.x))
        {
            case LoopDragMode::startHandle:
            case LoopDragMode::endHandle:
                setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
                tip = "Drag to resize the loop";
                break;

            case LoopDragMode::moveRegion:
                setMouseCursor (juce::MouseCursor::DraggingHandCursor);
                tip = "Drag to move the loop and keep its length";
                break;

            case LoopDragMode::none:
                setMouseCursor (juce::MouseCursor::PointingHandCursor);
                break;
        }

        // Outside the loop the tip is empty, which removes an earlier one. Comparing first avoids
        // setting the same text on every mouse move.
        if (getTooltip() != tip)
            setTooltip (tip);

        return;
    }

    // An empty box invites a click that opens the chooser.
    setMouseCursor (inBox ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);

    if (getTooltip().isNotEmpty())
        setTooltip ({});
}

void SampleSlotView::pointerPressed (juce::Point<int> position)
{
    movedDuringDrag = false;

    // On an empty slot no drag starts, so the release is treated as a click and can open the
    // chooser.
    if (! isEnabled() || overview.empty() || ! waveArea.contains (position))
        return;

    dragMode = hitTestLoop ((float) position.x);

    if (dragMode == LoopDragMode::moveRegion)
    {
        // The length is taken once at the press, so rounding during a long drag cannot slowly
        // change it.
        moveLength = std::max (loopEnd - loopStart, minLoopLength);
        // Remembers where inside the region it was grabbed, so the loop does not jump to put its
        // start under the pointer.
        grabOffset = positionAtX (position.x) - loopStart;
    }

    // A press inside the box but off the loop reports nothing, as it may turn out to be a click
    // for the chooser.
    if (dragMode != LoopDragMode::none)
        notifyLoopChanged (loopDragBegins, false);
}

void SampleSlotView::pointerDragged (juce::Point<int> position)
{
    if (dragMode == LoopDragMode::none)
        return;

    movedDuringDrag = true;
    const float p = positionAtX (position.x);
    bool resized = false;

    const auto moveEnd = [this, p]
    {
        // The end follows the pointer up to 1 but never comes closer to the start than
        // minLoopLength; a pointer left of that limit leaves the end on it.
        loopEnd = loopStart + minLoopLength > p ? loopStart + minLoopLength : std::min (1.0f, p);
    };

    // Index 0 is the free choice, so anything above it is a synced division. Only this case
    // reports resized as true; moving the region or its start leaves the division alone.
    if (loopDivBox.getSelectedItemIndex() > 0 && dragMode == LoopDragMode::endHandle)
    {
        // A synced division fixes the length; dragging the end asks the owner to free it.
        moveEnd();
        resized = true;
    }
    else
    {
        switch (dragMode)
        {
            case LoopDragMode::moveRegion:
            {
                // Limited to 1 so that 1 - length below cannot become negative.
                const float length = juce::jlimit (minLoopLength, 1.0f, moveLength);
                const float s = p - grabOffset;
                // With a loop of 0.2 to 0.5 grabbed at 0.3, grabOffset is 0.1 and the length 0.3.
                // A pointer at 0.6 gives 0.5 to 0.8; at 0.9 the start stops at 0.7 and the end at
                // 1. The region stops at the edges instead of shrinking.
                loopStart = s < 0.0f ? 0.0f : std::min (1.0f - length, s);
                loopEnd = loopStart + length;
                break;
            }

            case LoopDragMode::startHandle:
                // The lower limit needs no test here, since positionAtX already returns at least
                // 0.
                loopStart = std::min (loopEnd - minLoopLength, p);
                break;

            case LoopDragMode::endHandle:
                moveEnd();
                break;

            case LoopDragMode::none:
                break;
        }
    }

    notifyLoopChanged (loopDragMoves, resized);
    repaint (waveArea);
}

void SampleSlotView::pointerReleased (juce::Point<int> position)
{
    if (dragMode != LoopDragMode::none)
    {
        // Reported while dragMode is still set, so a setLoopDisplay call made from the callback is
        // still ignored and cannot change the final values.
        notifyLoopChanged (loopDragEnds, false);
        dragMode = LoopDragMode::none;
        // Returning here keeps the end of a loop drag from also counting as a click.
        return;
    }

    if (isEnabled() && ! movedDuringDrag && waveArea.contains (position))
        openSampleChooser();
}

//==============================================================================
std::unique_ptr<juce::FileChooser> SampleSlotView::makeSampleChooser() const
{
    return std::make_unique<juce::FileChooser> ("Load samples", juce::File(), chooserPatterns(), true);
}

void SampleSlotView::openSampleChooser()
{
    // Kept in a member because the chooser must outlive this call; destroying it would close the
    // dialog. Opening another one replaces the previous chooser.
    activeChooser = makeSampleChooser();

    const auto chooserFlags = juce::FileBrowserComponent::openMode
                            | juce::FileBrowserComponent::canSelectFiles
                            | juce::FileBrowserComponent::canSelectMultipleItems;

    // The chooser can finish after the card is gone (the editor closed meanwhile).
    juce::Component::SafePointer<SampleSlotView> safeThis (this);

    activeChooser->launchAsync (chooserFlags, [safeThis] (const juce::FileChooser& chooser)
    {
        // The pointer is tested first, as the callback member can only be read while the card
        // exists.
        if (safeThis == nullptr || ! safeThis->onFilesDropped)
            return;

        // Cancelled: an empty list, which loads nothing.
        safeThis->onFilesDropped (safeThis->slotIndex, chooser.getResults());
    });
}

//==============================================================================
bool SampleSlotView::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One accepted file is enough to take the drag; filesDropped leaves out the others.
    return std::any_of (files.begin(), files.end(), isAcceptedPath);
}

void SampleSlotView::fileDragEnter (const juce::StringArray&, int, int)
{
    dropHighlight = true;
    repaint();
}

void SampleSlotView::fileDragExit (const juce::StringArray&)
{
    dropHighlight = false;
    repaint();
}

void SampleSlotView::filesDropped (const juce::StringArray& files, int, int)
{
    // Cleared here as well, because fileDragExit does not follow a drop.
    dropHighlight = false;

    juce::Array<juce::File> accepted;
    for (const auto& path : files)
        if (isAcceptedPath (path))
            accepted.add (juce::File (path));

    // Dropping "a.wav", "b.txt" and "c.mp3" passes on the first and the last in that order; a drop
    // with no accepted file calls nothing.
    if (onFilesDropped && ! accepted.isEmpty())
        onFilesDropped (slotIndex, accepted);

    repaint();
}

//==============================================================================
void SampleSlotView::resized()
{
    // Each removeFrom call cuts its strip off the remaining area, so the order of these steps is
    // the layout from top to bottom.
    auto area = getLocalBounds().reduced (sideMargin, topMargin);
    const int w = area.getWidth();

    auto topRow = area.removeFromTop (topRowHeight);
    // Left free for the slot number, which paint draws directly.
    topRow.removeFromLeft (slotNumberWidth);
    enableButton.setBounds (topRow.removeFromLeft (enableWidth));
    clearButton.setBounds (topRow.removeFromRight (clearWidth));

    area.removeFromTop (4);
    waveArea = area.removeFromTop (waveHeight);
    area.removeFromTop (6);

    auto toggleRow = area.removeFromTop (toggleRowHeight);
    chordToggle.setBounds (toggleRow.removeFromLeft (chordWidth));
    toggleRow.removeFromLeft (toggleGap);
    loopToggle.setBounds (toggleRow.removeFromLeft (loopWidth));
    toggleRow.removeFromLeft (toggleGap);
    // The division box gets whatever width the two toggles leave.
    loopDivBox.setBounds (toggleRow);

    area.removeFromTop (4);

    const int rowHeight = area.getHeight() / 2;
    const int knobWidth = w / 3;
    // Centres the three columns when the width does not divide evenly: 200 pixels give knobs of 66
    // and an offset of 1.
    const int offset = (w - 3 * knobWidth) / 2;

    auto placeRow = [&] (juce::Rectangle<int> row, std::initializer_list<LabeledKnob*> knobs)
    {
        int x = row.getX() + offset;
        for (auto* knob : knobs)
        {
            knob->setBounds (x, row.getY(), knobWidth, rowHeight);
            x += knobWidth;
        }
    };

    placeRow (area.removeFromTop (rowHeight), { &levelKnob, &rootKnob, &attackKnob });
    placeRow (area, { &decayKnob, &sustainKnob, &releaseKnob });

    // The path holds absolute coordinates inside waveArea, so it has to follow every layout
    // change.
    rebuildWaveformPath();
}

void SampleSlotView::rebuildWaveformPath()
{
    waveformPath.clear();

    if (overview.empty() || waveArea.getWidth() <= 0 || waveArea.getHeight() <= 0)
        return;

    const auto inner = getInnerWaveArea();
    // The 16 is waveInset on both sides. A box 66 high leaves 50, less the name strip 40, so half
    // is 20 and the bars are centred 20 pixels below the inner top.
    const int innerW = std::max (0, waveArea.getWidth() - 16);
    const float half = (float) std::max (0, std::max (0, waveArea.getHeight() - 16) - (int) nameStrip) / 2.0f;
    const float centre = inner.getY() + half;

    // About one bar for every two pixels: an inner width of 184 gives 92 bars with a step of 2 and
    // a width of 1.3. A fractional step lets the bars fill odd widths too.
    const int bars = std::max (1, innerW / 2);
    const float step = (float) innerW / (float) bars;
    const float barWidth = std::max (1.0f, step - 0.7f);
    const auto n = (int) overview.size();

    for (int i = 0; i < bars; ++i)
    {
        // The 64-bit product cannot overflow on long overviews. With 1000 peaks and 92 bars, bar 0
        // covers peaks 0 to 9 and bar 1 covers 10 to 20, so no peak is skipped.
        const int first = (int) ((juce::int64) i * n / bars);
        // With fewer peaks than bars a range could be empty; at least one peak is taken, so
        // neighbouring bars repeat it.
        const int last = std::max (first + 1, (int) ((juce::int64) (i + 1) * n / bars));

        // Peaks are 0 ... 1; anything else (a broken overview) must not draw outside the box.
        float peak = 0.0f;
        // Starting from 0 ignores negative values, and a NaN fails the comparison. Values above 1
        // are cut when the amplitude is worked out.
        for (int k = first; k < std::min (last, n); ++k)
            if (overview[(size_t) k] > peak)
                peak = overview[(size_t) k];

        const float amplitude = std::max (std::min (peak, 1.0f) * half, 0.75f);
        waveformPath.addRoundedRectangle (inner.getX() + (float) i * step, centre - amplitude,
                                          barWidth, 2.0f * amplitude, 0.5f);
    }
}

//==============================================================================
void SampleSlotView::paint (juce::Graphics& g)
{
    // Moved in by half a pixel so that the one-pixel outline falls on whole pixels and is not
    // clipped at the edge.
    const auto card = getLocalBounds().toFloat().reduced (0.5f);

    g.setGradientFill (juce::ColourGradient (Palette::surface.withAlpha (0.6f), 0.0f, card.getY(),
                                             Palette::surface.withAlpha (0.25f), 0.0f, card.getBottom(), false));
    g.fillRoundedRectangle (card, 7.0f);

    if (dropHighlight)
    {
        g.setColour (Palette::accent);
        g.drawRoundedRectangle (card, 7.0f, 1.5f);
    }
    else
    {
        g.setColour (Palette::outline);
        g.drawRoundedRectangle (card, 7.0f, 1.0f);
    }

    g.setColour (Palette::accent.withAlpha (dimmed ? 0.3f : 0.9f));
    g.setFont (uiFont (12.0f, juce::Font::bold));
    g.drawText (juce::String (slotIndex + 1), juce::Rectangle<int> (10, 6, 16, 20),
                juce::Justification::centredLeft, true);

    const auto box = waveArea.toFloat();
    g.setColour (Palette::well);
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (Palette::black.withAlpha (0.4f));
    g.drawRoundedRectangle (box.getX() + 0.5f, box.getY() + 0.5f, std::max (0.0f, box.getWidth() - 1.0f),
                            std::max (0.0f, box.getHeight() - 1.0f), 5.0f, 1.0f);

    const float bw = box.getWidth();
    const float bh = box.getHeight();

    if (overview.empty())
    {
        g.setColour (Palette::textMuted);
        g.setFont (uiFont (12.0f, juce::Font::bold));
        // Ends at 54 % of the box height and is aligned to the bottom, while the second line
        // starts at 58 %, so the two stay together around the middle at any height.
        g.drawText ("Drop audio here", juce::Rectangle<float> (box.getX(), box.getY(), bw, std::max (0.0f, bh - 0.46f * bh)),
                    juce::Justification::centredBottom, true);

        g.setColour (Palette::textDim);
        g.setFont (uiFont (11.0f, juce::Font::plain));
        g.drawText ("or click to browse",
                    juce::Rectangle<float> (box.getX(), box.getY() + 0.58f * bh, bw, std::max (0.0f, bh - 0.58f * bh)),
                    juce::Justification::centredTop, true);
    }
    else
    {
        const auto inner = getInnerWaveArea();
        const float sx = xOfPosition (loopStart);
        const float ex = xOfPosition (loopEnd);

        g.setColour (Palette::accent.withAlpha (0.13f));
        // At least one pixel wide, so a very short loop still shows. It is drawn before the
        // waveform, which stays readable on top of it.
        g.fillRect (sx, inner.getY(), std::max (1.0f, ex - sx), inner.getHeight());

        g.setColour (Palette::accent.withAlpha (dimmed ? 0.28f : 0.85f));
        g.fillPath (waveformPath);

        drawLoopHandle (g, sx);
        drawLoopHandle (g, ex);

        // A negative position means that nothing is playing; clearSample sets -1.
        if (shownPlayPosition >= 0.0f)
        {
            const float x = inner.getX() + std::min (1.0f, shownPlayPosition) * inner.getWidth();
            g.setColour (Palette::textBright.withAlpha (0.9f));
            g.fillRect (x - 0.75f, inner.getY(), 1.5f, inner.getHeight());
        }

        // In a box 66 high the name takes pixels 50 to 63, just below the bars, which end at 48.
        const float nameHeight = std::min (13.0f, std::max (0.0f, bh - 6.0f));
        g.setColour (Palette::textBright.withAlpha (0.9f));
        g.setFont (uiFont (10.5f, juce::Font::bold));
        g.drawText (fileName,
                    juce::Rectangle<float> (box.getX() + 8.0f, box.getBottom() - 3.0f - nameHeight,
                                            std::max (0.0f, bw - 16.0f), nameHeight),
                    juce::Justification::centredLeft, true);
    }

    // Drawn last, over an empty or a loaded box alike, and shown until setSample or an empty
    // setErrorText removes it.
    if (errorText.isNotEmpty())
    {
        g.setColour (errorColour);
        g.setFont (uiFont (10.5f, juce::Font::bold));
        g.drawText (errorText, juce::Rectangle<float> (box.getX(), box.getY(), bw, 18.0f),
                    juce::Justification::centred, true);
    }
}

void SampleSlotView::drawLoopHandle (juce::Graphics& g, float x) const
{
    const auto inner = getInnerWaveArea();

    g.setColour (handleColour);
    g.fillRect (x - 1.0f, inner.getY(), 2.0f, inner.getHeight());

    juce::Path marker;
    // A marker 10 pixels wide and 7 high, hanging from the top edge with its tip on the handle's
    // line.
    marker.addTriangle (x - 5.0f, inner.getY(), x + 5.0f, inner.getY(), x, inner.getY() + 7.0f);
    g.fillPath (marker);
}
