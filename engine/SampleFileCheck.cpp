// Checks of a sample file's structure made before its reader opens it (see the header).

#include "engine/SampleFileCheck.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>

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
// Vorbis packs its headers least significant bit first, as libogg's bit reader reads. That
// reader marks an overrun with -1, which a 32-bit long (Windows) cannot tell from a 32-bit
// field of all ones, so the bits left are counted here and checked before every read.
class VorbisBits
{
public:
    VorbisBits (const void* bytes, size_t numBytes)
    {
        const auto usable = std::min (numBytes, (size_t) std::numeric_limits<int>::max());
        bitsLeft = (juce::uint64) usable * 8;
        oggpack_readinit (&buffer, static_cast<unsigned char*> (const_cast<void*> (bytes)), (int) usable);
    }

    // False, with nothing read, when fewer than n bits are left (n is at most 32).
    bool read (int n, juce::uint32& value)
    {
        if ((juce::uint64) n > bitsLeft)
            return false;

        value = (juce::uint32) oggpack_read (&buffer, n);
        bitsLeft -= (juce::uint64) n;
        return true;
    }

    bool skip (juce::uint64 n)
    {
        if (n > bitsLeft)
            return false;

        bitsLeft -= n;
        for (constexpr juce::uint64 step = (juce::uint64) 1 << 30; n > 0;)
        {
            const auto now = std::min (n, step);
            oggpack_adv (&buffer, (int) now);
            n -= now;
        }
        return true;
    }

private:
    oggpack_buffer buffer {};
    juce::uint64 bitsLeft = 0;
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

// A cue label list inside the file, walked as the WAV reader walks it: true when a label or
// note would have a text length below zero, which makes the reader read the rest of the file
// for its text and then step back to the next label only a few bytes on. A list of such labels
// costs time that grows with the square of its size.
bool hasUnreadableLabel (juce::InputStream& in, juce::int64 body, juce::int64 end)
{
    in.setPosition (body);
    if ((juce::uint32) in.readInt() != fourCC ("adtl"))
        return false;

    for (auto pos = body + 4; pos < end;)
    {
        in.setPosition (pos);
        const auto type = (juce::uint32) in.readInt();
        const auto length = (juce::uint32) in.readInt();

        // The reader's text lengths: the declared length less the fixed fields, as an int.
        if ((isOneOf (type, { "labl", "note" }) && (juce::int64) (juce::int32) length - 4 < 0)
            || (type == fourCC ("ltxt") && (juce::int32) (length - 20) < 0))
            return true;

        // The reader's step, in its 32-bit arithmetic.
        pos += 8 + (juce::int64) (juce::uint32) (length + (length & 1));
    }

    return false;
}

bool isOggVorbisInWav (juce::uint16 formatTag)
{
    return formatTag == 0x674f || formatTag == 0x6750 || formatTag == 0x6751
        || formatTag == 0x676f || formatTag == 0x6770 || formatTag == 0x6771;
}
} // namespace

//==============================================================================
SampleFileCheck::Result SampleFileCheck::check (const juce::File& file)
{
    // Only a regular file has an end: a pipe or a device (or a link to one) given a sample's
    // name would make its reader wait or read for ever.
    std::error_code error;
    if (! std::filesystem::is_regular_file (std::filesystem::u8path (file.getFullPathName().toStdString()), error))
        return { "File not found", 0 };

    juce::FileInputStream raw (file);
    if (! raw.openedOk())
        return { {}, file.getSize() };

    juce::BufferedInputStream in (raw, 65536);
    const auto whole = [size = in.getTotalLength()] (juce::String problem) { return Result { std::move (problem), size }; };

    if (file.hasFileExtension ("wav"))
        return riffCheck (in);
    if (file.hasFileExtension ("aif;aiff"))
        return whole (aiffProblem (in));
    if (file.hasFileExtension ("flac"))
        return whole (flacProblem (in));
    if (file.hasFileExtension ("ogg"))
        return whole (oggProblem (in));

    return whole ({});
}

