#include "processor/CorvaneAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double benchRate = 48000.0;

void setPlain (CorvaneAudioProcessor& processor, const char* id, float plain)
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

// Runs processBlock on a looped pre-rendered voice (the copy into the block is timed too; it
// is tiny). "x_realtime" is how many times faster than real time the block runs: its
// inverse is the share of one core the processor needs.
void processorBlock (benchmark::State& state, int mode, int engine)
{
    const int blockSize = (int) state.range (0);
    juce::ScopedNoDenormals noDenormals;

    CorvaneAudioProcessor processor;
    setPlain (processor, "processingMode", (float) mode);
    setPlain (processor, "tuneEngine", (float) engine);
    setPlain (processor, "scale", 0.0f);
    processor.prepareToPlay (benchRate, blockSize);

    const int sourceLength = 48000;
    juce::AudioBuffer<float> source (2, sourceLength);
    double phase = 0.0;
    fillVoice (source, phase, sourceLength);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    for (auto _ : state)
    {
        if (position + blockSize > sourceLength)
            position = 0;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, position, blockSize);
        position += blockSize;

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const double blockSeconds = blockSize / benchRate;
    state.counters["x_realtime"] = benchmark::Counter (blockSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void processorSampleTrigger (benchmark::State& state) { processorBlock (state, 0, 0); }
void processorVocalTuneNatural (benchmark::State& state) { processorBlock (state, 1, 0); }
void processorVocalTuneClassic (benchmark::State& state) { processorBlock (state, 1, 1); }
} // namespace

BENCHMARK (processorSampleTrigger)->Arg (64)->Arg (256)->Arg (1024);
BENCHMARK (processorVocalTuneNatural)->Arg (64)->Arg (256)->Arg (1024);
BENCHMARK (processorVocalTuneClassic)->Arg (64)->Arg (256)->Arg (1024);
