/*
 * Covers user presets from the folder on disk to the menu that offers them. Saving takes the
 * processor's state block, corrects the file name and writes the bytes unchanged, and loading
 * hands them back to a processor. The menu tests follow a numeric result through presetMenuChoice
 * to an action and an index, and through performPresetMenuChoice to the processor. Failure is
 * checked by comparing whole state blocks or file contents from before and after, so partial
 * changes are noticed too. POSIX calls supply inodes, open descriptors and a named pipe for the
 * cases the framework cannot express.
 */
#include "ParameterHelpers.h"
#include "SampleFileHelpers.h"

#include "editor/FactoryPresets.h"
#include "editor/PresetFiles.h"
#include "processor/CorvaneAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{
    // Comparing these blocks byte for byte works only because an unchanged processor writes the
    // same state each time.
    juce::MemoryBlock stateOf (CorvaneAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // The load result is not checked, so a missing file yields an empty block and the comparison
    // in the test fails.
    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    bool writeBytes (const juce::File& file, const juce::MemoryBlock& block)
    {
        return file.replaceWithData (block.getData(), block.getSize());
    }

    // Hidden files are not filtered out, so a leftover temporary file with a leading dot would
    // show up in the list. Subfolders are listed by name but not entered. Sorting ignores case,
    // which puts e.corvane before Lead.corvane in the expected lists.
    juce::StringArray namesIn (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (true);
        return names;
    }

    // A processor whose saved state is whatever the test gives it.
    struct FixedStateProcessor : juce::AudioProcessor
    {
        // Empty unless a test fills it, which is how a processor without any state is simulated.
        juce::MemoryBlock state;

        const juce::String getName() const override { return "fixed"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        // Overriding this overload hides the double-precision one of the base class, so the using
        // declaration below brings it back.
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        using juce::AudioProcessor::processBlock;
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        // The only override that matters to the tests, as writePresetFile gets its bytes from
        // here.
        void getStateInformation (juce::MemoryBlock& destination) override { destination = state; }
        void setStateInformation (const void*, int) override {}
    };
}

//==============================================================================
TEST (PresetFiles, FolderIsBellmoorCorvanePresetsBelowTheDocuments)
{
    TempFolder documents;
    // Asking for the folder also creates it with all its parents, so callers can list it or write
    // into it straight away.
    const auto folder = presetFolderIn (documents.path());
    EXPECT_EQ (folder, documents.path().getChildFile ("Bellmoor").getChildFile ("Corvane").getChildFile ("Presets"));
    EXPECT_TRUE (folder.isDirectory());

    // Deleted meanwhile: asked again, it is there again.
    documents.path().getChildFile ("Bellmoor").deleteRecursively();
    EXPECT_TRUE (presetFolderIn (documents.path()).isDirectory());
}

TEST (PresetFiles, NoDocumentsFolderGivesNoPresetFolder)
{
    // A machine may already have such a folder at its root, so the test compares before and after
    // instead of expecting none.
    const bool rootHadOne = juce::File ("/Bellmoor").exists();

    // An empty File and the root both count as having no documents folder. The empty result then
    // passes through listing and save naming, which must answer with an empty list and an empty
    // File.
    EXPECT_EQ (presetFolderIn (juce::File()), juce::File());
    EXPECT_EQ (presetFolderIn (juce::File ("/")), juce::File());
    EXPECT_EQ (juce::File ("/Bellmoor").exists(), rootHadOne);

    EXPECT_TRUE (listUserPresets (juce::File()).isEmpty());
    EXPECT_EQ (presetSaveStartFile (juce::File()), juce::File());
}

TEST (PresetFiles, ChooserSettings)
{
    TempFolder folder;
    EXPECT_EQ (presetSaveStartFile (folder.path()), folder.file ("My Preset.corvane"));

    const auto save = makePresetSaveChooser (presetSaveStartFile (folder.path()));
    // The chooser has not been shown yet, so it has no result.
    EXPECT_EQ (save->getResult(), juce::File());
    EXPECT_EQ (juce::String (presetSaveTitle), "Save Corvane preset");
    EXPECT_EQ (juce::String (presetSavePatterns), "*.corvane");
    // The overwrite warning covers only the name as typed. A name that gets corrected afterwards
    // needs the separate confirmation of writePresetFile.
    EXPECT_EQ (presetSaveChooserFlags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                           | juce::FileBrowserComponent::warnAboutOverwriting);

    EXPECT_NE (makePresetChooser (folder.path()), nullptr);
    EXPECT_EQ (juce::String (presetLoadTitle), "Load Corvane preset");
    // Loading accepts the legacy extension as well, while saving offers only the current one.
    EXPECT_EQ (juce::String (presetLoadPatterns), "*.corvane;*.quillet");
    EXPECT_EQ (presetLoadChooserFlags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
}

//==============================================================================
TEST (PresetFiles, SaveNames)
{
    // An existing .corvane ending is kept in whatever case it was typed, while .txt, .quillet and
    // a bare final dot are replaced. In "Ballad v1.2", "b.v2" and "Mr. Brown" the part after the
    // dot belongs to the name, so the extension is added behind it. Only one ending is replaced:
    // "x.corvane.txt" loses .txt, and "x.corvane" then gets its own extension.
    TempFolder folder;
    const std::pair<const char*, const char*> cases[] = {
        { "x", "x.corvane" },
        { "x.txt", "x.corvane" },
        { "x.CORVANE", "x.CORVANE" },
        { "x.Corvane", "x.Corvane" },
        { "x.quillet", "x.corvane" },
        { "x.", "x.corvane" },
        { "Ballad v1.2", "Ballad v1.2.corvane" },
        { "b.v2", "b.v2.corvane" },
        { "Mr. Brown", "Mr. Brown.corvane" },
        { "x.corvane.txt", "x.corvane.corvane" },
    };

    for (const auto& [typed, written] : cases)
        EXPECT_EQ (presetFileForSaving (folder.file (typed)), folder.file (written)) << typed;

    EXPECT_EQ (presetFileForSaving (juce::File()), juce::File());
}

TEST (PresetFiles, SavedBytesAreTheStateBlock)
{
    TempFolder folder;
    CorvaneAudioProcessor processor;
    setPlain (processor, "retuneSpeed", 123.0f);

    // The outcome carries the corrected file, so the caller can tell where the preset really went.
    const auto outcome = writePresetFile (folder.file ("Lead"), processor);
    EXPECT_EQ (outcome.result, PresetSaveResult::saved);
    EXPECT_EQ (outcome.file, folder.file ("Lead.corvane"));
    EXPECT_EQ (bytesOf (folder.file ("Lead.corvane")), stateOf (processor));

    // Nothing else is left in the folder, no temporary file either.
    EXPECT_EQ (namesIn (folder.path()), juce::StringArray ("Lead.corvane"));
}

TEST (PresetFiles, CancelWritesNothing)
{
    // An empty File is what a dismissed chooser returns. It is reported as cancelled, not failed,
    // so that no error needs to be shown.
    TempFolder folder;
    CorvaneAudioProcessor processor;
    EXPECT_EQ (writePresetFile (juce::File(), processor).result, PresetSaveResult::cancelled);
    EXPECT_TRUE (namesIn (folder.path()).isEmpty());
}

TEST (PresetFiles, ExistingPresetIsReplacedInOneStep)
{
    TempFolder folder;
    const auto target = folder.file ("Lead.corvane");
    juce::MemoryBlock old;
    // 5000 * 4 = 20000 bytes, more than one 4096-byte read below, so the reader needs several
    // reads and would notice a file changed underneath it.
    for (int i = 0; i < 5000; ++i)
        old.append ("old!", 4);
    ASSERT_TRUE (writeBytes (target, old));

    struct stat before {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &before), 0);

    // A reader that opened the old preset keeps reading the complete old file: the new one
    // was written elsewhere and moved over it, not written into it.
    const int reader = ::open (target.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (reader, 0);

    CorvaneAudioProcessor processor;
    const auto outcome = writePresetFile (target, processor);
    EXPECT_EQ (outcome.result, PresetSaveResult::saved);
    EXPECT_EQ (bytesOf (target), stateOf (processor));

    juce::MemoryBlock seenByReader;
    char buffer[4096];
    // Reading starts only after the save. An open descriptor refers to the old inode even when its
    // name has been given to another file, so a replacement by rename leaves these bytes complete,
    // while writing in place would show new or shortened data.
    for (ssize_t n; (n = ::read (reader, buffer, sizeof (buffer))) > 0;)
        seenByReader.append (buffer, (size_t) n);
    ::close (reader);
    EXPECT_EQ (seenByReader, old);

    struct stat after {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &after), 0);
    // Both files existed at the same time before the move, so they cannot share an inode number.
    // Equal numbers would mean that the old file was written into.
    EXPECT_NE (before.st_ino, after.st_ino);
    EXPECT_EQ (namesIn (folder.path()), juce::StringArray ("Lead.corvane"));
}

TEST (PresetFiles, NeverOverwritesAFileUnderACorrectedName)
{
    TempFolder folder;
    const juce::MemoryBlock lead ("lead", 4), ballad ("ballad", 6);
    ASSERT_TRUE (writeBytes (folder.file ("Lead.corvane"), lead));
    ASSERT_TRUE (writeBytes (folder.file ("Ballad v1.corvane"), ballad));
    CorvaneAudioProcessor processor;

    // "Lead" was typed and the chooser only warned about "Lead": the corrected name is
    // handed back for confirmation and nothing is written.
    const auto first = writePresetFile (folder.file ("Lead"), processor);
    EXPECT_EQ (first.result, PresetSaveResult::confirmName);
    EXPECT_EQ (first.file, folder.file ("Lead.corvane"));
    EXPECT_EQ (bytesOf (folder.file ("Lead.corvane")), lead);

    // Confirmed under its real name, it is replaced.
    EXPECT_EQ (writePresetFile (first.file, processor).result, PresetSaveResult::saved);
    EXPECT_EQ (bytesOf (folder.file ("Lead.corvane")), stateOf (processor));

    // "Ballad v1.2" keeps its version number and leaves "Ballad v1" alone.
    const auto second = writePresetFile (folder.file ("Ballad v1.2"), processor);
    EXPECT_EQ (second.result, PresetSaveResult::saved);
    EXPECT_EQ (second.file, folder.file ("Ballad v1.2.corvane"));
    EXPECT_EQ (bytesOf (folder.file ("Ballad v1.corvane")), ballad);
}

TEST (PresetFiles, EmptyStateOrAFolderAsTargetWritesNothing)
{
    TempFolder folder;
    const juce::MemoryBlock kept ("keep me", 7);
    ASSERT_TRUE (writeBytes (folder.file ("Lead.corvane"), kept));
    ASSERT_TRUE (folder.file ("e.corvane").createDirectory());

    // An empty block is refused before the target is touched: the old preset keeps its bytes and
    // no empty "New.corvane" appears.
    FixedStateProcessor empty;
    EXPECT_EQ (writePresetFile (folder.file ("Lead.corvane"), empty).result, PresetSaveResult::failed);
    EXPECT_EQ (bytesOf (folder.file ("Lead.corvane")), kept);
    EXPECT_EQ (writePresetFile (folder.file ("New.corvane"), empty).result, PresetSaveResult::failed);

    // The state is valid here, so the failure can only come from the target being a folder.
    FixedStateProcessor full;
    full.state = juce::MemoryBlock ("state", 5);
    EXPECT_EQ (writePresetFile (folder.file ("e.corvane"), full).result, PresetSaveResult::failed);
    EXPECT_TRUE (folder.file ("e.corvane").isDirectory());

    // A state above the file cap is not written either: it could never be loaded.
    FixedStateProcessor huge;
    // One byte above the limit is the smallest size that must be refused.
    huge.state.setSize ((size_t) maxPresetFileBytes + 1, true);
    EXPECT_EQ (writePresetFile (folder.file ("Huge.corvane"), huge).result, PresetSaveResult::failed);

    // The failed saves must leave neither new presets nor temporary files behind.
    EXPECT_EQ (namesIn (folder.path()), juce::StringArray ("e.corvane", "Lead.corvane"));
}

//==============================================================================
TEST (PresetFiles, LoadingRestoresTheSavedState)
{
    TempFolder folder;
    CorvaneAudioProcessor author;
    setPlain (author, "retuneSpeed", 123.0f);
    setPlain (author, "key", 7.0f);
    ASSERT_EQ (writePresetFile (folder.file ("Lead"), author).result, PresetSaveResult::saved);

    // The legacy extension loads the same way.
    ASSERT_TRUE (folder.file ("Lead.corvane").copyFileTo (folder.file ("Old.quillet")));

    for (const char* name : { "Lead.corvane", "Old.quillet" })
    {
        // A new processor for each file, or the second load would pass on values left by the
        // first.
        CorvaneAudioProcessor processor;
        EXPECT_TRUE (loadPresetFile (processor, folder.file (name))) << name;
        EXPECT_EQ (plainValue (processor, "retuneSpeed"), 123.0f) << name;
        EXPECT_EQ (plainValue (processor, "key"), 7.0f) << name;
    }
}

TEST (PresetFiles, UnusableFilesChangeNothing)
{
    TempFolder folder;
    ASSERT_TRUE (folder.file ("Empty.corvane").create());
    ASSERT_TRUE (folder.file ("Folder.corvane").createDirectory());
    // Opening a pipe for reading blocks until something opens it for writing, which never happens
    // here. The loader has to see that this is no regular file before it opens it, or the test
    // hangs.
    ASSERT_EQ (::mkfifo (folder.file ("Pipe.corvane").getFullPathName().toRawUTF8(), 0600), 0);

    CorvaneAudioProcessor processor;
    // A value other than the default of 25, so that a failed load which resets the parameters is
    // noticed as well.
    setPlain (processor, "retuneSpeed", 321.0f);
    const auto before = stateOf (processor);

    for (const auto& file : { folder.file ("Empty.corvane"), folder.file ("Folder.corvane"), folder.file ("Missing.corvane"),
                              folder.file ("Pipe.corvane"), juce::File() })
    {
        EXPECT_FALSE (loadPresetFile (processor, file)) << file.getFullPathName();
        EXPECT_EQ (stateOf (processor), before) << file.getFullPathName();
    }
}

TEST (PresetFiles, FilesAboveTheCapAreNotRead)
{
    TempFolder folder;
    CorvaneAudioProcessor author;
    setPlain (author, "retuneSpeed", 77.0f);
    auto block = stateOf (author);

    // The state reader ignores whatever follows the block, so padding alone decides.
    auto atCap = block;
    // The added bytes are zeroed and the real state stays at the front, so both files would
    // restore 77 if they were read. They differ by one byte in length, which puts the limit itself
    // on the allowed side.
    atCap.setSize ((size_t) maxPresetFileBytes, true);
    auto aboveCap = block;
    aboveCap.setSize ((size_t) maxPresetFileBytes + 1, true);
    ASSERT_TRUE (writeBytes (folder.file ("AtCap.corvane"), atCap));
    ASSERT_TRUE (writeBytes (folder.file ("AboveCap.corvane"), aboveCap));

    CorvaneAudioProcessor processor;
    // The larger file goes first, while the parameter still has its default of 25. After the
    // accepted file the value would be 77 either way and prove nothing.
    EXPECT_FALSE (loadPresetFile (processor, folder.file ("AboveCap.corvane")));
    EXPECT_EQ (plainValue (processor, "retuneSpeed"), 25.0f);

    EXPECT_TRUE (loadPresetFile (processor, folder.file ("AtCap.corvane")));
    EXPECT_EQ (plainValue (processor, "retuneSpeed"), 77.0f);
}

// The editor scale is part of the state block, but it belongs to the window that is open and not
// to the sound. The first preset carries 1.75 and the second was saved without a scale being set.
// In both cases the 0.9 of the loading processor must survive.
TEST (PresetFiles, LoadingKeepsTheOpenEditorsScale)
{
    TempFolder folder;
    CorvaneAudioProcessor author;
    author.setEditorScale ({ 1.75, 3 });
    ASSERT_EQ (writePresetFile (folder.file ("Scaled"), author).result, PresetSaveResult::saved);

    CorvaneAudioProcessor noScale;
    ASSERT_EQ (writePresetFile (folder.file ("Unscaled"), noScale).result, PresetSaveResult::saved);

    for (const char* name : { "Scaled.corvane", "Unscaled.corvane" })
    {
        CorvaneAudioProcessor processor;
        processor.setEditorScale ({ 0.9, 3 });
        EXPECT_TRUE (loadPresetFile (processor, folder.file (name)));
        EXPECT_EQ (processor.getEditorScale().scale, 0.9) << name;
        EXPECT_EQ (processor.getEditorScale().version, 3) << name;
    }
}

TEST (PresetFiles, PresetWithASampleRestoresTheSample)
{
    TempFolder folder;
    const auto wav = folder.file ("tone.wav");
    ASSERT_TRUE (writeWav (wav, 44100.0, 1, 16, 22050,
                           [] (int, int i) { return 0.5f * (float) std::sin (0.05 * i) * (float) std::exp (-i / 8000.0); }));

    CorvaneAudioProcessor processor;
    juce::String error;
    ASSERT_TRUE (processor.loadSampleIntoSlot (2, wav, error)) << error;
    // Taken before saving and required not to be empty, because two empty overviews would compare
    // equal after a failed reload.
    const auto overview = processor.getSampleBank().overview (2);
    ASSERT_FALSE (overview.empty());
    ASSERT_EQ (writePresetFile (folder.file ("With sample"), processor).result, PresetSaveResult::saved);

    // Clearing the slot first means that the path and overview found later must come from the
    // preset. The version is read after the clearing, so a higher number can only be due to the
    // load, which is how others can notice that the slot has new content.
    processor.clearSlot (2);
    ASSERT_TRUE (processor.getSampleBank().filePath (2).isEmpty());
    const auto version = processor.slotVersion[2].load();

    EXPECT_TRUE (loadPresetFile (processor, folder.file ("With sample.corvane")));
    EXPECT_EQ (processor.getSampleBank().filePath (2), wav.getFullPathName());
    EXPECT_EQ (processor.getSampleBank().overview (2), overview);
    EXPECT_GT (processor.slotVersion[2].load(), version);
}

//==============================================================================
TEST (PresetMenu, ResultTable)
{
    // Results 1 to 11 are factory presets with index result - 1, and user presets start at 1000
    // with index result - 1000. With three files listed, 1002 is the last valid one and 1003 is
    // nothing. 5000 and 5001 are the two fixed commands, and 0 is what a dismissed menu returns.
    const int n = 3;
    const std::tuple<int, PresetMenuAction, int> cases[] = {
        { 0, PresetMenuAction::none, -1 },
        { 1, PresetMenuAction::factoryPreset, 0 },
        { 11, PresetMenuAction::factoryPreset, 10 },
        { 12, PresetMenuAction::none, -1 },
        { 999, PresetMenuAction::none, -1 },
        { 1000, PresetMenuAction::userPreset, 0 },
        { 1000 + n - 1, PresetMenuAction::userPreset, n - 1 },
        { 1000 + n, PresetMenuAction::none, -1 },
        { 4999, PresetMenuAction::none, -1 },
        { 5000, PresetMenuAction::browse, -1 },
        { 5001, PresetMenuAction::openFolder, -1 },
        { 5002, PresetMenuAction::none, -1 },
        { -1, PresetMenuAction::none, -1 },
    };

    for (const auto& [result, action, index] : cases)
    {
        const auto choice = presetMenuChoice (result, n);
        EXPECT_EQ (choice.action, action) << result;

        // For the other actions the index has no meaning, so the -1 in the table is not compared.
        if (action == PresetMenuAction::factoryPreset || action == PresetMenuAction::userPreset)
        {
            EXPECT_EQ (choice.index, index) << result;
        }
    }

    // However many files were listed, user IDs stay below "Browse...".
    EXPECT_EQ (presetMenuChoice (4998, 10000).action, PresetMenuAction::userPreset);
    EXPECT_EQ (presetMenuChoice (4998, 10000).index, 3998);
    EXPECT_EQ (presetMenuChoice (4999, 10000).action, PresetMenuAction::none);
}

TEST (PresetMenu, ChoicesActOnTheProcessor)
{
    TempFolder folder;
    CorvaneAudioProcessor author;
    setPlain (author, "retuneSpeed", 222.0f);
    ASSERT_EQ (writePresetFile (folder.file ("a"), author).result, PresetSaveResult::saved);
    // The second file was never written. It stands for a preset that vanished between listing and
    // choosing, and still takes up result 1001.
    const juce::Array<juce::File> files { folder.file ("a.corvane"), folder.file ("deleted.corvane") };

    CorvaneAudioProcessor processor;
    // The number of files passed to presetMenuChoice must belong to the same list that is handed
    // over here, because the index is used to look up the file.
    EXPECT_TRUE (performPresetMenuChoice (presetMenuChoice (1000, files.size()), processor, files));
    EXPECT_EQ (plainValue (processor, "retuneSpeed"), 222.0f);

    // A listed file deleted after the menu opened: nothing happens.
    EXPECT_FALSE (performPresetMenuChoice (presetMenuChoice (1001, files.size()), processor, files));
    EXPECT_EQ (plainValue (processor, "retuneSpeed"), 222.0f);

    // Factory item 2 is "Vocal - Hard Tune": retune 0.
    EXPECT_TRUE (performPresetMenuChoice (presetMenuChoice (2, files.size()), processor, files));
    EXPECT_EQ (plainValue (processor, "retuneSpeed"), 0.0f);

    // None of these results names an available preset: 1002 is just past the two files, and
    // "Browse..." changes nothing by itself. The return value is true only when a preset was
    // applied.
    const auto before = stateOf (processor);
    for (int result : { 0, 12, 1002, 5000, 5002 })
    {
        EXPECT_FALSE (performPresetMenuChoice (presetMenuChoice (result, files.size()), processor, files)) << result;
        EXPECT_EQ (stateOf (processor), before) << result;
    }
}

namespace
{
    struct MenuEntry
    {
        juce::String text;
        int id;
        bool enabled;
        bool separator;
        // Not owned: it points into the menu that was listed and is valid only as long as that
        // menu exists.
        const juce::PopupMenu* subMenu;
    };

    // Texts and flags are copied, submenus are not. A caller that wants to look into a submenu has
    // to keep the menu in a variable, as the next test does. One that passes a temporary may use
    // only the copied fields.
    std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuEntry> entries;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            entries.push_back ({ item.text, item.itemID, item.isEnabled, item.isSeparator, item.subMenu.get() });
        }
        return entries;
    }
}

