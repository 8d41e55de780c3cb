// The audio-thread side of the sample bank: the slot voices, their envelope and the
// renderer that plays a slot at the sung pitch.

#include "engine/SampleBank.h"
#include "engine/TempoDivisions.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif
#include <type_traits>
#include <utility>

namespace
{
float noteFrequency (float note) noexcept
{
    return 440.0f * std::pow (2.0f, (note - 69.0f) / 12.0f);
}

// sin (u * pi / 2) for u in 0 ... 1 from a table with linear interpolation (error below 2e-8),
// so the equal-power weights of seams and fades cost no libm call per sample.
class QuarterSine
{
public:
    QuarterSine()
    {
        for (size_t k = 0; k < table.size(); ++k)
            table[k] = (float) std::sin ((double) std::min (k, (size_t) size) / size * juce::MathConstants<double>::halfPi);
    }

    float operator() (float u) const noexcept
    {
        const float x = juce::jlimit (0.0f, 1.0f, u) * (float) size;
        const auto k = (int) x;
        const float frac = x - (float) k;
        return table[(size_t) k] + frac * (table[(size_t) k + 1] - table[(size_t) k]);
    }

private:
    static constexpr int size = 4096;
    std::array<float, size + 2> table {};
};

const QuarterSine quarterSine;

// Seam crossfade of a loop region: a quarter of the region, at most 256 samples.
int seamLength (double regionLength) noexcept
{
    return juce::jlimit (0, 256, (int) (0.25 * regionLength));
}

// Catmull-Rom through p1 .. p2 at fraction t of the way.
inline float catmullRom (float p0, float p1, float p2, float p3, float t) noexcept
{
    return p1 + t * (0.5f * (p2 - p0)
                     + t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3
                            + t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
}

// Catmull-Rom read of up to two channels at one position: the index, the fraction and the
// wrap are worked out once for both channels.
template <int numChannels>
inline void readCubicFrame (const float* const* channels, int length, double x, float* y) noexcept
{
    // Truncation is the floor for the non-negative positions of normal playback, and cheaper.
    const double floored = (x >= 0.0 && x < 2147483648.0) ? (double) (int) x : std::floor (x);
    const auto t = (float) (x - floored);
    int i0, i1, i2, i3;

    if (floored >= 1.0 && floored + 2.0 < (double) length)
    {
        i1 = (int) floored;
        i0 = i1 - 1;
        i2 = i1 + 1;
        i3 = i1 + 2;
    }
    else
    {
        // Near either end the neighbours wrap around the sample.
        const double len = (double) length;
        auto wrap = [len] (double k) { return (int) std::fmod (std::fmod (k, len) + len, len); };
        i0 = wrap (floored - 1.0);
        i1 = wrap (floored);
        i2 = wrap (floored + 1.0);
        i3 = wrap (floored + 2.0);
    }

    for (int c = 0; c < numChannels; ++c)
    {
        const float* data = channels[c];
        y[c] = catmullRom (data[i0], data[i1], data[i2], data[i3], t);
    }
}

#if defined(__SSE__)
// Catmull-Rom in four lanes, with the scalar read's exact order of operations in each lane.
inline __m128 catmullRom4 (__m128 p0, __m128 p1, __m128 p2, __m128 p3, __m128 t) noexcept
{
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 cubic = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (p1, p2)),
                                     _mm_mul_ps (half, _mm_sub_ps (p3, p0)));
    const __m128 square = _mm_add_ps (_mm_sub_ps (_mm_add_ps (_mm_sub_ps (p0, _mm_mul_ps (_mm_set1_ps (2.5f), p1)),
                                                              _mm_mul_ps (_mm_set1_ps (2.0f), p2)),
                                                   _mm_mul_ps (half, p3)),
                                        _mm_mul_ps (t, cubic));
    const __m128 linear = _mm_add_ps (_mm_mul_ps (half, _mm_sub_ps (p2, p0)), _mm_mul_ps (t, square));
    return _mm_add_ps (p1, _mm_mul_ps (t, linear));
}
#endif

