#pragma once

#include "engine/BlockDecoderFormat.h"

// Reads FLAC files with libFLAC, frame by frame as they are read, never ahead. A stream whose
// header gives no length (one written to a pipe) is not decoded in advance to count it: it
// reads until it ends, and so does a file cut short (see BlockDecoderReader). Reading only:
// files are written with the framework's own FLAC format.
class LibFlacAudioFormat : public BlockDecoderFormat
{
public:
    LibFlacAudioFormat();
    ~LibFlacAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
};
