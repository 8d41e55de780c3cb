/*
 * Five effects (drive, filter, EQ, delay and reverb) run in series on one or two channels, in
 * place. A settings record is turned into gains, targets and coefficients by update, and process
 * then cuts the audio into pieces that fit the prepared buffers and sends each through runStages.
 * There every stage has its own on/off fade, kept in stageMix, while its parameters glide towards
 * targets inside the stage's own routine. A stage that has faded out is skipped and its state
 * cleared, so it starts from silence when it returns. The work buffers and the oversampler are
 * created by prepare, and without it process does nothing.
 */
#include "engine/FxChain.h"
#include "engine/SampleRate.h"

#include <cmath>
#include <limits>

namespace
{
// A value that is not a number fails both comparisons and comes through unchanged; clampOrLow
// further down is the variant that maps it to the low bound.
template <typename T>
T clampTo (T value, T low, T high) noexcept
{
    return std::min (std::max (value, low), high);
}

// A setting that is not a number takes the record's default; infinities clamp as usual.
float numberOr (float value, float fallback) noexcept
{
    return std::isnan (value) ? fallback : value;
}
} // namespace

FxChain::FxChain() = default;
FxChain::~FxChain() = default;

//==============================================================================
void FxChain::prepare (double newSampleRate, int maximumBlock)
{
    sampleRate = usableSampleRate (newSampleRate);
    // This is also the longest piece process hands to runStages, so a host block above it is split
    // rather than overrunning the work buffers.
    maxBlock = std::max (64, maximumBlock);

    // The buffers are resized only when their shape changes, so preparing again with the same
    // block size allocates nothing here.
    if (dry.getNumChannels() != 2 || dry.getNumSamples() != maxBlock)
        dry.setSize (2, maxBlock);
    if (reverbOut.getNumChannels() != 2 || reverbOut.getNumSamples() != maxBlock)
        reverbOut.setSize (2, maxBlock);

    // A full stage fade takes 20 ms: at 48 kHz the step is 1/960 per sample.
    rampStep = 1.0f / ((float) sampleRate * 0.02f);

    // Two channels and one doubling stage, so the shapers run at twice the sample rate. The drive
    // poles below are tuned for that doubled rate.
    oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampler->initProcessing ((size_t) maxBlock);
    oversampler->reset();

    for (auto& pole : dcBlock)
        pole.setCutoff (12.0, 2.0 * sampleRate);

    // Per-sample share of the remaining distance for a 15 ms glide; processFilter scales it by its
    // chunk length.
    cutoffGlide = 1.0f - std::exp (-1.0f / ((float) sampleRate * 0.015f));

    prepareDelay();
    prepareReverb();

    // updateEq skips its design when the settings match the last ones. These marker values force a
    // new design, which a changed sample rate needs even if the settings are the same.
    for (auto& value : eqLast)
        value = -1000.0f;
    // Stages that are already on fade in from silence after a prepare.
    for (auto& mix : stageMix)
        mix = 0.0f;

    // Has to follow the marker values and the delay and reverb preparation, and precede the copies
    // below, which take the targets it computes so that nothing glides in from an old value.
    update (settings);

    driveMix = driveMixTarget;
    feedback = feedbackTarget;
    delayMix = delayMixTarget;
    reverbMix = reverbMixTarget;
    cutoff = settings.filterCutoff;

    reset();
}

// Computes targets and coefficients only; the audible mix, feedback and delay time move towards
// them during process. It does not clear any filter or line state, so it can be called between
// blocks while sound is running.
void FxChain::update (const FxSettings& newSettings) noexcept
{
    settings = newSettings;

    // The amount spans 0 to 36 dB, and 0.05 is the 1/20 of the decibel formula: an amount of 0.5
    // is 18 dB, a gain of about 7.94.
    driveGain = std::pow (10.0f, clampTo (settings.driveAmount, 0.0f, 1.0f) * 36.0f * 0.05f);
    // Makeup gain against the loudness the drive adds. The inverse square root takes back half the
    // decibels, so 36 dB of drive is followed by an 18 dB cut; hard clipping gets a steeper 0.62
    // of them. Bitcrush does not use driveGain and needs no makeup.
    switch (settings.driveType)
    {
        case driveWavefold: driveComp = 0.7f / std::sqrt (driveGain); break;
        case driveHardClip: driveComp = std::pow (driveGain, -0.62f); break;
        case driveBitcrush: driveComp = 1.0f; break;
        default:            driveComp = 1.0f / std::sqrt (driveGain); break;
    }
    driveMixTarget = clampTo (settings.driveMix, 0.0f, 1.0f);

    // The tone split is fixed at 700 Hz at the oversampled rate, so it only changes with the
    // rate; recomputing it here would cost two tangents per block.
    if (toneSplitRate != sampleRate)
    {
        toneSplitRate = sampleRate;
        for (auto& pole : toneSplit)
            pole.setCutoff (700.0, 2.0 * sampleRate);
    }

    updateDelay();
    updateReverb();
    updateEq();
}

