#include "tools/lib/PackageKeyPair.h"

#include "platform/files/DiskPath.h"
#include "platform/files/PackageKey.h"
#include "tools/lib/SystemRandom.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <boost/multiprecision/miller_rabin.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Tools {

using boost::multiprecision::cpp_int;

struct PackageKeyPair::Impl {
    cpp_int n, e, d, p, q, dp, dq, qinv;
    std::uint32_t blockSize = 0;
    std::shared_ptr<const VL4::PackageKey> publicKey;
};

namespace {

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::vector<std::uint8_t> ToBytes(const cpp_int& v, std::size_t width = 0) {
    std::vector<std::uint8_t> out;
    if (v != 0) boost::multiprecision::export_bits(v, std::back_inserter(out), 8, true);
    if (out.size() < width) out.insert(out.begin(), width - out.size(), 0);
    return out;
}

cpp_int FromBytes(const std::vector<std::uint8_t>& bytes) {
    cpp_int v;
    if (!bytes.empty()) boost::multiprecision::import_bits(v, bytes.begin(), bytes.end(), 8, true);
    return v;
}

std::string Hex(const cpp_int& v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : ToBytes(v)) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s.empty() ? "00" : s;
}

// The inverse of a modulo m, or 0 when there is none.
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

bool RandomPrime(unsigned bits, const cpp_int& e, std::mt19937_64& witnesses, cpp_int& out) {
    static const unsigned smallPrimes[] = {
        3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,
        67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149,
        151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239,
        241, 251, 257, 263, 269, 271, 277, 281, 283, 293, 307, 311, 313, 317, 331, 337, 347,
        349, 353, 359, 367, 373, 379, 383, 389, 397, 401, 409, 419, 421, 431, 433, 439, 443};
    std::vector<std::uint8_t> bytes(bits / 8);
    for (int attempt = 0; attempt < 100000; ++attempt) {
        if (!SystemRandom(bytes.data(), bytes.size())) return false;
        // The top two bits make the product of two such primes exactly 2 * bits long.
        bytes[0] |= 0xC0;
        bytes.back() |= 1;
        cpp_int c = FromBytes(bytes);
        bool composite = false;
        for (unsigned sp : smallPrimes)
            if (c % sp == 0) {
                composite = true;
                break;
            }
        if (composite) continue;
        if (boost::multiprecision::gcd(cpp_int(c - 1), e) != 1) continue;
        if (!boost::multiprecision::miller_rabin_test(c, 32, witnesses)) continue;
        out = c;
        return true;
    }
    return false;
}

bool Complete(PackageKeyPair::Impl& k, std::string* error) {
    if (k.p == k.q || k.p < 3 || k.q < 3 || k.p * k.q != k.n) {
        SetError(error, "the primes do not make the modulus");
        return false;
    }
    k.dp = k.d % (k.p - 1);
    k.dq = k.d % (k.q - 1);
    k.qinv = InverseMod(k.q, k.p);
    if (k.qinv == 0) {
        SetError(error, "the primes are not coprime");
        return false;
    }
    k.publicKey = VL4::PackageKey::FromNumbers(ToBytes(k.n), ToBytes(k.e));
    if (!k.publicKey) {
        SetError(error, "the key size is not supported");
        return false;
    }
    k.blockSize = k.publicKey->GetBlockSize();
    return true;
}

bool WriteText(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
    std::string disk = VL4::ToDiskPath(path);
    int fd = ::open(disk.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        SetError(error, "cannot create " + path + ": " + std::strerror(errno));
        return false;
    }
    // An existing file keeps its old permissions through O_CREAT; a private key must not.
    if (::fchmod(fd, mode) != 0) {
        SetError(error, "cannot set the permissions of " + path);
        ::close(fd);
        return false;
    }
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetError(error, "cannot write " + path + ": " + std::strerror(errno));
            ::close(fd);
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        SetError(error, "cannot write " + path);
        return false;
    }
    return true;
}

} // namespace

PackageKeyPair::PackageKeyPair(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PackageKeyPair::~PackageKeyPair() = default;

std::unique_ptr<PackageKeyPair> PackageKeyPair::Generate(unsigned bits, std::string* error) {
    if (bits < 512 || bits > 8192 || bits % 16 != 0) {
        SetError(error, "the key size must be a multiple of 16 bits from 512 to 8192");
        return nullptr;
    }
    std::uint64_t seed;
    if (!SystemRandom(&seed, sizeof seed)) {
        SetError(error, "no system randomness");
        return nullptr;
    }
    std::mt19937_64 witnesses(seed);
    auto k = std::make_unique<Impl>();
    k->e = 65537;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!RandomPrime(bits / 2, k->e, witnesses, k->p) ||
            !RandomPrime(bits / 2, k->e, witnesses, k->q)) {
            SetError(error, "no prime found");
            return nullptr;
        }
        if (k->p == k->q) continue;
        if (k->p < k->q) std::swap(k->p, k->q);
        k->n = k->p * k->q;
        cpp_int p1 = k->p - 1, q1 = k->q - 1;
        cpp_int lambda = p1 / boost::multiprecision::gcd(p1, q1) * q1;
        k->d = InverseMod(k->e, lambda);
        if (k->d == 0) continue;
        if (!Complete(*k, error)) return nullptr;
        return std::unique_ptr<PackageKeyPair>(new PackageKeyPair(std::move(k)));
    }
    SetError(error, "key generation failed");
    return nullptr;
}