// Catmull-Rom read for a position whose four neighbours all lie inside the sample
// (1 <= x < length - 2), where the floor is a plain truncation and no index wraps. Stereo
// computes both channels in one register with the scalar read's exact order of operations.
template <int numChannels>
inline void readCubicInside (const float* const* channels, double x, float* y) noexcept
{
    const int i1 = (int) x;
    const auto t = (float) (x - (double) i1);

#if defined(__SSE__)
    if constexpr (numChannels == 2)
    {
        const __m128 left = _mm_loadu_ps (channels[0] + i1 - 1);
        const __m128 right = _mm_loadu_ps (channels[1] + i1 - 1);
        const __m128 low = _mm_unpacklo_ps (left, right);   // p0 L, p0 R, p1 L, p1 R
        const __m128 high = _mm_unpackhi_ps (left, right);  // p2 L, p2 R, p3 L, p3 R
        const __m128 p0 = low;
        const __m128 p1 = _mm_movehl_ps (low, low);
        const __m128 p2 = high;
        const __m128 p3 = _mm_movehl_ps (high, high);
        const __m128 result = catmullRom4 (p0, p1, p2, p3, _mm_set1_ps (t));

        y[0] = _mm_cvtss_f32 (result);
        y[1] = _mm_cvtss_f32 (_mm_shuffle_ps (result, result, _MM_SHUFFLE (1, 1, 1, 1)));
        return;
    }
#endif

    for (int c = 0; c < numChannels; ++c)
    {
        const float* data = channels[c] + i1;
        y[c] = catmullRom (data[-1], data[0], data[1], data[2], t);
    }
}

// What every voice of a slot shares within one block.
struct VoiceBlock
{
    const float* channels[2];
    int length;
    double insideEnd;       // positions below this (and from 1) read without wrapping
    bool loop;
    double start;
    double end;
    double regionLen;
    double wrapBack;        // how far a wrap moves back: the region minus its seam
    int xfadeLen;
    int wrapFadeLength;
    double glide;
};

// Steps the envelope over samples [from, to) and writes its levels into e, releasing it from
// sample noteOffAt on (voice 0 of a one-shot has ended). Returns the sample at which it became
// idle, or to.
inline int renderEnvelope (SlotEnvelope& env, float* e, int from, int to, int noteOffAt) noexcept
{
    for (int i = from; i < to; ++i)
    {
        if (i >= noteOffAt)
            env.noteOff();

        if (env.stage == envelopeIdle)
            return i;

        env.step();
        if (env.stage == envelopeIdle)
            return i;

        e[i] = env.level;
    }
    return to;
}

#if defined(__SSE__)
// Catmull-Rom reads of one channel for four samples at once; each lane does exactly the work
// of readCubicInside for its sample.
struct Cubic4
{
    int i1[4];
    __m128 t;

    explicit Cubic4 (const double* x) noexcept
    {
        float fractions[4];
        for (int k = 0; k < 4; ++k)
        {
            i1[k] = (int) x[k];
            fractions[k] = (float) (x[k] - (double) i1[k]);
        }
        t = _mm_loadu_ps (fractions);
    }

    __m128 read (const float* channel) const noexcept
    {
        const float* data = channel - 1;
        __m128 p0 = _mm_loadu_ps (data + i1[0]);
        __m128 p1 = _mm_loadu_ps (data + i1[1]);
        __m128 p2 = _mm_loadu_ps (data + i1[2]);
        __m128 p3 = _mm_loadu_ps (data + i1[3]);
        _MM_TRANSPOSE4_PS (p0, p1, p2, p3); // now each holds one neighbour of the four samples
        return catmullRom4 (p0, p1, p2, p3, t);
    }
};
#endif

// Four consecutive plain samples read and added into the accumulators.
template <int numChannels>
inline void addCubicInside4 (const float* const* channels, const double* x, float* const* acc) noexcept
{
#if defined(__SSE__)
    const Cubic4 reads (x);
    for (int c = 0; c < numChannels; ++c)
        _mm_storeu_ps (acc[c], _mm_add_ps (_mm_loadu_ps (acc[c]), reads.read (channels[c])));
#else
    for (int k = 0; k < 4; ++k)
    {
        float y[2];
        readCubicInside<numChannels> (channels, x[k], y);
        for (int c = 0; c < numChannels; ++c)
            acc[c][k] += y[c];
    }
#endif
}

// One seam sample: the read at the position crossfaded with the read one region back, with
// the seam's equal-power weights.
template <int numChannels>
inline void addSeam (const float* const* channels, double x, double other, float oldWeight, float newWeight,
                     float* const* acc, int i) noexcept
{
    float y[2], previous[2];
    readCubicInside<numChannels> (channels, x, y);
    readCubicInside<numChannels> (channels, other, previous);
    for (int c = 0; c < numChannels; ++c)
        acc[c][i] += previous[c] * oldWeight + y[c] * newWeight;
}

