#include "port/sound/SoundBuffer.h"

#include <algorithm>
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

namespace {

// One sample as a float in -1..1. Dividing by a power of two is exact, so the reciprocal gives
// the same value as the division.
template <int Bits> inline float Sample(const std::uint8_t* p, int channel) {
    if constexpr (Bits == 8) {
        return static_cast<float>(static_cast<int>(p[channel]) - 128) * (1.0f / 128.0f);
    } else {
        std::int16_t s;
        std::memcpy(&s, p + 2 * channel, 2);
        return static_cast<float>(s) * (1.0f / 32768.0f);
    }
}

// What a mixing pass reads and moves, held in locals so stores to the output (floats, which
// may alias the buffer's own fields as far as the compiler knows) never force a reload.
struct Voice {
    const std::uint8_t* data;
    std::uint32_t frames;
    std::uint32_t frame;
    std::uint32_t phase;
    std::uint32_t rate;
    std::uint32_t outputRate;
    float gain;
    bool looping;
    bool playing;
};

// Equal rates: source frames map one to one onto output frames, run by run up to the wrap.
template <int Bits, int Channels> void MixPassThrough(Voice& v, float* out, std::uint32_t count) {
    constexpr std::uint32_t block = Channels * Bits / 8;
    constexpr int right = Channels > 1 ? 1 : 0;
    const float gain = v.gain;
    const std::uint32_t frames = v.frames;
    std::uint32_t frame = v.frame;
    for (std::uint32_t i = 0; i < count;) {
        const std::uint32_t n = std::min(count - i, frames - frame);
        const std::uint8_t* p = v.data + static_cast<std::size_t>(frame) * block;
        float* o = out + 2 * static_cast<std::size_t>(i);
        for (std::uint32_t k = 0; k < n; ++k, p += block, o += 2) {
            o[0] += Sample<Bits>(p, 0) * gain;
            o[1] += Sample<Bits>(p, right) * gain;
        }
        i += n;
        frame += n;
        if (frame >= frames) {
            frame = 0;
            if (!v.looping) {
                // A one-shot buffer stops at its end and is ready to play again from 0.
                v.playing = false;
                v.phase = 0;
                break;
            }
        }
    }
    v.frame = frame;
}

// Other rates: each output frame interpolates linearly between a source frame and the next,
// at the phase (the fraction of a frame, in units of 1/outputRate). Up is rate < outputRate,
// where the phase passes outputRate at most once a frame.
template <int Bits, int Channels, bool Up>
void MixResampled(Voice& v, float* out, std::uint32_t count) {
    constexpr std::uint32_t block = Channels * Bits / 8;
    constexpr int right = Channels > 1 ? 1 : 0;
    const float gain = v.gain;
    const std::uint32_t frames = v.frames;
    const std::uint32_t rate = v.rate;
    const std::uint32_t outputRate = v.outputRate;
    const float outputRateF = static_cast<float>(outputRate);
    const std::uint8_t* data = v.data;
    std::uint32_t frame = v.frame;
    std::uint32_t phase = v.phase;
    std::uint32_t i = 0;
    while (i < count) {
        // While the next frame lies inside the buffer: no wrap, no silence, no branch. At
        // phase 0 the interpolation adds (next - this) * 0, which leaves the sample exact.
        for (; i < count && frame + 1 < frames; ++i) {
            const std::uint8_t* p = data + static_cast<std::size_t>(frame) * block;
            float l = Sample<Bits>(p, 0);
            float r = Sample<Bits>(p, right);
            const float nl = Sample<Bits>(p + block, 0);
            const float nr = Sample<Bits>(p + block, right);
            const float t = static_cast<float>(phase) / outputRateF;
            l += (nl - l) * t;
            r += (nr - r) * t;
            out[2 * i] += l * gain;
            out[2 * i + 1] += r * gain;
            phase += rate;
            if constexpr (Up) {
                const bool carry = phase >= outputRate;
                phase -= carry ? outputRate : 0;
                frame += carry;
            } else {
                const std::uint32_t k = phase / outputRate;
                phase -= k * outputRate;
                frame += k;
            }
        }
        if (frame >= frames) {
            // The last step went past the end.
            if (!v.looping) {
                v.playing = false;
                v.phase = 0;
                v.frame = 0;
                return;
            }
            frame %= frames;
            continue;
        }
        if (i == count) break;
        // The last frame: its next is the first when looping, silence otherwise.
        const std::uint8_t* p = data + static_cast<std::size_t>(frame) * block;
        float l = Sample<Bits>(p, 0);
        float r = Sample<Bits>(p, right);
        if (phase != 0) {
            float nl = 0.0f, nr = 0.0f;
            if (v.looping) {
                nl = Sample<Bits>(data, 0);
                nr = Sample<Bits>(data, right);
            }
            const float t = static_cast<float>(phase) / outputRateF;
            l += (nl - l) * t;
            r += (nr - r) * t;
        }
        out[2 * i] += l * gain;
        out[2 * i + 1] += r * gain;
        ++i;
        phase += rate;
        while (phase >= outputRate) {
            phase -= outputRate;
            if (++frame >= frames) {
                frame = 0;
                if (!v.looping) {
                    v.playing = false;
                    v.phase = 0;
                    v.frame = 0;
                    return;
                }
            }
        }
    }
    v.frame = frame;
    v.phase = phase;
}

template <int Bits, int Channels> void MixFormat(Voice& v, float* out, std::uint32_t count) {
    // At equal rates the phase stays 0 from the start of playback on.
    if (v.rate == v.outputRate && v.phase == 0)
        MixPassThrough<Bits, Channels>(v, out, count);
    else if (v.rate < v.outputRate)
        MixResampled<Bits, Channels, true>(v, out, count);
    else
        MixResampled<Bits, Channels, false>(v, out, count);
}

} // namespace

void SoundBuffer::MixInto(float* out, std::uint32_t frames, std::uint32_t outputRate) {
    std::lock_guard lock(mutex_);
    if (!playing_ || frames_ == 0 || outputRate == 0) return;
    Voice v{data_.data(), frames_, frame_,   phase_,  format_.nSamplesPerSec,
            outputRate,   gain_,   looping_, playing_};
    const bool stereo = format_.nChannels > 1;
    if (format_.wBitsPerSample == 8)
        stereo ? MixFormat<8, 2>(v, out, frames) : MixFormat<8, 1>(v, out, frames);
    else
        stereo ? MixFormat<16, 2>(v, out, frames) : MixFormat<16, 1>(v, out, frames);
    frame_ = v.frame;
    phase_ = v.phase;
    playing_ = v.playing;
}

} // namespace port::sound
