/*
 * Plays one instance borrowed from an effect binary: Update steps it frame by frame to the target
 * time and writes its vertices to a lent buffer, and Draw renders from that buffer. The setters
 * only store values under stateMutex, which Update copies at its start; `mutex` guards the buffer
 * and the writing of vertices, so Draw never meets a half-written buffer. Initialize must come
 * first, then AcquireInstance; without an instance Update and Draw do nothing. The destructor
 * gives the instance back to the binary's pool.
 */
#include "engine/effect/BMEffect.h"

#include "engine/effect/BMVertexBuffer.h"
#include "engine/effect/IBM.h"
#include "engine/effect/IBMBinary.h"
#include "platform/files/FailureReport.h"
#include "port/bm3/Effect.h"
#include "port/bm3/bmsln/HandleBase.h"
#include "port/d3d9/Device.h"

#include <boost/pool/pool_alloc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Tarn {

using port::bm3::Effect;

namespace {

constexpr std::int64_t kCounterStep = 65536;

// Moves an ended instance from frame `now` to `end` as many single steps would: the step
// itself no longer runs, the stop request is noted once, and the elapsed counter grows until
// the life is over (for ever when the life is unlimited). Returns `end`.
std::int64_t SkipEnded(Effect& e, std::int64_t now, std::int64_t end) {
    e.PreStep();
    if (!e.LifeOver()) {
        std::int64_t frames = end - now;
        if (e.life != 0) {
            // The first step after which the counter passes life x 65536 is the last to count.
            const std::int64_t left =
                std::int64_t(e.life) * kCounterStep - e.elapsed.load(std::memory_order_relaxed);
            // With life 10 and the counter at 4 x 65536, 6 frames are left and one more passes the
            // end, so at most 7 are added and the counter rests at 11 x 65536 however far `end`
            // lies.
            frames = std::min(frames, left / kCounterStep + 1);
        }
        e.elapsed.fetch_add(frames * kCounterStep, std::memory_order_relaxed);
    }
    return end;
}

// Says once for each binary that its effect drew only part of its particles: the vertex memory
// effects share could not hold the rest.
void ReportLeftOut(const Effect& e) {
    port::bm3::bmsln::HandleBase* owner = e.Owner();
    if (!owner || owner->reportedLeftOut.exchange(true)) return;
    VL4::ReportFailure(owner->Describe(), "the effect left out " + std::to_string(e.LeftOut()) +
                                              " of its " + std::to_string(e.AliveParticles()) +
                                              " particles: their vertices need more memory "
                                              "than effects share");
}

} // namespace

BMEffect::BMEffect() {
    world.fill(0.0f);
    world[0] = world[5] = world[10] = world[15] = 1.0f;
}

BMEffect::~BMEffect() {
    if (Effect* e = instance.exchange(nullptr)) binary->ReleaseInstance(e);
    {
        std::lock_guard lock(mutex);
        vertexBuffer.reset();
    }
    // The buffer has to go before the binary: it returns to the adapter, which `adapter` only
    // points at and the binary keeps alive.
    binary.reset();
}

bool BMEffect::Initialize(const std::shared_ptr<IBMBinary>& b) {
    if (!b || !b->GetBM()) return false;
    binary = b;
    adapter = b->GetBM().get();
    // weak_from_this needs a shared_ptr owner, so this cannot run from the constructor; the
    // adapter's weak entry does not keep the effect alive.
    adapter->RegisterEffect(weak_from_this());
    return true;
}

std::shared_ptr<IBMEffect> BMEffect::GetShared() {
    return shared_from_this();
}

bool BMEffect::AcquireInstance() {
    if (!binary) return false;
    if (GetInstance()) return true;
    Effect* e = binary->AcquireInstance();
    instance.store(e, std::memory_order_release);
    return e != nullptr;
}

void BMEffect::ReleaseDeviceResources() {
    Effect* e = GetInstance();
    if (!e) return;
    std::lock_guard lock(mutex);
    // Draw shows nothing from here until a later Update supplies a new buffer;
    // RestoreDeviceResources brings none back.
    vertexBuffer.reset();
    e->ReleaseDeviceResources();
}

void BMEffect::RestoreDeviceResources() {
    Effect* e = GetInstance();
    if (!e) return;
    std::lock_guard lock(mutex);
    port::bm3::DrawInfo* info = adapter->GetDrawInfo();
    e->RestoreDeviceResources(info ? info->device : nullptr);
}

void BMEffect::SetTargetTime(float frames) {
    // A target set before AcquireInstance has succeeded is dropped, not kept for later.
    if (!GetInstance()) return;
    std::lock_guard lock(stateMutex);
    target = frames;
}

float BMEffect::GetTargetTime() const {
    std::lock_guard lock(stateMutex);
    return float(target);
}

// The next Update finds its frame count above 0, restarts the instance and returns without
// stepping.
void BMEffect::Rewind() {
    std::lock_guard lock(stateMutex);
    target = 0.0;
}

