/*
 * Exercises how the plugin's state is saved to a block and restored from one, including blocks
 * that are damaged, old, oversized or refer to sample files that cannot be loaded. Most tests get
 * a block by saving a processor or by wrapping hand-written XML, restore it into a processor, and
 * then compare parameters, sample slots or the next save. Slot version counters tell a slot that
 * was cleared from one that was never touched, since both end up empty. The later tests also call
 * the XML reader and the sample path rule directly. FIFOs, symbolic links and device paths tie the
 * path tests to a POSIX system.
 */
#include "ExpectedParameters.h"
#include "ParameterHelpers.h"
#include "SampleFileHelpers.h"

#include "processor/CorvaneAudioProcessor.h"
#include "processor/StateBlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
juce::MemoryBlock saveState (CorvaneAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restoreState (CorvaneAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// A block around the given text, with the length field given or taken from the text.
juce::MemoryBlock blockFromText (const std::string& text, juce::int64 lengthField = -1)
{
    // MemoryOutputStream::writeInt writes little-endian, so the header bytes come out the same on
    // every machine. The result is 4 bytes of magic, 4 of length, the text and a closing zero,
    // nine bytes more than the text.
    juce::MemoryOutputStream out;
    out.writeInt ((int) stateBlockMagic);
    // Any negative lengthField selects the text's own size, so a block that carries a negative
    // length cannot be built here; it has to be patched in afterwards, as withLength does further
    // down.
    out.writeInt ((int) (lengthField >= 0 ? lengthField : (juce::int64) text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The trailing space stands where a line break might be expected: saved text is a single line, and
// BlockLayout checks that it begins with exactly this string.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// Takes a copy of the slot counters for before-and-after comparisons. Loading a sample moves a
// counter by one, and so does an empty path attribute on a slot that is already empty; a failed or
// absent path leaves it alone.
std::array<int, numSampleSlots> versions (const CorvaneAudioProcessor& processor)
{
    std::array<int, numSampleSlots> v {};
    for (size_t s = 0; s < v.size(); ++s)
        v[s] = processor.slotVersion[s].load();
    return v;
}

// Goes through a real save rather than asking the processor, so it sees what a host would store. A
// missing attribute also returns an empty string, and the hasAttribute check is what tells the two
// apart. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
juce::String savedAttribute (CorvaneAudioProcessor& processor, const char* name)
{
    const auto block = saveState (processor);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    EXPECT_NE (xml, nullptr);
    EXPECT_TRUE (xml != nullptr && xml->hasAttribute (name)) << name;
    return xml != nullptr ? xml->getStringAttribute (name) : juce::String();
}

// A quarter second of 440 Hz, 44.1 kHz mono 16-bit.
juce::File writeTestWav (const TempFolder& folder, const juce::String& name)
{
    auto file = folder.file (name);
    EXPECT_TRUE (writeWav (file, 44100.0, 1, 16, 11025, [] (int, int i)
                           { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 44100.0); }));
    return file;
}

// Lets JUCE do the escaping by writing a one-attribute element and cutting out what lies between
// v=" and the last quote. Quotes inside the value are written as entities, so the last literal
// quote is the closing one.
std::string xmlEscaped (const juce::String& text)
{
    juce::XmlElement e ("e");
    e.setAttribute ("v", text);
    const auto written = e.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    return written.fromFirstOccurrenceOf ("v=\"", false, false).upToLastOccurrenceOf ("\"", false, false).toStdString();
}

// The root holds one path attribute and no PARAM elements, so a restore addresses a single slot
// and the other slots show whether they were left alone.
juce::MemoryBlock blockWithPath (const char* attribute, const juce::String& path)
{
    return blockFromText (declaration + "<Parameters " + attribute + "=\"" + xmlEscaped (path) + "\"/>");
}

// Moves every parameter to a value of its own, away from its default where the range allows.
void setDistinctValues (CorvaneAudioProcessor& processor)
{
    const auto& params = processor.getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = params[i];
        // Normalised values from 0 to 1: index 0 gives 0.00, 1 gives 0.37, 2 gives 0.74 and 3
        // gives 111 % 101 = 10, so 0.10. As 37 and 101 share no factor, the first 101 indices all
        // differ; index 101 starts again at 0.
        auto value = (float) ((i * 37) % 101) / 100.0f;
        p->setValueNotifyingHost (value);
        // A bool goes to the opposite of its default, whatever the pattern gave. Another parameter
        // is moved only if it landed on its default, and then to the far end: a default of 1.0
        // becomes 0.0, a default of 0.3 becomes 1.0.
        if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr
            || std::abs (p->getValue() - p->getDefaultValue()) < 1.0e-6f)
            p->setValueNotifyingHost (p->getDefaultValue() > 0.5f ? 0.0f : 1.0f);
    }
}
} // namespace

// Pins the stored format byte by byte, because sessions that hosts have already saved depend on
// it. A failure here means that the format itself has changed.
TEST (State, BlockLayout)
{
    CorvaneAudioProcessor processor;
    const auto block = saveState (processor);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    const auto size = block.getSize();

    // Must stop the test on failure: size is unsigned, so size - 9 would wrap to a huge number for
    // a shorter block and the reads below would run past its end.
    ASSERT_GT (size, 9u);
    // The magic number 0x21324356 with its lowest byte first.
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length counts the text alone, without the 8 header bytes and the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (size - 9));
    EXPECT_EQ (bytes[size - 1], 0);

    const std::string text (reinterpret_cast<const char*> (bytes + 8), size - 9);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // starts-with check.
    EXPECT_EQ (text.rfind (declaration + "<Parameters ", 0), 0u) << text.substr (0, 80);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\0'), std::string::npos);

    auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");

    // All four path attributes, empty for empty slots, after the tree's own properties.
    const int numAttributes = xml->getNumAttributes();
    // Keeps the index numAttributes - 4 below from going negative.
    ASSERT_GE (numAttributes, 4);
    const char* paths[] = { "samplePath", "samplePath1", "samplePath2", "samplePath3" };
    for (int s = 0; s < 4; ++s)
    {
        EXPECT_EQ (xml->getAttributeName (numAttributes - 4 + s), paths[s]);
        EXPECT_TRUE (xml->getAttributeValue (numAttributes - 4 + s).isEmpty());
    }

    // One PARAM per parameter with its id and plain value.
    std::set<juce::String> ids;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("value"));
        ids.insert (child->getStringAttribute ("id"));
    }
    // The element count and the number of distinct ids must both be 123: a duplicated id would
    // shrink the set while the element count stayed the same.
    EXPECT_EQ (xml->getNumChildElements(), 123);
    EXPECT_EQ (ids.size(), 123u);
    for (const auto& p : expectedParameters)
        EXPECT_EQ (ids.count (p.id), 1u) << p.id;
}

