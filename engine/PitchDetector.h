#pragma once

#include "engine/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

// Tracks the fundamental of one monophonic voice. The input is band-limited, kept in a ring,
// and every hop a YIN analysis (difference function from an FFT cross-correlation) runs on the
// newest window. The raw estimate passes an octave guard and a five-entry median in the note
// domain before it is returned in Hz.
//
// The owner writes gateLevel before each process call and reads lastNote and confidence after
// it. prepare allocates everything; process and reset never allocate. Audio thread only.
class PitchDetector
{
public:
    PitchDetector();
    ~PitchDetector();

    // Sizes every buffer and the transform for the rate, then resets. A rate of 1000 Hz or
    // less, or one that is not finite, is taken as 44100 Hz. The block size is not needed.
    void prepare (double newSampleRate, int maximumBlockSize);

    // Feeds one block; returns the current frequency in Hz, 0 when unvoiced. Runs at most one
    // analysis per call, and only once a hop of new samples has arrived.
    float process (const float* samples, int numSamples) noexcept;

    // One analysis of frame: the frequency in Hz or 0. Sets confidence.
    float runYin() noexcept;

    // Clears the signal history and the tracking state; gateLevel keeps its value.
    void reset() noexcept;

    // A real octave jump must win over the guard: after this many consecutive substitutions
    // the next octave estimate is taken as it is.
    static constexpr int maxOctaveSubstitutions = 3;

    double sampleRate = 44100.0;
    int windowSize = 2048;
    int integrationSize = 1024;
    int minLag = 2;
    int maxLag = 1000;
    int fftSize = 4096;
    std::unique_ptr<RealFft> fft;
    std::vector<float> ring;
    std::vector<float> frame;
    std::vector<float> fftA, fftB;
    std::vector<float> cmndf;
    std::vector<double> energyPrefix;
    int writePos = 0;
    int sinceAnalysis = 0;
    int hopSize = 256;
    juce::dsp::IIR::Filter<float> highPass, lowPass;
    float noteHistory[5] = {};
    int historyCount = 0;
    int historyIndex = 0;
    float gateLevel = 0.0016f;
    float lastFrequency = 0.0f;
    float lastNote = 0.0f;
    float confidence = 0.0f;
    float previousFrequency = 0.0f;
    int octaveSubstitutions = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchDetector)
};
