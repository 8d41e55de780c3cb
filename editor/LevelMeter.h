#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

// The input/output peak meter: two vertical bars ("IN" and "OUT") on a scale from -60 dB at
// the bottom to +6 dB at the top, each with a falling level fill, a peak-hold line and a
// 0 dB reference line. The refresh timer feeds it the linear peaks gathered since its last
// tick; the meter repaints only when something visible moved.
class LevelMeter : public juce::Component
{
public:
    static constexpr float floorDb = -60.0f;
    static constexpr float ceilingDb = 6.0f;
    static constexpr float fallPerTickDb = 1.6f;
    static constexpr float holdFallPerTickDb = 1.0f;
    static constexpr std::int32_t holdTicksAfterPeak = 45;
    static constexpr float repaintThresholdDb = 0.05f;

    LevelMeter();
    ~LevelMeter() override;

    void paint (juce::Graphics& g) override;

    // One timer tick: the linear peak magnitudes (1.0 = full scale) of the input and the
    // output since the previous tick.
    void setLevels (float inputPeak, float outputPeak);

    // One tick of one channel's ballistics. A peak of 0, below 0 or not finite counts as
    // silence (-60 dB); the level jumps up to a louder target and otherwise falls 1.6 dB per
    // tick, not below the target; the hold value stays 44 ticks after its last refresh, then
    // falls 1 dB per tick.
    static void updateMeterBallistics (float& levelDb, float& holdDb, std::int32_t& holdTicks, float peak);

    float getInputLevelDb() const noexcept       { return inLevelDb; }
    float getOutputLevelDb() const noexcept      { return outLevelDb; }
    float getInputPeakHoldDb() const noexcept    { return inPeakHoldDb; }
    float getOutputPeakHoldDb() const noexcept   { return outPeakHoldDb; }
    std::int32_t getInputHoldTicks() const noexcept  { return inHoldTicks; }
    std::int32_t getOutputHoldTicks() const noexcept { return outHoldTicks; }

private:
    float inLevelDb = floorDb;
    float outLevelDb = floorDb;
    float inPeakHoldDb = floorDb;
    float outPeakHoldDb = floorDb;
    std::int32_t inHoldTicks = 0;
    std::int32_t outHoldTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