//==============================================================================
// The chunks are walked as the WAV reader walks them. It allocates "bext", "smpl", "inst" and
// "cue " chunks by their declared size and reads what is there; a size beyond the whole file
// is refused. It walks a "LIST" of cue labels until its declared end, for ever once the file
// has ended, so the reader is shown the file only up to a chunk that runs past the end. Audio
// data may be cut short: the reader bounds that itself. Ogg Vorbis data in a WAV file is
// handed to the Ogg reader, from the start of the file.
SampleFileCheck::Result SampleFileCheck::riffCheck (juce::InputStream& in)
{
    const auto fileSize = in.getTotalLength();
    const Result readable { {}, fileSize };
    const auto container = (juce::uint32) in.readInt();
    const bool rf64 = container == fourCC ("RF64");

    if (! rf64 && container != fourCC ("RIFF"))
        return readable;

    // The reader's sizes: unsigned, wrapping at 64 bits, and RF64's data length signed.
    auto riffEnd = (juce::uint64) (juce::uint32) in.readInt() + 8;
    if ((juce::uint32) in.readInt() != fourCC ("WAVE"))
        return readable;

    juce::int64 pos = 12;
    juce::int64 rf64DataLength = 0;

    if (rf64)
    {
        // The real sizes are in the "ds64" chunk that must come first; without it the reader
        // reads no chunk at all.
        if ((juce::uint32) in.readInt() != fourCC ("ds64"))
            return readable;

        const auto length = (juce::uint32) in.readInt();
        if (length < 28)
            return readable;

        riffEnd = (juce::uint64) in.readInt64() + 8;
        rf64DataLength = in.readInt64();
        pos = 20 + (juce::int64) length + (length & 1);
    }

    while ((juce::uint64) pos < riffEnd && pos + 8 <= fileSize)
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
                return { oggProblem (in), fileSize, true };
            }

            // Refused before the reader names the channels.
            if ((juce::uint16) in.readShort() > maxUncompressedChannels)
                return { "Unsupported format", 0 };
        }

        if (type != fourCC ("data") && declared > fileSize - body)
        {
            if (isOneOf (type, { "bext", "smpl", "inst", "INST", "cue " }) && declared > fileSize)
                return { "Could not read file", 0 };

            in.setPosition (body);
            if (type == fourCC ("LIST") && (juce::uint32) in.readInt() == fourCC ("adtl") && declared > fileSize)
                return { "Could not read file", 0 };

            return { {}, pos };
        }

        // Audio data that runs past the end of the file is the last chunk read.
        if (declared > fileSize - body)
            break;

        if (type == fourCC ("LIST") && hasUnreadableLabel (in, body, body + declared))
            return { "Could not read file", 0 };

        // An empty chunk of a kind the reader does not know ends its walk.
        if (length == 0
            && ! isOneOf (type, { "fmt ", "data", "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" }))
            break;

        pos = body + declared + (declared & 1);
    }

    return readable;
}

