#include "engine/Mpg123AudioFormat.h"
#include "engine/BlockDecoderReader.h"
#include "engine/Mp3FrameFilter.h"

#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
const char* const mp3FormatName = "MP3 file";

class Mpg123Reader final : public BlockDecoderReader
{
public:
    explicit Mpg123Reader (juce::InputStream* source) : BlockDecoderReader (source, mp3FormatName) {}

    ~Mpg123Reader() override
    {
        if (handle != nullptr)
            mpg123_delete (handle);
    }

    bool open() override
    {
        if (! start())
            return false;

        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
            || encoding != MPG123_ENC_FLOAT_32 || rate <= 0 || channels < 1 || channels > 2)
            return false;

        // Output is held to this rate and channel count from here on; a later frame that
        // libmpg123 cannot give in them ends the stream (see decodeNextBlock).
        if (! allowOutput (rate, channels == 1 ? MPG123_MONO : MPG123_STEREO))
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        // The frames are not counted ahead: that would read the whole file, however little of
        // it is kept. The length is known once decoding reaches the end.
        lengthInSamples = undeclaredLength;
        return true;
    }

protected:
    bool decodeNextBlock() override
    {
        const auto frames = decode();
        if (frames <= 0)
            return false;

        deliver (0, frames);
        return true;
    }

    bool seekToFrame (juce::int64 frame) override
    {
        // The decoder reads the filtered frames as a stream it cannot seek in, and a seek of its
        // own would start decoding a few frames early, from a state that reading through would
        // not have: so it decodes its way forward, and starts again from the first frame to go
        // back. Every range reads as reading through gives it.
        return seekByDecoding (
            frame, position, [this] { return restart(); }, [this] { return decode(); },
            [this] (int first, int frames) { deliver (first, frames); });
    }

private:
    mpg123_handle* handle = nullptr;
    Mp3FrameFilter frameFilter { *input };
    // Four MPEG-1 frames of stereo at a time.
    std::vector<float> interleaved = std::vector<float> (4 * 1152 * 2);
    // The frame the next decoded sample stands at.
    juce::int64 position = 0;

    // Decodes the next samples into interleaved: how many frames, 0 at the end of the stream or
    // where it cannot go on.
    int decode()
    {
        // Format messages carry no samples; a stream keeps sending samples or ends, so a few
        // empty answers in a row mean it has nothing more.
        for (int emptyAnswers = 0; emptyAnswers < 8; ++emptyAnswers)
        {
            size_t bytes = 0;
            const auto result = mpg123_read (handle, interleaved.data(), interleaved.size() * sizeof (float), &bytes);
            const auto frames = (int) (bytes / (sizeof (float) * numChannels));

            if (frames > 0)
            {
                position += frames;
                return frames;
            }

            if (result == MPG123_NEW_FORMAT)
            {
                long rate = 0;
                int channels = 0, encoding = 0;
                if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK || (double) rate != sampleRate
                    || channels != (int) numChannels || encoding != MPG123_ENC_FLOAT_32)
                    return 0;
                continue;
            }

            if (result != MPG123_OK)
                return 0;
        }

        return 0;
    }

    // Hands the decoded frames from first on over as the next block.
    void deliver (int first, int frames)
    {
        auto* const* out = startBlock (frames - first);
        const auto stride = (size_t) numChannels;
        for (int ch = 0; ch < keptChannels(); ++ch)
            for (int i = first; i < frames; ++i)
                out[ch][i - first] = interleaved[(size_t) i * stride + (size_t) ch];
    }

    // A decoder that reads the confirmed frames from the start of the file.
    bool start()
    {
        position = 0;
        int error = MPG123_OK;
        handle = mpg123_new (nullptr, &error);
        if (handle == nullptr)
            return false;

        // Nothing is ever printed; samples come out as 32-bit floats. Gapless decoding is on
        // by default: a LAME header's delay and padding are cut away. The decoder is given
        // only the frames that the filter confirms, without tags or junk; it keeps what it
        // reads in a buffer of its own, which lets it look ahead for the length of a free-
        // format frame. A resync it must make is only ever the filter's break in the bit
        // reservoir, a few bytes long, so anything longer ends the stream.
        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_SEEKBUFFER, 0.0);
        mpg123_param (handle, MPG123_RESYNC_LIMIT, 4 * Mp3FrameFilter::breakBytes, 0.0);
        return allowOutput (0, MPG123_MONO | MPG123_STEREO)
               && mpg123_replace_reader_handle (handle, readCallback, seekCallback, nullptr) == MPG123_OK
               && mpg123_open_handle (handle, this) == MPG123_OK;
    }

    // Starts decoding again from the first frame, in the format the stream was opened with.
    bool restart()
    {
        mpg123_delete (handle);
        handle = nullptr;
        frameFilter.restart();
        return start() && allowOutput ((long) sampleRate, numChannels == 1 ? MPG123_MONO : MPG123_STEREO);
    }

    // Output as 32-bit float, at the given rate or, for 0, at every rate the library knows.
    bool allowOutput (long rate, int channels)
    {
        if (mpg123_format_none (handle) != MPG123_OK)
            return false;

        if (rate > 0)
            return mpg123_format (handle, rate, channels, MPG123_ENC_FLOAT_32) == MPG123_OK;

        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates (&rates, &count);
        for (size_t i = 0; i < count; ++i)
            mpg123_format (handle, rates[i], channels, MPG123_ENC_FLOAT_32);
        return count > 0;
    }

    static mpg123_ssize_t readCallback (void* self, void* buffer, size_t bytes)
    {
        return (mpg123_ssize_t) static_cast<Mpg123Reader*> (self)->frameFilter.read (buffer, std::min (bytes, (size_t) INT_MAX));
    }

    // The filtered frames have no positions of their own: every seek fails, and the decoder
    // reads them as a stream. (A null callback would do, but where libmpg123 wraps the
    // callbacks for its own offset type, as on Windows, it calls this one unchecked.)
    static off_t seekCallback (void*, off_t, int)
    {
        return -1;
    }
};
} // namespace

Mpg123AudioFormat::Mpg123AudioFormat() : BlockDecoderFormat (mp3FormatName, ".mp3")
{
}

Mpg123AudioFormat::~Mpg123AudioFormat() = default;

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    return opened (std::make_unique<Mpg123Reader> (sourceStream), deleteStreamIfOpeningFails);
}
