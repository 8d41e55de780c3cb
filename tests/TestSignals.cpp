/*
 * Builds deterministic signals and reduces signals to single figures, so that a test can generate
 * an input, process it and compare levels, steps or pitch. The functions share no state, and the
 * vector overloads of the measurements forward to the pointer versions.
 */
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace testsignals
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double pi = 3.1415926535897932384626433832795;
} // namespace

std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude, double startPhase)
{
    // A negative count must become 0 before the cast, or it would wrap to a huge size.
    std::vector<float> out ((size_t) std::max (0, numSamples));
    const auto step = twoPi * frequency / sampleRate;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (float) (amplitude * std::sin (startPhase + step * (double) i));
    return out;
}

std::vector<float> sawtooth (double frequency, double sampleRate, int numSamples, float amplitude)
{
    std::vector<float> out ((size_t) std::max (0, numSamples));
    // Rounding up and subtracting one keeps harmonics strictly below Nyquist: 24000 / 240 = 100
    // gives 99, leaving out the one exactly at Nyquist. The frequency must be positive.
    const auto numHarmonics = (int) std::ceil (0.5 * sampleRate / frequency) - 1;
    // The infinite series peaks at pi/2, so 2/pi brings it to 1 before the amplitude applies.
    const auto scale = 2.0 / pi * amplitude;

    for (size_t i = 0; i < out.size(); ++i)
    {
        // Phase reduced per sample to keep the sum accurate over long signals.
        const auto cycles = frequency * (double) i / sampleRate;
        const auto phase = twoPi * (cycles - std::floor (cycles));
        // sin(k·phase) by the Chebyshev recurrence, far cheaper than one sin per harmonic.
        const auto twoCos = 2.0 * std::cos (phase);
        // The recurrence starts from sin(0) and sin(phase). Each pass then forms sin((k+1)·phase)
        // = 2·cos(phase)·sin(k·phase) - sin((k-1)·phase).
        double previous = 0.0;
        double current = std::sin (phase);
        double sum = 0.0;
        for (int k = 1; k <= numHarmonics; ++k)
        {
            sum += current / k;
            const auto next = twoCos * current - previous;
            previous = current;
            current = next;
        }
        out[i] = (float) (scale * sum);
    }
    return out;
}

std::vector<float> whiteNoise (int numSamples, float amplitude, std::uint32_t seed)
{
    std::vector<float> out ((size_t) std::max (0, numSamples));
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (auto& x : out)
        x = dist (engine);
    return out;
}

std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// An octave up, 880 against 440, gives 1200. A measured 0, as from a detector that heard no pitch,
// gives -infinity.
double cents (double measured, double reference)
{
    return 1200.0 * std::log2 (measured / reference);
}

float largestJump (const float* samples, int numSamples)
{
    // Stays 0 when there are fewer than two samples.
    float largest = 0.0f;
    for (int i = 1; i < numSamples; ++i)
        largest = std::max (largest, std::abs (samples[i] - samples[i - 1]));
    return largest;
}

float largestJump (const std::vector<float>& samples)
{
    return largestJump (samples.data(), (int) samples.size());
}

double rmsDb (const float* samples, int numSamples)
{
    // Returns before the division by numSamples below; an empty signal counts as silence.
    if (numSamples <= 0)
        return -std::numeric_limits<double>::infinity();

    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double) samples[i] * (double) samples[i];

    const auto rms = std::sqrt (sum / numSamples);
    return rms > 0.0 ? 20.0 * std::log10 (rms) : -std::numeric_limits<double>::infinity();
}

double rmsDb (const std::vector<float>& samples)
{
    return rmsDb (samples.data(), (int) samples.size());
}
} // namespace testsignals
