// The replay runner of one harness: feeds the harness its seed corpus, a fixed set of
// truncated and altered copies of each seed, and every file of the folders it is given (the
// harness's saved crashes) in the order of their names, so that the normal sanitizer build
// checks them on every test run. As libFuzzer does with the files it is given, the leak checker
// looks at the process after each saved input.
// With --write-seeds DIR it writes the seed corpus as files instead, for libFuzzer.

#include "tests/fuzz/FuzzHarness.h"

#include "port/os/LeakCheck.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using KstFuzz::Bytes;

namespace {

void Run(const Bytes& bytes) {
    // A copy of exactly the input's size, so reads past its end are caught as libFuzzer would.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
}

// Shorter copies and copies with one byte changed, the same on every run.
std::size_t RunVariants(const Bytes& seed) {
    std::size_t runs = 0;
    for (int cut = 1; cut < 8 && seed.size() >= 8; ++cut) {
        Run(Bytes(seed.begin(), seed.begin() + std::ptrdiff_t(seed.size() * cut / 8)));
        ++runs;
    }
    std::uint32_t state = 0x2545F491u ^ static_cast<std::uint32_t>(seed.size());
    for (int change = 0; change < 8 && !seed.empty(); ++change) {
        state = state * 1664525u + 1013904223u;
        Bytes altered = seed;
        altered[(state >> 8) % altered.size()] ^= static_cast<std::uint8_t>(1u << (state & 7));
        Run(altered);
        ++runs;
    }
    return runs;
}

} // namespace

int main(int argc, char** argv) {
    const char* envSource = std::getenv("KST_SOURCE_DIR");
    const std::string sourceDir = envSource ? envSource : KST_FUZZ_SOURCE_DIR;
    const std::vector<KstFuzz::Seed> seeds = KstFuzz::FuzzSeeds(sourceDir);

    if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) {
        fs::create_directories(argv[2]);
        for (const KstFuzz::Seed& seed : seeds) {
            if (!TestSupport::WriteBytes((fs::path(argv[2]) / seed.name).string(), seed.bytes)) {
                std::fprintf(stderr, "cannot write seed %s\n", seed.name.c_str());
                return 1;
            }
        }
        std::printf("%zu seeds written to %s\n", seeds.size(), argv[2]);
        return 0;
    }

    if (seeds.empty()) {
        std::fprintf(stderr, "the harness has no seeds\n");
        return 1;
    }
    // Variants of at most 16 seeds, spread over the corpus, keep the run short.
    const std::size_t stride = (seeds.size() + 15) / 16;
    std::size_t runs = 0;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        Run(seeds[i].bytes);
        runs += 1 + (i % stride == 0 ? RunVariants(seeds[i].bytes) : 0);
    }
    std::size_t saved = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> files;
        if (fs::is_directory(argv[i])) {
            for (const auto& entry : fs::directory_iterator(argv[i]))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else if (fs::is_regular_file(argv[i])) {
            files.push_back(argv[i]);
        }
        for (const fs::path& file : files) {
            Run(TestSupport::ReadBytes(file.string()));
            ++saved;
            if (port::os::LeakCheckFindsLeaks()) {
                std::fprintf(stderr, "memory lost by the saved input %s or before it\n",
                             file.c_str());
                return 1;
            }
        }
    }
    std::printf("%zu seeds, %zu runs from them, %zu saved inputs\n", seeds.size(), runs, saved);
    return 0;
}
