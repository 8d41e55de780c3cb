#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The two-button processing-mode selector. A click only reports the wanted mode; the
// switch shows a mode only when its owner calls setMode with the mode in force, so it
// always follows the parameter.
class ModeSwitch : public juce::Component
{
public:
    ModeSwitch();
    ~ModeSwitch() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Lights the half of this mode index (0 sample trigger, 1 vocal tune); any other value
    // lights neither. Never calls onModeChange.
    void setMode (int mode);

    std::function<void (int)> onModeChange;

    juce::TextButton sampleButton { "SAMPLE TRIGGER" };
    juce::TextButton vocalButton { "VOCAL TUNE" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeSwitch)
};
