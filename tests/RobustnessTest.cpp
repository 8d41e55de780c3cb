// What a hostile host, a broken input or a careless caller can do to the processor and the
// engine objects: non-finite parameter values and sample rates, bypass sequences, slots
// cleared and reloaded while their effects ring, counters that run for hours.

#include "AllocationCounter.h"
#include "SampleFileHelpers.h"

#include "engine/ClassicTuneEngine.h"
#include "engine/FxChain.h"
#include "engine/HalfTimeEffect.h"
#include "engine/NaturalTuneEngine.h"
#include "engine/PitchDetector.h"
#include "engine/ReverbCore.h"
#include "engine/SampleBank.h"
#include "engine/SampleRate.h"
#include "processor/CorvaneAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Every ordered comparison with NaN is false, so a limit written as a plain comparison can let it
// through where it would stop an infinity.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Sets a parameter in its own units: the host call takes 0 to 1, so the value is converted first.
// A failed assertion here leaves this helper alone; the calling test runs on.
void setPlain (CorvaneAudioProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// A voice-like tone that keeps its phase across blocks, on every channel.
struct Tone
{
    double sampleRate = 48000.0;
    double frequency = 220.0;
    float amplitude = 0.3f;
    double phase = 0.0;

    void fill (juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            float s = 0.0f;
            // Six harmonics, each at 1/h of the fundamental's level, make a tone with a clear
            // pitch and a bright spectrum. The phase counts cycles, not radians, hence the factor
            // of two pi.
            for (int h = 1; h <= 6; ++h)
                s += (float) std::sin (juce::MathConstants<double>::twoPi * h * phase) / (float) h;
            phase += frequency / sampleRate;
            // Keeping the phase in 0 to 1 preserves precision over long runs. Dropping whole
            // cycles changes no harmonic, because h is a whole number and h times a whole cycle is
            // again whole.
            phase -= std::floor (phase);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, amplitude * 0.5f * s);
        }
    }
};

// A two-channel sample with a steady tone, or silence.
juce::File writeSample (const TempFolder& folder, const juce::String& name, float amplitude)
{
    const auto file = folder.file (name + ".wav");
    // One second at 48 kHz: 48000 frames of 24 bits. A step of 0.0577 radians a frame is about 441
    // Hz, and the right channel runs one radian ahead of the left. An amplitude of 0 gives a valid
    // file of pure silence.
    writeWav (file, 48000.0, 2, 24, 48000, [amplitude] (int ch, int i)
              { return amplitude * (float) std::sin (0.0577 * i + ch); });
    return file;
}

const char* const effectSwitches[] = { "fxDriveOn", "fxFilterOn", "fxEqOn", "fxDelayOn", "fxReverbOn", "htEnabled" };

float peak (const juce::AudioBuffer<float>& b, int n)
{
    float p = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        p = std::max (p, b.getMagnitude (ch, 0, n));
    return p;
}

// Looks at each sample instead of relying on peak: std::max (p, NaN) returns p, so a maximum can
// hide a NaN.
bool allFinite (const juce::AudioBuffer<float>& b, int n)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}
} // namespace

