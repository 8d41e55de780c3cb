// Checks of a sample file's structure made before its reader opens it (see the header).

#include "engine/SampleFileCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

namespace
{
juce::uint32 fourCC (const char* id)
{
    return juce::ByteOrder::littleEndianInt (id);
}

bool isOneOf (juce::uint32 type, std::initializer_list<const char*> ids)
{
    for (auto* id : ids)
        if (type == fourCC (id))
            return true;

    return false;
}

//==============================================================================
// Vorbis packs its headers least significant bit first.
class BitReader
{
public:
    BitReader (const juce::uint8* bytes, size_t numBytes) : data (bytes), size (numBytes) {}

    // False, with nothing read, when fewer than n bits are left (n is at most 32).
    bool read (int n, juce::uint32& value)
    {
        if ((juce::uint64) n > (juce::uint64) size * 8 - position)
            return false;

        value = 0;
        for (int i = 0; i < n; ++i, ++position)
            if ((data[position >> 3] >> (position & 7)) & 1)
                value |= (juce::uint32) 1 << i;

        return true;
    }

    bool skip (juce::uint64 n)
    {
        if (n > (juce::uint64) size * 8 - position)
            return false;

        position += n;
        return true;
    }

private:
    const juce::uint8* data;
    size_t size;
    juce::uint64 position = 0;
};

int bitCount (juce::uint32 v)
{
    int bits = 0;
    for (; v != 0; v >>= 1)
        ++bits;
    return bits;
}

// The largest r with r to the power dims not above entries (dims at least 1).
juce::uint64 lookup1Values (juce::uint32 entries, juce::uint32 dims)
{
    const auto fits = [entries, dims] (juce::uint64 r)
    {
        juce::uint64 product = 1;
        for (juce::uint32 i = 0; i < dims; ++i)
        {
            product *= r;
            if (product > entries)
                return false;
        }
        return true;
    };

    auto r = (juce::uint64) std::floor (std::pow ((double) entries, 1.0 / (double) dims));
    while (r > 0 && ! fits (r))
        --r;
    while (fits (r + 1))
        ++r;
    return r;
}

//==============================================================================
// Ogg's page checksum: CRC-32 with the polynomial 0x04c11db7, most significant bit first.
const std::array<juce::uint32, 256>& oggCrcTable()
{
    static const auto table = []
    {
        std::array<juce::uint32, 256> t {};
        for (juce::uint32 i = 0; i < 256; ++i)
        {
            auto r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

juce::uint32 oggCrc (const juce::uint8* data, size_t size)
{
    const auto& table = oggCrcTable();
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
    return crc;
}

// The position of the next Ogg capture pattern at or after from, or -1.
juce::int64 nextCapture (juce::InputStream& in, juce::int64 from)
{
    constexpr int chunk = 65536;
    juce::HeapBlock<char> buffer (chunk);

    for (;;)
    {
        in.setPosition (from);
        const int got = in.read (buffer, chunk);
        if (got < 4)
            return -1;

        for (int i = 0; i + 4 <= got; ++i)
            if (buffer[i] == 'O' && std::memcmp (buffer + i, "OggS", 4) == 0)
                return from + i;

        from += got - 3;
    }
}

bool isOggVorbisInWav (juce::uint16 formatTag)
{
    return formatTag == 0x674f || formatTag == 0x6750 || formatTag == 0x6751
        || formatTag == 0x676f || formatTag == 0x6770 || formatTag == 0x6771;
}
} // namespace

//==============================================================================
juce::String SampleFileCheck::problemWith (const juce::File& file)
{
    // Only a regular file has an end: a pipe or a device (or a link to one) given a sample's
    // name would make its reader wait or read for ever.
    std::error_code error;
    if (! std::filesystem::is_regular_file (std::filesystem::u8path (file.getFullPathName().toStdString()), error))
        return "File not found";

    juce::FileInputStream raw (file);
    if (! raw.openedOk())
        return {};

    juce::BufferedInputStream in (raw, 65536);

    if (file.hasFileExtension ("wav"))
        return riffProblem (in);
    if (file.hasFileExtension ("aif;aiff"))
        return aiffProblem (in);
    if (file.hasFileExtension ("flac"))
        return flacProblem (in);
    if (file.hasFileExtension ("ogg"))
        return oggProblem (in);

    return {};
}

//==============================================================================
// The WAV reader allocates "bext", "smpl", "inst" and "cue " chunks by their declared size,
// and walks a "LIST" of cue labels until its declared end, for ever once the file has ended.
// Audio data may be cut short: the reader bounds that itself. Ogg Vorbis data in a WAV file is
// handed to the Ogg reader, from the start of the file.
juce::String SampleFileCheck::riffProblem (juce::InputStream& in)
{
    const auto fileSize = in.getTotalLength();
    const auto container = (juce::uint32) in.readInt();
    const bool rf64 = container == fourCC ("RF64");

    if (! rf64 && container != fourCC ("RIFF"))
        return {};

    juce::int64 riffEnd = (juce::int64) (juce::uint32) in.readInt() + 8;
    if ((juce::uint32) in.readInt() != fourCC ("WAVE"))
        return {};

    juce::int64 pos = 12;
    juce::int64 rf64DataLength = 0;

    if (rf64)
    {
        // The real sizes are in the "ds64" chunk that must come first.
        if ((juce::uint32) in.readInt() != fourCC ("ds64"))
            return {};

        const auto length = (juce::uint32) in.readInt();
        riffEnd = in.readInt64() + 8;
        rf64DataLength = in.readInt64();
        pos = 20 + (juce::int64) length + (length & 1);
    }

    while (pos < riffEnd && pos + 8 <= fileSize)
    {
        in.setPosition (pos);
        const auto type = (juce::uint32) in.readInt();
        const auto length = (juce::uint32) in.readInt();
        const auto body = pos + 8;
        auto declared = (juce::int64) length;

        if (type == fourCC ("data"))
        {
            if (rf64 && rf64DataLength > 0)
                declared = rf64DataLength;
        }
        else if (type == fourCC ("fmt "))
        {
            if (isOggVorbisInWav ((juce::uint16) in.readShort()))
            {
                in.setPosition (0);
                return oggProblem (in);
            }
        }

        if (type != fourCC ("data") && body + declared > fileSize)
        {
            if (isOneOf (type, { "bext", "smpl", "inst", "INST", "cue " }))
                return "Could not read file";

            in.setPosition (body);
            if (type == fourCC ("LIST") && (juce::uint32) in.readInt() == fourCC ("adtl"))
                return "Could not read file";
        }

        // Past the end of the file nothing more is read.
        if (declared > fileSize - body)
            break;

        pos = body + declared + (declared & 1);
    }

    return {};
}

// The AIFF reader allocates an "INST" chunk by its declared size.
juce::String SampleFileCheck::aiffProblem (juce::InputStream& in)
{
    const auto fileSize = in.getTotalLength();

    if ((juce::uint32) in.readInt() != fourCC ("FORM"))
        return {};

    const auto formEnd = (juce::int64) 8 + in.readIntBigEndian();
    const auto form = (juce::uint32) in.readInt();
    if (form != fourCC ("AIFF") && form != fourCC ("AIFC"))
        return {};

    for (juce::int64 pos = 12; pos < formEnd && pos + 8 <= fileSize;)
    {
        in.setPosition (pos);
        const auto type = (juce::uint32) in.readInt();
        const auto length = (juce::uint32) in.readIntBigEndian();
        const auto chunkEnd = pos + 8 + (juce::int64) length;

        if (type == fourCC ("INST") && chunkEnd > fileSize)
            return "Could not read file";

        pos = chunkEnd + (chunkEnd & 1);
    }

    return {};
}

//==============================================================================
// Anything that does not start as a FLAC stream (after an optional ID3v2 tag) is refused: the
// decoder would search the whole file for one.
juce::String SampleFileCheck::flacProblem (juce::InputStream& in)
{
    juce::int64 pos = 0;

    // A leading ID3v2 tag: ten header bytes, a size in four seven-bit bytes, and a footer of
    // ten more when flagged.
    juce::uint8 header[10] {};
    if (in.read (header, 10) == 10 && header[0] == 'I' && header[1] == 'D' && header[2] == '3')
    {
        juce::int64 size = 0;
        for (int i = 6; i < 10; ++i)
            size = (size << 7) | (header[i] & 0x7f);
        pos = 10 + size + ((header[5] & 0x10) != 0 ? 10 : 0);
    }

    in.setPosition (pos);
    if ((juce::uint32) in.readInt() != fourCC ("fLaC"))
        return "Unsupported format";

    return {};
}

//==============================================================================
// The Ogg reader takes its channel count from the first link of a chained file and copies
// that many channels from every later link, and its reading seeks whenever the decoder's
// position disagrees with its own count, which page positions missing or running backwards
// make happen on every step, each seek a walk through the file. Opening a file sets up every
// link's codebooks, with tables and a stack array of the size their headers give.
//
// The pages are walked as the decoder's page reader finds them: a page whose checksum fails
// is skipped by one byte and the next capture pattern looked for.
juce::String SampleFileCheck::oggProblem (juce::InputStream& in)
{
    const auto fileSize = in.getTotalLength();

    struct VorbisStream
    {
        int packetsDone = 0;
        juce::MemoryBlock headerPacket;
        bool sawAudioPosition = false;
        juce::int64 lastAudioPosition = 0;
    };

    std::map<juce::uint32, VorbisStream> streams;
    int streamStarts = 0, vorbisLinks = 0;
    int channels = 0;
    juce::uint32 rate = 0;
    juce::uint64 entriesInFile = 0;

    juce::HeapBlock<juce::uint8> page (27 + 255 + 255 * 255);
    juce::int64 pos = 0;

    while (pos + 27 <= fileSize)
    {
        in.setPosition (pos);
        if (in.read (page, 27) != 27)
            break;

        if (std::memcmp (page, "OggS", 4) != 0)
        {
            pos = nextCapture (in, pos + 1);
            if (pos < 0)
                break;
            continue;
        }

        const int segments = page[26];
        if (in.read (page + 27, segments) != segments)
            break;

        int bodySize = 0;
        for (int i = 0; i < segments; ++i)
            bodySize += page[27 + i];

        const int headerSize = 27 + segments;
        if (pos + headerSize + bodySize > fileSize || in.read (page + headerSize, bodySize) != bodySize)
            break;

        const auto storedCrc = juce::ByteOrder::littleEndianInt (page + 22);
        std::fill (page + 22, page + 26, (juce::uint8) 0);
        if (oggCrc (page, (size_t) (headerSize + bodySize)) != storedCrc)
        {
            ++pos;
            continue;
        }

        pos += headerSize + bodySize;

        const auto flags = page[5];
        const auto granule = (juce::int64) juce::ByteOrder::littleEndianInt64 (page + 6);
        const auto serial = juce::ByteOrder::littleEndianInt (page + 14);
        const auto* body = page + headerSize;

        if ((flags & 0x02) != 0)
        {
            if (++streamStarts > maxOggStreamStarts)
                return "Unsupported format";

            streams.erase (serial);

            if (bodySize >= 30 && body[0] == 1 && std::memcmp (body + 1, "vorbis", 6) == 0)
            {
                const int linkChannels = body[11];
                const auto linkRate = juce::ByteOrder::littleEndianInt (body + 12);

                if (++vorbisLinks > maxOggLinks)
                    return "Unsupported format";

                if (vorbisLinks == 1)
                {
                    channels = linkChannels;
                    rate = linkRate;
                }
                else if (linkChannels != channels || linkRate != rate)
                {
                    return "Unsupported format";
                }

                streams[serial] = {};
            }
        }

        const auto found = streams.find (serial);
        if (found == streams.end())
            continue;

        auto& stream = found->second;
        bool audioPacketEnded = false;
        int offset = 0;

        for (int i = 0; i < segments; ++i)
        {
            const int lace = page[27 + i];

            if (stream.packetsDone < 3)
                stream.headerPacket.append (body + offset, (size_t) lace);

            offset += lace;

            if (lace == 255)
                continue;

            if (stream.packetsDone < 3)
            {
                if (stream.packetsDone == 2)
                {
                    const auto books = codebookSizes (stream.headerPacket.getData(), stream.headerPacket.getSize());
                    entriesInFile += books.totalEntries;

                    if (books.largestEntries > maxCodebookEntries || books.totalValues > maxCodebookValuesPerLink
                        || entriesInFile > maxCodebookEntriesPerFile)
                        return "Unsupported format";
                }

                stream.headerPacket.reset();
            }
            else
            {
                audioPacketEnded = true;
            }

            ++stream.packetsDone;
        }

        // A page on which audio packets end carries the position after them, never less than
        // the page before; the last page of a stream may trim the end.
        if (audioPacketEnded)
        {
            if (granule == -1)
                return "Could not read file";

            if ((flags & 0x04) == 0)
            {
                if (stream.sawAudioPosition && granule < stream.lastAudioPosition)
                    return "Could not read file";

                stream.sawAudioPosition = true;
                stream.lastAudioPosition = granule;
            }
        }
    }

    return {};
}

//==============================================================================
SampleFileCheck::CodebookSizes SampleFileCheck::codebookSizes (const void* setupPacket, size_t size)
{
    CodebookSizes sizes;
    const auto* bytes = static_cast<const juce::uint8*> (setupPacket);

    if (size < 7 || bytes[0] != 5 || std::memcmp (bytes + 1, "vorbis", 6) != 0)
        return sizes;

    BitReader bits (bytes + 7, size - 7);
    juce::uint32 count = 0;
    if (! bits.read (8, count))
        return sizes;

    for (juce::uint32 book = 0; book <= count; ++book)
    {
        juce::uint32 sync = 0, dims = 0, entries = 0, ordered = 0;
        if (! bits.read (24, sync) || sync != 0x564342 || ! bits.read (16, dims) || ! bits.read (24, entries)
            || ! bits.read (1, ordered))
            return sizes;

        sizes.largestEntries = std::max (sizes.largestEntries, entries);
        sizes.totalEntries += entries;

        // Past a bound there is no need to read further: the file is refused.
        if (entries > maxCodebookEntries)
            return sizes;

        if (ordered == 0)
        {
            juce::uint32 sparse = 0;
            if (! bits.read (1, sparse))
                return sizes;

            for (juce::uint32 i = 0; i < entries; ++i)
            {
                juce::uint32 used = 1, length = 0;
                if ((sparse != 0 && ! bits.read (1, used)) || (used != 0 && ! bits.read (5, length)))
                    return sizes;
            }
        }
        else
        {
            juce::uint32 length = 0;
            if (! bits.read (5, length))
                return sizes;

            for (juce::uint32 i = 0; i < entries;)
            {
                juce::uint32 run = 0;
                if (! bits.read (bitCount (entries - i), run) || run > entries - i)
                    return sizes;
                i += run;
                if (++length > 32)
                    return sizes;
            }
        }

        juce::uint32 lookup = 0;
        if (! bits.read (4, lookup) || lookup > 2)
            return sizes;

        if (lookup != 0)
        {
            juce::uint32 minimum = 0, delta = 0, valueBits = 0, sequence = 0;
            if (! bits.read (32, minimum) || ! bits.read (32, delta) || ! bits.read (4, valueBits) || ! bits.read (1, sequence))
                return sizes;

            const juce::uint64 values = lookup == 1 ? (dims == 0 ? 0 : lookup1Values (entries, dims))
                                                    : (juce::uint64) entries * dims;
            if (! bits.skip (values * (valueBits + 1)))
                return sizes;

            sizes.totalValues += (juce::uint64) entries * dims;
        }
    }

    return sizes;
}
