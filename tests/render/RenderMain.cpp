// Renders fixed scenes through the processor so that two builds of it (Linux, and Windows under
// Wine) can be held against each other sample by sample.
//
//   CorvaneRender inputs DIR          writes the input files (voice and three slot samples)
//   CorvaneRender render DIR OUT      renders every scene from DIR's inputs into OUT (raw
//                                     32-bit float, interleaved stereo) and OUT.midi (text)
//   CorvaneRender compare A B TOL     compares two renders; fails when a sample differs by
//                                     more than TOL or the MIDI differs
//
// The inputs are written once and read by both builds, so neither side's maths library
// enters the comparison through the signal itself.

#include "processor/CorvaneAudioProcessor.h"
#include "SampleFileHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// Input synthesis, the files written and the processor all run at this one rate, so render feeds
// the voice to the processor without resampling.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int voiceSeconds = 3;

// Paths given by the build machine are seen through Wine's drive for its root folder.
juce::File fileFromArgument (const juce::String& argument)
{
   #if JUCE_WINDOWS
    // "/tmp/out" becomes "Z:\tmp\out".
    if (argument.startsWithChar ('/'))
        return juce::File ("Z:" + argument.replaceCharacter ('/', '\\'));
   #endif
    // An absolute path passes through getChildFile unchanged; a relative one is resolved against
    // the working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
}

// The lambda reads audio channel by channel, so channels must not exceed the buffer's own channel
// count.
bool writeFile (juce::AudioFormat& format, const juce::File& file, int channels, int bits,
                const juce::AudioBuffer<float>& audio, int quality = 0)
{
    return writeAudioFile (format, file, sampleRate, channels, bits, audio.getNumSamples(),
                           [&audio] (int ch, int i) { return audio.getSample (ch, i); }, quality);
}

// An MPEG-2 layer III file at 24 kHz made by lame, so that both builds decode the same MP3.
bool writeMp3 (const juce::File& source, const juce::File& mp3)
{
    juce::ChildProcess lame;
    // The stream flags of 0 capture no output from lame, so there is no pipe that would have to be
    // drained while it runs.
    if (! lame.start (juce::StringArray { "lame", "--quiet", "-b", "64", "--resample", "24", source.getFullPathName(),
                                          mp3.getFullPathName() }, 0))
    {
        std::printf ("lame is needed to write the MP3 input (scripts/install-deps.sh)\n");
        return false;
    }
    // A timeout after 60 seconds counts as failure, and the exit code is read only once the
    // process has ended.
    return lame.waitForProcessToFinish (60000) && lame.getExitCode() == 0;
}

// A sung-like voice: a glide from A3 towards C4 with vibrato, a falling harmonic series, a
// formant-like emphasis, breath noise and a swelling level; two phrases with a breath between.
juce::AudioBuffer<float> makeVoice()
{
    const int n = (int) sampleRate * voiceSeconds;
    juce::AudioBuffer<float> voice (1, n);
    // The fixed seed makes the breath noise repeat from run to run.
    juce::Random random (17);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        // The glide stops rising at 0.8 s, at 220 * 2^0.184, about 249.9 Hz, and holds until 1.4
        // s. The second phrase starts near 250.9 Hz and drifts to about 247.5 Hz.
        const double base = t < 1.4 ? 220.0 * std::pow (2.0, 0.23 * std::min (t, 0.8))
                                    : 246.94 + 4.0 * std::sin (t);
        const double f0 = base * std::pow (2.0, (0.35 / 12.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * t));
        // The phase is accumulated because f0 changes with every sample. Computing it as f0 * t
        // would add jumps in phase as the pitch moves; this way even the change of base at 1.4 s
        // leaves the waveform's phase continuous.
        phase += 2.0 * juce::MathConstants<double>::pi * f0 / sampleRate;
        double s = 0.0;
        for (int k = 1; k <= 12; ++k)
        {
            const double fk = k * f0;
            // The gain is 3 for a harmonic at 700 Hz, about 1.74 at 250 Hz to either side, and
            // approaches 1 far away. It follows the harmonic's frequency, so vibrato also moves
            // the timbre.
            const double formant = 1.0 + 2.0 * std::exp (-std::pow ((fk - 700.0) / 250.0, 2.0));
            s += formant * std::sin (k * phase) / (double) k;
        }
        const bool breath = t > 1.4 && t < 1.6;
        // The first factor fades in over 0.25 s; the second swings between 0.4 and 1.0 every two
        // seconds.
        const double swell = std::min (1.0, t * 4.0) * (0.7 + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.5 * t));
        const double level = breath ? 0.0 : 0.18 * swell;
        // The noise is added outside level, so it carries on through the breath while the
        // harmonics are silent.
        voice.setSample (0, i, (float) (level * s + 0.004 * (random.nextFloat() * 2.0f - 1.0f)));
    }
    return voice;
}

