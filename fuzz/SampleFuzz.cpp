// libFuzzer target: arbitrary bytes saved as a sample file and handed to SampleBank::load, as a
// file dropped on a slot would be. The file's extension is fixed per build of this source
// (CORVANE_FUZZ_EXTENSION), so each format's reader gets its own target and corpus.
//
// Beside crashes and sanitizer reports, two outcomes abort so that libFuzzer keeps the input:
// a load that is slow for the audio it keeps, and a load whose heap grows by more than a fixed
// allowance plus a few times the audio it keeps. Both print a line with "ERROR:", which
// libFuzzer's fork mode copies from a job's log into its own.
//
// The time a load may take follows the work it keeps, not the size of the input: a compressed
// file may yield up to 2048 frames a byte (maxFramesPerCompressedByte in engine/SampleBank.cpp),
// so a 16 KB input may rightly keep 32 Mi frames and take seconds, while a small load that
// takes as long is at fault. A load that keeps F frames of a stream of D channels (a
// compressed stream is decoded in every channel, up to eight, although two are kept) may take
//
//     0.5 s + 4 x F x (perFrame + D x perChannelFrame)
//
// perFrame and perChannelFrame are solved from the seconds a frame that two reference files
// of the input's format take to load here, in the same process and through the same
// SampleBank::load: a tone of 2^20 frames at 48 kHz, one sine a channel, in 2 and in 8
// channels, written by the framework's writers (MP3: frames of digital silence, in 1 and 2
// channels, as the framework writes no MP3). The format and D are those of the reader the
// loader picks for the input. Only a load over the fixed half second is measured against the
// references, right after it, so that the costs follow this build's sanitizers and the
// machine's load at that moment; the references are written when the first such load comes.
// A load over its limit is timed once more, and the references with it, and counts as
// a finding only if the faster of its two times is over the limit from the faster of theirs.
// The factor of 4 leaves room for streams dearer per frame than the tone and for a busy
// machine, and still catches a load ten times slower than its work justifies. A load that
// keeps nothing is allowed the fixed time only.

#include "engine/SampleBank.h"
#include "engine/SampleFileCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <ogg/ogg.h>
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#ifndef CORVANE_FUZZ_EXTENSION
 #error "CORVANE_FUZZ_EXTENSION must name the sample file extension, e.g. \"wav\""
#endif

namespace
{
constexpr std::string_view extension { CORVANE_FUZZ_EXTENSION };
constexpr int slot = 0;
constexpr int referenceSlot = 1;

// A load may take the fixed time plus the factor times the work it keeps, at the costs the
// reference files give (see the top of this file).
constexpr double fixedLoadSeconds = 0.5;
constexpr double loadTimeFactor = 4.0;
constexpr int referenceFrames = 1 << 20;
constexpr double referenceRate = 48000.0;

// A load may grow the heap by the allowance plus this many times the audio it keeps: a
// compressed stream is decoded into blocks that are then copied into the final buffer, each
// freed once copied, so both are whole for a moment as the copy starts; and a reader's own
// buffers come on top.
constexpr std::int64_t heapAllowanceBytes = 64ll << 20;
constexpr std::int64_t heapPerKeptByte = 4;

// Live heap bytes of the whole process and their highest value since the last reset. The
// hooks run inside the sanitizer's malloc and free, so they only touch atomics.
std::atomic<std::int64_t> liveBytes { 0 };
std::atomic<std::int64_t> peakBytes { 0 };

void raisePeak (std::int64_t now)
{
    auto peak = peakBytes.load (std::memory_order_relaxed);
    while (now > peak && ! peakBytes.compare_exchange_weak (peak, now, std::memory_order_relaxed))
    {
    }
}

void onMalloc (const volatile void*, size_t size)
{
    const auto now = liveBytes.fetch_add ((std::int64_t) size, std::memory_order_relaxed) + (std::int64_t) size;
    raisePeak (now);
}

void onFree (const volatile void* ptr)
{
    // The hook runs before the chunk is released, so its size is still known; a pointer the
    // allocator does not own is left for the sanitizer to report.
    if (ptr != nullptr && __sanitizer_get_ownership (ptr))
        liveBytes.fetch_sub ((std::int64_t) __sanitizer_get_allocated_size (ptr), std::memory_order_relaxed);
}

// All live until the process ends: libFuzzer leaves through exit(), and tearing JUCE down
// from a static destructor would race its own shutdown lists.
juce::ScopedJuceInitialiser_GUI* juceInit = nullptr;
SampleBank* bank = nullptr;
std::string inputPath;
std::string inputFolder;
std::vector<unsigned char> bytes;
bool oggInput = false;

// The reference files made so far, by format name and channels, in the input folder.
std::map<std::pair<std::string, int>, std::string> referencePaths;

void removeInputFolder()
{
    if (! inputPath.empty())
        ::unlink (inputPath.c_str());
    for (const auto& [key, path] : referencePaths)
        ::unlink (path.c_str());
    if (! inputFolder.empty())
        ::rmdir (inputFolder.c_str());
}

// A private folder for this process's input file, in the temporary directory (TMPDIR).
void makeInputFolder()
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("corvane-sample-fuzz-XXXXXX")
                       .getFullPathName()
                       .toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
    {
        std::perror ("sample fuzzer: cannot create its input folder");
        std::abort();
    }

