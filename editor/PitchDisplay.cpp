/*
 * Keeps two ring buffers of notes, one detected and one produced, and draws them as curves over
 * note lanes beside a column of readouts. pushFrame cleans and stores a frame, moves the vertical
 * centre of the plot towards the current note and asks for a repaint; paint then works from that
 * stored state alone. Lanes and curves share noteToY and the same centre, which keeps them
 * aligned. The static helpers hold the note arithmetic and use no member state.
 */
#include "editor/PitchDisplay.h"

#include "editor/Palette.h"
#include "editor/ValueTexts.h"
#include "engine/Scales.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    const juce::Colour offPitchAmber { 0xFFFFC14D };
    const juce::Colour barTrack      { 0xFF2A3039 };

    constexpr float semitonesEachSide = 7.0f;
    constexpr float laneLabelWidth = 34.0f;
    constexpr float curveBreakSemitones = 2.0f;

    // A value the detector could not have meant counts as nothing detected.
    float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }

    // Stacks a caption of up to 14 pixels on a track of up to 5. A centred bar fills from the
    // centre mark to the value, any other from the left edge; both centre and value are fractions
    // of the track width.
    void drawSmallBar (juce::Graphics& g, const juce::String& caption, juce::Rectangle<float> r,
                       float centre, float value, bool centred, juce::Colour colour)
    {
        auto captionArea = r.removeFromTop (std::min (r.getHeight(), 14.0f));
        g.setColour (Palette::textDim);
        g.setFont (uiFont (9.5f, juce::Font::bold).withExtraKerningFactor (0.1f));
        g.drawText (caption, captionArea, juce::Justification::centredLeft, true);

        const auto track = r.removeFromTop (std::min (r.getHeight(), 5.0f));
        g.setColour (barTrack);
        g.fillRoundedRectangle (track, 2.5f);

        // Keeps the fill inside the track when the value lies outside 0..1.
        const auto v = juce::jlimit (0.0f, 1.0f, value);

        if (centred)
        {
            const auto c = track.getX() + track.getWidth() * centre;
            const auto p = track.getX() + track.getWidth() * v;
            g.setColour (colour);
            // The fill runs from the smaller to the larger x, so it can grow either way: on a 100
            // pixel track with centre 0.5, a value of 0.7 fills 50 to 70 and 0.3 fills 30 to 50.
            // The 2 pixel minimum leaves something to see when the value sits on the centre.
            g.fillRoundedRectangle (std::min (p, c), track.getY(), std::max (std::abs (p - c), 2.0f), track.getHeight(), 2.5f);
            g.setColour (Palette::textMuted);
            g.fillRect (c - 0.5f, track.getY() - 2.0f, 1.0f, track.getHeight() + 4.0f);
        }
        else
        {
            g.setColour (colour);
            g.fillRoundedRectangle (track.getX(), track.getY(), std::max (0.0f, track.getWidth() * v), track.getHeight(), 2.5f);
        }
    }

    void drawLegendItem (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour, const juce::String& text)
    {
        const auto slice = r.removeFromLeft (std::min (12.0f, r.getWidth()));
        g.setColour (colour);
        g.fillRoundedRectangle (slice.getX() + (slice.getWidth() - 12.0f) * 0.5f, slice.getY() + (slice.getHeight() - 3.0f) * 0.5f,
                                12.0f, 3.0f, 1.5f);

        r.removeFromLeft (std::min (6.0f, r.getWidth()));
        g.setColour (Palette::textMuted);
        g.setFont (uiFont (10.5f, juce::Font::plain));
        g.drawText (text, r, juce::Justification::centredLeft, true);
    }
}

PitchDisplay::PitchDisplay() = default;
PitchDisplay::~PitchDisplay() = default;

