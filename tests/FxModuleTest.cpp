/*
 * Checks an effect card's layout, its child controls, its dimming, its repaints and its painted
 * pixels without opening a window. Cards are built directly or through makeCard, and a size is set
 * wherever bounds, repaints or pixels matter. The enable switch is changed without notification,
 * so the card's look follows only when updateEnabledLook is called, which plays the part of the
 * timer tick. Routing is the second input, set through setRoutingEnabled, and the tests check how
 * the two combine.
 */
#include "editor/FxModule.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

namespace
{
    using Rect = juce::Rectangle<int>;

    // Counts the repaints a component asks for (its own and those of its children).
    struct RepaintCounter : juce::CachedComponentImage
    {
        int invalidations = 0;

        void paint (juce::Graphics&) override {}
        // Returning true lets JUCE pass the repaint on to the parent, as it would without a cached
        // image. A visible child's repaint climbs to its parent in the same way, which is how the
        // card's counter sees its controls too.
        bool invalidateAll() override { ++invalidations; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { ++invalidations; return true; }
        void releaseResources() override {}
    };

    // JUCE keeps a component's alpha as one byte, so getAlpha returns 0.45 as 115 / 255 and a
    // float comparison with 0.45 would miss. Scaling back by 255 and rounding recovers the stored
    // byte: 0.45 * 255 = 114.75 gives 115.
    int alphaByte (const juce::Component& c) { return juce::roundToInt (c.getAlpha() * 255.0f); }

