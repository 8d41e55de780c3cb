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

// Kernels with 256-bit vectors, built alongside the baseline ones and chosen at run time.
#if CORVANE_PITCH_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    #include <immintrin.h>
    #define CORVANE_PITCH_WIDE 1
    #define CORVANE_WIDE_KERNEL __attribute__ ((target ("avx2")))
#else
    #define CORVANE_PITCH_WIDE 0
#endif

namespace
{
// dst[i] = src[count − 1 − i] for i < count.
void reverseCopy (const float* src, int count, float* dst) noexcept
{
    int i = 0;
#if CORVANE_PITCH_SSE2
    for (; i + 4 <= count; i += 4)
    {
        const auto v = _mm_loadu_ps (src + count - 4 - i);
        _mm_storeu_ps (dst + i, _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3)));
    }
#endif
    for (; i < count; ++i)
        dst[i] = src[count - 1 - i];
}

// The running energy of the frame as the detector keeps it: round a ring of slots, the value
// for frame index k (the energy of frame[k] and every older sample, from some starting point)
// at slot (base + k) mod size. The energy of frame[a … b − 1] is at(a) − at(b).
struct EnergyRing
{
    const double* slots;
    int base;
    int size;

    int slot (int k) const noexcept
    {
        const int s = base + k;
        return s >= size ? s - size : s;
    }

    double at (int k) const noexcept { return slots[slot (k)]; }
};

// Walks the ring values of frame indices k and k + w a group of four at a time: where both
// groups lie side by side in the ring, straight from two pointers; where one of them wraps
// round the ring's end, value by value.
struct EnergyWalk
{
    const EnergyRing& ring;
    int w;
    int groupsLeftSideBySide = 0;
    const double* newer = nullptr;
    const double* older = nullptr;

    // Call before each group, starting at frame index k: true when the pointers can be read.
    bool sideBySide (int k) noexcept
    {
        if (groupsLeftSideBySide == 0)
        {
            const int a = ring.slot (k), b = ring.slot (k + w);
            groupsLeftSideBySide = std::min (ring.size - a, ring.size - b) / 4;
            newer = ring.slots + a;
            older = ring.slots + b;
            if (groupsLeftSideBySide == 0)
                return false;
        }
        --groupsLeftSideBySide;
        return true;
    }

    void next() noexcept
    {
        newer += 4;
        older += 4;
    }
};

// What the CMNDF of one analysis is made from.
struct CmndfInputs
{
    EnergyRing energyRing;
    const float* correlation; // as the inverse transform leaves it
    double* differences;      // out: d for each lag
    double* running;          // out: d summed over lags 1 … that lag
    float* cmndf;             // out: the normalised values
    int w;
    double energy;
    double twiceScale;
    int firstSearched; // the lowest lag the dip search looks at
};

// Where a pass stopped: the running sum after its last lag, and how many groups of four it did.
struct CmndfProgress
{
    double running;
    int groups;
};

// Which of the four values of the group starting at lag tau the dip search looks at, as bits.
inline int searchedLanes (int tau, int firstSearched) noexcept
{
    const int skipped = std::clamp (firstSearched - tau, 0, 4);
    return (0xf << skipped) & 0xf;
}

// The difference function at one lag.
inline double difference (const CmndfInputs& in, int tau) noexcept
{
    const auto window = in.energyRing.at (tau) - in.energyRing.at (tau + in.w);
    return std::max (0.0, window + in.energy - in.twiceScale * (double) in.correlation[tau]);
}

// One normalised value: lag × d / running, 1 where nothing has been summed yet.
inline float normalised (const double* differences, const double* running, int index, int tau) noexcept
{
    return running[index] > 0.0 ? (float) ((double) tau * differences[index] / running[index]) : 1.0f;
}

#if CORVANE_PITCH_SSE2
// normalised for two lags at once.
inline __m128 normalisePair (__m128d d, __m128d r, __m128d lag) noexcept
{
    const auto quotient = _mm_div_pd (_mm_mul_pd (lag, d), r);
    const auto positive = _mm_cmpgt_pd (r, _mm_setzero_pd());
    return _mm_cvtpd_ps (_mm_or_pd (_mm_and_pd (positive, quotient), _mm_andnot_pd (positive, _mm_set1_pd (1.0))));
}
#endif

