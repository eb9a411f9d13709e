#pragma once
// The buffer that vertices and indices drawn from user memory stream through: written front to
// back, each write placed where no draw still to run reads, so a draw never waits for the one
// before it. With OpenGL 4.4's buffer storage the buffer stays mapped and each quarter is
// fenced before it is written again; without it, writes go through unsynchronised maps and the
// buffer's storage is orphaned each time the writer wraps. Render thread only. Private to
// port/d3d9.
#include <epoxy/gl.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace port::d3d9 {

class StreamRing {
public:
    StreamRing() = default;
    StreamRing(const StreamRing&) = delete;
    StreamRing& operator=(const StreamRing&) = delete;
    ~StreamRing();

    // persistent: keep the buffer mapped (needs buffer storage); otherwise orphan on wrap.
    // The first buffer holds `capacity` bytes; a kept-mapped ring that comes round to a quarter
    // the GPU still reads grows instead of waiting, up to `limit` bytes.
    void Init(bool persistent, std::size_t capacity, std::size_t limit = 0);
    void Destroy();
    // Copies the bytes in at an offset that is a multiple of `align` and answers it; a write
    // larger than a quarter of the buffer first grows the buffer (and changes its name).
    std::size_t Write(const void* data, std::size_t bytes, std::size_t align);
    // Whether writes of `bytes` in all, alignment included, stay in the quarter being written:
    // otherwise a write may fence, orphan or grow the buffer, which must wait until every draw
    // reading what was written before has been sent.
    bool Fits(std::size_t bytes) const {
        return name_ && head_ + bytes <= (quarter_ + 1) * (capacity_ / 4);
    }
    // Moves on to a quarter with room for `bytes` (alignment included), growing the buffer when
    // a quarter is too small, so that the writes one draw makes share a quarter: its fence then
    // comes after that draw, and wrapping cannot orphan the first write before the draw reads
    // it. Call it with nothing held that reads the ring.
    void Reserve(std::size_t bytes);
    GLuint Name() const { return name_; }
    // Counts the buffers made so far: a new one needs binding again, even under an old name.
    std::uint64_t Generation() const { return generation_; }
    bool Persistent() const { return persistent_; }

private:
    void Create(std::size_t capacity);
    void Grow(std::size_t bytes);
    void EnterQuarter(std::size_t quarter);
    // Whether entering `quarter` would wait for draws still to finish while the ring may grow.
    bool ShouldGrowBefore(std::size_t quarter) const;

    GLuint name_ = 0;
    bool persistent_ = false;
    std::size_t capacity_ = 0, limit_ = 0, head_ = 0, quarter_ = 0;
    std::uint64_t generation_ = 0;
    std::uint8_t* mapped_ = nullptr;
    std::array<GLsync, 4> fences_{};
};

} // namespace port::d3d9
