/*
 * Runs the plug-in's processor block by block on synthetic tones, noise, silence and non-finite
 * input, and checks what comes out: audio, MIDI notes, reported latency, published pitch and peak
 * values, and heap allocations. Harness owns the processor and its buffers; a source such as Tone
 * fills the input, run processes it in place and collects the notes, and the test then reads the
 * same buffer as output. Harness::prepare has to come before run, because it sizes the memory that
 * run works in. Parameters are set from the test between blocks, and slots that must sound are
 * loaded with a generated WAV file. A few tests skip the harness and call the settings builders or
 * the pitch and smoothing helpers directly.
 */
#include "AllocationCounter.h"

#include "processor/CorvaneAudioProcessor.h"
#include "processor/TempoSync.h"
#include "ParameterHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// A steady tone generator that keeps its phase across blocks.
struct Tone
{
    // Has to match the rate the processor runs at, or the detected pitch is off by the ratio of
    // the two.
    double sampleRate = 48000.0;
    double frequency = 261.63;
    float amplitude = 0.0716f; // RMS 0.0506
    // Counted in cycles from 0 up to 1, not in radians.
    double phase = 0.0;
    bool sawtooth = false;

    void fill (juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            float s = 0.0f;
            if (sawtooth)
            {
                // Adds harmonics only up to 0.45 of the sample rate, so nothing folds back as a
                // false pitch. At 48 kHz and 261.63 Hz the limit is 21600 Hz, which gives 82
                // harmonics.
                for (int h = 1; h * frequency < sampleRate * 0.45; ++h)
                    s += (float) (std::sin (2.0 * pi * h * phase) / h);
                // The harmonic sum peaks near 1.85 (pi / 2 plus the overshoot at the jump), so the
                // factor 0.55 brings the peak close to amplitude.
                s *= amplitude * 0.55f;
            }
            else
            {
                s = amplitude * (float) std::sin (2.0 * pi * phase);
            }
            phase += frequency / sampleRate;
            // Dropping whole cycles leaves the sine and its harmonics unchanged and keeps the
            // argument small, so precision does not fade in long runs.
            phase -= std::floor (phase);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, s);
        }
    }
};

struct MidiEvent
{
    // The harness's block count when the event was sent; position is the sample offset inside that
    // block.
    int block;
    bool on;
    int note;
    int velocity;
    int channel;
    int position;
};

// Drives a processor block by block and keeps every MIDI event it sends.
struct Harness
{
    CorvaneAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<MidiEvent> events;
    int blockIndex = 0;
    // Covers processBlock alone, on the thread that called run.
    std::size_t lastBlockAllocations = 0;
    double sampleRate = 48000.0;
    int blockSize = 256;

    // May be called again in the middle of a test: events and blockIndex are kept, so a check for
    // paired notes spans the new preparation.
    void prepare (double rate, int size)
    {
        sampleRate = rate;
        blockSize = size;
        processor.prepareToPlay (rate, size);
        buffer.setSize (2, size);
        // Reserved here so that adding a few notes does not have to grow the buffer while
        // allocations are being counted.
        midi.ensureSize (1024);
    }

    // Processes one block and returns the notes it sent, which are also appended to events. A
    // negative numSamples means the prepared size; a larger value than that would reach past the
    // end of buffer.
    std::vector<MidiEvent> run (const std::function<void (juce::AudioBuffer<float>&, int)>& source, int numSamples = -1)
    {
        const int n = numSamples < 0 ? blockSize : numSamples;
        // The view refers to buffer's own memory, so a short block is processed in place and
        // callers can read the result from buffer afterwards.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        source (view, n);
        {
            // The scope ends before the vectors below are filled, and the source has already run,
            // so neither adds to the count.
            ScopedAllocationCounter counter;
            processor.processBlock (view, midi);
            lastBlockAllocations = counter.allocations();
        }
        std::vector<MidiEvent> blockEvents;
        // The MIDI buffer is not emptied between calls. The processor has to drop what it is
        // handed, or a note from one block would be recorded again in the next.
        for (const auto metadata : midi)
        {
            const auto m = metadata.getMessage();
            // JUCE's isNoteOn is false for a note-on with velocity 0, so such a message is
            // recorded as a note-off.
            if (m.isNoteOnOrOff())
                blockEvents.push_back ({ blockIndex, m.isNoteOn(), m.getNoteNumber(), m.getVelocity(), m.getChannel(), metadata.samplePosition });
        }
        events.insert (events.end(), blockEvents.begin(), blockEvents.end());
        ++blockIndex;
        return blockEvents;
    }
};

void silence (juce::AudioBuffer<float>& b, int) { b.clear(); }

// Largest output sample over the given number of silent input blocks.
float peakOverSilence (Harness& h, int blocks)
{
    float peak = 0.0f;
    for (int i = 0; i < blocks; ++i)
    {
        h.run (silence);
        // Without a channel argument getMagnitude covers both channels, so a tail left on one side
        // only is found too.
        peak = std::max (peak, h.buffer.getMagnitude (0, h.blockSize));
    }
    return peak;
}

// No note-on may follow a note-on without a note-off in between.
void expectPairedNotes (const std::vector<MidiEvent>& events)
{
    // The note that is on, or -1 for none. A note still on when the list ends is accepted, since a
    // test may stop while the voice sounds.
    int sounding = -1;
    for (const auto& e : events)
    {
        if (e.on)
        {
            EXPECT_EQ (sounding, -1) << "note-on " << e.note << " in block " << e.block << " while " << sounding << " sounds";
            sounding = e.note;
        }
        else
        {
            // A stray note-off fails here as well, because no note number equals -1.
            EXPECT_EQ (e.note, sounding) << "note-off " << e.note << " in block " << e.block;
            sounding = -1;
        }
    }
}
} // namespace