// Four consecutive seam samples at once.
template <int numChannels>
inline void addSeam4 (const float* const* channels, const double* x, const double* other, const float* oldWeight,
                      const float* newWeight, float* const* acc, int i) noexcept
{
#if defined(__SSE__)
    const Cubic4 reads (x);
    const Cubic4 previousReads (other);
    const __m128 oldWeights = _mm_loadu_ps (oldWeight);
    const __m128 newWeights = _mm_loadu_ps (newWeight);
    for (int c = 0; c < numChannels; ++c)
    {
        const __m128 mixed = _mm_add_ps (_mm_mul_ps (previousReads.read (channels[c]), oldWeights),
                                         _mm_mul_ps (reads.read (channels[c]), newWeights));
        _mm_storeu_ps (acc[c] + i, _mm_add_ps (_mm_loadu_ps (acc[c] + i), mixed));
    }
#else
    for (int k = 0; k < 4; ++k)
        addSeam<numChannels> (channels, x[k], other[k], oldWeight[k], newWeight[k], acc, i + k);
#endif
}

// Per-chunk scratch of one voice: reads deferred to a batched pass after the position loop.
struct VoiceScratch
{
    static constexpr int size = 256;
    enum : unsigned char { immediate = 0, plain = 1, seam = 2 };

    double positions[size];
    double seamPositions[size];     // the read one region back, for seam samples
    float seamOld[size];
    float seamNew[size];
    unsigned char kinds[size];
};

