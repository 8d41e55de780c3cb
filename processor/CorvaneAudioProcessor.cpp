/*
 * Tracks the pitch of the input and either corrects the input towards a scale or plays the sample
 * slots at the detected pitch and sends it out as MIDI notes. In processBlock a BlockValues record
 * carries the block's settings and the result of detectAndChooseNote to processVocalTune or
 * processSampleTrigger, and output gain, a sweep for non-finite samples and the peak reading
 * follow. Smoothed pitch, gate counters, the sounding MIDI note and the effects' tails last from
 * block to block, so mode changes, engine changes and bypasses reset parts of them. prepareToPlay
 * sizes the buffers and puts this state at its start. The later methods load and clear samples and
 * turn parameters, sample paths and editor scale into a state block and back.
 */
#include "processor/CorvaneAudioProcessor.h"

#include "editor/CorvaneEditor.h"

#include "processor/ParameterLayout.h"
#include "processor/StateBlock.h"
#include "processor/TempoSync.h"
#include "engine/SampleRate.h"

#include <cmath>
#include <limits>

namespace
{
// An output channel without an input of its own carries input channel 0 (a mono input into a
// stereo output becomes two equal channels); with no input at all it is silent.
void fillChannelsWithoutInput (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, int numSamples) noexcept
{
    // With one input and two outputs this runs for channel 1 alone, and with as many inputs as
    // outputs not at all. Since ch starts at numInputs, the copied channel 0 is itself never
    // overwritten.
    for (int ch = numInputs; ch < numOutputs; ++ch)
    {
        if (numInputs > 0)
            buffer.copyFrom (ch, 0, buffer, 0, 0, numSamples);
        else
            buffer.clear (ch, 0, numSamples);
    }
}

// At -100 dB and below the gain is exactly 0 rather than a tiny remainder, so the bottom of a
// range means true silence. Above that, 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
float decibelsToGain (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}

// A stored time synced to the host tempo, kept between shortest and the 7900 ms the delay
// lines and the Half Time ring can hold.
float clampedSyncedMs (float ms, double bpm, double beatsPerBar, float shortest) noexcept
{
    const float synced = syncedDelayMs (ms, bpm, beatsPerBar);
    // With a shortest time of 20 ms, a synced 12 ms becomes 20 and a synced 9000 ms becomes 7900.
    return synced < shortest ? shortest : std::min (synced, 7900.0f);
}

// Multiplies channels by a linear ramp from start, growing by (end - start) / n per sample.
void applyRamp (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float start, float end) noexcept
{
    // A buffer flagged as cleared holds only zeros, which no gain changes, and asking it for a
    // write pointer would drop that flag.
    if (buffer.hasBeenCleared())
        return;
    // The caller must pass at least one sample, as this divides by the count. From 0 to 1 over 100
    // samples the step is 0.01 and the last sample gets 0.99; the end value itself is where the
    // next block's ramp starts.
    const float step = (end - start) / (float) numSamples;

    // A settled ramp is a constant gain, and unity leaves the block as it is.
    if (step == 0.0f)
    {
        if (start != 1.0f)
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), start, numSamples);
        return;
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        float g = start;
        for (int i = 0; i < numSamples; ++i)
        {
            data[i] *= g;
            g += step;
        }
    }
}
} // namespace

// An RMS of 0.1 gives velocity 80, and from about 0.16 upwards the result stays at 127. The lower
// bound is 1 because a MIDI note-on with velocity 0 means note-off.
juce::uint8 velocityFromRms (float rms) noexcept
{
    // Clamped before the conversion: NaN counts as silence, anything loud as the top.
    if (! (rms > 0.0f))
        return 1;
    // The limit is applied while the value is still a float, since converting a float too large
    // for an int is undefined.
    const float scaled = std::min (rms * 800.0f, 127.0f);
    return (juce::uint8) std::clamp ((int) scaled, 1, 127);
}

void atomicMax (std::atomic<float>& target, float value) noexcept
{
    // Compare and swap: a value written by anyone between our read and our write (a take
    // to zero, another raise) is seen, and the comparison made again against it.
    auto current = target.load (std::memory_order_relaxed);
    // A failed exchange writes the value it found into current, so the loop needs no second load.
    // A NaN value fails the comparison and leaves the target as it was.
    while (value > current && ! target.compare_exchange_weak (current, value, std::memory_order_relaxed)) {}
}

// Returns the largest absolute sample over the first numChannels channels. The lanes carry on from
// channel to channel and are folded into one peak only at the end.
float peakMagnitude (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (numChannels <= 0 || buffer.hasBeenCleared())
        return 0.0f;

    // Eight running maxima side by side; NaN never wins a comparison, in any of them.
    constexpr int lanes = 8;
    float lanePeak[lanes] = {};
    float peak = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);
        int i = 0;
        // The running maximum has to be the first argument of std::max: it is returned when the
        // comparison with a NaN fails, while the reverse order would let the NaN through.
        for (; i + lanes <= numSamples; i += lanes)
            for (int l = 0; l < lanes; ++l)
                lanePeak[l] = std::max (lanePeak[l], std::abs (data[i + l]));
        // Takes the samples that do not fill a group of eight. Of 100 samples, 96 go through the
        // lanes and the last 4 through here.
        for (; i < numSamples; ++i)
            peak = std::max (peak, std::abs (data[i]));
    }
    for (auto p : lanePeak)
        peak = std::max (peak, p);
    return peak;
}

CorvaneAudioProcessor::CorvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", createParameterLayout())
{
    // Has to come after the parameter tree is built, since the pointers are looked up in it by ID.
    cacheParameterPointers();
}

CorvaneAudioProcessor::~CorvaneAudioProcessor() = default;

void CorvaneAudioProcessor::cacheParameterPointers()
{
    // An ID that the layout does not contain gives a null pointer here, and a default of 0 from
    // defaultOf.
    auto lookup = [this] (const juce::String& id) { return parameters.getRawParameterValue (id); };
    auto defaultOf = [this] (const juce::String& id)
    {
        auto* param = parameters.getParameter (id);
        // getDefaultValue is normalised to 0..1, so it is converted to the parameter's own range,
        // the same units that the raw values use.
        return param != nullptr ? param->convertFrom0to1 (param->getDefaultValue()) : 0.0f;
    };

    for (size_t i = 0; i < globalParamValues.size(); ++i)
    {
        globalParamValues[i] = lookup (globalParamIds[i]);
        globalParamDefaults[i] = defaultOf (globalParamIds[i]);
    }

    for (int slot = 0; slot < numSampleSlots; ++slot)
    {
        auto slotId = [slot] (const char* base) { return slotParamID (slot, base); };

        for (int k = 0; k < numSlotParams; ++k)
        {
            slotParamValues[(size_t) slot][(size_t) k] = lookup (slotId (slotParamBases[k]));
            slotParamDefaults[(size_t) slot][(size_t) k] = defaultOf (slotId (slotParamBases[k]));
        }

        for (int m = 0; m < numRoutedModules; ++m)
        {
            // The routing tables are indexed by module first and slot second, the reverse of the
            // slot tables above.
            routingParamValues[(size_t) m][(size_t) slot] = lookup (routingParamID (routingPrefixes[m], slot));
            routingParamDefaults[(size_t) m][(size_t) slot] = defaultOf (routingParamID (routingPrefixes[m], slot));
        }
    }
}

