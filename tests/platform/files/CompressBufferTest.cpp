/*
 * Checks that zlib streams made by VL4::CompressBuffer expand to the same bytes, and that cut,
 * damaged or oversized ones are refused. Pattern builds repeatable input, Compress packs it, and
 * the tests unpack it into a fixed buffer with UncompressBuffer or, through Grow, into a vector
 * with UncompressGrowing. The buffer functions report failure as a size of 0, the growing one as
 * false with an empty vector. Several tests put a failing call right before a good one, or run
 * threads side by side, because state left in a reused compressor or decompressor would show only
 * then.
 */
#include "platform/files/CompressBuffer.h"
#include "tests/support/AllocationWatch.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <thread>
#include <vector>

namespace {

// Noise hardly shrinks under deflate, while the other kind packs well: it is runs of 97 equal
// bytes, so bytes 194 to 290 are all 2, and the value wraps to 0 at byte 24832. The seed matters
// only for noise, and the same seed gives the same bytes.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed, bool noisy) {
    std::vector<uint8_t> data(size);
    std::mt19937 random(seed);
    for (size_t i = 0; i < size; ++i)
        data[i] = noisy ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(i / 97);
    return data;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
    // Noise can come out larger than it went in, so there is slack of one percent plus 64 bytes:
    // 70000 bytes get room for 70764. If packing fails, the size is 0 and the caller sees an empty
    // vector.
    std::vector<uint8_t> packed(data.size() + data.size() / 100 + 64);
    const uint32_t size = VL4::CompressBuffer(data.data(), uint32_t(data.size()), packed.data(),
                                              uint32_t(packed.size()));
    packed.resize(size);
    return packed;
}

TEST(CompressBuffer, RoundTripsBuffersOfEverySize) {
    struct Case {
        size_t size;
        bool noisy;
    };
    for (const Case& c : {Case{1, false}, Case{100, true}, Case{4096, false}, Case{70000, true},
                          Case{1 << 20, false}}) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> data = Pattern(c.size, uint32_t(c.size), c.noisy);
        const std::vector<uint8_t> packed = Compress(data);
        // The zlib header takes 2 bytes and the Adler-32 checksum 4, so anything above 6 has a
        // deflate body between them.
        ASSERT_GT(packed.size(), 6u);
        // A plain zlib stream: header byte 0x78 (deflate, 32 KiB window), no length prefix.
        EXPECT_EQ(packed[0], 0x78);
        std::vector<uint8_t> back(c.size);
        EXPECT_EQ(VL4::UncompressBuffer(packed.data(), uint32_t(packed.size()), back.data(),
                                        uint32_t(back.size())),
                  c.size);
        EXPECT_EQ(back, data);
    }
}

TEST(CompressBuffer, EmptyInputGivesAStreamThatExpandsToNothing) {
    uint8_t packed[32];
    const uint32_t size = VL4::CompressBuffer(nullptr, 0, packed, sizeof packed);
    // Header and checksum are written even around an empty body, so success stays distinct from
    // the 0 that means failure.
    ASSERT_GT(size, 0u);
    EXPECT_LT(size, 16u);
    uint8_t out[4];
    // Nothing came out: indistinguishable from a failure, as callers know.
    EXPECT_EQ(VL4::UncompressBuffer(packed, size, out, sizeof out), 0u);
}

TEST(CompressBuffer, FailsWhenTheDestinationIsTooSmall) {
    const std::vector<uint8_t> data = Pattern(5000, 7, true);
    // 5000 bytes of noise cannot fit in 2500, so the compressor runs out of room after it has
    // already written output.
    std::vector<uint8_t> packed(data.size() / 2);
    EXPECT_EQ(VL4::CompressBuffer(data.data(), uint32_t(data.size()), packed.data(),
                                  uint32_t(packed.size())),
              0u);
    EXPECT_EQ(VL4::CompressBuffer(data.data(), uint32_t(data.size()), nullptr, 0), 0u);
}

