/*
 * Exercises the processor as a host would: query it, offer bus layouts, prepare it, then push
 * audio blocks through it. The tests also read the processor's own members to confirm that
 * prepareToPlay has sized the work buffers and readied the half-time effects before processBlock
 * depends on them. Two tests run audio, one to prove that the prepared path stays off the heap and
 * one to prove that mono input reaches both outputs.
 */
#include "AllocationCounter.h"

#include "processor/CorvaneAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (CorvaneAudioProcessor, FixedAnswers)
{
    CorvaneAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Corvane");
    EXPECT_EQ (processor.getTailLengthSeconds(), 12.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_TRUE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (CorvaneAudioProcessor, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in; Set out; bool accepted; };
    // Input may be absent, mono or stereo, but a disabled output is refused, as are the layouts
    // with more than two channels on either side.
    const Case cases[] = {
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), true },
        { Set::disabled(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::quadraphonic(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::stereo(), false },
    };

    CorvaneAudioProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (CorvaneAudioProcessor, PublishedValuesAfterConstruction)
{
    CorvaneAudioProcessor processor;
    // -1 lies outside the MIDI range 0 to 127, so it can mean "no note" where 0 could not.
    EXPECT_EQ (processor.midiOutNote.load(), -1);
    EXPECT_EQ (processor.detectedFrequency.load(), 0.0f);
    EXPECT_EQ (processor.detectedNote.load(), 0.0f);
    EXPECT_EQ (processor.outputNote.load(), 0.0f);
    EXPECT_EQ (processor.detectionConfidence.load(), 0.0f);
    EXPECT_EQ (processor.inputPeak.load(), 0.0f);
    EXPECT_EQ (processor.outputPeak.load(), 0.0f);
    for (auto& v : processor.slotVersion)
        EXPECT_EQ (v.load(), 0);
}

TEST (CorvaneAudioProcessor, PrepareSizesWorkBuffersAndRamps)
{
    CorvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    // A 256-sample block still gives 8192, while 16384 below gives 16384: the buffers have a floor
    // of 8192 and grow past it with the host's block size.
    EXPECT_EQ (processor.dryBuffer.getNumSamples(), 8192);
    EXPECT_EQ (processor.wetBuffer.getNumChannels(), 2);
    EXPECT_EQ (processor.slotBuffer.getNumSamples(), 8192);
    EXPECT_EQ (processor.monoInput.getNumChannels(), 1);
    EXPECT_EQ (processor.monoInput.getNumSamples(), 8192);

    // Preparing the same object again must enlarge buffers that already exist.
    processor.prepareToPlay (48000.0, 16384);
    EXPECT_EQ (processor.dryBuffer.getNumSamples(), 16384);
    EXPECT_EQ (processor.monoInput.getNumSamples(), 16384);
}

TEST (CorvaneAudioProcessor, PrepareReadiesEveryHalfTime)
{
    CorvaneAudioProcessor processor;
    processor.prepareToPlay (44100.0, 256);

    // The expected length comes from the effect's own function, so this test checks that the
    // processor passes the host rate on, not the formula itself.
    const int ring = HalfTimeEffect::requiredRingLength (44100.0);
    EXPECT_EQ (processor.mainHalfTime.sampleRate, 44100.0);
    EXPECT_EQ (processor.mainHalfTime.ringLength, ring);
    for (const auto& halfTime : processor.slotHalfTime)
    {
        EXPECT_EQ (halfTime.sampleRate, 44100.0);
        EXPECT_EQ (halfTime.ringLength, ring);
        EXPECT_EQ (halfTime.ring.getNumSamples(), ring);
        EXPECT_FALSE (halfTime.active);
    }
}

// The block must not reach the heap once prepared, whatever the host throws at it.
TEST (CorvaneAudioProcessor, ProcessBlockAllocatesNothingAfterPrepare)
{
    CorvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 1024);

    juce::AudioBuffer<float> buffer (2, 1024);
    juce::MidiBuffer midi;
    juce::Random random (7);

    // Counting starts after the processor, buffers and random generator exist, so their setup is
    // not included.
    ScopedAllocationCounter counter;
    for (int block = 0; block < 400; ++block)
    {
        // Mixes extreme and irregular sizes: block 0 has 1 sample, block 3 has 1024 and block 7
        // has 64 + 7 = 71. None exceeds the 1024 that was prepared.
        const int n = (block % 5 == 0) ? 1 : (block % 3 == 0 ? 1024 : 64 + block % 300);
        // The view borrows the samples of the larger buffer, so changing the block size costs no
        // allocation in the test itself.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                view.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
        processor.processBlock (view, midi);
    }
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (CorvaneAudioProcessor, MonoInputFeedsBothOutputs)
{
    CorvaneAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    // The layout has to be in place before prepareToPlay, which then prepares for one input
    // channel and two outputs.
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    for (int i = 0; i < 256; ++i)
    {
        buffer.setSample (0, i, std::sin ((float) i * 0.05f) * 0.5f);
        // The sine on channel 0 stays within 0.5, so any of this 0.9 leaking through would make
        // the outputs differ.
        buffer.setSample (1, i, 0.9f); // whatever the host left there
    }
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    // Exact equality is intended: both outputs must come from the same input samples through
    // identical arithmetic.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i)) << i;
}
