#include "engine/PitchDetector.h"
#include "engine/RealFft.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// One second of a band-limited 220 Hz sawtooth at the given rate.
std::vector<float> sawtooth220 (double sampleRate)
{
    std::vector<float> out ((size_t) sampleRate);
    const auto numHarmonics = (int) std::ceil (0.5 * sampleRate / 220.0) - 1;
    for (size_t i = 0; i < out.size(); ++i)
    {
        double sum = 0.0;
        for (int k = 1; k <= numHarmonics; ++k)
            sum += std::sin (2.0 * M_PI * 220.0 * k * (double) i / sampleRate) / k;
        out[i] = (float) (0.3 * sum);
    }
    return out;
}
} // namespace

// Cost of one 256-sample block with a voiced input, at the rate given as the argument. At
// 48 kHz every block completes a hop, so each call runs one full analysis; at 96 kHz every
// second one does, on a window twice as long. "rt_x" is how many times faster than real time
// that is, "core_%" the share of one core it takes (the library prints both with a rate unit).
static void BM_PitchDetectorBlock (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    const int blockSize = 256;
    const auto signal = sawtooth220 (rate);
    const auto numBlocks = (int) signal.size() / blockSize;

    PitchDetector detector;
    detector.prepare (rate, blockSize);

    int block = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (detector.process (signal.data() + block * blockSize, blockSize));
        if (++block == numBlocks)
            block = 0;
    }

    const auto audioSeconds = (double) state.iterations() * blockSize / rate;
    state.counters["rt_x"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["core_%"] = benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_PitchDetectorBlock)->Arg (48000)->Arg (96000);

// The same at 48 kHz on loud white noise: no dip below the threshold, so every analysis
// normalises every lag and then searches them all for the smallest value (its slowest path).
static void BM_PitchDetectorBlockNoise (benchmark::State& state)
{
    const int blockSize = 256;
    std::vector<float> signal (48000);
    juce::Random random (1);
    for (auto& x : signal)
        x = 0.25f * (2.0f * random.nextFloat() - 1.0f);
    const auto numBlocks = (int) signal.size() / blockSize;

    PitchDetector detector;
    detector.prepare (48000.0, blockSize);

    int block = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (detector.process (signal.data() + block * blockSize, blockSize));
        if (++block == numBlocks)
            block = 0;
    }
}
BENCHMARK (BM_PitchDetectorBlockNoise);

// The floor under one analysis: its three 4096-point transforms (two forward, one inverse)
// with the detector's plans, on aligned buffers and with nothing around them. At 48 kHz the
// detector block above should cost little more than this.
static void BM_ThreeRealFft4096 (benchmark::State& state)
{
    RealFft fft (12);
    const int size = fft.getSize();
    std::vector<float, RealFft::Allocator<float>> realA ((size_t) size, 0.0f), realB ((size_t) size, 0.0f);
    std::vector<float, RealFft::Allocator<float>> binsA ((size_t) size + 2, 0.0f), binsB ((size_t) size + 2, 0.0f);
    std::vector<float, RealFft::Allocator<float>> result ((size_t) size, 0.0f);

    const auto signal = sawtooth220 (48000.0);
    std::copy (signal.begin(), signal.begin() + size / 4, realA.begin());
    std::copy (signal.begin(), signal.begin() + size / 2, realB.begin());

    for (auto _ : state)
    {
        fft.forward (realA.data(), binsA.data());
        fft.forward (realB.data(), binsB.data());
        fft.inverse (binsA.data(), result.data());
        benchmark::DoNotOptimize (result.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_ThreeRealFft4096);
