#include "engine/PitchDetector.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

// The detector's analysis held against the plain definition: the difference function summed
// directly, sample by sample, over every lag (O(N·W)), then the same normalisation, lag choice
// and refinement. The transform-based analysis must give the same pitch, voicing and
// confidence on every window of a sung-like signal and of a noisy one.
namespace
{
struct Analysis
{
    bool energyFailed = false;
    float frequency = 0.0f;
    float confidence = 0.0f;
};

struct Thresholds
{
    float dip = 0.15f;
    float voiced = 0.3f;
};

// Steps 9 to 12 of the analysis on a finished CMNDF, with the given thresholds.
Analysis chooseLag (const std::vector<float>& cmndf, int minLag, int maxLag, double sampleRate, Thresholds limits)
{
    Analysis result;
    int tau = -1;
    for (int k = minLag; k <= maxLag; ++k)
        if (cmndf[(size_t) k] < limits.dip)
        {
            tau = k;
            break;
        }

    if (tau >= 0)
    {
        while (tau + 1 <= maxLag && cmndf[(size_t) tau + 1] < cmndf[(size_t) tau])
            ++tau;
    }
    else
    {
        tau = minLag;
        for (int k = minLag + 1; k <= maxLag; ++k)
            if (cmndf[(size_t) k] < cmndf[(size_t) tau])
                tau = k;
        if (! (cmndf[(size_t) tau] < limits.voiced))
            return result;
    }

    result.confidence = std::clamp (1.0f - cmndf[(size_t) tau], 0.0f, 1.0f);

    double t = tau;
    if (minLag < tau && tau < maxLag)
    {
        const auto below = cmndf[(size_t) tau - 1];
        const auto here = cmndf[(size_t) tau];
        const auto above = cmndf[(size_t) tau + 1];
        const auto den = 2.0f * (2.0f * here - above - below);
        if (std::abs (den) > 1e-6f)
            t += (double) std::clamp ((above - below) / den, -0.5f, 0.5f);
    }
    result.frequency = (float) (sampleRate / t);
    return result;
}

struct Reference
{
    Analysis nominal;
    std::vector<float> cmndf;
    // The decision would change if the thresholds moved by 1e-4: the reference CMNDF lies
    // that close to one of them.
    bool nearThreshold = false;
};

Reference referenceAnalysis (const PitchDetector& detector)
{
    const int n = detector.windowSize;
    const int w = detector.integrationSize;
    const auto& frame = detector.frame;

    Reference ref;
    double e = 0.0;
    for (int j = 0; j < w; ++j)
        e += (double) frame[(size_t) j] * (double) frame[(size_t) j];
    if (e <= 1e-12)
    {
        ref.nominal.energyFailed = true;
        return ref;
    }

    std::vector<float> cmndf ((size_t) w, 1.0f);
    const int lastLag = std::min (w - 1, detector.maxLag + 1);
    double running = 0.0;
    for (int tau = 1; tau <= lastLag; ++tau)
    {
        double d = 0.0;
        for (int j = 0; j < w; ++j)
        {
            const double diff = (double) frame[(size_t) j] - (double) frame[(size_t) (j + tau)];
            d += diff * diff;
        }
        running += d;
        cmndf[(size_t) tau] = running > 0.0 ? (float) ((double) tau * d / running) : 1.0f;
    }
    EXPECT_LE (lastLag + w, n);
    ref.cmndf = cmndf;

    ref.nominal = chooseLag (cmndf, detector.minLag, detector.maxLag, detector.sampleRate, {});
    for (float shift : { -1e-4f, 1e-4f })
    {
        const auto moved = chooseLag (cmndf, detector.minLag, detector.maxLag, detector.sampleRate,
                                      { 0.15f + shift, 0.3f + shift });
        if ((moved.frequency > 0.0f) != (ref.nominal.frequency > 0.0f)
            || std::abs (testsignals::cents (moved.frequency, ref.nominal.frequency)) > 0.01)
            ref.nearThreshold = true;
    }
    return ref;
}

// A sung-like tone: a harmonic series falling at 6 dB per octave and more above 2 kHz, with a
// 5.5 Hz vibrato of ±0.6 semitone, a slow glide and a phrase envelope with short breaks.
std::vector<float> vibratoVoice (double sampleRate, double seconds, double baseHz)
{
    const auto numSamples = (int) (seconds * sampleRate);
    std::vector<float> out ((size_t) numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double glide = 3.0 * std::sin (2.0 * M_PI * 0.2 * t);
        const double hz = baseHz * std::pow (2.0, (glide + 0.6 * std::sin (2.0 * M_PI * 5.5 * t)) / 12.0);
        phase += hz / sampleRate;

        double sum = 0.0;
        for (int h = 1; h * hz < 0.45 * sampleRate && h <= 40; ++h)
        {
            const double tilt = (h * hz > 2000.0) ? 2000.0 / (h * hz) : 1.0;
            sum += std::sin (2.0 * M_PI * h * phase + 0.3 * h) * tilt / h;
        }

        const double cycle = std::fmod (t, 1.1);
        const double envelope = cycle < 0.9 ? std::min (1.0, cycle / 0.05) * std::min (1.0, (0.9 - cycle) / 0.05) : 0.0;
        out[(size_t) i] = (float) (0.25 * envelope * sum);
    }
    return out;
}

struct Totals
{
    int analyses = 0;
    int voiced = 0;
    int unvoiced = 0;
    int nearThreshold = 0;
    double worstCents = 0.0;
    float worstConfidence = 0.0f;
    float worstCmndf = 0.0f;
    std::vector<std::string> edgeCases;
};

Totals compareWithReference (const std::vector<float>& signal, double sampleRate, const std::string& name)
{
    PitchDetector detector;
    detector.prepare (sampleRate, 256);
    detector.gateLevel = 0.0f;

    Totals totals;
    const int hop = detector.hopSize;
    for (int start = 0; start + hop <= (int) signal.size(); start += hop)
    {
        detector.process (signal.data() + start, hop);
        if (start + hop < detector.windowSize)
            continue;

        // One analysis has just run on frame; running it again on the same frame gives its
        // raw result, before the octave guard and the median.
        const auto ref = referenceAnalysis (detector);
        detector.confidence = -1.0f;
        const auto f = detector.runYin();
        ++totals.analyses;

        const auto where = name + " at " + std::to_string ((double) (start + hop) / sampleRate) + " s";
        if (ref.nominal.energyFailed)
        {
            EXPECT_EQ (f, 0.0f) << where;
            EXPECT_EQ (detector.confidence, -1.0f) << where;
            ++totals.unvoiced;
            continue;
        }

        const bool agreeVoicing = (f > 0.0f) == (ref.nominal.frequency > 0.0f);
        const auto centsOff = (f > 0.0f && ref.nominal.frequency > 0.0f) ? std::abs (testsignals::cents (f, ref.nominal.frequency)) : 0.0;
        const auto confidenceOff = std::abs (detector.confidence - ref.nominal.confidence);
        const bool agree = agreeVoicing && centsOff <= 0.01 && confidenceOff <= 1e-4f;

        if (ref.nearThreshold)
        {
            ++totals.nearThreshold;
            totals.edgeCases.push_back (where + (agree ? " (agrees)" : " (differs)"));
        }
        else
        {
            EXPECT_TRUE (agreeVoicing) << where << ": " << f << " Hz, reference " << ref.nominal.frequency << " Hz";
            EXPECT_LE (centsOff, 0.01) << where;
            EXPECT_LE (confidenceOff, 1e-4f) << where << ": " << detector.confidence << ", reference " << ref.nominal.confidence;
            totals.worstCents = std::max (totals.worstCents, centsOff);
            totals.worstConfidence = std::max (totals.worstConfidence, confidenceOff);
        }

        // On a voiced analysis, every lag the lag choice could read, including those it skipped
        // and those only the octave guard asks for. Read upwards, past the dip they are made a
        // stretch at a time, each carrying on the running sum of the one before.
        if (ref.nominal.frequency > 0.0f)
        {
            const int lastLag = std::min (detector.integrationSize - 1, detector.maxLag + 1);
            for (int lag = 1; lag <= lastLag; ++lag)
            {
                const auto off = std::abs (detector.cmndfAt (lag) - ref.cmndf[(size_t) lag]);
                totals.worstCmndf = std::max (totals.worstCmndf, off);
            }
            EXPECT_LE (totals.worstCmndf, 1e-4f) << where;
        }

        if (ref.nominal.frequency > 0.0f)
            ++totals.voiced;
        else
            ++totals.unvoiced;
    }

    std::cout << "[ reference ] " << name << ": " << totals.analyses << " analyses, " << totals.voiced << " voiced, "
              << totals.unvoiced << " unvoiced, worst " << totals.worstCents << " cent, confidence "
              << totals.worstConfidence << ", CMNDF " << totals.worstCmndf << ", " << totals.nearThreshold << " within 1e-4 of a threshold\n";
    for (const auto& edge : totals.edgeCases)
        std::cout << "[ reference ]   near a threshold: " << edge << "\n";
    return totals;
}
} // namespace

