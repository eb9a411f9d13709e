#pragma once
// One playing instance of an effect description. The host steps it (pre-step, then step, with
// the elapsed counter advanced in between), writes its vertices into memory the vertex manager
// lends and draws them later. Instances are made and destroyed by Runtime; their memory comes
// from the installed allocator.
#include "port/bm3/BinaryLayout.h"
#include "port/bm3/DrawInfo.h"
#include "port/bm3/Matrix44.h"
#include "port/bm3/UpdateInfo.h"

#include <atomic>
#include <cstdint>

namespace port::d3d9 {
class IDirect3DDevice9;
}

namespace port::bm3 {

namespace bmsln {
class HandleBase;
}

class Effect {
public:
    // What the host sees of an instance.
    std::int32_t life = 0;                // frames, 0 = unlimited
    std::atomic<std::int64_t> elapsed{0}; // 1/65536 frame; 64 bits, so hours of play fit
    std::atomic<std::uint32_t> flags{0};  // bit 0: stop requested
    std::atomic<std::uint8_t> done{0};    // set by the last step
    float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    static constexpr std::uint32_t kStopRequested = 0x01;
    static constexpr std::uint32_t kVertexStride = 24;
    static constexpr std::int32_t kVerticesPerParticle = 6;

    bool LifeOver() const {
        return life != 0 && std::int64_t(life) * 65536 < elapsed.load(std::memory_order_relaxed);
    }

    // Back to time 0: particles, stop request, counters.
    void Restart();
    // Notes a stop request before the step that follows.
    void PreStep();
    // Advances one step; true when everything the instance shows has ended.
    bool Step(const UpdateInfo& info);
    bool IsFinished() const { return done.load(std::memory_order_acquire) != 0; }
    void SetRootMatrix(const Matrix44& m) { root_ = m; }
    // Writes the particles alive now through the installed vertex manager, every emitter's in
    // one piece of the lent buffer; the draw list remembers where they went. Where the buffer
    // cannot hold them all, each emitter writes its share of what it holds, its oldest particles
    // first, and LeftOut says how many were left out.
    void WriteVertices(DrawInfo& info);
    // Draws what the last WriteVertices wrote.
    void Draw(DrawInfo& info);
    // Forgets vertices that lived in device memory that is going away.
    void ReleaseDeviceResources();
    void RestoreDeviceResources(port::d3d9::IDirect3DDevice9* device);

    bool IsInert() const { return inert_; }
    std::int64_t Frame() const { return frame_; }
    // Vertices the last WriteVertices wrote, over all emitters.
    std::int32_t WrittenVertices() const;
    // Particles alive at the last WriteVertices, and how many of them it left out.
    std::int64_t AliveParticles() const { return alive_; }
    std::int64_t LeftOut() const { return leftOut_; }
    // The binary the instance was made from.
    bmsln::HandleBase* Owner() const { return owner_; }

private:
    friend class Runtime;
    Effect() = default;
    ~Effect() = default;

    struct DrawItem {
        const void* vertices;
        std::int32_t vertexCount;
        std::uint32_t blend;
        std::uint32_t texture;
    };
    bool EmitterDone(const EmitterRecord& e) const;

    bool inert_ = true;
    std::int64_t frame_ = 0;
    std::int64_t stopFrame_ = -1;
    Matrix44 root_ = Matrix44::Identity();
    bmsln::HandleBase* owner_ = nullptr;
    EmitterRecord* emitters_ = nullptr;
    std::uint32_t emitterCount_ = 0;
    DrawItem* items_ = nullptr;
    std::uint32_t itemCount_ = 0;
    std::int32_t serial_ = 0;
    std::int64_t alive_ = 0;
    std::int64_t leftOut_ = 0;
};

} // namespace port::bm3
