#pragma once

// The playback device a SoundDevice plays through, opened through SDL on a thread of its own. A
// device that does not answer (a sound server that takes the connection and never replies)
// holds that thread only: neither the game's start nor its end waits for it longer than a bound
// counted in that thread's own time. A device that goes away (its server ended, the device
// removed), or that is not there at the start, is opened as soon as one is there. Whenever no
// device plays, the mix goes on in time without output, so sounds and music go on from where
// they are once one does.

#include <chrono>
#include <memory>
#include <thread>

namespace port::sound {

class SoundDevice;

class SoundOutput {
public:
    // How long the start waits for the device to answer, and the end for it to close: time the
    // thread that opens it was kept from a CPU does not count.
    static constexpr std::chrono::milliseconds kOpenBound{2000};
    static constexpr std::chrono::milliseconds kCloseBound{1000};

    // Opens the default playback device for `device`, whose mix it plays, and waits for the
    // answer up to kOpenBound. Null only when no thread could be started. Unanswered within the
    // bound, or answered that there is no device, it says so on stderr in one line and goes on
    // trying in the background, as after a loss.
    static std::unique_ptr<SoundOutput> Open(SoundDevice& device);

    // Nothing mixes `device` once this returns. Waits up to kCloseBound for the device to close;
    // one that does not answer is left to its thread, which owns all it still uses.
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    struct Shared;

private:
    explicit SoundOutput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<Shared> shared_;
    std::thread keeper_;
};

} // namespace port::sound
