#pragma once

#include "engine/BlockDecoderFormat.h"

// Reads Ogg Vorbis files with vorbisfile, a packet at a time as they are read. A stream ends
// at the first error the decoder reports: nothing is retried past a damaged header or packet,
// and a stream whose last page claims more than it holds ends where its audio does, never
// padded with silence (see BlockDecoderReader). The links of a chained file must share the
// first link's rate and channel count; the stream ends where one does not. Reading only:
// files are written with the framework's own Ogg Vorbis format.
class VorbisAudioFormat : public BlockDecoderFormat
{
public:
    VorbisAudioFormat();
    ~VorbisAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
};
