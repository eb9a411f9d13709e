/*
 * Plays one effect instance as a function of its frame counter: no particle is stored, and each
 * write works out place, size and colour afresh from the emitter record, the particle's index and
 * its age. Step moves the counter on, WriteVertices turns the living particles into world-space
 * triangles in memory lent by the vertex manager, and Draw goes through the list that write left
 * behind. The list holds raw pointers into the lent memory, so it is good until the next write or
 * ReleaseDeviceResources. Drawing also needs the programs that Runtime::SetupDevice built for the
 * same device.
 */
#include "port/bm3/Effect.h"

#include "port/bm3/Runtime.h"
#include "port/d3d9/Device.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace port::bm3 {

using namespace port::d3d9;

namespace {

// The layout is repeated in the vertex declaration of Runtime::SetupDevice (offsets 0, 12 and 16);
// change both together.
struct Vertex {
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};
static_assert(sizeof(Vertex) == Effect::kVertexStride);

// A fixed pseudo-random number in [-1, 1] for one particle, birth cycle and axis.
float Jitter(std::uint32_t seed, std::uint32_t particle, std::uint64_t cycle, std::uint32_t axis) {
    // The axis (0 to 2) stays below bit 8 and the particle index starts there, so the two cannot
    // cancel each other out.
    std::uint64_t x = (std::uint64_t(seed) << 32) ^ (std::uint64_t(particle) << 8) ^ axis ^
                      (cycle * 0x9E3779B97F4A7C15ull);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    // The top 24 bits fit a float exactly: 0 gives -1, 0x800000 gives 0, and the largest value
    // stays just under 1.
    return float(x >> 40) / float(1 << 23) - 1.0f;
}

// Packs to D3DCOLOR order, alpha in the top byte: {1, 0.5, 0, 1} becomes 0xFFFF8000, the half
// rounding to 128.
std::uint32_t PackColour(const float c[4]) {
    auto channel = [](float v) {
        v = std::clamp(v, 0.0f, 1.0f);
        return std::uint32_t(v * 255.0f + 0.5f);
    };
    return channel(c[3]) << 24 | channel(c[0]) << 16 | channel(c[1]) << 8 | channel(c[2]);
}

// Where a particle is in its life at `frame`: its age in frames and its birth cycle; false
// when it is not alive then.
bool ParticleAge(const EmitterRecord& e, std::uint32_t i, std::int64_t frame,
                 std::int64_t stopFrame, std::int64_t* age, std::uint64_t* cycle) {
    std::int64_t birth = std::int64_t(e.start) + std::int64_t(i) * e.interval;
    if (frame < birth) return false;
    std::int64_t a = frame - birth;
    std::uint64_t k = 0;
    if (e.flags & kEmitterRepeat) {
        // A round lasts until all births are through, but at least one life, so a particle is not
        // reborn while it still lives. With count 10, interval 2 and life 30 the period is 30, not
        // 20; 70 frames after its first birth a particle is in cycle 2 at age 10. The period
        // cannot be 0, since EmitterIsSound refuses a life of 0.
        std::int64_t period = std::int64_t(e.count) * e.interval;
        if (period < std::int64_t(e.life)) period = e.life;
        k = std::uint64_t(a / period);
        a %= period;
    }
    if (a >= std::int64_t(e.life)) return false;
    // frame - a is the birth frame of this cycle: births from the stop on do not happen, earlier
    // ones live out their life.
    if (stopFrame >= 0 && frame - a >= stopFrame) return false;
    *age = a;
    *cycle = k;
    return true;
}

} // namespace

void Effect::Restart() {
    frame_ = 0;
    stopFrame_ = -1;
    // The draw list stays: it belongs to the vertices last written, which the host may still
    // be drawing; the next write replaces it.
    elapsed.store(0, std::memory_order_relaxed);
    flags.store(0, std::memory_order_relaxed);
    done.store(0, std::memory_order_release);
}

void Effect::PreStep() {
    // The first request fixes the stop frame. The flag stays set, and without the second test each
    // step would push the stop along and a repeating emitter would go on for good.
    if ((flags.load(std::memory_order_relaxed) & kStopRequested) && stopFrame_ < 0)
        stopFrame_ = frame_;
}

