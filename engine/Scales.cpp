/*
 * Answers three questions about a key and scale: whether a note belongs, which scale note lies
 * nearest, and which chord to stack on a note. A scale is a 12-bit mask, tested at the note's
 * pitch class relative to the key. No state is kept between calls.
 */
#include "engine/Scales.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int maskOf (std::initializer_list<int> pitchClasses)
{
    int mask = 0;
    for (auto p : pitchClasses)
        mask |= 1 << p;
    return mask;
}

// Indexed by ScaleType, so the order must match the enum and scaleNames(); bit 0 is the key note.
constexpr int scaleMasks[numScaleTypes] = {
    maskOf ({ 0, 2, 4, 5, 7, 9, 11 }),                  // Major
    maskOf ({ 0, 2, 3, 5, 7, 8, 10 }),                  // Minor
    maskOf ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }), // Chromatic
    maskOf ({ 0, 2, 3, 5, 7, 8, 11 }),                  // Harmonic Minor
    maskOf ({ 0, 2, 4, 7, 9 }),                         // Major Pentatonic
    maskOf ({ 0, 3, 5, 7, 10 }),                        // Minor Pentatonic
    maskOf ({ 0, 2, 3, 5, 7, 9, 10 }),                  // Dorian
    maskOf ({ 0, 3, 5, 6, 7, 10 }),                     // Blues
};
} // namespace

juce::StringArray scaleNames()
{
    return { "Major", "Minor", "Chromatic", "Harmonic Minor",
             "Major Pentatonic", "Minor Pentatonic", "Dorian", "Blues" };
}

int scaleMask (int scale)
{
    if (scale < 0 || scale >= numScaleTypes)
        return 0xFFF;
    return scaleMasks[scale];
}

int pitchClassInKey (int note, int key)
{
    // The remainder keeps the sign of a negative difference: note 0 in key 2 gives -2, then 10.
    return ((note - key) % 12 + 12) % 12;
}

bool isInScale (int note, int key, int scale)
{
    return ((scaleMask (scale) >> pitchClassInKey (note, key)) & 1) != 0;
}

float nearestScaleNote (const ScaleSettings& settings, float note, bool roundChromatic)
{
    // The negated test also catches NaN.
    if (! (note > 0.0f))
        return 0.0f;

    if (settings.scale == chromatic)
        return roundChromatic ? roundHalfAwayFromZero (note) : note;

    const auto r = (int) roundHalfAwayFromZero (note);
    const auto mask = scaleMask (settings.scale);
    int best = r;
    float bestDistance = 0.0f;
    bool found = false;

    // Rising order with the strict comparison below settles ties downward: 61.0 in C major is 1
    // from both 60 and 62, and gives 60.
    for (int c = r - 6; c <= r + 6; ++c)
    {
        if (((mask >> pitchClassInKey (c, settings.key)) & 1) == 0)
            continue;

        const auto distance = std::abs ((float) c - note);
        if (! found || distance < bestDistance)
        {
            best = c;
            bestDistance = distance;
            found = true;
        }
    }

    return (float) best;
}

int chordNotes (const ScaleSettings& settings, float note, int* out)
{
    if (out == nullptr || ! (note > 0.0f))
        return 0;

    const int n = std::clamp (roundHalfToEven (note), 0, 127);

    if (settings.scale == chromatic)
    {
        out[0] = n;
        out[1] = std::min (n + 4, 127);
        out[2] = std::min (n + 7, 127);
        return 3;
    }

    int candidates[8] {};
    int count = 0;

    // C major from 60 collects 60, 62, 64, 65, 67, 69, 71; positions 0, 2, 4 then pick 60, 64, 67.
    for (int k = 0; k < 12 && count < 8; ++k)
        if (isInScale (n + k, settings.key, settings.scale))
            candidates[count++] = std::min (n + k, 127);

    if (count == 0)
    {
        out[0] = n;
        return 1;
    }

    int written = 0;
    for (int position : { 0, 2, 4 })
    {
        const auto picked = candidates[std::min (position, count - 1)];
        // Clamping at 127 can repeat a note: 125 in C major picks 125, 127, 127, so two are
        // written.
        if (written > 0 && picked == out[written - 1])
            continue;
        out[written++] = picked;
    }

    return written;
}