//==============================================================================
bool FxChain::stageOn (int stage) const noexcept
{
    switch (stage)
    {
        case fxStageDrive:  return settings.driveOn;
        case fxStageFilter: return settings.filterOn;
        case fxStageEq:     return settings.eqOn;
        case fxStageDelay:  return settings.delayOn;
        case fxStageReverb: return settings.reverbOn;
        default:            return false;
    }
}

// Jumps a stage's glided parameters to their targets. It is called only while the stage is
// inaudible, so the jump cannot click. The EQ has no glided parameters and falls to the default.
void FxChain::snapStage (int stage) noexcept
{
    switch (stage)
    {
        case fxStageDrive:  driveMix = driveMixTarget; break;
        case fxStageFilter: cutoff = settings.filterCutoff; break;
        case fxStageDelay:  snapDelay(); break;
        case fxStageReverb: snapReverb(); break;
        default:            break;
    }
}

void FxChain::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = std::min (2, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();

    if (numChannels <= 0 || numSamples <= 0 || oversampler == nullptr)
        return;

    // A stage switched off still counts as active until its fade has reached zero; stopping
    // earlier would cut the fade short.
    bool anyActive = false;
    for (int i = 0; i < numFxStages && ! anyActive; ++i)
        anyActive = stageOn (i) || stageMix[i] > 0.0f;

    // The smoothers are not snapped on this path. That is harmless because runStages snaps a stage
    // again at the moment it comes back on.
    if (! anyActive)
        return;

    float* channels[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };

    // A single NaN or Inf would otherwise live on in the oversampler, filter and delay
    // states and silence every later block.
    constexpr float largest = std::numeric_limits<float>::max();
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* data = channels[ch];
        // Any comparison with NaN is false, so this single test replaces both NaN and the
        // infinities with zero.
        for (int i = 0; i < numSamples; ++i)
            data[i] = std::abs (data[i]) <= largest ? data[i] : 0.0f;
    }

    // With a maxBlock of 512, a block of 1200 samples runs as 512, 512 and 176.
    for (int offset = 0; offset < numSamples; offset += maxBlock)
    {
        float* sub[2] = { channels[0] + offset, numChannels > 1 ? channels[1] + offset : nullptr };
        runStages (sub, numChannels, std::min (maxBlock, numSamples - offset));
    }
}

// Takes at most maxBlock samples, the capacity of the dry and reverb buffers. Each stage is in one
// of three states: skipped (off and fully faded), fading (processed and blended with a copy of its
// input), or fully on (processed with no copy). Each stage works on the output of the one before
// it.
void FxChain::runStages (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int stage = 0; stage < numFxStages; ++stage)
    {
        const bool on = stageOn (stage);
        const float m = stageMix[stage];

        if (! on && m <= 0.0f)
        {
            snapStage (stage);
            continue;
        }

        // Leaving the inactive state: start from the current settings, not from whatever
        // the smoothers held when the stage was last skipped.
        if (on && m <= 0.0f)
            snapStage (stage);

        // Only a stage that is on and at full mix can do without the copy. One that is switched
        // off keeps processing until its fade ends.
        const bool ramping = ! (on && m >= 1.0f);
        if (ramping)
            for (int ch = 0; ch < numChannels; ++ch)
                dry.copyFrom (ch, 0, channels[ch], numSamples);

        switch (stage)
        {
            case fxStageDrive:  processDrive (channels, numChannels, numSamples); break;
            case fxStageFilter: processFilter (channels, numChannels, numSamples); break;
            case fxStageEq:     processEq (channels, numChannels, numSamples); break;
            case fxStageDelay:  processDelay (channels, numChannels, numSamples); break;
            case fxStageReverb: processReverb (channels, numChannels, numSamples); break;
            default:            break;
        }

        if (! ramping)
            continue;

        // Every channel starts its ramp again from m so that all fade alike, and the value the
        // last one reaches is stored. At 48 kHz a 480-sample piece takes a stage from 0 to 0.5.
        const float d = on ? rampStep : -rampStep;
        float e = m;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* input = dry.getReadPointer (ch);
            float* out = channels[ch];
            e = m;
            for (int i = 0; i < numSamples; ++i)
            {
                e = clampTo (e + d, 0.0f, 1.0f);
                out[i] = input[i] + (out[i] - input[i]) * e;
            }
        }

        stageMix[stage] = e;
        // Only a fade-out can end at zero. Clearing the state here, once the stage is inaudible,
        // keeps an old tail from sounding when it is switched on again.
        if (e <= 0.0f)
            resetStage (stage);
    }
}

//==============================================================================
void FxChain::reset() noexcept
{
    // Clears the audio history only: the stage fades, parameter targets and coefficients stay as
    // they are.
    for (int stage = 0; stage < numFxStages; ++stage)
        resetStage (stage);

    crushHeld[0] = crushHeld[1] = 0.0f;
    crushCounter = 0;
}

