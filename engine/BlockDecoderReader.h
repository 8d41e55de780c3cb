#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// The common part of the readers for codecs that decode a stream block by block (MP3 frames,
// FLAC frames, Vorbis packets). It keeps the last decoded block, serves reads from it in any
// order, decodes on for the next block and asks the codec to seek for anything else. Samples
// are floats, and only the channels that reads ask for are converted.
//
// lengthInSamples starts as the length the stream declares, or undeclaredLength. When decoding
// reaches the end of the stream before that, lengthInSamples becomes the number of frames the
// stream really held, and what lies beyond reads as silence: a caller that reads in steps and
// looks at lengthInSamples after each step loads a stream cut short, or one that declares no
// length, exactly as far as it goes.
class BlockDecoderReader : public juce::AudioFormatReader
{
public:
    BlockDecoderReader (juce::InputStream* source, const juce::String& name);

    // What a reader declares, until it reaches the end, for a stream whose header gives no
    // length: more than any stream holds (the most a FLAC header can declare).
    static constexpr juce::int64 undeclaredLength = ((juce::int64) 1 << 36) - 1;

    // Reads the stream's header: rate, channels and declared length. False when the stream is
    // not one this codec decodes.
    virtual bool open() = 0;

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

protected:
    // Decodes the next block of the stream through startBlock: true with at least one frame,
    // false at the end of the stream or where it cannot go on.
    virtual bool decodeNextBlock() = 0;

    // Makes the next decoded block start exactly at the given frame; false where it cannot. It
    // may deliver that block itself, through startBlock.
    virtual bool seekToFrame (juce::int64 frame) = 0;

    // A seekToFrame for a codec that can only decode forward: decodes its way on to the piece
    // that holds the frame, from the first frame again to go back, and hands that piece over
    // from the frame on. position is the frame the next piece starts at; restart() goes back to
    // the first frame; decode() decodes the next piece, moves position past it and returns its
    // frames, 0 where the stream ends; deliver (first, frames) hands the piece over from its
    // frame first on, through startBlock.
    template <typename Restart, typename Decode, typename Deliver>
    static bool seekByDecoding (juce::int64 frame, const juce::int64& position, Restart&& restart, Decode&& decode,
                                Deliver&& deliver)
    {
        if (frame < position && ! restart())
            return false;

        for (;;)
        {
            const auto before = position;
            const auto frames = decode();
            if (frames <= 0)
                return false;

            if (position > frame)
            {
                deliver ((int) (frame - before), frames);
                return true;
            }
        }
    }

    // Called by decodeNextBlock once the block's length is known (numChannels must be set):
    // numFrames frames of the first keptChannels() channels, written through the returned
    // per-channel pointers.
    float* const* startBlock (int numFrames);

    // How many of the stream's first channels a block holds: as many as any read has asked
    // for, at least one.
    int keptChannels() const noexcept { return kept; }

private:
    std::vector<std::vector<float>> block;
    std::vector<float*> channelPointers;
    juce::int64 blockStart = 0;
    int blockLength = 0;
    int kept = 1;
    bool ended = false;

    JUCE_DECLARE_NON_COPYABLE (BlockDecoderReader)
};
