#include "engine/NaturalTuneEngine.h"
#include "engine/SampleRate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
    #include <emmintrin.h>
    #define CORVANE_NATURAL_SSE2 1
#else
    #define CORVANE_NATURAL_SSE2 0
#endif

namespace
{
inline int roundToEven (float x) noexcept { return (int) std::nearbyint (x); }
} // namespace

void NaturalTuneEngine::prepare (double newSampleRate)
{
    const double sr = usableSampleRate (newSampleRate);
    sampleRate = sr;
    numChannels = 2;

    maxPeriod = (int) std::ceil (sr / 70.0);
    latencySamples = 2 * maxPeriod;
    unvoicedHop = std::max (32, (int) (sr * 0.005));

    // Smallest power of two that holds eight periods plus a margin.
    auto bits = (uint32_t) (8 * maxPeriod + 1023);
    bits |= bits >> 1;
    bits |= bits >> 2;
    bits |= bits >> 4;
    bits |= bits >> 8;
    bits |= bits >> 16;
    ringSize = (int) (bits + 1);
    ringMask = (int64_t) ringSize - 1;

    const auto length = (size_t) ringSize;
    input.assign ((size_t) numChannels, std::vector<float> (length, 0.0f));
    output.assign ((size_t) numChannels, std::vector<float> (length, 0.0f));
    analysis.assign (length, 0.0f);
    ratio.assign (length, 1.0f);

    smoothCoef = 1.0f - std::exp (-6283.1855f / (float) sr);

    for (size_t i = 0; i < hann.size(); ++i)
        hann[i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * std::min ((double) i / 1024.0, 1.0)));

    reset();
}

void NaturalTuneEngine::reset()
{
    for (auto& channel : input)
        std::fill (channel.begin(), channel.end(), 0.0f);
    for (auto& channel : output)
        std::fill (channel.begin(), channel.end(), 0.0f);
    std::fill (analysis.begin(), analysis.end(), 0.0f);
    std::fill (ratio.begin(), ratio.end(), 1.0f);

    markHead = 0;
    written = 0;
    lastVoiced = false;
    smooth1 = 0.0f;
    smooth2 = 0.0f;

    marks.fill (0);
    marks[0] = -3 * (int64_t) unvoicedHop;
    marks[1] = -2 * (int64_t) unvoicedHop;
    marks[2] = -1 * (int64_t) unvoicedHop;
    markCount = 3;

    nextSynthesis = marks[1];
}

void NaturalTuneEngine::process (juce::AudioBuffer<float>& buffer, int numChannelsToProcess, float shiftRatio, float periodSamples)
{
    const int c = std::min ({ buffer.getNumChannels(), numChannelsToProcess, numChannels });
    if (c <= 0 || ringSize == 0)
        return;

    const float r = std::isfinite (shiftRatio) ? juce::jlimit (0.5f, 2.0f, shiftRatio) : 1.0f;
    const int numSamples = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();

    // Sample by sample the engine takes the input, places the marks that have become due,
    // lays down the grains that have become due and hands out the oldest output. Marks and
    // grains only read input that has arrived, so the input of a stretch of samples is taken
    // first; the output between two due marks or grains is then handed out in one go. The
    // stretch stays well inside the rings, so nothing that is still read is overwritten.
    const int stretch = std::max (1, maxPeriod);
    int64_t markDue = std::numeric_limits<int64_t>::min();

    for (int start = 0; start < numSamples; start += stretch)
    {
        const int count = std::min (stretch, numSamples - start);
        const int64_t base = written;
        takeInput (channels, c, start, count, r);

        for (int i = 0; i < count;)
        {
            written = base + i + 1;
            if (written - 1 >= markDue)
                markDue = placeMarks (periodSamples);

            const int64_t readPos = written - latencySamples - 1;
            while (nextSynthesis - maxPeriod <= readPos)
                synthesizeGrain();

            // Samples up to the next due mark or grain only hand out output.
            const int64_t nextEvent = std::min (markDue, nextSynthesis - maxPeriod + latencySamples) - base;
            const int run = (int) std::min ((int64_t) (count - i), std::max ((int64_t) 1, nextEvent - i));
            handOutOutput (channels, c, start + i, readPos, run);
            i += run;
        }

        written = base + count;
    }
}

void NaturalTuneEngine::takeInput (float* const* channels, int c, int start, int count, float r) noexcept
{
    float s1 = smooth1, s2 = smooth2;
    const float coef = smoothCoef;
    auto* const a = analysis.data();
    auto* const q = ratio.data();

    for (int k = 0; k < count; ++k)
    {
        const auto slot = slotOf (written + k);

        float sum = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float v = channels[std::min (ch, c - 1)][start + k];
            if (! std::isfinite (v))
                v = 0.0f;
            input[(size_t) ch][slot] = v;
            sum += v;
        }

        s1 += (sum - s1) * coef;
        s2 += (s1 - s2) * coef;
        a[slot] = s2;
        q[slot] = r;
    }

    smooth1 = s1;
    smooth2 = s2;
}