// Forgets one stage's signal history. It runs on the audio thread when a fade-out ends, as well as
// from reset, so it must stay cheap and must not allocate.
void FxChain::resetStage (int stage) noexcept
{
    switch (stage)
    {
        case fxStageDrive:
            // reset may be called before prepare has created the oversampler.
            if (oversampler != nullptr)
                oversampler->reset();
            for (int ch = 0; ch < 2; ++ch)
                toneSplit[ch].state = dcBlock[ch].state = 0.0f;
            break;

        case fxStageFilter:
            for (auto& stageState : filter)
                stageState.clear();
            break;

        case fxStageEq:
            for (auto& band : eq)
                band.clear();
            break;

        case fxStageDelay:  resetDelay(); break;
        case fxStageReverb: resetReverb(); break;
        default:            break;
    }
}

//==============================================================================
// Drive

namespace
{
// Waveshaping curves, chosen at compile time so the sample loop has no branch on the type. The
// input already carries the drive gain. Types without a case of their own take the last curve, the
// one processDrive uses for tape.
template <int type>
inline float shape (float u) noexcept
{
    if constexpr (type == driveTube)
    {
        // The 0.28 bias moves the signal off centre, and the harder curve below zero makes the
        // halves differ further. Subtracting softClip (0.28f) brings an input of zero back to an
        // output of zero.
        const float v = u + 0.28f;
        return v >= 0.0f ? softClip (v) - softClip (0.28f)
                         : 0.8f * softClip (1.6f * v) - softClip (0.28f);
    }
    else if constexpr (type == driveSoftClip)
    {
        if (u >= 1.0f)
            return 0.6667f;
        if (u <= -1.0f)
            return -0.6667f;
        // This cubic reaches 0.6667 at u = 1 with zero slope, so it meets the constant parts above
        // without a corner.
        return u - 0.3333f * u * u * u;
    }
    else if constexpr (type == driveHardClip)
    {
        return clampTo (u, -1.0f, 1.0f);
    }
    else if constexpr (type == driveWavefold)
    {
        // The output peaks at u = 1 and then folds back: u = 2 gives 0 and u = 3 gives -1.
        return std::sin (1.5707964f * u);
    }
    else
    {
        // A blend of 92 % soft clip and 8 % of the slower curve u / (|u| + 1).
        const float t = softClip (0.9f * u);
        return t + 0.08f * (u / (std::abs (u) + 1.0f) - t);
    }
}
} // namespace

// Shapes the oversampled block in place: gain, curve, makeup, optional DC removal and tone, then
// the mix. Each channel ramps the mix from the same driveMix, which is why the member is left
// alone here and moved on by processDrive after all channels are done.
template <int type, bool tilt>
void FxChain::shapeOversampled (juce::dsp::AudioBlock<float>& block, float lowGain, float highGain) noexcept
{
    const int numChannels = (int) block.getNumChannels();
    const int numSamples = (int) block.getNumSamples();
    // The count is that of the oversampled block, so the ramp still spans exactly one piece of
    // audio.
    const float step = (driveMixTarget - driveMix) / (float) numSamples;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* o = block.getChannelPointer ((size_t) ch);
        OnePole& split = toneSplit[ch];
        OnePole& blocker = dcBlock[ch];
        float m = driveMix;

        for (int i = 0; i < numSamples; ++i)
        {
            const float u = o[i] * driveGain;
            float y = shape<type> (u) * driveComp;

            // The biased tube curve produces a constant offset that depends on the signal.
            // Subtracting the 12 Hz low-pass removes it.
            if constexpr (type == driveTube)
                y = y - blocker.lowPass (y);

            if constexpr (tilt)
            {
                // low and y - low add up to y, so equal gains of one would leave the signal
                // untouched.
                const float low = split.lowPass (y);
                y = (y - low) * highGain + low * lowGain;
            }

            // Mixing before the downsampling sends dry and wet through the same filters, so they
            // stay aligned in time.
            o[i] = o[i] + (y - o[i]) * m;
            m += step;
        }
    }
}

void FxChain::processDrive (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (settings.driveType == driveBitcrush)
    {
        processBitcrush (channels, numChannels, numSamples);
        return;
    }

    // The tone tilts the spectrum around the split: 0.5 is neutral, 1 gives -6 dB below and +6 dB
    // above, and 0.75 gives half of that. Within 0.01 of the centre the tilt is under 0.12 dB and
    // is skipped.
    const float t = clampTo (settings.driveTone, 0.0f, 1.0f);
    const bool tilt = std::abs (t - 0.5f) >= 0.01f;
    const float lowGain = std::pow (10.0f, (0.5f - t) * 12.0f * 0.05f);
    const float highGain = std::pow (10.0f, (t - 0.5f) * 12.0f * 0.05f);

    // The block refers to the caller's channels, so processSamplesDown at the end writes the
    // result straight back into them.
    juce::dsp::AudioBlock<float> block (channels, (size_t) numChannels, (size_t) numSamples);
    auto up = oversampler->processSamplesUp (block);

    // Picks the compiled loop once per piece, so neither type nor tilt is tested per sample.
    // Unknown types sound like tape.
    switch (settings.driveType)
    {
        case driveTube:
            tilt ? shapeOversampled<driveTube, true> (up, lowGain, highGain)
                 : shapeOversampled<driveTube, false> (up, lowGain, highGain);
            break;
        case driveSoftClip:
            tilt ? shapeOversampled<driveSoftClip, true> (up, lowGain, highGain)
                 : shapeOversampled<driveSoftClip, false> (up, lowGain, highGain);
            break;
        case driveHardClip:
            tilt ? shapeOversampled<driveHardClip, true> (up, lowGain, highGain)
                 : shapeOversampled<driveHardClip, false> (up, lowGain, highGain);
            break;
        case driveWavefold:
            tilt ? shapeOversampled<driveWavefold, true> (up, lowGain, highGain)
                 : shapeOversampled<driveWavefold, false> (up, lowGain, highGain);
            break;
        default:
            tilt ? shapeOversampled<driveTape, true> (up, lowGain, highGain)
                 : shapeOversampled<driveTape, false> (up, lowGain, highGain);
            break;
    }

    // Stores the exact target, so rounding in the summed steps cannot build up from piece to
    // piece.
    driveMix = driveMixTarget;
    oversampler->processSamplesDown (block);
}

