// Loads the built VST3 bundle through JUCE's own VST3 hosting, the way a DAW does, and checks
// what the host sees: identity, buses, MIDI, tail, parameters and state.

#include "../ExpectedParameters.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

// The SDK's own headers, for reading the program list as a VST3 host does.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wextra-semi")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cmath>
#include <memory>
#include <vector>

namespace
{
juce::File bundle()
{
   #if JUCE_WINDOWS
    // Under Wine the build machine's files are seen through the drive mapped to its root.
    const juce::String path (CORVANE_VST3_BUNDLE_PATH);
    if (path.startsWithChar ('/'))
        return juce::File ("Z:" + path.replaceCharacter ('/', '\\'));
   #endif
    return juce::File (CORVANE_VST3_BUNDLE_PATH);
}

// JUCE's VST3 host keeps the plug-in's component state base64-encoded under "IComponent" in
// a "VST3PluginState" block; the component state is the plug-in's own block followed by the
// wrapper's private data.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;
    if (xml != nullptr)
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    EXPECT_NE (xml, nullptr);
    if (xml == nullptr)
        return {};
    auto* child = xml->getChildByName ("IComponent");
    EXPECT_NE (child, nullptr);
    child->deleteAllTextElements();
    child->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

// The plug-in's XML inside a component state.
std::unique_ptr<juce::XmlElement> pluginXml (const juce::MemoryBlock& component)
{
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

// Replaces the plug-in's block at the start of a component state, keeping what follows it.
juce::MemoryBlock withPluginXml (const juce::MemoryBlock& component, const juce::XmlElement& xml)
{
    const auto textLength = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4);
    const auto blockSize = 8 + textLength + 1;
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (xml, result);
    result.append (static_cast<const char*> (component.getData()) + blockSize, component.getSize() - blockSize);
    return result;
}

// A 16-bit mono PCM WAV of a 440 Hz sine, written by hand (this program has no audio formats).
bool writeSineWav (const juce::File& file, int sampleRate, int numFrames)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = (juce::uint32) numFrames * 2;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (sampleRate);
    out.writeInt (sampleRate * 2);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    for (int i = 0; i < numFrames; ++i)
        out.writeShort ((short) std::lround (16000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / sampleRate)));
    return file.replaceWithData (out.getData(), out.getDataSize());
}

// Output of an instance fed one second of a sung-like 220 Hz tone, after a warm-up.
std::vector<float> render (juce::AudioPluginInstance& instance)
{
    constexpr int blockSize = 512;
    instance.prepareToPlay (48000.0, blockSize);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < 48000 / blockSize; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto v = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (b * blockSize + i) / 48000.0);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        midi.clear();
        instance.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    instance.releaseResources();
    return out;
}

class HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // On Windows the host is given the module inside the bundle, elsewhere the bundle.
        ASSERT_TRUE (bundle().exists()) << bundle().getFullPathName();
        format.findAllTypesForFile (types, bundle().getFullPathName());
        ASSERT_EQ (types.size(), 1);
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
};
} // namespace

TEST_F (HostTest, DescriptionAsADawSeesIt)
{
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Corvane");
    EXPECT_EQ (d.manufacturerName, "Bellmoor");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.category, "Fx|Pitch Shift");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST_F (HostTest, InstanceBusesMidiTailAndParameters)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), "Corvane");
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (instance->producesMidi());
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 12.0);

    // The module publishes one program list with one program; a nameless program fails
    // conformance checks. Read it the way a VST3 host does, through the unit interface.
    struct ProgramListReader : juce::ExtensionsVisitor
    {
        int lists = -1, programs = -1;
        juce::String name;

        void visitVST3Client (const VST3Client& client) override
        {
            auto* component = client.getIComponentPtr();
            Steinberg::Vst::IUnitInfo* units = nullptr;
            if (component == nullptr
                || component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units) != Steinberg::kResultOk
                || units == nullptr)
                return;

            lists = units->getProgramListCount();
            Steinberg::Vst::ProgramListInfo info {};
            if (lists > 0 && units->getProgramListInfo (0, info) == Steinberg::kResultOk)
            {
                programs = info.programCount;
                Steinberg::Vst::String128 text {};
                if (units->getProgramName (info.id, 0, text) == Steinberg::kResultOk)
                    for (int i = 0; i < 128 && text[i] != 0; ++i)
                        name += (juce::juce_wchar) text[i];
            }
            units->release();
        }
    };
    ProgramListReader programList;
    instance->getExtensions (programList);
    EXPECT_EQ (programList.lists, 1);
    EXPECT_EQ (programList.programs, 1);
    EXPECT_EQ (programList.name, "Default");

    const auto& params = instance->getParameters();
    ASSERT_EQ (params.size(), (int) std::size (expectedParameters) + 1);
    for (int i = 0; i < (int) std::size (expectedParameters); ++i)
        EXPECT_EQ (params[i]->getName (128), juce::String (expectedParameters[i].name)) << "position " << i + 1;
    EXPECT_EQ (params.getLast()->getName (128), "Bypass");

    // Audio runs through the hosted instance.
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    instance->releaseResources();
}

