#pragma once

#include <cstdint>

// Processing order of the effect stages; also the index into FxChain::stageMix.
enum FxStage
{
    fxStageDrive = 0,
    fxStageFilter,
    fxStageEq,
    fxStageDelay,
    fxStageReverb,
    numFxStages
};

// Choice index of the drive character; any other value behaves as driveTape.
enum DriveType
{
    driveTape = 0,
    driveTube,
    driveSoftClip,
    driveHardClip,
    driveWavefold,
    driveBitcrush
};

// Choice index of the filter response; any other value behaves as filterLowPass.
enum FilterType
{
    filterLowPass = 0,
    filterHighPass,
    filterBandPass,
    filterNotch
};

// Choice index of the delay character; any other value behaves as delayDigital.
enum DelayType
{
    delayDigital = 0,
    delayPingPong,
    delayTape,
    delayLoFi
};

// Everything the effects chain needs for one block, filled from the parameters before each
// FxChain::update.
struct FxSettings
{
    bool driveOn = false;
    int32_t driveType = 0;
    float driveAmount = 0.25f;
    float driveTone = 0.5f;
    float driveMix = 0.5f;

    bool filterOn = false;
    int32_t filterType = 0;
    bool filter24dB = false;
    float filterCutoff = 8000.0f;
    float filterResonance = 0.4f;

    bool eqOn = false;
    float eqLowFreq = 120.0f;
    float eqLowGain = 0.0f;
    float eqMidFreq = 1500.0f;
    float eqMidGain = 0.0f;
    float eqHighFreq = 8000.0f;
    float eqHighGain = 0.0f;

    bool delayOn = false;
    int32_t delayType = 0;
    float delayTimeMs = 350.0f;
    float delayFeedback = 0.35f;
    float delayMix = 0.3f;
    float delayTone = 0.6f;
    float delayDuck = 0.0f;

    bool reverbOn = false;
    int32_t reverbType = 1;
    float reverbSize = 0.55f;
    float reverbDecay = 0.5f;
    float reverbPreDelayMs = 20.0f;
    float reverbTone = 0.6f;
    float reverbWidth = 1.0f;
    float reverbMix = 0.25f;
};
