#include "engine/SampleBank.h"

#include "processor/TempoSync.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace
{
const char* const supportedExtensions = "wav;aif;aiff;flac;ogg;mp3";

// A compressed stream cannot plausibly decode to more frames per byte than this (a FLAC or
// Vorbis block of silence is a few bytes for thousands of frames); it bounds what a forged
// length field in a header can make us allocate.
constexpr juce::int64 maxFramesPerCompressedByte = 4096;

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

juce::String lastPathComponent (const juce::String& path)
{
    const auto separator = path.lastIndexOfChar (juce::File::getSeparatorChar());
    return separator >= 0 ? path.substring (separator + 1) : path;
}

// The 512-point peak overview, normalised so that the loudest bucket is 1.
std::vector<float> makeOverview (const juce::AudioBuffer<float>& buffer, int length)
{
    std::vector<float> values ((size_t) SampleBank::overviewSize, 0.0f);
    float loudest = 0.0f;

    for (int b = 0; b < SampleBank::overviewSize; ++b)
    {
        const auto start = (int) ((juce::int64) b * length / SampleBank::overviewSize);
        auto end = (int) ((juce::int64) (b + 1) * length / SampleBank::overviewSize);
        end = std::max (end, start + 1);

        float peak = 0.0f;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            peak = std::max (peak, buffer.getMagnitude (ch, start, end - start));

        values[(size_t) b] = peak;
        loudest = std::max (loudest, peak);
    }

    if (loudest > 0.0f)
        for (auto& v : values)
            v /= loudest;

    return values;
}
} // namespace

SampleBank::SampleBank()
{
    formatManager.registerBasicFormats();
}

SampleBank::~SampleBank() = default;

bool SampleBank::isSupportedFile (const juce::File& file)
{
    return file.hasFileExtension (supportedExtensions);
}

// Frames the file can really hold: for uncompressed formats the complete frames present after
// the start of the audio data, for compressed ones a bound from the byte size.
static juce::int64 framesInFile (juce::AudioFormatManager& formats, juce::AudioFormatReader& reader,
                                 const juce::File& file, juce::int64 wanted)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (format->getFormatName() != reader.getFormatName())
            continue;

        if (std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped { format->createMemoryMappedReader (file) })
        {
            // The mapping is clipped to the file's real size, so its end is the last complete
            // frame that exists, whatever the header claims.
            if (! mapped->mapSectionOfFile ({ 0, wanted }))
                return 0;

            return std::min (wanted, mapped->getMappedSection().getEnd());
        }
        break;
    }

    const auto bytes = std::max ((juce::int64) 0, file.getSize());
    if (bytes > std::numeric_limits<juce::int64>::max() / maxFramesPerCompressedByte)
        return wanted;

    return std::min (wanted, bytes * maxFramesPerCompressedByte);
}

bool SampleBank::load (int slot, const juce::File& file, juce::String& error)
{
    if (slot < 0 || slot >= numSlots)
    {
        error = "Invalid sample slot";
        return false;
    }

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        error = "File not found";
        return false;
    }

    if (! isSupportedFile (file))
    {
        error = "Unsupported format";
        return false;
    }

    try
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));
        if (reader == nullptr)
        {
            error = "Unsupported format";
            return false;
        }

        // A header's rate and length are not trusted: a forged rate would inflate the 120 s
        // cap and a forged length would make us allocate memory the file cannot fill.
        const double rate = reader->sampleRate;
        if (! std::isfinite (rate) || rate > maxFileSampleRate)
        {
            error = "Could not read file";
            return false;
        }

        juce::int64 length = 0;
        if (rate >= minFileSampleRate)
        {
            length = std::min (std::max ((juce::int64) 0, reader->lengthInSamples), (juce::int64) (rate * maxSeconds));
            length = std::min (length, (juce::int64) std::numeric_limits<int>::max());
            length = framesInFile (formatManager, *reader, file, length);
        }

        const int channels = reader->numChannels == 0 ? 1 : (int) std::min (reader->numChannels, (unsigned int) maxChannels);

        if (length < 16 || rate < minFileSampleRate)
        {
            error = "File is too short";
            return false;
        }

        auto buffer = std::make_unique<juce::AudioBuffer<float>> (channels, (int) length);
        if (! reader->read (buffer.get(), 0, (int) length, 0, true, channels > 1))
        {
            error = "Could not read file";
            return false;
        }

        auto values = makeOverview (*buffer, (int) length);
        const auto path = file.getFullPathName();
        auto name = lastPathComponent (path);

        std::unique_ptr<juce::AudioBuffer<float>> old;
        {
            const juce::ScopedLock change (changeLock);
            auto& s = slots[(size_t) slot];
            {
                const juce::SpinLock::ScopedLockType swap (s.lock);
                old = std::exchange (s.sample, std::move (buffer));
                s.length = (int) length;
                s.numChannels = channels;
                s.fileSampleRate = rate;
                s.resetRequested.exchange (true);
                s.hasSample.exchange (true);
            }

            const juce::ScopedLock infoScope (infoLock);
            auto& slotInfo = info[(size_t) slot];
            slotInfo.fileName = std::move (name);
            slotInfo.fullPath = path;
            slotInfo.overview = std::move (values);
        }

        // The replaced buffer is freed here, outside the spin lock, so the audio thread never
        // misses a block while a large sample is returned to the system.
        old.reset();
        error.clear();
        return true;
    }
    catch (...)
    {
        error = "Could not read file";
        return false;
    }
}

