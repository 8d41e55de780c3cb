#pragma once

#include "engine/AllpassDiffuser.h"
#include "engine/OnePole.h"
#include "engine/Phasor.h"
#include "engine/RingBuffer.h"

#include <cstdint>

// Reverb characters; any other value behaves as plate.
enum ReverbType
{
    reverbRoom = 0,
    reverbPlate = 1,
    reverbHall = 2,
    reverbAmbient = 3
};

// The user's reverb controls as the core last saw them.
struct ReverbSettings
{
    int32_t type = 1;
    float size = 0.55f;
    float decay = 0.5f;
    float preDelayMs = 20.0f;
    float tone = 0.6f;
    float width = 1.0f;
};

// How a character scales the controls.
struct ReverbTypeSettings
{
    float sizeMin;
    float sizeMax;
    float decayMinSec;
    float decayMaxSec;
    float earlyLevel;
    float diffusion;
    float modDepthMs;
    float modRateHz;
    float damping;
};

ReverbTypeSettings reverbTypeSettings (int type) noexcept;

// Algorithmic reverb: mono input, band-limited and pre-delayed, six early reflections
// tapped from the pre-delay, four series allpass diffusers, and an eight-line feedback
// delay network with Householder mixing, per-line damping and slow modulation on four
// lines. Two decorrelated network outputs are combined through a mid/side width control.
// Every buffer is sized in prepare for the largest character and size, so settings
// changes never allocate.
class ReverbCore
{
public:
    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;
    static constexpr int numTaps = 6;

    void prepare (double newSampleRate);

    // Derives every coefficient from settings and its type row.
    void update() noexcept;

    // Copies s and runs update when any value differs (a NaN always differs) and the core
    // is prepared. Returns whether anything differed.
    bool setSettings (const ReverbSettings& s) noexcept;

    // Writes n samples to outL (and outR when given). inR null means mono input.
    void process (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;

    // Line lengths jump to their targets instead of gliding.
    void snapLengths() noexcept;

    // Clears the signal state; lengths, gains, coefficients and oscillators stay.
    void reset() noexcept;

    double sampleRate = 44100.0;
    ReverbSettings settings;
    ReverbTypeSettings typeSettings = reverbTypeSettings (reverbPlate);
    RingBuffer preDelay;
    AllpassDiffuser diffusers[numDiffusers];
    RingBuffer lines[numLines];
    float length[numLines] = {};
    float targetLength[numLines] = {};
    float gain[numLines] = {};
    float damp[numLines] = {};
    Phasor mod[numLines];
    float dampCoef = 0.5f;
    float lengthSmooth = 0.001f;
    float preDelaySamples = 0.0f;
    float modDepthSamples = 0.0f;
    int32_t tapDelay[numTaps] = {};
    float tapGainL[numTaps] = {};
    float tapGainR[numTaps] = {};
    OnePole inputHighPass;
    OnePole inputLowPass;
    bool prepared = false;

private:
    template <bool whole>
    void run (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;

    float samplesPerMs() const noexcept { return (float) (sampleRate * 0.001); }
};