// A plucked-string-like slot sample: decaying harmonics at the given fundamental.
juce::AudioBuffer<float> makeSample (double frequency, int channels, double seconds, double brightness)
{
    const int n = (int) (sampleRate * seconds);
    juce::AudioBuffer<float> audio (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const double t = i / sampleRate;
            double s = 0.0;
            // The 0.3 * ch * k term shifts each harmonic's phase in the second channel only, so a
            // stereo sample has two different channels. Brightness sets how fast harmonics fall:
            // 0.5 gives 1, 0.5, 0.25 and so on.
            for (int k = 1; k <= 8; ++k)
                s += std::pow (brightness, k - 1) * std::sin (2.0 * juce::MathConstants<double>::pi * k * frequency * t + 0.3 * ch * k);
            // At brightness 0.6, the highest used here, the harmonics sum to at most 2.46, so 0.4
            // keeps the peak below 1 and the integer formats do not clip.
            audio.setSample (ch, i, (float) (0.4 * s * std::exp (-1.5 * t)));
        }
    return audio;
}

int writeInputs (const juce::File& dir)
{
    dir.createDirectory();
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    // The order matters at the end: slot3-source.wav must exist before lame reads it. The chain
    // stops at the first file that fails.
    const bool ok = writeFile (wav, dir.getChildFile ("voice.wav"), 1, 32, makeVoice())
                 && writeFile (wav, dir.getChildFile ("slot0.wav"), 1, 16, makeSample (261.63, 1, 1.5, 0.6))
                 && writeFile (flac, dir.getChildFile ("slot1.flac"), 2, 24, makeSample (130.81, 2, 1.2, 0.4))
                 && writeFile (ogg, dir.getChildFile ("slot2.ogg"), 2, 16, makeSample (523.25, 2, 1.0, 0.5), 6)
                 && writeFile (wav, dir.getChildFile ("slot3-source.wav"), 2, 16, makeSample (196.0, 2, 1.3, 0.5))
                 && writeMp3 (dir.getChildFile ("slot3-source.wav"), dir.getChildFile ("slot3.mp3"));
    std::printf ("inputs %s\n", ok ? "written" : "FAILED");
    return ok ? 0 : 1;
}

// Takes the value in the parameter's own units and converts it to the 0 to 1 range the host
// interface expects. The null check stays necessary beside the jassert, which does nothing in
// release builds.
void setParameter (CorvaneAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    jassert (parameter != nullptr);
    if (parameter != nullptr)
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

struct Scene
{
    // Starts every MIDI line of the scene, so events of both scenes can share one text file.
    const char* name;
    bool vocalTune;
};

// Runs one scene over the voice; appends interleaved stereo output and MIDI lines.
bool renderScene (const Scene& scene, const juce::File& dir, const juce::AudioBuffer<float>& voice,
                  std::vector<float>& audioOut, juce::String& midiOut)
{
    // Each scene gets its own processor, so parameters and effect tails held by the previous one
    // do not carry over.
    CorvaneAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);

    setParameter (processor, "processingMode", scene.vocalTune ? 1.0f : 0.0f);
    setParameter (processor, "tuneEngine", 0.0f); // Natural
    for (auto* id : { "fxDriveOn", "fxFilterOn", "fxEqOn", "fxDelayOn", "fxReverbOn", "htEnabled" })
        setParameter (processor, id, 1.0f);
    setParameter (processor, "fxDriveAmt", 0.4f);
    setParameter (processor, "fxDelayMix", 0.3f);
    setParameter (processor, "fxReverbMix", 0.3f);
    setParameter (processor, "htMix", 0.3f);

    if (! scene.vocalTune)
    {
        const char* files[] = { "slot0.wav", "slot1.flac", "slot2.ogg", "slot3.mp3" };
        for (int slot = 0; slot < 4; ++slot)
        {
            juce::String error;
            // A slot that fails to load ends the whole render before OUT is written, rather than
            // producing a scene with a silent slot.
            if (! processor.loadSampleIntoSlot (slot, dir.getChildFile (files[slot]), error))
            {
                std::printf ("%s: slot %d did not load: %s\n", scene.name, slot, error.toRawUTF8());
                return false;
            }
        }
        setParameter (processor, "s1Chord", 1.0f);
        setParameter (processor, "s2Loop", 1.0f);
    }

    // Called after the parameters and samples are set, so the first block already runs with the
    // scene's full setup.
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const int total = voice.getNumSamples();
    // Only whole blocks are rendered. The 144000-sample voice gives 281 blocks, or 143872 frames,
    // and its last 128 samples are left out.
    for (int start = 0; start + blockSize <= total; start += blockSize)
    {
        // The buffer must be refilled on every pass, because processBlock leaves its output in it.
        // The mono voice goes to both inputs.
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, voice, 0, start, blockSize);
        // The same MidiBuffer is input and output. Without clearing it, events produced by one
        // block would be fed into the next.
        midi.clear();
        processor.processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
            for (int ch = 0; ch < 2; ++ch)
                audioOut.push_back (buffer.getSample (ch, i));
        // Positions are relative to the block, so start is added: an event at 10 in the third
        // block is written as 1034.
        for (const auto metadata : midi)
            midiOut << scene.name << ' ' << (start + metadata.samplePosition) << ' '
                    << metadata.getMessage().getDescription() << '\n';
    }
    processor.releaseResources();
    return true;
}