// Plays three phases on one processor: C until the note starts, D until the note changes, then
// silence until the note ends. Each waiting loop has an upper limit, so a missing event shows as a
// failed check instead of a hang.
TEST (BlockDriver, GateHoldAndMidiPairingInSampleTrigger)
{
    Harness h;
    h.prepare (48000.0, 256);
    setPlain (h.processor, "retuneSpeed", 0.0f); // the played note jumps, so a move is one switch

    Tone tone;
    auto play = [&tone] (juce::AudioBuffer<float>& b, int n) { tone.fill (b, n); };

    // Chromatic: the played note follows the voice from the first voiced block on; the
    // note-on comes when the gate opens, in the 5th voiced block (1280 >= 1200 samples).
    int voicedBlocks = 0;
    int noteOnBlock = -1;
    for (int i = 0; i < 60 && noteOnBlock < 0; ++i)
    {
        const auto ev = h.run (play);
        if (h.processor.detectedFrequency.load() > 0.0f)
        {
            ++voicedBlocks;
            EXPECT_NEAR (h.processor.outputNote.load(), 60.0f, 0.15f) << "voiced block " << voicedBlocks;
        }
        if (! ev.empty())
        {
            // Counts voiced blocks, not blocks run, so the time the detector needs to find the
            // pitch is left out. The gate time of 1200 samples is 25 ms: four blocks reach 1024,
            // the fifth 1280.
            noteOnBlock = voicedBlocks;
            ASSERT_EQ (ev.size(), 1u);
            EXPECT_TRUE (ev[0].on);
            EXPECT_EQ (ev[0].note, 60);
            EXPECT_EQ (ev[0].channel, 1);
            EXPECT_EQ (ev[0].position, 0);

            // Velocity: 800 x the RMS of the block's mono input, truncated.
            double sum = 0.0;
            for (int n = 0; n < 256; ++n)
                sum += (double) h.processor.monoInput.getSample (0, n) * h.processor.monoInput.getSample (0, n);
            const auto rms = (float) std::sqrt (sum / 256.0);
            EXPECT_NEAR (rms, 0.0506f, 0.001f);
            // Recomputed from the mono signal the processor kept for this block, so the check is
            // exact. For an RMS of 0.0506 the product is 40.48, which truncates to 40.
            EXPECT_EQ (ev[0].velocity, (int) (rms * 800.0f));
        }
    }
    EXPECT_EQ (noteOnBlock, 5);
    EXPECT_EQ (h.processor.midiOutNote.load(), 60);

    // In C major, moving to D: one block carries the note-off for C, then the note-on for D.
    setPlain (h.processor, "scale", (float) major);
    // This is note 62. C# is not in C major, so the glide of the detector past it must not produce
    // a note of its own.
    tone.frequency = 293.66;
    bool switched = false;
    for (int i = 0; i < 40 && ! switched; ++i)
    {
        const auto ev = h.run (play);
        if (! ev.empty())
        {
            ASSERT_EQ (ev.size(), 2u);
            EXPECT_FALSE (ev[0].on);
            EXPECT_EQ (ev[0].note, 60);
            EXPECT_TRUE (ev[1].on);
            EXPECT_EQ (ev[1].note, 62);
            switched = true;
        }
    }
    EXPECT_TRUE (switched);
    // Twenty more blocks of the same tone show that the new note stays and does not fall back.
    for (int i = 0; i < 20; ++i)
        h.run (play);
    EXPECT_EQ (h.processor.midiOutNote.load(), 62);

    // The voice stops: the note is held for 95 ms, counted in whole blocks, and its note-off
    // comes in the 18th unvoiced block.
    int unvoicedBlocks = 0;
    int noteOffBlock = -1;
    for (int i = 0; i < 80 && noteOffBlock < 0; ++i)
    {
        const auto ev = h.run (silence);
        // The count starts when the detector reports no pitch, which can be later than the first
        // silent block.
        if (h.processor.detectedFrequency.load() <= 0.0f)
            ++unvoicedBlocks;
        if (! ev.empty())
        {
            ASSERT_EQ (ev.size(), 1u);
            EXPECT_FALSE (ev[0].on);
            EXPECT_EQ (ev[0].note, 62);
            noteOffBlock = unvoicedBlocks;
        }
    }
    // 95 ms is 4560 samples or 17.8 blocks of 256, so the hold runs out in the 18th.
    EXPECT_EQ (noteOffBlock, 18);
    EXPECT_EQ (h.processor.midiOutNote.load(), -1);

    expectPairedNotes (h.events);
}

// Ends a sounding note in two ways other than silence: by leaving Sample Trigger and by preparing
// again. The tone keeps playing through both, so the note-off cannot come from the voice stopping.
TEST (BlockDriver, ModeSwitchAndPrepareEndTheSoundingNote)
{
    Harness h;
    h.prepare (48000.0, 256);
    Tone tone;
    auto play = [&tone] (juce::AudioBuffer<float>& b, int n) { tone.fill (b, n); };

    // An ASSERT inside a lambda leaves only the lambda, so after a failure here the test goes on
    // and later checks may fail as well.
    auto playUntilNoteOn = [&]
    {
        for (int i = 0; i < 60 && h.processor.midiOutNote.load() < 0; ++i)
            h.run (play);
        ASSERT_EQ (h.processor.midiOutNote.load(), 60);
    };

    playUntilNoteOn();
    setPlain (h.processor, "processingMode", 1.0f);
    auto ev = h.run (play);
    ASSERT_EQ (ev.size(), 1u);
    EXPECT_FALSE (ev[0].on);
    EXPECT_EQ (h.processor.midiOutNote.load(), -1);

    // Re-preparing (a host changing its buffer size) must not leave the note hanging.
    setPlain (h.processor, "processingMode", 0.0f);
    playUntilNoteOn();
    h.prepare (48000.0, 512);
    // prepareToPlay is given no MIDI buffer, so the pending note-off can only go out with the next
    // block. It must be the first event there; further events may follow it.
    ev = h.run (play);
    ASSERT_FALSE (ev.empty());
    EXPECT_FALSE (ev[0].on);
    EXPECT_EQ (ev[0].note, 60);
    // Long enough for the tone to start a note again, so the pairing check also covers the first
    // note after the change.
    for (int i = 0; i < 40; ++i)
        h.run (play);

    expectPairedNotes (h.events);
}

