#include "engine/PitchDetector.h"
#include "engine/SampleRate.h"

#include <algorithm>
#include <cmath>

PitchDetector::PitchDetector() = default;
PitchDetector::~PitchDetector() = default;

void PitchDetector::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    // A nonsense rate would give unstable filters and NaN output.
    sampleRate = usableSampleRate (newSampleRate);

    windowSize = sampleRate <= 50000.0 ? 2048 : (sampleRate <= 100000.0 ? 4096 : 8192);
    integrationSize = windowSize / 2;
    hopSize = windowSize / 8;

    // Computed in double and clamped before the cast, so that no rate can overflow the lags
    // or leave the search range empty.
    const auto highestLag = (double) (integrationSize - 2);
    maxLag = (int) std::min (std::trunc (sampleRate / 50.0), highestLag);
    minLag = (int) std::min (std::max (2.0, std::trunc (sampleRate / 1200.0)), (double) maxLag);

    const auto order = (int) std::ceil (std::log2 ((double) (windowSize + integrationSize)));
    fftSize = 1 << order;
    fft = std::make_unique<RealFft> (order);

    ring.assign ((size_t) windowSize, 0.0f);
    frame.assign ((size_t) windowSize, 0.0f);
    fftA.assign ((size_t) (2 * fftSize), 0.0f);
    fftB.assign ((size_t) (2 * fftSize), 0.0f);
    cmndf.assign ((size_t) integrationSize, 1.0f);
    energyPrefix.assign ((size_t) windowSize + 1, 0.0);

    highPass.coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, 60.0f);
    lowPass.coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass (sampleRate, 1800.0f);

    reset();
}

void PitchDetector::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    sinceAnalysis = 0;

    // The filters size their state on the first reset after new coefficients (in prepare);
    // later resets only clear it.
    if (highPass.coefficients != nullptr)
        highPass.reset();
    if (lowPass.coefficients != nullptr)
        lowPass.reset();

    lastFrequency = 0.0f;
    lastNote = 0.0f;
    confidence = 0.0f;
    previousFrequency = 0.0f;
    historyCount = 0;
    historyIndex = 0;
    octaveSubstitutions = 0;
}

float PitchDetector::process (const float* samples, int numSamples) noexcept
{
    if (ring.empty() || samples == nullptr || numSamples <= 0)
        return lastFrequency;

    const int n = windowSize;

    for (int i = 0; i < numSamples; ++i)
    {
        // One non-finite input sample would poison the filter state for good.
        const auto x = std::isfinite (samples[i]) ? samples[i] : 0.0f;
        ring[(size_t) writePos] = lowPass.processSample (highPass.processSample (x));
        if (++writePos == n)
            writePos = 0;
    }

    // Counted in the wider type so that huge blocks cannot overflow the counter.
    sinceAnalysis = (int) std::min ((long long) sinceAnalysis + numSamples, (long long) hopSize);
    if (sinceAnalysis < hopSize)
        return lastFrequency;

    // One analysis per call, however long the block.
    sinceAnalysis = 0;

    // Newest sample first: the part before writePos reversed, then the wrapped part reversed.
    {
        int j = 0;
        for (int k = writePos - 1; k >= 0; --k)
            frame[(size_t) j++] = ring[(size_t) k];
        for (int k = n - 1; k >= writePos; --k)
            frame[(size_t) j++] = ring[(size_t) k];
    }

    double sumSquares = 0.0;
    for (int j = 0; j < integrationSize; ++j)
        sumSquares += (double) frame[(size_t) j] * (double) frame[(size_t) j];

    const auto rms = std::sqrt (sumSquares / (double) integrationSize);

    if ((double) gateLevel > rms)
    {
        confidence *= 0.8f;
        lastFrequency = 0.0f;
        lastNote = 0.0f;
        previousFrequency = 0.0f;
        historyCount = 0;
        historyIndex = 0;
        octaveSubstitutions = 0;
        return 0.0f;
    }

    auto f = runYin();

    if (! (f > 0.0f))
    {
        // The octave reference survives a failed analysis; the history starts afresh, and its
        // write position with it, so that the next median sees only new notes.
        confidence *= 0.85f;
        lastFrequency = 0.0f;
        lastNote = 0.0f;
        historyCount = 0;
        historyIndex = 0;
        return 0.0f;
    }

    // Octave guard: an estimate about one octave from the last result is replaced by that
    // octave when this analysis also has a clear dip there. A jump that persists past
    // maxOctaveSubstitutions analyses is real, and is let through.
    bool substituted = false;
    if (previousFrequency > 0.0f)
    {
        const auto r = std::log2 ((double) f / (double) previousFrequency);

        if (std::abs (std::abs (r) - 1.0) <= 0.15)
        {
            const auto candidate = r > 0.0 ? f / 2.0f : 2.0f * f;
            const auto lag = std::nearbyint (sampleRate / (double) candidate);

            if (lag >= (double) minLag && lag <= (double) maxLag
                && cmndf[(size_t) lag] < 0.3f)
            {
                if (octaveSubstitutions < maxOctaveSubstitutions)
                {
                    f = candidate;
                    substituted = true;
                }
            }
        }
    }
    octaveSubstitutions = substituted ? octaveSubstitutions + 1 : 0;

    auto note = (float) (69.0 + 12.0 * std::log2 ((double) f / 440.0));

    noteHistory[historyIndex] = note;
    historyIndex = (historyIndex + 1) % 5;
    historyCount = std::min (historyCount + 1, 5);

    // Insertion sort of a local copy: at most five values.
    float sorted[5] = {};
    for (int i = 0; i < historyCount; ++i)
    {
        const auto value = noteHistory[i];
        int j = i;
        for (; j > 0 && sorted[j - 1] > value; --j)
            sorted[j] = sorted[j - 1];
        sorted[j] = value;
    }
    const auto median = sorted[historyCount / 2];

    if (std::abs (note - median) < 1.0f)
        note = (note + median) / 2.0f;

    lastNote = note;
    lastFrequency = (float) (440.0 * std::pow (2.0, ((double) note - 69.0) / 12.0));
    previousFrequency = lastFrequency;
    return lastFrequency;
}

