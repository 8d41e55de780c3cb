/*
 * Plays specially made samples through the bank and reads the behaviour off the output. A sample
 * holding its own frame numbers turns the output into read positions, a constant one shows
 * envelope and gain, and a sine exposes clicks. The fixture writes these files, loads them into
 * slots and renders block by block; slot state carries over between render calls, so tests change
 * a setting or the gate and render on, or request a reset to start over. Loop regions are checked
 * directly without audio, and the last tests cover a held lock and memory allocation.
 */
#include "engine/SampleBank.h"

#include "AllocationCounter.h"
#include "SampleFileHelpers.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace
{
// Frame numbers up to 99999 fit a float exactly. Fractional positions are rounded, to steps of
// about 0.001 near 10000, which sets the tolerances of the position checks.
constexpr int indexLength = 100000;

// Settings under which a slot plays its sample straight: full level at once, no glide, one
// shot from 10 % of the sample, so an index-valued sample renders its own read positions.
SlotVoiceSettings straightSettings (int note, float root = 60.0f)
{
    SlotVoiceSettings s;
    s.rootNote = root;
    s.attackSec = 0.0f;
    s.decaySec = 0.0f;
    s.sustain = 1.0f;
    s.glideMs = 0.0f;
    s.loop = false;
    // Starting away from frame 0 makes the first output 10000, which can't be mistaken for
    // silence.
    s.loopStart = 0.1f;
    s.loopEnd = 1.0f;
    s.notes[0] = note;
    s.noteCount = 1;
    return s;
}

// Each test gets a fresh bank and folder, but within a test voices, envelope and gate live on
// between render calls.
class SlotVoiceTest : public ::testing::Test
{
protected:
    TempFolder temp;
    SampleBank bank;

    // Rate and length are part of the file name, so repeated loads in one test reuse the file and
    // different ones don't collide. A failed ASSERT here or in the other loaders leaves only the
    // helper; the test body runs on.
    void loadIndex (int slot, double fileRate, int frames = indexLength)
    {
        const auto f = temp.file ("index" + juce::String (fileRate) + "-" + juce::String (frames) + ".wav");
        if (! f.existsAsFile())
        {
            ASSERT_TRUE (writeIndexWav (f, fileRate, frames));
        }
        load (slot, f);
    }

    void loadFunction (int slot, const juce::String& name, double fileRate, int frames, const SampleFunction& value)
    {
        const auto f = temp.file (name);
        ASSERT_TRUE (writeWav (f, fileRate, 1, 32, frames, value));
        load (slot, f);
    }

    void load (int slot, const juce::File& f)
    {
        juce::String error;
        ASSERT_TRUE (bank.load (slot, f, error)) << error;
    }

    // Renders in blocks and returns channel 0; checks the right channel matches for mono slots.
    std::vector<float> render (int slot, const SlotVoiceSettings& s, bool gate, int numSamples, int blockSize = 512,
                               double bpm = 120.0)
    {
        juce::AudioBuffer<float> out (2, blockSize);
        std::vector<float> result;
        result.reserve ((size_t) numSamples);
        for (int done = 0; done < numSamples; done += blockSize)
        {
            // The last block may be shorter: 10000 samples in blocks of 512 end with one of 272.
            const int n = std::min (blockSize, numSamples - done);
            // The buffer is reused, so without this a block the renderer skips would return the
            // previous block's audio again.
            out.clear();
            bank.renderSlot (bank.slots[(size_t) slot], s, out, 0, n, gate, bpm, 4.0);
            for (int i = 0; i < n; ++i)
            {
                EXPECT_EQ (out.getSample (0, i), out.getSample (1, i));
                result.push_back (out.getSample (0, i));
            }
        }
        return result;
    }
};
} // namespace

