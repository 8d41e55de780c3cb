#pragma once

#include "editor/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

// Writes an image as PNG into the folder named by CORVANE_SNAPSHOT_DIR, so a developer can
// look at what a component draws. Does nothing when the variable is not set; returns false
// only when writing was asked for and failed.
inline bool writeSnapshot (const juce::Image& image, const juce::String& fileName)
{
    auto* dir = std::getenv ("CORVANE_SNAPSHOT_DIR");
    if (dir == nullptr || *dir == 0)
        return true;

    juce::File file (juce::File (dir).getChildFile (fileName));
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

// Renders a component (and its children) at the given scale and writes it.
inline bool writeSnapshot (juce::Component& component, const juce::String& fileName, float scale = 2.0f)
{
    return writeSnapshot (component.createComponentSnapshot (component.getLocalBounds(), true, scale), fileName);
}

// A component on the editor's panel colour with a margin round it, the way a snapshot shows it.
template <typename Content>
struct OnPanel : juce::Component
{
    OnPanel (int width, int height, juce::Rectangle<int> contentBounds)
    {
        addAndMakeVisible (content);
        setSize (width, height);
        content.setBounds (contentBounds);
    }

    void paint (juce::Graphics& g) override { g.fillAll (Palette::panel); }

    Content content;
};
