#pragma once
// Matrices and four-float vectors kept on 16-byte boundaries for four-wide arithmetic.
namespace VL4 {

struct alignas(16) AlignedMatrix {
    float m[16];
};

struct alignas(16) Float4 {
    float v[4];
};

} // namespace VL4