    inputFolder = pattern;
    inputPath = inputFolder + "/input." + std::string (extension);
    std::atexit (removeInputFolder);
}

// A mutated Ogg file would fail its page checksums and never reach the decoder, so every
// complete page gets its checksum written again. Pages are found as libogg's sync finds them:
// from a capture pattern, skipping what lies between; a page cut off by the end stays as it is.
void setOggChecksums (std::vector<unsigned char>& file)
{
    const auto size = file.size();
    size_t pos = 0;

    while (pos + 27 <= size)
    {
        if (std::memcmp (file.data() + pos, "OggS", 4) != 0)
        {
            ++pos;
            continue;
        }

        const size_t segments = file[pos + 26];
        const size_t headerSize = 27 + segments;
        if (pos + headerSize > size)
            break;

        size_t bodySize = 0;
        for (size_t i = 0; i < segments; ++i)
            bodySize += file[pos + 27 + i];

        if (pos + headerSize + bodySize > size)
            break;

        ogg_page page { file.data() + pos, (long) headerSize, file.data() + pos + headerSize, (long) bodySize };
        ogg_page_checksum_set (&page);
        pos += headerSize + bodySize;
    }
}

void writeInput (const std::uint8_t* data, size_t size)
{
    bytes.assign (data, data + size);
    if (oggInput)
        setOggChecksums (bytes);

    // Written over in place and then cut to size: truncating to nothing first would make ext4
    // flush the file to disk on every close.
    const int fd = ::open (inputPath.c_str(), O_WRONLY | O_CREAT, 0600);
    bool written = fd >= 0;
    for (size_t done = 0; written && done < bytes.size();)
    {
        const auto n = ::pwrite (fd, bytes.data() + done, bytes.size() - done, (off_t) done);
        written = n > 0;
        done += written ? (size_t) n : 0;
    }
    written = written && ::ftruncate (fd, (off_t) bytes.size()) == 0;

    if (fd < 0 || ::close (fd) != 0 || ! written)
    {
        std::perror ("sample fuzzer: cannot write its input file");
        std::abort();
    }
}

// ---------------------------------------------------------------------------------------------
// The time check.

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// What the loader decodes a file as: its reader's format, named by the format's own file
// extension ("wav", "aiff", "flac", "ogg", "mp3"), and the channels its stream holds, found as
// the loader finds them (the structure check, then the reader for the extension, or the Ogg
// reader for Ogg Vorbis inside a WAV file), on the bytes the loader's reader is shown.
struct Decoding
{
    juce::String format;
    int channels = 0;
};

Decoding decodingOf (const juce::File& file)
{
    const auto checked = SampleFileCheck::check (file);
    auto* format = bank->formatManager.findFormatForFileExtension (checked.oggVorbisInside ? ".ogg" : file.getFileExtension());
    if (checked.problem.isNotEmpty() || format == nullptr)
        return {};

    const auto shown = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) bytes.size(), checked.readerBytes);
    const std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (new juce::MemoryInputStream (bytes.data(), shown, false), true));
    if (reader == nullptr)
        return {};

    return { format->getFileExtensions()[0].trimCharactersAtStart ("."), (int) reader->numChannels };
}

// The channel counts the references of a format are made in: stereo and the most a
// compressed stream may hold, or for MP3 mono and stereo.
std::pair<int, int> referenceChannels (const juce::String& format)
{
    return format == "mp3" ? std::pair { 1, 2 } : std::pair { 2, 8 };
}

[[noreturn]] void referenceFailed (const juce::String& format, int channels, const char* what)
{
    std::fprintf (stderr, "sample fuzzer: cannot %s its %d-channel %s reference\n", what, channels, format.toRawUTF8());
    std::abort();
}

