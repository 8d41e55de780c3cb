/*
 * Checks that the plugin editor and its processor stay in step, by building both without a window
 * and reading the editor's own members. Parameter changes go in through the processor and are read
 * back from the controls; clicks, typed texts and loop drags go in through the editor and are read
 * back from the parameters. Work that the editor does on its timer is driven by calling
 * timerCallback() by hand, so a test decides exactly when a tick happens. The processor is
 * declared before the editor in these tests, so that it outlives it.
 */
#include "ParameterHelpers.h"
#include "SampleFileHelpers.h"

#include "editor/CorvaneEditor.h"
#include "editor/ValueTexts.h"
#include "processor/CorvaneAudioProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace
{
    // Hands out a reference into the processor, so the processor has to outlive whatever holds it,
    // such as a ParameterWatch.
    juce::RangedAudioParameter& parameter (CorvaneAudioProcessor& processor, const juce::String& id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // The text a knob's box shows.
    juce::String shownText (LabeledKnob& knob)
    {
        // The slider creates its text box itself as a child Label, so it is found by type. Without
        // one, the fallback text matches no expected text and the comparison fails.
        for (auto* child : knob.slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getText();

        return "<no text box>";
    }

    // Every value-carrying control of the editor, with what it shows now.
    std::map<juce::Component*, double> controlValues (CorvaneEditor& editor)
    {
        // Keyed by component address, so two maps taken from the same editor can be compared
        // control by control. Selected IDs and toggle states are stored as doubles to share one
        // map.
        std::map<juce::Component*, double> values;

        // A std::function rather than a plain lambda, because the walk has to call itself by name.
        std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
        {
            if (auto* slider = dynamic_cast<juce::Slider*> (&c))
                values[slider] = slider->getValue();
            else if (auto* box = dynamic_cast<juce::ComboBox*> (&c))
                values[box] = box->getSelectedId();
            else if (auto* button = dynamic_cast<juce::Button*> (&c))
            {
                // The mode switch only shows the mode; it is bound through the hidden box.
                if (button->getParentComponent() != &editor.modeSwitch)
                    values[button] = button->getToggleState() ? 1.0 : 0.0;
            }

            for (auto* child : c.getChildren())
                walk (*child);
        };

        walk (editor.content);
        // Read by hand because the mode switch's buttons are left out above. If the walk has
        // already met the box, this just stores the same value again.
        values[&editor.modeBox] = editor.modeBox.getSelectedId();
        return values;
    }

    // Counts a parameter's gestures and value changes.
    struct ParameterWatch : juce::AudioProcessorParameter::Listener
    {
        // The watch registers itself here and unregisters in its destructor, so it must be
        // destroyed before the parameter. Declaring it after the processor ensures that.
        explicit ParameterWatch (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
        ~ParameterWatch() override { param.removeListener (this); }

        void parameterValueChanged (int, float) override { ++writes; events += "w"; }
        void parameterGestureChanged (int, bool starting) override
        {
            (starting ? begins : ends)++;
            events += starting ? "b" : "e";
        }

        juce::AudioProcessorParameter& param;
        int writes = 0, begins = 0, ends = 0;
        // One letter per callback in order of arrival: b for a gesture's begin, w for a write, e
        // for its end. A click that makes one clean change reads "bwe", which plain counters could
        // not tell from "wbe".
        std::string events;
    };

    juce::Array<juce::File> generatedWavs (const TempFolder& folder, int count)
    {
        juce::Array<juce::File> files;

        for (int i = 0; i < count; ++i)
        {
            // The files are named tone0.wav, tone1.wav and so on, and tests recognise a loaded
            // file by that name. Length and pitch grow with i: the first gets 4410 samples, the
            // fifth 22050.
            const auto file = folder.file ("tone" + juce::String (i) + ".wav");
            EXPECT_TRUE (writeWav (file, 44100.0, 1, 16, 4410 * (i + 1),
                                   [i] (int, int n) { return 0.25f * std::sin ((float) n * 0.01f * (float) (i + 1)); }));
            files.add (file);
        }

        return files;
    }
}

//==============================================================================
TEST (EditorWiring, EveryParameterReachesExactlyOneControl)
{
    // Moves one parameter at a time and compares the control values before and after. The control
    // that changed is the one bound to it, so the test needs no table of which control belongs to
    // which parameter.
    CorvaneAudioProcessor processor;
    CorvaneEditor editor (processor);

    const std::set<juce::String> loopIds = { "s0LoopStart", "s0LoopEnd", "s1LoopStart", "s1LoopEnd",
                                             "s2LoopStart", "s2LoopEnd", "s3LoopStart", "s3LoopEnd" };
    // Ties the literal list to the slot count and the ID scheme: a further slot or a renamed ID
    // fails here, before the main loop relies on the list.
    for (int slot = 0; slot < numSampleSlots; ++slot)
    {
        EXPECT_EQ (loopIds.count (slotParamID (slot, "loopStart")), 1u);
        EXPECT_EQ (loopIds.count (slotParamID (slot, "loopEnd")), 1u);
    }

    int bound = 0, loops = 0;
    std::set<juce::Component*> usedControls;
    const auto& params = processor.getParameters();
    // 123 is the sum of the 115 parameters with a control and the 8 loop ends counted at the
    // bottom. A new parameter changes these totals.
    ASSERT_EQ (params.size(), 123);

    for (auto* base : params)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
        ASSERT_NE (p, nullptr);
        const auto id = p->getParameterID();

        const auto before = controlValues (editor);
        const float defaultValue = p->getDefaultValue();
        // Jumps to the end of the range away from the default, so the value is sure to change: a
        // default of 0.2 goes to 1, and one of exactly 0.5 goes to 0.
        p->setValueNotifyingHost (defaultValue < 0.5f ? 1.0f : 0.0f);
        const auto after = controlValues (editor);
        // Restored before anything is checked, so the next parameter starts from the defaults and
        // the index comparison for combo boxes below sees both sides back at rest.
        p->setValueNotifyingHost (defaultValue);

        std::vector<juce::Component*> changed;
        // at() throws for a control missing from the first map, so a parameter change must not
        // make new value controls appear.
        for (const auto& [control, value] : after)
            if (before.at (control) != value)
                changed.push_back (control);

        if (loopIds.count (id) > 0)
        {
            // Loop start and end are set by dragging in the slot's card and have no slider, box or
            // button, so moving them must leave every collected value alone.
            EXPECT_TRUE (changed.empty()) << id;
            ++loops;
            continue;
        }

        ASSERT_EQ (changed.size(), 1u) << id;
        auto* control = changed.front();
        // insert() reports false for a control already in the set, which means that two parameters
        // move the same control.
        EXPECT_TRUE (usedControls.insert (control).second) << id << " shares its control";
        ++bound;

        if (auto* slider = dynamic_cast<juce::Slider*> (control))
        {
            const auto& range = p->getNormalisableRange();
            // The slider works in the parameter's plain units, not in 0 to 1. That is why the
            // double-click value below is the default after convertFrom0to1.
            EXPECT_EQ (slider->getMinimum(), (double) range.start) << id;
            EXPECT_EQ (slider->getMaximum(), (double) range.end) << id;
            EXPECT_TRUE (slider->isDoubleClickReturnEnabled()) << id;
            EXPECT_EQ (slider->getDoubleClickReturnValue(), (double) p->convertFrom0to1 (defaultValue)) << id;
        }
        else if (auto* box = dynamic_cast<juce::ComboBox*> (control))
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
            ASSERT_NE (choice, nullptr) << id;
            EXPECT_EQ (box->getNumItems(), choice->choices.size()) << id;
            EXPECT_EQ (box->getSelectedItemIndex(), choice->getIndex()) << id;
        }
        else
        {
            // controlValues() collects just sliders, combo boxes and buttons, so what is left here
            // is a button and needs an on/off parameter.
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr) << id;
        }
    }

    EXPECT_EQ (bound, 115);
    EXPECT_EQ (loops, 8);
    // Counts the attachments themselves. A control attached twice to its parameter would still
    // pass the loop above, but would push this sum past 115.
    EXPECT_EQ (editor.sliderAttachments.size() + editor.comboAttachments.size() + editor.buttonAttachments.size(), 115);
}