// Lowers resolution and sample rate: a rounded sample is held for several steps. It runs at the
// normal rate, not the oversampled one. Samples form the outer loop because the channels share one
// counter and have to take their new values at the same moment.
void FxChain::processBitcrush (float* const* channels, int numChannels, int numSamples) noexcept
{
    const float t = clampTo (settings.driveTone, 0.0f, 1.0f);
    const bool tilt = std::abs (t - 0.5f) >= 0.01f;
    const float lowGain = std::pow (10.0f, (0.5f - t) * 12.0f * 0.05f);
    const float highGain = std::pow (10.0f, (t - 0.5f) * 12.0f * 0.05f);

    const float a = clampTo (settings.driveAmount, 0.0f, 1.0f);
    // From 65536 levels at amount 0 down to 8 at amount 1, where 0.3 becomes round(2.4) / 8 =
    // 0.25.
    const float levels = std::pow (2.0f, 16.0f - 13.0f * a);
    // At 48 kHz an amount of 0.5 holds for 7 samples and 1 for 25. Scaling with the rate keeps the
    // hold about equally long in time.
    const int hold = 1 + (int) (24.0f * a * a * (sampleRate / 48000.0));
    const float step = (driveMixTarget - driveMix) / (float) numSamples;

    for (int i = 0; i < numSamples; ++i)
    {
        // ">=": the hold shrinks when the amount falls, and the counter may already be past it.
        if (++crushCounter >= hold)
        {
            crushCounter = 0;
            for (int ch = 0; ch < numChannels; ++ch)
                crushHeld[ch] = std::round (levels * channels[ch][i]) / levels;
        }

        const float m = driveMix + (float) i * step;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float y = crushHeld[ch];
            if (tilt)
            {
                const float low = toneSplit[ch].lowPass (y);
                y = (y - low) * highGain + low * lowGain;
            }
            float& x = channels[ch][i];
            x = x + (y - x) * m;
        }
    }

    driveMix = driveMixTarget;
}

//==============================================================================
// Filter

float FxChain::resonanceToQ (float resonance) noexcept
{
    // Resonance from 0.1 to 1.2 maps to 0..1, and squaring gives finer control at the low end:
    // 0.65 gives r = 0.5 and a Q of about 3.46, while the range runs from 0.707 to 11.707.
    const float r = clampTo ((numberOr (resonance, FxSettings().filterResonance) - 0.1f) / 1.1f, 0.0f, 1.0f);
    return 0.707f + 11.0f * r * r;
}

// Filters one short run with fixed coefficients. The first two entries of filter are the first
// stages of left and right, the next two their second stages, so a channel's pair is ch and ch +
// 2.
template <int mode, bool cascade>
void FxChain::filterChunk (float* const* channels, int numChannels, int start, int length) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        SvfStage& first = filter[ch];
        SvfStage& second = filter[ch + 2];
        float* data = channels[ch] + start;

        for (int i = 0; i < length; ++i)
        {
            float x = first.process<mode> (data[i]);
            if constexpr (cascade)
                x = second.process<mode> (x);
            data[i] = x;
        }
    }
}

