// libFuzzer target: arbitrary bytes saved as a sample file and handed to SampleBank::load, as a
// file dropped on a slot would be. The file's extension is fixed per build of this source
// (CORVANE_FUZZ_EXTENSION), so each format's reader gets its own target and corpus.
//
// Beside crashes and sanitizer reports, two outcomes abort so that libFuzzer keeps the input:
// a load that takes longer than a second, and a load whose heap grows by more than a fixed
// allowance plus a few times the audio it keeps.

#include "engine/SampleBank.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <ogg/ogg.h>
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A load may take this long, and grow the heap by the allowance plus this many times the
// audio it keeps: a compressed stream is decoded into blocks that are then copied into the
// final buffer, each freed once copied, so both are whole for a moment as the copy starts;
// and a reader's own buffers come on top.
constexpr double maxLoadSeconds = 1.0;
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

void removeInputFolder()
{
    if (! inputPath.empty())
        ::unlink (inputPath.c_str());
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

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const auto growth = peakBytes.load (std::memory_order_relaxed) - before;

    const auto& s = bank->slots[(size_t) slot];
    const std::int64_t keptBytes = loaded ? (std::int64_t) s.length * s.numChannels * (std::int64_t) sizeof (float) : 0;
    const auto heapLimit = heapAllowanceBytes + heapPerKeptByte * keptBytes;

    if (seconds > maxLoadSeconds)
    {
        std::fprintf (stderr, "\n==%d== sample fuzzer: slow load: %.3f s (limit %.1f s) for a %zu-byte .%s file (%s)\n",
                      (int) ::getpid(), seconds, maxLoadSeconds, size, std::string (extension).c_str(),
                      loaded ? "loaded" : error.toRawUTF8());
        std::abort();
    }

    if (growth > heapLimit)
    {
        std::fprintf (stderr, "\n==%d== sample fuzzer: load used too much memory: heap grew by %.1f MB, limit %.1f MB "
                              "(%d MB + %d x %.1f MB of audio kept) for a %zu-byte .%s file (%s)\n",
                      (int) ::getpid(), (double) growth / 1048576.0, (double) heapLimit / 1048576.0,
                      (int) (heapAllowanceBytes >> 20), (int) heapPerKeptByte, (double) keptBytes / 1048576.0,
                      size, std::string (extension).c_str(),
                      loaded ? "loaded" : error.toRawUTF8());
        std::abort();
    }

    // A large sample must not stay in memory through the next input.
    bank->clear (slot);
    return 0;
}
