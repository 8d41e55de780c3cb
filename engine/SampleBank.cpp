// The sample bank's message-thread side: loading, clearing and what the editor shows.

#include "engine/SampleBank.h"
#include "engine/LibFlacAudioFormat.h"
#include "engine/Mpg123AudioFormat.h"
#include "engine/SampleFileCheck.h"
#include "engine/SampleRate.h"
#include "engine/VorbisAudioFormat.h"

#include <cmath>
#include <limits>
#include <utility>

namespace
{
const char* const supportedExtensions = "wav;aif;aiff;flac;ogg;mp3";

// What a compressed file may yield per byte of its size: a bound on the memory a small file
// can claim. A stream of constant frames made by hand can hold far more, and would cost its
// whole decode and buffer. Digital silence is the densest audio encoders write, and in very
// long FLAC blocks it passes the bound, so such files are cut short: ffmpeg's FLAC encoder
// writes 60 s of mono silence at 384 kHz in blocks of 32768 frames, some 2350 frames a byte
// once its padding block is removed, of which 52 s load; flac --lax -b 65535 --no-padding
// writes it at 1589 frames a byte at 8 kHz, 3740 at 48 kHz and 4546 at 192 kHz. flac's default
// blocks, sox and the Vorbis encoders write a few hundred, lame 50.
constexpr juce::int64 maxFramesPerCompressedByte = 2048;

// Channels beyond what any real compressed recording has: a compressed stream is decoded in
// every channel although two are kept, and its formats define at most eight. (Uncompressed
// files: SampleFileCheck.)
constexpr unsigned int maxCompressedChannels = 8;

// The uncompressed readers convert only these sample widths; any other leaves the buffer
// unwritten.
bool isReadablePcmWidth (unsigned int bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool isUncompressedReader (const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    return name == "WAV file" || name == "AIFF file";
}

juce::String lastPathComponent (const juce::String& path)
{
    const auto separator = path.lastIndexOfChar (juce::File::getSeparatorChar());
    return separator >= 0 ? path.substring (separator + 1) : path;
}

// The 512-point peak overview, normalised so that the loudest bucket is 1.
std::vector<float> makeOverview (const juce::AudioBuffer<float>& buffer, int length)
{
    std::vector<float> values ((size_t) SampleBank::overviewSize, 0.0f);
    float loudest = 0.0f;

    for (int b = 0; b < SampleBank::overviewSize; ++b)
    {
        const auto start = (int) ((juce::int64) b * length / SampleBank::overviewSize);
        auto end = (int) ((juce::int64) (b + 1) * length / SampleBank::overviewSize);
        end = std::max (end, start + 1);

        float peak = 0.0f;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            peak = std::max (peak, buffer.getMagnitude (ch, start, end - start));

        values[(size_t) b] = peak;
        loudest = std::max (loudest, peak);
    }

    if (loudest > 0.0f)
        for (auto& v : values)
            v /= loudest;

    return values;
}
} // namespace

SampleBank::SampleBank()
{
    // The framework's basic formats, with FLAC, Ogg Vorbis and MP3 read through libFLAC,
    // vorbisfile and libmpg123: the framework's FLAC reader decodes a stream without a length
    // just to count it and pads a file cut short with silence, its Ogg reader pads a stream to
    // whatever length its last page claims and reads on after a failed setup, and its MP3
    // reader misjudges MPEG-2 and 2.5 and the length of variable-bit-rate files.
    formatManager.registerFormat (new juce::WavAudioFormat(), true);
    formatManager.registerFormat (new juce::AiffAudioFormat(), false);
    formatManager.registerFormat (new LibFlacAudioFormat(), false);
    formatManager.registerFormat (new VorbisAudioFormat(), false);
    formatManager.registerFormat (new Mpg123AudioFormat(), false);
}

SampleBank::~SampleBank() = default;

bool SampleBank::isSupportedFile (const juce::File& file)
{
    return file.hasFileExtension (supportedExtensions);
}

namespace
{
// The first bytes of a file, as a file stream that ends there: a reader shown only the part
// of a file that the structure check found sound never walks into a damaged chunk after it.
// It stays a file stream, so that a memory-mapped reader can be made from it too. Its length
// is learnt once: decoders read a few bytes at a time.
class FileHead final : public juce::FileInputStream
{
public:
    FileHead (const juce::File& source, juce::int64 bytes)
        : juce::FileInputStream (source), limit (std::min (bytes, juce::FileInputStream::getTotalLength()))
    {
    }