float CorvaneAudioProcessor::currentOutputGain() const noexcept
{
    return decibelsToGain (globalValue (gpOutputGain));
}

// Input and output are judged separately, so mono into stereo and stereo into mono both pass, as
// does no input at all. The audio code relies on there being at most two outputs: the dry, wet and
// slot buffers have two channels.
bool CorvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    const auto in = layouts.getMainInputChannelSet();
    return in.isDisabled() || in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

void CorvaneAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Stored first, because blockSampleRate on the next line reads it. The ramp lengths below use
    // that usable rate, while the engines, effects and sample bank are handed the host's own
    // number.
    preparedSampleRate = sampleRate;
    const double rate = blockSampleRate();
    pitchDetector.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    sampleBank.setSampleRate (sampleRate);

    // Effects: the chains split longer blocks into sub-blocks of at least 512 samples.
    const int fxBlock = std::max (maximumExpectedSamplesPerBlock, 512);
    mainFx.prepare (sampleRate, fxBlock);
    mainHalfTime.prepare (sampleRate);
    for (size_t s = 0; s < slotHalfTime.size(); ++s)
    {
        slotFx[s].prepare (sampleRate, fxBlock);
        slotHalfTime[s].prepare (sampleRate);
        // The enable fade lasts 12 ms, which is 576 samples at 48 kHz.
        slotEnableRamps[s].reset ((int) std::floor (0.012 * rate));
        // Every slot starts at full gain, so one that is switched off fades out over its first 12
        // ms of processing rather than starting silent.
        slotEnableRamps[s].setCurrentAndTargetValue (1.0f);
        // Not idle means that the effects may hold a tail, so the next silenceSlotEffects call
        // really resets them.
        slotEffectsIdle[s] = false;
        // Taking the current generation as seen means that only a sample change made after this
        // point counts as a replacement in processSampleTrigger.
        slotGenerationSeen[s] = sampleBank.slots[s].generation.load();
    }

    // Tune engines.
    classicEngine.prepare (sampleRate, std::max ({ 2, getTotalNumInputChannels(), getTotalNumOutputChannels() }));
    // Prepared before bypassDelay is sized and latencyFor is called further down, as both read its
    // latencySamples.
    naturalEngine.prepare (sampleRate);

    // At least 8192 samples, so that a host sending blocks longer than it announced rarely forces
    // ensureWorkBuffers to allocate on the audio thread.
    const int workLength = std::max (maximumExpectedSamplesPerBlock, 8192);
    auto sizeBuffer = [workLength] (juce::AudioBuffer<float>& buffer, int channels)
    {
        // Buffers that already have the right shape are left alone, so preparing again with the
        // same block size allocates nothing here.
        if (buffer.getNumChannels() != channels || buffer.getNumSamples() != workLength)
            buffer.setSize (channels, workLength);
    };
    sizeBuffer (dryBuffer, 2);
    sizeBuffer (wetBuffer, 2);
    sizeBuffer (slotBuffer, 2);
    sizeBuffer (monoInput, 1);

    // Room for the longest latency the processor can report.
    bypassDelay.setSize (2, naturalEngine.latencySamples + 1);
    bypassDelay.clear();
    bypassWritePosition = 0;
    bypassedLastBlock = false;

    outputGainSmoother.reset ((int) std::floor (0.03 * rate));
    // Starts at the gain the parameter has now, so playback does not open with a fade from some
    // other level.
    outputGainSmoother.setCurrentAndTargetValue (currentOutputGain());

    // The sounding MIDI note (lastMidiNote, midiNoteOn) is kept: the first block after this
    // counts as a change of mode and ends it with a note-off, so no receiver is left hanging.
    smoothedPlayedNote = 0.0f;
    playedNote = 0.0f;
    smoothedCorrection = 0.0f;
    previousTarget = 0.0f;
    stableSamples = 0;
    lastTarget = 0.0f;
    holdSamplesLeft = 0;
    voicedSamples = 0;
    previousMode = -1;
    previousEngine = -1;
    reportedLatency = -1;
    noteGateOpen = false;

    // Mode and engine are worked out just as processBlock does it, so the first block finds the
    // latency already reported unless a parameter has moved in between.
    const bool vocalTuneMode = globalValue (gpProcessingMode) > 0.5f;
    const int engine = std::clamp (roundHalfToEven (globalValue (gpTuneEngine)), 0, 1);
    reportedLatency = latencyFor (vocalTuneMode, engine);
    if (getLatencySamples() != reportedLatency)
        setLatencySamples (reportedLatency);
}

// ---- free helpers ----
float smoothingCoefficient (float milliseconds, int numSamples, double sampleRate) noexcept
{
    // Times up to 1 ms jump straight to the target, which also keeps a zero time out of the
    // division below.
    if (milliseconds <= 1.0f)
        return 1.0f;
    // The share of the remaining distance to cover in one block. With 100 ms and 480 samples at 48
    // kHz it is 1 - exp(-0.1), about 0.095; two blocks of 240 samples cover the same distance
    // together, so the glide does not depend on the block size.
    return 1.0f - std::exp (-(float) numSamples / (milliseconds * 0.001f * (float) sampleRate));
}

float retuneMilliseconds (int stableSamples, double sampleRate, float retuneSpeed, float humanize) noexcept
{
    // Seconds of stability in double precision, the rest in single: 0 for the first 120 ms
    // on one note, 1 after 520 ms.
    const auto stableSeconds = (float) ((double) stableSamples / sampleRate);
    const float stability = std::clamp ((stableSeconds - 0.12f) / 0.4f, 0.0f, 1.0f);
    // A held note is corrected more slowly the longer it lasts, if humanize is above 0. With a
    // speed of 20 ms, humanize 0.5 and 0.32 s on one note, stability is 0.5 and the result 20 x
    // 2.75 + 15 = 70 ms. With humanize 0 it stays at 20 ms.
    return retuneSpeed * (1.0f + 7.0f * humanize * stability) + 60.0f * stability * humanize;
}

