/*
 * Two buttons in a recessed frame turn clicks into requests for mode 0 or 1 through onModeChange.
 * A click lights nothing itself: the lit state changes in setMode, so whoever receives the
 * callback must lead back there for the choice to show.
 */
#include "editor/ModeSwitch.h"

#include "editor/Palette.h"

#include <algorithm>

ModeSwitch::ModeSwitch()
{
    for (auto* button : { &sampleButton, &vocalButton })
    {
        // With toggling on, a click would light the button before the mode is in force.
        button->setClickingTogglesState (false);
        addAndMakeVisible (*button);
    }

    sampleButton.setTooltip ("Play loaded samples at the detected pitch");
    vocalButton.setTooltip ("Pitch-correct the incoming vocal");

    sampleButton.onClick = [this]
    {
        if (onModeChange)
            onModeChange (0);
    };

    vocalButton.onClick = [this]
    {
        if (onModeChange)
            onModeChange (1);
    };
}

ModeSwitch::~ModeSwitch() = default;

void ModeSwitch::setMode (int mode)
{
    // A notification would count as a click and run onClick, sending the mode back as a new
    // request.
    sampleButton.setToggleState (mode == 0, juce::dontSendNotification);
    vocalButton.setToggleState (mode == 1, juce::dontSendNotification);
}

void ModeSwitch::resized()
{
    const int innerWidth = std::max (0, getWidth() - 4);
    const int innerHeight = std::max (0, getHeight() - 4);
    const int half = innerWidth / 2;

    // An odd pixel goes to the right half.
    sampleButton.setBounds (2, 2, half, innerHeight);
    vocalButton.setBounds (2 + half, 2, innerWidth - half, innerHeight);
}

void ModeSwitch::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const juce::Rectangle<float> b (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f));

    g.setColour (Palette::well);
    g.fillRoundedRectangle (b, 9.0f);

    g.setColour (Palette::black.withAlpha ((juce::uint8) 0x80));
    g.drawRoundedRectangle (b, 9.0f, 1.0f);

    const auto left = b.getX() + 9.0f;
    const auto right = b.getRight() - 9.0f;

    // At a width of 19 or less the rounded corners leave no straight edge to highlight.
    if (right > left)
    {
        g.setColour (Palette::white.withAlpha ((juce::uint8) 10));
        g.drawHorizontalLine ((int) b.getBottom() - 1, left, right);
    }
}