TEST (EditorWiring, DefaultValueTexts)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor e (processor);

    auto& filter = e.filterModule.getKnobs();
    auto& delay = e.delayModule.getKnobs();
    auto& reverb = e.reverbModule.getKnobs();
    auto& drive = e.driveModule.getKnobs();
    auto& slot = *e.slotViews[0];

    // Expected texts at the parameters' defaults, with no tick run first. The card knobs are
    // picked by position, so reordering a card's knobs breaks these indices.
    const std::pair<LabeledKnob*, const char*> cases[] = {
        { &e.retuneKnob, "25 ms" },       { &e.slideKnob, "15 ms" },        { &e.gateKnob, "-56 dB" },
        { &e.gainKnob, "0.0 dB" },        { &e.octaveKnob, "0 oct" },       { &e.fineKnob, "0 ct" },
        { filter[0], "8.00 kHz" },        { filter[1], "27%" },             { drive[1], "Neutral" },
        { delay[3], "Bright 20" },        { reverb[3], "Bright 20" },       { &slot.rootKnob, "C4" },
        { &slot.attackKnob, "17 ms" },    { e.delayTimeKnob, "1/4" },       { &e.htLoopKnob, "1/4" },
    };

    for (const auto& [knob, text] : cases)
        EXPECT_EQ (shownText (*knob), text) << knob->caption.getText();

    // The delay time is reachable both as a named member and as the card's first knob; both must
    // be the same object for the checks below to mean anything.
    ASSERT_EQ (delay[0], e.delayTimeKnob);

    // The delay's "BPM" toggle off: its time shows in milliseconds after the next refresh.
    setPlain (processor, "fxDelaySync", 0.0f);
    // The toggle follows the parameter at once, but the knob's text depends on a second parameter
    // and is renewed by the timer, hence the tick before the next check.
    EXPECT_FALSE (e.delayModule.syncToggle.getToggleState());
    e.timerCallback();
    EXPECT_EQ (shownText (*e.delayTimeKnob), "500 ms");
    // Half Time has a sync parameter of its own, so switching the delay's sync off must not touch
    // this text.
    EXPECT_EQ (shownText (e.htLoopKnob), "1/4");

    setPlain (processor, "htLoopSync", 0.0f);
    // Calls the refresh directly, showing that it renews the text without the rest of the tick.
    e.refreshSyncedTimeTexts();
    EXPECT_EQ (shownText (e.htLoopKnob), "500 ms");
}

