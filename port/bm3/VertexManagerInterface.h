#pragma once
// Where the runtime's vertices live: the host lends it vertex memory while it writes an
// instance and binds that memory again when the instance is drawn.
#include "port/d3d9/D3D9Types.h"

#include <cstdint>

namespace port::bm3 {

struct DrawInfo;

// One run of vertices written by the runtime: where it starts and how far apart vertices are.
struct StreamDesc {
    std::uint32_t stream = 0;
    const void* vertices = nullptr;
    std::uint32_t stride = 0;
};

// One draw of a run: the Direct3D primitive type and how many vertices it spans.
struct DrawDesc {
    port::d3d9::D3DPRIMITIVETYPE type = port::d3d9::D3DPT_TRIANGLELIST;
    std::int32_t vertexCount = 0;
};

class VertexManagerInterface {
public:
    virtual ~VertexManagerInterface() = default;
    // Brackets around writing and drawing one instance; hosts may keep statistics there.
    virtual void OnWriteBegin(std::int32_t instance) = 0;
    virtual void OnWriteEnd(std::int32_t instance) = 0;
    virtual void OnDrawBegin(DrawInfo& info, std::int32_t instance) = 0;
    virtual void OnDrawEnd(DrawInfo& info, std::int32_t instance) = 0;
    // Sets aside `bytes` of the write buffer for a later Allocate; false when they do not fit.
    virtual bool Reserve(std::int32_t bytes) = 0;
    // Hands out *bytes of the write buffer, or null when it is not locked or they do not fit.
    virtual void* Allocate(std::int32_t* bytes) = 0;
    virtual void Unreserve(std::int32_t bytes) = 0;
    virtual void OnFrame(std::int32_t frame, std::int32_t instances) = 0;
    virtual std::int32_t GetWriteIndex() = 0;
    virtual std::int32_t GetDrawIndex() = 0;
    virtual std::int32_t GetBufferCount() = 0;
    // Binds the draw buffer as the stream the description's vertices lie in; false when they
    // do not lie in it (nothing is bound then, and the draw must be skipped).
    virtual bool SetStreamSource(DrawInfo& info, const StreamDesc& stream) = 0;
    virtual void DrawPrimitive(DrawInfo& info, const DrawDesc& draw) = 0;
};

} // namespace port::bm3