TEST (BlockDriver, VelocityFollowsTheInputLevel)
{
    struct Case { float rms; int velocity; };
    // Expected values are 800 x RMS held to the MIDI range: 0.05 gives 40, 0.2 gives 160 and is
    // limited to 127, 0.0025 gives 2.
    for (const auto& c : { Case { 0.05f, 40 }, Case { 0.2f, 127 }, Case { 0.0025f, 2 } })
    {
        Harness h;
        h.prepare (48000.0, 256);
        // The quietest case has an RMS of about -52 dB; the low threshold lets it through so that
        // it gets a note at all.
        setPlain (h.processor, "gateThreshold", -80.0f);
        Tone tone;
        // The RMS of a sine is its amplitude divided by the square root of 2, so this turns the
        // wanted RMS into an amplitude.
        tone.amplitude = c.rms * std::sqrt (2.0f);
        auto play = [&tone] (juce::AudioBuffer<float>& b, int n) { tone.fill (b, n); };
        int velocity = -1;
        for (int i = 0; i < 60 && velocity < 0; ++i)
            for (const auto& e : h.run (play))
                if (e.on)
                    velocity = e.velocity;
        EXPECT_EQ (velocity, c.velocity) << "rms " << c.rms;
    }
}

TEST (BlockDriver, RetuneTimeWithHumanize)
{
    struct Case { int stableSamples; float speed; float humanize; float expected; };
    // With full humanize a long steady note slows from 25 ms to 8 x 25 + 60 = 260 ms. The first
    // row is on the way there, 45% along: 25 + 0.45 x 235 = 130.75. No steady time or no humanize
    // leaves the speed as it was set.
    const Case cases[] = {
        { (int) (0.3 * 48000), 25.0f, 1.0f, 130.75f },
        { 0, 25.0f, 1.0f, 25.0f },
        { (int) (0.6 * 48000), 25.0f, 1.0f, 25.0f * 8.0f + 60.0f },
        { (int) (0.6 * 48000), 25.0f, 0.0f, 25.0f },
        { (int) (0.1 * 48000), 40.0f, 0.5f, 40.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (retuneMilliseconds (c.stableSamples, 48000.0, c.speed, c.humanize), c.expected, 1.0e-3f)
            << c.stableSamples;

    EXPECT_EQ (smoothingCoefficient (0.0f, 256, 48000.0), 1.0f);
    // A plain exponential would give 0.995 for 1 ms (48 samples against a block of 256). The exact
    // 1 means that so short a time is applied as a jump.
    EXPECT_EQ (smoothingCoefficient (1.0f, 256, 48000.0), 1.0f);
    // 25 ms is 1200 samples, so one block covers 1 - exp(-0.213), about 19% of the remaining
    // distance.
    EXPECT_NEAR (smoothingCoefficient (25.0f, 256, 48000.0), 1.0f - std::exp (-256.0f / 1200.0f), 1.0e-6f);
}

// The meters' peaks are raised by the processing thread and taken by the editor with an
// exchange to zero; however the two interleave, and whoever else raises them, no peak may go
// missing between the takes.
TEST (BlockDriver, AtomicMaxLosesNoPeakUnderContention)
{
    constexpr int raisers = 3;
    constexpr int rounds = 600;
    constexpr int valuesPerRound = 256;

    std::atomic<float> peak { 0.0f };
    // The raisers wait while round is below their own round, so -1 holds them until the main
    // thread stores 0. ready adds up finished rounds over all raisers and is not reset.
    std::atomic<int> round { -1 }, ready { 0 };
    std::vector<std::vector<float>> values ((size_t) raisers);

    // The values are drawn from a fixed seed before any thread starts; from then on the vectors
    // are only read, so the threads can share them without a lock.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> level (0.0f, 1.0f);
    for (auto& v : values)
        for (int i = 0; i < rounds * valuesPerRound; ++i)
            v.push_back (level (rng));

    std::vector<std::thread> threads;
    for (int t = 0; t < raisers; ++t)
        threads.emplace_back ([&, t]
        {
            for (int r = 0; r < rounds; ++r)
            {
                while (round.load() < r)
                    std::this_thread::yield();
                for (int i = 0; i < valuesPerRound; ++i)
                    atomicMax (peak, values[(size_t) t][(size_t) (r * valuesPerRound + i)]);
                ++ready;
            }
        });

    int lost = 0;
    for (int r = 0; r < rounds; ++r)
    {
        // The editor takes the peak while the raisers run; what it took and what is left
        // must hold the round's largest value.
        round = r;
        float taken = peak.exchange (0.0f);
        // Raisers are done with round r once ready reaches raisers x (r + 1), for example 6 after
        // the second round. Until then the loop keeps taking, to collide with raises as often as
        // possible.
        while (ready.load() < raisers * (r + 1))
            taken = std::max (taken, peak.exchange (0.0f));
        // A raise can land between the loop's last take and the final count in ready. Without this
        // extra take it would be missed here and spill into the next round.
        taken = std::max (taken, peak.exchange (0.0f));

        float largest = 0.0f;
        for (const auto& v : values)
            for (int i = 0; i < valuesPerRound; ++i)
                largest = std::max (largest, v[(size_t) (r * valuesPerRound + i)]);

        // An exact comparison is right, because a peak is passed on unchanged and not computed
        // with.
        lost += taken == largest ? 0 : 1;
    }

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (lost, 0) << "rounds whose largest peak was never taken";

    // Smaller values never lower it, and the first value raises it from zero.
    std::atomic<float> single { 0.0f };
    atomicMax (single, 0.25f);
    atomicMax (single, 0.125f);
    EXPECT_EQ (single.load(), 0.25f);
    atomicMax (single, 0.5f);
    EXPECT_EQ (single.load(), 0.5f);
}

TEST (BlockDriver, TargetChoiceWithHysteresis)
{
    struct Case { int scale; float note; float previousTarget; bool vocalTune; float expected; };
    // The first two rows compare distances: 64.55 is 0.55 from the old note and 0.45 from F, a
    // gain of only 0.10, while 64.65 gains 0.30. A previous target of 0 is too far away to hold
    // anything.
    const Case cases[] = {
        { major, 64.55f, 64.0f, true, 64.0f },    // still nearer the old note by less than 0.2
        { major, 64.65f, 64.0f, true, 65.0f },    // nearer F by more than 0.2: moves
        { major, 61.2f, 61.0f, true, 62.0f },     // C# left the scale: no hold
        { major, 60.4f, 0.0f, true, 60.0f },
        { chromatic, 60.37f, 0.0f, false, 60.37f }, // Sample Trigger follows the voice exactly
        { chromatic, 60.5f, 0.0f, true, 61.0f },    // Vocal Tune rounds half away from zero
        { chromatic, 60.55f, 60.0f, true, 60.0f },  // and keeps the hysteresis
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (chooseTargetNote ({ 0, c.scale }, c.note, c.previousTarget, c.vocalTune), c.expected)
            << "note " << c.note << " previous " << c.previousTarget;
}

namespace
{
// Equal temperament with A = 440 Hz at note 69; note 60 gives 261.63 Hz.
float noteToHz (float note) { return 440.0f * std::pow (2.0f, (note - 69.0f) / 12.0f); }

struct VocalTuneRun
{
    float outputNote = 0.0f;
    float detectedNote = 0.0f;
    // Median pitch of the processed audio in semitones, or 0 if no pitch was found in it.
    float measuredOutputNote = 0.0f;
};

// A steady sawtooth voice through Vocal Tune; returns the published values at the end and
// the pitch of the output measured by a separate detector.
VocalTuneRun runVocalTune (const std::function<void (CorvaneAudioProcessor&)>& setup, float voiceNote, int engine = natural)
{
    Harness h;
    setPlain (h.processor, "processingMode", 1.0f);
    setPlain (h.processor, "tuneEngine", (float) engine);
    setPlain (h.processor, "scale", (float) major);
    setPlain (h.processor, "retuneSpeed", 0.0f);
    // The caller's setup comes after the common settings, so it can override them, and before
    // prepare, so the first block already runs with its values.
    setup (h.processor);
    h.prepare (48000.0, 256);

    PitchDetector meter;
    meter.prepare (48000.0, 256);
    // A very low gate, so the meter still follows an output that has come out quiet.
    meter.gateLevel = 0.0001f;

    Tone tone;
    tone.sawtooth = true;
    tone.frequency = noteToHz (voiceNote);
    tone.amplitude = 0.3f;
    auto play = [&tone] (juce::AudioBuffer<float>& b, int n) { tone.fill (b, n); };

    VocalTuneRun result;
    std::vector<float> measured;
    for (int i = 0; i < 375; ++i) // 2 s
    {
        h.run (play);
        const float f = meter.process (h.buffer.getReadPointer (0), 256);
        // Skips the first 251 blocks, about 1.3 s, so that the latency and the settling of both
        // detectors are over. The remaining 124 blocks are measured.
        if (i > 250 && f > 0.0f)
            measured.push_back (meter.lastNote);
    }
    result.outputNote = h.processor.outputNote.load();
    result.detectedNote = h.processor.detectedNote.load();
    if (! measured.empty())
    {
        std::sort (measured.begin(), measured.end());
        // The median ignores a few misread blocks, such as octave errors, that would pull an
        // average away.
        result.measuredOutputNote = measured[measured.size() / 2];
    }
    return result;
}
} // namespace

TEST (VocalTunePath, CorrectionToTheScale)
{
    for (int engine : { (int) natural, (int) classic })
    {
        SCOPED_TRACE (engine == natural ? "Natural" : "Classic");
        // 61.7 lies 0.3 below D, the nearest note of C major, so full correction has to end at 62.
        // At half mix the shift is half of 0.3, which is the 0.15 checked below.
        auto full = runVocalTune ([] (CorvaneAudioProcessor&) {}, 61.7f, engine);
        EXPECT_NEAR (full.detectedNote, 61.7f, 0.03f);
        EXPECT_NEAR (full.outputNote, 62.0f, 0.05f);
        EXPECT_NEAR (full.measuredOutputNote, 62.0f, 0.10f); // 10 cents

        auto half = runVocalTune ([] (CorvaneAudioProcessor& p) { setPlain (p, "mix", 0.5f); }, 61.7f, engine);
        EXPECT_NEAR (half.outputNote - half.detectedNote, 0.15f, 0.01f);
    }
}

TEST (VocalTunePath, OffsetsActAtOnceAndTheClampIsPublished)
{
    auto fine = runVocalTune ([] (CorvaneAudioProcessor& p)
                              {
                                  setPlain (p, "mix", 0.0f);
                                  setPlain (p, "fineTune", 50.0f);
                                  setPlain (p, "retuneSpeed", 500.0f); // the offset is not smoothed
                              }, 60.0f);
    // Mix 0 takes out the scale correction and leaves the 50 cents alone. If the offset went
    // through the 500 ms smoothing, it would still be about 0.009 short after 2 s, far outside
    // this tolerance.
    EXPECT_NEAR (fine.outputNote - fine.detectedNote, 0.5f, 1.0e-4f);

    // Three octaves down are asked for, one is possible: the published pitch says so.
    auto low = runVocalTune ([] (CorvaneAudioProcessor& p)
                             {
                                 setPlain (p, "mix", 0.0f);
                                 setPlain (p, "octaveShift", -3.0f);
                             }, 60.0f);
    // The published note has to agree with the sound: -36 semitones is limited to -12, and the
    // measured output confirms 60 - 12 = 48.
    EXPECT_NEAR (low.outputNote, low.detectedNote - 12.0f, 1.0e-4f);
    EXPECT_NEAR (low.measuredOutputNote, 48.0f, 0.1f);
}

TEST (VocalTunePath, LatencyIsReportedAndExact)
{
    CorvaneAudioProcessor processor;
    setPlain (processor, "processingMode", 1.0f);
    processor.prepareToPlay (44100.0, 256);
    // Both latencies equal 1/35 s rounded up to a whole sample: 44100 / 35 = 1260, and 48000 / 35
    // = 1371.4 gives 1372.
    EXPECT_EQ (processor.getLatencySamples(), 1260);
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.getLatencySamples(), 1372);

    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    juce::MidiBuffer midi;
    setPlain (processor, "tuneEngine", 1.0f);
    // A block is run after every switch before the latency is read, since a changed setting takes
    // effect in processBlock.
    processor.processBlock (block, midi);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    setPlain (processor, "tuneEngine", 0.0f);
    processor.processBlock (block, midi);
    EXPECT_EQ (processor.getLatencySamples(), 1372);
    setPlain (processor, "processingMode", 0.0f);
    processor.processBlock (block, midi);
    // The Natural engine is still selected here; Sample Trigger reports no latency all the same.
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (VocalTunePath, NaturalOutputLagsByTheReportedLatency)
{
    Harness h;
    setPlain (h.processor, "processingMode", 1.0f);
    setPlain (h.processor, "mix", 0.0f);
    h.prepare (48000.0, 256);
    const int latency = h.processor.getLatencySamples();
    ASSERT_EQ (latency, 1372);

    // Quiet noise stays below the input gate: unvoiced, ratio 1, a pure delay.
    juce::Random random (3);
    std::vector<float> input, output;
    for (int b = 0; b < 40; ++b)
    {
        h.run ([&] (juce::AudioBuffer<float>& buf, int n)
               {
                   for (int i = 0; i < n; ++i)
                   {
                       // The peak of 0.001 is -60 dB.
                       const float s = (random.nextFloat() * 2.0f - 1.0f) * 0.001f;
                       buf.setSample (0, i, s);
                       buf.setSample (1, i, s);
                       input.push_back (s);
                   }
               });
        for (int i = 0; i < 256; ++i)
            output.push_back (h.buffer.getSample (0, i));
    }
    // Exact zeros: until the first input sample arrives, the output holds nothing but the silence
    // the delay started with.
    for (int i = 0; i < latency; ++i)
        ASSERT_EQ (output[(size_t) i], 0.0f) << i;
    // The tolerance is 1% of the noise peak. Neighbouring noise samples are unrelated, so a delay
    // that is wrong by even one sample fails here.
    for (size_t i = (size_t) latency; i < output.size(); ++i)
        ASSERT_NEAR (output[i], input[i - (size_t) latency], 1.0e-5f) << i;
}

TEST (BlockDriver, RetuneSmoothingIsBlockSizeIndependent)
{
    auto correctionAfterStep = [] (int blockSize)
    {
        Harness h;
        setPlain (h.processor, "processingMode", 1.0f);
        setPlain (h.processor, "scale", (float) major);
        setPlain (h.processor, "retuneSpeed", 200.0f);
        h.prepare (48000.0, blockSize);
        Tone tone;
        tone.sawtooth = true;
        tone.amplitude = 0.3f;
        tone.frequency = noteToHz (61.7f);
        auto play = [&tone] (juce::AudioBuffer<float>& b, int n) { tone.fill (b, n); };
        // 49152 and 24576 divide evenly by both block sizes, so the two runs see the same number
        // of samples before and after the step: 768 and 384 blocks of 64, or 48 and 24 blocks of
        // 1024.
        for (int i = 0; i < 49152 / blockSize; ++i)
            h.run (play);
        // The correction starts near +0.3 (to 62) and heads for -0.7 (to 61).
        setPlain (h.processor, "key", 1.0f); // C# major: the target steps to 61
        for (int i = 0; i < 24576 / blockSize; ++i)
            h.run (play);
        return h.processor.smoothedCorrection;
    };
    const float small = correctionAfterStep (64);
    const float large = correctionAfterStep (1024);
    // Shows that the step really happened, because two runs that both stood still would agree as
    // well. After 512 ms, a 200 ms smoothing still has about 8% of the step to go, so a
    // coefficient that depends on block size would show in the next check.
    EXPECT_LT (small, -0.3f);
    EXPECT_NEAR (small, large, 1.0e-4f);
}

namespace
{
// Writes a looping test sample (a 220 Hz sawtooth, 1 s, stereo) as WAV in a temp folder.
juce::File writeTestSample (const juce::String& name, int channels = 2)
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("corvane-driver-tests").getChildFile (name + ".wav");
    file.getParentDirectory().createDirectory();
    // A JUCE file output stream appends to an existing file, so a sample left by an earlier run
    // has to go first.
    file.deleteFile();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, (unsigned int) channels, 24, {}, 0));
    if (writer == nullptr)
        return {};
    // The writer owns the stream once it exists, so the pointer gives it up to avoid a double
    // delete. When no writer was made, the early return above still frees the stream.
    stream.release();

    juce::AudioBuffer<float> data (channels, 48000);
    for (int i = 0; i < 48000; ++i)
    {
        // 220 whole cycles fit into the 48000 samples, so the waveform continues smoothly when the
        // sample loops.
        const float phase = (float) std::fmod (i * 220.0 / 48000.0, 1.0);
        for (int ch = 0; ch < channels; ++ch)
            data.setSample (ch, i, 0.5f * (2.0f * phase - 1.0f));
    }
    // The writer is destroyed on return, which completes and closes the file before a caller loads
    // it.
    writer->writeFromAudioSampleBuffer (data, 0, 48000);
    return file;
}

void loadSlot (CorvaneAudioProcessor& p, int slot, const juce::File& file)
{
    juce::String error;
    // A failed ASSERT returns from this helper only; the calling test goes on without the sample.
    ASSERT_TRUE (p.loadSampleIntoSlot (slot, file, error)) << error;
}
} // namespace

