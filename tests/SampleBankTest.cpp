#include "engine/BlockDecoderReader.h"
#include "engine/LibFlacAudioFormat.h"
#include "engine/Mp3FrameFilter.h"
#include "engine/Mpg123AudioFormat.h"
#include "engine/SampleBank.h"
#include "engine/SampleFileCheck.h"
#include "engine/VorbisAudioFormat.h"
#include "processor/CorvaneAudioProcessor.h"

#include "AllocationCounter.h"
#include "SampleFileHelpers.h"
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/stat.h>

namespace
{
// Everything a load must leave untouched when it fails.
struct SlotSnapshot
{
    const juce::AudioBuffer<float>* buffer = nullptr;
    int length = 0;
    int channels = 0;
    double rate = 0.0;
    bool hasSample = false;
    juce::String name, path;
    std::vector<float> overview;

    static SlotSnapshot of (const SampleBank& bank, int slot)
    {
        const auto& s = bank.slots[(size_t) slot];
        return { s.sample.get(), s.length, s.numChannels, s.fileSampleRate, s.hasSample.load(),
                 bank.fileName (slot), bank.filePath (slot), bank.overview (slot) };
    }

    bool operator== (const SlotSnapshot& o) const
    {
        return buffer == o.buffer && length == o.length && channels == o.channels && rate == o.rate
               && hasSample == o.hasSample && name == o.name && path == o.path && overview == o.overview;
    }
};

// Normalised correlation of decoded against reference, best over lags 0 ... maxLag (lossy
// codecs may add an encoder delay).
double bestCorrelation (const float* reference, int referenceLength, const float* decoded, int decodedLength, int maxLag)
{
    double best = -1.0;
    const int window = std::min (referenceLength, decodedLength - maxLag) - 4096;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int i = 2048; i < 2048 + window; i += 3)
        {
            const double x = reference[i], y = decoded[i + lag];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0.0 && yy > 0.0)
            best = std::max (best, xy / std::sqrt (xx * yy));
    }
    return best;
}

// Left a sine, right a sawtooth, so swapped or duplicated channels are caught. Long enough for
// every file the tests write.
float referenceValue (int ch, int i)
{
    static const auto left = testsignals::sine (440.0, 44100.0, 48000, 0.5f);
    static const auto right = testsignals::sawtooth (1250.0, 44100.0, 48000, 0.3f);
    return (ch == 0 ? left : right)[(size_t) i % left.size()];
}

class SampleBankTest : public ::testing::Test
{
protected:
    TempFolder temp;
    SampleBank bank;

    juce::File makeWav (const juce::String& name, int frames, double rate = 44100.0, int channels = 1)
    {
        auto f = temp.file (name);
        EXPECT_TRUE (writeWav (f, rate, channels, 16, frames, referenceValue));
        return f;
    }

    juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& block)
    {
        auto f = temp.file (name);
        EXPECT_TRUE (f.replaceWithData (block.getData(), block.getSize()));
        return f;
    }

    int loadOk (int slot, const juce::File& f)
    {
        juce::String error ("stale");
        EXPECT_TRUE (bank.load (slot, f, error)) << error;
        EXPECT_TRUE (error.isEmpty());
        return bank.slots[(size_t) slot].length;
    }
};
} // namespace

TEST_F (SampleBankTest, FailedLoadsReportTheirReasonAndLeaveTheSlotUntouched)
{
    const auto good = makeWav ("good.wav", 4000);
    loadOk (0, good);
    const auto before = SlotSnapshot::of (bank, 0);
    ASSERT_TRUE (before.hasSample);
    ASSERT_EQ (before.name, "good.wav");

    auto text = temp.file ("notes.txt");
    text.replaceWithText ("not audio");

    juce::MemoryBlock noise (3000);
    std::mt19937 rng (7);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) (rng() & 0xff);
    const auto randomWav = writeBytes ("random.wav", noise);

    const auto bwf = temp.file ("renamed.bwf");
    good.copyFileTo (bwf);

    const auto tooShort = makeWav ("ten.wav", 10);

    juce::MemoryBlock pcm (2000, true);
    const auto lowRate = writeBytes ("lowrate.wav", craftedWav (500, 1, 2000, pcm));

    // 76 bytes that declare a rate of 2^31 - 1 and four gigabytes of data.
    const auto forged = writeBytes ("forged.wav", craftedWav (0x7fffffffu, 1, 0xffffffffu, juce::MemoryBlock (32, true)));
    ASSERT_EQ (forged.getSize(), 76);

    struct Case
    {
        const char* what;
        int slot;
        juce::File file;
        const char* error;
    };

    const Case cases[] = {
        { "slot 4", 4, good, "Invalid sample slot" },
        { "slot -1", -1, good, "Invalid sample slot" },
        { "directory", 0, temp.path(), "File not found" },
        { "missing file", 0, temp.file ("missing.wav"), "File not found" },
        { "empty path", 0, juce::File(), "File not found" },
        { "text file", 0, text, "Unsupported format" },
        { "random bytes", 0, randomWav, "Unsupported format" },
        { "bwf extension", 0, bwf, "Unsupported format" },
        { "10 samples", 0, tooShort, "File is too short" },
        { "500 Hz", 0, lowRate, "File is too short" },
        { "forged rate and size", 0, forged, "Could not read file" },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_FALSE (bank.load (c.slot, c.file, error)) << c.what;
        EXPECT_EQ (error, c.error) << c.what;
        EXPECT_TRUE (SlotSnapshot::of (bank, 0) == before) << c.what;
    }
}

TEST_F (SampleBankTest, HeaderSizesAreBoundedByTheBytesPresent)
{
    // A valid rate, a declared data size of four gigabytes, and 40 real frames.
    juce::MemoryBlock payload;
    for (int i = 0; i < 40; ++i)
        putLE16 (payload, (juce::uint16) (i * 100));
    const auto forged = writeBytes ("forged-size.wav", craftedWav (48000, 1, 0xfffffff0u, payload));

    ASSERT_EQ (loadOk (1, forged), 40);
    const auto* data = bank.slots[1].sample->getReadPointer (0);
    for (int i = 0; i < 40; ++i)
        EXPECT_NEAR (data[i], (float) (i * 100) / 32768.0f, 1.0e-6f);

    // A file cut in the middle of its data (and of a frame) keeps only the complete frames it has.
    struct Truncation
    {
        const char* name;
        int channels;
    };

    for (const auto& t : { Truncation { "cut-mono.wav", 1 }, Truncation { "cut-stereo.aiff", 2 } })
    {
        auto full = temp.file (juce::String ("full-") + t.name);
        const bool isAiff = juce::String (t.name).endsWith ("aiff");
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        ASSERT_TRUE (writeAudioFile (isAiff ? static_cast<juce::AudioFormat&> (aiff) : wav, full, 44100.0, t.channels, 16, 1000,
                                     [] (int, int i) { return 0.25f + 0.5f * (float) i / 1000.0f; }));

        juce::MemoryBlock bytes;
        ASSERT_TRUE (full.loadFileAsData (bytes));
        const auto frameBytes = (size_t) (2 * t.channels);
        bytes.setSize (bytes.getSize() - 400 * frameBytes - 1); // 400 frames and one byte missing
        const auto cut = writeBytes (t.name, bytes);

        juce::String error;
        ASSERT_TRUE (bank.load (2, cut, error)) << error;
        const auto& slot = bank.slots[2];
        EXPECT_EQ (slot.length, 599) << t.name;
        // No invented silence: the last frame kept is real audio.
        EXPECT_GT (slot.sample->getSample (0, slot.length - 1), 0.5f) << t.name;
    }
}

namespace
{
// Runs a command line through the shell (for pipes); true when it exits 0 within a minute.
bool runShell (const juce::String& command)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { "/bin/sh", "-c", command }, 0))
        return false;

    if (! process.waitForProcessToFinish (60000))
    {
        process.kill();
        return false;
    }
    return process.getExitCode() == 0;
}

juce::String quoted (const juce::File& f)
{
    return "'" + f.getFullPathName() + "'";
}

// The file's bytes with more put in at the given position.
juce::MemoryBlock insertedAt (const juce::MemoryBlock& file, size_t position, const juce::MemoryBlock& more)
{
    juce::MemoryBlock out (file.getData(), position);
    out.append (more.getData(), more.getSize());
    out.append (static_cast<const char*> (file.getData()) + position, file.getSize() - position);
    return out;
}

// The size of the MPEG-1 Layer III frame whose header starts at bytes, 0 where none does.
size_t mp3FrameSize (const juce::uint8* bytes)
{
    static const int kbps[16] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
    static const int rates[4] = { 44100, 48000, 32000, 0 };
    const auto bitRate = kbps[bytes[2] >> 4];
    const auto rate = rates[(bytes[2] >> 2) & 3];
    if (bytes[0] != 0xff || (bytes[1] & 0xfe) != 0xfa || bitRate == 0 || rate == 0)
        return 0;
    return (size_t) (144 * 1000 * bitRate / rate + ((bytes[2] >> 1) & 1));
}

// Where the frames of an MPEG-1 Layer III stream start, walked by their headers from the
// first byte on, up to the first byte that does not start a frame.
std::vector<size_t> mp3FrameStarts (const juce::MemoryBlock& file)
{
    const auto* bytes = static_cast<const juce::uint8*> (file.getData());
    std::vector<size_t> starts;

    for (size_t pos = 0; pos + 4 <= file.getSize();)
    {
        const auto size = mp3FrameSize (bytes + pos);
        if (size == 0)
            break;
        starts.push_back (pos);
        pos += size;
    }
    return starts;
}

// Bytes of every value, from a seeded generator.
juce::MemoryBlock randomBytes (size_t size, unsigned int seed)
{
    juce::MemoryBlock bytes (size);
    std::mt19937 random (seed);
    auto* b = static_cast<juce::uint8*> (bytes.getData());
    for (size_t i = 0; i < size; ++i)
        b[i] = (juce::uint8) (random() >> 24);
    return bytes;
}

// An ID3v1 tag: "TAG" and 125 bytes of title, artist, album, year, comment and genre.
juce::MemoryBlock id3v1Tag()
{
    juce::MemoryBlock tag (128, true);
    tag.copyFrom ("TAGTitle", 0, 8);
    tag[127] = (char) 12;
    return tag;
}

// An encoded copy of a file, made by a command line with IN and OUT standing for the paths.
juce::MemoryBlock encodedBy (const juce::String& commandLine, const juce::File& in, const juce::File& out)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (runShell (commandLine.replace ("IN", quoted (in)).replace ("OUT", quoted (out)))) << commandLine;
    out.loadFileAsData (bytes);
    return bytes;
}

// The most memory resident at once while work runs, beyond what was resident before it, in
// bytes: the system's high-water mark of this process, reset first.
juce::int64 peakResidentGrowth (const std::function<void()>& work)
{
    const auto statusKb = [] (const char* field)
    {
        const auto status = juce::File ("/proc/self/status").loadFileAsString();
        return status.fromFirstOccurrenceOf (field, false, false).trimStart().getLargeIntValue();
    };

    if (auto* reset = std::fopen ("/proc/self/clear_refs", "w"))
    {
        std::fputs ("5", reset);
        std::fclose (reset);
    }
    const auto before = statusKb ("VmRSS:");
    work();
    return (statusKb ("VmHWM:") - before) * 1024;
}

// Bytes of a sample value pattern: n frames of the given width, every byte set.
juce::MemoryBlock frameBytes (size_t frames, size_t bytesPerFrame)
{
    juce::MemoryBlock block (frames * bytesPerFrame);
    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = (char) (i * 37 + 11);
    return block;
}

juce::MemoryBlock fourBytes (const char* text)
{
    return juce::MemoryBlock (text, 4);
}

// Calls visit for every page of an Ogg file, in place, with its index.
void forEachOggPage (juce::MemoryBlock& file, const std::function<void (ogg_page& page, int index)>& visit)
{
    auto* bytes = static_cast<unsigned char*> (file.getData());
    const auto size = file.getSize();
    int index = 0;

    for (size_t pos = 0; pos + 27 <= size; ++index)
    {
        const size_t segments = bytes[pos + 26];
        const size_t headerSize = 27 + segments;
        size_t bodySize = 0;
        for (size_t i = 0; i < segments; ++i)
            bodySize += bytes[pos + 27 + i];

        ogg_page page { bytes + pos, (long) headerSize, bytes + pos + headerSize, (long) bodySize };
        visit (page, index);
        pos += headerSize + bodySize;
    }
}

// Ogg's page checksums, written again over every page of a file after its bytes were changed.
void fixOggChecksums (juce::MemoryBlock& file)
{
    forEachOggPage (file, [] (ogg_page& page, int) { ogg_page_checksum_set (&page); });
}

// The packets of an Ogg file's first stream as libogg assembles them, and the same packets
// made into pages again, with zero bytes appended to some (a decoder reads a Vorbis packet
// only as far as it needs). A page ends where a packet with a position ends, as on the
// encoder's own pages, and where its 255 segments are full: a packet longer than that spans
// pages, the first of which no packet ends on.
struct OggPacket
{
    juce::MemoryBlock bytes;
    juce::int64 granule;
    bool first, last;
};

std::vector<OggPacket> oggPackets (const juce::MemoryBlock& file, int& serial)
{
    ogg_sync_state sync;
    ogg_sync_init (&sync);
    std::memcpy (ogg_sync_buffer (&sync, (long) file.getSize()), file.getData(), file.getSize());
    ogg_sync_wrote (&sync, (long) file.getSize());

    std::vector<OggPacket> packets;
    ogg_stream_state stream;
    ogg_page page;
    bool started = false;

    while (ogg_sync_pageout (&sync, &page) == 1)
    {
        if (! started)
        {
            serial = ogg_page_serialno (&page);
            ogg_stream_init (&stream, serial);
            started = true;
        }

        ogg_stream_pagein (&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout (&stream, &packet) == 1)
            packets.push_back ({ juce::MemoryBlock (packet.packet, (size_t) packet.bytes), packet.granulepos, packet.b_o_s != 0,
                                 packet.e_o_s != 0 });
    }

    if (started)
        ogg_stream_clear (&stream);
    ogg_sync_clear (&sync);
    return packets;
}

juce::MemoryBlock repagedOgg (const juce::MemoryBlock& file, std::initializer_list<std::pair<size_t, size_t>> paddingOfPacket)
{
    int serial = 0;
    auto packets = oggPackets (file, serial);
    for (auto [index, padding] : paddingOfPacket)
        packets[index].bytes.append (juce::MemoryBlock (padding, true).getData(), padding);

    ogg_stream_state stream;
    ogg_stream_init (&stream, serial);
    juce::MemoryBlock out;
    ogg_page page;
    const auto writePages = [&]
    {
        while (ogg_stream_flush_fill (&stream, &page, 1 << 20) != 0)
        {
            out.append (page.header, (size_t) page.header_len);
            out.append (page.body, (size_t) page.body_len);
        }
    };

    ogg_int64_t number = 0;
    for (auto& p : packets)
    {
        ogg_packet packet {};
        packet.packet = static_cast<unsigned char*> (p.bytes.getData());
        packet.bytes = (long) p.bytes.getSize();
        packet.b_o_s = p.first ? 1 : 0;
        packet.e_o_s = p.last ? 1 : 0;
        packet.granulepos = p.granule;
        packet.packetno = number++;
        ogg_stream_packetin (&stream, &packet);

        if (p.granule != -1)
            writePages();
    }

    writePages();
    ogg_stream_clear (&stream);
    return out;
}

// Ogg page headers whose checksums fail, every 48 bytes: each one's segment table claims a
// body of some 59 KB, all of which a page search must read and checksum before it gives the
// capture up.
juce::MemoryBlock falseOggPages (size_t size)
{
    juce::MemoryBlock block (size);
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    for (size_t i = 0; i < size; ++i)
    {
        const auto k = i % 48;
        bytes[i] = k < 4 ? (juce::uint8) "OggS"[k] : k < 6 ? 0 : 0xff;   // version and flags 0
    }
    return block;
}

