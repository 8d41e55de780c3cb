#pragma once

#include <juce_core/juce_core.h>

// The choice index of the "scale" parameter.
enum ScaleType
{
    major = 0,
    minor,
    chromatic,
    harmonicMinor,
    majorPentatonic,
    minorPentatonic,
    dorian,
    blues,
    numScaleTypes
};

// Key (pitch class 0 = C) and scale, rewritten by the processor before every use.
struct ScaleSettings
{
    int key = 0;
    int scale = 0;
};

juce::StringArray scaleNames();

// 12-bit pitch-class set relative to the key; any index outside the table is chromatic.
int scaleMask (int scale);

// Pitch class of a note relative to the key, always 0 ... 11.
int pitchClassInKey (int note, int key);

bool isInScale (int note, int key, int scale);

// The in-scale note nearest to a fractional MIDI note (ties go to the lower note).
float nearestScaleNote (const ScaleSettings& settings, float note, bool roundChromatic);

// Writes up to three chord notes to out and returns how many were written.
int chordNotes (const ScaleSettings& settings, float note, int* out);

// Rounding helpers shared by the engine and the processor.
inline float roundHalfAwayFromZero (float x) noexcept { return std::round (x); }
inline int roundHalfToEven (float x) noexcept { return (int) std::nearbyint (x); }