TEST (PitchDetectorReference, VibratoVoiceMatchesTheDirectDifferenceFunction)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const auto totals = compareWithReference (vibratoVoice (rate, 4.0, 196.0), rate, "voice " + std::to_string ((int) rate));
        EXPECT_GT (totals.analyses, 600);
        EXPECT_GT (totals.voiced, totals.analyses / 2);
        EXPECT_GT (totals.unvoiced, 0);
        EXPECT_LE (totals.nearThreshold, totals.analyses / 100);
    }
}

TEST (PitchDetectorReference, NoisyVoiceMatchesTheDirectDifferenceFunction)
{
    const double rate = 48000.0;
    auto signal = vibratoVoice (rate, 4.0, 140.0);
    const auto noise = testsignals::whiteNoise ((int) signal.size(), 0.08f, 23);

    // Noise throughout, louder in the second half, where the voice is often lost in it.
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += noise[i] * (i < signal.size() / 2 ? 1.0f : 5.0f);

    const auto totals = compareWithReference (signal, rate, "noisy voice");
    EXPECT_GT (totals.analyses, 600);
    EXPECT_GT (totals.voiced, 0);
    EXPECT_GT (totals.unvoiced, 0);
    EXPECT_LE (totals.nearThreshold, totals.analyses / 50);
}
