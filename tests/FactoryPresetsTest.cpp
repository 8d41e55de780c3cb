/*
 * Checks the factory presets from three sides: the preset table against a written-out list, the
 * rule for kept parameters against positions in the layout, and the result of applyFactoryPreset
 * on a real processor. The tests that tell reset values from kept ones first push the parameters
 * away from their defaults, because a parameter already at its default would look the same whether
 * it was reset or left alone. Expected defaults and identifiers come from expectedParameters,
 * whose order has to match the processor's own parameter list, as one index is used for both.
 */
#include "ExpectedParameters.h"
#include "ParameterHelpers.h"

#include "editor/FactoryPresets.h"
#include "processor/CorvaneAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace
{
    // Bounds the loops over both expectedParameters and the processor's parameters. A
    // static_assert below ties it to the table's length, so adding a parameter means changing the
    // table and this number together.
    constexpr int numParameters = 123;

    // Host positions (1-based) of the parameters presets never touch: key and scale, the
    // sample root and envelope, the four slot blocks and the routing switches.
    bool keptByPosition (int position)
    {
        // The positions add up to 3 single ones + 47 (14 to 60) + 24 (100 to 123) = 74, which
        // leaves 49 for presets to write. Both totals are asserted below. Callers that hold a
        // zero-based index must pass i + 1.
        return position == 2 || position == 3 || position == 10 || (position >= 14 && position <= 60) || position >= 100;
    }

    // Records every parameter event the processor sends to its listeners, in order.
    struct EventLog : juce::AudioProcessorListener
    {
        enum Kind { begin, change, end };

        struct Event
        {
            Kind kind;
            int index;
        };

        std::vector<Event> events;

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.push_back ({ change, index }); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ begin, index }); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ end, index }); }
    };

    juce::RangedAudioParameter& parameterAt (CorvaneAudioProcessor& processor, int index)
    {
        return *dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
    }

    // getValue is normalised to 0..1, so it is converted to the plain units in which the presets
    // and expectedParameters are written.
    float plainValueAt (CorvaneAudioProcessor& processor, int index)
    {
        auto& p = parameterAt (processor, index);
        return p.convertFrom0to1 (p.getValue());
    }

    // Moves every parameter away from its default: to the far end of its range.
    void moveEveryParameter (CorvaneAudioProcessor& processor)
    {
        for (int i = 0; i < numParameters; ++i)
        {
            auto& p = parameterAt (processor, i);
            // The normalised jump is at least 0.43: a default of 0.5 goes to 0.07, one of 0.49 to
            // 0.93. That is wide enough to flip a switch and to show clearly whether a parameter
            // was reset.
            p.setValueNotifyingHost (p.getDefaultValue() < 0.5f ? 0.93f : 0.07f);
        }
    }

    const FactoryPreset& presetNamed (const char* name)
    {
        for (const auto& preset : factoryPresets)
            if (juce::String (preset.name) == name)
                return preset;

        // ADD_FAILURE records the failure but does not leave the function, so a valid reference
        // still has to be returned; the first preset serves for that.
        ADD_FAILURE() << "no preset " << name;
        return factoryPresets.front();
    }
}

TEST (FactoryPresets, ElevenPresetsInMenuOrder)
{
    struct Expected
    {
        const char* name;
        size_t pairs;
        int mode;
    };

    const Expected expected[] = {
        { "Vocal - Natural Tune", 13, 1 },   { "Vocal - Hard Tune", 7, 1 },     { "Vocal - Classic Robot", 3, 1 },
        { "Vocal - Airy Plate", 19, 1 },     { "Vocal - Tape Echo", 16, 1 },    { "Vocal - Lo-Fi Radio", 15, 1 },
        { "Vocal - Big Hall Ballad", 14, 1 }, { "Vocal - Ambient Wash", 12, 1 }, { "Vocal - Half-Time Chop", 6, 1 },
        { "Samples - Clean Follow", 3, 0 },  { "Samples - Dreamy", 12, 0 },
    };

    // This has to stop the test on a mismatch, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ (factoryPresets.size(), std::size (expected));

    std::set<juce::String> knownIds;
    for (const auto& p : expectedParameters)
        knownIds.insert (p.id);

    for (size_t i = 0; i < factoryPresets.size(); ++i)
    {
        const auto& preset = factoryPresets[i];
        SCOPED_TRACE (preset.name);
        EXPECT_STREQ (preset.name, expected[i].name);
        // The expected counts include the mode entry, so 3 means the mode and two more values.
        // Stopping here on a mismatch also guarantees that front() below is not called on an empty
        // list.
        ASSERT_EQ (preset.values.size(), expected[i].pairs);

        // The mode comes first; every identifier exists, is named once and is not kept.
        EXPECT_STREQ (preset.values.front().parameterId, "processingMode");
        EXPECT_EQ (preset.values.front().plainValue, (float) expected[i].mode);

        std::set<juce::String> seen;
        for (const auto& value : preset.values)
        {
            EXPECT_TRUE (knownIds.count (value.parameterId) == 1) << value.parameterId;
            EXPECT_FALSE (isPresetKeptParameter (value.parameterId)) << value.parameterId;
            EXPECT_TRUE (seen.insert (value.parameterId).second) << value.parameterId << " named twice";
        }
    }
}

