#pragma once

#include "platform/files/CompressBuffer.h"

#include <cstddef>
#include <cstdint>

// Little-endian field access and size bounds shared by the image and palette decoders.
namespace VL4::ImageBytes {

inline uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t I32(const uint8_t* p) {
    return static_cast<int32_t>(U32(p));
}

// A declared size beyond what the packed bytes at hand can expand to is a damaged header,
// refused before anything is read for it.
inline bool InflatedSizePlausible(uint64_t inflated, uint64_t packed) {
    constexpr uint64_t kSlack = 1024;
    return inflated <= packed * kMaxInflateRatio + kSlack;
}

} // namespace VL4::ImageBytes
