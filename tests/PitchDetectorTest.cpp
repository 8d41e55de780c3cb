#include "engine/PitchDetector.h"
#include "processor/CorvaneAudioProcessor.h"

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace testsignals;

namespace
{
double noteOf (double frequency)
{
    return 69.0 + 12.0 * std::log2 (frequency / 440.0);
}

// Feeds the signal in blocks and returns what each call returned.
std::vector<float> feed (PitchDetector& detector, const std::vector<float>& signal, int blockSize)
{
    std::vector<float> results;
    for (size_t start = 0; start < signal.size(); start += (size_t) blockSize)
    {
        const auto count = std::min ((size_t) blockSize, signal.size() - start);
        results.push_back (detector.process (signal.data() + start, (int) count));
    }
    return results;
}

// Runs one analysis on a window holding only the given signal: the block is longer than the
// window, so the filters have settled and one call analyses once.
float analyseWhole (PitchDetector& detector, const std::vector<float>& signal)
{
    return detector.process (signal.data(), (int) signal.size());
}

enum class Wave { sine, saw };

std::vector<float> makeTone (Wave wave, double frequency, double sampleRate, int numSamples)
{
    return wave == Wave::sine ? sine (frequency, sampleRate, numSamples)
                              : sawtooth (frequency, sampleRate, numSamples);
}
} // namespace

TEST (PitchDetector, PrepareSizesEverythingForTheRate)
{
    struct Case
    {
        double rate;
        double expectedRate;
        int window, minLag, maxLag, fftSize;
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    const Case cases[] = {
        { 44100.0, 44100.0, 2048, 36, 882, 4096 },
        { 48000.0, 48000.0, 2048, 40, 960, 4096 },
        { 96000.0, 96000.0, 4096, 80, 1920, 8192 },
        { 192000.0, 192000.0, 8192, 160, 3840, 16384 },
        { 1001.0, 1001.0, 2048, 2, 20, 4096 },
        // Rates that cannot be right fall back to 44.1 kHz.
        { 1000.0, 44100.0, 2048, 36, 882, 4096 },
        { 0.0, 44100.0, 2048, 36, 882, 4096 },
        { -48000.0, 44100.0, 2048, 36, 882, 4096 },
        { nan, 44100.0, 2048, 36, 882, 4096 },
        { inf, 44100.0, 2048, 36, 882, 4096 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        PitchDetector detector;
        detector.prepare (c.rate, 512);

        EXPECT_EQ (detector.sampleRate, c.expectedRate);
        EXPECT_EQ (detector.windowSize, c.window);
        EXPECT_EQ (detector.integrationSize, c.window / 2);
        EXPECT_EQ (detector.hopSize, c.window / 8);
        EXPECT_EQ (detector.minLag, c.minLag);
        EXPECT_EQ (detector.maxLag, c.maxLag);
        EXPECT_EQ (detector.fftSize, c.fftSize);
        ASSERT_NE (detector.fft, nullptr);
        EXPECT_EQ (detector.fft->getSize(), c.fftSize);
        EXPECT_EQ (detector.ring.size(), (size_t) c.window);
        EXPECT_EQ (detector.fftA.size(), (size_t) (2 * c.fftSize));
        EXPECT_EQ (detector.cmndf.size(), (size_t) (c.window / 2));
        EXPECT_EQ (detector.energyPrefix.size(), (size_t) c.window + 1);
    }
}

TEST (PitchDetector, FallbackRateStillTracksPitch)
{
    // With the rate taken as 44.1 kHz, a 44.1 kHz tone is measured right and nothing is NaN.
    for (double badRate : { 0.0, 500.0, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (badRate);
        PitchDetector detector;
        detector.prepare (badRate, 256);
        const auto results = feed (detector, sawtooth (220.0, 44100.0, 8192), 256);
        ASSERT_TRUE (std::isfinite (results.back()));
        EXPECT_NEAR (cents (results.back(), 220.0), 0.0, 3.0);
    }
}

// Sine and band-limited sawtooth at three rates, fed in 256-sample blocks: once the window has
// filled, every analysis is within 1 cent (sine) or 3 cents (sawtooth), confident and on the
// right note.
TEST (PitchDetector, AccuracyTable)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const double frequencies[] = { 55.0, 110.0, 220.0, 440.0, 880.0, 1150.0 };
    const int blockSize = 256;

    for (auto rate : rates)
    {
        for (auto wave : { Wave::sine, Wave::saw })
        {
            for (auto frequency : frequencies)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << (wave == Wave::sine ? "sine " : "sawtooth ")
                                                 << frequency << " Hz");
                PitchDetector detector;
                detector.prepare (rate, blockSize);

                // The window, then the filters' settling, then twelve checked blocks.
                const int settleBlocks = (detector.windowSize + 4096) / blockSize;
                const int checkedBlocks = 12;
                const auto signal = makeTone (wave, frequency, rate, (settleBlocks + checkedBlocks) * blockSize);
                const auto tolerance = wave == Wave::sine ? 1.0 : 3.0;

                double worst = 0.0;
                float lowestConfidence = 1.0f;
                for (int b = 0; b < settleBlocks + checkedBlocks; ++b)
                {
                    const auto f = detector.process (signal.data() + b * blockSize, blockSize);
                    if (b < settleBlocks)
                        continue;

                    ASSERT_GT (f, 0.0f);
                    worst = std::max (worst, std::abs (cents (f, frequency)));
                    lowestConfidence = std::min (lowestConfidence, detector.confidence);
                    EXPECT_NEAR (detector.lastNote, noteOf (frequency), tolerance / 100.0);
                }
                EXPECT_LE (worst, tolerance);
                EXPECT_GT (lowestConfidence, 0.99f);
            }
        }
    }
}

