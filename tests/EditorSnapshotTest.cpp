/*
 * Arranges the editor's building blocks in sample states on a fixed-size board and renders them to
 * a picture for a person to look at. The constructor fills the controls with constants, attaches
 * the look and feel and sets the size last, which lays everything out. The test then takes a
 * snapshot at double scale, checks its width and hands it to the writer. No processor or parameter
 * is involved.
 */
#include "editor/CorvaneLookAndFeel.h"
#include "editor/LabeledCombo.h"
#include "editor/LabeledKnob.h"
#include "editor/ModeSwitch.h"
#include "editor/Palette.h"
#include "editor/Panel.h"
#include "editor/ValueTexts.h"

#include "SnapshotWriter.h"

#include <gtest/gtest.h>

namespace
{
    // A board with one of each editor building block, for looking at.
    struct Board : juce::Component
    {
        Board()
        {
            for (auto* p : { &pitch, &half })
                addAndMakeVisible (*p);

            half.setNotice ("Not used in Vocal Tune mode");

            for (auto* k : { &retune, &octave, &tone, &cutoff, &attack, &disabled })
                pitch.addAndMakeVisible (*k);

            // The range comes before the value here and for the other knobs, because a slider
            // clips a new value to its current range: under JUCE's default of 0 to 10, 25 would
            // end up as 10.
            retune.slider.setRange (0.0, 500.0, 1.0);
            retune.slider.setValue (25.0);
            setKnobTexts (retune.slider, millisecondsText (false), millisecondsFromText());
            octave.slider.setRange (-3.0, 3.0, 1.0);
            octave.slider.setValue (2.0);
            setKnobTexts (octave.slider, signedUnitText (" oct"), signedUnitFromText (" oct"));
            tone.slider.setRange (0.0, 1.0);
            tone.slider.setValue (0.35);
            setKnobTexts (tone.slider, toneText(), toneFromText());
            cutoff.slider.setRange (20.0, 20000.0, 1.0);
            // The skew is worked out from the range, so setRange has to come first. 632 Hz, about
            // the geometric mean of 20 and 20000, lands at half travel.
            cutoff.slider.setSkewFactorFromMidPoint (632.0);
            cutoff.slider.setValue (8000.0);
            setKnobTexts (cutoff.slider, frequencyText(), frequencyFromText());
            attack.slider.setRange (0.0, 1.0);
            attack.slider.setValue (0.25);
            setKnobTexts (attack.slider, envelopeTimeText(), envelopeTimeFromText());
            disabled.slider.setRange (-18.0, 18.0, 0.1);
            disabled.slider.setValue (-6.0);
            setKnobTexts (disabled.slider, decibelText (1, true), decibelFromText());
            disabled.setEnabled (false);


            pitch.addAndMakeVisible (key);
            pitch.addAndMakeVisible (scale);
            key.box.addItemList (noteNames, 1);
            // Item IDs start at 1 because a combo box keeps 0 for "nothing selected", so index 9
            // is the item with ID 10.
            key.box.setSelectedItemIndex (9);
            scale.box.addItem ("Chromatic", 1);
            scale.box.setSelectedId (1);

            addAndMakeVisible (modeSwitch);
            modeSwitch.setMode (1);

            save.getProperties().set ("style", "outlined");
            save.setColour (juce::TextButton::textColourOffId, Palette::textBright);
            clear.getProperties().set ("style", "link");
            slotOne.setToggleState (true, juce::dontSendNotification);
            pillOn.setToggleState (true, juce::dontSendNotification);
            switchOn.setToggleState (true, juce::dontSendNotification);

            // The casts give the braced list one element type; pointers to TextButton and
            // ToggleButton would not deduce to a common one.
            for (juce::Component* c : { (juce::Component*) &save, (juce::Component*) &clear, (juce::Component*) &slotOne,
                                        (juce::Component*) &slotTwo, (juce::Component*) &pillOn, (juce::Component*) &pillOff,
                                        (juce::Component*) &switchOn, (juce::Component*) &switchOff })
                addAndMakeVisible (c);

            // Like the editor: the look and feel is set once everything is added, so every
            // slider rebuilds its text box with it.
            setLookAndFeel (&lookAndFeel);

            for (auto* k : { &retune, &octave, &tone, &cutoff, &attack, &disabled })
                k->slider.updateText();

            // Setting the size triggers resized(), so it waits until the children have been added.
            setSize (760, 470);
        }

        // The look and feel is a member and dies before the Component base does, so the board has
        // to let go of it first.
        ~Board() override { setLookAndFeel (nullptr); }

        void paint (juce::Graphics& g) override { g.fillAll (Palette::window); }

        void resized() override
        {
            modeSwitch.setBounds (20, 14, 330, 40);
            save.setBounds (370, 20, 70, 28);
            clear.setBounds (450, 20, 60, 24);
            slotOne.setBounds (520, 20, 28, 24);
            slotTwo.setBounds (552, 20, 28, 24);
            pillOn.setBounds (590, 20, 70, 22);
            pillOff.setBounds (590, 46, 70, 22);
            switchOn.setBounds (670, 20, 40, 22);
            switchOff.setBounds (670, 46, 40, 22);

            pitch.setBounds (20, 80, 460, 370);
            half.setBounds (500, 80, 240, 370);

            auto content = pitch.getContentBounds();
            auto comboRow = content.removeFromTop (50);
            key.setBounds (comboRow.removeFromLeft (140));
            comboRow.removeFromLeft (10);
            scale.setBounds (comboRow.removeFromLeft (200));
            content.removeFromTop (10);

            int i = 0;
            for (auto* k : { &retune, &octave, &tone, &cutoff, &attack, &disabled })
            {
                // Four knobs to a row, 105 across and 120 down from one to the next. The sixth
                // knob has i = 5, so it sits in column 1 of row 1, offset by (105, 120), with gaps
                // of 9 and 10 pixels around its 96 by 110 cell.
                k->setBounds (content.getX() + (i % 4) * 105, content.getY() + (i / 4) * 120, 96, 110);
                ++i;
            }
        }

        CorvaneLookAndFeel lookAndFeel;
        Panel pitch { "Pitch" }, half { "Half Time" };
        LabeledKnob retune { "Retune" }, octave { "Octave" }, tone { "Tone" }, cutoff { "Cutoff" },
                    attack { "Attack" }, disabled { "High dB" };
        LabeledCombo key { "Key" }, scale { "Scale" };
        ModeSwitch modeSwitch;
        juce::TextButton save { "Save" }, clear { "Clear" }, slotOne { "1" }, slotTwo { "2" };
        juce::ToggleButton pillOn { "BPM" }, pillOff { "BPM" }, switchOn, switchOff;
    };
}

// Writes a picture of the building blocks when CORVANE_SNAPSHOT_DIR names a folder.
TEST (EditorSnapshot, RendersEveryBuildingBlock)
{
    Board board;
    const auto image = board.createComponentSnapshot (board.getLocalBounds(), true, 2.0f);
    // The board is 760 wide and drawn at scale 2, hence 1520. A wrong width stops the test before
    // a picture is written.
    ASSERT_EQ (image.getWidth(), 1520);

    EXPECT_TRUE (writeSnapshot (image, "editor-blocks.png"));
}
