#include "editor/Platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

TEST (Platform, DocumentsFolderIsAnAbsolutePath)
{
    const auto folder = Platform::documentsFolder();
    EXPECT_TRUE (folder == juce::File() || juce::File::isAbsolutePath (folder.getFullPathName()));
}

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
    const juce::String saved (oldHome != nullptr ? oldHome : "");

    for (const char* home : { "", "/" })
    {
        setenv ("HOME", home, 1);
        EXPECT_EQ (Platform::documentsFolder(), juce::File()) << "HOME=" << home;
    }

    if (oldHome != nullptr)
        setenv ("HOME", saved.toRawUTF8(), 1);
    else
        unsetenv ("HOME");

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
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record.getFullPathName() + ".tmp\"\n"
                                         "/bin/mv \"" + record.getFullPathName() + ".tmp\" \"" + record.getFullPathName() + "\"\n",
                                         false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));

    const juce::String oldPath (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "");
    setenv ("PATH", dir.getFullPathName().toRawUTF8(), 1);

    const auto folder = dir.getChildFile ("My Presets; $(touch pwned) 'quoted'");
    Platform::openFolderInFileManager (folder);

    for (int i = 0; i < 200 && ! record.existsAsFile(); ++i)
        juce::Thread::sleep (10);

    setenv ("PATH", oldPath.toRawUTF8(), 1);

    ASSERT_TRUE (record.existsAsFile());
    juce::StringArray lines;
    lines.addLines (record.loadFileAsString());
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "1");
    EXPECT_EQ (lines[1], folder.getFullPathName());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());

    dir.deleteRecursively();
}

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
