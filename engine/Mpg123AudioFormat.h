#pragma once

#include "engine/BlockDecoderFormat.h"

// Reads MP3 files with libmpg123: MPEG-1, 2 and 2.5 at every rate from 8 to 48 kHz, constant
// or variable bit rate. The decoder is given only the frames that an Mp3FrameFilter confirms,
// so tags and the bytes between frames never reach it, and a frame that damage may have hit
// reaches it as a silent one between frames that play, and not at all at the stream's ends
// (what the filter cannot see, and what it cannot tell from padding, is said there). The
// reader declares no length: frames are decoded only as far as they are read, and the length
// is what the stream held once its end is reached, with or without a Xing/Info header. Where a
// LAME header gives the encoder's delay and padding they are removed, so the first sample read
// is the first sample that was encoded. A read anywhere gives what reading through gives.
class Mpg123AudioFormat : public BlockDecoderFormat
{
public:
    Mpg123AudioFormat();
    ~Mpg123AudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
};
