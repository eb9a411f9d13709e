#include "port/sound/SoundOutput.h"

#include "port/os/RunDelay.h"
#include "port/os/ThreadStart.h"
#include "port/sound/PulseOutputs.h"
#include "port/sound/SoundDevice.h"

#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace port::sound {

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

struct SoundOutput::Shared {
    std::mutex lock;
    std::condition_variable wake;
    SoundDevice* device = nullptr; // what is mixed; null once the device has let go
    bool stopping = false;
    bool answered = false; // the first open came back, with a device or without
    bool playing = false;  // a device is open (it may not ask for sound yet)
    // The open device has asked for sound. A device takes a while from its opening to its first
    // call, and may start its stream a while after that call (a sound server does, by up to a
    // second while the game starts); a process kept from a CPU leaves it to run dry. Each time
    // the mix would fall behind the clock, and every playing sound with it: music asked for as
    // the game starts would be heard up to a second late for good. So the mix keeps the clock,
    // as a sound card's cursors do: the keeper mixes to nowhere whatever the device has not
    // asked for in time.
    bool pulling = false;
    Clock::time_point clockStart{}; // where the clock's count starts
    std::uint64_t mixed = 0;        // frames mixed since, for the device or to nowhere
    bool noThread = false;          // the last open failed for want of the device's own thread
    bool done = false;              // the opening thread is through with the sound library
    pid_t thread = 0;               // the opening thread, whose own time the bounds count
};

