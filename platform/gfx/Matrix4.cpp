/*
 * Fills and combines caller-owned arrays of 16 floats; the scaling, translation and rotation
 * builders start from Identity and overwrite only the elements they need.
 */
#include "platform/gfx/Matrix4.h"

#include "port/d3d9/MatrixProduct.h"

#include <cmath>
#include <cstring>

namespace VL4::Matrix4 {

void Identity(float* m) {
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m, kIdentity, sizeof kIdentity);
}

void Multiply(const float* a, const float* b, float* out) {
    // The drawables' matrices have always kept the -0 of a sum of -0 products.
    port::d3d9::MultiplyMatrix(a, b, out, port::d3d9::ZeroSign::Kept);
}

void Transpose(const float* m, float* out) {
    // Collecting into a local lets out be m; writing in place would overwrite elements still to be
    // read.
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i * 4 + j] = m[j * 4 + i];
    std::memcpy(out, r, sizeof r);
}

void Scaling(float x, float y, float z, float* out) {
    Identity(out);
    out[0] = x;
    out[5] = y;
    out[10] = z;
}

void Translation(float x, float y, float z, float* out) {
    Identity(out);
    out[12] = x;
    out[13] = y;
    out[14] = z;
}

// Builds the quaternion from half angles and leaves the matrix to RotationQuaternion. A yaw of
// pi/2 alone gives y = w = 0.7071, so out[0] = 0 and out[2] = -1: the X axis turns to -Z.
void RotationRollPitchYaw(float pitch, float yaw, float roll, float* out) {
    const float sp = std::sin(pitch * 0.5f), cp = std::cos(pitch * 0.5f);
    const float sy = std::sin(yaw * 0.5f), cy = std::cos(yaw * 0.5f);
    const float sr = std::sin(roll * 0.5f), cr = std::cos(roll * 0.5f);
    const float x = cr * sp * cy + sr * cp * sy;
    const float y = cr * cp * sy - sr * sp * cy;
    const float z = sr * cp * cy - cr * sp * sy;
    const float w = cr * cp * cy + sr * sp * sy;
    const float q[4] = {x, y, z, w};
    RotationQuaternion(q, out);
}

void RotationQuaternion(const float* q, float* out) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // q is already copied to locals, so out may overlap it. Nothing normalises q: (0, 2, 0, 0)
    // would give out[0] = 1 - 2 x 4 = -7, not a rotation.
    Identity(out);
    out[0] = 1.0f - 2.0f * (y * y + z * z);
    out[1] = 2.0f * (x * y + z * w);
    out[2] = 2.0f * (x * z - y * w);
    out[4] = 2.0f * (x * y - z * w);
    out[5] = 1.0f - 2.0f * (x * x + z * z);
    out[6] = 2.0f * (y * z + x * w);
    out[8] = 2.0f * (x * z + y * w);
    out[9] = 2.0f * (y * z - x * w);
    out[10] = 1.0f - 2.0f * (x * x + y * y);
}

} // namespace VL4::Matrix4
