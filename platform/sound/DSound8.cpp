#include "platform/sound/DSound8.h"

#include "platform/sound/Ogg.h"
#include "platform/sound/WaveData.h"

#include <cmath>
#include <cstring>

namespace VL4 {

using namespace port::sound;

namespace {

// Writes `bytes` into the whole buffer and silences what is left over.
void Fill(SoundBuffer& buffer, const std::uint8_t* bytes, std::uint32_t size, std::uint8_t zero) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    std::uint32_t n1 = 0, n2 = 0;
    if (FAILED(buffer.Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER))) return;
    const std::uint32_t copied = std::min(size, n1);
    if (copied) std::memcpy(p1, bytes, copied);
    std::memset(static_cast<std::uint8_t*>(p1) + copied, zero, n1 - copied);
    buffer.Unlock(p1, n1, p2, n2);
}

} // namespace

DSound8::DSound8(DeviceFactory factory) : factory_(std::move(factory)) {}

DSound8::~DSound8() {
    Release();
}

bool DSound8::Create(void* window, std::uint32_t) {
    std::shared_ptr<SoundDevice> device;
    if (!factory_ || FAILED(factory_(&device)) || !device) return false;
    if (FAILED(device->SetCooperativeLevel(window, DSSCL_PRIORITY)) &&
        FAILED(device->SetCooperativeLevel(window, DSSCL_NORMAL)))
        return false;
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
    return true;
}

void DSound8::Release() {
    std::lock_guard lock(mutex_);
    device_.reset();
}

std::shared_ptr<SoundDevice> DSound8::Device() {
    std::lock_guard lock(mutex_);
    return device_;
}

BufferHolder DSound8::MakeBuffer(const WAVEFORMATEX& format, std::uint32_t bytes) {
    auto device = Device();
    if (!device) return EmptyBufferHolder();
    DSBUFFERDESC desc;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME |
                   DSBCAPS_LOCSOFTWARE;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &format;
    std::shared_ptr<SoundBuffer> buffer;
    if (FAILED(device->CreateSoundBuffer(&desc, &buffer)) || !buffer) return EmptyBufferHolder();
    return std::make_shared<ComResourceRefDevice>(std::move(buffer), std::move(device));
}

BufferHolder DSound8::CreateBuffer(std::uint32_t size, std::uint32_t rate, std::uint32_t channels) {
    if (channels < 1 || channels > 2) return EmptyBufferHolder();
    return MakeBuffer(MakePcmFormat(rate, static_cast<std::uint16_t>(channels)), size);
}

BufferHolder DSound8::LoadBuffer(const std::string& name, const PackageSet* packages) {
    return LoadBuffer(OpenSoundStream(name, packages));
}

BufferHolder DSound8::LoadBuffer(std::unique_ptr<SoundStream> stream) {
    if (!stream) return EmptyBufferHolder();

    WaveData wave;
    if (wave.Load(*stream)) {
        BufferHolder holder = MakeBuffer(wave.format, static_cast<std::uint32_t>(wave.data.size()));
        if (holder->Get())
            Fill(*holder->Get(), wave.data.data(), static_cast<std::uint32_t>(wave.data.size()),
                 wave.format.wBitsPerSample == 8 ? 0x80 : 0);
        return holder;
    }

    if (stream->Seek(0, 0) != 0) return EmptyBufferHolder();
    Ogg ogg;
    if (!ogg.Open(std::move(stream))) return EmptyBufferHolder();
    const int channels = ogg.GetChannels();
    double samples = std::ceil(ogg.TimeTotal() * ogg.GetRate() * channels);
    // Whole frames only, so the last frame of a stereo sound is not cut in half.
    samples = std::ceil(samples / channels) * channels;
    if (!(samples > 0.0) || samples * 2.0 > DSBSIZE_MAX) return EmptyBufferHolder();
    const auto bytes = static_cast<std::uint32_t>(samples * 2.0);

    BufferHolder holder =
        MakeBuffer(MakePcmFormat(ogg.GetRate(), static_cast<std::uint16_t>(channels)), bytes);
    SoundBuffer* buffer = holder->Get();
    if (!buffer) return holder;
    void* p1 = nullptr;
    void* p2 = nullptr;
    std::uint32_t n1 = 0, n2 = 0;
    if (SUCCEEDED(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER))) {
        ogg.TimeSeek(0.0);
        ogg.Read(p1, n1);
        buffer->Unlock(p1, n1, p2, n2);
    }
    return holder;
}

} // namespace VL4