size_t findBytes (const juce::MemoryBlock& file, const char* pattern, size_t length)
{
    const auto* bytes = static_cast<const char*> (file.getData());
    for (size_t i = 0; i + length <= file.getSize(); ++i)
        if (std::memcmp (bytes + i, pattern, length) == 0)
            return i;
    return file.getSize();
}

// Gives the first codebook of an Ogg Vorbis file's setup header (eight entries of one value
// each, every length given, as libvorbis writes it) three codewords of one bit: a Huffman tree
// that cannot be. The header still parses, but the decoder cannot build the book. False, with
// nothing changed, where the book is not laid out so.
bool breakFirstCodebook (juce::MemoryBlock& file)
{
    const auto setup = findBytes (file, "\x05vorbis", 7);
    if (setup + 19 > file.getSize())
        return false;

    auto* book = static_cast<juce::uint8*> (file.getData()) + setup + 8;
    if ((juce::ByteOrder::littleEndian24Bit (book + 3) & 0xffff) != 1      // dimensions
        || juce::ByteOrder::littleEndian24Bit (book + 5) != 8              // entries
        || (book[8] & 3) != 0)                                             // not ordered, not sparse
        return false;

    // The lengths, less one, five bits each from the third bit on.
    book[8] &= 0x03;
    book[9] = 0;
    book[10] &= 0xfe;
    fixOggChecksums (file);
    return true;
}

// A cue label list ("adtl") of n labels that declare no text at all.
juce::MemoryBlock emptyLabels (int n)
{
    juce::MemoryBlock list = fourBytes ("adtl");
    for (int i = 0; i < n; ++i)
    {
        list.append ("labl", 4);
        putLE32 (list, 0);
    }
    return list;
}

// A cue label list of n region texts ("ltxt") shorter than their fixed fields.
juce::MemoryBlock emptyRegionTexts (int n)
{
    juce::MemoryBlock list = fourBytes ("adtl");
    for (int i = 0; i < n; ++i)
    {
        list.append ("ltxt", 4);
        putLE32 (list, 8);
        list.append (juce::MemoryBlock (8, true).getData(), 8);
    }
    return list;
}

// A "MARK" body: markers 1, 2 ... at frames 0, spacing, 2 * spacing ..., each name after its
// length byte and padded to an even size with it.
juce::MemoryBlock aiffMarkers (const std::vector<std::string>& names, juce::uint32 spacing = 10)
{
    juce::MemoryBlock body;
    putBE16 (body, (juce::uint16) names.size());
    for (size_t i = 0; i < names.size(); ++i)
    {
        putBE16 (body, (juce::uint16) (i + 1));
        putBE32 (body, (juce::uint32) i * spacing);
        const char length = (char) names[i].size();
        body.append (&length, 1);
        body.append (names[i].data(), names[i].size());
        if (names[i].size() % 2 == 0)
            body.append ("", 1);
    }
    return body;
}

// A "COMT" body: comments on marker 1, each text padded to an even size.
juce::MemoryBlock aiffComments (const std::vector<std::string>& texts)
{
    juce::MemoryBlock body;
    putBE16 (body, (juce::uint16) texts.size());
    for (const auto& text : texts)
    {
        putBE32 (body, 0);
        putBE16 (body, 1);
        putBE16 (body, (juce::uint16) text.size());
        body.append (text.data(), text.size());
        if (text.size() % 2 != 0)
            body.append ("", 1);
    }
    return body;
}

// A "cate" body: four bytes, then each text at the start of a record of the given size,
// filled with zero bytes.
juce::MemoryBlock aiffCategories (const std::vector<std::pair<std::string, size_t>>& records)
{
    juce::MemoryBlock body (4, true);
    for (const auto& [text, size] : records)
    {
        juce::MemoryBlock record (size, true);
        record.copyFrom (text.data(), 0, text.size());
        body.append (record.getData(), record.getSize());
    }
    return body;
}

// Runs work on a thread of its own and gives up on the whole program when it has not returned
// after ten seconds: a hang must fail the test, not stall the run. Returns the milliseconds
// it took.
double within10s (const std::function<void()>& work, const char* what)
{
    double milliseconds = 0.0;
    std::atomic<bool> done { false };

    std::thread worker ([&]
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        milliseconds = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        done = true;
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    if (! done.load())
    {
        std::fprintf (stderr, "\"%s\" did not return within ten seconds\n", what);
        std::fflush (stderr);
        std::_Exit (1);
    }

    worker.join();
    return milliseconds;
}

// A load, its time and its largest allocation.
struct TimedLoad
{
    bool loaded = false;
    juce::String error;
    double milliseconds = 0.0;
    std::size_t largestAllocation = 0;
};

TimedLoad loadWithin10s (SampleBank& bank, int slot, const juce::File& file, const char* what)
{
    TimedLoad result;
    result.milliseconds = within10s ([&]
    {
        const ScopedAllocationCounter allocations;
        result.loaded = bank.load (slot, file, result.error);
        result.largestAllocation = allocations.largestAllocation();
    }, what);
    return result;
}
} // namespace

