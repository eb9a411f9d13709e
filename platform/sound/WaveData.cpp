/*
 * Loads a wave into a format and a block of samples, from either a packed form with its own tag or
 * a RIFF file. Load tries the packed form first, then rewinds and tries RIFF; both end in
 * TakeSamples, which reads the samples and stores the result. The refusal text links the steps:
 * empty after a failure means that the tag did not match or no reason was recorded, and text means
 * that the form was recognised but its content was refused.
 */
#include "platform/sound/WaveData.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/SeekOrigin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace VL4 {

namespace {

// The first letter lands in the lowest byte, as in a little-endian word: "RIFF" gives 0x46464952.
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

// A chunk's tag as the line names it: its four letters in quotes, or its value where they are not
// letters.
std::string TagName(std::uint32_t tag) {
    std::string text = "\"";
    for (int i = 0; i < 4; ++i) {
        // Takes the lowest byte first, undoing the order of Tag.
        const char c = static_cast<char>(tag >> (8 * i));
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", tag);
            return hex;
        }
        text += c;
    }
    return text + "\"";
}

constexpr char kCutShort[] = "is cut short in its header";

} // namespace

bool WaveData::TakeSamples(SoundStream& s, const std::uint8_t* storedFormat, std::uint32_t size) {
    // Tested before the vector is allocated, so a false size cannot ask for up to 4 GB.
    if (size > s.Remaining()) {
        refusal = "is cut short: its samples are said to take " + std::to_string(size) +
                  " bytes, and " + std::to_string(s.Remaining()) + " are there";
        return false;
    }
    std::vector<std::uint8_t> samples(size);
    if (size && !s.Read(samples.data(), size)) {
        refusal = "its samples cannot be read";
        return false;
    }
    // Format and samples are replaced together and only after the read has succeeded; a failed
    // load leaves the earlier ones in place.
    format = DecodeFormat(storedFormat);
    data = std::move(samples);
    return true;
}

bool WaveData::Load(const std::string& name, const PackageSet* packages) {
    auto stream = OpenSoundStream(name, packages);
    return stream && Load(*stream);
}

bool WaveData::Load(SoundStream& stream) {
    refusal.clear();
    if (LoadPacked(stream)) return true;
    // A reason means the packed tag did match, so trying the data as RIFF would be pointless.
    if (!refusal.empty()) return false;
    // The packed attempt has already consumed the tag.
    if (stream.Seek(0, kSeekBegin) != 0) return false;
    return LoadRiff(stream);
}

bool WaveData::LoadPacked(SoundStream& s) {
    std::uint32_t magic = 0;
    if (!s.ReadUInt32(&magic) || magic != Tag('V', 'L', 'W', 'A')) return false;
    std::uint8_t skipped;
    std::uint8_t fmt[kFormatBytes];
    std::uint32_t size = 0;
    if (!s.Read(&skipped, 1) || !s.Read(fmt, kFormatBytes) || !s.ReadUInt32(&size)) {
        refusal = kCutShort;
        return false;
    }
    return TakeSamples(s, fmt, size);
}

bool WaveData::LoadRiff(SoundStream& s) {
    std::uint32_t word = 0, riffSize = 0, fmtSize = 0;
    if (!s.ReadUInt32(&word) || word != Tag('R', 'I', 'F', 'F')) return false;
    auto refuse = [this](std::string why) {
        refusal = std::move(why);
        return false;
    };
    // The RIFF size is read only to get past it; the later tests go by what the stream still
    // holds.
    if (!s.ReadUInt32(&riffSize) || !s.ReadUInt32(&word)) return refuse(kCutShort);
    if (word != Tag('W', 'A', 'V', 'E'))
        return refuse("is a RIFF file of the form " + TagName(word) + ", not a wave");
    // Read strictly in order, as the engine always has: nothing may stand between the parts.
    if (!s.ReadUInt32(&word)) return refuse(kCutShort);
    if (word != Tag('f', 'm', 't', ' '))
        return refuse("has a " + TagName(word) +
                      " chunk between \"WAVE\" and \"fmt \": a wave is played only with its "
                      "format first and its samples right after it");
    if (!s.ReadUInt32(&fmtSize) || fmtSize > s.Remaining()) return refuse(kCutShort);

    // Zeroed because a format chunk of 16 bytes lacks the last field, cbSize, which then reads as
    // 0.
    std::uint8_t fmt[kFormatBytes] = {};
    const std::uint32_t taken = std::min(fmtSize, kFormatBytes);
    if (!s.Read(fmt, taken)) return refuse(kCutShort);
    // A chunk of 40 bytes gives 18 to the format and has the other 22 skipped, so that the next
    // word read is the following tag.
    if (fmtSize > taken && s.Seek(static_cast<std::int32_t>(fmtSize - taken), kSeekCurrent) < 0)
        return refuse(kCutShort);

    std::uint32_t size = 0;
    if (!s.ReadUInt32(&word)) return refuse(kCutShort);
    if (word != Tag('d', 'a', 't', 'a'))
        return refuse("has a " + TagName(word) +
                      " chunk between \"fmt \" and \"data\": a wave is played only with its "
                      "samples right after its format");
    if (!s.ReadUInt32(&size)) return refuse(kCutShort);
    if (size == 0) return refuse("holds no samples (its \"data\" chunk is empty)");
    return TakeSamples(s, fmt, size);
}

} // namespace VL4