//==============================================================================
// Every raw parameter value a host can send as NaN or an infinity, in both modes, with four
// loaded, looping, chorded slots and every effect on: no crash, finite output, and the sound
// comes back once the value is valid again.
TEST (Robustness, NonFiniteParameterValues)
{
    TempFolder folder;
    const auto sample = writeSample (folder, "loop", 0.5f);
    constexpr int blockSize = 128;
    constexpr double rate = 48000.0;
    // The cast binds to the rate before the division: 48000 / 128 = 375 blocks.
    const int oneSecond = (int) rate / blockSize;

    for (int mode : { 0, 1 })
    {
        // One processor serves all parameters of a mode, so damage that one bad value leaves in a
        // filter, delay or counter also shows in the rows after it.
        CorvaneAudioProcessor processor;
        for (int slot = 0; slot < 4; ++slot)
        {
            juce::String error;
            ASSERT_TRUE (processor.loadSampleIntoSlot (slot, sample, error)) << error;
            setPlain (processor, slotParamID (slot, "chord"), 1.0f);
            setPlain (processor, slotParamID (slot, "loop"), 1.0f);
            setPlain (processor, slotParamID (slot, "loopDiv"), (float) (slot * 2));
        }
        for (auto* id : effectSwitches)
            setPlain (processor, id, 1.0f);
        setPlain (processor, "scale", 0.0f);
        setPlain (processor, "processingMode", (float) mode);
        processor.prepareToPlay (rate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        Tone tone;
        // processBlock works in place, so the tone is written afresh before each call; otherwise
        // the last output would become the next input.
        auto run = [&]
        {
            tone.fill (buffer, blockSize);
            processor.processBlock (buffer, midi);
        };
        // 40 blocks of 128 samples, about 107 ms, let the sound start before the first bad value
        // arrives.
        for (int b = 0; b < 40; ++b)
            run();

        const auto& params = processor.getParameters();
        // Pins the number of parameters that the loop below covers. Adding or removing one means
        // changing this figure too.
        ASSERT_EQ (params.size(), 123);
        for (auto* param : params)
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
            // The raw value is the atomic float behind the parameter. Storing there goes round the
            // conversion to 0 to 1 that setPlain uses, so the bad number arrives unchanged.
            auto* raw = processor.parameters.getRawParameterValue (id);
            const float valid = raw->load();

            for (float bad : { notANumber, infinity, -infinity })
            {
                SCOPED_TRACE ((mode == 1 ? "Vocal Tune, " : "Sample Trigger, ") + id + " = " + juce::String (bad));
                raw->store (bad);
                // 50 blocks are about 133 ms with the bad value in place. Finite output is
                // asserted after each one, so the trace and the block number show where it first
                // failed.
                for (int b = 0; b < 50; ++b)
                {
                    run();
                    ASSERT_TRUE (allFinite (buffer, blockSize)) << "block " << b;
                }

                raw->store (valid);
                bool sounding = false;
                // Stops at the first block above 0.001, so a quick recovery costs few blocks. Up
                // to 375 blocks are allowed, and the output must stay finite during the recovery
                // as well.
                for (int b = 0; b < oneSecond && ! sounding; ++b)
                {
                    run();
                    ASSERT_TRUE (allFinite (buffer, blockSize));
                    sounding = peak (buffer, blockSize) > 1.0e-3f;
                }
                ASSERT_TRUE (sounding) << "silent for a second after the value returned";
            }
        }
    }
}