bool Effect::EmitterDone(const EmitterRecord& e) const {
    // Last birth plus one life: start 10, count 5, interval 3 and life 20 end at 42. A count of 0
    // is kept away from count - 1, which would wrap.
    std::int64_t end =
        std::int64_t(e.start) + (e.count ? std::int64_t(e.count - 1) * e.interval : 0) + e.life;
    if (e.flags & kEmitterRepeat) end = INT64_MAX;
    if (e.count == 0) end = 0;
    // The last birth comes before the stop, so one life later all are gone; this is what ends a
    // repeating emitter that has particles.
    if (stopFrame_ >= 0) end = std::min(end, stopFrame_ + std::int64_t(e.life));
    return frame_ >= end;
}

bool Effect::Step(const UpdateInfo& info) {
    if (inert_) return true;
    // Whole frames only: a particle's place is a function of its age in frames.
    std::int64_t frames = info.step >= 1.0f ? std::int64_t(info.step) : 1;
    // A step of 2.7 moves two frames; anything below 1 still moves one.
    frame_ += frames;
    for (std::uint32_t i = 0; i < emitterCount_; ++i)
        if (!EmitterDone(emitters_[i])) return false;
    return true;
}

void Effect::WriteVertices(DrawInfo&) {
    // Cleared before the early return, so that a write without a manager leaves Draw nothing
    // stale.
    itemCount_ = 0;
    alive_ = 0;
    leftOut_ = 0;
    VertexManagerInterface* vm = Runtime::VertexManager();
    if (!vm || inert_) return;
    vm->OnWriteBegin(serial_);
    vm->OnFrame(std::int32_t(frame_ & 0x7FFFFFFF), std::int32_t(emitterCount_));
    std::int64_t age;
    std::uint64_t cycle;
    std::int64_t alive[kMaxEmitters] = {};
    std::int64_t total = 0;
    for (std::uint32_t ei = 0; ei < emitterCount_; ++ei) {
        for (std::uint32_t i = 0; i < emitters_[ei].count; ++i)
            if (ParticleAge(emitters_[ei], i, frame_, stopFrame_, &age, &cycle)) ++alive[ei];
        total += alive[ei];
    }
    alive_ = total;
    constexpr std::int64_t kParticleBytes = kVerticesPerParticle * std::int64_t(kVertexStride);
    // The whole frame is asked for at once, so that the host can make its buffer room for all
    // of it; where it cannot, as many particles as fit.
    std::int64_t room = total;
    if (total > 0) {
        // Tries a size by reserving it and handing it straight back; the interface counts bytes in
        // 32 bits, hence the limit.
        const auto fits = [&](std::int64_t n) {
            if (n * kParticleBytes > INT32_MAX || !vm->Reserve(std::int32_t(n * kParticleBytes)))
                return false;
            vm->Unreserve(std::int32_t(n * kParticleBytes));
            return true;
        };
        if (!fits(total)) {
            // Binary search for the largest count that fits, 0 being taken as fitting. mid rounds
            // up, or low = mid would loop forever once high is low + 1.
            std::int64_t low = 0, high = total - 1;
            while (low < high) {
                const std::int64_t mid = (low + high + 1) / 2;
                if (fits(mid))
                    low = mid;
                else
                    high = mid - 1;
            }
            room = low;
        }
    }
    Vertex* out = nullptr;
    if (room > 0) {
        std::int32_t bytes = std::int32_t(room * kParticleBytes);
        out = static_cast<Vertex*>(vm->Allocate(&bytes));
    }
    if (!out) room = 0;
    leftOut_ = total - room;
    // Each emitter keeps its share of the room, the first ones what the division leaves over.
    std::int64_t keep[kMaxEmitters] = {};
    std::int64_t given = 0;
    for (std::uint32_t ei = 0; ei < emitterCount_ && room > 0; ++ei) {
        // Rounded down: 30 and 10 alive with room for 25 give 18 and 6, and the loop below gives
        // the missing one to the first emitter, 19 and 6. The shortfall is less than the number of
        // emitters rounded down, so one pass is enough.
        keep[ei] = alive[ei] * room / total;
        given += keep[ei];
    }
    for (std::uint32_t ei = 0; ei < emitterCount_ && given < room; ++ei)
        if (keep[ei] < alive[ei]) {
            ++keep[ei];
            ++given;
        }
    for (std::uint32_t ei = 0; ei < emitterCount_; ++ei) {
        const EmitterRecord& e = emitters_[ei];
        if (keep[ei] == 0) continue;
        std::int32_t written = 0;
        for (std::uint32_t i = 0; i < e.count && written < keep[ei]; ++i) {
            if (!ParticleAge(e, i, frame_, stopFrame_, &age, &cycle)) continue;
            float a = float(age);
            float t = a / float(e.life);
            float p[3];
            for (std::uint32_t k = 0; k < 3; ++k) {
                float v = e.velocity[k] + e.spread[k] * Jitter(e.seed, i, cycle, k);
                p[k] = e.origin[k] + v * a + 0.5f * e.gravity[k] * a * a;
            }
            float half = 0.5f * (e.sizeStart + (e.sizeEnd - e.sizeStart) * t);
            float c[4];
            for (int k = 0; k < 4; ++k)
                c[k] = (e.colourStart[k] + (e.colourEnd[k] - e.colourStart[k]) * t) * colour[k];
            std::uint32_t packed = PackColour(c);
            const float corners[4][2] = {
                {-half, -half}, {half, -half}, {-half, half}, {half, half}};
            const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
            Vertex quad[4];
            for (int k = 0; k < 4; ++k) {
                // The quad is spread in the effect's own xy plane before root_ is applied, so it
                // turns and scales with the instance.
                float local[3] = {p[0] + corners[k][0], p[1] + corners[k][1], p[2]};
                float world[3];
                root_.TransformPoint(local, world);
                quad[k] = {world[0], world[1], world[2], packed, uv[k][0], uv[k][1]};
            }
            static const int order[6] = {0, 1, 2, 2, 1, 3};
            for (int k = 0; k < 6; ++k)
                out[written * 6 + k] = quad[order[k]];
            ++written;
        }
        // items_ has one slot per emitter, reserved by CreateInstance.
        items_[itemCount_++] = {out, written * kVerticesPerParticle, e.blend, e.texture};
        out += std::size_t(written) * kVerticesPerParticle;
    }
    vm->OnWriteEnd(serial_);
}

