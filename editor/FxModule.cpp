/*
 * Builds, arranges and paints one effect card. Controls are created first, resized() then stacks
 * title strip, routing row, combo row and knob grid from top to bottom, each taking its slice from
 * what is left. The look hangs on two cached flags, lastOn and routingEnabled: updateEnabledLook()
 * copies the enable switch into lastOn, and both the dimming and paint() read that copy, so they
 * stay in step. Routing toggles are at full strength only when both flags are true.
 */
#include "editor/FxModule.h"

#include "editor/Palette.h"
#include "editor/ValueTexts.h"

#include <algorithm>

namespace
{
    constexpr int sideInset = 6;
    constexpr int headerHeight = 28;
    constexpr int routingHeight = 18;
    constexpr int comboHeight = 22;
    constexpr int maxKnobRowHeight = 88;
    constexpr float cornerSize = 7.0f;

    // Alphas as the bytes the component stores, so a comparison with getAlpha() is exact.
    constexpr juce::uint8 fullAlpha = 255;
    constexpr juce::uint8 dimKnobAlpha = 115;     // 0.45
    constexpr juce::uint8 dimComboAlpha = 128;    // 0.5
    constexpr juce::uint8 dimRoutingAlpha = 77;   // 0.3

    // Writes the alpha only when it differs, so an unchanged look costs no repaint.
    void setAlphaIfChanged (juce::Component& c, juce::uint8 alpha)
    {
        // This is the division getAlpha() performs. A plain 0.45 would be stored as 115 and read
        // back as about 0.451, so it would look different on each call.
        const auto target = (float) alpha / 255.0f;

        if (c.getAlpha() != target)
            c.setAlpha (target);
    }
}

void initSlotToggle (juce::TextButton& button, const juce::String& text)
{
    button.setButtonText (text);
    button.setClickingTogglesState (true);
    button.setColour (juce::TextButton::textColourOffId, Palette::textMuted);
    button.setColour (juce::TextButton::textColourOnId, Palette::window);
    button.setTooltip ("Apply this effect to sample slot " + text);
}

FxModule::FxModule (juce::String effectName, int knobsPerRowToUse)
    : name (std::move (effectName)),
      knobsPerRow (knobsPerRowToUse)
{
    enableToggle.setTooltip ("Turn " + name + " on or off");
    addAndMakeVisible (enableToggle);

    // Set up here but not yet a child; a card shows it only after enableSyncToggle().
    syncToggle.setClickingTogglesState (true);

    for (int i = 0; i < (int) routeButtons.size(); ++i)
    {
        initSlotToggle (routeButtons[(size_t) i], juce::String (i + 1));
        addAndMakeVisible (routeButtons[(size_t) i]);
    }
}

FxModule::~FxModule()
{
    // Deletes the added controls while the rest of the card still exists. Pointers handed out by
    // addKnob() and addCombo() end here.
    combos.clear();
    knobs.clear();
}

LabeledKnob* FxModule::addKnob (const juce::String& caption)
{
    // The array owns the knob; the returned pointer is for binding and must not be deleted. Order
    // of adding is order in the grid.
    auto* knob = knobs.add (new LabeledKnob (caption));
    addAndMakeVisible (knob);
    return knob;
}

// Like addKnob(), it leaves the layout alone: a box added after the card was sized has empty
// bounds until the next resized().
juce::ComboBox* FxModule::addCombo()
{
    auto* box = combos.add (new juce::ComboBox (juce::String()));
    addAndMakeVisible (box);
    return box;
}

void FxModule::enableSyncToggle()
{
    // Must be set before resized() below, which reserves the title strip space only when it is
    // true.
    hasSync = true;

    if (syncToggle.getParentComponent() != this)
        addAndMakeVisible (syncToggle);

    syncToggle.setTooltip ("Lock the time to the host tempo");
    resized();
}

void FxModule::updateEnabledLook()
{
    const bool on = enableToggle.getToggleState();

    // Controls added while the card is shown off stay at full alpha until the state next changes,
    // so add them before the first update.
    if (on == lastOn)
        return;

    lastOn = on;

    for (auto* knob : knobs)
        setAlphaIfChanged (*knob, on ? fullAlpha : dimKnobAlpha);

    for (auto* box : combos)
        setAlphaIfChanged (*box, on ? fullAlpha : dimComboAlpha);

    // Done even while the toggle is not shown, so it already matches if it is added later.
    setAlphaIfChanged (syncToggle, on ? fullAlpha : dimComboAlpha);

    for (auto& button : routeButtons)
        setAlphaIfChanged (button, on && routingEnabled ? fullAlpha : dimRoutingAlpha);

    // The outline, the accent tab and the title colour follow the state.
    repaint();
}

void FxModule::setRoutingEnabled (bool enabled)
{
    if (enabled == routingEnabled)
        return;

    // No repaint of the card is needed, as paint() does not read this flag. Disabling leaves each
    // toggle's on or off state as it was.
    routingEnabled = enabled;

    for (auto& button : routeButtons)
    {
        button.setEnabled (enabled);
        setAlphaIfChanged (button, enabled && lastOn ? fullAlpha : dimRoutingAlpha);
    }
}