float PitchDetector::runYin() noexcept
{
    const int n = windowSize;
    const int w = integrationSize;

    std::fill (fftA.begin(), fftA.end(), 0.0f);
    std::fill (fftB.begin(), fftB.end(), 0.0f);
    std::copy (frame.begin(), frame.begin() + w, fftA.begin());
    std::copy (frame.begin(), frame.begin() + n, fftB.begin());

    fft->performRealOnlyForwardTransform (fftA.data());
    fft->performRealOnlyForwardTransform (fftB.data());

    // conj(A) * B: the cross-correlation of the newest W samples with the whole frame.
    for (int k = 0; k < fftSize; ++k)
    {
        const auto re = (size_t) (2 * k);
        const auto im = re + 1;
        const auto aRe = fftA[re], aIm = fftA[im];
        const auto bRe = fftB[re], bIm = fftB[im];
        fftA[re] = aRe * bRe + aIm * bIm;
        fftA[im] = aRe * bIm - aIm * bRe;
    }

    fft->performRealOnlyInverseTransform (fftA.data());

    energyPrefix[0] = 0.0;
    for (int k = 0; k < n; ++k)
        energyPrefix[(size_t) k + 1] = energyPrefix[(size_t) k] + (double) frame[(size_t) k] * (double) frame[(size_t) k];

    const auto e = energyPrefix[(size_t) w];
    if (e <= 1e-12 || std::abs (fftA[0]) <= 1e-20f)
        return 0.0f;

    // Whatever scaling the transform applies, lag 0 of the correlation must equal e.
    const auto s = e / (double) fftA[0];

    cmndf[0] = 1.0f;
    double running = 0.0;
    const int lastLag = std::min (w - 1, maxLag + 1);

    for (int tau = 1; tau <= lastLag; ++tau)
    {
        const auto t = (size_t) tau;
        const auto d = std::max (0.0, energyPrefix[t + (size_t) w] - energyPrefix[t] + e - 2.0 * s * (double) fftA[t]);
        running += d;
        cmndf[t] = running > 0.0 ? (float) ((double) tau * d / running) : 1.0f;
    }

    int tau = -1;
    for (int k = minLag; k <= maxLag; ++k)
    {
        if (cmndf[(size_t) k] < 0.15f)
        {
            tau = k;
            break;
        }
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

        if (! (cmndf[(size_t) tau] < 0.3f))
        {
            confidence = 0.0f;
            return 0.0f;
        }
    }

    confidence = juce::jlimit (0.0f, 1.0f, 1.0f - cmndf[(size_t) tau]);

    auto t = (double) tau;
    if (minLag < tau && tau < maxLag)
    {
        const auto below = cmndf[(size_t) tau - 1];
        const auto here = cmndf[(size_t) tau];
        const auto above = cmndf[(size_t) tau + 1];
        const auto den = 2.0f * (2.0f * here - above - below);

        if (std::abs (den) > 1e-6f)
            t += (double) juce::jlimit (-0.5f, 0.5f, (above - below) / den);
    }

    return (float) (sampleRate / t);
}