namespace
{
// Markers and comments the AIFF reader is let read from one file. It reads each with several
// small reads of the file and files it as metadata, and the header is parsed twice (again for
// the memory-mapped reader): 65535 markers held in half a megabyte take it seconds and a
// hundred megabytes. Real files hold a few loop and cue markers and a comment or two.
constexpr int maxAiffMarkersAndComments = 2048;

// Bytes the AIFF reader is let copy for a file's tags: the file's size, or a megabyte for a
// smaller file. It copies each tag to the end of its block, so a block of n records costs n
// times its size, and a quarter of a megabyte of records some 600 MB and seconds.
// Real files hold a handful of tags in a few hundred bytes.
constexpr juce::int64 minAiffTagBytes = 1 << 20;

// The entries of a "MARK" or "COMT" chunk, walked as the AIFF reader walks them: a count, then
// for each marker an id, a position and a name after its length byte, padded to an even size,
// and for each comment a time, a marker id, a text length and the text, padded to an even
// size. The reader reads as many as the count says wherever that takes it: past the chunk,
// where other chunks' bytes become entries, and past the end of the file, where every read
// gives nothing and a count of 65535 costs it seconds and a hundred megabytes of metadata.
// Gives the count, or -1 when the entries run past limit.
int aiffEntryCount (juce::InputStream& in, bool markers, juce::int64 body, juce::int64 limit)
{
    in.setPosition (body);
    const auto count = (int) (juce::uint16) in.readShortBigEndian();
    auto end = body + 2;

    for (int i = 0; i < count; ++i)
    {
        // The fixed fields, up to and with the text's length.
        end += markers ? 7 : 8;
        if (end > limit)
            return -1;

        in.setPosition (markers ? end - 1 : end - 2);
        const auto textLength = markers ? (juce::int64) (juce::uint8) in.readByte()
                                        : (juce::int64) (juce::uint16) in.readShortBigEndian();

        // A name is padded to be even with its length byte, a comment's text by itself.
        end += textLength + (markers ? 1 - (textLength & 1) : (textLength & 1));
        if (end > limit)
            return -1;
    }

    return count;
}

// A "cate" chunk of loop tags, read as the AIFF reader reads it: four bytes skipped, the rest
// of its declared length read into memory (the rest of the file when that length is below the
// four), and that block walked as records of 50 bytes, or 118 after a genre, with a look ahead
// past an empty record. The reader's test for a tag at a record's start (an upper-case letter,
// then two lower-case ones) reads on as long as the bytes fit, past the end of the block when
// it ends inside a record's first three bytes. Each tag is copied from its start to the end of
// the block: the bytes are added to tagBytes, and the chunk refused once that is past bound.
juce::String aiffCategoryProblem (juce::InputStream& in, juce::int64 body, juce::uint32 length, juce::int64 fileSize,
                                  juce::int64& tagBytes, juce::int64 bound)
{
    if (length < 4)
        return "Could not read file";

    const auto start = std::min (body + 4, fileSize);
    const auto size = std::min ((juce::int64) length - 4, fileSize - start);

    const auto byteAt = [&in, start] (juce::int64 i)
    {
        in.setPosition (start + i);
        return (juce::uint8) in.readByte();
    };

    enum class Tag { none, found, pastBlock };
    const auto tagAt = [&] (juce::int64 i)
    {
        for (juce::int64 k = 0; k < 3; ++k)
        {
            if (i + k >= size)
                return Tag::pastBlock;

            const auto c = byteAt (i + k);
            if (k == 0 ? (c < 'A' || c > 'Z') : (c < 'a' || c > 'z'))
                return Tag::none;
        }
        return Tag::found;
    };

    // A genre's record is longer: the tag's text, up to a zero byte or the end of the block,
    // is one of these names.
    const auto isGenreAt = [&] (juce::int64 i)
    {
        for (const char* genre : { "Rock/Blues", "Electronic/Dance", "Jazz", "Urban", "World/Ethnic", "Cinematic/New Age",
                                   "Orchestral", "Country/Folk", "Experimental", "Other Genre" })
        {
            const auto n = (juce::int64) std::strlen (genre);
            auto same = i + n <= size;
            for (juce::int64 k = 0; same && k < n; ++k)
                same = byteAt (i + k) == (juce::uint8) genre[k];

            if (same && (i + n == size || byteAt (i + n) == 0))
                return true;
        }
        return false;
    };

    for (juce::int64 i = 0; i < size;)
    {
        const auto tag = tagAt (i);
        if (tag == Tag::pastBlock)
            return "Could not read file";

        if (tag == Tag::found)
        {
            tagBytes += size - i;
            if (tagBytes > bound)
                return "Unsupported format";
        }

        i += tag == Tag::found && isGenreAt (i) ? 118 : 50;

        if (i < size && byteAt (i) == 0)
        {
            if (i + 52 < size && tagAt (i + 50) == Tag::found)
                i += 50;
            else if (i + 120 < size && tagAt (i + 118) == Tag::found)
                i += 118;
            else if (i + 170 < size && tagAt (i + 168) == Tag::found)
                i += 168;
        }
    }

    return {};
}
} // namespace