    // Builds a card with its controls but leaves it at size 0 x 0, so the caller's setSize is a
    // real change and triggers the layout with the controls already in place.
    std::unique_ptr<FxModule> makeCard (int perRow, int knobCount, int comboCount, bool sync)
    {
        auto card = std::make_unique<FxModule> ("Delay", perRow);

        for (int i = 0; i < comboCount; ++i)
            card->addCombo();

        for (int i = 0; i < knobCount; ++i)
            card->addKnob ("Knob " + juce::String (i));

        if (sync)
            card->enableSyncToggle();

        return card;
    }
}

TEST (FxModule, Geometry)
{
    struct Case
    {
        const char* what;
        int w, h, perRow, knobCount, comboCount;
        bool sync;
        // Bounds are relative to the card. syncBounds stays empty where sync is false and is not
        // compared then.
        Rect enable, syncBounds;
        std::vector<Rect> routes, combos, knobs;
    };

    // Knob areas run from y 51, or from 77 below a combo row, to 4 px above the card's bottom.
    // Rows share that height up to 88 px each and the block is centred: at 172 x 240 without
    // combos, 185 px hold one row of 88, so it starts at 51 + (185 - 88) / 2 = 99. Columns are
    // (width - 12) / perRow wide, and a short last row is centred: two knobs of 53 in 160 px start
    // at 6 + (160 - 106) / 2 = 33. Routing buttons are (width - 12) / 4 - 2 wide, so 143 gives 32
    // - 2 = 30.
    const std::vector<Case> cases = {
        { "172 wide, one full row of three: centred vertically in 185 px, full row from x 6",
          172, 240, 3, 3, 0, false, { 135, 5, 30, 18 }, {},
          { { 7, 28, 38, 18 }, { 47, 28, 38, 18 }, { 87, 28, 38, 18 }, { 127, 28, 38, 18 } },
          {},
          { { 6, 99, 53, 88 }, { 59, 99, 53, 88 }, { 112, 99, 53, 88 } } },

        { "Delay: five knobs three a row in 100 px, short second row centred, BPM left of the switch",
          172, 181, 3, 5, 1, true, { 135, 5, 30, 18 }, { 81, 5, 48, 18 },
          { { 7, 28, 38, 18 }, { 47, 28, 38, 18 }, { 87, 28, 38, 18 }, { 127, 28, 38, 18 } },
          { { 6, 51, 160, 22 } },
          { { 6, 77, 53, 50 }, { 59, 77, 53, 50 }, { 112, 77, 53, 50 }, { 33, 127, 53, 50 }, { 86, 127, 53, 50 } } },

        { "300 px for two rows: rows of 88 with 62 above and below",
          172, 355, 2, 4, 0, false, { 135, 5, 30, 18 }, {},
          { { 7, 28, 38, 18 }, { 47, 28, 38, 18 }, { 87, 28, 38, 18 }, { 127, 28, 38, 18 } },
          {},
          { { 6, 113, 80, 88 }, { 86, 113, 80, 88 }, { 6, 201, 80, 88 }, { 86, 201, 80, 88 } } },

        { "Filter: two combos of 78 at x 6 and 88",
          172, 240, 2, 2, 2, false, { 135, 5, 30, 18 }, {},
          { { 7, 28, 38, 18 }, { 47, 28, 38, 18 }, { 87, 28, 38, 18 }, { 127, 28, 38, 18 } },
          { { 6, 51, 78, 22 }, { 88, 51, 78, 22 } },
          { { 6, 112, 80, 88 }, { 86, 112, 80, 88 } } },

        { "Drive in the editor (143 x 240): quarters of 32, 3 px left over at the right",
          143, 240, 2, 3, 1, false, { 106, 5, 30, 18 }, {},
          { { 7, 28, 30, 18 }, { 39, 28, 30, 18 }, { 71, 28, 30, 18 }, { 103, 28, 30, 18 } },
          { { 6, 51, 131, 22 } },
          { { 6, 77, 65, 79 }, { 71, 77, 65, 79 }, { 39, 156, 65, 79 } } },

        { "A card too small for anything: every size clamps at 0",
          10, 20, 3, 4, 2, true, { -9, 1, 30, 18 }, { -18, 1, 48, 18 },
          { { 7, 20, 0, 0 }, { 7, 20, 0, 0 }, { 7, 20, 0, 0 }, { 7, 20, 0, 0 } },
          { { 6, 20, 0, 0 }, { 10, 20, 0, 0 } },
          { { 6, 20, 0, 0 }, { 6, 20, 0, 0 }, { 6, 20, 0, 0 }, { 6, 20, 0, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto card = makeCard (c.perRow, c.knobCount, c.comboCount, c.sync);
        card->setSize (c.w, c.h);

        EXPECT_EQ (card->enableToggle.getBounds(), c.enable);

        if (c.sync)
        {
            EXPECT_EQ (card->syncToggle.getBounds(), c.syncBounds);
        }

        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ (card->routeButtons[i].getBounds(), c.routes[i]) << "routing " << i;

        // The count is asserted, not just expected, because the loop below indexes both lists by
        // it.
        ASSERT_EQ ((size_t) card->getCombos().size(), c.combos.size());
        for (size_t i = 0; i < c.combos.size(); ++i)
            EXPECT_EQ (card->getCombos()[(int) i]->getBounds(), c.combos[i]) << "combo " << i;

        ASSERT_EQ ((size_t) card->getKnobs().size(), c.knobs.size());
        for (size_t i = 0; i < c.knobs.size(); ++i)
            EXPECT_EQ (card->getKnobs()[(int) i]->getBounds(), c.knobs[i]) << "knob " << i;
    }
}

TEST (FxModule, SyncToggleIsAddedOnceAndLaidOut)
{
    FxModule card ("Delay", 3);
    // Sized before the toggle is enabled, so the bounds check at the end holds only if
    // enableSyncToggle lays the card out itself.
    card.setSize (172, 240);
    const int childrenBefore = card.getNumChildComponents();
    EXPECT_EQ (card.syncToggle.getParentComponent(), nullptr);

    card.enableSyncToggle();
    card.enableSyncToggle();

    EXPECT_EQ (card.getNumChildComponents(), childrenBefore + 1);
    EXPECT_EQ (card.syncToggle.getParentComponent(), &card);
    EXPECT_TRUE (card.syncToggle.isVisible());
    EXPECT_TRUE (card.hasSyncToggle());
    EXPECT_EQ (card.syncToggle.getButtonText(), "BPM");
    EXPECT_EQ (card.syncToggle.getTooltip(), "Lock the time to the host tempo");
    // Placed at once, without waiting for the next resize.
    EXPECT_EQ (card.syncToggle.getBounds(), Rect (81, 5, 48, 18));
}

TEST (FxModule, ConstructionAndSlotToggles)
{
    FxModule card ("Drive", 2);

    EXPECT_EQ (card.getEffectName(), "Drive");
    EXPECT_EQ (card.enableToggle.getButtonText(), "");
    EXPECT_EQ (card.enableToggle.getTooltip(), "Turn Drive on or off");
    EXPECT_EQ (card.getNumChildComponents(), 5);   // the switch and four routing toggles
    EXPECT_TRUE (card.isShownOn());
    EXPECT_TRUE (card.isRoutingEnabled());
    EXPECT_FALSE (card.hasSyncToggle());

    for (int i = 0; i < 4; ++i)
    {
        auto& b = card.routeButtons[(size_t) i];
        EXPECT_EQ (b.getButtonText(), juce::String (i + 1));
        EXPECT_EQ (b.getTooltip(), "Apply this effect to sample slot " + juce::String (i + 1));
        EXPECT_EQ (b.getParentComponent(), &card);
    }

    // The free function as the Half Time panel uses it: a click toggles, dark text when lit.
    juce::TextButton toggle;
    initSlotToggle (toggle, "3");
    EXPECT_EQ (toggle.getButtonText(), "3");
    EXPECT_EQ (toggle.getTooltip(), "Apply this effect to sample slot 3");
    EXPECT_EQ (toggle.findColour (juce::TextButton::textColourOffId), Palette::textMuted);
    EXPECT_EQ (toggle.findColour (juce::TextButton::textColourOnId), juce::Colour (0xFF0C0E11));
    EXPECT_TRUE (toggle.getClickingTogglesState());

    // Added controls are owned, visible children in the order added.
    auto* knob = card.addKnob ("Tone");
    auto* box = card.addCombo();
    EXPECT_EQ (knob->getParentComponent(), &card);
    EXPECT_EQ (box->getParentComponent(), &card);
    EXPECT_TRUE (knob->isVisible());
    EXPECT_TRUE (box->isVisible());
    EXPECT_EQ (knob->caption.getText(), "TONE");
    EXPECT_EQ (box->getName(), "");
}

TEST (FxModule, LooksFollowEnableAndRouting)
{
    // Alphas as stored bytes: 255 = 1, 115 = 0.45, 128 = 0.5, 77 = 0.3.
    enum Action { none, turnOff, turnOn, routingOff, routingOn };
    struct Step { Action action; int knob, combo, sync, route; bool routeEnabled, shownOn; };

    // Each row starts from the state the row before it left, so the order matters. Knobs, combos
    // and the sync toggle follow the switch alone, and the routing buttons' enablement follows the
    // mode alone. Their alpha needs both: turning the effect on with routing off gives knobs 255
    // but routes 77.
    const Step steps[] = {
        { none,       115, 128, 128,  77, true,  false },   // first tick, effect off: dimmed
        { turnOn,     255, 255, 255, 255, true,  true },
        { turnOff,    115, 128, 128,  77, true,  false },
        { routingOff, 115, 128, 128,  77, false, false },   // off: 0.3 whatever the mode
        { routingOn,  115, 128, 128,  77, true,  false },
        { routingOff, 115, 128, 128,  77, false, false },
        { turnOn,     255, 255, 255,  77, false, true },    // on in Vocal Tune: still 0.3
        { routingOn,  255, 255, 255, 255, true,  true },    // on in Sample Trigger: 1
        { turnOff,    115, 128, 128,  77, true,  false },
        { turnOn,     255, 255, 255, 255, true,  true },
    };

    auto card = makeCard (3, 5, 1, false);   // the sync toggle is dimmed even while hidden
    card->setSize (203, 240);

    // A new card shows everything at full strength until the first tick.
    EXPECT_TRUE (card->isShownOn());
    EXPECT_EQ (alphaByte (*card->getKnobs()[0]), 255);
    EXPECT_EQ (alphaByte (card->routeButtons[0]), 255);

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        const auto& s = steps[i];

        // The first row changes nothing, yet the look changes: a new card is shown on while its
        // switch starts off, and the first update brings the two together.
        switch (s.action)
        {
            case turnOff: card->enableToggle.setToggleState (false, juce::dontSendNotification); break;
            case turnOn: card->enableToggle.setToggleState (true, juce::dontSendNotification); break;
            case routingOff: card->setRoutingEnabled (false); break;
            case routingOn: card->setRoutingEnabled (true); break;
            case none: break;
        }

        card->updateEnabledLook();

        SCOPED_TRACE ("step " + std::to_string (i));
        EXPECT_EQ (card->isShownOn(), s.shownOn);

        for (auto* k : card->getKnobs())
            EXPECT_EQ (alphaByte (*k), s.knob);

        for (auto* b : card->getCombos())
            EXPECT_EQ (alphaByte (*b), s.combo);

        EXPECT_EQ (alphaByte (card->syncToggle), s.sync);

        for (auto& b : card->routeButtons)
        {
            EXPECT_EQ (alphaByte (b), s.route);
            EXPECT_EQ (b.isEnabled(), s.routeEnabled);
        }

        // Controls are dimmed, never disabled: a switched-off effect's knobs still turn.
        for (auto* k : card->getKnobs())
            EXPECT_TRUE (k->isEnabled());
    }
}

TEST (FxModule, NoRepaintWhileNothingChanges)
{
    auto card = makeCard (3, 6, 1, true);
    card->setSize (203, 240);
    // JUCE drops repaints of an invisible component, and a new component starts invisible. Without
    // this call the counter would stay at 0 and the zero checks would prove nothing.
    card->setVisible (true);
    // Matches the switch to the shown-on state a new card starts with, so the ticks below find no
    // difference to apply.
    card->enableToggle.setToggleState (true, juce::dontSendNotification);

    // The card takes ownership of the image and deletes it; this raw pointer is only for reading
    // the count and is valid while the card keeps the image.
    auto* counter = new RepaintCounter();
    card->setCachedComponentImage (counter);
    counter->invalidations = 0;   // installing the image invalidates it once

    // Every timer tick with the effect still on.
    for (int i = 0; i < 5; ++i)
        card->updateEnabledLook();
    card->setRoutingEnabled (true);
    EXPECT_EQ (counter->invalidations, 0);

    // Off and on again between two ticks: the tick sees the same state.
    card->enableToggle.setToggleState (false, juce::dontSendNotification);
    card->enableToggle.setToggleState (true, juce::dontSendNotification);
    // Changing the switch repaints the switch itself. Clearing the count here leaves only what the
    // tick causes.
    counter->invalidations = 0;
    card->updateEnabledLook();
    EXPECT_EQ (counter->invalidations, 0);

    // A real change repaints; the ticks after it do not.
    card->enableToggle.setToggleState (false, juce::dontSendNotification);
    counter->invalidations = 0;
    card->updateEnabledLook();
    EXPECT_GT (counter->invalidations, 0);

    counter->invalidations = 0;
    for (int i = 0; i < 5; ++i)
        card->updateEnabledLook();
    card->setRoutingEnabled (true);
    EXPECT_EQ (counter->invalidations, 0);

    // Turning routing off while the effect is off: the buttons are already at 0.3 and only
    // their enablement changes.
    card->setRoutingEnabled (false);
    // The first call really changes the buttons' enablement, so its repaints are discarded; the
    // repeated call is the one that must stay silent.
    counter->invalidations = 0;
    card->setRoutingEnabled (false);
    EXPECT_EQ (counter->invalidations, 0);
}

TEST (FxModule, PaintShowsTheEnableState)
{
    // Calls paint directly, so the image holds only what the card itself draws, on a transparent
    // background, and neither the switch nor the routing buttons cover the sampled pixels. The
    // update before it is needed for the off picture, because a new card starts as shown on.
    auto paintCard = [] (bool on)
    {
        FxModule card ("Reverb", 3);
        card.setSize (172, 120);
        card.enableToggle.setToggleState (on, juce::dontSendNotification);
        card.updateEnabledLook();

        juce::Image image (juce::Image::ARGB, 172, 120, true);
        juce::Graphics g (image);
        card.paint (g);
        return image;
    };

    const auto on = paintCard (true);
    const auto off = paintCard (false);

    // The accent tab sits on the top edge above the title only while the effect is on.
    const auto tabOn = on.getPixelAt (20, 1);
    const auto tabOff = off.getPixelAt (20, 1);
    // Bounds rather than exact colours leave room for blending and edge smoothing while still
    // telling the bright accent from the dark card.
    EXPECT_GT (tabOn.getGreen(), 150);
    EXPECT_GT (tabOn.getBlue(), 130);
    EXPECT_LT (tabOff.getGreen(), 80);

    // The outline at the middle of the left edge: accent-tinted when on, the plain outline off.
    const auto edgeOn = on.getPixelAt (0, 60);
    const auto edgeOff = off.getPixelAt (0, 60);
    // Green well above red marks the accent tint, whereas the plain outline is close to grey, with
    // the two channels nearly equal. Row 60 is half of the 120 px height, away from the corners.
    EXPECT_GT ((int) edgeOn.getGreen() - (int) edgeOn.getRed(), 30);
    EXPECT_LT (std::abs ((int) edgeOff.getGreen() - (int) edgeOff.getRed()), 12);
}
