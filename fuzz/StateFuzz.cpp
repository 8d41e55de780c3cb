// libFuzzer target: arbitrary bytes handed to setStateInformation, as a host or a preset file
// would. Each input that is accepted must save again to a block that restores to itself.

#include "processor/CorvaneAudioProcessor.h"
#include "processor/StateBlock.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
// Both live until the process ends: libFuzzer leaves through exit(), and tearing JUCE down
// from a static destructor would race its own shutdown lists.
juce::ScopedJuceInitialiser_GUI* juceInit = nullptr;
CorvaneAudioProcessor* processor = nullptr;

juce::MemoryBlock save (CorvaneAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void writeSeed (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& block)
{
    folder.getChildFile (name).replaceWithData (block.getData(), block.getSize());
}

// Real blocks to start from: defaults, moved values with editor properties, a sample path,
// an unresolved path and a legacy wrapper.
void writeSeeds (const juce::File& folder)
{
    folder.createDirectory();

    CorvaneAudioProcessor p;
    writeSeed (folder, "default.state", save (p));

    const auto& params = p.getParameters();
    for (int i = 0; i < params.size(); ++i)
        params[i]->setValueNotifyingHost ((float) ((i * 37) % 101) / 100.0f);
    p.parameters.state.setProperty ("uiScale", 1.25, nullptr);
    p.parameters.state.setProperty ("uiScaleVersion", 2, nullptr);
    writeSeed (folder, "values.state", save (p));

    const auto wav = folder.getSiblingFile ("fuzz-seed-sample.wav");
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wav), 44100.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> buffer (1, 4410);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, 0.5f * std::sin (0.0627f * (float) i));
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    juce::String error;
    p.loadSampleIntoSlot (2, wav, error);
    writeSeed (folder, "sample.state", save (p));

    juce::XmlElement wrapper ("CorvaneState");
    wrapper.setAttribute ("samplePath1", "/nonexistent/take.wav");
    wrapper.setAttribute ("samplePath3", "");
    wrapper.addChildElement (p.parameters.copyState().createXml().release());
    juce::MemoryBlock legacy;
    juce::AudioProcessor::copyXmlToBinary (wrapper, legacy);
    writeSeed (folder, "legacy.state", legacy);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juceInit = new juce::ScopedJuceInitialiser_GUI();

    if (const char* seeds = std::getenv ("CORVANE_STATE_SEEDS"))
    {
        writeSeeds (juce::File (juce::String (seeds)));
        std::_Exit (0);
    }

    processor = new CorvaneAudioProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) maxStateBlockBytes + 1)
        return 0;

    processor->setStateInformation (data, (int) size);

    // Whatever was accepted, a save restores to the same save.
    const auto first = save (*processor);
    processor->setStateInformation (first.getData(), (int) first.getSize());
    const auto second = save (*processor);

    if (first != second)
        __builtin_trap();

    return 0;
}