TEST_F (SlotVoiceTest, PlaybackRateFollowsNoteRootAndRates)
{
    struct Case
    {
        double fileRate, hostRate;
        float root;
        int note;
        double expectedRate;
    };

    // Expected rates are file rate over host rate times the interval. For the first case that is
    // 0.91875 times 2 for the octave, or 1.8375. The last two go beyond the limits on either side:
    // the final one would be about 0.009 and is held at 0.05.
    const Case cases[] = {
        { 44100.0, 48000.0, 60.0f, 72, 1.8375 },
        { 48000.0, 48000.0, 60.0f, 60, 1.0 },
        { 48000.0, 48000.0, 57.0f, 64, 1.4983070768766815 }, // a fifth up
        { 96000.0, 44100.0, 60.0f, 100, 16.0 },               // would be about 21.9
        { 44100.0, 48000.0, 100.0f, 20, 0.05 },
    };

    for (const auto& c : cases)
    {
        loadIndex (0, c.fileRate);
        bank.setSampleRate (c.hostRate);
        // No reset is requested and the gate never drops between cases, so the check of the first
        // sample also needs loading and setting the rate to make the slot start over.
        const auto out = render (0, straightSettings (c.note, c.root), true, 512);
        const double start = 0.1 * indexLength;
        EXPECT_NEAR (out[0], start, 1.0e-3) << c.expectedRate;

        // The long span keeps float rounding small. At a rate of 0.05 the 500 samples cover just
        // 25 frames, so a few samples would be far too coarse for a tenth of a cent. At 16 they
        // cover 8000, well inside the file.
        const double measured = (out[500] - out[0]) / 500.0;
        EXPECT_NEAR (testsignals::cents (measured, c.expectedRate), 0.0, 0.1) << "expected rate " << c.expectedRate;
    }
}

TEST_F (SlotVoiceTest, GlideApproachesTheNewNoteWithItsCoefficient)
{
    loadIndex (0, 48000.0);
    bank.setSampleRate (48000.0);

    auto s = straightSettings (60);
    s.glideMs = 15.0f;
    // Starts the note and leaves its rate at 1; the output itself isn't needed.
    render (0, s, true, 512);

    s.notes[0] = 72; // an octave up while the gate stays on: no retrigger, a glide
    const auto out = render (0, s, true, 4096);
    // 15 ms at 48 kHz are 720 samples.
    const double g = 1.0 - std::exp (-1.0 / 720.0);

    for (int i : { 0, 100, 719, 2000 })
    {
        // The rate runs from 1 towards 2, and the remaining gap shrinks by the factor 1 - g per
        // sample. The first step already contains one update, hence i + 1: sample 0 gives 1 + g,
        // and sample 719 gives 2 - 1/e, about 1.632.
        const double expected = 2.0 - std::pow (1.0 - g, i + 1);
        EXPECT_NEAR (out[(size_t) i + 1] - out[(size_t) i], expected, 2.0e-3) << "sample " << i;
    }
    EXPECT_NEAR (out[1] - out[0], 1.0 + g, 2.0e-3);

    s.glideMs = 0.5f; // no glide at or below half a millisecond
    s.notes[0] = 60;
    const auto jump = render (0, s, true, 64);
    EXPECT_NEAR (jump[1] - jump[0], 1.0, 2.0e-3);
}

