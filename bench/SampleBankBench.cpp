#include "engine/Mpg123AudioFormat.h"
#include "engine/SampleBank.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int blockSize = 512;

// Files generated for this run, removed again when the program ends.
struct BenchFolder
{
    BenchFolder() { folder.createDirectory(); }
    ~BenchFolder() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("corvane-bench-samples", "");
};

juce::File benchFolder()
{
    static const BenchFolder generated;
    return generated.folder;
}

float benchSample (int ch, int i, double rate = benchRate)
{
    const double t = (double) i / rate;
    return (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * (ch == 0 ? 220.0 : 331.0) * t)
                    + 0.1 * std::sin (juce::MathConstants<double>::twoPi * 1750.0 * t));
}

bool writeFile (juce::AudioFormat& format, const juce::File& file, int seconds, int bits, double rate = benchRate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 2, bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();

    const auto perSecond = (int) rate;
    juce::AudioBuffer<float> buffer (2, perSecond);
    for (int second = 0; second < seconds; ++second)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < perSecond; ++i)
                buffer.setSample (ch, i, benchSample (ch, second * perSecond + i, rate));
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, perSecond))
            return false;
    }
    return true;
}

// Four stereo slots, three chord voices each, looping a 1024-sample region so that a quarter
// of every block runs through the seam crossfade. "x_realtime" is how many times faster than
// real time a block renders; its inverse is the share of one core.
void renderFourChordSlots (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;

    const auto file = benchFolder().getChildFile ("render.wav");
    juce::WavAudioFormat wav;
    if (! writeFile (wav, file, 2, 24))
    {
        state.SkipWithError ("could not write the sample");
        return;
    }

    SampleBank bank;
    for (int slot = 0; slot < SampleBank::numSlots; ++slot)
    {
        juce::String error;
        if (! bank.load (slot, file, error))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
    }
    bank.setSampleRate (benchRate);

    SlotVoiceSettings s;
    s.chord = true;
    s.noteCount = 3;
    s.notes[0] = 62;
    s.notes[1] = 65;
    s.notes[2] = 69;
    s.loop = true;
    s.loopStart = 0.5f;
    s.loopEnd = 0.5f + 1024.0f / 96000.0f;
    s.glideMs = 15.0f;

    juce::AudioBuffer<float> out (2, blockSize);
    for (auto _ : state)
    {
        out.clear();
        for (int slot = 0; slot < SampleBank::numSlots; ++slot)
            bank.renderOne (slot, out, blockSize, s, true, 120.0, 4.0);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

    const double blockSeconds = blockSize / benchRate;
    state.counters["x_realtime"] = benchmark::Counter (blockSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// Loads the file into one slot on every pass.
void loadRepeatedly (benchmark::State& state, const juce::File& file)
{
    SampleBank bank;
    for (auto _ : state)
    {
        juce::String error;
        if (! bank.load (0, file, error))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
    }
}

// Loading a 120 s stereo 48 kHz file: decode, overview and swap, on the loading thread.
void loadLongFile (benchmark::State& state, const char* extension)
{
    const auto file = benchFolder().getChildFile (juce::String ("long.") + extension);
    const auto source = benchFolder().getChildFile ("long.wav");

    if (! source.existsAsFile())
    {
        juce::WavAudioFormat wav;
        if (! writeFile (wav, source, 120, 16))
        {
            state.SkipWithError ("could not write the WAV file");
            return;
        }
    }

    if (! file.existsAsFile())
    {
        if (juce::String (extension) == "flac")
        {
            juce::FlacAudioFormat flac;
            writeFile (flac, file, 120, 16);
        }
        else if (juce::String (extension) == "mp3")
        {
            juce::ChildProcess lame;
            if (lame.start (juce::StringArray { "lame", "--quiet", "-b", "192", source.getFullPathName(), file.getFullPathName() }))
                lame.waitForProcessToFinish (120000);
        }
    }

    if (! file.existsAsFile())
    {
        state.SkipWithError ("no encoder for this format");
        return;
    }

    loadRepeatedly (state, file);
}

// Decoding a 120 s stereo 44.1 kHz MP3 of 192 kbit/s whole, through libmpg123 (what the
// loader uses) and through the framework's own MP3 reader, reader against reader: compare the
// two within one run.
void decodeMp3120s (benchmark::State& state, bool framework)
{
    const auto source = benchFolder().getChildFile ("mp3-source.wav");
    const auto file = benchFolder().getChildFile ("long-44k.mp3");

    if (! file.existsAsFile())
    {
        juce::WavAudioFormat wav;
        juce::ChildProcess lame;
        if (writeFile (wav, source, 120, 16, 44100.0)
            && lame.start (juce::StringArray { "lame", "--quiet", "-b", "192", source.getFullPathName(), file.getFullPathName() }))
            lame.waitForProcessToFinish (120000);
    }

    if (! file.existsAsFile())
    {
        state.SkipWithError ("lame could not make the MP3 file");
        return;
    }

    std::unique_ptr<juce::AudioFormat> format;
    if (framework)
        format = std::make_unique<juce::MP3AudioFormat>();
    else
        format = std::make_unique<Mpg123AudioFormat>();

    // One buffer for every pass, so that the figures are the decoders' and not the system's
    // first touch of fresh memory.
    juce::AudioBuffer<float> decoded (2, 130 * 44100);
    juce::int64 frames = 0;
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (file.createInputStream().release(), true));
        if (reader == nullptr)
        {
            state.SkipWithError ("the reader could not open the file");
            return;
        }

        // Read in steps, as the loader does: a reader that declares no length (libmpg123's)
        // learns the real one only when it decodes past the end of the stream, so reading goes
        // on until the length falls to where the next step would start or the buffer is full.
        // A declared length ends the last step exactly there: the framework's reader fails a
        // read that runs past the end.
        constexpr int step = 65536;
        int done = 0;
        while (done < decoded.getNumSamples() && done < reader->lengthInSamples)
        {
            const auto n = (int) std::min ({ (juce::int64) step, (juce::int64) decoded.getNumSamples() - done,
                                             reader->lengthInSamples - done });
            if (! reader->read (&decoded, done, n, done, true, true))
            {
                state.SkipWithError ("the reader failed while decoding");
                return;
            }
            done += n;
        }

        if (reader->lengthInSamples > decoded.getNumSamples())
        {
            state.SkipWithError ("the file holds more than the buffer");
            return;
        }

        frames = std::min ((juce::int64) done, reader->lengthInSamples);
        benchmark::DoNotOptimize (decoded.getReadPointer (1));
    }

    state.counters["frames"] = (double) frames;
    state.counters["x_realtime"] = benchmark::Counter (120.0, benchmark::Counter::kIsIterationInvariantRate);
}

// Runs a tool to its end; true when it exits cleanly. The tools are told to print nothing but
// errors, so no output pipe can fill up and stall them.
bool runTool (const juce::StringArray& command, int timeoutMs)
{
    juce::ChildProcess process;
    return process.start (command) && process.waitForProcessToFinish (timeoutMs) && process.getExitCode() == 0;
}

struct PodcastFiles
{
    juce::File oneHour, first120s;
};

// A one-hour stereo 44.1 kHz MP3 of 128 kbit/s, like a long podcast, and the same stream's
// first 120 s cut out as a file of its own. Made once per run; empty files when a tool failed.
//
// Encoding a whole hour with lame takes some 30 to 45 s, too long for every run. So five
// minutes are encoded once with "lame -t", which writes no Info frame, and ffmpeg joins twelve
// copies of those frames without decoding them into one stream of an hour, with an Info frame
// for the whole hour at its start (and an ID3v2 tag), as an episode muxed by ffmpeg has. Each copy
// starts with a frame that takes nothing from the bit reservoir, so the joined stream is valid
// throughout; where two copies meet, the encoder's start delay and end padding leave a few
// tens of milliseconds of near silence, which matters to no reader.
// The 120 s file is made by cutting the hour, not by encoding again: ffmpeg copies the hour's
// first frames byte for byte ("-c copy -t 120" cuts at frame boundaries) under an Info frame
// of their own. The cut lies inside the first copy and holds no join.
PodcastFiles makePodcastFiles()
{
    const auto source = benchFolder().getChildFile ("podcast-source.wav");
    const auto piece = benchFolder().getChildFile ("podcast-5min.mp3");
    PodcastFiles files { benchFolder().getChildFile ("podcast-1h.mp3"), benchFolder().getChildFile ("podcast-first-120s.mp3") };

    juce::WavAudioFormat wav;
    bool made = writeFile (wav, source, 300, 16, 44100.0)
                && runTool ({ "lame", "--quiet", "-t", "-b", "128", source.getFullPathName(), piece.getFullPathName() }, 120000);
    source.deleteFile();

    juce::StringArray copies;
    for (int i = 0; i < 12; ++i)
        copies.add (piece.getFullPathName());

    made = made
           && runTool ({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "concat:" + copies.joinIntoString ("|"),
                         "-c", "copy", files.oneHour.getFullPathName() }, 120000)
           && runTool ({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", files.oneHour.getFullPathName(),
                         "-c", "copy", "-t", "120", files.first120s.getFullPathName() }, 120000);
    piece.deleteFile();

    if (! made || ! files.oneHour.existsAsFile() || ! files.first120s.existsAsFile())
        return {};
    return files;
}

// Loading the one-hour MP3 against loading its own first 120 s. The loader keeps 120 s and
// decodes only what it keeps, so the ratio of the two should be near 1: anything the hour
// costs beyond that is work on audio the loader throws away.
void loadPodcastMp3 (benchmark::State& state, bool oneHour)
{
    static const auto files = makePodcastFiles();
    const auto& file = oneHour ? files.oneHour : files.first120s;
    if (file == juce::File())
    {
        state.SkipWithError ("lame and ffmpeg could not make the MP3 files");
        return;
    }

    loadRepeatedly (state, file);
}

void loadMp3OneHour (benchmark::State& state) { loadPodcastMp3 (state, true); }
void loadMp3First120s (benchmark::State& state) { loadPodcastMp3 (state, false); }

void decodeMp3WithMpg123 (benchmark::State& state) { decodeMp3120s (state, false); }
void decodeMp3WithFrameworkReader (benchmark::State& state) { decodeMp3120s (state, true); }

void loadWav120s (benchmark::State& state) { loadLongFile (state, "wav"); }
void loadFlac120s (benchmark::State& state) { loadLongFile (state, "flac"); }
void loadMp3120s (benchmark::State& state) { loadLongFile (state, "mp3"); }
} // namespace

BENCHMARK (renderFourChordSlots);
BENCHMARK (loadWav120s)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (loadFlac120s)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (loadMp3120s)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (loadMp3OneHour)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (loadMp3First120s)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (decodeMp3WithMpg123)->Unit (benchmark::kMillisecond);
BENCHMARK (decodeMp3WithFrameworkReader)->Unit (benchmark::kMillisecond);
