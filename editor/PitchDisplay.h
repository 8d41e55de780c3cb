#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <vector>

// The pitch monitor: a left column reading out the current note, its octave, the detected
// frequency, a tuning bar (cents off the nearest semitone) and a signal bar (detection
// confidence); and a scrolling plot of the last 240 ticks of the detected and produced
// pitch over note lanes shaded by the chosen key and scale. The refresh timer feeds it one
// frame per tick through pushFrame.
class PitchDisplay : public juce::Component
{
public:
    static constexpr int historyLength = 240;

    // Silent ticks after which the display stops storing frames and repainting: by then the
    // histories hold nothing but silence.
    static constexpr std::int32_t freezeAfterSilentTicks = 241;

    PitchDisplay();
    ~PitchDisplay() override;

    void paint (juce::Graphics& g) override;

    // One tick of the feed: detected and produced notes as fractional MIDI notes (0 = none),
    // detection confidence 0..1, detected frequency in Hz (0 = none), the key's pitch class
    // and the scale index.
    void pushFrame (float inputNote, float outputNote, float confidence, float frequencyHz,
                    std::int32_t key, std::int32_t scale);

    // Cents the note lies off its nearest semitone, in [-50, +50); 0 when there is no note.
    static float centsOffNearest (float note);

    // The tuning caption for a detected note: "TUNING" alone without a note, else the cents
    // rounded to an integer with their sign and " ct".
    static juce::String tuningText (float inputNote);

    // The lane look of an integer note under a key and scale.
    enum class LaneClass { root, inScale, outOfScale };
    static LaneClass laneClass (int note, std::int32_t key, std::int32_t scale);

    // One curve's sub-paths: runs of consecutive history indices (oldest = 0) that are drawn
    // joined. A run of length 1 is a lone point.
    struct Segment { int first = 0; int count = 0; };
    static std::vector<Segment> curveSegments (const std::array<float, historyLength>& history, int writeIndex,
                                               float centreNote, float plotTop, float plotHeight);

    // Where a (fractional) note lies in a plot area: +-7 semitones around the centre note
    // fill the plot's height.
    static float noteToY (float note, float centreNote, float plotTop, float plotHeight);

    const std::array<float, historyLength>& getInputHistory() const noexcept  { return inputHistory; }
    const std::array<float, historyLength>& getOutputHistory() const noexcept { return outputHistory; }
    int getWriteIndex() const noexcept          { return writeIndex; }
    std::int32_t getSilentTicks() const noexcept { return silentTicks; }
    float getCentreNote() const noexcept        { return centreNote; }

private:
    std::array<float, historyLength> inputHistory {};
    std::array<float, historyLength> outputHistory {};
    std::int32_t writeIndex = 0;
    std::int32_t silentTicks = historyLength;
    float centreNote = 60.0f;
    float inputNote = 0.0f;
    float outputNote = 0.0f;
    float confidence = 0.0f;
    float frequencyHz = 0.0f;
    std::int32_t key = 0;
    std::int32_t scale = 2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchDisplay)
};
