#pragma once
// One playing particle effect: the game thread places, colours and times it and draws it; the
// effect worker advances it to its target time and writes its vertices.
#include <array>
#include <memory>

namespace Tarn {

class IBMEffect {
public:
    virtual std::shared_ptr<IBMEffect> GetShared() = 0;
    virtual ~IBMEffect() = default;
    // Worker: takes a runtime instance from the binary; true when there is one.
    virtual bool AcquireInstance() = 0;
    virtual void ReleaseDeviceResources() = 0;
    virtual void RestoreDeviceResources() = 0;
    // Frames to advance to; ignored until the instance exists.
    virtual void SetTargetTime(float frames) = 0;
    virtual void Draw() = 0;
    virtual void Rewind() = 0;
    virtual void Stop() = 0;
    virtual void SetMatrix(const float* matrix) = 0;
    virtual void SetMatrix(const std::array<float, 16>& matrix) = 0;
    virtual void SetColor(float red, float green, float blue, float alpha) = 0;
    virtual void SetColor(const std::array<float, 4>& color) = 0;
    virtual void SetVector(float x, float y, float z) = 0;
    virtual void SetVector(const std::array<float, 4>& vector) = 0;
    virtual bool IsFinished() = 0;
    // Worker: advances to the target time and writes the vertices; false when nothing new was
    // written.
    virtual bool Update() = 0;
};

} // namespace Tarn
