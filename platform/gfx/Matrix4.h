#pragma once
// 4x4 float matrices of the drawables: row-major, for row vectors (p' = p x M, translation in
// the fourth row).
namespace VL4::Matrix4 {

void Identity(float* m);
// out = a x b; out may be a or b.
void Multiply(const float* a, const float* b, float* out);
void Transpose(const float* m, float* out);
void Scaling(float x, float y, float z, float* out);
void Translation(float x, float y, float z, float* out);
// Rotation by the unit quaternion (x, y, z, w).
void RotationQuaternion(const float* q, float* out);
// Rotation of the roll-pitch-yaw quaternion: roll about Z, then pitch about X, then yaw about Y.
void RotationRollPitchYaw(float pitch, float yaw, float roll, float* out);

} // namespace VL4::Matrix4