// MPEG-1 Layer III frames at 48 kHz and 32 kbit/s whose granules hold no bits, as encoders
// write digital silence: the framework has no MP3 writer.
void writeSilentMp3 (const juce::File& file, int channels)
{
    unsigned char frame[96] {};
    frame[0] = 0xff;
    frame[1] = 0xfb;
    frame[2] = 0x14;
    frame[3] = channels == 1 ? 0xc0 : 0x00;

    juce::MemoryBlock data;
    for (int done = 0; done < referenceFrames; done += 1152)
        data.append (frame, sizeof (frame));

    if (! file.replaceWithData (data.getData(), data.getSize()))
        referenceFailed ("mp3", channels, "write");
}

// A tone of referenceFrames frames at referenceRate, one sine a channel, written by the
// framework's writer for the format.
void writeTone (const juce::File& file, const juce::String& format, int channels)
{
    std::unique_ptr<juce::AudioFormat> writerFormat;
    int quality = 0;
    if (format == "wav")
        writerFormat = std::make_unique<juce::WavAudioFormat>();
    else if (format == "aiff")
        writerFormat = std::make_unique<juce::AiffAudioFormat>();
    else if (format == "flac")
    {
        writerFormat = std::make_unique<juce::FlacAudioFormat>();
        quality = 5;
    }
    else if (format == "ogg")
    {
        writerFormat = std::make_unique<juce::OggVorbisAudioFormat>();
        quality = 4;
    }
    else
        referenceFailed (format, channels, "find a writer for");

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk() || ! stream->setPosition (0) || stream->truncate().failed())
        referenceFailed (format, channels, "open");

    std::unique_ptr<juce::AudioFormatWriter> writer (writerFormat->createWriterFor (stream.get(), referenceRate, (unsigned int) channels,
                                                                                    16, {}, quality));
    if (writer == nullptr)
        referenceFailed (format, channels, "make a writer for");
    stream.release();

    juce::AudioBuffer<float> chunk (channels, 1 << 16);
    for (int done = 0; done < referenceFrames; done += chunk.getNumSamples())
    {
        const auto n = std::min (chunk.getNumSamples(), referenceFrames - done);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                chunk.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (ch + 2) * (done + i) / referenceRate));

        if (! writer->writeFromAudioSampleBuffer (chunk, 0, n))
            referenceFailed (format, channels, "write");
    }
}

juce::File referenceFile (const juce::String& format, int channels)
{
    const auto key = std::pair { format.toStdString(), channels };
    if (const auto found = referencePaths.find (key); found != referencePaths.end())
        return juce::File { juce::String (found->second) };

    const juce::File file { juce::String (inputFolder + "/reference-" + std::to_string (channels) + "." + format.toStdString()) };
    if (format == "mp3")
        writeSilentMp3 (file, channels);
    else
        writeTone (file, format, channels);

    referencePaths[key] = file.getFullPathName().toStdString();
    return file;
}

// Loads a file into a slot, cleared before and after; the seconds it took and the frames kept.
std::pair<double, int> timedLoad (int into, const juce::File& file)
{
    bank->clear (into);
    juce::String error;
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = bank->load (into, file, error);
    const auto seconds = secondsSince (start);
    const auto frames = loaded ? bank->slots[(size_t) into].length : 0;
    bank->clear (into);
    return { seconds, frames };
}

// The costs of a load of a format, in seconds: per kept frame, and per kept frame and decoded
// channel, solved from what a frame of each reference took to load (fewerChannels,
// moreChannels). With earlier costs given, each reference's faster time counts.
struct Costs
{
    double perFrame = 0.0;
    double perChannelFrame = 0.0;
    double fewerChannels = 0.0;
    double moreChannels = 0.0;
};

Costs measureCosts (const juce::String& format, const Costs* earlier)
{
    const auto [low, high] = referenceChannels (format);
    const auto time = [&] (int channels, double before)
    {
        const auto [seconds, frames] = timedLoad (referenceSlot, referenceFile (format, channels));
        if (frames < referenceFrames / 2)
            referenceFailed (format, channels, "load");
        return std::min (before, seconds / frames);
    };

    Costs c;
    c.fewerChannels = time (low, earlier != nullptr ? earlier->fewerChannels : 1.0e9);
    c.moreChannels = time (high, earlier != nullptr ? earlier->moreChannels : 1.0e9);
    c.perChannelFrame = std::max (0.0, (c.moreChannels - c.fewerChannels) / (high - low));
    c.perFrame = std::max (0.0, c.fewerChannels - low * c.perChannelFrame);
    return c;
}

