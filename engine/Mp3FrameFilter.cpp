#include "engine/Mp3FrameFilter.h"

#include <algorithm>
#include <cstring>

namespace
{
// The fields of an MPEG audio frame header.
constexpr std::uint32_t syncBits = 0xffe00000u;

int versionOf (std::uint32_t h) { return (int) ((h >> 19) & 3); } // 0: MPEG-2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
int layerOf (std::uint32_t h) { return 4 - (int) ((h >> 17) & 3); } // 4: reserved
int bitRateIndexOf (std::uint32_t h) { return (int) ((h >> 12) & 15); } // 0: free format, 15: invalid
int rateIndexOf (std::uint32_t h) { return (int) ((h >> 10) & 3); } // 3: reserved
int paddingOf (std::uint32_t h) { return (int) ((h >> 9) & 1); }
bool isMono (std::uint32_t h) { return ((h >> 6) & 3) == 3; }
bool hasCrc (std::uint32_t h) { return ((h >> 16) & 1) == 0; }

bool isHeader (std::uint32_t h)
{
    return (h & syncBits) == syncBits && versionOf (h) != 1 && layerOf (h) != 4 && bitRateIndexOf (h) != 15
           && rateIndexOf (h) != 3;
}

// What all frames of one stream share: version, layer, sample rate, free format or not, mono
// or not.
std::uint32_t streamBitsOf (std::uint32_t h)
{
    return (h & 0xfffe0c00u) | (bitRateIndexOf (h) == 0 ? 0xf000u : 0u) | (isMono (h) ? 0xc0u : 0u);
}

// The decoder's largest frame, header included.
constexpr int maxFrameBytes = 3456 + 4;

// A frame's size in bytes, header included, worked out as the decoder does; 0 for a frame the
// decoder would refuse. A free-format frame takes the stream's size less padding.
int frameBytes (std::uint32_t h, int freeSize)
{
    static const int kbps[2][3][15] = {
        { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
          { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
          { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },
        { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } }
    };
    static const int rates[9] = { 44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000 };

    const int lsf = versionOf (h) == 3 ? 0 : 1;
    const int rate = rates[(versionOf (h) == 0 ? 6 : 3 * lsf) + rateIndexOf (h)];
    const int layer = layerOf (h);
    const int index = bitRateIndexOf (h);

    int bytes = 0;
    if (index == 0)
        bytes = freeSize > 0 ? freeSize + paddingOf (h) : 0;
    else if (layer == 1)
        bytes = (kbps[lsf][0][index] * 12000 / rate + paddingOf (h)) * 4;
    else if (layer == 2)
        bytes = kbps[lsf][1][index] * 144000 / rate + paddingOf (h);
    else
        bytes = kbps[lsf][2][index] * 144000 / (rate << lsf) + paddingOf (h);

    // A Layer III frame holds at least its side information.
    const int sideInfo = (lsf != 0 ? (isMono (h) ? 9 : 17) : (isMono (h) ? 17 : 32)) + (hasCrc (h) ? 2 : 0);
    if (bytes <= 4 || bytes > maxFrameBytes || (layer == 3 && bytes - 4 < sideInfo))
        return 0;
    return bytes;
}

// Bytes that padding or text between frames is made of.
bool isPlain (int byte)
{
    return byte == 0 || byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte < 0x7f);
}

constexpr int readStep = 1 << 14;

// What is read of a tag: its header, or at most the bytes that tell its end.
constexpr int tagBytesRead = 128;
} // namespace

Mp3FrameFilter::Mp3FrameFilter (juce::InputStream& sourceToRead) : source (sourceToRead)
{
    restart();
}

void Mp3FrameFilter::restart()
{
    source.setPosition (0);
    window.clear();
    windowStart = 0;
    sourceEnd = -1;
    sourcePosition = 0;
    format = {};
    holding = false;
    heldBytes.clear();
    forgetReservoir = false;
    ended = false;
    passedAny = false;
    searchFrom = 0;
    output.clear();
    outputRead = 0;
}

size_t Mp3FrameFilter::read (void* dest, size_t numBytes)
{
    auto* out = static_cast<unsigned char*> (dest);
    size_t done = 0;

    while (done < numBytes)
    {
        if (outputRead == output.size())
        {
            output.clear();
            outputRead = 0;
            if (! passNextFrame())
                break;
        }

        const auto n = std::min (numBytes - done, output.size() - outputRead);
        std::memcpy (out + done, output.data() + outputRead, n);
        outputRead += n;
        done += n;
    }

    return done;
}

