/*
 * Pins the strings built for per-slot and routing parameters, then checks against a real processor
 * that they lead to parameters or to none. A changed string would make lookups by identifier miss.
 */
#include "processor/CorvaneAudioProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

TEST (ParameterIds, SlotIdentifiers)
{
    struct Case { int slot; const char* base; const char* expected; };
    // Five base names map to special identifiers in slot 0. Otherwise the result is "s", the slot
    // number and the base with its first letter raised, so (2, "loopStart") gives "s2LoopStart".
    const Case cases[] = {
        { 0, "root", "rootNote" },      { 0, "attack", "sampAttack" },
        { 0, "decay", "sampDecay" },    { 0, "sustain", "sampSustain" },
        { 0, "release", "sampRelease" },
        { 1, "root", "s1Root" },        { 0, "enabled", "s0Enabled" },
        { 2, "loopStart", "s2LoopStart" }, { 3, "loopDiv", "s3LoopDiv" },
        { 0, "Root", "s0Root" },        // the slot-0 mapping is case-sensitive
        { 2, "", "s2" },
        { 12, "level", "s12Level" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (slotParamID (c.slot, c.base), juce::String (c.expected)) << c.slot << " " << c.base;
}

TEST (ParameterIds, RoutingIdentifiers)
{
    EXPECT_EQ (routingParamID ("fxEq", 2), "fxEqR2");
    EXPECT_EQ (routingParamID ("ht", 0), "htR0");
    EXPECT_EQ (routingParamID ("fxDrive", 3), "fxDriveR3");
}

TEST (ParameterIds, CaseSensitiveSlotZeroBaseNamesNoParameter)
{
    CorvaneAudioProcessor processor;
    EXPECT_EQ (processor.parameters.getParameter (slotParamID (0, "Root")), nullptr);
    EXPECT_NE (processor.parameters.getParameter (slotParamID (0, "root")), nullptr);

    // Slot 0's only own identifiers are the seven of its block.
    int slotZeroOwn = 0;
    // Counting by prefix leaves out "rootNote" and the four "samp" identifiers, which belong to
    // slot 0 but do not start with "s0".
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID().startsWith ("s0"))
                ++slotZeroOwn;
    EXPECT_EQ (slotZeroOwn, 7);
}