double loadLimit (const Costs& c, juce::int64 frames, int channels)
{
    return fixedLoadSeconds + loadTimeFactor * (double) frames * (c.perFrame + channels * c.perChannelFrame);
}

// Aborts when the load that took the given seconds and kept the given frames was slow for
// them; it may be timed again, into the slot, which is left empty.
void checkLoadTime (const juce::File& file, double seconds, juce::int64 keptFrames, std::size_t size, const juce::String& outcome)
{
    if (seconds <= fixedLoadSeconds)
        return;

    const auto decoding = keptFrames > 0 ? decodingOf (file) : Decoding {};
    const bool measured = decoding.channels > 0;
    Costs costs;
    double limit = fixedLoadSeconds;

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (attempt > 0)
            seconds = std::min (seconds, timedLoad (slot, file).first);
        if (measured)
        {
            costs = measureCosts (decoding.format, attempt > 0 ? &costs : nullptr);
            limit = loadLimit (costs, keptFrames, decoding.channels);
        }
        if (seconds <= limit)
            return;
    }

    std::fprintf (stderr, "\n==%d== ERROR: sample fuzzer: slow load: %.3f s (limit %.3f s) for a %zu-byte .%s file (%s)\n",
                  (int) ::getpid(), seconds, limit, size, std::string (extension).c_str(), outcome.toRawUTF8());
    if (measured)
    {
        const auto [low, high] = referenceChannels (decoding.format);
        std::fprintf (stderr, "==%d== the limit: %.1f s + %.0f x %lld frames x (%.2f ns + %d channels x %.2f ns), from %s "
                              "references of %d frames in %d and %d channels that took %.2f and %.2f ns a frame\n",
                      (int) ::getpid(), fixedLoadSeconds, loadTimeFactor, (long long) keptFrames, costs.perFrame * 1e9,
                      decoding.channels, costs.perChannelFrame * 1e9, decoding.format.toRawUTF8(), referenceFrames,
                      low, high, costs.fewerChannels * 1e9, costs.moreChannels * 1e9);
    }
    else if (keptFrames > 0)
        std::fprintf (stderr, "==%d== the limit is the fixed time only: the loader's decoder could not be found again\n", (int) ::getpid());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (__sanitizer_install_malloc_and_free_hooks (onMalloc, onFree) == 0)
    {
        std::fprintf (stderr, "sample fuzzer: cannot install the allocator hooks\n");
        std::abort();
    }

    juceInit = new juce::ScopedJuceInitialiser_GUI();
    bank = new SampleBank();
    makeInputFolder();
    oggInput = extension == "ogg";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    writeInput (data, size);

    // The slot is empty here (cleared after every load), so no earlier sample is freed during
    // this one; only growth above the live level at the start counts.
    const juce::File file { juce::String (inputPath) };
    juce::String error;
    const auto before = liveBytes.load (std::memory_order_relaxed);
    peakBytes.store (before, std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();

    const bool loaded = bank->load (slot, file, error);

    const auto seconds = secondsSince (start);
    const auto growth = peakBytes.load (std::memory_order_relaxed) - before;

    const auto& s = bank->slots[(size_t) slot];
    const juce::int64 keptFrames = loaded ? s.length : 0;
    const std::int64_t keptBytes = keptFrames * s.numChannels * (std::int64_t) sizeof (float);
    const auto heapLimit = heapAllowanceBytes + heapPerKeptByte * keptBytes;
    const auto outcome = loaded ? juce::String ("loaded") : error;

    if (growth > heapLimit)
    {
        std::fprintf (stderr, "\n==%d== ERROR: sample fuzzer: load used too much memory: heap grew by %.1f MB, limit %.1f MB "
                              "(%d MB + %d x %.1f MB of audio kept) for a %zu-byte .%s file (%s)\n",
                      (int) ::getpid(), (double) growth / 1048576.0, (double) heapLimit / 1048576.0,
                      (int) (heapAllowanceBytes >> 20), (int) heapPerKeptByte, (double) keptBytes / 1048576.0,
                      size, std::string (extension).c_str(), outcome.toRawUTF8());
        std::abort();
    }

    // A large sample must not stay in memory through the next input, nor while the
    // references are timed.
    bank->clear (slot);
    checkLoadTime (file, seconds, keptFrames, size, outcome);
    return 0;
}
