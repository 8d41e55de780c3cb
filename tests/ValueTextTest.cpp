/*
 * Checks the functions that turn knob values into display text and typed text back into values.
 * One shared table drives two tests: the first compares each shown text with a literal, the second
 * feeds that text to the matching reader and expects the same text again. Separate tables cover
 * typed input that differs from the shown form and input that must be refused. The last tests
 * check the same functions attached to a slider, and the font that the texts are drawn in.
 */
#include "editor/ValueTexts.h"
#include "editor/Platform.h"
#include "editor/CorvaneLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    struct TextCase
    {
        const char* what;
        KnobTextFunction text;
        KnobValueFunction value;   // null where the shown text is not expected to read back
        double input;
        const char* expected;
    };

    // Builds each formatter and reader once and combines them into rows. A reader must be made
    // with the same range or unit as its formatter, otherwise the round trip compares different
    // scales.
    std::vector<TextCase> textCases()
    {
        const auto percent = percentText();
        // Shows the position within the range, not the value itself: 0.4 gives (0.4 - 0.1) / 1.1 =
        // 27.3, shown as "27%".
        const auto resonance = percentOfRangeText (0.1, 1.2);
        const auto msOff = millisecondsText (true);
        const auto ms = millisecondsText (false);
        // With 0 decimals and no plus sign, -56 is shown whole, yet -55.5 still keeps its half.
        const auto gate = decibelText (0, false);
        // One fixed decimal and a plus sign on gains. The -0.04 row shows "-0.0 dB", so its reader
        // must keep the sign of zero for the round trip to hold.
        const auto gain = decibelText (1, true);
        const auto octave = signedUnitText (" oct");
        const auto cents = signedUnitText (" ct");
        // The unit is chosen from the unrounded value: 999.6 is still below 1000, so it shows as
        // "1000 Hz", while 1000 itself shows as "1.00 kHz". That is why the 999.6 row cannot read
        // back to its own text and has no reader.
        const auto freq = frequencyText();
        // The distance from the centre 0.5 is scaled by 200, so 0.6 gives "Bright 20" and both
        // ends give 100.
        const auto tone = toneText();
        // The time in seconds is 0.001 + 2.5·v². At v = 0.08 that is 0.001 + 0.016, or 17 ms. At
        // 0.632 it is 0.99956 s, still under a second, so it shows as "1000 ms", while 0.6322
        // passes one second and shows as "1.00 s". Both texts name the same time, yet the round
        // trip needs each to come back unchanged, so the reader's result must fall on the matching
        // side of that switch.
        const auto env = envelopeTimeText();
        // Halves round to the even note: 61.5 goes up to 62, D4, and 60.5 goes down to 60, C4.
        const auto note = noteNameText();

        const auto percentIn = percentFromText();
        const auto resonanceIn = percentOfRangeFromText (0.1, 1.2);
        const auto msIn = millisecondsFromText();
        const auto dbIn = decibelFromText();
        const auto octaveIn = signedUnitFromText (" oct");
        const auto centsIn = signedUnitFromText (" ct");
        const auto freqIn = frequencyFromText();
        const auto toneIn = toneFromText();
        const auto envIn = envelopeTimeFromText();
        const auto noteIn = noteNameFromText();

        return {
            { "percent 0", percent, percentIn, 0.0, "0%" },
            { "percent 1", percent, percentIn, 1.0, "100%" },
            { "percent half to even", percent, percentIn, 0.125, "12%" },
            { "percent tiny", percent, percentIn, 0.005, "0%" },
            { "range start", resonance, resonanceIn, 0.1, "0%" },
            { "range 0.4", resonance, resonanceIn, 0.4, "27%" },
            { "range end", resonance, resonanceIn, 1.2, "100%" },
            { "ms off", msOff, msIn, 0.0, "Off" },
            { "ms off 1", msOff, msIn, 1.0, "1 ms" },
            { "ms off 15", msOff, msIn, 15.0, "15 ms" },
            { "ms 0", ms, msIn, 0.0, "0 ms" },
            { "gate -56", gate, dbIn, -56.0, "-56 dB" },
            { "gate -55.5", gate, dbIn, -55.5, "-55.5 dB" },
            { "gain 0", gain, dbIn, 0.0, "0.0 dB" },
            // 0.05 is not above 0.05, so no plus; reading "0.1 dB" back gives +0.1, which is
            // what a parameter on a 0.1 grid can hold.
            { "gain 0.05", gain, nullptr, 0.05, "0.1 dB" },
            { "gain 0.1", gain, dbIn, 0.1, "+0.1 dB" },
            { "gain 12", gain, dbIn, 12.0, "+12.0 dB" },
            { "gain -24", gain, dbIn, -24.0, "-24.0 dB" },
            { "gain -0.04", gain, dbIn, -0.04, "-0.0 dB" },
            { "octave -3", octave, octaveIn, -3.0, "-3 oct" },
            { "octave 0", octave, octaveIn, 0.0, "0 oct" },
            { "octave 2", octave, octaveIn, 2.0, "+2 oct" },
            { "cents 100", cents, centsIn, 100.0, "+100 ct" },
            { "cents -0.4", cents, centsIn, -0.4, "0 ct" },
            // Cutoffs are whole hertz, so the two fractional inputs never reach a knob.
            { "freq 999.6", freq, nullptr, 999.6, "1000 Hz" },
            { "freq 1000", freq, freqIn, 1000.0, "1.00 kHz" },
            { "freq 9999.9", freq, nullptr, 9999.9, "10.00 kHz" },
            { "freq 20000", freq, freqIn, 20000.0, "20.0 kHz" },
            { "freq 20", freq, freqIn, 20.0, "20 Hz" },
            { "freq 8000", freq, freqIn, 8000.0, "8.00 kHz" },
            { "freq not a number", freq, nullptr, std::nan (""), "0 Hz" },
            { "tone neutral", tone, toneIn, 0.5, "Neutral" },
            { "tone 0.6", tone, toneIn, 0.6, "Bright 20" },
            { "tone 0", tone, toneIn, 0.0, "Dark 100" },
            { "tone 1", tone, toneIn, 1.0, "Bright 100" },
            { "env 0", env, envIn, 0.0, "1 ms" },
            { "env 0.08", env, envIn, 0.08, "17 ms" },
            { "env 0.25", env, envIn, 0.25, "157 ms" },
            { "env just under a second", env, envIn, 0.632, "1000 ms" },
            { "env one second", env, envIn, 0.6322, "1.00 s" },
            { "env 1", env, envIn, 1.0, "2.50 s" },
            { "note 61.5", note, noteIn, 61.5, "D4" },
            { "note 60.5", note, noteIn, 60.5, "C4" },
            { "note 24", note, noteIn, 24.0, "C1" },
            { "note 96", note, noteIn, 96.0, "C7" },
        };
    }
}

