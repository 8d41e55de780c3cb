/*
 * Turns a stored time into a tempo-synced one: a fixed 120 bpm table picks the division, then its
 * beats are measured at the host tempo, so tempo changes leave the choice alone.
 */
#include "engine/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr const char* divisionNames[numTempoDivisions] = {
    "1/16", "1/8", "1/8.", "1/4", "1/4.", "1/2", "1 bar", "2 bars"
};

constexpr float fixedDivisionBeats[6] = { 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f };

constexpr float divisionMsAt120[numTempoDivisions] = {
    125.0f, 250.0f, 375.0f, 500.0f, 750.0f, 1000.0f, 2000.0f, 4000.0f
};
} // namespace

const char* tempoDivisionName (int division)
{
    return divisionNames[std::clamp (division, 0, numTempoDivisions - 1)];
}

float divisionBeats (int division, double beatsPerBar)
{
    if (division < 0)
        return fixedDivisionBeats[0];

    const int d = std::min (division, numTempoDivisions - 1);
    if (d <= 5)
        return fixedDivisionBeats[d];

    // NaN fails the comparisons too and gets 4 beats.
    const double bar = (beatsPerBar >= 1.0 && beatsPerBar <= 16.0) ? beatsPerBar : 4.0;
    return (float) (d == 6 ? bar : 2.0 * bar);
}

int nearestDelayDivision (float ms)
{
    int best = 3;
    float bestDistance = 1.0e9f;

    for (int k = 0; k < numTempoDivisions; ++k)
    {
        const float distance = std::abs (ms - divisionMsAt120[k]);
        // The strict test over ascending lengths keeps the shorter division on a tie; a NaN time
        // never passes it, leaving index 3, 1/4.
        if (distance < bestDistance)
        {
            best = k;
            bestDistance = distance;
        }
    }

    return best;
}

float syncedDelayMs (float ms, double bpm, double beatsPerBar)
{
    // For example, 400 ms is nearest to 375, so 0.75 beats, or 500 ms at 90 bpm.
    const auto beats = (double) divisionBeats (nearestDelayDivision (ms), beatsPerBar);
    const double tempo = (bpm >= 20.0 && bpm <= 400.0) ? bpm : 120.0;
    return (float) (beats * 60000.0 / tempo);
}
