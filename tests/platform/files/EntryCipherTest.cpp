#include "platform/files/EntryCipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

const std::uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<std::uint8_t> Encipher(std::vector<std::uint8_t> v) {
    VL4::EntryCipher c(kKey);
    c.Encipher(v.data(), v.size());
    return v;
}

TEST(EntryCipher, SelfSynchronising) {
    std::vector<std::uint8_t> plain(4096);
    std::mt19937 rng(3);
    for (auto& b : plain)
        b = static_cast<std::uint8_t>(rng());
    const std::vector<std::uint8_t> stored = Encipher(plain);
    EXPECT_NE(stored, plain);

    // A damaged stored byte garbles itself and the four bytes after it, nothing else.
    for (std::size_t q : {std::size_t(0), std::size_t(2), std::size_t(1000), stored.size() - 3}) {
        std::vector<std::uint8_t> damaged = stored;
        damaged[q] ^= 0x5A;
        VL4::EntryCipher c(kKey);
        c.Decipher(damaged.data(), damaged.size());
        for (std::size_t p = 0; p < plain.size(); ++p) {
            if (p < q || p > q + 4) {
                ASSERT_EQ(damaged[p], plain[p]) << "damage at " << q;
            }
        }
        EXPECT_NE(damaged[q], plain[q]);
    }

    // Restarting anywhere from the four stored bytes before it gives the same plaintext.
    for (std::uint32_t p : {0u, 1u, 3u, 4u, 5u, 777u, 4095u}) {
        std::uint32_t back = p < 4 ? p : 4;
        VL4::EntryCipher c(kKey);
        c.Restart(p, stored.data() + p - back, back);
        std::vector<std::uint8_t> tail(stored.begin() + p, stored.end());
        c.Decipher(tail.data(), tail.size());
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), plain.begin() + p)) << "restart at " << p;
        EXPECT_EQ(c.GetPosition(), plain.size());
    }

    // Other key material gives other bytes.
    std::uint8_t other[16] = {};
    VL4::EntryCipher c(other);
    std::vector<std::uint8_t> wrong = stored;
    c.Decipher(wrong.data(), wrong.size());
    EXPECT_NE(wrong, plain);
}

// Every kernel the machine has deciphers exactly as the byte-at-a-time form, whatever the entry
// position, the length and the split of the reads, including runs that start mid-word.
TEST(EntryCipher, EveryKernelMatchesTheBytewiseForm) {
    using Kernel = VL4::EntryCipher::Kernel;
    const Kernel keep = VL4::EntryCipher::GetKernel();
    std::mt19937 rng(11);
    std::uint8_t key[16];
    for (auto& b : key)
        b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> stored(72000);
    for (auto& b : stored)
        b = static_cast<std::uint8_t>(rng());

    int kernelsRun = 0;
    for (Kernel kernel :
         {Kernel::Vector128, Kernel::Vector256, Kernel::Vector512, Kernel::Vector512Shuffled}) {
        if (!VL4::EntryCipher::SetKernel(kernel)) continue;
        ++kernelsRun;
        for (int trial = 0; trial < 200; ++trial) {
            // A start anywhere in the stored bytes, reached the way a seek reaches it.
            const std::uint32_t start = trial < 8 ? std::uint32_t(trial) : rng() % 5000;
            const std::size_t length = trial % 3 == 0 ? rng() % 200 : rng() % 65000;
            const std::uint32_t back = start < 4 ? start : 4;

            VL4::EntryCipher reference(key);
            reference.Restart(start, stored.data() + start - back, back);
            std::vector<std::uint8_t> expected(stored.begin() + start,
                                               stored.begin() + start + length);
            reference.DecipherBytewise(expected.data(), expected.size());

            VL4::EntryCipher fast(key);
            fast.Restart(start, stored.data() + start - back, back);
            std::vector<std::uint8_t> got(stored.begin() + start, stored.begin() + start + length);
            // One read, or reads split at random points, some of them a few bytes long; in
            // place, or from the stored bytes into another buffer.
            const bool apart = trial % 4 >= 2;
            if (apart) std::fill(got.begin(), got.end(), std::uint8_t(0xEE));
            for (std::size_t done = 0; done < length;) {
                std::size_t piece = length - done;
                if (trial % 2)
                    piece = std::min<std::size_t>(piece, 1 + rng() % (rng() % 2 ? 7 : 3000));
                if (apart)
                    fast.DecipherTo(stored.data() + start + done, got.data() + done, piece);
                else
                    fast.Decipher(got.data() + done, piece);
                done += piece;
            }
            ASSERT_EQ(got, expected)
                << "kernel " << int(kernel) << " start " << start << " length " << length;
            ASSERT_EQ(fast.GetPosition(), reference.GetPosition());
            // The state after the read carries on alike.
            std::uint8_t next[64], nextRef[64];
            std::memcpy(next, stored.data() + start + length, sizeof next);
            std::memcpy(nextRef, next, sizeof next);
            fast.Decipher(next, sizeof next);
            reference.DecipherBytewise(nextRef, sizeof nextRef);
            ASSERT_TRUE(std::equal(next, next + 64, nextRef));
        }
    }
    EXPECT_GE(kernelsRun, 1);
    VL4::EntryCipher::SetKernel(keep);
}

} // namespace
