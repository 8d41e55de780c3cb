#include "processor/CorvaneAudioProcessor.h"

#include "processor/ParameterLayout.h"

#include <cmath>

void atomicMax (std::atomic<float>& target, float value) noexcept
{
    if (value > target.load (std::memory_order_relaxed))
        target.store (value, std::memory_order_relaxed);
}

float peakMagnitude (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (numChannels <= 0 || buffer.hasBeenCleared())
        return 0.0f;

    float peak = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            peak = std::max (peak, std::abs (data[i]));
    }
    return peak;
}

CorvaneAudioProcessor::CorvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", createParameterLayout())
{
    cacheParameterPointers();
}

CorvaneAudioProcessor::~CorvaneAudioProcessor() = default;

void CorvaneAudioProcessor::cacheParameterPointers()
{
    auto lookup = [this] (const juce::String& id) { return parameters.getRawParameterValue (id); };

    for (size_t i = 0; i < globalParamValues.size(); ++i)
        globalParamValues[i] = lookup (globalParamIds[i]);

    for (int slot = 0; slot < numSampleSlots; ++slot)
    {
        auto slotId = [slot] (const char* base) { return slotParamID (slot, base); };

        for (int k = 0; k < numSlotParams; ++k)
            slotParamValues[(size_t) slot][(size_t) k] = lookup (slotId (slotParamBases[k]));

        for (int m = 0; m < numRoutedModules; ++m)
            routingParamValues[(size_t) m][(size_t) slot] = lookup (routingParamID (routingPrefixes[m], slot));
    }
}

float CorvaneAudioProcessor::currentOutputGain() const noexcept
{
    const auto db = globalValue (gpOutputGain);
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}

bool CorvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    const auto in = layouts.getMainInputChannelSet();
    return in.isDisabled() || in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

int CorvaneAudioProcessor::latencyForCurrentSettings() const noexcept
{
    const int mode = juce::jlimit (0, 1, roundHalfToEven (globalValue (gpProcessingMode)));
    const int engine = juce::jlimit (0, 1, roundHalfToEven (globalValue (gpTuneEngine)));
    return mode == vocalTune && engine == natural ? naturalEngine.latencySamples : 0;
}

void CorvaneAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    pitchDetector.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    sampleBank.setSampleRate (sampleRate);

    // Effects: the chains split longer blocks into sub-blocks of at least 512 samples.
    const int fxBlock = std::max (maximumExpectedSamplesPerBlock, 512);
    mainFx.prepare (sampleRate, fxBlock);
    mainHalfTime.prepare (sampleRate);
    for (size_t s = 0; s < slotHalfTime.size(); ++s)
    {
        slotFx[s].prepare (sampleRate, fxBlock);
        slotHalfTime[s].prepare (sampleRate);
    }

    // Tune engines.
    classicEngine.prepare (sampleRate, std::max ({ 2, getTotalNumInputChannels(), getTotalNumOutputChannels() }));
    naturalEngine.prepare (sampleRate);

    const int workLength = std::max (maximumExpectedSamplesPerBlock, 8192);
    auto sizeBuffer = [workLength] (juce::AudioBuffer<float>& buffer, int channels)
    {
        if (buffer.getNumChannels() != channels || buffer.getNumSamples() != workLength)
            buffer.setSize (channels, workLength);
    };
    sizeBuffer (dryBuffer, 2);
    sizeBuffer (wetBuffer, 2);
    sizeBuffer (slotBuffer, 2);
    sizeBuffer (monoInput, 1);

    outputGainSmoother.reset ((int) std::floor (0.03 * sampleRate));
    outputGainSmoother.setCurrentAndTargetValue (currentOutputGain());

    smoothedPlayedNote = 0.0f;
    playedNote = 0.0f;
    smoothedCorrection = 0.0f;
    previousTarget = 0.0f;
    stableSamples = 0;
    lastTarget = 0.0f;
    holdSamplesLeft = 0;
    voicedSamples = 0;
    previousMode = -1;
    previousEngine = -1;
    noteGateOpen = false;

    // Only the Natural engine delays the signal.
    reportedLatency = latencyForCurrentSettings();

    if (getLatencySamples() != reportedLatency)
        setLatencySamples (reportedLatency);
}

void CorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    midi.clear();

    const int numSamples = buffer.getNumSamples();
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    if (numSamples <= 0 || numOutputs <= 0)
        return;

    // An output channel without an input of its own carries input channel 0.
    for (int ch = numInputs; ch < numOutputs; ++ch)
    {
        if (numInputs > 0)
            buffer.copyFrom (ch, 0, buffer, 0, 0, numSamples);
        else
            buffer.clear (ch, 0, numSamples);
    }

    atomicMax (inputPeak, peakMagnitude (buffer, std::min (numInputs, buffer.getNumChannels()), numSamples));
    atomicMax (outputPeak, peakMagnitude (buffer, numOutputs, numSamples));
}

void CorvaneAudioProcessor::clearSlot (int slot)
{
    if (slot < 0 || slot >= numSampleSlots)
        return;

    sampleBank.clear (slot);
    ++slotVersion[(size_t) slot];
}

bool CorvaneAudioProcessor::loadSampleIntoSlot (int slot, const juce::File& file, juce::String& error)
{
    if (slot < 0 || slot >= numSampleSlots)
    {
        error = "Invalid sample slot";
        return false;
    }

    if (! sampleBank.load (slot, file, error))
        return false;

    ++slotVersion[(size_t) slot];
    return true;
}

void CorvaneAudioProcessor::slotLoopPositions (int slot, float& loopStart, float& loopEnd) const
{
    jassert (slot >= 0 && slot < numSampleSlots);
    const auto& s = sampleBank.slots[(size_t) juce::jlimit (0, numSampleSlots - 1, slot)];
    loopStart = s.loopStartPos.load();
    loopEnd = s.loopEndPos.load();
}

juce::AudioProcessorEditor* CorvaneAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void CorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvaneAudioProcessor();
}
