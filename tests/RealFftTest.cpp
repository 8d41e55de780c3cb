/*
 * Checks a real-input FFT in two ways: its forward output against a directly summed Fourier
 * transform, and a forward and inverse pass against the original noise. Fixed seeds make the input
 * repeatable.
 */
#include "engine/RealFft.h"

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

TEST (RealFft, ForwardMatchesDirectTransformOverTheFullSpectrum)
{
    const int order = 6;
    const int n = 1 << order;
    RealFft fft (order);
    ASSERT_EQ (fft.getSize(), n);

    const auto input = testsignals::whiteNoise (n, 1.0f, 11);
    // The transform works in place: n real samples go in and n interleaved complex bins come out,
    // so the buffer needs 2 * n floats, 128 here.
    std::vector<float> data ((size_t) (2 * n), 0.0f);
    std::copy (input.begin(), input.end(), data.begin());
    fft.performRealOnlyForwardTransform (data.data());

    double worst = 0.0;
    for (int k = 0; k < n; ++k)
    {
        std::complex<double> expected;
        for (int j = 0; j < n; ++j)
            expected += (double) input[(size_t) j] * std::polar (1.0, -2.0 * M_PI * k * j / n);

        // Bins above n / 2 are compared too, so the mirrored half must be filled in.
        const std::complex<double> got (data[(size_t) (2 * k)], data[(size_t) (2 * k + 1)]);
        worst = std::max (worst, std::abs (got - expected));
    }
    EXPECT_LT (worst, 1e-4);
}

TEST (RealFft, InverseRestoresTheSignalAtUnitScale)
{
    for (int order : { 12, 13, 14 })
    {
        SCOPED_TRACE (order);
        const int n = 1 << order;
        RealFft fft (order);

        const auto input = testsignals::whiteNoise (n, 1.0f, 5);
        std::vector<float> data ((size_t) (2 * n), 0.0f);
        std::copy (input.begin(), input.end(), data.begin());

        // Counting starts once the buffers exist, so it covers just the two transforms.
        ScopedAllocationCounter counter;
        fft.performRealOnlyForwardTransform (data.data());
        fft.performRealOnlyInverseTransform (data.data());
        EXPECT_EQ (counter.allocations(), 0u);

        float worst = 0.0f;
        for (int i = 0; i < n; ++i)
            worst = std::max (worst, std::abs (data[(size_t) i] - input[(size_t) i]));
        EXPECT_LT (worst, 1e-5f);
    }
}
