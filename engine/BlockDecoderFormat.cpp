#include "engine/BlockDecoderFormat.h"
#include "engine/BlockDecoderReader.h"

juce::Array<int> BlockDecoderFormat::getPossibleBitDepths()
{
    return { 32 };
}

bool BlockDecoderFormat::canDoStereo() { return true; }
bool BlockDecoderFormat::canDoMono() { return true; }
bool BlockDecoderFormat::isCompressed() { return true; }

juce::AudioFormatWriter* BlockDecoderFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                              const juce::StringPairArray&, int)
{
    return nullptr;
}

juce::AudioFormatReader* BlockDecoderFormat::opened (std::unique_ptr<BlockDecoderReader> reader, bool deleteStreamIfOpeningFails)
{
    if (reader->input == nullptr)
        return nullptr;

    if (reader->open())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}
