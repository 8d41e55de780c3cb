/*
 * Decodes FLAC streams into blocks of float samples through libFLAC's stream decoder. The decoder
 * pulls bytes from the input stream and hands back metadata and decoded frames through static
 * callbacks, which run inside the decoder calls made by open, decodeNextBlock and seekToFrame.
 * open has to succeed before the other two, as it creates the decoder and reads the stream
 * properties. The flags haveStreamInfo and wroteFrame carry the callbacks' results back to the
 * calls that triggered them.
 */
#include "engine/LibFlacAudioFormat.h"
#include "engine/BlockDecoderReader.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace
{
const char* const flacFormatName = "FLAC file";

class LibFlacReader final : public BlockDecoderReader
{
public:
    explicit LibFlacReader (juce::InputStream* source) : BlockDecoderReader (source, flacFormatName) {}

    ~LibFlacReader() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    bool open() override
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return false;

        // The decoder keeps this as its client pointer, so the reader must stay at the same
        // address for as long as the decoder lives.
        if (FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback,
                                              eofCallback, writeCallback, metadataCallback, errorCallback, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;

        // Reaching the end of the metadata is not enough: haveStreamInfo is set only if a block
        // with a usable rate, channel count and bit depth came by.
        return FLAC__stream_decoder_process_until_end_of_metadata (decoder) && haveStreamInfo;
    }

protected:
    bool decodeNextBlock() override
    {
        wroteFrame = false;

        // Each call decodes one frame, or passes over what cannot be decoded until it finds one
        // or the stream ends.
        while (! wroteFrame)
        {
            if (! FLAC__stream_decoder_process_single (decoder))
                return false;

            const auto state = FLAC__stream_decoder_get_state (decoder);
            // A call can succeed without delivering a frame, for example after lost sync. Only the
            // two states that can still lead to a frame keep the loop going; without this test the
            // end of the stream would spin forever. A delivered frame counts even if the decoder
            // has already moved on to another state.
            if (! wroteFrame && state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC && state != FLAC__STREAM_DECODER_READ_FRAME)
                return false;
        }

        return true;
    }

    // On success the write callback has already run within the seek, so useFrame has filled the
    // block and no decodeNextBlock call is needed for it.
    bool seekToFrame (juce::int64 frame) override
    {
        // The decoder delivers the frame it lands in, cut to start at the frame asked for.
        if (FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) frame))
            return true;

        // A failed seek leaves the decoder to be flushed before it can go on.
        FLAC__stream_decoder_flush (decoder);
        return false;
    }

private:
    FLAC__StreamDecoder* decoder = nullptr;
    bool haveStreamInfo = false;
    bool wroteFrame = false;

    void useStreamInfo (const FLAC__StreamMetadata_StreamInfo& info)
    {
        // Only the first stream information block counts; the format allows no other.
        if (haveStreamInfo)
            return;

        haveStreamInfo = info.sample_rate > 0 && info.channels > 0 && info.bits_per_sample > 0;
        sampleRate = (double) info.sample_rate;
        numChannels = info.channels;
        // A total of 0 means the length is unknown in FLAC.
        lengthInSamples = info.total_samples > 0 ? (juce::int64) info.total_samples : undeclaredLength;
    }

    void useFrame (const FLAC__Frame& frame, const FLAC__int32* const buffer[])
    {
        const auto frames = (int) frame.header.blocksize;
        // The clamp keeps the shift below within 0 to 31.
        const auto bits = (int) std::clamp (frame.header.bits_per_sample, 1u, 32u);
        const auto frameChannels = (unsigned int) std::max (1u, frame.header.channels);
        // Full scale is 2 to the power bits - 1: at 16 bits the scale is 1 / 32768, so -32768
        // becomes -1.0 and 32767 lands just below 1.0. The shift is done in 64 bits because 1 <<
        // 31 does not fit a signed 32-bit int.
        const auto scale = 1.0f / (float) ((juce::int64) 1 << (bits - 1));

        auto* const* out = startBlock (frames);

        for (int ch = 0; ch < keptChannels(); ++ch)
        {
            // A frame with fewer channels than the stream repeats its last one.
            const auto* in = buffer[std::min ((unsigned int) ch, frameChannels - 1)];
            for (int i = 0; i < frames; ++i)
                out[ch][i] = (float) in[i] * scale;
        }

        wroteFrame = true;
    }

    static LibFlacReader& self (void* client) { return *static_cast<LibFlacReader*> (client); }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        const auto got = self (client).input->read (buffer, (int) std::min (*bytes, (size_t) INT_MAX));
        *bytes = (size_t) std::max (0, got);
        // A read error arrives as a count of 0 or less and so ends the stream like a normal end.
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        // An unknown length of -1 turns into the largest unsigned value, so the comparison passes
        // and setPosition alone decides.
        if (offset > (FLAC__uint64) self (client).input->getTotalLength() || ! self (client).input->setPosition ((juce::int64) offset))
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = (FLAC__uint64) std::max ((juce::int64) 0, self (client).input->getPosition());
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
    {
        const auto total = self (client).input->getTotalLength();
        if (total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
        *length = (FLAC__uint64) total;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* client)
    {
        return self (client).input->isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* client)
    {
        auto& reader = self (client);
        // Aborting makes the running decoder call fail, which ends decodeNextBlock with false.
        if (! reader.haveStreamInfo)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;

        reader.useFrame (*frame, buffer);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
    {
        // The metadata payload is a union, so stream_info may be read only for this type.
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
            self (client).useStreamInfo (metadata->data.stream_info);
    }

    // A damaged frame is passed over; the decoder finds the next one itself.
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};
} // namespace

LibFlacAudioFormat::LibFlacAudioFormat() : BlockDecoderFormat (flacFormatName, ".flac")
{
}

LibFlacAudioFormat::~LibFlacAudioFormat() = default;

juce::Array<int> LibFlacAudioFormat::getPossibleSampleRates()
{
    // This list does not limit reading: useStreamInfo takes any rate above 0.
    return { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };
}

juce::AudioFormatReader* LibFlacAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    // The decoder does not exist yet at this point; it is created when open runs.
    return opened (std::make_unique<LibFlacReader> (sourceStream), deleteStreamIfOpeningFails);
}
