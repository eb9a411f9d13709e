#pragma once
// Quaternions (x, y, z, w) of the take curves.
namespace VL4::Quaternion {

// out = p q (Hamilton product): the rotation q followed by p. out may be p or q.
void Multiply(const float* p, const float* q, float* out);
// Spherical interpolation from a to b by t along the shorter arc; nearly equal quaternions
// (cosine 0.99999 or more) are interpolated linearly.
void Slerp(const float* a, const float* b, float t, float* out);

} // namespace VL4::Quaternion