bool Mp3FrameFilter::passNextFrame()
{
    while (! ended)
    {
        if (! holding)
        {
            // The first frame of the stream, or the first after a tag.
            Frame found;
            Format foundFormat = format;
            bool plain = true;
            if (! search (searchFrom, found, foundFormat, plain) || ! hold (found))
            {
                ended = true;
                return false;
            }
            format = foundFormat;
            // Frames may have been lost in what lay between the tag and this frame.
            forgetReservoir = forgetReservoir || ! plain;
            continue;
        }

        // The held frame passes or goes by what follows it.
        const auto end = held.start + held.size;
        if (byteAt (end) < 0)
        {
            pass();
            ended = true;
            return true;
        }

        if (tagAt (end) > 0)
        {
            pass();
            searchFrom = end;
            return true;
        }

        Frame next;
        Format same = format;
        if (frameAt (end, same, next))
        {
            pass();
            if (! hold (next))
                ended = true;
            return true;
        }

        // Bytes that are not a frame: the next confirmed frame ends them, or the stream ends.
        Frame found;
        Format foundFormat = format;
        bool plain = true;
        const bool more = search (end, found, foundFormat, plain);
        if (plain)
            pass();
        else
            forgetReservoir = true;

        holding = false;
        if (! more || ! hold (found))
            ended = true;

        if (plain)
            return true;
    }

    return false;
}

bool Mp3FrameFilter::hold (const Frame& frame)
{
    // A frame cut short by the end of the file is no frame.
    if (byteAt (frame.start + frame.size - 1) < 0)
        return false;

    // The frame lies in the window: it was found there, and the window holds its last byte.
    const auto* first = window.data() + (frame.start - windowStart);
    heldBytes.assign (first, first + frame.size);

    held = frame;
    holding = true;
    return true;
}

void Mp3FrameFilter::pass()
{
    if (forgetReservoir && passedAny)
        output.insert (output.end(), (size_t) breakBytes, (unsigned char) 0);

    output.insert (output.end(), heldBytes.begin(), heldBytes.end());
    forgetReservoir = false;
    passedAny = true;
    holding = false;
    forgetBefore (held.start + held.size);
}

bool Mp3FrameFilter::search (std::int64_t from, Frame& found, Format& foundFormat, bool& plainGap)
{
    freeFormatGuesses = 0;
    // Where the first byte that is neither padding nor text stands, if any.
    std::int64_t firstOther = -1;
    std::int64_t junk = 0;

    // Whether the bytes passed over were all zeros or text, the search found a frame or not.
    const auto finish = [&] (bool foundOne)
    {
        plainGap = firstOther < 0;
        return foundOne;
    };

    for (auto at = from;; )
    {
        if (byteAt (at) < 0)
            return finish (false);

        if (const auto tag = tagAt (at))
        {
            // A tag counts as junk for as much of it as is read, so that a file of nothing but
            // tags is searched no longer than one of junk.
            junk += std::min (tag, (std::int64_t) tagBytesRead);
            if (junk > maxJunkBytes)
                return finish (false);

            // An APEv2 tag without a header is known only by its footer, after its items: when
            // it began where the bytes passed over began, they were that tag.
            if (tag == apeFooterBytes)
            {
                const auto tagStart = at + apeFooterBytes - (std::int64_t) littleEndian32At (at + 12);
                if (tagStart >= from && (firstOther < 0 || tagStart <= firstOther))
                    firstOther = -1;
            }
            at += tag;
            forgetBefore (at);
            continue;
        }

        Format candidate = foundFormat;
        if (frameAt (at, candidate, found) && confirmed (found, candidate))
        {
            foundFormat = candidate;
            return finish (true);
        }

        if (firstOther < 0 && ! isPlain (byteAt (at)))
            firstOther = at;

        if (++junk > maxJunkBytes)
            return finish (false);

        ++at;
        if (at - windowStart > 4 * readStep)
            forgetBefore (at);
    }
}

bool Mp3FrameFilter::confirmed (const Frame& first, const Format& streamFormat)
{
    if (byteAt (first.start + first.size - 1) < 0)
        return false;

    Format f = streamFormat;
    auto at = first.start + first.size;
    for (int i = 0; i < 2; ++i)
    {
        // The end of the file or a tag stands in for the second header, not for the first: a
        // lone false frame at the end of the file is not taken.
        if (i > 0 && (byteAt (at) < 0 || tagAt (at) > 0))
            return true;

        Frame next;
        if (! frameAt (at, f, next))
            return false;
        at = next.start + next.size;
    }
    return true;
}

