#include "engine/VorbisAudioFormat.h"
#include "engine/BlockDecoderReader.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace
{
// A name of its own, not the framework's Ogg format's ("Ogg-Vorbis file"): the loader finds a
// reader's format by its name (framesInFile in SampleBank.cpp), and must never take the one
// for the other.
const char* const vorbisFormatName = "Ogg Vorbis file";

// The stream is read as vorbisfile reads a stream it cannot seek in: from its start, link after
// link, without walking the whole file first to find every link and its length. That walk
// would cost a file's whole length however little of it is kept, trusts the last page's claim
// to a length, and, where a later link's headers are damaged, fails the whole file (leaking
// what it had read of them); read link by link, the stream ends where such a link starts. A
// seek is made by reading again from the start.
class VorbisReader final : public BlockDecoderReader
{
public:
    explicit VorbisReader (juce::InputStream* source) : BlockDecoderReader (source, vorbisFormatName) {}

    ~VorbisReader() override { close(); }

    bool open() override
    {
        if (! start())
            return false;

        const auto* info = ov_info (&file, -1);
        if (info == nullptr || info->channels < 1 || info->rate <= 0)
            return false;

        sampleRate = (double) info->rate;
        numChannels = (unsigned int) info->channels;
        lengthInSamples = undeclaredLength;
        return true;
    }

protected:
    bool decodeNextBlock() override
    {
        float** pcm = nullptr;
        const auto frames = readPacket (pcm);
        if (frames <= 0)
            return false;

        deliver (pcm, 0, frames);
        return true;
    }

    bool seekToFrame (juce::int64 frame) override
    {
        float** pcm = nullptr;
        return seekByDecoding (
            frame, position, [this] { return start(); }, [this, &pcm] { return readPacket (pcm); },
            [this, &pcm] (int first, long frames) { deliver (pcm, first, frames); });
    }

private:
    // Holes with no packet decoded between them: the one that makes this many ends the stream.
    // A stream of nothing else has nothing to give.
    static constexpr int maxHolesInARow = 64;

    OggVorbis_File file {};
    bool isOpen = false;
    // The frame the next packet starts at.
    juce::int64 position = 0;

    // Opens the stream from its start.
    bool start()
    {
        close();
        position = 0;

        if (! input->setPosition (0))
            return false;

        const ov_callbacks callbacks { readCallback, nullptr, nullptr, nullptr };
        isOpen = ov_open_callbacks (this, &file, nullptr, 0, callbacks) == 0;
        return isOpen;
    }

    void close()
    {
        if (isOpen)
            ov_clear (&file);
        isOpen = false;
    }

    // The next packet's frames, or 0 where the stream ends: at its end, at a link whose headers
    // the decoder cannot set up or whose rate or channels differ from the first link's, or at
    // the last of maxHolesInARow holes in a row. Nothing is tried again. A packet the decoder
    // rejects vorbisfile drops itself, and reads on.
    //
    // A hole is a gap in the page numbers, reported once however many pages it stands for: a
    // page that fails its checksum is skipped as bytes that are not a page, and a run of lost
    // pages leaves a single gap. The packets a lost page held, and one it held part of, are
    // gone; decoding goes on with the next whole packet. The step from one link to the next
    // reads as a hole too, and loses nothing: vorbisfile resets its stream state for the new
    // link and reads the link's headers through it, then hands it the last header page a
    // second time, which libogg takes for a page out of order; the header packets that come out
    // again are not audio, and are dropped.
    long readPacket (float**& pcm)
    {
        for (int holes = 0; holes < maxHolesInARow; ++holes)
        {
            int link = 0;
            const auto frames = ov_read_float (&file, &pcm, 4096, &link);
            if (frames == OV_HOLE)
                continue;

            if (frames <= 0)
                return 0;

            const auto* info = ov_info (&file, -1);
            if (info == nullptr || info->channels != (int) numChannels || (double) info->rate != sampleRate)
                return 0;

            position += frames;
            return frames;
        }

        return 0;
    }

    void deliver (float* const* pcm, int from, long frames)
    {
        auto* const* out = startBlock ((int) (frames - from));
        for (int ch = 0; ch < keptChannels(); ++ch)
            std::copy (pcm[ch] + from, pcm[ch] + frames, out[ch]);
    }

    static size_t readCallback (void* buffer, size_t size, size_t count, void* self)
    {
        if (size == 0)
            return 0;

        const auto bytes = std::min (size * count, (size_t) INT_MAX);
        const auto got = static_cast<VorbisReader*> (self)->input->read (buffer, (int) bytes);
        return got > 0 ? (size_t) got / size : 0;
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
