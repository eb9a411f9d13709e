#pragma once

#include "platform/sound/IDSound8.h"
#include "platform/sound/ISound.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace VL4 {

// Owned through a shared pointer (CreateSound): its thread holds it for the length of each
// pass, so a slot may let go of the last owner, or release the device, without the pass running
// on in a device that is gone.
class Sound : public ISound, public std::enable_shared_from_this<Sound> {
public:
    using BackendFactory = std::function<std::shared_ptr<IDSound8>()>;

    static constexpr auto kPeriod = std::chrono::milliseconds(32);

    // The system's playback device, the monotonic clock and a sound thread.
    Sound();
    // Tests bring their own back end and clock, and may drive the passes with Update instead
    // of a thread.
    Sound(BackendFactory backend, SoundClock clock, bool runThread);
    ~Sound() override;

    std::shared_ptr<ISound> SharedFromThis() override { return shared_from_this(); }
    bool Init(void* window) override;
    void Release() override;
    BufferHolder LoadBuffer(const std::string& name, const PackageSet* packages) override;
    BufferHolder CreateStreamBuffer(std::uint32_t size, std::uint32_t rate,
                                    std::uint32_t channels) override;
    SoundUpdateSignal& GetUpdateSignal() override { return signal_; }
    SoundTime Now() override { return clock_(); }

    // One pass of the sound thread: fire the signal, then let it drop slots that left.
    void Update();
    bool IsThreadRunning() const;

private:
    std::shared_ptr<IDSound8> Backend();
    // False, having said why, when the thread could not be started.
    bool StartThread();
    void StopThread();
    struct ThreadState {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
    };
    static void ThreadMain(const std::weak_ptr<Sound>& device,
                           const std::shared_ptr<ThreadState>& state);

    BackendFactory makeBackend_;
    SoundClock clock_;
    bool runThread_;

    std::mutex backendMutex_;
    std::shared_ptr<IDSound8> backend_;
    SoundUpdateSignal signal_;

    mutable std::mutex threadMutex_;
    std::shared_ptr<ThreadState> threadState_;
    std::thread thread_;
};

} // namespace VL4