// Picks the note to aim for and holds on to the previous one near a boundary, so that a voice
// wavering between two notes does not flip the target on every block. A previousTarget of 0 means
// there is none to hold.
float chooseTargetNote (const ScaleSettings& scale, float note, float previousTarget, bool vocalTune) noexcept
{
    // Sample Trigger follows a chromatic voice continuously.
    if (scale.scale == chromatic && ! vocalTune)
        return note;

    float target = nearestScaleNote (scale, note, true);

    // The new note must be nearer than the old by at least about 0.2 semitones. Going from 60 to
    // 61, a voice at 60.55 stays on 60 (0.45 + 0.2 > 0.55), and at 60.65 it moves to 61 (0.35 +
    // 0.2 < 0.65). The scale test lets go of an old target that a change of key or scale has ruled
    // out.
    if (previousTarget > 0.0f && target != previousTarget
        && isInScale ((int) previousTarget, scale.key, scale.scale)
        && std::abs (note - target) + 0.2f > std::abs (note - previousTarget))
        target = previousTarget;

    return target;
}


double CorvaneAudioProcessor::blockSampleRate() const noexcept
{
    // Before the first prepareToPlay there is no rate: assume 44.1 kHz as the engines do.
    return usableSampleRate (preparedSampleRate);
}

void CorvaneAudioProcessor::ensureWorkBuffers (int numSamples)
{
    // Covers a block longer than prepareToPlay allowed for, or one that arrives before it. Growing
    // may allocate and so throw, which is why processBlock calls this inside its try block.
    if (dryBuffer.getNumChannels() >= 2 && dryBuffer.getNumSamples() >= numSamples
        && wetBuffer.getNumSamples() >= numSamples && slotBuffer.getNumSamples() >= numSamples
        && monoInput.getNumSamples() >= numSamples)
        return;

    // Old contents are not kept, since every block clears or overwrites the part of these buffers
    // it uses.
    dryBuffer.setSize (2, numSamples, false, false, true);
    wetBuffer.setSize (2, numSamples, false, false, true);
    slotBuffer.setSize (2, numSamples, false, false, true);
    monoInput.setSize (1, numSamples, false, false, true);
}

// Falls back to 120 BPM and four beats for whatever the host does not supply. The denominator of
// the time signature plays no part, so 6/8 counts as six beats a bar.
std::pair<double, double> CorvaneAudioProcessor::readHostTempo() const
{
    double bpm = 120.0, beatsPerBar = 4.0;
    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            // A tempo outside 20 to 400 is replaced by 120 and not moved to the nearest limit, so
            // 500 gives 120. NaN fails both comparisons and ends up there too.
            if (const auto tempo = position->getBpm())
                bpm = (*tempo >= 20.0 && *tempo <= 400.0) ? *tempo : 120.0;
            if (const auto signature = position->getTimeSignature())
                if (signature->numerator >= 1 && signature->numerator <= 16)
                    beatsPerBar = (double) signature->numerator;
        }
    }
    return { bpm, beatsPerBar };
}

// Only the natural engine in Vocal Tune mode has a latency to report; every other combination
// reports 0.
int CorvaneAudioProcessor::latencyFor (bool vocalTune, int engineIndex) const noexcept
{
    return (vocalTune && engineIndex == natural) ? naturalEngine.latencySamples : 0;
}

void CorvaneAudioProcessor::updateLatency (bool vocalTune, int engineIndex)
{
    const int latency = latencyFor (vocalTune, engineIndex);
    // Runs every block, so the host is told only when the number really changes.
    if (latency != reportedLatency)
    {
        reportedLatency = latency;
        if (getLatencySamples() != latency)
            setLatencySamples (latency);
    }
}

// Keeps at most one note sounding, on MIDI channel 1, with all events at the start of the block.
// Calling it again with the sounding note adds no event, so a held note keeps the velocity it
// started with.
void CorvaneAudioProcessor::sendNoteOn (juce::MidiBuffer& midi, int note, juce::uint8 velocity)
{
    // The old note ends before the new one is added, since lastMidiNote is about to be overwritten
    // and is the only record of what to switch off.
    if (midiNoteOn && note != lastMidiNote)
    {
        midi.addEvent (juce::MidiMessage::noteOff (1, lastMidiNote & 0x7F), 0);
        midiNoteOn = false;
    }
    if (! midiNoteOn)
    {
        midi.addEvent (juce::MidiMessage::noteOn (1, note & 0x7F, (juce::uint8) std::min<int> (velocity, 127)), 0);
        midiNoteOn = true;
        lastMidiNote = note;
    }
    midiOutNote.store (note);
}

// Ends the one note that sendNoteOn may have left sounding. With none sounding it adds no event,
// so it can be called on every block.
void CorvaneAudioProcessor::sendAllNotesOff (juce::MidiBuffer& midi)
{
    if (midiNoteOn && lastMidiNote >= 0)
        midi.addEvent (juce::MidiMessage::noteOff (1, lastMidiNote & 0x7F), 0);
    midiNoteOn = false;
    lastMidiNote = -1;
    midiOutNote.store (-1);
}

void CorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // Incoming MIDI is dropped; after this the buffer holds only the notes generated here.
    midi.clear();

    const int numSamples = buffer.getNumSamples();
    // The buffer may hold fewer channels than the bus layout declares, so both counts are limited
    // to what is really there.
    const int numInputs = std::min (buffer.getNumChannels(), getTotalNumInputChannels());
    const int numOutputs = std::min (buffer.getNumChannels(), getTotalNumOutputChannels());
    // From here on numSamples is at least 1, which applyRamp and the RMS in processSampleTrigger
    // need because they divide by it.
    if (numSamples <= 0 || numOutputs <= 0)
        return;

    fillChannelsWithoutInput (buffer, numInputs, numOutputs, numSamples);

    // The bypass line always holds the newest input, so a bypass continues exactly where
    // processing left off.
    feedBypassLine (buffer, numOutputs, numSamples);

    BlockValues block;
    block.numSamples = numSamples;
    block.numInputs = numInputs;
    block.numOutputs = numOutputs;

    // Growing the work buffers can fail. The block is then silenced and given up, so no exception
    // reaches the host.
    try
    {
        ensureWorkBuffers (numSamples);

        monoInput.clear (0, 0, numSamples);
        // The detector hears the average of the inputs: each of two channels counts half, so two
        // equal channels keep their level.
        for (int ch = 0; ch < numInputs; ++ch)
            monoInput.addFrom (0, 0, buffer, ch, 0, numSamples, 1.0f / (float) numInputs);

        atomicMax (inputPeak, peakMagnitude (buffer, numInputs, numSamples));

        block.vocalTune = globalValue (gpProcessingMode) > 0.5f;
        block.engineIndex = std::clamp (roundHalfToEven (globalValue (gpTuneEngine)), 0, 1);

        const int mode = block.vocalTune ? vocalTune : sampleTrigger;
        // A new engine alone only restarts the pitch tracking and both engines; a new mode also
        // ends the sounding MIDI note and resets the effects of the mode being left. After
        // prepareToPlay previousMode is -1, so the note-off is sent but neither set of effects is
        // reset here.
        if (mode != previousMode || block.engineIndex != previousEngine)
        {
            classicEngine.reset();
            naturalEngine.reset();
            smoothedCorrection = 0.0f;
            previousTarget = 0.0f;
            smoothedPlayedNote = 0.0f;
            stableSamples = 0;

            if (mode != previousMode)
            {
                sendAllNotesOff (midi);
                // Effects of the mode being left keep no tail to replay when it comes back.
                if (previousMode == vocalTune)
                    resetMainEffects();
                else if (previousMode == sampleTrigger)
                    resetSlotEffects();
            }

            previousMode = mode;
            previousEngine = block.engineIndex;
        }

        // Back from a bypass: everything the engines and effects hold was recorded before it.
        if (bypassedLastBlock)
        {
            classicEngine.reset();
            naturalEngine.reset();
            resetMainEffects();
            resetSlotEffects();
            bypassedLastBlock = false;
        }
    }
    catch (...)
    {
        buffer.clear();
        return;
    }

    updateLatency (block.vocalTune, block.engineIndex);
    // Reads monoInput, so it has to follow the downmix, and fills in the note, gate and retune
    // time that everything below depends on.
    detectAndChooseNote (block);

    const auto tempo = readHostTempo();
    block.bpm = tempo.first;
    block.beatsPerBar = tempo.second;
    // Needs the retuneMs that detectAndChooseNote has just written into the block.
    block.retuneCoefficient = smoothingCoefficient (block.retuneMs, numSamples, blockSampleRate());
    // Built once and shared: the main chain uses it as it is, while each slot works on a copy
    // narrowed by its routing.
    block.fxSettings = makeFxSettings (block.bpm, block.beatsPerBar);

    if (block.vocalTune)
        processVocalTune (buffer, midi, block);
    else
        processSampleTrigger (buffer, midi, block);

    // Output gain, ramped over 30 ms.
    outputGainSmoother.setTargetValue (currentOutputGain());
    // The smoother is read at both ends of the block and applyRamp draws a straight line between
    // them. At 48 kHz the 30 ms ramp is 1440 samples, so 480-sample blocks take three steps of a
    // third; in a block longer than the ramp, the change is spread over the whole block.
    const float gainStart = outputGainSmoother.getCurrentValue();
    outputGainSmoother.skip (numSamples);
    const float gainEnd = outputGainSmoother.getCurrentValue();
    applyRamp (buffer, numOutputs, numSamples, gainStart, gainEnd);

    for (int ch = 0; ch < numOutputs; ++ch)
    {
        // Branch-free, so that it runs on whole vectors: NaN and infinity fail the test.
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            data[i] = std::abs (data[i]) <= std::numeric_limits<float>::max() ? data[i] : 0.0f;
    }

    // Measured last, so the meter shows the samples the host receives, after the gain and the
    // sweep.
    atomicMax (outputPeak, peakMagnitude (buffer, numOutputs, numSamples));
}

// Turns the mono input into a target note and a gate. The gate opens after 25 ms of unbroken
// voicing and closes 95 ms after the voice stops, so short noises start no note and short gaps do
// not end one.
void CorvaneAudioProcessor::detectAndChooseNote (BlockValues& block) noexcept
{
    const int numSamples = block.numSamples;
    const double sampleRate = blockSampleRate();

    scaleSettings.key = std::clamp (roundHalfToEven (globalValue (gpKey)), 0, 11);
    scaleSettings.scale = std::clamp (roundHalfToEven (globalValue (gpScale)), 0, 7);
    block.mixAmount = globalValue (gpMix);
    // In semitones: one octave up with a fine tune of -50 cents gives 12 - 0.5 = 11.5.
    block.pitchOffset = 12.0f * (float) roundHalfToEven (globalValue (gpOctaveShift)) + globalValue (gpFineTune) / 100.0f;

    // Set before process, so that a moved threshold already applies to this block.
    pitchDetector.gateLevel = decibelsToGain (globalValue (gpGateThreshold));
    block.frequency = pitchDetector.process (monoInput.getReadPointer (0), numSamples);
    block.note = pitchDetector.lastNote;
    block.voiced = block.frequency > 0.0f && block.note > 0.0f;

    detectedFrequency.store (block.frequency);
    detectedNote.store (block.voiced ? block.note : 0.0f);
    detectionConfidence.store (pitchDetector.confidence);

    const bool chromaticFollow = scaleSettings.scale == chromatic && ! block.vocalTune;

    if (block.voiced)
    {
        block.target = chooseTargetNote (scaleSettings, block.note, previousTarget, block.vocalTune);
        // When the voice is followed chromatically the target is a fractional pitch, not a scale
        // note. Storing 0 keeps it from being held on to as a note if the scale changes.
        previousTarget = chromaticFollow ? 0.0f : block.target;

        // Compared with the previous block only, so a slow glide still counts as stable. The first
        // voiced block after a silence compares with 0 and starts the count at 0. Limiting the
        // count before the addition keeps it at or below maxCountedSamples, and so free of integer
        // overflow on a very long note.
        if (std::abs (block.target - lastTarget) < 0.5f)
            stableSamples = std::min (stableSamples, maxCountedSamples - numSamples) + numSamples;
        else
            stableSamples = 0;
    }
    else
    {
        block.target = 0.0f;
        stableSamples = 0;
    }
    lastTarget = block.voiced ? block.target : 0.0f;

    block.retuneMs = retuneMilliseconds (stableSamples, sampleRate, globalValue (gpRetuneSpeed), globalValue (gpHumanize));

    // At 48 kHz the hold is 4560 samples and the voicing time 1200. With 512-sample blocks the
    // gate opens on the third voiced block (1536 samples), stays open through eight unvoiced ones
    // with 464 samples left, and closes on the ninth.
    const int holdLength = (int) (0.095 * sampleRate);
    const int voicingLength = (int) (0.025 * sampleRate);

    if (block.voiced)
    {
        // Every voiced block winds the hold back to its full length, so it counts from the last
        // voiced block.
        holdSamplesLeft = holdLength;
        voicedSamples = std::min (voicedSamples, maxCountedSamples - numSamples) + numSamples;
        block.voicedOrHolding = true;
        if (voicedSamples >= voicingLength)
            noteGateOpen = true;
    }
    else
    {
        // One unvoiced block restarts the voicing count, but a gate that is already open stays
        // open until the hold runs out.
        voicedSamples = 0;
        const int left = holdSamplesLeft - numSamples;
        holdSamplesLeft = std::max (0, left);
        if (left > 0)
        {
            block.voicedOrHolding = true;
        }
        else
        {
            block.voicedOrHolding = false;
            // The held target is forgotten only once the hold has run out, so after a short gap
            // the voice still tends to return to the same note.
            previousTarget = 0.0f;
            noteGateOpen = false;
        }
    }

    // A burst shorter than 25 ms does set voicedOrHolding, but noteGateOpen is still false and no
    // note starts.
    block.gateOn = noteGateOpen && block.voicedOrHolding;
}