namespace {

using Shared = SoundOutput::Shared;

// How often a lost device is looked for again, and how often an open one is looked at.
constexpr std::chrono::milliseconds kRetryEvery{500};
constexpr std::chrono::milliseconds kWatchEvery{100};
// The keeper's step. While no device plays, it mixes the time that passed; while one plays,
// what the device fell behind the clock by more than its rhythm allows (it asks in periods,
// ahead of what it plays, so a period late is ordinary), at most kKeepAtMost a step: streamed
// music refills its ring every 32 ms, a block at a time, and a cursor that jumped further
// would overrun what was decoded. A lag past kForgetPast (the process stopped) is forgotten.
constexpr std::chrono::milliseconds kKeepEvery{20};
constexpr std::chrono::milliseconds kKeepAtMost{40};
constexpr std::chrono::milliseconds kBehindAtMost{30};
constexpr std::chrono::milliseconds kForgetPast{1000};

Clock::duration FramesTime(std::uint64_t frames, std::uint32_t rate) {
    return std::chrono::microseconds(frames * 1000000 / (rate ? rate : 1));
}

const char kNoAnswer[] =
    "kst: the sound device did not answer; the game starts without sound and keeps trying\n";
const char kLost[] = "kst: the sound device was lost; the game goes on without sound and opens "
                     "it again once there is one\n";
const char kNoDevice[] = "kst: there is no sound device; the game starts without sound and opens "
                         "one once there is one\n";

// The sound library's driver is process-wide: set up by the first output that needs it, let go
// of by the last, and called by one output at a time. Never destroyed, as a thread left with a
// device that does not answer may be inside a call while the process ends.
struct Driver {
    std::mutex calls;
    int users = 0;
};

Driver& TheDriver() {
    static auto* driver = new Driver;
    return *driver;
}

// `name`: the driver this output played through before, set up again in its place after a loss
// (the system's choice until a device has played). A PulseAudio server without a device is no
// device: SDL's driver would die setting itself up on it.
bool UseDriver(const std::string& name) {
    Driver& driver = TheDriver();
    std::lock_guard hold(driver.calls);
    const char* named = name.empty() ? nullptr : name.c_str();
    if (driver.users == 0) {
        if (TriesPulseFirst(named) && AskPulseOutputs() == PulseOutputs::None) return false;
        if (SDL_AudioInit(named) != 0) return false;
    }
    ++driver.users;
    return true;
}

void LeaveDriver() {
    Driver& driver = TheDriver();
    std::lock_guard hold(driver.calls);
    if (--driver.users == 0) SDL_AudioQuit();
}

void AudioCallback(void* user, Uint8* stream, int len) {
    auto* shared = static_cast<Shared*>(user);
    auto* out = reinterpret_cast<float*>(stream);
    const std::size_t samples = static_cast<std::size_t>(len) / sizeof(float);
    std::lock_guard hold(shared->lock);
    if (!shared->device) {
        std::fill(out, out + samples, 0.0f);
        return;
    }
    const auto frames = static_cast<std::uint32_t>(samples / 2);
    if (!shared->pulling) {
        // The device's own rhythm starts here: what the keeper kept up to now stays.
        shared->pulling = true;
        shared->clockStart =
            Clock::now() - FramesTime(shared->mixed, shared->device->GetOutputRate());
    }
    shared->device->Mix(out, frames);
    shared->mixed += frames;
    // SDL wants samples in -1..1; the mix may exceed that when buffers add up.
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

// Sets the driver up and opens the default device, paused; 0, with the driver let go of, when
// either fails.
SDL_AudioDeviceID OpenDevice(Shared& shared, std::string& driver) {
    if (!UseDriver(driver)) return 0;
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = AudioCallback;
    want.userdata = &shared;
    SDL_AudioSpec have{};
    SDL_AudioDeviceID id = 0;
    {
        std::lock_guard calls(TheDriver().calls);
        // SDL converts channels and sample format for us; a different rate is mixed to directly.
        id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (id != 0 && driver.empty())
            if (const char* current = SDL_GetCurrentAudioDriver()) driver = current;
    }
    if (id == 0) {
        // The sound library says a refused thread in words of its own, without the reason.
        const bool noThread = std::strstr(SDL_GetError(), "thread") != nullptr;
        LeaveDriver();
        std::lock_guard hold(shared.lock);
        shared.noThread = noThread;
        return 0;
    }
    std::lock_guard hold(shared.lock);
    shared.noThread = false;
    if (shared.device) {
        // The clock counts frames at the device's rate from here on.
        shared.device->SetOutputRate(static_cast<std::uint32_t>(have.freq));
        shared.clockStart = Clock::now() - FramesTime(shared.mixed, std::uint32_t(have.freq));
    }
    return id;
}

void PlayDevice(SDL_AudioDeviceID id) {
    std::lock_guard calls(TheDriver().calls);
    SDL_PauseAudioDevice(id, 0);
}

// Closing waits for a running callback; afterwards nothing of the device calls back.
void CloseDevice(SDL_AudioDeviceID id) {
    {
        std::lock_guard calls(TheDriver().calls);
        SDL_CloseAudioDevice(id);
    }
    LeaveDriver();
}

bool DeviceLost(SDL_AudioDeviceID id) {
    std::lock_guard calls(TheDriver().calls);
    return SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED;
}

// Waits until the device stops playing (lost) or the output is let go of; true when lost.
bool WatchDevice(Shared& shared, SDL_AudioDeviceID id) {
    std::unique_lock hold(shared.lock);
    while (!shared.stopping) {
        hold.unlock();
        const bool lost = DeviceLost(id);
        hold.lock();
        if (lost) return !shared.stopping;
        shared.wake.wait_for(hold, kWatchEvery, [&] { return shared.stopping; });
    }
    return false;
}

// The opening thread: opens the device, watches it, opens it again when it went away, and
// closes it when the output is let go of. Every call into the sound library is made here.
void OpenAndWatch(const std::shared_ptr<Shared>& shared) {
    {
        std::lock_guard hold(shared->lock);
        shared->thread = port::os::CurrentThreadId();
    }
    std::string driver;
    SDL_AudioDeviceID id = 0;
    for (;;) {
        id = OpenDevice(*shared, driver);
        bool stop = false;
        {
            std::lock_guard hold(shared->lock);
            shared->answered = true;
            shared->playing = id != 0;
            // No device, at the start or after a loss: looked for again until there is one.
            stop = shared->stopping;
        }
        shared->wake.notify_all();
        if (stop) break;
        if (id != 0) {
            PlayDevice(id);
            const bool lost = WatchDevice(*shared, id);
            if (lost) std::fputs(kLost, stderr);
            CloseDevice(id);
            id = 0;
            {
                std::lock_guard hold(shared->lock);
                shared->playing = false;
                shared->pulling = false;
            }
            if (!lost) break;
        }
        std::unique_lock hold(shared->lock);
        if (shared->wake.wait_for(hold, kRetryEvery, [&] { return shared->stopping; })) break;
    }
    if (id != 0) CloseDevice(id);
    {
        std::lock_guard hold(shared->lock);
        shared->playing = false;
        shared->pulling = false;
        shared->done = true;
    }
    shared->wake.notify_all();
}

// Keeps the mix in time with the clock while no device plays it, and while one that plays falls
// behind: what would have played is mixed to nowhere.
void KeepTime(const std::shared_ptr<Shared>& shared) {
    std::vector<float> scratch;
    std::unique_lock hold(shared->lock);
    shared->clockStart = Clock::now();
    shared->mixed = 0;
    while (!shared->stopping) {
        shared->wake.wait_for(hold, kKeepEvery, [&] { return shared->stopping; });
        if (shared->stopping || !shared->device) continue;
        const std::uint32_t rate = shared->device->GetOutputRate();
        const Clock::time_point now = Clock::now();
        auto due = [&] {
            return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                     now - shared->clockStart)
                                     .count()) *
                   rate / 1000000;
        };
        auto frames = [rate](std::chrono::milliseconds time) {
            return std::uint64_t(time.count()) * rate / 1000;
        };
        if (due() > shared->mixed + frames(kForgetPast))
            shared->clockStart = now - FramesTime(shared->mixed + frames(kForgetPast), rate);
        const std::uint64_t target = due();
        if (target <= shared->mixed) continue;
        if (shared->pulling && target - shared->mixed <= frames(kBehindAtMost)) continue;
        const auto behind =
            static_cast<std::uint32_t>(std::min(target - shared->mixed, frames(kKeepAtMost)));
        scratch.resize(2 * static_cast<std::size_t>(behind));
        if (behind > 0) shared->device->Mix(scratch.data(), behind);
        shared->mixed += behind;
    }
}

