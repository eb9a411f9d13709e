/*
 * Makes, reads, stores and uses the RSA key pairs that seal package index blocks. A pair starts as
 * five numbers, n, e, d, p and q, either from OpenSSL's generator or from the private text. Both
 * routes go through Complete, which checks the primes, derives the remaining parts and builds the
 * OpenSSL key and the public half. After that the methods only read this state: Seal pads a
 * payload and hands it to SealRaw, while Open needs just the public half.
 */
#include "tools/lib/PackageKeyPair.h"

#include "platform/files/DiskPath.h"
#include "platform/files/PackageKey.h"
#include "platform/files/ReplaceFileContents.h"

#include "platform/files/OpenSSLHandles.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Tools {

namespace OpenSSL = VL4::OpenSSL;

// A pair only ever gets an Impl that Complete has accepted, so its methods use key and publicKey
// without a null check.
struct PackageKeyPair::Impl {
    OpenSSL::Bignum n, e, d, p, q;
    OpenSSL::Key key;
    std::uint32_t blockSize = 0;
    std::shared_ptr<const VL4::PackageKey> publicKey;
};

namespace {

// Two lowercase digits per byte, high half first, so 0x0A gives "0a". A number with no bytes
// becomes "00", which keeps its text field from being blank.
std::string Hex(const OpenSSL::Bignum& v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : OpenSSL::ToBigEndian(v.get())) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s.empty() ? "00" : s;
}

// Checks the numbers read or generated, derives the Chinese remainder parts and makes the
// library's key and the public half from them.
bool Complete(PackageKeyPair::Impl& k, std::string* error) {
    OpenSSL::BignumContext bn(BN_CTX_new());
    OpenSSL::Bignum product(BN_new()), p1(BN_new()), q1(BN_new()), dp(BN_new()), dq(BN_new()),
        qinv(BN_new());
    if (!bn || !product || !p1 || !q1 || !dp || !dq || !qinv ||
        !BN_mul(product.get(), k.p.get(), k.q.get(), bn.get())) {
        SetError(error, "out of memory");
        return false;
    }
    OpenSSL::Bignum three(BN_new());
    if (!three || !BN_set_word(three.get(), 3)) {
        SetError(error, "out of memory");
        return false;
    }
    // The primes must differ, be at least 3 and multiply to exactly n. With p = 2, p - 1 would be
    // 1 and any remainder modulo it 0; with equal primes, q has no inverse modulo p.
    if (BN_cmp(k.p.get(), k.q.get()) == 0 || BN_cmp(k.p.get(), three.get()) < 0 ||
        BN_cmp(k.q.get(), three.get()) < 0 || BN_cmp(product.get(), k.n.get()) != 0) {
        SetError(error, "the primes do not make the modulus");
        return false;
    }
    // A failed inverse leaves entries in OpenSSL's error queue. The mark lets just those be
    // dropped, so entries from before the call survive.
    ERR_set_mark();
    const bool inverse = BN_mod_inverse(qinv.get(), k.q.get(), k.p.get(), bn.get()) != nullptr;
    ERR_pop_to_mark();
    if (!inverse) {
        SetError(error, "the primes are not coprime");
        return false;
    }
    k.publicKey = VL4::PackageKey::FromNumbers(OpenSSL::ToBigEndian(k.n.get()),
                                               OpenSSL::ToBigEndian(k.e.get()));
    if (!k.publicKey) {
        SetError(error, "the key size is not supported");
        return false;
    }
    k.blockSize = k.publicKey->GetBlockSize();
    // The short exponents are d mod (p - 1) and d mod (q - 1), and qinv is the inverse of q modulo
    // p. With p = 11, q = 3 and d = 7 they are 7, 1 and 4, as 3 x 4 = 12 leaves 1 modulo 11. The
    // numbers pushed must stay alive until the builder's parameters are made.
    OpenSSL::ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder || !BN_sub(p1.get(), k.p.get(), BN_value_one()) ||
        !BN_sub(q1.get(), k.q.get(), BN_value_one()) ||
        !BN_nnmod(dp.get(), k.d.get(), p1.get(), bn.get()) ||
        !BN_nnmod(dq.get(), k.d.get(), q1.get(), bn.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, k.n.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, k.e.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, k.d.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, k.p.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, k.q.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get())) {
        SetError(error, "out of memory");
        return false;
    }
    k.key = OpenSSL::KeyFromParams(builder, EVP_PKEY_KEYPAIR);
    if (!k.key) {
        ERR_clear_error();
        SetError(error, "the key is not usable");
        return false;
    }
    return true;
}

bool WriteText(const std::string& path, const std::string& text, mode_t mode, bool replace,
               std::string* error) {
    VL4::FileReplacement file;
    // The steps stop at the first failure, so Commit is not reached after a failed write and the
    // path keeps what it had.
    if (!file.Begin(path, mode) || !file.Write(text.data(), text.size()) || !file.Commit(replace)) {
        SetError(error, "cannot write " + path + ": " + file.Why());
        return false;
    }
    return true;
}

} // namespace