TEST (PresetMenu, BuiltFromThePresetFolder)
{
    TempFolder folder;
    // Four of these names are presets. The .txt file has the wrong extension, and the last name
    // begins with a dot like a temporary file left by an interrupted save.
    for (const char* name : { "a.corvane", "b.v2.corvane", "c.quillet", "d.txt", "F.CORVANE", ".Lead_temp1f2e.corvane" })
        ASSERT_TRUE (folder.file (name).create());
    // A folder with a preset's name must be neither listed nor searched.
    ASSERT_TRUE (folder.file ("e.corvane").createDirectory());
    ASSERT_TRUE (folder.file ("e.corvane").getChildFile ("nested.corvane").create());

    const auto files = listUserPresets (folder.path());
    ASSERT_EQ (files.size(), 4);
    // The order ignores case, which puts F.CORVANE last. A comparison by character code would put
    // it first.
    EXPECT_EQ (files[0], folder.file ("a.corvane"));
    EXPECT_EQ (files[1], folder.file ("b.v2.corvane"));
    EXPECT_EQ (files[2], folder.file ("c.quillet"));
    EXPECT_EQ (files[3], folder.file ("F.CORVANE"));

    const auto menu = buildPresetMenu (files, nullptr);
    const auto top = entriesOf (menu);
    // Two submenus, a separator and two commands.
    ASSERT_EQ (top.size(), 5u);

    EXPECT_EQ (top[0].text, "Factory");
    EXPECT_TRUE (top[0].enabled);
    ASSERT_NE (top[0].subMenu, nullptr);
    const auto factory = entriesOf (*top[0].subMenu);
    ASSERT_EQ (factory.size(), factoryPresets.size());
    for (size_t i = 0; i < factory.size(); ++i)
    {
        // Item IDs start at 1, because a popup menu reports 0 when it is dismissed.
        // presetMenuChoice subtracts the 1 again.
        EXPECT_EQ (factory[i].id, (int) i + 1);
        EXPECT_EQ (factory[i].text, factoryPresets[i].name);
        EXPECT_TRUE (factory[i].enabled);
    }

    EXPECT_EQ (top[1].text, "User");
    EXPECT_TRUE (top[1].enabled);
    ASSERT_NE (top[1].subMenu, nullptr);
    const auto user = entriesOf (*top[1].subMenu);
    // Only the last extension is removed for display, so "b.v2.corvane" appears as "b.v2".
    const char* names[] = { "a", "b.v2", "c", "F" };
    ASSERT_EQ (user.size(), std::size (names));
    for (size_t i = 0; i < user.size(); ++i)
    {
        EXPECT_EQ (user[i].text, names[i]);
        // The position in the file list is the offset from 1000, so menu and list have to be in
        // the same order.
        EXPECT_EQ (user[i].id, 1000 + (int) i);
    }

    EXPECT_TRUE (top[2].separator);
    EXPECT_EQ (top[3].text, "Browse...");
    EXPECT_EQ (top[3].id, 5000);
    EXPECT_TRUE (top[3].enabled);
    EXPECT_EQ (top[4].text, "Open preset folder");
    EXPECT_EQ (top[4].id, 5001);
    EXPECT_TRUE (top[4].enabled);
}

