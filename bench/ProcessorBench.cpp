#include "processor/CorvaneAudioProcessor.h"
#include "processor/ParameterIds.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
constexpr double benchRate = 48000.0;

void setPlain (CorvaneAudioProcessor& processor, const juce::String& id, float plain)
{
    if (auto* p = processor.parameters.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
}

// A sung-like test input: a 220 Hz band-limited sawtooth with a slow vibrato.
void fillVoice (juce::AudioBuffer<float>& buffer, double& phase, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const double f = 220.0 * std::pow (2.0, 0.3 / 12.0 * std::sin (phase * 0.0005));
        phase += f / benchRate;
        float s = 0.0f;
        for (int h = 1; h * f < benchRate * 0.45; ++h)
            s += (float) (std::sin (2.0 * juce::MathConstants<double>::pi * h * phase) / h);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, 0.25f * s);
    }
}

// Writes a stereo one-second sawtooth sample for the slots to play.
juce::File writeBenchSample()
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvane-bench-slot.wav");
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), benchRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release();
    juce::AudioBuffer<float> data (2, (int) benchRate);
    for (int i = 0; i < data.getNumSamples(); ++i)
    {
        const auto phase = (float) std::fmod (i * 220.0 / benchRate, 1.0);
        data.setSample (0, i, 0.5f * (2.0f * phase - 1.0f));
        data.setSample (1, i, -0.5f * (2.0f * phase - 1.0f));
    }
    writer->writeFromAudioSampleBuffer (data, 0, data.getNumSamples());
    return file;
}

enum class Effects { off, allOn };

// Runs processBlock on a looped pre-rendered voice (the copy into the block is timed too; it
// is tiny). "x_realtime" is how many times faster than real time the block runs: its
// inverse is the share of one core the processor needs.
void processorBlock (benchmark::State& state, int mode, int engine, Effects effects, bool loadSlots, int channels = 2)
{
    const int blockSize = (int) state.range (0);
    juce::ScopedNoDenormals noDenormals;

    CorvaneAudioProcessor processor;
    if (channels == 1)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        if (! processor.setBusesLayout (layout))
        {
            state.SkipWithError ("mono layout refused");
            return;
        }
    }
    setPlain (processor, "processingMode", (float) mode);
    setPlain (processor, "tuneEngine", (float) engine);
    setPlain (processor, "scale", 0.0f);

    if (effects == Effects::allOn)
    {
        for (const char* id : { "fxDriveOn", "fxFilterOn", "fxEqOn", "fxDelayOn", "fxReverbOn", "htEnabled" })
            setPlain (processor, id, 1.0f);
        setPlain (processor, "fxFilterSlope", 1.0f);
        setPlain (processor, "fxDelayType", 2.0f); // Tape: modulated reads
        setPlain (processor, "fxReverbType", 3.0f);
        setPlain (processor, "fxEqLowGain", 3.0f);
        setPlain (processor, "fxEqMidGain", -3.0f);
        setPlain (processor, "fxEqHighGain", 3.0f);
    }

    juce::File sample;
    if (loadSlots)
    {
        sample = writeBenchSample();
        for (int slot = 0; slot < numSampleSlots; ++slot)
        {
            juce::String error;
            processor.loadSampleIntoSlot (slot, sample, error);
            setPlain (processor, slotParamID (slot, "chord"), 1.0f);
            setPlain (processor, slotParamID (slot, "loopDiv"), (float) (1 + slot));
        }
    }

    processor.prepareToPlay (benchRate, blockSize);

    const int sourceLength = 48000;
    juce::AudioBuffer<float> source (2, sourceLength);
    double phase = 0.0;
    fillVoice (source, phase, sourceLength);

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    int position = 0;

    for (auto _ : state)
    {
        if (position + blockSize > sourceLength)
            position = 0;
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, source, ch, position, blockSize);
        position += blockSize;

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const double blockSeconds = blockSize / benchRate;
    state.counters["x_realtime"] = benchmark::Counter (blockSeconds, benchmark::Counter::kIsIterationInvariantRate);
    if (loadSlots)
        sample.deleteFile();
}

// (a) Vocal Tune, Natural, effects off, stereo and on a mono bus; (b) Classic; (c) Natural with every effect and Half
// Time; (d) Sample Trigger without slots; (e) four stereo slots with chords and loops, every
// effect and Half Time on every slot.
void processorVocalTuneNatural (benchmark::State& state) { processorBlock (state, 1, 0, Effects::off, false); }
void processorVocalTuneNaturalMono (benchmark::State& state) { processorBlock (state, 1, 0, Effects::off, false, 1); }
void processorVocalTuneClassic (benchmark::State& state) { processorBlock (state, 1, 1, Effects::off, false); }
void processorVocalTuneNaturalAllEffects (benchmark::State& state) { processorBlock (state, 1, 0, Effects::allOn, false); }
void processorSampleTriggerEmpty (benchmark::State& state) { processorBlock (state, 0, 0, Effects::off, false); }
void processorSampleTriggerFourSlotsAllEffects (benchmark::State& state) { processorBlock (state, 0, 0, Effects::allOn, true); }
} // namespace

BENCHMARK (processorVocalTuneNatural)->Arg (64)->Arg (256)->Arg (1024);
BENCHMARK (processorVocalTuneNaturalMono)->Arg (256);
BENCHMARK (processorVocalTuneClassic)->Arg (256);
BENCHMARK (processorVocalTuneNaturalAllEffects)->Arg (256);
BENCHMARK (processorSampleTriggerEmpty)->Arg (64)->Arg (256)->Arg (1024);
BENCHMARK (processorSampleTriggerFourSlotsAllEffects)->Arg (256);
