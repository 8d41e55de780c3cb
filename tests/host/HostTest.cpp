// Loads the built VST3 bundle through JUCE's own VST3 hosting, the way a DAW does, and checks
// what the host sees: identity, buses, MIDI, tail, parameters and state.

#include "../ExpectedParameters.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace
{
juce::File bundle()
{
    return juce::File (CORVANE_VST3_BUNDLE_PATH);
}

class HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (bundle().isDirectory()) << bundle().getFullPathName();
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

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