TEST (PitchDetector, OneAnalysisPerCompletedHop)
{
    struct Case
    {
        double rate;
        std::vector<int> blocks;
        int expectedAnalyses;
    };

    const Case cases[] = {
        { 44100.0, { 255 }, 0 },
        { 44100.0, { 256 }, 1 },
        { 44100.0, { 255, 1 }, 1 },
        { 44100.0, { 100, 100, 100 }, 1 },
        // The hop is not carried over: the 44 samples past it start nothing.
        { 44100.0, { 100, 100, 100, 100, 100 }, 1 },
        { 44100.0, { 100, 100, 100, 100, 100, 100 }, 2 },
        { 44100.0, { 1024 }, 1 },
        { 44100.0, { 1024, 255 }, 1 },
        { 44100.0, { 4096, 4096 }, 2 },
        { 96000.0, { 256 }, 0 },
        { 96000.0, { 256, 256 }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.blocks.size() << " blocks, first " << c.blocks[0]);
        PitchDetector detector;
        detector.prepare (c.rate, 4096);

        // Every analysis of silence is gated and multiplies the confidence by 0.8.
        detector.gateLevel = 0.01f;
        detector.confidence = 1.0f;
        std::vector<float> silence (4096, 0.0f);
        for (auto n : c.blocks)
            EXPECT_EQ (detector.process (silence.data(), n), 0.0f);

        EXPECT_FLOAT_EQ (detector.confidence, std::pow (0.8f, (float) c.expectedAnalyses));
    }
}

TEST (PitchDetector, AnalysisInputsHoldTheNewestSamplesForAnyBlockPattern)
{
    // Whatever the block sizes, each analysis sees the newest N filtered samples newest first
    // in frame, the newest W of them zero-padded in its first transform's input, and the
    // running energy of frame, however many times its sums have gone round their ring.
    const std::vector<std::vector<int>> patterns {
        { 256 }, { 1 }, { 7 }, { 100 }, { 255 }, { 257 }, { 1000 }, { 2047 }, { 2048 }, { 5000 },
        { 3, 500, 1, 2100, 64, 4096, 129, 17 },
    };

    for (double rate : { 48000.0, 96000.0 })
    {
        for (const auto& pattern : patterns)
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, first block " << pattern.front() << " of " << pattern.size());
            PitchDetector detector;
            detector.prepare (rate, 512);
            const int n = detector.windowSize;
            const int w = detector.integrationSize;
            const auto signal = whiteNoise (6 * n + 333, 0.5f, 7);

            int analyses = 0;
            size_t start = 0;
            for (size_t b = 0; start < signal.size(); ++b)
            {
                const auto count = std::min ((size_t) pattern[b % pattern.size()], signal.size() - start);
                detector.process (signal.data() + start, (int) count);
                start += count;
                if (detector.sinceAnalysis != 0)
                    continue;
                ++analyses;

                const auto* const newest = detector.fftB.data() + detector.fftSize;
                std::vector<double> prefix ((size_t) n + 1, 0.0);
                for (int j = 0; j < n; ++j)
                {
                    const auto expected = detector.ring[(size_t) ((detector.writePos - 1 - j + 2 * n) % n)];
                    ASSERT_EQ (detector.frame[(size_t) j], expected) << "frame " << j << " after " << start;
                    // The whole-frame spectrum overwrites the first two once they are used.
                    if (j >= 2)
                    {
                        ASSERT_EQ (newest[j], j < w ? expected : 0.0f) << "transform input " << j << " after " << start;
                    }
                    prefix[(size_t) j + 1] = prefix[(size_t) j] + (double) expected * (double) expected;
                }

                // Every window energy the analysis reads is a difference of two of these, so
                // they are held to the precision of the whole frame's energy.
                const auto tolerance = 1e-12 * prefix[(size_t) n];
                for (int k = 0; k <= n; ++k)
                    ASSERT_NEAR (detector.newestEnergy (k), prefix[(size_t) k], tolerance) << "energy of " << k << " after " << start;
            }
            EXPECT_GT (analyses, 0);
        }
    }
}