TEST (EditorWiring, TypedTextsSetTheirValues)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor e (processor);

    struct Case
    {
        LabeledKnob* knob;
        const char* id;
        const char* typed;
        float expected;
    };

    // The order matters for the filter: 8 kHz is already its default, so that entry proves
    // something just because 440 Hz was set before it. Divisions are read at 120 BPM, where a
    // quarter note lasts 500 ms, so "1/8" gives 250 and "1 bar" gives 2000.
    const Case cases[] = {
        { e.filterModule.getKnobs()[0], "fxFilterCut", "440 Hz", 440.0f },
        { e.filterModule.getKnobs()[0], "fxFilterCut", "8.00 kHz", 8000.0f },
        { &e.gainKnob, "outputGain", "-6 dB", -6.0f },
        { &e.retuneKnob, "retuneSpeed", "120 ms", 120.0f },
        { &e.octaveKnob, "octaveShift", "+2 oct", 2.0f },
        { &e.slotViews[1]->rootKnob, "s1Root", "D4", 62.0f },
        { e.delayTimeKnob, "fxDelayTime", "1/8", 250.0f },
        { &e.htLoopKnob, "htLoop", "1 bar", 2000.0f },
    };

    for (const auto& c : cases)
    {
        auto& slider = c.knob->slider;
        // Follows the path of a typed text: the knob's own parser turns it into a value, and the
        // synchronous notification makes the attachment write the parameter before the next line
        // reads it.
        slider.setValue (slider.getValueFromText (c.typed), juce::sendNotificationSync);
        EXPECT_NEAR (plainValue (processor, c.id), c.expected, 1.0e-3f) << c.typed;
    }

    // Confirming the division name shown leaves the time as it is.
    setPlain (processor, "fxDelayTime", 480.0f);
    auto& time = e.delayTimeKnob->slider;
    EXPECT_EQ (time.getTextFromValue (time.getValue()), "1/4");
    time.setValue (time.getValueFromText ("1/4"), juce::sendNotificationSync);
    EXPECT_EQ (plainValue (processor, "fxDelayTime"), 480.0f);

    // Text that reads as nothing changes nothing.
    time.setValue (time.getValueFromText ("soon"), juce::sendNotificationSync);
    EXPECT_EQ (plainValue (processor, "fxDelayTime"), 480.0f);
}

