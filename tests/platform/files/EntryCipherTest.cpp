#include "platform/files/EntryCipher.h"

#include <gtest/gtest.h>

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
        for (std::size_t p = 0; p < plain.size(); ++p)
            if (p < q || p > q + 4) ASSERT_EQ(damaged[p], plain[p]) << "damage at " << q;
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

} // namespace
