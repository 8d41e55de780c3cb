#include "engine/PitchDetector.h"
#include "engine/SampleRate.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
    #include <emmintrin.h>
    #define CORVANE_PITCH_SSE2 1
#else
    #define CORVANE_PITCH_SSE2 0
#endif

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
    frame.assign ((size_t) fftSize, 0.0f);
    fftA.assign ((size_t) (2 * fftSize), 0.0f);
    fftB.assign ((size_t) (2 * fftSize), 0.0f);
    cmndf.assign ((size_t) integrationSize, 1.0f);
    energyPrefix.assign ((size_t) windowSize + 1, 0.0);

    auto setCoefficients = [] (BiquadStage& stage, const juce::dsp::IIR::Coefficients<float>& design)
    {
        // Normalised second order: b0, b1, b2, a1, a2.
        const auto* c = design.getRawCoefficients();
        stage.b0 = c[0];
        stage.b1 = c[1];
        stage.b2 = c[2];
        stage.a1 = c[3];
        stage.a2 = c[4];
    };
    setCoefficients (highPass, *juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, 60.0f));
    setCoefficients (lowPass, *juce::dsp::IIR::Coefficients<float>::makeLowPass (sampleRate, 1800.0f));

    reset();
}

void PitchDetector::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    sinceAnalysis = 0;

    highPass.clear();
    lowPass.clear();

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

    {
        // The filter states live in registers for the block.
        auto hp = highPass;
        auto lp = lowPass;
        auto* const r = ring.data();
        int pos = writePos;

        for (int i = 0; i < numSamples; ++i)
        {
            // One non-finite input sample would poison the filter state for good.
            const auto x = std::isfinite (samples[i]) ? samples[i] : 0.0f;
            r[pos] = lp.process (hp.process (x));
            if (++pos == n)
                pos = 0;
        }

        highPass = hp;
        lowPass = lp;
        writePos = pos;
    }

    // Counted in the wider type so that huge blocks cannot overflow the counter.
    sinceAnalysis = (int) std::min ((long long) sinceAnalysis + numSamples, (long long) hopSize);
    if (sinceAnalysis < hopSize)
        return lastFrequency;

    // One analysis per call, however long the block.
    sinceAnalysis = 0;

    // Newest sample first: the part before writePos reversed, then the wrapped part reversed.
    // The zeros after the first N samples of frame are never written.
    std::reverse_copy (ring.begin(), ring.begin() + writePos, frame.begin());
    std::reverse_copy (ring.begin() + writePos, ring.end(), frame.begin() + writePos);

    // The running energy of the frame, for the gate and the difference function. The four
    // quarters are summed side by side and then offset by the quarters before them, so that
    // the additions do not wait on one another.
    const int w = integrationSize;
    {
        const auto* const f = frame.data();
        auto* const p = energyPrefix.data();
        const int quarter = n / 4;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        p[0] = 0.0;

        // Two samples per step in each quarter: the chain adds both squares at once, and the
        // sum between them is taken off it.
#if CORVANE_PITCH_SSE2
        {
            const auto zero = _mm_setzero_pd();
            __m128d sums[4] = { zero, zero, zero, zero };
            for (int k = 0; k < quarter; k += 2)
            {
                for (int q = 0; q < 4; ++q)
                {
                    const int at = k + q * quarter;
                    const auto x = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (f + at))));
                    const auto squares = _mm_mul_pd (x, x);
                    // (sum + a², sum + (b² + a²))
                    const auto next = _mm_add_pd (sums[q], _mm_add_pd (squares, _mm_unpacklo_pd (zero, squares)));
                    _mm_storeu_pd (p + at + 1, next);
                    sums[q] = _mm_unpackhi_pd (next, next);
                }
            }
            s0 = _mm_cvtsd_f64 (sums[0]);
            s1 = _mm_cvtsd_f64 (sums[1]);
            s2 = _mm_cvtsd_f64 (sums[2]);
            s3 = _mm_cvtsd_f64 (sums[3]);
        }
#else
        auto step = [f, p] (int k, double& sum)
        {
            const auto a = (double) f[k], b = (double) f[k + 1];
            const auto qa = a * a, qb = b * b;
            p[k + 1] = sum + qa;
            sum += qb + qa;
            p[k + 2] = sum;
        };

        for (int k = 0; k < quarter; k += 2)
        {
            step (k, s0);
            step (k + quarter, s1);
            step (k + 2 * quarter, s2);
            step (k + 3 * quarter, s3);
        }
