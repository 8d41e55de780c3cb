#pragma once

#include <juce_core/juce_core.h>

// Looks at a sample file's own structure before any of the framework's readers opens it, and
// refuses what would make a reader run for ever, crash, or work and allocate far beyond what
// the file holds. Each check follows the reader the format manager picks for the file's
// extension; what a check does not recognise passes, and the reader decides.
class SampleFileCheck
{
public:
    SampleFileCheck() = delete;

    struct Result
    {
        // Empty when the file may be handed to its reader, otherwise the loader's error text.
        juce::String problem;

        // How many bytes from the start of the file a reader may be shown, when there is no
        // problem: the file's size, or less when a WAV file ends inside a chunk other than its
        // audio data (a label list there would keep the reader looping at the end of the file
        // for ever). Every reader made for the file must then be given a stream that ends
        // here; that includes the framework's memory-mapped WAV reader, which parses the whole
        // file's header again when it is made from the file. All of the audio data lies before
        // this point, so the reader's length needs no mapping to be trusted.
        juce::int64 readerBytes = 0;

        // The audio of this WAV file is an Ogg Vorbis stream, checked as an Ogg file: it is
        // for an Ogg reader, from the start of the file.
        bool oggVorbisInside = false;
    };

    static Result check (const juce::File& file);

    // Channels beyond what any real recording has. The framework's WAV and AIFF readers copy
    // at most 5760 bytes per step, so a frame wider than that never advances, and the WAV
    // reader names the channels of a wider file with values its channel type cannot hold.
    static constexpr unsigned int maxUncompressedChannels = 64;

    // A chained Ogg file's links are all set up when it is opened; streams of other kinds
    // beside them are followed too.
    static constexpr int maxOggLinks = 256;
    static constexpr int maxOggStreamStarts = 4 * maxOggLinks;
    // Bytes the Ogg walk may skip, in all, where it finds no valid page. Such bytes may hold a
    // capture pattern every few bytes, each with a segment table that makes libogg (here and
    // again in the reader) read and checksum up to 64 KB before it moves on by a few bytes:
    // some 6 MB of checksum per kilobyte skipped at worst, near 65 ms for 16 KB on a desktop
    // core. The reader's own bound, 64 KB before the first page, would cost four times that.
    // Real files skip far less: the header of a WAV file holding Ogg pages, a tag of some
    // hundred bytes at the end.
    static constexpr juce::int64 maxOggSkippedBytes = 16384;
    // Vorbis codebooks are unpacked when a stream is opened, with tables of a size their
    // header gives and a stack array per entry. libvorbis at every quality, rate and channel
    // count uses at most 6561 entries in a book, 19413 in a setup header and 85928 values.
    static constexpr juce::uint32 maxCodebookEntries = 32768;
    static constexpr juce::uint64 maxCodebookValuesPerLink = (juce::uint64) 1 << 22;
    static constexpr juce::uint64 maxCodebookEntriesPerFile = (juce::uint64) 1 << 22;

private:
    // The codebooks of a Vorbis setup header, as far as it can be read or until one is past
    // the bound: the largest book's entries, the sum of entries, and the sum of entries times
    // dimensions over the books with value tables.
    struct CodebookSizes
    {
        juce::uint32 largestEntries = 0;
        juce::uint64 totalEntries = 0;
        juce::uint64 totalValues = 0;
    };

    static CodebookSizes codebookSizes (const void* setupPacket, size_t size);

    static Result riffCheck (juce::InputStream& in);
    static juce::String aiffProblem (juce::InputStream& in);
    static juce::String flacProblem (juce::InputStream& in);
    static juce::String oggProblem (juce::InputStream& in);
};