// Renders one voice over samples [from, to), adding it into accL (and accR for stereo).
// Returns the first sample at which the voice was found ended, or -1; with stopWhenEnded it
// returns right after that sample.
//
// Most samples need no care: the rate glides, no fade runs and every read lies far enough from
// both ends of the sample that nothing wraps. Those (plain ones and those in the loop seam)
// only advance the position here and are read afterwards, four at a time where they follow
// each other; every other sample takes the full path at once. Each sample of the voice is
// added into the accumulators exactly once either way, with the same arithmetic.
template <int sampleChannels>
int renderVoice (SlotVoice& voice, double target, const VoiceBlock& b, VoiceScratch& scratch,
                 float* accL, float* accR, int from, int to, bool stopWhenEnded) noexcept
{
    // The state lives in locals, so the accumulator stores cannot force it through memory.
    double position = voice.position;
    double rate = voice.rate;
    bool snapRate = voice.snapRate;
    double fadePosition = voice.fadePosition;
    double fadeRate = voice.fadeRate;
    int fadeRemaining = voice.fadeRemaining;
    int fadeLength = voice.fadeLength;

    const double start = b.start;
    const double end = b.end;
    const double glide = b.glide;
    const int xfadeLen = b.xfadeLen;
    const double xfade = (double) xfadeLen;
    const bool seamActive = xfadeLen > 4;
    // Plain positions read without wrapping, stay below the region end and lie at least a
    // sample before the seam, so that end - position is clearly beyond the seam's length.
    double plainEnd = std::min (b.insideEnd, end);
    if (seamActive)
        plainEnd = std::min (plainEnd, end - xfade - 1.0);
    int endedAt = -1;
    int processed = to;

    auto read = [&b] (double x, float* y)
    {
        if (x >= 1.0 && x < b.insideEnd)
            readCubicInside<sampleChannels> (b.channels, x, y);
        else
            readCubicFrame<sampleChannels> (b.channels, b.length, x, y);
    };

    // Moves the position on by the rate and wraps it at the region end; true when the voice
    // has ended and the caller wants to stop there.
    auto advance = [&] (int i)
    {
        const double old = position;
        position += rate;

        if (position < end)
            return false;

        if (b.loop && b.wrapBack > 1.0)
        {
            position -= b.wrapBack;

            // Whole regions back at once: a region just moved far below the position
            // must not cost one step per region length.
            if (position >= end && b.regionLen > 1.0)
            {
                position -= b.regionLen * std::floor ((position - end) / b.regionLen + 1.0);
                if (position >= end)
                    position -= b.regionLen;
            }
            if (position < start)
                position = start;

            // A wrap the seam crossfade did not cover gets a short fade instead.
            if ((xfadeLen < 8 || end - old >= xfade) && fadeRemaining == 0)
            {
                fadePosition = old;
                fadeRate = rate;
                fadeLength = b.wrapFadeLength;
                fadeRemaining = b.wrapFadeLength;
            }
            return false;
        }

        position = end;
        if (endedAt < 0)
            endedAt = i;
        return stopWhenEnded;
    };

    for (int i = from; i < to;)
    {
        // A run of plain and seam samples: the rate glides, no fade runs and every read lies
        // inside the sample.
        if (! snapRate && fadeRemaining <= 0)
        {
            // Once the glide has settled, its step no longer changes the rate (it stays so, as
            // the inputs are the same), and the run only has to advance the position.
            const bool settled = rate > 0.0 && rate <= std::numeric_limits<double>::max()
                                 && rate + (target - rate) * glide == rate;
            bool stop = false;

            while (i < to)
            {
                if (! settled && ! (rate > 0.0 && rate <= std::numeric_limits<double>::max()))
                    break;

                const double r = end - position;
                if (position >= 1.0 && position < plainEnd)
                {
                    scratch.kinds[i] = VoiceScratch::plain;
                }
                else if (seamActive && r > 0.0 && r < xfade && position >= 1.0 && position < b.insideEnd
                         && position - b.wrapBack >= 1.0 && position - b.wrapBack < b.insideEnd)
                {
                    const auto u = (float) (r / xfade); // a = u * pi / 2
                    scratch.kinds[i] = VoiceScratch::seam;
                    scratch.seamPositions[i] = position - b.wrapBack;
                    scratch.seamOld[i] = quarterSine (1.0f - u);
                    scratch.seamNew[i] = quarterSine (u);
                }
                else
                {
                    break;
                }

                if (! settled)
                    rate += (target - rate) * glide;
                scratch.positions[i] = position;

                stop = advance (i);
                ++i;
                if (stop || fadeRemaining > 0) // a wrap started a fade
                    break;
            }

            if (stop)
            {
                processed = i;
                break;
            }
            if (fadeRemaining > 0 || i >= to)
                continue;
        }

        // Any other sample takes the full path.
        scratch.kinds[i] = VoiceScratch::immediate;

        if (! b.loop && position >= end)
        {
            if (endedAt < 0)
                endedAt = i;
            ++i;
            if (stopWhenEnded)
            {
                processed = i;
                break;
            }
            continue;
        }

        if (snapRate || rate <= 0.0 || ! std::isfinite (rate))
        {
            rate = target;
            snapRate = false;
        }
        else
        {
            rate += (target - rate) * glide;
        }

        if (! std::isfinite (position))
            position = start;

        // Equal-power weights, computed only while a seam or a fade is running.
        const double r = end - position;
        const bool inSeam = seamActive && r > 0.0 && r < xfade;
        const bool fading = fadeRemaining > 0 && fadeLength > 0;

        // Positions are finite here, so the frame reads need no guard.
        float y[2];
        read (position, y);

        if (inSeam || fading)
        {
            float other[2];
            if (inSeam)
            {
                const auto u = (float) (r / xfade); // a = u * pi / 2
                const float seamOld = quarterSine (1.0f - u);
                const float seamNew = quarterSine (u);
                read (position - b.wrapBack, other);
                for (int c = 0; c < sampleChannels; ++c)
                    y[c] = other[c] * seamOld + y[c] * seamNew;
            }
            if (fading)
            {
                const float u = 1.0f - (float) fadeRemaining / (float) fadeLength; // b = u * pi / 2
                const float fadeOld = quarterSine (1.0f - u);
                const float fadeNew = quarterSine (u);
                if (std::isfinite (fadePosition))
                    read (fadePosition, other);
                else
                    other[0] = other[1] = 0.0f;
                for (int c = 0; c < sampleChannels; ++c)
                    y[c] = other[c] * fadeOld + y[c] * fadeNew;
            }
        }

        accL[i] += y[0];
        if constexpr (sampleChannels > 1)
            accR[i] += y[1];

        if (fadeRemaining > 0)
        {
            --fadeRemaining;
            fadePosition += fadeRate;
        }

        const bool stop = advance (i);
        ++i;
        if (stop)
        {
            processed = i;
            break;
        }
    }

    // The deferred reads, four at a time where four samples of one kind follow each other.
    float* const acc[2] = { accL, accR };
    constexpr std::uint32_t fourPlain = 0x01010101u * VoiceScratch::plain;
    constexpr std::uint32_t fourSeam = 0x01010101u * VoiceScratch::seam;
    for (int i = from; i < processed;)
    {
        if (i + 4 <= processed)
        {
            std::uint32_t four;
            std::memcpy (&four, scratch.kinds + i, sizeof (four));
            if (four == fourPlain)
            {
                float* const group[2] = { accL + i, accR + i };
                addCubicInside4<sampleChannels> (b.channels, scratch.positions + i, group);
                i += 4;
                continue;
            }
            if (four == fourSeam)
            {
                addSeam4<sampleChannels> (b.channels, scratch.positions + i, scratch.seamPositions + i,
                                          scratch.seamOld + i, scratch.seamNew + i, acc, i);
                i += 4;
                continue;
            }
        }

        if (scratch.kinds[i] == VoiceScratch::plain)
        {
            float y[2];
            readCubicInside<sampleChannels> (b.channels, scratch.positions[i], y);
            for (int c = 0; c < sampleChannels; ++c)
                acc[c][i] += y[c];
        }
        else if (scratch.kinds[i] == VoiceScratch::seam)
        {
            addSeam<sampleChannels> (b.channels, scratch.positions[i], scratch.seamPositions[i],
                                     scratch.seamOld[i], scratch.seamNew[i], acc, i);
        }
        ++i;
    }

    voice.position = position;
    voice.rate = rate;
    voice.snapRate = snapRate;
    voice.fadePosition = fadePosition;
    voice.fadeRate = fadeRate;
    voice.fadeRemaining = fadeRemaining;
    voice.fadeLength = fadeLength;
    return endedAt;
}
} // namespace