void CorvaneAudioProcessor::processVocalTune (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                              const BlockValues& block) noexcept
{
    const int numSamples = block.numSamples;

    // The slots are not heard in this mode, but sounding voices run through their release.
    const int wetChannels = std::min (wetBuffer.getNumChannels(), block.numOutputs);
    // wetBuffer only gives the slot voices somewhere to render in this mode; it is never mixed
    // into the output.
    for (int ch = 0; ch < wetChannels; ++ch)
        wetBuffer.clear (ch, 0, numSamples);
    if (wetBuffer.getNumSamples() > 0)
        for (int slot = 0; slot < numSampleSlots; ++slot)
            if (sampleBank.slots[(size_t) slot].hasSample.load())
                sampleBank.renderSlot (sampleBank.slots[(size_t) slot], makeSlotVoiceSettings (slot, playedNote),
                                       wetBuffer, 0, numSamples, false, block.bpm, block.beatsPerBar);

    // With a voice at 60.4, a target of 60 and a mix of 0.5 this is -0.2 semitones. An unvoiced
    // block aims for 0, so the correction glides back instead of dropping out.
    const float desired = block.voiced ? (block.target - block.note) * block.mixAmount : 0.0f;
    smoothedCorrection += (desired - smoothedCorrection) * block.retuneCoefficient;
    // The octave and fine tune offset is added after the smoothing, so it takes effect at once,
    // whatever the retune speed, and on unvoiced sound as well.
    const float correction = smoothedCorrection + block.pitchOffset;

    // The shift is limited to an octave either way: 14 semitones would be a ratio of about 2.24
    // and is held at 2.
    const float ratio = std::clamp (std::pow (2.0f, correction / 12.0f), 0.5f, 2.0f);
    // The length of one pitch cycle in samples, about 200.5 for 220 Hz at 44.1 kHz; 0 tells the
    // engine that there is no pitch.
    const float period = block.voiced ? (float) (blockSampleRate() / block.frequency) : 0.0f;

    if (block.numInputs > 0)
    {
        if (block.engineIndex == natural)
            naturalEngine.process (buffer, block.numOutputs, ratio, period);
        else
            classicEngine.process (buffer, block.numOutputs, ratio, period);
    }

    // The pitch actually produced: the ratio may have been clamped to an octave.
    outputNote.store (block.voiced ? block.note + 12.0f * std::log2 (ratio) : 0.0f);

    // This mode plays no MIDI notes, so any note still sounding is ended and midiOutNote stays at
    // -1.
    sendAllNotesOff (midi);

    mainFx.update (block.fxSettings);
    mainFx.process (buffer);
    makeHalfTimeSettings (mainHalfTime, globalValue (gpHtEnabled) > 0.5f, block.bpm, block.beatsPerBar);
    mainHalfTime.process (buffer);
}

void CorvaneAudioProcessor::processSampleTrigger (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                                  const BlockValues& block) noexcept
{
    const int numSamples = block.numSamples;
    const int numOutputs = block.numOutputs;

    // Copied now because the final mix writes over buffer while it still needs the untouched
    // input.
    for (int ch = 0; ch < numOutputs; ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, 0, numSamples);

    if (block.voiced && block.target > 0.0f)
    {
        // A smoothed note of 0 means that nothing was playing, so a new phrase starts right on its
        // target instead of gliding up from 0. From then on each block covers retuneCoefficient of
        // the remaining distance.
        smoothedPlayedNote = smoothedPlayedNote <= 0.0f
                                 ? block.target
                                 : smoothedPlayedNote + (block.target - smoothedPlayedNote) * block.retuneCoefficient;
        playedNote = smoothedPlayedNote + block.pitchOffset;
    }

    // During the hold there is no new pitch, so playedNote keeps its last value and is shown until
    // the hold ends.
    outputNote.store (block.voicedOrHolding ? playedNote : 0.0f);

    for (int ch = 0; ch < numOutputs; ++ch)
        wetBuffer.clear (ch, 0, numSamples);

    for (int slot = 0; slot < numSampleSlots; ++slot)
    {
        auto& sampleSlot = sampleBank.slots[(size_t) slot];

        // A slot whose sample was cleared or replaced keeps no tail of the old one.
        const auto generation = sampleSlot.generation.load();
        if (generation != slotGenerationSeen[(size_t) slot] || ! sampleSlot.hasSample.load())
        {
            slotGenerationSeen[(size_t) slot] = generation;
            silenceSlotEffects (slot);
        }

        if (! sampleSlot.hasSample.load())
            continue;

        const auto settings = makeSlotVoiceSettings (slot, playedNote);
        const bool enabled = slotValue (slot, slotEnabled) > 0.5f;
        auto& ramp = slotEnableRamps[(size_t) slot];
        ramp.setTargetValue (enabled ? 1.0f : 0.0f);

        // True only once the fade-out has finished. A slot that has just been disabled is still
        // ramping and is heard to the end of its 12 ms.
        const bool silent = ! enabled && ! ramp.isSmoothing() && ramp.getCurrentValue() <= 0.0001f;

        slotBuffer.clear (0, numSamples);
        // Rendered even for a disabled slot, so its voices keep advancing with the gate; the sound
        // is thrown away just below.
        sampleBank.renderSlot (sampleSlot, settings, slotBuffer, 0, numSamples, block.gateOn, block.bpm, block.beatsPerBar);

        if (silent)
        {
            ramp.skip (numSamples);
            // Its effects stop; clear their tails so re-enabling starts from silence.
            silenceSlotEffects (slot);
            continue;
        }
        // The effects are about to receive sound and may hold a tail again, so the next
        // silenceSlotEffects must not skip its reset.
        slotEffectsIdle[(size_t) slot] = false;

        const float g0 = ramp.getCurrentValue();
        ramp.skip (numSamples);
        const float g1 = ramp.getCurrentValue();
        applyRamp (slotBuffer, slotBuffer.getNumChannels(), numSamples, g0, g1);

        // A view of the same memory cut to this block's length. slotBuffer is usually far longer,
        // and the effects would otherwise process samples that are not part of the block.
        juce::AudioBuffer<float> view (slotBuffer.getArrayOfWritePointers(),
                                       std::min (2, slotBuffer.getNumChannels()), numSamples);
        processSlotFx (slot, view, block.fxSettings, block.bpm, block.beatsPerBar);

        for (int ch = 0; ch < numOutputs; ++ch)
            wetBuffer.addFrom (ch, 0, slotBuffer, ch, 0, numSamples);
    }

    // The two gains always add up to 1: at a mix of 0.25, the slots get 0.25 and the input 0.75.
    const float wetGain = block.mixAmount;
    const float dryGain = 1.0f - block.mixAmount;
    for (int ch = 0; ch < numOutputs; ++ch)
    {
        auto* out = buffer.getWritePointer (ch);
        const auto* wet = wetBuffer.getReadPointer (ch);
        const auto* dry = dryBuffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            out[i] = wet[i] * wetGain + dry[i] * dryGain;
    }

    // Needs the gate as well as a pitch, so the MIDI note starts and ends together with the gate
    // that the slot voices get.
    if (block.gateOn && playedNote > 0.0f)
    {
        const int note = std::clamp (roundHalfToEven (playedNote), 0, 127);
        double sum = 0.0;
        if (! monoInput.hasBeenCleared())
        {
            const auto* mono = monoInput.getReadPointer (0);
            for (int i = 0; i < numSamples; ++i)
                sum += (double) mono[i] * (double) mono[i];
        }
        // The loudness of this block's mono input sets the velocity, which sendNoteOn uses only
        // when it starts a note.
        const auto rms = (float) std::sqrt (sum / numSamples);
        sendNoteOn (midi, note, velocityFromRms (rms));
    }
    else
    {
        sendAllNotesOff (midi);
        // Cleared only after the hold has ended. In the first 25 ms of a voice the gate is shut
        // too, but the glide already under way must go on.
        if (! block.voicedOrHolding)
            smoothedPlayedNote = 0.0f;
    }
}

