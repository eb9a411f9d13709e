// Ogg Vorbis data: decoded whole through the music decoder with seeks in between, and loaded as
// a static sound buffer. Page checksums are repaired first.

#include "tests/fuzz/FuzzHarness.h"
#include "tests/fuzz/SoundFuzz.h"

#include "platform/sound/Ogg.h"
#include "tools/lib/sound/WaveWriter.h"

#include <cmath>

using namespace KstFuzz;

namespace {

void Decode(const Bytes& bytes) {
    VL4::Ogg ogg;
    if (!ogg.Open(std::make_unique<VL4::MemorySoundStream>(bytes))) return;
    std::uint8_t chunk[4096];
    std::size_t decoded = 0;
    // Enough for the seeds many times over; a stream that claims more is not decoded to its end.
    while (decoded < (4u << 20)) {
        const std::int32_t n = ogg.ReadChunk(chunk, sizeof chunk);
        if (n <= 0) break;
        decoded += std::size_t(n);
    }
    const std::int64_t total = ogg.PcmTotal();
    ogg.PcmSeek(total > 0 ? total / 2 : 0);
    ogg.Read(chunk, sizeof chunk);
    const double seconds = ogg.TimeTotal();
    ogg.TimeSeek(std::isfinite(seconds) && seconds > 0 ? seconds / 3 : 0.0);
    ogg.PcmTell();
    ogg.TimeTell();
    ogg.Read(chunk, sizeof chunk);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes(data, data + size);
    FixOggCrcs(bytes);
    Decode(bytes);
    LoadStaticBuffer(bytes);
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    std::vector<std::int16_t> mono, stereo;
    for (int i = 0; i < 4000; ++i) {
        const auto s = static_cast<std::int16_t>(std::lrint(8000.0 * std::sin(i * 0.05)));
        mono.push_back(s);
        stereo.push_back(s);
        stereo.push_back(static_cast<std::int16_t>(-s / 2));
    }
    return {
        {"mono-22050", kst::tools::WriteOggVorbis(mono, 1, 22050)},
        {"stereo-44100", kst::tools::WriteOggVorbis(stereo, 2, 44100, 0.1f)},
        {"short", kst::tools::WriteOggVorbis(std::vector<std::int16_t>(50, 0), 1, 8000, -0.1f)},
    };
}

} // namespace KstFuzz
