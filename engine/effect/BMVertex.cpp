/*
 * Lends out memory from locked dynamic vertex buffers and later draws from it by turning a vertex
 * address back into a byte offset. Lock picks and empties the write buffer, Reserve claims room
 * and may swap in a larger buffer, Allocate advances the used mark, and Unlock ends the write.
 * Lock addresses outlive Unlock because SetStreamSource measures against them. The byte total in
 * held must follow each size change, since Grow checks it against the budget.
 */
#include "engine/effect/BMVertex.h"

#include "port/bm3/DrawInfo.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

namespace Tarn {

using namespace port::d3d9;

BMVertex::~BMVertex() {
    ReleaseBuffers();
}

// The tables get their entries even when the device is null or a creation fails, so an index below
// count stays valid and a missing buffer shows as a null pointer. One failure does not stop the
// loop: the other buffers are still tried. Three buffers put held at 196,608 bytes.
bool BMVertex::CreateBuffers(IDirect3DDevice9* d, std::int32_t n) {
    std::lock_guard lock(mu);
    buffers.clear();
    device = d;
    count = n < 0 ? 0 : n;
    buffers.resize(std::size_t(count));
    lockBase.assign(std::size_t(count), nullptr);
    used.assign(std::size_t(count), 0);
    reserved.assign(std::size_t(count), 0);
    lastStart.assign(std::size_t(count), 0);
    sizes.assign(std::size_t(count), kBufferSize);
    held = std::int64_t(count) * kBufferSize;
    if (!device) return false;
    bool ok = true;
    for (auto& b : buffers)
        if (FAILED(device->CreateVertexBuffer(UINT(kBufferSize),
                                              D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                              D3DPOOL_DEFAULT, b.Put())))
            ok = false;
    return ok;
}

bool BMVertex::Remake(std::size_t i, std::int32_t size, bool locked) {
    ComPtr<IDirect3DVertexBuffer9> made;
    try {
        if (!device || FAILED(device->CreateVertexBuffer(UINT(size),
                                                         D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                         0, D3DPOOL_DEFAULT, made.Put())))
            return false;
    } catch (const std::bad_alloc&) {
        // The buffer stays as it was: the effect writes what it holds.
        return false;
    }
    // The new buffer is locked before the old one is unlocked and dropped, so a failed lock leaves
    // the old one in use. Contents are not carried over.
    void* memory = nullptr;
    if (locked && FAILED(made->Lock(0, 0, &memory, D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK)))
        return false;
    if (locked && buffers[i] && lockBase[i]) buffers[i]->Unlock();
    buffers[i] = std::move(made);
    lockBase[i] = static_cast<std::uint8_t*>(memory);
    held += std::int64_t(size) - sizes[i];
    sizes[i] = size;
    return true;
}

bool BMVertex::Grow(std::int32_t bytes) {
    std::lock_guard lock(mu);
    const std::size_t i = std::size_t(writeIndex);
    if (!buffers[i] || !lockBase[i]) return false;
    const std::int64_t others = held - sizes[i];
    // Rounds up to whole 64 KiB blocks: 70,000 bytes become 131,072. When the budget has less
    // left, the size is cut to the whole blocks that fit, so the buffer can grow and the result
    // still be false.
    std::int64_t size = (std::int64_t(bytes) + kBufferSize - 1) / kBufferSize * kBufferSize;
    if (others + size > budget) size = (budget - others) / kBufferSize * kBufferSize;
    size = std::min<std::int64_t>(size, INT32_MAX / kBufferSize * kBufferSize);
    if (size > sizes[i] && !Remake(i, std::int32_t(size), true)) return false;
    return sizes[i] >= bytes;
}

std::int32_t BMVertex::Size(std::int32_t index) const {
    std::lock_guard lock(mu);
    return index >= 0 && index < count ? sizes[std::size_t(index)] : 0;
}

// The count and sizes stay, so indices remain valid; the null addresses make Allocate and
// SetStreamSource refuse until a buffer is made and locked again.
void BMVertex::ReleaseBuffers() {
    std::lock_guard lock(mu);
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        buffers[i].Reset();
        lockBase[i] = nullptr;
    }
}

bool BMVertex::HasBuffers() const {
    std::lock_guard lock(mu);
    for (const auto& b : buffers)
        if (!b) return false;
    return !buffers.empty();
}