TEST (EditorWiring, ComboItemsAndTooltips)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor e (processor);

    // Joins the item texts for a compact comparison and checks that IDs run from 1 without gaps.
    // Other tests rely on this: ID 2 of the mode box is parameter value 1, "Vocal Tune".
    auto items = [] (juce::ComboBox& box)
    {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
        {
            EXPECT_EQ (box.getItemId (i), i + 1);
            texts.add (box.getItemText (i));
        }
        return texts.joinIntoString ("|");
    };

    EXPECT_EQ (items (e.modeBox), "Sample Trigger|Vocal Tune");
    EXPECT_EQ (items (e.keyCombo.box), "C|C#|D|D#|E|F|F#|G|G#|A|A#|B");
    EXPECT_EQ (items (e.engineCombo.box), "Natural|Classic");
    EXPECT_EQ (items (e.htSpeedCombo.box), "100%|75%|50%|25%");
    EXPECT_EQ (items (e.htModeCombo.box), "Smooth|Stutter");
    EXPECT_EQ (items (*e.driveModule.getCombos()[0]), "Tape|Tube|Soft Clip|Hard Clip|Wavefold|Bitcrush");
    EXPECT_EQ (items (*e.filterModule.getCombos()[0]), "Low Pass|High Pass|Band Pass|Notch");
    EXPECT_EQ (items (*e.filterModule.getCombos()[1]), "12 dB|24 dB");
    EXPECT_EQ (items (*e.delayModule.getCombos()[0]), "Digital|Ping-Pong|Tape|Lo-Fi");
    EXPECT_EQ (items (*e.reverbModule.getCombos()[0]), "Room|Plate|Hall|Ambient");
    EXPECT_EQ (e.scaleCombo.box.getNumItems(), 8);

    EXPECT_EQ (e.saveButton.getTooltip(), "Save the current settings as a preset");
    EXPECT_EQ (e.loadButton.getTooltip(), "Load a factory or user preset");
    EXPECT_EQ (e.engineCombo.box.getTooltip(),
               "Natural: formant-preserving, about 29 ms latency (compensated by the host).\n"
               "Classic: zero latency, the classic hard-tune character.");
    EXPECT_EQ (e.retuneKnob.slider.getTooltip(), "How fast notes are pulled to the scale. 0 ms is the hard-tune effect");
    EXPECT_EQ (e.humanizeKnob.slider.getTooltip(), "Relax the correction on sustained notes so vibrato stays natural");
    EXPECT_EQ (e.gateKnob.slider.getTooltip(), "Ignore input quieter than this level");
    // Index 4 is the "CLEAR" knob and, for the reverb below, index 2 is "PRE-DELAY"; the caption
    // lists further down pin that order.
    EXPECT_EQ (e.delayModule.getKnobs()[4]->slider.getTooltip(),
               "Keep the echoes off your voice. At 100% the repeats stay silent while you sing and only play in the gaps");
    EXPECT_EQ (e.reverbModule.getKnobs()[2]->slider.getTooltip(), "Gap before the reverb starts; keeps vocals upfront");

    // Card knobs in creation order, the Delay card with its "BPM" toggle.
    auto captions = [] (FxModule& card)
    {
        juce::StringArray texts;
        for (auto* knob : card.getKnobs())
            texts.add (knob->caption.getText());
        return texts.joinIntoString ("|");
    };

    EXPECT_EQ (captions (e.eqModule), "LOW|MID|HIGH|LOW DB|MID DB|HIGH DB");
    EXPECT_EQ (captions (e.delayModule), "TIME|FEEDBACK|MIX|TONE|CLEAR");
    EXPECT_EQ (captions (e.reverbModule), "SIZE|DECAY|PRE-DELAY|TONE|WIDTH|MIX");
    EXPECT_TRUE (e.delayModule.hasSyncToggle());
    EXPECT_FALSE (e.reverbModule.hasSyncToggle());
}

//==============================================================================
TEST (EditorWiring, ModeBridge)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor e (processor);
    auto& mode = parameter (processor, "processingMode");
    ParameterWatch watch (mode);

    EXPECT_TRUE (e.modeSwitch.sampleButton.getToggleState());
    EXPECT_FALSE (e.modeSwitch.vocalButton.getToggleState());

    // A click on "VOCAL TUNE" writes the mode in one gesture and lights the switch.
    e.modeSwitch.vocalButton.onClick();
    EXPECT_EQ (watch.events, "bwe");
    EXPECT_EQ (plainValue (processor, "processingMode"), 1.0f);
    EXPECT_TRUE (e.modeSwitch.vocalButton.getToggleState());
    EXPECT_FALSE (e.modeSwitch.sampleButton.getToggleState());
    EXPECT_EQ (e.samplesPanel.getNotice(), "Sample slots are not used in Vocal Tune mode");

    // A repeat click writes nothing.
    e.modeSwitch.vocalButton.onClick();
    EXPECT_EQ (watch.events, "bwe");

    // A change from the host moves the switch.
    mode.setValueNotifyingHost (0.0f);
    EXPECT_TRUE (e.modeSwitch.sampleButton.getToggleState());
    EXPECT_FALSE (e.modeSwitch.vocalButton.getToggleState());
    EXPECT_EQ (e.samplesPanel.getNotice(), "");
}

