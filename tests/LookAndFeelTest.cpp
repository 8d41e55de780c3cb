/*
 * Tests the look and feel in two ways: by asking it directly for colours, fonts and label bounds,
 * and by drawing single controls into small off-screen images and inspecting the pixels. The
 * drawing tests call the look-and-feel methods themselves instead of painting a component, so a
 * control's value, enabled state, toggle state and properties must be set before the draw call.
 * countPixels and countVisible judge a whole image, while trackPixel picks one spot on a knob's
 * ring. isAccentish and colourDistance then classify colours with some room for blending.
 */
#include "editor/CorvaneLookAndFeel.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    constexpr float pi = juce::MathConstants<float>::pi;
    // Radians, clockwise, with 2 pi being the top again. The sweep is 1.6 pi, so a proportion p
    // lies at pi * (1.2 + 1.6 p): 0.5 is exactly the top and 0.75 is 2.4 pi. The angles sampled in
    // the knob tests depend on this.
    constexpr float startAngle = pi * 1.2f;
    constexpr float endAngle = pi * 2.8f;

    // Tests for a hue instead of an exact colour, so darker shades count too: 0x39D0B8 gives 208 -
    // 57 = 151 and 0x2DA693 gives 121, while a grey such as 0x8D95A1 gives only 8.
    bool isAccentish (juce::Colour c)
    {
        return c.getAlpha() > 0 && (int) c.getGreen() - (int) c.getRed() > 60;
    }

    int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& predicate)
    {
        int count = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (predicate (image.getPixelAt (x, y)))
                    ++count;

        return count;
    }

    int countVisible (const juce::Image& image)
    {
        return countPixels (image, [] (juce::Colour c) { return c.getAlpha() > 0; });
    }

    // Draws a knob through the look and feel into a transparent image.
    juce::Image drawKnob (CorvaneLookAndFeel& lookAndFeel, juce::Slider& slider, int w, int h)
    {
        // The image starts out cleared to transparent, so a pixel with non-zero alpha can only
        // come from the drawing call. countVisible relies on that.
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        const auto pos = (float) slider.valueToProportionOfLength (slider.getValue());
        lookAndFeel.drawRotarySlider (g, 0, 0, w, h, pos, startAngle, endAngle, slider);
        return image;
    }

    // The pixel on the middle of the knob's track at the given angle (0 = up, clockwise).
    juce::Colour trackPixel (const juce::Image& image, float angle)
    {
        // Repeats the knob's geometry, so it has to change together with the drawing code. For a
        // 100 x 100 image s is 94, the track is 7.05 thick and its middle runs at radius 43.475;
        // angle 1.6 pi then lands on pixel (8, 36). The 2.5 minimum thickness takes over once s
        // drops below about 33.
        const auto s = (float) std::min (image.getWidth(), image.getHeight()) - 6.0f;
        const auto t = std::max (0.075f * s, 2.5f);
        const auto radius = s / 2.0f - t / 2.0f;
        const auto cx = (float) image.getWidth() / 2.0f;
        const auto cy = (float) image.getHeight() / 2.0f;
        return image.getPixelAt ((int) (cx + radius * std::sin (angle)), (int) (cy - radius * std::cos (angle)));
    }

    // Sum of the three channel differences, 0 to 765. Alpha is ignored, so a partly covered edge
    // pixel can still match its solid colour.
    int colourDistance (juce::Colour a, juce::Colour b)
    {
        return std::abs ((int) a.getRed() - (int) b.getRed()) + std::abs ((int) a.getGreen() - (int) b.getGreen())
             + std::abs ((int) a.getBlue() - (int) b.getBlue());
    }
}

TEST (LookAndFeel, ColourTable)
{
    CorvaneLookAndFeel lookAndFeel;

    struct Entry { int id; juce::uint32 argb; };
    const Entry table[] = {
        { juce::ResizableWindow::backgroundColourId, 0xFF0C0E11 },
        { juce::ComboBox::backgroundColourId, 0xFF1F242B },
        { juce::ComboBox::outlineColourId, 0xFF272D35 },
        { juce::ComboBox::textColourId, 0xFFE9EBEE },
        { juce::ComboBox::arrowColourId, 0xFF8D95A1 },
        { juce::PopupMenu::backgroundColourId, 0xFF1F242B },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x2E39D0B8 },
        { juce::PopupMenu::highlightedTextColourId, 0xFFE9EBEE },
        { juce::PopupMenu::textColourId, 0xFFE9EBEE },
        { juce::PopupMenu::headerTextColourId, 0xFF8D95A1 },
        { juce::Label::textColourId, 0xFF8D95A1 },
        { juce::Slider::textBoxTextColourId, 0xFFE9EBEE },
        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::Slider::textBoxBackgroundColourId, 0x00000000 },
        { juce::Slider::textBoxHighlightColourId, 0x4C39D0B8 },
        { juce::TextEditor::backgroundColourId, 0xFF090B0D },
        { juce::TextEditor::textColourId, 0xFFE9EBEE },
        { juce::TextEditor::highlightColourId, 0x4C39D0B8 },
        { juce::TextEditor::outlineColourId, 0xFF272D35 },
        { juce::TextEditor::focusedOutlineColourId, 0xFF39D0B8 },
        { juce::CaretComponent::caretColourId, 0xFF39D0B8 },
        { juce::TextButton::buttonColourId, 0x00000000 },
        { juce::TextButton::buttonOnColourId, 0xFF39D0B8 },
        { juce::TextButton::textColourOffId, 0xFF8D95A1 },
        { juce::TextButton::textColourOnId, 0xFF0C0E11 },
        { juce::TooltipWindow::backgroundColourId, 0xFF1F242B },
        { juce::TooltipWindow::textColourId, 0xFFE9EBEE },
        { juce::TooltipWindow::outlineColourId, 0xFF272D35 },
    };

    // The expected values are literals, not Palette constants, so an edited palette shows up here.
    // EXPECT keeps the loop going after a mismatch, and the id is printed in hex to match JUCE's
    // declarations.
    for (const auto& entry : table)
        EXPECT_EQ (lookAndFeel.findColour (entry.id).getARGB(), entry.argb) << std::hex << entry.id;
}