// The normalised values of lags first … first + 4 × groups − 1 into out, the same operations
// as normalised.
void normaliseGroups (const double* differences, const double* running, float* out, int first, int groups) noexcept
{
#if CORVANE_PITCH_SSE2
    const auto two = _mm_set1_pd (2.0);
    auto lags = _mm_set_pd ((double) first + 1.0, (double) first);

    auto pair = [&] (int tau, __m128d lag)
    {
        return normalisePair (_mm_loadu_pd (differences + tau), _mm_loadu_pd (running + tau), lag);
    };

    for (int g = 0; g < groups; ++g)
    {
        const int tau = first + 4 * g;
        const auto v01 = pair (tau, lags);
        lags = _mm_add_pd (lags, two);
        const auto v23 = pair (tau + 2, lags);
        lags = _mm_add_pd (lags, two);
        _mm_storeu_ps (out + tau, _mm_movelh_ps (v01, v23));
    }
#else
    for (int tau = first; tau < first + 4 * groups; ++tau)
        out[tau] = normalised (differences, running, tau, tau);
#endif
}

// The CMNDF of lags first … first + 4 × groups − 1, four at a time, from the running sum of
// the lags before. In each group of differences d0 … d3, with a = d0 + d1 and b = d2 + d3, the
// running sums are (run + d0, run + a, run + (d2 + a), run + (b + a)) and the last one carries
// on: one dependent addition per four lags. Every kernel below does exactly these operations.
//
// Normalising, the values go to cmndf (the same operations as normalised), and the pass stops
// after the first group holding a searched value below dipThreshold: past the dip the lag
// choice reads only a few more values. Not normalising, the differences and running sums are
// kept instead, for the values asked for later.
template <bool normalising>
CmndfProgress cmndfGroups (const CmndfInputs& in, int first, int groups, double running, float dipThreshold) noexcept
{
    auto* const out = in.cmndf;
#if CORVANE_PITCH_SSE2
    const auto zero = _mm_setzero_pd();
    const auto energy = _mm_set1_pd (in.energy);
    const auto twiceScale = _mm_set1_pd (in.twiceScale);
    const auto two = _mm_set1_pd (2.0);
    const auto threshold = _mm_set1_ps (dipThreshold);
    const auto& ring = in.energyRing;
    const auto* const correlation = in.correlation;
    const int w = in.w;
    auto sum = _mm_set1_pd (running);
    auto lags = _mm_set_pd ((double) first + 1.0, (double) first);

    EnergyWalk walk { ring, w };

    auto differences = [&] (int tau, __m128d window)
    {
        const auto c = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (correlation + tau))));
        return _mm_max_pd (_mm_sub_pd (_mm_add_pd (window, energy), _mm_mul_pd (twiceScale, c)), zero);
    };

    for (int g = 0; g < groups; ++g)
    {
        const int tau = first + 4 * g;
        __m128d window01, window23;
        if (walk.sideBySide (tau))
        {
            window01 = _mm_sub_pd (_mm_loadu_pd (walk.newer), _mm_loadu_pd (walk.older));
            window23 = _mm_sub_pd (_mm_loadu_pd (walk.newer + 2), _mm_loadu_pd (walk.older + 2));
            walk.next();
        }
        else
        {
            window01 = _mm_sub_pd (_mm_set_pd (ring.at (tau + 1), ring.at (tau)), _mm_set_pd (ring.at (tau + w + 1), ring.at (tau + w)));
            window23 = _mm_sub_pd (_mm_set_pd (ring.at (tau + 3), ring.at (tau + 2)), _mm_set_pd (ring.at (tau + w + 3), ring.at (tau + w + 2)));
        }
        const auto d01 = differences (tau, window01);
        const auto d23 = differences (tau + 2, window23);
        const auto s01 = _mm_add_pd (d01, _mm_unpacklo_pd (zero, d01)); // (d0, a)
        const auto s23 = _mm_add_pd (d23, _mm_unpacklo_pd (zero, d23)); // (d2, b)
        const auto l23 = _mm_add_pd (s23, _mm_unpackhi_pd (s01, s01));  // (d2 + a, b + a)
        const auto r01 = _mm_add_pd (sum, s01);
        const auto r23 = _mm_add_pd (sum, l23);
        sum = _mm_add_pd (sum, _mm_unpackhi_pd (l23, l23));

        if constexpr (normalising)
        {
            const auto v01 = normalisePair (d01, r01, lags);
            lags = _mm_add_pd (lags, two);
            const auto v23 = normalisePair (d23, r23, lags);
            lags = _mm_add_pd (lags, two);
            const auto v = _mm_movelh_ps (v01, v23);
            _mm_storeu_ps (out + tau, v);

            if ((_mm_movemask_ps (_mm_cmplt_ps (v, threshold)) & searchedLanes (tau, in.firstSearched)) != 0)
                return { _mm_cvtsd_f64 (sum), g + 1 };
        }
        else
        {
            _mm_storeu_pd (in.differences + tau, d01);
            _mm_storeu_pd (in.differences + tau + 2, d23);
            _mm_storeu_pd (in.running + tau, r01);
            _mm_storeu_pd (in.running + tau + 2, r23);
        }
    }
    return { _mm_cvtsd_f64 (sum), groups };
