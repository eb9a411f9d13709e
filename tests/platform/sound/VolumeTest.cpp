/*
 * Pins down two conversions by table: from a volume to a buffer attenuation, and from a setter's
 * input to the range 0 to 1.
 */
#include "platform/sound/IVolume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using VL4::ClampVolume;
using VL4::VolumeToAttenuation;

TEST(Volume, AttenuationTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float volume;
        std::int32_t mB;
    };
    // The result is 1000 * log2(volume), rounded to nearest: 0.1 gives -3321.9, so -3322. At 0.002
    // the formula would give -8966, but the floor of -10000 already applies; 0.0021 still follows
    // the formula.
    const Case cases[] = {
        {1.0f, 0},      {0.5f, -1000},  {0.1f, -3322},   {0.002f, -10000}, {0.0021f, -8895},
        {0.25f, -2000}, {0.0f, -10000}, {-0.5f, -10000}, {1.5f, 0},        {inf, 0},
        {-inf, -10000}, {nan, -10000},  {-nan, -10000},  {0.9999f, 0},     {1e-30f, -10000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VolumeToAttenuation(c.volume), c.mB) << c.volume;
}

TEST(Volume, SettersClampIntoZeroToOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float in, out;
    };
    // NaN becomes full volume here, whereas VolumeToAttenuation turns it into silence.
    const Case cases[] = {{1.5f, 1.0f},
                          {-1.0f, 0.0f},
                          {0.3f, 0.3f},
                          {nan, 1.0f},
                          {-nan, 1.0f},
                          {std::numeric_limits<float>::infinity(), 1.0f}};
    for (const Case& c : cases)
        EXPECT_EQ(ClampVolume(c.in), c.out) << c.in;
}
