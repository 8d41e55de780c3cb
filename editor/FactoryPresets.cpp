/*
 * Holds the table of built-in presets and writes one of them into a processor. Applying a preset
 * walks the processor's parameters rather than the preset's list, so each ranged parameter ends in
 * one of three ways: set from the table, left alone, or returned to its default. A preset
 * therefore lists just what differs from the defaults, and its result does not depend on the
 * preset applied before it, apart from the kept parameters.
 */
#include "editor/FactoryPresets.h"

// A namespace-scope const is local to its file unless declared extern first, so the header must
// stay included above. The vector is filled during static initialisation; constructors of globals
// in other files must not read it. "Vocal - Classic Robot" names three parameters, so applying it
// also returns the effect settings to their defaults.
const std::vector<FactoryPreset> factoryPresets {
    { "Vocal - Natural Tune",
      { { "processingMode", 1.0f }, { "tuneEngine", 0.0f }, { "retuneSpeed", 60.0f }, { "humanize", 0.6f },
        { "fxEqOn", 1.0f }, { "fxEqLowFreq", 120.0f }, { "fxEqLowGain", -2.0f }, { "fxEqHighFreq", 9000.0f },
        { "fxEqHighGain", 2.5f }, { "fxReverbOn", 1.0f }, { "fxReverbType", 1.0f }, { "fxReverbDecay", 0.35f },
        { "fxReverbMix", 0.14f } } },

    { "Vocal - Hard Tune",
      { { "processingMode", 1.0f }, { "tuneEngine", 0.0f }, { "retuneSpeed", 0.0f }, { "humanize", 0.0f },
        { "fxEqOn", 1.0f }, { "fxEqHighFreq", 8000.0f }, { "fxEqHighGain", 3.0f } } },

    { "Vocal - Classic Robot",
      { { "processingMode", 1.0f }, { "tuneEngine", 1.0f }, { "retuneSpeed", 0.0f } } },

    { "Vocal - Airy Plate",
      { { "processingMode", 1.0f }, { "retuneSpeed", 35.0f }, { "humanize", 0.4f }, { "fxEqOn", 1.0f },
        { "fxEqLowFreq", 150.0f }, { "fxEqLowGain", -3.0f }, { "fxEqHighFreq", 10000.0f }, { "fxEqHighGain", 4.0f },
        { "fxDelayOn", 1.0f }, { "fxDelayType", 1.0f }, { "fxDelayTime", 250.0f }, { "fxDelayFb", 0.25f },
        { "fxDelayMix", 0.15f }, { "fxDelayDuck", 0.6f }, { "fxReverbOn", 1.0f }, { "fxReverbType", 1.0f },
        { "fxReverbDecay", 0.5f }, { "fxReverbPre", 30.0f }, { "fxReverbMix", 0.25f } } },

    { "Vocal - Tape Echo",
      { { "processingMode", 1.0f }, { "retuneSpeed", 40.0f }, { "fxDriveOn", 1.0f }, { "fxDriveType", 0.0f },
        { "fxDriveAmt", 0.2f }, { "fxDriveMix", 0.35f }, { "fxDelayOn", 1.0f }, { "fxDelayType", 2.0f },
        { "fxDelayTime", 500.0f }, { "fxDelayFb", 0.4f }, { "fxDelayMix", 0.22f }, { "fxDelayTone", 0.45f },
        { "fxDelayDuck", 0.5f }, { "fxReverbOn", 1.0f }, { "fxReverbType", 0.0f }, { "fxReverbMix", 0.12f } } },

    { "Vocal - Lo-Fi Radio",
      { { "processingMode", 1.0f }, { "retuneSpeed", 30.0f }, { "fxDriveOn", 1.0f }, { "fxDriveType", 1.0f },
        { "fxDriveAmt", 0.45f }, { "fxDriveMix", 0.6f }, { "fxFilterOn", 1.0f }, { "fxFilterType", 2.0f },
        { "fxFilterSlope", 1.0f }, { "fxFilterCut", 1600.0f }, { "fxFilterRes", 0.5f }, { "fxReverbOn", 1.0f },
        { "fxReverbType", 0.0f }, { "fxReverbSize", 0.3f }, { "fxReverbMix", 0.1f } } },

    { "Vocal - Big Hall Ballad",
      { { "processingMode", 1.0f }, { "retuneSpeed", 70.0f }, { "humanize", 0.7f }, { "fxDelayOn", 1.0f },
        { "fxDelayTime", 500.0f }, { "fxDelayFb", 0.3f }, { "fxDelayMix", 0.12f }, { "fxDelayDuck", 0.7f },
        { "fxReverbOn", 1.0f }, { "fxReverbType", 2.0f }, { "fxReverbSize", 0.8f }, { "fxReverbDecay", 0.7f },
        { "fxReverbPre", 45.0f }, { "fxReverbMix", 0.3f } } },

    { "Vocal - Ambient Wash",
      { { "processingMode", 1.0f }, { "retuneSpeed", 80.0f }, { "fxDelayOn", 1.0f }, { "fxDelayType", 1.0f },
        { "fxDelayTime", 500.0f }, { "fxDelayFb", 0.5f }, { "fxDelayMix", 0.25f }, { "fxReverbOn", 1.0f },
        { "fxReverbType", 3.0f }, { "fxReverbSize", 1.0f }, { "fxReverbDecay", 0.8f }, { "fxReverbMix", 0.45f } } },

    { "Vocal - Half-Time Chop",
      { { "processingMode", 1.0f }, { "retuneSpeed", 20.0f }, { "htEnabled", 1.0f }, { "htSpeed", 2.0f },
        { "htMode", 1.0f }, { "htMix", 0.6f } } },

    { "Samples - Clean Follow",
      { { "processingMode", 0.0f }, { "mix", 0.7f }, { "pitchSlide", 15.0f } } },

    { "Samples - Dreamy",
      { { "processingMode", 0.0f }, { "mix", 0.8f }, { "pitchSlide", 40.0f }, { "fxFilterOn", 1.0f },
        { "fxFilterCut", 5000.0f }, { "fxDelayOn", 1.0f }, { "fxDelayType", 1.0f }, { "fxDelayFb", 0.45f },
        { "fxDelayMix", 0.25f }, { "fxReverbOn", 1.0f }, { "fxReverbType", 3.0f }, { "fxReverbMix", 0.35f } } },
};

