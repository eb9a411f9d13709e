/*
 * Runs particle effects on the bm3 runtime: it sets the runtime up for a graphics device, loads
 * and shares binaries, textures and models, and updates effects from a worker thread. The caches,
 * guarded by loadMutex, hold weak references, so a loaded object lives only as long as its users
 * keep it. With a worker, a registered effect passes from waiting to live, the list that worker
 * passes and device handlers walk under liveMutex. The object must be held by a shared_ptr before
 * Init, because the worker and the loaded binaries get their reference from it.
 */
#include "engine/effect/BM.h"

#include "engine/effect/BMBinary.h"
#include "engine/effect/BMEffect.h"
#include "engine/effect/BMModelHandle.h"
#include "platform/files/PackageFileReader.h"
#include "platform/gfx/IGraphics.h"
#include "port/os/CodePage.h"

#include <boost/pool/pool_alloc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace Tarn {

using port::bm3::Runtime;

namespace {

constexpr std::size_t kMaxPath = 260;

// A texture the runtime binds by handle: the loaded texture, or nothing when no file was found.
class Texture : public port::bm3::texture::HandleBase {
public:
    // `lookedFor`: a device was there to load a picture onto.
    Texture(std::u16string k, std::shared_ptr<VL4::D3D9Texture> t,
            std::shared_ptr<port::bm3::TextureRegistry> r, bool lookedFor)
        : key(std::move(k)), loaded(std::move(t)),
          texture(loaded ? loaded->texture.Get() : nullptr), registry(r), lookedFor(lookedFor) {
        // The key must be set by now, since the registry files the handle under it. r is the
        // caller's strong reference; the member is weak, so a handle that outlives the registry
        // skips Remove in its destructor.
        if (r) r->Add(key, this);
    }
    ~Texture() override {
        if (auto r = registry.lock()) r->Remove(key, this);
    }
    void Bind(int stage) override { Runtime::BindTexture(stage, texture); }
    // Without a device nothing was asked of the files, so nothing is wrong with them.
    bool HasPicture() const override { return texture != nullptr || !lookedFor; }

private:
    std::u16string key;
    // Must stay declared before texture: members are initialised in declaration order, and texture
    // takes its raw pointer from loaded, which also keeps that pointer valid.
    std::shared_ptr<VL4::D3D9Texture> loaded;
    port::d3d9::IDirect3DTexture9* texture;
    std::weak_ptr<port::bm3::TextureRegistry> registry;
    bool lookedFor;
};

// The path in the program's code page; false when it cannot be converted or is too long for
// the file layer's 260-byte paths.
bool NarrowPath(const std::u16string& wide, std::string* out) {
    // At most 259 bytes pass, which leaves one for the closing zero.
    return port::os::Utf16ToCp932(wide, out, port::os::BadText::Fail) && out->size() < kMaxPath;
}

// What a cache of weak references still holds for key; else what load makes, kept in the
// cache unless it is null.
template <class Cache, class Key, class Load>
auto HeldOrLoaded(Cache& cache, const Key& key, Load load) -> decltype(cache[key].lock()) {
    auto it = cache.find(key);
    if (it != cache.end())
        if (auto held = it->second.lock()) return held;
    // load may come back into the same cache for a child and add entries, so the result is stored
    // through a new lookup and not through it. A null result is not stored, so the next request
    // tries again; an expired entry is overwritten.
    decltype(cache[key].lock()) made = load();
    if (made) cache[key] = made;
    return made;
}

} // namespace

std::shared_ptr<BM> BM::Create() {
    return std::make_shared<BM>();
}

BM::BM() = default;

BM::~BM() {
    Shutdown();
    // Shutdown leaves the allocator installed. It belongs to this object, so it is taken out here,
    // once the runtime is no longer initialised.
    if (Runtime::IsInitialised() == false) Runtime::InstallAllocator(nullptr);
}

std::shared_ptr<IBM> BM::GetShared() {
    return shared_from_this();
}