TEST (LookAndFeel, DerivedColoursMatchTheirStatedValues)
{
    EXPECT_EQ (Palette::surface.brighter (0.05f).getARGB(), 0xFF292E35u);
    EXPECT_EQ (Palette::surface.darker (0.2f).getARGB(), 0xFF191E23u);
    // JUCE's darker divides each channel by 1 + amount and drops the fraction: red 0x39 is 57, 57
    // / 1.25 = 45.6, giving 45 or 0x2D.
    EXPECT_EQ (Palette::accent.darker (0.25f).getARGB(), 0xFF2DA693u);
    EXPECT_EQ (Palette::surface.brighter (0.04f).getARGB(), 0xFF272C33u);
    EXPECT_EQ (Palette::surface.darker (0.15f).getARGB(), 0xFF1A1F25u);
    EXPECT_EQ (Palette::outlineHover.brighter (0.2f).getARGB(), 0xFF555B64u);
}

TEST (LookAndFeel, FontSizesFollowTheControlHeight)
{
    CorvaneLookAndFeel lookAndFeel;
    juce::TextButton button ("x");

    // Heights 19 and 20 sit on either side of the size switch; 23 and 24 do the same for the combo
    // box below.
    const auto small = lookAndFeel.getTextButtonFont (button, 19);
    const auto large = lookAndFeel.getTextButtonFont (button, 20);
    EXPECT_FLOAT_EQ (small.getHeight(), 10.5f);
    EXPECT_FLOAT_EQ (large.getHeight(), 11.5f);
    EXPECT_TRUE (large.isBold());
    EXPECT_FLOAT_EQ (large.getExtraKerningFactor(), 0.05f);

    juce::ComboBox box;
    box.setSize (120, 23);
    EXPECT_FLOAT_EQ (lookAndFeel.getComboBoxFont (box).getHeight(), 12.0f);
    box.setSize (120, 24);
    EXPECT_FLOAT_EQ (lookAndFeel.getComboBoxFont (box).getHeight(), 13.0f);
    EXPECT_FALSE (lookAndFeel.getComboBoxFont (box).isBold());

    juce::Label label;
    // Uses the box as last sized, 120 x 24: the label is inset by one pixel at top and bottom, and
    // ends at x = 103, leaving 17 pixels on the right.
    lookAndFeel.positionComboBoxText (box, label);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (5, 1, 98, 22));
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 13.0f);

    EXPECT_FLOAT_EQ (lookAndFeel.getPopupMenuFont().getHeight(), 13.0f);
}

TEST (LookAndFeel, SliderTextBox)
{
    CorvaneLookAndFeel lookAndFeel;
    juce::Slider slider;
    // createSliderTextBox hands over a raw pointer that the caller must delete.
    std::unique_ptr<juce::Label> label (lookAndFeel.createSliderTextBox (slider));

    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 11.0f);
    EXPECT_EQ (label->getJustificationType(), juce::Justification (juce::Justification::centred));
    // Differs from the general label colour in the table above: the primary text colour at alpha
    // 0xD1, about 82 %.
    EXPECT_EQ (label->findColour (juce::Label::textColourId).getARGB(), 0xD1E9EBEEu);
    EXPECT_EQ (label->findColour (juce::Label::backgroundColourId).getAlpha(), 0);
    EXPECT_EQ (label->findColour (juce::Label::outlineColourId).getAlpha(), 0);
}

TEST (LookAndFeel, KnobSmallerThanTwelvePixelsDrawsNothing)
{
    CorvaneLookAndFeel lookAndFeel;
    juce::Slider slider;
    slider.setRange (0.0, 1.0);
    slider.setValue (0.5);

    // The limit applies to the shorter side after the 6-pixel margin: 17 - 6 = 11 draws nothing,
    // 18 - 6 = 12 is just enough.
    EXPECT_EQ (countVisible (drawKnob (lookAndFeel, slider, 17, 40)), 0);
    EXPECT_GT (countVisible (drawKnob (lookAndFeel, slider, 18, 18)), 50);
}

