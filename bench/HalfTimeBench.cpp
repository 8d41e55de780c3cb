#include "engine/HalfTimeEffect.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int blockSize = 512;

// Half Time on a 512-sample stereo block at 48 kHz. "x_realtime" is how many times faster
// than real time a block runs; its inverse is the share of one core an instance needs.
void halfTimeBlock (benchmark::State& state, int mode, float loopMs, bool enabled)
{
    juce::ScopedNoDenormals noDenormals;

    HalfTimeEffect fx;
    fx.prepare (benchRate);
    fx.enabled = enabled;
    fx.mode = mode;
    fx.loopMs = loopMs;
    fx.speed = 0.5f;
    fx.mix = 0.8f;

    juce::AudioBuffer<float> source (2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (ch, i, 0.3f * (float) std::sin (0.05 * i + ch));

    juce::AudioBuffer<float> buffer (2, blockSize);
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, 0, blockSize);
        fx.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const double blockSeconds = blockSize / benchRate;
    state.counters["x_realtime"] = benchmark::Counter (blockSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// 100 ms segments spend a quarter of their time in a crossfade (two reads per sample).
void halfTimeSmooth100ms (benchmark::State& state) { halfTimeBlock (state, halfTimeSmooth, 100.0f, true); }
void halfTimeSmooth500ms (benchmark::State& state) { halfTimeBlock (state, halfTimeSmooth, 500.0f, true); }
void halfTimeStutter100ms (benchmark::State& state) { halfTimeBlock (state, halfTimeStutter, 100.0f, true); }
void halfTimeIdle (benchmark::State& state) { halfTimeBlock (state, halfTimeSmooth, 500.0f, false); }
} // namespace

BENCHMARK (halfTimeSmooth100ms);
BENCHMARK (halfTimeSmooth500ms);
BENCHMARK (halfTimeStutter100ms);
BENCHMARK (halfTimeIdle);
