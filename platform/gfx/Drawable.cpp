/*
 * Keeps a drawable's world matrix and colour up to date through matrix_ and colour_, which point
 * at storage supplied to the constructor and must stay valid as long as the object. Transforms
 * accumulate on the right of the current matrix, so call order matters: Scale then Translate
 * leaves the offset unscaled. Start from SetIdentity or SetMatrix before adding transforms.
 */
#include "platform/gfx/Drawable.h"

#include "platform/gfx/DrawableParts.h"
#include "platform/gfx/Matrix4.h"

#include <cstring>

namespace VL4 {

void Drawable::SetIdentity() {
    Matrix4::Identity(matrix_);
}

void Drawable::SetMatrix(const float* matrix) {
    std::memcpy(matrix_, matrix, 16 * sizeof(float));
}

float* Drawable::GetMatrix(float* out) {
    std::memcpy(out, matrix_, 16 * sizeof(float));
    return out;
}

void Drawable::Scale(float x, float y, float z) {
    float s[16];
    Matrix4::Scaling(x, y, z, s);
    Matrix4::Multiply(matrix_, s, matrix_);
}

void Drawable::Rotate(float x, float y, float z) {
    float r[16];
    Matrix4::RotationRollPitchYaw(x, y, z, r);
    Matrix4::Multiply(matrix_, r, matrix_);
}

void Drawable::Translate(float x, float y, float z) {
    float t[16];
    Matrix4::Translation(x, y, z, t);
    Matrix4::Multiply(matrix_, t, matrix_);
}

// Appended like the other transforms: the argument takes effect after what matrix_ already holds.
void Drawable::MultiplyMatrix(const float* matrix) {
    Matrix4::Multiply(matrix_, matrix, matrix_);
}

void Drawable::SetColor(const float* rgba) {
    std::memcpy(colour_, rgba, 4 * sizeof(float));
}

void Drawable::SetColorARGB(std::uint32_t argb) {
    DrawableParts::ColourOfARGB(argb, colour_);
}

// Per channel and unclamped: 0.5 times 0.5 gives 0.25.
void Drawable::MultiplyColor(const float* rgba) {
    for (int i = 0; i < 4; ++i)
        colour_[i] *= rgba[i];
}

void Drawable::MultiplyColorARGB(std::uint32_t argb) {
    float c[4];
    DrawableParts::ColourOfARGB(argb, c);
    MultiplyColor(c);
}

void Drawable::WorldFor(const float* parent, float* transposed) const {
    DrawableParts::WorldFor(matrix_, parent, transposed);
}

void Drawable::TextureSize(const std::shared_ptr<D3D9Texture>& texture, float* w, float* h) {
    DrawableParts::TextureSize(texture, w, h);
}

} // namespace VL4
