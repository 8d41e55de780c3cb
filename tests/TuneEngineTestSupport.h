#pragma once

// Signals and measurements shared by the tune-engine tests.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace tunetest
{
// Band-limited sawtooth (harmonics up to 0.45 x the rate), peak about `amplitude`.
inline std::vector<float> sawtooth (double hz, double sampleRate, int numSamples, float amplitude = 0.5f)
{
    std::vector<double> acc ((size_t) numSamples, 0.0);
    const int harmonics = std::max (1, (int) (0.45 * sampleRate / hz));
    const double twoPi = juce::MathConstants<double>::twoPi;
    for (int h = 1; h <= harmonics; ++h)
    {
        const double w = twoPi * hz * h / sampleRate;
        const double gain = (h % 2 == 0 ? -1.0 : 1.0) / h;
        for (int n = 0; n < numSamples; ++n)
            acc[(size_t) n] += gain * std::sin (w * n);
    }
    std::vector<float> out ((size_t) numSamples);
    const double scale = amplitude * 2.0 / juce::MathConstants<double>::pi;
    for (int n = 0; n < numSamples; ++n)
        out[(size_t) n] = (float) (acc[(size_t) n] * scale);
    return out;
}

inline std::vector<float> whiteNoise (int numSamples, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out ((size_t) numSamples);
    for (auto& v : out)
        v = dist (rng);
    return out;
}

inline double rmsDb (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (std::max (1.0e-30, sum / std::max (1, n)));
}

inline double cents (double hz, double referenceHz)
{
    return 1200.0 * std::log2 (hz / referenceHz);
}

// Fundamental of a steady periodic signal, by the cumulative-mean-normalised difference
// function (first dip, so an octave-up output is not mistaken for the expected pitch), then
// refined on the dip nearest to the longest multiple of the period that fits.
inline double measureFrequency (const float* x, int n, double sampleRate, double lowestHz = 40.0)
{
    const int maxLag = std::min (n / 3, (int) (sampleRate / lowestHz) * 3);
    const int window = n - maxLag - 1;
    if (window <= 0 || maxLag < 4)
        return 0.0;

    auto difference = [x, window] (int lag)
    {
        double sum = 0.0;
        for (int j = 0; j < window; ++j)
        {
            const double e = (double) x[j] - x[j + lag];
            sum += e * e;
        }
        return sum;
    };

    const int coarseMaxLag = std::min (maxLag, (int) (sampleRate / lowestHz));
    std::vector<double> d ((size_t) coarseMaxLag + 2, 0.0), cm ((size_t) coarseMaxLag + 2, 1.0);
    double running = 0.0;
    for (int lag = 1; lag <= coarseMaxLag + 1; ++lag)
    {
        d[(size_t) lag] = difference (lag);
        running += d[(size_t) lag];
        cm[(size_t) lag] = running > 0.0 ? d[(size_t) lag] * lag / running : 1.0;
    }

    int best = -1;
    for (int lag = 2; lag <= coarseMaxLag; ++lag)
    {
        if (cm[(size_t) lag] < 0.15)
        {
            while (lag + 1 <= coarseMaxLag && cm[(size_t) lag + 1] < cm[(size_t) lag])
                ++lag;
            best = lag;
            break;
        }
    }
    if (best < 0)
        best = (int) (std::min_element (cm.begin() + 2, cm.begin() + coarseMaxLag + 1) - cm.begin());

    auto parabolicMinimum = [] (double a, double b, double c)
    {
        const double denom = a - 2.0 * b + c;
        return denom > 0.0 ? 0.5 * (a - c) / denom : 0.0;
    };

    const double coarse = best + parabolicMinimum (d[(size_t) best - 1], d[(size_t) best], d[(size_t) best + 1]);
    const int multiple = std::max (1, (int) ((maxLag - 4) / coarse));
    const int centre = (int) std::lround (coarse * multiple);

    int fine = centre;
    double fineValue = difference (centre);
    for (int lag = std::max (2, centre - 4); lag <= std::min (maxLag - 1, centre + 4); ++lag)
    {
        const double v = difference (lag);
        if (v < fineValue)
        {
            fineValue = v;
            fine = lag;
        }
    }
    const double refined = fine + parabolicMinimum (difference (fine - 1), fineValue, difference (fine + 1));
    return sampleRate * multiple / refined;
}

// Largest sample-to-sample jump.
inline float largestJump (const float* x, int n)
{
    float jump = 0.0f;
    for (int i = 1; i < n; ++i)
        jump = std::max (jump, std::abs (x[i] - x[i - 1]));
    return jump;
}

// Stereo block storage whose views never touch the heap, for allocation-counted loops.
struct StereoBlock
{
    explicit StereoBlock (int capacity)
        : left ((size_t) capacity, 0.0f), right ((size_t) capacity, 0.0f)
    {
        pointers[0] = left.data();
        pointers[1] = right.data();
    }

    juce::AudioBuffer<float> view (int numChannels, int numSamples)
    {
        return juce::AudioBuffer<float> (pointers, numChannels, numSamples);
    }

    std::vector<float> left, right;
    float* pointers[2] {};
};

// Runs a shifter over a stereo copy of the signal in fixed blocks with one ratio and period,
// and returns the processed left channel.
template <typename Engine>
std::vector<float> runStereo (Engine& engine, const std::vector<float>& signal, int blockSize, float ratio, float period)
{
    const int total = (int) signal.size();
    juce::AudioBuffer<float> block (2, blockSize);
    std::vector<float> out ((size_t) total);
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        block.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, signal.data() + start, n);
        engine.process (block, 2, ratio, period);
        std::copy (block.getReadPointer (0), block.getReadPointer (0) + n, out.begin() + start);
    }
    return out;
}
} // namespace tunetest
