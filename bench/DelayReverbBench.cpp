#include "engine/FxChain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace
{
    constexpr double benchRate = 48000.0;
    constexpr int benchBlock = 512;

    void fillNoise (juce::AudioBuffer<float>& buffer, int seed)
    {
        juce::Random random (seed);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
    }

    // Processes 512-sample stereo blocks of noise through a chain with its stages fully on.
    // "x_realtime" is how many times faster than real time a block runs; its inverse is the
    // share of one core.
    void runChain (benchmark::State& state, const FxSettings& settings)
    {
        juce::ScopedNoDenormals noDenormals;
        FxChain chain;
        chain.update (settings);
        chain.prepare (benchRate, benchBlock);

        for (auto& mix : chain.stageMix)
            mix = 1.0f;

        juce::AudioBuffer<float> source (2, benchBlock), buffer (2, benchBlock);
        fillNoise (source, 1);

        // Fill the delay lines so every read takes the whole-line path.
        for (int i = 0; i < (int) (10.0 * benchRate) / benchBlock; ++i)
        {
            buffer.makeCopyOf (source, true);
            chain.process (buffer);
        }

        for (auto _ : state)
        {
            buffer.makeCopyOf (source, true);
            chain.process (buffer);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        const double blockSeconds = benchBlock / benchRate;
        state.counters["x_realtime"] = benchmark::Counter (blockSeconds * (double) state.iterations(),
                                                          benchmark::Counter::kIsRate);
    }

    FxSettings delayOnly (int type)
    {
        FxSettings s;
        s.delayOn = true;
        s.delayType = type;
        s.delayTimeMs = 350.0f;
        s.delayFeedback = 0.6f;
        s.delayMix = 0.4f;
        s.delayDuck = 0.5f;
        return s;
    }

    FxSettings reverbOnly (int type)
    {
        FxSettings s;
        s.reverbOn = true;
        s.reverbType = type;
        s.reverbSize = 1.0f;
        s.reverbDecay = 1.0f;
        return s;
    }

    // Every stage on in its dearest setting: oversampled Tape drive with tilt, 24 dB
    // filter, all three EQ bands, ducked Tape delay, Room reverb (early taps).
    FxSettings everything()
    {
        FxSettings s = delayOnly (delayTape);
        s.driveOn = true;
        s.driveType = driveTape;
        s.driveAmount = 0.8f;
        s.driveTone = 0.8f;
        s.filterOn = true;
        s.filter24dB = true;
        s.filterCutoff = 3000.0f;
        s.eqOn = true;
        s.eqLowGain = 4.0f;
        s.eqMidGain = -3.0f;
        s.eqHighGain = 2.0f;
        s.reverbOn = true;
        s.reverbType = reverbRoom;
        s.reverbSize = 1.0f;
        s.reverbDecay = 1.0f;
        return s;
    }

    void BM_Delay (benchmark::State& state) { runChain (state, delayOnly ((int) state.range (0))); }
    void BM_Reverb (benchmark::State& state) { runChain (state, reverbOnly ((int) state.range (0))); }
    void BM_FullChain (benchmark::State& state) { runChain (state, everything()); }

    // The delay right after a restart, while its lines refill and reads test each slot's age.
    void BM_DelayRefilling (benchmark::State& state)
    {
        juce::ScopedNoDenormals noDenormals;
        FxChain chain;
        chain.update (delayOnly ((int) state.range (0)));
        chain.prepare (benchRate, benchBlock);
        chain.stageMix[fxStageDelay] = 1.0f;

        juce::AudioBuffer<float> source (2, benchBlock), buffer (2, benchBlock);
        fillNoise (source, 2);
        int blocks = 0;

        for (auto _ : state)
        {
            // Stay within the first seconds after a clear.
            if (++blocks == 200)
            {
                state.PauseTiming();
                chain.resetStage (fxStageDelay);
                blocks = 0;
                state.ResumeTiming();
            }

            buffer.makeCopyOf (source, true);
            chain.process (buffer);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
    }

    // Four slot chains whose fades of one stage end in the same 64-sample block (the Sample
    // Trigger worst case). Each iteration times exactly that block; the re-arming between
    // iterations is not timed. Besides the mean, the distribution of the single blocks is
    // reported, since the worst block is what must fit.
    void fourFadesEnd (benchmark::State& state, int stage)
    {
        juce::ScopedNoDenormals noDenormals;
        const double sampleRate = (double) state.range (0);
        const int block = 64;
        auto settings = stage == fxStageDelay ? delayOnly (delayTape) : reverbOnly (reverbAmbient);

        std::array<FxChain, 4> chains;
        std::array<juce::AudioBuffer<float>, 4> buffers;
        juce::AudioBuffer<float> source (2, block);
        fillNoise (source, 3);

        for (auto& chain : chains)
        {
            chain.update (settings);
            chain.prepare (sampleRate, 512);
        }

        for (auto& buffer : buffers)
            buffer.setSize (2, block);

        auto off = settings;
        off.delayOn = false;
        off.reverbOn = false;

        std::vector<double> times;
        times.reserve (1 << 20);

        for (auto _ : state)
        {
            state.PauseTiming();

            // Fully on for a block, then switched off with the fade a few samples from its end.
            for (size_t c = 0; c < chains.size(); ++c)
            {
                chains[c].update (settings);
                chains[c].stageMix[stage] = 1.0f;
                buffers[c].makeCopyOf (source, true);
                chains[c].process (buffers[c]);
                chains[c].update (off);
                chains[c].stageMix[stage] = 10.0f * chains[c].rampStep;
                buffers[c].makeCopyOf (source, true);
            }

            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();

            for (size_t c = 0; c < chains.size(); ++c)
                chains[c].process (buffers[c]);

            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

            if (times.size() < times.capacity())
                times.push_back (seconds);

            benchmark::DoNotOptimize (buffers[0].getReadPointer (0));
        }

        std::sort (times.begin(), times.end());
        auto percentile = [&] (double p) { return 1.0e6 * times[(size_t) (p * (double) (times.size() - 1))]; };
        state.counters["p50_us"] = percentile (0.5);
        state.counters["p99_us"] = percentile (0.99);
        state.counters["p999_us"] = percentile (0.999);
        state.counters["max_us"] = percentile (1.0);
        state.counters["third_of_64_us"] = 1.0e6 * block / sampleRate / 3.0;
    }

    void BM_FourDelayFadesEnd (benchmark::State& state) { fourFadesEnd (state, fxStageDelay); }
    void BM_FourReverbFadesEnd (benchmark::State& state) { fourFadesEnd (state, fxStageReverb); }

    // For comparison: zeroing all eight 8-second lines of four chains at once, which is what
    // a plain clear at the end of the fades would cost.
    void BM_FourDelayLinesZeroed (benchmark::State& state)
    {
        const double sampleRate = (double) state.range (0);
        std::array<RingBuffer, 8> lines;

        for (auto& line : lines)
            initRingBuffer (line, (int) (8.0 * sampleRate) + 64);

        for (auto _ : state)
        {
            for (auto& line : lines)
                resetRingBuffer (line);

            benchmark::DoNotOptimize (lines[0].data.data());
            benchmark::ClobberMemory();
        }
    }
}

BENCHMARK (BM_Delay)->DenseRange (delayDigital, delayLoFi)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DelayRefilling)->DenseRange (delayDigital, delayLoFi)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Reverb)->DenseRange (reverbRoom, reverbAmbient)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FullChain)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FourDelayFadesEnd)->Arg (48000)->Arg (192000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FourReverbFadesEnd)->Arg (48000)->Arg (192000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FourDelayLinesZeroed)->Arg (48000)->Arg (192000)->Unit (benchmark::kMicrosecond);
