#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/SlotVoice.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// A loop region in file samples. crossfade is the length of the seam crossfade; a tempo loop
// extends its end by it so that one pass lasts exactly the tempo division.
struct LoopRegion
{
    double start = 0.0;
    double end = 0.0;
    int crossfade = 0;
};

// One sample slot: the decoded audio and everything the renderer keeps between blocks.
struct SampleSlot
{
    // Held by load and clear while they swap the sample, and by the renderer for a block.
    juce::SpinLock lock;
    std::unique_ptr<juce::AudioBuffer<float>> sample;
    double fileSampleRate = 44100.0;
    int length = 0;
    int numChannels = 1;
    std::atomic<bool> hasSample { false };
    std::atomic<bool> resetRequested { false };

    // Raised by every load and clear, so an owner can tell that the sound it was fed changed.
    std::atomic<juce::uint32> generation { 0 };

    SlotVoice voices[3];
    SlotEnvelope envelope;
    bool gateWasOn = false;
    int activeVoices = 1;

    // Display values for the editor, fractions of length; playheadPos is -1 while silent.
    std::atomic<float> playheadPos { -1.0f };
    std::atomic<float> loopStartPos { 0.0f };
    std::atomic<float> loopEndPos { 1.0f };
};

// What the editor shows of a slot; read and written only under SampleBank::infoLock.
struct SlotInfo
{
    juce::String fileName;
    juce::String fullPath;
    std::vector<float> overview;
};

// The four sample slots, their loader and their audio-thread renderer.
class SampleBank
{
public:
    static constexpr int numSlots = 4;
    static constexpr int overviewSize = 512;
    static constexpr double maxSeconds = 120.0;
    static constexpr int maxChannels = 2;
    static constexpr double minFileSampleRate = 1000.0;
    static constexpr double maxFileSampleRate = 768000.0;

    SampleBank();
    ~SampleBank();

    // Loading thread. On failure the slot keeps everything it had and error holds the reason.
    bool load (int slot, const juce::File& file, juce::String& error);
    void clear (int slot);

    // Only while no block is being processed (prepareToPlay).
    void setSampleRate (double sampleRate);

    static bool isSupportedFile (const juce::File& file);

    juce::String fileName (int slot) const;
    juce::String filePath (int slot) const;
    std::vector<float> overview (int slot) const;

    // Audio thread: adds numSamples rendered samples into out from sample 0.
    void renderSlot (SampleSlot& slot, const SlotVoiceSettings& s, juce::AudioBuffer<float>& out,
                     int startSample, int numSamples, bool gate, double bpm, double beatsPerBar) noexcept;

    void renderOne (int slot, juce::AudioBuffer<float>& out, int numSamples, const SlotVoiceSettings& s,
                    bool gate, double bpm, double beatsPerBar) noexcept;

    // Renders every loaded slot with the gate off, so that sounding slots release.
    void renderAll (const std::array<SlotVoiceSettings, numSlots>& settings, juce::AudioBuffer<float>& out,
                    int numSamples, double bpm, double beatsPerBar) noexcept;

    LoopRegion loopRegion (const SampleSlot& slot, const SlotVoiceSettings& s, float note,
                           double bpm, double beatsPerBar) const noexcept;

    // Catmull-Rom read at a fractional position; reads near either end wrap around the sample.
    static float readCubic (const SampleSlot& slot, int channel, double position) noexcept;

    juce::AudioFormatManager formatManager;
    std::array<SampleSlot, numSlots> slots;
    juce::CriticalSection infoLock;
    std::array<SlotInfo, numSlots> info;
    double hostSampleRate = 44100.0;

private:
    // Serialises load and clear so that a slot's info always describes the audio it holds.
    // The audio thread never takes it.
    juce::CriticalSection changeLock;

    JUCE_DECLARE_NON_COPYABLE (SampleBank)
};