#else
    for (int g = 0; g < groups; ++g)
    {
        const int tau = first + 4 * g;
        double d[4], r[4];
        for (int i = 0; i < 4; ++i)
            d[i] = difference (in, tau + i);
        const auto a = d[1] + d[0];
        const auto b = d[3] + d[2];
        r[0] = running + d[0];
        r[1] = running + a;
        r[2] = running + (d[2] + a);
        r[3] = running + (b + a);
        running = r[3];

        if constexpr (normalising)
        {
            int below = 0;
            for (int i = 0; i < 4; ++i)
            {
                out[tau + i] = normalised (d, r, i, tau + i);
                if (out[tau + i] < dipThreshold)
                    below |= 1 << i;
            }
            if ((below & searchedLanes (tau, in.firstSearched)) != 0)
                return { running, g + 1 };
        }
        else
        {
            for (int i = 0; i < 4; ++i)
            {
                in.differences[tau + i] = d[i];
                in.running[tau + i] = r[i];
            }
        }
    }
    return { running, groups };
#endif
}

// conj(a) × b for bins 0 … count − 1 of two interleaved spectra, into a.
void crossSpectrum (float* a, const float* b, int count) noexcept
{
    int k = 0;
#if CORVANE_PITCH_SSE2
    // Four bins at a time, their real and imaginary parts gathered into separate vectors.
    for (; k + 4 <= count; k += 4)
    {
        const auto a0 = _mm_loadu_ps (a + 2 * k), a1 = _mm_loadu_ps (a + 2 * k + 4);
        const auto b0 = _mm_loadu_ps (b + 2 * k), b1 = _mm_loadu_ps (b + 2 * k + 4);
        const auto aRe = _mm_shuffle_ps (a0, a1, _MM_SHUFFLE (2, 0, 2, 0));
        const auto aIm = _mm_shuffle_ps (a0, a1, _MM_SHUFFLE (3, 1, 3, 1));
        const auto bRe = _mm_shuffle_ps (b0, b1, _MM_SHUFFLE (2, 0, 2, 0));
        const auto bIm = _mm_shuffle_ps (b0, b1, _MM_SHUFFLE (3, 1, 3, 1));
        const auto re = _mm_add_ps (_mm_mul_ps (aRe, bRe), _mm_mul_ps (aIm, bIm));
        const auto im = _mm_sub_ps (_mm_mul_ps (aRe, bIm), _mm_mul_ps (aIm, bRe));
        _mm_storeu_ps (a + 2 * k, _mm_unpacklo_ps (re, im));
        _mm_storeu_ps (a + 2 * k + 4, _mm_unpackhi_ps (re, im));
    }
#endif
    for (; k < count; ++k)
    {
        const auto aRe = a[2 * k], aIm = a[2 * k + 1];
        const auto bRe = b[2 * k], bIm = b[2 * k + 1];
        a[2 * k] = aRe * bRe + aIm * bIm;
        a[2 * k + 1] = aRe * bIm - aIm * bRe;
    }
}