TEST_F (SlotVoiceTest, EnvelopeStagesAndTimes)
{
    // With a constant sample and a single voice, the output is the envelope level itself.
    loadFunction (1, "dc.wav", 48000.0, 48000, [] (int, int) { return 1.0f; });
    bank.setSampleRate (48000.0);

    struct Check
    {
        int index;
        float level;
    };

    struct Case
    {
        const char* what;
        float attack, decay, sustain;
        std::vector<Check> checks;
    };

    // The envelope steps before a sample is written, so index 0 is already one step in. A 10 ms
    // attack has 480 steps, reaching 1/480 at index 0 and 1 at index 479. The 1 ms attack counts
    // as none, and the decay of 9600 steps towards 0.5 stands at 0.75 after 4800 of them, at index
    // 4799.
    const Case cases[] = {
        { "attack 10 ms", 0.01f, 0.2f, 0.5f, { { 0, 1.0f / 480.0f }, { 239, 0.5f }, { 478, 479.0f / 480.0f }, { 479, 1.0f } } },
        { "skipped attack, decay", 0.001f, 0.2f, 0.5f, { { 0, 1.0f - 0.5f / 9600.0f }, { 4799, 0.75f }, { 9700, 0.5f } } },
        { "skipped attack, full sustain", 0.001f, 0.2f, 1.0f, { { 0, 1.0f }, { 5000, 1.0f } } },
        { "skipped attack and decay", 0.0f, 0.0f, 0.3f, { { 0, 0.3f }, { 5000, 0.3f } } },
    };

    for (const auto& c : cases)
    {
        // The gate stays on from case to case, so without a reset there would be no new note and
        // the old envelope would carry on.
        bank.slots[1].resetRequested = true;
        SlotVoiceSettings s;
        s.attackSec = c.attack;
        s.decaySec = c.decay;
        s.sustain = c.sustain;
        s.notes[0] = 60;
        const auto out = render (1, s, true, 10000);
        for (const auto& check : c.checks)
            EXPECT_NEAR (out[(size_t) check.index], check.level, 2.0e-4f) << c.what << " at " << check.index;
    }

    // Linear release to idle: level 0.5 over 0.1 s, idle once below 0.0008.
    SlotVoiceSettings s;
    s.attackSec = 0.0f;
    s.decaySec = 0.0f;
    s.sustain = 0.5f;
    s.releaseSec = 0.1f;
    bank.slots[1].resetRequested = true;
    render (1, s, true, 512);
    EXPECT_GE (bank.slots[1].playheadPos.load(), 0.0f);

    const auto release = render (1, s, false, 6000);
    EXPECT_NEAR (release[0], 0.5f - 0.5f / 4800.0f, 1.0e-5f);
    EXPECT_NEAR (release[2399], 0.25f, 1.0e-4f);
    // Sample 4780 is still at about 0.002, while the cut-off at 0.0008 comes some eight steps
    // before the full 4800. The two checks bracket the end without depending on the exact sample.
    EXPECT_GT (release[4780], 0.0f);
    EXPECT_EQ (release[4800], 0.0f);
    EXPECT_EQ (bank.slots[1].envelope.stage, envelopeIdle);
    EXPECT_EQ (bank.slots[1].playheadPos.load(), -1.0f);

    // A gate with note 0 counts as off: nothing sounds.
    s.notes[0] = 0;
    const auto silent = render (1, s, true, 512);
    EXPECT_EQ (*std::max_element (silent.begin(), silent.end()), 0.0f);
    EXPECT_EQ (bank.slots[1].playheadPos.load(), -1.0f);

    // A release time changed mid-release takes effect for the rest of the release.
    s.notes[0] = 60;
    render (1, s, true, 512);
    const auto firstHalf = render (1, s, false, 2400);
    EXPECT_NEAR (firstHalf.back(), 0.25f, 1.0e-4f);
    // Without the new time the release would be over after another 2400 samples, and the check at
    // index 4799 would find silence.
    s.releaseSec = 0.2f;
    const auto rest = render (1, s, false, 4800);
    EXPECT_NEAR (rest[4799], 0.125f, 2.0e-4f); // half of the remaining 0.25 over 9600 samples
}