int render (const juce::File& dir, const juce::File& out)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (dir.getChildFile ("voice.wav")));
    if (reader == nullptr)
    {
        std::printf ("no voice in %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }
    juce::AudioBuffer<float> voice (1, (int) reader->lengthInSamples);
    // The last two flags select the reader's left channel and not its right, which suits the mono
    // voice.
    reader->read (&voice, 0, voice.getNumSamples(), 0, true, false);

    std::vector<float> audio;
    juce::String midi;
    // The order is relied on by compare, which names the scene by the half of the file a sample
    // lies in. Both scenes follow the same voice, so the halves are equal.
    for (const auto& scene : { Scene { "vocal-tune-natural-fx", true }, Scene { "sample-trigger-fx", false } })
        if (! renderScene (scene, dir, voice, audio, midi))
            return 1;

    out.deleteFile();
    // Plain "\n" line endings and no byte order mark keep the text the same on Windows and Linux.
    const bool ok = out.replaceWithData (audio.data(), audio.size() * sizeof (float))
                 && juce::File (out.getFullPathName() + ".midi").replaceWithText (midi, false, false, "\n");
    // The first number counts floats, two per frame. trimEnd removes the final newline, which
    // would otherwise count as an extra event.
    std::printf ("rendered %d samples, %d MIDI events\n", (int) audio.size(),
                 juce::StringArray::fromLines (midi.trimEnd()).size());
    return ok ? 0 : 1;
}

int compare (const juce::File& a, const juce::File& b, double tolerance)
{
    juce::MemoryBlock ma, mb;
    // Equal, nonzero sizes let the loop index both buffers and the mean divide by count. If A
    // cannot be read, B is not tried and is also reported as 0 bytes.
    if (! a.loadFileAsData (ma) || ! b.loadFileAsData (mb) || ma.getSize() != mb.getSize() || ma.getSize() == 0)
    {
        std::printf ("renders missing or of different lengths (%d, %d bytes)\n", (int) ma.getSize(), (int) mb.getSize());
        return 1;
    }
    const auto* x = static_cast<const float*> (ma.getData());
    const auto* y = static_cast<const float*> (mb.getData());
    const auto count = ma.getSize() / sizeof (float);
    double largest = 0.0, sumSquares = 0.0;
    size_t worst = 0, over = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const double d = std::abs ((double) x[i] - (double) y[i]);
        // Needed before the comparisons below: a NaN difference is neither larger than largest nor
        // above the tolerance, so it would pass unnoticed.
        if (! std::isfinite (x[i]) || ! std::isfinite (y[i]))
        {
            std::printf ("non-finite sample at %zu\n", i);
            return 1;
        }
        sumSquares += d * d;
        if (d > largest)
        {
            largest = d;
            worst = i;
        }
        // A difference exactly equal to the tolerance still passes.
        if (d > tolerance)
            ++over;
    }
    const auto midiA = juce::File (a.getFullPathName() + ".midi").loadFileAsString();
    const auto midiB = juce::File (b.getFullPathName() + ".midi").loadFileAsString();
    // With 575488 floats in all, sample 300001 is frame 150000 and lies past 287744, so it belongs
    // to the sample trigger scene. Frames count from the start of the file, not of the scene.
    std::printf ("%zu samples: largest difference %.3g at sample %zu (frame %zu, scene %s), rms %.3g, %zu over %.3g; MIDI %s\n",
                 count, largest, worst, worst / 2, worst < count / 2 ? "vocal tune" : "sample trigger",
                 std::sqrt (sumSquares / (double) count), over, tolerance, midiA == midiB ? "identical" : "DIFFERS");
    return over == 0 && midiA == midiB ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    // Must outlive the processors, so JUCE is set up before any mode runs and shut down when main
    // returns.
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String mode (argc > 1 ? argv[1] : "");
    if (mode == "inputs" && argc == 3)
        return writeInputs (fileFromArgument (argv[2]));
    if (mode == "render" && argc == 4)
        return render (fileFromArgument (argv[2]), fileFromArgument (argv[3]));
    // A tolerance that is not a number reads as 0, which demands exact equality.
    if (mode == "compare" && argc == 5)
        return compare (fileFromArgument (argv[2]), fileFromArgument (argv[3]), juce::String (argv[4]).getDoubleValue());
    std::printf ("usage: CorvaneRender inputs DIR | render DIR OUT | compare A B TOLERANCE\n");
    // Separates wrong usage from the 1 that a failed mode returns.
    return 2;
}
