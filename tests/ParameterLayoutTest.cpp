/*
 * Compares the processor's parameters with an expected table, position by position, then checks
 * the curves of selected ranges and the cached pointers through which values are read. The cache
 * tests write a different number into each parameter's atomic and read it back through the global,
 * slot and routing tables, so a crossed entry shows up as a wrong number. A new parameter
 * therefore has to appear in the layout, in the expected table and in a cache table together.
 */
#include "ExpectedParameters.h"
#include "processor/CorvaneAudioProcessor.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace
{
// Throws instead of using ASSERT, which needs a function returning void; GoogleTest reports the
// exception as a failure. An index out of range ends here too, since juce::Array then returns a
// null pointer.
juce::RangedAudioParameter& parameterAt (CorvaneAudioProcessor& processor, int index)
{
    auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
    if (p == nullptr)
        throw std::runtime_error ("parameter is not ranged");
    return *p;
}
} // namespace

TEST (ParameterLayout, EveryParameterInHostOrder)
{
    // Stops the build when table and count disagree, so the loop below cannot index past the
    // table.
    static_assert (std::size (expectedParameters) == numParameters);
    CorvaneAudioProcessor processor;
    ASSERT_EQ (processor.getParameters().size(), numParameters);

    for (int i = 0; i < numParameters; ++i)
    {
        const auto& e = expectedParameters[i];
        SCOPED_TRACE (juce::String ("position ") + juce::String (i + 1) + " " + e.id);
        auto& p = parameterAt (processor, i);

        EXPECT_EQ (p.getParameterID(), juce::String (e.id));
        EXPECT_EQ (p.getName (100), juce::String (e.name));
        EXPECT_EQ (p.getLabel(), juce::String (e.label));
        // These four values are the same for all parameters, so the table has no columns for them.
        EXPECT_EQ (p.getVersionHint(), 0);
        EXPECT_TRUE (p.isAutomatable());
        EXPECT_FALSE (p.isMetaParameter());
        EXPECT_EQ (p.getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = p.getNormalisableRange();
        // Right after construction every parameter holds its default.
        const float defaultPlain = processor.parameters.getRawParameterValue (e.id)->load();
        EXPECT_NEAR (p.getValue(), p.getDefaultValue(), 1.0e-6f);

        // Each branch casts to the concrete class, because the range alone cannot tell, for
        // example, a switch from a choice of two.
        switch (e.kind)
        {
            case Kind::floating:
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*> (&p);
                ASSERT_NE (f, nullptr);
                EXPECT_FLOAT_EQ (range.start, e.start);
                EXPECT_FLOAT_EQ (range.end, e.end);
                EXPECT_FLOAT_EQ (range.interval, e.interval);
                EXPECT_FLOAT_EQ (range.skew, e.skew);
                EXPECT_FALSE (range.symmetricSkew);
                // For 20 to 20000 the middle is sqrt (400000) = 632.46, rounded to 632, where a
                // linear range would give 10010. The tolerance of 1 leaves room for snapping.
                if (e.logarithmic)
                {
                    // Halfway is the geometric mean, not the arithmetic one.
                    const float expectedMid = std::round (std::sqrt (e.start * e.end));
                    EXPECT_NEAR (range.convertFrom0to1 (0.5f), expectedMid, 1.0f);
                }
                EXPECT_FLOAT_EQ (defaultPlain, e.defaultValue);
                break;
            }
            case Kind::choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (&p);
                ASSERT_NE (c, nullptr);
                // Joining the texts checks their order as well as their wording; order matters
                // because the value is an index into the list.
                EXPECT_EQ (c->choices.joinIntoString ("|"), juce::String (e.choices));
                EXPECT_EQ (c->getIndex(), (int) e.defaultValue);
                break;
            }
            case Kind::boolean:
            {
                auto* b = dynamic_cast<juce::AudioParameterBool*> (&p);
                ASSERT_NE (b, nullptr);
                EXPECT_EQ (b->get(), e.defaultValue > 0.5f);
                break;
            }
            case Kind::integer:
            {
                auto* n = dynamic_cast<juce::AudioParameterInt*> (&p);
                ASSERT_NE (n, nullptr);
                EXPECT_EQ (n->getRange().getStart(), (int) e.start);
                EXPECT_EQ (n->getRange().getEnd(), (int) e.end);
                EXPECT_EQ (n->get(), (int) e.defaultValue);
                break;
            }
        }
    }
}