void NaturalTuneEngine::handOutOutput (float* const* channels, int c, int start, int64_t readPos, int count) noexcept
{
    // The output ring is read in at most two contiguous pieces; every slot read is cleared.
    for (int done = 0; done < count;)
    {
        const auto slot = slotOf (readPos + done);
        const int piece = (int) std::min ((int64_t) (count - done), (int64_t) ringSize - (int64_t) slot);

        for (int ch = 0; ch < c; ++ch)
            std::copy_n (output[(size_t) ch].data() + slot, piece, channels[ch] + start + done);
        for (auto& channel : output)
            std::fill_n (channel.data() + slot, piece, 0.0f);

        done += piece;
    }
}

int64_t NaturalTuneEngine::placeMarks (float period)
{
    const bool voiced = period >= 16.0f && period <= (float) maxPeriod * 0.95f;
    const int64_t newest = written - 1;

    for (;;)
    {
        const int64_t last = markAt (markCount - 1);

        if (voiced)
        {
            const int pi = roundToEven (period);
            const int needed = lastVoiced ? pi + std::max (1, pi / 8) + std::max (2, pi / 4)
                                          : std::min (pi * 3 / 2, maxPeriod);
            if (last + needed > newest)
                return last + needed;

            const int d = juce::jlimit (8, maxPeriod, refinePeriod (last, period));
            pushMark (last + d);
            lastVoiced = true;
        }
        else
        {
            const int64_t next = last + unvoicedHop;
            if (next > newest)
                return next;

            pushMark (next);
            lastVoiced = false;
        }
    }
}

int NaturalTuneEngine::refinePeriod (int64_t last, float period)
{
    const int pi = roundToEven (period);

    if (! lastVoiced)
    {
        // First voiced mark: the peak of the smoothed signal, the earliest on a tie.
        float best = -1.0e9f;
        int64_t bestPos = last + pi / 2;
        const int64_t end = last + std::min (pi * 3 / 2, maxPeriod);
        for (int64_t pos = last + pi / 2; pos <= end; ++pos)
        {
            const float v = analysis[slotOf (pos)];
            if (v > best)
            {
                best = v;
                bestPos = pos;
            }
        }
        return (int) (bestPos - last);
    }

    const int b = std::max (2, pi / 4);
    const int left = std::max (4, pi / 2);
    const int right = std::max (1, pi / 8);
    const int terms = (left + right) / 2 + 1;
    const int64_t start = last - left;
    const int firstLag = std::max (pi - b, 8);
    const int lastLag = std::min (pi + b, maxPeriod);

    float bestScore = -1.0e30f;
    int bestLag = pi;

    // Sixteen lags side by side, each summed in its own order (every second product is enough
    // to find the period). Where the positions read do not wrap round the ring they are read
    // straight from it.
    constexpr int lanes = 16;
    const auto* const a = analysis.data();
    const auto span = (int64_t) (2 * (terms - 1) + lastLag + lanes);
    const bool contiguous = (int64_t) slotOf (start) + span <= (int64_t) ringSize;

    for (int lag0 = firstLag; lag0 <= lastLag; lag0 += lanes)
    {
        alignas (16) float sums[lanes] = {};

        if (contiguous)
        {
            const auto* const base = a + slotOf (start);
#if CORVANE_NATURAL_SSE2
            auto s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
            for (int n = 0; n < terms; ++n)
            {
                const auto x = _mm_set1_ps (base[2 * n]);
                const auto* const y = base + 2 * n + lag0;
                s0 = _mm_add_ps (s0, _mm_mul_ps (_mm_loadu_ps (y), x));
                s1 = _mm_add_ps (s1, _mm_mul_ps (_mm_loadu_ps (y + 4), x));
                s2 = _mm_add_ps (s2, _mm_mul_ps (_mm_loadu_ps (y + 8), x));
                s3 = _mm_add_ps (s3, _mm_mul_ps (_mm_loadu_ps (y + 12), x));
            }
            _mm_store_ps (sums, s0);
            _mm_store_ps (sums + 4, s1);
            _mm_store_ps (sums + 8, s2);
            _mm_store_ps (sums + 12, s3);
#else
            for (int n = 0; n < terms; ++n)
            {
                const float x = base[2 * n];
                const auto* const y = base + 2 * n + lag0;
                for (int l = 0; l < lanes; ++l)
                    sums[l] += y[l] * x;
            }
#endif
        }
        else
        {
            for (int n = 0; n < terms; ++n)
            {
                const int64_t j = start + 2 * n;
                const float x = a[slotOf (j)];
                for (int l = 0; l < lanes; ++l)
                    sums[l] += a[slotOf (j + lag0 + l)] * x;
            }
        }

        const int count = std::min (lanes, lastLag - lag0 + 1);
        for (int l = 0; l < count; ++l)
        {
            const int lag = lag0 + l;
            const float score = sums[l] * (1.0f - ((float) std::abs (lag - pi) / (float) b) * 0.08f);
            if (score > bestScore)
            {
                bestScore = score;
                bestLag = lag;
            }
        }
    }
    return bestLag;
}

