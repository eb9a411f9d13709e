#pragma once

// A DirectSound 8-shaped device: creates secondary buffers and mixes every playing one into
// interleaved stereo float frames. The SDL device plays its mix through a SoundOutput, which
// keeps it in time while no playback device answers; the null device has no output and a manual
// clock: each Render call advances it and returns what was mixed.

#include "port/sound/DSoundTypes.h"
#include "port/sound/SoundBuffer.h"
#include "port/sound/SoundOutput.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace port::sound {

class SoundDevice {
public:
    ~SoundDevice();
    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;

    // PCM only, 8 or 16 bits, one or two channels, DSBFREQUENCY_MIN..MAX, DSBSIZE_MIN..MAX
    // bytes; the size is rounded down to whole frames.
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, std::shared_ptr<SoundBuffer>* buffer);
    HRESULT SetCooperativeLevel(void* window, std::uint32_t level);

    std::uint32_t GetOutputRate() const { return outputRate_.load(); }
    // Set by the output as it opens a playback device, which may play at another rate each time.
    void SetOutputRate(std::uint32_t rate) { outputRate_.store(rate); }
    bool IsNull() const { return null_; }

    // Null device only: mixes the next `frames` output frames (interleaved stereo floats, not
    // clipped); empty on an SDL device, whose callback owns the clock.
    std::vector<float> Render(std::uint32_t frames);

    // Zeroes `out` and adds every playing buffer, at the output rate; used by the output.
    void Mix(float* out, std::uint32_t frames);

private:
    friend HRESULT DirectSoundCreate8(std::shared_ptr<SoundDevice>* device);
    friend std::shared_ptr<SoundDevice> CreateNullSoundDevice(std::uint32_t outputRate);
    SoundDevice(bool null, std::uint32_t outputRate) : null_(null), outputRate_(outputRate) {}

    bool null_;
    std::atomic<std::uint32_t> outputRate_;
    std::unique_ptr<SoundOutput> output_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<SoundBuffer>> buffers_;
    std::vector<float> scratch_;
};

// What in `format` keeps the device from making a buffer of it, such as "it has 0 channels"; empty
// when it makes one: PCM only, 8 or 16 bits, one or two channels, a block of channels × bytes a
// sample, DSBFREQUENCY_MIN..MAX.
std::string BufferFormatRefusal(const WAVEFORMATEX& format);

// Opens the default playback device through SDL, or goes on looking for one while there is none;
// DSERR_NODRIVER when the threads that do so cannot be started.
HRESULT DirectSoundCreate8(std::shared_ptr<SoundDevice>* device);

// A device without output for tests and headless runs.
std::shared_ptr<SoundDevice> CreateNullSoundDevice(std::uint32_t outputRate = 44100);

} // namespace port::sound