TEST (ValueText, FactoriesAtTheirEdges)
{
    for (const auto& c : textCases())
        EXPECT_EQ (c.text (c.input), juce::String (c.expected)) << c.what;
}

TEST (ValueText, EveryShownTextReadsBackToItself)
{
    for (const auto& c : textCases())
    {
        // Rows without a reader are checked only by the test above.
        if (c.value == nullptr)
            continue;

        const auto shown = c.text (c.input);
        const auto read = c.value (shown);
        // Must be an ASSERT, because the next line dereferences the optional. A failure here ends
        // the test and leaves the later rows unchecked.
        ASSERT_TRUE (read.has_value()) << c.what << ": " << shown;
        // Compares texts and not values, since display rounding loses digits: 0.4 shows as "27%",
        // which reads as 0.1 + 0.27 · 1.1 = 0.397 and shows as "27%" again.
        EXPECT_EQ (c.text (*read), shown) << c.what;
    }
}

TEST (ValueText, NoteNames)
{
    struct Case { int note; const char* name; };
    const Case cases[] = { { 60, "C4" }, { 24, "C1" }, { 96, "C7" }, { 0, "C-1" }, { -1, "B-1" },
                           { 61, "C#4" }, { 127, "G9" }, { -13, "B-2" } };

    for (const auto& c : cases)
        EXPECT_EQ (formatNoteName (c.note), juce::String (c.name)) << c.note;

    // Negative notes wrap into the octave, so -1 is pitch class 11. A plain % would give a
    // negative index.
    EXPECT_EQ (pitchClassName (-1), "B");
    EXPECT_EQ (pitchClassName (-12), "C");
    EXPECT_EQ (noteNames.size(), 12);
    EXPECT_EQ (noteNames[1], "C#");
}

