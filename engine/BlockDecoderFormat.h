#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

class BlockDecoderReader;

// The common part of the formats read through a codec library block by block (see
// BlockDecoderReader): mono or stereo, compressed, reading only; files in these formats are
// never written here.
class BlockDecoderFormat : public juce::AudioFormat
{
public:
    using juce::AudioFormat::AudioFormat;

    // What the readers deliver: 32-bit floats.
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    // Null: there is no writer.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;
    using juce::AudioFormat::createWriterFor;

protected:
    // The reader when it could open its stream; otherwise null, with the stream deleted or
    // left to the caller as createReaderFor was asked.
    static juce::AudioFormatReader* opened (std::unique_ptr<BlockDecoderReader> reader, bool deleteStreamIfOpeningFails);
};
