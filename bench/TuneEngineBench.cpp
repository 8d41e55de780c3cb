#include "engine/ClassicTuneEngine.h"
#include "engine/NaturalTuneEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 256;

// Band-limited sawtooth, harmonics below 0.45 x the rate.
std::vector<float> sawtooth (double hz, double sampleRate, int numSamples)
{
    std::vector<float> out ((size_t) numSamples, 0.0f);
    const int harmonics = (int) (0.45 * sampleRate / hz);
    for (int n = 0; n < numSamples; ++n)
    {
        double v = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            v += std::sin (juce::MathConstants<double>::twoPi * hz * h * n / sampleRate) / h;
        out[(size_t) n] = (float) (0.3 * v);
    }
    return out;
}

// Runs an engine over a voiced 220 Hz stereo sawtooth at a shift of three semitones, one block
// per iteration, and reports the time per stereo sample and the share of one core at 48 kHz.
template <typename Engine, typename Prepare>
void runEngine (benchmark::State& state, Prepare&& prepare)
{
    Engine engine;
    prepare (engine);

    const int length = 1 << 16;
    const auto source = sawtooth (220.0, benchRate, length);
    const float ratio = std::pow (2.0f, 3.0f / 12.0f);
    const float period = (float) (benchRate / 220.0);

    juce::AudioBuffer<float> block (2, benchBlock);
    int position = 0;
    for (auto _ : state)
    {
        // The copy costs a few ns per block; pausing the timer would cost far more.
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, source.data() + position, benchBlock);
        position = (position + benchBlock) % (length - benchBlock);

        engine.process (block, 2, ratio, period);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    const auto samples = (double) state.iterations() * benchBlock;
    state.SetItemsProcessed ((int64_t) samples);
    // Inverted rates: seconds per unit. ns per sample, and percent of one core at 48 kHz.
    state.counters["ns_per_sample"] = benchmark::Counter (samples * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_pct_at_48k"] = benchmark::Counter (samples / (benchRate * 100.0), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void naturalTuneEngine (benchmark::State& state)
{
    runEngine<NaturalTuneEngine> (state, [] (NaturalTuneEngine& e) { e.prepare (benchRate); });
}

void classicTuneEngine (benchmark::State& state)
{
    runEngine<ClassicTuneEngine> (state, [] (ClassicTuneEngine& e) { e.prepare (benchRate, 2); });
}
} // namespace

BENCHMARK (naturalTuneEngine);
BENCHMARK (classicTuneEngine);

namespace
{
// What restarting an engine costs on the audio thread (after a bypass or a mode change),
// at the rate given by the argument.
void naturalTuneEngineReset (benchmark::State& state)
{
    NaturalTuneEngine engine;
    engine.prepare ((double) state.range (0));
    for (auto _ : state)
        engine.reset();
}

void classicTuneEngineReset (benchmark::State& state)
{
    ClassicTuneEngine engine;
    engine.prepare ((double) state.range (0), 2);
    for (auto _ : state)
        engine.reset();
}
} // namespace

BENCHMARK (naturalTuneEngineReset)->Arg (48000)->Arg (192000);
BENCHMARK (classicTuneEngineReset)->Arg (48000)->Arg (192000);
