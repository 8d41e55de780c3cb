/*
 * Checks the functions that ask the operating system for the screen size, the documents folder, a
 * flush to disk, a folder window and the user interface typeface. The first tests run on every
 * platform, and the Linux/BSD and Windows groups are compiled only there. Several tests change
 * process-wide state such as HOME, PATH or the working directory, so they save the old value first
 * and put it back before they end. Folder opening happens in another process, which is why those
 * tests poll for a visible result with a time limit.
 */
#include "editor/Platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if JUCE_WINDOWS
 #include "editor/ValueTexts.h"

 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>

 #include <vector>
#endif

// A size must be present exactly when the framework reports a primary display, so the same test
// holds with and without a screen.
TEST (Platform, DesktopSizeIsPositiveWhenThereIsADisplay)
{
    // Headless runs have no display and must get nothing rather than a made-up size.
    const auto size = Platform::desktopPixelSize();
    const bool hasDisplay = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    EXPECT_EQ (size.has_value(), hasDisplay);

    if (size.has_value())
    {
        EXPECT_GE (size->getWidth(), 1);
        EXPECT_GE (size->getHeight(), 1);
    }
}

// An empty File is the agreed answer for having no documents folder. Anything else has to be
// absolute, since a relative path would depend on the working directory.
TEST (Platform, DocumentsFolderIsAnAbsolutePath)
{
    const auto folder = Platform::documentsFolder();
    EXPECT_TRUE (folder == juce::File() || juce::File::isAbsolutePath (folder.getFullPathName()));
}

// The second call names a sibling that was never created: a file that cannot be flushed must be
// reported as false, not passed over.
TEST (Platform, FlushesWrittenFilesToDisk)
{
    juce::TemporaryFile scratch;
    ASSERT_TRUE (scratch.getFile().replaceWithText ("data"));
    EXPECT_TRUE (Platform::flushFileToDisk (scratch.getFile()));
    EXPECT_FALSE (Platform::flushFileToDisk (scratch.getFile().getSiblingFile ("corvane-missing-file")));
}

#if JUCE_LINUX || JUCE_BSD
TEST (Platform, NoHomeFolderMeansNoDocumentsFolder)
{
    // Without a home the framework would name "/Documents"; there is no documents folder then.
    const char* oldHome = std::getenv ("HOME");
    // Copied into a string at once, because the pointer from getenv may become invalid as soon as
    // setenv changes the variable.
    const juce::String saved (oldHome != nullptr ? oldHome : "");

    for (const char* home : { "", "/" })
    {
        setenv ("HOME", home, 1);
        EXPECT_EQ (Platform::documentsFolder(), juce::File()) << "HOME=" << home;
    }

    // A HOME that was not set is removed again rather than set to an empty string, which is a
    // different environment for later tests.
    if (oldHome != nullptr)
        setenv ("HOME", saved.toRawUTF8(), 1);
    else
        unsetenv ("HOME");

    // With an ordinary home back in place a folder must be found, so the empty results above came
    // from HOME and not from a function that always gives up.
    if (saved.isNotEmpty() && saved != "/")
    {
        EXPECT_NE (Platform::documentsFolder(), juce::File());
    }
}

