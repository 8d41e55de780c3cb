/*
 * Saves, lists and loads preset files, and turns preset menu results into actions. A save goes
 * from the chosen name through presetFileForSaving to a temporary file that replaces the target,
 * while a load checks the file's kind and size before its bytes reach the processor. For the menu,
 * the folder is listed, each file gets an ID from its position in that list, and presetMenuChoice
 * turns the result back into the position. The list shown must therefore be the one handed to
 * performPresetMenuChoice; nothing is remembered here between calls.
 */
#include "editor/PresetFiles.h"

#include "editor/FactoryPresets.h"
#include "editor/Platform.h"
#include "processor/CorvaneAudioProcessor.h"
#include "processor/StateBlock.h"

namespace
{
    bool hasPresetExtension (const juce::File& file)
    {
        // The extension comes with its dot, which substring (1) drops before the comparison. A
        // name without an extension gives an empty string and matches neither.
        const auto extension = file.getFileExtension();
        return extension.substring (1).equalsIgnoreCase (presetExtension)
            || extension.substring (1).equalsIgnoreCase (legacyPresetExtension);
    }

    bool isFilesystemRoot (const juce::File& folder)
    {
        // JUCE returns a root as its own parent, which holds for no other folder.
        return folder.getParentDirectory() == folder;
    }

    // Writes data to target through a hidden temporary file in the same folder, which then
    // replaces the target in one step: an existing file is either kept whole or replaced by
    // the complete new one.
    bool writeReplacing (const juce::File& target, const juce::MemoryBlock& data)
    {
        // Checked before anything touches the disk. A block of exactly 1048576 bytes passes, as it
        // does in loadPresetFile, so the size limit never rejects a file written here.
        if (data.isEmpty() || (juce::int64) data.getSize() > maxPresetFileBytes || target.isDirectory())
            return false;

        // Its destructor deletes the temporary file if it is still there, so the early returns
        // below leave nothing behind.
        juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

        {
            // The stream lives in its own block so that it is closed before the file is flushed
            // and moved; Windows would refuse to move a file that is still open.
            juce::FileOutputStream out (temporary.getFile());

            if (! out.openedOk() || ! out.write (data.getData(), data.getSize()))
                return false;

            out.flush();

            // write() may only have filled the stream's buffer, so a full disk can first show up
            // in the status after flush().
            if (out.getStatus().failed())
                return false;
        }

        // The data has to be on disk before the move. If the flush fails, && skips the replacement
        // and the old target stays.
        return Platform::flushFileToDisk (temporary.getFile()) && temporary.overwriteTargetFileWithTemporary();
    }
}

//==============================================================================
juce::File presetFolderIn (const juce::File& documents)
{
    if (documents == juce::File() || ! juce::File::isAbsolutePath (documents.getFullPathName())
        || isFilesystemRoot (documents))
        return {};

    const auto folder = documents.getChildFile ("Bellmoor").getChildFile ("Corvane").getChildFile ("Presets");
    // The result is not checked, so the returned path may name a folder that could not be created.
    // openPresetFolder and listUserPresets test isDirectory() themselves.
    folder.createDirectory();
    return folder;
}

juce::File presetFolder()
{
    return presetFolderIn (Platform::documentsFolder());
}

void openPresetFolder()
{
    const auto folder = presetFolder();

    if (folder != juce::File() && folder.isDirectory())
        Platform::openFolderInFileManager (folder);
}

//==============================================================================
juce::File presetSaveStartFile (const juce::File& folder)
{
    return folder == juce::File() ? juce::File() : folder.getChildFile (presetSaveFileName);
}

std::unique_ptr<juce::FileChooser> makePresetSaveChooser (const juce::File& initialFile)
{
    return std::make_unique<juce::FileChooser> (presetSaveTitle, initialFile, presetSavePatterns, true);
}

std::unique_ptr<juce::FileChooser> makePresetChooser (const juce::File& folder)
{
    return std::make_unique<juce::FileChooser> (presetLoadTitle, folder, presetLoadPatterns, true);
}