TEST (FactoryPresets, KeptParametersAreExactlyTheSlotKeyScaleAndRoutingOnes)
{
    static_assert (std::size (expectedParameters) == numParameters);

    int kept = 0;
    for (int i = 0; i < numParameters; ++i)
    {
        const bool isKept = isPresetKeptParameter (expectedParameters[i].id);
        EXPECT_EQ (isKept, keptByPosition (i + 1)) << expectedParameters[i].id;
        kept += isKept ? 1 : 0;
    }

    EXPECT_EQ (kept, 74);

    // The rule itself, on identifiers the layout does not hold.
    const std::pair<const char*, bool> cases[] = {
        { "", false },        { "s", false },        { "s1", false },      { "s1X", true },
        { "S1Root", false },  { "sX1", false },      { "sampAnything", true }, { "samp", true },
        { "fxR1", true },     { "fxEqR", false },    { "fxEqR2x", false }, { "fxEq2", false },
        { "htR0", true },     { "xhtR0", false },    { "htMode", false },  { "keys", false },
        { "Key", false },     { "rootNote", true },  { "scale", true },    { "fxDriveOn", false },
    };

    // The pairs mark the edges of the rule. An s needs a digit and at least one more character (s1
    // fails, s1X passes), case matters (S1Root and Key fail), and a match must begin at the first
    // character (xhtR0 fails). The prefix samp is enough by itself, whereas keys shows that key
    // must match as a whole.
    for (const auto& [id, expected] : cases)
        EXPECT_EQ (isPresetKeptParameter (id), expected) << id;
}

TEST (FactoryPresets, EachPresetSetsItsValuesResetsTheRestAndKeepsTheKeptOnes)
{
    for (const auto& preset : factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        // A new processor for each preset keeps values set by one from hiding a missed reset in
        // the next.
        CorvaneAudioProcessor processor;
        moveEveryParameter (processor);

        std::vector<float> before;
        for (int i = 0; i < numParameters; ++i)
            before.push_back (plainValueAt (processor, i));

        // The log is attached after the move and the snapshot and detached right after the call,
        // so it holds the events of applyFactoryPreset and none from the setup.
        EventLog log;
        processor.addListener (&log);
        applyFactoryPreset (preset, processor);
        processor.removeListener (&log);

        std::map<juce::String, float> named;
        for (const auto& value : preset.values)
            named[value.parameterId] = value.plainValue;

        int touched = 0;
        for (int i = 0; i < numParameters; ++i)
        {
            const auto& e = expectedParameters[i];
            auto& p = parameterAt (processor, i);
            const auto actual = plainValueAt (processor, i);
            // Values pass through a normalised float, so the rounding error grows with the range.
            // The tolerance follows it: a span of 1 allows 0.000001, a span of 1000 allows 0.001.
            const auto span = p.getNormalisableRange().end - p.getNormalisableRange().start;

            // Three outcomes are told apart: named values take the preset's figure, kept ones stay
            // as they were, the rest return to their defaults. Kept values are compared exactly
            // because they must not be written at all, not even with the same value converted back
            // and forth.
            if (const auto it = named.find (e.id); it != named.end())
                EXPECT_NEAR (actual, it->second, 1.0e-6f * span) << e.id;
            else if (keptByPosition (i + 1))
                EXPECT_EQ (actual, before[(size_t) i]) << e.id;
            else
                EXPECT_NEAR (actual, e.defaultValue, 1.0e-6f * span) << e.id;

            // One gesture per changed parameter, the value set inside it; none for kept ones.
            std::vector<EventLog::Kind> events;
            for (const auto& event : log.events)
                if (event.index == i)
                    events.push_back (event.kind);

            if (keptByPosition (i + 1))
            {
                EXPECT_TRUE (events.empty()) << e.id;
            }
            else
            {
                ++touched;
                // The whole sequence is compared, so a second change within the gesture, or a
                // value sent before its begin, fails as well as a missing event.
                EXPECT_EQ (events, (std::vector<EventLog::Kind> { EventLog::begin, EventLog::change, EventLog::end })) << e.id;
            }
        }

        EXPECT_EQ (touched, 49);

        // Gestures never overlap: each ends before the next begins.
        int open = 0;
        for (const auto& event : log.events)
        {
            // Begin adds one, end takes one away and change adds nothing. Two begins in a row
            // would reach 2 and an end without a begin would give -1, both outside the permitted 0
            // and 1.
            open += event.kind == EventLog::begin ? 1 : event.kind == EventLog::end ? -1 : 0;
            EXPECT_TRUE (open == 0 || open == 1);
        }
    }
}