#if CORVANE_PITCH_WIDE
CORVANE_WIDE_KERNEL void reverseCopyWide (const float* src, int count, float* dst) noexcept
{
    const auto reversed = _mm256_set_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps (dst + i, _mm256_permutevar8x32_ps (_mm256_loadu_ps (src + count - 8 - i), reversed));
    for (; i < count; ++i)
        dst[i] = src[count - 1 - i];
}

// normalised for four lags at once.
CORVANE_WIDE_KERNEL inline __m128 normaliseFour (__m256d d, __m256d r, __m256d lags) noexcept
{
    const auto quotient = _mm256_div_pd (_mm256_mul_pd (lags, d), r);
    const auto positive = _mm256_cmp_pd (r, _mm256_setzero_pd(), _CMP_GT_OQ);
    return _mm256_cvtpd_ps (_mm256_blendv_pd (_mm256_set1_pd (1.0), quotient, positive));
}

CORVANE_WIDE_KERNEL void normaliseGroupsWide (const double* differences, const double* running, float* out, int first, int groups) noexcept
{
    const auto four = _mm256_set1_pd (4.0);
    auto lags = _mm256_set_pd ((double) first + 3.0, (double) first + 2.0, (double) first + 1.0, (double) first);

    for (int g = 0; g < groups; ++g)
    {
        const int tau = first + 4 * g;
        _mm_storeu_ps (out + tau, normaliseFour (_mm256_loadu_pd (differences + tau), _mm256_loadu_pd (running + tau), lags));
        lags = _mm256_add_pd (lags, four);
    }
}

// The ring values of frame indices k … k + 3, one by one.
CORVANE_WIDE_KERNEL inline __m256d energyFour (const EnergyRing& ring, int k) noexcept
{
    return _mm256_set_pd (ring.at (k + 3), ring.at (k + 2), ring.at (k + 1), ring.at (k));
}

template <bool normalising>
CORVANE_WIDE_KERNEL CmndfProgress cmndfGroupsWide (const CmndfInputs& in, int first, int groups, double running, float dipThreshold) noexcept
{
    auto* const out = in.cmndf;
    const auto zero = _mm256_setzero_pd();
    const auto energy = _mm256_set1_pd (in.energy);
    const auto twiceScale = _mm256_set1_pd (in.twiceScale);
    const auto four = _mm256_set1_pd (4.0);
    const auto threshold = _mm_set1_ps (dipThreshold);
    const auto& ring = in.energyRing;
    const auto* const correlation = in.correlation;
    const int w = in.w;
    auto sum = _mm256_set1_pd (running);
    auto lags = _mm256_set_pd ((double) first + 3.0, (double) first + 2.0, (double) first + 1.0, (double) first);

    EnergyWalk walk { ring, w };

    for (int g = 0; g < groups; ++g)
    {
        const int tau = first + 4 * g;
        const auto c = _mm256_cvtps_pd (_mm_loadu_ps (correlation + tau));
        __m256d window;
        if (walk.sideBySide (tau))
        {
            window = _mm256_sub_pd (_mm256_loadu_pd (walk.newer), _mm256_loadu_pd (walk.older));
            walk.next();
        }
        else
            window = _mm256_sub_pd (energyFour (ring, tau), energyFour (ring, tau + w));
        const auto d = _mm256_max_pd (_mm256_sub_pd (_mm256_add_pd (window, energy), _mm256_mul_pd (twiceScale, c)), zero);

        // (d0, a | d2, b), then (d0, a, d2 + a, b + a): adding zero leaves a value as it is.
        const auto s = _mm256_add_pd (d, _mm256_unpacklo_pd (zero, d));
        const auto carried = _mm256_permute_pd (_mm256_permute2f128_pd (s, s, 0x08), 0xf); // (0, 0, a, a)
        const auto local = _mm256_add_pd (s, carried);
        const auto r = _mm256_add_pd (sum, local);
        sum = _mm256_add_pd (sum, _mm256_permute4x64_pd (local, 0xff));

        if constexpr (normalising)
        {
            const auto v = normaliseFour (d, r, lags);
            _mm_storeu_ps (out + tau, v);
            lags = _mm256_add_pd (lags, four);

            if ((_mm_movemask_ps (_mm_cmplt_ps (v, threshold)) & searchedLanes (tau, in.firstSearched)) != 0)
                return { _mm_cvtsd_f64 (_mm256_castpd256_pd128 (sum)), g + 1 };
        }
        else
        {
            _mm256_storeu_pd (in.differences + tau, d);
            _mm256_storeu_pd (in.running + tau, r);
        }
    }
    return { _mm_cvtsd_f64 (_mm256_castpd256_pd128 (sum)), groups };
}

