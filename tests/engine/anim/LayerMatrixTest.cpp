#include "engine/anim/LayerMatrix.h"
#include "platform/gfx/Matrix4.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

namespace {

// The layer matrix the long way: general products of the factors, as a drawable composes them.
void ComposedLayerMatrix(int kind, float ax, float ay, float sx, float sy, const float* turn,
                         float* out) {
    float pre[16], step[16];
    if (kind == Tarn::kLayerTransformDouble) {
        VL4::Matrix4::Scaling(2, 2, 1, pre);
    } else if (kind == Tarn::kLayerTransformBlock) {
        VL4::Matrix4::Translation(-ax, -ay, 0, pre);
        VL4::Matrix4::Scaling(sx, sy, 1, step);
        VL4::Matrix4::Multiply(pre, step, pre);
        VL4::Matrix4::Multiply(pre, turn, pre);
        VL4::Matrix4::Translation(ax, ay, 0, step);
        VL4::Matrix4::Multiply(pre, step, pre);
    } else {
        VL4::Matrix4::Identity(pre);
    }
    VL4::Matrix4::Translation(-ax, -ay, 0, step);
    VL4::Matrix4::Multiply(pre, step, out);
}

// Every value a record can hold in each field, the edges and zeros weighted up: the worked-out
// product must give the bits of the general one, the sign of every zero included.
TEST(LayerMatrixTest, SameBitsAsTheGeneralProducts) {
    const std::int16_t edges[] = {0, 0, 1, -1, 2, 3, -7, 16, 90, -90, 100, -100, 180, 270, 360,
                                  32767, -32768};
    std::mt19937 random(27);
    auto value = [&]() -> std::int16_t {
        if (random() % 2) return edges[random() % std::size(edges)];
        return std::int16_t(random());
    };
    for (int n = 0; n < 20000; ++n) {
        const int kind = int(random() % 4);
        const std::int16_t anchor[2] = {value(), value()};
        const std::int16_t scale[2] = {value(), value()};
        const std::int16_t degrees[3] = {value(), value(), value()};
        const float ax = float(anchor[0]), ay = float(anchor[1]);
        const float sx = float(scale[0]) * 0.01f, sy = float(scale[1]) * 0.01f;
        float turn[16];
        VL4::Matrix4::RotationRollPitchYaw(float(degrees[0]) * 3.1415927f / 180.0f,
                                           float(degrees[1]) * 3.1415927f / 180.0f,
                                           float(degrees[2]) * 3.1415927f / 180.0f, turn);
        float want[16], got[16];
        ComposedLayerMatrix(kind, ax, ay, sx, sy, turn, want);
        Tarn::LayerMatrix(kind, ax, ay, sx, sy, turn, got);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
            << "kind " << kind << " anchor " << anchor[0] << "," << anchor[1] << " scale "
            << scale[0] << "," << scale[1] << " degrees " << degrees[0] << "," << degrees[1]
            << "," << degrees[2];
    }
}

} // namespace
