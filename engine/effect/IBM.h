#pragma once
// The effect adapter: what the engine offers the particle runtime (memory, vertex buffers,
// textures and models by name, camera matrices, the device) and what it offers the engine
// (effect binaries and effects, advanced by a worker every 16 ms).
#include "port/bm3/DrawInfo.h"
#include "port/bm3/texture/HandleBase.h"

#include <cstdint>
#include <memory>
#include <string>

namespace VL4 {
class IGraphics;
}

namespace Tarn {

class IBMEffect;
class IBMBinary;
class BMModelHandle;

class IBM {
public:
    virtual std::shared_ptr<IBM> GetShared() = 0;
    virtual ~IBM() = default;
    // False when there is no device or the worker could not be started (the adapter still
    // works; effects then stand still).
    virtual bool Init(std::shared_ptr<VL4::IGraphics> graphics, bool useWorker) = 0;
    virtual void Shutdown() = 0;
    // Worker: the index of a free vertex buffer, or -1 when all are lent.
    virtual std::int32_t AcquireVertexBuffer() = 0;
    virtual void ReleaseVertexBuffer(std::int32_t index) = 0;
    virtual void SelectDrawBuffer(std::int32_t index) = 0;
    // Worker: locks the whole buffer for writing; false when it cannot be locked.
    virtual bool LockVertexBuffer(std::int32_t index) = 0;
    virtual void UnlockVertexBuffer() = 0;
    // Camera matrices for drawing (game thread): 16 floats, row-major for row vectors.
    virtual void SetProjection(const float* matrix) = 0;
    virtual void SetView(const float* matrix) = 0;
    // An effect binary by 8-bit path; empty when it cannot be loaded.
    virtual std::shared_ptr<IBMBinary> LoadBinary(const std::string& path) = 0;
    // A new effect of the binary; empty for an empty binary.
    virtual std::shared_ptr<IBMEffect> CreateEffect(const std::shared_ptr<IBMBinary>& binary) = 0;
    virtual void WakeWorker() = 0;
    virtual port::bm3::DrawInfo* GetDrawInfo() = 0;
    virtual void RegisterEffect(std::weak_ptr<IBMEffect> effect) = 0;
    // Directory ends with a separator; the name has no extension.
    virtual std::shared_ptr<port::bm3::texture::HandleBase>
    CreateTexture(const std::u16string& directory, const std::u16string& name) = 0;
    virtual std::shared_ptr<BMModelHandle> CreateModel(const std::u16string& directory,
                                                       const std::u16string& name) = 0;
    virtual std::shared_ptr<IBMBinary> LoadBinaryByName(const std::u16string& directory,
                                                        const std::u16string& name) = 0;
};

} // namespace Tarn
