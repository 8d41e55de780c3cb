#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

// Pitch-synchronous overlap-add shifter with a fixed latency of latencySamples. Pitch marks
// are placed one detected period apart on the input; two-sided windowed grains cut around
// them are laid down period / ratio apart on the output.
class NaturalTuneEngine
{
public:
    // Sizes and clears everything, then resets. Not concurrent with process.
    void prepare (double sampleRate);

    // Clears the history and reseeds the marks.
    void reset();

    // Shifts the block in place. shiftRatio = output / input frequency; periodSamples is the
    // detected period in samples, 0 when the input is unvoiced.
    void process (juce::AudioBuffer<float>& buffer, int numChannels, float shiftRatio, float periodSamples);

    double sampleRate = 44100.0;
    int maxPeriod = 630;
    int latencySamples = 1260;
    int unvoicedHop = 220;
    int ringSize = 0;
    int64_t ringMask = 0;
    std::vector<std::vector<float>> input;
    std::vector<std::vector<float>> output;
    std::vector<float> analysis;
    std::vector<float> ratio;
    int numChannels = 0;
    std::array<int64_t, 256> marks {};
    int markHead = 0;
    int markCount = 0;
    bool lastVoiced = false;
    int64_t written = 0;
    int64_t nextSynthesis = 0;
    float smooth1 = 0.0f;
    float smooth2 = 0.0f;
    float smoothCoef = 0.1f;
    std::array<float, 1026> hann {};

private:
    static constexpr int markCapacity = 256;

    // Places every mark that is due; returns the newest input position at which the next one
    // falls due with this period.
    int64_t placeMarks (float period);
    void takeInput (float* const* channels, int c, int start, int count, float r) noexcept;
    void handOutOutput (float* const* channels, int c, int start, int64_t readPos, int count) noexcept;
    int refinePeriod (int64_t last, float period);
    void synthesizeGrain();
    float window (float t) const noexcept;
    void windowRun (float* out, int firstIndex, int direction, int count, float step) const noexcept;
    void pushMark (int64_t position) noexcept;

    int64_t markAt (int k) const noexcept { return marks[(size_t) ((markHead + k) % markCapacity)]; }
    size_t slotOf (int64_t position) const noexcept { return (size_t) (position & ringMask); }
};