void NaturalTuneEngine::synthesizeGrain()
{
    // The newest and the oldest mark have no neighbour on one side and are never chosen.
    int chosen = 1;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (int k = markCount - 2; k >= 1; --k)
    {
        const int64_t m = markAt (k);
        const int64_t distance = std::abs (m - nextSynthesis);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            chosen = k;
        }
        if (m < nextSynthesis - maxPeriod)
            break;
    }

    const int64_t o = markAt (chosen);
    const int left = (int) juce::jlimit ((int64_t) 1, (int64_t) maxPeriod, o - markAt (chosen - 1));
    const int right = (int) juce::jlimit ((int64_t) 1, (int64_t) maxPeriod, markAt (chosen + 1) - o);
    const float rho = juce::jlimit (0.5f, 2.0f, ratio[slotOf (o)]);

    const float leftStep = 1.0f / (float) left;
    const float rightStep = 1.0f / (float) right;

    // The window values are worked out once for every channel, a run at a time, and each
    // channel's run is added where the rings do not wrap in one pass.
    constexpr int runLength = 128;
    float weights[runLength];

    auto addRun = [this, &weights] (int64_t to, int64_t from, int count)
    {
        for (int done = 0; done < count;)
        {
            const auto toSlot = slotOf (to + done);
            const auto fromSlot = slotOf (from + done);
            const auto piece = (int) std::min ({ (int64_t) (count - done), (int64_t) ringSize - (int64_t) toSlot,
                                                 (int64_t) ringSize - (int64_t) fromSlot });
            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto* const out = output[(size_t) ch].data() + toSlot;
                const auto* const in = input[(size_t) ch].data() + fromSlot;
                const auto* const w = weights + done;
                for (int k = 0; k < piece; ++k)
                    out[k] += w[k] * in[k];
            }
            done += piece;
        }
    };

    // Rising half: previous mark to the centre.
    for (int first = 0; first < left; first += runLength)
    {
        const int count = std::min (runLength, left - first);
        windowRun (weights, first, 1, count, leftStep);
        addRun (nextSynthesis - left + first, o - left + first, count);
    }

    // Falling half: the centre towards the next mark.
    for (int first = 0; first < right; first += runLength)
    {
        const int count = std::min (runLength, right - first);
        windowRun (weights, right - first, -1, count, rightStep);
        addRun (nextSynthesis + first, o + first, count);
    }

    const long step = std::max (1L, std::lroundf ((float) right / rho));
    nextSynthesis += step;

    // The synthesis never falls further behind than the latency allows.
    if (nextSynthesis < written - latencySamples)
        nextSynthesis = written - latencySamples;
}

void NaturalTuneEngine::windowRun (float* out, int firstIndex, int direction, int count, float step) const noexcept
{
    // out[k] = window ((float) (firstIndex + direction * k) * step), four at a time with the
    // same operations as window.
    int k = 0;
#if CORVANE_NATURAL_SSE2
    const auto stepV = _mm_set1_ps (step);
    const auto zero = _mm_setzero_ps();
    const auto one = _mm_set1_ps (1.0f);
    const auto scale = _mm_set1_ps (1024.0f);
    const auto laneOffsets = _mm_set_epi32 (3 * direction, 2 * direction, direction, 0);
    const auto* const table = hann.data();

    for (; k + 4 <= count; k += 4)
    {
        const auto indices = _mm_add_epi32 (_mm_set1_epi32 (firstIndex + direction * k), laneOffsets);
        // t lies in 0 … 1 already but for rounding; this is the clamp of window for finite t.
        const auto t = _mm_min_ps (_mm_max_ps (_mm_mul_ps (_mm_cvtepi32_ps (indices), stepV), zero), one);
        const auto x = _mm_mul_ps (t, scale);
        const auto whole = _mm_cvttps_epi32 (x);
        const auto fraction = _mm_sub_ps (x, _mm_cvtepi32_ps (whole));

        alignas (16) int at[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (at), whole);
        const auto low = _mm_set_ps (table[at[3]], table[at[2]], table[at[1]], table[at[0]]);
        const auto high = _mm_set_ps (table[at[3] + 1], table[at[2] + 1], table[at[1] + 1], table[at[0] + 1]);
        _mm_storeu_ps (out + k, _mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (high, low), fraction)));
    }
#endif
    for (; k < count; ++k)
        out[k] = window ((float) (firstIndex + direction * k) * step);
}

float NaturalTuneEngine::window (float t) const noexcept
{
    const float x = juce::jlimit (0.0f, 1.0f, t) * 1024.0f;
    const int i = (int) x;
    return hann[(size_t) i] + (hann[(size_t) i + 1] - hann[(size_t) i]) * (x - (float) i);
}

void NaturalTuneEngine::pushMark (int64_t position) noexcept
{
    if (markCount < markCapacity)
    {
        marks[(size_t) ((markHead + markCount) % markCapacity)] = position;
        ++markCount;
    }
    else
    {
        marks[(size_t) markHead] = position;
        markHead = (markHead + 1) % markCapacity;
    }
}
