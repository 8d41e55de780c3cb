#include "MessageLoop.h"
#include "ParameterHelpers.h"
#include "SampleFileHelpers.h"
#include "SnapshotWriter.h"

#include "editor/CorvaneEditor.h"
#include "editor/FactoryPresets.h"
#include "editor/Palette.h"
#include "editor/PresetFiles.h"
#include "processor/CorvaneAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{

    // The text a knob's box shows.
    juce::String shownText (LabeledKnob& knob)
    {
        for (auto* child : knob.slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getText();

        return "<no text box>";
    }

    juce::MemoryBlock stateOf (CorvaneAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    int presetIndex (const char* name)
    {
        for (size_t i = 0; i < factoryPresets.size(); ++i)
            if (juce::String (factoryPresets[i].name) == name)
                return (int) i;

        ADD_FAILURE() << name;
        return 0;
    }

    bool hasDisplay()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    // Points the home folder, and with it the documents and preset folders, at a temporary
    // folder for the test's life.
    struct ScopedHome
    {
        ScopedHome()
        {
            if (const char* old = std::getenv ("HOME"))
                previous = old;

            setenv ("HOME", home.path().getFullPathName().toRawUTF8(), 1);
        }

        ~ScopedHome()
        {
            if (previous.isEmpty())
                unsetenv ("HOME");
            else
                setenv ("HOME", previous.toRawUTF8(), 1);
        }

        TempFolder home;
        juce::String previous;
    };

    // The desktop windows other than the editor that are on screen, oldest first.
    juce::Array<juce::Component*> openWindows (const juce::Component* editor)
    {
        juce::Array<juce::Component*> windows;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != editor && c->isVisible())
                windows.add (c);

        return windows;
    }

    juce::FileChooserDialogBox* openChooserDialog()
    {
        for (auto* window : openWindows (nullptr))
            if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (window))
                return box;

        return nullptr;
    }

    template <typename ComponentType>
    ComponentType* findChild (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* found = dynamic_cast<ComponentType*> (child))
                return found;

            if (auto* found = findChild<ComponentType> (*child))
                return found;
        }

        return nullptr;
    }

    // An editor on the desktop, as a host shows it, without its timer: whatever the controls
    // show after a preset action comes from the action itself.
    std::unique_ptr<CorvaneEditor> openEditor (CorvaneAudioProcessor& processor, bool onDesktop)
    {
        auto editor = std::make_unique<CorvaneEditor> (processor);
        editor->stopTimer();

        if (onDesktop)
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
        }

        return editor;
    }

    // Opens the preset menu through the Load button and chooses the first factory preset
    // with the keyboard. The choice is delivered with the next messages.
    void chooseFirstFactoryPreset (CorvaneEditor& editor)
    {
        editor.loadButton.triggerClick();
        ASSERT_TRUE (dispatchUntil ([&] { return openWindows (&editor).size() == 1; }));

        auto* menu = openWindows (&editor).getFirst();
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));

        ASSERT_TRUE (dispatchUntil ([&] { return openWindows (&editor).size() == 2; }));
        openWindows (&editor).getLast()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    }
}

//==============================================================================
TEST (EditorPresets, FactoryChoiceSetsTheParametersAndRefreshesTheControls)
{
    CorvaneAudioProcessor processor;
    setPlain (processor, "fxDelaySync", 0.0f);
    setPlain (processor, "fxDelayTime", 1000.0f);
    setPlain (processor, "humanize", 0.9f);
    setPlain (processor, "key", 5.0f);
    setPlain (processor, "processingMode", 0.0f);

    auto editor = openEditor (processor, false);
    ASSERT_EQ (shownText (*editor->delayTimeKnob), "1000 ms");

    // "Vocal - Airy Plate": delay time 250 ms and the delay's sync back to its default, on.
    const int index = presetIndex ("Vocal - Airy Plate");
    editor->handlePresetMenuResult (firstFactoryItemId + index, {});

    EXPECT_EQ (plainValue (processor, "fxDelayTime"), 250.0f);
    EXPECT_EQ (plainValue (processor, "fxDelaySync"), 1.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "humanize"), 0.4f);
    EXPECT_EQ (plainValue (processor, "key"), 5.0f);

    // The controls show the new values, and the synced time its division name: only a full
    // refresh brings the time's text in line with the sync switch set after it.
    EXPECT_EQ (editor->delayTimeKnob->slider.getValue(), 250.0);
    EXPECT_TRUE (editor->delayModule.syncToggle.getToggleState());
    EXPECT_EQ (shownText (*editor->delayTimeKnob), CorvaneEditor::formatSyncedTime (250.0, true));
    EXPECT_FLOAT_EQ ((float) editor->humanizeKnob.slider.getValue(), 0.4f);
    EXPECT_EQ (editor->modeBox.getSelectedItemIndex(), 1);
    EXPECT_FALSE (editor->samplesPanel.isEnabled());
}

