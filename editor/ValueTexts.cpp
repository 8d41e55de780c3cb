#include "editor/ValueTexts.h"

#include "editor/Platform.h"

#include <cmath>

const juce::StringArray noteNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

const char* const uiTypefaceName = "Segoe UI";

//==============================================================================
KnobTextFunction percentText()
{
    return [] (double v) { return juce::String (juce::roundToInt (v * 100.0)) + "%"; };
}

KnobTextFunction percentOfRangeText (double min, double max)
{
    return [min, max] (double v)
    {
        return juce::String (juce::roundToInt ((v - min) / (max - min) * 100.0)) + "%";
    };
}

KnobTextFunction millisecondsText (bool offBelowHalf)
{
    return [offBelowHalf] (double v)
    {
        if (offBelowHalf && v < 0.5)
            return juce::String ("Off");

        return juce::String (juce::roundToInt (v)) + " ms";
    };
}

KnobTextFunction decibelText (int decimals, bool showPlus)
{
    return [decimals, showPlus] (double v)
    {
        const juce::String sign (showPlus && v > 0.05 ? "+" : "");
        return sign + juce::String (v, decimals) + " dB";
    };
}

KnobTextFunction frequencyText()
{
    return [] (double v) { return formatFrequency (v); };
}

KnobTextFunction noteNameText()
{
    return [] (double v) { return formatNoteName (juce::roundToInt (v)); };
}

KnobTextFunction signedUnitText (juce::String unit)
{
    return [unit] (double v)
    {
        const int n = juce::roundToInt (v);
        return (n > 0 ? "+" : "") + juce::String (n) + unit;
    };
}

KnobTextFunction toneText()
{
    return [] (double v) { return formatTone (v); };
}

KnobTextFunction envelopeTimeText()
{
    return [] (double v) { return formatEnvelopeTime (v); };
}

//==============================================================================
juce::String formatFrequency (double hz)
{
    if (hz >= 1000.0)
        return juce::String (hz / 1000.0, hz < 10000.0 ? 2 : 1) + " kHz";

    return juce::String (juce::roundToInt (hz)) + " Hz";
}

juce::String formatTone (double v)
{
    const int k = juce::roundToInt ((v - 0.5) * 200.0);

    if (k == 0)
        return "Neutral";

    return k < 0 ? "Dark " + juce::String (-k) : "Bright " + juce::String (k);
}

namespace
{
    // The envelope time law, in single precision as the processor computes it.
    float envelopeSeconds (double v)
    {
        const auto f = (float) v;
        return f * f * 2.5f + 0.001f;
    }
}

juce::String formatEnvelopeTime (double v)
{
    const float t = envelopeSeconds (v);

    if (t < 1.0f)
        return juce::String (juce::roundToInt (t * 1000.0f)) + " ms";

    return juce::String (t, 2) + " s";
}

juce::String formatNoteName (int note)
{
    return pitchClassName (note) + juce::String (note / 12 - 1);
}

juce::String pitchClassName (int note)
{
    const int index = ((note % 12) + 12) % 12;
    return index < noteNames.size() ? noteNames[index] : juce::String();
}

juce::Font uiFont (float height, int styleFlags)
{
    if (auto face = Platform::uiTypeface ((styleFlags & juce::Font::bold) != 0))
    {
        // Built from the face itself, so the font never depends on a lookup by name.
        juce::Font font (face);
        font.setHeight (height);
        font.setUnderline ((styleFlags & juce::Font::underlined) != 0);
        return font;
    }

    return juce::Font (uiTypefaceName, height, styleFlags);
}

//==============================================================================
namespace
{
    struct NumberAndUnit
    {
        double number = 0.0;
        juce::String unit;   // what follows the number, trimmed and in lower case
    };

    // Reads a leading decimal number (optional sign, digits, optional fraction; a comma is
    // taken as the decimal point) and returns it with the rest of the text. Nothing when
    // the text does not start with a number.
    std::optional<NumberAndUnit> splitNumber (const juce::String& text)
    {
        const auto t = text.trim().replaceCharacter (',', '.');
        int i = 0;
        const int length = t.length();

        if (i < length && (t[i] == '+' || t[i] == '-'))
            ++i;

        const int numberStart = i;
        int digits = 0;

        while (i < length && juce::CharacterFunctions::isDigit (t[i]))
        {
            ++i;
            ++digits;
        }

        if (i < length && t[i] == '.')
        {
            ++i;

            while (i < length && juce::CharacterFunctions::isDigit (t[i]))
            {
                ++i;
                ++digits;
            }
        }

        if (digits == 0)
            return std::nullopt;

        double number = t.substring (numberStart, i).getDoubleValue();

        if (t[0] == '-')
            number = -number;

        if (! std::isfinite (number))
            return std::nullopt;

        return NumberAndUnit { number, t.substring (i).trim().toLowerCase() };
    }

    // A number followed by nothing or by one of the given units.
    std::optional<double> numberWithUnit (const juce::String& text, std::initializer_list<const char*> units)
    {
        const auto parsed = splitNumber (text);

        if (! parsed.has_value())
            return std::nullopt;

        if (parsed->unit.isEmpty())
            return parsed->number;

        for (auto* unit : units)
            if (parsed->unit == unit)
                return parsed->number;

        return std::nullopt;
    }
}