void SampleBank::clear (int slot)
{
    if (slot < 0 || slot >= numSlots)
        return;

    std::unique_ptr<juce::AudioBuffer<float>> old;
    {
        const juce::ScopedLock change (changeLock);
        auto& s = slots[(size_t) slot];
        {
            const juce::SpinLock::ScopedLockType swap (s.lock);
            old = std::move (s.sample);
            s.length = 0;
            s.numChannels = 1;
            s.hasSample.exchange (false);
            s.resetRequested.exchange (true);
            s.playheadPos.exchange (-1.0f);
            s.loopStartPos.exchange (0.0f);
            s.loopEndPos.exchange (1.0f);
        }

        const juce::ScopedLock infoScope (infoLock);
        auto& slotInfo = info[(size_t) slot];
        slotInfo.fileName.clear();
        slotInfo.fullPath.clear();
        slotInfo.overview.clear();
    }
}

void SampleBank::setSampleRate (double sampleRate)
{
    hostSampleRate = sampleRate > 1000.0 ? sampleRate : 44100.0;

    for (auto& s : slots)
    {
        s.envelope.sampleRate = hostSampleRate;
        s.resetRequested.exchange (true);
    }
}

juce::String SampleBank::fileName (int slot) const
{
    if (slot < 0 || slot >= numSlots)
        return {};

    const juce::ScopedLock infoScope (infoLock);
    return info[(size_t) slot].fileName;
}

juce::String SampleBank::filePath (int slot) const
{
    if (slot < 0 || slot >= numSlots)
        return {};

    const juce::ScopedLock infoScope (infoLock);
    return info[(size_t) slot].fullPath;
}

std::vector<float> SampleBank::overview (int slot) const
{
    if (slot < 0 || slot >= numSlots)
        return {};

    const juce::ScopedLock infoScope (infoLock);
    return info[(size_t) slot].overview;
}