CORVANE_WIDE_KERNEL void crossSpectrumWide (float* a, const float* b, int count) noexcept
{
    // Interleaved: (aRe·bRe, aRe·bIm) + (aIm·bIm, −aIm·bRe), the same products and sums.
    const auto oddSigns = _mm256_castsi256_ps (_mm256_set_epi32 ((int) 0x80000000, 0, (int) 0x80000000, 0, (int) 0x80000000, 0, (int) 0x80000000, 0));
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const auto av = _mm256_loadu_ps (a + 2 * k);
        const auto bv = _mm256_loadu_ps (b + 2 * k);
        const auto t1 = _mm256_mul_ps (_mm256_moveldup_ps (av), bv);
        const auto t2 = _mm256_mul_ps (_mm256_movehdup_ps (av), _mm256_permute_ps (bv, 0xb1));
        _mm256_storeu_ps (a + 2 * k, _mm256_add_ps (t1, _mm256_xor_ps (t2, oddSigns)));
    }
    for (; k < count; ++k)
    {
        const auto aRe = a[2 * k], aIm = a[2 * k + 1];
        const auto bRe = b[2 * k], bIm = b[2 * k + 1];
        a[2 * k] = aRe * bRe + aIm * bIm;
        a[2 * k + 1] = aRe * bIm - aIm * bRe;
    }
}
#endif
} // namespace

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
    // Plans are made only when the size changes: a host may prepare again at any time, from
    // any thread, and FFTW's planner is a process-wide resource.
    if (fft == nullptr || fft->getSize() != fftSize)
    {
        fft.reset();
        fft = std::make_unique<RealFft> (order);
    }

    ring.assign ((size_t) windowSize, 0.0f);
    frame.assign ((size_t) fftSize, 0.0f);
    fftA.assign ((size_t) (2 * fftSize), 0.0f);
    fftB.assign ((size_t) (2 * fftSize), 0.0f);
    cmndf.assign ((size_t) integrationSize, 1.0f);
    lagDifferences.assign ((size_t) integrationSize, 0.0);
    runningSums.assign ((size_t) integrationSize, 0.0);
    cmndfReady = differencesReady = 0;
    runningCarry = 0.0;
    energyPrefix.assign ((size_t) windowSize + 1, 0.0);

#if CORVANE_PITCH_WIDE
    wideVectors = __builtin_cpu_supports ("avx2") != 0;
#endif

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

    // The running energy of an all-zero frame, whatever came before.
    std::fill (energyPrefix.begin(), energyPrefix.end(), 0.0);
    energyBase = 0;
    samplesSincePrefix = 0;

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

    // Counted in the wider type so that huge blocks cannot overflow the counters.
    sinceAnalysis = (int) std::min ((long long) sinceAnalysis + numSamples, (long long) hopSize);
    samplesSincePrefix = (int) std::min ((long long) samplesSincePrefix + numSamples, (long long) n);
    if (sinceAnalysis < hopSize)
        return lastFrequency;

    // One analysis per call, however long the block.
    sinceAnalysis = 0;

    // Newest sample first: the part before writePos reversed, then the wrapped part reversed.
    // The zeros after the first N samples of frame are never written.
#if CORVANE_PITCH_WIDE
    if (wideVectors)
    {
        reverseCopyWide (ring.data(), writePos, frame.data());
        reverseCopyWide (ring.data() + writePos, n - writePos, frame.data() + writePos);
    }
    else
#endif
    {
        reverseCopy (ring.data(), writePos, frame.data());
        reverseCopy (ring.data() + writePos, n - writePos, frame.data() + writePos);
    }

    // The running energy of the frame, for the gate and the difference function.
    updateEnergyPrefix();

    const int w = integrationSize;
    const auto rms = std::sqrt (newestEnergy (w) / (double) w);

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
                && cmndfAt ((int) lag) < 0.3f)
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

