/*
 * Checks that the latency reported to the host is decided by the mode and engine parameters as
 * they stand when prepareToPlay runs. Both parameters are set through the normal host-notifying
 * path, then the processor is prepared, then the value is read. That order matters, because the
 * tests read latency after a prepare, not straight after a parameter change.
 */
#include "processor/CorvaneAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
void setChoice (CorvaneAudioProcessor& processor, const char* id, int index)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
}
} // namespace

// Only Vocal Tune through the Natural engine delays the signal, so only it reports latency.
TEST (CorvaneAudioProcessorLatency, FollowsModeAndEngineAtPrepare)
{
    struct Case { int mode; int engine; int latency; };
    // The last row repeats the first, so the one shared processor must return to 1372 after
    // reporting 0.
    const Case cases[] = {
        { vocalTune, natural, 1372 },
        { vocalTune, classic, 0 },
        { sampleTrigger, natural, 0 },
        { sampleTrigger, classic, 0 },
        { vocalTune, natural, 1372 },
    };

    CorvaneAudioProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " engine " << c.engine);
        setChoice (processor, "processingMode", c.mode);
        setChoice (processor, "tuneEngine", c.engine);
        processor.prepareToPlay (48000.0, 256);
        EXPECT_EQ (processor.getLatencySamples(), c.latency);
        EXPECT_EQ (processor.reportedLatency, c.latency);
    }
}

TEST (CorvaneAudioProcessorLatency, TuneEnginesArePreparedAtTheHostRate)
{
    CorvaneAudioProcessor processor;
    setChoice (processor, "processingMode", vocalTune);
    setChoice (processor, "tuneEngine", natural);
    processor.prepareToPlay (96000.0, 512);

    EXPECT_EQ (processor.naturalEngine.sampleRate, 96000.0);
    // Twice the 1372 expected at 48 kHz, because the rate has doubled.
    EXPECT_EQ (processor.getLatencySamples(), 2744);
    EXPECT_EQ (processor.classicEngine.sampleRate, 96000.0);
    EXPECT_EQ (processor.classicEngine.lines.size(), 2u);
}
