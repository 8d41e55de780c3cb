#include "engine/VorbisAudioFormat.h"
#include "engine/BlockDecoderReader.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

namespace
{
// The framework's name for the format, which the rest of the loader knows it by.
const char* const vorbisFormatName = "Ogg-Vorbis file";

class VorbisReader final : public BlockDecoderReader
{
public:
    explicit VorbisReader (juce::InputStream* source) : BlockDecoderReader (source, vorbisFormatName) {}

    ~VorbisReader() override
    {
        if (isOpen)
            ov_clear (&file);
    }

    bool open() override
    {
        const ov_callbacks callbacks { readCallback, seekCallback, nullptr, tellCallback };
        if (ov_open_callbacks (this, &file, nullptr, 0, callbacks) != 0)
            return false;

        isOpen = true;
        const auto* info = ov_info (&file, 0);
        if (info == nullptr || info->channels < 1 || info->rate <= 0)
            return false;

        sampleRate = (double) info->rate;
        numChannels = (unsigned int) info->channels;

        // The last page's position is only a claim: reading ends where the audio does.
        const auto total = ov_pcm_total (&file, -1);
        lengthInSamples = total > 0 ? (juce::int64) std::min (total, (ogg_int64_t) undeclaredLength) : undeclaredLength;
        return true;
    }

protected:
    bool decodeNextBlock() override
    {
        float** pcm = nullptr;
        int link = 0;
        const auto frames = ov_read_float (&file, &pcm, 4096, &link);

        // The end of the stream, or an error: a hole, a damaged packet or a link whose
        // setup fails. Either way the stream ends here and nothing is tried again.
        if (frames <= 0)
            return false;

        const auto* info = ov_info (&file, link);
        if (info == nullptr || info->channels != (int) numChannels || (double) info->rate != sampleRate)
            return false;

        auto* const* out = startBlock ((int) frames);
        for (int ch = 0; ch < keptChannels(); ++ch)
            std::copy (pcm[ch], pcm[ch] + frames, out[ch]);

        return true;
    }

    bool seekToFrame (juce::int64 frame) override
    {
        return ov_pcm_seek (&file, (ogg_int64_t) frame) == 0;
    }

private:
    OggVorbis_File file {};
    bool isOpen = false;

    static juce::InputStream& stream (void* self) { return *static_cast<VorbisReader*> (self)->input; }

    static size_t readCallback (void* buffer, size_t size, size_t count, void* self)
    {
        if (size == 0)
            return 0;

        const auto bytes = std::min (size * count, (size_t) INT_MAX);
        const auto got = stream (self).read (buffer, (int) bytes);
        return got > 0 ? (size_t) got / size : 0;
    }

    static int seekCallback (void* self, ogg_int64_t offset, int whence)
    {
        return static_cast<VorbisReader*> (self)->seekInput ((juce::int64) offset, whence) >= 0 ? 0 : -1;
    }

    static long tellCallback (void* self)
    {
        return (long) stream (self).getPosition();
    }
};
} // namespace

VorbisAudioFormat::VorbisAudioFormat() : BlockDecoderFormat (vorbisFormatName, ".ogg")
{
}

VorbisAudioFormat::~VorbisAudioFormat() = default;

juce::Array<int> VorbisAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
}

juce::AudioFormatReader* VorbisAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    return opened (std::make_unique<VorbisReader> (sourceStream), deleteStreamIfOpeningFails);
}