void PitchDisplay::pushFrame (float newInputNote, float newOutputNote, float newConfidence, float newFrequencyHz,
                              std::int32_t newKey, std::int32_t newScale)
{
    // Cleaned before any use: an infinite note would drive centreNote to infinity, and since that
    // value is only ever adjusted from its last one, it could not come back.
    newInputNote = finiteOrZero (newInputNote);
    newOutputNote = finiteOrZero (newOutputNote);
    newConfidence = finiteOrZero (newConfidence);
    newFrequencyHz = finiteOrZero (newFrequencyHz);

    // Either note ends the silence. The count stops at the largest value because a signed overflow
    // would be undefined.
    if (newInputNote > 0.0f || newOutputNote > 0.0f)
        silentTicks = 0;
    else if (silentTicks < std::numeric_limits<std::int32_t>::max())
        ++silentTicks;

    // A new key or scale changes the lane shading, so it must get past the freeze below. The
    // silent frame stored with it matches what the histories already hold.
    const bool changed = newKey != key || newScale != scale;

    // Once the histories hold nothing but silence, scrolling on would change nothing.
    if (silentTicks > freezeAfterSilentTicks && ! changed)
        return;

    inputHistory[(size_t) writeIndex] = newInputNote;
    outputHistory[(size_t) writeIndex] = newOutputNote;
    inputNote = newInputNote;
    outputNote = newOutputNote;
    confidence = newConfidence;
    frequencyHz = newFrequencyHz;
    key = newKey;
    scale = newScale;
    // After this step writeIndex points at the oldest entry, the next to be overwritten, and so
    // paint uses it as the start of the curves.
    writeIndex = (writeIndex + 1) % historyLength;

    // The view follows the produced note and falls back to the detected one. With neither, the
    // centre stays where it was.
    const auto target = newOutputNote > 0.0f ? newOutputNote : newInputNote;
    if (target > 0.0f)
    {
        // Big jumps are followed quickly, small movements slowly.
        const auto d = target - centreNote;
        // From centre 60, a note at 72 moves it by 12 * 0.3 to 63.6, while a note at 62 moves it
        // by 2 * 0.06 to 60.12.
        centreNote += d * (std::abs (d) > 5.0f ? 0.3f : 0.06f);
    }

    repaint();
}

float PitchDisplay::centsOffNearest (float note)
{
    // Written as a negated test so that NaN, which fails every comparison, also counts as no note.
    if (! (note > 0.0f))
        return 0.0f;

    // 60.2 gives about +20. std::round takes halves away from zero, so 60.5 goes to 61 and gives
    // -50, never +50.
    return (note - std::round (note)) * 100.0f;
}

juce::String PitchDisplay::tuningText (float note)
{
    if (! (note > 0.0f))
        return "TUNING";

    const auto cents = centsOffNearest (note);
    // A negative number brings its own minus sign, so only the plus has to be added.
    return juce::String ("TUNING  ") + (cents > 0.0f ? "+" : "") + juce::String (roundHalfToEven (cents)) + " ct";
}

PitchDisplay::LaneClass PitchDisplay::laneClass (int note, std::int32_t forKey, std::int32_t forScale)
{
    // The root is decided first, whatever the scale mask holds. For other notes, bit pc of the
    // mask tells whether the note belongs to the scale.
    const auto pc = pitchClassInKey (note, forKey);
    if (pc == 0)
        return LaneClass::root;

    return ((scaleMask (forScale) >> pc) & 1) != 0 ? LaneClass::inScale : LaneClass::outOfScale;
}

float PitchDisplay::noteToY (float note, float centre, float plotTop, float plotHeight)
{
    // Screen y grows downwards, hence the minus. With centre 60, top 12 and height 140, note 60
    // lies at 82, note 67 at 12 and note 53 at 152. Notes further out land outside the plot;
    // nothing is clamped here.
    return plotTop + plotHeight * 0.5f - (note - centre) / semitonesEachSide * plotHeight * 0.5f;
}

// Walks the ring from firstIndex, the oldest entry, and extends the last run or opens a new one.
// Silence, a note outside the plot or a jump ends a run. Indices in the result count from the
// oldest entry, so a caller must add firstIndex and wrap again to read the history.
std::vector<PitchDisplay::Segment> PitchDisplay::curveSegments (const std::array<float, historyLength>& history, int firstIndex,
                                                                float centre, float plotTop, float plotHeight)
{
    std::vector<Segment> segments;
    bool previousValid = false;
    float previous = 0.0f;

    for (int i = 0; i < historyLength; ++i)
    {
        const auto v = history[(size_t) ((firstIndex + i) % historyLength)];
        bool valid = false;

        if (v > 0.0f)
        {
            const auto y = noteToY (v, centre, plotTop, plotHeight);
            valid = y >= plotTop && y <= plotTop + plotHeight;
        }

        if (valid)
        {
            // A step from 60 to 61.5 is joined; one from 60 to 62 reaches the limit and starts a
            // new run. previousValid implies that a run was already pushed, so back() has an
            // element.
            if (previousValid && std::abs (v - previous) < curveBreakSemitones)
                ++segments.back().count;
            else
                segments.push_back ({ i, 1 });
        }

        previousValid = valid;
        previous = v;
    }

    return segments;
}

