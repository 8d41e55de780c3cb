#pragma once

// Audio files generated at test time for the sample bank tests, written with JUCE's own
// writers into a temporary folder that is removed again.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

class TempFolder
{
public:
    TempFolder()
        // ctest runs test programs in parallel: a name only this instance uses keeps one
        // test from deleting another's folder.
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("corvane-samples-" + juce::Uuid().toDashedString()))
    {
        folder.createDirectory();
    }

    ~TempFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    const juce::File& path() const { return folder; }

private:
    juce::File folder;
};

// Value of channel ch at frame i.
using SampleFunction = std::function<float (int ch, int i)>;

// Writes numFrames frames through the given format; false when the writer cannot be made.
inline bool writeAudioFile (juce::AudioFormat& format, const juce::File& file, double sampleRate, int channels,
                            int bitsPerSample, int numFrames, const SampleFunction& value, int quality = 0)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, (unsigned int) channels,
                                                                            bitsPerSample, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    constexpr int chunk = 8192;
    juce::AudioBuffer<float> buffer (channels, chunk);
    for (int done = 0; done < numFrames; done += chunk)
    {
        const int n = std::min (chunk, numFrames - done);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, value (ch, done + i));
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            return false;
    }
    return true;
}

inline bool writeWav (const juce::File& file, double sampleRate, int channels, int bitsPerSample, int numFrames,
                      const SampleFunction& value)
{
    juce::WavAudioFormat wav;
    return writeAudioFile (wav, file, sampleRate, channels, bitsPerSample, numFrames, value);
}

// A 32-bit float WAV whose samples equal their index: a Catmull-Rom read of a straight line is
// exact, so every rendered sample shows the read position.
inline bool writeIndexWav (const juce::File& file, double sampleRate, int numFrames)
{
    return writeWav (file, sampleRate, 1, 32, numFrames, [] (int, int i) { return (float) i; });
}

// Little-endian helpers for hand-written headers.
inline void putLE32 (juce::MemoryBlock& block, juce::uint32 v)
{
    const char bytes[4] = { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff), (char) ((v >> 24) & 0xff) };
    block.append (bytes, 4);
}

inline void putLE16 (juce::MemoryBlock& block, juce::uint16 v)
{
    const char bytes[2] = { (char) (v & 0xff), (char) ((v >> 8) & 0xff) };
    block.append (bytes, 2);
}

// A 16-bit PCM WAV header that declares the given rate and data size, followed by the payload.
inline juce::MemoryBlock craftedWav (juce::uint32 sampleRate, juce::uint16 channels, juce::uint32 declaredDataBytes,
                                     const juce::MemoryBlock& payload)
{
    juce::MemoryBlock block;
    block.append ("RIFF", 4);
    putLE32 (block, (juce::uint32) std::min<juce::uint64> (0xffffffffu, 36u + (juce::uint64) declaredDataBytes));
    block.append ("WAVE", 4);
    block.append ("fmt ", 4);
    putLE32 (block, 16);
    putLE16 (block, 1);                        // PCM
    putLE16 (block, channels);
    putLE32 (block, sampleRate);
    putLE32 (block, sampleRate * channels * 2); // byte rate (wraps for absurd rates, as forged files do)
    putLE16 (block, (juce::uint16) (channels * 2));
    putLE16 (block, 16);
    block.append ("data", 4);
    putLE32 (block, declaredDataBytes);
    block.append (payload.getData(), payload.getSize());
    return block;
}

inline void putBE32 (juce::MemoryBlock& block, juce::uint32 v)
{
    const char bytes[4] = { (char) ((v >> 24) & 0xff), (char) ((v >> 16) & 0xff), (char) ((v >> 8) & 0xff), (char) (v & 0xff) };
    block.append (bytes, 4);
}

inline void putBE16 (juce::MemoryBlock& block, juce::uint16 v)
{
    const char bytes[2] = { (char) ((v >> 8) & 0xff), (char) (v & 0xff) };
    block.append (bytes, 2);
}

// One chunk of a RIFF (little-endian) or IFF (big-endian) file: its id, the length its header
// declares, the bytes really present, and a pad byte after an odd body.
inline juce::MemoryBlock fileChunk (const char* id, juce::uint32 declaredLength, const juce::MemoryBlock& body,
                                    bool bigEndian = false)
{
    juce::MemoryBlock block;
    block.append (id, 4);
    if (bigEndian)
        putBE32 (block, declaredLength);
    else
        putLE32 (block, declaredLength);
    block.append (body.getData(), body.getSize());
    if ((body.getSize() & 1) != 0)
        block.append ("", 1);
    return block;
}

inline juce::MemoryBlock fileChunk (const char* id, const juce::MemoryBlock& body, bool bigEndian = false)
{
    return fileChunk (id, (juce::uint32) body.getSize(), body, bigEndian);
}

// A "fmt " body: format tag (1 PCM, 3 float), channels, rate and bits, with the byte rate and
// frame size worked out from them the way a writer would (wrapping like a forged file's).
inline juce::MemoryBlock wavFormatBody (juce::uint16 formatTag, juce::uint16 channels, juce::uint32 sampleRate,
                                        juce::uint16 bits)
{
    const auto frameBytes = (juce::uint32) channels * bits / 8;
    juce::MemoryBlock body;
    putLE16 (body, formatTag);
    putLE16 (body, channels);
    putLE32 (body, sampleRate);
    putLE32 (body, sampleRate * frameBytes);
    putLE16 (body, (juce::uint16) frameBytes);
    putLE16 (body, bits);
    return body;
}

