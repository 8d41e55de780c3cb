#pragma once

#include <mutex>

// Real-input FFT with the same data layout and scaling as juce::dsp::FFT's real-only
// transforms, but safe on the audio thread: its FFTW plans run out of place on aligned buffers
// it owns and are made without buffering solvers, so executing them never allocates (the
// framework's in-place, unaligned plans allocate scratch memory on every call).
// Everything is allocated in the constructor; the transforms allocate nothing.
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }

    // data holds 2 × getSize() floats: getSize() reals in, interleaved complex bins out
    // (re, im). With onlyNonNegative false all getSize() bins are written, the upper half as
    // the conjugate mirror; otherwise only bins 0 … getSize() / 2.
    void performRealOnlyForwardTransform (float* data, bool onlyNonNegative = false) const noexcept;

    // Reads bins 0 … getSize() / 2 of data and writes getSize() reals, scaled by 1 / getSize().
    void performRealOnlyInverseTransform (float* data) const noexcept;

private:
    // FFTW's planner is not thread-safe; plans are made and destroyed under this lock.
    static std::mutex& plannerLock();

    int size = 0;
    float* realBuffer = nullptr;
    float* complexBuffer = nullptr; // size / 2 + 1 interleaved bins
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};
