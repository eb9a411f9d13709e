/*
 * Multiplies and interpolates quaternions held as plain arrays of four floats, without keeping any
 * state.
 */
#include "platform/mesh/Quaternion.h"

#include <cmath>

namespace VL4::Quaternion {

void Multiply(const float* p, const float* q, float* out) {
    const float x = p[3] * q[0] + p[0] * q[3] + p[1] * q[2] - p[2] * q[1];
    const float y = p[3] * q[1] - p[0] * q[2] + p[1] * q[3] + p[2] * q[0];
    const float z = p[3] * q[2] + p[0] * q[1] - p[1] * q[0] + p[2] * q[3];
    const float w = p[3] * q[3] - p[0] * q[0] - p[1] * q[1] - p[2] * q[2];
    // Written only after all four sums are done, so out can share storage with an input.
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

void Slerp(const float* a, const float* b, float t, float* out) {
    float cosine = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    // q and -q are the same rotation: go the shorter way.
    const float sign = cosine < 0.0f ? -1.0f : 1.0f;
    cosine *= sign;
    float s0 = 1.0f - t, s1 = t;
    // Near cosine 1 the sine nears zero and the division would lose its precision. At cosine 0 and
    // t 0.5 both weights are about 0.707.
    if (cosine < 0.99999f) {
        const float angle = std::acos(cosine);
        const float sine = std::sin(angle);
        s0 = std::sin((1.0f - t) * angle) / sine;
        s1 = std::sin(t * angle) / sine;
    }
    s1 *= sign;
    for (int i = 0; i < 4; ++i)
        out[i] = a[i] * s0 + b[i] * s1;
}

} // namespace VL4::Quaternion
