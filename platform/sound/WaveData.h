#pragma once

// PCM read from a packed wave ("VLWA") or a RIFF WAVE file.

#include "platform/sound/SoundStream.h"
#include "port/sound/DSoundTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VL4 {

class WaveData {
public:
    port::sound::WAVEFORMATEX format;
    std::vector<std::uint8_t> data;

    // After a Load that failed: what in the file keeps it from being read as a wave, as a
    // failure line says it ("has a \"LIST\" chunk between ..."); empty where the file is no
    // wave at all (neither magic).
    std::string refusal;

    // Tries the packed form, then RIFF WAVE; false when neither reads.
    bool Load(const std::string& name, const PackageSet* packages);
    bool Load(SoundStream& stream);

private:
    bool LoadPacked(SoundStream& stream);
    bool LoadRiff(SoundStream& stream);
    // Reads `size` bytes of samples, never more than the stream still holds, and only when they
    // all come takes them with the format.
    bool TakeSamples(SoundStream& stream, const std::uint8_t* storedFormat, std::uint32_t size);
};

} // namespace VL4
