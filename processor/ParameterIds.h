#pragma once

#include <juce_core/juce_core.h>

// The choice index of "processingMode".
enum ProcessingMode
{
    sampleTrigger = 0,
    vocalTune = 1
};

// The choice index of "tuneEngine".
enum TuneEngine
{
    natural = 0,
    classic = 1
};

constexpr int numSampleSlots = 4;
constexpr int numSlotParams = 12;
constexpr int numRoutedModules = 6;
constexpr int numGlobalParams = 51;

// Base names of the per-slot parameters, in the order of the slot value cache.
enum SlotParam
{
    slotRoot = 0,
    slotAttack,
    slotDecay,
    slotSustain,
    slotRelease,
    slotEnabled,
    slotLevel,
    slotChord,
    slotLoop,
    slotLoopStart,
    slotLoopEnd,
    slotLoopDiv
};

extern const char* const slotParamBases[numSlotParams];

// Routing modules in cache order: Drive, Filter, EQ, Delay, Reverb, Half Time.
enum RoutedModule
{
    routeDrive = 0,
    routeFilter,
    routeEq,
    routeDelay,
    routeReverb,
    routeHalfTime
};

extern const char* const routingPrefixes[numRoutedModules];
extern const char* const routingNameHeads[numRoutedModules];

// Index of each entry of the global value cache; the first twelve are not in layout order.
enum GlobalParam
{
    gpProcessingMode = 0,
    gpKey,
    gpScale,
    gpRetuneSpeed,
    gpPitchSlide,
    gpGateThreshold,
    gpMix,
    gpOutputGain,
    gpOctaveShift,
    gpFineTune,
    gpTuneEngine,
    gpHumanize,
    gpFxDriveOn,
    gpFxDriveType,
    gpFxDriveAmt,
    gpFxDriveTone,
    gpFxDriveMix,
    gpFxFilterOn,
    gpFxFilterType,
    gpFxFilterSlope,
    gpFxFilterCut,
    gpFxFilterRes,
    gpFxEqOn,
    gpFxEqLowFreq,
    gpFxEqLowGain,
    gpFxEqMidFreq,
    gpFxEqMidGain,
    gpFxEqHighFreq,
    gpFxEqHighGain,
    gpFxDelayOn,
    gpFxDelayType,
    gpFxDelayTime,
    gpFxDelaySync,
    gpFxDelayFb,
    gpFxDelayMix,
    gpFxDelayTone,
    gpFxDelayDuck,
    gpFxReverbOn,
    gpFxReverbType,
    gpFxReverbSize,
    gpFxReverbDecay,
    gpFxReverbPre,
    gpFxReverbTone,
    gpFxReverbWidth,
    gpFxReverbMix,
    gpHtEnabled,
    gpHtSpeed,
    gpHtMix,
    gpHtLoop,
    gpHtLoopSync,
    gpHtMode
};

// Identifiers of the global value cache, indexed by GlobalParam.
extern const char* const globalParamIds[numGlobalParams];

// Identifier of one slot parameter; slot 0's root and envelope are global parameters.
juce::String slotParamID (int slot, const juce::String& base);

// Identifier of one routing parameter, e.g. ("fxEq", 2) -> "fxEqR2".
juce::String routingParamID (const juce::String& prefix, int slot);
