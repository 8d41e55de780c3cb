/*
 * Builds the complete parameter set handed to the processor's value tree: identifiers, display
 * names, ranges, units and defaults. Small helpers wrap the JUCE parameter classes, and
 * createParameterLayout calls them in the order in which the parameters are exposed. Slot and
 * routing identifiers come from slotParamID and routingParamID, while global ones are written out
 * here and must match globalParamIds letter for letter. The result holds 51 global, 48 slot and 24
 * routing parameters, 123 in all.
 */
#include "processor/ParameterLayout.h"

#include "engine/Scales.h"
#include "processor/ParameterIds.h"
#include "processor/TempoSync.h"

#include <cmath>

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using Range = juce::NormalisableRange<float>;

// The second field is JUCE's version hint, which is 0 for each parameter created here.
juce::ParameterID pid (const juce::String& id)
{
    return { id, 0 };
}

// The default is a plain value in the parameter's own unit, not a 0 to 1 position. Range braces at
// the call sites read start, end, step and skew: a step of 0 is continuous, and a skew below 1
// gives the low end more travel.
void addFloat (Layout& layout, const juce::String& id, const juce::String& name,
               Range range, float defaultValue, const juce::String& label = {})
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        pid (id), name, range, defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (label)));
}

// The parameter's plain value is the index into choices, so inserting or reordering entries
// changes what a stored index selects.
void addChoice (Layout& layout, const juce::String& id, const juce::String& name,
                const juce::StringArray& choices, int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (id), name, choices, defaultIndex));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (id), name, defaultValue));
}

// Logarithmic frequency range: equal ratios take equal travel, values are whole hertz.
Range logRange (float start, float end)
{
    // JUCE passes the range's own limits to the three functions, so they capture nothing. The
    // start must be above zero and differ from the end, or the ratio and logarithms break down.
    return Range (
        start, end,
        [] (float rangeStart, float rangeEnd, float normalised)
        {
            // Half travel gives the geometric mean: for 20 to 20000 Hz, 20 * 1000^0.5 is about 632
            // Hz.
            return rangeStart * std::pow (rangeEnd / rangeStart, normalised);
        },
        [] (float rangeStart, float rangeEnd, float value)
        {
            // Exact inverse of the mapping above: 8000 Hz in 20 to 20000 gives ln 400 / ln 1000,
            // about 0.87.
            return std::log (value / rangeStart) / std::log (rangeEnd / rangeStart);
        },
        [] (float rangeStart, float rangeEnd, float value)
        {
            // Rounding comes before the clamp, so the result stays inside the range: 12.3 becomes
            // 20 and 632.46 becomes 632 when the range is 20 to 20000.
            const float r = std::round (value);
            return rangeStart > r ? rangeStart : std::min (rangeEnd, r);
        });
}
} // namespace

// Adds seven parameters for a slot, or twelve with its root and envelope. Slot 0 must pass false,
// because its root and envelope identifiers are the global ones that createParameterLayout adds
// itself, and identifiers have to be unique.
void addSlotParameters (Layout& layout, int slot, bool withRootAndEnvelope)
{
    // Display names count from 1 while identifiers count from 0, so "Slot 3 Level" is "s2Level".
    const juce::String prefix = "Slot " + juce::String (slot + 1) + " ";
    auto id = [slot] (const char* base) { return slotParamID (slot, base); };

    if (withRootAndEnvelope)
    {
        addFloat (layout, id ("root"), prefix + "Root", { 24.0f, 96.0f, 1.0f, 1.0f }, 60.0f);
        addFloat (layout, id ("attack"), prefix + "Attack", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.08f);
        addFloat (layout, id ("decay"), prefix + "Decay", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.15f);
        addFloat (layout, id ("sustain"), prefix + "Sustain", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.85f);
        addFloat (layout, id ("release"), prefix + "Release", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.25f);
    }

    // These defaults leave a slot enabled at full level, looping over its whole 0 to 1 span.
    addBool (layout, id ("enabled"), prefix + "Enabled", true);
    addFloat (layout, id ("level"), prefix + "Level", { 0.0f, 1.0f, 0.0f, 1.0f }, 1.0f);
    addBool (layout, id ("chord"), prefix + "Chord", false);
    addBool (layout, id ("loop"), prefix + "Loop", true);
    addFloat (layout, id ("loopStart"), prefix + "Loop Start", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.0f);
    addFloat (layout, id ("loopEnd"), prefix + "Loop End", { 0.0f, 1.0f, 0.0f, 1.0f }, 1.0f);
    addChoice (layout, id ("loopDiv"), prefix + "Loop Division", loopDivisionChoices(), 0);
}