TEST (EditorPresets, UserFileChoiceLoadsAndKeepsTheEditorsScaleAndSize)
{
    TempFolder folder;
    const auto wav = folder.file ("voice.wav");
    ASSERT_TRUE (writeWav (wav, 44100.0, 1, 16, 22050, [] (int, int i) { return 0.5f * std::sin ((float) i * 0.02f); }));

    CorvaneAudioProcessor author;
    author.setEditorScale ({ 1.75, 3 });
    setPlain (author, "retuneSpeed", 222.0f);
    setPlain (author, "processingMode", 0.0f);
    juce::String error;
    ASSERT_TRUE (author.loadSampleIntoSlot (0, wav, error)) << error;
    ASSERT_EQ (writePresetFile (folder.file ("Lead"), author).result, PresetSaveResult::saved);

    CorvaneAudioProcessor processor;
    processor.setEditorScale ({ 0.9, 3 });
    setPlain (processor, "processingMode", 1.0f);
    auto editor = openEditor (processor, false);
    const auto size = editor->getBounds();
    const auto scale = processor.getEditorScale().scale;
    ASSERT_NEAR (scale, 0.9, 0.001);
    ASSERT_EQ (size.getWidth(), editorSizeForScale (0.9).getWidth());
    ASSERT_TRUE (editor->slotViews[0]->getFileName().isEmpty());

    const juce::Array<juce::File> files { folder.file ("Lead.corvane"), folder.file ("deleted.corvane") };
    editor->handlePresetMenuResult (firstUserItemId, files);

    EXPECT_EQ (plainValue (processor, "retuneSpeed"), 222.0f);
    EXPECT_EQ (editor->retuneKnob.slider.getValue(), 222.0);
    EXPECT_EQ (editor->modeBox.getSelectedItemIndex(), 0);
    EXPECT_TRUE (editor->samplesPanel.isEnabled());
    EXPECT_EQ (editor->slotViews[0]->getFileName(), "voice.wav");
    EXPECT_EQ (processor.getEditorScale().scale, scale);
    EXPECT_EQ (editor->getBounds(), size);

    // A listed file that is gone by the time it is chosen, and IDs past the list, do nothing.
    const auto before = stateOf (processor);
    for (int result : { firstUserItemId + 1, firstUserItemId + 2, 0, 12, 4999, 5002, -1 })
    {
        editor->handlePresetMenuResult (result, files);
        EXPECT_EQ (stateOf (processor), before) << result;
    }
}

//==============================================================================
// Needs a display: the menu is a window of its own.
TEST (EditorPresetsGui, MenuOpensInTheEditorsLookAndAppliesTheChoice)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ScopedHome home;
    CorvaneAudioProcessor processor;
    setPlain (processor, "humanize", 0.9f);
    auto editor = openEditor (processor, true);

    editor->loadButton.triggerClick();
    ASSERT_TRUE (dispatchUntil ([&] { return openWindows (editor.get()).size() == 1; }));
    const auto windows = openWindows (editor.get());

    // The menu is drawn on the look's dark surface.
    auto* menu = windows.getFirst();
    const auto image = menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f);
    int dark = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            dark += image.getPixelAt (x, y) == Palette::surface ? 1 : 0;
    EXPECT_GT (dark, image.getWidth() * image.getHeight() / 2);

    menu->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (dispatchUntil ([&] { return openWindows (editor.get()).isEmpty(); }));
    dispatchPendingMessages();
    EXPECT_EQ (plainValue (processor, "humanize"), 0.9f);

    // "Vocal - Natural Tune", the first factory item.
    chooseFirstFactoryPreset (*editor);
    EXPECT_TRUE (dispatchUntil ([&] { return plainValue (processor, "humanize") != 0.9f; }));
    EXPECT_FLOAT_EQ (plainValue (processor, "humanize"), 0.6f);
    EXPECT_FLOAT_EQ ((float) editor->humanizeKnob.slider.getValue(), 0.6f);
    EXPECT_TRUE (dispatchUntil ([&] { return openWindows (editor.get()).isEmpty(); }));
}