TEST (PitchDetector, IncompleteHopKeepsPreviousResult)
{
    PitchDetector detector;
    detector.prepare (44100.0, 256);
    const auto tone = sawtooth (220.0, 44100.0, 8192);
    const auto results = feed (detector, tone, 256);
    const auto confidence = detector.confidence;

    // 100 samples of silence complete no hop: the voiced result and confidence stand.
    std::vector<float> silence (100, 0.0f);
    EXPECT_EQ (detector.process (silence.data(), 100), results.back());
    EXPECT_EQ (detector.confidence, confidence);
    EXPECT_GT (detector.lastNote, 56.9f);
}

TEST (PitchDetector, GatedWindowClearsTrackingAndDecaysConfidence)
{
    PitchDetector detector;
    detector.prepare (44100.0, 256);
    feed (detector, sawtooth (220.0, 44100.0, 8192), 256);
    ASSERT_GT (detector.previousFrequency, 0.0f);
    ASSERT_EQ (detector.historyCount, 5);

    const auto before = detector.confidence;
    detector.gateLevel = 1.0f; // far above the tone's level
    const auto tone = sawtooth (220.0, 44100.0, 256);
    EXPECT_EQ (detector.process (tone.data(), 256), 0.0f);

    EXPECT_FLOAT_EQ (detector.confidence, before * 0.8f);
    EXPECT_EQ (detector.lastFrequency, 0.0f);
    EXPECT_EQ (detector.lastNote, 0.0f);
    EXPECT_EQ (detector.previousFrequency, 0.0f);
    EXPECT_EQ (detector.historyCount, 0);
    EXPECT_EQ (detector.historyIndex, 0);

    // The next voiced analysis starts afresh: no octave guard, a median of one.
    detector.gateLevel = 0.0016f;
    const auto f = analyseWhole (detector, sawtooth (440.0, 44100.0, 4096));
    EXPECT_NEAR (cents (f, 440.0), 0.0, 3.0);
    EXPECT_EQ (detector.historyCount, 1);
}

TEST (PitchDetector, SilenceWithoutGateFailsTheEnergyTest)
{
    PitchDetector detector;
    detector.prepare (44100.0, 256);
    detector.gateLevel = 0.0f;
    detector.confidence = 0.5f;

    std::vector<float> silence (256, 0.0f);
    EXPECT_EQ (detector.process (silence.data(), 256), 0.0f);
    EXPECT_FLOAT_EQ (detector.confidence, 0.5f * 0.85f);
    EXPECT_FLOAT_EQ (detector.process (silence.data(), 256), 0.0f);
    EXPECT_FLOAT_EQ (detector.confidence, 0.5f * 0.85f * 0.85f);
}

TEST (PitchDetector, CmndfAfterAnAnalysisWithoutEnergyIsOneEverywhere)
{
    // A voiced analysis leaves most of its CMNDF to be made on demand; once the input has died
    // away completely, the next analysis must not leave those values to be made from the new,
    // empty correlation with the old energy.
    PitchDetector detector;
    detector.prepare (48000.0, 256);
    detector.gateLevel = 0.0f;
    ASSERT_GT (analyseWhole (detector, sine (220.0, 48000.0, 8192)), 0.0f);

    const std::vector<float> silence (65536, 0.0f);
    detector.confidence = 0.5f;
    EXPECT_EQ (analyseWhole (detector, silence), 0.0f);
    ASSERT_FLOAT_EQ (detector.confidence, 0.5f * 0.85f) << "the analysis must fail the energy test";

    for (int lag = 1; lag <= detector.maxLag + 1; ++lag)
        ASSERT_EQ (detector.cmndfAt (lag), 1.0f) << "lag " << lag;
}