TEST (ParameterLayout, LogarithmicFrequencyMapping)
{
    CorvaneAudioProcessor processor;
    auto* cut = processor.parameters.getParameter ("fxFilterCut");
    auto* eqLow = processor.parameters.getParameter ("fxEqLowFreq");
    ASSERT_NE (cut, nullptr);
    ASSERT_NE (eqLow, nullptr);
    const auto& range = cut->getNormalisableRange();

    EXPECT_FLOAT_EQ (cut->convertFrom0to1 (0.0f), 20.0f);
    EXPECT_FLOAT_EQ (cut->convertFrom0to1 (1.0f), 20000.0f);
    EXPECT_FLOAT_EQ (cut->convertFrom0to1 (0.5f), 632.0f); // 632.46 snapped to whole hertz
    // The position is ln (8000 / 20) / ln (20000 / 20) = 5.991 / 6.908 = 0.8674.
    EXPECT_NEAR (cut->convertTo0to1 (8000.0f), 0.8674f, 1.0e-4f);
    // On the cutoff's range 120 would lie at 0.2594, so this also shows that the low band uses
    // limits of its own.
    EXPECT_NEAR (eqLow->convertTo0to1 (120.0f), 0.4222f, 1.0e-4f);

    // Snapping: whole hertz, halves away from zero, clamped into the range.
    EXPECT_FLOAT_EQ (range.snapToLegalValue (1234.5f), 1235.0f);
    EXPECT_FLOAT_EQ (range.snapToLegalValue (1234.4f), 1234.0f);
    EXPECT_FLOAT_EQ (range.snapToLegalValue (3.0f), 20.0f);
    EXPECT_FLOAT_EQ (range.snapToLegalValue (25000.0f), 20000.0f);

    // Equal frequency ratios take equal travel.
    EXPECT_NEAR (cut->convertTo0to1 (200.0f) - cut->convertTo0to1 (20.0f),
                 cut->convertTo0to1 (2000.0f) - cut->convertTo0to1 (200.0f), 1.0e-5f);
}

TEST (ParameterLayout, SkewedDefaultPosition)
{
    CorvaneAudioProcessor processor;
    auto* retune = processor.parameters.getParameter ("retuneSpeed");
    ASSERT_NE (retune, nullptr);
    // The stored position and the position of 25 must agree, which fixes the default at 25 along
    // with the skew of the curve.
    EXPECT_NEAR (retune->getValue(), 0.3017f, 1.0e-4f);
    EXPECT_NEAR (retune->convertTo0to1 (25.0f), 0.3017f, 1.0e-4f);
}

// Gives every parameter a distinct plain value and checks that each cache entry reads
// exactly its own parameter.
TEST (ParameterCache, EachEntryReadsItsOwnParameter)
{
    CorvaneAudioProcessor processor;

    // A distinct raw value per identifier, written straight into the tree's atomics so that
    // ranges and snapping cannot make two values coincide.
    std::map<juce::String, float> assigned;
    // Counting up in whole numbers of this size is exact in float, so the checks below can compare
    // for equality.
    float next = 1000.0f;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID();
        // The cache has to point at this same atomic, so a value stored here is seen through it
        // without going through the parameter object.
        auto* raw = processor.parameters.getRawParameterValue (id);
        ASSERT_NE (raw, nullptr);
        raw->store (next);
        assigned[id] = next;
        next += 1.0f;
    }

    for (int i = 0; i < numGlobalParams; ++i)
    {
        SCOPED_TRACE (globalParamIds[i]);
        // at() throws for an identifier the layout lacks, where operator[] would quietly insert a
        // zero.
        EXPECT_EQ (processor.globalValue ((GlobalParam) i), assigned.at (globalParamIds[i]));
    }

    for (int slot = 0; slot < numSampleSlots; ++slot)
        for (int k = 0; k < numSlotParams; ++k)
        {
            // For slot 0 this also covers the special names: its root entry must read "rootNote".
            const auto id = slotParamID (slot, slotParamBases[k]);
            SCOPED_TRACE (id);
            EXPECT_EQ (CorvaneAudioProcessor::read (processor.slotParamValues[(size_t) slot][(size_t) k]),
                       assigned.at (id));
        }

    for (int m = 0; m < numRoutedModules; ++m)
        for (int slot = 0; slot < numSampleSlots; ++slot)
        {
            const auto id = routingParamID (routingPrefixes[m], slot);
            SCOPED_TRACE (id);
            // Here the module comes first and the slot second, while slotParamValues is indexed by
            // slot first.
            EXPECT_EQ (CorvaneAudioProcessor::read (processor.routingParamValues[(size_t) m][(size_t) slot]),
                       assigned.at (id));
        }

    // The global table's first twelve entries are in their own order, not the layout's.
    EXPECT_STREQ (globalParamIds[gpTuneEngine], "tuneEngine");
    // The loop above goes by number for both pointer and identifier, so it cannot notice an enum
    // constant that names the wrong row; these checks can.
    EXPECT_STREQ (globalParamIds[gpHumanize], "humanize");
    EXPECT_STREQ (globalParamIds[gpOutputGain], "outputGain");

    // 51 + 48 + 24 entries cover 123 parameters with slot 0's root and envelope counted once.
    std::set<std::atomic<float>*> distinct;
    // Entries that share an atomic collapse into one in the set, so its size counts the parameters
    // reached and not the entries.
    for (auto* p : processor.globalParamValues) distinct.insert (p);
    for (auto& slot : processor.slotParamValues) for (auto* p : slot) distinct.insert (p);
    for (auto& module : processor.routingParamValues) for (auto* p : module) distinct.insert (p);
    EXPECT_EQ (distinct.size(), (size_t) numParameters);
    // A null pointer counts as one element of the set and could make up for a missing parameter in
    // the size, so it is ruled out separately.
    EXPECT_EQ (distinct.count (nullptr), 0u);
}

// The two halves belong together: the tree answers an unknown identifier with null, and read turns
// null into 0 instead of dereferencing it.
TEST (ParameterCache, MissingPointerReadsZero)
{
    EXPECT_EQ (CorvaneAudioProcessor::read (nullptr), 0.0f);
    CorvaneAudioProcessor processor;
    EXPECT_EQ (processor.parameters.getRawParameterValue ("noSuchParameter"), nullptr);
}