namespace
{
    bool isDecimalDigit (juce::juce_wchar c) noexcept
    {
        return c >= '0' && c <= '9';
    }
}

// Decides by the spelling of the ID, case-sensitively. A new parameter whose ID fits one of these
// patterns is kept by presets without being registered anywhere.
bool isPresetKeptParameter (const juce::String& parameterId)
{
    if (parameterId == "key" || parameterId == "scale" || parameterId == "rootNote")
        return true;

    // A plain prefix test: it keeps whatever ID begins with these four letters.
    if (parameterId.startsWith ("samp"))
        return true;

    // Per-slot parameters: "s" followed by the slot digit.
    if (parameterId.length() >= 3 && parameterId[0] == 's' && isDecimalDigit (parameterId[1]))
        return true;

    // Routing switches: an effect or Half Time prefix, "R" and the slot digit.
    const auto last = parameterId.getLastCharacter();

    // The closing digit does the real sorting: "fxReverbMix" contains an 'R' and starts with "fx"
    // but ends in 'x', so it is reset, while an ID shaped like "fxEqR3" is kept. An "fxReverb" ID
    // ending in a digit would be kept too.
    return parameterId.containsChar ('R') && isDecimalDigit (last)
        && (parameterId.startsWith ("fx") || parameterId.startsWith ("ht"));
}

void applyFactoryPreset (const FactoryPreset& preset, juce::AudioProcessor& processor)
{
    for (auto* base : processor.getParameters())
    {
        // Only ranged parameters offer the range needed to convert plain values, so other kinds
        // are skipped untouched.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (base);

        if (parameter == nullptr)
            continue;

        const auto id = parameter->getParameterID();
        const PresetValue* named = nullptr;

        for (const auto& value : preset.values)
        {
            // Compares the text, not the pointers. The first match wins, so a second entry with
            // the same ID would be ignored, and an entry that matches no parameter has no effect.
            if (id == value.parameterId)
            {
                named = &value;
                break;
            }
        }

        float normalised;

        // The table is consulted before the keep rule, so a preset that names a kept parameter
        // would still set it.
        if (named != nullptr)
        {
            const auto& range = parameter->getNormalisableRange();
            // The host-facing setter expects 0 to 1. On a linear range of 0 to 1000 without steps,
            // for example, 250 becomes 0.25.
            normalised = range.convertTo0to1 (range.snapToLegalValue (named->plainValue));
        }
        else if (isPresetKeptParameter (id))
        {
            continue;
        }
        else
        {
            // Already normalised, so it must not go through the range conversion.
            normalised = parameter->getDefaultValue();
        }

        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }
}
