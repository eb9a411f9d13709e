#pragma once
// A playing effect over one runtime instance of a binary.
//
// The game thread writes the world matrix, colour, vector and target time; the worker takes a
// copy of them under `stateMutex` at the start of each update. Vertex writing (worker) and
// drawing (game thread) share `mutex`, under which the instance's draw list and the vertex
// buffer that holds it change together, so a draw always pairs the two that belong together.
#include "engine/effect/IBMEffect.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace port::bm3 {
class Effect;
}

namespace Tarn {

class IBM;
class IBMBinary;
class BMVertexBuffer;

class BMEffect : public IBMEffect, public std::enable_shared_from_this<BMEffect> {
public:
    // The most frames one update steps a live effect by; a target further ahead is reached over
    // the following updates. An ended effect goes to any target at once.
    static constexpr std::int64_t kMaxFramesPerUpdate = 4096;
    // Targets beyond this frame (about 37,000 years of play) are taken as this frame, so the
    // elapsed counter of 1/65536 frames never overflows.
    static constexpr std::int64_t kLastFrame = std::int64_t(1) << 46;

    BMEffect();
    ~BMEffect() override;

    // Keeps the binary and registers with its adapter; false for an empty binary.
    bool Initialize(const std::shared_ptr<IBMBinary>& binary);

    std::shared_ptr<IBMEffect> GetShared() override;
    bool AcquireInstance() override;
    void ReleaseDeviceResources() override;
    void RestoreDeviceResources() override;
    void SetTargetTime(float frames) override;
    void Draw() override;
    void Rewind() override;
    void Stop() override;
    void SetMatrix(const float* matrix) override;
    void SetMatrix(const std::array<float, 16>& matrix) override;
    void SetColor(float red, float green, float blue, float alpha) override;
    void SetColor(const std::array<float, 4>& color) override;
    void SetVector(float x, float y, float z) override;
    void SetVector(const std::array<float, 4>& vector) override;
    bool IsFinished() override;
    bool Update() override;

    // Whole frames the instance has been advanced by.
    std::int64_t GetElapsed() const { return elapsed.load(std::memory_order_relaxed); }
    float GetTargetTime() const;
    // The vertex buffer index holding what Draw shows, -1 for none.
    std::int32_t GetVertexBufferIndex();
    port::bm3::Effect* GetInstance() const { return instance.load(std::memory_order_acquire); }

private:
    std::shared_ptr<IBMBinary> binary;
    IBM* adapter = nullptr;
    std::atomic<port::bm3::Effect*> instance{nullptr};

    mutable std::mutex stateMutex; // world, colour, vector, target
    std::array<float, 16> world;
    std::array<float, 4> colour{0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 4> vector{0.0f, 0.0f, 0.0f, 1.0f};
    double target = 0.0;

    std::mutex mutex; // the runtime instance's vertices and vertexBuffer
    std::shared_ptr<BMVertexBuffer> vertexBuffer;
    // Whole steps: an integer keeps counting where a float would stop at 2^24.
    std::atomic<std::int64_t> elapsed{0};
};

} // namespace Tarn
