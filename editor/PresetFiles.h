#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class CorvaneAudioProcessor;

// User presets: files holding exactly the processor's saved-state block, kept in
// Documents/Bellmoor/Corvane/Presets. Everything here runs on the message thread and fails
// silently: nothing is ever shown to the user.

constexpr const char* presetExtension = "corvane";
constexpr const char* legacyPresetExtension = "quillet";

// Save chooser: title, initial file name inside the preset folder, pattern and flags.
constexpr const char* presetSaveTitle = "Save Corvane preset";
constexpr const char* presetSaveFileName = "My Preset.corvane";
constexpr const char* presetSavePatterns = "*.corvane";
constexpr int presetSaveChooserFlags = juce::FileBrowserComponent::saveMode
                                     | juce::FileBrowserComponent::canSelectFiles
                                     | juce::FileBrowserComponent::warnAboutOverwriting;

// Load chooser ("Browse..."): title, patterns and flags.
constexpr const char* presetLoadTitle = "Load Corvane preset";
constexpr const char* presetLoadPatterns = "*.corvane;*.quillet";
constexpr int presetLoadChooserFlags = juce::FileBrowserComponent::openMode
                                     | juce::FileBrowserComponent::canSelectFiles;

// A saved state is a few kilobytes; larger files are neither written nor read.
constexpr juce::int64 maxPresetFileBytes = 1024 * 1024;

// Preset menu item IDs. User file i has the ID firstUserItemId + i, so the list is capped
// below the Browse item.
constexpr int firstFactoryItemId = 1;
constexpr int firstUserItemId = 1000;
constexpr int browseItemId = 5000;
constexpr int openFolderItemId = 5001;
constexpr int maxUserPresets = 3999;

//==============================================================================
// The preset folder below the user's documents folder, created when missing; an empty path
// when there is no documents folder (never a folder at the filesystem root).
juce::File presetFolder();

// The preset folder below the given documents folder, created when missing; an empty path
// when documents is empty, relative or a filesystem root.
juce::File presetFolderIn (const juce::File& documents);

// Shows the preset folder in the system's file manager when it exists.
void openPresetFolder();

//==============================================================================
// The save chooser's first suggestion: "My Preset.corvane" in folder; nothing when there is
// no folder.
juce::File presetSaveStartFile (const juce::File& folder);

// The native save chooser, starting at initialFile (presetSaveStartFile, or the name to be
// confirmed after a save returned PresetSaveResult::confirmName). Launch it with
// presetSaveChooserFlags.
std::unique_ptr<juce::FileChooser> makePresetSaveChooser (const juce::File& initialFile);

// The native load chooser starting in folder. Launch it with presetLoadChooserFlags.
std::unique_ptr<juce::FileChooser> makePresetChooser (const juce::File& folder);

// The file a preset chosen under the given name is written to: a name whose extension is
// "corvane" in any letter case stays as it is; a letters-only extension (".txt") is
// replaced by ".corvane"; otherwise ".corvane" is appended, so "Ballad v1.2" keeps its "2".
juce::File presetFileForSaving (const juce::File& chosen);

enum class PresetSaveResult
{
    saved,       // the state was written to file
    cancelled,   // no file was chosen; nothing was written
    confirmName, // the name was corrected to file, which exists and was not warned about;
                 // nothing was written: offer file in the save chooser again
    failed       // nothing usable to write, or the write failed; any old file is untouched
};

struct PresetSaveOutcome
{
    PresetSaveResult result;
    juce::File file;
};

// The save chooser's completion, given the chooser's result (empty when cancelled): writes
// the processor's state block to presetFileForSaving (chosen) through a hidden temporary
// file beside it, which then replaces the target in one step. An empty block writes nothing.
PresetSaveOutcome writePresetFile (const juce::File& chosen, juce::AudioProcessor& processor);

// Loads one preset file into the processor: nothing happens for an empty path, a folder, a
// missing or unreadable file, an empty file or one above maxPresetFileBytes. The editor's
// remembered scale is kept. Returns true when the bytes were handed to the processor; the
// editor then refreshes every control.
bool loadPresetFile (CorvaneAudioProcessor& processor, const juce::File& file);

//==============================================================================
// The preset files directly inside folder: plain, visible files ending in ".corvane" or
// ".quillet" in any letter case, sorted by name ignoring case, at most maxUserPresets.
juce::Array<juce::File> listUserPresets (const juce::File& folder);

// The menu text of a user preset: its file name without the last extension.
juce::String presetMenuName (const juce::File& file);

// The preset menu: "Factory" and "User" sub-menus (User disabled when userFiles is empty),
// a separator, "Browse..." and "Open preset folder". A pop-up menu does not take its look
// from the component it opens at, so the look and feel is given here.
juce::PopupMenu buildPresetMenu (const juce::Array<juce::File>& userFiles, juce::LookAndFeel* lookAndFeel);

// Lists the preset folder, builds the menu with target's look and feel and opens it at
// target. onResult later receives the chosen item ID (0 when dismissed) and the file list
// the menu showed; it is called on the message thread and must check itself whether its
// owner still exists.
void showPresetMenuAt (juce::Component& target,
                       std::function<void (int result, const juce::Array<juce::File>& userFiles)> onResult);

enum class PresetMenuAction
{
    none,
    factoryPreset, // index into factoryPresets
    userPreset,    // index into the menu's user file list
    browse,
    openFolder
};

struct PresetMenuChoice
{
    PresetMenuAction action = PresetMenuAction::none;
    int index = -1;
};

// What a menu result means, given the number of user files the menu listed.
PresetMenuChoice presetMenuChoice (int result, int numUserFiles);

// Carries out every choice that needs no dialog: applies a factory preset, loads a listed
// user file or opens the preset folder ("Browse..." is left to the caller, which owns the
// chooser). Returns true when the processor's state changed and the editor must refresh.
bool performPresetMenuChoice (const PresetMenuChoice& choice, CorvaneAudioProcessor& processor,
                              const juce::Array<juce::File>& userFiles);