void PitchDetector::updateEnergyPrefix() noexcept
{
    const int n = windowSize;
    const int size = n + 1;
    const int fresh = std::min (samplesSincePrefix, n);
    samplesSincePrefix = 0;
    if (fresh <= 0)
        return;

    // The frame has moved along by fresh samples: frame[k] was frame[k − fresh], so the values of
    // the older samples stay in their slots and only the base moves back.
    int base = energyBase - fresh;
    const bool passedTheStart = base < 0;
    if (passedTheStart)
        base += size;
    energyBase = base;

    auto* const p = energyPrefix.data();
    const auto* const f = frame.data();

    // The new samples, oldest first, each adding its energy to the value before it: four at a
    // time with one dependent addition per four, as in the CMNDF. When the whole window is new,
    // the value before it starts again from zero.
    const EnergyRing sums { p, base, size };
    const int oldestSlot = sums.slot (fresh);
    if (fresh == n)
        p[oldestSlot] = 0.0;
    double carry = p[oldestSlot];

    // Frame indices lowest … k, whose slots lie side by side from slots[0] up.
    auto addRun = [f, &carry] (int k, int lowest, double* slots)
    {
        for (; k - 3 >= lowest; k -= 4)
        {
            const auto x0 = (double) f[k], x1 = (double) f[k - 1], x2 = (double) f[k - 2], x3 = (double) f[k - 3];
            const auto q0 = x0 * x0, q1 = x1 * x1, q2 = x2 * x2, q3 = x3 * x3;
            const auto a = q1 + q0;
            const auto b = q3 + q2;
            auto* const out = slots + (k - 3 - lowest);
            out[3] = carry + q0;
            out[2] = carry + a;
            out[1] = carry + (q2 + a);
            carry = carry + (b + a);
            out[0] = carry;
        }
        for (; k >= lowest; --k)
        {
            const auto x = (double) f[k];
            carry += x * x;
            slots[k - lowest] = carry;
        }
    };

    // The frame indices from size − base on have wrapped round to the ring's first slots.
    const int firstWrapped = size - base;
    if (fresh > firstWrapped)
    {
        addRun (fresh - 1, firstWrapped, p);
        addRun (firstWrapped - 1, 0, p + base);
    }
    else
        addRun (fresh - 1, 0, p + base);

    // Once every round of the ring, the values start again from the oldest sample of the frame,
    // so that they stay the size of a window's energy and keep their precision.
    if (passedTheStart)
    {
        const auto oldest = sums.at (n);
        for (auto& value : energyPrefix)
            value -= oldest;
    }
}

double PitchDetector::newestEnergy (int k) const noexcept
{
    const EnergyRing sums { energyPrefix.data(), energyBase, windowSize + 1 };
    return sums.at (0) - sums.at (k);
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
#if CORVANE_PITCH_WIDE
    if (wideVectors)
        crossSpectrumWide (fftA.data(), fftB.data(), size / 2 + 1);
    else
#endif
        crossSpectrum (fftA.data(), fftB.data(), size / 2 + 1);

    // size times the correlation.
    fft->inverse (fftA.data(), fftB.data());
    const auto* const correlation = fftB.data();

    // The scaled lag-0 value, as a unit-scale transform gives it; scaling by the power of two
    // is exact, so the rescaled correlation below matches the unit-scale one bit for bit.
    const auto lagZero = correlation[0] * (1.0f / (float) size);
    const auto e = newestEnergy (w);
    if (e <= 1e-12 || std::abs (lagZero) <= 1e-20f)
    {
        // Nothing to normalise by: every lag reads as no dip at all.
        std::fill (cmndf.begin(), cmndf.begin() + lastCmndfLag() + 1, 1.0f);
        cmndfReady = differencesReady = lastCmndfLag();
        return 0.0f;
    }

    // Whatever scaling the transform applies, lag 0 of the correlation must equal e.
    const auto s = e / (double) correlation[0];

    // The CMNDF, normalised as it is summed until the first group holding a searched value
    // below the dip threshold. Past it nothing more is made now: the few values the lag choice
    // still reads are made when asked for, with the same operations.
    cmndf[0] = 1.0f;
    analysisEnergy = e;
    twiceScale = 2.0 * s;

    runningCarry = 0.0;
    cmndfReady = differencesReady = sumCmndf (true, 1, lastCmndfLag() / 4);

    // The first searched lag below the threshold. The pass has looked at every searched lag
    // before its last group, so the scan starts there.
    const int scanFrom = std::max (minLag, cmndfReady - 3);

    int tau = -1;
    for (int k = scanFrom; k <= maxLag; ++k)
    {
        if (k > cmndfReady)
            normaliseThrough (k + normaliseStretch - 1);

        if (cmndf[(size_t) k] < dipThreshold)
        {
            tau = k;
            break;
        }
    }

    if (tau >= 0)
    {
        while (tau + 1 <= maxLag && cmndfAt (tau + 1) < cmndf[(size_t) tau])
            ++tau;
    }
    else
    {
        // The scan above normalised every lag up to maxLag.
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
        const auto above = cmndfAt (tau + 1);
        const auto den = 2.0f * (2.0f * here - above - below);

        if (std::abs (den) > 1e-6f)
            t += (double) juce::jlimit (-0.5f, 0.5f, (above - below) / den);
    }

    return (float) (sampleRate / t);
}

