#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// Stands between an MP3 file and its decoder, and hands the decoder only MPEG audio frames
// that the frames around them confirm; tags and every byte that is not such a frame stay
// behind.
//
// A decoder that searches junk for the next frame header finds false ones in random bytes,
// about one in every few thousand, and decodes each as loud noise; even a false frame it only
// reads can spoil the real one after it, whose bit reservoir borrows from the frame read
// before. So frames are weighed here first:
// - A frame is passed once what follows it is known: the next frame's header exactly where it
//   ends, the end of the file, or a tag (ID3v1 "TAG", ID3v2 "ID3", APEv2 "APETAGEX").
// - A frame found by searching, at the start of the file or after bytes that are not a frame,
//   counts only when the two frames after it follow on exactly and agree with it on MPEG
//   version, layer, sample rate and mono or not (or the file or a tag comes first).
// - Zeros and plain text between frames are passed over: padding or a tag the search does not
//   know. Other bytes after a frame are damage: the bytes may have been put into that frame,
//   so the frame goes too, and the decoder is made to forget its bit reservoir before the next
//   frame passed, which then starts from silence instead of from bytes that were not its own.
// - Tags are skipped by their own length, wherever they stand; they are not junk.
// - The search gives up after maxJunkBytes bytes without a confirmed frame: the stream ends
//   there.
//
// Only the bytes of the current frame and of the search are held, never the file.
class Mp3FrameFilter
{
public:
    // The source is read from its start; it must outlive the filter.
    explicit Mp3FrameFilter (juce::InputStream& source);

    // Copies up to numBytes bytes of the frames passed so far into dest; 0 once the stream has
    // ended.
    size_t read (void* dest, size_t numBytes);

    // Starts again from the first byte of the source.
    void restart();

    // Junk searched for a frame before the stream ends: as much before the first frame, or
    // between two frames.
    static constexpr std::int64_t maxJunkBytes = 1 << 17;

    // What the decoder is given where it must forget its bit reservoir: bytes that start no
    // frame, which it searches past to the next frame.
    static constexpr int breakBytes = 4;

    // Fewer zeros or text than this after a frame are no padding: they are the frame's own last
    // bytes, pushed past the end its header gives by bytes put into it.
    static constexpr int minPaddingBytes = 32;

private:
    struct Format
    {
        std::uint32_t header = 0; // the bits that must agree, as they stand in the header
        bool known = false;
        int freeSize = 0;         // a free-format stream's frame size, less padding
    };

    struct Frame
    {
        std::int64_t start = 0;
        int size = 0;
    };

    // What a search passed over.
    struct Gap
    {
        bool plain = true;             // all zeros or text, tags aside
        std::int64_t leadingBytes = 0; // before the first tag, the frame found or the end
    };

    static constexpr int apeFooterBytes = 32;
    static constexpr int id3v1Bytes = 128;
    static constexpr int maxFreeFormatGuesses = 8;
    static constexpr int maxTrailingTags = 4;

    // Puts the next frame to pass into the output; false at the end of the stream.
    bool passNextFrame();
    // Holds a frame until what follows it is known; false for a frame cut short by the end of
    // the file.
    bool hold (const Frame& frame);
    // Puts the held frame into the output, after the bytes that break the bit reservoir where
    // frames were dropped before it.
    void pass();
    // Puts a frame of the given header and size that decodes as silence into the output.
    void passSilence (std::uint32_t header, int size);

    // Searches from the given offset for a frame that the frames after it confirm, skipping
    // tags, through at most maxJunkBytes other bytes. Says whether those bytes were all zeros
    // or text, found or not. The format, when known, is the one the frame must agree with; it
    // is filled in otherwise.
    bool search (std::int64_t from, Frame& found, Format& foundFormat, Gap& gap);
    // Whether the headers after a frame follow on exactly and agree with it: two of them (or
    // the end of the frames or a tag for the second), or only one (or the end or a tag) for a
    // frame that only tags stand before in its search.
    bool confirmed (const Frame& first, const Format& streamFormat, bool onlyTagsBefore);

    // The frame that starts with a valid header at offset and agrees with the format, when the
    // format is known; otherwise the format becomes that frame's.
    bool frameAt (std::int64_t offset, Format& f, Frame& frame);
    // How many bytes a tag at offset takes, 0 where none starts.
    std::int64_t tagAt (std::int64_t offset);

    // Where the tags at the end of the source begin (its length where there are none): read
    // once, from the source's last bytes.
    std::int64_t trailingTagsStart();

    // The byte at offset, -1 past the end of the frames; reads on as needed.
    int byteAt (std::int64_t offset);
    std::uint32_t bigEndian32At (std::int64_t offset);
    std::uint32_t littleEndian32At (std::int64_t offset);
    // Drops what lies before offset; no byte there is read again.
    void forgetBefore (std::int64_t offset);

    juce::InputStream& source;
    std::vector<unsigned char> window;
    std::int64_t windowStart = 0;
    std::int64_t sourceEnd = -1;   // known once reading reaches it
    std::int64_t sourcePosition = 0;
    std::int64_t framesEnd = 0;    // where the tags at the end begin; no byte there is read

    Format format;
    Frame held;                    // the frame waiting for what follows it
    std::vector<unsigned char> heldBytes;
    bool holding = false;
    bool forgetReservoir = false;
    bool passedAny = false;
    bool passedAudio = false;      // a frame the decoder takes audio from, not only a stream header
    bool ended = false;
    std::int64_t searchFrom = 0;
    int freeFormatGuesses = 0;

    std::vector<unsigned char> output;
    size_t outputRead = 0;

    JUCE_DECLARE_NON_COPYABLE (Mp3FrameFilter)
};
