/*
 * Serves aligned scratch blocks by moving a cursor through one buffer. Reset clears the bytes,
 * whereas Rewind leaves old contents behind, so callers must initialise what they allocate.
 */
#include "engine/system/FrameArena.h"

#include <cstring>

namespace Tarn {

FrameArena& FrameArena::Instance() {
    static FrameArena arena;
    return arena;
}

FrameArena::FrameArena()
    : words_(std::make_unique<std::uint32_t[]>(kCapacity / sizeof(std::uint32_t))),
      buffer_(reinterpret_cast<unsigned char*>(words_.get())) {}

void FrameArena::Reset() {
    std::memset(buffer_, 0, kCapacity);
    cursor_ = 0;
    ++generation_;
}

void* FrameArena::Allocate(std::size_t bytes, std::size_t align) {
    if (align == 0 || (align & (align - 1)) != 0) return nullptr;
    auto base = reinterpret_cast<std::uintptr_t>(buffer_);
    // Aligns the address, not the offset: base 0x1004, cursor 5 and align 8 give 0x1010, so offset
    // 12.
    std::uintptr_t start = (base + cursor_ + (align - 1)) & ~(std::uintptr_t(align) - 1);
    std::size_t offset = start - base;
    if (offset > kCapacity || bytes > kCapacity - offset) return nullptr;
    cursor_ = offset + bytes;
    return buffer_ + offset;
}

bool FrameArena::Owns(const void* p) const {
    auto a = reinterpret_cast<std::uintptr_t>(p);
    auto base = reinterpret_cast<std::uintptr_t>(buffer_);
    return a >= base && a < base + kCapacity;
}

} // namespace Tarn
