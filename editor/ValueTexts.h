#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

// Turns a knob's plain value into the short text shown under it.
using KnobTextFunction = std::function<juce::String (double)>;

// Reads a typed text back into a plain value; nothing when the text cannot be read.
using KnobValueFunction = std::function<std::optional<double> (const juce::String&)>;

// The twelve pitch-class names, index = MIDI note mod 12.
extern const juce::StringArray noteNames;

// The typeface every editor text is written in.
extern const char* const uiTypefaceName;

KnobTextFunction percentText();
KnobTextFunction percentOfRangeText (double min, double max);
KnobTextFunction millisecondsText (bool offBelowHalf);
KnobTextFunction decibelText (int decimals, bool showPlus);
KnobTextFunction frequencyText();
KnobTextFunction noteNameText();
KnobTextFunction signedUnitText (juce::String unit);
KnobTextFunction toneText();
KnobTextFunction envelopeTimeText();

juce::String formatFrequency (double hz);
juce::String formatTone (double v);
juce::String formatEnvelopeTime (double v);
juce::String formatNoteName (int note);
juce::String pitchClassName (int note);

juce::Font uiFont (float height, int styleFlags);

// The inverses of the text functions above: each reads what its partner shows ("50%",
// "8.00 kHz", "Bright 30", "157 ms", "D4", "+2 oct", "Off") and also a bare number in the
// shown unit. Without them an editable box would hand its text to the parameter's own
// parser, which reads only the leading number ("8.00 kHz" would become 8 Hz).
KnobValueFunction percentFromText();
KnobValueFunction percentOfRangeFromText (double min, double max);
KnobValueFunction millisecondsFromText();
KnobValueFunction decibelFromText();
KnobValueFunction frequencyFromText();
KnobValueFunction noteNameFromText();
KnobValueFunction signedUnitFromText (juce::String unit);
KnobValueFunction toneFromText();
KnobValueFunction envelopeTimeFromText();

std::optional<double> parseFrequency (const juce::String& text);
std::optional<double> parseTone (const juce::String& text);
std::optional<double> parseEnvelopeTime (const juce::String& text);
std::optional<int> parseNoteName (const juce::String& text);

// Installs both directions on a slider (after its parameter binding, which sets its own).
// A text that cannot be read leaves the value unchanged and restores the shown text.
void setKnobTexts (juce::Slider& slider, KnobTextFunction toText, KnobValueFunction fromText);