// Each thread reuses one compressor: a call that ran out of room half-way must leave nothing
// behind for the next stream, and threads must not share state.
TEST(CompressBuffer, EachCallStartsAFreshStreamWhateverCameBefore) {
    const std::vector<uint8_t> first = Pattern(5000, 7, true);
    const std::vector<uint8_t> second = Pattern(20000, 9, false);
    // The expected bytes are taken before the failing call, so leftovers from that call would show
    // up as a difference.
    const std::vector<uint8_t> expected = Compress(second);
    std::vector<uint8_t> cramped(first.size() / 2);
    ASSERT_EQ(VL4::CompressBuffer(first.data(), uint32_t(first.size()), cramped.data(),
                                  uint32_t(cramped.size())),
              0u);
    EXPECT_EQ(Compress(second), expected);
    EXPECT_EQ(Compress(second), expected);

    std::vector<std::vector<uint8_t>> results(4);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and results is not resized meanwhile, so no lock is
    // needed. t is captured by value because the loop goes on changing it.
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) results[t] = Compress(second);
        });
    for (std::thread& thread : threads) thread.join();
    for (const std::vector<uint8_t>& packed : results) EXPECT_EQ(packed, expected);
}

TEST(UncompressBuffer, NeedsRoomForEveryByte) {
    const std::vector<uint8_t> data = Pattern(3000, 3, true);
    const std::vector<uint8_t> packed = Compress(data);
    std::vector<uint8_t> exact(data.size());
    EXPECT_EQ(VL4::UncompressBuffer(packed.data(), uint32_t(packed.size()), exact.data(),
                                    uint32_t(exact.size())),
              data.size());
    std::vector<uint8_t> roomy(data.size() + 100);
    EXPECT_EQ(VL4::UncompressBuffer(packed.data(), uint32_t(packed.size()), roomy.data(),
                                    uint32_t(roomy.size())),
              data.size());
    // With 2999 bytes of room for 3000 the answer must be 0, not 2999: a partly filled buffer does
    // not count as a result.
    std::vector<uint8_t> shortBy1(data.size() - 1);
    EXPECT_EQ(VL4::UncompressBuffer(packed.data(), uint32_t(packed.size()), shortBy1.data(),
                                    uint32_t(shortBy1.size())),
              0u);
}

// A stream cut anywhere before its end must not pass for a shorter result, however much room
// the destination has left.
TEST(UncompressBuffer, RefusesEveryTruncatedStream) {
    for (bool noisy : {false, true}) {
        const std::vector<uint8_t> data = Pattern(20000, 11, noisy);
        const std::vector<uint8_t> packed = Compress(data);
        std::vector<uint8_t> out(data.size() * 2);
        // The last four cuts fall inside the checksum, when all the data may already have come
        // out; even then the result must be 0.
        for (size_t cut = 1; cut < packed.size(); ++cut) {
            ASSERT_EQ(VL4::UncompressBuffer(packed.data(), uint32_t(cut), out.data(),
                                            uint32_t(out.size())),
                      0u)
                << "cut at " << cut << " of " << packed.size();
        }
    }
}

TEST(UncompressBuffer, RefusesBytesAfterTheStream) {
    const std::vector<uint8_t> data = Pattern(1000, 5, true);
    std::vector<uint8_t> packed = Compress(data);
    const std::vector<uint8_t> copy = packed;
    packed.push_back(0);
    std::vector<uint8_t> out(data.size());
    EXPECT_EQ(VL4::UncompressBuffer(packed.data(), uint32_t(packed.size()), out.data(),
                                    uint32_t(out.size())),
              0u);
    // A second whole stream behind the first is just as foreign.
    packed = copy;
    // The source is copy because a vector must not be given a range of itself to insert.
    packed.insert(packed.end(), copy.begin(), copy.end());
    // With room for both outputs, the refusal can only come from the extra stream and not from a
    // full buffer.
    out.resize(data.size() * 2);
    EXPECT_EQ(VL4::UncompressBuffer(packed.data(), uint32_t(packed.size()), out.data(),
                                    uint32_t(out.size())),
              0u);
}

TEST(UncompressBuffer, RefusesDamagedStreams) {
    const std::vector<uint8_t> data = Pattern(4000, 9, false);
    const std::vector<uint8_t> packed = Compress(data);
    std::vector<uint8_t> out(data.size());
    struct Damage {
        const char* what;
        size_t at;
        uint8_t mask;
    };
    // Each entry breaks a different check. 0x78 ^ 0xFF is 0x87, whose low four bits no longer name
    // deflate; flipping one bit of the second byte leaves the header no multiple of 31; the last
    // byte belongs to the Adler-32. Damage in the body may still decode, and then the checksum has
    // to catch it.
    for (const Damage& d :
         {Damage{"header", 0, 0xFF}, Damage{"header check", 1, 0x01},
          Damage{"checksum", packed.size() - 1, 0x01}, Damage{"body", packed.size() / 2, 0x5A}}) {
        SCOPED_TRACE(d.what);
        // A fresh copy each time keeps the damages from adding up.
        std::vector<uint8_t> bad = packed;
        bad[d.at] ^= d.mask;
        EXPECT_EQ(VL4::UncompressBuffer(bad.data(), uint32_t(bad.size()), out.data(),
                                        uint32_t(out.size())),
                  0u);
    }
    const uint8_t notZlib[] = "plain text, not a zlib stream";
    EXPECT_EQ(VL4::UncompressBuffer(notZlib, sizeof notZlib, out.data(), uint32_t(out.size())), 0u);
    EXPECT_EQ(VL4::UncompressBuffer(nullptr, 10, out.data(), uint32_t(out.size())), 0u);
    EXPECT_EQ(VL4::UncompressBuffer(packed.data(), 0, out.data(), uint32_t(out.size())), 0u);
}

} // namespace

