/*
 * Sends one unit impulse through the all-pass and checks the early outputs, the total energy and
 * the state after a reset.
 */
#include "engine/AllpassDiffuser.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (AllpassDiffuser, ImpulseResponseIsAllpass)
{
    AllpassDiffuser ap;
    ap.prepare (210.357f);
    ap.gain = 0.7f;
    EXPECT_EQ (ap.delay, 210);
    EXPECT_EQ ((int) ap.data.size(), 512); // 8 + 1.2 x 210 rounded up

    double energy = 0.0;
    float first = 0.0f, atDelay = 0.0f;

    for (int k = 0; k < 40000; ++k)
    {
        const float out = ap.process (k == 0 ? 1.0f : 0.0f);
        energy += (double) out * out;

        if (k == 0)
        {
            first = out;
        }
        else if (k == 210)
        {
            atDelay = out;
        }
        else if (k < 210)
        {
            ASSERT_EQ (out, 0.0f);
        }
    }

    EXPECT_FLOAT_EQ (first, -0.7f);
    // The first echo is 1 - gain squared: 1 - 0.7 x 0.7 = 0.51.
    EXPECT_FLOAT_EQ (atDelay, 1.0f - 0.49f);
    // 40000 samples hold 190 delays, so the cut-off tail is negligible.
    EXPECT_NEAR (energy, 1.0, 1.0e-5);

    ap.reset();
    EXPECT_EQ (ap.index, 0);
    EXPECT_EQ (ap.process (0.0f), 0.0f);
}
