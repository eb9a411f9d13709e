#include "port/sound/SoundBuffer.h"

#include <cmath>
#include <cstring>

namespace port::sound {

SoundBuffer::SoundBuffer(const WAVEFORMATEX& format, std::uint32_t bytes)
    : format_(format), data_(bytes, format.wBitsPerSample == 8 ? 0x80 : 0),
      frames_(bytes / format.nBlockAlign) {}

float SoundBuffer::GainOf(std::int32_t volume) {
    if (volume <= DSBVOLUME_MIN) return 0.0f;
    if (volume >= DSBVOLUME_MAX) return 1.0f;
    return static_cast<float>(std::pow(10.0, volume / 2000.0));
}

// DirectSound keeps the write cursor a little ahead of the play cursor while playing: the
// stretch in between is already promised to the mixer. About 10 ms, in whole frames.
std::uint32_t SoundBuffer::WriteLead() const {
    std::uint32_t frames = (format_.nSamplesPerSec + 99) / 100;
    if (frames >= frames_) frames = frames_ ? frames_ - 1 : 0;
    return frames * format_.nBlockAlign;
}

HRESULT SoundBuffer::GetCurrentPosition(std::uint32_t* play, std::uint32_t* write) const {
    std::lock_guard lock(mutex_);
    std::uint32_t p = frame_ * format_.nBlockAlign;
    if (play) *play = p;
    if (write) {
        std::uint32_t w = playing_ ? p + WriteLead() : p;
        *write = data_.empty() ? 0 : w % GetSize();
    }
    return DS_OK;
}

HRESULT SoundBuffer::GetFormat(WAVEFORMATEX* format) const {
    if (!format) return DSERR_INVALIDPARAM;
    *format = format_;
    return DS_OK;
}

HRESULT SoundBuffer::GetStatus(std::uint32_t* status) const {
    if (!status) return DSERR_INVALIDPARAM;
    std::lock_guard lock(mutex_);
    *status = (playing_ ? DSBSTATUS_PLAYING : 0) | (playing_ && looping_ ? DSBSTATUS_LOOPING : 0);
    return DS_OK;
}

HRESULT SoundBuffer::GetVolume(std::int32_t* volume) const {
    if (!volume) return DSERR_INVALIDPARAM;
    std::lock_guard lock(mutex_);
    *volume = volume_;
    return DS_OK;
}

HRESULT SoundBuffer::Lock(std::uint32_t offset, std::uint32_t bytes, void** audio1,
                          std::uint32_t* bytes1, void** audio2, std::uint32_t* bytes2,
                          std::uint32_t flags) {
    if (!audio1 || !bytes1) return DSERR_INVALIDPARAM;
    const std::uint32_t size = GetSize();
    if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
    if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;

    const std::uint32_t first = std::min(bytes, size - offset);
    *audio1 = data_.data() + offset;
    *bytes1 = first;
    const std::uint32_t second = bytes - first;
    if (second > 0 && (!audio2 || !bytes2)) return DSERR_INVALIDPARAM;
    if (audio2) *audio2 = second ? data_.data() : nullptr;
    if (bytes2) *bytes2 = second;
    return DS_OK;
}

HRESULT SoundBuffer::Unlock(void* audio1, std::uint32_t bytes1, void* audio2,
                            std::uint32_t bytes2) {
    auto inside = [this](void* p, std::uint32_t n) {
        if (!p) return n == 0;
        auto* b = static_cast<std::uint8_t*>(p);
        return b >= data_.data() && n <= GetSize() &&
               static_cast<std::size_t>(b - data_.data()) <= GetSize() - n;
    };
    if (!inside(audio1, bytes1) || !inside(audio2, bytes2)) return DSERR_INVALIDPARAM;
    return DS_OK;
}

HRESULT SoundBuffer::Play(std::uint32_t reserved, std::uint32_t, std::uint32_t flags) {
    if (reserved != 0) return DSERR_INVALIDPARAM;
    std::lock_guard lock(mutex_);
    playing_ = true;
    looping_ = (flags & DSBPLAY_LOOPING) != 0;
    return DS_OK;
}

HRESULT SoundBuffer::SetCurrentPosition(std::uint32_t offset) {
    if (offset >= GetSize()) return DSERR_INVALIDPARAM;
    std::lock_guard lock(mutex_);
    frame_ = offset / format_.nBlockAlign;
    phase_ = 0;
    return DS_OK;
}

HRESULT SoundBuffer::SetVolume(std::int32_t volume) {
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard lock(mutex_);
    volume_ = volume;
    gain_ = GainOf(volume);
    return DS_OK;
}

HRESULT SoundBuffer::Stop() {
    std::lock_guard lock(mutex_);
    playing_ = false;
    return DS_OK;
}

float SoundBuffer::SampleAt(std::uint32_t frame, int channel) const {
    const std::uint8_t* p = data_.data() + static_cast<std::size_t>(frame) * format_.nBlockAlign;
    if (format_.wBitsPerSample == 8) return (static_cast<int>(p[channel]) - 128) / 128.0f;
    std::int16_t s;
    std::memcpy(&s, p + 2 * channel, 2);
    return s / 32768.0f;
}

void SoundBuffer::MixInto(float* out, std::uint32_t frames, std::uint32_t outputRate) {
    std::lock_guard lock(mutex_);
    if (!playing_ || frames_ == 0 || outputRate == 0) return;
    const std::uint32_t rate = format_.nSamplesPerSec;
    const int right = format_.nChannels > 1 ? 1 : 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        float l = SampleAt(frame_, 0);
        float r = SampleAt(frame_, right);
        // Between two source frames, interpolate linearly; the next frame of a one-shot
        // buffer's last frame is silence. At equal rates the phase stays 0 and samples pass
        // through unchanged.
        if (phase_ != 0) {
            const std::uint32_t next = frame_ + 1;
            float nl = 0.0f, nr = 0.0f;
            if (next < frames_ || looping_) {
                const std::uint32_t n = next < frames_ ? next : 0;
                nl = SampleAt(n, 0);
                nr = SampleAt(n, right);
            }
            const float t = static_cast<float>(phase_) / static_cast<float>(outputRate);
            l += (nl - l) * t;
            r += (nr - r) * t;
        }
        out[2 * i] += l * gain_;
        out[2 * i + 1] += r * gain_;

        phase_ += rate;
        while (phase_ >= outputRate) {
            phase_ -= outputRate;
            if (++frame_ >= frames_) {
                frame_ = 0;
                if (!looping_) {
                    // A one-shot buffer stops at its end and is ready to play again from 0.
                    playing_ = false;
                    phase_ = 0;
                    return;
                }
            }
        }
    }
}

} // namespace port::sound