bool BM::Init(std::shared_ptr<VL4::IGraphics> g, bool worker) {
    graphics = std::move(g);
    useWorker = worker;
    device = graphics ? graphics->GetDevice() : nullptr;

    Runtime::SetGlobalSettings(false, 1.0f, 60.0f);
    Runtime::Initialise();
    Runtime::InstallAllocator(&allocator);
    // From here a failed step only clears ok and the setup goes on, so after a false result the
    // object is still initialised and Shutdown has work to do.
    bool ok = Runtime::SetupDevice(device);
    Runtime::SetDeviceReady(ok);

    textureRegistry = std::make_shared<port::bm3::TextureRegistry>();
    modelRegistry = std::make_shared<port::bm3::ModelRegistry>();
    binaryRegistry = std::make_shared<port::bm3::BinaryRegistry>();
    Runtime::InstallRegistries(textureRegistry, modelRegistry, binaryRegistry);

    drawInfo.view = port::bm3::Matrix44::Identity();
    drawInfo.auxiliary = port::bm3::Matrix44::Inverse(drawInfo.view);
    // Maps a 1280 by 720 screen with y downward to clip space, the offsets standing in the last
    // row: x = 0 gives -1 and x = 1280 gives 2 - 1 = 1, while y = 0 gives 1 and y = 720 gives -2 +
    // 1 = -1.
    const float projection[16] = {
        2.0f / 1280.0f, 0, 0, 0, 0, -2.0f / 720.0f, 0, 0, 0, 0, -0.001f, 0, -1.0f, 1.0f, 0, 1.0f};
    drawInfo.projection = port::bm3::Matrix44::FromFloats(projection);
    drawInfo.device = device;
    drawInfo.reserved = 0;

    bufferCount = kBufferCount;
    // Emptied first, so that a repeated Init does not list an index twice and hand one buffer to
    // two users.
    freeBuffers.clear();
    for (std::int32_t i = 0; i < bufferCount; ++i)
        freeBuffers.push(i);
    if (!vertex.CreateBuffers(device, bufferCount)) ok = false;
    Runtime::InstallVertexManager(&vertex);
    initialised = true;

    if (useWorker && !StartWorker()) ok = false;
    // Made last, because its handlers use the buffers, registries and worker set up above.
    if (graphics)
        restoreCallback = graphics->CreateRestoreCallback([this] { OnDeviceLost(); },
                                                          [this] { OnDeviceReset(); });
    return ok;
}

void BM::Shutdown() {
    // The exchange lets one caller through, so the destructor's call after an explicit Shutdown
    // does nothing.
    if (!initialised.exchange(false)) return;
    // The callback goes first: releasing it waits for a handler that is running, so none can
    // start the worker again behind our back.
    restoreCallback.reset();
    StopWorker();
    Runtime::InstallRegistries(nullptr, nullptr, nullptr);
    textureRegistry.reset();
    modelRegistry.reset();
    binaryRegistry.reset();
    vertex.ReleaseBuffers();
    {
        std::lock_guard lock(loadMutex);
        binariesByPath.clear();
    }
    Runtime::SetDeviceReady(false);
    if (Runtime::IsInitialised()) {
        Runtime::SetGlobalSettings(false, 1.0f, 60.0f);
        Runtime::Shutdown();
        Runtime::InstallVertexManager(nullptr);
    }
}

// Gives -1 when all buffers are taken; ReleaseVertexBuffer ignores that value, so a caller may
// hand it back unchecked. A real index must be given back once only, or two callers could later
// get the same buffer.
std::int32_t BM::AcquireVertexBuffer() {
    std::int32_t index = -1;
    return freeBuffers.try_pop(index) ? index : -1;
}

void BM::ReleaseVertexBuffer(std::int32_t index) {
    if (index >= 0 && index < bufferCount) freeBuffers.push(index);
}

void BM::SelectDrawBuffer(std::int32_t index) {
    vertex.SelectDraw(index);
}

bool BM::LockVertexBuffer(std::int32_t index) {
    return vertex.Lock(index);
}

void BM::UnlockVertexBuffer() {
    vertex.Unlock();
}

void BM::SetProjection(const float* m) {
    if (m) drawInfo.projection = port::bm3::Matrix44::FromFloats(m);
}

void BM::SetView(const float* m) {
    if (!m) return;
    drawInfo.view = port::bm3::Matrix44::FromFloats(m);
    drawInfo.auxiliary = port::bm3::Matrix44::Identity();
}

std::shared_ptr<IBMBinary> BM::LoadBinary(const std::string& path) {
    std::lock_guard lock(loadMutex);
    return HeldOrLoaded(binariesByPath, path, [&]() -> std::shared_ptr<IBMBinary> {
        auto binary = std::make_shared<BMBinary>();
        if (!binary->Load(shared_from_this(), path)) return nullptr;
        return binary;
    });
}