void CorvaneAudioProcessor::processSlotFx (int slot, juce::AudioBuffer<float>& buffer, const FxSettings& base,
                                           double bpm, double beatsPerBar) noexcept
{
    // Works on a copy, because the other slots need the unchanged base. Routing can only switch a
    // module off: it runs when both its own switch and the slot's routing are on.
    auto settings = base;
    auto routed = [this, slot] (RoutedModule module)
    {
        return routingValue (module, slot) > 0.5f;
    };
    settings.driveOn = settings.driveOn && routed (routeDrive);
    settings.filterOn = settings.filterOn && routed (routeFilter);
    settings.eqOn = settings.eqOn && routed (routeEq);
    settings.delayOn = settings.delayOn && routed (routeDelay);
    settings.reverbOn = settings.reverbOn && routed (routeReverb);

    slotFx[(size_t) slot].update (settings);
    slotFx[(size_t) slot].process (buffer);

    const bool halfTimeOn = globalValue (gpHtEnabled) > 0.5f && routed (routeHalfTime);
    makeHalfTimeSettings (slotHalfTime[(size_t) slot], halfTimeOn, bpm, beatsPerBar);
    slotHalfTime[(size_t) slot].process (buffer);
}

SlotVoiceSettings CorvaneAudioProcessor::makeSlotVoiceSettings (int slot, float note) const noexcept
{
    // Squaring gives the lower part of the control finer steps: 0 is 1 ms, 0.5 is 0.626 s and 1 is
    // 2.501 s. The added millisecond keeps a time from ever being 0.
    auto envelopeTime = [] (float a) { return a * a * 2.5f + 0.001f; };

    SlotVoiceSettings s;
    s.rootNote = slotValue (slot, slotRoot);
    s.level = slotValue (slot, slotLevel);
    s.attackSec = envelopeTime (slotValue (slot, slotAttack));
    s.decaySec = envelopeTime (slotValue (slot, slotDecay));
    s.sustain = slotValue (slot, slotSustain);
    s.releaseSec = envelopeTime (slotValue (slot, slotRelease));
    s.glideMs = globalValue (gpPitchSlide);
    s.chord = slotValue (slot, slotChord) > 0.5f;
    s.loop = slotValue (slot, slotLoop) > 0.5f;
    s.loopStart = slotValue (slot, slotLoopStart);
    s.loopEnd = slotValue (slot, slotLoopEnd);
    s.loopDivision = roundHalfToEven (slotValue (slot, slotLoopDiv));
    s.notes[0] = std::clamp (roundHalfToEven (note), 0, 127);
    s.noteCount = 1;

    // A note of 0 means that nothing has been detected yet, so no chord is built from it. The
    // lower limit of 1 keeps noteCount valid if chordNotes finds none.
    if (s.chord && note > 0.0f)
        s.noteCount = std::max (1, chordNotes (scaleSettings, note, s.notes));

    return s;
}

FxSettings CorvaneAudioProcessor::makeFxSettings (double bpm, double beatsPerBar) const noexcept
{
    auto on = [this] (GlobalParam p) { return globalValue (p) > 0.5f; };
    // Rounded and then clamped, so a choice is always a whole index between 0 and maxIndex.
    auto choice = [this] (GlobalParam p, int maxIndex) { return std::clamp (roundHalfToEven (globalValue (p)), 0, maxIndex); };

    FxSettings f;
    f.driveOn = on (gpFxDriveOn);
    f.driveType = choice (gpFxDriveType, 5);
    f.driveAmount = globalValue (gpFxDriveAmt);
    f.driveTone = globalValue (gpFxDriveTone);
    f.driveMix = globalValue (gpFxDriveMix);

    f.filterOn = on (gpFxFilterOn);
    f.filterType = choice (gpFxFilterType, 3);
    f.filter24dB = roundHalfToEven (globalValue (gpFxFilterSlope)) == 1;
    f.filterCutoff = globalValue (gpFxFilterCut);
    f.filterResonance = globalValue (gpFxFilterRes);

    f.eqOn = on (gpFxEqOn);
    f.eqLowFreq = globalValue (gpFxEqLowFreq);
    f.eqLowGain = globalValue (gpFxEqLowGain);
    f.eqMidFreq = globalValue (gpFxEqMidFreq);
    f.eqMidGain = globalValue (gpFxEqMidGain);
    f.eqHighFreq = globalValue (gpFxEqHighFreq);
    f.eqHighGain = globalValue (gpFxEqHighGain);

    f.delayOn = on (gpFxDelayOn);
    f.delayType = choice (gpFxDelayType, 3);
    f.delayTimeMs = globalValue (gpFxDelayTime);
    // With sync on, the stored milliseconds are converted at the current tempo, within 1 to 7900
    // ms; without it they are passed on as they are.
    if (on (gpFxDelaySync))
        f.delayTimeMs = clampedSyncedMs (f.delayTimeMs, bpm, beatsPerBar, 1.0f);
    f.delayFeedback = globalValue (gpFxDelayFb);
    f.delayMix = globalValue (gpFxDelayMix);
    f.delayTone = globalValue (gpFxDelayTone);
    f.delayDuck = globalValue (gpFxDelayDuck);

    f.reverbOn = on (gpFxReverbOn);
    f.reverbType = choice (gpFxReverbType, 3);
    f.reverbSize = globalValue (gpFxReverbSize);
    f.reverbDecay = globalValue (gpFxReverbDecay);
    f.reverbPreDelayMs = globalValue (gpFxReverbPre);
    f.reverbTone = globalValue (gpFxReverbTone);
    f.reverbWidth = globalValue (gpFxReverbWidth);
    f.reverbMix = globalValue (gpFxReverbMix);
    return f;
}