void PitchDisplay::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (Palette::well);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 7.0f);
    g.setColour (Palette::black.withAlpha ((juce::uint8) 0x80));
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f), 7.0f, 1.0f);

    // The readout column takes up to 156 pixels and the plot the rest. At width 500 the plot
    // starts at x 168 and is 320 wide.
    const auto s = std::min (w, 156.0f);
    g.setColour (Palette::outline);
    g.fillRect (s, 12.0f, 1.0f, h - 24.0f);

    const auto innerHeight = std::max (0.0f, h - 24.0f);
    const auto columnWidth = std::max (0.0f, s - 32.0f);
    // Each block below cuts its row off the top of this rectangle, so their order is the layout.
    // The std::min calls let rows shrink to nothing when the height runs out.
    juce::Rectangle<float> column (16.0f, 12.0f, columnWidth, innerHeight);
    const juce::Rectangle<float> plot (s + 12.0f, 12.0f, std::max (0.0f, w - s - 24.0f), innerHeight);

    // Note and octave.
    {
        const auto noteRow = column.removeFromTop (std::min (50.0f, column.getHeight()));
        // The produced note has priority; the detected one shows only when nothing is produced.
        const auto shown = outputNote > 0.0f ? outputNote : inputNote;
        const bool hasNote = shown > 0.0f;
        const auto n = roundHalfToEven (shown);
        const auto noteFont = uiFont (44.0f, juce::Font::bold);
        const auto noteText = hasNote ? pitchClassName (n) : juce::String ("--");

        g.setColour (hasNote ? Palette::textBright : Palette::textDim);
        g.setFont (noteFont);
        g.drawText (noteText, noteRow, juce::Justification::centredLeft, true);

        if (hasNote)
        {
            const auto textWidth = noteFont.getStringWidthFloat (noteText);
            g.setColour (Palette::textMuted);
            g.setFont (uiFont (18.0f, juce::Font::bold));
            // MIDI note 60 gives 60 / 12 - 1 = 4, so middle C reads C4.
            g.drawText (juce::String (n / 12 - 1),
                        juce::Rectangle<float> (16.0f + textWidth + 3.0f, 12.0f, std::max (0.0f, columnWidth - textWidth - 3.0f),
                                                std::max (0.0f, noteRow.getHeight() - 6.0f)),
                        juce::Justification::bottomLeft, true);
        }
    }

    // Frequency.
    {
        const auto row = column.removeFromTop (std::min (18.0f, column.getHeight()));
        g.setColour (Palette::textMuted);
        g.setFont (uiFont (12.0f, juce::Font::plain));
        g.drawText (frequencyHz > 0.0f ? juce::String (frequencyHz, 1) + " Hz" : juce::String ("No signal"),
                    row, juce::Justification::centredLeft, true);
    }

    column.removeFromTop (std::min (10.0f, column.getHeight()));

    // Tuning.
    {
        const auto row = column.removeFromTop (std::min (22.0f, column.getHeight()));
        // Tuning is measured on the detected note, even while the row above names the produced
        // one.
        const auto cents = centsOffNearest (inputNote);
        // Maps -50..+50 cents to 0..1 of the track: +20 cents becomes 0.7. Without a note cents is
        // 0, and the bar rests at the centre.
        drawSmallBar (g, tuningText (inputNote), row, 0.5f, cents / 100.0f + 0.5f, true,
                      std::abs (cents) < 10.0f ? Palette::accent : offPitchAmber);
    }

    column.removeFromTop (std::min (8.0f, column.getHeight()));

    // Signal.
    {
        const auto row = column.removeFromTop (std::min (22.0f, column.getHeight()));
        // The confidence counts only together with a detected frequency; otherwise the bar is
        // empty.
        drawSmallBar (g, "SIGNAL", row, 0.0f, frequencyHz > 0.0f ? confidence : 0.0f, false,
                      Palette::accent.withAlpha ((juce::uint8) 0xCC));
    }

    // Legend, at the bottom of what is left.
    {
        auto legend = column.removeFromBottom (std::min (16.0f, column.getHeight()));
        const auto inputHalf = legend.removeFromLeft (std::min (columnWidth, columnWidth * 0.5f));
        drawLegendItem (g, inputHalf, Palette::textMuted, "Input");
        drawLegendItem (g, legend, Palette::accent, "Output");
    }

    // With no room for lanes there is nothing to plot or label.
    const auto laneX = plot.getX() + laneLabelWidth;
    const auto laneWidth = plot.getWidth() - laneLabelWidth;
    // The column, margins and label gutter take 214 pixels, so at that width or less only the
    // readouts appear.
    if (laneWidth <= 0.0f)
        return;

    const auto yOf = [&] (float note) { return noteToY (note, centreNote, plot.getY(), plot.getHeight()); };

    // Rounded outwards to cover the whole span: centre 60.3 gives 53 to 68. Lanes that fall
    // outside the plot are dropped by the edge test in the loop.
    const auto lowest = (int) std::floor (centreNote - semitonesEachSide);
    const auto highest = (int) std::ceil (centreNote + semitonesEachSide);

    for (int k = lowest; k <= highest; ++k)
    {
        const auto y = yOf ((float) k);
        // Labels reach 7 pixels above and below their lane, so this margin lets them overhang the
        // plot by 3 at most.
        if (y < plot.getY() + 4.0f || y > plot.getBottom() - 4.0f)
            continue;

        const auto lane = laneClass (k, key, scale);
        g.setColour (lane == LaneClass::root      ? Palette::accent.withAlpha ((juce::uint8) 41)
                     : lane == LaneClass::inScale ? Palette::textBright.withAlpha ((juce::uint8) 18)
                                                  : Palette::textBright.withAlpha ((juce::uint8) 6));
        g.fillRect (laneX, y - 0.5f, laneWidth, 1.0f);

        if (lane != LaneClass::outOfScale)
        {
            const bool root = lane == LaneClass::root;
            g.setColour (root ? Palette::accent.withAlpha ((juce::uint8) 217) : Palette::textDim);
            g.setFont (uiFont (10.0f, root ? juce::Font::bold : juce::Font::plain));
            // The label box is 28 wide in a 34 pixel gutter, which leaves 6 pixels before the lane
            // starts.
            g.drawText (formatNoteName (k), juce::Rectangle<float> (plot.getX(), y - 7.0f, 28.0f, 14.0f),
                        juce::Justification::centredRight, true);
        }
    }

    const auto drawCurve = [&] (const std::array<float, historyLength>& history, juce::Colour colour, float thickness)
    {
        juce::Path path;
        // 240 points have 239 gaps, so the oldest lies on the left edge of the lanes and the
        // newest on the right.
        const auto step = laneWidth / (float) (historyLength - 1);

        for (const auto& segment : curveSegments (history, writeIndex, centreNote, plot.getY(), plot.getHeight()))
        {
            for (int i = segment.first; i < segment.first + segment.count; ++i)
            {
                // Must use the same start, centre and plot area as the curveSegments call, or the
                // runs would not match the points drawn.
                const juce::Point<float> point (laneX + (float) i * step,
                                                yOf (history[(size_t) ((writeIndex + i) % historyLength)]));
                // A new sub-path for each run keeps the gaps open; a line across them would show
                // pitch that was not there.
                if (i == segment.first)
                    path.startNewSubPath (point);
                else
                    path.lineTo (point);
            }
        }

        if (path.isEmpty())
            return;

        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };

    // The input goes first, so the output curve stays on top where the two coincide.
    drawCurve (inputHistory, Palette::textMuted.withAlpha ((juce::uint8) 0x99), 1.4f);
    drawCurve (outputHistory, Palette::accent, 2.0f);
}
