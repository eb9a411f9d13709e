#pragma once
// Draws held back so that consecutive ones with nothing changed between them reach OpenGL
// together: as one draw where their vertices (or indices) follow each other in a list, as one
// multi-draw otherwise. Whatever changes OpenGL state or objects sends them first. Render
// thread only. Private to port/d3d9.
#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace port::d3d9 {

class DrawBatch {
public:
    DrawBatch();
    // Holds a draw of `count` vertices from `first` (indexType 0), or of `count` indices at
    // byte `indexOffset` added to `first`. False when it cannot join the draws held: they must
    // be sent first. Without `mayExtend` the draw keeps a place of its own in the multi-draw
    // even where it continues the last one's list (it reads its own draw record).
    bool Join(GLenum mode, GLenum indexType, GLint first, GLsizei count, std::size_t indexOffset,
              bool mayExtend = true);
    void Send();
    bool Empty() const { return counts_.empty(); }
    // The draws of the multi-draw held, each with its place.
    std::size_t Places() const { return counts_.size(); }
    // OpenGL draw calls made so far.
    std::uint64_t Calls() const { return calls_; }

private:
    GLenum mode_ = 0, indexType_ = 0;
    std::uint64_t calls_ = 0;
    std::vector<GLint> firsts_;
    std::vector<GLsizei> counts_;
    std::vector<const void*> offsets_;
};

} // namespace port::d3d9
