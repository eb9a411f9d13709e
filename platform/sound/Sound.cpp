#include "platform/sound/Sound.h"

#include "platform/sound/DSound8.h"
#include "port/os/ThreadStart.h"

#include <cstdio>

namespace VL4 {

std::shared_ptr<ISound> CreateSound() {
    return std::make_shared<Sound>();
}

Sound::Sound() : Sound([] { return std::make_shared<DSound8>(); }, MonotonicSoundTime, true) {}

Sound::Sound(BackendFactory backend, SoundClock clock, bool runThread)
    : makeBackend_(std::move(backend)), clock_(clock ? std::move(clock) : MonotonicSoundTime),
      runThread_(runThread) {}

Sound::~Sound() {
    Release();
}

bool Sound::Init(void* window) {
    std::shared_ptr<IDSound8> backend = makeBackend_ ? makeBackend_() : nullptr;
    if (!backend || !backend->Create(window, 0)) {
        StopThread();
        std::lock_guard lock(backendMutex_);
        backend_.reset();
        return false;
    }
    {
        std::lock_guard lock(backendMutex_);
        backend_ = std::move(backend);
    }
    StopThread();
    // Streams would stand still without the thread that refills them: the game goes on silent.
    if (runThread_ && !StartThread()) {
        std::shared_ptr<IDSound8> unused;
        {
            std::lock_guard lock(backendMutex_);
            unused = std::move(backend_);
        }
        unused->Release();
        return false;
    }
    return true;
}

void Sound::Release() {
    StopThread();
    signal_.disconnect_all_slots();
    signal_();
    std::shared_ptr<IDSound8> backend;
    {
        std::lock_guard lock(backendMutex_);
        backend = std::move(backend_);
    }
    if (backend) backend->Release();
}

std::shared_ptr<IDSound8> Sound::Backend() {
    std::lock_guard lock(backendMutex_);
    return backend_;
}

BufferHolder Sound::LoadBuffer(const std::string& name, const PackageSet* packages) {
    auto backend = Backend();
    return backend ? backend->LoadBuffer(name, packages) : EmptyBufferHolder();
}

BufferHolder Sound::CreateStreamBuffer(std::uint32_t size, std::uint32_t rate,
                                       std::uint32_t channels) {
    auto backend = Backend();
    return backend ? backend->CreateBuffer(size, rate, channels) : EmptyBufferHolder();
}

void Sound::Update() {
    try {
        signal_();
        if (signal_.empty()) signal_();
    } catch (...) {
        // The slot guard already keeps slot failures in; nothing else may end the thread.
    }
}

bool Sound::IsThreadRunning() const {
    std::lock_guard lock(threadMutex_);
    return thread_.joinable();
}

bool Sound::StartThread() {
    std::lock_guard lock(threadMutex_);
    threadState_ = std::make_shared<ThreadState>();
    thread_ = port::os::StartThreadOrSay(
        "the sound thread", "the game goes on without sound",
        [device = weak_from_this(), state = threadState_] { ThreadMain(device, state); });
    if (!thread_.joinable()) {
        threadState_.reset();
        return false;
    }
    return true;
}

void Sound::StopThread() {
    std::thread thread;
    std::shared_ptr<ThreadState> state;
    {
        std::lock_guard lock(threadMutex_);
        if (!thread_.joinable()) return;
        thread = std::move(thread_);
        state = std::move(threadState_);
    }
    {
        std::lock_guard lock(state->mutex);
        state->stopping = true;
    }
    state->wake.notify_all();
    // Released from one of its own slots, or destroyed when its pass let go of the last owner:
    // the thread ends after this pass without touching the device again.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void Sound::ThreadMain(const std::weak_ptr<Sound>& device,
                       const std::shared_ptr<ThreadState>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
        lock.unlock();
        // The device lives until the pass is over; when the pass held its last owner, it is
        // destroyed here, on this thread, and stops the loop.
        if (std::shared_ptr<Sound> sound = device.lock()) sound->Update();
        lock.lock();
        state->wake.wait_for(lock, kPeriod, [&] { return state->stopping; });
    }
}

} // namespace VL4