TEST (FactoryPresets, ClassicRobotTurnsEverythingElseBackToDefaults)
{
    CorvaneAudioProcessor processor;
    moveEveryParameter (processor);
    applyFactoryPreset (presetNamed ("Vocal - Classic Robot"), processor);
    // With three values named in the preset, at least thirteen of the sixteen rows below can be
    // right only through the reset to defaults.
    ASSERT_EQ (presetNamed ("Vocal - Classic Robot").values.size(), 3u);

    const std::pair<const char*, float> expected[] = {
        { "processingMode", 1.0f }, { "tuneEngine", 1.0f }, { "retuneSpeed", 0.0f },  { "humanize", 0.0f },
        { "pitchSlide", 15.0f },    { "gateThreshold", -56.0f }, { "mix", 1.0f },     { "fxDriveOn", 0.0f },
        { "fxFilterOn", 0.0f },     { "fxEqOn", 0.0f },     { "fxDelayOn", 0.0f },    { "fxReverbOn", 0.0f },
        { "htEnabled", 0.0f },      { "fxFilterCut", 8000.0f }, { "fxReverbType", 1.0f }, { "fxDelaySync", 1.0f },
    };

    for (const auto& [id, value] : expected)
        EXPECT_NEAR (plainValue (processor, id), value, 1.0e-4f) << id;

    // Kept: still where they were moved to, away from their defaults.
    const std::pair<const char*, float> kept[] = { { "key", 10.0f }, { "rootNote", 29.0f }, { "s2Chord", 1.0f }, { "htR3", 0.0f } };

    for (const auto& [id, value] : kept)
        EXPECT_EQ (plainValue (processor, id), value) << id;
}

TEST (FactoryPresets, ValuesAreSnappedToTheParametersGridAndRange)
{
    const FactoryPreset offGrid { "off grid",
                                  { { "retuneSpeed", 60.4f },   // whole milliseconds
                                    { "fxFilterCut", 1234.5f }, // whole hertz, halves away from zero
                                    { "fxEqLowGain", -2.04f },  // tenths of a decibel
                                    { "htSpeed", 2.6f },        // choice index
                                    { "mix", 1.7f },            // above the range
                                    { "fxEqHighFreq", 100.0f }, // below the range
                                    { "noSuchParameter", 1.0f } } };

    CorvaneAudioProcessor processor;
    applyFactoryPreset (offGrid, processor);

    // Values between steps go to the nearest one (60.4 to 60, choice 2.6 to 3), and values outside
    // the range go to its nearer end (1.7 to 1, 100 Hz to 1500 Hz). The unknown identifier has no
    // check of its own; the call just has to return with the other values applied.
    EXPECT_EQ (plainValue (processor, "retuneSpeed"), 60.0f);
    EXPECT_EQ (plainValue (processor, "fxFilterCut"), 1235.0f);
    EXPECT_NEAR (plainValue (processor, "fxEqLowGain"), -2.0f, 1.0e-5f);
    EXPECT_EQ (plainValue (processor, "htSpeed"), 3.0f);
    EXPECT_EQ (plainValue (processor, "mix"), 1.0f);
    EXPECT_EQ (plainValue (processor, "fxEqHighFreq"), 1500.0f);
}