void FxChain::processFilter (float* const* channels, int numChannels, int numSamples) noexcept
{
    const float rate = (float) sampleRate;
    const float wanted = numberOr (settings.filterCutoff, FxSettings().filterCutoff);
    // The upper limit of 0.45 times the rate stays below half the sample rate, where the tangent
    // used for tuning such filters grows without bound.
    const float target = wanted < 20.0f ? 20.0f : std::min (wanted, 0.45f * rate);

    // A glide that started from a value that is not a number would never recover.
    if (! std::isfinite (cutoff))
        cutoff = target;
    const float q = resonanceToQ (settings.filterResonance);
    const bool cascade = settings.filter24dB;
    // Damping is 1 / Q. Cascaded, the first stage keeps a fixed Q of 0.54 and only the second
    // follows the resonance, from 1.31 up. These are close to the two Q values of a fourth-order
    // Butterworth filter, so low resonance gives a slope without a peak.
    const float firstDamping = cascade ? 1.0f / 0.54f : 1.0f / std::max (q, 0.05f);
    const float secondDamping = 1.0f / std::max (q, 1.31f);

    // Coefficients are renewed every 16 samples, which spreads the cost of the power and warp
    // calls yet keeps the glide smooth. At 48 kHz one chunk covers about 2.2 % of the way in
    // octaves: from 1000 towards 2000 Hz the first step lands near 1015 Hz.
    constexpr int chunkLength = 16;
    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int length = std::min (chunkLength, numSamples - start);

        // Logarithmic glide with a 15 ms time constant.
        cutoff = cutoff * std::pow (target / std::max (cutoff, 1.0f), std::min (1.0f, (float) length * cutoffGlide));

        const float warped = SvfStage::warp (cutoff, rate);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            // Only coefficients change, the stage state carries on, so a moving cutoff does not
            // interrupt the sound.
            filter[ch].setCoefficients (warped, firstDamping);
            if (cascade)
                filter[ch + 2].setCoefficients (warped, secondDamping);
        }

        switch (settings.filterType)
        {
            case filterHighPass:
                cascade ? filterChunk<filterHighPass, true> (channels, numChannels, start, length)
                        : filterChunk<filterHighPass, false> (channels, numChannels, start, length);
                break;
            case filterBandPass:
                cascade ? filterChunk<filterBandPass, true> (channels, numChannels, start, length)
                        : filterChunk<filterBandPass, false> (channels, numChannels, start, length);
                break;
            case filterNotch:
                cascade ? filterChunk<filterNotch, true> (channels, numChannels, start, length)
                        : filterChunk<filterNotch, false> (channels, numChannels, start, length);
                break;
            default:
                cascade ? filterChunk<filterLowPass, true> (channels, numChannels, start, length)
                        : filterChunk<filterLowPass, false> (channels, numChannels, start, length);
                break;
        }
    }
}

//==============================================================================
// EQ

void FxChain::updateEq() noexcept
{
    // Frequency and gain alternate, so band n finds them at 2 * n and 2 * n + 1.
    const float wanted[6] = { settings.eqLowFreq, settings.eqLowGain, settings.eqMidFreq,
                              settings.eqMidGain, settings.eqHighFreq, settings.eqHighGain };

    // NaN never equals itself, so a setting that is not a number leads to a new design on each
    // update instead of being skipped.
    bool same = true;
    for (int i = 0; i < 6; ++i)
        same = same && wanted[i] == eqLast[i];
    if (same)
        return;

    for (int i = 0; i < 6; ++i)
        eqLast[i] = wanted[i];

    // A frequency that is not a number takes the band's default; a gain that is not finite
    // designs a flat band, so the biquads never take coefficients that are not numbers.
    const FxSettings defaults;
    const float defaultFrequency[3] = { defaults.eqLowFreq, defaults.eqMidFreq, defaults.eqHighFreq };

    for (int band = 0; band < 3; ++band)
    {
        const double f = clampTo ((double) numberOr (wanted[2 * band], defaultFrequency[band]), 20.0, 0.45 * sampleRate);
        const float gain = wanted[2 * band + 1];
        // Dividing by 40 rather than 20 makes A the square root of the linear gain, as these
        // biquad formulas expect: +12 dB gives A of about 2 and a peak gain of about 4.
        const double A = std::pow (10.0, (std::isfinite (gain) ? (double) gain : 0.0) / 40.0);
        const double w0 = juce::MathConstants<double>::twoPi * f / sampleRate;
        const double cosw = std::cos (w0);
        const double sinw = std::sin (w0);

        double b0, b1, b2, a0, a1, a2;
        // The middle band is a peaking filter with a Q of 0.9; the outer two are a low shelf and a
        // high shelf with a Q of 0.707. At 0 dB, A is 1 and the numerator equals the denominator,
        // so the band passes its input.
        if (band == 1)
        {
            const double alpha = sinw / 1.8;
            b0 = 1.0 + alpha * A;
            b1 = -2.0 * cosw;
            b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A;
            a1 = -2.0 * cosw;
            a2 = 1.0 - alpha / A;
        }
        else
        {
            const double alpha = sinw / 1.414;
            const double twoSqrtAAlpha = 2.0 * std::sqrt (A) * alpha;
            if (band == 0)
            {
                b0 = A * ((A + 1.0) - (A - 1.0) * cosw + twoSqrtAAlpha);
                b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cosw);
                b2 = A * ((A + 1.0) - (A - 1.0) * cosw - twoSqrtAAlpha);
                a0 = (A + 1.0) + (A - 1.0) * cosw + twoSqrtAAlpha;
                a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cosw);
                a2 = (A + 1.0) + (A - 1.0) * cosw - twoSqrtAAlpha;
            }
            else
            {
                b0 = A * ((A + 1.0) + (A - 1.0) * cosw + twoSqrtAAlpha);
                b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cosw);
                b2 = A * ((A + 1.0) + (A - 1.0) * cosw - twoSqrtAAlpha);
                a0 = (A + 1.0) - (A - 1.0) * cosw + twoSqrtAAlpha;
                a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cosw);
                a2 = (A + 1.0) - (A - 1.0) * cosw - twoSqrtAAlpha;
            }
        }

        // Dividing by a0 lets the stage work without it. The design is done in double precision
        // and narrowed only here. Both channels get the same coefficients, and their running state
        // is kept.
        for (int ch = 0; ch < 2; ++ch)
        {
            BiquadStage& stage = eq[2 * band + ch];
            stage.b0 = (float) (b0 / a0);
            stage.b1 = (float) (b1 / a0);
            stage.b2 = (float) (b2 / a0);
            stage.a1 = (float) (a1 / a0);
            stage.a2 = (float) (a2 / a0);
        }
    }

    // Gains within 0.05 dB of zero count as flat. The early return above can leave this flag alone
    // because it depends on the same gains that were compared.
    eqFlat = std::abs (settings.eqLowGain) < 0.05f
          && std::abs (settings.eqMidGain) < 0.05f
          && std::abs (settings.eqHighGain) < 0.05f;
}