// Headers written to make a loader work for ever or allocate what the file cannot fill. Each
// must come back quickly, refused with a reason or loaded as what the file really holds.
TEST_F (SampleBankTest, HostileHeadersAreRefusedOrBoundedQuickly)
{
    const auto beyondTheFile = 0xfffffff0u;
    const auto mono16 = [] { return fileChunk ("fmt ", wavFormatBody (1, 1, 44100, 16)); };
    const auto monoData = [] { return fileChunk ("data", frameBytes (100, 2)); };

    // A "LIST" chunk of cue labels that claims four gigabytes and ends after one label.
    juce::MemoryBlock labels = fourBytes ("adtl");
    const auto label = fileChunk ("labl", fourBytes ("\1\0\0\0"));
    labels.append (label.getData(), label.getSize());

    // RF64 whose size table declares far more data than the file holds.
    juce::MemoryBlock sizes;
    for (auto v : { 0xffffff00u, 0x0fffffffu, 0xffffff00u, 0x0fffffffu, 0u, 0u, 0u })
        putLE32 (sizes, v);

    // RF64 whose RIFF size has its top bit set (past any signed 64-bit size), with the data's
    // true size of 100 frames.
    juce::MemoryBlock topBitSizes;
    for (auto v : { 0u, 0x80000000u, 200u, 0u, 100u, 0u, 0u })
        putLE32 (topBitSizes, v);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* error;     // nullptr: loads
        int length, channels;  // what a load keeps
        std::size_t largestAllocation = (std::size_t) 1 << 20;
        int extraLength = 0;   // what a load may keep beyond length
    };

    // Files written by the framework's own encoders, then changed where a case says.
    const auto encoded = [this] (juce::AudioFormat& format, const char* name, int channels, int frames)
    {
        const auto f = temp.file (juce::String ("source-") + name);
        EXPECT_TRUE (writeAudioFile (format, f, 44100.0, channels, 16, frames, referenceValue, 4)) << name;
        juce::MemoryBlock bytes;
        f.loadFileAsData (bytes);
        return bytes;
    };

    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat vorbis;

    const auto goodFlac = encoded (flac, "good.flac", 2, 3000);
    juce::MemoryBlock unknownLength = goodFlac;
    for (size_t i = 8 + 13; i < 8 + 18; ++i)   // STREAMINFO's 36-bit sample count
        unknownLength[i] = (char) (i == 8 + 13 ? unknownLength[i] & 0xf0 : 0);
    juce::MemoryBlock junkFirst ("junk", 4);
    junkFirst.append (goodFlac.getData(), goodFlac.getSize());
    juce::MemoryBlock taggedFlac ("ID3\4\0\0\0\0\0\x14", 10);
    taggedFlac.append (juce::MemoryBlock (20, true).getData(), 20);
    taggedFlac.append (goodFlac.getData(), goodFlac.getSize());

    const auto stereoOgg = encoded (vorbis, "stereo.ogg", 2, 44100);
    const auto monoOgg = encoded (vorbis, "mono.ogg", 1, 44100);
    const auto otherStereoOgg = encoded (vorbis, "other-stereo.ogg", 2, 44100);   // another stream number
    juce::MemoryBlock stereoThenMono = stereoOgg, stereoTwice = stereoOgg;
    stereoThenMono.append (monoOgg.getData(), monoOgg.getSize());
    stereoTwice.append (otherStereoOgg.getData(), otherStereoOgg.getSize());

    // Every audio page but the last without its position.
    juce::MemoryBlock noPositions = stereoOgg;
    forEachOggPage (noPositions, [] (ogg_page& page, int index)
    {
        if (index >= 2 && ogg_page_eos (&page) == 0)
            std::fill (page.header + 6, page.header + 14, (unsigned char) 0xff);
    });
    fixOggChecksums (noPositions);

    // The first codebook of the setup header (byte-aligned after its count) claims 2^24 - 1 entries.
    juce::MemoryBlock hugeCodebook = stereoOgg;
    const auto setup = findBytes (hugeCodebook, "\x05vorbis", 7);
    ASSERT_LT (setup + 16, hugeCodebook.getSize());
    ASSERT_EQ (hugeCodebook[setup + 8], 0x42);
    for (size_t i = setup + 13; i < setup + 16; ++i)
        hugeCodebook[i] = (char) 0xff;
    fixOggChecksums (hugeCodebook);

    // A first audio packet of over 64 KB, so that a page carries nothing but its start and no
    // position; with the setup header as long, spanning pages, and its codebook as above.
    const auto longPackets = repagedOgg (stereoOgg, { { 2, 70000 }, { 3, 70000 } });
    const auto longSetupHugeCodebook = repagedOgg (hugeCodebook, { { 2, 70000 } });
    int pagesWithoutPosition = 0;
    juce::MemoryBlock pagesOfLongPackets = longPackets;
    forEachOggPage (pagesOfLongPackets, [&] (ogg_page& page, int)
    {
        pagesWithoutPosition += ogg_page_granulepos (&page) == -1 ? 1 : 0;
    });
    ASSERT_EQ (pagesWithoutPosition, 2);

    // Four megabytes of page headers that fail their checksums, alone and after a real stream.
    const auto falsePages = falseOggPages (4 << 20);
    juce::MemoryBlock pagesThenFalsePages = stereoOgg;
    pagesThenFalsePages.append (falsePages.getData(), falsePages.getSize());

    // A setup header the decoder cannot build, in a file and in the second link of a chained
    // file, and a second link that ends inside its headers.
    juce::MemoryBlock failingSetup = stereoOgg, failingSecondSetup = otherStereoOgg;
    ASSERT_TRUE (breakFirstCodebook (failingSetup));
    ASSERT_TRUE (breakFirstCodebook (failingSecondSetup));
    failingSecondSetup = insertedAt (failingSecondSetup, 0, stereoOgg);
    auto secondLinkCut = stereoOgg;
    secondLinkCut.append (otherStereoOgg.getData(), findBytes (otherStereoOgg, "\x05vorbis", 7) + 100);

    // A last page that claims a billion frames after one second of audio.
    juce::MemoryBlock lyingLength = stereoOgg;
    forEachOggPage (lyingLength, [] (ogg_page& page, int)
    {
        if (ogg_page_eos (&page) != 0)
            for (int i = 0; i < 8; ++i)
                page.header[6 + i] = (unsigned char) ((juce::uint64) 1000000000 >> (8 * i));
    });
    fixOggChecksums (lyingLength);

    // FLAC at 768 kHz, every frame 65535 samples of one value: some 3600 frames a byte, about
    // as dense as flac --lax -b 65535 writes silence, with its length and without.
    const auto denseFlac = [] (juce::uint64 total) { return constantFlac (768000, 2, 65535, 20, total, 1000); };
    const auto denseLength = (int) (2048 * denseFlac (0).getSize());
    const auto denseBytes = (std::size_t) denseLength * 2 * sizeof (float) + ((std::size_t) 1 << 20);
    // A FLAC header that claims 2^36 - 2 frames at 768 kHz before 65536 real ones.
    const auto forgedLength = constantFlac (768000, 2, 4096, 16, ((juce::uint64) 1 << 36) - 2, 1000);

    // An ID3v2 tag that claims 256 MB, alone, and one that claims 97 MB in the middle of a
    // real stream.
    juce::MemoryBlock bigTag ("ID3\4\0\0\x7f\x7f\x7f\x7fTIT2", 14);
    bigTag.append (juce::MemoryBlock (20, true).getData(), 20);
    ASSERT_EQ (bigTag.getSize(), 34u);
    const auto mp3Source = temp.file ("mp3-source.wav");
    ASSERT_TRUE (writeWav (mp3Source, 44100.0, 2, 16, 44100, referenceValue));
    const auto mp3 = encodedBy ("lame --quiet -b 192 IN OUT", mp3Source, temp.file ("source.mp3"));
    const auto mp3Frames = mp3FrameStarts (mp3);
    ASSERT_GT (mp3Frames.size(), 30u);
    juce::MemoryBlock middleTag ("ID3\4\0\0\x2e\x3f\x7f\x7fTIT2", 14);
    middleTag.append (juce::MemoryBlock (100, true).getData(), 100);
    // The frames before the tag, less the encoder's delay; the decoder may hold one back.
    const auto framesBeforeTag = 20 * 1152 - 1105;
    // The first frame after the LAME header, alone: it borrows nothing from a bit reservoir.
    const juce::MemoryBlock oneFrame (static_cast<const char*> (mp3.getData()) + mp3Frames[1], mp3Frames[2] - mp3Frames[1]);

    // 50 MB of noise named as an MP3: no frame is ever found.
    juce::MemoryBlock noise ((size_t) 50 << 20);
    std::mt19937 random (29);
    for (size_t i = 0; i < noise.getSize(); i += 4)
    {
        const auto word = random();
        std::memcpy (static_cast<char*> (noise.getData()) + i, &word, 4);
    }

    // AIFF files of 100 mono frames, with chunks between or after.
    const auto aiffCommon = [] { return fileChunk ("COMM", aiffCommonBody (1, 100, 16, 44100), true); };
    const auto aiffSound = [] { return fileChunk ("SSND", aiffSoundBody (frameBytes (100, 2)), true); };

    // A fuzzed file of 96 bytes: 16 frames, then a comment chunk of two bytes, all of them its
    // count of 65535.
    const auto claimedComments = [] { return fileChunk ("COMT", juce::MemoryBlock ("\xff\xff", 2), true); };
    const auto fuzzedComments = aiffForm ({ fileChunk ("COMM", aiffCommonBody (1, 16, 16, 8000), true),
                                            fileChunk ("SSND", aiffSoundBody (juce::MemoryBlock (32, true)), true), claimedComments() });
    ASSERT_EQ (fuzzedComments.getSize(), 96u);

    // 65535 markers claimed where one is held, and two claimed in a chunk that holds one,
    // before the audio.
    auto claimedMarkers = aiffMarkers ({ "start" });
    claimedMarkers[0] = claimedMarkers[1] = (char) 0xff;
    auto twoMarkersInOne = aiffMarkers ({ "start" });
    twoMarkersInOne[1] = 2;

    // Comments whose chunk leaves the last one's pad byte out of its length, and has it as the
    // chunk's own pad byte.
    const auto comments = aiffComments ({ "", "two", "four", "x" });
    const auto commentsUnpadded = fileChunk ("COMT", (juce::uint32) comments.getSize() - 1, comments, true);

    // Tags whose reading runs past the block they are read into: the declared length is below
    // the four bytes skipped first (the rest of the file is read), or the block ends two bytes
    // into a record that starts like a tag, after a genre's longer record.
    juce::MemoryBlock twoBytesOfTags (6, true);
    twoBytesOfTags.copyFrom ("Ab", 4, 2);
    auto tagCutShort = aiffCategories ({ { "Jazz", 118 } });
    tagCutShort.append ("Ab", 2);

    // Markers and comments held in full, 2048 in all (the check's bound) and one more in a
    // chunk of its own; tags in records of 50 bytes, each of which the reader copies to the end
    // of the block: 204 of them copy just under a megabyte (the bound for a file smaller than
    // that), 205 just over it, 5000 some 600 MB.
    juce::MemoryBlock entriesAtBound = fileChunk ("MARK", aiffMarkers (std::vector<std::string> (1024)), true);
    const auto halfTheComments = fileChunk ("COMT", aiffComments (std::vector<std::string> (1024)), true);
    entriesAtBound.append (halfTheComments.getData(), halfTheComments.getSize());
    auto entriesPastBound = entriesAtBound;
    const auto oneMore = fileChunk ("COMT", aiffComments ({ "" }), true);
    entriesPastBound.append (oneMore.getData(), oneMore.getSize());
    const auto tags = [] (size_t n) { return fileChunk ("cate", aiffCategories (std::vector<std::pair<std::string, size_t>> (n, { "Abc", 50 })), true); };

    juce::MemoryBlock eightClaimedComments;
    for (int i = 0; i < 8; ++i)
        eightClaimedComments.append (claimedComments().getData(), claimedComments().getSize());

    const Case cases[] = {
        // Frames wider than the framework's read chunk: its read loop makes no progress.
        { "float-1441ch.wav", riffWave ({ fileChunk ("fmt ", wavFormatBody (3, 1441, 44100, 32)), fileChunk ("data", frameBytes (20, 1441 * 4)) }),
          "Unsupported format", 0, 0 },
        { "pcm-3000ch.aiff", aiffForm ({ fileChunk ("COMM", aiffCommonBody (3000, 20, 16, 44100), true), fileChunk ("SSND", aiffSoundBody (frameBytes (20, 6000)), true) }),
          "Unsupported format", 0, 0 },
        { "pcm-65ch.wav", riffWave ({ fileChunk ("fmt ", wavFormatBody (1, 65, 44100, 16)), fileChunk ("data", frameBytes (20, 130)) }),
          "Unsupported format", 0, 0 },
        { "pcm-64ch.wav", riffWave ({ fileChunk ("fmt ", wavFormatBody (1, 64, 44100, 16)), fileChunk ("data", frameBytes (20, 128)) }),
          nullptr, 20, 2 },

        // Sample widths the readers have no conversion for: nothing would be written.
        { "pcm-12bit.wav", riffWave ({ fileChunk ("fmt ", wavFormatBody (1, 2, 44100, 12)), fileChunk ("data", frameBytes (100, 3)) }),
          "Unsupported format", 0, 0 },
        { "pcm-12bit.aiff", aiffForm ({ fileChunk ("COMM", aiffCommonBody (1, 100, 12, 44100), true), fileChunk ("SSND", aiffSoundBody (frameBytes (100, 1)), true) }),
          "Unsupported format", 0, 0 },
        { "pcm-0bit.aiff", aiffForm ({ fileChunk ("COMM", aiffCommonBody (1, 100, 0, 44100), true), fileChunk ("SSND", aiffSoundBody (frameBytes (100, 2)), true) }),
          "Unsupported format", 0, 0 },
        { "pcm-65535bit.aiff", aiffForm ({ fileChunk ("COMM", aiffCommonBody (2, 100, 65535, 44100), true), fileChunk ("SSND", aiffSoundBody (frameBytes (100, 4)), true) }),
          "Unsupported format", 0, 0 },

        // Metadata chunks that claim more than the file holds: the readers would allocate
        // their declared size, or walk a label list past the end of the file for ever.
        { "labels-past-end.wav", riffWave ({ mono16(), monoData(), fileChunk ("LIST", beyondTheFile, labels) }),
          "Could not read file", 0, 0 },
        { "smpl-past-end.wav", riffWave ({ mono16(), monoData(), fileChunk ("smpl", beyondTheFile, juce::MemoryBlock (60, true)) }),
          "Could not read file", 0, 0 },
        { "bext-past-end.wav", riffWave ({ mono16(), fileChunk ("bext", beyondTheFile, juce::MemoryBlock (600, true)), monoData() }),
          "Could not read file", 0, 0 },
        { "cue-past-end.wav", riffWave ({ mono16(), monoData(), fileChunk ("cue ", beyondTheFile, juce::MemoryBlock (28, true)) }),
          "Could not read file", 0, 0 },
        { "inst-past-end.wav", riffWave ({ mono16(), monoData(), fileChunk ("inst", beyondTheFile, juce::MemoryBlock (8, true)) }),
          "Could not read file", 0, 0 },
        { "inst-past-end.aiff", aiffForm ({ fileChunk ("COMM", aiffCommonBody (1, 100, 16, 44100), true), fileChunk ("SSND", aiffSoundBody (frameBytes (100, 2)), true),
                                            fileChunk ("INST", beyondTheFile, juce::MemoryBlock (20, true), true) }),
          "Could not read file", 0, 0 },

        // Sizes that only the audio data may overstate: what is there is kept.
        { "data-past-end.wav", riffWave ({ mono16(), fileChunk ("data", beyondTheFile, frameBytes (100, 2)) }), nullptr, 100, 1 },
        { "text-past-end.wav", riffWave ({ mono16(), monoData(), fileChunk ("LIST", beyondTheFile, fourBytes ("INFO")) }), nullptr, 100, 1 },
        { "forged-sizes.rf64.wav", riffWave ({ fileChunk ("ds64", sizes), mono16(), fileChunk ("data", 0xffffffffu, frameBytes (100, 2)) }, true),
          nullptr, 100, 1 },
        // Labels whose text length the reader works out below zero: it reads the rest of the
        // file for each, and a list of them takes time growing with its square.
        { "negative-label-texts.wav", riffWave ({ mono16(), monoData(), fileChunk ("LIST", emptyLabels (32768)) }), "Could not read file", 0, 0 },
        { "negative-region-texts.wav", riffWave ({ mono16(), fileChunk ("LIST", emptyRegionTexts (16384)), monoData() }), "Could not read file", 0, 0 },
        { "labels.wav", riffWave ({ mono16(), monoData(), fileChunk ("LIST", labels) }), nullptr, 100, 1 },
        { "top-bit-size.rf64.wav", riffWave ({ fileChunk ("ds64", topBitSizes), mono16(), fileChunk ("data", 0xffffffffu, frameBytes (100, 2)) }, true),
          nullptr, 100, 1 },
        { "top-bit-size-smpl-past-end.rf64.wav",
          riffWave ({ fileChunk ("ds64", topBitSizes), mono16(), fileChunk ("data", 0xffffffffu, frameBytes (100, 2)),
                      fileChunk ("smpl", beyondTheFile, juce::MemoryBlock (60, true)) }, true),
          "Could not read file", 0, 0 },
        // A metadata chunk merely cut short at the end costs the reader no more than the file.
        { "smpl-cut-short.wav", riffWave ({ mono16(), monoData(), fileChunk ("smpl", 60, juce::MemoryBlock (50, true)) }), nullptr, 100, 1 },
        { "inst-cut-short.aiff", aiffForm ({ fileChunk ("COMM", aiffCommonBody (1, 100, 16, 44100), true), fileChunk ("SSND", aiffSoundBody (frameBytes (100, 2)), true),
                                             fileChunk ("INST", 20, juce::MemoryBlock (10, true), true) }),
          nullptr, 100, 1 },
        // A FLAC stream without a length is decoded as far as the 120 s cap, not counted
        // first: 85 kB of eight-channel frames of 65535 samples hold five hours.
        { "unknown-length.flac", unknownLength, nullptr, 3000, 2 },
        { "hours-in-85kB.flac", constantFlac (8000, 8, 65535, 2500, 0, 1000), nullptr, 960000, 2, 2 * 960000 * sizeof (float) + 4096 },
        { "junk-first.flac", junkFirst, "Unsupported format", 0, 0 },
        { "tagged.flac", taggedFlac, nullptr, 3000, 2 },

        // A chained Ogg file whose links differ, positions that make every read step seek,
        // codebooks bigger than any encoder makes, channels decoded only to be dropped.
        { "stereo-then-mono.ogg", stereoThenMono, "Unsupported format", 0, 0 },
        { "stereo-twice.ogg", stereoTwice, nullptr, 88200, 2 },
        { "no-positions.ogg", noPositions, "Could not read file", 0, 0 },
        { "long-packets.ogg", longPackets, nullptr, 44100, 2 },
        { "huge-codebook.ogg", hugeCodebook, "Unsupported format", 0, 0 },
        { "long-setup-huge-codebook.ogg", longSetupHugeCodebook, "Unsupported format", 0, 0 },
        { "nine-channels.ogg", encoded (vorbis, "nine.ogg", 9, 4000), "Unsupported format", 0, 0 },
        // A setup the decoder cannot build, a stream whose last page claims more than it holds,
        // and second links the decoder cannot set up, where the stream ends.
        { "setup-fails.ogg", failingSetup, "Could not read file", 0, 0 },
        { "lying-length.ogg", lyingLength, nullptr, 44100, 2, (std::size_t) 1 << 20, 2048 },
        { "second-link-setup-fails.ogg", failingSecondSetup, nullptr, 44100, 2 },
        { "second-link-cut-in-its-headers.ogg", secondLinkCut, nullptr, 44100, 2 },

        // Streams denser than the bound keep 2048 frames a byte; a header's length reserves
        // nothing.
        { "dense-768k.flac", denseFlac (20 * 65535), nullptr, denseLength, 2, denseBytes },
        { "dense-768k-no-length.flac", denseFlac (0), nullptr, denseLength, 2, denseBytes },
        { "forged-length-768k.flac", forgedLength, nullptr, 65536, 2 },

        // Tags are passed over unread, wherever they stand.
        { "big-tag.mp3", bigTag, "Unsupported format", 0, 0 },
        { "tag-in-the-middle.mp3", insertedAt (mp3, mp3Frames[21], middleTag), nullptr, framesBeforeTag - 1152, 2,
          (std::size_t) 1 << 20, 1152 },
        { "noise.mp3", noise, "Unsupported format", 0, 0 },
        // The decoder starts a stream only at a frame with another after it.
        { "one-frame.mp3", oneFrame, "Unsupported format", 0, 0 },

        // Page searches that would checksum some 59 KB for each of tens of thousands of false
        // captures: no page at all, or junk after the pages.
        { "false-pages.ogg", falsePages, "Unsupported format", 0, 0 },
        { "pages-then-false-pages.ogg", pagesThenFalsePages, "Could not read file", 0, 0 },
        // Ogg Vorbis in a WAV file goes to the Ogg reader, and is checked as Ogg.
        { "ogg-in.wav", riffWave ({ fileChunk ("fmt ", wavFormatBody (0x674f, 2, 44100, 16)), fileChunk ("data", stereoOgg) }), nullptr, 44100, 2 },
        { "ogg-then-false-pages-in.wav", riffWave ({ fileChunk ("fmt ", wavFormatBody (0x674f, 2, 44100, 16)), fileChunk ("data", pagesThenFalsePages) }),
          "Could not read file", 0, 0 },

        // Marker and comment chunks that claim more entries than they hold: the reader reads
        // them all, past the chunk and past the end of the file, 65535 empty ones in seconds.
        // Tag chunks that make it read past what it read them into.
        { "claimed-comments.aiff", fuzzedComments, "Could not read file", 0, 0 },
        { "claimed-markers.aiff", aiffForm ({ aiffCommon(), aiffSound(), fileChunk ("MARK", claimedMarkers, true) }), "Could not read file", 0, 0 },
        { "eight-claimed-comments.aiff", aiffForm ({ aiffCommon(), aiffSound(), eightClaimedComments }), "Could not read file", 0, 0 },
        { "markers-into-audio.aiff", aiffForm ({ aiffCommon(), fileChunk ("MARK", twoMarkersInOne, true), aiffSound() }), "Could not read file", 0, 0 },
        { "tags-in-two-bytes.aiff", aiffForm ({ aiffCommon(), aiffSound(), fileChunk ("cate", 2, twoBytesOfTags, true) }), "Could not read file", 0, 0 },
        { "tag-cut-short.aiff", aiffForm ({ aiffCommon(), aiffSound(), fileChunk ("cate", tagCutShort, true) }), "Could not read file", 0, 0 },
        // More markers and comments, or tag copies, than the bounds allow: each one costs the
        // reader time and memory far beyond its few bytes in the file.
        { "entries-at-bound.aiff", aiffForm ({ aiffCommon(), entriesAtBound, aiffSound() }), nullptr, 100, 1 },
        { "entries-past-bound.aiff", aiffForm ({ aiffCommon(), entriesPastBound, aiffSound() }), "Unsupported format", 0, 0 },
        { "tags-at-bound.aiff", aiffForm ({ aiffCommon(), tags (204), aiffSound() }), nullptr, 100, 1 },
        { "tags-past-bound.aiff", aiffForm ({ aiffCommon(), tags (205), aiffSound() }), "Unsupported format", 0, 0 },
        { "many-tags.aiff", aiffForm ({ aiffCommon(), aiffSound(), tags (5000) }), "Unsupported format", 0, 0 },
        // Markers, comments and tags as real files hold them: names of every parity, a genre's
        // longer record, an empty record skipped.
        { "markers-comments-tags.aiff",
          aiffForm ({ aiffCommon(), fileChunk ("MARK", aiffMarkers ({ "", "a", "ab", "loop end" }), true), commentsUnpadded,
                      fileChunk ("cate", aiffCategories ({ { "Jazz", 118 }, { "Bass", 50 }, { "", 50 }, { "Clean", 50 } }), true), aiffSound() }),
          nullptr, 100, 1 },

        { "frames-past-end.aiff", aiffForm ({ fileChunk ("COMM", aiffCommonBody (1, 0x7fffffff, 16, 44100), true), fileChunk ("SSND", beyondTheFile, aiffSoundBody (frameBytes (100, 2)), true) }),
          nullptr, 100, 1 },
    };

    const auto good = makeWav ("good.wav", 3000);
    loadOk (0, good);
    const auto before = SlotSnapshot::of (bank, 0);

    for (const auto& c : cases)
    {
        const auto file = writeBytes (c.name, c.bytes);
        const auto result = loadWithin10s (bank, c.error != nullptr ? 0 : 1, file, c.name);

        EXPECT_LT (result.milliseconds, 1000.0) << c.name;
        // A few files here hold some 4 MB, most far less; no header may make the loader ask
        // for a megabyte in one piece beyond the audio it really holds.
        EXPECT_LT (result.largestAllocation, c.largestAllocation) << c.name;

        if (c.error != nullptr)
        {
            EXPECT_FALSE (result.loaded) << c.name;
            EXPECT_EQ (result.error, c.error) << c.name;
            EXPECT_TRUE (SlotSnapshot::of (bank, 0) == before) << c.name;
        }
        else
        {
            EXPECT_TRUE (result.loaded) << c.name << ": " << result.error;
            EXPECT_GE (bank.slots[1].length, c.length) << c.name;
            EXPECT_LE (bank.slots[1].length, c.length + c.extraLength) << c.name;
            EXPECT_EQ (bank.slots[1].numChannels, c.channels) << c.name;
        }
    }
}

// A compressed stream is decoded into blocks that are put together once, each freed as it is
// copied: at no time is the whole sample resident twice, as it was while a buffer grew by
// doubling, or was cut down to what a stream held short of its declared length. What the
// system's allocator keeps of freed blocks for reuse is the margin.
TEST_F (SampleBankTest, CompressedStreamsPeakNearTheirFinalBuffer)
{
    // 2080 FLAC frames of 4096 samples, 68 MB of stereo samples from 35 kB: just past the 2^23
    // frames at which a buffer that doubles copies itself once more. Without a length, with
    // its own, and with one twice as long as the stream.
    constexpr int blocks = 2080, blockSize = 4096;
    constexpr auto held = (juce::uint64) blocks * blockSize;
    static_assert (held > ((juce::uint64) 1 << 23) && held < ((juce::uint64) 1 << 23) * 21 / 20);

    for (const auto declared : { (juce::uint64) 0, held, 2 * held })
    {
        const auto name = "declares-" + juce::String ((juce::int64) declared) + ".flac";
        const auto file = writeBytes (name, constantFlac (768000, 2, blockSize, blocks, declared, 1000));

        bool loaded = false;
        const auto peak = peakResidentGrowth ([&]
        {
            juce::String error;
            loaded = bank.load (0, file, error);
        });

        ASSERT_TRUE (loaded) << name;
        const auto& slot = bank.slots[0];
        ASSERT_EQ (slot.length, (int) held) << name;
        const auto finalBytes = (juce::int64) slot.length * slot.numChannels * (juce::int64) sizeof (float);
        EXPECT_LT (peak, finalBytes + finalBytes / 2) << name << ": the sample takes " << finalBytes / 1024 << " kB";

        bank.clear (0);
    }
}

