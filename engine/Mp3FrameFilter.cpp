#include "engine/Mp3FrameFilter.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

// The 32-bit values that headers store in either order.
std::uint32_t bigEndian32 (const unsigned char* b)
{
    return ((std::uint32_t) b[0] << 24) | ((std::uint32_t) b[1] << 16) | ((std::uint32_t) b[2] << 8) | b[3];
}

std::uint32_t littleEndian32 (const unsigned char* b)
{
    return b[0] | ((std::uint32_t) b[1] << 8) | ((std::uint32_t) b[2] << 16) | ((std::uint32_t) b[3] << 24);
}

// The 32 bytes of an APEv2 header or footer: "APETAGEX", version 1.000 or 2.000, the size
// (items and footer, not a header), the item count, the flags, eight reserved bytes of zero.
bool isApeHeaderOrFooter (const unsigned char* b)
{
    const auto version = littleEndian32 (b + 8);
    return std::memcmp (b, "APETAGEX", 8) == 0 && (version == 1000 || version == 2000)
           && std::all_of (b + 24, b + 32, [] (unsigned char r) { return r == 0; });
}
std::int64_t apeSize (const unsigned char* b) { return littleEndian32 (b + 12); }
// A footer's flags say whether a header stands before the items; a header's say it is one.
bool apeHasHeader (const unsigned char* b) { return (littleEndian32 (b + 20) & (1u << 31)) != 0; }
bool apeIsHeader (const unsigned char* b) { return (littleEndian32 (b + 20) & (1u << 29)) != 0; }

// Whether a frame holds a Xing or Info header, which the decoder reads in place of audio when it
// is the first frame of the stream: Layer III, the header where the side information would
// begin, and nothing but zeros before it (a checksum aside).
bool isInfoFrame (const std::vector<unsigned char>& frame)
{
    if (frame.size() < 4)
        return false;
    const auto h = bigEndian32 (frame.data());
    const bool lsf = versionOf (h) != 3;
    const auto tag = (size_t) (4 + (isMono (h) ? (lsf ? 9 : 17) : (lsf ? 17 : 32)));
    if (layerOf (h) != 3 || frame.size() < tag + 8)
        return false;

    for (size_t i = 4 + 2; i < tag; ++i)
        if (frame[i] != 0)
            return false;
    return std::memcmp (frame.data() + tag, "Info", 4) == 0 || std::memcmp (frame.data() + tag, "Xing", 4) == 0;
}

bool isPrintable (int byte) { return byte >= 0x20 && byte < 0x7f; }

// Bytes that padding or text between frames is made of: zeros, printable ASCII and the control
// characters of plain text.
bool isPlain (int byte)
{
    return byte == 0 || byte == '\t' || byte == '\n' || byte == '\r' || isPrintable (byte);
}

constexpr int readStep = 1 << 14;

// What is read of a tag: its header, or at most the bytes that tell its end.
constexpr int tagBytesRead = 128;

// A Lyrics3 v1 block's largest size: its two markers and 5100 bytes of lyrics.
constexpr int lyrics3v1MaxBytes = 11 + 5100 + 9;
} // namespace

Mp3FrameFilter::Mp3FrameFilter (juce::InputStream& sourceToRead) : source (sourceToRead)
{
    framesEnd = trailingTagsStart();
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
    passedAudio = false;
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
            Gap gap;
            if (! search (searchFrom, found, foundFormat, gap) || ! hold (found))
            {
                ended = true;
                return false;
            }
            format = foundFormat;
            // Frames may have been lost in what lay between the tag and this frame.
            forgetReservoir = forgetReservoir || ! gap.plain;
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

        // The first bytes of the next header, and then the end: the file was cut there.
        if (headerCutShortAt (end))
        {
            pass();
            ended = true;
            return true;
        }

        // Bytes that are not a frame: the next confirmed frame ends them, or the stream ends.
        // They are padding when they are zeros or text and too many to be the frame's own last
        // bytes, pushed out past the end its header gives by a few bytes put into it. Before the
        // end of the frames or a tag, where no header shows the frame damaged, any zeros or text
        // are: a file's own last bytes, as its frames end, look the same as a frame's pushed out.
        Frame found;
        Format foundFormat = format;
        Gap gap;
        const bool more = search (end, found, foundFormat, gap);
        const bool padding = gap.plain && (gap.leadingBytes == 0 || gap.leadingBytes >= minPaddingBytes || gap.endsFrames);
        if (padding)
        {
            pass();
            if (! more || ! hold (found))
                ended = true;
            return true;
        }

        // Otherwise the held frame may hold bytes that are not its own, and goes; the decoder
        // forgets its bit reservoir before the next frame passed. Between frames that play it
        // plays as silence, so that what follows keeps its time and the decoder's overlap
        // fades out before it and in after it.
        const auto droppedHeader = bigEndian32 (heldBytes.data());
        const auto droppedSize = held.size;
        forgetReservoir = true;
        holding = false;
        if (! more || ! hold (found))
        {
            ended = true;
            return false;
        }

        if (passedAny)
        {
            passSilence (droppedHeader, droppedSize);
            return true;
        }
    }

    return false;
}

