#pragma once

// A DirectSound-shaped secondary buffer: PCM bytes the application writes through locks, played
// once or looping by the device's mixer. Cursors and sizes are byte offsets; the play cursor is
// where the mixer reads next, the write cursor where it is safe to write.

#include "port/sound/DSoundTypes.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace port::sound {

class SoundBuffer {
public:
    // Use SoundDevice::CreateSoundBuffer; the format is assumed valid here.
    SoundBuffer(const WAVEFORMATEX& format, std::uint32_t bytes);

    HRESULT GetCurrentPosition(std::uint32_t* play, std::uint32_t* write) const;
    HRESULT GetFormat(WAVEFORMATEX* format) const;
    HRESULT GetStatus(std::uint32_t* status) const;
    HRESULT GetVolume(std::int32_t* volume) const;
    HRESULT Lock(std::uint32_t offset, std::uint32_t bytes, void** audio1, std::uint32_t* bytes1,
                 void** audio2, std::uint32_t* bytes2, std::uint32_t flags);
    HRESULT Play(std::uint32_t reserved, std::uint32_t priority, std::uint32_t flags);
    HRESULT SetCurrentPosition(std::uint32_t offset);
    HRESULT SetVolume(std::int32_t volume);
    HRESULT Stop();
    HRESULT Unlock(void* audio1, std::uint32_t bytes1, void* audio2, std::uint32_t bytes2);

    std::uint32_t GetSize() const { return static_cast<std::uint32_t>(data_.size()); }

    // Mixer side: adds this buffer's sound to `frames` interleaved stereo float frames at
    // `outputRate`, advancing the play cursor.
    void MixInto(float* out, std::uint32_t frames, std::uint32_t outputRate);

    // Gain of an attenuation in hundredths of a decibel: 10^(mB/2000), 0 at the minimum.
    static float GainOf(std::int32_t volume);

private:
    std::uint32_t WriteLead() const;

    mutable std::mutex mutex_;
    WAVEFORMATEX format_;
    std::vector<std::uint8_t> data_;
    std::uint32_t frames_;
    std::uint32_t frame_ = 0; // play cursor in sample frames
    std::uint32_t phase_ = 0; // fraction of a frame, in units of 1/outputRate
    bool playing_ = false;
    bool looping_ = false;
    std::int32_t volume_ = DSBVOLUME_MAX;
    float gain_ = 1.0f;
};

} // namespace port::sound
