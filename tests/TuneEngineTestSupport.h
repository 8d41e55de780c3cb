#pragma once

// Signals and measurements shared by the tune-engine tests.

#include "engine/PitchDetector.h"
#include "TestSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace tunetest
{
// Pitch of a steady signal as the project's detector hears it: the mean, in the note domain,
// of every voiced analysis once the detector's window and median have filled. 0 if none.
inline double detectedFrequency (const float* x, int n, double sampleRate)
{
    constexpr int blockSize = 256;
    PitchDetector detector;
    detector.prepare (sampleRate, blockSize);
    const int settle = 2 * detector.windowSize + 5 * detector.hopSize;

    double noteSum = 0.0;
    int count = 0;
    for (int start = 0; start + blockSize <= n; start += blockSize)
    {
        const float hz = detector.process (x + start, blockSize);
        if (start >= settle && hz > 0.0f)
        {
            noteSum += 12.0 * std::log2 (hz / 440.0);
            ++count;
        }
    }
    return count > 0 ? 440.0 * std::exp2 (noteSum / count / 12.0) : 0.0;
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
// The pitch-shift table both engines are measured on: two sawtooth pitches, shifted by
// semitone steps up to an octave either way.
struct ShiftCase
{
    double sourceHz;
    int semitones;
};

inline void PrintTo (const ShiftCase& c, std::ostream* os)
{
    *os << c.sourceHz << " Hz, " << c.semitones << " semitones";
}

inline std::vector<ShiftCase> shiftCases()
{
    std::vector<ShiftCase> cases;
    for (double hz : { 110.0, 220.0 })
        for (int k : { -12, -7, -3, -1, 1, 3, 7, 12 })
            cases.push_back ({ hz, k });
    return cases;
}

// What a shift of one table case measures, over the second half of one second of sawtooth
// at 44.1 kHz shifted with the exact period: pitch error, level change and the steepest step
// of input and output.
struct ShiftMeasurement
{
    double measuredHz = 0.0;
    double centsError = 0.0;
    double gainDb = 0.0;
    float inputJump = 0.0f;
    float outputJump = 0.0f;
    float ratio = 1.0f;
};

template <typename Engine>
ShiftMeasurement measureShift (Engine& engine, const ShiftCase& c, double sampleRate)
{
    using namespace testsignals;
    ShiftMeasurement m;
    m.ratio = std::pow (2.0f, (float) c.semitones / 12.0f);
    const int total = (int) sampleRate;
    const auto input = sawtooth (c.sourceHz, sampleRate, total);
    const auto output = runStereo (engine, input, 256, m.ratio, (float) (sampleRate / c.sourceHz));

    const int start = total / 2;
    const int length = total - start;
    m.measuredHz = detectedFrequency (output.data() + start, length, sampleRate);
    m.centsError = cents (m.measuredHz, c.sourceHz * m.ratio);
    m.gainDb = rmsDb (output.data() + start, length) - rmsDb (input.data() + start, length);
    m.inputJump = largestJump (input.data(), total);
    m.outputJump = largestJump (output.data() + start, length);
    return m;
}

// Grain joins must not click: the steepest step may only grow as the waveform is squeezed.
inline float allowedJump (const ShiftMeasurement& m)
{
    return 1.1f * std::max (1.0f, m.ratio) * m.inputJump;
}

// Readable test names such as "220Hz_up7".
template <typename Info>
std::string shiftCaseName (const Info& info)
{
    const auto& p = info.param;
    return std::to_string ((int) p.sourceHz) + "Hz_" + (p.semitones < 0 ? "down" : "up")
         + std::to_string (std::abs (p.semitones));
}
} // namespace tunetest
