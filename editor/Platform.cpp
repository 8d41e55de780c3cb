#include "editor/Platform.h"

#include "CorvaneFonts.h"

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
 #include <shellapi.h>
#elif JUCE_LINUX || JUCE_BSD
 #include <sys/wait.h>
#endif

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <unistd.h>
 #include <cerrno>
#endif

#include <algorithm>
#include <array>

namespace
{
    // Open Sans, built into the program, stands in for "Segoe UI" where the system lacks it:
    // it is the closest humanist design with nearly the same vertical metrics. Loaded once,
    // released at shutdown.
    class EmbeddedTypefaces : private juce::DeletedAtShutdown
    {
    public:
        EmbeddedTypefaces()
            : regular (juce::Typeface::createSystemTypefaceFor (CorvaneFonts::OpenSansRegular_ttf,
                                                                (size_t) CorvaneFonts::OpenSansRegular_ttfSize)),
              bold (juce::Typeface::createSystemTypefaceFor (CorvaneFonts::OpenSansBold_ttf,
                                                             (size_t) CorvaneFonts::OpenSansBold_ttfSize))
        {
           #if JUCE_WINDOWS
            // GDI picks a face by family name and weight, and faces loaded from memory carry
            // no style of their own, so the bold one would draw at the regular weight. The
            // memory faces stay registered while they live; the faces used are asked for by
            // name and style.
            memoryFaces = { regular, bold };
            const auto family = regular->getName();
            regular = juce::Typeface::createSystemTypefaceFor (juce::Font (family, 12.0f, juce::Font::plain));
            bold = juce::Typeface::createSystemTypefaceFor (juce::Font (family, 12.0f, juce::Font::bold));
           #endif
        }

        ~EmbeddedTypefaces() override
        {
            clearSingletonInstance();
        }

        juce::Typeface::Ptr regular, bold;
       #if JUCE_WINDOWS
        std::array<juce::Typeface::Ptr, 2> memoryFaces;
       #endif

        JUCE_DECLARE_SINGLETON (EmbeddedTypefaces, false)
    };

    JUCE_IMPLEMENT_SINGLETON (EmbeddedTypefaces)

#if JUCE_WINDOWS
    // "Segoe UI" ships with Windows, but not with every system that runs Windows programs.
    bool systemHasUiTypeface()
    {
        static const bool installed = juce::Font::findAllTypefaceNames().contains ("Segoe UI", true);
        return installed;
    }
#endif
}

std::optional<juce::Rectangle<int>> Platform::desktopPixelSize()
{
#if JUCE_WINDOWS
    if (auto* dc = GetDC (nullptr))
    {
        const int width = std::max (1, GetDeviceCaps (dc, DESKTOPHORZRES));
        const int height = std::max (1, GetDeviceCaps (dc, DESKTOPVERTRES));
        ReleaseDC (nullptr, dc);
        return juce::Rectangle<int> (width, height);
    }

    return std::nullopt;
#else
    // Display areas are in logical pixels; the display's scale turns them into physical ones.
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const auto area = display->totalArea.toDouble() * display->scale;
        return juce::Rectangle<int> (std::max (1, juce::roundToInt (area.getWidth())),
                                     std::max (1, juce::roundToInt (area.getHeight())));
    }

    return std::nullopt;
#endif
}

juce::File Platform::documentsFolder()
{
#if JUCE_WINDOWS
    // The personal documents folder, which is not created when missing; an empty path when
    // the shell cannot name it.
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
#else
    // Without a home folder the framework's "~/Documents" becomes "/Documents": there is no
    // documents folder then.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    if (home == juce::File() || home.getParentDirectory() == home)
        return {};

    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    if (! documents.getFullPathName().startsWithChar ('/') || documents.getParentDirectory() == documents)
        return {};

    return documents;
#endif
}

bool Platform::flushFileToDisk (const juce::File& file)
{
#if JUCE_WINDOWS
    const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return false;

    const bool flushed = FlushFileBuffers (handle) != 0;
    CloseHandle (handle);
    return flushed;
#else
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    int result;

    while ((result = ::fsync (fd)) != 0 && errno == EINTR) {}

    ::close (fd);
    return result == 0;
#endif
}

void Platform::openFolderInFileManager (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    if (path.isEmpty())
        return;

#if JUCE_LINUX || JUCE_BSD
    // xdg-open gets the path as its own argument, never through a shell, so no character
    // of the path can be taken as shell syntax. Everything the child needs is prepared here:
    // after fork only async-signal-safe calls are allowed.
    const auto pathBytes = path.toStdString();
    char program[] = "xdg-open";
    char* const arguments[] = { program, const_cast<char*> (pathBytes.c_str()), nullptr };

    const pid_t child = fork();

    if (child == 0)
    {
        // The intermediate child exits at once, so the opener is re-parented and never
        // lingers as a zombie of the host.
        if (fork() == 0)
        {
            execvp (program, arguments);
            _exit (127);
        }

        _exit (0);
    }

    if (child > 0)
        while (waitpid (child, nullptr, 0) < 0 && errno == EINTR) {}
#elif JUCE_WINDOWS
    // Only an existing folder is handed to the shell's default handler (the file manager): a
    // path naming a program or document would otherwise be run or opened. The path is passed
    // as the file to open, never through a command interpreter, and a failure shows no message.
    if (! folder.isDirectory())
        return;

    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof (info);
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = path.toWideCharPointer();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW (&info);
#else
    folder.startAsProcess();
#endif
}

juce::Typeface::Ptr Platform::uiTypeface (bool bold)
{
#if JUCE_WINDOWS
    if (systemHasUiTypeface())
        return nullptr;
#endif

    auto* faces = EmbeddedTypefaces::getInstance();
    return bold ? faces->bold : faces->regular;
}
