#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's named colours. Every component paints with these; a colour "with alpha n"
// is written as Palette::x.withAlpha ((juce::uint8) n).
namespace Palette
{
    inline const juce::Colour white        { 0xFFFFFFFF };
    inline const juce::Colour black        { 0xFF000000 };
    inline const juce::Colour panel        { 0xFF161A1F };
    inline const juce::Colour textBright   { 0xFFE9EBEE };
    inline const juce::Colour surface      { 0xFF1F242B };
    inline const juce::Colour textDim      { 0xFF555C67 };
    inline const juce::Colour outline      { 0xFF272D35 };
    inline const juce::Colour well         { 0xFF090B0D };
    inline const juce::Colour accent       { 0xFF39D0B8 };
    inline const juce::Colour textMuted    { 0xFF8D95A1 };
    inline const juce::Colour outlineHover { 0xFF343B45 };

    // Fills the editor window behind its content.
    inline const juce::Colour window       { 0xFF0C0E11 };
}