namespace {

struct Grown {
    bool ok;
    std::vector<uint8_t> out;
};

Grown Grow(const std::vector<uint8_t>& packed, uint32_t limit,
           VL4::InflateEnd end = VL4::InflateEnd::Exact) {
    Grown g;
    // The filler makes leftovers visible: a success must start at byte 0 with real data, and a
    // failure must still clear the vector.
    g.out.assign(3, 0xEE); // whatever was there is replaced
    g.ok = VL4::UncompressGrowing(packed.data(), uint32_t(packed.size()), limit, g.out, end);
    return g;
}

} // namespace

TEST(UncompressGrowing, EndsAndLimitsByTheRules) {
    const std::vector<uint8_t> data = Pattern(200000, 7, false);
    const std::vector<uint8_t> packed = Compress(data);
    std::vector<uint8_t> trailing = packed;
    trailing.push_back(0);
    const std::vector<uint8_t> cut(packed.begin(), packed.begin() + long(packed.size() / 2));
    const uint32_t size = uint32_t(data.size());
    using VL4::InflateEnd;
    struct Case {
        const char* what;
        // A reference, so the cases share the three streams above, which must outlive them.
        const std::vector<uint8_t>& packed;
        uint32_t limit;
        InflateEnd end;
        bool ok;
    };
    // Lenient forgives only where the input ends, by being cut or by having bytes behind it.
    // Output beyond the limit fails either way: 199999 is too little for 200000 bytes.
    const Case cases[] = {
        {"exact limit", packed, size, InflateEnd::Exact, true},
        {"room to spare", packed, 0xFFFFFFFFu, InflateEnd::Exact, true},
        {"one byte short", packed, size - 1, InflateEnd::Exact, false},
        {"one byte short, lenient", packed, size - 1, InflateEnd::Lenient, false},
        {"bytes after the stream", trailing, size, InflateEnd::Exact, false},
        {"bytes after the stream, lenient", trailing, size, InflateEnd::Lenient, true},
        {"cut short", cut, size, InflateEnd::Exact, false},
        {"cut short, lenient", cut, size, InflateEnd::Lenient, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Grown g = Grow(c.packed, c.limit, c.end);
        EXPECT_EQ(g.ok, c.ok);
        if (!g.ok) {
            EXPECT_TRUE(g.out.empty());
            continue;
        }
        // Checked first because std::equal reads as many bytes of data as g.out holds.
        ASSERT_LE(g.out.size(), data.size());
        EXPECT_TRUE(std::equal(g.out.begin(), g.out.end(), data.begin()));
        // Only the whole streams must give everything; the one cut in half may yield any correct
        // prefix.
        if (c.packed.size() >= packed.size()) {
            EXPECT_EQ(g.out.size(), data.size());
        }
    }
    // A stream of nothing inflates to nothing.
    EXPECT_TRUE(Grow(Compress({}), 0).ok);
    EXPECT_TRUE(Grow(Compress({}), 0).out.empty());
    // No input at all is not a stream of nothing, so it fails where the packed empty buffer
    // succeeds.
    EXPECT_FALSE(Grow({}, 100).ok);
}

TEST(UncompressGrowing, AllocatesOnlyForWhatComesOut) {
    ASSERT_TRUE(TestSupport::AllocationWatch::Supported());
    // Noise, and a stream that really expands a thousandfold, both with a limit of 4 GiB: the
    // output grows with the bytes produced, never with the limit.
    const std::vector<uint8_t> noise = Pattern(1 << 20, 3, true);
    const std::vector<uint8_t> zeros(8 << 20, 0);
    const std::vector<uint8_t> bomb = Compress(zeros);
    // 8 MiB in under 64 KiB is at least 128-fold, enough to show output growth apart from input
    // size.
    ASSERT_LT(bomb.size(), 64u << 10);
    {
        TestSupport::AllocationWatch watch;
        EXPECT_FALSE(Grow(noise, 0xFFFFFFFFu).ok);
        EXPECT_LT(watch.Largest(), 1u << 20);
    }
    {
        TestSupport::AllocationWatch watch;
        const Grown g = Grow(bomb, 0xFFFFFFFFu);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.out, zeros);
        // Twice the output, 16 MiB, leaves room for a buffer that grows by doubling.
        EXPECT_LE(watch.Largest(), 2 * zeros.size());
    }
    {
        TestSupport::AllocationWatch watch;
        EXPECT_FALSE(Grow(bomb, 1 << 20).ok);
        // Here the limit is smaller than the output, so no single allocation may go past it, not
        // even while growing.
        EXPECT_LE(watch.Largest(), 1u << 20);
    }
}