#endif
        juce::ignoreUnused (s3);

        const double offsets[3] = { s0, s0 + s1, (s0 + s1) + s2 };
        for (int q = 1; q < 4; ++q)
        {
            auto* const part = p + q * quarter + 1;
            const auto offset = offsets[q - 1];
            for (int k = 0; k < quarter; ++k)
                part[k] += offset;
        }
    }

    const auto rms = std::sqrt (energyPrefix[(size_t) w] / (double) w);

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
    const int w = integrationSize;
    const int size = fftSize;

    // The newest W samples, zero-padded: only their W entries are ever written.
    auto* const newest = fftB.data() + size;
    std::copy (frame.begin(), frame.begin() + w, newest);

    fft->forward (newest, fftA.data());
    fft->forward (frame.data(), fftB.data());

    // conj(A) * B: the cross-correlation of the newest W samples with the whole frame. The
    // inverse reads only the non-negative bins.
    {
        auto* const a = fftA.data();
        const auto* const b = fftB.data();
        const int bins = size / 2 + 1;
        int k = 0;
#if CORVANE_PITCH_SSE2
        // Four bins at a time, their real and imaginary parts gathered into separate vectors.
        for (; k + 4 <= bins; k += 4)
        {
            const auto a0 = _mm_load_ps (a + 2 * k), a1 = _mm_load_ps (a + 2 * k + 4);
            const auto b0 = _mm_load_ps (b + 2 * k), b1 = _mm_load_ps (b + 2 * k + 4);
            const auto aRe = _mm_shuffle_ps (a0, a1, _MM_SHUFFLE (2, 0, 2, 0));
            const auto aIm = _mm_shuffle_ps (a0, a1, _MM_SHUFFLE (3, 1, 3, 1));
            const auto bRe = _mm_shuffle_ps (b0, b1, _MM_SHUFFLE (2, 0, 2, 0));
            const auto bIm = _mm_shuffle_ps (b0, b1, _MM_SHUFFLE (3, 1, 3, 1));
            const auto re = _mm_add_ps (_mm_mul_ps (aRe, bRe), _mm_mul_ps (aIm, bIm));
            const auto im = _mm_sub_ps (_mm_mul_ps (aRe, bIm), _mm_mul_ps (aIm, bRe));
            _mm_store_ps (a + 2 * k, _mm_unpacklo_ps (re, im));
            _mm_store_ps (a + 2 * k + 4, _mm_unpackhi_ps (re, im));
        }
#endif
        for (; k < bins; ++k)
        {
            const auto aRe = a[2 * k], aIm = a[2 * k + 1];
            const auto bRe = b[2 * k], bIm = b[2 * k + 1];
            a[2 * k] = aRe * bRe + aIm * bIm;
            a[2 * k + 1] = aRe * bIm - aIm * bRe;
        }
    }

    // size times the correlation.
    fft->inverse (fftA.data(), fftB.data());
    const auto* const correlation = fftB.data();

    // The scaled lag-0 value, as a unit-scale transform gives it; scaling by the power of two
    // is exact, so the rescaled correlation below matches the unit-scale one bit for bit.
    const auto lagZero = correlation[0] * (1.0f / (float) size);
    const auto e = energyPrefix[(size_t) w];
    if (e <= 1e-12 || std::abs (lagZero) <= 1e-20f)
        return 0.0f;

    // Whatever scaling the transform applies, lag 0 of the correlation must equal e.
    const auto s = e / (double) correlation[0];

    cmndf[0] = 1.0f;
    double running = 0.0;
    const int lastLag = std::min (w - 1, maxLag + 1);

    {
        // Lags in pairs. The pair's second running sum adds both differences at once, so the
        // chain of additions is half as long, and the two divisions share one instruction.
        const auto* const p = energyPrefix.data();
        auto* const out = cmndf.data();
        auto difference = [&] (int tau)
        {
            return std::max (0.0, p[tau + w] - p[tau] + e - 2.0 * s * (double) correlation[tau]);
        };

        int tau = 1;
#if CORVANE_PITCH_SSE2
        {
            // The same operations, two lags to an instruction.
            const auto zero = _mm_setzero_pd();
            const auto energy = _mm_set1_pd (e);
            const auto twiceScale = _mm_set1_pd (2.0 * s);
            auto sum = _mm_set1_pd (running);
            auto lags = _mm_set_pd (2.0, 1.0);
            const auto two = _mm_set1_pd (2.0);

            for (; tau + 1 <= lastLag; tau += 2)
            {
                const auto c = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (correlation + tau))));
                const auto window = _mm_sub_pd (_mm_loadu_pd (p + tau + w), _mm_loadu_pd (p + tau));
                const auto d = _mm_max_pd (_mm_sub_pd (_mm_add_pd (window, energy), _mm_mul_pd (twiceScale, c)), zero);

                // (running + d0, running + (d0 + d1))
                const auto r = _mm_add_pd (sum, _mm_add_pd (d, _mm_unpacklo_pd (zero, d)));
                sum = _mm_unpackhi_pd (r, r);

                const auto quotient = _mm_div_pd (_mm_mul_pd (lags, d), r);
                const auto positive = _mm_cmpgt_pd (r, zero);
                const auto value = _mm_or_pd (_mm_and_pd (positive, quotient), _mm_andnot_pd (positive, _mm_set1_pd (1.0)));
                _mm_storel_pi (reinterpret_cast<__m64*> (out + tau), _mm_cvtpd_ps (value));
                lags = _mm_add_pd (lags, two);
            }
            running = _mm_cvtsd_f64 (sum);
        }
#else
        for (; tau + 1 <= lastLag; tau += 2)
        {
            const auto d0 = difference (tau);
            const auto d1 = difference (tau + 1);
            const auto r0 = running + d0;
            const auto r1 = running + (d1 + d0);
            running = r1;
            out[tau] = r0 > 0.0 ? (float) ((double) tau * d0 / r0) : 1.0f;
            out[tau + 1] = r1 > 0.0 ? (float) ((double) (tau + 1) * d1 / r1) : 1.0f;
        }
#endif

        if (tau <= lastLag)
        {
            const auto d = difference (tau);
            running += d;
            out[tau] = running > 0.0 ? (float) ((double) tau * d / running) : 1.0f;
        }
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