    juce::int64 getTotalLength() override { return limit; }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const auto left = std::max ((juce::int64) 0, limit - getPosition());
        return juce::FileInputStream::read (destBuffer, (int) std::min ((juce::int64) maxBytesToRead, left));
    }

private:
    juce::int64 limit;
};

// What a reader reads through: the file's head, buffered, so that no decoder's small reads
// each cost a call to the system.
juce::InputStream* readerStream (const juce::File& file, juce::int64 bytes)
{
    return new juce::BufferedInputStream (new FileHead (file, bytes), 1 << 16, true);
}
} // namespace

// Frames the file can really hold: for uncompressed formats the complete frames present after
// the start of the audio data, for compressed ones a bound from the byte size.
static juce::int64 framesInFile (juce::AudioFormatManager& formats, juce::AudioFormatReader& reader,
                                 const juce::File& file, juce::int64 readerBytes, juce::int64 wanted)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (format->getFormatName() != reader.getFormatName())
            continue;

        if (std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped { format->createMemoryMappedReader (new FileHead (file, readerBytes)) })
        {
            // The mapping is clipped to the file's real size, so its end is the last complete
            // frame that exists, whatever the header claims.
            if (! mapped->mapSectionOfFile ({ 0, wanted }))
                return 0;

            return std::min (wanted, mapped->getMappedSection().getEnd());
        }
        break;
    }

    const auto bytes = std::max ((juce::int64) 0, file.getSize());
    if (bytes > std::numeric_limits<juce::int64>::max() / maxFramesPerCompressedByte)
        return wanted;

    return std::min (wanted, bytes * maxFramesPerCompressedByte);
}

// Decodes up to wanted frames of the first channels. Null when a read fails.
//
// An uncompressed file's frames were counted in the file itself: its buffer is made once.
// A compressed stream's header may declare any length, or none: the length is only a hint,
// and a decoder that reaches the end of its stream first lowers it (BlockDecoderReader). So
// the stream is decoded in steps into blocks, each as long as what was decoded before it up
// to half a megaframe, and the blocks are put together once at the end, each freed as soon
// as it is copied: memory follows what the stream really held, and the whole sample is never
// resident twice. The last blocks go first, so that the allocator can hand freed memory back
// to the system from the top of its heap as it goes.
static std::unique_ptr<juce::AudioBuffer<float>> readFrames (juce::AudioFormatReader& reader, int channels, int wanted,
                                                             bool compressed)
{
    const bool right = channels > 1;

    if (! compressed)
    {
        auto buffer = std::make_unique<juce::AudioBuffer<float>> (channels, wanted);
        return reader.read (buffer.get(), 0, wanted, 0, true, right) ? std::move (buffer) : nullptr;
    }

    constexpr int step = 1 << 16;
    constexpr int largestBlock = 1 << 19;
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> blocks;
    int done = 0;

    for (bool ended = false; ! ended && done < wanted;)
    {
        const auto size = std::min (wanted - done, juce::jlimit (step, largestBlock, done));
        auto block = std::make_unique<juce::AudioBuffer<float>> (channels, size);
        int filled = 0;

        while (filled < size)
        {
            const int n = std::min (step, size - filled);
            const auto start = (juce::int64) done + filled;
            if (! reader.read (block.get(), filled, n, start, true, right))
                return nullptr;

            const auto got = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, reader.lengthInSamples - start);
            filled += got;
            if (got < n)
            {
                ended = true;
                break;
            }
        }

        if (filled > 0)
        {
            block->setSize (channels, filled, true, false, true);
            blocks.push_back (std::move (block));
            done += filled;
        }
    }

    auto buffer = std::make_unique<juce::AudioBuffer<float>> (channels, done);
    for (auto at = done; ! blocks.empty(); blocks.pop_back())
    {
        const auto& block = *blocks.back();
        at -= block.getNumSamples();
        for (int ch = 0; ch < channels; ++ch)
            buffer->copyFrom (ch, at, block, ch, 0, block.getNumSamples());
    }

    return buffer;
}

