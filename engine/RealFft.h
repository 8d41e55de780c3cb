#pragma once

#include <cstddef>
#include <mutex>
#include <new>

// Real-input FFT with the same data layout and scaling as juce::dsp::FFT's real-only
// transforms, but safe on the audio thread: its FFTW plans run out of place on aligned buffers
// it owns and are made without buffering solvers, so executing them never allocates (the
// framework's in-place, unaligned plans allocate scratch memory on every call).
// Everything is allocated in the constructor; the transforms allocate nothing.
//
// Besides the framework-style calls, which copy through the transform's own buffers, the same
// plans can run directly on caller arrays (forward, inverse): no copy, no mirrored upper half
// and no scaling. Those arrays must come from RealFft::Allocator (or allocateAligned), which
// gives them the alignment the plans were made for.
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

    // getSize() reals in, bins 0 … getSize() / 2 out as getSize() + 2 interleaved floats.
    // reals is left as it was. Both arrays aligned as above and not overlapping.
    void forward (const float* reals, float* bins) const noexcept;

    // Bins 0 … getSize() / 2 in, getSize() reals out, unscaled: getSize() times the signal the
    // bins came from. bins is overwritten. Both arrays aligned as above and not overlapping.
    void inverse (float* bins, float* reals) const noexcept;

    static void* allocateAligned (std::size_t bytes);
    static void freeAligned (void* p) noexcept;

    // Standard allocator giving the alignment forward and inverse need.
    template <typename T>
    struct Allocator
    {
        using value_type = T;

        Allocator() noexcept = default;
        template <typename U>
        Allocator (const Allocator<U>&) noexcept {}

        T* allocate (std::size_t n)
        {
            if (auto* p = allocateAligned (n * sizeof (T)))
                return static_cast<T*> (p);
            throw std::bad_alloc();
        }

        void deallocate (T* p, std::size_t) noexcept { freeAligned (p); }

        template <typename U>
        bool operator== (const Allocator<U>&) const noexcept { return true; }
        template <typename U>
        bool operator!= (const Allocator<U>&) const noexcept { return false; }
    };

private:
    // FFTW's planner is not thread-safe; plans are made and destroyed under this one lock of
    // the whole process.
    static std::mutex& plannerLock();

    int size = 0;
    float* realBuffer = nullptr;
    float* complexBuffer = nullptr; // size / 2 + 1 interleaved bins
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};