// Compares three ways: each parameter against the source, a few against literal numbers, and the
// two saves as bytes. The literals catch a setter or getter that is wrong in the same way on both
// processors.
TEST (State, RoundTripRestoresEveryParameterIntoAFreshProcessor)
{
    CorvaneAudioProcessor source;
    setDistinctValues (source);

    // One of every kind, on values a careless conversion would lose.
    setPlain (source, "retuneSpeed", 123.0f);   // skewed float
    setPlain (source, "fxFilterCut", 1235.0f);  // logarithmic
    setPlain (source, "scale", 7.0f);           // choice
    setPlain (source, "fxDelaySync", 0.0f);     // bool
    setPlain (source, "octaveShift", -2.0f);    // int
    setPlain (source, "outputGain", -13.7f);    // interval 0.1

    CorvaneAudioProcessor target;
    restoreState (target, saveState (source));

    int awayFromDefault = 0;
    for (const auto& p : expectedParameters)
    {
        // Exact float equality is intended: the text in the XML has to carry enough digits to
        // bring back the same value.
        EXPECT_EQ (plainValue (target, p.id), plainValue (source, p.id)) << p.id;
        if (plainValue (target, p.id) != p.defaultValue)
            ++awayFromDefault;

    }
    // Requires all 123 values to differ from their defaults. Otherwise a parameter that was never
    // restored could still match the source by sitting at its default.
    EXPECT_EQ (awayFromDefault, 123);
    EXPECT_EQ (plainValue (target, "retuneSpeed"), 123.0f);
    EXPECT_EQ (plainValue (target, "fxFilterCut"), 1235.0f);
    EXPECT_EQ (plainValue (target, "scale"), 7.0f);
    EXPECT_EQ (plainValue (target, "fxDelaySync"), 0.0f);
    EXPECT_EQ (plainValue (target, "octaveShift"), -2.0f);
    // -13.7 has no exact binary form and snapping to the 0.1 interval may round differently from
    // the literal, so this allows a few units in the last place. The values above are whole
    // numbers and compare exactly.
    EXPECT_FLOAT_EQ (plainValue (target, "outputGain"), -13.7f);

    // The copy saves to the same bytes.
    EXPECT_EQ (saveState (target), saveState (source));
}