void FxChain::processEq (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (eqFlat)
        return;

    // Negated so that a gain that is not a number keeps its band running, on the flat design
    // updateEq made for it.
    const bool useLow = ! (std::abs (settings.eqLowGain) < 0.05f);
    const bool useMid = ! (std::abs (settings.eqMidGain) < 0.05f);
    const bool useHigh = ! (std::abs (settings.eqHighGain) < 0.05f);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        BiquadStage& low = eq[ch];
        BiquadStage& mid = eq[2 + ch];
        BiquadStage& high = eq[4 + ch];
        float* data = channels[ch];

        for (int i = 0; i < numSamples; ++i)
        {
            float x = data[i];
            if (useLow)
                x = low.process (x);
            if (useMid)
                x = mid.process (x);
            if (useHigh)
                x = high.process (x);
            data[i] = x;
        }
    }
}

//==============================================================================
// Delay

namespace
{
// Clamp that sends NaN to the lower bound, so a bad setting cannot reach a read position,
// a gain or a filter coefficient.
float clampOrLow (float value, float low, float high) noexcept
{
    if (! (value >= low))
        return low;
    return value > high ? high : value;
}

// Unlike clampOrLow this leaves finite values of any size alone and turns infinities into zero
// too.
float finiteOrZero (float x) noexcept
{
    return std::abs (x) <= std::numeric_limits<float>::max() ? x : 0.0f;
}

// Picks the read policy at compile time. The partial reader also gets the write index and the
// filled count, since a discarded line still holds old samples that must read as silence.
template <bool whole>
auto lineReader (const RingBuffer& line) noexcept
{
    if constexpr (whole)
        return RingBufferRead::Whole { line.data.data(), line.mask };
    else
        return RingBufferRead::Partial { line.data.data(), line.mask, line.writeIndex, line.filled };
}

// The echoes heard are the raw line reads; tone, high-pass and saturation shape only what
// is fed back.
template <bool saturating>
float feedbackSignal (float y, OnePole& tone, OnePole& highPass, float gain) noexcept
{
    // Subtracting a low-pass of the toned signal leaves its upper part, so the lows do not pile up
    // from repeat to repeat. Both poles advance on every call, so each channel needs exactly one
    // call per sample.
    const float lp = tone.lowPass (y);
    const float h = lp - highPass.lowPass (lp);

    if constexpr (saturating)
        return softClip (1.25f * h) * 0.8f * gain;
    else
        return h * gain;
}
} // namespace

void FxChain::prepareDelay()
{
    // Eight seconds plus a margin of 64 samples; updateDelay limits the time to eight seconds less
    // 8 samples.
    for (auto& line : delay)
        initRingBuffer (line, (int) (8.0 * sampleRate) + 64);

    for (auto& pole : delayHighPass)
        pole.setCutoff (90.0, sampleRate);

    wow.setFrequency (0.45f, sampleRate, 0.0f);
    flutter.setFrequency (6.3f, sampleRate, 1.3f);

    // The ducking follower rises with an 8 ms time constant and falls with 220 ms, so echoes duck
    // quickly and return gently.
    duckAttack = 1.0f - std::exp (-1.0f / ((float) sampleRate * 0.008f));
    duckRelease = 1.0f - std::exp (-1.0f / ((float) sampleRate * 0.22f));

    // A changed delay time glides for 80 ms, 3840 samples at 48 kHz. Reading through that glide
    // bends the pitch of the echoes instead of clicking.
    delayTime.reset ((int) std::floor (0.08 * sampleRate));
    delayTime.setCurrentAndTargetValue (settings.delayTimeMs * 0.001f * (float) sampleRate);
}

