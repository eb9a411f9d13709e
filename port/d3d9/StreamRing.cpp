#include "port/d3d9/StreamRing.h"

#include <cstring>

namespace port::d3d9 {

namespace {

std::size_t RoundUp(std::size_t v, std::size_t align) {
    return align > 1 ? (v + align - 1) / align * align : v;
}

} // namespace

StreamRing::~StreamRing() = default;

// The buffer is made by the first write: the driver clears its storage, which costs more than
// many short runs draw, and a device that never draws from user memory needs none. It starts
// small for the same reason and grows only where a frame's draws need more.
void StreamRing::Init(bool persistent, std::size_t capacity, std::size_t limit) {
    Destroy();
    persistent_ = persistent;
    capacity_ = capacity;
    limit_ = limit;
}

void StreamRing::Create(std::size_t capacity) {
    capacity_ = capacity;
    head_ = 0;
    quarter_ = 0;
    ++generation_;
    glGenBuffers(1, &name_);
    glBindBuffer(GL_COPY_WRITE_BUFFER, name_);
    if (persistent_) {
        const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        glBufferStorage(GL_COPY_WRITE_BUFFER, GLsizeiptr(capacity), nullptr, flags);
        mapped_ = static_cast<std::uint8_t*>(
            glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, GLsizeiptr(capacity), flags));
        if (mapped_) return;
        // A driver that offers the storage but will not map it keeps to orphaning.
        glDeleteBuffers(1, &name_);
        persistent_ = false;
        glGenBuffers(1, &name_);
        glBindBuffer(GL_COPY_WRITE_BUFFER, name_);
    }
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(capacity), nullptr, GL_STREAM_DRAW);
}

void StreamRing::Destroy() {
    for (GLsync& f : fences_) {
        if (f) glDeleteSync(f);
        f = nullptr;
    }
    if (mapped_) {
        glBindBuffer(GL_COPY_WRITE_BUFFER, name_);
        glUnmapBuffer(GL_COPY_WRITE_BUFFER);
        mapped_ = nullptr;
    }
    if (name_) glDeleteBuffers(1, &name_);
    name_ = 0;
    capacity_ = head_ = quarter_ = 0;
}

// Leaving a quarter fences the draws that read it; entering one waits until the draws of its
// previous round are done. The orphaning path needs no fences: wrapping gives new storage.
void StreamRing::EnterQuarter(std::size_t quarter) {
    if (persistent_) {
        if (fences_[quarter_]) glDeleteSync(fences_[quarter_]);
        fences_[quarter_] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (GLsync f = fences_[quarter]) {
            while (glClientWaitSync(f, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000) ==
                   GL_TIMEOUT_EXPIRED) {
            }
            glDeleteSync(f);
            fences_[quarter] = nullptr;
        }
    } else if (quarter < quarter_) {
        glBindBuffer(GL_COPY_WRITE_BUFFER, name_);
        glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(capacity_), nullptr, GL_STREAM_DRAW);
    }
    quarter_ = quarter;
}

bool StreamRing::ShouldGrowBefore(std::size_t quarter) const {
    const GLsync f = fences_[quarter];
    if (!persistent_ || !f || capacity_ * 2 > limit_) return false;
    return glClientWaitSync(f, GL_SYNC_FLUSH_COMMANDS_BIT, 0) == GL_TIMEOUT_EXPIRED;
}

void StreamRing::Grow(std::size_t bytes) {
    std::size_t capacity = capacity_ ? capacity_ : std::size_t(1) << 20;
    while (bytes > capacity / 4)
        capacity *= 2;
    const bool persistent = persistent_;
    Destroy();
    persistent_ = persistent;
    Create(capacity);
}

void StreamRing::Reserve(std::size_t bytes) {
    if (Fits(bytes)) return;
    if (!name_ || bytes > capacity_ / 4) {
        Grow(bytes);
        return;
    }
    const std::size_t next = quarter_ + 1 >= 4 ? 0 : quarter_ + 1;
    if (ShouldGrowBefore(next)) {
        Grow(capacity_ * 2 / 4);
        return;
    }
    EnterQuarter(next);
    head_ = next * (capacity_ / 4);
}

std::size_t StreamRing::Write(const void* data, std::size_t bytes, std::size_t align) {
    if (align == 0) align = 1;
    // Every write lies inside one quarter, so a quarter's fence covers all draws reading it.
    if (!name_ || bytes + align > capacity_ / 4) Grow(bytes + align);
    const std::size_t quarterSize = capacity_ / 4;
    std::size_t offset = RoundUp(head_, align);
    std::size_t quarter = offset / quarterSize;
    if (quarter >= 4 || offset + bytes > (quarter + 1) * quarterSize) {
        quarter = quarter + 1 >= 4 ? 0 : quarter + 1;
        offset = RoundUp(quarter * quarterSize, align);
        if (ShouldGrowBefore(quarter)) {
            Grow(capacity_ * 2 / 4);
            quarter = 0;
            offset = 0;
        }
    }
    if (quarter != quarter_) EnterQuarter(quarter);
    if (mapped_) {
        std::memcpy(mapped_ + offset, data, bytes);
    } else {
        glBindBuffer(GL_COPY_WRITE_BUFFER, name_);
        void* p = glMapBufferRange(GL_COPY_WRITE_BUFFER, GLintptr(offset), GLsizeiptr(bytes),
                                   GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT |
                                       GL_MAP_INVALIDATE_RANGE_BIT);
        if (p) {
            std::memcpy(p, data, bytes);
            glUnmapBuffer(GL_COPY_WRITE_BUFFER);
        } else {
            glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(offset), GLsizeiptr(bytes), data);
        }
    }
    head_ = offset + bytes;
    return offset;
}

} // namespace port::d3d9