TEST_F (SlotVoiceTest, LoopRegions)
{
    // The region depends on the length and rate given here, so no audio has to be loaded.
    SampleSlot slot;
    slot.length = 100000;
    slot.fileSampleRate = 48000.0;

    struct Case
    {
        const char* what;
        float start, end;
        int division;
        bool loop;
        float root;
        float note;
        double bpm;
        double expectedStart, expectedEnd;
        int expectedCrossfade;
    };

    // A tempo loop is one division plus the crossfade, because the seam overlaps that much of each
    // pass. A quarter at 120 bpm is 24000 frames, so the loop ends at 24256, while a one-shot has
    // no seam and ends at 24000. An octave up reads twice as fast and needs 48000 frames for the
    // same time. For short regions the crossfade is a quarter of the length, 50 for 201 frames,
    // and if the file ends inside the seam it takes what is left: from 75890 a division ends at
    // 99890, leaving 110.
    const Case cases[] = {
        { "whole file", 0.0f, 1.0f, 0, true, 60, 60, 120, 0, 100000, 256 },
        { "one shot", 0.0f, 1.0f, 0, false, 60, 60, 120, 0, 100000, 0 },
        { "start clamped to 0.98", 0.99f, 1.0f, 0, true, 60, 60, 120, 98000, 100000, 256 },
        { "swapped", 0.6f, 0.2f, 0, true, 60, 60, 120, 20000, 60000, 256 },
        { "minimum 32", 0.5f, 0.5f, 0, true, 60, 60, 120, 50000, 50032, 8 },
        { "200 samples", 0.5f, 0.50201f, 0, true, 60, 60, 120, 50000, 50201, 50 },
        { "end past the file", -1.0f, 2.0f, 0, true, 60, 60, 120, 0, 100000, 256 },
        { "1/4 at 120", 0.0f, 1.0f, 4, true, 60, 60, 120, 0, 24256, 256 },
        { "1/4 one shot", 0.0f, 1.0f, 4, false, 60, 60, 120, 0, 24000, 0 },
        { "bpm 0 as 120", 0.0f, 1.0f, 4, true, 60, 60, 0, 0, 24256, 256 },
        { "bpm 1000 as 120", 0.0f, 1.0f, 4, true, 60, 60, 1000, 0, 24256, 256 },
        { "octave up lasts the same time", 0.1f, 1.0f, 4, true, 60, 72, 120, 10000, 10000 + 48000 + 256, 256 },
        { "no note uses the root", 0.0f, 1.0f, 4, true, 60, 0, 120, 0, 24256, 256 },
        { "1/16 at 400", 0.0f, 1.0f, 1, true, 60, 60, 400, 0, 1800 + 256, 256 },
        { "sample ends inside the seam", 0.7589f, 1.0f, 4, true, 60, 60, 120, 75890, 100000, 110 },
        { "sample shorter than the division", 0.9f, 1.0f, 4, true, 60, 60, 120, 90000, 100000, 256 },
    };

    for (const auto& c : cases)
    {
        SlotVoiceSettings s;
        s.loopStart = c.start;
        s.loopEnd = c.end;
        s.loopDivision = c.division;
        s.loop = c.loop;
        s.rootNote = c.root;
        const auto r = bank.loopRegion (slot, s, c.note, c.bpm, 4.0);
        // Fractions are floats, so a position in 100000 frames can be off by a few thousandths of
        // a frame.
        EXPECT_NEAR (r.start, c.expectedStart, 0.05) << c.what;
        EXPECT_NEAR (r.end, c.expectedEnd, 0.05) << c.what;
        EXPECT_EQ (r.crossfade, c.expectedCrossfade) << c.what;
    }

    // A tiny sample: the minimum span of 64 samples, clamped to the file.
    slot.length = 50;
    SlotVoiceSettings s;
    s.loopDivision = 1;
    // Division 1 at 120 bpm wants 6000 frames. The end still may not pass the 50 that exist, even
    // though that is below the minimum span.
    const auto tiny = bank.loopRegion (slot, s, 60.0f, 120.0, 4.0);
    EXPECT_EQ (tiny.start, 0.0);
    EXPECT_EQ (tiny.end, 50.0);
}

TEST_F (SlotVoiceTest, ChordVoicesSumWithEqualGain)
{
    loadIndex (0, 48000.0);
    bank.setSampleRate (48000.0);

    auto s = straightSettings (60);
    s.chord = true;
    s.notes[1] = 64;
    s.notes[2] = 67;
    s.noteCount = 3;
    s.level = 0.9f;

    const auto out = render (0, s, true, 512);
    const double r1 = std::pow (2.0, 4.0 / 12.0), r2 = std::pow (2.0, 7.0 / 12.0);
    const double gain = 0.9 / std::sqrt (3.0);
    // All three voices start on frame 10000, so the first sample is their sum times the gain. From
    // there each voice adds its own rate, and the slope is the sum of the rates, about 1.95 after
    // the gain.
    EXPECT_NEAR (out[0], 3.0 * 10000.0 * gain, 0.02);
    EXPECT_NEAR ((out[400] - out[0]) / 400.0, (1.0 + r1 + r2) * gain, 1.0e-4);

    // Two notes: two voices, each at 1 / sqrt (2).
    s.noteCount = 2;
    bank.slots[0].resetRequested = true;
    const auto two = render (0, s, true, 512);
    EXPECT_NEAR ((two[400] - two[0]) / 400.0, (1.0 + r1) * 0.9 / std::sqrt (2.0), 1.0e-4);

    // Chord off plays only the first note, at full gain.
    s.chord = false;
    bank.slots[0].resetRequested = true;
    const auto single = render (0, s, true, 512);
    EXPECT_NEAR ((single[400] - single[0]) / 400.0, 0.9, 1.0e-4);
}

