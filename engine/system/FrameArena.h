// Scratch memory for one frame: a pointer bump over a fixed 1 MiB buffer that every update
// rewinds. Game thread only. Memory stays valid until the next update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tarn {

class FrameArena {
public:
    static constexpr std::size_t kCapacity = 0x40000 * sizeof(std::uint32_t); // 1,048,576

    // The process-wide arena; its buffer is made zero-filled the first time.
    static FrameArena& Instance();

    // Zero-fills the buffer and rewinds; the System does this when it is constructed.
    void Reset();
    // Gives back everything allocated since the last rewind.
    void Rewind() {
        cursor_ = 0;
        ++generation_;
    }
    // Changes at every rewind: memory taken under another generation is no longer valid.
    std::uint64_t Generation() const { return generation_; }

    // `bytes` aligned to `align` (a power of two); null when that would pass the end of the
    // buffer, in which case nothing is taken.
    void* Allocate(std::size_t bytes, std::size_t align = alignof(std::max_align_t));
    // Arena memory is given back only by Rewind.
    void Release(void*) {}

    std::size_t Used() const { return cursor_; }
    std::size_t Limit() const { return kCapacity; }
    bool Owns(const void* p) const;

private:
    FrameArena();
    FrameArena(const FrameArena&) = delete;
    FrameArena& operator=(const FrameArena&) = delete;

    std::unique_ptr<std::uint32_t[]> words_;
    unsigned char* buffer_;
    std::size_t cursor_ = 0;
    std::uint64_t generation_ = 0;
};

} // namespace Tarn
