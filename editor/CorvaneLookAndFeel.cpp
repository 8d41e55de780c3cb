/*
 * Paints the editor's buttons, toggles, text fields, menus, combo boxes and rotary knobs, and
 * picks their fonts. The constructor registers palette colours that JUCE's stock drawing code
 * looks up by ID, while the drawing overrides take theirs straight from the palette. The overrides
 * keep no state between calls: size, toggle, hover, enabled state and the "style" property are
 * read afresh from the widget at paint time. Fills with a thin outline are inset from the widget's
 * edge so that the stroke is not clipped, and sizes are clamped at zero so that a tiny widget
 * never yields a negative rectangle.
 */
#include "editor/CorvaneLookAndFeel.h"

#include "editor/Palette.h"
#include "editor/Platform.h"
#include "editor/ValueTexts.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Both end points share one x, so the colour changes with height alone; the final false makes
    // the gradient linear, not radial.
    juce::ColourGradient verticalGradient (juce::Colour top, float topY, juce::Colour bottom, float bottomY, float x = 0.0f)
    {
        return juce::ColourGradient (top, x, topY, bottom, x, bottomY, false);
    }

    // Rounded caps reach half the thickness past each end of the path, so a very short path still
    // shows as a dot.
    juce::PathStrokeType roundStroke (float thickness)
    {
        return juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    }
}

CorvaneLookAndFeel::CorvaneLookAndFeel()
{
    // Zero alpha: the slider's value text gets no frame or fill of its own, and the knob's
    // surroundings show through.
    const auto transparent = juce::Colour (0x00000000);

    setColour (juce::ResizableWindow::backgroundColourId, Palette::window);
    setColour (juce::ComboBox::backgroundColourId, Palette::surface);
    setColour (juce::ComboBox::outlineColourId, Palette::outline);
    setColour (juce::ComboBox::textColourId, Palette::textBright);
    setColour (juce::ComboBox::arrowColourId, Palette::textMuted);
    setColour (juce::PopupMenu::backgroundColourId, Palette::surface);
    // Alpha is given on the 0 to 255 scale, here 46 / 255 or about 18 percent. The cast picks that
    // overload of withAlpha; a plain int would be ambiguous between it and the 0 to 1 float
    // version.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::accent.withAlpha ((juce::uint8) 0x2E));
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::textBright);
    setColour (juce::PopupMenu::textColourId, Palette::textBright);
    setColour (juce::PopupMenu::headerTextColourId, Palette::textMuted);
    setColour (juce::Label::textColourId, Palette::textMuted);
    setColour (juce::Slider::textBoxTextColourId, Palette::textBright);
    setColour (juce::Slider::textBoxOutlineColourId, transparent);
    setColour (juce::Slider::textBoxBackgroundColourId, transparent);
    setColour (juce::Slider::textBoxHighlightColourId, Palette::accent.withAlpha ((juce::uint8) 0x4C));
    setColour (juce::TextEditor::backgroundColourId, Palette::well);
    setColour (juce::TextEditor::textColourId, Palette::textBright);
    setColour (juce::TextEditor::highlightColourId, Palette::accent.withAlpha ((juce::uint8) 0x4C));
    setColour (juce::TextEditor::outlineColourId, Palette::outline);
    setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    setColour (juce::CaretComponent::caretColourId, Palette::accent);
    setColour (juce::TextButton::buttonColourId, transparent);
    setColour (juce::TextButton::buttonOnColourId, Palette::accent);
    setColour (juce::TextButton::textColourOffId, Palette::textMuted);
    setColour (juce::TextButton::textColourOnId, Palette::window);
    setColour (juce::TooltipWindow::backgroundColourId, Palette::surface);
    setColour (juce::TooltipWindow::textColourId, Palette::textBright);
    setColour (juce::TooltipWindow::outlineColourId, Palette::outline);
}

CorvaneLookAndFeel::~CorvaneLookAndFeel() = default;

