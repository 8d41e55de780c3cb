#pragma once

// Tempo divisions shared by the slot loops, the delay and Half Time: pure functions of the
// host tempo and the beats per bar.

// Choice index of a slot's Loop Division parameter: 0 is "Free", k >= 1 is division k - 1.
enum LoopDivision
{
    loopFree = 0,
    loop1_16,
    loop1_8,
    loop1_8Dotted,
    loop1_4,
    loop1_4Dotted,
    loop1_2,
    loop1Bar,
    loop2Bars
};

constexpr int numTempoDivisions = 8;

// The name of division d (0 ... 7), "1/16" ... "2 bars".
const char* tempoDivisionName (int division);

// Length of a division in beats; bars follow the host's metre (4 beats when out of 1 ... 16).
float divisionBeats (int division, double beatsPerBar);

// The division whose length at 120 bpm in 4/4 is nearest to ms (ties go to the shorter one).
int nearestDelayDivision (float ms);

// The tempo-synced length of a stored time: its nearest division measured at the host tempo.
float syncedDelayMs (float ms, double bpm, double beatsPerBar);
