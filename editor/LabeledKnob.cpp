/*
 * Sets up a rotary slider with a caption strip above it; the caption keeps its height first and
 * the slider gets the rest.
 */
#include "editor/LabeledKnob.h"

#include "editor/Palette.h"
#include "editor/ValueTexts.h"

#include <algorithm>

LabeledKnob::LabeledKnob (const juce::String& captionText)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 14);
    // Pixels of drag for the full range: with velocity mode off, 60 pixels move the knob a quarter
    // of its travel.
    slider.setMouseDragSensitivity (240);
    slider.setVelocityBasedMode (false);
    addAndMakeVisible (slider);

    caption.setFont (uiFont (9.5f, juce::Font::bold).withExtraKerningFactor (0.1f));
    caption.setJustificationType (juce::Justification::centred);
    caption.setColour (juce::Label::textColourId, Palette::textMuted);
    // Clicks on the caption reach the knob underneath.
    caption.setInterceptsMouseClicks (false, false);
    caption.setBorderSize ({ 0, 0, 0, 0 });
    caption.setText (captionText.toUpperCase(), juce::dontSendNotification);
    addAndMakeVisible (caption);
}

LabeledKnob::~LabeledKnob() = default;

void LabeledKnob::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Capped at the height so the slider's share cannot go negative: height 10 gives a caption of
    // 10 and a slider of 0.
    const int captionHeight = std::min (13, h);

    caption.setBounds (0, 0, w, captionHeight);
    slider.setBounds (0, captionHeight, w, h - captionHeight);
}

void LabeledKnob::setCaption (const juce::String& text)
{
    caption.setText (text.toUpperCase(), juce::dontSendNotification);
}
