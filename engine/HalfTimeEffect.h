#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The choice index of the "htMode" parameter.
enum HalfTimeMode
{
    halfTimeSmooth = 0,
    halfTimeStutter = 1
};

// Replays the recent input slower than it was recorded: every loop length a new segment starts
// at the newest input and plays at `speed`, crossfading from the previous one. "Stutter" replays
// each segment up to three more times before taking new input. The wet signal is blended with
// the dry one by a smoothed mix; a disabled instance fades out and then costs nothing.
class HalfTimeEffect
{
public:
    // Sizes and clears the ring; the only place that allocates.
    void prepare (double sampleRate);

    // In place on the first two channels of the buffer.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Forgets the recording and all playback state in constant time: what follows sounds
    // exactly as after prepare, without clearing the ring on the audio thread.
    void reset() noexcept;

    // Catmull-Rom read of the ring at a fractional position; 0 for a bad channel or position.
    float readCubic (int channel, double position) const noexcept;

    // Set by the processor before every process call.
    bool enabled = false;
    bool active = false;
    float speed = 0.5f;
    float mix = 1.0f;
    float loopMs = 500.0f;
    int mode = halfTimeSmooth;

    double sampleRate = 44100.0;
    juce::AudioBuffer<float> ring;
    int ringLength = 1;
    int writePos = 0;
    int recorded = 0; // samples recorded since the last reset, at most ringLength
    double readPos = 0.0;
    double fadeReadPos = 0.0;
    int fadeRemaining = 0;
    int fadeLength = 1;
    int sinceSegment = 0;
    int repeats = 0;
    int segmentStart = 0;
    bool hasSegment = false;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixRamp;

    // Audio kept for the segment length: eight seconds, of which a segment may span half.
    static int historyLength (double sampleRate) noexcept;

    // Longest segment in samples.
    static int maxSegmentLength (double sampleRate) noexcept;

    // Ring samples per channel. A Stutter segment is played four times and its last pass is
    // then faded out, so its audio must survive four segment lengths plus the longest
    // crossfade after it was recorded; the ring therefore holds twice the history.
    static int requiredRingLength (double sampleRate) noexcept;

    // Segment and crossfade lengths in samples for the current settings.
    int segmentLength() const noexcept;
    int crossfadeLength (int segLen) const noexcept;

    static constexpr int stutterRepeats = 3;

private:
    double wrap (double position) const noexcept;
};