// The AIFF reader allocates an "INST" chunk by its declared size and reads what is there; a
// size beyond the whole file is refused. It reads the markers and comments that a "MARK" or
// "COMT" chunk declares, and the chunk must hold them; it must read a "cate" chunk's tags
// within the block it reads them into. Markers and comments, and the bytes of tag copies, are
// bounded over the whole file. Its walk stops at the end of the file.
juce::String SampleFileCheck::aiffProblem (juce::InputStream& in)
{
    const auto fileSize = in.getTotalLength();

    if ((juce::uint32) in.readInt() != fourCC ("FORM"))
        return {};

    const auto formEnd = (juce::int64) 8 + in.readIntBigEndian();
    const auto form = (juce::uint32) in.readInt();
    if (form != fourCC ("AIFF") && form != fourCC ("AIFC"))
        return {};

    int entries = 0;
    juce::int64 tagBytes = 0;

    for (juce::int64 pos = 12; pos < formEnd && pos + 8 <= fileSize;)
    {
        in.setPosition (pos);
        const auto type = (juce::uint32) in.readInt();
        const auto length = (juce::uint32) in.readIntBigEndian();
        const auto body = pos + 8;
        const auto chunkEnd = body + (juce::int64) length;
        const auto next = chunkEnd + (chunkEnd & 1);

        if (type == fourCC ("INST") && (juce::int64) length > fileSize)
            return "Could not read file";

        // The pad byte after a chunk of odd length may end its last entry: the reader goes on
        // from after it.
        if (isOneOf (type, { "MARK", "COMT" }))
        {
            const auto count = aiffEntryCount (in, type == fourCC ("MARK"), body, std::min (next, fileSize));
            if (count < 0)
                return "Could not read file";

            entries += count;
            if (entries > maxAiffMarkersAndComments)
                return "Unsupported format";
        }

        if (type == fourCC ("cate"))
        {
            const auto problem = aiffCategoryProblem (in, body, length, fileSize, tagBytes, std::max (fileSize, minAiffTagBytes));
            if (problem.isNotEmpty())
                return problem;
        }

        pos = next;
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
// An Ogg reader takes a chained file's channel count and rate from its first link: the
// framework's copies that many channels from every later link, ours ends the stream at a link
// that differs. A reader that follows page positions (the framework's) seeks whenever the
// decoder's position disagrees with its own count, which positions missing or running
// backwards make happen on every step, each seek a walk through the file. Every link's
// codebooks are set up, with tables and a stack array of the size their headers give.
//
// The pages are found as the decoder finds them, by libogg, which checks each page's checksum
// and skips what is not a page. A file that is not Ogg is refused once the skipped bytes pass
// the bound; one whose pages are followed or interrupted by more is damaged, and refused as
// a file that cannot be read.
juce::String SampleFileCheck::oggProblem (juce::InputStream& in)
{
    struct Sync
    {
        Sync() { ogg_sync_init (&state); }
        ~Sync() { ogg_sync_clear (&state); }
        ogg_sync_state state;
    };

    // A Vorbis stream's packets are assembled until its three headers are read; after them
    // only which pages end packets matters, which each page's segment table tells.
    struct Packets
    {
        explicit Packets (juce::uint32 serial) { ogg_stream_init (&state, (int) serial); }
        ~Packets() { ogg_stream_clear (&state); }
        ogg_stream_state state;
    };

    // The first link's headers go through the decoder's own setup, as the reader's will when
    // it opens the file. Later links the reader sets up as it comes to them, and its stream
    // ends at one that fails.
    struct DecoderSetup
    {
        DecoderSetup()
        {
            vorbis_info_init (&info);
            vorbis_comment_init (&comment);
        }

        ~DecoderSetup()
        {
            vorbis_comment_clear (&comment);
            vorbis_info_clear (&info);
        }

        vorbis_info info;
        vorbis_comment comment;
    };

    struct VorbisStream
    {
        std::unique_ptr<Packets> headers;
        std::unique_ptr<DecoderSetup> setup;
        int packetsDone = 0;
        bool sawAudioPosition = false;
        juce::int64 lastAudioPosition = 0;
    };

    std::map<juce::uint32, VorbisStream> streams;
    int streamStarts = 0, vorbisLinks = 0;
    int channels = 0;
    juce::uint32 rate = 0;
    juce::uint64 entriesInFile = 0;

    Sync sync;
    juce::int64 skipped = 0;
    bool foundPage = false;

    for (;;)
    {
        ogg_page page;
        const auto seek = ogg_sync_pageseek (&sync.state, &page);

        if (seek < 0)
        {
            skipped -= seek;
            if (skipped > maxOggSkippedBytes)
                return foundPage ? "Could not read file" : "Unsupported format";
            continue;
        }

        if (seek == 0)
        {
            constexpr int chunk = 65536;
            auto* buffer = ogg_sync_buffer (&sync.state, chunk);
            if (buffer == nullptr)
                return "Could not read file";

            const int got = in.read (buffer, chunk);
            if (got <= 0)
                break;

            ogg_sync_wrote (&sync.state, got);
            continue;
        }

        foundPage = true;
        const auto serial = (juce::uint32) ogg_page_serialno (&page);

        if (ogg_page_bos (&page) != 0)
        {
            if (++streamStarts > maxOggStreamStarts)
                return "Unsupported format";

            streams.erase (serial);

            const auto* body = page.body;
            if (page.body_len >= 30 && body[0] == 1 && std::memcmp (body + 1, "vorbis", 6) == 0)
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

                auto& stream = streams[serial];
                stream.headers = std::make_unique<Packets> (serial);
                if (vorbisLinks == 1)
                    stream.setup = std::make_unique<DecoderSetup>();
            }
        }

        const auto found = streams.find (serial);
        if (found == streams.end())
            continue;

        auto& stream = found->second;
        bool audioPacketEnded = false;

        if (stream.headers != nullptr)
        {
            if (ogg_stream_pagein (&stream.headers->state, &page) == 0)
            {
                ogg_packet packet;
                for (int got; (got = ogg_stream_packetout (&stream.headers->state, &packet)) != 0;)
                {
                    // A gap in the pages: the packet it broke is dropped, here as in the decoder.
                    if (got < 0)
                        continue;

                    if (stream.packetsDone == 2)
                    {
                        const auto books = codebookSizes (packet.packet, (size_t) packet.bytes);
                        entriesInFile += books.totalEntries;

                        if (books.largestEntries > maxCodebookEntries || books.totalValues > maxCodebookValuesPerLink
                            || entriesInFile > maxCodebookEntriesPerFile)
                            return "Unsupported format";
                    }

                    // A header the decoder cannot take leaves no stream to read, and a setup
                    // whose codebooks it cannot build (a Huffman tree that does not fit, say)
                    // fails its first decode: the framework's reader would then try that setup
                    // again with the books it had already cleared, and divide by zero.
                    if (stream.setup != nullptr && stream.packetsDone < 3)
                    {
                        if (vorbis_synthesis_headerin (&stream.setup->info, &stream.setup->comment, &packet) != 0)
                            return "Unsupported format";

                        if (stream.packetsDone == 2)
                        {
                            vorbis_dsp_state decoder;
                            if (vorbis_synthesis_init (&decoder, &stream.setup->info) != 0)
                                return "Could not read file";
                            vorbis_dsp_clear (&decoder);
                            stream.setup.reset();
                        }
                    }

                    audioPacketEnded = audioPacketEnded || stream.packetsDone >= 3;
                    ++stream.packetsDone;
                }
            }

            if (stream.packetsDone >= 3)
                stream.headers.reset();
        }
        else
        {
            audioPacketEnded = ogg_page_packets (&page) > 0;
        }

        // A page on which audio packets end carries the position after them, never less than
        // the page before; the last page of a stream may trim the end. A page that only carries
        // part of a packet has no position to give.
        if (audioPacketEnded)
        {
            const auto granule = (juce::int64) ogg_page_granulepos (&page);
            if (granule == -1)
                return "Could not read file";

            if (ogg_page_eos (&page) == 0)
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

    VorbisBits bits (bytes + 7, size - 7);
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
            // The minimum and delta values, 32 bits each, are not needed.
            juce::uint32 valueBits = 0, sequence = 0;
            if (! bits.skip (64) || ! bits.read (4, valueBits) || ! bits.read (1, sequence))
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
