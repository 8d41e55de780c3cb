/*
 * Renders a board of five effect cards to PNG files after checking where two of the cards sit. The
 * board's constructor fills each card through addCard from KnobSpec rows, sets the toggles and the
 * look-and-feel, and calls setSize last, which runs resized and lays out the row. The test then
 * takes one shared board through three looks with setAllOn, writing for each look a picture of the
 * whole board and an enlarged one per card.
 */
#include "editor/CorvaneLookAndFeel.h"
#include "editor/FxModule.h"
#include "editor/Palette.h"
#include "editor/Panel.h"
#include "editor/ValueTexts.h"

#include "SnapshotWriter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // One row of a card's knob table. An interval of 0 leaves the slider continuous. With
    // logarithmic set, min must be above 0, because addCard puts the geometric mean of min and max
    // at mid-travel.
    struct KnobSpec
    {
        const char* caption;
        double min, max, interval;
        bool logarithmic;
        double value;
        KnobTextFunction toText;
        KnobValueFunction fromText;
    };

    // The Effects panel as the editor fills it: five cards with their combo boxes, knobs,
    // parameter ranges, default values and value texts, at the editor's card sizes.
    struct EffectsBoard : juce::Component
    {
        EffectsBoard()
        {
            addAndMakeVisible (panel);

            addCard (drive, { "Tape", "Tube", "Soft Clip", "Hard Clip", "Wavefold", "Bitcrush" }, {}, 0,
                     { { "Drive", 0, 1, 0, false, 0.25, percentText(), percentFromText() },
                       { "Tone", 0, 1, 0, false, 0.5, toneText(), toneFromText() },
                       { "Mix", 0, 1, 0, false, 0.5, percentText(), percentFromText() } });

            addCard (filter, { "Low Pass", "High Pass", "Band Pass", "Notch" }, { "12 dB", "24 dB" }, 0,
                     { { "Cutoff", 20, 20000, 1, true, 8000, frequencyText(), frequencyFromText() },
                       { "Reso", 0.1, 1.2, 0, false, 0.4, percentOfRangeText (0.1, 1.2), percentOfRangeFromText (0.1, 1.2) } });

            addCard (eq, {}, {}, 0,
                     { { "Low", 30, 800, 1, true, 120, frequencyText(), frequencyFromText() },
                       { "Mid", 150, 10000, 1, true, 1500, frequencyText(), frequencyFromText() },
                       { "High", 1500, 18000, 1, true, 8000, frequencyText(), frequencyFromText() },
                       { "Low dB", -18, 18, 0.1, false, 3.5, decibelText (1, true), decibelFromText() },
                       { "Mid dB", -18, 18, 0.1, false, 0, decibelText (1, true), decibelFromText() },
                       { "High dB", -18, 18, 0.1, false, -4.2, decibelText (1, true), decibelFromText() } });

            // The delay time shows the tempo division while "BPM" is on (500 ms is a quarter
            // note at 120 BPM).
            addCard (delay, { "Digital", "Ping-Pong", "Tape", "Lo-Fi" }, {}, 0,
                     { { "Time", 20, 4000, 1, false, 500, [] (double v) { return v == 500.0 ? juce::String ("1/4")
                                                                                             : juce::String (juce::roundToInt (v)) + " ms"; },
                         millisecondsFromText() },
                       { "Feedback", 0, 0.95, 0, false, 0.35, percentText(), percentFromText() },
                       { "Mix", 0, 1, 0, false, 0.25, percentText(), percentFromText() },
                       { "Tone", 0, 1, 0, false, 0.6, toneText(), toneFromText() },
                       { "Clear", 0, 1, 0, false, 0, percentText(), percentFromText() } });
            // Replaces the linear travel with JUCE's power curve: at skew 0.5 a knob position p
            // gives 20 + 3980 * p * p, so mid-travel is 1015 ms and 500 ms sits near 0.35. Index 0
            // is Time, the first knob in the table.
            delay.getKnobs()[0]->slider.setSkewFactor (0.5);
            delay.syncToggle.setToggleState (true, juce::dontSendNotification);

            addCard (reverb, { "Room", "Plate", "Hall", "Ambient" }, {}, 2,
                     { { "Size", 0, 1, 0, false, 0.55, percentText(), percentFromText() },
                       { "Decay", 0, 1, 0, false, 0.45, percentText(), percentFromText() },
                       { "Pre-Delay", 0, 250, 1, false, 20, millisecondsText (true), millisecondsFromText() },
                       { "Tone", 0, 1, 0, false, 0.6, toneText(), toneFromText() },
                       { "Width", 0, 1, 0, false, 1, percentText(), percentFromText() },
                       { "Mix", 0, 1, 0, false, 0.2, percentText(), percentFromText() } });

            // Routing is on by default; a few toggles off, so both looks show.
            for (auto* card : cards())
                for (auto& button : card->routeButtons)
                    button.setToggleState (true, juce::dontSendNotification);

            filter.routeButtons[3].setToggleState (false, juce::dontSendNotification);
            delay.routeButtons[1].setToggleState (false, juce::dontSendNotification);
            delay.routeButtons[2].setToggleState (false, juce::dontSendNotification);

            setLookAndFeel (&lookAndFeel);

            for (auto* card : cards())
                for (auto* knob : card->getKnobs())
                    knob->slider.updateText();

            // Comes last because the size change calls resized, which lays out the finished cards.
            // Margins of 14 px around the 956 x 284 panel add up to 984 x 312.
            setSize (984, 312);
        }

        // The Component base outlives the members, so its pointer to lookAndFeel has to be dropped
        // before that member is destroyed.
        ~EffectsBoard() override { setLookAndFeel (nullptr); }

        // Left-to-right order on screen; resized relies on the two narrow cards coming first.
        std::array<FxModule*, 5> cards() { return { &drive, &filter, &eq, &delay, &reverb }; }

        // Adds a combo box for each list that has items, then the knobs in table order.
        // selectedIndex applies to the first list only; a second list starts at its first item.
        void addCard (FxModule& card, const juce::StringArray& firstItems, const juce::StringArray& secondItems,
                      int selectedIndex, const std::vector<KnobSpec>& knobs)
        {
            panel.addAndMakeVisible (card);

            for (const auto* items : { &firstItems, &secondItems })
            {
                if (items->isEmpty())
                    continue;

                auto* box = card.addCombo();
                box->addItemList (*items, 1);
                box->setSelectedItemIndex (items == &firstItems ? selectedIndex : 0, juce::dontSendNotification);
            }

            for (const auto& spec : knobs)
            {
                auto* knob = card.addKnob (spec.caption);

                // Comparing addresses picks out the first knob of the delay card, so the toggle is
                // enabled once and on no other card.
                if (&spec == &knobs.front() && &card == &delay)
                    card.enableSyncToggle();

                // The range goes first: the midpoint skew is worked out from it and setValue
                // limits the value to it, so a cutoff of 8000 would not survive JUCE's default
                // range of 0 to 10.
                knob->slider.setRange (spec.min, spec.max, spec.interval);

                // For the cutoff, 20 to 20000 puts sqrt (400000), about 632 Hz, at mid-travel.
                if (spec.logarithmic)
                    knob->slider.setSkewFactorFromMidPoint (std::sqrt (spec.min * spec.max));

                knob->slider.setValue (spec.value, juce::dontSendNotification);
                setKnobTexts (knob->slider, spec.toText, spec.fromText);
            }
        }

        void setAllOn (bool on, bool routing)
        {
            for (auto* card : cards())
            {
                card->enableToggle.setToggleState (on, juce::dontSendNotification);
                card->updateEnabledLook();
                card->setRoutingEnabled (routing);
            }
        }

        void paint (juce::Graphics& g) override { g.fillAll (Palette::window); }

        void resized() override
        {
            panel.setBounds (14, 14, 956, 284);

            // The editor's effect row: two narrow cards and three wide ones, 8 px apart.
            auto body = panel.getContentBounds();
            // The 32 is four gaps of 8 px. Integer division rounds down: a body 928 px wide gives
            // 896 * 16 / 100 = 143 and (928 - 286 - 32) / 3 = 203, which leaves 1 px unused at the
            // right.
            const int narrow = (body.getWidth() - 32) * 16 / 100;
            const int wide = (body.getWidth() - 2 * narrow - 32) / 3;
            int i = 0;

            for (auto* card : cards())
            {
                card->setBounds (body.removeFromLeft (i < 2 ? narrow : wide));
                body.removeFromLeft (8);
                ++i;
            }
        }

        CorvaneLookAndFeel lookAndFeel;
        Panel panel { "Effects" };
        FxModule drive { "Drive", 2 }, filter { "Filter", 2 }, eq { "EQ", 3 }, delay { "Delay", 3 }, reverb { "Reverb", 3 };
    };
}

