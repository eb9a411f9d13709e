#include "engine/effect/BMEffect.h"

#include "engine/effect/BMVertexBuffer.h"
#include "engine/effect/IBM.h"
#include "engine/effect/IBMBinary.h"
#include "port/bm3/Effect.h"
#include "port/d3d9/Device.h"

#include <boost/pool/pool_alloc.hpp>

#include <cstring>

namespace Tarn {

using port::bm3::Effect;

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
    binary.reset();
}

bool BMEffect::Initialize(const std::shared_ptr<IBMBinary>& b) {
    if (!b || !b->GetBM()) return false;
    binary = b;
    adapter = b->GetBM().get();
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
    if (!GetInstance()) return;
    std::lock_guard lock(stateMutex);
    target = frames;
}

float BMEffect::GetTargetTime() const {
    std::lock_guard lock(stateMutex);
    return float(target);
}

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
    if (double(now) > goal) {
        e->Restart();
        now = 0;
    }
    if (goal == double(now)) {
        elapsed.store(now, std::memory_order_relaxed);
        return false;
    }
    e->SetRootMatrix(port::bm3::Matrix44::FromFloats(m.data()));
    port::bm3::UpdateInfo info;
    info.step = 1.0f;
    info.counterStep = 65536;
    info.factor = 1.0f;
    while (goal > double(now)) {
        ++now;
        e->PreStep();
        if (!e->LifeOver()) e->elapsed.fetch_add(info.counterStep, std::memory_order_relaxed);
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

    auto buffer =
        std::allocate_shared<BMVertexBuffer>(boost::fast_pool_allocator<BMVertexBuffer>(), adapter);
    if (buffer->Index() < 0) return false;
    if (!adapter->LockVertexBuffer(buffer->Index())) return false;
    {
        std::lock_guard lock(mutex);
        e->WriteVertices(*adapter->GetDrawInfo());
        adapter->UnlockVertexBuffer();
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
    info->device->SetRenderState(port::d3d9::D3DRS_BLENDOP, port::d3d9::D3DBLENDOP_ADD);
    e->Draw(*info);
}

} // namespace Tarn
