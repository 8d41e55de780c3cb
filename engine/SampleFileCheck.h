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

    // Empty when the file may be handed to its reader, otherwise the loader's error text.
    static juce::String problemWith (const juce::File& file);

    // A chained Ogg file's links are all set up when it is opened; streams of other kinds
    // beside them are followed too.
    static constexpr int maxOggLinks = 256;
    static constexpr int maxOggStreamStarts = 4 * maxOggLinks;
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

    static juce::String riffProblem (juce::InputStream& in);
    static juce::String aiffProblem (juce::InputStream& in);
    static juce::String flacProblem (juce::InputStream& in);
    static juce::String oggProblem (juce::InputStream& in);
};