TEST (Platform, OpensFoldersWithoutAShell)
{
    // A stand-in opener on PATH records the arguments it receives, one per line.
    juce::TemporaryFile scratch;
    const auto dir = scratch.getFile();
    ASSERT_TRUE (dir.createDirectory());
    const auto record = dir.getChildFile ("arguments.txt");
    const auto opener = dir.getChildFile ("xdg-open");
    // The script writes to a .tmp name and then renames it, so the record appears only when it is
    // complete and the polling loop cannot read half of it. The mv command has an absolute path
    // because PATH will hold nothing but this folder. Line ends are forced to a plain newline, as
    // a carriage return would become part of the interpreter name in the first line.
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record.getFullPathName() + ".tmp\"\n"
                                         "/bin/mv \"" + record.getFullPathName() + ".tmp\" \"" + record.getFullPathName() + "\"\n",
                                         false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));

    const juce::String oldPath (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "");
    // PATH is replaced, not extended, so the desktop's real opener cannot be found instead.
    setenv ("PATH", dir.getFullPathName().toRawUTF8(), 1);

    // A shell would split this name at the spaces and the semicolon and run the command in the
    // brackets. The folder is never created, only its path is passed on.
    const auto folder = dir.getChildFile ("My Presets; $(touch pwned) 'quoted'");
    Platform::openFolderInFileManager (folder);

    // The opener runs in its own process, so its record is awaited for up to 1000 * 10 ms, or 10
    // seconds.
    for (int i = 0; i < 1000 && ! record.existsAsFile(); ++i)
        juce::Thread::sleep (10);

    setenv ("PATH", oldPath.toRawUTF8(), 1);

    ASSERT_TRUE (record.existsAsFile());
    juce::StringArray lines;
    lines.addLines (record.loadFileAsString());
    lines.removeEmptyStrings();
    // One line for the argument count and one for the path. A path split into words would give a
    // higher count and more lines.
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "1");
    EXPECT_EQ (lines[1], folder.getFullPathName());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());

    // The TemporaryFile does not remove a folder that still has files in it.
    dir.deleteRecursively();
}

// Neither an opener that cannot be found nor an empty folder may disturb the caller. There is no
// result to compare, so reaching the end is the check.
TEST (Platform, MissingOpenerIsIgnored)
{
    const juce::String oldPath (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "");
    setenv ("PATH", "/nonexistent-corvane-path", 1);
    Platform::openFolderInFileManager (juce::File::getSpecialLocation (juce::File::tempDirectory));
    Platform::openFolderInFileManager (juce::File());
    setenv ("PATH", oldPath.toRawUTF8(), 1);
    SUCCEED();
}
#endif

#if JUCE_WINDOWS
namespace
{
// The visible top-level windows whose titles contain the given text.
std::vector<HWND> windowsTitled (const juce::String& text)
{
    struct Search
    {
        juce::String text;
        std::vector<HWND> found;
    } search { text, {} };

    // EnumWindows takes a plain function pointer, so the lambda captures nothing and receives the
    // search through the LPARAM. The call returns only after the last window, which keeps the
    // local struct alive long enough. Returning TRUE continues the enumeration, so every match is
    // collected.
    EnumWindows ([] (HWND window, LPARAM data) -> BOOL
                 {
                     auto& s = *reinterpret_cast<Search*> (data);
                     wchar_t title[512] {};
                     if (IsWindowVisible (window) && GetWindowTextW (window, title, 512) > 0
                         && juce::String (title).contains (s.text))
                         s.found.push_back (window);
                     return TRUE;
                 },
                 reinterpret_cast<LPARAM> (&search));
    return search.found;
}
} // namespace

// A screen 1280 logical pixels wide at scale 1.5 must be reported as 1920. The environment
// variable is compared as width, x and height, and is skipped when unset.
TEST (Platform, WindowsDesktopSizeIsThePhysicalScreen)
{
    const auto size = Platform::desktopPixelSize();
    ASSERT_TRUE (size.has_value());

    // The framework's main display, in logical pixels times its scale, is the same screen.
    auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    EXPECT_EQ (juce::roundToInt (display->totalArea.getWidth() * display->scale), size->getWidth());
    EXPECT_EQ (juce::roundToInt (display->totalArea.getHeight() * display->scale), size->getHeight());

    // The test run names the screen it created.
    if (const auto* expected = std::getenv ("CORVANE_EXPECTED_DESKTOP"))
    {
        EXPECT_EQ (juce::String (size->getWidth()) + "x" + juce::String (size->getHeight()), juce::String (expected));
    }
}

TEST (Platform, WindowsDocumentsFolderIsTheUsersFolderOnADrive)
{
    const auto folder = Platform::documentsFolder().getFullPathName();
    // Drive letter, colon and backslash make three characters, so a length of 4 rules out a bare
    // drive root and also makes the three index accesses below valid.
    ASSERT_GE (folder.length(), 4);
    EXPECT_TRUE (juce::CharacterFunctions::isLetter (folder[0]) && folder[1] == ':' && folder[2] == '\\') << folder;
    EXPECT_TRUE (Platform::documentsFolder().isDirectory()) << folder;
    EXPECT_NE (Platform::documentsFolder(), juce::File::getSpecialLocation (juce::File::tempDirectory));
}