// A block that cannot be read must be ignored as a whole. Each case restores into a processor with
// moved parameters, so both a partial restore and a reset to defaults would show.
TEST (State, MalformedBlocksChangeNothing)
{
    CorvaneAudioProcessor reference;
    const auto valid = saveState (reference);
    const auto* validBytes = static_cast<const char*> (valid.getData());

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;
    // Covers each cut through the header; with n = 8 the header is complete but no text follows.
    for (size_t n = 0; n <= 8; ++n)
        cases.push_back ({ "first " + std::to_string (n) + " bytes", juce::MemoryBlock (validBytes, n) });

    juce::MemoryBlock wrongMagic (valid);
    static_cast<char*> (wrongMagic.getData())[0] = 'W';
    cases.push_back ({ "wrong magic", wrongMagic });

    // Overwrites bytes 4 to 7 of a valid block, so the length is the only thing wrong with it. The
    // swap keeps the field little-endian on a big-endian machine.
    auto withLength = [&] (int length)
    {
        juce::MemoryBlock b (valid);
        const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) length);
        std::memcpy (static_cast<char*> (b.getData()) + 4, &le, 4);
        return b;
    };
    cases.push_back ({ "length 0", withLength (0) });
    cases.push_back ({ "length -5", withLength (-5) });
    // The length field still states the full size here, but the XML stops halfway and its root is
    // never closed, so it cannot be parsed.
    cases.push_back ({ "truncated text", juce::MemoryBlock (validBytes, valid.getSize() / 2) });
    // The hand-written cases from here on mostly contain a well-formed key element, and several an
    // empty samplePath, so a reader that applied what it could before meeting the error would
    // change a parameter or a counter.
    cases.push_back ({ "unparseable", blockFromText ("<Parameters <PARAM id=\"key\" value=\"5\"/>") });
    cases.push_back ({ "unclosed root", blockFromText ("<Parameters samplePath=\"\"><PARAM id=\"key\" value=\"5\"/>") });
    cases.push_back ({ "mismatched close", blockFromText ("<Parameters samplePath=\"\"><PARAM id=\"key\" value=\"5\"></X></Parameters>") });
    cases.push_back ({ "not XML", blockFromText ("samplePath=\"\" key=5") });
    // The bytes 0xff and 0xfe never occur in UTF-8, so the text must be refused even though its
    // markup is well formed.
    cases.push_back ({ "invalid UTF-8", blockFromText ("<Parameters samplePath=\"\xff\xfe\"><PARAM id=\"key\" value=\"5\"/></Parameters>") });

    // The fixed seed gives the same noise on each run, so a failing case can be repeated by its
    // number.
    std::mt19937 rng (1234);
    for (int r = 0; r < 20; ++r)
    {
        std::string noise ((size_t) (rng() % 400), '\0');
        for (auto& c : noise)
            c = (char) (rng() & 0xff);
        // The same noise, 0 to 399 bytes long, is tried twice: behind a correct header, where it
        // reaches the XML reader, and raw, where it already has to fail at the header.
        cases.push_back ({ "random bytes " + std::to_string (r), blockFromText (noise) });
        juce::MemoryBlock raw (noise.data(), noise.size());
        cases.push_back ({ "random raw " + std::to_string (r), raw });
    }

    for (const auto& [name, block] : cases)
    {
        CorvaneAudioProcessor processor;
        setDistinctValues (processor);
        const auto before = saveState (processor);

        restoreState (processor, block);

        // Comparing whole saves covers parameters, paths and editor scale at once. The counters
        // are checked separately, because clearing an empty slot would not show in the saved
        // bytes.
        EXPECT_EQ (saveState (processor), before) << name;
        EXPECT_EQ (versions (processor), (std::array<int, 4> {})) << name;
    }

    // A null pointer with a size is ignored as well.
    CorvaneAudioProcessor processor;
    const auto before = saveState (processor);
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (saveState (processor), before);
}

// An overstated length alone does not spoil a block. The text is still complete and ends at its
// zero byte, unlike the truncated case in MalformedBlocksChangeNothing.
TEST (State, LengthBeyondTheDataUsesWhatIsThere)
{
    CorvaneAudioProcessor source;
    setPlain (source, "key", 9.0f);
    auto block = saveState (source);
    // The largest positive 32-bit int, which also goes wrong in a reader that adds the header size
    // to it before comparing with the block size.
    const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x7fffffff);
    std::memcpy (static_cast<char*> (block.getData()) + 4, &le, 4);

    CorvaneAudioProcessor target;
    restoreState (target, block);
    EXPECT_EQ (plainValue (target, "key"), 9.0f);
}

