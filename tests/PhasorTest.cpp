/*
 * Runs a phasor, whose imaginary part is the sine, against std::sin for four million steps, then
 * checks the arithmetic of one step.
 */
#include "engine/Phasor.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (Phasor, TracksTheSineOverMillionsOfSteps)
{
    const double rate = 48000.0;
    const float hz = 6.3f;
    const float start = 1.3f;

    Phasor osc;
    osc.setFrequency (hz, rate, start);
    EXPECT_FLOAT_EQ (osc.im, std::sin (start));

    // Rounded in float before widening: the phase reaches about 3300 radians, where a relative
    // step error of 6e-8 already shifts it by 2e-4.
    const double w = (double) (6.2831855f * hz / (float) rate);
    double worstError = 0.0;
    double worstRadius = 0.0;

    for (int k = 1; k <= 4000000; ++k)
    {
        const float out = osc.next();

        // Checks the first nine steps, then about 7.6 points per 7619-sample cycle, so the phases
        // checked keep shifting.
        if (k % 997 == 0 || k < 10)
        {
            const double expected = std::sin ((double) start + w * k);
            worstError = std::max (worstError, std::abs ((double) out - expected));
            worstRadius = std::max (worstRadius, std::abs (std::hypot ((double) osc.re, (double) osc.im) - 1.0));
        }
    }

    // Phase error accumulated from the rounded step over 83 s stays small, and the
    // renormalisation keeps the amplitude at 1.
    EXPECT_LT (worstError, 2.0e-3);
    EXPECT_LT (worstRadius, 1.0e-4);
}

TEST (Phasor, FirstStepRotatesFromTheStartPhase)
{
    Phasor osc;
    osc.set (0.5f, 0.25f);
    // Copied first, because the expected value needs the state before the step.
    const float re = osc.re, im = osc.im;
    const float out = osc.next();
    // Exact comparison: even a different rounding in next() fails here.
    EXPECT_EQ (out, re * std::sin (0.5f) + std::cos (0.5f) * im);
    EXPECT_EQ (osc.count, 1);
}
