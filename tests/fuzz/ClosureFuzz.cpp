// Compiled closures: the closure stream loader. A closure it takes must be written again and
// that stream must load too.

#include "tests/fuzz/FuzzHarness.h"
#include "tests/fuzz/FuzzVm.h"
#include "tests/fuzz/SquirrelStreams.h"

using namespace KstFuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VmTurn vm;
    if (!ReadClosure(vm.v, data, size)) return 0;
    CheckClosureRoundTrip(vm.v, "a loaded closure");
    return 0;
}

namespace KstFuzz {

// The compiler's output for every script seed, half of them with debug information.
std::vector<Seed> FuzzSeeds(const std::string& sourceDir) {
    std::vector<Seed> seeds;
    int n = 0;
    for (const Seed& script : ScriptSeeds(sourceDir)) {
        FuzzVm vm;
        sq_enabledebuginfo(vm.v, n++ & 1);
        const char* text = reinterpret_cast<const char*>(script.bytes.data());
        if (SQ_FAILED(sq_compilebuffer(vm.v, text, SQInteger(script.bytes.size()),
                                       script.name.c_str(), SQFalse)))
            continue; // the scripts of compile-error tests
        seeds.push_back({script.name + ".cnut", WriteClosure(vm.v)});
    }
    return seeds;
}

} // namespace KstFuzz