KnobValueFunction percentFromText()
{
    return [] (const juce::String& text) -> std::optional<double>
    {
        if (auto n = numberWithUnit (text, { "%" }))
            return *n / 100.0;

        return std::nullopt;
    };
}

KnobValueFunction percentOfRangeFromText (double min, double max)
{
    return [min, max] (const juce::String& text) -> std::optional<double>
    {
        if (auto n = numberWithUnit (text, { "%" }))
            return min + *n / 100.0 * (max - min);

        return std::nullopt;
    };
}

KnobValueFunction millisecondsFromText()
{
    return [] (const juce::String& text) -> std::optional<double>
    {
        if (text.trim().equalsIgnoreCase ("off"))
            return 0.0;

        const auto parsed = splitNumber (text);

        if (! parsed.has_value())
            return std::nullopt;

        if (parsed->unit.isEmpty() || parsed->unit == "ms")
            return parsed->number;

        if (parsed->unit == "s")
            return parsed->number * 1000.0;

        return std::nullopt;
    };
}

KnobValueFunction decibelFromText()
{
    return [] (const juce::String& text) { return numberWithUnit (text, { "db" }); };
}

KnobValueFunction frequencyFromText()
{
    return [] (const juce::String& text) { return parseFrequency (text); };
}

KnobValueFunction noteNameFromText()
{
    return [] (const juce::String& text) -> std::optional<double>
    {
        if (auto note = parseNoteName (text))
            return (double) *note;

        return std::nullopt;
    };
}

KnobValueFunction signedUnitFromText (juce::String unit)
{
    const auto unitName = unit.trim().toLowerCase().toStdString();

    return [unitName] (const juce::String& text) { return numberWithUnit (text, { unitName.c_str() }); };
}

KnobValueFunction toneFromText()
{
    return [] (const juce::String& text) { return parseTone (text); };
}

KnobValueFunction envelopeTimeFromText()
{
    return [] (const juce::String& text) { return parseEnvelopeTime (text); };
}

std::optional<double> parseFrequency (const juce::String& text)
{
    const auto parsed = splitNumber (text);

    if (! parsed.has_value())
        return std::nullopt;

    if (parsed->unit.isEmpty() || parsed->unit == "hz")
        return parsed->number;

    if (parsed->unit == "khz" || parsed->unit == "k")
        return parsed->number * 1000.0;

    return std::nullopt;
}

std::optional<double> parseTone (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();

    if (t == "neutral")
        return 0.5;

    double direction = 1.0;
    auto amount = t;

    if (t.startsWith ("dark"))
    {
        direction = -1.0;
        amount = t.substring (4);
    }
    else if (t.startsWith ("bright"))
    {
        amount = t.substring (6);
    }

    const auto parsed = splitNumber (amount);

    if (! parsed.has_value() || parsed->unit.isNotEmpty())
        return std::nullopt;

    return 0.5 + direction * parsed->number / 200.0;
}

std::optional<double> parseEnvelopeTime (const juce::String& text)
{
    const auto parsed = splitNumber (text);

    if (! parsed.has_value())
        return std::nullopt;

    double seconds = 0.0;

    if (parsed->unit.isEmpty() || parsed->unit == "ms")
        seconds = parsed->number / 1000.0;
    else if (parsed->unit == "s")
        seconds = parsed->number;
    else
        return std::nullopt;

    // Inverse of t = v² · 2.5 + 0.001; times below the curve's floor read as 0.
    double v = std::sqrt (std::max (0.0, seconds - 0.001) / 2.5);

    // The text switches from milliseconds to seconds where the single-precision curve
    // reaches one second, so keep the answer on the side the typed text is on ("1000 ms"
    // is just under a second, "1.00 s" at or above it).
    const bool wantsSeconds = parsed->unit == "s" ? seconds >= 1.0 : seconds >= 1.0005;

    for (int step = 0; step < 64 && (envelopeSeconds (v) >= 1.0f) != wantsSeconds; ++step)
        v = std::nextafter ((float) v, wantsSeconds ? 2.0f : 0.0f);

    return v;
}

std::optional<int> parseNoteName (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();

    if (t.isEmpty())
        return std::nullopt;

    // A bare number is a MIDI note number.
    if (auto number = numberWithUnit (t, {}))
        return juce::roundToInt (*number);

    static const int letterClasses[] = { 9, 11, 0, 2, 4, 5, 7 };   // a b c d e f g
    const auto letter = t[0];

    if (letter < 'a' || letter > 'g')
        return std::nullopt;

    int pitchClass = letterClasses[letter - 'a'];
    int next = 1;

    if (t[next] == '#')
    {
        ++pitchClass;
        ++next;
    }
    else if (t[next] == 'b' && t.length() > next + 1)
    {
        --pitchClass;
        ++next;
    }

    const auto octave = splitNumber (t.substring (next));

    if (! octave.has_value() || octave->unit.isNotEmpty()
         || octave->number != std::floor (octave->number) || std::abs (octave->number) > 100.0)
        return std::nullopt;

    return ((int) octave->number + 1) * 12 + pitchClass;
}

void setKnobTexts (juce::Slider& slider, KnobTextFunction toText, KnobValueFunction fromText)
{
    slider.textFromValueFunction = std::move (toText);

    // The function lives inside the slider, so the reference cannot outlive it.
    slider.valueFromTextFunction = [&slider, read = std::move (fromText)] (const juce::String& text)
    {
        if (read != nullptr)
            if (auto value = read (text))
                return *value;

        return slider.getValue();
    };
}