void FxModule::resized()
{
    auto area = juce::Rectangle<int> (sideInset, 0, std::max (0, getWidth() - 2 * sideInset), std::max (0, getHeight()));
    const int innerWidth = area.getWidth();

    // Title strip: the enable switch at the right end, the "BPM" toggle left of it.
    auto header = area.removeFromTop (headerHeight);
    // Centres an 18 pixel control: a full 28 pixel strip gives 5.
    const int toggleY = (header.getHeight() - 18) / 2;

    const auto enableSlice = header.removeFromRight (32);
    enableToggle.setBounds (enableSlice.getX() + (enableSlice.getWidth() - 30) / 2, toggleY, 30, 18);

    if (hasSync)
    {
        header.removeFromRight (4);
        const auto syncSlice = header.removeFromRight (50);
        syncToggle.setBounds (syncSlice.getX() + (syncSlice.getWidth() - 48) / 2, toggleY, 48, 18);
    }

    // Routing toggles in four equal quarters; any remainder stays empty at the right.
    const auto routingRow = area.removeFromTop (routingHeight);
    // A card 200 wide has 188 inside, so quarters of 47 and buttons 45 wide at x = 7, 54, 101 and
    // 148.
    const int quarter = innerWidth / 4;

    for (int i = 0; i < (int) routeButtons.size(); ++i)
        routeButtons[(size_t) i].setBounds (sideInset + i * quarter + 1, routingRow.getY(),
                                            std::max (0, quarter - 2), routingRow.getHeight());

    area.removeFromTop (5);

    if (! combos.isEmpty())
    {
        const auto comboRow = area.removeFromTop (comboHeight);
        const int n = combos.size();
        // n boxes have n - 1 gaps of 4 pixels. Two boxes in 188 get (188 - 8 + 4) / 2 = 92 each,
        // at x = 6 and 102, ending at the right inset.
        const int comboWidth = std::max (0, (innerWidth - 4 * n + 4) / n);
        int x = sideInset;

        for (auto* box : combos)
        {
            box->setBounds (x, comboRow.getY(), comboWidth, comboRow.getHeight());
            x += comboWidth + 4;
        }

        area.removeFromTop (4);
    }

    area.removeFromBottom (4);

    // Without knobs the row count would be 0, and the row height divides by it.
    if (knobs.isEmpty())
        return;

    const int perRow = std::max (1, knobsPerRow);
    const int count = knobs.size();
    // Rounds up: 5 knobs at 3 per row need 2 rows.
    const int rows = (count + perRow - 1) / perRow;
    const int columnWidth = innerWidth / perRow;
    // Rows share the height up to the cap, and what is left is split above and below. With 200
    // pixels and 2 rows, each is 88 high and the grid starts 12 down.
    const int rowHeight = std::min (maxKnobRowHeight, area.getHeight() / rows);
    const int top = area.getY() + (area.getHeight() - rows * rowHeight) / 2;

    for (int row = 0; row < rows; ++row)
    {
        const int first = row * perRow;
        const int inRow = std::min (perRow, count - first);
        // Centres each row by its own knob count. With 188 inside and 3 columns of 62, a last row
        // of 2 starts at 6 + (188 - 124) / 2 = 38.
        const int x = sideInset + (innerWidth - inRow * columnWidth) / 2;

        for (int j = 0; j < inRow; ++j)
            knobs[first + j]->setBounds (x + j * columnWidth, top + row * rowHeight, columnWidth, rowHeight);
    }
}

void FxModule::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    // The half pixel inset puts the 1 pixel outline on whole pixels inside the card: at width 100
    // it runs from 0.5 to 99.5.
    const juce::Rectangle<float> body (0.5f, 0.5f, (float) std::max (0, w - 1), (float) std::max (0, h - 1));

    // Fades downwards and lets the parent show through. The casts select the byte version of
    // withAlpha(), not the 0 to 1 float one.
    g.setGradientFill (juce::ColourGradient (Palette::surface.withAlpha ((juce::uint8) 0xBF), 0.0f, 0.5f,
                                             Palette::surface.withAlpha ((juce::uint8) 0x59), 0.0f, body.getBottom(),
                                             false));
    g.fillRoundedRectangle (body, cornerSize);

    g.setColour (lastOn ? Palette::accent.withAlpha ((juce::uint8) 0x73) : Palette::outline);
    g.drawRoundedRectangle (body, cornerSize, 1.0f);

    if (lastOn)
    {
        // A short bar on the top edge above the title.
        g.setColour (Palette::accent.withAlpha ((juce::uint8) 0xCC));
        g.fillRoundedRectangle (10.5f, 0.5f, 22.0f, 2.0f, 1.0f);
    }

    g.setColour (lastOn ? Palette::textBright : Palette::textMuted);
    g.setFont (uiFont (12.0f, juce::Font::bold).withExtraKerningFactor (0.03f));
    g.drawText (name, juce::Rectangle<int> (10, 0, std::max (0, w - 20), std::max (0, std::min (headerHeight, h))),
                juce::Justification::centredLeft, true);
}
