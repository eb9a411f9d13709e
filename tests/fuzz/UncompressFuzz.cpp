// Buffer decompression: a zlib stream into a destination of a given capacity. With bit 0 of the
// first byte set the harness compresses the rest itself, so the result is known and checked.

#include "tests/fuzz/FuzzHarness.h"

#include "platform/files/CompressBuffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace KstFuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputCursor in(data, size);
    const std::uint8_t flags = in.U8();
    const std::uint32_t capacity = in.U32() % (1u << 20);
    const Bytes rest = in.Rest();
    const bool known = flags & 1;
    Bytes stream = known ? Compress(rest) : rest;
    if (known && (flags & 2) && !stream.empty()) stream.push_back(flags); // a byte after the end
    if (known && (flags & 4) && !stream.empty()) stream.pop_back();       // the trailer cut short

    Bytes out(capacity);
    const std::uint32_t produced = VL4::UncompressBuffer(
        stream.data(), static_cast<std::uint32_t>(stream.size()), out.data(), capacity);
    if (produced > capacity) std::abort();
    if (known && !(flags & 6) && !rest.empty()) {
        const bool fits = rest.size() <= capacity;
        if (fits && (produced != rest.size() || std::memcmp(out.data(), rest.data(), produced))) {
            std::fprintf(stderr, "a whole stream that fits did not come back\n");
            std::abort();
        }
        if (!fits && produced != 0) std::abort();
    }
    if (known && (flags & 6) && produced != 0) {
        std::fprintf(stderr, "a damaged end was accepted\n");
        std::abort();
    }
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    std::vector<Seed> seeds;
    const std::string text = "kst kst kst table dump replay image 0123456789 0123456789";
    for (std::uint8_t flags : {0, 1, 3, 5}) {
        Bytes plain(text.begin(), text.end());
        Bytes seed{flags};
        PutU32(seed, flags == 5 ? 8 : 4096);
        const Bytes body = flags & 1 ? plain : Compress(plain);
        seed.insert(seed.end(), body.begin(), body.end());
        seeds.push_back({"stream-" + std::to_string(flags), seed});
    }
    return seeds;
}

} // namespace KstFuzz
