#pragma once

#include "engine/BlockDecoderFormat.h"

// Reads Ogg Vorbis files with vorbisfile, a packet at a time as they are read, from the start
// of the stream. The reader declares no length: the stream ends where its audio does, whatever
// its last page claims, and never padded with silence (see BlockDecoderReader). Damage does
// not end it: a lost page (one that fails its checksum, or is missing) is passed over and the
// frames it held are lost, and a packet the decoder rejects is dropped. It ends at a link whose
// headers the decoder cannot set up, and at the 64th gap in its page numbers in a row with
// nothing decoded between them; nothing is tried again.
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