TEST (EditorWiring, ModeLooks)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor e (processor);

    struct Case
    {
        int selectedId;   // 0: nothing selected
        bool vocal;
    };

    // Vocal and sample looks alternate, so each pass has to undo the one before. The last case has
    // nothing selected and must fall back to the sample look; coming after a vocal case, it would
    // fail if the call did nothing.
    for (const auto& c : { Case { 2, true }, Case { 1, false }, Case { 2, true }, Case { 0, false } })
    {
        // Set silently, so that the explicit call on the next line is what changes the looks.
        e.modeBox.setSelectedId (c.selectedId, juce::dontSendNotification);
        e.applyModeToUi();

        EXPECT_EQ (e.modeSwitch.vocalButton.getToggleState(), c.vocal);
        EXPECT_EQ (e.modeSwitch.sampleButton.getToggleState(), ! c.vocal);
        EXPECT_EQ (e.samplesPanel.isEnabled(), ! c.vocal);
        EXPECT_EQ (e.samplesPanel.getNotice().isNotEmpty(), c.vocal);
        EXPECT_EQ (e.slideKnob.isEnabled(), ! c.vocal);
        EXPECT_FLOAT_EQ (e.slideKnob.getAlpha(), c.vocal ? 0.4f : 1.0f);
        EXPECT_EQ (e.engineCombo.isEnabled(), c.vocal);
        EXPECT_FLOAT_EQ (e.engineCombo.getAlpha(), c.vocal ? 1.0f : 0.4f);
        EXPECT_EQ (e.humanizeKnob.isEnabled(), c.vocal);
        EXPECT_FLOAT_EQ (e.humanizeKnob.getAlpha(), c.vocal ? 1.0f : 0.4f);
        EXPECT_EQ (e.blendKnob.caption.getText(), c.vocal ? "AMOUNT" : "BLEND");
        EXPECT_EQ (e.blendKnob.slider.getTooltip(), c.vocal ? "How strongly notes are pulled to the scale"
                                                            : "Balance between the dry input and the samples");

        for (auto* card : { &e.driveModule, &e.filterModule, &e.eqModule, &e.delayModule, &e.reverbModule })
            EXPECT_EQ (card->isRoutingEnabled(), ! c.vocal);

        for (auto& toggle : e.htSlotToggles)
            EXPECT_EQ (toggle.isEnabled(), ! c.vocal);
    }

    // Key choice: off only for the chromatic scale.
    for (const auto& [scaleId, enabled] : { std::pair<int, bool> { 3, false }, { 1, true }, { 8, true }, { 0, true } })
    {
        e.scaleCombo.box.setSelectedId (scaleId, juce::dontSendNotification);
        e.updateKeyEnablement();
        EXPECT_EQ (e.keyCombo.isEnabled(), enabled) << scaleId;
        EXPECT_FLOAT_EQ (e.keyCombo.getAlpha(), enabled ? 1.0f : 0.4f) << scaleId;
    }

    // A scale change from a preset or the host reaches the key choice through the box.
    setPlain (processor, "scale", 2.0f);
    EXPECT_FALSE (e.keyCombo.isEnabled());
    setPlain (processor, "scale", 0.0f);
    EXPECT_TRUE (e.keyCombo.isEnabled());
}