std::unique_ptr<PackageKeyPair> PackageKeyPair::FromPrivateText(std::string_view text,
                                                                std::string* error) {
    auto k = std::make_unique<Impl>();
    VL4::PackageKeyFields fields;
    std::string bad;
    if (!VL4::ReadPackageKeyFields(text, "kst-package-key private", fields, &bad)) {
        SetError(error, bad.empty() ? std::string("not a private package key")
                                    : "bad line in the private key: " + bad);
        return nullptr;
    }
    const std::pair<const char*, cpp_int*> items[] = {{"modulus", &k->n},
                                                      {"exponent", &k->e},
                                                      {"private-exponent", &k->d},
                                                      {"prime1", &k->p},
                                                      {"prime2", &k->q}};
    for (const auto& [name, target] : items) {
        auto it = fields.find(name);
        if (it == fields.end()) {
            SetError(error, "the private key is incomplete");
            return nullptr;
        }
        *target = FromBytes(it->second);
        fields.erase(it);
    }
    if (!fields.empty()) {
        SetError(error, "bad line in the private key: " + fields.begin()->first);
        return nullptr;
    }
    if (!Complete(*k, error)) return nullptr;
    return std::unique_ptr<PackageKeyPair>(new PackageKeyPair(std::move(k)));
}

std::unique_ptr<PackageKeyPair> PackageKeyPair::LoadPrivate(const std::string& path,
                                                            std::string* error) {
    std::ifstream in(VL4::ToDiskPath(path), std::ios::binary);
    if (!in) {
        SetError(error, "cannot open " + path);
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return FromPrivateText(text.str(), error);
}

std::string PackageKeyPair::PrivateText() const {
    return "kst-package-key private\nmodulus " + Hex(m_impl->n) + "\nexponent " + Hex(m_impl->e) +
           "\nprivate-exponent " + Hex(m_impl->d) + "\nprime1 " + Hex(m_impl->p) + "\nprime2 " +
           Hex(m_impl->q) + "\n";
}

std::string PackageKeyPair::PublicText() const {
    return "kst-package-key public\nmodulus " + Hex(m_impl->n) + "\nexponent " + Hex(m_impl->e) +
           "\n";
}

bool PackageKeyPair::SavePrivate(const std::string& path, std::string* error) const {
    return WriteText(path, PrivateText(), 0600, error);
}

bool PackageKeyPair::SavePublic(const std::string& path, std::string* error) const {
    return WriteText(path, PublicText(), 0644, error);
}

std::uint32_t PackageKeyPair::GetBlockSize() const {
    return m_impl->blockSize;
}

const std::shared_ptr<const VL4::PackageKey>& PackageKeyPair::GetPublicKey() const {
    return m_impl->publicKey;
}

std::vector<std::uint8_t> PackageKeyPair::SealRaw(const std::vector<std::uint8_t>& block) const {
    const Impl& k = *m_impl;
    cpp_int m = FromBytes(block) % k.n;
    // Chinese remainder form of m^d mod n.
    cpp_int m1 = boost::multiprecision::powm(m % k.p, k.dp, k.p);
    cpp_int m2 = boost::multiprecision::powm(m % k.q, k.dq, k.q);
    cpp_int h = (k.qinv * ((m1 + k.p - m2 % k.p) % k.p)) % k.p;
    cpp_int c = m2 + h * k.q;
    return ToBytes(c, k.blockSize);
}

std::vector<std::uint8_t> PackageKeyPair::Seal(const std::uint8_t* payload,
                                               std::size_t size) const {
    const std::size_t b = m_impl->blockSize;
    if (size + 11 > b) return {};
    std::vector<std::uint8_t> block(b, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[b - size - 1] = 0x00;
    if (size) std::memcpy(block.data() + (b - size), payload, size);
    return SealRaw(block);
}

bool PackageKeyPair::Open(const std::uint8_t* block, std::vector<std::uint8_t>& payload) const {
    return m_impl->publicKey->OpenBlock(block, payload);
}

} // namespace Tools