TEST (SampleTriggerPath, MixPassesTheVoiceOrTheSlots)
{
    for (float mix : { 0.0f, 1.0f })
    {
        Harness h;
        setPlain (h.processor, "mix", mix);
        h.prepare (48000.0, 256);
        Tone tone;
        juce::AudioBuffer<float> expected (2, 256);
        for (int b = 0; b < 40; ++b)
        {
            // The copy renders the expected block and leaves the phase of the original alone, so
            // both produce the same samples. No slot is loaded, so mix 1 has to give exact
            // silence, while mix 0 has to return the voice bit for bit.
            Tone copy = tone;
            copy.fill (expected, 256);
            h.run ([&tone] (juce::AudioBuffer<float>& buf, int n) { tone.fill (buf, n); });
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (h.buffer.getSample (0, i), mix == 0.0f ? expected.getSample (0, i) : 0.0f)
                    << "mix " << mix << " block " << b << " sample " << i;
        }
    }
}

TEST (SampleTriggerPath, DisabledSlotFadesOutIn12ms)
{
    Harness h;
    setPlain (h.processor, "mix", 1.0f);
    setPlain (h.processor, "sampSustain", 1.0f);
    loadSlot (h.processor, 0, writeTestSample ("fade"));
    // The level ramp is linear within each block, so 64-sample blocks end it exactly at 576.
    h.prepare (48000.0, 64);
    Tone tone;
    auto play = [&tone] (juce::AudioBuffer<float>& b, int n) { tone.fill (b, n); };
    for (int i = 0; i < 320; ++i)
        h.run (play);
    // Checks that the slot is audible first; otherwise the silence below would prove nothing about
    // the fade.
    ASSERT_GT (h.buffer.getMagnitude (0, 0, 64), 0.05f);

    setPlain (h.processor, "s0Enabled", 0.0f);
    std::vector<float> out;
    for (int b = 0; b < 16; ++b)
    {
        h.run (play);
        for (int i = 0; i < 64; ++i)
            out.push_back (h.buffer.getSample (0, i));
    }
    // 12 ms is 576 samples, nine blocks of 64. Looking at samples 500 to 559 makes sure the level
    // is still above zero shortly before the end, so an abrupt cut fails too.
    float before = 0.0f;
    for (size_t i = 500; i < 560; ++i)
        before = std::max (before, std::abs (out[i]));
    EXPECT_GT (before, 0.0f);
    for (size_t i = 576; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
}

// A slot's effects are routed per slot: with its routing off, slot 0 sounds exactly as
// without the effect.
TEST (SampleTriggerPath, RoutingSwitchesAModuleForOneSlot)
{
    const auto sample = writeTestSample ("routing");
    for (const char* module : { "fxReverb", "ht" })
    {
        // Every render starts from a new processor and a new tone, so two renders with the same
        // sound are equal sample for sample.
        auto render = [&] (bool effectOn, bool routed)
        {
            Harness h;
            setPlain (h.processor, "mix", 1.0f);
            setPlain (h.processor, juce::String (module) == "ht" ? "htEnabled" : "fxReverbOn", effectOn ? 1.0f : 0.0f);
            setPlain (h.processor, routingParamID (module, 0), routed ? 1.0f : 0.0f);
            loadSlot (h.processor, 0, sample);
            h.prepare (48000.0, 256);
            Tone tone;
            std::vector<float> out;
            for (int b = 0; b < 120; ++b)
            {
                h.run ([&tone] (juce::AudioBuffer<float>& buf, int n) { tone.fill (buf, n); });
                for (int i = 0; i < 256; ++i)
                    out.push_back (h.buffer.getSample (0, i));
            }
            return out;
        };
        const auto reference = render (false, true);
        EXPECT_EQ (render (true, false), reference) << module;
        // The counterpart of the check above: an effect that did nothing at all would pass that
        // one but fails here.
        EXPECT_NE (render (true, true), reference) << module;
    }
}

TEST (SampleTriggerPath, ReEnabledSlotDoesNotReplayAnOldTail)
{
    Harness h;
    setPlain (h.processor, "mix", 1.0f);
    setPlain (h.processor, "fxDelayOn", 1.0f);
    setPlain (h.processor, "fxDelaySync", 0.0f);
    setPlain (h.processor, "fxDelayTime", 400.0f);
    setPlain (h.processor, "fxDelayFb", 0.9f);
    setPlain (h.processor, "fxDelayMix", 1.0f);
    loadSlot (h.processor, 0, writeTestSample ("tail"));
    h.prepare (48000.0, 256);
    Tone tone;
    for (int i = 0; i < 100; ++i)
        h.run ([&tone] (juce::AudioBuffer<float>& b, int n) { tone.fill (b, n); });

    // Silent long enough for the voice to finish its release.
    setPlain (h.processor, "s0Enabled", 0.0f);
    // 0.8 s of silence is two repeats of the 400 ms delay. With feedback 0.9 the tail would still
    // be at about 81%, so it cannot have died away by itself.
    for (int i = 0; i < 150; ++i)
        h.run (silence);

    // Switched on again with nothing sung: the delay had a loud tail when it stopped.
    setPlain (h.processor, "s0Enabled", 1.0f);
    // 200 blocks last about 1.07 s, longer than two delay times, so anything left in the delay
    // line would come out within them.
    EXPECT_EQ (peakOverSilence (h, 200), 0.0f);
}

TEST (SettingsBuilders, SlotVoiceSettings)
{
    CorvaneAudioProcessor p;
    struct TimeCase { float raw; float seconds; };
    // The three rows fit 0.001 + 2.5 x raw squared: raw 0.5 gives 0.625 + 0.001 = 0.626 s.
    for (const auto& c : { TimeCase { 0.0f, 0.001f }, TimeCase { 1.0f, 2.501f }, TimeCase { 0.5f, 0.626f } })
    {
        setPlain (p, "s1Attack", c.raw);
        EXPECT_NEAR (p.makeSlotVoiceSettings (1, 60.0f).attackSec, c.seconds, 1.0e-5f);
    }
    auto defaults = p.makeSlotVoiceSettings (0, 60.0f);
    EXPECT_NEAR (defaults.attackSec, 0.017f, 1.0e-5f);
    EXPECT_NEAR (defaults.decaySec, 0.05725f, 1.0e-5f);
    EXPECT_NEAR (defaults.releaseSec, 0.15725f, 1.0e-5f);
    EXPECT_FLOAT_EQ (defaults.glideMs, 15.0f);

    struct NoteCase { float note; int expected; };
    // Halves go to the even note, 60.5 to 60 and 61.5 to 62, and the result is limited to 0..127.
    for (const auto& c : { NoteCase { 60.5f, 60 }, NoteCase { 61.5f, 62 }, NoteCase { 130.0f, 127 }, NoteCase { -3.0f, 0 } })
    {
        const auto s = p.makeSlotVoiceSettings (2, c.note);
        EXPECT_EQ (s.notes[0], c.expected) << c.note;
        EXPECT_EQ (s.noteCount, 1);
    }

    setPlain (p, "s2Chord", 1.0f);
    // Chord is on, but with the scale settings a new processor starts with there is just the
    // single note.
    EXPECT_EQ (p.makeSlotVoiceSettings (2, 0.0f).noteCount, 1);
    // Written directly, since this test processes no block.
    p.scaleSettings = { 0, major };
    const auto chord = p.makeSlotVoiceSettings (2, 62.0f);
    ASSERT_EQ (chord.noteCount, 3);
    // The chord stacks every second note of C major on the played one: D, F, A.
    EXPECT_EQ (chord.notes[0], 62);
    EXPECT_EQ (chord.notes[1], 65);
    EXPECT_EQ (chord.notes[2], 69);
}

TEST (SettingsBuilders, FxAndHalfTimeSettings)
{
    CorvaneAudioProcessor p;
    // Stored straight into the value the builder reads, so numbers outside the choices reach it.
    // The results must stay within 0..5.
    p.globalParamValues[gpFxDriveType]->store (7.0f);
    EXPECT_EQ (p.makeFxSettings (120.0, 4.0).driveType, 5);
    p.globalParamValues[gpFxDriveType]->store (-1.0f);
    EXPECT_EQ (p.makeFxSettings (120.0, 4.0).driveType, 0);

    setPlain (p, "fxDelaySync", 1.0f);
    setPlain (p, "fxDelayTime", 500.0f);
    // At 120 beats a minute 500 ms is exactly one beat, so syncing changes nothing.
    EXPECT_FLOAT_EQ (p.makeFxSettings (120.0, 4.0).delayTimeMs, 500.0f);
    setPlain (p, "fxDelayTime", 4000.0f);
    // At 20 beats a minute a single beat lasts 3000 ms, so a synced time can come out longer than
    // the one set; it is limited to 7900 ms. Without sync the same 4000 ms passes unchanged.
    EXPECT_FLOAT_EQ (p.makeFxSettings (20.0, 4.0).delayTimeMs, 7900.0f);
    setPlain (p, "fxDelaySync", 0.0f);
    EXPECT_FLOAT_EQ (p.makeFxSettings (20.0, 4.0).delayTimeMs, 4000.0f);

    HalfTimeEffect ht;
    setPlain (p, "htLoopSync", 0.0f);
    setPlain (p, "htLoop", 50.0f);
    setPlain (p, "htSpeed", 2.0f);
    setPlain (p, "htMode", 1.0f);
    // The settings are written into the effect passed in. Its enabled flag follows the second
    // argument, as the two calls here with true and false show.
    p.makeHalfTimeSettings (ht, true, 120.0, 4.0);
    EXPECT_FLOAT_EQ (ht.loopMs, 50.0f);
    EXPECT_FLOAT_EQ (ht.speed, 0.5f);
    EXPECT_EQ (ht.mode, 1);
    EXPECT_TRUE (ht.enabled);

    setPlain (p, "htLoopSync", 1.0f);
    setPlain (p, "htLoop", 4000.0f);
    p.makeHalfTimeSettings (ht, false, 20.0, 4.0);
    EXPECT_FLOAT_EQ (ht.loopMs, 7900.0f);
    EXPECT_FALSE (ht.enabled);
}

// Everything on, everything switching: the audio thread never reaches the heap.
TEST (BlockDriver, AudioThreadContract)
{
    Harness h;
    const auto sample = writeTestSample ("contract");
    for (int slot = 0; slot < 4; ++slot)
    {
        loadSlot (h.processor, slot, sample);
        // Chords add voices, and the loop divisions 0, 2, 4 and 6 differ per slot, so the slots
        // take different paths at the same time.
        setPlain (h.processor, slotParamID (slot, "chord"), 1.0f);
        setPlain (h.processor, slotParamID (slot, "loopDiv"), (float) (slot * 2));
    }
    for (const char* id : { "fxDriveOn", "fxFilterOn", "fxEqOn", "fxDelayOn", "fxReverbOn", "htEnabled" })
        setPlain (h.processor, id, 1.0f);
    setPlain (h.processor, "fxFilterSlope", 1.0f);
    setPlain (h.processor, "scale", (float) major);
    // Prepared for 512, the largest of the sizes used below; a longer block would not fit the
    // harness's buffer.
    h.prepare (48000.0, 512);

    Tone tone;
    tone.sawtooth = true;
    tone.amplitude = 0.3f;
    auto play = [&tone] (juce::AudioBuffer<float>& b, int n) { tone.fill (b, n); };

    const int sizes[] = { 1, 17, 256, 512 };
    std::size_t allocations = 0;
    int lastMode = -1, lastEngine = -1;
    for (int b = 0; b < 2000; ++b)
    {
        // Mode changes every 500 blocks and engine every 250, so 1000 blocks cover the four
        // combinations and the run goes through them twice.
        const int mode = (b / 500) % 2;
        const int engine = (b / 250) % 2;
        // Parameter changes come from other threads in real use: not counted.
        setPlain (h.processor, "processingMode", (float) mode);
        setPlain (h.processor, "tuneEngine", (float) engine);
        if (b % 37 == 0)
            setPlain (h.processor, slotParamID (b % 4, "enabled"), (b / 37) % 2 == 0 ? 0.0f : 1.0f);
        if (b % 53 == 0)
            setPlain (h.processor, routingParamID (routingPrefixes[b % 6], b % 4), (b / 53) % 2 == 0 ? 0.0f : 1.0f);
        // Steps through 200, 300 and 400 Hz every 40 blocks, so the pitch tracking and the notes
        // keep changing as well.
        tone.frequency = 200.0 + 100.0 * ((b / 40) % 3);

        // The first block counts as a change too, because both last values start at -1.
        const bool settingsChanged = mode != lastMode || engine != lastEngine;
        lastMode = mode;
        lastEngine = engine;

        h.run (play, sizes[b % 4]);
        if (! settingsChanged) // the host may be told of a new latency on such a block
            allocations += h.lastBlockAllocations;
    }
    EXPECT_EQ (allocations, 0u);
}

TEST (BlockDriver, NonFiniteInputNeverReachesTheOutput)
{
    for (int mode : { 0, 1 })
    {
        Harness h;
        setPlain (h.processor, "processingMode", (float) mode);
        loadSlot (h.processor, 0, writeTestSample ("nan"));
        for (const char* id : { "fxDriveOn", "fxFilterOn", "fxEqOn", "fxDelayOn", "fxReverbOn", "htEnabled" })
            setPlain (h.processor, id, 1.0f);
        h.prepare (48000.0, 256);
        Tone tone;
        juce::Random random (9);
        for (int b = 0; b < 100; ++b)
        {
            h.run ([&] (juce::AudioBuffer<float>& buf, int n)
                   {
                       tone.fill (buf, n);
                       // One bad sample in every third block, NaN and infinity in turn: NaN in
                       // block 0, infinity in block 3, NaN in block 6.
                       if (b % 3 == 0)
                           buf.setSample (random.nextInt (2), random.nextInt (n),
                                          b % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                     : std::numeric_limits<float>::infinity());
                   });
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE (std::isfinite (h.buffer.getSample (ch, i))) << "mode " << mode << " block " << b;
        }
        EXPECT_TRUE (std::isfinite (h.processor.outputPeak.load()));
    }
}

TEST (BlockDriver, EmptyBlockTouchesNothing)
{
    Harness h;
    h.prepare (48000.0, 256);
    // A marker value: if the empty block were measured, the input peak would no longer be 0.25.
    h.processor.inputPeak = 0.25f;
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    h.processor.processBlock (empty, midi);
    // The incoming note has to be removed even though there is no audio to process; otherwise it
    // would pass through to the output.
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (h.processor.inputPeak.load(), 0.25f);
    // Still the starting value, so the first real block is the one that sets the mode.
    EXPECT_EQ (h.processor.previousMode, -1);
}

TEST (BlockDriver, BeforePrepareTheDriverStillRuns)
{
    // A host may process before preparing; the driver then assumes 44.1 kHz rather than
    // computing with a rate of 0.
    CorvaneAudioProcessor processor;
    setPlain (processor, "processingMode", 1.0f);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    Tone tone;
    // Matches the assumed rate, so the voice keeps its true pitch.
    tone.sampleRate = 44100.0;
    for (int b = 0; b < 50; ++b)
    {
        tone.fill (buffer, 256);
        processor.processBlock (buffer, midi);
        ASSERT_TRUE (std::isfinite (processor.smoothedCorrection));
    }
}

TEST (BlockDriver, BusLayoutsInBothModes)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in; Set out; };
    const Case cases[] = { { Set::mono(), Set::stereo() }, { Set::stereo(), Set::mono() }, { Set::disabled(), Set::stereo() } };

    for (const auto& c : cases)
        for (int mode : { 0, 1 })
        {
            SCOPED_TRACE (c.in.getDescription() + " -> " + c.out.getDescription() + (mode == 1 ? " Vocal Tune" : " Sample Trigger"));
            CorvaneAudioProcessor processor;
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (c.in);
            layout.outputBuses.add (c.out);
            ASSERT_TRUE (processor.setBusesLayout (layout));
            setPlain (processor, "processingMode", (float) mode);
            setPlain (processor, "tuneEngine", 1.0f); // Classic: no latency, so levels compare at once
            setPlain (processor, "mix", 0.0f);
            processor.prepareToPlay (48000.0, 256);

            // JUCE processes in place: input and output share the channels, so the buffer needs as
            // many as the larger side.
            const int channels = std::max (c.in.size(), c.out.size());
            juce::AudioBuffer<float> buffer (channels, 256);
            juce::MidiBuffer midi;
            Tone tone;
            float inputPeak = 0.0f, outputPeak = 0.0f;
            for (int b = 0; b < 80; ++b)
            {
                // Fills the channels even when the input bus is disabled. The processor has to
                // clear them then, which the silence check at the end confirms.
                tone.fill (buffer, 256);
                // Has to be read before processBlock, which overwrites the input with the output.
                inputPeak = buffer.getMagnitude (0, 0, 256);
                processor.processBlock (buffer, midi);
                outputPeak = std::max (outputPeak, buffer.getMagnitude (0, 0, 256));
                for (int ch = 0; ch < c.out.size(); ++ch)
                {
                    for (int i = 0; i < 256; ++i)
                    {
                        ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
                        // Every output channel carries the same processed voice.
                        ASSERT_EQ (buffer.getSample (ch, i), buffer.getSample (0, i));
                    }
                }
            }

            if (c.in.isDisabled())
            {
                EXPECT_EQ (outputPeak, 0.0f); // no input: the output starts from silence
            }
            else
            {
                // Mix 0 leaves the voice unprocessed in both modes, so its level may differ by no
                // more than 0.5 dB, whatever the channel counts.
                EXPECT_NEAR (juce::Decibels::gainToDecibels (outputPeak / inputPeak), 0.0f, 0.5f);
            }
        }
}