void Mp3FrameFilter::passSilence (std::uint32_t header, int size)
{
    // The header without a checksum, and nothing after it: no side information, no audio.
    header |= 1u << 16;
    for (int shift = 24; shift >= 0; shift -= 8)
        output.push_back ((unsigned char) (header >> shift));
    output.insert (output.end(), (size_t) size - 4, (unsigned char) 0);
    passedAny = true;
    passedAudio = true;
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
    // Before the first frame the decoder takes audio from, its bit reservoir is empty: a break
    // there would only make it take the first frame for junk, and the stream's header with it.
    if (forgetReservoir && passedAudio)
        output.insert (output.end(), (size_t) breakBytes, (unsigned char) 0);

    const bool streamHeader = ! passedAny && isInfoFrame (heldBytes);
    output.insert (output.end(), heldBytes.begin(), heldBytes.end());
    forgetReservoir = false;
    passedAny = true;
    passedAudio = passedAudio || ! streamHeader;
    holding = false;
    forgetBefore (held.start + held.size);
}

bool Mp3FrameFilter::search (std::int64_t from, Frame& found, Format& foundFormat, Gap& gap)
{
    freeFormatGuesses = 0;
    // Where the first byte that is neither padding nor text stands, if any.
    std::int64_t firstOther = -1;
    // The first byte of text passed over, and whether another differed from it: one printable
    // byte over and over is no text but an encoder's fill, as lame pads frames with "U".
    int textByte = -1;
    bool textVaries = false;
    std::int64_t junk = 0;
    // Whether every byte passed over so far belonged to a tag.
    bool onlyTagsSkipped = true;
    // Where the first tag passed over began, if any.
    std::int64_t firstTag = -1;

    // What the bytes passed over were, the search found a frame or not: at the given offset
    // stands the frame found, the end, or the byte where the search gave up.
    const auto finish = [&] (std::int64_t at, bool foundOne)
    {
        gap.plain = firstOther < 0 && (textByte < 0 || textVaries);
        gap.leadingBytes = (firstTag >= 0 ? firstTag : at) - from;
        gap.endsFrames = firstTag >= 0 || byteAt (at) < 0;
        return foundOne;
    };

    for (auto at = from;; )
    {
        if (byteAt (at) < 0)
            return finish (at, false);

        if (const auto tag = tagAt (at))
        {
            // An APEv2 tag without a header is known only by its footer, after its items: when
            // it began where the bytes passed over began, or before the first of them that was
            // not text, they were that tag.
            auto tagStart = at;
            if (tag == apeFooterBytes)
            {
                const auto itemsStart = at + apeFooterBytes - (std::int64_t) littleEndian32At (at + 12);
                if (itemsStart >= from && (firstOther < 0 || itemsStart <= firstOther))
                {
                    firstOther = -1;
                    textByte = -1;
                    textVaries = false;
                    tagStart = itemsStart;
                }
            }
            if (firstTag < 0)
                firstTag = tagStart;

            // A tag counts as junk for as much of it as is read, so that a file of nothing but
            // tags is searched no longer than one of junk.
            junk += std::min (tag, (std::int64_t) tagBytesRead);
            if (junk > maxJunkBytes)
                return finish (at, false);

            at += tag;
            forgetBefore (at);
            continue;
        }

        Format candidate = foundFormat;
        if (frameAt (at, candidate, found) && confirmed (found, candidate, onlyTagsSkipped))
        {
            foundFormat = candidate;
            return finish (at, true);
        }

        const auto byte = byteAt (at);
        if (firstOther < 0 && ! isPlain (byte))
            firstOther = at;
        if (isPrintable (byte))
        {
            textVaries = textVaries || (textByte >= 0 && byte != textByte);
            if (textByte < 0)
                textByte = byte;
        }

        onlyTagsSkipped = false;
        if (++junk > maxJunkBytes)
            return finish (at, false);

        ++at;
        if (at - windowStart > 4 * readStep)
            forgetBefore (at);
    }
}

bool Mp3FrameFilter::confirmed (const Frame& first, const Format& streamFormat, bool onlyTagsBefore)
{
    if (byteAt (first.start + first.size - 1) < 0)
        return false;

    // A frame at the start of the file or right after a tag needs one frame after it, or the
    // end of the frames or a tag: a stream's header keeps its place when the frame after it is
    // damaged, and one frame between a tag and the end plays. A frame found among junk needs
    // two, and the end or a tag stands in only for the second: a lone false header is never
    // taken.
    const int needed = onlyTagsBefore ? 1 : 2;
    Format f = streamFormat;
    auto at = first.start + first.size;
    for (int i = 0; i < needed; ++i)
    {
        if ((i > 0 || onlyTagsBefore) && (byteAt (at) < 0 || tagAt (at) > 0))
            return true;

        Frame next;
        if (! frameAt (at, f, next))
            return false;
        at = next.start + next.size;
    }
    return true;
}

