#include "SampleFileHelpers.h"
#include "SnapshotWriter.h"

#include "editor/CorvaneLookAndFeel.h"
#include "editor/FactoryPresets.h"
#include "editor/Palette.h"
#include "editor/PresetFiles.h"

#include <gtest/gtest.h>

namespace
{
    // A stand-in for the editor's header with its "Load" button. The board itself keeps the
    // framework's default look: the menu must draw in the look it is given, not one it
    // inherits.
    struct Board : juce::Component
    {
        Board()
        {
            load.setLookAndFeel (&lookAndFeel);
            load.getProperties().set ("style", "outlined");
            addAndMakeVisible (load);
            setBounds (0, 0, 520, 420);
            load.setBounds (24, 16, 80, 28);
        }

        ~Board() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            load.setLookAndFeel (nullptr);
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF0C0E11)); }

        // Opens menu inside this component, below the button, and returns its window.
        juce::Component* open (juce::PopupMenu menu, juce::Rectangle<int> at)
        {
            const auto before = getNumChildComponents();
            menu.showMenuAsync (juce::PopupMenu::Options().withParentComponent (this).withTargetScreenArea (at));
            return getNumChildComponents() > before ? getChildComponent (getNumChildComponents() - 1) : nullptr;
        }

        CorvaneLookAndFeel lookAndFeel;
        juce::TextButton load { "Load" };
    };

    int countPixels (const juce::Image& image, juce::Colour colour)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                n += image.getPixelAt (x, y).getARGB() == colour.getARGB() ? 1 : 0;
        return n;
    }
}

TEST (PresetMenuGui, DrawnInTheLookItIsGiven)
{
    // Placing a menu needs the display's area, even inside a parent component.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";

    TempFolder folder;
    for (const char* name : { "Lead.corvane", "Ballad v1.2.corvane", "old take.quillet" })
        ASSERT_TRUE (folder.file (name).create());

    const auto files = listUserPresets (folder.path());
    Board board;
    const auto menu = buildPresetMenu (files, &board.lookAndFeel);
    auto* window = board.open (menu, { 24, 44, 80, 1 });
    ASSERT_NE (window, nullptr);

    // The menu window's body is the look's dark surface, not the default look's colours.
    const auto image = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
    EXPECT_GT (countPixels (image, Palette::surface), image.getWidth() * image.getHeight() / 2);
    EXPECT_TRUE (writeSnapshot (board, "preset-menu.png"));

    // The sub-menus, opened beside it, for looking at.
    int n = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        if (auto* sub = it.getItem().subMenu.get())
        {
            auto copy = *sub;
            copy.setLookAndFeel (&board.lookAndFeel);
            auto* subWindow = board.open (copy, { window->getRight(), window->getY() + 4, 1, 1 });
            ASSERT_NE (subWindow, nullptr);
            const auto subImage = subWindow->createComponentSnapshot (subWindow->getLocalBounds(), true, 1.0f);
            EXPECT_GT (countPixels (subImage, Palette::surface), subImage.getWidth() * subImage.getHeight() / 2);
            EXPECT_TRUE (writeSnapshot (board, "preset-menu-" + juce::String (n++) + ".png"));
            subWindow->setVisible (false);
        }
    }

    EXPECT_EQ (n, 2);
}