bool SampleBank::load (int slot, const juce::File& file, juce::String& error)
{
    if (slot < 0 || slot >= numSlots)
    {
        error = "Invalid sample slot";
        return false;
    }

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        error = "File not found";
        return false;
    }

    if (! isSupportedFile (file))
    {
        error = "Unsupported format";
        return false;
    }

    try
    {
        const auto checked = SampleFileCheck::check (file);
        if (checked.problem.isNotEmpty())
        {
            error = checked.problem;
            return false;
        }

        // The reader sees the file only as far as the check found it sound. Ogg Vorbis inside
        // a WAV file is read as the Ogg file it holds, from the start.
        auto* format = formatManager.findFormatForFileExtension (checked.oggVorbisInside ? ".ogg" : file.getFileExtension());
        std::unique_ptr<juce::AudioFormatReader> reader (format != nullptr ? format->createReaderFor (readerStream (file, checked.readerBytes), true)
                                                                           : nullptr);
        if (reader == nullptr)
        {
            error = "Unsupported format";
            return false;
        }

        // Refused before anything is read: frames no real file has, and sample widths the
        // reader cannot convert.
        const bool uncompressed = isUncompressedReader (*reader);
        if (reader->numChannels > (uncompressed ? SampleFileCheck::maxUncompressedChannels : maxCompressedChannels)
            || (uncompressed && ! isReadablePcmWidth (reader->bitsPerSample)))
        {
            error = "Unsupported format";
            return false;
        }

        // A header's rate and length are not trusted: a forged rate would inflate the 120 s
        // cap and a forged length would make us allocate memory the file cannot fill.
        const double rate = reader->sampleRate;
        if (! std::isfinite (rate) || rate > maxFileSampleRate)
        {
            error = "Could not read file";
            return false;
        }

        juce::int64 length = 0;
        if (rate >= minFileSampleRate)
        {
            length = std::min (std::max ((juce::int64) 0, reader->lengthInSamples), (juce::int64) (rate * maxSeconds));
            length = std::min (length, (juce::int64) std::numeric_limits<int>::max());
            length = framesInFile (formatManager, *reader, file, checked.readerBytes, length);
        }

        const int channels = reader->numChannels == 0 ? 1 : (int) std::min (reader->numChannels, (unsigned int) maxChannels);

        if (length < 16 || rate < minFileSampleRate)
        {
            error = "File is too short";
            return false;
        }

        auto buffer = readFrames (*reader, channels, (int) length, ! uncompressed);
        if (buffer == nullptr)
        {
            error = "Could not read file";
            return false;
        }

        // A stream that ended early may hold less than its header promised.
        length = buffer->getNumSamples();
        if (length < 16)
        {
            error = "File is too short";
            return false;
        }

        auto values = makeOverview (*buffer, (int) length);
        const auto path = file.getFullPathName();
        auto name = lastPathComponent (path);

        std::unique_ptr<juce::AudioBuffer<float>> old;
        {
            const juce::ScopedLock change (changeLock);
            auto& s = slots[(size_t) slot];
            {
                const juce::SpinLock::ScopedLockType swap (s.lock);
                old = std::exchange (s.sample, std::move (buffer));
                s.length = (int) length;
                s.numChannels = channels;
                s.fileSampleRate = rate;
                s.resetRequested.exchange (true);
                ++s.generation;
                s.hasSample.exchange (true);
            }

            const juce::ScopedLock infoScope (infoLock);
            auto& slotInfo = info[(size_t) slot];
            slotInfo.fileName = std::move (name);
            slotInfo.fullPath = path;
            slotInfo.overview = std::move (values);
        }

        // The replaced buffer is freed here, outside the spin lock, so the audio thread never
        // misses a block while a large sample is returned to the system.
        old.reset();
        error.clear();
        return true;
    }
    catch (...)
    {
        error = "Could not read file";
        return false;
    }
}

void SampleBank::clear (int slot)
{
    if (slot < 0 || slot >= numSlots)
        return;

    std::unique_ptr<juce::AudioBuffer<float>> old;
    {
        const juce::ScopedLock change (changeLock);
        auto& s = slots[(size_t) slot];
        {
            const juce::SpinLock::ScopedLockType swap (s.lock);
            old = std::move (s.sample);
            s.length = 0;
            s.numChannels = 1;
            s.hasSample.exchange (false);
            s.resetRequested.exchange (true);
            ++s.generation;
            s.playheadPos.exchange (-1.0f);
            s.loopStartPos.exchange (0.0f);
            s.loopEndPos.exchange (1.0f);
        }

        const juce::ScopedLock infoScope (infoLock);
        auto& slotInfo = info[(size_t) slot];
        slotInfo.fileName.clear();
        slotInfo.fullPath.clear();
        slotInfo.overview.clear();
    }
}

void SampleBank::setSampleRate (double sampleRate)
{
    hostSampleRate = usableSampleRate (sampleRate);

    for (auto& s : slots)
    {
        s.envelope.sampleRate = hostSampleRate;
        s.resetRequested.exchange (true);
    }
}

juce::String SampleBank::fileName (int slot) const
{
    if (slot < 0 || slot >= numSlots)
        return {};

    const juce::ScopedLock infoScope (infoLock);
    return info[(size_t) slot].fileName;
}

juce::String SampleBank::filePath (int slot) const
{
    if (slot < 0 || slot >= numSlots)
        return {};

    const juce::ScopedLock infoScope (infoLock);
    return info[(size_t) slot].fullPath;
}

std::vector<float> SampleBank::overview (int slot) const
{
    if (slot < 0 || slot >= numSlots)
        return {};

    const juce::ScopedLock infoScope (infoLock);
    return info[(size_t) slot].overview;
}
