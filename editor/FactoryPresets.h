#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// One parameter value of a built-in preset, in the parameter's own units (milliseconds,
// hertz, decibels, a 0 ... 1 amount, a choice index, 0 or 1 for a switch).
struct PresetValue
{
    const char* parameterId;
    float plainValue;
};

// A built-in preset: its menu text and the parameters it sets, in table order.
struct FactoryPreset
{
    const char* name;
    std::vector<PresetValue> values;
};

// The eleven built-in presets, in menu order; index + 1 is the preset's menu item ID.
// Filled before main and never changed afterwards.
extern const std::vector<FactoryPreset> factoryPresets;

// True for the parameters a built-in preset never touches: key, scale and the sample root,
// the sample envelope, every per-slot parameter and every effect routing switch.
bool isPresetKeptParameter (const juce::String& parameterId);

// Sets every ranged parameter of processor, in the processor's order: a parameter the preset
// names takes that value (snapped to the parameter's grid and range first), a kept parameter
// stays as it is, every other one returns to its default. Each value is set inside its own
// change gesture, so a host records one change per parameter. Message thread only.
void applyFactoryPreset (const FactoryPreset& preset, juce::AudioProcessor& processor);
