/*
 * Division d sits at choice d + 1, behind "Free" at 0.
 */
#include "processor/TempoSync.h"

juce::StringArray loopDivisionChoices()
{
    juce::StringArray names { "Free" };
    for (int d = 0; d < numTempoDivisions; ++d)
        names.add (tempoDivisionName (d));
    return names;
}
