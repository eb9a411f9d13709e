// The script compiler: any text. What compiles must be written as a closure stream that the
// loader takes back.

#include "tests/fuzz/FuzzHarness.h"
#include "tests/fuzz/FuzzVm.h"
#include "tests/fuzz/SquirrelStreams.h"

using namespace KstFuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte turns debug information on, as scripts compiled for the debugger have it.
    if (size == 0) return 0;
    VmTurn vm;
    sq_enabledebuginfo(vm.v, data[0] & 1);
    const char* text = reinterpret_cast<const char*>(data + 1);
    if (SQ_FAILED(sq_compilebuffer(vm.v, text, SQInteger(size - 1), "fuzz", SQFalse))) return 0;
    CheckClosureRoundTrip(vm.v, "a compiled script");
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string& sourceDir) {
    std::vector<Seed> seeds = ScriptSeeds(sourceDir);
    for (std::size_t i = 0; i < seeds.size(); ++i)
        seeds[i].bytes.insert(seeds[i].bytes.begin(), std::uint8_t(i & 1));
    return seeds;
}

} // namespace KstFuzz