juce::File presetFileForSaving (const juce::File& chosen)
{
    if (chosen == juce::File())
        return {};

    const auto name = chosen.getFileName();
    const auto dot = name.lastIndexOfChar ('.');

    if (dot < 0)
        return chosen.getSiblingFile (name + "." + presetExtension);

    // Everything after the last dot: "txt" for "Pad.txt", "2" for "v1.2", " Brown" with its space
    // for "Mr. Brown", and nothing for "Pad.".
    const auto extension = name.substring (dot + 1);

    if (extension.equalsIgnoreCase (presetExtension))
        return chosen;

    // Only something that reads as a file type is replaced; "v1.2" or "Mr. Brown" keep
    // everything the user typed.
    const bool typeLike = dot > 0 && extension.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // "Pad.txt" and "Pad.quillet" become "Pad.corvane". "Pad." does too, since an empty extension
    // also counts as letters only. A leading dot is no separator, so ".txt" becomes
    // ".txt.corvane".
    const auto stem = typeLike ? name.substring (0, dot) : name;
    return chosen.getSiblingFile (stem + "." + presetExtension);
}

PresetSaveOutcome writePresetFile (const juce::File& chosen, juce::AudioProcessor& processor)
{
    if (chosen == juce::File())
        return { PresetSaveResult::cancelled, {} };

    // If "Song.txt" is chosen while "Song.corvane" exists, the first call returns confirmName.
    // Once the user confirms "Song.corvane", the name comes back unchanged, target equals chosen
    // and the second call writes.
    const auto target = presetFileForSaving (chosen);

    // The chooser warned about the name the user gave, not about the corrected one.
    if (target != chosen && target.exists())
        return { PresetSaveResult::confirmName, target };

    juce::MemoryBlock block;
    processor.getStateInformation (block);

    if (! writeReplacing (target, block))
        return { PresetSaveResult::failed, target };

    return { PresetSaveResult::saved, target };
}

bool loadPresetFile (CorvaneAudioProcessor& processor, const juce::File& file)
{
    // Only regular files: a FIFO or device node would block the message thread.
    if (file == juce::File() || ! isLoadableSamplePath (file.getFullPathName()))
        return false;

    // Turns an oversized file away before any of it is read into memory.
    if (file.getSize() > maxPresetFileBytes)
        return false;

    juce::MemoryBlock data;

    {
        juce::FileInputStream in (file);

        if (! in.openedOk())
            return false;

        // A file that grew since its size was read is refused as well.
        in.readIntoMemoryBlock (data, (ssize_t) maxPresetFileBytes + 1);

        if (in.getStatus().failed())
            return false;
    }

    // The read above asks for one byte more than the limit, so a file that is too long shows here
    // as 1048577 bytes instead of passing as a cut-off block.
    if (data.isEmpty() || (juce::int64) data.getSize() > maxPresetFileBytes)
        return false;

    // A preset carries its author's window scale; the open editor keeps its own.
    const auto scale = processor.getEditorScale();
    // The size fits an int because of the limit just checked. The scale must be set after this
    // call, or the preset's own value would replace it.
    processor.setStateInformation (data.getData(), (int) data.getSize());
    processor.setEditorScale (scale);
    return true;
}

//==============================================================================
juce::Array<juce::File> listUserPresets (const juce::File& folder)
{
    juce::Array<juce::File> files;

    if (folder == juce::File() || ! folder.isDirectory())
        return files;

    // The search does not enter subfolders. Names with a leading dot are tested separately below,
    // as such files need not carry a hidden attribute on every system.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*"))
        if (! file.getFileName().startsWithChar ('.') && hasPresetExtension (file))
            files.add (file);

    struct ByName
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            // Names that differ only in case, such as "Pad" and "pad", fall back to an exact
            // comparison, so their order does not depend on how the folder was read.
            const auto byCase = a.getFileName().compareIgnoreCase (b.getFileName());
            return byCase != 0 ? byCase : a.getFileName().compare (b.getFileName());
        }
    };

    ByName order;
    files.sort (order);

    // Cut after sorting, so the first names are the ones kept. The highest user ID is then 1000 +
    // 3998 = 4998, below browseItemId.
    if (files.size() > maxUserPresets)
        files.removeRange (maxUserPresets, files.size() - maxUserPresets);

    return files;
}

