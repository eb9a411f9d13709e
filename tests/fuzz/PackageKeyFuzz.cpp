// Package key files: the program's public-key reader, the tool's private-key reader, and a
// block opened with whatever key the text made. The first byte picks the reader; the text runs
// to the first zero byte and the bytes after it are the block.

#include "tests/fuzz/FuzzHarness.h"

#include "platform/files/PackageKey.h"
#include "tests/support/PackageFixture.h"
#include "tools/lib/PackageKeyPair.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

using namespace KstFuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool privateKey = data[0] & 1;
    const std::uint8_t* text = data + 1;
    const std::uint8_t* end = std::find(text, data + size, 0);
    const std::string_view view(reinterpret_cast<const char*>(text), std::size_t(end - text));
    const Bytes block(end == data + size ? end : end + 1, data + size);

    std::shared_ptr<const VL4::PackageKey> key;
    if (privateKey) {
        auto pair = Tools::PackageKeyPair::FromPrivateText(view);
        if (pair) {
            key = pair->GetPublicKey();
            if (!key) std::abort();
        }
    } else {
        key = VL4::PackageKey::FromText(view);
    }
    if (!key) return 0;
    const std::uint32_t b = key->GetBlockSize();
    if (b < VL4::PackageKey::MinBlockSize || b > VL4::PackageKey::MaxBlockSize) std::abort();
    // The public-key operation with a long exponent takes seconds at the largest block sizes; the
    // index reader meets those only with the key the owner installed.
    if (b > 256) return 0;
    Bytes padded(b, 0);
    std::copy_n(block.begin(), std::min<std::size_t>(b, block.size()), padded.begin());
    std::vector<std::uint8_t> payload;
    if (key->OpenBlock(padded.data(), payload) && payload.size() > b - 11) std::abort();
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    const Tools::PackageKeyPair& pair = TestSupport::TestPackageKey();
    const std::uint8_t message[] = "index block";
    const Bytes sealed = pair.Seal(message, sizeof message);
    std::vector<Seed> seeds;
    for (int which = 0; which < 2; ++which) {
        Bytes seed{std::uint8_t(which)};
        PutText(seed, which ? pair.PrivateText() : pair.PublicText());
        seed.push_back(0);
        seed.insert(seed.end(), sealed.begin(), sealed.end());
        seeds.push_back({which ? "private-key" : "public-key", seed});
    }
    Bytes commented{0};
    PutText(commented, "# comment\n\nkst-package-key public\n\nexponent 3\nmodulus " +
                           std::string(128, 'f') + "\n");
    seeds.push_back({"commented", commented});
    return seeds;
}

} // namespace KstFuzz