std::shared_ptr<IBMBinary> BM::LoadBinaryByName(const std::u16string& directory,
                                                const std::u16string& name) {
    std::lock_guard lock(loadMutex);
    const std::u16string key = directory + name;
    return HeldOrLoaded(binariesByName, key, [&]() -> std::shared_ptr<IBMBinary> {
        // A binary among its own children, directly or further down, is not read again: the
        // reads would never end. That child stays empty, as a missing one does.
        if (std::find(loadingNames.begin(), loadingNames.end(), key) != loadingNames.end())
            return nullptr;
        std::string path;
        if (!NarrowPath(key + u".bmb", &path)) return nullptr;
        auto binary = std::make_shared<BMBinary>();
        loadingNames.push_back(key);
        // Takes the name off again on each way out, a failed load or an exception included; a name
        // left behind would make every later load of that key return null.
        struct Done {
            std::vector<std::u16string>& names;
            ~Done() { names.pop_back(); }
        } done{loadingNames};
        if (!binary->Load(shared_from_this(), path)) return nullptr;
        binary->SetName(key);
        return binary;
    });
}

std::shared_ptr<port::bm3::texture::HandleBase> BM::CreateTexture(const std::u16string& directory,
                                                                  const std::u16string& name) {
    std::lock_guard lock(loadMutex);
    const std::u16string key = directory + name;
    return HeldOrLoaded(textures, key, [&]() -> std::shared_ptr<Texture> {
        std::shared_ptr<VL4::D3D9Texture> loaded;
        // The first extension that yields a picture wins. If none does, a handle without a picture
        // is still made and cached, so the files are not searched again while someone holds it;
        // null comes back only for a path that cannot be narrowed.
        for (const char16_t* ext : {u".dds", u".png", u".bmp"}) {
            std::string path;
            if (!NarrowPath(key + ext, &path)) return nullptr;
            if (graphics)
                loaded = graphics->LoadTexture(path.c_str(), nullptr, nullptr, nullptr, nullptr,
                                               nullptr);
            if (loaded && loaded->texture) break;
            loaded.reset();
        }
        return std::make_shared<Texture>(key, loaded, textureRegistry, graphics != nullptr);
    });
}

std::shared_ptr<BMModelHandle> BM::CreateModel(const std::u16string& directory,
                                               const std::u16string& name) {
    std::lock_guard lock(loadMutex);
    const std::u16string key = directory + name;
    return HeldOrLoaded(models, key, [&]() -> std::shared_ptr<BMModelHandle> {
        std::string path;
        VL4::PackageFileReader reader;
        if (!NarrowPath(key + u".m3r", &path) || !reader.Open(path)) return nullptr;
        std::uint32_t size = reader.GetSize();
        // Refused before the buffer is made, so BMModelHandle is given at least kMinimumSize
        // bytes.
        if (size < BMModelHandle::kMinimumSize) return nullptr;
        std::vector<std::uint8_t> image(size);
        if (!reader.Read(image.data(), size)) return nullptr;
        return std::make_shared<BMModelHandle>(key, std::move(image), device, modelRegistry);
    });
}

std::shared_ptr<IBMEffect> BM::CreateEffect(const std::shared_ptr<IBMBinary>& binary) {
    if (!binary || !binary->GetBM()) return nullptr;
    auto effect = std::allocate_shared<BMEffect>(boost::fast_pool_allocator<BMEffect>());
    if (!effect->Initialize(binary)) return nullptr;
    return effect;
}

void BM::WakeWorker() {
    std::shared_ptr<WorkerControl> control;
    {
        std::lock_guard lock(workerMutex);
        control = workerControl;
    }
    if (control) control->wakeUp.notify_one();
}

void BM::RegisterEffect(std::weak_ptr<IBMEffect> effect) {
    // The queue spares the caller a wait for liveMutex, which a worker pass holds throughout; the
    // worker takes the instance later. Between device loss and reset workerRunning is false, so
    // effects registered then take the path below.
    if (useWorker && workerRunning) {
        waiting.push(std::move(effect));
        WakeWorker();
        return;
    }
    // Without a worker the instance is taken at once; the effect is still listed so that
    // device loss and reset reach it.
    auto held = effect.lock();
    if (held && held->AcquireInstance()) {
        std::lock_guard lock(liveMutex);
        live.push_back(std::move(effect));
    }
}

// Counts list entries, not living effects: one that has died counts until a worker pass erases it,
// and one still in waiting does not count yet.
std::size_t BM::LiveEffectCount() {
    std::lock_guard lock(liveMutex);
    return live.size();
}

std::thread BM::SpawnWorker(std::function<void()> body) {
    return std::thread(std::move(body));
}