juce::String presetMenuName (const juce::File& file)
{
    return file.getFileName().upToLastOccurrenceOf (".", false, false);
}

juce::PopupMenu buildPresetMenu (const juce::Array<juce::File>& userFiles, juce::LookAndFeel* lookAndFeel)
{
    juce::PopupMenu factory;

    // IDs start at 1 because a pop-up menu reports 0 when dismissed. They must stay below
    // firstUserItemId, which leaves room for 999 factory presets.
    for (int i = 0; i < (int) factoryPresets.size(); ++i)
        factory.addItem (firstFactoryItemId + i, factoryPresets[(size_t) i].name);

    juce::PopupMenu user;

    for (int i = 0; i < userFiles.size(); ++i)
        user.addItem (firstUserItemId + i, presetMenuName (userFiles.getReference (i)));

    juce::PopupMenu menu;
    menu.setLookAndFeel (lookAndFeel);
    menu.addSubMenu ("Factory", factory, true);
    menu.addSubMenu ("User", user, ! userFiles.isEmpty());
    menu.addSeparator();
    menu.addItem (browseItemId, "Browse...");
    menu.addItem (openFolderItemId, "Open preset folder");
    return menu;
}

void showPresetMenuAt (juce::Component& target,
                       std::function<void (int result, const juce::Array<juce::File>& userFiles)> onResult)
{
    auto files = listUserPresets (presetFolder());
    auto menu = buildPresetMenu (files, &target.getLookAndFeel());

    // This returns at once, so the callback owns the list. It is moved only after the menu was
    // built from it, and files added to the folder meanwhile cannot shift the indices.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
                        [files = std::move (files), onResult = std::move (onResult)] (int result)
                        {
                            if (onResult)
                                onResult (result, files);
                        });
}

PresetMenuChoice presetMenuChoice (int result, int numUserFiles)
{
    const auto numFactory = (int) factoryPresets.size();

    if (result >= firstFactoryItemId && result < firstFactoryItemId + numFactory)
        return { PresetMenuAction::factoryPreset, result - firstFactoryItemId };

    // With 5 user files, 1002 gives index 2 and 1005 matches nothing. The cap mirrors the one in
    // listUserPresets.
    if (result >= firstUserItemId && result < firstUserItemId + juce::jmin (numUserFiles, maxUserPresets))
        return { PresetMenuAction::userPreset, result - firstUserItemId };

    if (result == browseItemId)
        return { PresetMenuAction::browse, -1 };

    if (result == openFolderItemId)
        return { PresetMenuAction::openFolder, -1 };

    // A dismissed menu (0) and unknown IDs end here as action none with index -1.
    return {};
}

bool performPresetMenuChoice (const PresetMenuChoice& choice, CorvaneAudioProcessor& processor,
                              const juce::Array<juce::File>& userFiles)
{
    switch (choice.action)
    {
        case PresetMenuAction::factoryPreset:
            if (choice.index < 0 || choice.index >= (int) factoryPresets.size())
                return false;

            applyFactoryPreset (factoryPresets[(size_t) choice.index], processor);
            return true;

        case PresetMenuAction::userPreset:
            // The index is tested before the file is touched; a file deleted since the menu opened
            // makes loadPresetFile return false.
            return choice.index >= 0 && choice.index < userFiles.size()
                && loadPresetFile (processor, userFiles.getReference (choice.index));

        case PresetMenuAction::openFolder:
            // Opening the folder leaves the processor's state alone, so the editor has nothing to
            // refresh.
            openPresetFolder();
            return false;

        case PresetMenuAction::browse:
        case PresetMenuAction::none:
            break;
    }

    return false;
}
