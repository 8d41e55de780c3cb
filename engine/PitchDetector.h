#pragma once

#include "engine/BiquadStage.h"
#include "engine/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <memory>
#include <vector>

// Tracks the fundamental of one monophonic voice. The input is band-limited, kept in a ring,
// and every hop a YIN analysis (difference function from an FFT cross-correlation) runs on the
// newest window. The raw estimate passes an octave guard and a five-entry median in the note
// domain before it is returned in Hz.
//
// The owner writes gateLevel before each process call and reads lastNote and confidence after
// it. prepare allocates everything; process and reset never allocate. Audio thread only.
//
// An analysis costs little more than its three transforms: the frame is written newest first
// straight into the zero-padded input of the whole-frame transform, the transforms run on the
// detector's aligned buffers without copies, only the non-negative bins are multiplied (the
// inverse reads no others), the transform's scaling is left in, since the lag-0
// normalisation removes it exactly (it is a power of two), and the CMNDF is made only up to
// where the lag choice stops reading it.
class PitchDetector
{
public:
    PitchDetector();
    ~PitchDetector();

    // Sizes every buffer and the transform for the rate, then resets. A rate of 1000 Hz or
    // less, or one that is not finite, is taken as 44100 Hz. The block size is not needed.
    void prepare (double newSampleRate, int maximumBlockSize);

    // Feeds one block; returns the current frequency in Hz, 0 when unvoiced. Runs at most one
    // analysis per call, and only once a hop of new samples has arrived.
    float process (const float* samples, int numSamples) noexcept;

    // One analysis of frame: the frequency in Hz or 0. Sets confidence. energyPrefix must
    // already hold the running energy of frame (process makes it before the gate).
    float runYin() noexcept;

    // The energy of frame[0 … k − 1] (k from 0 to N), from the running sums in energyPrefix.
    double newestEnergy (int k) const noexcept;

    // The CMNDF of the last analysis at a lag (1 … min(W − 1, maxLag + 1)), made first if the
    // lag choice has not needed it yet; 1 everywhere after an analysis without usable energy.
    // Valid until the next process call that completes a hop, which replaces what it is made
    // from.
    float cmndfAt (int lag) noexcept;

    // Clears the signal history and the tracking state; gateLevel keeps its value.
    void reset() noexcept;

    // A real octave jump must win over the guard: after this many consecutive substitutions
    // the next octave estimate is taken as it is.
    static constexpr int maxOctaveSubstitutions = 3;

    double sampleRate = 44100.0;
    int windowSize = 2048;
    int integrationSize = 1024;
    int minLag = 2;
    int maxLag = 1000;
    int fftSize = 4096;
    using AlignedFloats = std::vector<float, RealFft::Allocator<float>>;

    std::unique_ptr<RealFft> fft;
    std::vector<float> ring;
    // fftSize floats: the newest N samples, newest first, then zeros; the input of the
    // whole-frame transform.
    AlignedFloats frame;
    // 2 × fftSize floats each. fftA: the spectrum of the newest W samples (bins 0 … fftSize / 2),
    // turned in place into the cross spectrum. fftB: the spectrum of the whole frame, then the
    // unscaled correlation; its upper half holds the newest W samples zero-padded, the input of
    // the first transform (the whole-frame spectrum overwrites its first two samples, which the
    // next analysis writes again).
    AlignedFloats fftA, fftB;
    std::vector<float> cmndf;
    // N + 1 running sums of squared samples, kept round a ring so that a new frame adds only its
    // new samples: slot (energyBase + k) mod (N + 1) holds the sum over frame[k] and every older
    // sample, counted from some starting point, so the energy of frame[a … b − 1] is the value
    // for a minus the value for b (newestEnergy).
    std::vector<double> energyPrefix;
    int writePos = 0;
    int sinceAnalysis = 0;
    int hopSize = 256;
    // Second-order sections with the framework's coefficients and the same arithmetic as its
    // per-sample filter, run inline over the block.
    BiquadStage highPass, lowPass;
    float noteHistory[5] = {};
    int historyCount = 0;
    int historyIndex = 0;
    float gateLevel = 0.0016f;
    float lastFrequency = 0.0f;
    float lastNote = 0.0f;
    float confidence = 0.0f;
    float previousFrequency = 0.0f;
    int octaveSubstitutions = 0;

private:
    // Samples written since energyPrefix was last made: the older part of the new frame is
    // the previous frame moved along by that many, whose sums stay where they are.
    int samplesSincePrefix = 0;
    int energyBase = 0;
    // Chosen in prepare: the analysis kernels with 256-bit vectors, where the processor has
    // them. Both kernels do the same operations on every value and give the same results.
    bool wideVectors = false;

    // The CMNDF of the last analysis is made only as far as the lag choice reads it. The first
    // pass normalises (one division per lag) until the first dip below dipThreshold; after that,
    // the differences and running sums (double) of later lags are made in stretches when a lag
    // past them is asked for, into lagDifferences and runningSums, and normalised from there.
    // cmndf holds lags 1 … cmndfReady; the sums are known through differencesReady (at most
    // lastCmndfLag()). A voiced analysis stops a few lags past its dip, so the work beyond it is
    // never paid for; every value read is the one a complete pass would have stored.
    std::vector<double> lagDifferences, runningSums;
    int cmndfReady = 0;
    int differencesReady = 0;
    // The running sum through differencesReady, and the analysis' energy and twice its
    // correlation scale, which the later stretches need.
    double runningCarry = 0.0;
    double analysisEnergy = 0.0;
    double twiceScale = 0.0;
    // Lags made at a time while the lag choice scans upwards.
    static constexpr int normaliseStretch = 64;
    // The lag choice takes the first dip below this.
    static constexpr float dipThreshold = 0.15f;

    void updateEnergyPrefix() noexcept;
    // The last lag an analysis computes: the lag choice reads up to maxLag + 1.
    int lastCmndfLag() const noexcept { return std::min (integrationSize - 1, maxLag + 1); }
    // Makes the differences and running sums through lag (and a stretch beyond it).
    void extendDifferences (int lag) noexcept;
    // Sums the last analysis' CMNDF over groups of four lags from first, carrying runningCarry
    // on. Normalising, the values go to cmndf and it stops after the first group holding a
    // searched value below dipThreshold; otherwise the differences and running sums are kept,
    // and once the last whole group is done the lags after it follow one by one. Returns the
    // last lag made.
    int sumCmndf (bool normalising, int first, int groups) noexcept;
    void normaliseThrough (int lag) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchDetector)
};