namespace
{
// Counts the bytes read through it.
class CountingStream final : public juce::InputStream
{
public:
    CountingStream (juce::InputStream* sourceToOwn, std::atomic<juce::int64>& counter) : source (sourceToOwn), bytes (counter) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const auto got = source->read (destBuffer, maxBytesToRead);
        bytes += std::max (0, got);
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::atomic<juce::int64>& bytes;
};

// The MP3 format, reading through a counting stream.
class CountingMp3Format final : public Mpg123AudioFormat
{
public:
    explicit CountingMp3Format (std::atomic<juce::int64>& counter) : bytes (counter) {}

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override
    {
        return Mpg123AudioFormat::createReaderFor (new CountingStream (sourceStream, bytes), deleteStreamIfOpeningFails);
    }

private:
    std::atomic<juce::int64>& bytes;
};
} // namespace

// Only the first 120 s of a file are kept, and only they are read: a long MP3 costs what a
// short one does.
TEST_F (SampleBankTest, LongMp3IsReadOnlyAsFarAsItIsKept)
{
    // 130 s at 8 kbit/s, 8 kHz mono, without a header, joined twelve times: 26 minutes of one
    // stream.
    constexpr double rate = 8000.0;
    const auto source = temp.file ("speech.wav");
    ASSERT_TRUE (writeWav (source, rate, 1, 16, (int) (130 * rate), referenceValue));
    const auto piece = encodedBy ("lame --quiet -t -b 8 IN OUT", source, temp.file ("piece.mp3"));
    ASSERT_GT (piece.getSize(), 100000u);

    juce::MemoryBlock joined;
    for (int i = 0; i < 12; ++i)
        joined.append (piece.getData(), piece.getSize());
    const auto file = writeBytes ("long.mp3", joined);

    std::atomic<juce::int64> bytesRead { 0 };
    bank.formatManager.clearFormats();
    bank.formatManager.registerFormat (new CountingMp3Format (bytesRead), true);

    EXPECT_EQ (loadOk (0, file), (int) (120 * rate));

    // The bytes of 120 s, and what the MP3 reader reads ahead of the decoder: one step of its
    // frame filter (16 kB). The file's own buffer lies below the counter and is not counted.
    const auto bytesOf120s = (juce::int64) piece.getSize() * 120 / 130;
    EXPECT_LT (bytesRead.load(), bytesOf120s + 16384 + 4096) << "of a file of " << file.getSize() << " bytes";
}

// A stream ends where it is cut short or its decoder cannot be set up, and a reader whose seek
// failed keeps failing for that position instead of serving whatever the decoder delivers next.
TEST_F (SampleBankTest, ReadersStopAtDamageAndAFailedSeekKeepsFailing)
{
    // Half of a FLAC file: its header still declares every frame.
    const auto whole = temp.file ("whole.flac");
    juce::FlacAudioFormat writer;
    ASSERT_TRUE (writeAudioFile (writer, whole, 44100.0, 2, 16, 132300, referenceValue));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    bytes.setSize (bytes.getSize() / 2);
    const auto half = writeBytes ("half.flac", bytes);

    LibFlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (half.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, 132300);

    juce::AudioBuffer<float> buffer (2, 1000);
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_FALSE (reader->read (&buffer, 0, 1000, 100000, true, true)) << "attempt " << attempt;

    // Frames that are there still read as they are.
    ASSERT_TRUE (reader->read (&buffer, 0, 1000, 2000, true, true));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
            ASSERT_NEAR (buffer.getSample (ch, i), referenceValue (ch, 2000 + i), 1.5f / 32768.0f) << ch << " " << i;

    // A Vorbis setup the decoder cannot build: the headers still parse, so the reader opens
    // and declares no length, and the first read ends the stream with nothing in it. It is not
    // tried again: later reads read no more of the file (the framework's reader would try the
    // setup again and divide by zero in its residue decoding).
    const auto ogg = temp.file ("source.ogg");
    juce::OggVorbisAudioFormat vorbisWriter;
    ASSERT_TRUE (writeAudioFile (vorbisWriter, ogg, 44100.0, 2, 16, 44100, referenceValue, 4));
    juce::MemoryBlock oggBytes;
    ASSERT_TRUE (ogg.loadFileAsData (oggBytes));
    ASSERT_TRUE (breakFirstCodebook (oggBytes));

    std::atomic<juce::int64> bytesRead { 0 };
    VorbisAudioFormat vorbis;
    std::unique_ptr<juce::AudioFormatReader> broken (
        vorbis.createReaderFor (new CountingStream (new juce::MemoryInputStream (oggBytes, false), bytesRead), true));
    ASSERT_NE (broken, nullptr);
    EXPECT_NE (broken->getFormatName(), vorbisWriter.getFormatName());
    EXPECT_EQ (broken->sampleRate, 44100.0);
    EXPECT_EQ (broken->numChannels, 2u);
    EXPECT_EQ (broken->lengthInSamples, BlockDecoderReader::undeclaredLength);

    juce::int64 bytesAfterFirstRead = 0;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, 1000);
        EXPECT_TRUE (broken->read (&buffer, 0, 1000, 0, true, true)) << "attempt " << attempt;
        EXPECT_EQ (broken->lengthInSamples, 0) << "attempt " << attempt;
        EXPECT_EQ (buffer.getMagnitude (0, 1000), 0.0f) << "attempt " << attempt;

        if (attempt == 0)
            bytesAfterFirstRead = bytesRead.load();
        EXPECT_EQ (bytesRead.load(), bytesAfterFirstRead) << "attempt " << attempt;
    }
}

// The Ogg Vorbis and MP3 readers read their streams forward from the start: a read anywhere
// else, ahead or back, gives the same samples as reading through. At a low bit rate an MP3
// frame's bit reservoir reaches back over several frames, where a decoder that seeks by
// starting a few frames early would differ.
TEST_F (SampleBankTest, ForwardReadersServeAnyRangeAsReadThrough)
{
    const auto ogg = temp.file ("range.ogg");
    juce::OggVorbisAudioFormat writer;
    ASSERT_TRUE (writeAudioFile (writer, ogg, 44100.0, 2, 16, 44100, referenceValue, 4));
    const auto wav = temp.file ("range.wav");
    ASSERT_TRUE (writeWav (wav, 44100.0, 2, 16, 44100, referenceValue));
    const auto mp3 = temp.file ("range.mp3");
    encodedBy ("lame --quiet -b 128 IN OUT", wav, mp3);
    // At 8 kbit/s a frame is too short for a LAME header: all 86 frames of 576 samples that 6 s
    // take are decoded, the encoder's delay and padding too.
    const auto longWav = temp.file ("range-6s.wav");
    ASSERT_TRUE (writeWav (longWav, 44100.0, 2, 16, 6 * 44100, referenceValue));
    const auto lowRateMp3 = temp.file ("range-8k.mp3");
    encodedBy ("lame --quiet --resample 8 -b 8 IN OUT", longWav, lowRateMp3);

    VorbisAudioFormat vorbis;
    Mpg123AudioFormat mpg123;
    const std::tuple<juce::AudioFormat*, juce::File, int> cases[] = { { &vorbis, ogg, 44100 },
                                                                      { &mpg123, mp3, 44100 },
                                                                      { &mpg123, lowRateMp3, 86 * 576 } };

    for (const auto& [format, file, length] : cases)
    {
        SCOPED_TRACE (file.getFileName());
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);

        // Reading past the end tells the length.
        juce::AudioBuffer<float> whole (2, length + 1000);
        ASSERT_TRUE (reader->read (&whole, 0, length + 1000, 0, true, true));
        ASSERT_EQ (reader->lengthInSamples, length);

        for (const int start : { 30000, 1000, 1000, 44000, 0, 20000 })
        {
            juce::AudioBuffer<float> part (2, 100);
            ASSERT_TRUE (reader->read (&part, 0, 100, start, true, true)) << start;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 100; ++i)
                    ASSERT_EQ (part.getSample (ch, i), whole.getSample (ch, start + i)) << start << " " << ch << " " << i;
        }
    }
}

namespace
{
// An Ogg file with gaps in its page numbers after the given page: gaps of them in a row, each
// as if lost pages were missing there, with a page that holds no packet between one gap and
// the next. A run of lost pages leaves a decoder no more than one such gap.
juce::MemoryBlock oggWithGaps (const juce::MemoryBlock& file, int afterPage, int gaps, int lost)
{
    auto pages = file;
    size_t end = 0;
    juce::uint32 serial = 0, number = 0;
    forEachOggPage (pages, [&] (ogg_page& page, int index)
    {
        if (index != afterPage)
            return;
        end = (size_t) (page.body + page.body_len - static_cast<unsigned char*> (pages.getData()));
        serial = (juce::uint32) ogg_page_serialno (&page);
        number = (juce::uint32) ogg_page_pageno (&page);
    });

    const auto step = (juce::uint32) lost + 1;
    juce::MemoryBlock out (file.getData(), end);
    for (int gap = 1; gap < gaps; ++gap)
    {
        juce::MemoryBlock empty ("OggS\0\0", 6);   // version 0, no flags
        putLE32 (empty, 0xffffffffu);               // no position
        putLE32 (empty, 0xffffffffu);
        putLE32 (empty, serial);
        putLE32 (empty, number + (juce::uint32) gap * step);
        putLE32 (empty, 0);                         // the checksum, set below
        empty.append ("", 1);                       // no segments
        out.append (empty.getData(), empty.getSize());
    }

    juce::MemoryBlock rest (static_cast<const char*> (file.getData()) + end, file.getSize() - end);
    forEachOggPage (rest, [&] (ogg_page& page, int)
    {
        const auto renumbered = (juce::uint32) ogg_page_pageno (&page) + (juce::uint32) gaps * step - 1;
        for (int i = 0; i < 4; ++i)
            page.header[18 + i] = (unsigned char) (renumbered >> (8 * i));
    });
    out.append (rest.getData(), rest.getSize());
    fixOggChecksums (out);
    return out;
}
} // namespace

// Where pages are lost, an Ogg Vorbis stream goes on at the next page that can be read: a page
// that fails its checksum loses the frames it held, and a run of lost pages is one gap in the
// page numbers. Only gaps in a row with nothing to decode between them end the stream, at the
// 64th.
TEST_F (SampleBankTest, VorbisStreamsGoOnPastLostPages)
{
    // 3 s of stereo on ten pages, those in the middle of some 18 000 frames each.
    constexpr int frames = 132300;
    const auto source = temp.file ("source.ogg");
    juce::OggVorbisAudioFormat writer;
    ASSERT_TRUE (writeAudioFile (writer, source, 44100.0, 2, 16, frames, referenceValue, 4));
    juce::MemoryBlock whole;
    ASSERT_TRUE (source.loadFileAsData (whole));

    // Each page's position: the frames that are decoded once its packets are.
    constexpr int page = 5;
    std::vector<juce::int64> positions;
    bool continued = false;
    forEachOggPage (whole, [&] (ogg_page& p, int index)
    {
        positions.push_back (ogg_page_granulepos (&p));
        continued = continued || ((index == page || index == page + 1) && ogg_page_continued (&p) != 0);
    });
    ASSERT_GT (positions.size(), (size_t) page + 2);
    ASSERT_FALSE (continued);
    const auto pageFrames = positions[page] - positions[page - 1];

    auto damaged = whole;
    forEachOggPage (damaged, [] (ogg_page& p, int index)
    {
        if (index == page)
            p.body[p.body_len / 2] ^= 0x40;   // its checksum now fails
    });

    ASSERT_EQ (loadOk (0, writeBytes ("whole.ogg", whole)), frames);
    const auto& reference = *bank.slots[0].sample;

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        juce::int64 length;
        juce::int64 gapAt, framesLost;   // where the stream goes on, and what it lost there
    };

    const Case cases[] = {
        { "page-damaged.ogg", damaged, frames - pageFrames, positions[page - 1], pageFrames },
        { "99-pages-lost.ogg", oggWithGaps (whole, page, 1, 99), frames, positions[page], 0 },
        { "63-gaps-in-a-row.ogg", oggWithGaps (whole, page, 63, 1), frames, positions[page], 0 },
        { "64-gaps-in-a-row.ogg", oggWithGaps (whole, page, 64, 1), positions[page], positions[page], 0 },
    };

    for (const auto& c : cases)
    {
        ASSERT_EQ (loadOk (1, writeBytes (c.name, c.bytes)), c.length) << c.name;
        const auto& loaded = *bank.slots[1].sample;
        // The frames before the gap are the whole file's, and so are those after it, from as far
        // on as the frames lost, once a long block's overlap with what came before has passed.
        const auto difference = [&] (juce::int64 from, juce::int64 to, juce::int64 shift)
        {
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (auto i = from; i < to; ++i)
                    worst = std::max (worst, std::abs (loaded.getSample (ch, (int) i) - reference.getSample (ch, (int) (i + shift))));
            return worst;
        };
        EXPECT_EQ (difference (0, c.gapAt, 0), 0.0f) << c.name;
        EXPECT_EQ (difference (std::min (c.length, c.gapAt + 2048), c.length, c.framesLost), 0.0f) << c.name;
    }
}

// A WAV file that ends inside a chunk other than its audio data is shown to its reader only up
// to that chunk: a label list there would keep the reader looping at the end of the file for
// ever. Whatever the check lets through must load, with its frames.
TEST_F (SampleBankTest, ReaderIsShownAWavFileUpToATrailingChunkCutShort)
{
    const auto mono16 = [] { return fileChunk ("fmt ", wavFormatBody (1, 1, 44100, 16)); };
    const auto monoData = [] { return fileChunk ("data", frameBytes (100, 2)); };
    constexpr juce::int64 afterData = 12 + 8 + 16 + 8 + 200;

    juce::MemoryBlock labels = fourBytes ("adtl");
    const auto label = fileChunk ("labl", fourBytes ("\1\0\0\0"));
    labels.append (label.getData(), label.getSize());

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* problem;           // nullptr: none
        juce::int64 readerBytes;       // -1: the whole file
    };

    const Case cases[] = {
        { "labels-cut-short.wav", riffWave ({ mono16(), monoData(), fileChunk ("LIST", 40, labels) }), nullptr, afterData },
        { "smpl-cut-short.wav", riffWave ({ mono16(), monoData(), fileChunk ("smpl", 60, juce::MemoryBlock (50, true)) }), nullptr,
          afterData },
        { "text-past-end.wav", riffWave ({ mono16(), monoData(), fileChunk ("LIST", 0xfffffff0u, fourBytes ("INFO")) }), nullptr,
          afterData },
        { "labels-past-end.wav", riffWave ({ mono16(), monoData(), fileChunk ("LIST", 0xfffffff0u, labels) }), "Could not read file", 0 },
        { "smpl-whole.wav", riffWave ({ mono16(), monoData(), fileChunk ("smpl", juce::MemoryBlock (60, true)) }), nullptr, -1 },
        // An empty chunk of a kind the reader does not know ends its walk: it never gets to the
        // label list.
        { "empty-chunk-then-labels-cut-short.wav", riffWave ({ mono16(), monoData(), fileChunk ("JUNK", {}), fileChunk ("LIST", 40, labels) }),
          nullptr, -1 },
    };

    for (const auto& c : cases)
    {
        const auto file = writeBytes (c.name, c.bytes);
        const auto result = SampleFileCheck::check (file);
        EXPECT_EQ (result.problem, juce::String (c.problem != nullptr ? c.problem : "")) << c.name;

        if (c.problem != nullptr || result.problem.isNotEmpty())
            continue;

        EXPECT_EQ (result.readerBytes, c.readerBytes >= 0 ? c.readerBytes : file.getSize()) << c.name;

        // The loader shows every reader it makes no more than that, and keeps the audio.
        const auto loaded = loadWithin10s (bank, 1, file, c.name);
        EXPECT_TRUE (loaded.loaded) << c.name << ": " << loaded.error;
        EXPECT_EQ (bank.slots[1].length, 100) << c.name;
        EXPECT_EQ (bank.slots[1].numChannels, 1) << c.name;
    }
}