TEST_F (SlotVoiceTest, OneShotChordReleasesWhenTheFirstVoiceEnds)
{
    loadFunction (2, "dc4800.wav", 48000.0, 4800, [] (int, int) { return 1.0f; });
    bank.setSampleRate (48000.0);

    SlotVoiceSettings s;
    s.attackSec = 0.0f;
    s.decaySec = 0.0f;
    s.sustain = 1.0f;
    s.releaseSec = 0.1f;
    s.glideMs = 0.0f;
    s.loop = false;
    s.chord = true;
    s.notes[0] = 72; // voice 0 runs twice as fast and ends first
    s.notes[1] = 60;
    s.notes[2] = 60;
    s.noteCount = 3;

    // Voice 0 needs 2400 samples for the 4800 frames, the other two 4800. The release starts near
    // 2400 and lasts 4800, so 9000 samples are enough to see the envelope reach idle.
    const auto out = render (2, s, true, 9000);
    const float three = 3.0f / std::sqrt (3.0f), two = 2.0f / std::sqrt (3.0f);
    EXPECT_NEAR (out[2398], three, 1.0e-4f);
    EXPECT_NEAR (out[2402], two, 1.0e-3f); // release has started with two voices left
    EXPECT_NEAR (out[4799], two * (1.0f - 2400.0f / 4800.0f), 1.0e-3f);
    // The envelope is only about halfway down at this point; the silence comes from the voices
    // having run out.
    EXPECT_EQ (out[4801], 0.0f); // the other voices reached the end too
    EXPECT_EQ (bank.slots[2].envelope.stage, envelopeIdle);
    EXPECT_EQ (bank.slots[2].playheadPos.load(), -1.0f);
}

TEST_F (SlotVoiceTest, RetriggersAndLoopSeamsDoNotClick)
{
    // 220.3 Hz: a loop over whole seconds ends in the middle of a cycle, so an unfaded seam jumps.
    constexpr double frequency = 220.3;
    const auto wave = testsignals::sine (frequency, 48000.0, 48000, 0.5f);
    loadFunction (0, "sine.wav", 48000.0, 48000, [&wave] (int, int i) { return wave[(size_t) i]; });
    bank.setSampleRate (48000.0);
    // Largest step the sine makes between two samples, about 0.0144 at this pitch and amplitude.
    const float naturalStep = (float) (juce::MathConstants<double>::twoPi * frequency / 48000.0 * 0.5);

    SlotVoiceSettings s;
    s.attackSec = 0.0f;
    s.decaySec = 0.0f;
    s.sustain = 1.0f;
    // A long release keeps the level near 0.98 after the 1000 samples with the gate off, so the
    // retrigger has to fade out a loud sound.
    s.releaseSec = 1.0f;
    s.glideMs = 0.0f;
    s.loop = true;
    s.notes[0] = 60;

    struct Case
    {
        const char* what;
        int division;
        float loopEnd;
    };

    for (const auto& c : { Case { "free loop", 0, 1.0f }, Case { "1/4 loop", 4, 1.0f }, Case { "short free loop", 0, 0.0213f } })
    {
        s.loopDivision = c.division;
        s.loopEnd = c.loopEnd;
        bank.slots[0].resetRequested = true;

        // Three passes of the loop, then a gate off and a retrigger while still loud.
        auto out = render (0, s, true, 150000);
        const auto releasing = render (0, s, false, 1000);
        const auto retrigger = render (0, s, true, 4000);
        // Joining the three parts lets the jump check cover the borders between them, which is
        // where the gate changes.
        out.insert (out.end(), releasing.begin(), releasing.end());
        out.insert (out.end(), retrigger.begin(), retrigger.end());

        // During a crossfade two copies of the sine move at once, so a step somewhat above twice
        // the natural one is allowed, about 0.032.
        EXPECT_LT (testsignals::largestJump (out.data(), (int) out.size()), 2.2f * naturalStep) << c.what;
    }

    // Without the fade the retrigger would jump by far more than that.
    EXPECT_GT (std::abs (wave[0] - wave[7000]), 10.0f * naturalStep);
}

