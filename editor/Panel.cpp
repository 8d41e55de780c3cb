/*
 * Paints a card in layers: shadow, gradient body, outline, top highlight, then an accent mark and
 * the title in the header strip. Children draw over that, and while the notice is not empty a veil
 * carrying it goes over them. The header and content rectangles are computed from the current size
 * on each call, so a layout has to ask again after a resize.
 */
#include "editor/Panel.h"

#include "editor/Palette.h"
#include "editor/ValueTexts.h"

#include <algorithm>

namespace
{
    constexpr int headerHeight = 32;
    constexpr int sideInset = 14;
    constexpr int bottomInset = 12;
    constexpr float cornerSize = 9.0f;
}

Panel::Panel (juce::String titleText)
    : title (std::move (titleText))
{
}

Panel::~Panel() = default;

juce::Rectangle<int> Panel::getHeaderBounds() const
{
    return { sideInset, 0, std::max (0, getWidth() - 2 * sideInset), std::max (0, std::min (headerHeight, getHeight())) };
}

juce::Rectangle<int> Panel::getContentBounds() const
{
    // A 200 by 100 panel gives x 14, y 32, width 172 and height 56. A panel smaller than its
    // insets gives a zero size, not a negative one.
    return { sideInset, headerHeight, std::max (0, getWidth() - 2 * sideInset),
             std::max (0, std::max (0, getHeight() - headerHeight) - bottomInset) };
}

void Panel::setNotice (const juce::String& text)
{
    if (text == notice)
        return;

    notice = text;
    repaint();
}

void Panel::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const juce::Rectangle<float> body (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f));

    // Drop shadow: the body moved down by two pixels, clipped at the bottom edge.
    g.setColour (Palette::black.withAlpha ((juce::uint8) 0x59));
    g.fillRoundedRectangle (body.translated (0.0f, 2.0f), cornerSize);

    // The gradient ends 120 pixels below the top whatever the height, so every panel's top
    // looks the same.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF1A1E24), 0.0f, 0.5f,
                                             Palette::panel, 0.0f, 120.5f, false));
    g.fillRoundedRectangle (body, cornerSize);

    g.setColour (Palette::outline);
    g.drawRoundedRectangle (body, cornerSize, 1.0f);

    const auto highlightLeft = body.getX() + 9.0f;
    const auto highlightRight = body.getRight() - 9.0f;

    if (highlightRight > highlightLeft)
    {
        g.setColour (Palette::white.withAlpha ((juce::uint8) 9));
        g.drawHorizontalLine (1, highlightLeft, highlightRight);
    }

    auto header = getHeaderBounds();
    // The header is used up from the left: 3 pixels of mark, 8 of gap, the rest for the title. At
    // width 200 the title starts at x 25 and is 161 wide.
    const int markSlice = std::min (3, header.getWidth());
    const int markX = header.getX() + (markSlice - 3) / 2;
    const int markY = (header.getHeight() - 11) / 2;

    g.setColour (Palette::accent);
    g.fillRoundedRectangle ((float) markX, (float) markY, 3.0f, 11.0f, 1.5f);

    header.removeFromLeft (markSlice);
    header.removeFromLeft (std::min (8, header.getWidth()));

    if (! header.isEmpty())
    {
        g.setColour (Palette::textMuted);
        g.setFont (uiFont (11.0f, juce::Font::bold).withExtraKerningFactor (0.14f));
        g.drawText (title.toUpperCase(), header, juce::Justification::centredLeft, true);
    }
}

// JUCE calls this after the children have painted, so the veil covers them. It is only paint and
// does not block their mouse input.
void Panel::paintOverChildren (juce::Graphics& g)
{
    if (notice.isEmpty())
        return;

    // Stays one pixel inside the card so the outline remains visible: 200 by 100 gives 198 by 66
    // at (1, 33).
    const juce::Rectangle<int> veil (1, headerHeight + 1, std::max (0, getWidth() - 2),
                                     std::max (0, std::max (0, getHeight() - headerHeight) - 2));

    g.setColour (Palette::panel.withAlpha ((juce::uint8) 0xDB));
    g.fillRoundedRectangle (veil.toFloat(), 8.0f);

    g.setColour (Palette::textMuted);
    g.setFont (uiFont (13.0f, juce::Font::plain));
    g.drawText (notice, veil, juce::Justification::centred, true);
}