TEST_F (HostTest, StateCopiedBetweenInstancesReproducesEveryValue)
{
    auto source = createInstance();
    auto target = createInstance();
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);

    const auto& sourceParams = source->getParameters();
    const int count = (int) std::size (expectedParameters);
    ASSERT_GE (sourceParams.size(), count);

    // A distinct normalised value per parameter (quantised parameters land on a step).
    for (int i = 0; i < count; ++i)
        sourceParams[i]->setValueNotifyingHost ((float) ((i * 37) % 101) / 100.0f);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    target->setStateInformation (state.getData(), (int) state.getSize());

    const auto& targetParams = target->getParameters();
    int differing = 0;
    for (int i = 0; i < count; ++i)
    {
        // The texts are the plug-in's own, after its snapping to legal values, so they compare
        // what the plug-in holds rather than what the host last sent.
        EXPECT_EQ (targetParams[i]->getCurrentValueAsText(), sourceParams[i]->getCurrentValueAsText())
            << expectedParameters[i].id;
        if (std::abs (targetParams[i]->getValue() - targetParams[i]->getDefaultValue()) > 1.0e-6f)
            ++differing;
    }
    // Most values moved away from their defaults, so the copy really carried them.
    EXPECT_GT (differing, count * 3 / 4);
}

// A bypassed track must stay aligned with the rest of the session: the dry signal comes out
// delayed by exactly the latency the host compensates for.
TEST_F (HostTest, BypassKeepsTheReportedLatency)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // Parameter changes reach the plug-in with the next processed block; the host learns the
    // new latency when it prepares again.
    instance->getParameters()[0]->setValueNotifyingHost (1.0f); // Vocal Tune (Natural)
    instance->prepareToPlay (48000.0, 512);
    buffer.clear();
    instance->processBlock (buffer, midi);
    instance->releaseResources();
    instance->prepareToPlay (48000.0, 512);
    const int latency = instance->getLatencySamples();
    EXPECT_EQ (latency, 1372);

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);

    juce::Random random (5);
    std::vector<float> input, output;
    for (int b = 0; b < 12; ++b)
    {
        for (int i = 0; i < 512; ++i)
        {
            const float s = random.nextFloat() * 2.0f - 1.0f;
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
            input.push_back (s);
        }
        instance->processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
            output.push_back (buffer.getSample (1, i));
    }
    instance->releaseResources();

    ASSERT_GT (latency, 0);
    for (size_t i = 0; i < (size_t) latency; ++i)
        ASSERT_EQ (output[i], 0.0f) << i;
    for (size_t i = (size_t) latency; i < output.size(); ++i)
        ASSERT_EQ (output[i], input[i - (size_t) latency]) << i;
}

TEST_F (HostTest, StateCarriesSamplePathsBetweenInstances)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("corvane-host-state", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto wav = folder.getChildFile ("voice & take.wav");
    ASSERT_TRUE (writeSineWav (wav, 48000, 48000));

    auto source = createInstance();
    auto target = createInstance();
    auto control = createInstance();
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);
    ASSERT_NE (control, nullptr);

    // The host can only hand the plug-in a state, so the sample reaches the source instance
    // as a state naming it in slot 2, through the wrapper's own format.
    juce::MemoryBlock hostState;
    source->getStateInformation (hostState);
    auto component = componentState (hostState);
    auto xml = pluginXml (component);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("samplePath2", "absent"), "");
    xml->setAttribute ("samplePath2", wav.getFullPathName());
    const auto crafted = withComponentState (hostState, withPluginXml (component, *xml));
    source->setStateInformation (crafted.getData(), (int) crafted.getSize());

    // A state saved by the source restores the path in another instance.
    juce::MemoryBlock saved;
    source->getStateInformation (saved);
    EXPECT_EQ (pluginXml (componentState (saved))->getStringAttribute ("samplePath2"), wav.getFullPathName());
    target->setStateInformation (saved.getData(), (int) saved.getSize());

    juce::MemoryBlock resaved;
    target->getStateInformation (resaved);
    auto restored = pluginXml (componentState (resaved));
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getStringAttribute ("samplePath2"), wav.getFullPathName());
    for (auto* name : { "samplePath", "samplePath1", "samplePath3" })
        EXPECT_EQ (restored->getStringAttribute (name, "absent"), "") << name;

    // The sample really loaded: without the file (the control) the same state sounds different.
    ASSERT_TRUE (wav.moveFileTo (folder.getChildFile ("moved.wav")));
    control->setStateInformation (saved.getData(), (int) saved.getSize());
    const auto withSample = render (*target);
    const auto without = render (*control);
    double difference = 0.0;
    for (size_t i = withSample.size() / 2; i < withSample.size(); ++i)
        difference += (double) (withSample[i] - without[i]) * (withSample[i] - without[i]);
    const auto differenceDb = 10.0 * std::log10 (difference / (double) (withSample.size() / 2) + 1.0e-20);
    EXPECT_GT (differenceDb, -40.0);

    folder.deleteRecursively();
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