TEST (PitchDetector, NoiseHasNoPitchAndNoConfidence)
{
    PitchDetector detector;
    detector.prepare (44100.0, 256);
    const auto results = feed (detector, whiteNoise (44100, 0.5f, 7), 256);

    int voiced = 0;
    for (size_t i = 8; i < results.size(); ++i)
        voiced += results[i] > 0.0f ? 1 : 0;

    EXPECT_LE (voiced, (int) results.size() / 20);
    EXPECT_LT (detector.confidence, 0.5f);
}

// After a failed analysis the history restarts at its first entry, so the next note is
// not averaged with a stale one.
TEST (PitchDetector, FailedAnalysisRestartsTheHistory)
{
    PitchDetector detector;
    detector.prepare (44100.0, 256);
    detector.gateLevel = 0.0f;

    // 37 analyses: the history's write position ends away from its start.
    feed (detector, sawtooth (220.0, 44100.0, 37 * 256), 256);
    ASSERT_EQ (detector.historyCount, 5);
    ASSERT_NE (detector.historyIndex, 0);
    const auto reference = detector.previousFrequency;

    // A long silence lets the filters die out: the one analysis finds no energy.
    const auto confidence = detector.confidence;
    std::vector<float> silence (32768, 0.0f);
    ASSERT_EQ (analyseWhole (detector, silence), 0.0f);
    EXPECT_FLOAT_EQ (detector.confidence, confidence * 0.85f);
    EXPECT_EQ (detector.lastNote, 0.0f);
    EXPECT_EQ (detector.historyCount, 0);
    EXPECT_EQ (detector.historyIndex, 0);
    EXPECT_EQ (detector.previousFrequency, reference);

    // A tone 30 cents higher comes straight through, for every analysis.
    const auto target = 220.0 * std::pow (2.0, 0.3 / 12.0);
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        const auto f = analyseWhole (detector, sawtooth (target, 44100.0, 4096));
        EXPECT_NEAR (cents (f, target), 0.0, 1.0);
    }
}

TEST (PitchDetector, OctaveGuardTable)
{
    struct Case
    {
        double tone;
        double previous;
        double expected;
    };

    const Case cases[] = {
        { 440.0, 220.0, 220.0 },                               // one octave up: the lower octave's dip is clear
        { 440.0, 440.0 / std::pow (2.0, 1.14), 220.0 },        // inside the ±0.15 octave band
        { 440.0, 440.0 / std::pow (2.0, 1.2), 440.0 },         // 1.2 octaves: untouched
        { 220.0, 440.0, 220.0 },                               // one octave down, no dip at half the period
        { 90.0, 45.0, 90.0 },                                  // the candidate's lag lies beyond the search
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.tone << " Hz after " << c.previous << " Hz");
        PitchDetector detector;
        detector.prepare (44100.0, 4096);
        detector.previousFrequency = (float) c.previous;
        const auto f = analyseWhole (detector, sawtooth (c.tone, 44100.0, 4096));
        EXPECT_NEAR (cents (f, c.expected), 0.0, 3.0);
    }
}

TEST (PitchDetector, IsolatedOctaveGlitchIsSuppressed)
{
    PitchDetector detector;
    detector.prepare (44100.0, 4096);

    const auto low = sawtooth (220.0, 44100.0, 4096);
    const auto high = sawtooth (440.0, 44100.0, 4096);

    ASSERT_NEAR (cents (analyseWhole (detector, low), 220.0), 0.0, 3.0);

    // Every other analysis reads the upper octave; each is a lone glitch.
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR (cents (analyseWhole (detector, high), 220.0), 0.0, 3.0);
        EXPECT_NEAR (cents (analyseWhole (detector, low), 220.0), 0.0, 3.0);
    }
}

TEST (PitchDetector, SustainedOctaveJumpIsFollowed)
{
    PitchDetector detector;
    detector.prepare (44100.0, 4096);

    const auto low = sawtooth (220.0, 44100.0, 4096);
    const auto high = sawtooth (440.0, 44100.0, 4096);
    for (int i = 0; i < 6; ++i)
        analyseWhole (detector, low);

    // Held for up to three analyses, then taken: the fourth analysis reports 440 Hz.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR (cents (analyseWhole (detector, high), 220.0), 0.0, 3.0) << i;

    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR (cents (analyseWhole (detector, high), 440.0), 0.0, 3.0) << i;
}