// The engine objects guard themselves too: they are used without the processor.
TEST (Robustness, EngineSettingsThatAreNotNumbers)
{
    struct Case
    {
        const char* what;
        // A plain function pointer is enough, because the lambdas below capture nothing: the NaN
        // and the infinity are constants of the enclosing namespace.
        void (*spoil) (FxSettings&);
    };
    const Case cases[] = {
        { "filter cutoff NaN", [] (FxSettings& s) { s.filterCutoff = notANumber; } },
        { "filter resonance NaN", [] (FxSettings& s) { s.filterResonance = notANumber; } },
        { "filter cutoff -infinity", [] (FxSettings& s) { s.filterCutoff = -infinity; } },
        { "EQ low gain NaN", [] (FxSettings& s) { s.eqLowGain = notANumber; } },
        { "EQ mid gain +infinity", [] (FxSettings& s) { s.eqMidGain = infinity; } },
        { "EQ high frequency NaN", [] (FxSettings& s) { s.eqHighFreq = notANumber; } },
        { "EQ mid frequency +infinity", [] (FxSettings& s) { s.eqMidFreq = infinity; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FxSettings settings;
        settings.filterOn = true;
        settings.filter24dB = true;
        settings.eqOn = true;
        settings.eqLowGain = 6.0f;
        settings.eqMidGain = -4.0f;
        settings.eqHighGain = 3.0f;

        FxChain chain;
        // The good settings go in before prepare, so the chain starts from them, and the bad ones
        // later arrive as a change on a running chain.
        chain.update (settings);
        chain.prepare (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 256);
        Tone tone;

        // The spoilt settings are a copy with one field changed. The filter and EQ stay on, so the
        // bad field belongs to a stage in use, and the untouched original is there for the
        // recovery.
        auto spoilt = settings;
        c.spoil (spoilt);
        chain.update (spoilt);
        for (int b = 0; b < 20; ++b)
        {
            tone.fill (buffer, 256);
            chain.process (buffer);
            ASSERT_TRUE (allFinite (buffer, 256)) << "block " << b;
        }

        chain.update (settings);
        float level = 0.0f;
        for (int b = 0; b < 20; ++b)
        {
            tone.fill (buffer, 256);
            chain.process (buffer);
            ASSERT_TRUE (allFinite (buffer, 256));
            // Overwritten in each round, so the check after the loop sees the 20th block alone:
            // the level once the chain has settled, not a burst on the way back.
            level = peak (buffer, 256);
        }
        EXPECT_GT (level, 0.05f);
    }

    // A loop region from fractions that are not numbers is the whole sample.
    TempFolder folder;
    SampleBank bank;
    juce::String error;
    ASSERT_TRUE (bank.load (0, writeSample (folder, "region", 0.5f), error)) << error;
    // A bad start, a bad end and both at once. In each row the region must be 0 to 48000, the full
    // frame count of the one-second sample, even where the other fraction is valid.
    for (auto [start, end] : { std::pair<float, float> { notANumber, 1.0f }, std::pair<float, float> { 0.0f, notANumber }, std::pair<float, float> { notANumber, notANumber } })
    {
        SlotVoiceSettings s;
        s.loopStart = start;
        s.loopEnd = end;
        const auto region = bank.loopRegion (bank.slots[0], s, 60.0f, 120.0, 4.0);
        EXPECT_EQ (region.start, 0.0);
        EXPECT_EQ (region.end, 48000.0);

        juce::AudioBuffer<float> out (2, 512);
        out.clear();
        // Rendering with the same settings shows that the region is usable for playback too, and
        // that the NaN does not reach the samples by another path.
        for (int b = 0; b < 10; ++b)
            bank.renderSlot (bank.slots[0], s, out, 0, 512, true, 120.0, 4.0);
        EXPECT_TRUE (allFinite (out, 512));
        EXPECT_GT (peak (out, 512), 0.01f);
    }
}

//==============================================================================
// Every engine object takes a rate it cannot use as 44.1 kHz, sizes itself for the rate it
// uses and produces finite output.
TEST (Robustness, SampleRateTable)
{
    struct Rate
    {
        double given;
        double used;
    };
    // A finite, positive rate can be refused as well: 1000 Hz becomes 44100. The last two rows are
    // usable and must be taken as they are.
    const Rate rates[] = { { 0.0, 44100.0 }, { 1000.0, 44100.0 }, { (double) notANumber, 44100.0 }, { (double) infinity, 44100.0 },
                           { (double) -infinity, 44100.0 }, { 44100.0, 44100.0 }, { 192000.0, 192000.0 } };

    TempFolder folder;
    const auto sample = writeSample (folder, "rates", 0.5f);

    for (const auto& r : rates)
    {
        SCOPED_TRACE ("rate " + juce::String (r.given));
        EXPECT_EQ (usableSampleRate (r.given), r.used);

        Tone tone;
        // The tone is made at the rate the objects really use. Made at the given rate, 220 Hz
        // would be measured as another pitch, and a rate of 0 would divide by zero.
        tone.sampleRate = r.used;
        juce::AudioBuffer<float> buffer (2, 512);

        {
            // The reference is prepared with the usable rate directly. Comparing sizes against it
            // proves the fallback without writing the sizes down here; the later blocks do the
            // same.
            PitchDetector detector, reference;
            detector.prepare (r.given, 512);
            reference.prepare (r.used, 512);
            EXPECT_EQ (detector.sampleRate, r.used);
            EXPECT_EQ (detector.windowSize, reference.windowSize);
            float frequency = 0.0f;
            for (int b = 0; b < 40; ++b)
            {
                tone.fill (buffer, 512);
                frequency = detector.process (buffer.getReadPointer (0), 512);
                ASSERT_TRUE (std::isfinite (frequency));
            }
            // The frequency is that of the last block. The 40 blocks hold 20480 samples, about 107
            // ms at 192 kHz, which gives the detector time to fill its window.
            EXPECT_NEAR (frequency, 220.0f, 2.0f);
        }
        {
            ClassicTuneEngine engine, reference;
            engine.prepare (r.given, 2);
            reference.prepare (r.used, 2);
            EXPECT_EQ (engine.sampleRate, r.used);
            EXPECT_EQ (engine.size, reference.size);
            EXPECT_LE (engine.size, 16384);
            for (int b = 0; b < 20; ++b)
            {
                tone.fill (buffer, 512);
                // The last argument is the tone's period in samples: 44100 / 220 is about 200.5,
                // and 192000 / 220 about 872.7.
                engine.process (buffer, 2, 1.1f, (float) (r.used / 220.0));
                ASSERT_TRUE (allFinite (buffer, 512));
            }
            EXPECT_GT (peak (buffer, 512), 0.05f);
        }
        {
            NaturalTuneEngine engine, reference;
            engine.prepare (r.given);
            reference.prepare (r.used);
            EXPECT_EQ (engine.sampleRate, r.used);
            EXPECT_EQ (engine.latencySamples, reference.latencySamples);
            EXPECT_EQ (engine.ringSize, reference.ringSize);
            // The limit is two periods of 70 Hz, each rounded up: 1260 samples at 44.1 kHz and
            // 5486 at 192 kHz.
            EXPECT_LE (engine.latencySamples, (int) std::ceil (r.used / 70.0) * 2);
            for (int b = 0; b < 20; ++b)
            {
                tone.fill (buffer, 512);
                engine.process (buffer, 2, 1.1f, (float) (r.used / 220.0));
                ASSERT_TRUE (allFinite (buffer, 512));
            }
            EXPECT_GT (peak (buffer, 512), 0.05f);
        }
        {
            FxSettings settings;
            settings.driveOn = settings.filterOn = settings.eqOn = settings.delayOn = settings.reverbOn = true;
            settings.eqLowGain = 3.0f;
            FxChain chain, reference;
            chain.update (settings);
            chain.prepare (r.given, 512);
            // The reference gets no settings at all, so equal delay lengths also show that the
            // size follows from the rate and not from which effects are on.
            reference.prepare (r.used, 512);
            EXPECT_EQ (chain.sampleRate, r.used);
            EXPECT_EQ (chain.delay[0].data.size(), reference.delay[0].data.size());
            EXPECT_EQ (chain.reverb.sampleRate, r.used);
            for (int b = 0; b < 20; ++b)
            {
                tone.fill (buffer, 512);
                chain.process (buffer);
                ASSERT_TRUE (allFinite (buffer, 512));
            }
            EXPECT_GT (peak (buffer, 512), 0.01f);
        }
        {
            ReverbCore reverb;
            reverb.prepare (r.given);
            EXPECT_EQ (reverb.sampleRate, r.used);
            std::vector<float> outL (512), outR (512);
            // Filled once: the reverb writes to vectors of its own, so the same input block can be
            // fed in all 20 rounds.
            tone.fill (buffer, 512);
            for (int b = 0; b < 20; ++b)
            {
                reverb.process (buffer.getReadPointer (0), buffer.getReadPointer (1), outL.data(), outR.data(), 512);
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE (std::isfinite (outL[(size_t) i]) && std::isfinite (outR[(size_t) i]));
            }
        }
        {
            HalfTimeEffect halfTime;
            halfTime.prepare (r.given);
            EXPECT_EQ (halfTime.sampleRate, r.used);
            EXPECT_EQ (halfTime.ringLength, HalfTimeEffect::requiredRingLength (r.used));
            halfTime.enabled = true;
            halfTime.mix = 1.0f;
            for (int b = 0; b < 20; ++b)
            {
                tone.fill (buffer, 512);
                halfTime.process (buffer);
                ASSERT_TRUE (allFinite (buffer, 512));
            }
        }
        {
            SampleBank bank;
            juce::String error;
            // The sample is loaded before the rate is set, so the rate has to reach the envelope
            // of a slot already in use.
            ASSERT_TRUE (bank.load (1, sample, error)) << error;
            bank.setSampleRate (r.given);
            EXPECT_EQ (bank.hostSampleRate, r.used);
            EXPECT_EQ (bank.slots[1].envelope.sampleRate, r.used);
            SlotVoiceSettings s;
            juce::AudioBuffer<float> out (2, 512);
            out.clear();
            for (int b = 0; b < 10; ++b)
                bank.renderSlot (bank.slots[1], s, out, 0, 512, true, 120.0, 4.0);
            EXPECT_TRUE (allFinite (out, 512));
            EXPECT_GT (peak (out, 512), 0.01f);
        }
        for (int mode : { 0, 1 })
        {
            SCOPED_TRACE (mode == 1 ? "Vocal Tune" : "Sample Trigger");
            CorvaneAudioProcessor processor;
            setPlain (processor, "processingMode", (float) mode);
            setPlain (processor, "mix", 0.5f); // the voice is heard in both modes
            for (auto* id : effectSwitches)
                setPlain (processor, id, 1.0f);
            processor.prepareToPlay (r.given, 512);
            EXPECT_EQ (processor.getLatencySamples(), mode == 1 ? processor.naturalEngine.latencySamples : 0);
            // The slot's ramp must stand at 1 right after prepareToPlay, so an enabled slot does
            // not fade in from zero.
            EXPECT_EQ (processor.slotEnableRamps[0].getCurrentValue(), 1.0f);
            juce::MidiBuffer midi;
            // At 192 kHz the Natural engine's latency and the detector's window take about
            // twenty blocks to fill.
            for (int b = 0; b < 40; ++b)
            {
                tone.fill (buffer, 512);
                processor.processBlock (buffer, midi);
                ASSERT_TRUE (allFinite (buffer, 512));
            }
            EXPECT_GT (peak (buffer, 512), 0.01f);
        }
    }
}

//==============================================================================
// Bypass sequences with a known signal: the bypassed span is the input delayed by exactly
// the reported latency from its first sample, whatever the block sizes; the span after it
// holds nothing recorded before the bypass.
TEST (Robustness, BypassSequences)
{
    struct Case
    {
        const char* what;
        int engine;          // 0 Natural (latency), 1 Classic (none)
        int processSize;     // block size while processing
        int bypassSize;      // block size while bypassed
    };
    const Case cases[] = {
        { "Natural, equal blocks", 0, 256, 256 },
        { "Natural, long processed blocks", 0, 2048, 96 },
        { "Natural, odd sizes", 0, 17, 1500 },
        { "Classic", 1, 256, 333 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CorvaneAudioProcessor processor;
        setPlain (processor, "processingMode", 1.0f);
        setPlain (processor, "tuneEngine", (float) c.engine);
        for (auto* id : { "fxDelayOn", "fxReverbOn", "htEnabled" })
            setPlain (processor, id, 1.0f);
        setPlain (processor, "fxDelayFb", 0.9f);
        setPlain (processor, "fxReverbDecay", 1.0f);
        // 2048 is the largest block among the cases. The smaller sizes run as views on the same
        // buffer, within what was prepared.
        processor.prepareToPlay (48000.0, 2048);

        juce::AudioBuffer<float> buffer (2, 2048);
        juce::MidiBuffer midi;
        juce::Random random (7);
        // Holds every sample fed in, from the first noise block to the end of the bypass, so that
        // delayed output can be looked up across the point where the bypass starts.
        std::vector<float> input;

        // Loud noise while processing: every line and tail fills up.
        for (int done = 0; done < 48000;)
        {
            // A view on the first processSize samples of the shared buffer: nothing is copied, and
            // the processor sees a block of exactly that length. At 17 samples the loop ends at
            // 48008, the first multiple past 48000.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, c.processSize);
            for (int i = 0; i < c.processSize; ++i)
            {
                const float s = random.nextFloat() - 0.5f;
                view.setSample (0, i, s);
                view.setSample (1, i, s);
                input.push_back (s);
            }
            processor.processBlock (view, midi);
            done += c.processSize;
        }
        const int latency = processor.getLatencySamples();
        EXPECT_EQ (latency, c.engine == 0 ? processor.naturalEngine.latencySamples : 0);

        // Bypassed: a quiet different signal, compared sample by sample.
        std::size_t allocations = 0;
        const auto bypassStart = input.size();
        std::vector<float> bypassed;
        for (int done = 0; done < 24000;)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, c.bypassSize);
            for (int i = 0; i < c.bypassSize; ++i)
            {
                // The phase comes from the running input index, so the sine continues from block
                // to block. At 0.01 it is far quieter than the noise, which makes leftovers of the
                // noise easy to tell apart.
                const float s = 0.01f * (float) std::sin (0.01 * (double) input.size());
                view.setSample (0, i, s);
                view.setSample (1, i, s);
                input.push_back (s);
            }
            {
                // The counter's scope holds the bypass call alone, since the vectors of this test
                // allocate as they grow.
                ScopedAllocationCounter counter;
                processor.processBlockBypassed (view, midi);
                allocations += counter.allocations();
            }
            for (int i = 0; i < c.bypassSize; ++i)
            {
                ASSERT_EQ (view.getSample (0, i), view.getSample (1, i));
                bypassed.push_back (view.getSample (0, i));
            }
            done += c.bypassSize;
        }
        EXPECT_EQ (allocations, 0u);
        // Output i is the input from latency samples earlier. The first latency samples of the
        // bypass are therefore the end of the noise, which must come out unaltered by any effect.
        // At least 48000 inputs precede the bypass, which keeps the unsigned index from wrapping
        // below zero.
        for (std::size_t i = 0; i < bypassed.size(); ++i)
            ASSERT_EQ (bypassed[i], input[bypassStart + i - (std::size_t) latency]) << "bypassed sample " << i;

        // Back from the bypass with silence coming in: whatever sounds now was recorded
        // before the bypass (delay, reverb, Half Time or the tune engine's history).
        buffer.clear();
        float after = 0.0f;
        for (int b = 0; b < 100; ++b)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 480);
            // Cleared in each round because the previous call wrote its output here. 100 blocks of
            // 480 samples cover one second, longer than a single pass through the effects would
            // show.
            view.clear();
            ScopedAllocationCounter counter;
            processor.processBlock (view, midi);
            EXPECT_EQ (counter.allocations(), 0u);
            after = std::max (after, peak (view, 480));
        }
        // Exact zero, not a small threshold: with silent input, even a very faint remainder would
        // have to come from before the bypass.
        EXPECT_EQ (after, 0.0f);
    }
}

