#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Zero-latency shifter: two read heads move through a short delay line per channel at the
// rate set by the pitch ratio and take turns under a sin² crossfade. A silent head is moved
// to a delay a whole number of detected periods away from the audible one.
class ClassicTuneEngine
{
public:
    // Sizes one line per channel (at least one), then resets. Not concurrent with process.
    void prepare (double sampleRate, int numChannels);

    // Clears the lines and returns both heads to the start delay.
    void reset();

    // Shifts the block in place. shiftRatio = output / input frequency; periodSamples is the
    // detected period in samples, 0 when the input is unvoiced.
    void process (juce::AudioBuffer<float>& buffer, int numChannels, float shiftRatio, float periodSamples);

    std::vector<std::vector<float>> lines;
    int size = 0;
    int mask = 0;
    int writePos = 0;
    double sampleRate = 44100.0;
    float delayA = 0.0f;
    float delayB = 0.0f;
    float phase = 0.0f;
    float smoothedRatio = 1.0f;
    float ratioCoef = 0.01f;
    float grainLength = 1024.0f;
    float grainBase = 512.0f;
    float grainMax = 2048.0f;
    float minDelay = 8.0f;
    float maxDelay = 4096.0f;

private:
    float placeHead (float otherDelay, float period) const noexcept;
    float readCubic (const std::vector<float>& line, float delay) const noexcept;
};