bool BMVertex::Lock(std::int32_t index) {
    std::lock_guard lock(mu);
    writeIndex = index;
    if (!WriteBufferValid()) {
        std::fputs("error lock vertex\n", stderr);
        return false;
    }
    // A buffer grown for an effect that the last one to write it hardly filled goes back to
    // its first size; the next write grows it again where it must.
    const std::size_t i = std::size_t(index);
    // Here used still holds the bytes of the last write, so this test must come before it is
    // zeroed. A buffer of 131,072 bytes shrinks when fewer than 32,768 were used; if the smaller
    // one cannot be made, the large one is locked instead.
    if (sizes[i] > kBufferSize && std::int64_t(used[i]) * 4 < sizes[i])
        Remake(i, kBufferSize, false);
    used[i] = 0;
    void* memory = nullptr;
    IDirect3DVertexBuffer9* buffer = buffers[std::size_t(index)].Get();
    if (!buffer || FAILED(buffer->Lock(0, 0, &memory, D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK))) {
        std::fputs("error lock vertex\n", stderr);
        lockBase[std::size_t(index)] = nullptr;
        return false;
    }
    lockBase[std::size_t(index)] = static_cast<std::uint8_t*>(memory);
    return true;
}

void BMVertex::Unlock() {
    std::lock_guard lock(mu);
    if (!WriteBufferValid()) return;
    if (IDirect3DVertexBuffer9* buffer = buffers[std::size_t(writeIndex)].Get()) buffer->Unlock();
}

bool BMVertex::Reserve(std::int32_t n) {
    if (!WriteBufferValid() || n < 0) return false;
    std::size_t i = std::size_t(writeIndex);
    // Growing is tried only while nothing is used or reserved, since a new buffer would leave
    // pointers already handed out behind. Grow takes mu itself, so this method must not hold it.
    if (std::int64_t(used[i]) + reserved[i] + n > sizes[i] &&
        (used[i] != 0 || reserved[i] != 0 || !Grow(n)))
        return false;
    reserved[i] += n;
    return true;
}

void* BMVertex::Allocate(std::int32_t* bytes) {
    if (!bytes || !WriteBufferValid()) return nullptr;
    std::int32_t n = *bytes;
    std::size_t i = std::size_t(writeIndex);
    // Room reserved and not yet given back counts as taken: with 40,000 of 65,536 bytes reserved,
    // a request for 30,000 gets null.
    if (n <= 0 || !lockBase[i] || std::int64_t(used[i]) + reserved[i] + n > sizes[i])
        return nullptr;
    lastStart[i] = used[i];
    used[i] += n;
    return lockBase[i] + lastStart[i];
}

void BMVertex::Unreserve(std::int32_t n) {
    if (!WriteBufferValid()) return;
    reserved[std::size_t(writeIndex)] -= n;
}

std::int32_t BMVertex::Used(std::int32_t index) const {
    return index >= 0 && index < count ? used[std::size_t(index)] : 0;
}

std::int32_t BMVertex::Reserved(std::int32_t index) const {
    return index >= 0 && index < count ? reserved[std::size_t(index)] : 0;
}

bool BMVertex::SetStreamSource(port::bm3::DrawInfo& info, const port::bm3::StreamDesc& stream) {
    std::lock_guard lock(mu);
    if (!info.device || drawIndex < 0 || drawIndex >= count) return false;
    std::size_t i = std::size_t(drawIndex);
    const auto* address = static_cast<const std::uint8_t*>(stream.vertices);
    // Vertices written before the buffers were made again lie elsewhere: never bind those.
    if (!buffers[i] || !lockBase[i] || address < lockBase[i] || address >= lockBase[i] + sizes[i])
        return false;
    // The byte offset of the vertices goes into the stream binding, which is why DrawPrimitive can
    // start at vertex 0.
    return SUCCEEDED(info.device->SetStreamSource(stream.stream, buffers[i].Get(),
                                                  UINT(address - lockBase[i]), stream.stride));
}

// Leftover vertices are dropped: 7 vertices make 2 triangles as a list, or 5 as a strip or fan.
std::uint32_t BMVertex::PrimitiveCount(D3DPRIMITIVETYPE type, std::int32_t n) {
    if (n <= 0) return 0;
    switch (type) {
    case D3DPT_POINTLIST:
        return std::uint32_t(n);
    case D3DPT_LINELIST:
        return std::uint32_t(n / 2);
    case D3DPT_LINESTRIP:
        return std::uint32_t(n - 1);
    case D3DPT_TRIANGLELIST:
        return std::uint32_t(n / 3);
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        // Without the test a single vertex would give -1, which turns into a huge unsigned count.
        return n >= 2 ? std::uint32_t(n - 2) : 0;
    default:
        return 0;
    }
}

void BMVertex::DrawPrimitive(port::bm3::DrawInfo& info, const port::bm3::DrawDesc& draw) {
    std::uint32_t primitives = PrimitiveCount(draw.type, draw.vertexCount);
    if (info.device && primitives > 0) info.device->DrawPrimitive(draw.type, 0, primitives);
}

} // namespace Tarn