void FxChain::updateDelay() noexcept
{
    const float time = clampOrLow (settings.delayTimeMs * 0.001f * (float) sampleRate,
                                   1.0f, (float) (8.0 * sampleRate - 8.0));
    // Setting a target starts a glide, so an unchanged time leaves one that is already running
    // alone.
    if (time != delayTime.getTargetValue())
        delayTime.setTargetValue (time);

    // The ceiling of 0.95 keeps the loop gain below one, so the repeats die away.
    feedbackTarget = clampOrLow (settings.delayFeedback, 0.0f, 0.95f);
    delayMixTarget = clampOrLow (settings.delayMix, 0.0f, 1.0f);

    // An exponential sweep: 0 gives 900 Hz, 0.5 about 4025 Hz and 1 gives 18 kHz. Tape and lo-fi
    // cap it lower, so their repeats stay darker at high tone settings.
    double toneCutoff = 900.0 * std::pow (20.0, (double) clampOrLow (settings.delayTone, 0.0f, 1.0f));
    if (settings.delayType == delayTape)
        toneCutoff = std::min (toneCutoff, 7500.0);
    else if (settings.delayType == delayLoFi)
        toneCutoff = std::min (toneCutoff, 3200.0);
    for (auto& pole : delayTone)
        pole.setCutoff (toneCutoff, sampleRate);
}

void FxChain::snapDelay() noexcept
{
    feedback = feedbackTarget;
    delayMix = delayMixTarget;
    delayTime.setCurrentAndTargetValue (delayTime.getTargetValue());
}

void FxChain::resetDelay() noexcept
{
    // Zeroing 8 seconds of two lines (16 MiB at 192 kHz) here could take a whole audio
    // block when several chains finish their fades together; discarding reads the same,
    // as silence, in constant time.
    for (auto& line : delay)
        discardRingBuffer (line);

    for (int ch = 0; ch < 2; ++ch)
        delayTone[ch].state = delayHighPass[ch].state = 0.0f;
    duckEnv = 0.0f;
}

void FxChain::processDelay (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int type = settings.delayType;
    // Checking one line is enough, since both are discarded together and delayLoop writes both
    // once per sample. The answer holds for the whole piece; a line that fills up midway uses the
    // faster reader from the next one.
    const bool whole = isRingBufferWhole (delay[0]);

    // A mono Ping-Pong echoes like Digital; unknown types are Digital too.
    if (type == delayPingPong && numChannels > 1)
        whole ? delayLoop<delayPingPong, true> (channels, numChannels, numSamples)
              : delayLoop<delayPingPong, false> (channels, numChannels, numSamples);
    else if (type == delayTape)
        whole ? delayLoop<delayTape, true> (channels, numChannels, numSamples)
              : delayLoop<delayTape, false> (channels, numChannels, numSamples);
    else if (type == delayLoFi)
        whole ? delayLoop<delayLoFi, true> (channels, numChannels, numSamples)
              : delayLoop<delayLoFi, false> (channels, numChannels, numSamples);
    else
        whole ? delayLoop<delayDigital, true> (channels, numChannels, numSamples)
              : delayLoop<delayDigital, false> (channels, numChannels, numSamples);

    feedback = feedbackTarget;
    delayMix = delayMixTarget;
}

