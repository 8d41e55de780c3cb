#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Installed as a component's cached image, counts the repaints the component asks for
// (its children's too) without painting anything.
struct RepaintCounter : juce::CachedComponentImage
{
    int invalidations = 0;

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++invalidations; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++invalidations; return true; }
    void releaseResources() override {}
};
