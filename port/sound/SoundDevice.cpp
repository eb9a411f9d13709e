#include "port/sound/SoundDevice.h"

#include <SDL.h>

#include <algorithm>
#include <new>

namespace port::sound {

namespace {

void AudioCallback(void* user, Uint8* stream, int len) {
    auto* device = static_cast<SoundDevice*>(user);
    device->Mix(reinterpret_cast<float*>(stream),
                static_cast<std::uint32_t>(len) / (2 * sizeof(float)));
    // SDL wants samples in -1..1; the mix may exceed that when buffers add up.
    auto* out = reinterpret_cast<float*>(stream);
    for (std::size_t i = 0, n = static_cast<std::size_t>(len) / sizeof(float); i < n; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

bool ValidFormat(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
           f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8) &&
           f.nSamplesPerSec >= DSBFREQUENCY_MIN && f.nSamplesPerSec <= DSBFREQUENCY_MAX;
}

} // namespace

SoundDevice::~SoundDevice() {
    if (sdlDevice_ != 0) {
        // Closing waits for a running callback, so nothing touches this object afterwards.
        SDL_CloseAudioDevice(sdlDevice_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

HRESULT SoundDevice::CreateSoundBuffer(const DSBUFFERDESC* desc,
                                       std::shared_ptr<SoundBuffer>* buffer) {
    if (!buffer) return DSERR_INVALIDPARAM;
    buffer->reset();
    if (!desc || !desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& f = *desc->lpwfxFormat;
    if (!ValidFormat(f)) return DSERR_BADFORMAT;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX)
        return DSERR_INVALIDPARAM;
    const std::uint32_t bytes = desc->dwBufferBytes / f.nBlockAlign * f.nBlockAlign;
    if (bytes == 0) return DSERR_INVALIDPARAM;

    std::shared_ptr<SoundBuffer> made;
    try {
        made = std::make_shared<SoundBuffer>(f, bytes);
    } catch (const std::bad_alloc&) {
        return DSERR_OUTOFMEMORY;
    }
    std::lock_guard lock(mutex_);
    std::erase_if(buffers_, [](const auto& w) { return w.expired(); });
    buffers_.push_back(made);
    *buffer = std::move(made);
    return DS_OK;
}

HRESULT SoundDevice::SetCooperativeLevel(void*, std::uint32_t level) {
    // Every level shares the one mixed output here.
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    return DS_OK;
}

void SoundDevice::Mix(float* out, std::uint32_t frames) {
    std::fill(out, out + 2 * static_cast<std::size_t>(frames), 0.0f);
    std::vector<std::shared_ptr<SoundBuffer>> playing;
    {
        std::lock_guard lock(mutex_);
        playing.reserve(buffers_.size());
        std::erase_if(buffers_, [&](const auto& w) {
            auto b = w.lock();
            if (!b) return true;
            playing.push_back(std::move(b));
            return false;
        });
    }
    for (auto& b : playing)
        b->MixInto(out, frames, outputRate_);
}

std::vector<float> SoundDevice::Render(std::uint32_t frames) {
    if (!null_) return {};
    std::vector<float> out(2 * static_cast<std::size_t>(frames));
    Mix(out.data(), frames);
    return out;
}

HRESULT DirectSoundCreate8(std::shared_ptr<SoundDevice>* device) {
    if (!device) return DSERR_INVALIDPARAM;
    device->reset();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return DSERR_NODRIVER;

    std::shared_ptr<SoundDevice> made(new SoundDevice(false, 44100));
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = AudioCallback;
    want.userdata = made.get();
    SDL_AudioSpec have{};
    // SDL converts channels and sample format for us; a different rate is mixed to directly.
    SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (id == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return DSERR_NODRIVER;
    }
    made->outputRate_ = static_cast<std::uint32_t>(have.freq);
    made->sdlDevice_ = id;
    SDL_PauseAudioDevice(id, 0);
    *device = std::move(made);
    return DS_OK;
}

std::shared_ptr<SoundDevice> CreateNullSoundDevice(std::uint32_t outputRate) {
    if (outputRate == 0) outputRate = 44100;
    return std::shared_ptr<SoundDevice>(new SoundDevice(true, outputRate));
}

} // namespace port::sound
