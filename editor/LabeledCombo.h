#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A combo box with a small upper-case caption above it. The owner fills and binds `box`.
class LabeledCombo : public juce::Component
{
public:
    explicit LabeledCombo (const juce::String& captionText);
    ~LabeledCombo() override;

    void resized() override;

    juce::ComboBox box;
    juce::Label caption;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledCombo)
};
