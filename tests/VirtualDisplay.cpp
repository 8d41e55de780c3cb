#include "VirtualDisplay.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

void prepareVirtualDisplay()
{
   #if JUCE_LINUX
    const char* displayName = std::getenv ("DISPLAY");
    if (displayName == nullptr || *displayName == 0)
        return;

    // The framework loads the X library at run time too; so do we, and the test programs keep
    // no link dependency on it.
    static juce::DynamicLibrary x11;
    if (! x11.open ("libX11.so.6"))
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);

    auto openDisplay = (OpenDisplay) x11.getFunction ("XOpenDisplay");
    auto internAtom = (InternAtom) x11.getFunction ("XInternAtom");

    if (openDisplay == nullptr || internAtom == nullptr)
        return;

    auto* display = openDisplay (displayName);
    if (display == nullptr)
        return;

    // A window manager creates these; the framework only looks them up, and a window made
    // while one is missing gets a property with atom 0, which the server rejects.
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        internAtom (display, name, 0);

    // The connection stays open for the program's life: a server without clients resets and
    // forgets its atoms.
   #endif
}
