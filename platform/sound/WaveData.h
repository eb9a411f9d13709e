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

    // Tries the packed form, then RIFF WAVE; false when neither reads.
    bool Load(const std::string& name, const PackageSet* packages);
    bool Load(SoundStream& stream);

private:
    bool LoadPacked(SoundStream& stream);
    bool LoadRiff(SoundStream& stream);
};

} // namespace VL4
