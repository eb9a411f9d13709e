#include "platform/sound/DSound8.h"

#include "platform/files/FailureReport.h"
#include "platform/files/SeekOrigin.h"
#include "platform/sound/Ogg.h"
#include "platform/sound/WaveData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace VL4 {

using namespace port::sound;

namespace {

using Pieces = std::vector<std::vector<std::uint8_t>>;

// Writes the pieces, one after the other, into the whole buffer and silences what is left over.
void Fill(SoundBuffer& buffer, const Pieces& pieces, std::uint8_t zero) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    std::uint32_t n1 = 0, n2 = 0;
    if (FAILED(buffer.Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER))) return;
    auto* out = static_cast<std::uint8_t*>(p1);
    std::uint32_t at = 0;
    for (const auto& piece : pieces) {
        const std::uint32_t n = std::min(static_cast<std::uint32_t>(piece.size()), n1 - at);
        if (n) std::memcpy(out + at, piece.data(), n);
        at += n;
    }
    std::memset(out + at, zero, n1 - at);
    buffer.Unlock(p1, n1, p2, n2);
}

// Sound effects are decoded whole into a static buffer, sized by the samples that actually
// decode: the length a stream claims (the granule position of its last page) is one number on
// one page, and a damaged page may claim hours. Past this much PCM, about three minutes of
// 44.1 kHz stereo, the sound is refused; longer sound is music, which streams.
constexpr std::uint32_t kStaticOggMaxBytes = 32u << 20;
constexpr std::uint32_t kPieceBytes = 256u << 10;

// Decodes from the start until the data ends or breaks, in pieces allocated as samples arrive.
// False when the PCM would pass the cap.
bool DecodeWhole(Ogg& ogg, Pieces& pieces, std::uint32_t& total) {
    total = 0;
    if (!ogg.TimeSeek(0.0)) return true;
    for (;;) {
        if (pieces.empty() || pieces.back().size() == kPieceBytes) {
            if (total >= kStaticOggMaxBytes) {
                // Full to the cap: only the end of the data may follow.
                std::uint8_t probe[4096];
                return ogg.ReadChunk(probe, sizeof probe) <= 0;
            }
            pieces.emplace_back();
            pieces.back().reserve(kPieceBytes);
        }
        std::vector<std::uint8_t>& piece = pieces.back();
        const std::size_t at = piece.size();
        piece.resize(kPieceBytes);
        const std::int32_t got = ogg.ReadChunk(piece.data() + at, std::uint32_t(kPieceBytes - at));
        piece.resize(at + static_cast<std::size_t>(std::max(got, 0)));
        if (got <= 0) return true;
        total += static_cast<std::uint32_t>(got);
    }
}

} // namespace

std::string DSound8::OggSoundRefusal(Ogg& ogg) {
    Pieces pieces;
    std::uint32_t total = 0;
    if (!DecodeWhole(ogg, pieces, total))
        return "is longer than a sound may be (" + std::to_string(kStaticOggMaxBytes >> 20) +
               " MiB of samples, some three minutes of 44.1 kHz stereo): play it as music";
    if (total == 0) return "holds no sound that decodes";
    return {};
}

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
    std::string shortfall;
    BufferHolder holder = LoadBuffer(OpenSoundStream(name, packages), &shortfall);
    if (holder->Get() && !shortfall.empty()) ReportFailure(name, shortfall);
    return holder;
}

BufferHolder DSound8::LoadBuffer(std::unique_ptr<SoundStream> stream, std::string* shortfall) {
    if (!stream) return EmptyBufferHolder();

    WaveData wave;
    if (wave.Load(*stream)) {
        BufferHolder holder = MakeBuffer(wave.format, static_cast<std::uint32_t>(wave.data.size()));
        if (holder->Get()) {
            const Pieces whole{std::move(wave.data)};
            Fill(*holder->Get(), whole, wave.format.wBitsPerSample == 8 ? 0x80 : 0);
        }
        return holder;
    }

    if (stream->Seek(0, kSeekBegin) != 0) return EmptyBufferHolder();
    Ogg ogg;
    if (!ogg.Open(std::move(stream))) return EmptyBufferHolder();
    if (shortfall) *shortfall = ogg.Shortfall();
    const int channels = ogg.GetChannels();
    Pieces pieces;
    std::uint32_t total = 0;
    if (!DecodeWhole(ogg, pieces, total) || total == 0) return EmptyBufferHolder();

    BufferHolder holder =
        MakeBuffer(MakePcmFormat(ogg.GetRate(), static_cast<std::uint16_t>(channels)), total);
    if (holder->Get()) Fill(*holder->Get(), pieces, 0);
    return holder;
}

} // namespace VL4