juce::Typeface::Ptr CorvaneLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Any font asked for by the editor's family name gets the built-in face, so bold text
    // stays bold on a system without that family.
    if (font.getTypefaceName() == uiTypefaceName)
        if (auto face = Platform::uiTypeface (font.isBold()))
            return face;

    // Other families come here, and so does the editor's own family when no built-in face is
    // returned.
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

//==============================================================================
void CorvaneLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The owner of a button selects its look through this property. A button with neither of the
    // two names below gets the default look at the end. The colour passed in by JUCE is not used.
    const auto style = button.getProperties()["style"].toString();
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();

    if (style == "outlined")
    {
        const juce::Rectangle<float> r (1.0f, 1.0f, std::max (0.0f, w - 2.0f), std::max (0.0f, h - 2.0f));

        // The gradient ends on the top and bottom edges of the inset rectangle, so the full colour
        // range is visible at any height.
        g.setGradientFill (verticalGradient (Palette::surface.brighter (0.05f), 1.0f,
                                             Palette::surface.darker (0.2f), h - 1.0f));
        g.fillRoundedRectangle (r, 6.0f);

        // The pressed tint is translucent and goes over the gradient, so the shading stays visible
        // beneath it.
        if (shouldDrawButtonAsDown)
        {
            g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x26));
            g.fillRoundedRectangle (r, 6.0f);
        }

        g.setColour (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown
                         ? Palette::accent.withAlpha ((juce::uint8) 0xB2)
                         : Palette::outline);
        g.drawRoundedRectangle (r, 6.0f, 1.0f);
        return;
    }

    if (style == "link")
    {
        // At rest a link has no background at all, just the text that JUCE draws separately.
        if (shouldDrawButtonAsHighlighted)
        {
            g.setColour (Palette::textBright.withAlpha ((juce::uint8) 0x0F));
            g.fillRoundedRectangle (1.0f, 1.0f, std::max (0.0f, w - 2.0f), std::max (0.0f, h - 2.0f), 4.0f);
        }

        return;
    }

    // The 2.5 pixel inset leaves a gap between neighbours: a 100 x 24 button fills 95 x 19, and
    // two touching buttons show 5 pixels between their fills.
    const juce::Rectangle<float> r (2.5f, 2.5f, std::max (w - 5.0f, 0.0f), std::max (h - 5.0f, 0.0f));

    // The toggle state is tested first, so a lit button keeps its accent fill while hovered or
    // pressed.
    if (button.getToggleState())
        g.setGradientFill (verticalGradient (Palette::accent, 2.5f, Palette::accent.darker (0.25f), h - 2.5f));
    else if (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown)
        g.setColour (Palette::textBright.withAlpha ((juce::uint8) 0x14));
    else
        g.setColour (Palette::well.withAlpha ((juce::uint8) 0x99));

    g.fillRoundedRectangle (r, 4.0f);
}

juce::Font CorvaneLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // A button 20 pixels high gets 11.5 point text, one of 19 gets 10.5. The extra letter spacing
    // is 5 percent of the font height.
    return uiFont (buttonHeight >= 20 ? 11.5f : 10.5f, juce::Font::bold).withExtraKerningFactor (0.05f);
}

void CorvaneLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                           bool shouldDrawButtonAsHighlighted, bool)
{
    // Whether the button has text decides its shape: with text, such as the editor's "BPM" toggle,
    // it is a pill, without it a small sliding switch.
    const bool on = button.getToggleState();
    // One pixel less than the widget, drawn from 0.5, keeps the outline inside: a width of 60 puts
    // the stroke's centre at 0.5 and 59.5.
    const auto w = std::max ((float) button.getWidth() - 1.0f, 0.0f);
    const auto h = std::max ((float) button.getHeight() - 1.0f, 0.0f);
    const auto text = button.getButtonText();

    if (text.isNotEmpty())
    {
        // A pill with a status dot and the text.
        const auto r = h / 2.0f;
        const juce::Rectangle<float> pill (0.5f, 0.5f, w, h);

        g.setColour (on ? Palette::accent.withAlpha ((juce::uint8) 0x1F) : Palette::surface);
        g.fillRoundedRectangle (pill, r);

        g.setColour (on ? Palette::accent.withAlpha ((juce::uint8) 0x99)
                        : (shouldDrawButtonAsHighlighted ? Palette::outlineHover : Palette::outline));
        g.drawRoundedRectangle (pill, r, 1.0f);

        // The dot's diameter is 34 percent of the pill's height, and its centre lies one pixel
        // right of the centre of the rounded end. For h = 22: r = 11, l = 7.48, dotX = 8.76, so
        // the centre is at 12.5.
        const auto l = 0.34f * h;
        const auto dotX = r + 1.5f - l / 2.0f;
        const auto dotY = r + 0.5f - l / 2.0f;

        if (on)
        {
            // The glow is 5 pixels wider than the dot and starts 2.5 earlier, which keeps the two
            // concentric. It must be drawn first, and the accent colour set again for the dot that
            // follows.
            const auto glow = std::max (l + 5.0f, 0.0f);
            g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x40));
            g.fillEllipse (dotX - 2.5f, dotY - 2.5f, glow, glow);
            g.setColour (Palette::accent);
        }
        else
        {
            g.setColour (Palette::textDim);
        }

        g.fillEllipse (dotX, dotY, l, l);

        // The text area starts just right of the dot and ends at the pill's right edge. With h =
        // 22 it starts at 18.98, and the dot ends at 16.24.
        const auto textX = l + r + 0.5f;
        g.setColour (on ? Palette::textBright : Palette::textMuted);
        g.setFont (uiFont (10.5f, juce::Font::bold));
        g.drawText (text, juce::Rectangle<float> (textX, 0.5f, std::max (w + 0.5f - textX, 0.0f), h),
                    juce::Justification::centred, true);
        return;
    }

    // A small switch.
    const auto tw = std::min (28.0f, w);
    // The track is at most 28 x 15, shrinks with a smaller widget and is centred in it. A 40 x 20
    // toggle has w = 39 and h = 19, which puts the track at x = 6, y = 2.5.
    const auto th = std::min (15.0f, h);
    const auto x = (w - tw) / 2.0f + 0.5f;
    const auto y = (h - th) / 2.0f + 0.5f;
    const auto r = th / 2.0f;
    const juce::Rectangle<float> track (x, y, tw, th);

    g.setColour (on ? Palette::accent.withAlpha ((juce::uint8) 0x47) : Palette::well);
    g.fillRoundedRectangle (track, r);

    g.setColour (on ? Palette::accent.withAlpha ((juce::uint8) 0xB2)
                    : (shouldDrawButtonAsHighlighted ? Palette::outlineHover : Palette::outline));
    g.drawRoundedRectangle (track, r, 1.0f);

    // The knob is 4 pixels smaller than the track's height, leaving 2 pixels around it. The result
    // is negative for a track under 4 pixels, hence the clamps where it is drawn.
    const auto d = th - 4.0f;
    const auto knobY = y + r - d / 2.0f;

    if (on)
    {
        // When on, the knob is centred in the right rounded end: with x = 6, tw = 28, r = 7.5 and
        // d = 11 it spans 21 to 32, 2 pixels short of the track's end at 34.
        const auto knobX = x + tw - r - d / 2.0f;
        const auto glow = std::max (d + 4.0f, 0.0f);
        g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x59));
        g.fillEllipse (knobX - 2.0f, knobY - 2.0f, glow, glow);
        g.setColour (Palette::accent);
        g.fillEllipse (knobX, knobY, std::max (d, 0.0f), std::max (d, 0.0f));
    }
    else
    {
        g.setColour (Palette::textMuted);
        // When off, the knob sits in the left rounded end, mirroring the on position and without a
        // glow.
        g.fillEllipse (x + r - d / 2.0f, knobY, std::max (d, 0.0f), std::max (d, 0.0f));
    }
}

