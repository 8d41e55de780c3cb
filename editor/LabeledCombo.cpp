/*
 * Stacks a caption over a combo box and keeps both inside whatever height the owner gives.
 */
#include "editor/LabeledCombo.h"

#include "editor/Palette.h"
#include "editor/ValueTexts.h"

#include <algorithm>

LabeledCombo::LabeledCombo (const juce::String& captionText)
{
    caption.setText (captionText.toUpperCase(), juce::dontSendNotification);
    caption.setFont (uiFont (9.5f, juce::Font::bold).withExtraKerningFactor (0.1f));
    caption.setColour (juce::Label::textColourId, Palette::textMuted);
    caption.setBorderSize ({ 0, 1, 0, 0 });

    addAndMakeVisible (caption);
    addAndMakeVisible (box);
}

LabeledCombo::~LabeledCombo() = default;

void LabeledCombo::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int captionHeight = std::min (15, h);
    // The caption takes space first, then the gap, then the box. Height 45 gives 15, 2 and 28;
    // height 16 gives 15, 1 and 0, never a negative size.
    const int gap = std::min (2, h - captionHeight);

    caption.setBounds (0, 0, w, captionHeight);
    box.setBounds (0, captionHeight + gap, w, std::min (28, h - captionHeight - gap));
}