TEST (EditorWiring, FormatSyncedTime)
{
    struct Case
    {
        double ms;
        bool synced;
        const char* text;
    };

    // Unsynced times lose their half: 20.5 gives 20 and 2.5 gives 2. Synced times take the nearest
    // division at 120 BPM; 187.5 lies midway between 125 (1/16) and 250 (1/8) and goes to the
    // shorter one, 4500 stays at the longest, "2 bars", and a NaN yields "1/4".
    const Case cases[] = {
        { 500.0, false, "500 ms" }, { 500.0, true, "1/4" },     { 20.5, false, "20 ms" },
        { 4500.0, true, "2 bars" }, { 187.5, true, "1/16" },    { std::nan (""), true, "1/4" },
        { 2.5, false, "2 ms" },     { 125.0, true, "1/16" },    { 2000.0, true, "1 bar" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (CorvaneEditor::formatSyncedTime (c.ms, c.synced), c.text) << c.ms << " " << c.synced;
}

//==============================================================================
TEST (EditorTimer, MidiChipFollowsTheNote)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor e (processor);
    EXPECT_EQ (e.midiNoteText, "");

    // Note names put middle C, 60, at C4, so the octave is note / 12 - 1: 61 gives 5 - 1 = 4 with
    // remainder 1, C#4, and 0 gives C-1. A value of -1 stands for no note.
    for (const auto& [note, text] : { std::pair<int, const char*> { -1, "--" }, { 61, "C#4" }, { 0, "C-1" }, { 60, "C4" } })
    {
        processor.midiOutNote = note;
        e.timerCallback();
        EXPECT_EQ (e.midiNoteText, text);
    }
}

TEST (EditorTimer, PeaksAreTakenAndSlotsRefreshOnlyOnANewVersion)
{
    TempFolder folder;
    const auto files = generatedWavs (folder, 2);

    CorvaneAudioProcessor processor;
    CorvaneEditor e (processor);
    // Settles the first tick, so that the later ones react just to what the test changes.
    e.timerCallback();

    processor.inputPeak = 0.5f;
    processor.outputPeak = 1.0f;
    e.timerCallback();
    // A tick takes the peak and leaves zero behind, so the next tick measures a fresh interval.
    // The meter shows it in decibels: 20 * log10 (0.5) is about -6.02, and 1.0 is 0.
    EXPECT_EQ (processor.inputPeak.load(), 0.0f);
    EXPECT_EQ (processor.outputPeak.load(), 0.0f);
    EXPECT_NEAR (e.levelMeter.getInputLevelDb(), -6.02f, 0.01f);
    EXPECT_NEAR (e.levelMeter.getOutputLevelDb(), 0.0f, 0.01f);

    // A card whose version did not change is left alone, even if it shows something else.
    e.slotViews[0]->setSample ({ 0.5f, 0.5f }, "not refreshed");
    juce::String error;
    ASSERT_TRUE (processor.loadSampleIntoSlot (1, files[0], error)) << error;
    e.timerCallback();
    EXPECT_EQ (e.slotViews[0]->getFileName(), "not refreshed");
    EXPECT_EQ (e.slotViews[1]->getFileName(), "tone0.wav");
    EXPECT_EQ (e.slotViews[1]->getOverview().size(), (size_t) SampleBank::overviewSize);
    EXPECT_EQ (e.seenSlotVersion[1], processor.slotVersion[1].load());

    // A slot cleared elsewhere (a restored state) empties its card on the next tick.
    processor.clearSlot (1);
    e.timerCallback();
    EXPECT_TRUE (e.slotViews[1]->getOverview().empty());
    EXPECT_EQ (e.slotViews[0]->getFileName(), "not refreshed");
}

TEST (EditorTimer, ClearFromTheCard)
{
    TempFolder folder;
    const auto files = generatedWavs (folder, 1);

    CorvaneAudioProcessor processor;
    juce::String error;
    // Loaded before the editor exists: the new editor must show the slot's sample straight from
    // construction, as no tick is run before the name is checked.
    ASSERT_TRUE (processor.loadSampleIntoSlot (2, files[0], error));
    CorvaneEditor e (processor);
    EXPECT_EQ (e.slotViews[2]->getFileName(), "tone0.wav");

    const int version = processor.slotVersion[2].load();
    e.slotViews[0]->setSample ({ 0.5f }, "untouched");
    // Uses the callback that the card's clear button would trigger. Both the slot and its card
    // must be empty without waiting for a tick, and the version must rise by exactly one.
    e.slotViews[2]->onClear (2);
    EXPECT_EQ (processor.slotVersion[2].load(), version + 1);
    EXPECT_TRUE (e.slotViews[2]->getOverview().empty());
    EXPECT_EQ (processor.getSampleBank().fileName (2), "");
    EXPECT_EQ (e.slotViews[0]->getFileName(), "untouched");
}

TEST (EditorTimer, LoadFilesIntoConsecutiveSlots)
{
    TempFolder folder;
    auto files = generatedWavs (folder, 5);

    {
        CorvaneAudioProcessor processor;
        CorvaneEditor e (processor);
        const int before0 = processor.slotVersion[0].load();

        // Five files starting at slot 2 meet just two free places: tone0 and tone1 go into slots 2
        // and 3, and the rest are dropped instead of wrapping round to slot 0.
        e.loadFilesIntoSlots (2, files);
        EXPECT_EQ (processor.getSampleBank().fileName (2), "tone0.wav");
        EXPECT_EQ (processor.getSampleBank().fileName (3), "tone1.wav");
        EXPECT_EQ (processor.getSampleBank().fileName (0), "");
        EXPECT_EQ (processor.slotVersion[0].load(), before0);
        EXPECT_EQ (e.slotViews[2]->getFileName(), "tone0.wav");
        EXPECT_EQ (e.slotViews[3]->getFileName(), "tone1.wav");
        // Loading from the editor also records the new version as seen, so the next tick has no
        // reason to refresh the card again.
        EXPECT_EQ (e.seenSlotVersion[3], processor.slotVersion[3].load());

        // A cancelled chooser loads nothing.
        const int version = processor.slotVersion[1].load();
        e.loadFilesIntoSlots (1, {});
        EXPECT_EQ (processor.slotVersion[1].load(), version);
    }

    // A broken file shows the loader's error on its card and the next file goes on.
    const auto broken = folder.file ("broken.wav");
    broken.replaceWithText ("this is not audio");
    CorvaneAudioProcessor processor;
    CorvaneEditor e (processor);
    ASSERT_TRUE (e.slotViews[0] != nullptr);
    juce::String error;
    // Slot 1 gets tone4 first, so that the failed load below has something to destroy. The old
    // sample and its name must both survive it.
    ASSERT_TRUE (processor.loadSampleIntoSlot (1, files[4], error));
    e.timerCallback();

    // The broken file still uses up its place: files[0] goes to slot 2, not to slot 1.
    e.loadFilesIntoSlots (1, { broken, files[0] });
    EXPECT_EQ (e.slotViews[1]->getErrorText(), "Unsupported format");
    EXPECT_EQ (processor.getSampleBank().fileName (1), "tone4.wav");
    EXPECT_EQ (e.slotViews[1]->getFileName(), "tone4.wav");
    EXPECT_EQ (processor.getSampleBank().fileName (2), "tone0.wav");
    EXPECT_EQ (e.slotViews[2]->getErrorText(), "");
}

//==============================================================================
TEST (EditorTimer, LoopDragGestures)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor e (processor);

    {
        ParameterWatch start (parameter (processor, "s1LoopStart"));
        ParameterWatch end (parameter (processor, "s1LoopEnd"));

        // The fourth argument is the phase of the drag: 0 begins, 1 moves, 2 ends. The begin opens
        // gestures but writes nothing, so 0.1 never arrives; two moves and the end give three
        // writes, "bwwwe".
        e.setSlotLoopRegion (1, 0.1f, 0.6f, 0, false);
        e.setSlotLoopRegion (1, 0.2f, 0.7f, 1, false);
        e.setSlotLoopRegion (1, 0.25f, 0.75f, 1, false);
        e.setSlotLoopRegion (1, 0.3f, 0.8f, 2, false);

        EXPECT_EQ (start.events, "bwwwe");
        EXPECT_EQ (end.events, "bwwwe");
        EXPECT_FLOAT_EQ (plainValue (processor, "s1LoopStart"), 0.3f);
        EXPECT_FLOAT_EQ (plainValue (processor, "s1LoopEnd"), 0.8f);
        EXPECT_FALSE (e.loopGestureActive);
    }

    // With a synced division a resized drag switches to "Free" on its first move.
    setPlain (processor, "s2LoopDiv", 4.0f);
    EXPECT_EQ (e.slotViews[2]->loopDivBox.getSelectedItemIndex(), 4);
    {
        ParameterWatch start (parameter (processor, "s2LoopStart"));
        ParameterWatch end (parameter (processor, "s2LoopEnd"));
        ParameterWatch division (parameter (processor, "s2LoopDiv"));

        e.setSlotLoopRegion (2, 0.0f, 0.5f, 0, false);
        // The last argument says that the region was resized. A fixed division dictates the
        // length, so it must drop to 0, "Free", before a new end can count.
        e.setSlotLoopRegion (2, 0.0f, 0.4f, 1, true);
        EXPECT_EQ (plainValue (processor, "s2LoopDiv"), 0.0f);
        EXPECT_EQ (e.slotViews[2]->loopDivBox.getSelectedItemIndex(), 0);
        EXPECT_EQ (division.events, "w");
        // Although this call is not marked as resized, the end is still written, because the
        // division is already free by now.
        e.setSlotLoopRegion (2, 0.0f, 0.3f, 2, false);

        EXPECT_EQ (end.events, "bwwe");
        EXPECT_FLOAT_EQ (plainValue (processor, "s2LoopEnd"), 0.3f);
    }

    // Moving the region under a synced division writes only the start.
    setPlain (processor, "s3LoopDiv", 2.0f);
    {
        ParameterWatch end (parameter (processor, "s3LoopEnd"));
        e.setSlotLoopRegion (3, 0.2f, 0.3f, 0, false);
        e.setSlotLoopRegion (3, 0.3f, 0.4f, 1, false);
        e.setSlotLoopRegion (3, 0.3f, 0.4f, 2, false);
        // The end's gesture is opened and closed but carries no write: under a division the length
        // is fixed, and a move changes just where the loop starts.
        EXPECT_EQ (end.events, "be");
        EXPECT_FLOAT_EQ (plainValue (processor, "s3LoopStart"), 0.3f);
    }
}