float SampleBank::readCubic (const SampleSlot& slot, int channel, double position) noexcept
{
    if (slot.sample == nullptr || slot.length <= 1 || ! std::isfinite (position))
        return 0.0f;

    const float* data = slot.sample->getReadPointer (juce::jlimit (0, slot.numChannels - 1, channel));
    float y = 0.0f;
    readCubicFrame<1> (&data, slot.length, position, &y);
    return y;
}

LoopRegion SampleBank::loopRegion (const SampleSlot& slot, const SlotVoiceSettings& s, float note,
                                   double bpm, double beatsPerBar) const noexcept
{
    // A fraction that is not a number would carry into every read position: it takes the
    // whole-sample default instead.
    const float loopStart = std::isnan (s.loopStart) ? 0.0f : s.loopStart;
    const float loopEnd = std::isnan (s.loopEnd) ? 1.0f : s.loopEnd;
    const double length = (double) std::max (1, slot.length);
    double start = (double) juce::jlimit (0.0f, 0.98f, loopStart) * length;
    double end = 0.0;
    double span = 0.0;
    int seam = 0;
    const bool tempo = s.loopDivision >= 1;

    if (! tempo)
    {
        end = (double) juce::jlimit (0.0f, 1.0f, loopEnd) * length;
    }
    else
    {
        const float n = note > 0.0f ? note : s.rootNote;
        const float rootFrequency = noteFrequency (s.rootNote);
        const float ratio = rootFrequency > 1.0f ? noteFrequency (n) / rootFrequency : 1.0f;
        const double beats = (double) divisionBeats (s.loopDivision - 1, beatsPerBar);
        const double tempoBpm = (bpm >= 20.0 && bpm <= 400.0) ? bpm : 120.0;
        span = std::max (beats * 60.0 / tempoBpm * (double) ratio * slot.fileSampleRate, 64.0);

        // Each wrap moves back by the region minus its seam, so the seam is added to the end:
        // one pass then lasts exactly the division.
        seam = s.loop ? seamLength (span) : 0;
        end = start + span + (double) seam;
    }

    if (start > end)
        std::swap (start, end);

    end = std::min (length, end);
    if (end - start < 32.0)
        end = std::min (start + 32.0, length);

    if (start >= length - 1.0)
        start = std::max (length - 32.0, 0.0);

    LoopRegion region { start, end, 0 };
    const double regionLength = std::max (end - start, 1.0);

    if (! s.loop)
        region.crossfade = 0;
    else if (! tempo)
        region.crossfade = seamLength (regionLength);
    else if (regionLength >= span)
        region.crossfade = std::min (seam, (int) (regionLength - span + 1.0e-6)); // shorter when the sample ends early
    else
        region.crossfade = seamLength (regionLength);

    return region;
}