// The WAV check itself refuses a file of more than 64 channels, before the framework's reader
// is made for it: that reader names the channels of a wider file with values past its
// channel types.
TEST_F (SampleBankTest, WavCheckRefusesMoreThan64ChannelsItself)
{
    struct Case
    {
        int channels;
        const char* problem;
    };

    for (const auto& c : { Case { 64, "" }, Case { 65, "Unsupported format" } })
    {
        const auto name = "pcm-" + juce::String (c.channels) + "ch.wav";
        const auto file = writeBytes (name, riffWave ({ fileChunk ("fmt ", wavFormatBody (1, (juce::uint16) c.channels, 44100, 16)),
                                                        fileChunk ("data", frameBytes (20, 2 * (size_t) c.channels)) }));
        const auto result = SampleFileCheck::check (file);
        EXPECT_EQ (result.problem, juce::String (c.problem)) << name;
        EXPECT_EQ (result.readerBytes, result.problem.isEmpty() ? file.getSize() : 0) << name;
    }
}

// A pipe or a device never ends: opening a pipe waits for a writer, and a device reads for
// ever. Named like samples (or linked to under such a name), they are refused unopened.
TEST_F (SampleBankTest, PipesAndDevicesAreRefusedUnopened)
{
    const auto pipe = temp.file ("pipe.wav");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (pipe.existsAsFile());

    const auto zeros = temp.file ("zeros.flac");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zeros, true));

    const auto good = makeWav ("good.wav", 3000);
    loadOk (0, good);
    const auto before = SlotSnapshot::of (bank, 0);

    for (const auto& file : { pipe, zeros })
    {
        const auto result = loadWithin10s (bank, 0, file, file.getFileName().toRawUTF8());
        EXPECT_FALSE (result.loaded) << file.getFileName();
        EXPECT_EQ (result.error, "File not found") << file.getFileName();
        EXPECT_LT (result.milliseconds, 1000.0) << file.getFileName();
        EXPECT_TRUE (SlotSnapshot::of (bank, 0) == before) << file.getFileName();
    }

    // A link to a real sample is followed.
    const auto link = temp.file ("link.wav");
    ASSERT_TRUE (good.createSymbolicLink (link, true));
    EXPECT_EQ (loadOk (1, link), 3000);
}

namespace
{
// Where each FLAC frame of a file ends, and how many frames of audio the stream holds up to
// there, as libFLAC itself reports them while it decodes the whole file.
std::vector<std::pair<juce::uint64, juce::uint64>> flacFrameEnds (const juce::File& file)
{
    struct Walk
    {
        FLAC__StreamDecoder* decoder = nullptr;
        std::vector<std::pair<juce::uint64, juce::uint64>> ends;
        juce::uint64 frames = 0;
    } walk;

    walk.decoder = FLAC__stream_decoder_new();
    const auto write = [] (const FLAC__StreamDecoder* d, const FLAC__Frame* frame, const FLAC__int32* const[], void* client)
    {
        auto& w = *static_cast<Walk*> (client);
        FLAC__uint64 position = 0;
        FLAC__stream_decoder_get_decode_position (d, &position);
        w.frames += frame->header.blocksize;
        w.ends.emplace_back (position, w.frames);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    if (FLAC__stream_decoder_init_file (walk.decoder, file.getFullPathName().toRawUTF8(), write, nullptr, error, &walk)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_stream (walk.decoder);

    FLAC__stream_decoder_delete (walk.decoder);
    return walk.ends;
}

// A "smpl" chunk with one loop, as samplers write after the audio data.
juce::MemoryBlock samplerChunk (int loopStart, int loopEnd)
{
    juce::MemoryBlock body;
    for (juce::uint32 v : { 0u, 0u, 22675u, 60u, 0u, 0u, 0u, 1u, 0u })
        putLE32 (body, v);
    for (juce::uint32 v : { 0u, 0u, (juce::uint32) loopStart, (juce::uint32) loopEnd, 0u, 0u })
        putLE32 (body, v);
    return fileChunk ("smpl", body);
}

// The ids of an AIFF file's chunks, in order.
juce::StringArray aiffChunkIds (const juce::File& file)
{
    juce::StringArray ids;
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return ids;

    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    for (size_t pos = 12; pos + 8 <= bytes.getSize();)
    {
        ids.add (juce::String (reinterpret_cast<const char*> (b + pos), 4));
        const auto length = juce::ByteOrder::bigEndianInt (b + pos + 4);
        pos += 8 + (size_t) length + (length & 1);
    }
    return ids;
}
} // namespace

// Valid files from real encoders (lame, sox, oggenc, ffmpeg), each beside a control made the
// ordinary way, and each loaded whole: an MP3 no shorter than its source and no longer than the
// encoder's delay plus one frame, and exactly its source, starting on its first sample, where a
// LAME header gives the delay and padding, junk around its frames or not; an Ogg Vorbis file
// exactly its source; a FLAC, WAV or AIFF file exactly what it holds.
TEST_F (SampleBankTest, ValidFilesFromRealEncodersLoadWhole)
{
    ASSERT_TRUE (runShell ("command -v lame && command -v sox && command -v oggenc && command -v ffmpeg"))
        << "lame, sox, oggenc and ffmpeg are needed (scripts/install-deps.sh)";

    constexpr double seconds = 3.0;
    // LAME's encoder delay, and the decoder's, ahead of the first sample of a file without a
    // header saying so.
    constexpr int mp3Delay = 576 + 529;

    // A sweep up on the left and down on the right: swapped channels show, and the correlation
    // with the source peaks at one offset only.
    const auto tones = [] (double rate)
    {
        return [rate] (int ch, int i)
        {
            const double t = i / rate, low = 100.0, high = 2500.0, rise = (high - low) / seconds;
            const double phase = ch == 0 ? low * t + 0.5 * rise * t * t : high * t - 0.5 * rise * t * t;
            return 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * phase);
        };
    };

    const auto source = [&] (double rate)
    {
        const auto f = temp.file ("source-" + juce::String ((int) rate) + ".wav");
        if (! f.existsAsFile())
        {
            EXPECT_TRUE (writeWav (f, rate, 2, 16, (int) (seconds * rate), tones (rate)));
        }
        return f;
    };

    const auto lame = [&] (const juce::String& name, double rate, const juce::String& options)
    {
        const auto out = temp.file (name);
        EXPECT_TRUE (runShell ("lame --quiet " + options + " --resample " + juce::String (rate / 1000.0) + " "
                               + quoted (source (rate)) + " " + quoted (out)))
            << name;
        return out;
    };

    // FLAC from sox, written to a file (a length in its header) or to a pipe (none).
    const auto losslessSource = makeWav ("lossless-source.wav", (int) (seconds * 44100.0), 44100.0, 2);
    const auto soxFlac = temp.file ("sox.flac");
    ASSERT_TRUE (runShell ("sox " + quoted (losslessSource) + " " + quoted (soxFlac)));
    const auto pipedFlac = temp.file ("piped.flac");
    ASSERT_TRUE (runShell ("sox " + quoted (losslessSource) + " -t raw - | sox -t raw -r 44100 -e signed -b 16 -c 2 - -t flac - | cat > "
                           + quoted (pipedFlac)));
    {
        // STREAMINFO's sample count (36 bits from the low half of byte 21) is 0: no length.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (pipedFlac.loadFileAsData (bytes));
        ASSERT_GT (bytes.getSize(), 26u);
        const auto* info = static_cast<const juce::uint8*> (bytes.getData());
        int declared = info[21] & 0x0f;
        for (size_t i = 22; i < 26; ++i)
            declared |= info[i];
        ASSERT_EQ (declared, 0) << "sox wrote a length into the piped stream";
    }

    // The same FLAC cut 100 bytes into a frame past the middle: only the frames before it count.
    const auto ends = flacFrameEnds (soxFlac);
    ASSERT_GT (ends.size(), 4u);
    ASSERT_EQ (ends.back().first, (juce::uint64) soxFlac.getSize());
    ASSERT_EQ (ends.back().second, (juce::uint64) (seconds * 44100.0));
    const auto& cutAfter = ends[ends.size() * 3 / 5];
    juce::MemoryBlock flacBytes;
    ASSERT_TRUE (soxFlac.loadFileAsData (flacBytes));
    flacBytes.setSize ((size_t) cutAfter.first + 100);
    const auto cutFlac = writeBytes ("cut.flac", flacBytes);

    // A WAV from sox with a sampler chunk after its audio, whole and cut 10 bytes short.
    const auto soxWav = temp.file ("sox.wav");
    ASSERT_TRUE (runShell ("sox " + quoted (losslessSource) + " " + quoted (soxWav)));
    juce::MemoryBlock wavBytes;
    ASSERT_TRUE (soxWav.loadFileAsData (wavBytes));
    const auto smpl = samplerChunk (1000, 60000);
    wavBytes.append (smpl.getData(), smpl.getSize());
    const auto riffSize = (juce::uint32) wavBytes.getSize() - 8;
    wavBytes.copyFrom (&riffSize, 4, 4);
    const auto wholeSmpl = writeBytes ("smpl-whole.wav", wavBytes);
    wavBytes.setSize (wavBytes.getSize() - 10);
    const auto cutSmpl = writeBytes ("smpl-cut-short.wav", wavBytes);

    // AIFF from sox, which writes a comment chunk into every AIFF file, and markers with an
    // instrument chunk when its source has loops: here its own AIFF given two markers and a
    // sustain loop between them. (sox 14.4 writes both markers of the loop but counts one: a
    // chunk may hold more than its count.)
    const auto soxAiff = temp.file ("sox.aiff");
    ASSERT_TRUE (runShell ("sox " + quoted (losslessSource) + " " + quoted (soxAiff)));
    juce::MemoryBlock aiffBytes;
    ASSERT_TRUE (soxAiff.loadFileAsData (aiffBytes));
    juce::MemoryBlock instrument;
    for (juce::uint16 v : { 0x3c00, 0x007f, 0x017f, 0, 1, 1, 2, 0, 0, 0 })   // note 60, full ranges, loop 1 to 2
        putBE16 (instrument, v);
    for (const auto& chunk : { fileChunk ("MARK", aiffMarkers ({ "", "" }, 60000), true), fileChunk ("INST", instrument, true) })
        aiffBytes.append (chunk.getData(), chunk.getSize());
    const auto formSize = juce::ByteOrder::swapIfLittleEndian ((juce::uint32) aiffBytes.getSize() - 8);
    aiffBytes.copyFrom (&formSize, 4, 4);
    const auto loopedAiff = writeBytes ("looped.aiff", aiffBytes);
    const auto soxLoopAiff = temp.file ("sox-loop.aiff");
    ASSERT_TRUE (runShell ("sox " + quoted (loopedAiff) + " " + quoted (soxLoopAiff)));

    EXPECT_TRUE (aiffChunkIds (soxAiff).contains ("COMT")) << aiffChunkIds (soxAiff).joinIntoString (" ");
    for (const auto* id : { "COMT", "MARK", "INST" })
        EXPECT_TRUE (aiffChunkIds (soxLoopAiff).contains (id)) << aiffChunkIds (soxLoopAiff).joinIntoString (" ");

    struct Case
    {
        const char* name;
        juce::File file;
        double rate;
        juce::int64 minLength, maxLength;
        bool lossless;
        int lag; // where the source starts in what is loaded
    };

    const auto sourceLength = [&] (double rate) { return (juce::int64) (seconds * rate); };
    const auto mp3 = [&] (const char* name, double rate, const char* options, bool header)
    {
        const auto frame = rate >= 32000.0 ? 1152 : 576;
        return Case { name, lame (name, rate, options), rate, sourceLength (rate),
                      sourceLength (rate) + (header ? 0 : mp3Delay + frame), false, header ? 0 : mp3Delay };
    };
    const auto lossless = [&] (const char* name, const juce::File& f, juce::int64 length)
    {
        return Case { name, f, 44100.0, length, length, true, 0 };
    };

    // MP3 with junk the decoder has to pass over: 1.5 kB between two frames, 32 kB or 64 kB of
    // zeros before the first one; and one cut to 30 % of its bytes, whose header still promises
    // every frame. Ogg Vorbis from oggenc and from ffmpeg.
    const auto cbr = encodedBy ("lame --quiet -b 192 IN OUT", source (44100.0), temp.file ("cbr.mp3"));
    const auto cbrFrames = mp3FrameStarts (cbr);
    ASSERT_GT (cbrFrames.size(), 100u);
    juce::MemoryBlock junk;
    for (int i = 0; junk.getSize() < 1536; ++i)
        junk.append ("junk between frames ", 20);
    const auto junkBetween = writeBytes ("junk-between-frames.mp3", insertedAt (cbr, cbrFrames[60], junk));
    const auto zeros32k = writeBytes ("zeros-32k-first.mp3", insertedAt (cbr, 0, juce::MemoryBlock (32768, true)));
    const auto zeros64k = writeBytes ("zeros-64k-first.mp3", insertedAt (cbr, 0, juce::MemoryBlock (65536, true)));
    juce::MemoryBlock cutBytes = cbr;
    cutBytes.setSize (cbr.getSize() * 3 / 10);
    const auto cutMp3 = writeBytes ("cut-to-30-percent.mp3", cutBytes);
    const auto oggenc = temp.file ("oggenc.ogg");
    encodedBy ("oggenc --quiet -q 5 IN -o OUT", source (44100.0), oggenc);
    const auto ffmpegOgg = temp.file ("ffmpeg.ogg");
    encodedBy ("ffmpeg -nostdin -hide_banner -loglevel error -i IN -c:a libvorbis -q:a 5 OUT", source (44100.0), ffmpegOgg);

    const Case cases[] = {
        // MPEG-1 with a LAME header (controls), then MPEG-2 and 2.5 at the rates below 32 kHz.
        mp3 ("mpeg1-cbr192-44k.mp3", 44100.0, "-b 192", true),
        mp3 ("mpeg1-vbr-48k.mp3", 48000.0, "-V 2", true),
        mp3 ("mpeg25-cbr64-8k.mp3", 8000.0, "-b 64", true),
        mp3 ("mpeg2-cbr64-16k.mp3", 16000.0, "-b 64", true),
        mp3 ("mpeg2-cbr64-22k.mp3", 22050.0, "-b 64", true),
        mp3 ("mpeg2-cbr64-24k.mp3", 24000.0, "-b 64", true),
        mp3 ("mpeg25-vbr-8k.mp3", 8000.0, "-V 2", true),
        mp3 ("mpeg2-vbr-16k.mp3", 16000.0, "-V 2", true),
        mp3 ("mpeg2-vbr-22k.mp3", 22050.0, "-V 2", true),
        mp3 ("mpeg2-vbr-24k.mp3", 24000.0, "-V 2", true),
        // Free format: no bit rate in the headers, the frames as long as the first one is.
        mp3 ("freeformat-200k-44k.mp3", 44100.0, "--freeformat -b 200", true),
        // Variable bit rate without a Xing/Info header: the frames alone tell the length.
        mp3 ("vbr-no-header-44k.mp3", 44100.0, "-V 2 -t", false),
        mp3 ("vbr-no-header-22k.mp3", 22050.0, "-V 2 -t", false),
        mp3 ("vbr-no-header-24k.mp3", 24000.0, "-V 2 -t", false),

        { "junk-between-frames.mp3", junkBetween, 44100.0, sourceLength (44100.0), sourceLength (44100.0), false, 0 },
        { "zeros-32k-first.mp3", zeros32k, 44100.0, sourceLength (44100.0), sourceLength (44100.0), false, 0 },
        { "zeros-64k-first.mp3", zeros64k, 44100.0, sourceLength (44100.0), sourceLength (44100.0), false, 0 },
        // Whole frames of the 30 %, less the frame holding the header and the encoder's delay,
        // which goes as in the whole file.
        { "cut-to-30-percent.mp3", cutMp3, 44100.0, sourceLength (44100.0) / 4, sourceLength (44100.0) * 3 / 10, false, 0 },
        { "oggenc.ogg", oggenc, 44100.0, sourceLength (44100.0), sourceLength (44100.0), false, 0 },
        { "ffmpeg.ogg", ffmpegOgg, 44100.0, sourceLength (44100.0), sourceLength (44100.0), false, 0 },

        lossless ("sox.flac", soxFlac, sourceLength (44100.0)),
        lossless ("piped.flac", pipedFlac, sourceLength (44100.0)),
        lossless ("cut.flac", cutFlac, (juce::int64) cutAfter.second),
        lossless ("smpl-whole.wav", wholeSmpl, sourceLength (44100.0)),
        lossless ("smpl-cut-short.wav", cutSmpl, sourceLength (44100.0)),
        lossless ("sox.aiff", soxAiff, sourceLength (44100.0)),
        lossless ("sox-loop.aiff", soxLoopAiff, sourceLength (44100.0)),
    };

    for (const auto& c : cases)
    {
        juce::String error;
        ASSERT_TRUE (bank.load (2, c.file, error)) << c.name << ": " << error;
        const auto& slot = bank.slots[2];
        EXPECT_EQ (slot.numChannels, 2) << c.name;
        EXPECT_EQ (slot.fileSampleRate, c.rate) << c.name;
        EXPECT_GE (slot.length, c.minLength) << c.name;
        EXPECT_LE (slot.length, c.maxLength) << c.name;

        if (c.lossless)
        {
            // Every frame is the source's, to the last one kept: nothing padded, nothing lost.
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < slot.length; ++i)
                    worst = std::max (worst, std::abs (slot.sample->getSample (ch, i) - referenceValue (ch, i)));
            EXPECT_LE (worst, 1.5f / 32768.0f) << c.name;
            continue;
        }

        // The sweeps line up with their source at one offset, to the sample: the very start where
        // the header lets the decoder remove the delay.
        const auto length = (int) sourceLength (c.rate);
        for (int ch = 0; ch < 2; ++ch)
        {
            std::vector<float> reference ((size_t) length);
            for (int i = 0; i < length; ++i)
                reference[(size_t) i] = tones (c.rate) (ch, i);

            const auto* decoded = slot.sample->getReadPointer (ch);
            int bestLag = -1;
            double best = -1.0;
            for (int lag = 0; lag <= mp3Delay + 200; ++lag)
            {
                const auto r = bestCorrelation (reference.data(), length / 3, decoded + lag, slot.length - lag, 0);
                if (r > best)
                {
                    best = r;
                    bestLag = lag;
                }
            }
            EXPECT_EQ (bestLag, c.lag) << c.name << " channel " << ch;
            EXPECT_GT (best, 0.99) << c.name << " channel " << ch;
        }
    }
}