//==============================================================================
// A slot cleared and loaded again, with its delay, reverb and Half Time ringing: the new
// sample (silence here) starts without any tail of the old one.
TEST (Robustness, ClearedThenReloadedSlotHasNoOldTail)
{
    TempFolder folder;
    const auto loud = writeSample (folder, "loud", 0.8f);
    const auto silent = writeSample (folder, "silent", 0.0f);

    // With 0, clear and load follow each other without a block between them, so the processor gets
    // no chance to render the empty slot. 1 gives it a single block, and 40 about 213 ms.
    for (int blocksCleared : { 0, 1, 40 })
    {
        SCOPED_TRACE ("blocks while cleared: " + juce::String (blocksCleared));
        CorvaneAudioProcessor processor;
        // The voice tone keeps running through the whole test. At a mix of 1 it must not reach the
        // output, or the check for exact silence at the end could not hold.
        setPlain (processor, "mix", 1.0f);
        for (auto* id : { "fxDelayOn", "fxReverbOn", "htEnabled" })
            setPlain (processor, id, 1.0f);
        setPlain (processor, "fxDelayFb", 0.9f);
        setPlain (processor, "fxReverbDecay", 1.0f);
        juce::String error;
        ASSERT_TRUE (processor.loadSampleIntoSlot (0, loud, error));
        processor.prepareToPlay (48000.0, 256);

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        Tone tone;
        auto run = [&]
        {
            tone.fill (buffer, 256);
            processor.processBlock (buffer, midi);
        };
        // 200 blocks are 51200 samples, a little over a second, so the long delay feedback and
        // reverb decay have built up a tail.
        for (int b = 0; b < 200; ++b)
            run();
        // Guards the result: had the old sample made no sound, silence after the reload would
        // prove nothing.
        ASSERT_GT (peak (buffer, 256), 0.05f);

        processor.clearSlot (0);
        for (int b = 0; b < blocksCleared; ++b)
            run();
        ASSERT_TRUE (processor.loadSampleIntoSlot (0, silent, error));

        float tail = 0.0f;
        for (int b = 0; b < 100; ++b)
        {
            run();
            // The maximum over about half a second, so a tail that returns late, after a delay
            // time, is caught as well as one in the first block.
            tail = std::max (tail, peak (buffer, 256));
        }
        EXPECT_EQ (tail, 0.0f);
    }
}

