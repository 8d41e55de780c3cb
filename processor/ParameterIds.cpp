/*
 * Spells the string identifiers that belong to the parameter enums. Entry n of each table pairs
 * with enum value n, so a reordering on one side still compiles but ties an identifier to the
 * wrong index. The two functions build the per-slot and routing identifiers, and the parameter
 * layout registers its parameters through them.
 */
#include "processor/ParameterIds.h"

const char* const slotParamBases[numSlotParams] = {
    "root", "attack", "decay", "sustain", "release", "enabled",
    "level", "chord", "loop", "loopStart", "loopEnd", "loopDiv"
};

const char* const routingPrefixes[numRoutedModules] = {
    "fxDrive", "fxFilter", "fxEq", "fxDelay", "fxReverb", "ht"
};

const char* const routingNameHeads[numRoutedModules] = {
    "Drive", "Filter", "EQ", "Delay", "Reverb", "Half Time"
};

// A list shorter than numGlobalParams still compiles and leaves null pointers at its end, so the
// count, GlobalParam and this table must change together.
const char* const globalParamIds[numGlobalParams] = {
    "processingMode", "key", "scale", "retuneSpeed", "pitchSlide", "gateThreshold",
    "mix", "outputGain", "octaveShift", "fineTune", "tuneEngine", "humanize",
    "fxDriveOn", "fxDriveType", "fxDriveAmt", "fxDriveTone", "fxDriveMix",
    "fxFilterOn", "fxFilterType", "fxFilterSlope", "fxFilterCut", "fxFilterRes",
    "fxEqOn", "fxEqLowFreq", "fxEqLowGain", "fxEqMidFreq", "fxEqMidGain", "fxEqHighFreq", "fxEqHighGain",
    "fxDelayOn", "fxDelayType", "fxDelayTime", "fxDelaySync", "fxDelayFb", "fxDelayMix", "fxDelayTone", "fxDelayDuck",
    "fxReverbOn", "fxReverbType", "fxReverbSize", "fxReverbDecay", "fxReverbPre", "fxReverbTone", "fxReverbWidth", "fxReverbMix",
    "htEnabled", "htSpeed", "htMix", "htLoop", "htLoopSync", "htMode"
};

juce::String slotParamID (int slot, const juce::String& base)
{
    if (slot == 0)
    {
        // Slot 0 has special names for these five bases only; its others fall through, so "level"
        // gives "s0Level".
        static const char* const globalBases[][2] = {
            { "root", "rootNote" },
            { "attack", "sampAttack" },
            { "decay", "sampDecay" },
            { "sustain", "sampSustain" },
            { "release", "sampRelease" },
        };

        for (auto& entry : globalBases)
            if (base == entry[0])
                return entry[1];
    }

    juce::String id ("s");
    id << slot;

    if (base.isEmpty())
        return id;

    // Only the first letter is raised: slot 2 with "loopStart" gives "s2LoopStart".
    return id + base.substring (0, 1).toUpperCase() + base.substring (1);
}

juce::String routingParamID (const juce::String& prefix, int slot)
{
    return prefix + "R" + juce::String (slot);
}