// Pins which older spellings and layouts still load. Parameters come from a root named Parameters
// in any letter case, or else from the first such child of another root. Sample paths are read
// from the root alone, and their attribute names must match exactly.
TEST (State, LegacyRootsAndLetterCase)
{
    struct Case
    {
        const char* name;
        std::string xml;
        float expectedKey; // -1: parameters left alone
        // Expected counter per slot, starting from 0 in a fresh processor. An empty path attribute
        // clears its slot and counts one step; an absent attribute counts none. So samplePath2=""
        // on the root gives { 0, 0, 1, 0 }.
        std::array<int, 4> versionSteps;
    };

    const Case cases[] = {
        { "lower-case wrapper", "<corvanestate samplePath2=\"\"><Parameters><PARAM id=\"key\" value=\"5\"/></Parameters></corvanestate>",
          5.0f, { 0, 0, 1, 0 } },
        { "upper-case wrapper and child", "<CORVANESTATE samplePath=\"\"><PARAMETERS><PARAM id=\"key\" value=\"9\"/></PARAMETERS></CORVANESTATE>",
          9.0f, { 1, 0, 0, 0 } },
        { "other wrapper, paths from the wrapper only", "<QuilletState samplePath3=\"\"><Parameters samplePath1=\"\"><PARAM id=\"key\" value=\"4\"/></Parameters></QuilletState>",
          4.0f, { 0, 0, 0, 1 } },
        { "wrapper without a child", "<QuilletState samplePath1=\"\"/>", -1.0f, { 0, 1, 0, 0 } },
        { "wrapper whose first match wins", "<CorvaneState><Other/><parameters><PARAM id=\"key\" value=\"2\"/></parameters><Parameters><PARAM id=\"key\" value=\"3\"/></Parameters></CorvaneState>",
          2.0f, { 0, 0, 0, 0 } },
        { "lower-case root", "<parameters samplePath=\"\"><PARAM id=\"key\" value=\"7\"/></parameters>", 7.0f, { 1, 0, 0, 0 } },
        { "foreign root keeps parameters, applies paths", "<Other samplePath3=\"\"><PARAM id=\"key\" value=\"4\"/></Other>", -1.0f, { 0, 0, 0, 1 } },
        { "attribute names compare exactly", "<Parameters SamplePath=\"\" SAMPLEPATH2=\"\"><PARAM id=\"key\" value=\"3\"/></Parameters>", 3.0f, { 0, 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        CorvaneAudioProcessor processor;
        // 11 is not used as a key in any case of the table, so finding it after the restore proves
        // that the parameters were left alone.
        setPlain (processor, "key", 11.0f);

        restoreState (processor, blockFromText (declaration + c.xml));

        EXPECT_EQ (plainValue (processor, "key"), c.expectedKey < 0 ? 11.0f : c.expectedKey) << c.name;
        EXPECT_EQ (versions (processor), c.versionSteps) << c.name;

        // Whatever case the block used, saves write our root.
        const auto saved = saveState (processor);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "Parameters") << c.name;
        // The blocks hold few or no PARAM elements, yet the next save has to list the full set
        // again.
        EXPECT_EQ (xml->getNumChildElements(), 123) << c.name;
    }
}

// Checks that the editor scale travels with the state while staying out of the parameter tree, and
// that the saved attributes keep a fixed order.
TEST (State, EditorScaleSurvivesAndPathsComeLast)
{
    CorvaneAudioProcessor source;
    source.setEditorScale ({ 1.25, 2 });

    CorvaneAudioProcessor target;
    restoreState (target, saveState (source));
    // 1.25 is exact in binary, so comparing doubles for equality is sound here.
    EXPECT_EQ (target.getEditorScale().scale, 1.25);
    EXPECT_EQ (target.getEditorScale().version, 2);

    // The scale is the processor's own, never a property of the parameter tree.
    EXPECT_FALSE (target.parameters.state.hasProperty ("uiScale"));
    EXPECT_FALSE (target.parameters.state.hasProperty ("uiScaleVersion"));

    const auto saved = saveState (target);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    // Two scale attributes plus four paths. Since the count is exact, any further property on the
    // tree would fail here.
    ASSERT_EQ (xml->getNumAttributes(), 6);
    const char* order[] = { "uiScale", "uiScaleVersion", "samplePath", "samplePath1", "samplePath2", "samplePath3" };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (xml->getAttributeName (i), order[i]);
    EXPECT_EQ (xml->getDoubleAttribute ("uiScale"), 1.25);
    EXPECT_EQ (xml->getIntAttribute ("uiScaleVersion"), 2);
}

// A block with parameters replaces the stored scale even when it has none: absent or non-finite
// scales become 0, and an absent version becomes 0. In a wrapped block the scale comes from the
// inner Parameters element, whereas sample paths come from the wrapper.
TEST (State, EditorScaleFromBlocks)
{
    struct Case
    {
        const char* name;
        std::string root;
        double scale;
        int version;
    };

    const Case cases[] = {
        { "both", "<Parameters uiScale=\"1.5\" uiScaleVersion=\"3\"/>", 1.5, 3 },
        { "scale only", "<Parameters uiScale=\"0.9\"/>", 0.9, 0 },
        { "none", "<Parameters/>", 0.0, 0 },
        { "not a number", "<Parameters uiScale=\"nan\" uiScaleVersion=\"3\"/>", 0.0, 3 },
        { "wrapper", "<CorvaneState samplePath=\"\"><Parameters uiScale=\"1.1\" uiScaleVersion=\"3\"/></CorvaneState>", 1.1, 3 },
    };

    for (const auto& c : cases)
    {
        CorvaneAudioProcessor processor;
        // Starts from a scale that no case expects, so a zero result shows that the restore reset
        // it and not that it was never set.
        processor.setEditorScale ({ 1.7, 3 });
        restoreState (processor, blockFromText (declaration + c.root));
        EXPECT_EQ (processor.getEditorScale().scale, c.scale) << c.name;
        EXPECT_EQ (processor.getEditorScale().version, c.version) << c.name;
        EXPECT_FALSE (processor.parameters.state.hasProperty ("uiScale")) << c.name;

        // A processor that never had a scale writes none.
        if (c.scale == 0.0 && c.version == 0)
        {
            const auto saved = saveState (processor);
            auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            ASSERT_NE (xml, nullptr);
            EXPECT_FALSE (xml->hasAttribute ("uiScale")) << c.name;
        }
    }

    // A block whose root holds no parameters leaves the scale alone.
    CorvaneAudioProcessor processor;
    processor.setEditorScale ({ 1.7, 3 });
    // The root is neither Parameters nor a wrapper around one, so its uiScale must not be read,
    // just as its parameters would not be.
    restoreState (processor, blockFromText ("<Other uiScale=\"1.1\"/>"));
    EXPECT_EQ (processor.getEditorScale().scale, 1.7);
}

TEST (State, EditorScaleWritesRaceNothingWithSaveAndRestore)
{
    // The editor stores its scale on the message thread while a host saves and restores on
    // its own; the sanitizer build turns any unguarded access here into a failure.
    CorvaneAudioProcessor processor;
    const auto block = saveState (processor);
    std::atomic<bool> stop { false };

    // Keeps storing scales from 0.75 to 1.74 until told to stop, so that the writes overlap with
    // the saves and restores in the loop below.
    auto writer = std::async (std::launch::async, [&]
    {
        for (int i = 0; ! stop.load(); ++i)
            processor.setEditorScale ({ 0.75 + (i % 100) * 0.01, 3 });
    });

    for (int i = 0; i < 200; ++i)
    {
        restoreState (processor, block);
        const auto saved = saveState (processor);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
    }

    stop = true;
    writer.get();
}

// 1e999 is an ordinary-looking number that overflows to infinity when read as a double, so
// checking for the words nan and inf would not be enough.
TEST (State, ValuesThatAreNotFiniteTakeTheDefault)
{
    for (const char* text : { "nan", "NaN", "inf", "-inf", "1e999" })
    {
        CorvaneAudioProcessor processor;
        // 200 differs from the expected 25, so the test can tell taking the default from leaving
        // the old value in place.
        setPlain (processor, "retuneSpeed", 200.0f);
        restoreState (processor, blockFromText ("<Parameters><PARAM id=\"retuneSpeed\" value=\"" + std::string (text)
                                                + "\"/><PARAM id=\"key\" value=\"3\"/></Parameters>"));
        EXPECT_EQ (plainValue (processor, "retuneSpeed"), 25.0f) << text;
        // One bad value must not cost the rest of the block: the element after it is still
        // applied.
        EXPECT_EQ (plainValue (processor, "key"), 3.0f) << text;
    }
}

// The reader accepts a narrow subset of XML and refuses a block outright when it steps outside it.
// Each case carries key = 5, so the parameter shows whether the block was applied.
TEST (State, HostileXmlIsRefusedWithoutHarm)
{
    // The depth argument leaves out the root, which itself counts as a level: maxStateXmlDepth - 1
    // nested elements plus the root reach the limit exactly, and one more exceeds it. The key
    // element follows the nesting, so it is read only if the nesting was accepted.
    auto nested = [] (int depth)
    {
        std::string s = "<Parameters>";
        for (int i = 0; i < depth; ++i)
            s += "<a>";
        for (int i = 0; i < depth; ++i)
            s += "</a>";
        return s + "<PARAM id=\"key\" value=\"5\"/></Parameters>";
    };

    struct Case
    {
        const char* name;
        std::string xml;
        bool accepted;
    };

    const Case cases[] = {
        // The XML parser recurses per level: this depth overflows a thread's stack.
        { "deep nesting", nested (200000), false },
        { "nesting at the limit", nested (maxStateXmlDepth - 1), true },
        { "nesting past the limit", nested (maxStateXmlDepth), false },
        { "self-referencing entity", "<!DOCTYPE Parameters [<!ENTITY a \"&a;&a;\">]><Parameters v=\"&a;\"><PARAM id=\"key\" value=\"5\"/></Parameters>", false },
        { "reference read up to a far ';'", "<Parameters>&<PARAM id=\"key\" value=\"5\"/>;</Parameters>", false },
        { "unknown reference", "<Parameters v=\"&foo;\"><PARAM id=\"key\" value=\"5\"/></Parameters>", false },
        { "text content", "<Parameters>text<PARAM id=\"key\" value=\"5\"/></Parameters>", false },
        { "repeated attribute", "<Parameters><PARAM id=\"key\" value=\"5\" value=\"2\"/></Parameters>", false },
        { "CDATA", "<Parameters><![CDATA[x]]><PARAM id=\"key\" value=\"5\"/></Parameters>", false },
        { "comments and references", "<!-- c --><Parameters v=\"&amp;&lt;&#233;&#x1F600;\"><!-- c --><PARAM id=\"key\" value=\"5\"/></Parameters>", true },
    };

    for (const auto& c : cases)
    {
        CorvaneAudioProcessor processor;
        restoreState (processor, blockFromText (declaration + c.xml));
        // A fresh processor has key at 0, so 0 means that the block was refused.
        EXPECT_EQ (plainValue (processor, "key"), c.accepted ? 5.0f : 0.0f) << c.name;
    }
}

// Tests both sides of the boundary: a block of exactly maxStateBlockBytes loads, and one a byte
// larger does not.
TEST (State, BlocksAboveTheSizeCapAreRefused)
{
    // A valid state padded with an attribute to exactly the cap, then one byte more.
    auto padded = [] (int totalBytes)
    {
        const std::string head = declaration + "<Parameters pad=\"";
        const std::string tail = "\"><PARAM id=\"key\" value=\"6\"/></Parameters>";
        // Solves for the filler from the total, with 9 bytes for header and closing zero. Head and
        // tail take 56 and 42 bytes, so a 1000-byte block would get 1000 - 9 - 56 - 42 = 893
        // filler characters.
        const auto padding = (size_t) totalBytes - 9 - head.size() - tail.size();
        return blockFromText (head + std::string (padding, 'x') + tail);
    };

    {
        CorvaneAudioProcessor processor;
        const auto block = padded (maxStateBlockBytes);
        // Confirms the padding arithmetic. Without it, a block a little under the cap would pass
        // and the boundary would go untested.
        ASSERT_EQ (block.getSize(), (size_t) maxStateBlockBytes);
        restoreState (processor, block);
        EXPECT_EQ (plainValue (processor, "key"), 6.0f);
    }
    {
        CorvaneAudioProcessor processor;
        restoreState (processor, padded (maxStateBlockBytes + 1));
        EXPECT_EQ (plainValue (processor, "key"), 0.0f);
    }
}

// Runs the reader on bare text, without header or processor, to pin exactly which subset of XML it
// accepts.
TEST (State, StateXmlReader)
{
    struct Case
    {
        const char* text;
        bool safe;
    };

    // Some rules that are easy to miss: processing instructions may stand before the root but not
    // inside or after it, while comments may also follow it. Text content is refused even as a
    // reference. An attribute name may recur in different elements but not within one. Character
    // references must name a real, non-zero code point outside the surrogate range.
    const Case cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <P a=\"1\" b='2'><C x=\"&quot;&apos;&gt;\"/></P>", true },
        { "<P/>", true },
        { "  <?pi x?>\n<!-- c --><P a = \"1\" ></P>", true },
        { "<P a=\"<raw>\"/>", false },
        { "<P a=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"/>", true },
        { "", false },
        { "<P>", false },
        { "<P></Q>", false },
        { "<P/><", false },
        { "< P/>", false },
        { "<P a/>", false },
        { "<P a=1/>", false },
        { "<P a=\"1\" b=\"2\" a=\"3\"/>", false },
        { "<P a=\"1\"><C a=\"2\"/><C a=\"3\"/></P>", true },
        { "<P a=\"1/>", false },
        { "<P <!-- c --> a=\"1\"/>", false },
        { "<!DOCTYPE P><P/>", false },
        { "<P><?pi?></P>", false },
        { "<P>&amp;</P>", false },
        { "<P a=\"&#0;\"/>", false },
        { "<P a=\"&#xD800;\"/>", false },
        { "<P a=\"&#x110000;\"/>", false },
        { "<P a=\"&#12345678;\"/>", false },
        { "<P a=\"&#;\"/>", false },
        { "<P a=\"&AMP;\"/>", false },
        { "<P a=\"\xc0\xaf\"/>", false },         // overlong
        { "<P a=\"\xed\xa0\x80\"/>", false },     // surrogate
        { "<P a=\"\xf4\x90\x80\x80\"/>", false }, // above U+10FFFF
        { "<P a=\"\xe2\x82\"/>", false },         // cut short
        { "<P\xc3\xa9/>", true },                 // non-ASCII name
        { "<!-- unterminated <P/>", false },
        { "<P/>\n<!-- after -->\n", true },
        { "<P/><?pi after?>", false },
        { "<P a=\"&#10;&#9;\"/>", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isSafeStateXml (c.text, std::strlen (c.text)), c.safe) << c.text;

    // Siblings are linked in one pass: a block of many elements reads in linear time.
    std::string many = "<P>";
    for (int i = 0; i < 200000; ++i)
        many += "<C/>";
    many += "</P>";
    // Also shows that the depth limit concerns nesting and not the number of elements: 200000
    // siblings are accepted.
    const auto tree = parseStateXml (many.data(), many.size());
    ASSERT_NE (tree, nullptr);
    EXPECT_EQ (tree->getNumChildElements(), 200000);

    // A zero byte inside the text is refused here; readStateBlock ends the text there.
    const char withZero[] = "<P/>\0<Q/>";
    // sizeof also counts the terminator of the literal, so subtracting one passes the 9 bytes of
    // text, including the zero in the middle.
    EXPECT_FALSE (isSafeStateXml (withZero, sizeof (withZero) - 1));
}

// A full restore has to make the target's slots equal to the source's: slot 2 is loaded from its
// saved path, and the slots with empty paths are cleared.
TEST (State, RoundTripReloadsSamplesAndClearsEmptySlots)
{
    // Characters that need escaping and a non-ASCII name, to prove the path survives as text.
    TempFolder folder;
    const auto sub = folder.path().getChildFile (juce::String::fromUTF8 ("Takes & \"best\" <\xc3\xbc>"));
    ASSERT_TRUE (sub.createDirectory());
    auto wav = sub.getChildFile ("voice.wav");
    // A step of 0.0627 radians per frame is roughly 440 Hz at 44.1 kHz. The 11025 frames come back
    // as the slot length checked below.
    ASSERT_TRUE (writeWav (wav, 44100.0, 1, 16, 11025, [] (int, int i) { return 0.5f * (float) std::sin (0.0627 * i); }));

    CorvaneAudioProcessor source;
    setDistinctValues (source);
    juce::String error;
    ASSERT_TRUE (source.loadSampleIntoSlot (2, wav, error)) << error;
    EXPECT_EQ (savedAttribute (source, "samplePath2"), wav.getFullPathName());
    EXPECT_EQ (savedAttribute (source, "samplePath"), "");

    // The target holds other samples in slots 0 and 3 that the restore must clear.
    CorvaneAudioProcessor target;
    const auto other = writeTestWav (folder, "other.wav");
    ASSERT_TRUE (target.loadSampleIntoSlot (0, other, error));
    ASSERT_TRUE (target.loadSampleIntoSlot (3, other, error));
    // Read after the two loads above, so that only the steps made by the restore are counted.
    const auto before = versions (target);

    restoreState (target, saveState (source));

    for (const auto& p : expectedParameters)
        EXPECT_EQ (plainValue (target, p.id), plainValue (source, p.id)) << p.id;

    EXPECT_TRUE (target.getSampleBank().slots[2].hasSample.load());
    EXPECT_EQ (target.getSampleBank().filePath (2), wav.getFullPathName());
    EXPECT_EQ (target.getSampleBank().slots[2].length, 11025);
    for (int s : { 0, 1, 3 })
    {
        EXPECT_FALSE (target.getSampleBank().slots[(size_t) s].hasSample.load()) << s;
        EXPECT_TRUE (target.getSampleBank().filePath (s).isEmpty()) << s;
    }
    const auto after = versions (target);
    // Exactly one step per slot: slot 2 for the load, slots 0 and 3 for being cleared, and slot 1
    // for its empty path although it held nothing.
    for (size_t s = 0; s < 4; ++s)
        EXPECT_EQ (after[s], before[s] + 1) << s;

    EXPECT_EQ (saveState (target), saveState (source));
}

TEST (State, BadPathsLeaveTheSlotAloneAndKeepTheReferenceTheUserHears)
{
    TempFolder folder;
    const auto wav = writeTestWav (folder, "kept.wav");
    const auto fifo = folder.file ("pipe.wav");
    // Opening a FIFO for reading blocks until a writer appears, so a restore that simply opened
    // the path would hang its caller.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto text = folder.file ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    // A check that looked only at the link itself, without following it, would let this one
    // through to the blocking open.
    const auto linkToFifo = folder.file ("link.wav");
    ASSERT_TRUE (fifo.createSymbolicLink (linkToFifo, true));

    struct Case
    {
        const char* name;
        juce::String path;
        const char* error;
    };

    // Paths that do not lead to a regular file all report "File not found". Only the last case
    // gets as far as being opened as audio, which is why its error differs; its .wav extension
    // does not help it.
    const Case cases[] = {
        { "missing file", folder.file ("deleted.wav").getFullPathName(), "File not found" },
        { "directory", folder.path().getFullPathName(), "File not found" },
        { "relative path", "samples/kept.wav", "File not found" },
        { "home-relative path", "~/kept.wav", "File not found" },
        { "Windows path", "C:\\Samples\\kept.wav", "File not found" },
        { "FIFO", fifo.getFullPathName(), "File not found" },
        { "link to a FIFO", linkToFifo.getFullPathName(), "File not found" },
        { "not audio", text.getFullPathName(), "Unsupported format" },
    };

    // A slot that still plays a sample saves that sample's path; only an empty slot keeps
    // the failed reference for the next save, with the reason for the editor.
    for (const auto& c : cases)
    {
        for (const bool loaded : { true, false })
        {
            SCOPED_TRACE (juce::String (c.name) + (loaded ? ", slot loaded" : ", slot empty"));
            CorvaneAudioProcessor processor;
            juce::String error;
            if (loaded)
            {
                ASSERT_TRUE (processor.loadSampleIntoSlot (2, wav, error));
            }
            // Read after the optional load, so the comparison below isolates the failed restore,
            // which must not move a counter.
            const auto before = versions (processor);

            // A restore that blocked on the FIFO would never finish: wait a bounded time, and
            // on a hang open the FIFO's other end so that the reader returns.
            auto restored = std::async (std::launch::async, [&] { restoreState (processor, blockWithPath ("samplePath2", c.path)); });
            if (restored.wait_for (std::chrono::seconds (5)) != std::future_status::ready)
            {
                ADD_FAILURE() << "restore blocked";
                // With O_NONBLOCK, opening for writing fails at once if nobody is reading, so this
                // cannot hang as well. If it succeeds, closing the descriptor gives the stuck
                // reader an end of file.
                const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close (fd);
            }
            restored.wait();

            EXPECT_EQ (processor.getSampleBank().slots[2].hasSample.load(), loaded);
            EXPECT_EQ (processor.getSampleBank().filePath (2), loaded ? wav.getFullPathName() : juce::String());
            EXPECT_EQ (versions (processor), before);

            EXPECT_EQ (processor.unresolvedSample (2).path, loaded ? juce::String() : c.path);
            EXPECT_EQ (processor.unresolvedSample (2).error, loaded ? juce::String() : juce::String (c.error));
            EXPECT_EQ (savedAttribute (processor, "samplePath2"), loaded ? wav.getFullPathName() : c.path);
            EXPECT_EQ (savedAttribute (processor, "samplePath1"), "");

            // Saved and reopened, the project still refers to the same sample.
            CorvaneAudioProcessor reopened;
            // In the empty case the path fails to load a second time here and must still be in the
            // next save, so opening and saving a project repeatedly does not lose the reference.
            restoreState (reopened, saveState (processor));
            EXPECT_EQ (savedAttribute (reopened, "samplePath2"), loaded ? wav.getFullPathName() : c.path);
            EXPECT_EQ (reopened.getSampleBank().slots[2].hasSample.load(), loaded);
        }
    }
}

// The remembered path belongs to a slot only as long as nothing replaces it. A stale record would
// otherwise overwrite the user's later choice at the next save.
TEST (State, UnresolvedPathIsForgottenOnceTheSlotChanges)
{
    TempFolder folder;
    const auto wav = writeTestWav (folder, "new.wav");
    const auto missing = folder.file ("gone.wav").getFullPathName();

    // Cleared through the slot API.
    {
        CorvaneAudioProcessor processor;
        restoreState (processor, blockWithPath ("samplePath2", missing));
        EXPECT_EQ (savedAttribute (processor, "samplePath2"), missing);
        processor.clearSlot (2);
        EXPECT_EQ (savedAttribute (processor, "samplePath2"), "");
        EXPECT_TRUE (processor.unresolvedSample (2).path.isEmpty());
    }
    // Loaded through the slot API; a failed load changes nothing.
    {
        CorvaneAudioProcessor processor;
        restoreState (processor, blockWithPath ("samplePath2", missing));
        juce::String error;
        // The failed load names a different missing file, so the check that follows also shows
        // that it did not replace the recorded path.
        EXPECT_FALSE (processor.loadSampleIntoSlot (2, folder.file ("nope.wav"), error));
        EXPECT_EQ (savedAttribute (processor, "samplePath2"), missing);
        EXPECT_TRUE (processor.loadSampleIntoSlot (2, wav, error));
        EXPECT_EQ (savedAttribute (processor, "samplePath2"), wav.getFullPathName());
    }
    // A later state that loads or clears the slot; one that leaves it out keeps the record.
    {
        CorvaneAudioProcessor processor;
        restoreState (processor, blockWithPath ("samplePath2", missing));
        // Mentions slot 1 alone. An absent attribute means no change, while an empty one, used for
        // slot 2 further down, means clear.
        restoreState (processor, blockWithPath ("samplePath1", ""));
        EXPECT_EQ (savedAttribute (processor, "samplePath2"), missing);
        restoreState (processor, blockWithPath ("samplePath2", wav.getFullPathName()));
        EXPECT_EQ (savedAttribute (processor, "samplePath2"), wav.getFullPathName());
        EXPECT_TRUE (processor.unresolvedSample (2).path.isEmpty());
        restoreState (processor, blockWithPath ("samplePath2", missing));
        restoreState (processor, blockWithPath ("samplePath2", ""));
        EXPECT_EQ (savedAttribute (processor, "samplePath2"), "");
    }
    // Out-of-range slots have no record.
    CorvaneAudioProcessor processor;
    // Slots run from 0 to 3, so 4 is the first index past the end.
    EXPECT_TRUE (processor.unresolvedSample (4).path.isEmpty());
    EXPECT_TRUE (processor.unresolvedSample (-1).path.isEmpty());
}

// A loadable path is absolute and leads to an existing regular file. Links are followed and judged
// by their target, and dot-dot parts are allowed.
TEST (State, LoadablePathRule)
{
    TempFolder folder;
    const auto wav = writeTestWav (folder, "ok.wav");
    const auto link = folder.file ("link.wav");
    ASSERT_TRUE (wav.createSymbolicLink (link, true));
    const auto fifo = folder.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        juce::String path;
        bool loadable;
    };

    // The refusals cover different reasons: empty, relative, home-relative and Windows paths are
    // not absolute here; directories, FIFOs and devices exist but are not regular files; a
    // trailing slash asks for a directory, so it is refused even behind a valid file.
    const Case cases[] = {
        { wav.getFullPathName(), true },
        { link.getFullPathName(), true },
        { folder.path().getFullPathName() + "/../" + folder.path().getFileName() + "/ok.wav", true },
        { "", false },
        { "ok.wav", false },
        { "./ok.wav", false },
        { "~/ok.wav", false },
        { "C:\\ok.wav", false },
        { "\\\\server\\share\\ok.wav", false },
        { folder.path().getFullPathName(), false },
        { fifo.getFullPathName(), false },
        { "/dev/null", false },
        { "/dev/zero", false },
        { folder.file ("missing.wav").getFullPathName(), false },
        { wav.getFullPathName() + "/", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isLoadableSamplePath (c.path), c.loadable) << c.path;
}
