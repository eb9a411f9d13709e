/*
 * Creates sound buffers and sums the live ones into one stereo block. Callers own the buffers; the
 * device holds weak references, guarded by mutex_, and drops the expired ones on the next creation
 * or mix. Mix is the common path, reached from the output or, on a null device, from Render.
 */
#include "port/sound/SoundDevice.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace port::sound {

// The first check that fails supplies the text, and an empty string means accepted.
std::string BufferFormatRefusal(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "0x%04X", unsigned(f.wFormatTag));
        return std::string("its format tag is ") + tag +
               (f.wFormatTag == 0xFFFE ? " (the extensible format)" : "");
    }
    if (f.nChannels != 1 && f.nChannels != 2)
        return "it has " + std::to_string(f.nChannels) + " channels";
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16)
        return "it has " + std::to_string(f.wBitsPerSample) + " bits a sample";
    if (f.nSamplesPerSec < DSBFREQUENCY_MIN || f.nSamplesPerSec > DSBFREQUENCY_MAX)
        return "its rate is " + std::to_string(f.nSamplesPerSec) + " Hz";
    // Channels and bits are already checked, so the block is 1, 2 or 4: 16-bit stereo gives 2 × 2
    // = 4. Requiring equality also rules out a zero alignment, by which CreateSoundBuffer divides.
    const unsigned block = f.nChannels * (f.wBitsPerSample / 8u);
    if (f.nBlockAlign != block)
        return "its block alignment is " + std::to_string(f.nBlockAlign) + ", not " +
               std::to_string(block) + " (channels × bytes a sample)";
    return {};
}

// Members are destroyed in reverse order of declaration, so without the explicit reset output_
// would outlive the mutex and list that Mix uses.
SoundDevice::~SoundDevice() {
    // Before the buffers go: once the output has let go, nothing mixes them any more.
    output_.reset();
}

HRESULT SoundDevice::CreateSoundBuffer(const DSBUFFERDESC* desc,
                                       std::shared_ptr<SoundBuffer>* buffer) {
    if (!buffer) return DSERR_INVALIDPARAM;
    // Cleared first, so that every later failure leaves the caller with a null pointer.
    buffer->reset();
    if (!desc || !desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& f = *desc->lpwfxFormat;
    if (!BufferFormatRefusal(f).empty()) return DSERR_BADFORMAT;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX)
        return DSERR_INVALIDPARAM;
    // With 4-byte frames, 10 bytes become 10 / 4 * 4 = 8.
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
    // Strong references to all live buffers, stopped ones included, since MixInto skips those
    // itself. They keep a buffer alive through the mix if its owner lets go meanwhile, and let the
    // mixing run without holding mutex_.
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
    // The rate is provisional: the output sets the real one when it opens a device.
    std::shared_ptr<SoundDevice> made(new SoundDevice(false, 44100));
    made->output_ = SoundOutput::Open(*made);
    if (!made->output_) return DSERR_NODRIVER;
    *device = std::move(made);
    return DS_OK;
}

std::shared_ptr<SoundDevice> CreateNullSoundDevice(std::uint32_t outputRate) {
    // MixInto adds nothing at rate 0, so a default takes its place.
    if (outputRate == 0) outputRate = 44100;
    return std::shared_ptr<SoundDevice>(new SoundDevice(true, outputRate));
}

} // namespace port::sound
