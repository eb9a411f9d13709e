/*
 * Creates vertex and index buffers and fills them through a lock, either from a mesh entry or from
 * memory. The readers ask the entry whether the data fits before they create a buffer, and every
 * failure comes back as an empty pointer. Index reading also scans the values for the largest one.
 */
#include "platform/mesh/MeshBuffers.h"

#include "platform/files/ByteOrder.h"
#include "platform/gfx/IGraphics.h"
#include "platform/mesh/EntryReader.h"

#include <cstring>

namespace VL4 {

namespace {

// Exactly one source is used: the reader when it is given, otherwise data, which must then hold at
// least that many bytes. The buffer is unlocked even when the read falls short.
template <class Buffer>
bool Fill(Buffer& buffer, std::uint32_t bytes, EntryReader* reader, const void* data) {
    void* p = nullptr;
    if (buffer.Lock(0, bytes, &p, 0) < 0 || !p) return false;
    bool ok = true;
    if (reader)
        ok = reader->Bytes(p, bytes);
    else
        std::memcpy(p, data, bytes);
    buffer.Unlock();
    return ok;
}

} // namespace

std::shared_ptr<D3D9VertexBuffer> ReadVertexBuffer(IGraphics& graphics, EntryReader& reader,
                                                   std::uint32_t bytes, std::uint32_t stride) {
    if (!reader.Fits(bytes, 1)) return {};
    auto vb = graphics.CreateVertexBuffer(bytes, stride);
    if (!vb || !vb->buffer || !Fill(*vb->buffer.Get(), bytes, &reader, nullptr)) return {};
    return vb;
}

std::shared_ptr<D3D9VertexBuffer> MakeVertexBuffer(IGraphics& graphics, const void* data,
                                                   std::uint32_t bytes, std::uint32_t stride) {
    auto vb = graphics.CreateVertexBuffer(bytes, stride);
    if (!vb || !vb->buffer || !Fill(*vb->buffer.Get(), bytes, nullptr, data)) return {};
    return vb;
}

std::shared_ptr<D3D9IndexBuffer> ReadIndexBuffer(IGraphics& graphics, EntryReader& reader,
                                                 std::uint32_t count, bool wide,
                                                 std::uint32_t* largest) {
    const std::uint32_t size = wide ? 4 : 2;
    // Count and entry size are passed separately, ahead of the 32-bit product below: 0x80000000
    // entries of 2 bytes would wrap to 0 bytes.
    if (!reader.Fits(count, size)) return {};
    const std::uint32_t bytes = count * size;
    std::shared_ptr<D3D9IndexBuffer> ib;
    if (wide) {
        // The graphics object's index buffers hold 16-bit entries; longer lists keep their
        // 32-bit entries in a buffer of that format.
        auto* device = graphics.GetDevice();
        ib = std::make_shared<D3D9IndexBuffer>();
        if (!device || device->CreateIndexBuffer(bytes, 0, port::d3d9::D3DFMT_INDEX32,
                                                 port::d3d9::D3DPOOL_MANAGED, ib->buffer.Put()) < 0)
            return {};
        ib->buffer->PreLoad();
    } else {
        ib = graphics.CreateIndexBuffer(bytes);
    }
    if (!ib || !ib->buffer) return {};
    void* p = nullptr;
    if (ib->buffer->Lock(0, bytes, &p, 0) < 0 || !p) return {};
    const bool ok = reader.Bytes(p, bytes);
    std::uint32_t top = 0;
    const auto* b = static_cast<const std::uint8_t*>(p);
    // The scan reads the locked memory, so it has to finish before Unlock. Indices 0, 7, 3 give 7,
    // and an empty list gives 0.
    for (std::uint32_t i = 0; ok && i < count; ++i) {
        const std::uint32_t v = wide ? LoadU32LE(b + 4 * i) : LoadU16LE(b + 2 * i);
        if (v > top) top = v;
    }
    ib->buffer->Unlock();
    // On failure *largest is left untouched, so a caller may use it only when a buffer is
    // returned.
    if (!ok) return {};
    *largest = top;
    return ib;
}

} // namespace VL4