TEST (Platform, WindowsOpensOnlyFoldersAndNeverThroughACommandInterpreter)
{
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("corvane-open", "");
    ASSERT_TRUE (root.createDirectory());
    const auto previousDirectory = juce::File::getCurrentWorkingDirectory();
    // Commands started from here would inherit this working directory, so any folder they made
    // would turn up inside root, where it is looked for at the end.
    root.setAsCurrentWorkingDirectory();

    // A script handed over as a "folder" must not run.
    const auto script = root.getChildFile ("open me.cmd");
    ASSERT_TRUE (script.replaceWithText ("mkdir ran\r\n"));
    Platform::openFolderInFileManager (script);
    Platform::openFolderInFileManager (root.getChildFile ("missing folder"));

    // A folder whose name a command interpreter would read as two commands.
    const auto folder = root.getChildFile ("Presets & mkdir pwned");
    ASSERT_TRUE (folder.createDirectory());
    Platform::openFolderInFileManager (folder);

    // The file manager shows the folder in a window of its own.
    std::vector<HWND> shown;
    // Up to 300 * 100 ms, or 30 seconds, since the file manager opens its window in its own time.
    for (int i = 0; i < 300 && shown.empty(); ++i)
    {
        juce::Thread::sleep (100);
        shown = windowsTitled (folder.getFileName());
    }
    EXPECT_FALSE (shown.empty()) << "no file manager window for " << folder.getFullPathName();
    for (auto* window : shown)
        PostMessageW (window, WM_CLOSE, 0, 0);

    // The close messages are only posted, so the windows need a moment to go. The pause also gives
    // a wrongly started command time to leave its folder behind before the checks.
    juce::Thread::sleep (500);
    EXPECT_FALSE (root.getChildFile ("ran").exists());
    EXPECT_FALSE (root.getChildFile ("pwned").exists());
    EXPECT_FALSE (folder.getChildFile ("pwned").exists());

    // Windows does not delete a folder that is a process's working directory, so this has to come
    // before the removal.
    previousDirectory.setAsCurrentWorkingDirectory();
    root.deleteRecursively();
}

// A null typeface means that the installed system font is used. Only without it must the embedded
// regular and bold faces be returned.
TEST (Platform, WindowsUiTypefaceIsSegoeUiOrTheEmbeddedFace)
{
    const bool installed = juce::Font::findAllTypefaceNames().contains ("Segoe UI", true);
    const auto regular = Platform::uiTypeface (false);
    const auto bold = Platform::uiTypeface (true);

    if (installed)
    {
        EXPECT_EQ (regular, nullptr);
        EXPECT_EQ (bold, nullptr);
        return;
    }

    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    EXPECT_EQ (regular->getName(), "Open Sans");
    EXPECT_TRUE (uiFont (20.0f, juce::Font::bold).isBold());
    // A bold style that silently fell back to the regular face would give equal widths.
    EXPECT_GT (uiFont (20.0f, juce::Font::bold).getStringWidthFloat ("Corvane"),
               uiFont (20.0f, juce::Font::plain).getStringWidthFloat ("Corvane"));

    // The embedded face draws through the system's font renderer.
    juce::Image image (juce::Image::ARGB, 200, 40, true);
    {
        // The inner scope ends the Graphics object, and with it any pending drawing, before the
        // pixels are read.
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (uiFont (24.0f, juce::Font::plain));
        g.drawText ("Corvane", image.getBounds(), juce::Justification::centred);
    }
    // The image starts fully transparent, so pixels that are more than half opaque can only come
    // from the text. Some 150 of the 8000 are enough to tell real glyphs from an empty result.
    int inked = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            inked += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;
    EXPECT_GT (inked, 150);
}
#endif
