#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// Stands between an MP3 file and its decoder, and hands the decoder only MPEG audio frames
// that the frames around them confirm; tags and the bytes between frames stay behind.
//
// A decoder that searches junk for the next frame header finds false ones in random bytes,
// about one in every few thousand, and decodes each as loud noise; even a false frame it only
// reads can spoil the real one after it, whose bit reservoir borrows from the frame read
// before. So frames are weighed here first:
// - The tags at the end of the file (ID3v1, APEv2, Lyrics3 v1 and v2, in the orders taggers
//   write them) are found once, from its last bytes, and the frames end where they begin.
// - A frame is passed once what follows it is known: the next frame's header exactly where it
//   ends, the end of the frames, or a tag (ID3v1 "TAG", ID3v2 "ID3", APEv2 "APETAGEX").
// - A frame found by searching past bytes that are not frames counts only when the two frames
//   after it follow on exactly and agree with it on MPEG version, layer, sample rate, free
//   format or not and mono or not (the end of the frames or a tag may stand for the second).
//   A frame with only tags before it, at the start of the file or after a tag, needs one.
// - Bytes between frames are passed over. They are padding when they are zeros or text and at
//   least minPaddingBytes long: fewer are a frame's own last bytes, pushed out past the end its
//   header gives by bytes put into it. Text is printable ASCII, tabs and line ends, but not one
//   printable byte over and over, as encoders fill frames; Latin-1 or UTF-8 text is no text.
// - Before the end of the frames or a tag, nothing shows the frame before them damaged, and
//   any zeros or text there, or the first bytes of a header cut short by the end, are taken as
//   the file's own: that frame plays. So do bytes put inside it whose pushed-out tail is zeros
//   or text, which no decoder can tell from padding; a file whose frames end in zeros (lame's
//   --nores) is open to that, one whose frames end in an encoder's fill is not.
// - Any other bytes after a frame are damage that may have hit it. Between frames that play,
//   the frame is replaced by a frame of its header that decodes as silence, so that what follows
//   keeps its time, and the decoder is made to forget its bit reservoir before the next frame.
//   The frames after that whose reservoir lay in what was lost play as silence too. At the
//   stream's ends time is not kept: a damaged last frame is dropped, damage to the last frame
//   but one costs the last one too (it is found after junk with no second frame to confirm it,
//   and only the very end of the frames or a tag stands in for one: where bytes follow the last
//   frame, damage to the last frame but two costs all three), and a damaged first frame is
//   dropped, so that in a stream without a LAME header all the audio starts a frame early.
// - Tags are skipped by their own length, wherever they stand; they are not junk. An APEv2 tag
//   without a header is known only by its footer, after its items, which the search counts as
//   junk until it reaches the footer: one longer than maxJunkBytes between frames ends the
//   stream.
// - The search gives up after maxJunkBytes bytes without a confirmed frame: the stream ends
//   there.
//
// What it cannot see: a change inside a frame that leaves its length alone (MP3 has no
// checksum over its audio), such as a cut as long as the frames after it; a damaged frame
// whose end happens to meet a header, real or false; and whole frames cut out at frame
// boundaries, where the frame after the cut borrows its reservoir from the frame before it and
// plays one wrong frame, as in every decoder.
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

    // Fewer zeros or text than this between frames are no padding: they are the frame's own last
    // bytes, pushed past the end its header gives by bytes put into it. Encoders leave no bytes
    // between frames at all.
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
        bool plain = true;             // zeros or text (not a fill of one byte), tags aside
        std::int64_t leadingBytes = 0; // before the first tag, the frame found or the end
        bool endsFrames = false;       // the leading bytes run up to a tag or the end of the frames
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
    // frames were dropped or silenced before it.
    void pass();
    // Puts a frame of the given header and size that decodes as silence into the output.
    void passSilence (std::uint32_t header, int size);

    // Searches from the given offset for a frame that the frames after it confirm, skipping
    // tags, through at most maxJunkBytes other bytes. Says what those bytes were, found or not.
    // The format, when known, is the one the frame must agree with; it is filled in otherwise.
    bool search (std::int64_t from, Frame& found, Format& foundFormat, Gap& gap);
    // Whether the headers after a frame follow on exactly and agree with it: two of them (or
    // the end of the frames or a tag for the second), or only one (or the end or a tag) for a
    // frame that only tags stand before in its search.
    bool confirmed (const Frame& first, const Format& streamFormat, bool onlyTagsBefore);

    // Whether the bytes from offset to the end of the frames are fewer than a header's and begin
    // one of the stream's.
    bool headerCutShortAt (std::int64_t offset);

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