namespace
{
// An APEv2 tag holding one item: by default a text item, with a header and a footer; or a
// binary item, such as cover art, with a footer alone, as some taggers write it.
juce::MemoryBlock apeTag (const juce::MemoryBlock* binaryValue = nullptr)
{
    const bool withHeader = binaryValue == nullptr;
    juce::MemoryBlock item;
    putLE32 (item, binaryValue != nullptr ? (juce::uint32) binaryValue->getSize() : 4u);   // the value's length
    putLE32 (item, binaryValue != nullptr ? 1u << 1 : 0u);   // flags: binary, or UTF-8 text
    if (binaryValue != nullptr)
    {
        item.append ("Cover Art (Front)", 18);
        item.append (binaryValue->getData(), binaryValue->getSize());
    }
    else
    {
        item.append ("Title\0Take", 10);
    }

    const auto headerOrFooter = [&] (bool header)
    {
        juce::MemoryBlock b ("APETAGEX", 8);
        putLE32 (b, 2000);
        putLE32 (b, (juce::uint32) item.getSize() + 32);   // items and footer
        putLE32 (b, 1);
        putLE32 (b, (withHeader ? 1u << 31 : 0u) | (header ? 1u << 29 : 0u));
        b.append (juce::MemoryBlock (8, true).getData(), 8);
        return b;
    };

    juce::MemoryBlock tag;
    if (withHeader)
        tag = headerOrFooter (true);
    tag.append (item.getData(), item.getSize());
    const auto footer = headerOrFooter (false);
    tag.append (footer.getData(), footer.getSize());
    return tag;
}

// A Lyrics3v2 block: "LYRICSBEGIN", an IND field and a field of lyrics in Latin-1, their size
// in six digits, "LYRICS200". It is known only from its end.
juce::MemoryBlock lyrics3v2Block()
{
    juce::MemoryBlock block ("LYRICSBEGIN", 11);
    const auto field = [&block] (const char* id, const juce::String& text)
    {
        block.append (id, 3);
        block.append (juce::String::formatted ("%05d", text.length()).toRawUTF8(), 5);
        for (const auto c : text)   // Latin-1: a byte a character
        {
            const auto byte = (char) c;
            block.append (&byte, 1);
        }
    };
    field ("IND", "10");
    juce::String lyrics;
    while (lyrics.length() < 600)
        lyrics << juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 cr\xc3\xa8me, d\xc3\xa9j\xc3\xa0 vu, na\xc3\xafve \xc2\xbb\r\n"));
    field ("LYR", lyrics);

    block.append (juce::String::formatted ("%06d", (int) block.getSize()).toRawUTF8(), 6);
    block.append ("LYRICS200", 9);
    return block;
}

// A Lyrics3 v1 block: "LYRICSBEGIN", lyrics in Latin-1, "LYRICSEND". Taggers write it before
// an ID3v1 tag; it is known only from its end, and says nothing of its length.
juce::MemoryBlock lyrics3v1Block()
{
    juce::MemoryBlock block ("LYRICSBEGIN", 11);
    for (int line = 0; line < 20; ++line)
        block.append ("D\xe9j\xe0 vu, cr\xe8me br\xfbl\xe9\x65\r\n", 23);
    block.append ("LYRICSEND", 9);
    return block;
}

float peakOf (const juce::AudioBuffer<float>& buffer, int length)
{
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = std::max (peak, buffer.getMagnitude (ch, 0, length));
    return peak;
}

// The largest difference between a and b over [start, end) of a, with b read lag samples later.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start, int end, int lag)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = start; i < end; ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i + lag)));
    return worst;
}
} // namespace

// An MP3 from lame and its decode, for damage to be done to it.
class DamagedMp3Test : public SampleBankTest
{
protected:
    static constexpr int frame = 1152;
    // The encoder's delay and the decoder's, which a LAME header has removed.
    static constexpr int delay = 576 + 529;

    juce::MemoryBlock clean;
    std::vector<size_t> frameStarts;
    juce::AudioBuffer<float> cleanDecode;
    int cleanLength = 0;

    // A 3 s tone (at 44.1 kHz, resampled where the options say) through lame.
    void encode (const char* options, int rate = 44100)
    {
        const auto source = temp.file ("tone.wav");
        if (! source.existsAsFile())
        {
            ASSERT_TRUE (writeWav (source, 44100.0, 2, 16, 3 * 44100, referenceValue));
        }
        clean = encodedBy (juce::String ("lame --quiet ") + options + " IN OUT", source, temp.file ("clean.mp3"));
        frameStarts = mp3FrameStarts (clean);
        ASSERT_GT (frameStarts.size(), 100u);
        ASSERT_LT (frameStarts.back(), clean.getSize());

        cleanLength = loadOk (0, writeBytes ("clean.mp3", clean));
        cleanDecode.makeCopyOf (*bank.slots[0].sample);
        ASSERT_EQ (cleanLength, 3 * rate);
    }

    size_t frameSize (size_t index) const
    {
        return (index + 1 < frameStarts.size() ? frameStarts[index + 1] : clean.getSize()) - frameStarts[index];
    }

    // A frame that decodes as silence, in what the frame filter passes.
    static constexpr int silence = -2;

    // What the frame filter hands the decoder of the bytes.
    static juce::MemoryBlock filtered (const juce::MemoryBlock& bytes)
    {
        juce::MemoryInputStream source (bytes, false);
        Mp3FrameFilter filter (source);
        juce::MemoryBlock out;
        char chunk[4096];
        while (const auto n = filter.read (chunk, sizeof (chunk)))
            out.append (chunk, n);
        return out;
    }

    // What the frame filter passes of the bytes, in order: the index of each clean frame that it
    // passes whole, silence for a frame of nothing but its header, -1 for the first piece that is
    // neither; the breaks in the bit reservoir (four zero bytes) left out.
    std::vector<int> passedFrames (const juce::MemoryBlock& bytes) const
    {
        const auto out = filtered (bytes);
        const auto* o = static_cast<const char*> (out.getData());
        const auto* c = static_cast<const char*> (clean.getData());
        std::vector<int> passed;
        size_t next = 0;
        for (size_t at = 0; at < out.getSize();)
        {
            if (at + Mp3FrameFilter::breakBytes <= out.getSize()
                && std::all_of (o + at, o + at + Mp3FrameFilter::breakBytes, [] (char b) { return b == 0; }))
            {
                at += Mp3FrameFilter::breakBytes;
                continue;
            }

            const auto size = at + 4 <= out.getSize() ? mp3FrameSize (reinterpret_cast<const juce::uint8*> (o + at)) : 0;
            if (size > 0 && at + size <= out.getSize() && std::all_of (o + at + 4, o + at + size, [] (char b) { return b == 0; }))
            {
                passed.push_back (silence);
                at += size;
                continue;
            }

            auto j = next;
            while (j < frameStarts.size()
                   && (at + frameSize (j) > out.getSize() || std::memcmp (o + at, c + frameStarts[j], frameSize (j)) != 0))
                ++j;
            if (j == frameStarts.size())
            {
                passed.push_back (-1);
                break;
            }
            passed.push_back ((int) j);
            at += frameSize (j);
            next = j + 1;
        }
        return passed;
    }

    // Whether the bytes from offset to the end read as a file's own last bytes after its last
    // frame: zeros or text (not one printable byte over and over, as lame fills frames), or the
    // first bytes of a header of the stream.
    bool readsAsAFilesEnd (const juce::MemoryBlock& bytes, size_t offset) const
    {
        const auto* b = static_cast<const juce::uint8*> (bytes.getData()) + offset;
        const auto n = bytes.getSize() - offset;
        const auto* header = static_cast<const juce::uint8*> (clean.getData()) + frameStarts.back();
        if (n < 4 && b[0] == 0xff && (n < 2 || (b[1] & 0xfe) == (header[1] & 0xfe))
            && (n < 3 || ((b[2] & 0x0c) == (header[2] & 0x0c) && (b[2] >> 4) != 0 && (b[2] >> 4) != 15)))
            return true;

        std::set<juce::uint8> printable;
        for (size_t i = 0; i < n; ++i)
        {
            if (b[i] >= 0x20 && b[i] < 0x7f)
                printable.insert (b[i]);
            else if (b[i] != 0 && b[i] != '\t' && b[i] != '\n' && b[i] != '\r')
                return false;
        }
        return printable.size() != 1;
    }

    // What passes of the clean file with frame k damaged inside: silence in its place between
    // frames that play. A frame found after bytes that are not frames needs two frames after
    // it, or one and the end: damage to the last frame but one costs the last one too.
    std::vector<int> afterDamageTo (size_t k) const
    {
        const auto last = frameStarts.size() - 1;
        return k + 1 == last ? allFramesBut ({ k, last }) : k == last ? allFramesBut ({ k }) : allFramesBut ({}, k);
    }

    // Every clean frame's index but the ones lost, and silence in place of the one silenced.
    std::vector<int> allFramesBut (std::initializer_list<size_t> lost, size_t silenced = SIZE_MAX) const
    {
        std::vector<int> frames;
        for (size_t i = 0; i < frameStarts.size(); ++i)
            if (i == silenced)
                frames.push_back (silence);
            else if (std::find (lost.begin(), lost.end(), i) == lost.end())
                frames.push_back ((int) i);
        return frames;
    }

    // The samples of the frames before the given one, the first frame being the LAME header.
    static int samplesBefore (size_t frameIndex) { return ((int) frameIndex - 1) * frame - delay; }

    // The filter passes every frame of the clean file, and the bytes load as it does, every
    // sample.
    void expectEveryFramePlays (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        EXPECT_EQ (passedFrames (bytes), allFramesBut ({}));
        int length = 0;
        const auto& decoded = loadDamaged (name, bytes, length);
        ASSERT_EQ (length, cleanLength);
        EXPECT_EQ (largestDifference (decoded, cleanDecode, 0, length, 0), 0.0f);
    }

    // Loads the bytes into slot 1 and returns what was kept.
    const juce::AudioBuffer<float>& loadDamaged (const juce::String& name, const juce::MemoryBlock& bytes, int& length)
    {
        length = loadOk (1, writeBytes (name, bytes));
        return *bank.slots[1].sample;
    }
};

// Junk of every byte value holds things that look like frame headers, one in every few thousand
// bytes; a decoder that took them would play each as loud noise. What loads is the clean file's
// audio: the same up to the damage, then either nothing more (where no frame the frames after
// it confirm follows within 128 KB), or the frames after it as they were. The frame the junk
// may have hit plays as silence in its own time; frames that the junk replaced are lost, and
// what follows comes that much earlier. The first frames after the junk play as silence while
// their bit reservoir lies in what was lost, and the next one starts without its overlap.
TEST_F (DamagedMp3Test, JunkOfEveryByteValuePlaysOnlyTheRealFrames)
{
    for (const auto* options : { "-b 128", "-V 2" })
    {
        SCOPED_TRACE (options);
        encode (options);
        const auto cleanPeak = peakOf (cleanDecode, cleanLength);
        const auto damaged = frameStarts.size() / 2;
        // The frame before the damaged one may go with it; all before that plays as it was.
        const auto intact = samplesBefore (damaged - 1);

        // Three frames taken out where the damage is, for junk that replaces frames.
        juce::MemoryBlock lessThreeFrames (clean.getData(), frameStarts[damaged]);
        lessThreeFrames.append (static_cast<const char*> (clean.getData()) + frameStarts[damaged + 3], clean.getSize() - frameStarts[damaged + 3]);

        for (const juce::String where : { "between", "inside", "over-frames-after-tag" })
            for (const size_t size : { (size_t) 1024, (size_t) 16384, (size_t) 102400, (size_t) 1 << 20 })
                for (const unsigned int seed : { 1u, 2u })
                {
                    // At a frame's start, in the middle of the frame, or, after a tag that
                    // follows the frame before, in place of three frames: the bit reservoir of
                    // the frames after them lay in frames that are lost.
                    auto bytes = insertedAt (clean, frameStarts[damaged], randomBytes (size, seed));
                    if (where == "inside")
                        bytes = insertedAt (clean, (frameStarts[damaged] + frameStarts[damaged + 1]) / 2, randomBytes (size, seed));
                    else if (where == "over-frames-after-tag")
                        bytes = insertedAt (lessThreeFrames, frameStarts[damaged], insertedAt (randomBytes (size, seed), 0, id3v1Tag()));

                    const auto name = where + "-" + juce::String ((int) size) + "-" + juce::String (seed);
                    SCOPED_TRACE (name);

                    int length = 0;
                    const auto& decoded = loadDamaged (name + ".mp3", bytes, length);

                    EXPECT_LE (length, cleanLength);
                    const auto peak = peakOf (decoded, length);
                    EXPECT_LE (peak, 1.25f * cleanPeak);
                    ASSERT_GE (length, intact);
                    EXPECT_EQ (largestDifference (decoded, cleanDecode, 0, intact, 0), 0.0f);

                    if (size > (size_t) Mp3FrameFilter::maxJunkBytes)
                    {
                        // No confirmed frame within the search: the stream ends at the damage.
                        EXPECT_LE (length, intact + 2 * frame);
                        continue;
                    }

                    // The frames after the seam are the clean decode's to its end, as much earlier
                    // as the frames the junk replaced take. The seam: the first frame after the
                    // junk and up to two more, which borrow from its reservoir, play as silence,
                    // and the one after them starts without its overlap.
                    const auto firstAfter = where == "between" ? damaged : where == "inside" ? damaged + 1 : damaged + 3;
                    const auto lag = where == "over-frames-after-tag" ? 3 * frame : 0;
                    const auto after = samplesBefore (firstAfter + 3) - lag;
                    EXPECT_EQ (largestDifference (decoded, cleanDecode, after, std::min (length, cleanLength - lag), lag), 0.0f)
                        << "the audio after the seam is not the clean file's";
                    EXPECT_GE (length, cleanLength - lag);
                }
    }
}