bool BM::StartWorker() {
    std::lock_guard lock(workerMutex);
    if (worker.joinable()) return true;
    // Each start gets its own control, so a worker that was told to stop keeps seeing its own stop
    // flag even after a new one has started. The thread holds the adapter weakly and the control
    // strongly, so it can outlive the adapter and still read the flag.
    auto control = std::make_shared<WorkerControl>();
    try {
        worker = SpawnWorker([self = weak_from_this(), control] { WorkerMain(self, control); });
    } catch (const std::system_error& e) {
        std::fprintf(stderr,
                     "bm3: the effect worker could not be started (%s); effects stand "
                     "still\n",
                     e.what());
        return false;
    }
    workerControl = control;
    workerRunning = true;
    return true;
}

void BM::StopWorker() {
    std::thread thread;
    std::shared_ptr<WorkerControl> control;
    {
        // The members are moved out under the lock and the join happens without it, so a worker
        // that needs workerMutex to finish its pass is not blocked by the thread waiting for it.
        std::lock_guard lock(workerMutex);
        thread = std::move(worker);
        control = std::move(workerControl);
        workerRunning = false;
    }
    if (control) {
        // Set under the mutex the worker waits with; otherwise the flag could change between its
        // check and its sleep, and the notification would be lost.
        std::lock_guard lock(control->mu);
        control->stop = true;
    }
    if (control) control->wakeUp.notify_all();
    if (!thread.joinable()) return;
    // The last holder of the adapter can be an effect the worker just let go of: the worker
    // then cannot wait for itself, and ends on its own once this pass is over.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void BM::WorkerMain(std::weak_ptr<BM> weak, std::shared_ptr<WorkerControl> control) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        // Taken before the pass, so the pass counts toward the 16 ms: after 5 ms of updates the
        // wait is at most about 11 ms, and after 20 ms there is none.
        auto deadline = Clock::now() + std::chrono::milliseconds(16);
        {
            std::lock_guard lock(control->mu);
            if (control->stop) return;
        }
        {
            // Held for the pass only, so that a sleeping worker does not keep the adapter alive.
            // If this was the last reference, the destructor runs on this thread when the block
            // ends, and only control may be used after that.
            std::shared_ptr<BM> self = weak.lock();
            if (!self) return;
            self->WorkerPass();
        }
        std::unique_lock lock(control->mu);
        control->wakeUp.wait_until(lock, deadline, [&] { return control->stop; });
        if (control->stop) return;
    }
}

void BM::WorkerPass() {
    std::lock_guard lock(liveMutex);
    std::weak_ptr<IBMEffect> entry;
    // Newcomers join before the walk and so get their first Update in this same pass. One that has
    // died or gets no instance is dropped.
    while (waiting.try_pop(entry)) {
        auto effect = entry.lock();
        if (effect && effect->AcquireInstance()) live.push_back(entry);
    }
    for (auto it = live.begin(); it != live.end();) {
        if (auto effect = it->lock()) {
            effect->Update();
            ++it;
        } else {
            it = live.erase(it);
        }
    }
}

void BM::MoveWaitingToLive() {
    std::weak_ptr<IBMEffect> entry;
    std::lock_guard lock(liveMutex);
    while (waiting.try_pop(entry))
        live.push_back(entry);
}

void BM::OnDeviceLost() {
    if (!initialised) return;
    // Comes first: it waits for the running pass, so no Update uses buffers or device resources
    // while they are released below.
    StopWorker();
    vertex.ReleaseBuffers();
    // Brings queued effects into live, so that the walk below reaches them too.
    MoveWaitingToLive();
    {
        std::lock_guard lock(liveMutex);
        for (auto& entry : live)
            if (auto effect = entry.lock()) effect->ReleaseDeviceResources();
    }
    // liveMutex has been let go by now; the handler never holds both locks at once.
    std::lock_guard lock(loadMutex);
    for (auto& [key, weak] : models)
        if (auto model = weak.lock()) model->ReleaseDevice();
    for (auto& [key, weak] : binariesByPath)
        if (auto binary = weak.lock()) binary->DestroyInstances();
}

void BM::OnDeviceReset() {
    if (!initialised) return;
    MoveWaitingToLive();
    {
        std::lock_guard lock(liveMutex);
        for (auto& entry : live)
            if (auto effect = entry.lock()) effect->RestoreDeviceResources();
    }
    {
        std::lock_guard lock(loadMutex);
        for (auto& [key, weak] : models)
            if (auto model = weak.lock()) model->RestoreDevice(device);
    }
    vertex.CreateBuffers(device, bufferCount);
    Runtime::InstallVertexManager(&vertex);
    // Last, so that the first pass finds effects, models and vertex buffers already restored.
    if (useWorker) StartWorker();
}

} // namespace Tarn
