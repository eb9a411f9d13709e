#include "platform/sound/WaveData.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/SeekOrigin.h"

#include <algorithm>
#include <cstring>

namespace VL4 {

namespace {

constexpr std::uint32_t Tag(char a, char b, char c, char d) {
    return static_cast<std::uint8_t>(a) | (static_cast<std::uint8_t>(b) << 8) |
           (static_cast<std::uint8_t>(c) << 16) | (static_cast<std::uint32_t>(d) << 24);
}

constexpr std::uint32_t kFormatBytes = 18;

// The 18 stored bytes of a WAVEFORMATEX, little-endian, field by field.
port::sound::WAVEFORMATEX DecodeFormat(const std::uint8_t* b) {
    port::sound::WAVEFORMATEX f;
    f.wFormatTag = LoadU16LE(b);
    f.nChannels = LoadU16LE(b + 2);
    f.nSamplesPerSec = LoadU32LE(b + 4);
    f.nAvgBytesPerSec = LoadU32LE(b + 8);
    f.nBlockAlign = LoadU16LE(b + 12);
    f.wBitsPerSample = LoadU16LE(b + 14);
    f.cbSize = LoadU16LE(b + 16);
    return f;
}

} // namespace

bool WaveData::TakeSamples(SoundStream& s, const std::uint8_t* storedFormat, std::uint32_t size) {
    if (size > s.Remaining()) return false;
    std::vector<std::uint8_t> samples(size);
    if (size && !s.Read(samples.data(), size)) return false;
    format = DecodeFormat(storedFormat);
    data = std::move(samples);
    return true;
}

bool WaveData::Load(const std::string& name, const PackageSet* packages) {
    auto stream = OpenSoundStream(name, packages);
    return stream && Load(*stream);
}

bool WaveData::Load(SoundStream& stream) {
    if (LoadPacked(stream)) return true;
    if (stream.Seek(0, kSeekBegin) != 0) return false;
    return LoadRiff(stream);
}

bool WaveData::LoadPacked(SoundStream& s) {
    std::uint32_t magic = 0;
    if (!s.ReadUInt32(&magic) || magic != Tag('V', 'L', 'W', 'A')) return false;
    std::uint8_t skipped;
    std::uint8_t fmt[kFormatBytes];
    std::uint32_t size = 0;
    return s.Read(&skipped, 1) && s.Read(fmt, kFormatBytes) && s.ReadUInt32(&size) &&
           TakeSamples(s, fmt, size);
}

bool WaveData::LoadRiff(SoundStream& s) {
    std::uint32_t word = 0, riffSize = 0, fmtSize = 0;
    if (!s.ReadUInt32(&word) || word != Tag('R', 'I', 'F', 'F')) return false;
    if (!s.ReadUInt32(&riffSize)) return false;
    if (!s.ReadUInt32(&word) || word != Tag('W', 'A', 'V', 'E')) return false;
    if (!s.ReadUInt32(&word) || word != Tag('f', 'm', 't', ' ')) return false;
    if (!s.ReadUInt32(&fmtSize) || fmtSize > s.Remaining()) return false;

    std::uint8_t fmt[kFormatBytes] = {};
    const std::uint32_t taken = std::min(fmtSize, kFormatBytes);
    if (!s.Read(fmt, taken)) return false;
    if (fmtSize > taken && s.Seek(static_cast<std::int32_t>(fmtSize - taken), kSeekCurrent) < 0)
        return false;

    std::uint32_t size = 0;
    if (!s.ReadUInt32(&word) || word != Tag('d', 'a', 't', 'a')) return false;
    return s.ReadUInt32(&size) && size != 0 && TakeSamples(s, fmt, size);
}

} // namespace VL4