// Leaving a mode clears its effects: coming back minutes later must not resume a tail that
// was frozen when the mode was left.
TEST (BlockDriver, ModeChangeLeavesNoFrozenTail)
{
    Harness h;
    setPlain (h.processor, "processingMode", 1.0f);
    setPlain (h.processor, "tuneEngine", 1.0f);
    setPlain (h.processor, "fxReverbOn", 1.0f);
    setPlain (h.processor, "fxReverbDecay", 1.0f);
    setPlain (h.processor, "fxDelayOn", 1.0f);
    setPlain (h.processor, "fxDelayFb", 0.9f);
    h.prepare (48000.0, 256);
    Tone tone;
    for (int i = 0; i < 100; ++i)
        h.run ([&tone] (juce::AudioBuffer<float>& b, int n) { tone.fill (b, n); });

    // The reverb and delay are ringing loudly when the mode changes.
    h.run (silence);
    // Proves that a tail exists at the moment of the switch; without one, the silence checked at
    // the end would mean nothing.
    ASSERT_GT (h.buffer.getMagnitude (0, 256), 0.01f);
    setPlain (h.processor, "processingMode", 0.0f);
    for (int i = 0; i < 20; ++i)
        h.run (silence);

    setPlain (h.processor, "processingMode", 1.0f);
    // The way back has to be exactly silent, not just quiet, as a cleared effect holds nothing to
    // play.
    EXPECT_EQ (peakOverSilence (h, 100), 0.0f);
}