TEST_F (SlotVoiceTest, TempoLoopLastsExactlyTheDivision)
{
    loadIndex (0, 48000.0);
    bank.setSampleRate (48000.0);

    struct Case
    {
        int division;
        double beats;
        double bpm;
        int note;
    };

    for (const auto& c : { Case { 4, 1.0, 120.0, 60 }, Case { 3, 0.75, 97.0, 67 }, Case { 2, 0.5, 133.0, 55 } })
    {
        auto s = straightSettings (c.note);
        s.loop = true;
        s.loopDivision = c.division;
        bank.slots[0].resetRequested = true;

        // Length of one division in host samples, whatever the note: 24000 for the first case. The
        // notes differ from the root in the other cases to show that the pitch doesn't change the
        // loop time.
        const double period = c.beats * 60.0 / c.bpm * 48000.0;
        const auto out = render (0, s, true, (int) (17.5 * period), 512, c.bpm);

        // Each pass rises through the same read position once; interpolate the crossing.
        const float threshold = 0.1f * indexLength + 1000.0f;
        // The threshold lies 1000 frames into the region, beyond the 256 frames a voice skips when
        // it loops back, so each pass still rises through it.
        std::vector<double> crossings;
        for (size_t i = 1; i < out.size(); ++i)
            if (out[i - 1] < threshold && out[i] >= threshold)
                crossings.push_back ((double) (i - 1) + (threshold - out[i - 1]) / (out[i] - out[i - 1]));

        // Seventeen crossings enclose sixteen passes. This must stop the test when there are
        // fewer, since crossings[16] is read next.
        ASSERT_GE (crossings.size(), 17u);
        // One sample over sixteen passes allows an average error of just a sixteenth of a sample
        // per pass, so even a small drift adds up to a failure.
        EXPECT_NEAR (crossings[16] - crossings[0], 16.0 * period, 1.0) << "division " << c.division << " at " << c.bpm;
    }
}

TEST_F (SlotVoiceTest, HeldLockSkipsTheBlockAndKeepsTheResetRequest)
{
    loadIndex (0, 48000.0);
    bank.setSampleRate (48000.0);
    auto& slot = bank.slots[0];
    const auto s = straightSettings (60);

    // Gets the note going first, so the slot would have something to play if the block weren't
    // skipped.
    render (0, s, true, 512);
    slot.resetRequested = true;
    // A marker value, different from the -1 of an idle slot, that shows whether the skipped block
    // wrote the playhead.
    slot.playheadPos = 0.75f;

    juce::AudioBuffer<float> out (2, 512);
    out.clear();
    // Held by the rendering thread itself, so a renderer that waited for the lock would never get
    // it. The time limit below also catches one that retries for a while; the block lasts about
    // 10.7 ms.
    slot.lock.enter();
    const auto t0 = std::chrono::steady_clock::now();
    bank.renderSlot (slot, s, out, 0, 512, true, 120.0, 4.0);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    slot.lock.exit();

    EXPECT_LT (took.count(), 5.0);
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
    // Had the skipped block cleared the request, the reset would be lost and the old note would
    // play on.
    EXPECT_TRUE (slot.resetRequested.load());
    EXPECT_EQ (slot.playheadPos.load(), 0.75f);

    // The next block consumes the reset: playback restarts at the region start.
    const auto next = render (0, s, true, 16);
    EXPECT_FALSE (slot.resetRequested.load());
    EXPECT_NEAR (next[0], 0.1f * indexLength, 1.0e-3f);
}

TEST_F (SlotVoiceTest, RenderingAllocatesNothing)
{
    const auto noise = testsignals::whiteNoise (30000, 0.5f, 11);
    loadFunction (0, "noise.wav", 44100.0, 30000, [&noise] (int, int i) { return noise[(size_t) i]; });
    loadIndex (1, 48000.0);
    bank.setSampleRate (48000.0);

    SlotVoiceSettings s;
    s.chord = true;
    s.notes[1] = 64;
    s.notes[2] = 67;
    s.noteCount = 3;
    s.loopDivision = 2;
    // These are copies, so the changes to s in the loop reach only the renderOne calls. Slots 2
    // and 3 have no sample loaded, which takes renderAll through empty slots as well.
    std::array<SlotVoiceSettings, SampleBank::numSlots> all { s, s, s, s };

    juce::AudioBuffer<float> out (2, 512);
    // Created after the files, settings and buffer, so that only the allocations made from here on
    // are counted.
    ScopedAllocationCounter counter;
    for (int block = 0; block < 200; ++block)
    {
        // Forty blocks on, then forty off, about 0.43 s each at 48 kHz.
        const bool gate = (block / 40) % 2 == 0; // note-ons, releases and retrigger fades
        s.notes[0] = 60 + block % 5;              // glides
        bank.renderOne (0, out, 512, s, gate, 120.0, 4.0);
        bank.renderOne (1, out, 512, s, gate, 120.0, 4.0);
        bank.renderAll (all, out, 512, 120.0, 4.0);
    }
    EXPECT_EQ (counter.allocations(), 0u);
    // Guards against a hollow pass: a renderer that stayed silent wouldn't allocate either.
    EXPECT_GT (out.getMagnitude (0, 512), 0.0f);
}
