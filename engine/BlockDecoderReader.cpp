#include "engine/BlockDecoderReader.h"

#include <algorithm>
#include <cstring>

namespace
{
// Where the decoder stands after a seek that failed: no frame, so that every later read seeks
// again instead of taking whatever the decoder delivers next for the frames asked for.
constexpr juce::int64 positionLost = -1;
} // namespace

BlockDecoderReader::BlockDecoderReader (juce::InputStream* source, const juce::String& name)
    : juce::AudioFormatReader (source, name)
{
    usesFloatingPointData = true;
    bitsPerSample = 32;
}

float* const* BlockDecoderReader::startBlock (int numFrames)
{
    const auto channels = (size_t) kept;
    block.resize (channels);
    channelPointers.resize (channels);

    for (size_t ch = 0; ch < channels; ++ch)
    {
        // Each channel has its own storage: a wide stream's blocks never need one large piece
        // of memory.
        if (block[ch].size() < (size_t) numFrames)
            block[ch].resize ((size_t) numFrames);
        channelPointers[ch] = block[ch].data();
    }

    blockLength = numFrames;
    return channelPointers.data();
}

bool BlockDecoderReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                      juce::int64 startSampleInFile, int numSamples)
{
    auto* const* dest = reinterpret_cast<float* const*> (destSamples);

    // Channels past the last one asked for are never converted. A read that wants more than
    // the block holds has the block decoded again.
    int wanted = 1;
    for (int ch = 0; ch < numDestChannels; ++ch)
        if (dest[ch] != nullptr)
            wanted = ch + 1;

    if (wanted > kept)
    {
        kept = std::min (wanted, (int) std::max (1u, numChannels));
        if (blockStart + blockLength > 0)
        {
            blockStart = positionLost;
            blockLength = 0;
        }
    }

    auto position = startSampleInFile;
    auto offset = startOffsetInDestBuffer;
    auto remaining = numSamples;
    bool ok = true;

    while (remaining > 0 && position < lengthInSamples)
    {
        const auto blockEnd = blockStart + blockLength;

        if (position >= blockStart && position < blockEnd)
        {
            const auto n = (int) std::min ({ (juce::int64) remaining, blockEnd - position, lengthInSamples - position });
            const auto from = (size_t) (position - blockStart);

            for (int ch = 0; ch < numDestChannels; ++ch)
                if (dest[ch] != nullptr)
                    std::memcpy (dest[ch] + offset, block[std::min ((size_t) ch, block.size() - 1)].data() + from,
                                 sizeof (float) * (size_t) n);

            position += n;
            offset += n;
            remaining -= n;
            continue;
        }

        if (position != blockEnd)
        {
            // A codec may hand over the block it lands in while it seeks.
            blockStart = position;
            blockLength = 0;
            ended = false;

            if (! seekToFrame (position))
            {
                blockStart = positionLost;
                blockLength = 0;
                ok = false;
                break;
            }
            continue;
        }

        if (ended)
            break;

        blockStart = blockEnd;
        blockLength = 0;

        if (! decodeNextBlock() || blockLength <= 0)
        {
            ended = true;
            blockLength = 0;
            lengthInSamples = std::min (lengthInSamples, blockStart);
        }
    }

    for (int ch = 0; ch < numDestChannels; ++ch)
        if (dest[ch] != nullptr && remaining > 0)
            std::fill (dest[ch] + offset, dest[ch] + offset + remaining, 0.0f);

    return ok;
}