void Effect::Draw(DrawInfo& info) {
    VertexManagerInterface* vm = Runtime::VertexManager();
    IDirect3DDevice9* device = info.device;
    if (!vm || !device || itemCount_ == 0) return;
    Matrix44 vp = Matrix44::Multiply(info.view, info.projection);
    float columns[16];
    // Transposed, so each constant holds a column of view x projection and the vertex shader gets
    // each clip coordinate from one dot product.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            columns[i * 4 + j] = vp.m[j * 4 + i];
    vm->OnDrawBegin(info, serial_);
    device->SetVertexShaderConstantF(240, columns, 4);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Without this a translucent particle would hide those drawn later behind it.
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    for (std::uint32_t n = 0; n < itemCount_; ++n) {
        const DrawItem& item = items_[n];
        IDirect3DTexture9* texture = nullptr;
        if (item.texture != kNoTexture && owner_) {
            // Cleared first, so a handle that binds nothing leads to the untextured program
            // instead of the previous item's texture.
            Runtime::BindTexture(0, nullptr);
            if (texture::HandleBase* handle = owner_->GetTexture(item.texture)) handle->Bind(0);
            texture = Runtime::BoundTexture(0);
        }
        // Leaves the loop, not the method, so that OnDrawEnd still answers OnDrawBegin.
        if (!Runtime::ApplyPrograms(device, texture != nullptr)) break;
        device->SetTexture(0, texture);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND,
                               item.blend == kBlendAdd ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
        if (!vm->SetStreamSource(info, {0, item.vertices, kVertexStride})) continue;
        vm->DrawPrimitive(info, {D3DPT_TRIANGLELIST, item.vertexCount});
    }
    vm->OnDrawEnd(info, serial_);
}

void Effect::ReleaseDeviceResources() {
    // Time and emitters stay, so the next WriteVertices can fill the list again.
    itemCount_ = 0;
}

void Effect::RestoreDeviceResources(IDirect3DDevice9*) {}

std::int32_t Effect::WrittenVertices() const {
    std::int32_t n = 0;
    for (std::uint32_t i = 0; i < itemCount_; ++i)
        n += items_[i].vertexCount;
    return n;
}

} // namespace port::bm3