TEST (EditorPresetsGui, ChoiceArrivingAfterTheEditorClosedDoesNothing)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ScopedHome home;
    CorvaneAudioProcessor processor;
    setPlain (processor, "humanize", 0.9f);
    auto editor = openEditor (processor, true);

    chooseFirstFactoryPreset (*editor);
    editor.reset();

    // The choice was posted before the editor went: once it and everything it brings on are
    // delivered, nothing has changed.
    EXPECT_TRUE (dispatchUntil ([&] { return openWindows (nullptr).isEmpty(); }));
    dispatchPendingMessages();
    EXPECT_EQ (plainValue (processor, "humanize"), 0.9f);

    // A menu still open when the editor closes goes with it.
    editor = openEditor (processor, true);
    editor->showPresetMenu();
    EXPECT_TRUE (dispatchUntil ([&] { return openWindows (editor.get()).size() == 1; }));
    editor.reset();
    EXPECT_TRUE (dispatchUntil ([&] { return openWindows (nullptr).isEmpty(); }));
    dispatchPendingMessages();
    EXPECT_EQ (plainValue (processor, "humanize"), 0.9f);
}

TEST (EditorPresetsGui, ChoosersOpenWhenTheEditorClosesDoNothing)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ScopedHome home;
    CorvaneAudioProcessor processor;

    // The save chooser, then the load chooser behind "Browse...".
    for (int step = 0; step < 2; ++step)
    {
        auto editor = openEditor (processor, true);
        const auto before = stateOf (processor);

        if (step == 0)
            editor->savePreset();
        else
            editor->handlePresetMenuResult (browseItemId, {});

        ASSERT_TRUE (dispatchUntil ([] { return openChooserDialog() != nullptr; })) << step;
        EXPECT_EQ (openChooserDialog()->getName(), step == 0 ? presetSaveTitle : presetLoadTitle);

        editor.reset();
        EXPECT_TRUE (dispatchUntil ([] { return openChooserDialog() == nullptr; })) << step;
        dispatchPendingMessages();

        EXPECT_TRUE (listUserPresets (presetFolder()).isEmpty()) << step;
        EXPECT_EQ (stateOf (processor), before) << step;
    }
}

TEST (EditorPresetsGui, SavedUnderACorrectedNameOnlyAfterBeingOfferedAgain)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ScopedHome home;
    const auto folder = presetFolder();
    ASSERT_TRUE (folder.isDirectory());

    const auto existing = folder.getChildFile ("Lead.corvane");
    ASSERT_TRUE (existing.replaceWithText ("someone else's preset"));

    CorvaneAudioProcessor processor;
    auto editor = openEditor (processor, true);
    editor->savePreset();

    ASSERT_TRUE (dispatchUntil ([] { return openChooserDialog() != nullptr; }));
    auto* dialog = openChooserDialog();
    auto* browser = findChild<juce::FileBrowserComponent> (*dialog);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getSelectedFile (0), folder.getChildFile (presetSaveFileName));

    // The user types "Lead": no file of that name exists, so the chooser does not warn.
    browser->setFileName ("Lead");
    dialog->exitModalState (1);

    // Nothing was written; the chooser is offered again with the name that would be written.
    const auto offeredAgain = []
    {
        auto* box = openChooserDialog();
        auto* list = box != nullptr ? findChild<juce::FileBrowserComponent> (*box) : nullptr;
        return list != nullptr ? list->getSelectedFile (0) : juce::File();
    };
    ASSERT_TRUE (dispatchUntil ([&] { return offeredAgain() == existing; }));
    EXPECT_EQ (existing.loadFileAsString(), "someone else's preset");
    auto* again = openChooserDialog();

    // Confirmed (past the overwrite warning, which is the chooser's own): saved.
    again->exitModalState (1);
    EXPECT_TRUE (dispatchUntil ([] { return openChooserDialog() == nullptr; }));
    dispatchPendingMessages();
    juce::MemoryBlock saved;
    ASSERT_TRUE (existing.loadFileAsData (saved));
    EXPECT_EQ (saved, stateOf (processor));
    EXPECT_EQ (listUserPresets (folder).size(), 1);
}
