#pragma once

#include <algorithm>
#include <cmath>

// Per-block input of one slot's renderer, rebuilt from the slot's parameters every block.
struct SlotVoiceSettings
{
    float rootNote = 60.0f;     // MIDI note at which the sample plays at its own pitch
    float level = 1.0f;         // used clamped to 0 ... 1
    float attackSec = 0.01f;
    float decaySec = 0.2f;
    float sustain = 0.85f;
    float releaseSec = 0.3f;
    float glideMs = 15.0f;      // 0.5 ms or less switches notes at once
    bool chord = false;
    bool loop = true;
    float loopStart = 0.0f;     // fractions of the sample length
    float loopEnd = 1.0f;       // free mode only
    int loopDivision = 0;       // 0 = free region, k >= 1 = tempo division k - 1
    int notes[3] = { 60, 64, 67 };
    int noteCount = 1;
};

// One chord voice: a read position with its glided rate, and a short fade from an older
// position that covers retriggers and loop wraps without a click.
struct SlotVoice
{
    double position = 0.0;
    double rate = 0.0;
    bool snapRate = true;
    double fadePosition = 0.0;
    double fadeRate = 0.0;
    int fadeRemaining = 0;
    int fadeLength = 1;
};

enum EnvelopeStage
{
    envelopeIdle = 0,
    envelopeAttack,
    envelopeDecay,
    envelopeSustain,
    envelopeRelease
};

// Linear ADSR of one slot; all times in seconds, stepped once per output sample.
struct SlotEnvelope
{
    int stage = envelopeIdle;
    float level = 0.0f;
    float releaseStep = 0.0f;
    double sampleRate = 44100.0;
    float attackSec = 0.01f;
    float decaySec = 0.2f;
    float sustainLevel = 0.85f;
    float releaseSec = 0.3f;

    // Length in samples of a time, never below one sample.
    float samplesFor (float seconds) const noexcept
    {
        return std::max (1.0f, std::max ((float) sampleRate, 1.0f) * seconds);
    }

    void reset() noexcept
    {
        stage = envelopeIdle;
        level = 0.0f;
        releaseStep = 0.0f;
    }

    // After the attack (or instead of it): straight to sustain when there is no decay to run.
    void enterDecayOrSustain() noexcept
    {
        if (decaySec <= 0.001f || sustainLevel >= 0.999f)
        {
            level = sustainLevel;
            stage = envelopeSustain;
        }
        else
        {
            stage = envelopeDecay;
        }
    }

    // An attack starts from the current level, so a retrigger never jumps down.
    void noteOn() noexcept
    {
        if (attackSec <= 0.001f)
        {
            level = 1.0f;
            enterDecayOrSustain();
        }
        else
        {
            stage = envelopeAttack;
        }
    }

    void noteOff() noexcept
    {
        if (stage == envelopeAttack || stage == envelopeDecay || stage == envelopeSustain)
        {
            stage = envelopeRelease;
            releaseStep = level / samplesFor (releaseSec);
        }
    }

    void step() noexcept
    {
        switch (stage)
        {
            case envelopeAttack:
                level += 1.0f / samplesFor (attackSec);
                if (level >= 1.0f)
                {
                    level = 1.0f;
                    enterDecayOrSustain();
                }
                break;

            case envelopeDecay:
                level -= std::max (1.0f - sustainLevel, 0.0f) / samplesFor (decaySec);
                if (level <= sustainLevel)
                {
                    level = sustainLevel;
                    stage = envelopeSustain;
                }
                break;

            case envelopeSustain:
                level = sustainLevel;
                break;

            case envelopeRelease:
                level -= releaseStep;
                if (level <= 0.0008f)
                    reset();
                break;

            case envelopeIdle:
            default:
                break;
        }
    }
};
