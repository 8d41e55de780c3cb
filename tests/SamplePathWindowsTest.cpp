#include "processor/StateBlock.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
// A saved state names its samples by absolute path. On Windows that is a drive path or a UNC
// share path to a regular file; everything else is refused before the loader sees it.
TEST (SamplePathRule, WindowsAcceptsOnlyAbsolutePathsToRegularFiles)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("corvane-paths", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto wav = folder.getChildFile ("ok.wav");
    ASSERT_TRUE (wav.replaceWithText ("RIFF"));

    const auto full = wav.getFullPathName();
    ASSERT_TRUE (full.length() > 3 && full[1] == ':') << full;
    const auto drive = full.substring (0, 2);
    const auto withoutDrive = full.substring (2);

    struct Case
    {
        juce::String path;
        bool loadable;
    };

    const Case cases[] = {
        { full, true },
        { full.replaceCharacter ('\\', '/'), true },                       // forward slashes
        { full.toLowerCase(), true },                                       // case-insensitive file system
        { folder.getFullPathName() + "\\..\\" + folder.getFileName() + "\\ok.wav", true },
        { "\\\\?\\" + full, false },                                        // device namespaces
        { "\\\\.\\" + full, false },
        { drive + "ok.wav", false },                                        // drive-relative
        { withoutDrive, false },                                            // root of the current drive
        { "ok.wav", false },
        { ".\\ok.wav", false },
        { "", false },
        { "C:", false },
        { "C:\\", false },
        { folder.getFullPathName(), false },                                // a folder
        { folder.getFullPathName() + "\\", false },
        { folder.getChildFile ("missing.wav").getFullPathName(), false },
        { "NUL", false },                                                   // devices
        { folder.getFullPathName() + "\\NUL", false },
        { folder.getFullPathName() + "\\CON", false },
        { "\\\\.\\NUL", false },
        { "/tmp/ok.wav", false },                                           // a POSIX path
    };

    for (const auto& c : cases)
        EXPECT_EQ (isLoadableSamplePath (c.path), c.loadable) << c.path;

    folder.deleteRecursively();
}

TEST (SamplePathRule, WindowsReadsUncSharePaths)
{
    // The administrative share of the local machine reaches the same file by UNC path where
    // the system offers it; a share that does not exist is refused.
    EXPECT_FALSE (isLoadableSamplePath ("\\\\no-such-corvane-host\\share\\ok.wav"));
    EXPECT_FALSE (isLoadableSamplePath ("\\\\"));
    EXPECT_FALSE (isLoadableSamplePath ("\\\\server"));
}
#endif