// The same jump in 256-sample blocks, against the raw estimate: once a detector without history
// or octave reference reads 440 Hz, the tracking one follows within four analyses.
TEST (PitchDetector, SustainedOctaveJumpIsFollowedInSmallBlocks)
{
    const double rate = 44100.0;
    const int blockSize = 256;
    const auto signal = concat (sawtooth (220.0, rate, 40 * blockSize), sawtooth (440.0, rate, 40 * blockSize));

    PitchDetector tracking, raw;
    tracking.prepare (rate, blockSize);
    raw.prepare (rate, blockSize);

    int firstRawHigh = -1;
    int firstTrackedHigh = -1;
    for (int b = 0; b < 80; ++b)
    {
        raw.previousFrequency = 0.0f;
        raw.historyCount = raw.historyIndex = 0;

        const auto* block = signal.data() + b * blockSize;
        const auto rawF = raw.process (block, blockSize);
        const auto trackedF = tracking.process (block, blockSize);

        if (b < 40)
        {
            if (b >= 20)
            {
                EXPECT_NEAR (cents (trackedF, 220.0), 0.0, 3.0) << b;
            }
            continue;
        }

        if (firstRawHigh < 0 && std::abs (cents (rawF, 440.0)) < 50.0)
            firstRawHigh = b;
        if (firstTrackedHigh < 0 && std::abs (cents (trackedF, 440.0)) < 50.0)
            firstTrackedHigh = b;
        if (firstTrackedHigh >= 0 && b >= firstTrackedHigh + 6)
        {
            EXPECT_NEAR (cents (trackedF, 440.0), 0.0, 3.0) << b;
        }
    }

    ASSERT_GE (firstRawHigh, 40);
    ASSERT_GE (firstTrackedHigh, 0);
    EXPECT_LE (firstTrackedHigh - firstRawHigh, 3);
}

TEST (PitchDetector, MedianTable)
{
    struct Case
    {
        std::vector<float> history; // entries already stored, from the array's start
        double expectedNote;        // the new note is 57 (220 Hz)
    };

    const Case cases[] = {
        { {}, 57.0 },                                         // first note goes straight through
        { { 57.5f }, 57.25 },                                 // two notes: the larger is the median
        { { 56.6f, 57.8f, 58.0f }, 57.4 },                    // four notes: the third smallest
        { { 58.2f, 58.2f, 58.2f, 58.2f }, 57.0 },             // a semitone or more away: unchanged
        { { 56.0f, 56.5f, 57.4f, 57.6f, 57.8f }, 57.2 },      // five: the new note replaces the first
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.history.size());
        PitchDetector detector;
        detector.prepare (44100.0, 4096);

        for (size_t i = 0; i < c.history.size(); ++i)
            detector.noteHistory[i] = c.history[i];
        detector.historyCount = (int) c.history.size();
        detector.historyIndex = (int) c.history.size() % 5;

        analyseWhole (detector, sine (220.0, 44100.0, 4096));
        EXPECT_NEAR (detector.lastNote, c.expectedNote, 0.01);
        EXPECT_NEAR (cents (detector.lastFrequency, 440.0 * std::pow (2.0, (c.expectedNote - 69.0) / 12.0)), 0.0, 1.0);
        EXPECT_EQ (detector.historyCount, std::min ((int) c.history.size() + 1, 5));
    }
}

TEST (PitchDetector, NonFiniteInputDoesNotPoisonTheFilters)
{
    PitchDetector detector;
    detector.prepare (44100.0, 256);
    feed (detector, sawtooth (220.0, 44100.0, 8192), 256);

    std::vector<float> bad (256, std::numeric_limits<float>::quiet_NaN());
    bad[10] = std::numeric_limits<float>::infinity();
    const auto f = detector.process (bad.data(), 256);
    EXPECT_TRUE (std::isfinite (f));
    EXPECT_TRUE (std::isfinite (detector.confidence));

    const auto results = feed (detector, sawtooth (220.0, 44100.0, 8192), 256);
    for (auto r : results)
        ASSERT_TRUE (std::isfinite (r));
    EXPECT_NEAR (cents (results.back(), 220.0), 0.0, 3.0);
}