TEST (PresetMenu, EmptyFolderDisablesUser)
{
    TempFolder folder;
    // A file that is no preset, so the list is empty because of the filter and not because the
    // folder is.
    ASSERT_TRUE (folder.file ("notes.txt").create());

    const auto files = listUserPresets (folder.path());
    EXPECT_TRUE (files.isEmpty());

    const auto top = entriesOf (buildPresetMenu (files, nullptr));
    ASSERT_EQ (top.size(), 5u);
    EXPECT_TRUE (top[0].enabled);
    // The item stays in its place but is disabled, so the positions of the entries below do not
    // depend on the number of presets.
    EXPECT_EQ (top[1].text, "User");
    EXPECT_FALSE (top[1].enabled);
    EXPECT_TRUE (top[3].enabled);
    EXPECT_TRUE (top[4].enabled);
}

TEST (PresetMenu, ListIsCappedBelowTheBrowseItem)
{
    TempFolder folder;
    // Creates 4001 files, two more than can be listed. Five padded digits make the order by name
    // equal to the order by number, so it is clear which ones must be dropped.
    for (int i = 0; i < maxUserPresets + 2; ++i)
        ASSERT_TRUE (folder.file ("p" + juce::String (i).paddedLeft ('0', 5) + ".corvane").create());

    const auto files = listUserPresets (folder.path());
    ASSERT_EQ (files.size(), 3999);
    EXPECT_EQ (files.getFirst(), folder.file ("p00000.corvane"));
    // The limit applies after sorting: the first 3999 names stay and p03999 and p04000 are left
    // out, whatever order the file system returns them in.
    EXPECT_EQ (files.getLast(), folder.file ("p03998.corvane"));
    // The last ID is 1000 + 3999 - 1 = 4998. A longer list would run into the IDs of the fixed
    // commands, and choosing a preset would open the file browser.
    EXPECT_LT (firstUserItemId + files.size() - 1, browseItemId);
}
