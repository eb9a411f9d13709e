// The hand-written arithmetic the key code used before libcrypto, kept here only to show that
// both give the same blocks and payloads.

#include "platform/files/PackageKey.h"
#include "tools/lib/PackageKeyPair.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <gtest/gtest.h>

#include <random>

namespace {

using boost::multiprecision::cpp_int;

// The first byte is the most significant. With n = 0 the pointer is not touched and the result is
// 0.
cpp_int FromBytes(const std::uint8_t* bytes, std::size_t n) {
    cpp_int v;
    if (n) boost::multiprecision::import_bits(v, bytes, bytes + n, 8, true);
    return v;
}

std::size_t ByteLength(const cpp_int& v) {
    // msb() gives the zero-based index of the highest set bit and throws for 0, hence the separate
    // case. 255 has index 7 and gives 15 / 8 = 1 byte; 256 has index 8 and gives 2.
    return v == 0 ? 0 : (boost::multiprecision::msb(v) + 8) / 8;
}

// width is a minimum, not a limit: shorter values get zeros in front, longer ones come back
// longer, which OldOpen checks for.
std::vector<std::uint8_t> ToBytes(const cpp_int& v, std::size_t width) {
    std::vector<std::uint8_t> out;
    if (v != 0) boost::multiprecision::export_bits(v, std::back_inserter(out), 8, true);
    if (out.size() < width) out.insert(out.begin(), width - out.size(), 0);
    return out;
}

struct OldKey {
    cpp_int n, e, d, p, q, dp, dq, qinv;
    std::size_t b;
};

// Extended Euclid, keeping r = t * a modulo m for both pairs. For a = 3, m = 11 the remainders run
// 11, 3, 2, 1, 0 and t0 ends at 4, as 3 * 4 = 12 = 11 + 1. Returns 0 when a and m share a factor.
cpp_int InverseMod(const cpp_int& a, const cpp_int& m) {
    cpp_int r0 = m, r1 = a % m, t0 = 0, t1 = 1;
    while (r1 != 0) {
        cpp_int q = r0 / r1;
        cpp_int r2 = r0 - q * r1;
        r0 = r1;
        r1 = r2;
        cpp_int t2 = t0 - q * t1;
        t0 = t1;
        t1 = t2;
    }
    if (r0 != 1) return 0;
    if (t0 < 0) t0 += m;
    return t0;
}

OldKey FromPair(const Tools::PackageKeyPair& pair) {
    VL4::PackageKeyFields f;
    EXPECT_TRUE(VL4::ReadPackageKeyFields(pair.PrivateText(), "kst-package-key private", f));
    auto num = [&](const char* name) { return FromBytes(f[name].data(), f[name].size()); };
    OldKey k{num("modulus"), num("exponent"), num("private-exponent"), num("prime1"),
             num("prime2"), 0, 0, 0, 0};
    k.dp = k.d % (k.p - 1);
    k.dq = k.d % (k.q - 1);
    k.qinv = InverseMod(k.q, k.p);
    k.b = ByteLength(k.n);
    return k;
}

bool OldOpen(const OldKey& k, const std::uint8_t* block, std::vector<std::uint8_t>& payload) {
    const std::size_t b = k.b;
    cpp_int c = FromBytes(block, b);
    if (c >= k.n) return false;
    cpp_int m = boost::multiprecision::powm(c, k.e, k.n);
    std::vector<std::uint8_t> plain = ToBytes(m, b);
    if (plain.size() > b) return false;
    if (plain[0] != 0x00 || plain[1] != 0x01) return false;
    std::size_t i = 2;
    while (i < b && plain[i] == 0xFF)
        ++i;
    // i - 2 is the length of the 0xFF run. Eight of those, the two leading bytes and the separator
    // take 11 bytes, so a 64-byte block carries at most 53; an empty payload is accepted.
    if (i - 2 < 8 || i >= b || plain[i] != 0x00) return false;
    ++i;
    payload.assign(plain.begin() + static_cast<std::ptrdiff_t>(i), plain.end());
    return true;
}

std::vector<std::uint8_t> OldSealRaw(const OldKey& k, const std::vector<std::uint8_t>& block) {
    cpp_int m = FromBytes(block.data(), block.size()) % k.n;
    cpp_int m1 = boost::multiprecision::powm(m % k.p, k.dp, k.p);
    cpp_int m2 = boost::multiprecision::powm(m % k.q, k.dq, k.q);
    // Joins the results modulo p and q into the one modulo n. k.p is added before subtracting
    // because % on a negative cpp_int gives a negative remainder: p = 11, m1 = 2, m2 = 5 must
    // yield 8, not -3.
    cpp_int h = (k.qinv * ((m1 + k.p - m2 % k.p) % k.p)) % k.p;
    return ToBytes(m2 + h * k.q, k.b);
}

TEST(PackageKeyOldArithmetic, LibraryAndOldFormAgreeOnRandomBlocks) {
    std::mt19937 rng(49);
    for (unsigned bits : {512u, 1024u, 2048u}) {
        SCOPED_TRACE(bits);
        auto pair = Tools::PackageKeyPair::Generate(bits);
        ASSERT_TRUE(pair);
        const OldKey old = FromPair(*pair);
        ASSERT_EQ(old.b, pair->GetBlockSize());
        const VL4::PackageKey& key = *pair->GetPublicKey();
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE(round);
            std::vector<std::uint8_t> block(old.b);
            for (auto& x : block)
                x = static_cast<std::uint8_t>(rng());
            // Well padded blocks of every payload length, padding with a damaged byte, and
            // plain noise (also at or above the modulus).
            const std::size_t payload = rng() % (old.b - 10);
            const int kind = round % 4;
            if (kind < 3) {
                block[0] = 0;
                block[1] = 1;
                std::fill(block.begin() + 2, block.end() - payload - 1, 0xFF);
                block[old.b - payload - 1] = 0;
                // The XOR value is 1 to 255, so the byte really changes, and offsets 2 to 9 lie in
                // the padding even for the longest payload.
                if (kind == 1) block[2 + rng() % 8] ^= 1 + rng() % 255;
                if (kind == 2) block[old.b - payload - 1] = 0xFF;
            }
            // The sealing side: the private operation of both forms.
            const auto sealed = pair->SealRaw(block);
            ASSERT_EQ(sealed, OldSealRaw(old, block));
            // The opening side, on the sealed block and on the unsealed bytes themselves.
            for (const std::uint8_t* b : {sealed.data(), static_cast<const std::uint8_t*>(block.data())}) {
                std::vector<std::uint8_t> a, o;
                const bool na = key.OpenBlock(b, a), oa = OldOpen(old, b, o);
                ASSERT_EQ(na, oa);
                // Holds for refused blocks too: OldOpen writes the payload only on success, so the
                // library must also leave it empty.
                ASSERT_EQ(a, o);
            }
        }
    }
}

} // namespace