//==============================================================================
TEST (Robustness, VelocityFromAnyInputLevel)
{
    struct Case
    {
        float rms;
        int velocity;
    };
    // The rows fit rms * 800 cut off to whole numbers and held within 1 to 127: 0.05 gives 40,
    // 0.158 gives 126.4 and so 126, and 0.2 would give 160. The floor is 1 because a MIDI note-on
    // with velocity 0 means note-off. NaN takes the floor too.
    const Case cases[] = { { notANumber, 1 }, { -infinity, 1 }, { -0.5f, 1 }, { 0.0f, 1 }, { 0.0005f, 1 }, { 0.05f, 40 },
                           { 0.158f, 126 }, { 0.2f, 127 }, { 1.0e30f, 127 }, { infinity, 127 } };
    for (const auto& c : cases)
        EXPECT_EQ ((int) velocityFromRms (c.rms), c.velocity) << c.rms;
}

// Hours of continuous voice: the counters stop at their bound instead of overflowing, and
// the gate and the retune time read them as they did.
TEST (Robustness, CountersSaturate)
{
    CorvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    Tone tone;
    // 20 blocks, about 107 ms of steady voice, open the gate in the ordinary way before the
    // counters are moved.
    for (int b = 0; b < 20; ++b)
    {
        tone.fill (buffer, 256);
        processor.processBlock (buffer, midi);
    }
    ASSERT_TRUE (processor.noteGateOpen);

    const int bound = CorvaneAudioProcessor::maxCountedSamples;
    EXPECT_GT (bound, 1000 * 192000); // far above every threshold
    // Set 100 below the bound, the counters would pass it by 156 with the first block of 256
    // samples. That block must stop them exactly at the bound, and the other three must leave them
    // there with the gate open.
    processor.stableSamples = bound - 100;
    processor.voicedSamples = bound - 100;
    for (int b = 0; b < 4; ++b)
    {
        tone.fill (buffer, 256);
        processor.processBlock (buffer, midi);
        EXPECT_EQ (processor.stableSamples, bound);
        EXPECT_EQ (processor.voicedSamples, bound);
        EXPECT_TRUE (processor.noteGateOpen);
    }
    // At the bound the retune time is 25 * 8 + 60 = 260 ms, a finite value that a counter
    // overflowing to a negative number could not be relied on to give.
    EXPECT_FLOAT_EQ (retuneMilliseconds (bound, 48000.0, 25.0f, 1.0f), 25.0f * 8.0f + 60.0f);
}