TEST (ValueText, TypedTextsAreReadInTheirShownUnits)
{
    struct Case { const char* what; KnobValueFunction read; const char* text; double expected; };
    // Readers accept more than the formatters produce: missing units, stray spaces, any letter
    // case in the rows here, and a decimal comma. In "bb2" the first b is the note and the second
    // a flat, so it gives 36 + 11 - 1 = 46. In "B-1" the minus belongs to the octave, giving 11.
    const Case cases[] = {
        { "percent", percentFromText(), "50%", 0.5 },
        { "percent bare", percentFromText(), " 75 ", 0.75 },
        { "range", percentOfRangeFromText (0.1, 1.2), "50%", 0.65 },
        { "ms", millisecondsFromText(), "157 ms", 157.0 },
        { "ms off", millisecondsFromText(), "off", 0.0 },
        { "seconds", millisecondsFromText(), "1.5 s", 1500.0 },
        { "db", decibelFromText(), "-6 dB", -6.0 },
        { "db plus", decibelFromText(), "+3.5dB", 3.5 },
        { "db comma", decibelFromText(), "-1,5 dB", -1.5 },
        { "khz", frequencyFromText(), "8.00 kHz", 8000.0 },
        { "k", frequencyFromText(), "2.5k", 2500.0 },
        { "hz", frequencyFromText(), "440 Hz", 440.0 },
        { "note", noteNameFromText(), "D4", 62.0 },
        { "sharp", noteNameFromText(), "c#3", 49.0 },
        { "flat", noteNameFromText(), "Db4", 61.0 },
        { "b flat", noteNameFromText(), "bb2", 46.0 },
        { "low b", noteNameFromText(), "B-1", 11.0 },
        { "note number", noteNameFromText(), "72", 72.0 },
        { "bright", toneFromText(), "Bright 30", 0.65 },
        { "dark", toneFromText(), "dark 40", 0.3 },
        { "neutral", toneFromText(), "Neutral", 0.5 },
        { "octave", signedUnitFromText (" oct"), "+2 oct", 2.0 },
        { "cents", signedUnitFromText (" ct"), "-35", -35.0 },
    };

    for (const auto& c : cases)
    {
        const auto read = c.read (c.text);
        ASSERT_TRUE (read.has_value()) << c.what;
        EXPECT_NEAR (*read, c.expected, 1e-9) << c.what;
    }

    // The envelope law's inverse: 157 ms lies at v = sqrt (0.156 / 2.5).
    EXPECT_NEAR (*envelopeTimeFromText() ("157 ms"), std::sqrt (0.156 / 2.5), 1e-6);
    // The text comes from 2.501 s rounded to two decimals, so it reads back slightly below the
    // knob's end at 1.
    EXPECT_NEAR (*envelopeTimeFromText() ("2.50 s"), std::sqrt (2.499 / 2.5), 1e-6);
    // 0 ms lies under the law's 1 ms floor, where the square root would have a negative argument,
    // so the result is held at 0.
    EXPECT_EQ (*envelopeTimeFromText() ("0 ms"), 0.0);
}

