// The content hash packages store for each file: 32-bit FNV-1a over the bytes. Long runs are
// worked out many bytes at a time; whatever the bytes, the start and the length, the result is
// the one the byte-by-byte definition gives.

#include "platform/files/ContentHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace ContentHashTestFile {

TEST(ContentHashTest, KnownValues) {
    EXPECT_EQ(VL4::ContentHash(nullptr, 0), 0x811C9DC5u);
    EXPECT_EQ(VL4::ContentHash(reinterpret_cast<const std::uint8_t*>("abc"), 3), 0x1A47E90Bu);
}

TEST(ContentHashTest, LongRunsMatchTheBytewiseDefinition) {
    std::mt19937 rng(12);
    std::vector<std::uint8_t> random(20100);
    for (auto& b : random)
        b = static_cast<std::uint8_t>(rng());
    // Bytes that carry through every column of the multiply, and ones that never do.
    std::vector<std::uint8_t> ones(20100, 0xFF), zeros(20100, 0x00);
    std::vector<std::uint8_t> alternating(20100);
    for (std::size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 3 ? 0xFF : 0x6C;
    for (const auto* bytes : {&random, &ones, &zeros, &alternating}) {
        for (std::size_t length :
             {0u, 1u, 63u, 64u, 511u, 512u, 513u, 1024u, 1500u, 4096u, 4097u, 19999u}) {
            for (std::size_t offset : {0u, 1u, 7u, 64u}) {
                for (std::uint32_t state : {0x811C9DC5u, 0u, 0xFFFFFFFFu, std::uint32_t(rng())}) {
                    SCOPED_TRACE(testing::Message() << "length " << length << " offset " << offset
                                                    << " state " << state);
                    const std::uint8_t* at = bytes->data() + offset;
                    ASSERT_EQ(VL4::ContinueContentHash(state, at, length),
                              VL4::ContinueContentHashBytewise(state, at, length));
                }
            }
        }
    }
}

// A file hashed in pieces of any length, as a reader takes it, gives the hash of the whole.
TEST(ContentHashTest, PiecesGiveTheHashOfTheWhole) {
    std::mt19937 rng(4);
    std::vector<std::uint8_t> file(300000);
    for (auto& b : file)
        b = static_cast<std::uint8_t>(rng());
    const std::uint32_t whole =
        VL4::ContinueContentHashBytewise(VL4::ContentHashBasis, file.data(), file.size());
    for (int round = 0; round < 20; ++round) {
        std::uint32_t state = VL4::ContentHashBasis;
        for (std::size_t at = 0; at < file.size();) {
            const std::size_t n = std::min<std::size_t>(file.size() - at, rng() % 70000);
            state = VL4::ContinueContentHash(state, file.data() + at, n);
            at += n;
        }
        EXPECT_EQ(state, whole) << round;
    }
}

} // namespace ContentHashTestFile