void BMEffect::Stop() {
    if (Effect* e = GetInstance()) e->flags.fetch_or(Effect::kStopRequested);
}

void BMEffect::SetMatrix(const float* m) {
    if (!m) return;
    std::lock_guard lock(stateMutex);
    std::memcpy(world.data(), m, sizeof(float) * 16);
}

void BMEffect::SetMatrix(const std::array<float, 16>& m) {
    SetMatrix(m.data());
}

void BMEffect::SetColor(float r, float g, float b, float a) {
    SetColor({r, g, b, a});
}

void BMEffect::SetColor(const std::array<float, 4>& c) {
    std::lock_guard lock(stateMutex);
    colour = c;
}

void BMEffect::SetVector(float x, float y, float z) {
    SetVector({x, y, z, 0.0f});
}

void BMEffect::SetVector(const std::array<float, 4>& v) {
    std::lock_guard lock(stateMutex);
    vector = v;
}

bool BMEffect::IsFinished() {
    Effect* e = GetInstance();
    return e && (e->LifeOver() || e->IsFinished());
}

std::int32_t BMEffect::GetVertexBufferIndex() {
    std::lock_guard lock(mutex);
    return vertexBuffer ? vertexBuffer->Index() : -1;
}

bool BMEffect::Update() {
    Effect* e = GetInstance();
    if (!e || !adapter) return false;
    std::array<float, 16> m;
    std::array<float, 4> c;
    double goal;
    {
        std::lock_guard lock(stateMutex);
        m = world;
        c = colour;
        goal = target;
    }
    std::int64_t now = elapsed.load(std::memory_order_relaxed);
    // Steps only run forward, so going back means replaying: at frame 50 with a goal of 20 the
    // instance restarts and takes 20 steps.
    if (double(now) > goal) {
        e->Restart();
        now = 0;
    }
    // A changed matrix or colour alone therefore shows only once the target moves.
    if (goal == double(now)) {
        elapsed.store(now, std::memory_order_relaxed);
        return false;
    }
    e->SetRootMatrix(port::bm3::Matrix44::FromFloats(m.data()));
    port::bm3::UpdateInfo info;
    info.step = 1.0f;
    info.counterStep = kCounterStep;
    info.factor = 1.0f;
    // Far targets (any frame a script names) must neither stall the worker nor every other
    // effect with it.
    goal = std::min(goal, double(kLastFrame));
    for (std::int64_t steps = 0; goal > double(now); ++steps) {
        if (e->LifeOver() || e->IsFinished()) {
            now = SkipEnded(*e, now, std::int64_t(std::ceil(goal)));
            break;
        }
        // The rest is left to later calls, since `now` is stored below. The ended test comes
        // before this one, so an ended instance skips to the goal in one call.
        if (steps == kMaxFramesPerUpdate) break;
        ++now;
        e->PreStep();
        if (!e->LifeOver()) e->elapsed.fetch_add(info.counterStep, std::memory_order_relaxed);
        // Tested again because the counter just added may have ended the life, and an ended
        // instance must not step.
        if (!e->LifeOver() && !e->IsFinished())
            e->done.store(e->Step(info) ? 1 : 0, std::memory_order_release);
    }
    elapsed.store(now, std::memory_order_relaxed);
    if (e->LifeOver() || e->IsFinished()) {
        std::lock_guard lock(mutex);
        vertexBuffer.reset();
        return true;
    }
    std::memcpy(e->colour, c.data(), sizeof e->colour);

    // A fresh buffer is filled each time, while the current one stays available to Draw; when none
    // is free, Draw keeps that one.
    auto buffer =
        std::allocate_shared<BMVertexBuffer>(boost::fast_pool_allocator<BMVertexBuffer>(), adapter);
    if (buffer->Index() < 0) return false;
    if (!adapter->LockVertexBuffer(buffer->Index())) return false;
    {
        std::lock_guard lock(mutex);
        e->WriteVertices(*adapter->GetDrawInfo());
        adapter->UnlockVertexBuffer();
        if (e->LeftOut() > 0) ReportLeftOut(*e);
        // The old buffer goes back to the adapter once nothing draws from it any more.
        vertexBuffer.swap(buffer);
    }
    return true;
}

void BMEffect::Draw() {
    Effect* e = GetInstance();
    if (!e || e->LifeOver() || e->IsFinished()) return;
    std::lock_guard lock(mutex);
    if (!vertexBuffer || vertexBuffer->Index() < 0) return;
    adapter->SelectDrawBuffer(vertexBuffer->Index());
    port::bm3::DrawInfo* info = adapter->GetDrawInfo();
    if (!info || !info->device) return;
    // Device states persist between draws, so a blend operation left by other drawing would
    // otherwise carry over.
    info->device->SetRenderState(port::d3d9::D3DRS_BLENDOP, port::d3d9::D3DBLENDOP_ADD);
    e->Draw(*info);
}

} // namespace Tarn
