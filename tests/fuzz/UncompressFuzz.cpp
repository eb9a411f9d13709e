// Buffer decompression: a zlib stream into a destination of a given capacity, and into output
// that grows up to that capacity. With bit 0 of the first byte set the harness compresses the
// rest itself, so the result is known and checked; bits 1 and 2 then damage the stream's end.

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
    const bool damaged = known && (flags & 6) && !stream.empty();
    if (damaged && (flags & 2))
        stream.push_back(flags); // a byte after the end
    else if (damaged)
        stream.pop_back(); // the trailer cut short

    Bytes out(capacity);
    const std::uint32_t produced = VL4::UncompressBuffer(
        stream.data(), static_cast<std::uint32_t>(stream.size()), out.data(), capacity);
    if (produced > capacity) std::abort();
    if (known && !damaged && !rest.empty()) {
        const bool fits = rest.size() <= capacity;
        if (fits && (produced != rest.size() || std::memcmp(out.data(), rest.data(), produced))) {
            std::fprintf(stderr, "a whole stream that fits did not come back\n");
            std::abort();
        }
        if (!fits && produced != 0) std::abort();
    }
    if (damaged && produced != 0) {
        std::fprintf(stderr, "a damaged end was accepted\n");
        std::abort();
    }

    // The growing form, with the capacity as its limit; bit 3 allows the lenient end.
    const VL4::InflateEnd end = (flags & 8) ? VL4::InflateEnd::Lenient : VL4::InflateEnd::Exact;
    std::vector<std::uint8_t> grown;
    const bool ok = VL4::UncompressGrowing(stream.data(), static_cast<std::uint32_t>(stream.size()),
                                           capacity, grown, end);
    if (grown.size() > capacity) std::abort();
    if (known && end == VL4::InflateEnd::Exact) {
        const bool whole = !damaged && rest.size() <= capacity;
        if (ok != whole || (ok && grown != rest)) {
            std::fprintf(stderr, "the growing form disagrees with the stream\n");
            std::abort();
        }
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