// "RIFF" (or "RF64") and "WAVE" around the given chunks.
inline juce::MemoryBlock riffWave (std::initializer_list<juce::MemoryBlock> chunks, bool rf64 = false)
{
    juce::MemoryBlock inner;
    for (const auto& c : chunks)
        inner.append (c.getData(), c.getSize());

    juce::MemoryBlock block;
    block.append (rf64 ? "RF64" : "RIFF", 4);
    putLE32 (block, rf64 ? 0xffffffffu : (juce::uint32) (4 + inner.getSize()));
    block.append ("WAVE", 4);
    block.append (inner.getData(), inner.getSize());
    return block;
}

// A "COMM" body of an uncompressed AIFF: channels, frames, bits and a whole-number rate as an
// 80-bit extended float.
inline juce::MemoryBlock aiffCommonBody (juce::uint16 channels, juce::uint32 frames, juce::uint16 bits, juce::uint32 sampleRate)
{
    juce::MemoryBlock body;
    putBE16 (body, channels);
    putBE32 (body, frames);
    putBE16 (body, bits);

    int exponent = 31;
    auto mantissa = sampleRate;
    while ((mantissa & 0x80000000u) == 0 && exponent > 0)
    {
        mantissa <<= 1;
        --exponent;
    }
    putBE16 (body, (juce::uint16) (16383 + exponent));
    putBE32 (body, mantissa);
    putBE32 (body, 0);
    return body;
}

// An "SSND" body: offset and block size 0, then the sample bytes.
inline juce::MemoryBlock aiffSoundBody (const juce::MemoryBlock& samples)
{
    juce::MemoryBlock body;
    putBE32 (body, 0);
    putBE32 (body, 0);
    body.append (samples.getData(), samples.getSize());
    return body;
}

// "FORM" and "AIFF" around the given (big-endian) chunks.
inline juce::MemoryBlock aiffForm (std::initializer_list<juce::MemoryBlock> chunks)
{
    juce::MemoryBlock inner;
    for (const auto& c : chunks)
        inner.append (c.getData(), c.getSize());

    juce::MemoryBlock block;
    block.append ("FORM", 4);
    putBE32 (block, (juce::uint32) (4 + inner.getSize()));
    block.append ("AIFF", 4);
    block.append (inner.getData(), inner.getSize());
    return block;
}

// FLAC's checksums: CRC-8 (polynomial 0x07) over a frame header, CRC-16 (0x8005) over a frame.
inline juce::uint8 flacCrc8 (const juce::uint8* data, size_t size)
{
    juce::uint8 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

inline juce::uint16 flacCrc16 (const juce::uint8* data, size_t size)
{
    juce::uint16 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint16) (data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// A FLAC stream written by hand: 16-bit samples, every frame blockSize frames long and every
// channel one constant value (a few bytes standing for a whole block). totalSamples 0 is a
// header that gives no length, as a stream written to a pipe has.
inline juce::MemoryBlock constantFlac (juce::uint32 sampleRate, int channels, int blockSize, int numFrames,
                                       juce::uint64 totalSamples, juce::int16 value)
{
    juce::MemoryBlock block ("fLaC", 4);

    juce::uint8 info[38] {};
    info[0] = 0x80; // last metadata block, STREAMINFO
    info[3] = 34;
    info[4] = info[6] = (juce::uint8) (blockSize >> 8); // smallest and largest block size
    info[5] = info[7] = (juce::uint8) (blockSize & 0xff);
    // Rate (20 bits), channels - 1 (3), bits - 1 (5), total samples (36), from byte 14 on.
    const juce::uint64 packed = ((juce::uint64) sampleRate << 44) | ((juce::uint64) (channels - 1) << 41)
                                | ((juce::uint64) 15 << 36) | (totalSamples & 0xfffffffffull);
    for (int i = 0; i < 8; ++i)
        info[14 + i] = (juce::uint8) (packed >> (56 - 8 * i));
    block.append (info, sizeof (info));

    for (int frame = 0; frame < numFrames; ++frame)
    {
        std::vector<juce::uint8> f { 0xff, 0xf8, 0x70, (juce::uint8) (((channels - 1) << 4) | 0x08) };

        // The frame number, coded like UTF-8.
        if (frame < 0x80)
            f.push_back ((juce::uint8) frame);
        else if (frame < 0x800)
        {
            f.push_back ((juce::uint8) (0xc0 | (frame >> 6)));
            f.push_back ((juce::uint8) (0x80 | (frame & 0x3f)));
        }
        else
        {
            f.push_back ((juce::uint8) (0xe0 | (frame >> 12)));
            f.push_back ((juce::uint8) (0x80 | ((frame >> 6) & 0x3f)));
            f.push_back ((juce::uint8) (0x80 | (frame & 0x3f)));
        }

        f.push_back ((juce::uint8) ((blockSize - 1) >> 8));
        f.push_back ((juce::uint8) ((blockSize - 1) & 0xff));
        f.push_back (flacCrc8 (f.data(), f.size()));

        for (int ch = 0; ch < channels; ++ch)
        {
            f.push_back (0x00); // a constant subframe
            f.push_back ((juce::uint8) ((juce::uint16) value >> 8));
            f.push_back ((juce::uint8) ((juce::uint16) value & 0xff));
        }

        const auto crc = flacCrc16 (f.data(), f.size());
        f.push_back ((juce::uint8) (crc >> 8));
        f.push_back ((juce::uint8) (crc & 0xff));
        block.append (f.data(), f.size());
    }

    return block;
}