void PitchDetector::extendDifferences (int lag) noexcept
{
    const int lastLag = lastCmndfLag();
    const int last = std::min (lag, lastLag);
    if (last <= differencesReady)
        return;

    // Whole groups of four, as the first pass makes them, a stretch at a time; the running sum
    // carries over from one stretch to the next unchanged.
    const int target = std::max (last, differencesReady + normaliseStretch);
    const int groups = std::max (0, std::min (lastLag / 4, (target + 3) / 4) - differencesReady / 4);
    differencesReady = sumCmndf (false, differencesReady + 1, groups);
}

int PitchDetector::sumCmndf (bool normalising, int first, int groups) noexcept
{
    const CmndfInputs inputs { EnergyRing { energyPrefix.data(), energyBase, windowSize + 1 }, fftB.data(),
                               lagDifferences.data(), runningSums.data(), cmndf.data(), integrationSize,
                               analysisEnergy, twiceScale, minLag };
    CmndfProgress progress {};
#if CORVANE_PITCH_WIDE
    if (wideVectors)
        progress = normalising ? cmndfGroupsWide<true> (inputs, first, groups, runningCarry, dipThreshold)
                               : cmndfGroupsWide<false> (inputs, first, groups, runningCarry, dipThreshold);
    else
#endif
        progress = normalising ? cmndfGroups<true> (inputs, first, groups, runningCarry, dipThreshold)
                               : cmndfGroups<false> (inputs, first, groups, runningCarry, dipThreshold);
    runningCarry = progress.running;

    int last = first - 1 + 4 * progress.groups;
    const int lastLag = lastCmndfLag();
    if (! normalising && last == 4 * (lastLag / 4))
    {
        // The lags after the last whole group, one at a time.
        for (int tau = last + 1; tau <= lastLag; ++tau)
        {
            const auto d = difference (inputs, tau);
            runningCarry += d;
            lagDifferences[(size_t) tau] = d;
            runningSums[(size_t) tau] = runningCarry;
        }
        last = lastLag;
    }
    return last;
}

void PitchDetector::normaliseThrough (int lag) noexcept
{
    const int last = std::min (lag, lastCmndfLag());
    if (last <= cmndfReady)
        return;

    extendDifferences (last);

    const int first = cmndfReady + 1;
    const int groups = (last - first + 1) / 4;
#if CORVANE_PITCH_WIDE
    if (wideVectors)
        normaliseGroupsWide (lagDifferences.data(), runningSums.data(), cmndf.data(), first, groups);
    else
#endif
        normaliseGroups (lagDifferences.data(), runningSums.data(), cmndf.data(), first, groups);

    for (int tau = first + 4 * groups; tau <= last; ++tau)
        cmndf[(size_t) tau] = normalised (lagDifferences.data(), runningSums.data(), tau, tau);

    cmndfReady = last;
}

float PitchDetector::cmndfAt (int lag) noexcept
{
    normaliseThrough (lag);
    return cmndf[(size_t) lag];
}
