#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/ClassicTuneEngine.h"
#include "engine/FxChain.h"
#include "engine/HalfTimeEffect.h"
#include "engine/NaturalTuneEngine.h"
#include "engine/PitchDetector.h"
#include "engine/SampleBank.h"
#include "engine/Scales.h"
#include "processor/ParameterIds.h"

#include <array>
#include <atomic>

class CorvaneAudioProcessor : public juce::AudioProcessor
{
public:
    CorvaneAudioProcessor();
    ~CorvaneAudioProcessor() override;

    const juce::String getName() const override { return "Corvane"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 12.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return true; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Slot operations for the message thread; each successful change bumps slotVersion.
    void clearSlot (int slot);
    bool loadSampleIntoSlot (int slot, const juce::File& file, juce::String& error);
    void slotLoopPositions (int slot, float& loopStart, float& loopEnd) const;

    // Engine objects, owned by value.
    PitchDetector pitchDetector;
    ScaleSettings scaleSettings;
    SampleBank sampleBank;
    FxChain mainFx;
    HalfTimeEffect mainHalfTime;
    std::array<FxChain, numSampleSlots> slotFx;
    std::array<HalfTimeEffect, numSampleSlots> slotHalfTime;
    ClassicTuneEngine classicEngine;
    NaturalTuneEngine naturalEngine;

    juce::AudioProcessorValueTreeState parameters;

    // Raw parameter values, filled once by cacheParameterPointers; a null entry reads as 0.
    std::array<std::atomic<float>*, numGlobalParams> globalParamValues {};
    std::array<std::array<std::atomic<float>*, numSlotParams>, numSampleSlots> slotParamValues {};
    std::array<std::array<std::atomic<float>*, numSampleSlots>, numRoutedModules> routingParamValues {};

    // Values published to the editor.
    std::atomic<float> detectedFrequency { 0.0f };
    std::atomic<float> detectedNote { 0.0f };
    std::atomic<float> outputNote { 0.0f };
    std::atomic<float> detectionConfidence { 0.0f };
    std::atomic<int> midiOutNote { -1 };
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };
    std::array<std::atomic<int>, numSampleSlots> slotVersion {};

    // Work buffers, sized in prepareToPlay.
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> slotBuffer;
    juce::AudioBuffer<float> monoInput;

    juce::SmoothedValue<float> outputGainSmoother;

    // Block driver state (audio thread only).
    float smoothedPlayedNote = 0.0f;
    float playedNote = 0.0f;
    float smoothedCorrection = 0.0f;
    float previousTarget = 0.0f;
    int lastMidiNote = -1;
    bool midiNoteOn = false;
    int previousMode = -1;
    int previousEngine = -1;
    int reportedLatency = -1;
    int stableSamples = 0;
    float lastTarget = 0.0f;
    int holdSamplesLeft = 0;
    int voicedSamples = 0;
    bool noteGateOpen = false;

    // Reads one cached parameter value; a missing pointer reads as 0.
    static float read (const std::atomic<float>* value) noexcept
    {
        return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
    }

    float globalValue (GlobalParam index) const noexcept { return read (globalParamValues[(size_t) index]); }

private:
    void cacheParameterPointers();
    float currentOutputGain() const noexcept;
    int latencyForCurrentSettings() const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneAudioProcessor)
};

// Raises target to value when value is larger.
void atomicMax (std::atomic<float>& target, float value) noexcept;

// Largest absolute sample over the first numChannels channels of a block.
float peakMagnitude (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
