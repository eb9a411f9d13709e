#pragma once
// The effect adapter over the particle runtime: memory, the 64 lent vertex buffers, the
// texture, model and binary caches, the camera for drawing, device loss and reset, and the
// worker that advances every live effect every 16 ms.
//
// Threads: the game thread loads, creates effects, sets the camera and draws; the worker
// acquires instances and updates effects; the device's thread runs the loss and reset
// handlers (the worker is stopped meanwhile); background loaders load binaries. The caches and
// registries are used under `loadMutex`; `live` under `liveMutex`.
#include "engine/effect/BMAllocator.h"
#include "engine/effect/BMVertex.h"
#include "engine/effect/ConcurrentQueue.h"
#include "engine/effect/IBM.h"
#include "platform/gfx/RestoreCallback.h"
#include "port/bm3/DrawInfo.h"
#include "port/bm3/Runtime.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace VL4 {
class IGraphics;
}

namespace port::d3d9 {
class IDirect3DDevice9;
}

namespace Tarn {

class BMModelHandle;

class BM : public IBM, public std::enable_shared_from_this<BM> {
public:
    static constexpr std::int32_t kBufferCount = 64;

    static std::shared_ptr<BM> Create();
    BM();
    ~BM() override;
    BM(const BM&) = delete;
    BM& operator=(const BM&) = delete;

    std::shared_ptr<IBM> GetShared() override;
    bool Init(std::shared_ptr<VL4::IGraphics> graphics, bool useWorker) override;
    void Shutdown() override;
    std::int32_t AcquireVertexBuffer() override;
    void ReleaseVertexBuffer(std::int32_t index) override;
    void SelectDrawBuffer(std::int32_t index) override;
    bool LockVertexBuffer(std::int32_t index) override;
    void UnlockVertexBuffer() override;
    void SetProjection(const float* matrix) override;
    void SetView(const float* matrix) override;
    std::shared_ptr<IBMBinary> LoadBinary(const std::string& path) override;
    std::shared_ptr<IBMEffect> CreateEffect(const std::shared_ptr<IBMBinary>& binary) override;
    void WakeWorker() override;
    port::bm3::DrawInfo* GetDrawInfo() override { return &drawInfo; }
    void RegisterEffect(std::weak_ptr<IBMEffect> effect) override;
    std::shared_ptr<port::bm3::texture::HandleBase>
    CreateTexture(const std::u16string& directory, const std::u16string& name) override;
    std::shared_ptr<BMModelHandle> CreateModel(const std::u16string& directory,
                                               const std::u16string& name) override;
    std::shared_ptr<IBMBinary> LoadBinaryByName(const std::u16string& directory,
                                                const std::u16string& name) override;

    // Device loss and reset, as the graphics object's restore callback calls them.
    void OnDeviceLost();
    void OnDeviceReset();

    // Diagnostics for tests.
    bool IsWorkerRunning() const { return workerRunning.load(); }
    std::size_t FreeBufferCount() const { return freeBuffers.unsafe_size(); }
    BMVertex& Vertex() { return vertex; }
    std::size_t LiveEffectCount();

protected:
    // Starts a thread running `body`; throws std::system_error when the system refuses.
    virtual std::thread SpawnWorker(std::function<void()> body);

private:
    struct WorkerControl {
        std::mutex mu;
        std::condition_variable wakeUp;
        bool stop = false;
    };
    static void WorkerMain(std::weak_ptr<BM> self, std::shared_ptr<WorkerControl> control);
    void WorkerPass();
    bool StartWorker();
    void StopWorker();
    void MoveWaitingToLive();

    std::shared_ptr<VL4::IGraphics> graphics;
    std::shared_ptr<VL4::RestoreCallback> restoreCallback;
    bool useWorker = false;
    BMAllocator allocator;
    std::shared_ptr<port::bm3::TextureRegistry> textureRegistry;
    std::shared_ptr<port::bm3::ModelRegistry> modelRegistry;
    std::shared_ptr<port::bm3::BinaryRegistry> binaryRegistry;

    // Keyed by the resolved name (folder and name), so equal names in two folders stay apart.
    std::recursive_mutex loadMutex;
    std::unordered_map<std::u16string, std::weak_ptr<port::bm3::texture::HandleBase>> textures;
    std::unordered_map<std::u16string, std::weak_ptr<BMModelHandle>> models;
    std::unordered_map<std::u16string, std::weak_ptr<IBMBinary>> binariesByName;
    // The names of the binaries being read, outermost first.
    std::vector<std::u16string> loadingNames;
    std::unordered_map<std::string, std::weak_ptr<IBMBinary>> binariesByPath;

    BMVertex vertex;
    port::bm3::DrawInfo drawInfo;
    port::d3d9::IDirect3DDevice9* device = nullptr;
    std::int32_t bufferCount = kBufferCount;
    ConcurrentQueue<std::int32_t> freeBuffers;
    ConcurrentQueue<std::weak_ptr<IBMEffect>> waiting;
    std::mutex liveMutex;
    std::list<std::weak_ptr<IBMEffect>> live;

    std::mutex workerMutex; // worker, workerControl
    std::thread worker;
    std::shared_ptr<WorkerControl> workerControl;
    std::atomic<bool> workerRunning{false};
    std::atomic<bool> initialised{false};
};

} // namespace Tarn
