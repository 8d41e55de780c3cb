#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's knob: a rotary slider with its value box below and a small upper-case
// caption above. The owner binds `slider` and sets its value texts.
class LabeledKnob : public juce::Component
{
public:
    explicit LabeledKnob (const juce::String& captionText);
    ~LabeledKnob() override;

    void resized() override;

    void setCaption (const juce::String& text);

    juce::Slider slider;
    juce::Label caption;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledKnob)
};