// Runs one piece through both lines with mode and read policy fixed at compile time. For each
// sample it finds the read distance, updates the ducking, reads both lines, forms the feedback,
// writes both lines and mixes. The feedback and mix ramps are local, and processDelay stores their
// end values.
template <int mode, bool whole>
void FxChain::delayLoop (float* const* channels, int numChannels, int numSamples) noexcept
{
    constexpr bool pingPong = mode == delayPingPong;
    constexpr bool saturating = mode == delayTape || mode == delayLoFi;

    const float duck = clampOrLow (settings.delayDuck, 0.0f, 1.0f);
    // Leaves a margin for the neighbouring points an interpolated read needs, also when modulation
    // lengthens the time.
    const float maxRead = (float) (delay[0].mask - 3) - 4.0f;

    float fb = feedback;
    float m = delayMix;
    const float fbStep = (feedbackTarget - fb) / (float) numSamples;
    const float mixStep = (delayMixTarget - m) / (float) numSamples;

    float* const left = channels[0];
    float* const right = numChannels > 1 ? channels[1] : nullptr;
    auto& line0 = delay[0];
    auto& line1 = delay[1];

    for (int i = 0; i < numSamples; ++i)
    {
        float t = delayTime.getNextValue();

        if constexpr (mode == delayTape)
        {
            const float w = wow.next();
            const float f = flutter.next();
            // The modulation is proportional to the delay: at 24000 samples, one unit of wow moves
            // the read point by 60 samples and one of flutter by 14.4. Both oscillators advance
            // once per sample and serve both lines.
            t = (w * 0.0025f + 1.0f + f * 0.0006f) * t;
        }
        else if constexpr (mode == delayLoFi)
        {
            t = (flutter.next() * 0.0012f + 1.0f) * t;
        }

        // The comparison is written so that a time that is not a number ends up as 1.
        const float d = t >= 1.0f ? std::min (t, maxRead) : 1.0f;

        const float inL = finiteOrZero (left[i]);
        // A mono input feeds both lines, so the second one is kept up to date as well.
        const float inR = right != nullptr ? finiteOrZero (right[i]) : inL;

        if (duck > 0.0f)
        {
            const float peak = std::max (std::abs (inL), std::abs (inR));
            duckEnv += (peak - duckEnv) * (peak > duckEnv ? duckAttack : duckRelease);
        }

        // An envelope of 0.125 already gives the full effect. With duck at 0.5 and an envelope of
        // 0.1, the echoes are scaled by 1 - 0.5 * 0.8 = 0.6.
        const float duckGain = 1.0f - duck * clampTo (8.0f * duckEnv, 0.0f, 1.0f);

        const float mm = clampTo (m, 0.0f, 1.0f);
        // Both parts are at full level at a mix of 0.5, and only one is reduced on either side:
        // 0.25 gives wet 0.5 and dry 1, 0.75 gives wet 1 and dry 0.5.
        const float wet = std::min (2.0f * mm, 1.0f);
        const float dryGain = std::min (2.0f * (1.0f - mm), 1.0f);

        // Both lines are read before either is written.
        float y0, y1;
        // The modulated modes sweep the read point all the time, so they use cubic reads; the
        // others use the cheaper linear ones.
        if constexpr (saturating)
        {
            y0 = RingBufferRead::cubic (lineReader<whole> (line0), (float) line0.writeIndex - d);
            y1 = RingBufferRead::cubic (lineReader<whole> (line1), (float) line1.writeIndex - d);
        }
        else
        {
            y0 = RingBufferRead::linear (lineReader<whole> (line0), (float) line0.writeIndex - d);
            y1 = RingBufferRead::linear (lineReader<whole> (line1), (float) line1.writeIndex - d);
        }
        y0 = finiteOrZero (y0);
        y1 = finiteOrZero (y1);

        const float f0 = feedbackSignal<saturating> (y0, delayTone[0], delayHighPass[0], fb);
        const float f1 = feedbackSignal<saturating> (y1, delayTone[1], delayHighPass[1], fb);

        if constexpr (pingPong)
        {
            // The input enters line 0 only and each line feeds the other.
            writeRingBuffer (line0, clampTo ((inL + inR) * 0.5f + f1, -2.0f, 2.0f));
            writeRingBuffer (line1, clampTo (f0, -2.0f, 2.0f));
        }
        else
        {
            // The limit of 2 bounds what can circulate in the loop, whatever the input level.
            writeRingBuffer (line0, clampTo (inL + f0, -2.0f, 2.0f));
            writeRingBuffer (line1, clampTo (inR + f1, -2.0f, 2.0f));
        }

        left[i] = wet * duckGain * y0 + dryGain * inL;
        if (right != nullptr)
            right[i] = wet * duckGain * y1 + dryGain * inR;

        fb += fbStep;
        m += mixStep;
    }
}

//==============================================================================
// Reverb

void FxChain::prepareReverb()
{
    reverb.prepare (sampleRate);
}

void FxChain::updateReverb() noexcept
{
    // The mix is left out because processReverb does the blending; the reverb itself only delivers
    // wet signal.
    const ReverbSettings wanted { settings.reverbType, settings.reverbSize, settings.reverbDecay,
                                  settings.reverbPreDelayMs, settings.reverbTone, settings.reverbWidth };
    reverb.setSettings (wanted);
    reverbMixTarget = clampOrLow (settings.reverbMix, 0.0f, 1.0f);
}

void FxChain::snapReverb() noexcept
{
    reverbMix = reverbMixTarget;

    // Settings changed while the stage was off take effect at once when it comes back,
    // instead of gliding the line lengths from their old values.
    reverb.snapLengths();
}

void FxChain::resetReverb() noexcept
{
    reverb.reset();
}

void FxChain::processReverb (float* const* channels, int numChannels, int numSamples) noexcept
{
    // The wet signal goes to its own buffers because the untouched input is still needed for the
    // dry part. Both outputs are filled even for a mono input, where right is null.
    float* const outL = reverbOut.getWritePointer (0);
    float* const outR = reverbOut.getWritePointer (1);
    float* const left = channels[0];
    float* const right = numChannels > 1 ? channels[1] : nullptr;

    reverb.process (left, right, outL, outR, numSamples);

    const float step = (reverbMixTarget - reverbMix) / (float) numSamples;
    float m = reverbMix;

    for (int i = 0; i < numSamples; ++i)
    {
        const float mm = clampTo (m, 0.0f, 1.0f);
        m += step;
        // The same mix law as in delayLoop, with both parts at full level in the middle.
        const float wet = std::min (2.0f * mm, 1.0f);
        const float dryGain = std::min (2.0f * (1.0f - mm), 1.0f);

        if (right != nullptr)
        {
            left[i] = wet * outL[i] + dryGain * left[i];
            right[i] = wet * outR[i] + dryGain * right[i];
        }
        else
        {
            // A mono buffer hears the average of both reverb outputs.
            left[i] = (outL[i] + outR[i]) * 0.5f * wet + dryGain * left[i];
        }
    }

    reverbMix = reverbMixTarget;
}
