#pragma once

#include "engine/BlockDecoderFormat.h"

// Reads Ogg Vorbis files with vorbisfile, a packet at a time as they are read, from the start
// of the stream. The reader declares no length: the stream ends where its audio does, whatever
// its last page claims, and never padded with silence (see BlockDecoderReader). It also ends
// at the first error the decoder reports: nothing is retried past a damaged header or packet;
// only a lost page is passed over.
// The links of a chained file must share the first link's rate and channel count; the stream
// ends where one does not. A seek reads again from the start. Reading only: files are written
// with the framework's own Ogg Vorbis format.
class VorbisAudioFormat : public BlockDecoderFormat
{
public:
    VorbisAudioFormat();
    ~VorbisAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
};
