#pragma once

#include "TestSignals.h"
#include "engine/FxChain.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <vector>

// Small helpers shared by the effects-chain tests.
namespace fxtest
{
inline double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-30)); }

using testsignals::largestJump;
using testsignals::sawtooth;
using testsignals::sine;

inline std::vector<float> noise (int length, int seed, float amplitude = 0.5f)
{
    return testsignals::whiteNoise (length, amplitude, (std::uint32_t) seed);
}

// A chain prepared with settings already in place, optionally with one stage forced fully
// on so that measurements skip its fade-in.
inline void prepareChain (FxChain& chain, const FxSettings& settings, double rate, int block, int fullStage = -1)
{
    chain.update (settings);
    chain.prepare (rate, block);
    if (fullStage >= 0)
        chain.stageMix[fullStage] = 1.0f;
}

// Runs the same signal through both channels in host blocks of blockSize; returns channel 0.
inline std::vector<float> run (FxChain& chain, const std::vector<float>& input, int blockSize, int channels = 2,
                               std::vector<float>* right = nullptr)
{
    std::vector<float> out (input.size());
    if (right != nullptr)
        right->resize (input.size());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, input.size() - start);
        buffer.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, input.data() + start, n);
        chain.process (buffer);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.begin() + (std::ptrdiff_t) start);
        if (right != nullptr && channels > 1)
            std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, right->begin() + (std::ptrdiff_t) start);
    }
    return out;
}

// Magnitude in dB of a measured impulse response at one frequency.
inline double responseDb (const std::vector<float>& impulseResponse, double freq, double rate, double inputAmplitude)
{
    std::complex<double> sum;
    const double w = 2.0 * juce::MathConstants<double>::pi * freq / rate;
    for (size_t i = 0; i < impulseResponse.size(); ++i)
        sum += (double) impulseResponse[i] * std::polar (1.0, -w * (double) i);
    return toDb (std::abs (sum) / inputAmplitude);
}

inline std::vector<float> impulse (int length, float amplitude)
{
    std::vector<float> out ((size_t) length, 0.0f);
    out[0] = amplitude;
    return out;
}

} // namespace fxtest
