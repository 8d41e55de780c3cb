#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

constexpr int numParameters = 123;

// All 123 parameters in host order.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Appends one slot's block of parameters (slot 0 has no root or envelope rows of its own).
void addSlotParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                        int slot, bool withRootAndEnvelope);
