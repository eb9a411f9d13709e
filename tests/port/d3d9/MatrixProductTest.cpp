/*
 * Checks the 4 x 4 matrix product under the row-vector convention: which factor acts first,
 * whether the output may be one of the inputs, and which sign a sum of negative zeros gets.
 * Matrices are flat arrays in row order, with the translation in elements 12 to 14. The inputs are
 * small whole numbers, so results can be compared exactly, even byte by byte.
 */
#include "port/d3d9/MatrixProduct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace port::d3d9 {
namespace {

const float kTranslate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
const float kScale[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};

// A row vector (x, y, z, 1) through m.
void Transform(const float* m, const float in[3], float out[3]) {
    for (int j = 0; j < 3; ++j)
        out[j] = in[0] * m[j] + in[1] * m[4 + j] + in[2] * m[8 + j] + m[12 + j];
}

// The point (1, 1, 1) tells the two orders apart: moved then scaled it gives (22, 63, 124), scaled
// then moved (12, 23, 34).
TEST(MatrixProduct, LeftFactorAppliesFirstForRowVectors) {
    struct Case {
        const float* a;
        const float* b;
        float expected[3];
    } cases[] = {
        {kTranslate, kScale, {(1 + 10) * 2, (1 + 20) * 3, (1 + 30) * 4}},
        {kScale, kTranslate, {1 * 2 + 10, 1 * 3 + 20, 1 * 4 + 30}},
    };
    const float point[3] = {1, 1, 1};
    for (const Case& c : cases) {
        float m[16], p[3];
        MultiplyMatrix(c.a, c.b, m);
        Transform(m, point, p);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(p[k], c.expected[k]) << k;
    }
}

TEST(MatrixProduct, OutputMayBeEitherFactor) {
    float expected[16];
    MultiplyMatrix(kTranslate, kScale, expected);
    float left[16], right[16];
    std::memcpy(left, kTranslate, sizeof left);
    std::memcpy(right, kScale, sizeof right);
    // Storing an element before the sums that still read it are done would spoil them.
    MultiplyMatrix(left, kScale, left);
    MultiplyMatrix(kTranslate, right, right);
    EXPECT_EQ(0, std::memcmp(left, expected, sizeof expected));
    EXPECT_EQ(0, std::memcmp(right, expected, sizeof expected));
}

TEST(MatrixProduct, SumOfNegativeZerosFollowsTheCallersSign) {
    // Row 0 of a is all negative, column 1 of b all zero: entry (0, 1) sums four -0.
    const float a[16] = {-1, -2, -3, -4, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float b[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float positive[16], kept[16];
    MultiplyMatrix(a, b, positive, ZeroSign::Positive);
    MultiplyMatrix(a, b, kept, ZeroSign::Kept);
    EXPECT_FALSE(std::signbit(positive[1]));
    EXPECT_TRUE(std::signbit(kept[1]));
    EXPECT_EQ(positive[0], -1.0f);
    EXPECT_EQ(kept[0], -1.0f);
    D3DMATRIX ma, mb;
    std::memcpy(ma.m, a, sizeof a);
    std::memcpy(mb.m, b, sizeof b);
    // The bytes of -0 and +0 differ, so this pins the D3DMATRIX overload to the positive sign.
    EXPECT_EQ(0, std::memcmp(MultiplyMatrix(ma, mb).m, positive, sizeof positive));
}

} // namespace
} // namespace port::d3d9