// The layout owns the parameters until it is moved into the value tree state that registers them.
Layout createParameterLayout()
{
    Layout layout;

    // The choice order must follow the ProcessingMode enum: 0 is Sample Trigger, 1 is Vocal Tune.
    addChoice (layout, "processingMode", "Mode", { "Sample Trigger", "Vocal Tune" }, 0);
    addChoice (layout, "key", "Key",
               { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0);
    addChoice (layout, "scale", "Scale", scaleNames(), 2);
    // Same rule with TuneEngine: Natural is 0 and Classic is 1.
    addChoice (layout, "tuneEngine", "Tune Engine", { "Natural", "Classic" }, 0);
    // With skew 0.4, half travel gives 500 * 0.5^2.5, about 88 ms, which leaves finer control over
    // short times.
    addFloat (layout, "retuneSpeed", "Retune Speed", { 0.0f, 500.0f, 1.0f, 0.4f }, 25.0f, "ms");
    addFloat (layout, "humanize", "Humanize", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.0f);
    addFloat (layout, "pitchSlide", "Pitch Slide", { 0.0f, 500.0f, 1.0f, 0.4f }, 15.0f, "ms");
    addFloat (layout, "gateThreshold", "Input Gate", { -80.0f, -20.0f, 0.5f, 1.0f }, -56.0f, "dB");
    addFloat (layout, "mix", "Mix / Amount", { 0.0f, 1.0f, 0.0f, 1.0f }, 1.0f);
    // This root and the four "samp" envelope parameters below belong to slot 0; their ranges and
    // defaults repeat those in addSlotParameters and should be kept in step.
    addFloat (layout, "rootNote", "Sample Root", { 24.0f, 96.0f, 1.0f, 1.0f }, 60.0f);
    addFloat (layout, "outputGain", "Output Gain", { -24.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB");
    layout.add (std::make_unique<juce::AudioParameterInt> (pid ("octaveShift"), "Octave", -3, 3, 0));
    addFloat (layout, "fineTune", "Fine Tune", { -100.0f, 100.0f, 1.0f, 1.0f }, 0.0f, "ct");
    addFloat (layout, "sampAttack", "Attack", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.08f);
    addFloat (layout, "sampDecay", "Decay", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.15f);
    addFloat (layout, "sampSustain", "Sustain", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.85f);
    addFloat (layout, "sampRelease", "Release", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.25f);

    // False, since slot 0's root and envelope were added just above; true would register
    // "rootNote" and the "samp" identifiers twice.
    addSlotParameters (layout, 0, false);
    for (int slot = 1; slot < numSampleSlots; ++slot)
        addSlotParameters (layout, slot, true);

    addBool (layout, "fxDriveOn", "Drive", false);
    addChoice (layout, "fxDriveType", "Drive Type",
               { "Tape", "Tube", "Soft Clip", "Hard Clip", "Wavefold", "Bitcrush" }, 0);
    addFloat (layout, "fxDriveAmt", "Drive Amount", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.25f);
    addFloat (layout, "fxDriveTone", "Drive Tone", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.5f);
    addFloat (layout, "fxDriveMix", "Drive Mix", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.5f);

    addBool (layout, "fxFilterOn", "Filter", false);
    addChoice (layout, "fxFilterType", "Filter Type", { "Low Pass", "High Pass", "Band Pass", "Notch" }, 0);
    addChoice (layout, "fxFilterSlope", "Filter Slope", { "12 dB", "24 dB" }, 0);
    addFloat (layout, "fxFilterCut", "Filter Cutoff", logRange (20.0f, 20000.0f), 8000.0f, "Hz");
    addFloat (layout, "fxFilterRes", "Filter Resonance", { 0.1f, 1.2f, 0.0f, 1.0f }, 0.4f);

    addBool (layout, "fxEqOn", "EQ", false);
    addFloat (layout, "fxEqLowFreq", "EQ Low Shelf Freq", logRange (30.0f, 800.0f), 120.0f, "Hz");
    addFloat (layout, "fxEqLowGain", "EQ Low Shelf Gain", { -18.0f, 18.0f, 0.1f, 1.0f }, 0.0f, "dB");
    addFloat (layout, "fxEqMidFreq", "EQ Mid Freq", logRange (150.0f, 10000.0f), 1500.0f, "Hz");
    addFloat (layout, "fxEqMidGain", "EQ Mid Gain", { -18.0f, 18.0f, 0.1f, 1.0f }, 0.0f, "dB");
    addFloat (layout, "fxEqHighFreq", "EQ High Shelf Freq", logRange (1500.0f, 18000.0f), 8000.0f, "Hz");
    addFloat (layout, "fxEqHighGain", "EQ High Shelf Gain", { -18.0f, 18.0f, 0.1f, 1.0f }, 0.0f, "dB");

    addBool (layout, "fxDelayOn", "Delay", false);
    addChoice (layout, "fxDelayType", "Delay Type", { "Digital", "Ping-Pong", "Tape", "Lo-Fi" }, 0);
    // Skew 0.5 squares the travel, so the midpoint is 20 + 3980 * 0.25 = 1015 ms.
    addFloat (layout, "fxDelayTime", "Delay Time", { 20.0f, 4000.0f, 1.0f, 0.5f }, 500.0f, "ms");
    addBool (layout, "fxDelaySync", "Delay Sync", true);
    addFloat (layout, "fxDelayFb", "Delay Feedback", { 0.0f, 0.95f, 0.0f, 1.0f }, 0.35f);
    addFloat (layout, "fxDelayMix", "Delay Mix", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.25f);
    addFloat (layout, "fxDelayTone", "Delay Tone", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.6f);
    addFloat (layout, "fxDelayDuck", "Delay Clear", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.0f);

    addBool (layout, "fxReverbOn", "Reverb", false);
    addChoice (layout, "fxReverbType", "Reverb Type", { "Room", "Plate", "Hall", "Ambient" }, 1);
    addFloat (layout, "fxReverbSize", "Reverb Size", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.55f);
    addFloat (layout, "fxReverbDecay", "Reverb Decay", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.45f);
    addFloat (layout, "fxReverbPre", "Reverb Pre-Delay", { 0.0f, 250.0f, 1.0f, 0.6f }, 20.0f, "ms");
    addFloat (layout, "fxReverbTone", "Reverb Tone", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.6f);
    addFloat (layout, "fxReverbWidth", "Reverb Width", { 0.0f, 1.0f, 0.0f, 1.0f }, 1.0f);
    addFloat (layout, "fxReverbMix", "Reverb Mix", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.2f);

    addBool (layout, "htEnabled", "Half Time", false);
    // Default index 2 selects 50%.
    addChoice (layout, "htSpeed", "Half Time Speed", { "100%", "75%", "50%", "25%" }, 2);
    addFloat (layout, "htMix", "Half Time Mix", { 0.0f, 1.0f, 0.0f, 1.0f }, 1.0f);
    addFloat (layout, "htLoop", "Half Time Loop", { 50.0f, 4000.0f, 1.0f, 0.5f }, 500.0f, "ms");
    addBool (layout, "htLoopSync", "Half Time Sync", true);
    addChoice (layout, "htMode", "Half Time Mode", { "Smooth", "Stutter" }, 0);

    // One switch per module and slot, 6 * 4 = 24, all on by default. Module 2 with slot 2 yields
    // "fxEqR2", shown as "EQ Slot 3"; both tables must keep RoutedModule order or a name would sit
    // on another module's identifier.
    for (int module = 0; module < numRoutedModules; ++module)
        for (int slot = 0; slot < numSampleSlots; ++slot)
            addBool (layout, routingParamID (routingPrefixes[module], slot),
                     juce::String (routingNameHeads[module]) + " Slot " + juce::String (slot + 1),
                     true);

    return layout;
}