void CorvaneAudioProcessor::makeHalfTimeSettings (HalfTimeEffect& target, bool enabled, double bpm,
                                                  double beatsPerBar) const noexcept
{
    float loop = globalValue (gpHtLoop);
    if (globalValue (gpHtLoopSync) > 0.5f)
        loop = clampedSyncedMs (loop, bpm, beatsPerBar, 20.0f);

    // The clamped index keeps the lookup inside the table whatever the parameter holds; index 2,
    // for example, is half speed.
    static constexpr float speeds[] = { 1.0f, 0.75f, 0.5f, 0.25f };
    target.enabled = enabled;
    target.speed = std::clamp (speeds[std::clamp (roundHalfToEven (globalValue (gpHtSpeed)), 0, 3)], 0.1f, 1.0f);
    target.mix = std::clamp (globalValue (gpHtMix), 0.0f, 1.0f);
    // A synced loop already lies between 20 and 7900 ms, so this lower limit matters for the
    // free-running time.
    target.loopMs = std::max (loop, 20.0f);
    target.mode = roundHalfToEven (globalValue (gpHtMode)) == 1 ? 1 : 0;
}

void CorvaneAudioProcessor::resetMainEffects() noexcept
{
    mainFx.reset();
    mainHalfTime.reset();
}

// Called on every block for slots that are empty or switched off, so the idle flag makes all calls
// after the first return at once. processSampleTrigger clears the flag when the slot sounds again.
void CorvaneAudioProcessor::silenceSlotEffects (int slot) noexcept
{
    if (slotEffectsIdle[(size_t) slot])
        return;

    slotFx[(size_t) slot].reset();
    slotHalfTime[(size_t) slot].reset();
    slotEffectsIdle[(size_t) slot] = true;
}

// Appends the block to a ring that processBlockBypassed reads from. In a ring of 1000 at position
// 900, a block of 300 puts 100 samples at the end and 200 at the start, and leaves the position at
// 200.
void CorvaneAudioProcessor::feedBypassLine (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    const int ringLength = bypassDelay.getNumSamples();
    if (ringLength <= 0 || numSamples <= 0)
        return;

    // Only the newest ringLength samples can ever be read back.
    const int skip = std::max (0, numSamples - ringLength);
    const int count = numSamples - skip;
    // The position moves on past the skipped samples too, just as if they had been written: at 900
    // in a ring of 1000, a block of 1500 skips 500 and starts at 400. The 64-bit sum cannot
    // overflow.
    const int write = (int) (((juce::int64) bypassWritePosition + skip) % ringLength);
    const int first = std::min (count, ringLength - write);
    const int channels = std::min ({ numChannels, buffer.getNumChannels(), bypassDelay.getNumChannels() });

    for (int ch = 0; ch < channels; ++ch)
    {
        bypassDelay.copyFrom (ch, write, buffer, ch, skip, first);
        if (count > first)
            bypassDelay.copyFrom (ch, 0, buffer, ch, skip + first, count - first);
    }

    bypassWritePosition = (write + count) % ringLength;
}

// Resets every slot without looking at the idle flags, then marks them all idle, since nothing is
// left to clear.
void CorvaneAudioProcessor::resetSlotEffects() noexcept
{
    for (size_t s = 0; s < slotFx.size(); ++s)
    {
        slotFx[s].reset();
        slotHalfTime[s].reset();
        slotEffectsIdle[s] = true;
    }
}

void CorvaneAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    midi.clear();

    const int numSamples = buffer.getNumSamples();
    const int numInputs = std::min (buffer.getNumChannels(), getTotalNumInputChannels());
    const int numOutputs = std::min (buffer.getNumChannels(), getTotalNumOutputChannels());

    // A note left sounding would hang in the receiver for as long as the bypass lasts.
    sendAllNotesOff (midi);

    if (numSamples <= 0 || numOutputs <= 0)
        return;

    // Makes the next processBlock reset the engines and effects, whose contents will then be from
    // before the bypass.
    bypassedLastBlock = true;
    fillChannelsWithoutInput (buffer, numInputs, numOutputs, numSamples);

    // Delay the dry signal by the latency the host compensates for.
    const int delay = std::max (0, reportedLatency);
    const int ringLength = bypassDelay.getNumSamples();
    // With no latency the block passes through unchanged, but it is still recorded, so the ring
    // holds the newest input if a latency applies later. The ring must be longer than the delay,
    // or the read position would land on the sample just written.
    if (delay == 0 || ringLength <= delay)
    {
        feedBypassLine (buffer, numOutputs, numSamples);
        return;
    }

    const int channels = std::min (numOutputs, bypassDelay.getNumChannels());
    int write = bypassWritePosition;
    for (int i = 0; i < numSamples; ++i)
    {
        // In a ring of 5 with a delay of 4, writing at 1 gives -3, which wraps to 2, the sample
        // written four steps earlier.
        int read = write - delay;
        if (read < 0)
            read += ringLength;
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* ring = bypassDelay.getWritePointer (ch);
            auto* data = buffer.getWritePointer (ch);
            // The input has to be stored before the delayed sample replaces it in the same buffer.
            ring[write] = data[i];
            data[i] = ring[read];
        }
        if (++write == ringLength)
            write = 0;
    }
    bypassWritePosition = write;
}

void CorvaneAudioProcessor::clearSlot (int slot)
{
    if (slot < 0 || slot >= numSampleSlots)
        return;

    // Cleared before slotChanged raises the version, so whoever reacts to the new version finds
    // the slot already empty.
    sampleBank.clear (slot);
    slotChanged (slot);
}

bool CorvaneAudioProcessor::loadSampleIntoSlot (int slot, const juce::File& file, juce::String& error)
{
    if (slot < 0 || slot >= numSampleSlots)
    {
        error = "Invalid sample slot";
        return false;
    }

    // A failed load returns before slotChanged, so the slot's version and any remembered
    // unresolved path stay as they were.
    if (! sampleBank.load (slot, file, error))
        return false;

    slotChanged (slot);
    return true;
}

void CorvaneAudioProcessor::slotLoopPositions (int slot, float& loopStart, float& loopEnd) const
{
    if (slot < 0 || slot >= numSampleSlots)
    {
        // No such slot: report the whole-sample region an empty slot shows.
        loopStart = 0.0f;
        loopEnd = 1.0f;
        return;
    }

    const auto& s = sampleBank.slots[(size_t) slot];
    loopStart = s.loopStartPos.load();
    loopEnd = s.loopEndPos.load();
}

juce::AudioProcessorEditor* CorvaneAudioProcessor::createEditor()
{
    return new CorvaneEditor (*this);
}

namespace
{
    const juce::Identifier editorScaleAttribute ("uiScale");
    const juce::Identifier editorScaleVersionAttribute ("uiScaleVersion");
}

// The first slot has no number: slot 0 is "samplePath" and slot 1 is "samplePath1". Saved blocks
// hold these names, so changing them would lose the paths of existing states.
juce::String CorvaneAudioProcessor::samplePathAttribute (int slot)
{
    return slot == 0 ? juce::String ("samplePath") : "samplePath" + juce::String (slot);
}

void CorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState flushes every parameter into the tree and copies it under the tree's lock.
    auto xml = parameters.copyState().createXml();

    if (xml == nullptr)
        return;

    // The editor's scale and the sample paths follow the tree's own properties, in this
    // order; a restored tree may still carry old copies of the paths, which are replaced.
    for (int slot = 0; slot < numSampleSlots; ++slot)
        xml->removeAttribute (samplePathAttribute (slot));

    const auto scale = getEditorScale();

    // Zero for both means that no scale was ever set. The attributes are then left out, and
    // restoring such a block gives zeros again, so a save and its restore agree.
    if (scale.scale != 0.0 || scale.version != 0)
    {
        xml->setAttribute (editorScaleAttribute, scale.scale);
        xml->setAttribute (editorScaleVersionAttribute, scale.version);
    }

    // An empty slot with no remembered path writes an empty string instead of leaving the
    // attribute out: restoreSamples clears a slot on an empty path but leaves it alone when the
    // attribute is missing.
    for (int slot = 0; slot < numSampleSlots; ++slot)
        xml->setAttribute (samplePathAttribute (slot), savedSamplePath (slot));

    writeStateBlock (*xml, destData);
}

void CorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateBlock (data, sizeInBytes);

    // Data that cannot be read changes nothing: the parameters, samples and editor scale all stay
    // as they are.
    if (xml == nullptr)
        return;

    // The two parts are independent. If root holds no usable parameter tree, restoreParameters
    // returns early and the sample paths are still applied.
    restoreParameters (*xml);
    restoreSamples (*xml);
}

void CorvaneAudioProcessor::restoreParameters (const juce::XmlElement& root)
{
    const auto stateType = parameters.state.getType();
    const auto rootTag = root.getTagName();
    const juce::XmlElement* element = &root;

    // In these wrappers the parameter tree is a child element, and the first child with a matching
    // tag is taken. With no such child, element stays null and the parameters are left unchanged.
    if (rootTag.equalsIgnoreCase ("QuilletState") || rootTag.equalsIgnoreCase ("CorvaneState"))
    {
        element = nullptr;

        for (auto* child : root.getChildIterator())
        {
            if (child->getTagName().equalsIgnoreCase (stateType.toString()))
            {
                element = child;
                break;
            }
        }
    }

    if (element == nullptr || ! element->getTagName().equalsIgnoreCase (stateType.toString()))
        return;

    auto restored = juce::ValueTree::fromXml (*element);

    if (! restored.isValid())
        return;

    // The tree keeps our type whatever letter case the block used, so saves write ours.
    juce::ValueTree tree (stateType);
    tree.copyPropertiesAndChildrenFrom (restored, nullptr);

    // The editor's scale is taken out of the tree and kept by the processor; a block without
    // one forgets the scale, so the next editor opens at the size that fits the desktop.
    EditorScale scale;

    if (const auto* value = tree.getPropertyPointer (editorScaleAttribute))
    {
        const auto number = (double) *value;
        scale.scale = std::isfinite (number) ? number : 0.0;
    }

    if (const auto* value = tree.getPropertyPointer (editorScaleVersionAttribute))
        scale.version = (int) *value;

    // Removed so that the scale lives in one place; a copy left in the tree would go stale as soon
    // as setEditorScale stored a new one.
    tree.removeProperty (editorScaleAttribute, nullptr);
    tree.removeProperty (editorScaleVersionAttribute, nullptr);
    setEditorScale (scale);

    // A value that is not a finite number would reach the audio thread as NaN; the parameter
    // takes its default instead, as for a missing value.
    for (auto child : tree)
    {
        const auto* value = child.getPropertyPointer ("value");

        // The loop variable is a handle to shared data, so removing the property from it changes
        // the tree itself.
        if (value != nullptr && ! std::isfinite ((double) *value))
            child.removeProperty ("value", nullptr);
    }

    // Done last, because from here on the values are live and must already be free of non-finite
    // numbers.
    parameters.replaceState (tree);
}

void CorvaneAudioProcessor::restoreSamples (const juce::XmlElement& root)
{
    for (int slot = 0; slot < numSampleSlots; ++slot)
    {
        const auto name = samplePathAttribute (slot);

        // A block without this attribute says nothing about the slot, so its sample stays loaded.
        if (! root.hasAttribute (name))
            continue;

        const auto path = root.getStringAttribute (name);

        if (path.isEmpty())
        {
            clearSlot (slot);
            continue;
        }

        // A path from another machine or a relative one is not looked up at all; like a
        // missing file it leaves the slot alone.
        juce::String error ("File not found");

        // A path that fails the first test never reaches the loader, so error keeps the text set
        // above.
        if (isLoadableSamplePath (path) && loadSampleIntoSlot (slot, juce::File (path), error))
            continue;

        // A slot that still plays a sample saves that sample's path. Only an empty slot
        // keeps the failed path for the next save, so the reference is not lost either way.
        const juce::ScopedLock lock (unresolvedLock);
        if (sampleBank.slots[(size_t) slot].hasSample.load())
            unresolvedSamples[(size_t) slot] = {};
        else
            unresolvedSamples[(size_t) slot] = { path, error };
    }
}

juce::String CorvaneAudioProcessor::savedSamplePath (int slot) const
{
    // The sample the slot plays wins over any path remembered from a failed restore.
    const auto loaded = sampleBank.filePath (slot);
    if (loaded.isNotEmpty())
        return loaded;

    const juce::ScopedLock lock (unresolvedLock);
    return unresolvedSamples[(size_t) slot].path;
}

// Returns a copy made under the lock, so the caller can go on using it while another thread
// changes the entry. An invalid slot gives an empty result.
CorvaneAudioProcessor::UnresolvedSample CorvaneAudioProcessor::unresolvedSample (int slot) const
{
    if (slot < 0 || slot >= numSampleSlots)
        return {};

    const juce::ScopedLock lock (unresolvedLock);
    return unresolvedSamples[(size_t) slot];
}

CorvaneAudioProcessor::EditorScale CorvaneAudioProcessor::getEditorScale() const
{
    const juce::ScopedLock lock (editorScaleLock);
    return editorScale;
}

void CorvaneAudioProcessor::setEditorScale (EditorScale newScale)
{
    const juce::ScopedLock lock (editorScaleLock);
    editorScale = newScale;
}

// Follows every successful load or clear: the path remembered from a failed restore no longer
// applies, so it is dropped before the version goes up.
void CorvaneAudioProcessor::slotChanged (int slot)
{
    if (slot < 0 || slot >= numSampleSlots)
        return;

    {
        const juce::ScopedLock lock (unresolvedLock);
        unresolvedSamples[(size_t) slot] = {};
    }

    ++slotVersion[(size_t) slot];
}

// The factory function that JUCE's plugin wrappers call for each instance; the caller owns the
// returned processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvaneAudioProcessor();
}