TEST (ValueText, UnreadableTextsGiveNothing)
{
    struct Case { const char* what; KnobValueFunction read; const char* text; };
    // A number with another knob's unit is refused and not reinterpreted. "nan" and "inf" are
    // listed because common number parsers accept them. "Dark" needs an amount, unlike "Neutral".
    const Case cases[] = {
        { "percent word", percentFromText(), "abc" },
        { "percent wrong unit", percentFromText(), "50 ms" },
        { "empty", decibelFromText(), "" },
        { "nan", decibelFromText(), "nan" },
        { "inf", frequencyFromText(), "inf" },
        { "note letter", noteNameFromText(), "H4" },
        { "note no octave", noteNameFromText(), "C" },
        { "note fraction", noteNameFromText(), "C4.5" },
        { "tone word", toneFromText(), "Dark" },
        { "envelope unit", envelopeTimeFromText(), "5 Hz" },
        { "octave unit", signedUnitFromText (" oct"), "2 ct" },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (c.read (c.text).has_value()) << c.what;
}

TEST (ValueText, SliderReadsItsOwnTextsAndKeepsItsValueOnGarbage)
{
    juce::Slider slider;
    slider.setRange (20.0, 20000.0, 1.0);
    // A start value that is neither 0 nor an end of the range makes the last check telling: 1234
    // can only come from the slider's current value.
    slider.setValue (1234.0, juce::dontSendNotification);
    setKnobTexts (slider, frequencyText(), frequencyFromText());

    EXPECT_EQ (slider.getTextFromValue (8000.0), "8.00 kHz");
    EXPECT_DOUBLE_EQ (slider.getValueFromText ("8.00 kHz"), 8000.0);
    EXPECT_DOUBLE_EQ (slider.getValueFromText ("what"), 1234.0);
}

TEST (ValueText, UiFontIsTheEmbeddedFace)
{
    const auto bold = uiFont (12.0f, juce::Font::bold);
    const auto plain = uiFont (12.0f, juce::Font::plain);

    EXPECT_TRUE (bold.isBold());
    EXPECT_FALSE (plain.isBold());
    EXPECT_FLOAT_EQ (bold.getHeight(), 12.0f);
#if ! JUCE_WINDOWS
    // Compares typeface pointers, so it needs Platform::uiTypeface to hand out the same object for
    // a weight on each call.
    EXPECT_EQ (bold.getTypefacePtr(), Platform::uiTypeface (true));
    EXPECT_EQ (plain.getTypefacePtr(), Platform::uiTypeface (false));
    EXPECT_EQ (bold.getTypefaceName(), "Open Sans");
#endif

    // Real glyphs, and the bold face is really bolder (wider) than the regular one.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (bold, "SAMPLE TRIGGER", 0.0f, 0.0f);
    // Six letters, a space and seven letters: the space counts as a glyph.
    ASSERT_EQ (glyphs.getNumGlyphs(), 14);
    // The -1 takes in all glyphs from the first. A font with empty outlines or no advance widths
    // would fail the minimum.
    EXPECT_GT (glyphs.getBoundingBox (0, -1, true).getWidth(), 50.0f);
    EXPECT_GT (bold.getStringWidthFloat ("SAMPLE TRIGGER"), plain.getStringWidthFloat ("SAMPLE TRIGGER") * 1.04f);

    // Kerning and height survive the usual derivations without losing the face.
    const auto caption = uiFont (9.5f, juce::Font::bold).withExtraKerningFactor (0.1f);
    EXPECT_TRUE (caption.isBold());
    EXPECT_FLOAT_EQ (caption.getExtraKerningFactor(), 0.1f);
    EXPECT_EQ (caption.getTypefacePtr(), bold.getTypefacePtr());
}

// Covers fonts built from a name and style alone, which get their typeface through the
// look-and-feel and not through uiFont. On Windows the body is empty and the test passes without
// checking anything.
TEST (ValueText, FontsAskedForByNameGetTheEmbeddedFace)
{
#if ! JUCE_WINDOWS
    CorvaneLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font (uiTypefaceName, 12.0f, juce::Font::bold)),
               Platform::uiTypeface (true));
    EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font (uiTypefaceName, 12.0f, juce::Font::plain)),
               Platform::uiTypeface (false));
#endif
}
