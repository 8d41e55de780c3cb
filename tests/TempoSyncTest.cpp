/*
 * Pins the arithmetic that snaps a free delay time to the tempo: milliseconds pick a division
 * index, the index gives beats, and the tempo turns beats back into milliseconds.
 */
#include "processor/TempoSync.h"

#include <gtest/gtest.h>

#include <limits>

TEST (TempoSync, LoopDivisionChoices)
{
    EXPECT_EQ (loopDivisionChoices().joinIntoString ("|"), "Free|1/16|1/8|1/8.|1/4|1/4.|1/2|1 bar|2 bars");
}

TEST (TempoSync, DivisionBeats)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { int division; double beatsPerBar; float expected; };
    // Index 0 is 1/16, since "Free" has no index here, and indices past either end clamp. Bar
    // lengths of 0.5, 17 or NaN beats count as 4, while 16 is kept.
    const Case cases[] = {
        { -1, 4, 0.25f }, { 0, 4, 0.25f }, { 2, 4, 0.75f }, { 3, 4, 1.0f }, { 5, 4, 2.0f },
        { 6, 3, 3.0f }, { 7, 3, 6.0f }, { 9, 4, 8.0f }, { 6, 0.5, 4.0f }, { 6, 16, 16.0f },
        { 6, 17, 4.0f }, { 7, nan, 8.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (divisionBeats (c.division, c.beatsPerBar), c.expected)
            << c.division << " " << c.beatsPerBar;
}

TEST (TempoSync, NearestDelayDivision)
{
    struct Case { float ms; int expected; };
    // Expected values follow from 120 bpm in 4/4. Ties go to the shorter division: 187.5 ms is
    // midway between 125 and 250 and gives 0.
    const Case cases[] = {
        { 0.0f, 0 }, { 187.5f, 0 }, { 312.5f, 1 }, { 625.0f, 3 }, { 1500.0f, 5 },
        { 3000.0f, 6 }, { 100000.0f, 7 }, { std::numeric_limits<float>::quiet_NaN(), 3 },
        { 4.0e9f, 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (nearestDelayDivision (c.ms), c.expected) << c.ms;
}

TEST (TempoSync, SyncedDelayMs)
{
    struct Case { float ms; double bpm; double beatsPerBar; float expected; };
    // 500 ms picks 1/4, so 90 bpm gives 60000 / 90 = 666.67 ms. Tempos of 10 and NaN act as 120.
    const Case cases[] = {
        { 500.0f, 120, 4, 500.0f },
        { 500.0f, 90, 4, 666.6667f },
        { 2000.0f, 120, 3, 1500.0f },
        { 480.0f, 10, 4, 500.0f },
        { 4000.0f, 60, 4, 8000.0f },
        { 150.0f, 150, 4, 100.0f },
        { 500.0f, std::numeric_limits<double>::quiet_NaN(), 4, 500.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (syncedDelayMs (c.ms, c.bpm, c.beatsPerBar), c.expected, 1.0e-3f)
            << c.ms << " " << c.bpm << " " << c.beatsPerBar;
}