bool Mp3FrameFilter::headerCutShortAt (std::int64_t offset)
{
    if (! format.known || byteAt (offset) < 0 || byteAt (offset + 3) >= 0)
        return false;

    // The bits that every header of the stream shares, as far as the bytes before the end reach.
    const auto bytes = byteAt (offset + 1) < 0 ? 1 : byteAt (offset + 2) < 0 ? 2 : 3;
    const auto mask = 0xffffffffu << (8 * (4 - bytes));
    const auto h = bigEndian32At (offset);
    return (streamBitsOf (h) & mask) == (format.header & mask) && (bytes < 3 || bitRateIndexOf (h) != 15);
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
        unsigned char b[apeFooterBytes];
        for (int i = 0; i < apeFooterBytes; ++i)
        {
            const auto byte = byteAt (at + i);
            if (byte < 0)
                return 0;
            b[i] = (unsigned char) byte;
        }
        if (! isApeHeaderOrFooter (b))
            return 0;
        return apeIsHeader (b) ? apeFooterBytes + apeSize (b) : apeFooterBytes;
    }

    return 0;
}

std::int64_t Mp3FrameFilter::trailingTagsStart()
{
    auto end = source.getTotalLength();
    if (end < 0)
        return std::numeric_limits<std::int64_t>::max();

    // Reads n bytes at offset; false where they are not all there.
    const auto readAt = [this] (std::int64_t offset, void* dest, int n)
    {
        return offset >= 0 && source.setPosition (offset) && source.read (dest, n) == n;
    };
    // Whether the bytes at offset read as the text.
    const auto readsAs = [&readAt] (std::int64_t offset, const char* text)
    {
        const auto length = (int) std::strlen (text);
        char bytes[16] = {};
        return readAt (offset, bytes, length) && std::memcmp (bytes, text, (size_t) length) == 0;
    };

    // Taggers write an APEv2 tag or a Lyrics3 block, or both, before an ID3v1 tag; each is
    // known by its last bytes. A few are looked for, whatever their order.
    for (int tags = 0; tags < maxTrailingTags; ++tags)
    {
        // ID3v1: "TAG" and 125 bytes of fields.
        if (readsAs (end - id3v1Bytes, "TAG"))
        {
            end -= id3v1Bytes;
            continue;
        }

        // An APEv2 footer, after its items, and its header before them where its flags say so.
        unsigned char footer[apeFooterBytes] = {};
        if (readAt (end - apeFooterBytes, footer, apeFooterBytes) && std::memcmp (footer, "APETAGEX", 8) == 0)
        {
            const auto size = apeSize (footer);
            if (! isApeHeaderOrFooter (footer) || apeIsHeader (footer) || size < apeFooterBytes || size > end)
                break;

            end -= size;
            if (apeHasHeader (footer) && readsAs (end - apeFooterBytes, "APETAGEX"))
                end -= apeFooterBytes;
            continue;
        }

        // Lyrics3v2: "LYRICSBEGIN", its fields, their size in six digits, "LYRICS200".
        char digits[6] = {};
        if (readsAs (end - 9, "LYRICS200") && readAt (end - 15, digits, 6)
            && std::all_of (digits, digits + 6, [] (char c) { return c >= '0' && c <= '9'; }))
        {
            std::int64_t size = 0;
            for (const auto c : digits)
                size = 10 * size + (c - '0');
            if (! readsAs (end - 15 - size, "LYRICSBEGIN"))
                break;
            end -= 15 + size;
            continue;
        }

        // Lyrics3 v1: "LYRICSBEGIN", at most 5100 bytes of lyrics, "LYRICSEND"; only its end
        // marks it, so its start is the first "LYRICSBEGIN" that far back.
        if (readsAs (end - 9, "LYRICSEND"))
        {
            char block[lyrics3v1MaxBytes - 9];
            const auto span = (int) std::min<std::int64_t> (end - 9, (std::int64_t) sizeof (block));
            if (! readAt (end - 9 - span, block, span))
                break;
            const auto* begin = std::search (block, block + span, "LYRICSBEGIN", "LYRICSBEGIN" + 11);
            if (begin == block + span)
                break;
            end -= 9 + span - (begin - block);
            continue;
        }

        break;
    }

    return end;
}

int Mp3FrameFilter::byteAt (std::int64_t offset)
{
    jassert (offset >= windowStart);
    if (offset < windowStart || offset >= framesEnd)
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
