#include "editor/LevelMeter.h"

#include "editor/Palette.h"
#include "editor/ValueTexts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    const juce::Colour meterBottom { 0xFF1F8F7E };
    const juce::Colour meterAmber  { 0xFFFFC14D };
    const juce::Colour meterTop    { 0xFFFF7A5C };

    constexpr float rangeDb = LevelMeter::ceilingDb - LevelMeter::floorDb;

    void drawBar (juce::Graphics& g, juce::Rectangle<float> r, float level, float hold,
                  const juce::String& text, juce::Rectangle<float> label)
    {
        if (r.getWidth() > 0.0f && r.getHeight() > 0.0f)
        {
            g.setColour (Palette::well);
            g.fillRoundedRectangle (r, 3.0f);

            const auto f = (level - LevelMeter::floorDb) / rangeDb;
            if (f > 0.0f)
            {
                const auto shown = std::min (1.0f, f);
                // The gradient spans the whole bar, so a height always has the same colour
                // and only the fill's top edge moves.
                juce::ColourGradient gradient (meterBottom, r.getX(), r.getBottom(), meterTop, r.getX(), r.getY(), false);
                gradient.addColour (0.55, Palette::accent);
                gradient.addColour (0.86, meterAmber);
                g.setGradientFill (gradient);
                g.fillRoundedRectangle (r.getX(), r.getBottom() - shown * r.getHeight(), r.getWidth(),
                                        shown * r.getHeight(), 3.0f);
            }

            if (hold > LevelMeter::floorDb + 1.0f)
            {
                const auto h = juce::jlimit (0.0f, 1.0f, (hold - LevelMeter::floorDb) / rangeDb);
                g.setColour (hold > 0.0f ? meterTop : Palette::textBright.withAlpha ((juce::uint8) 0xB2));
                g.fillRect (r.getX(), r.getBottom() - h * r.getHeight() - 1.0f, r.getWidth(), 1.5f);
            }

            g.setColour (Palette::textDim);
            g.fillRect (r.getX(), r.getBottom() - (-LevelMeter::floorDb / rangeDb) * r.getHeight(), r.getWidth(), 1.0f);
        }

        g.setColour (Palette::textMuted);
        g.setFont (uiFont (9.5f, juce::Font::bold));
        const juce::Rectangle<float> widened (label.getX() - 3.0f, label.getY(),
                                              std::max (0.0f, label.getWidth() + 6.0f),
                                              std::max (0.0f, label.getHeight()));
        g.drawText (text, widened, juce::Justification::centred, false);
    }
}

LevelMeter::LevelMeter() = default;
LevelMeter::~LevelMeter() = default;

void LevelMeter::updateMeterBallistics (float& levelDb, float& holdDb, std::int32_t& holdTicks, float peak)
{
    // A non-finite peak (the input is metered before the driver cleans non-finite samples)
    // counts as silence: an infinite target would never fall again.
    const auto target = (peak > 0.0f && std::isfinite (peak)) ? std::max (20.0f * std::log10 (peak), floorDb)
                                                              : floorDb;

    // The level jumps up to a louder peak and otherwise falls 1.6 dB per tick, but never
    // below the peak just measured: a steady tone holds the bar still instead of making it
    // flicker 1.6 dB under its true level on every other tick.
    levelDb = std::max (levelDb - fallPerTickDb, target);

    if (target >= holdDb)
    {
        holdDb = target;
        holdTicks = holdTicksAfterPeak;
    }
    else
    {
        // Keeps counting below 0 while the hold falls (saturating, never wrapping).
        if (holdTicks > std::numeric_limits<std::int32_t>::min())
            --holdTicks;

        if (holdTicks <= 0)
            holdDb = std::max (holdDb - holdFallPerTickDb, floorDb);
    }
}

void LevelMeter::setLevels (float inputPeak, float outputPeak)
{
    const auto oldIn = inLevelDb;
    const auto oldOut = outLevelDb;
    const auto oldInHold = inPeakHoldDb;
    const auto oldOutHold = outPeakHoldDb;

    updateMeterBallistics (inLevelDb, inPeakHoldDb, inHoldTicks, inputPeak);
    updateMeterBallistics (outLevelDb, outPeakHoldDb, outHoldTicks, outputPeak);

    if (std::abs (inLevelDb - oldIn) > repaintThresholdDb
        || std::abs (outLevelDb - oldOut) > repaintThresholdDb
        || inPeakHoldDb != oldInHold
        || outPeakHoldDb != oldOutHold)
        repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    const auto labelHeight = std::min (h, 16.0f);
    const auto barHeight = h - labelHeight;
    const auto inWidth = std::min (w, (w - 6.0f) * 0.5f);
    const auto gap = std::min (w - inWidth, 6.0f);
    const auto outX = inWidth + gap;
    const auto outWidth = w - inWidth - gap;

    drawBar (g, { 0.0f, 0.0f, inWidth, barHeight }, inLevelDb, inPeakHoldDb, "IN",
             { 0.0f, barHeight, inWidth, labelHeight });
    drawBar (g, { outX, 0.0f, outWidth, barHeight }, outLevelDb, outPeakHoldDb, "OUT",
             { outX, barHeight, outWidth, labelHeight });
}
