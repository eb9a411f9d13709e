#pragma once
// The runtime's vertex memory: `count` dynamic vertex buffers of 64 KiB. The worker locks one
// (the write buffer) and hands out pieces of it while the runtime writes an instance; the game
// thread selects the buffer an effect last wrote (the draw buffer) and draws from it.
//
// An instance asks for all its vertices at once, before anything is handed out: a write buffer
// too small for them is made again as large as they need, so that an effect draws every
// particle of every emitter, as the same emitters played by separate effects would. All buffers
// together stay within a budget, so that effects a package makes as large as it likes cannot
// take the machine's memory; a buffer grown for one effect that a later one hardly fills goes
// back to 64 KiB when it is locked again.
#include "port/bm3/VertexManagerInterface.h"
#include "port/d3d9/Device.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Tarn {

class BMVertex : public port::bm3::VertexManagerInterface {
public:
    static constexpr std::int32_t kBufferSize = 65536;
    // The most all buffers together hold: room for the largest effect a binary can describe
    // (64 emitters of 4,096 particles, 36 MiB) in two buffers at once, with room to spare.
    static constexpr std::int64_t kBudget = std::int64_t(128) << 20;

    ~BMVertex() override;

    // Makes `count` buffers on the device (after any previous ones are gone).
    bool CreateBuffers(port::d3d9::IDirect3DDevice9* device, std::int32_t count);
    void ReleaseBuffers();
    // Worker: makes `index` the write buffer, empties it and locks all of it.
    bool Lock(std::int32_t index);
    void Unlock();
    // Game thread.
    void SelectDraw(std::int32_t index) { drawIndex = index; }
    // Primitives a draw of `vertices` vertices makes of each Direct3D primitive type.
    static std::uint32_t PrimitiveCount(port::d3d9::D3DPRIMITIVETYPE type, std::int32_t vertices);

    void OnWriteBegin(std::int32_t) override {}
    void OnWriteEnd(std::int32_t) override {}
    void OnDrawBegin(port::bm3::DrawInfo&, std::int32_t) override {}
    void OnDrawEnd(port::bm3::DrawInfo&, std::int32_t) override {}
    bool Reserve(std::int32_t bytes) override;
    void* Allocate(std::int32_t* bytes) override;
    void Unreserve(std::int32_t bytes) override;
    void OnFrame(std::int32_t, std::int32_t) override {}
    std::int32_t GetWriteIndex() override { return writeIndex; }
    std::int32_t GetDrawIndex() override { return drawIndex; }
    std::int32_t GetBufferCount() override { return count; }
    bool SetStreamSource(port::bm3::DrawInfo& info, const port::bm3::StreamDesc& stream) override;
    void DrawPrimitive(port::bm3::DrawInfo& info, const port::bm3::DrawDesc& draw) override;

    // For tests and diagnostics (worker side).
    void SetBudget(std::int64_t bytes) { budget = bytes; }
    std::int32_t Size(std::int32_t index) const;
    std::int32_t Used(std::int32_t index) const;
    std::int32_t Reserved(std::int32_t index) const;
    bool HasBuffers() const;

private:
    bool WriteBufferValid() const { return writeIndex >= 0 && writeIndex < count; }
    // Makes buffer `index` again with `size` bytes, locked when `locked`; false (the buffer as it
    // was) when the device does not make it. Under mu.
    bool Remake(std::size_t index, std::int32_t size, bool locked);
    // Grows the write buffer, from which nothing is handed out or reserved, towards `bytes`
    // within the budget; true when it then holds them.
    bool Grow(std::int32_t bytes);

    std::int64_t budget = kBudget;
    std::int64_t held = 0; // bytes of all buffers together
    port::d3d9::IDirect3DDevice9* device = nullptr;
    std::int32_t count = 0;
    std::int32_t writeIndex = 0; // worker
    std::int32_t drawIndex = 0;  // game thread
    // Buffers and lock addresses change on device loss and reset while the game thread may
    // draw: they are read and written under this lock.
    mutable std::mutex mu;
    std::vector<port::d3d9::ComPtr<port::d3d9::IDirect3DVertexBuffer9>> buffers;
    std::vector<std::uint8_t*> lockBase;
    std::vector<std::int32_t> used;
    std::vector<std::int32_t> reserved;
    std::vector<std::int32_t> lastStart;
    std::vector<std::int32_t> sizes;
};

} // namespace Tarn
