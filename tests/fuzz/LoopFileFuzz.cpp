// Loop files (".sfl"): the first cue point and the labelled length of a music's loop region.

#include "tests/fuzz/FuzzHarness.h"

#include "platform/sound/LoopFile.h"
#include "tools/lib/sound/WaveWriter.h"

using namespace KstFuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t start = 0, length = 0;
    VL4::ReadLoopPoints(data, size, &start, &length);
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    return {
        {"loop-0-44100", kst::tools::WriteLoopFile(0, 44100)},
        {"loop-intro", kst::tools::WriteLoopFile(123456, 987654)},
        {"loop-empty", kst::tools::WriteLoopFile(7, 0)},
    };
}

} // namespace KstFuzz