TEST (EditorTimer, OpenLoopGesturesAreClosed)
{
    CorvaneAudioProcessor processor;
    // These watches are declared outside the editor's scope, so they are still listening when its
    // destructor closes the open gestures.
    ParameterWatch start (parameter (processor, "s0LoopStart"));
    ParameterWatch end (parameter (processor, "s0LoopEnd"));
    ParameterWatch otherStart (parameter (processor, "s1LoopStart"));

    {
        CorvaneEditor e (processor);

        // A drag that never ends is closed before the next one begins.
        e.setSlotLoopRegion (0, 0.1f, 0.5f, 0, false);
        e.setSlotLoopRegion (0, 0.2f, 0.5f, 1, false);
        // Beginning on slot 1 while slot 0 is still being dragged must first end slot 0's
        // gestures, or the host would see them held open for good.
        e.setSlotLoopRegion (1, 0.1f, 0.5f, 0, false);
        EXPECT_EQ (start.events, "bwe");
        EXPECT_EQ (otherStart.events, "b");

        // Closing the editor in the middle of a drag ends its gestures.
    }

    EXPECT_EQ (otherStart.events, "be");
    // For hosts, begins and ends have to pair up; this holds for both ends of the abandoned loop.
    EXPECT_EQ (start.begins, start.ends);
    EXPECT_EQ (end.begins, end.ends);
}

