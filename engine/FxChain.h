#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/BiquadStage.h"
#include "engine/FxSettings.h"
#include "engine/OnePole.h"
#include "engine/Phasor.h"
#include "engine/ReverbCore.h"
#include "engine/RingBuffer.h"
#include "engine/SoftClip.h"
#include "engine/SvfStage.h"

#include <memory>

// Five effect stages in a fixed order (drive, filter, EQ, delay, reverb) run in place on the
// first two channels of a buffer, in sub-blocks of at most maxBlock samples. Each stage fades
// in and out over 20 ms by blending with a copy of its input; a stage that has faded out is
// cleared and costs only a flag test.
//
// Life cycle: prepare (allocates everything), then per block update followed by process.
// update and process never allocate.
class FxChain
{
public:
    FxChain();
    ~FxChain();

    void prepare (double newSampleRate, int maximumBlock);
    void update (const FxSettings& newSettings) noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;
    void reset() noexcept;
    void resetStage (int stage) noexcept;

    // Damping-to-Q law of the filter's resonance control.
    static float resonanceToQ (float resonance) noexcept;

    FxSettings settings;
    double sampleRate = 44100.0;
    int maxBlock = 512;
    float stageMix[numFxStages] {};
    float rampStep = 0.001f;
    juce::AudioBuffer<float> dry;

    // Drive
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    OnePole toneSplit[2];
    double toneSplitRate = 0.0; // rate the toneSplit coefficients were made for
    OnePole dcBlock[2];
    float crushHeld[2] {};
    int32_t crushCounter = 0;
    float driveGain = 1.0f;
    float driveComp = 1.0f;
    float driveMix = 0.0f;
    float driveMixTarget = 0.0f;

    // Filter: index = channel + 2 x cascade stage
    SvfStage filter[4];
    float cutoff = 8000.0f;
    float cutoffGlide = 0.01f;

    // EQ: index = 2 x band + channel; bands low shelf, peak, high shelf
    BiquadStage eq[6];
    float eqLast[6] { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    bool eqFlat = true;

    // Delay: one line per channel
    RingBuffer delay[2];
    OnePole delayTone[2];
    OnePole delayHighPass[2];
    Phasor wow;
    Phasor flutter;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> delayTime { 0.0f };
    float feedback = 0.0f;
    float feedbackTarget = 0.0f;
    float delayMix = 0.0f;
    float delayMixTarget = 0.0f;
    float duckEnv = 0.0f;
    float duckAttack = 0.1f;
    float duckRelease = 0.001f;

    // Reverb
    ReverbCore reverb;
    juce::AudioBuffer<float> reverbOut;
    float reverbMix = 0.0f;
    float reverbMixTarget = 0.0f;

private:
    bool stageOn (int stage) const noexcept;
    void snapStage (int stage) noexcept;
    void runStages (float* const* channels, int numChannels, int numSamples) noexcept;

    void processDrive (float* const* channels, int numChannels, int numSamples) noexcept;
    void processBitcrush (float* const* channels, int numChannels, int numSamples) noexcept;
    template <int type, bool tilt>
    void shapeOversampled (juce::dsp::AudioBlock<float>& block, float lowGain, float highGain) noexcept;

    void processFilter (float* const* channels, int numChannels, int numSamples) noexcept;
    template <int mode, bool cascade>
    void filterChunk (float* const* channels, int numChannels, int start, int length) noexcept;

    void updateEq() noexcept;
    void processEq (float* const* channels, int numChannels, int numSamples) noexcept;

    void prepareDelay();
    void updateDelay() noexcept;
    void snapDelay() noexcept;
    void resetDelay() noexcept;
    void processDelay (float* const* channels, int numChannels, int numSamples) noexcept;
    template <int mode, bool whole>
    void delayLoop (float* const* channels, int numChannels, int numSamples) noexcept;

    void prepareReverb();
    void updateReverb() noexcept;
    void snapReverb() noexcept;
    void resetReverb() noexcept;
    void processReverb (float* const* channels, int numChannels, int numSamples) noexcept;

    JUCE_DECLARE_NON_COPYABLE (FxChain)
};
