#pragma once
// Draws held back so that consecutive ones with nothing changed between them reach OpenGL
// together: as one draw where their vertices (or indices) follow each other in a list, as one
// multi-draw otherwise. Whatever changes OpenGL state or objects sends them first. Render
// thread only. Private to port/d3d9.
#include <epoxy/gl.h>

#include <cstddef>
#include <vector>

namespace port::d3d9 {

class DrawBatch {
public:
    // Holds a draw of `count` vertices from `first` (indexType 0), or of `count` indices at
    // byte `indexOffset` added to `first`. False when it cannot join the draws held: they must
    // be sent first.
    bool Join(GLenum mode, GLenum indexType, GLint first, GLsizei count, std::size_t indexOffset);
    void Send();
    bool Empty() const { return counts_.empty(); }

private:
    GLenum mode_ = 0, indexType_ = 0;
    std::vector<GLint> firsts_;
    std::vector<GLsizei> counts_;
    std::vector<const void*> offsets_;
};

} // namespace port::d3d9
