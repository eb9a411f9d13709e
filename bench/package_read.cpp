// Reading a 64 MiB packaged entry through PackageFileReader in 4 KiB and 1 MiB reads, beside
// the same bytes as a plain file through FileReader.

#include "platform/files/FileReader.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageSet.h"
#include "tools/lib/PackageKeyPair.h"
#include "tools/lib/PackageWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <unistd.h>

namespace {

constexpr std::uint32_t kEntrySize = 64u << 20;

// The archive and the plain file, made once in a temporary folder and removed at exit.
struct Fixture {
    std::string folder;
    std::string archive;
    std::string plain;
    VL4::PackageSet set;

    Fixture() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kst-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        archive = folder + "/bench.pak";
        plain = folder + "/plain.bin";
        std::vector<std::uint8_t> data(kEntrySize);
        std::mt19937 rng(1);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(rng());
        std::ofstream(plain, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        auto key = Tools::PackageKeyPair::Generate(512);
        Tools::PackageWriter writer;
        if (!key || !writer.AddFile("data/big.bin", std::move(data)) ||
            !writer.Write(archive, *key) || !set.Mount(archive, key->GetPublicKey()))
            std::abort();
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void ReadAll(benchmark::State& state, VL4::FileReader& reader, std::uint32_t chunk) {
    std::vector<char> buffer(chunk);
    for (std::uint32_t done = 0; done < kEntrySize; done += chunk)
        if (!reader.Read(buffer.data(), chunk)) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
}

void BM_PackagedEntry(benchmark::State& state) {
    Fixture& f = Shared();
    const auto chunk = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        VL4::PackageFileReader reader;
        if (!reader.OpenWithSet("data/big.bin", &f.set)) state.SkipWithError("open failed");
        ReadAll(state, reader, chunk);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kEntrySize);
}

void BM_PlainFile(benchmark::State& state) {
    Fixture& f = Shared();
    const auto chunk = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        VL4::FileReader reader;
        if (!reader.Open(f.plain)) state.SkipWithError("open failed");
        ReadAll(state, reader, chunk);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kEntrySize);
}

} // namespace

BENCHMARK(BM_PackagedEntry)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFile)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