TEST (PitchDetector, ProcessAndResetDoNotAllocate)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        PitchDetector detector;
        detector.prepare (rate, 4096);

        const auto tone = sawtooth (220.0, rate, 16384);
        const auto noise = whiteNoise (4096, 0.5f, 3);
        const std::vector<float> silence (32768, 0.0f);

        ScopedAllocationCounter counter;
        for (int b = 0; b < 64; ++b)
            detector.process (tone.data() + b * 256, 256);  // voiced, with the median
        detector.process (tone.data(), 16384);               // one long block
        detector.process (tone.data(), 17);                  // partial hop
        detector.process (noise.data(), 4096);               // failed analysis
        detector.gateLevel = 0.0f;
        detector.process (silence.data(), 32768);            // no energy
        detector.gateLevel = 1.0f;
        detector.process (tone.data(), 4096);                // gated
        detector.reset();
        detector.process (tone.data(), 4096);
        EXPECT_EQ (counter.allocations(), 0u);
    }
}

TEST (PitchDetector, ProcessorPreparesItsDetector)
{
    CorvaneAudioProcessor processor;
    processor.prepareToPlay (96000.0, 512);
    EXPECT_EQ (processor.pitchDetector.sampleRate, 96000.0);
    EXPECT_EQ (processor.pitchDetector.windowSize, 4096);
    ASSERT_NE (processor.pitchDetector.fft, nullptr);
    processor.releaseResources();
}

// The transform's plans are made again only when its size changes.
TEST (PitchDetector, PrepareKeepsTheTransformWhileItsSizeHolds)
{
    PitchDetector detector;
    detector.prepare (44100.0, 512);
    const auto* first = detector.fft.get();

    detector.prepare (48000.0, 256);
    EXPECT_EQ (detector.fft.get(), first);
    EXPECT_EQ (detector.fft->getSize(), 4096);

    detector.prepare (96000.0, 512);
    EXPECT_EQ (detector.fft->getSize(), 8192);

    // The kept transform measures as a new one would.
    detector.prepare (48000.0, 512);
    EXPECT_EQ (detector.fft->getSize(), 4096);
    const auto results = feed (detector, sawtooth (220.0, 48000.0, 16384), 256);
    EXPECT_NEAR (cents (results.back(), 220.0), 0.0, 3.0);
}

// Hosts prepare from any thread, several instances at once, while planning transforms of
// their own with the same library. Every plan made or destroyed must take its turn; afterwards
// each processor still tracks pitch. The sanitizer script runs this under AddressSanitizer.
TEST (PitchDetector, ProcessorsPreparedAtOnceOnSeveralThreads)
{
    constexpr int instances = 4;
    constexpr int preparesEach = 8;
    const double rates[] = { 44100.0, 96000.0, 192000.0, 48000.0 };

    std::vector<std::unique_ptr<CorvaneAudioProcessor>> processors;
    for (int i = 0; i < instances; ++i)
        processors.push_back (std::make_unique<CorvaneAudioProcessor>());

    std::atomic<bool> go { false }, hostDone { false };
    std::vector<std::thread> threads;

    for (int i = 0; i < instances; ++i)
        threads.emplace_back ([&, i]
        {
            while (! go.load())
                std::this_thread::yield();
            for (int n = 0; n < preparesEach; ++n)
                processors[(size_t) i]->prepareToPlay (rates[(size_t) (n + i) % 4], 256);
        });

    // The host's own planning, straight through the library, as a DAW does on its threads.
    std::thread host ([&]
    {
        std::vector<float, RealFft::Allocator<float>> reals (8192, 0.0f), bins (8194, 0.0f);
        while (! go.load())
            std::this_thread::yield();
        while (! hostDone.load())
        {
            for (int n : { 2048, 4096, 8192 })
            {
                auto plan = fftwf_plan_dft_r2c_1d (n, reals.data(), reinterpret_cast<fftwf_complex*> (bins.data()), FFTW_ESTIMATE);
                ASSERT_NE (plan, nullptr);
                fftwf_execute (plan);
                fftwf_destroy_plan (plan);
            }
        }
    });

    go = true;
    for (auto& t : threads)
        t.join();
    hostDone = true;
    host.join();

    const auto tone = sawtooth (220.0, 48000.0, 16384);
    for (auto& processor : processors)
    {
        processor->prepareToPlay (48000.0, 256);
        auto& detector = processor->pitchDetector;
        ASSERT_EQ (detector.fft->getSize(), 4096);
        const auto results = feed (detector, tone, 256);
        EXPECT_NEAR (cents (results.back(), 220.0), 0.0, 3.0);
    }
}
