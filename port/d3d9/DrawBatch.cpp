#include "port/d3d9/DrawBatch.h"

#include <cstdint>

namespace port::d3d9 {

namespace {

// Lists can be joined end to end; strips and fans cannot.
bool IsList(GLenum mode) {
    return mode == GL_POINTS || mode == GL_LINES || mode == GL_TRIANGLES;
}

std::size_t IndexBytes(GLenum type) {
    return type == GL_UNSIGNED_INT ? 4 : 2;
}

// Past this many, the draws held go out and a new batch begins.
constexpr std::size_t kMostHeld = 4096;

} // namespace

// Room for the most held from the start, so that holding draws never allocates.
DrawBatch::DrawBatch() {
    firsts_.reserve(kMostHeld);
    counts_.reserve(kMostHeld);
    offsets_.reserve(kMostHeld);
}

bool DrawBatch::Join(GLenum mode, GLenum indexType, GLint first, GLsizei count,
                     std::size_t indexOffset, bool mayExtend) {
    if (!counts_.empty() &&
        (mode != mode_ || indexType != indexType_ || counts_.size() >= kMostHeld))
        return false;
    mode_ = mode;
    indexType_ = indexType;
    const void* offset = reinterpret_cast<const void*>(indexOffset);
    if (!counts_.empty() && mayExtend && IsList(mode)) {
        // A list that starts where the last one ends extends it.
        const std::size_t last = counts_.size() - 1;
        const bool follows = indexType
                                 ? firsts_[last] == first &&
                                       reinterpret_cast<std::uintptr_t>(offsets_[last]) +
                                               std::size_t(counts_[last]) * IndexBytes(indexType) ==
                                           indexOffset
                                 : firsts_[last] + counts_[last] == first;
        if (follows) {
            counts_[last] += count;
            return true;
        }
    }
    firsts_.push_back(first);
    counts_.push_back(count);
    offsets_.push_back(offset);
    return true;
}

void DrawBatch::Send() {
    const GLsizei n = GLsizei(counts_.size());
    if (n == 0) return;
    ++calls_;
    if (!indexType_) {
        if (n == 1)
            glDrawArrays(mode_, firsts_[0], counts_[0]);
        else
            glMultiDrawArrays(mode_, firsts_.data(), counts_.data(), n);
    } else if (n == 1) {
        glDrawElementsBaseVertex(mode_, counts_[0], indexType_, offsets_[0], firsts_[0]);
    } else {
        glMultiDrawElementsBaseVertex(mode_, counts_.data(), indexType_, offsets_.data(), n,
                                      firsts_.data());
    }
    firsts_.clear();
    counts_.clear();
    offsets_.clear();
}

} // namespace port::d3d9
