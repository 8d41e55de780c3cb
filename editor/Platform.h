#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// Everything that differs between operating systems lives here, and only here.
struct Platform
{
    Platform() = delete;

    // The desktop's size in physical pixels, or nothing when no display can be asked.
    static std::optional<juce::Rectangle<int>> desktopPixelSize();

    // The user's documents folder, or an empty path when the system reports none (on Linux
    // also when there is no home folder, which would otherwise put it at the filesystem root).
    static juce::File documentsFolder();

    // Asks the system to put a written file's data on disk, so a file moved over another one
    // afterwards is never found empty after a crash. False when that could not be done.
    static bool flushFileToDisk (const juce::File& file);

    // Shows a folder in the system's file manager. Failures are ignored.
    static void openFolderInFileManager (const juce::File& folder);

    // The typeface that stands in for the editor's "Segoe UI", regular or bold; null where
    // the system font itself is available and found by name.
    static juce::Typeface::Ptr uiTypeface (bool bold);
};