// A few bytes put inside a frame push its last bytes past the end its header gives, right
// before the next header, where they may read as padding: zeros or text. Whatever they are, the
// frame they were put into never plays: it passes as silence, in its own time, and the frames
// after it pass whole, the next one with its bit reservoir forgotten. Only after the last frame,
// where no header follows, zeros or text pushed out read as the file's own last bytes and the
// frame plays as it is; how loud such rows play is printed. What loads is the clean
// file up to that frame, and never longer or much louder than the clean file. Frames whose last
// bytes are text or zeros are all taken, the rest chosen at random; the file without a bit
// reservoir pads every frame with zeros.
TEST_F (DamagedMp3Test, AFewBytesPutInsideAFrameNeverPlay)
{
    const std::pair<const char*, int> files[] = { { "-b 160", 44100 }, { "-V 2 -m m --resample 48", 48000 }, { "-b 128 --nores", 44100 } };
    const auto isPlain = [] (juce::uint8 b) { return b == 0 || b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7f); };

    // Padding between frames is longer than the bytes a few inserted bytes push out.
    {
        encode ("-b 128");
        const auto damaged = frameStarts.size() / 2;
        const auto zeros = [&] (int n) { return insertedAt (clean, frameStarts[damaged], juce::MemoryBlock ((size_t) n, true)); };
        EXPECT_EQ (passedFrames (zeros (Mp3FrameFilter::minPaddingBytes - 1)), allFramesBut ({}, damaged - 1));
        EXPECT_EQ (passedFrames (zeros (Mp3FrameFilter::minPaddingBytes)), allFramesBut ({}));
    }

    for (const auto& [options, rate] : files)
    {
        SCOPED_TRACE (options);
        encode (options, rate);
        const auto cleanPeak = peakOf (cleanDecode, cleanLength);
        const auto* c = static_cast<const juce::uint8*> (clean.getData());
        juce::String report, lastFrameRows;

        for (const size_t size : { 1u, 2u, 3u, 4u, 8u, 16u })
        {
            SCOPED_TRACE (size);
            std::mt19937 random ((unsigned int) size);
            std::vector<size_t> targets;
            int textTails = 0, zeroTails = 0;
            for (size_t k = 1; k < frameStarts.size() && targets.size() < 150; ++k)
            {
                const auto* tail = c + frameStarts[k] + frameSize (k) - size;
                if (std::all_of (tail, tail + size, isPlain))
                {
                    targets.push_back (k);
                    ++(std::all_of (tail, tail + size, [] (juce::uint8 b) { return b == 0; }) ? zeroTails : textTails);
                }
            }
            while (targets.size() < 200)
                targets.push_back (1 + random() % (frameStarts.size() - 1));

            int passedJunk = 0;
            for (size_t row = 0; row < targets.size(); ++row)
            {
                const auto k = targets[row];
                const auto offset = 4 + random() % (frameSize (k) - 4);
                SCOPED_TRACE ("frame " + std::to_string (k) + ", offset " + std::to_string (offset));
                const auto bytes = insertedAt (clean, frameStarts[k] + offset, randomBytes (size, (unsigned int) (1000 * size + row)));

                // After the last frame nothing shows it damaged: what it pushed out reads as the
                // file's own last bytes where they are zeros or text, and it plays as it is.
                const auto playsAsItIs = k + 1 == frameStarts.size() && readsAsAFilesEnd (bytes, frameStarts[k] + frameSize (k));
                auto expected = afterDamageTo (k);
                if (playsAsItIs)
                    expected.push_back (-1);

                const auto passed = passedFrames (bytes);
                passedJunk += std::count (passed.begin(), passed.end(), -1) > 0 && ! playsAsItIs ? 1 : 0;
                EXPECT_EQ (passed, expected);

                int length = 0;
                const auto& decoded = loadDamaged ("insert.mp3", bytes, length);
                EXPECT_LE (length, cleanLength);
                const auto peak = peakOf (decoded, length);
                if (playsAsItIs)
                    lastFrameRows += " " + juce::String ((int) size) + " B at " + juce::String ((int) offset) + ": "
                                   + juce::String (peak / cleanPeak, 3) + ";";
                else
                    EXPECT_LE (peak, 1.25f * cleanPeak);
                ASSERT_GE (length, samplesBefore (k));
                EXPECT_EQ (largestDifference (decoded, cleanDecode, 0, samplesBefore (k), 0), 0.0f);
            }

            report << " " << (int) size << " B: " << (int) targets.size() << " rows (" << textTails << " text, " << zeroTails
                   << " zero tails), " << passedJunk << " passed junk;";
        }
        std::cout << "[          ] " << options << ":" << report << std::endl;
        if (lastFrameRows.isNotEmpty())
            std::cout << "[          ] " << options << ", the last frame played, peak to clean peak:" << lastFrameRows << std::endl;
    }
}

// lame fills the unused end of a frame with "U", a run that in the last frames of a stream is
// hundreds of bytes long. Bytes put into such a frame push out nothing but "U": one printable
// byte over and over is no text, and the frame never plays, however many bytes were put in.
TEST_F (DamagedMp3Test, AnEncodersFillIsNoPadding)
{
    encode ("-b 160");
    const auto* c = static_cast<const juce::uint8*> (clean.getData());
    size_t k = 0, longest = 0;
    for (size_t i = 1; i < frameStarts.size(); ++i)
    {
        const auto* end = c + frameStarts[i] + frameSize (i);
        size_t run = 0;
        while (run < frameSize (i) - 4 && end[-1 - (std::ptrdiff_t) run] == 'U')
            ++run;
        if (run > longest)
            longest = run, k = i;
    }
    ASSERT_GE (longest, 100u);

    for (const size_t size : { (size_t) 32, (size_t) 64, (size_t) 100 })
    {
        SCOPED_TRACE (size);
        const auto bytes = insertedAt (clean, frameStarts[k] + (frameSize (k) - longest) / 2, randomBytes (size, (unsigned int) size));
        EXPECT_EQ (passedFrames (bytes), afterDamageTo (k));
    }
}

// Random junk before the first frame costs nothing: the stream starts at the first frame that
// the frames after it confirm, its LAME header, and plays whole. Past 128 KB of junk there is
// no stream.
TEST_F (DamagedMp3Test, RandomJunkBeforeTheFirstFrameIsPassedOver)
{
    encode ("-b 128");
    for (const size_t size : { (size_t) 1024, (size_t) 16384, (size_t) 102400, (size_t) 1 << 20 })
        for (const unsigned int seed : { 1u, 2u, 3u })
        {
            const auto name = "junk-first-" + juce::String ((int) size) + "-" + juce::String (seed) + ".mp3";
            SCOPED_TRACE (name);
            const auto bytes = insertedAt (clean, 0, randomBytes (size, seed));

            if (size > (size_t) Mp3FrameFilter::maxJunkBytes)
            {
                juce::String error;
                EXPECT_FALSE (bank.load (1, writeBytes (name, bytes), error));
                EXPECT_EQ (error, "Unsupported format");
                continue;
            }

            expectEveryFramePlays (name, bytes);
        }
}

// A frame found among junk counts only when the next two frames follow on from it. Junk that
// holds two false frames in a row, the first a loud one, followed by more junk: neither plays.
TEST_F (DamagedMp3Test, AFrameFoundAmongJunkNeedsTwoFramesAfterIt)
{
    // Two frames of full-scale noise, of the clean file's format; the first borrows nothing
    // from a bit reservoir, so a decoder given it would play it whole.
    const auto noiseSource = temp.file ("noise.wav");
    std::mt19937 random (5);
    std::vector<float> noise (2 * 44100);
    for (auto& v : noise)
        v = (float) ((int) (random() % 2001) - 1000) / 1000.0f;
    ASSERT_TRUE (writeWav (noiseSource, 44100.0, 2, 16, 44100, [&noise] (int ch, int i) { return noise[(size_t) (2 * i + ch)]; }));
    const auto loud = encodedBy ("lame --quiet -b 128 IN OUT", noiseSource, temp.file ("noise.mp3"));
    const auto loudFrames = mp3FrameStarts (loud);
    ASSERT_GT (loudFrames.size(), 3u);

    encode ("-b 128");
    const auto cleanPeak = peakOf (cleanDecode, cleanLength);
    const auto damaged = frameStarts.size() / 2;

    auto junk = randomBytes (1000, 11);
    junk.append (static_cast<const char*> (loud.getData()) + loudFrames[1], loudFrames[3] - loudFrames[1]);
    const auto after = randomBytes (1000, 12);
    junk.append (after.getData(), after.getSize());
    const auto bytes = insertedAt (clean, frameStarts[damaged], junk);

    // The frame before the junk plays as silence; every other frame of the clean file passes.
    EXPECT_EQ (passedFrames (bytes), allFramesBut ({}, damaged - 1));

    int length = 0;
    const auto& decoded = loadDamaged ("two-false-frames.mp3", bytes, length);
    EXPECT_EQ (length, cleanLength);
    EXPECT_LE (peakOf (decoded, length), 1.25f * cleanPeak);
}

// Junk that holds no frame header, and tags, between frames, before the first or after the
// last, and a few bytes after the last frame where a file of its own may end: the stream goes
// on as if they were not there, to the last sample. Past 128 KB of junk it ends.
TEST_F (DamagedMp3Test, JunkWithoutFramesAndTagsArePassedOver)
{
    encode ("-b 128");
    const auto damaged = frameStarts.size() / 2;
    const auto between = [&] (const juce::MemoryBlock& junk) { return insertedAt (clean, frameStarts[damaged], junk); };

    juce::MemoryBlock text;
    while (text.getSize() < 3000)
        text.append ("Some words that were never audio.\r\n", 35);
    juce::MemoryBlock id3v2 ("ID3\3\0\0\0\0\0\x0a", 10);   // ten bytes of padding after the header
    id3v2.append (juce::MemoryBlock (10, true).getData(), 10);
    const auto coverArt = randomBytes (200 * 1024, 7);
    const auto* lastHeader = static_cast<const char*> (clean.getData()) + frameStarts.back();
    const auto atTheEnd = [&] (std::initializer_list<juce::MemoryBlock> tags)
    {
        auto bytes = clean;
        for (const auto& tag : tags)
            bytes.append (tag.getData(), tag.getSize());
        return bytes;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool whole;
    };

    const Case cases[] = {
        { "zeros-between.mp3", between (juce::MemoryBlock (1500, true)), true },
        { "text-between.mp3", between (text), true },
        { "id3v1-between.mp3", between (id3v1Tag()), true },
        { "ape-between.mp3", between (apeTag()), true },
        { "id3v2-between.mp3", between (id3v2), true },
        { "tags-and-zeros-between.mp3", between (insertedAt (insertedAt (apeTag(), 0, id3v1Tag()), 0, juce::MemoryBlock (100, true))), true },
        { "zeros-64k-first.mp3", insertedAt (clean, 0, juce::MemoryBlock (65536, true)), true },
        { "zeros-128k-between.mp3", between (juce::MemoryBlock ((size_t) Mp3FrameFilter::maxJunkBytes, true)), true },
        { "text-then-tags-at-the-end.mp3", insertedAt (insertedAt (clean, clean.getSize(), text), clean.getSize() + text.getSize(), apeTag()), true },
        // Tags known only from their end, which hold bytes that are neither zeros nor text.
        { "lyrics3v2-latin1-then-id3v1-at-the-end.mp3", atTheEnd ({ lyrics3v2Block(), id3v1Tag() }), true },
        { "ape-footer-only-200k-binary-then-id3v1-at-the-end.mp3", atTheEnd ({ apeTag (&coverArt), id3v1Tag() }), true },
        { "ape-footer-only-200k-binary-at-the-end.mp3", atTheEnd ({ apeTag (&coverArt) }), true },
        { "ape-then-lyrics3v2-then-id3v1-at-the-end.mp3", atTheEnd ({ apeTag(), lyrics3v2Block(), id3v1Tag() }), true },
        // A tag with one frame after it: the end of the frames confirms it.
        { "id3v1-before-the-last-frame.mp3", insertedAt (clean, frameStarts.back(), id3v1Tag()), true },
        // A few bytes after the last frame, where no header follows to show it damaged: the
        // file's own last bytes, and a download cut short in the next frame's header.
        { "1-zero-after-the-last-frame.mp3", atTheEnd ({ juce::MemoryBlock (1, true) }), true },
        { "7-zeros-after-the-last-frame.mp3", atTheEnd ({ juce::MemoryBlock (7, true) }), true },
        { "31-zeros-after-the-last-frame.mp3", atTheEnd ({ juce::MemoryBlock (31, true) }), true },
        { "1-zero-then-id3v1-at-the-end.mp3", atTheEnd ({ juce::MemoryBlock (1, true), id3v1Tag() }), true },
        { "7-zeros-then-id3v1-at-the-end.mp3", atTheEnd ({ juce::MemoryBlock (7, true), id3v1Tag() }), true },
        { "31-zeros-then-id3v1-at-the-end.mp3", atTheEnd ({ juce::MemoryBlock (31, true), id3v1Tag() }), true },
        { "a-newline-after-the-last-frame.mp3", atTheEnd ({ juce::MemoryBlock ("\n", 1) }), true },
        { "id3v1-then-a-newline-at-the-end.mp3", atTheEnd ({ id3v1Tag(), juce::MemoryBlock ("\n", 1) }), true },
        { "1-byte-of-a-header-at-the-end.mp3", atTheEnd ({ juce::MemoryBlock (lastHeader, 1) }), true },
        { "2-bytes-of-a-header-at-the-end.mp3", atTheEnd ({ juce::MemoryBlock (lastHeader, 2) }), true },
        { "3-bytes-of-a-header-at-the-end.mp3", atTheEnd ({ juce::MemoryBlock (lastHeader, 3) }), true },
        { "lyrics3v1-latin1-then-id3v1-at-the-end.mp3", atTheEnd ({ lyrics3v1Block(), id3v1Tag() }), true },
        { "zeros-200k-between.mp3", between (juce::MemoryBlock (200000, true)), false },
    };

    std::cout << "[          ] " << std::size (cases) << " rows" << std::endl;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int length = 0;
        const auto& decoded = loadDamaged (c.name, c.bytes, length);

        if (c.whole)
        {
            ASSERT_EQ (length, cleanLength);
            EXPECT_EQ (largestDifference (decoded, cleanDecode, 0, length, 0), 0.0f);
        }
        else
        {
            // The frames before the junk, less the decoder's last: it holds the overlap.
            EXPECT_GE (length, samplesBefore (damaged - 1));
            EXPECT_LE (length, samplesBefore (damaged));
            EXPECT_EQ (largestDifference (decoded, cleanDecode, 0, length, 0), 0.0f);
        }
    }
}