bool Mp3FrameFilter::frameAt (std::int64_t offset, Format& f, Frame& frame)
{
    if (byteAt (offset + 3) < 0)
        return false;

    const auto h = bigEndian32At (offset);
    if (! isHeader (h) || (f.known && streamBitsOf (h) != f.header))
        return false;

    auto freeSize = f.known ? f.freeSize : 0;
    if (bitRateIndexOf (h) == 0 && freeSize == 0)
    {
        // A free-format stream's frames are as long as the distance from the first to the next
        // header of the stream, less the first one's padding. Each guess reads up to a frame
        // ahead, so a search makes only a few, as junk could ask for one at every byte.
        if (++freeFormatGuesses > maxFreeFormatGuesses)
            return false;
        for (int distance = 5; distance <= maxFrameBytes + 1 && freeSize == 0; ++distance)
        {
            if (byteAt (offset + distance + 3) < 0)
                return false;
            const auto next = bigEndian32At (offset + distance);
            if (isHeader (next) && streamBitsOf (next) == streamBitsOf (h))
                freeSize = distance - paddingOf (h);
        }
    }

    const auto size = frameBytes (h, freeSize);
    if (size == 0)
        return false;

    if (! f.known)
        f = { streamBitsOf (h), true, freeSize };

    frame = { offset, size };
    return true;
}

std::int64_t Mp3FrameFilter::tagAt (std::int64_t at)
{
    const auto is = [this, at] (const char* text)
    {
        for (int i = 0; text[i] != 0; ++i)
            if (byteAt (at + i) != (unsigned char) text[i])
                return false;
        return true;
    };

    if (is ("TAG"))
        return 128;

    if (is ("ID3"))
    {
        // Version and revision below 0xff, a size of four 7-bit bytes.
        if (byteAt (at + 3) < 0 || byteAt (at + 3) == 0xff || byteAt (at + 4) < 0 || byteAt (at + 4) == 0xff)
            return 0;

        std::int64_t size = 0;
        for (int i = 6; i < 10; ++i)
        {
            const auto b = byteAt (at + i);
            if (b < 0 || b >= 0x80)
                return 0;
            size = (size << 7) | b;
        }
        const bool footer = (byteAt (at + 5) & 0x10) != 0;
        return 10 + size + (footer ? 10 : 0);
    }

    if (is ("APETAGEX"))
    {
        // Version 1.000 or 2.000, eight reserved bytes of zero; the size counts the items and
        // the footer, not a header.
        const auto version = littleEndian32At (at + 8);
        if (version != 1000 && version != 2000)
            return 0;
        for (int i = 24; i < 32; ++i)
            if (byteAt (at + i) != 0)
                return 0;

        const bool header = (littleEndian32At (at + 20) & (1u << 29)) != 0;
        return header ? apeFooterBytes + (std::int64_t) littleEndian32At (at + 12) : apeFooterBytes;
    }

    return 0;
}

int Mp3FrameFilter::byteAt (std::int64_t offset)
{
    jassert (offset >= windowStart);
    if (offset < windowStart)
        return -1;

    while (offset >= windowStart + (std::int64_t) window.size())
    {
        if (sourceEnd >= 0)
            return -1;

        const auto had = window.size();
        window.resize (had + (size_t) readStep);
        const auto got = source.read (window.data() + had, readStep);
        window.resize (had + (size_t) std::max (0, got));
        sourcePosition += std::max (0, got);
        if (got <= 0)
            sourceEnd = sourcePosition;
    }

    return window[(size_t) (offset - windowStart)];
}

std::uint32_t Mp3FrameFilter::bigEndian32At (std::int64_t offset)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | (std::uint32_t) std::max (0, byteAt (offset + i));
    return v;
}

std::uint32_t Mp3FrameFilter::littleEndian32At (std::int64_t offset)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | (std::uint32_t) std::max (0, byteAt (offset + i));
    return v;
}

void Mp3FrameFilter::forgetBefore (std::int64_t offset)
{
    const auto windowEnd = windowStart + (std::int64_t) window.size();

    if (offset >= windowEnd)
    {
        // Past everything read: what lies between is never read, however long a tag says it is.
        window.clear();
        windowStart = offset;
        if (sourceEnd >= 0 && offset >= sourceEnd)
            return;
        if (offset != sourcePosition)
        {
            sourcePosition = offset;
            if (! source.setPosition (offset))
                sourceEnd = offset;
        }
        return;
    }

    // The bytes before are dropped only once there are many, so that dropping costs little.
    if (offset - windowStart >= readStep)
    {
        window.erase (window.begin(), window.begin() + (std::ptrdiff_t) (offset - windowStart));
        windowStart = offset;
    }
}
