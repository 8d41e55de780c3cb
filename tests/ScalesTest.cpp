#include "engine/Scales.h"

#include <gtest/gtest.h>

#include <vector>

TEST (Scales, NamesAndMasks)
{
    const auto names = scaleNames();
    ASSERT_EQ (names.size(), 8);
    EXPECT_EQ (names.joinIntoString ("|"),
               "Major|Minor|Chromatic|Harmonic Minor|Major Pentatonic|Minor Pentatonic|Dorian|Blues");

    const int masks[] = { 0xAB5, 0x5AD, 0xFFF, 0x9AD, 0x295, 0x4A9, 0x6AD, 0x4E9 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (scaleMask (i), masks[i]) << i;

    for (int outside : { 8, -1, 100, -100 })
        EXPECT_EQ (scaleMask (outside), 0xFFF) << outside;
}

TEST (Scales, PitchClassesAreRelativeToTheKey)
{
    EXPECT_TRUE (isInScale (62, 0, major));   // D in C major
    EXPECT_FALSE (isInScale (61, 0, major));  // C# in C major
    EXPECT_TRUE (isInScale (61, 1, major));   // C# is the key of C# major
    EXPECT_TRUE (isInScale (-1, 0, major));   // B below note 0: negative notes wrap correctly
    EXPECT_FALSE (isInScale (-2, 0, major));  // A#
    EXPECT_EQ (pitchClassInKey (-13, 0), 11);
}

TEST (Scales, ChordNotesTable)
{
    struct Case { int key; int scale; float note; std::vector<int> expected; };
    const Case cases[] = {
        { 0, major, 60.0f, { 60, 64, 67 } },
        { 0, major, 62.0f, { 62, 65, 69 } },
        { 0, major, 61.0f, { 62, 65, 69 } },          // the root moves up to D
        { 0, majorPentatonic, 60.0f, { 60, 64, 69 } },
        { 9, minor, 57.0f, { 57, 60, 64 } },
        { 0, chromatic, 125.0f, { 125, 127, 127 } },  // capped notes may repeat
        { 0, major, 126.0f, { 127 } },                // repeats of the cap are skipped
        { 0, chromatic, 60.5f, { 60, 64, 67 } },      // ties to even
        { 0, chromatic, 61.5f, { 62, 66, 69 } },
        { 0, blues, 60.0f, { 60, 65, 67 } },          // first, third and fifth scale notes
        { 0, major, 0.0f, {} },
        { 0, major, -3.0f, {} },
    };

    for (const auto& c : cases)
    {
        int out[3] = { -1, -1, -1 };
        const int count = chordNotes ({ c.key, c.scale }, c.note, out);
        EXPECT_EQ (std::vector<int> (out, out + count), c.expected) << "note " << c.note << " scale " << c.scale;
    }

    EXPECT_EQ (chordNotes ({ 0, major }, 60.0f, nullptr), 0);
}

TEST (Scales, NearestScaleNote)
{
    struct Case { int key; int scale; float note; bool roundChromatic; float expected; };
    const Case cases[] = {
        { 0, major, 61.0f, false, 60.0f },   // exactly between C and D: the lower note
        { 0, major, 60.5f, false, 60.0f },   // centred on 61 (half away from zero), C still nearest
        { 0, major, 61.2f, false, 62.0f },
        { 0, major, 0.0f, false, 0.0f },
        { 0, major, -5.0f, false, 0.0f },
        { 0, chromatic, 60.4f, false, 60.4f },
        { 0, chromatic, 60.5f, true, 61.0f },
        { 0, chromatic, 60.49f, true, 60.0f },
        { 2, majorPentatonic, 65.0f, false, 64.0f }, // F between E and F#: tie to the lower
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (nearestScaleNote ({ c.key, c.scale }, c.note, c.roundChromatic), c.expected)
            << "note " << c.note;
}
