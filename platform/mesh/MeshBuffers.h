#pragma once
// Device buffers filled straight from a mesh entry.
#include "platform/gfx/D3D9IndexBuffer.h"
#include "platform/gfx/D3D9VertexBuffer.h"

#include <cstdint>
#include <memory>

namespace VL4 {

class EntryReader;
class IGraphics;

// A vertex buffer of `bytes` read from the entry; empty when the entry holds fewer bytes or
// the buffer cannot be made.
std::shared_ptr<D3D9VertexBuffer> ReadVertexBuffer(IGraphics& graphics, EntryReader& reader,
                                                   std::uint32_t bytes, std::uint32_t stride);
// A vertex buffer holding a copy of the bytes.
std::shared_ptr<D3D9VertexBuffer> MakeVertexBuffer(IGraphics& graphics, const void* data,
                                                   std::uint32_t bytes, std::uint32_t stride);
// count indices of 16 bits, or of 32 bits when `wide`; *largest receives the largest index.
std::shared_ptr<D3D9IndexBuffer> ReadIndexBuffer(IGraphics& graphics, EntryReader& reader,
                                                 std::uint32_t count, bool wide,
                                                 std::uint32_t* largest);

} // namespace VL4