PackageKeyPair::PackageKeyPair(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PackageKeyPair::~PackageKeyPair() = default;

std::unique_ptr<PackageKeyPair> PackageKeyPair::Generate(unsigned bits, std::string* error) {
    // The modulus takes an even number of bytes: 1024 bits make 128 bytes, while 1032 is refused,
    // as 8 bits are left over.
    if (bits < 512 || bits > 8192 || bits % 16 != 0) {
        SetError(error, "the key size must be a multiple of 16 bits from 512 to 8192");
        return nullptr;
    }
    OpenSSL::KeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    // The library's default public exponent is 65537, as our keys have always had.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) <= 0 ||
        EVP_PKEY_generate(ctx.get(), &made) <= 0) {
        ERR_clear_error();
        SetError(error, "key generation failed");
        return nullptr;
    }
    // Takes ownership of the generated key, so the early returns below free it. It serves only as
    // a source of numbers; Complete builds the key that is kept.
    OpenSSL::Key generated(made);
    auto k = std::make_unique<Impl>();
    const std::pair<const char*, OpenSSL::Bignum*> items[] = {
        {OSSL_PKEY_PARAM_RSA_N, &k->n},
        {OSSL_PKEY_PARAM_RSA_E, &k->e},
        {OSSL_PKEY_PARAM_RSA_D, &k->d},
        {OSSL_PKEY_PARAM_RSA_FACTOR1, &k->p},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, &k->q}};
    for (const auto& [name, target] : items) {
        // Given a null pointer, OpenSSL allocates the number, and target then owns it.
        BIGNUM* v = nullptr;
        if (!EVP_PKEY_get_bn_param(generated.get(), name, &v)) {
            ERR_clear_error();
            SetError(error, "key generation failed");
            return nullptr;
        }
        target->reset(v);
    }
    if (!Complete(*k, error)) return nullptr;
    return std::unique_ptr<PackageKeyPair>(new PackageKeyPair(std::move(k)));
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
    const std::pair<const char*, OpenSSL::Bignum*> items[] = {{"modulus", &k->n},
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
        *target = OpenSSL::FromBigEndian(it->second.data(), it->second.size());
        if (!*target) {
            SetError(error, "out of memory");
            return nullptr;
        }
        // Fields are removed as they are used, so whatever is left after the loop is a name this
        // form does not have, and it is refused below.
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SetError(error, "cannot open " + path + ": " + std::strerror(errno));
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return FromPrivateText(text.str(), error);
}

// The header line and field names must match those FromPrivateText looks for. The Chinese
// remainder parts are left out, as Complete derives them again on reading.
std::string PackageKeyPair::PrivateText() const {
    return "kst-package-key private\nmodulus " + Hex(m_impl->n) + "\nexponent " + Hex(m_impl->e) +
           "\nprivate-exponent " + Hex(m_impl->d) + "\nprime1 " + Hex(m_impl->p) + "\nprime2 " +
           Hex(m_impl->q) + "\n";
}

std::string PackageKeyPair::PublicText() const {
    return "kst-package-key public\nmodulus " + Hex(m_impl->n) + "\nexponent " + Hex(m_impl->e) +
           "\n";
}

bool PackageKeyPair::SavePrivate(const std::string& path, std::string* error, bool replace) const {
    return WriteText(path, PrivateText(), 0600, replace, error);
}

bool PackageKeyPair::SavePublic(const std::string& path, std::string* error, bool replace) const {
    return WriteText(path, PublicText(), 0644, replace, error);
}

std::uint32_t PackageKeyPair::GetBlockSize() const {
    return m_impl->blockSize;
}

const std::shared_ptr<const VL4::PackageKey>& PackageKeyPair::GetPublicKey() const {
    return m_impl->publicKey;
}

// Each call makes its own contexts and buffers and only reads the stored key, as PackageWriter
// seals from several threads with one pair. The result has blockSize bytes or, on failure, none,
// so callers check its size.
std::vector<std::uint8_t> PackageKeyPair::SealRaw(const std::vector<std::uint8_t>& block) const {
    const Impl& k = *m_impl;
    // The block is taken modulo n, so any bytes make a block the reader can apply its
    // operation to.
    OpenSSL::BignumContext bn(BN_CTX_new());
    OpenSSL::Bignum m = OpenSSL::FromBigEndian(block.data(), block.size());
    OpenSSL::KeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k.key.get(), nullptr));
    std::vector<std::uint8_t> out(k.blockSize);
    std::size_t size = out.size();
    if (!bn || !m || !ctx || !BN_nnmod(m.get(), m.get(), k.n.get(), bn.get())) return {};
    // The number does not keep leading zero bytes, so they are put back here: without padding, RSA
    // input must be as long as the modulus.
    const std::vector<std::uint8_t> reduced = OpenSSL::ToBigEndian(m.get(), k.blockSize);
    // The raw private-key operation; the caller has padded the block already.
    if (EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), out.data(), &size, reduced.data(), reduced.size()) <= 0 ||
        size != out.size()) {
        ERR_clear_error();
        return {};
    }
    return out;
}

std::vector<std::uint8_t> PackageKeyPair::Seal(const std::uint8_t* payload,
                                               std::size_t size) const {
    const std::size_t b = m_impl->blockSize;
    // Three fixed bytes and at least eight 0xFF bytes go with the payload. In a 64-byte block, 4
    // payload bytes put the closing zero at 59 and the payload at 60 to 63; the largest payload,
    // 53 bytes, leaves 0xFF at 2 to 9.
    if (size + 11 > b) return {};
    std::vector<std::uint8_t> block(b, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[b - size - 1] = 0x00;
    // An empty payload may come with a null pointer, which memcpy must not be given.
    if (size) std::memcpy(block.data() + (b - size), payload, size);
    return SealRaw(block);
}

bool PackageKeyPair::Open(const std::uint8_t* block, std::vector<std::uint8_t>& payload) const {
    // No length goes with block, so it must point to a whole block of GetBlockSize() bytes.
    return m_impl->publicKey->OpenBlock(block, payload);
}

} // namespace Tools