// Each thread reuses one decompressor: a stream must never reach back into the bytes the one
// before it produced. The crafted stream is `data` packed against a preset dictionary of the same
// bytes, with the header's dictionary flag and id taken out: nearly all of it is distances into
// bytes before its own start, which only a decompressor that kept the last window could fill.
TEST(UncompressBuffer, AStreamNeverReachesIntoTheBytesOfTheOneBefore) {
    const std::vector<uint8_t> data = Pattern(4000, 5, true);
    std::vector<uint8_t> packed(data.size() * 2 + 64);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
    // The dictionary has to be set before the first deflate call; the noise then packs as matches
    // against its own copy.
    ASSERT_EQ(deflateSetDictionary(&z, data.data(), uInt(data.size())), Z_OK);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    // Z_STREAM_END from this single call means the whole stream fitted into packed.
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
    ASSERT_LT(packed.size(), data.size() / 10); // it did lean on the dictionary
    ASSERT_TRUE(packed[1] & 0x20);
    std::vector<uint8_t> blind{packed[0], uint8_t(packed[1] & ~0x20)};
    // The low five bits of the second byte make the two header bytes, read as one number, a
    // multiple of 31, so they must be worked out anew once the dictionary flag is gone. For 0x78
    // 0x80 that number is 30848, which leaves 3, so 28 is added and the byte becomes 0x9C. The
    // outer % 31 turns 31 into 0 when nothing is missing.
    blind[1] = uint8_t(blind[1] & ~0x1F);
    blind[1] = uint8_t(blind[1] + (31 - (blind[0] * 256 + blind[1]) % 31) % 31);
    // Six bytes are skipped: the two of the header and the four of the dictionary id. The checksum
    // at the end stays and still matches data, so a decompressor that kept the old window would
    // accept this stream; only the distances give it away.
    blind.insert(blind.end(), packed.begin() + 6, packed.end());

    const std::vector<uint8_t> plain = Compress(data);
    std::vector<uint8_t> out(data.size());
    // The second round begins right after the cut stream of the first, so it also shows that a
    // full stream decodes after an abandoned one.
    for (int round = 0; round < 2; ++round) {
        // The same bytes just came out of this thread's decompressor.
        ASSERT_EQ(VL4::UncompressBuffer(plain.data(), uint32_t(plain.size()), out.data(),
                                        uint32_t(out.size())),
                  data.size());
        ASSERT_EQ(out, data);
        EXPECT_EQ(VL4::UncompressBuffer(blind.data(), uint32_t(blind.size()), out.data(),
                                        uint32_t(out.size())),
                  0u);
        // The growing form gets its own good run just before the crafted stream, so the bytes that
        // stream reaches for are the latest output again.
        ASSERT_TRUE(Grow(plain, uint32_t(data.size())).ok);
        EXPECT_FALSE(Grow(blind, uint32_t(data.size())).ok);
        // A stream cut short leaves the decompressor in the middle of it; the next starts afresh.
        EXPECT_FALSE(Grow({plain.begin(), plain.begin() + long(plain.size() / 2)},
                          uint32_t(data.size()))
                         .ok);
    }
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (size_t t = 0; t < good.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const Grown g = Grow(plain, uint32_t(data.size()));
                // A round adds 1 only when the good stream expands correctly and the crafted one
                // is refused, so each thread must reach 20.
                good[t] += g.ok && g.out == data && !Grow(blind, uint32_t(data.size())).ok;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(good, std::vector<int>(4, 20));
}
