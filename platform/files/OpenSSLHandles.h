#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <memory>
#include <vector>

// Owning handles for the libcrypto objects the package key code keeps, so every early return
// frees what was made.
namespace VL4::OpenSSL {

struct BignumFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BignumContextFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct ParamBuilderFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamsFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

using Bignum = std::unique_ptr<BIGNUM, BignumFree>;
using BignumContext = std::unique_ptr<BN_CTX, BignumContextFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, ParamBuilderFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamsFree>;

// A number from big-endian bytes; empty when out of memory.
inline Bignum FromBigEndian(const std::uint8_t* bytes, std::size_t size) {
    return Bignum(BN_bin2bn(bytes, static_cast<int>(size), nullptr));
}

// The big-endian bytes of a number, left-padded with zeros to at least `width`.
inline std::vector<std::uint8_t> ToBigEndian(const BIGNUM* v, std::size_t width = 0) {
    const std::size_t size = static_cast<std::size_t>(BN_num_bytes(v));
    std::vector<std::uint8_t> out(size > width ? size : width);
    BN_bn2binpad(v, out.data(), static_cast<int>(out.size()));
    return out;
}

// An RSA key of the given selection (EVP_PKEY_PUBLIC_KEY or EVP_PKEY_KEYPAIR) from parameters.
inline Key KeyFromParams(const ParamBuilder& builder, int selection) {
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    KeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0)
        return {};
    return Key(key);
}

} // namespace VL4::OpenSSL