// Writes pictures of the effect cards on, off, and on in Vocal Tune mode (routing off) when
// CORVANE_SNAPSHOT_DIR names a folder.
TEST (FxModuleSnapshot, RendersEachCardOnAndOff)
{
    EffectsBoard board;
    // Positions are relative to the panel, the cards' parent. Reverb starts at 14 + 2 * (143 + 8)
    // + 2 * (203 + 8) = 738.
    ASSERT_EQ (board.drive.getBounds(), juce::Rectangle<int> (14, 32, 143, 240));
    ASSERT_EQ (board.reverb.getBounds(), juce::Rectangle<int> (738, 32, 203, 240));

    struct Look { bool on, routing; const char* file; };
    const Look looks[] = {
        { true, true, "fx-cards-on.png" },
        { false, true, "fx-cards-off.png" },
        { true, false, "fx-cards-vocal-tune.png" },
    };

    for (const auto& look : looks)
    {
        board.setAllOn (look.on, look.routing);
        EXPECT_TRUE (writeSnapshot (board, look.file));

        // Each card on its own at a larger scale, over the panel it sits on (the card body
        // is translucent).
        for (auto* card : board.cards())
        {
            // Turns the card's own bounds into board coordinates: Drive, at (14, 32) in a panel at
            // (14, 14), becomes (28, 46). At scale 3 its 143 x 240 area gives a 429 x 720 image.
            const auto area = board.getLocalArea (card, card->getLocalBounds());
            const auto image = board.createComponentSnapshot (area, true, 3.0f);
            // The "-vt" suffix keeps the third look from overwriting the first, since both have
            // the effect on: "fx-card-drive-on.png" and "fx-card-drive-on-vt.png".
            EXPECT_TRUE (writeSnapshot (image, "fx-card-" + card->getEffectName().toLowerCase()
                                                   + (look.on ? "-on" : "-off") + (look.routing ? "" : "-vt") + ".png"));
        }
    }
}
