#pragma once

#include "editor/LabeledKnob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// Sets up a small text toggle named after a sample slot ("1" to "4"): clicking toggles it,
// muted text when off and dark text on the lit background when on, and a tooltip naming
// the slot. Used by the effect cards, the Half Time panel and the slot views.
void initSlotToggle (juce::TextButton& button, const juce::String& text);

// One card of the Effects panel: the effect's name with an enable switch in the title strip
// (and, for the delay, a "BPM" toggle), four routing toggles choosing the sample slots the
// effect applies to, an optional row of combo boxes and a centred grid of knobs. The card
// only arranges and paints; the editor binds every control to its parameter.
class FxModule : public juce::Component
{
public:
    FxModule (juce::String effectName, int knobsPerRow);
    ~FxModule() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Adds a knob with this caption at the end of the grid; the card owns it. Does not lay
    // the card out again.
    LabeledKnob* addKnob (const juce::String& caption);

    // Adds an empty combo box at the end of the combo row; the card owns it.
    juce::ComboBox* addCombo();

    // Shows the "BPM" toggle in the title strip, left of the enable switch. Calling it again
    // changes nothing.
    void enableSyncToggle();

    // Dims the controls while the effect is off. Cheap when nothing changed: the refresh
    // timer calls it on every tick.
    void updateEnabledLook();

    // Enables or disables (and dims) the routing toggles; they do not apply in Vocal Tune mode.
    void setRoutingEnabled (bool enabled);

    const juce::String& getEffectName() const noexcept { return name; }
    int getKnobsPerRow() const noexcept { return knobsPerRow; }
    const juce::OwnedArray<LabeledKnob>& getKnobs() const noexcept { return knobs; }
    const juce::OwnedArray<juce::ComboBox>& getCombos() const noexcept { return combos; }

    // The enable state the card's looks were last set for.
    bool isShownOn() const noexcept { return lastOn; }
    bool hasSyncToggle() const noexcept { return hasSync; }
    bool isRoutingEnabled() const noexcept { return routingEnabled; }

    juce::ToggleButton enableToggle;
    juce::ToggleButton syncToggle { "BPM" };
    std::array<juce::TextButton, 4> routeButtons;

private:
    juce::String name;
    int knobsPerRow;
    juce::OwnedArray<LabeledKnob> knobs;
    juce::OwnedArray<juce::ComboBox> combos;
    bool lastOn = true;
    bool hasSync = false;
    bool routingEnabled = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxModule)
};