void SampleBank::renderOne (int slot, juce::AudioBuffer<float>& out, int numSamples, const SlotVoiceSettings& s,
                            bool gate, double bpm, double beatsPerBar) noexcept
{
    if (slot < 0 || slot >= numSlots || numSamples <= 0)
        return;

    auto& target = slots[(size_t) slot];
    if (target.hasSample.load())
        renderSlot (target, s, out, 0, numSamples, gate, bpm, beatsPerBar);
}

void SampleBank::renderAll (const std::array<SlotVoiceSettings, numSlots>& settings, juce::AudioBuffer<float>& out,
                            int numSamples, double bpm, double beatsPerBar) noexcept
{
    if (numSamples <= 0 || out.getNumSamples() <= 0)
        return;

    for (int slot = 0; slot < numSlots; ++slot)
        if (slots[(size_t) slot].hasSample.load())
            renderSlot (slots[(size_t) slot], settings[(size_t) slot], out, 0, numSamples, false, bpm, beatsPerBar);
}

void SampleBank::renderSlot (SampleSlot& slot, const SlotVoiceSettings& s, juce::AudioBuffer<float>& out,
                             int /*startSample: callers always render from 0*/, int numSamples, bool gate,
                             double bpm, double beatsPerBar) noexcept
{
    // One try only: while a loader holds the slot it stays silent for this block.
    const juce::SpinLock::ScopedTryLockType tryLock (slot.lock);
    if (! tryLock.isLocked())
        return;

    if (slot.sample == nullptr || slot.length <= 1)
        return;

    auto& env = slot.envelope;
    auto& voices = slot.voices;

    if (slot.resetRequested.exchange (false))
    {
        env.reset();
        slot.gateWasOn = false;
        slot.activeVoices = 1;
        for (auto& v : voices)
        {
            v.position = 0.0;
            v.rate = 0.0;
            v.snapRate = true;
            v.fadeRemaining = 0;
        }
    }

    const double sr = hostSampleRate;
    const int note0 = s.notes[0] > 0 ? s.notes[0] : 0;
    const auto region = loopRegion (slot, s, (float) note0, bpm, beatsPerBar);
    const double length = (double) slot.length;
    slot.loopStartPos.exchange ((float) (region.start / length));
    slot.loopEndPos.exchange ((float) (region.end / length));

    // Envelope settings follow the parameters; a release in progress takes a new time for the rest.
    {
        env.sampleRate = sr;
        env.attackSec = std::max (s.attackSec, 0.0f);
        env.decaySec = std::max (s.decaySec, 0.0f);
        env.sustainLevel = juce::jlimit (0.0f, 1.0f, s.sustain);
        const float newRelease = std::max (s.releaseSec, 0.0f);
        const bool releaseChanged = std::abs (newRelease - env.releaseSec) > 0.0005f;
        env.releaseSec = newRelease;
        if (releaseChanged && env.stage == envelopeRelease)
            env.releaseStep = env.level / env.samplesFor (env.releaseSec);
    }

    const bool gateOn = gate && note0 > 0;

    if (gateOn && ! slot.gateWasOn)
    {
        const int fadeLen = env.level > 0.02f ? std::max (8, (int) (0.008 * sr)) : 0;
        env.noteOn();

        for (auto& v : voices)
        {
            if (fadeLen > 0 && std::isfinite (v.position))
            {
                v.fadePosition = v.position;
                v.fadeRate = v.rate > 0.0 ? v.rate : 1.0;
                v.fadeLength = fadeLen;
                v.fadeRemaining = fadeLen;
            }
            v.position = region.start;
            v.snapRate = true;
        }
    }
    else if (! gateOn && slot.gateWasOn)
    {
        env.noteOff();
    }

    slot.gateWasOn = gateOn;

    if (env.stage == envelopeIdle && ! gateOn)
    {
        slot.playheadPos.exchange (-1.0f);
        return;
    }

    const int n = s.chord ? juce::jlimit (1, 3, s.noteCount) : 1;
    if (n != slot.activeVoices)
    {
        for (int v = slot.activeVoices; v < n; ++v)
        {
            voices[v].position = region.start;
            voices[v].snapRate = true;
        }
        slot.activeVoices = n;
    }

    double targets[3];
    {
        const float rootFrequency = noteFrequency (s.rootNote);
        for (int v = 0; v < 3; ++v)
        {
            const int k = s.noteCount <= 0 ? 0 : juce::jlimit (0, 2, std::min (v, s.noteCount - 1));
            const double noteFactor = rootFrequency > 1.0f ? (double) (noteFrequency ((float) s.notes[k]) / rootFrequency) : 1.0;
            targets[v] = juce::jlimit (0.05, 16.0, slot.fileSampleRate / sr * noteFactor);
        }
    }

    VoiceBlock block;
    block.channels[0] = slot.sample->getReadPointer (0);
    block.channels[1] = slot.sample->getReadPointer (slot.numChannels > 1 ? 1 : 0);
    block.length = slot.length;
    block.insideEnd = (double) (slot.length - 2);
    block.loop = s.loop;
    block.start = region.start;
    block.end = region.end;
    block.regionLen = std::max (region.end - region.start, 1.0);
    block.xfadeLen = region.crossfade;
    block.wrapBack = block.regionLen - (double) block.xfadeLen;
    block.wrapFadeLength = std::max (8, (int) (0.005 * sr));
    block.glide = s.glideMs <= 0.5f ? 1.0
                                    : (double) (1.0f - std::exp (-1.0f / ((float) sr * s.glideMs * 0.001f)));

    const float gain = juce::jlimit (0.0f, 1.0f, s.level) / std::sqrt ((float) n);
    const bool stereo = slot.numChannels > 1;
    const int outChannels = out.getNumChannels();
    const int outLength = out.getNumSamples();
    float* const* outData = out.getArrayOfWritePointers();

    // The block runs in chunks: the envelope first, then each voice on its own over the
    // chunk, so every inner loop is short and keeps its state in registers. Voice 0 of a
    // one-shot releases the envelope from the sample after it ends; the envelope is then
    // stepped again from the chunk's start with that release.
    constexpr int chunkSize = VoiceScratch::size;
    float levels[chunkSize], accL[chunkSize], accR[chunkSize];
    VoiceScratch scratch;
    auto renderOneVoice = [&] (int v, int from, int to, bool stopWhenEnded)
    {
        return stereo ? renderVoice<2> (voices[v], targets[v], block, scratch, accL, accR, from, to, stopWhenEnded)
                      : renderVoice<1> (voices[v], targets[v], block, scratch, accL, accR, from, to, stopWhenEnded);
    };

    SlotEnvelope envelope = env;
    bool voice0Ended = false;

    for (int done = 0; done < numSamples;)
    {
        const int count = std::min (chunkSize, numSamples - done);
        std::fill_n (accL, count, 0.0f);
        if (stereo)
            std::fill_n (accR, count, 0.0f);

        const SlotEnvelope atChunkStart = envelope;
        int stop = renderEnvelope (envelope, levels, 0, count, voice0Ended ? 0 : std::numeric_limits<int>::max());

        int from = 0;
        if (! voice0Ended)
        {
            const int endedAt = renderOneVoice (0, 0, stop, true);
            from = stop;
            if (endedAt >= 0)
            {
                voice0Ended = true;
                from = endedAt + 1;
                if (from < stop)
                {
                    envelope = atChunkStart;
                    stop = renderEnvelope (envelope, levels, 0, count, from);
                }
            }
        }
        if (from < stop)
            renderOneVoice (0, from, stop, false);

        for (int v = 1; v < n; ++v)
            renderOneVoice (v, 0, stop, false);

        // Channels beyond the second take the right sum.
        const int outCount = std::min (stop, outLength - done);
        for (int ch = 0; ch < outChannels && outCount > 0; ++ch)
        {
            const float* acc = (ch == 0 || ! stereo) ? accL : accR;
            float* dest = outData[ch] + done;
            for (int i = 0; i < outCount; ++i)
            {
                const float value = levels[i] * acc[i] * gain;
                if (std::isfinite (value))
                    dest[i] += value;
            }
        }

        done += stop;
        if (stop < count)
            break;
    }

    env = envelope;

    if (env.stage != envelopeIdle)
        slot.playheadPos.exchange ((float) (juce::jlimit (0.0, length, voices[0].position) / length));
    else
        slot.playheadPos.exchange (-1.0f);
}
