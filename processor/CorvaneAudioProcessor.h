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
#include <cmath>

class CorvaneAudioProcessor : public juce::AudioProcessor
{
public:
    CorvaneAudioProcessor();
    ~CorvaneAudioProcessor() override;

    const juce::String getName() const override { return "Corvane"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 12.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return true; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Slot operations for the message thread; each successful change bumps slotVersion.
    void clearSlot (int slot);
    bool loadSampleIntoSlot (int slot, const juce::File& file, juce::String& error);
    void slotLoopPositions (int slot, float& loopStart, float& loopEnd) const;

    // A sample path that a restored state named but that could not be loaded, with the
    // reason. The slot keeps what it had; saves write this path back until the slot is
    // loaded or cleared, so opening and saving a project never drops its sample references.
    struct UnresolvedSample
    {
        juce::String path;
        juce::String error;
    };

    UnresolvedSample unresolvedSample (int slot) const;

    // The sample bank, read-only: slot names, overviews, positions and errors for the editor
    // and tests. Every load and clear goes through loadSampleIntoSlot and clearSlot.
    const SampleBank& getSampleBank() const noexcept { return sampleBank; }

    // State attribute of a slot's sample path: "samplePath", "samplePath1" ... "samplePath3".
    static juce::String samplePathAttribute (int slot);

    // The editor's last window scale, kept by the processor and saved with the state as the
    // "uiScale" and "uiScaleVersion" attributes. It is not a property of the parameter tree:
    // the editor sets it from the message thread while a host thread may be copying or
    // replacing that tree, so it lives behind its own lock. Both calls may come from any
    // thread. A scale of 0 and a version of 0 mean that no editor has stored one yet.
    struct EditorScale
    {
        double scale = 0.0;
        int version = 0;
    };

    EditorScale getEditorScale() const;
    void setEditorScale (EditorScale);

    // Engine objects, owned by value.
    PitchDetector pitchDetector;
    ScaleSettings scaleSettings;

private:
    // Kept in its place among the engine objects; reached from outside only through the
    // slot API and getSampleBank.
    SampleBank sampleBank;

public:
    FxChain mainFx;
    HalfTimeEffect mainHalfTime;
    std::array<FxChain, numSampleSlots> slotFx;
    std::array<HalfTimeEffect, numSampleSlots> slotHalfTime;
    std::array<juce::SmoothedValue<float>, numSampleSlots> slotEnableRamps;
    ClassicTuneEngine classicEngine;
    NaturalTuneEngine naturalEngine;

    juce::AudioProcessorValueTreeState parameters;

    // Raw parameter values, filled once by cacheParameterPointers; a null entry reads as 0.
    std::array<std::atomic<float>*, numGlobalParams> globalParamValues {};
    std::array<std::array<std::atomic<float>*, numSlotParams>, numSampleSlots> slotParamValues {};
    std::array<std::array<std::atomic<float>*, numSampleSlots>, numRoutedModules> routingParamValues {};

    // Each parameter's default plain value, read in place of a value that is not finite.
    std::array<float, numGlobalParams> globalParamDefaults {};
    std::array<std::array<float, numSlotParams>, numSampleSlots> slotParamDefaults {};
    std::array<std::array<float, numSampleSlots>, numRoutedModules> routingParamDefaults {};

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

    // The sample counters stop here: far above every threshold that reads them (at most a
    // few seconds), far below the int range, so hours of voice never overflow them.
    static constexpr int maxCountedSamples = 1 << 30;

    // The last block was bypassed by the host: the next processed block starts every tune
    // engine, chain and Half Time afresh, so nothing recorded before the bypass sounds.
    bool bypassedLastBlock = false;

    // Per slot, the sample generation the slot's effects last ran with; a load or clear
    // changes it, and the effects then start from silence.
    std::array<juce::uint32, numSampleSlots> slotGenerationSeen {};

    // The rate the host last gave prepareToPlay; 0 before the first call.
    double preparedSampleRate = 0.0;

    // A slot whose effects were cleared when it fell silent; they run again once it sounds.
    std::array<bool, numSampleSlots> slotEffectsIdle {};

    // The host's bypass delays the dry signal by the reported latency, so a bypassed track
    // stays aligned with the rest of the session.
    juce::AudioBuffer<float> bypassDelay;
    int bypassWritePosition = 0;

    // Settings builders: the only place where parameter values become engine settings.
    SlotVoiceSettings makeSlotVoiceSettings (int slot, float note) const noexcept;
    FxSettings makeFxSettings (double bpm, double beatsPerBar) const noexcept;
    void makeHalfTimeSettings (HalfTimeEffect& target, bool enabled, double bpm, double beatsPerBar) const noexcept;

    // Reads one cached parameter value; a missing pointer reads as 0.
    static float read (const std::atomic<float>* value) noexcept
    {
        return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
    }

    // Same, but a value that is not finite (a host may send NaN) reads as fallback.
    static float read (const std::atomic<float>* value, float fallback) noexcept
    {
        const float v = read (value);
        return std::isfinite (v) ? v : fallback;
    }

    float globalValue (GlobalParam index) const noexcept
    {
        return read (globalParamValues[(size_t) index], globalParamDefaults[(size_t) index]);
    }

    float slotValue (int slot, SlotParam index) const noexcept
    {
        return read (slotParamValues[(size_t) slot][(size_t) index], slotParamDefaults[(size_t) slot][(size_t) index]);
    }

    float routingValue (RoutedModule module, int slot) const noexcept
    {
        return read (routingParamValues[(size_t) module][(size_t) slot], routingParamDefaults[(size_t) module][(size_t) slot]);
    }

private:
    // Every successful load or clear of a slot ends here: bumps slotVersion and forgets the
    // slot's unresolved path.
    void slotChanged (int slot);

    // Values the block driver computes once per block and hands to the two paths.
    struct BlockValues
    {
        int numSamples = 0;
        int numInputs = 0;
        int numOutputs = 0;
        bool vocalTune = false;
        int engineIndex = 0;
        float mixAmount = 0.0f;
        float pitchOffset = 0.0f;
        float frequency = 0.0f;
        float note = 0.0f;
        bool voiced = false;
        float target = 0.0f;
        float retuneMs = 0.0f;
        bool voicedOrHolding = false;
        bool gateOn = false;
        double bpm = 120.0;
        double beatsPerBar = 4.0;
        float retuneCoefficient = 1.0f;
        FxSettings fxSettings;
    };

    void cacheParameterPointers();
    void restoreParameters (const juce::XmlElement& root);
    void restoreSamples (const juce::XmlElement& root);
    juce::String savedSamplePath (int slot) const;

    // Guards unresolvedSamples only; never held together with another lock.
    juce::CriticalSection unresolvedLock;
    std::array<UnresolvedSample, numSampleSlots> unresolvedSamples;

    // Guards editorScale only; never held together with another lock.
    juce::CriticalSection editorScaleLock;
    EditorScale editorScale;

    float currentOutputGain() const noexcept;
    double blockSampleRate() const noexcept;
    void ensureWorkBuffers (int numSamples);
    std::pair<double, double> readHostTempo() const;
    int latencyFor (bool vocalTune, int engineIndex) const noexcept;
    void updateLatency (bool vocalTune, int engineIndex);
    void detectAndChooseNote (BlockValues& block) noexcept;
    void processVocalTune (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const BlockValues& block) noexcept;
    void processSampleTrigger (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const BlockValues& block) noexcept;
    void processSlotFx (int slot, juce::AudioBuffer<float>& buffer, const FxSettings& base,
                        double bpm, double beatsPerBar) noexcept;
    void sendNoteOn (juce::MidiBuffer& midi, int note, juce::uint8 velocity);
    void sendAllNotesOff (juce::MidiBuffer& midi);
    void resetMainEffects() noexcept;
    void resetSlotEffects() noexcept;
    void silenceSlotEffects (int slot) noexcept;
    void feedBypassLine (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneAudioProcessor)
};

// MIDI velocity of a block from its input RMS: (int) (rms * 800) within 1 ... 127; NaN or a
// negative value gives 1, infinity or anything above the top gives 127.
juce::uint8 velocityFromRms (float rms) noexcept;

// Raises target to value when value is larger; lock-free, and no raise is lost to a
// concurrent one or to a take.
void atomicMax (std::atomic<float>& target, float value) noexcept;

// Largest absolute sample over the first numChannels channels of a block.
float peakMagnitude (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

// Share of the remaining distance a one-pole smoother covers in one block: a time constant
// independent of the block size; 1 (immediate) at 1 ms or less.
float smoothingCoefficient (float milliseconds, int numSamples, double sampleRate) noexcept;

// Retune time in ms: with humanize, notes held steady are corrected more and more gently.
float retuneMilliseconds (int stableSamples, double sampleRate, float retuneSpeed, float humanize) noexcept;

// Target note of a voiced block: nearest in key and scale (Sample Trigger follows a chromatic
// voice exactly), holding the previous target until the new one is nearer by 0.2 semitone.
float chooseTargetNote (const ScaleSettings& scale, float note, float previousTarget, bool vocalTune) noexcept;