//==============================================================================
void CorvaneLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour (Palette::well);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 5.0f);
}

void CorvaneLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The argument true also counts focus held by a child component.
    g.setColour (editor.hasKeyboardFocus (true) ? Palette::accent : Palette::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 5.0f, 1.0f);
}

//==============================================================================
void CorvaneLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (Palette::surface);
    g.setColour (Palette::outline);
    g.drawRect (0, 0, width, height, 1);
}

juce::Font CorvaneLookAndFeel::getPopupMenuFont()
{
    // JUCE's default item sizing measures with this font too, so changing it also affects the
    // width of the menus.
    return uiFont (13.0f, juce::Font::plain);
}

//==============================================================================
void CorvaneLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                       int, int, int, int, juce::ComboBox& box)
{
    const auto w = std::max ((float) width - 1.0f, 0.0f);
    const auto h = std::max ((float) height - 1.0f, 0.0f);
    const juce::Rectangle<float> r (0.5f, 0.5f, w, h);

    g.setGradientFill (verticalGradient (Palette::surface.brighter (0.04f), 0.5f,
                                         Palette::surface.darker (0.15f), h + 0.5f));
    g.fillRoundedRectangle (r, 5.0f);

    // The argument true includes children. The text label covers most of the box, and without it
    // the hover outline would drop out over the text.
    g.setColour (box.isMouseOver (true) ? Palette::outlineHover.brighter (0.2f) : Palette::outline);
    g.drawRoundedRectangle (r, 5.0f, 1.0f);

    // The arrow is placed from the right edge, not from the button area JUCE passes in.
    // positionComboBoxText reserves the room for it, so the two must change together.
    const auto cx = (float) width - 12.0f;
    const auto midY = (float) height / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath (cx - 3.5f, midY - 1.8f);
    arrow.lineTo (cx, midY + 1.8f);
    arrow.lineTo (cx + 3.5f, midY - 1.8f);

    g.setColour (box.isEnabled() ? Palette::textMuted : Palette::textDim);
    g.strokePath (arrow, roundStroke (1.5f));
}

juce::Font CorvaneLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return uiFont (box.getHeight() >= 24 ? 13.0f : 12.0f, juce::Font::plain);
}

void CorvaneLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The text stops 17 pixels before the right edge. In a box 120 wide the label spans 5 to 103
    // and the arrow 104.5 to 111.5.
    label.setBounds (5, 1, std::max (0, box.getWidth() - 22), std::max (0, box.getHeight() - 2));
    // The label holds its own font, so it is set again here to follow the box's height.
    label.setFont (getComboBoxFont (box));
}