// A file of a few frames keeps its last one when a few zeros follow it: the first three and
// the first four frames of the file, each with ten zero bytes after it, load as they do alone.
TEST_F (DamagedMp3Test, AShortFileKeepsItsLastFrame)
{
    encode ("-b 128");
    for (const size_t frames : { (size_t) 3, (size_t) 4 })
    {
        SCOPED_TRACE (frames);
        const juce::MemoryBlock alone (clean.getData(), frameStarts[frames]);
        int aloneLength = 0;
        juce::AudioBuffer<float> aloneDecode;
        aloneDecode.makeCopyOf (loadDamaged ("first-frames.mp3", alone, aloneLength));
        ASSERT_EQ (aloneLength, samplesBefore (frames));

        int length = 0;
        const auto& decoded = loadDamaged ("first-frames-then-zeros.mp3", insertedAt (alone, alone.getSize(), juce::MemoryBlock (10, true)), length);
        ASSERT_EQ (length, aloneLength);
        EXPECT_EQ (largestDifference (decoded, aloneDecode, 0, length, 0), 0.0f);
    }
}

// Where a few bytes follow a frame, what comes after them decides. A tag there ends a stream as
// the end of the file does: two files joined, the first ending in a few zeros and its ID3v1
// tag, pass every frame of both. Bytes that are neither zeros nor text nor a header's start are
// what bytes put into the frame push out of it: the last frame goes.
TEST_F (DamagedMp3Test, AFewBytesAfterAFrameBeforeATagOrTheEnd)
{
    encode ("-b 128");
    auto joined = insertedAt (clean, clean.getSize(), juce::MemoryBlock (5, true));
    const auto tag = id3v1Tag();
    joined.append (tag.getData(), tag.getSize());
    joined.append (clean.getData(), clean.getSize());
    auto bothFiles = clean;
    bothFiles.append (clean.getData(), clean.getSize());
    EXPECT_TRUE (filtered (joined) == bothFiles);

    for (const unsigned int seed : { 1u, 2u, 3u })
    {
        SCOPED_TRACE (seed);
        auto junk = randomBytes (5, seed);
        junk[0] = (char) 0x80;   // neither text nor a header's first byte
        EXPECT_EQ (passedFrames (insertedAt (clean, clean.getSize(), junk)), allFramesBut ({ frameStarts.size() - 1 }));
    }
}

// The stream's header, the LAME header frame, is read in place of audio only as the first frame
// the decoder is given. Junk after a tag that follows it makes the decoder forget its bit
// reservoir before the next frame, but nothing may stand between the two: the decoder would
// take the header frame for junk, and play the encoder's delay and padding.
TEST_F (DamagedMp3Test, TheStreamHeaderSurvivesJunkAfterATagThatFollowsIt)
{
    encode ("-b 128");
    auto between = id3v1Tag();
    const auto junk = randomBytes (1000, 21);
    between.append (junk.getData(), junk.getSize());
    expectEveryFramePlays ("header-tag-junk.mp3", insertedAt (clean, frameStarts[1], between));
}

// An APEv2 tag without a header is known by its footer, after its items, which the search
// passes over first as bytes that are neither frames nor text. Once the footer is found they
// were the tag: the frame before it plays, and so does everything after.
TEST_F (DamagedMp3Test, AFooterOnlyApeTagBetweenFramesCostsNothing)
{
    encode ("-b 128");
    const auto items = randomBytes (2048, 31);
    expectEveryFramePlays ("ape-footer-only-between.mp3", insertedAt (clean, frameStarts[frameStarts.size() / 2], apeTag (&items)));
}

TEST_F (SampleBankTest, EveryFormatDecodesItsContent)
{
    constexpr int frames = 44100;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Case
    {
        const char* name;
        juce::AudioFormat* format;
        int bits;
        int quality;
        bool lossy;
    };

    const Case cases[] = {
        { "pcm16.wav", &wav, 16, 0, false },
        { "pcm24.wav", &wav, 24, 0, false },
        { "float.wav", &wav, 32, 0, false },
        { "pcm16.aiff", &aiff, 16, 0, false },
        { "pcm24.flac", &flac, 24, 0, false },
        { "vorbis.ogg", &ogg, 16, 8, true },
    };

    for (const auto& c : cases)
    {
        const auto f = temp.file (c.name);
        ASSERT_TRUE (writeAudioFile (*c.format, f, 44100.0, 2, c.bits, frames, referenceValue, c.quality)) << c.name;

        juce::String error;
        ASSERT_TRUE (bank.load (3, f, error)) << c.name << ": " << error;
        const auto& slot = bank.slots[3];
        EXPECT_EQ (slot.numChannels, 2) << c.name;
        EXPECT_DOUBLE_EQ (slot.fileSampleRate, 44100.0) << c.name;

        if (! c.lossy)
        {
            EXPECT_EQ (slot.length, frames) << c.name;
            const float tolerance = c.bits == 32 ? 1.0e-7f : 1.5f / 32768.0f;
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < frames; ++i)
                    worst = std::max (worst, std::abs (slot.sample->getSample (ch, i) - referenceValue (ch, i)));
            EXPECT_LE (worst, tolerance) << c.name;
        }
        else
        {
            EXPECT_NEAR (slot.length, frames, 2048) << c.name;
            for (int ch = 0; ch < 2; ++ch)
            {
                std::vector<float> reference ((size_t) frames);
                for (int i = 0; i < frames; ++i)
                    reference[(size_t) i] = referenceValue (ch, i);
                EXPECT_GT (bestCorrelation (reference.data(), frames, slot.sample->getReadPointer (ch), slot.length, 0), 0.99)
                    << c.name << " channel " << ch;
            }
        }
    }
}

TEST_F (SampleBankTest, LengthAndChannelLimits)
{
    // 130 s at 1000 Hz keeps 120 s.
    juce::MemoryBlock pcm (2 * 130000);
    for (size_t i = 0; i < 130000; ++i)
    {
        pcm[2 * i] = (char) (i & 0xff);
        pcm[2 * i + 1] = (char) ((i >> 8) & 0x3f);
    }
    EXPECT_EQ (loadOk (0, writeBytes ("long.wav", craftedWav (1000, 1, (juce::uint32) pcm.getSize(), pcm))), 120000);
    EXPECT_EQ (bank.slots[0].numChannels, 1);

    // Six channels keep the first two, in order.
    const auto six = temp.file ("six.wav");
    ASSERT_TRUE (writeWav (six, 48000.0, 6, 16, 2000, [] (int ch, int) { return 0.1f * (float) (ch + 1); }));
    EXPECT_EQ (loadOk (1, six), 2000);
    EXPECT_EQ (bank.slots[1].numChannels, 2);
    EXPECT_NEAR (bank.slots[1].sample->getSample (0, 1000), 0.1f, 1.0e-4f);
    EXPECT_NEAR (bank.slots[1].sample->getSample (1, 1000), 0.2f, 1.0e-4f);

    EXPECT_EQ (loadOk (2, makeWav ("mono.wav", 500)), 500);
    EXPECT_EQ (bank.slots[2].numChannels, 1);
    EXPECT_EQ (bank.slots[2].sample->getNumChannels(), 1);
}

TEST_F (SampleBankTest, OverviewHas512NormalisedPeaks)
{
    loadOk (0, makeWav ("hundred.wav", 100));
    auto values = bank.overview (0);
    ASSERT_EQ (values.size(), 512u);
    EXPECT_FLOAT_EQ (*std::max_element (values.begin(), values.end()), 1.0f);
    int repeats = 0;
    for (size_t b = 1; b < values.size(); ++b)
        repeats += values[b] == values[b - 1] ? 1 : 0;
    EXPECT_GE (repeats, 400); // 100 samples spread over 512 buckets

    const auto zeros = temp.file ("zeros.wav");
    ASSERT_TRUE (writeWav (zeros, 44100.0, 1, 16, 3000, [] (int, int) { return 0.0f; }));
    loadOk (1, zeros);
    values = bank.overview (1);
    ASSERT_EQ (values.size(), 512u);
    EXPECT_TRUE (std::all_of (values.begin(), values.end(), [] (float v) { return v == 0.0f; }));

    // An impulse at frame 30000 of 51200 lands in bucket 300; a quieter one elsewhere scales.
    const auto impulse = temp.file ("impulse.wav");
    ASSERT_TRUE (writeWav (impulse, 44100.0, 2, 16, 51200,
                           [] (int ch, int i) { return (ch == 1 && i == 30000) ? -0.8f : (ch == 0 && i == 500) ? 0.4f : 0.0f; }));
    loadOk (2, impulse);
    values = bank.overview (2);
    EXPECT_FLOAT_EQ (values[300], 1.0f);
    EXPECT_NEAR (values[5], 0.5f, 1.0e-3f);
    EXPECT_EQ (std::count (values.begin(), values.end(), 0.0f), 510);
}

TEST_F (SampleBankTest, ClearAndInfoAccessors)
{
    const auto f = makeWav ("clip.wav", 1000);
    loadOk (1, f);
    EXPECT_EQ (bank.fileName (1), "clip.wav");
    EXPECT_EQ (bank.filePath (1), f.getFullPathName());
    EXPECT_TRUE (bank.slots[1].resetRequested.load());

    bank.slots[1].playheadPos = 0.5f;
    bank.slots[1].loopStartPos = 0.25f;
    bank.slots[1].loopEndPos = 0.75f;
    bank.clear (7); // out of range: nothing happens
    EXPECT_TRUE (bank.slots[1].hasSample.load());

    bank.clear (1);
    const auto& s = bank.slots[1];
    EXPECT_FALSE (s.hasSample.load());
    EXPECT_EQ (s.sample, nullptr);
    EXPECT_EQ (s.length, 0);
    EXPECT_EQ (s.playheadPos.load(), -1.0f);
    EXPECT_EQ (s.loopStartPos.load(), 0.0f);
    EXPECT_EQ (s.loopEndPos.load(), 1.0f);
    EXPECT_TRUE (bank.fileName (1).isEmpty());
    EXPECT_TRUE (bank.filePath (1).isEmpty());
    EXPECT_TRUE (bank.overview (1).empty());

    EXPECT_TRUE (SampleBank::isSupportedFile (juce::File ("/x/a.WAV")));
    EXPECT_TRUE (SampleBank::isSupportedFile (juce::File ("/x/a.aif")));
    EXPECT_TRUE (SampleBank::isSupportedFile (juce::File ("/x/a.Mp3")));
    EXPECT_FALSE (SampleBank::isSupportedFile (juce::File ("/x/a.wma")));
    EXPECT_FALSE (SampleBank::isSupportedFile (juce::File ("/x/a.bwf")));

    bank.slots[0].resetRequested = false;
    bank.setSampleRate (500.0);
    EXPECT_EQ (bank.hostSampleRate, 44100.0);
    bank.setSampleRate (96000.0);
    EXPECT_EQ (bank.hostSampleRate, 96000.0);
    EXPECT_EQ (bank.slots[3].envelope.sampleRate, 96000.0);
    EXPECT_TRUE (bank.slots[0].resetRequested.load());
}

TEST_F (SampleBankTest, ProcessorSlotApiCountsVersions)
{
    CorvaneAudioProcessor processor;
    const auto f = makeWav ("api.wav", 2000);

    juce::String error;
    EXPECT_FALSE (processor.loadSampleIntoSlot (4, f, error));
    EXPECT_EQ (error, "Invalid sample slot");
    EXPECT_FALSE (processor.loadSampleIntoSlot (-1, f, error));
    EXPECT_EQ (error, "Invalid sample slot");

    EXPECT_TRUE (processor.loadSampleIntoSlot (1, f, error));
    EXPECT_EQ (processor.slotVersion[1].load(), 1);
    EXPECT_FALSE (processor.loadSampleIntoSlot (1, temp.file ("nothing.wav"), error));
    EXPECT_EQ (error, "File not found");
    EXPECT_EQ (processor.slotVersion[1].load(), 1);
    EXPECT_EQ (processor.getSampleBank().fileName (1), "api.wav");

    processor.clearSlot (7);
    processor.clearSlot (2); // an empty slot still counts
    EXPECT_EQ (processor.slotVersion[2].load(), 1);
    processor.clearSlot (1);
    EXPECT_EQ (processor.slotVersion[1].load(), 2);
    EXPECT_FALSE (processor.getSampleBank().slots[1].hasSample.load());
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ (processor.slotVersion[(size_t) s].load(), s == 1 ? 2 : s == 2 ? 1 : 0);

    // The loop positions are what the renderer last published for the slot's region.
    ASSERT_TRUE (processor.loadSampleIntoSlot (3, f, error));
    for (auto [id, plain] : { std::pair { "loopStart", 0.125f }, std::pair { "loopEnd", 0.625f } })
    {
        auto* param = processor.parameters.getParameter (slotParamID (3, id));
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }
    processor.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    float start = 0.0f, end = 0.0f;
    processor.slotLoopPositions (3, start, end);
    EXPECT_NEAR (start, 0.125f, 1.0e-6f);
    EXPECT_NEAR (end, 0.625f, 1.0e-6f);

    // That render took the slot's reset; preparing again asks for a new one.
    const auto& slotBank = processor.getSampleBank();
    EXPECT_FALSE (slotBank.slots[3].resetRequested.load());
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (slotBank.hostSampleRate, 48000.0);
    EXPECT_TRUE (slotBank.slots[3].resetRequested.load());
}

TEST_F (SampleBankTest, ConcurrentLoadsClearsAndRendersStayConsistent)
{
    // Two files of almost the same size (so their loads finish together), told apart by length;
    // the info must always describe the audio in the slot.
    const auto a = makeWav ("a.wav", 1000);
    const auto b = makeWav ("b.wav", 1001);
    const auto expectedLength = [] (const juce::String& name) { return name == "a.wav" ? 1000 : name == "b.wav" ? 1001 : 0; };

    bank.setSampleRate (48000.0);
    std::atomic<bool> running { true };
    std::atomic<int> renders { 0 };
    std::atomic<double> slowestRenderMs { 0.0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> out (2, 48);
        SlotVoiceSettings s;
        s.attackSec = 0.0f;
        while (running.load())
        {
            out.clear();
            const auto t0 = std::chrono::steady_clock::now();
            bank.renderOne (0, out, 48, s, true, 120.0, 4.0);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
            if (took.count() > slowestRenderMs.load())
                slowestRenderMs = took.count();
            ++renders;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // Two loading threads (a host restore and an editor drop, say) released together each round.
    std::atomic<int> round { 0 }, finished { 0 };
    auto loader = [&] (bool second)
    {
        for (int seen = 0;;)
        {
            int r;
            while ((r = round.load()) == seen)
                std::this_thread::yield();
            if (r < 0)
                return;
            seen = r;

            juce::String e;
            if (! second)
                bank.load (0, a, e);
            else if (r % 3 == 0)
                bank.clear (0);
            else
                bank.load (0, b, e);
            ++finished;
        }
    };
    std::thread first (loader, false), second (loader, true);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    int rounds = 0;
    bool consistent = true;
    while (consistent && std::chrono::steady_clock::now() < deadline)
    {
        finished = 0;
        round = ++rounds;
        while (finished.load() < 2)
            std::this_thread::yield();

        const auto& slot = bank.slots[0];
        const auto name = bank.fileName (0);
        consistent = slot.length == expectedLength (name) && slot.hasSample.load() == name.isNotEmpty()
                     && bank.overview (0).empty() == name.isEmpty() && bank.filePath (0).isEmpty() == name.isEmpty();
        EXPECT_TRUE (consistent) << "round " << rounds << ": length " << slot.length << " but name \"" << name << "\"";
    }

    round = -1;
    first.join();
    second.join();
    running = false;
    audio.join();
    EXPECT_GT (rounds, 50);
    EXPECT_GT (renders.load(), 200);
    // The renderer only ever tries the lock; nothing it does scales with the loader's work.
    EXPECT_LT (slowestRenderMs.load(), 20.0);
}

