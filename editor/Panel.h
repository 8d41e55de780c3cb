#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A titled card grouping one section of the editor. It can lay a veil with a centred notice
// over its body. It does not place its children: the layout puts them inside
// getContentBounds().
class Panel : public juce::Component
{
public:
    explicit Panel (juce::String titleText);
    ~Panel() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;

    // Shows a veil with this text over the body; an empty text removes it. Repaints only
    // when the text changes, since the refresh timer calls this on every tick.
    void setNotice (const juce::String& text);
    const juce::String& getNotice() const noexcept { return notice; }

    juce::Rectangle<int> getHeaderBounds() const;
    juce::Rectangle<int> getContentBounds() const;

private:
    juce::String title;
    juce::String notice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};