//==============================================================================
void CorvaneLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // The ring's diameter leaves 3 pixels on each side, since the dark track edge and the glow
    // reach beyond it. At s = 60 the glow extends 32.7 pixels from the centre, within the 33
    // available.
    const auto s = (float) std::min (width, height) - 6.0f;

    // The ring and gap have minimum widths of 2.5 pixels each, which would use up the whole radius
    // at s = 10, leaving no cap to draw.
    if (s < 12.0f)
        return;

    const bool enabled = slider.isEnabled();
    const auto cx = (float) x + (float) width / 2.0f;
    const auto cy = (float) y + (float) height / 2.0f;
    const auto t = std::max (0.075f * s, 2.5f);
    const auto radius = s / 2.0f - t / 2.0f;
    const auto a0 = rotaryStartAngle;
    const auto a1 = rotaryEndAngle;
    // sliderPos runs from 0 to 1, so 0.5 points halfway between the two end angles.
    const auto theta = a0 + sliderPos * (a1 - a0);

    juce::Path track;
    track.addCentredArc (cx, cy, radius, radius, 0.0f, a0, a1, true);
    g.setColour (Palette::well);
    // Being 2 pixels wider than the ring drawn over it, this stroke shows as a one pixel dark edge
    // on both sides.
    g.strokePath (track, roundStroke (t + 2.0f));
    g.setColour (juce::Colour (0xFF2A3039));
    g.strokePath (track, roundStroke (t));

    // A range through zero grows its value arc out of zero, not out of the start.
    auto origin = a0;

    // On a linear range of -12 to 12 zero lies at 0.5, so a value of 6 fills from 0.5 to 0.75. A
    // range that merely starts or ends at zero keeps the start as origin. The slider's own
    // conversion includes any skew, so the origin agrees with the pointer.
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        origin = a0 + (float) slider.valueToProportionOfLength (0.0) * (a1 - a0);

    // With rounded caps, an arc of almost no length would leave a dot at the origin.
    if (std::abs (theta - origin) > 0.001f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, radius, radius, 0.0f, std::min (theta, origin), std::max (theta, origin), true);

        if (enabled)
        {
            g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x2E));
            g.strokePath (value, roundStroke (2.2f * t));
        }

        g.setColour (enabled ? Palette::accent : Palette::textDim);
        g.strokePath (value, roundStroke (t));
    }

    // The cap's radius is what remains inside the ring and a gap. At s = 60, t is 4.5 and the gap
    // 3.6, so k = 30 - 4.5 - 3.6 = 21.9.
    const auto k = s / 2.0f - t - std::max (0.06f * s, 2.5f);
    const auto d = 2.0f * k;

    const auto shadow = std::max (d + 2.0f, 0.0f);
    g.setColour (Palette::black.withAlpha ((juce::uint8) 0x73));
    // The shadow is one pixel larger all round and moved down, by 2.9 pixels at s = 60. The cap
    // painted next covers its top, leaving a crescent below.
    g.fillEllipse (cx - k - 1.0f, cy - k + 0.035f * s + 0.8f - 1.0f, shadow, shadow);

    g.setGradientFill (verticalGradient (juce::Colour (0xFF343B45), cy - k, juce::Colour (0xFF15181D), cy + k, cx));
    g.fillEllipse (cx - k, cy - k, d, d);

    // The inner disc has a weaker gradient than the cap, so the uncovered outer band reads as a
    // bevel.
    const auto inset = 0.16f * k;
    const auto innerSize = std::max (d - 2.0f * inset, 0.0f);
    const auto innerTop = cy - k + inset;
    g.setGradientFill (verticalGradient (juce::Colour (0xFF272C34), innerTop,
                                         juce::Colour (0xFF1C2026), innerTop + innerSize, cx));
    g.fillEllipse (cx - k + inset, innerTop, innerSize, innerSize);

    const auto rim = std::max (d - 1.0f, 0.0f);
    // The highlight fades to nothing at the centre's height and stays transparent below, so just
    // the upper half of the rim is lit.
    g.setGradientFill (verticalGradient (Palette::white.withAlpha ((juce::uint8) 0x29), cy - k,
                                         Palette::white.withAlpha ((juce::uint8) 0), cy, cx));
    g.drawEllipse (cx - k + 0.5f, cy - k + 0.5f, rim, rim, 1.0f);

    // Angles run clockwise from twelve o'clock and y grows downwards, hence sine for x and minus
    // cosine for y. An angle of 0 points straight up, a quarter turn to the right.
    const auto sinT = std::sin (theta);
    const auto cosT = std::cos (theta);
    g.setColour (enabled ? Palette::textBright : Palette::textDim);
    g.drawLine (cx + 0.28f * k * sinT, cy - 0.28f * k * cosT,
                cx + 0.86f * k * sinT, cy - 0.86f * k * cosT,
                std::max (0.04f * s, 1.6f));
}

juce::Label* CorvaneLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base class creates the label and the slider takes ownership of it. Colours set on the
    // label afterwards replace those the base class copied from the slider's text box colours.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (uiFont (11.0f, juce::Font::plain));
    label->setJustificationType (juce::Justification::centred);
    label->setColour (juce::Label::textColourId, Palette::textBright.withAlpha ((juce::uint8) 0xD1));
    label->setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    label->setColour (juce::Label::outlineColourId, juce::Colour (0x00000000));
    return label;
}