TEST (EditorTimer, DimmedSlotsAndHalfTimeLooks)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor e (processor);

    // The division box: faint while its loop is off, and on a switched-off slot faded too.
    struct Case
    {
        bool enabled, loop;
        float alpha;
    };

    // The two fades multiply: with slot and loop both off, 0.4 * 0.4 gives 0.16. The last case
    // repeats the first, so the fades have to be undone as well.
    for (const auto& c : { Case { true, true, 1.0f }, Case { true, false, 0.4f }, Case { false, true, 0.4f },
                           Case { false, false, 0.16f }, Case { true, true, 1.0f } })
    {
        setPlain (processor, "s1Enabled", c.enabled ? 1.0f : 0.0f);
        setPlain (processor, "s1Loop", c.loop ? 1.0f : 0.0f);
        e.timerCallback();
        // The tolerance is needed because JUCE stores a component's alpha in 8 bits: 0.16 comes
        // back as 41 / 255, about 0.161.
        EXPECT_NEAR (e.slotViews[1]->loopDivBox.getAlpha(), c.alpha, 0.003f) << c.enabled << c.loop;
        EXPECT_EQ (e.slotViews[1]->isDimmed(), ! c.enabled);
        // The enable button keeps its full strength on a dimmed slot, since it is the way to
        // switch the slot back on.
        EXPECT_FLOAT_EQ (e.slotViews[1]->enableButton.getAlpha(), 1.0f);
    }

    // Half Time: switched on, a mode change alone reaches the routing toggles.
    setPlain (processor, "htEnabled", 1.0f);
    e.timerCallback();
    EXPECT_FLOAT_EQ (e.htMixKnob.getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (e.htSlotToggles[0].getAlpha(), 1.0f);

    // Half Time stays on here, so the tick must notice the mode by itself. The slot toggles fade
    // to 0.3, while the mix knob, which still works in this mode, keeps its full alpha.
    setPlain (processor, "processingMode", 1.0f);
    e.timerCallback();
    EXPECT_NEAR (e.htSlotToggles[0].getAlpha(), 0.3f, 0.003f);
    EXPECT_FLOAT_EQ (e.htMixKnob.getAlpha(), 1.0f);

    setPlain (processor, "processingMode", 0.0f);
    e.timerCallback();
    EXPECT_FLOAT_EQ (e.htSlotToggles[0].getAlpha(), 1.0f);

    setPlain (processor, "htEnabled", 0.0f);
    e.timerCallback();
    // With Half Time off the whole section fades to 0.45, slot toggles included, instead of the
    // 0.3 used for the mode.
    EXPECT_NEAR (e.htMixKnob.getAlpha(), 0.45f, 0.003f);
    EXPECT_NEAR (e.htSyncToggle.getAlpha(), 0.45f, 0.003f);
    EXPECT_NEAR (e.htSlotToggles[3].getAlpha(), 0.45f, 0.003f);
}

TEST (EditorTimer, LoopDisplayFollowsTheParametersWhileFree)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor e (processor);

    setPlain (processor, "s0LoopStart", 0.25f);
    setPlain (processor, "s0LoopEnd", 0.75f);
    // The tick carries both positions from the parameters to the card.
    e.timerCallback();
    EXPECT_FLOAT_EQ (e.slotViews[0]->getLoopStart(), 0.25f);
    EXPECT_FLOAT_EQ (e.slotViews[0]->getLoopEnd(), 0.75f);

    // In Vocal Tune mode the cards stand still.
    setPlain (processor, "processingMode", 1.0f);
    setPlain (processor, "s0LoopStart", 0.5f);
    e.timerCallback();
    // The parameter is now 0.5, but the card keeps the 0.25 it took before the mode changed.
    EXPECT_FLOAT_EQ (e.slotViews[0]->getLoopStart(), 0.25f);
}

//==============================================================================
TEST (EditorTimer, TicksRepaintOnlyWhatChanged)
{
    CorvaneAudioProcessor processor;
    CorvaneEditor editor (processor);

    // Sees every area of the content that asks to be repainted, its children's too.
    struct RepaintSpy : juce::CachedComponentImage
    {
        std::vector<juce::Rectangle<int>> areas;

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { areas.push_back ({ 0, 0, 1200, 940 }); return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
        void releaseResources() override {}
    };

    // The component takes ownership of the spy, so there is no delete here, and the pointer is
    // dead once another image is set.
    auto* spy = new RepaintSpy();
    editor.content.setCachedComponentImage (spy);

    const auto tick = [&]
    {
        // Emptied first, so the returned copy holds just the areas asked for during this one tick.
        spy->areas.clear();
        editor.timerCallback();
        return spy->areas;
    };

    // Sets the chip's starting state, "--". The loop further down therefore begins with a
    // different note and comes back to -1 last, so every step is a real change.
    processor.midiOutNote = -1;
    EXPECT_FALSE (tick().empty());   // the first tick shows the state

    // Nothing changes, nothing is repainted.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (tick().empty()) << i;

    // A new note repaints the chip's area once, and the next tick nothing.
    for (const auto& [note, text] : { std::pair<int, const char*> { 61, "C#4" }, { 0, "C-1" }, { -1, "--" } })
    {
        processor.midiOutNote = note;
        const auto areas = tick();
        EXPECT_EQ (editor.midiNoteText, text);
        // Stops here unless there is exactly one area, because front() on an empty list would be
        // undefined.
        ASSERT_EQ (areas.size(), 1u) << text;
        EXPECT_EQ (areas.front(), editor.midiChipBounds.expanded (2)) << text;
        EXPECT_TRUE (tick().empty()) << text;
    }

    // Removes and deletes the spy while the editor is still whole, so that its teardown does not
    // report to it.
    editor.content.setCachedComponentImage (nullptr);
}