//==============================================================================
namespace
{
// Catmull-Rom read of up to two channels at one position: the index, the fraction and the
// wrap are worked out once for both channels.
template <int numChannels>
inline void readCubicFrame (const float* const* channels, int length, double x, float* y) noexcept
{
    const double floored = std::floor (x);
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
        const float p0 = data[i0], p1 = data[i1], p2 = data[i2], p3 = data[i3];
        y[c] = p1 + t * (0.5f * (p2 - p0)
                         + t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3
                                + t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
    }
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
    const double length = (double) std::max (1, slot.length);
    double start = (double) juce::jlimit (0.0f, 0.98f, s.loopStart) * length;
    double end = 0.0;
    double span = 0.0;
    int seam = 0;
    const bool tempo = s.loopDivision >= 1;

    if (! tempo)
    {
        end = (double) juce::jlimit (0.0f, 1.0f, s.loopEnd) * length;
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

    const double glide = s.glideMs <= 0.5f ? 1.0
                                           : (double) (1.0f - std::exp (-1.0f / ((float) sr * s.glideMs * 0.001f)));
    const float gain = juce::jlimit (0.0f, 1.0f, s.level) / std::sqrt ((float) n);
    const double start = region.start;
    const double end = region.end;
    const double regionLen = std::max (end - start, 1.0);
    const int xfadeLen = region.crossfade;
    const double wrapBack = regionLen - (double) xfadeLen;
    const int wrapFadeLength = std::max (8, (int) (0.005 * sr));
    const float* channels[2] = { slot.sample->getReadPointer (0),
                                 slot.sample->getReadPointer (slot.numChannels > 1 ? 1 : 0) };
    const int outChannels = out.getNumChannels();
    const int outLength = out.getNumSamples();
    float* const* outData = out.getArrayOfWritePointers();

    bool voice0Ended = false;

    // The per-sample loop is compiled once per channel count so stereo reads stay in registers.
    auto renderSamples = [&] (auto channelCount)
    {
        constexpr int sampleChannels = decltype (channelCount)::value;

        for (int i = 0; i < numSamples; ++i)
        {
            if (voice0Ended && (env.stage == envelopeAttack || env.stage == envelopeDecay || env.stage == envelopeSustain))
                env.noteOff();

            if (env.stage == envelopeIdle)
                break;

            env.step();
            if (env.stage == envelopeIdle)
                break;

            const float e = env.level;
            float acc[2] = { 0.0f, 0.0f };

            for (int vi = 0; vi < n; ++vi)
            {
                auto& v = voices[vi];

                if (! s.loop && v.position >= end)
                {
                    if (vi == 0)
                        voice0Ended = true;
                    continue;
                }

                if (v.snapRate || v.rate <= 0.0 || ! std::isfinite (v.rate))
                {
                    v.rate = targets[vi];
                    v.snapRate = false;
                }
                else
                {
                    v.rate += (targets[vi] - v.rate) * glide;
                }

                if (! std::isfinite (v.position))
                    v.position = start;

                // Equal-power weights, computed only while a seam or a fade is running.
                const double r = end - v.position;
                const bool inSeam = xfadeLen > 4 && r > 0.0 && r < (double) xfadeLen;
                float seamOld = 0.0f, seamNew = 1.0f;
                if (inSeam)
                {
                    const auto u = (float) (r / (double) xfadeLen); // a = u * pi / 2
                    seamOld = quarterSine (1.0f - u);
                    seamNew = quarterSine (u);
                }

                const bool fading = v.fadeRemaining > 0 && v.fadeLength > 0;
                float fadeOld = 0.0f, fadeNew = 1.0f;
                if (fading)
                {
                    const float u = 1.0f - (float) v.fadeRemaining / (float) v.fadeLength; // b = u * pi / 2
                    fadeOld = quarterSine (1.0f - u);
                    fadeNew = quarterSine (u);
                }

                // Positions are finite here, so the frame reads need no guard.
                float y[2], other[2];
                readCubicFrame<sampleChannels> (channels, slot.length, v.position, y);
                if (inSeam)
                {
                    readCubicFrame<sampleChannels> (channels, slot.length, v.position - wrapBack, other);
                    for (int c = 0; c < sampleChannels; ++c)
                        y[c] = other[c] * seamOld + y[c] * seamNew;
                }
                if (fading)
                {
                    if (std::isfinite (v.fadePosition))
                        readCubicFrame<sampleChannels> (channels, slot.length, v.fadePosition, other);
                    else
                        other[0] = other[1] = 0.0f;
                    for (int c = 0; c < sampleChannels; ++c)
                        y[c] = other[c] * fadeOld + y[c] * fadeNew;
                }

                acc[0] += y[0];
                if constexpr (sampleChannels > 1)
                    acc[1] += y[1];
                else
                    acc[1] += y[0];

                if (v.fadeRemaining > 0)
                {
                    --v.fadeRemaining;
                    v.fadePosition += v.fadeRate;
                }

                const double old = v.position;
                v.position += v.rate;

                if (v.position >= end)
                {
                    if (s.loop && wrapBack > 1.0)
                    {
                        v.position -= wrapBack;

                        // Whole regions back at once: a region just moved far below the position
                        // must not cost one step per region length.
                        if (v.position >= end && regionLen > 1.0)
                        {
                            v.position -= regionLen * std::floor ((v.position - end) / regionLen + 1.0);
                            if (v.position >= end)
                                v.position -= regionLen;
                        }
                        if (v.position < start)
                            v.position = start;

                        // A wrap the seam crossfade did not cover gets a short fade instead.
                        if ((xfadeLen < 8 || end - old >= (double) xfadeLen) && v.fadeRemaining == 0)
                        {
                            v.fadePosition = old;
                            v.fadeRate = v.rate;
                            v.fadeLength = wrapFadeLength;
                            v.fadeRemaining = wrapFadeLength;
                        }
                    }
                    else
                    {
                        v.position = end;
                        if (vi == 0)
                            voice0Ended = true;
                    }
                }
            }

            if (i < outLength)
            {
                // Channels beyond the second take the right sum.
                const float o[2] = { e * acc[0] * gain, e * acc[1] * gain };
                for (int ch = 0; ch < outChannels; ++ch)
                {
                    const float value = o[std::min (ch, 1)];
                    if (std::isfinite (value))
                        outData[ch][i] += value;
                }
            }
        }
    };

    if (slot.numChannels > 1)
        renderSamples (std::integral_constant<int, 2>());
    else
        renderSamples (std::integral_constant<int, 1>());

    if (env.stage != envelopeIdle)
        slot.playheadPos.exchange ((float) (juce::jlimit (0.0, length, voices[0].position) / length));
    else
        slot.playheadPos.exchange (-1.0f);
}
