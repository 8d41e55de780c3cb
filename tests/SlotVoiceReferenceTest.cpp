/*
 * Renders eight loop, chord and one-shot setups twice, once with the bank's slot renderer and once
 * with a deliberately plain loop, and compares the two after each block. Both sides get the same
 * settings, gate and tempo, and each keeps its own voices and envelope from block to block, so an
 * early divergence would carry on into later blocks. The plain loop borrows the bank's loop
 * region, cubic reads and envelope stepping; what it checks independently is how these are
 * combined. Voice and envelope state is compared with exact equality, so the number types and the
 * order of operations here matter.
 */
#include "engine/SampleBank.h"

#include "SampleFileHelpers.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

// The slot renderer batches its reads and splits each block into runs for speed. This test
// holds it against a plain sample-by-sample rendering of the same algorithm: every voice
// position, rate, fade and envelope value must match exactly after every block, and the
// audio may differ only by the equal-power weights, which the renderer takes from a table.
namespace
{
// State that has to survive from one block to the next: the previous gate for edge detection, and
// the voice count so that voices joining a held chord can be told from those already playing.
struct ReferenceSlot
{
    SlotVoice voices[3];
    SlotEnvelope envelope;
    bool gateWasOn = false;
    int activeVoices = 1;
};

// Equal temperament with note 69 at 440 Hz, so note 60 gives about 261.63. Staying in float
// matters: the rates derived from it are compared for exact equality, and a double version would
// differ in the last digits.
float frequencyOf (float note)
{
    return 440.0f * std::pow (2.0f, (note - 69.0f) / 12.0f);
}

// Works in the order settings, gate edge, joining voices, target rates, then samples. It adds to
// the output, so the caller clears the buffer first.
void renderReference (const SampleBank& bank, const SampleSlot& slot, ReferenceSlot& ref, const SlotVoiceSettings& s,
                      juce::AudioBuffer<float>& out, int numSamples, bool gate, double bpm)
{
    const double sr = bank.hostSampleRate;
    const int note0 = s.notes[0] > 0 ? s.notes[0] : 0;
    const auto region = bank.loopRegion (slot, s, (float) note0, bpm, 4.0);
    auto& env = ref.envelope;

    env.sampleRate = sr;
    env.attackSec = std::max (s.attackSec, 0.0f);
    env.decaySec = std::max (s.decaySec, 0.0f);
    env.sustainLevel = juce::jlimit (0.0f, 1.0f, s.sustain);
    const float newRelease = std::max (s.releaseSec, 0.0f);
    // The release slope is recomputed only when the time moves by more than half a millisecond.
    // Recomputing it in each block from the falling level would stretch the straight release into
    // a curve that keeps flattening.
    const bool releaseChanged = std::abs (newRelease - env.releaseSec) > 0.0005f;
    env.releaseSec = newRelease;
    if (releaseChanged && env.stage == envelopeRelease)
        env.releaseStep = env.level / env.samplesFor (env.releaseSec);

    // A note of 0 or below counts as gate off, so changing the note to 0 during a held gate
    // releases it.
    const bool gateOn = gate && note0 > 0;
    if (gateOn && ! ref.gateWasOn)
    {
        // A note that starts while the slot is still audible fades over from the old read
        // position, for 384 samples at 48 kHz. At a level of 0.02 or less there is too little left
        // to click, and the voice simply jumps.
        const int fadeLen = env.level > 0.02f ? std::max (8, (int) (0.008 * sr)) : 0;
        env.noteOn();
        for (auto& v : ref.voices)
        {
            if (fadeLen > 0 && std::isfinite (v.position))
            {
                v.fadePosition = v.position;
                v.fadeRate = v.rate > 0.0 ? v.rate : 1.0;
                v.fadeLength = v.fadeRemaining = fadeLen;
            }
            v.position = region.start;
            // Makes the first sample take the target rate outright, so a new note doesn't glide in
            // from the previous one.
            v.snapRate = true;
        }
    }
    else if (! gateOn && ref.gateWasOn)
    {
        env.noteOff();
    }
    ref.gateWasOn = gateOn;
    if (env.stage == envelopeIdle && ! gateOn)
        return;

    const int n = s.chord ? juce::jlimit (1, 3, s.noteCount) : 1;
    // Voices added during a held note start at the region start, while those already sounding keep
    // their positions. When the chord shrinks the count drops too, so a voice that comes back
    // later starts afresh.
    for (int v = ref.activeVoices; v < n; ++v)
    {
        ref.voices[v].position = region.start;
        ref.voices[v].snapRate = true;
    }
    ref.activeVoices = n;

    double targets[3];
    const float rootFrequency = frequencyOf (s.rootNote);
    for (int v = 0; v < 3; ++v)
    {
        // Voices without a note of their own double the last one: with two notes, voice 2 plays
        // notes[1]. All three targets are filled even if fewer voices sound.
        const int k = s.noteCount <= 0 ? 0 : juce::jlimit (0, 2, std::min (v, s.noteCount - 1));
        const double factor = rootFrequency > 1.0f ? (double) (frequencyOf ((float) s.notes[k]) / rootFrequency) : 1.0;
        // The limits hold for extreme intervals. Note 110 over root 30 with a 44.1 kHz file at 48
        // kHz asks for a rate of about 93 and gets 16.
        targets[v] = juce::jlimit (0.05, 16.0, slot.fileSampleRate / sr * factor);
    }

    // One-pole smoothing applied per sample. A glide of half a millisecond or less gives a
    // coefficient of 1, which lands on the target at once.
    const double glide = s.glideMs <= 0.5f ? 1.0 : (double) (1.0f - std::exp (-1.0f / ((float) sr * s.glideMs * 0.001f)));
    const float gain = juce::jlimit (0.0f, 1.0f, s.level) / std::sqrt ((float) n);
    const double start = region.start, end = region.end;
    const double regionLen = std::max (end - start, 1.0);
    const int xfadeLen = region.crossfade;
    // Distance a voice jumps back at the end, and also the offset of the second read in the seam.
    // With a region from 10000 to 10400 and a crossfade of 100 it is 300: the second read sets out
    // from 10000 as the voice passes 10300, and at 10400 the voice lands on 10100, just where that
    // read has arrived.
    const double wrapBack = regionLen - xfadeLen;
    const int channels = slot.numChannels > 1 ? 2 : 1;
    const double halfPi = juce::MathConstants<double>::halfPi;
    bool voice0Ended = false;

    for (int i = 0; i < numSamples; ++i)
    {
        // The end of voice 0 takes effect one sample later, before the envelope steps. The flag is
        // local to the block, but a one-shot voice stays parked at the end and raises it again in
        // the next one.
        if (voice0Ended)
            env.noteOff();
        if (env.stage == envelopeIdle)
            break;
        env.step();
        // The step itself can reach idle. Leaving here keeps the voices from advancing once more,
        // which the exact position comparison would notice.
        if (env.stage == envelopeIdle)
            break;

        float acc[2] = { 0.0f, 0.0f };
        for (int vi = 0; vi < n; ++vi)
        {
            auto& v = ref.voices[vi];
            if (! s.loop && v.position >= end)
            {
                voice0Ended = voice0Ended || vi == 0;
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

            const double r = end - v.position;
            for (int c = 0; c < channels; ++c)
            {
                float y = SampleBank::readCubic (slot, c, v.position);
                if (xfadeLen > 4 && r > 0.0 && r < xfadeLen)
                {
                    // The angle falls from a quarter turn to 0 as the end comes near, so the
                    // earlier read grows with the cosine while the outgoing one fades with the
                    // sine.
                    const double a = r / xfadeLen * halfPi;
                    y = SampleBank::readCubic (slot, c, v.position - wrapBack) * (float) std::cos (a) + y * (float) std::sin (a);
                }
                if (v.fadeRemaining > 0 && v.fadeLength > 0)
                {
                    // Here the angle rises from 0, so the first faded sample is purely the old
                    // position and continues the previous sound without a step. The fade is laid
                    // over the seam's result, so both may run together.
                    const double b = (1.0 - (double) v.fadeRemaining / v.fadeLength) * halfPi;
                    y = SampleBank::readCubic (slot, c, v.fadePosition) * (float) std::cos (b) + y * (float) std::sin (b);
                }
                acc[c] += y;
                if (channels == 1)
                    acc[1] += y;
            }

            // Counted outside the channel loop; otherwise a stereo sample would run through its
            // fade twice as fast.
            if (v.fadeRemaining > 0)
            {
                --v.fadeRemaining;
                v.fadePosition += v.fadeRate;
            }

            const double old = v.position;
            v.position += v.rate;
            if (v.position >= end)
            {
                // With a jump of one frame or less the loop could not move on, so the voice is
                // parked at the end like a one-shot.
                if (s.loop && wrapBack > 1.0)
                {
                    v.position -= wrapBack;
                    if (v.position >= end && regionLen > 1.0)
                    {
                        // whole regions back at once, as the renderer does
                        v.position -= regionLen * std::floor ((v.position - end) / regionLen + 1.0);
                        // Rounding in the division above may leave the position on the end or just
                        // past it; one more region brings it inside.
                        if (v.position >= end)
                            v.position -= regionLen;
                    }
                    if (v.position < start)
                        v.position = start;
                    // A wrap needs its own fade if the seam is very short or if one step leapt
                    // over it entirely. A fade already running is left to finish, since restarting
                    // it would cut off its old sound.
                    if ((xfadeLen < 8 || end - old >= xfadeLen) && v.fadeRemaining == 0)
                    {
                        v.fadePosition = old;
                        v.fadeRate = v.rate;
                        v.fadeLength = v.fadeRemaining = std::max (8, (int) (0.005 * sr));
                    }
                }
                else
                {
                    v.position = end;
                    voice0Ended = voice0Ended || vi == 0;
                }
            }
        }

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            out.addSample (ch, i, env.level * acc[std::min (ch, 1)] * gain);
    }
}

struct Case
{
    const char* name;
    bool stereo;
    int blockSize;
    std::function<void (SlotVoiceSettings&)> settings;
    std::function<void (int block, SlotVoiceSettings&, bool& gate)> perBlock;
};

SlotVoiceSettings chordLoop()
{
    SlotVoiceSettings s;
    s.chord = true;
    s.noteCount = 3;
    s.notes[0] = 62;
    s.notes[1] = 65;
    s.notes[2] = 69;
    s.loopStart = 0.5f;
    s.loopEnd = 0.52f;
    return s;
}
} // namespace

TEST (SlotVoiceReferenceTest, RendererMatchesSampleBySampleRendering)
{
    const auto keep = [] (int, SlotVoiceSettings&, bool&) {};
    // The first case moves one chord note at block 6 to force a glide. The last drops the gate for
    // blocks 3 and 10 only, so blocks 4 and 11 retrigger a slot that is still releasing, and from
    // block 14 on it stays released.
    const Case cases[] = {
        { "stereo chord loop, seam and glide", true, 512, [] (SlotVoiceSettings&) {},
          [] (int block, SlotVoiceSettings& s, bool&) { s.notes[1] = block < 6 ? 65 : 70; } },
        { "mono chord loop, odd blocks", false, 300, [] (SlotVoiceSettings&) {}, keep },
        { "tempo loop", true, 512, [] (SlotVoiceSettings& s) { s.loopDivision = 5; s.chord = false; }, keep },
        { "short region: wrap fades instead of a seam", true, 512,
          [] (SlotVoiceSettings& s) { s.loopEnd = 0.5001f; }, keep },
        { "whole sample: reads wrap around its ends", true, 1000,
          [] (SlotVoiceSettings& s) { s.loopStart = 0.0f; s.loopEnd = 1.0f; s.notes[0] = 90; }, keep },
        { "fastest rate over the shortest region", false, 512,
          [] (SlotVoiceSettings& s) { s.rootNote = 30.0f; s.loopEnd = 0.501f; s.notes[2] = 110; }, keep },
        { "one-shot chord releases when voice 0 ends", true, 512,
          [] (SlotVoiceSettings& s) { s.loop = false; s.loopStart = 0.9f; s.loopEnd = 0.93f; s.notes[0] = 72; s.releaseSec = 0.05f; }, keep },
        { "retrigger while sounding and release", true, 256, [] (SlotVoiceSettings&) {},
          [] (int block, SlotVoiceSettings&, bool& gate) { gate = block % 7 != 3 && block < 14; } },
    };

    TempFolder temp;
    // Different seeds for left and right make swapped channels show up as a difference.
    const auto noise = testsignals::whiteNoise (20000, 0.5f, 11);
    const auto noiseRight = testsignals::whiteNoise (20000, 0.5f, 12);
    const auto stereoFile = temp.file ("stereo.wav");
    const auto monoFile = temp.file ("mono.wav");
    ASSERT_TRUE (writeWav (stereoFile, 44100.0, 2, 32, 20000,
                           [&] (int ch, int i) { return ch == 0 ? noise[(size_t) i] : noiseRight[(size_t) i]; }));
    ASSERT_TRUE (writeWav (monoFile, 44100.0, 1, 32, 20000, [&] (int, int i) { return noise[(size_t) i]; }));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SampleBank bank;
        bank.setSampleRate (48000.0);
        juce::String error;
        ASSERT_TRUE (bank.load (0, c.stereo ? stereoFile : monoFile, error)) << error;
        auto& slot = bank.slots[0];

        auto s = chordLoop();
        c.settings (s);
        ReferenceSlot ref;
        bool gate = true;
        float largestDifference = 0.0f;

        juce::AudioBuffer<float> out (2, c.blockSize), expected (2, c.blockSize);
        for (int block = 0; block < 20; ++block)
        {
            c.perBlock (block, s, gate);
            out.clear();
            expected.clear();
            bank.renderSlot (slot, s, out, 0, c.blockSize, gate, 120.0, 4.0);
            renderReference (bank, slot, ref, s, expected, c.blockSize, gate, 120.0);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                    largestDifference = std::max (largestDifference, std::abs (out.getSample (ch, i) - expected.getSample (ch, i)));

            ASSERT_EQ (slot.envelope.stage, ref.envelope.stage) << "block " << block;
            ASSERT_EQ (slot.envelope.level, ref.envelope.level) << "block " << block;
            // Voices that don't sound are compared as well, so the renderer must leave them
            // exactly as the plain loop does.
            for (int v = 0; v < 3; ++v)
            {
                ASSERT_EQ (slot.voices[v].position, ref.voices[v].position) << "block " << block << " voice " << v;
                ASSERT_EQ (slot.voices[v].rate, ref.voices[v].rate) << "block " << block << " voice " << v;
                ASSERT_EQ (slot.voices[v].fadeRemaining, ref.voices[v].fadeRemaining) << "block " << block << " voice " << v;
                ASSERT_EQ (slot.voices[v].fadePosition, ref.voices[v].fadePosition) << "block " << block << " voice " << v;
            }
        }

        // The weights' table is exact to about 2e-8; the samples stay below 1.5 in size.
        EXPECT_LT (largestDifference, 1.0e-6f);
    }
}
