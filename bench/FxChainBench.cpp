/*
 * Measures what an effects chain costs per stereo block, first with the drive, filter and EQ
 * stages one at a time, then with all three together and finally with none. Small helpers build
 * the settings, and runChain turns them into a prepared chain, a fixed two-tone input, an untimed
 * warm-up and the timed loop. The registered functions only pick the settings, so their figures
 * differ by the stages they switch on.
 */
#include "engine/FxChain.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 512;

FxSettings driveTilt (int type)
{
    FxSettings s;
    s.driveOn = true;
    s.driveType = type;
    s.driveAmount = 0.7f;
    s.driveTone = 0.8f;
    s.driveMix = 0.7f;
    return s;
}

// Adds its fields to the settings passed in and leaves the rest alone, so calls can be nested to
// stack stages; called with no argument it starts from the defaults.
FxSettings steepFilter (FxSettings s = {})
{
    s.filterOn = true;
    s.filterType = filterNotch;
    s.filter24dB = true;
    s.filterCutoff = 1200.0f;
    s.filterResonance = 0.8f;
    return s;
}

FxSettings fullEq (FxSettings s = {})
{
    s.eqOn = true;
    s.eqLowGain = 4.0f;
    s.eqMidGain = -3.0f;
    s.eqHighGain = 5.0f;
    return s;
}

// One 512-sample stereo block at 48 kHz with every wanted stage fully faded in. The input is
// copied into the block each time (about 0.1 us), so that gains do not compound.
// "core_percent" is the share of one core the chain needs in real time.
void runChain (benchmark::State& state, const FxSettings& settings)
{
    juce::ScopedNoDenormals noDenormals;
    FxChain chain;
    chain.update (settings);
    chain.prepare (benchRate, benchBlock);

    juce::AudioBuffer<float> input (2, benchBlock), buffer (2, benchBlock);
    // The two sines peak at 0.6 at most, and the offset of one radian on channel 1 keeps the
    // channels from being identical.
    for (int i = 0; i < benchBlock; ++i)
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, i, 0.4f * (float) std::sin (0.03 * i + ch) + 0.2f * (float) std::sin (0.31 * i));

    // Ten blocks are 5120 samples, about 107 ms, run before timing so that the fade-in is not
    // measured.
    for (int warm = 0; warm < 10; ++warm)
    {
        buffer.makeCopyOf (input, true);
        chain.process (buffer);
    }

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, 0, benchBlock);
        chain.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    const double blockSeconds = benchBlock / benchRate;
    // The rate counter divides by the time per iteration and kInvert flips it, giving 100 * time /
    // blockSeconds: a block lasts 10.67 ms, so 106.7 us of work reads as 1.
    state.counters["core_percent"] = benchmark::Counter (blockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate
                                                                                   | benchmark::Counter::kInvert);
}

void driveTapeTilt (benchmark::State& state) { runChain (state, driveTilt (driveTape)); }
void driveTubeTilt (benchmark::State& state) { runChain (state, driveTilt (driveTube)); }
void driveWavefoldTilt (benchmark::State& state) { runChain (state, driveTilt (driveWavefold)); }
void driveBitcrushTilt (benchmark::State& state) { runChain (state, driveTilt (driveBitcrush)); }
void filter24dB (benchmark::State& state) { runChain (state, steepFilter()); }
void eqThreeBands (benchmark::State& state) { runChain (state, fullEq()); }
void driveFilterEq (benchmark::State& state) { runChain (state, fullEq (steepFilter (driveTilt (driveTape)))); }

// Every stage off: the chain must return at once.
void idleChain (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    FxChain chain;
    chain.prepare (benchRate, benchBlock);
    juce::AudioBuffer<float> buffer (2, benchBlock);
    buffer.clear();

    for (auto _ : state)
    {
        // Passing the chain its own settings changes nothing, but puts the cost of update into the
        // idle figure.
        chain.update (chain.settings);
        chain.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}
} // namespace

BENCHMARK (driveTapeTilt);
BENCHMARK (driveTubeTilt);
BENCHMARK (driveWavefoldTilt);
BENCHMARK (driveBitcrushTilt);
BENCHMARK (filter24dB);
BENCHMARK (eqThreeBands);
BENCHMARK (driveFilterEq);
BENCHMARK (idleChain);