// Waits until `done` holds, for `bound` of the opening thread's own time: time it was kept
// from a CPU moves the end on. False when the bound ran out first.
template <class Done>
bool WaitForOpener(Shared& shared, std::chrono::milliseconds bound, Done done) {
    Clock::time_point end = Clock::now() + bound;
    port::os::WatchedThread watched;
    std::optional<port::os::ThreadLook> last;
    Clock::time_point lookedAt = Clock::now();
    std::unique_lock hold(shared.lock);
    while (!done()) {
        const pid_t thread = shared.thread;
        hold.unlock();
        const Clock::time_point now = Clock::now();
        if (thread != 0 && watched.id == 0) watched = port::os::ThreadOfThisProcess(thread);
        if (watched.id != 0) {
            const std::optional<port::os::ThreadLook> look = port::os::LookAtThread(watched);
            if (look && last) end += port::os::WaitBetween(*last, *look, now - lookedAt);
            last = look;
            lookedAt = now;
        }
        hold.lock();
        if (done()) break;
        if (now >= end) return false;
        shared.wake.wait_for(hold, std::min<Clock::duration>(end - now, kWatchEvery));
    }
    return true;
}

} // namespace

std::unique_ptr<SoundOutput> SoundOutput::Open(SoundDevice& device) {
    auto shared = std::make_shared<Shared>();
    shared->device = &device;
    std::unique_ptr<SoundOutput> output(new SoundOutput(shared));
    // Never joined: a device that does not answer may keep it for good.
    std::thread opener = port::os::StartThreadOrSay("the thread that opens the sound device",
                                                    "the game goes on without sound",
                                                    [shared] { OpenAndWatch(shared); });
    if (!opener.joinable()) return nullptr;
    opener.detach();
    // Without it the opening thread closes what it opens and ends.
    output->keeper_ = port::os::StartThreadOrSay(
        "the sound's clock", "the game goes on without sound", [shared] { KeepTime(shared); });
    if (!output->keeper_.joinable()) return nullptr;
    const bool answered = WaitForOpener(*shared, kOpenBound, [&] { return shared->answered; });
    bool playing = false, noThread = false;
    {
        std::lock_guard hold(shared->lock);
        playing = shared->playing;
        noThread = shared->noThread;
    }
    if (!answered) {
        std::fputs(kNoAnswer, stderr);
    } else if (!playing && noThread) {
        // A device that is there but whose thread the machine refused: said as any refused
        // thread is, with the system's reason, which a thread of our own finds out.
        std::thread trial = port::os::StartThreadOrSay("the sound device's thread",
                                                       "the game goes on without sound", [] {});
        if (trial.joinable()) {
            trial.join();
            std::fputs(kNoDevice, stderr);
        }
    } else if (!playing) {
        std::fputs(kNoDevice, stderr);
    }
    return output;
}

SoundOutput::~SoundOutput() {
    {
        std::lock_guard hold(shared_->lock);
        shared_->device = nullptr;
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    if (keeper_.joinable()) keeper_.join();
    WaitForOpener(*shared_, kCloseBound, [&] { return shared_->done; });
}

} // namespace port::sound