TEST (LookAndFeel, ValueArcStartsAtZeroForBipolarRanges)
{
    CorvaneLookAndFeel lookAndFeel;
    const auto beforeTop = pi * 1.6f;   // between the start angle and the top
    const auto afterTop = pi * 2.2f;    // between the top and the value

    juce::Slider unipolar;
    unipolar.setRange (0.0, 1.0);
    unipolar.setValue (0.75);
    const auto uni = drawKnob (lookAndFeel, unipolar, 100, 100);
    EXPECT_TRUE (isAccentish (trackPixel (uni, beforeTop)));
    EXPECT_TRUE (isAccentish (trackPixel (uni, afterTop)));

    juce::Slider bipolar;
    bipolar.setRange (-12.0, 12.0);
    // (6 + 12) / 24 = 0.75, the same knob position as the unipolar case, so only the arc's origin
    // differs. Zero lies at proportion 0.5, the top, which leaves 1.6 pi outside the arc and 2.2
    // pi inside it.
    bipolar.setValue (6.0);
    const auto bi = drawKnob (lookAndFeel, bipolar, 100, 100);
    EXPECT_LT (colourDistance (trackPixel (bi, beforeTop), juce::Colour (0xFF2A3039)), 12);
    EXPECT_TRUE (isAccentish (trackPixel (bi, afterTop)));

    // At the origin itself there is no value arc at all.
    bipolar.setValue (0.0);
    EXPECT_EQ (countPixels (drawKnob (lookAndFeel, bipolar, 100, 100), isAccentish), 0);
}

TEST (LookAndFeel, DisabledKnobHasNoAccent)
{
    CorvaneLookAndFeel lookAndFeel;
    juce::Slider slider;
    slider.setRange (0.0, 1.0);
    slider.setValue (0.75);
    slider.setEnabled (false);

    const auto image = drawKnob (lookAndFeel, slider, 100, 100);
    EXPECT_EQ (countPixels (image, isAccentish), 0);
    // At 0.75 the arc reaches 2.4 pi, so 1.6 pi is within the value arc, which is dimmed here
    // instead of missing.
    EXPECT_LT (colourDistance (trackPixel (image, pi * 1.6f), Palette::textDim), 12);
}

TEST (LookAndFeel, ButtonStyles)
{
    CorvaneLookAndFeel lookAndFeel;
    juce::TextButton button ("Clear");
    button.setSize (60, 22);

    auto paintBackground = [&] (bool highlighted, bool down)
    {
        juce::Image image (juce::Image::ARGB, 60, 22, true);
        juce::Graphics g (image);
        // Red can never pass isAccentish, so an accent found below cannot have come from this
        // argument.
        lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
        return image;
    };

    button.getProperties().set ("style", "link");
    EXPECT_EQ (countVisible (paintBackground (false, false)), 0);
    EXPECT_EQ (countVisible (paintBackground (false, true)), 0);
    // A link button shows a background only on hover; 500 of the 1320 pixels rules out a mere
    // underline or outline.
    EXPECT_GT (countVisible (paintBackground (true, false)), 500);

    button.getProperties().set ("style", "outlined");
    auto outlined = paintBackground (false, false);
    // Row 0 holds only the outer half of the one-pixel outline.
    EXPECT_LT (colourDistance (outlined.getPixelAt (30, 0), Palette::outline), 12);
    auto hovered = paintBackground (true, false);
    EXPECT_TRUE (isAccentish (hovered.getPixelAt (30, 0)));

    // Default style: the toggled-on button is filled with the accent.
    button.getProperties().remove ("style");
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (isAccentish (paintBackground (false, false).getPixelAt (30, 5)));
    button.setToggleState (false, juce::dontSendNotification);
    EXPECT_FALSE (isAccentish (paintBackground (false, false).getPixelAt (30, 5)));
}

TEST (LookAndFeel, SwitchWithoutTextFitsTheButton)
{
    CorvaneLookAndFeel lookAndFeel;
    juce::ToggleButton toggle;
    toggle.setSize (10, 10);

    auto paint = [&]
    {
        juce::Image image (juce::Image::ARGB, 10, 10, true);
        juce::Graphics g (image);
        lookAndFeel.drawToggleButton (g, toggle, false, false);
        return image;
    };

    // A 9 x 9 track (rounded, so its corners stay empty) with the 5-pixel knob in the
    // middle, muted when off and in the accent when on.
    auto off = paint();
    // Alpha below 0x40 means under a quarter coverage, which allows for anti-aliasing at the
    // rounded corner.
    EXPECT_LT (off.getPixelAt (0, 0).getAlpha(), 0x40);
    EXPECT_LT (colourDistance (off.getPixelAt (5, 5), Palette::textMuted), 12);

    toggle.setToggleState (true, juce::dontSendNotification);
    // The lambda holds the toggle by reference, so this second paint sees the new state.
    EXPECT_LT (colourDistance (paint().getPixelAt (5, 5), Palette::accent), 12);
}
