// Reading a 64 MiB packaged entry through PackageFileReader in 4 KiB, 64 KiB and 1 MiB reads
// (deciphered and checked against its content hash), beside the same bytes as a plain file
// through FileReader and through plain read() (the anchor), and the entry cipher and the
// content hash alone on data in cache. Mounting an archive of 3,000 entries under a 2048-bit
// key, beside the library's public-key operation over the same number of blocks on one thread
// (the anchor).

#include "bench/BenchFolder.h"
#include "platform/files/ContentHash.h"
#include "platform/files/EntryCipher.h"
#include "platform/files/FileReader.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageKey.h"
#include "platform/files/PackageSet.h"
#include "tools/lib/PackageKeyPair.h"
#include "tools/lib/PackageWriter.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <unistd.h>

namespace {

constexpr std::uint32_t kEntrySize = 64u << 20;

// The archive and the plain file, made once.
struct Fixture : BenchFolder {
    std::string archive;
    std::string plain;
    VL4::PackageSet set;

    Fixture() {
        if (folder.empty()) std::abort();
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

// The anchor: the operating system's read() of the same cached bytes into one buffer.
void BM_PosixRead(benchmark::State& state) {
    Fixture& f = Shared();
    const auto chunk = static_cast<std::size_t>(state.range(0));
    std::vector<char> buffer(chunk);
    for (auto _ : state) {
        int fd = ::open(f.plain.c_str(), O_RDONLY);
        if (fd < 0) state.SkipWithError("open failed");
        for (std::size_t done = 0; done < kEntrySize; done += chunk)
            if (::read(fd, buffer.data(), chunk) != static_cast<ssize_t>(chunk))
                state.SkipWithError("short read");
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kEntrySize);
}

// Deciphering 64 KiB in place, data in cache, with each kernel the processor has
// (0 byte-at-a-time, 1 128-bit, 2 256-bit, 3 512-bit vectors, 4 512-bit with byte shuffles).
void BM_Decipher(benchmark::State& state) {
    const auto kernel = static_cast<VL4::EntryCipher::Kernel>(state.range(0));
    const auto keep = VL4::EntryCipher::GetKernel();
    if (!VL4::EntryCipher::SetKernel(kernel)) {
        state.SkipWithError("kernel not available");
        return;
    }
    const std::uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    std::vector<std::uint8_t> data(64 << 10);
    std::mt19937 rng(2);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(rng());
    VL4::EntryCipher cipher(key);
    for (auto _ : state) {
        cipher.Decipher(data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
    }
    VL4::EntryCipher::SetKernel(keep);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}

// The content hash a packaged entry's reader takes of every byte it hands out, over 64 KiB in
// cache: one byte after another (0, the definition) and 512 bytes at a time where the processor
// can (1).
void BM_ContentHash(benchmark::State& state) {
    std::vector<std::uint8_t> data(64 << 10);
    std::mt19937 rng(3);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(rng());
    const bool wide = state.range(0) == 1;
    std::uint32_t hash = VL4::ContentHashBasis;
    for (auto _ : state) {
        hash = wide ? VL4::ContinueContentHash(hash, data.data(), data.size())
                    : VL4::ContinueContentHashBytewise(hash, data.data(), data.size());
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}

constexpr int kMountEntries = 3000;

// An archive of small entries in a few dozen folders under a 2048-bit key, as a game ships.
struct MountFixture : BenchFolder {
    std::string archive;
    std::unique_ptr<Tools::PackageKeyPair> key;
    std::uint64_t indexBlocks = 0;

    MountFixture() {
        archive = folder + "/mount.pak";
        key = Tools::PackageKeyPair::Generate(2048);
        Tools::PackageWriter writer;
        for (int i = 0; i < kMountEntries; ++i)
            if (!writer.AddFile("data/d" + std::to_string(i % 40) + "/file" + std::to_string(i),
                                std::vector<std::uint8_t>(64 + i % 200, std::uint8_t(i))))
                std::abort();
        if (!key || !writer.Write(archive, *key)) std::abort();
        // The entry data follows the index; the anchor opens as many blocks as the index has.
        std::uint64_t data = 0;
        for (int i = 0; i < kMountEntries; ++i)
            data += 64 + i % 200;
        indexBlocks = (std::filesystem::file_size(archive) - 5 - data) / key->GetBlockSize();
    }
};

MountFixture& SharedMount() {
    static MountFixture fixture;
    return fixture;
}

void BM_Mount(benchmark::State& state) {
    MountFixture& f = SharedMount();
    for (auto _ : state) {
        VL4::PackageSet set;
        if (!set.Mount(f.archive, f.key->GetPublicKey())) state.SkipWithError("mount failed");
        benchmark::DoNotOptimize(set.GetEntryCount());
    }
    state.counters["entries"] = kMountEntries;
    state.counters["blocks"] = double(f.indexBlocks);
}

// The anchor: libcrypto's raw public-key operation, one context on one thread, over as many
// blocks as the index holds.
void BM_PublicOperationAnchor(benchmark::State& state) {
    MountFixture& f = SharedMount();
    const std::size_t b = f.key->GetBlockSize();
    std::vector<std::uint8_t> in(b, 0x5A), out(b);
    in[0] = 0;
    const auto text = f.key->PublicText();
    std::vector<std::uint8_t> n, e;
    VL4::PackageKeyFields fields;
    if (!VL4::ReadPackageKeyFields(text, "kst-package-key public", fields)) std::abort();
    n = fields["modulus"];
    e = fields["exponent"];
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* bn = BN_bin2bn(n.data(), int(n.size()), nullptr);
    BIGNUM* be = BN_bin2bn(e.data(), int(e.size()), nullptr);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* make = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(make);
    EVP_PKEY_fromdata(make, &pkey, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < f.indexBlocks; ++i) {
            std::size_t size = b;
            if (EVP_PKEY_encrypt(ctx, out.data(), &size, in.data(), b) <= 0)
                state.SkipWithError("operation failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["blocks"] = double(f.indexBlocks);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(make);
    OSSL_PARAM_free(params);
    BN_free(bn);
    BN_free(be);
    OSSL_PARAM_BLD_free(bld);
}

} // namespace

BENCHMARK(BM_Mount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PublicOperationAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackagedEntry)
    ->Arg(4 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFile)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PosixRead)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decipher)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContentHash)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
