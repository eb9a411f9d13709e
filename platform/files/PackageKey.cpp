/*
 * Turns the text of a public key file into an RSA key and uses that key to open signed index
 * blocks. Loading runs one way: the file is read whole, its lines become named byte strings, and
 * those become big numbers that are checked before a key object is built. Each stage returns an
 * empty result on failure, and the text and file stages also give a reason. A finished key is not
 * changed afterwards, so opening blocks only reads it and keeps its working state local to the
 * call.
 */
#include "platform/files/PackageKey.h"

#include "platform/files/FailureReport.h"
#include "platform/files/FileReader.h"
#include "platform/files/OpenSSLHandles.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cctype>
#include <cerrno>

namespace VL4 {

// FromNumbers fills both fields before the key is handed out, so the other methods use them
// without checking.
struct PackageKey::Impl {
    OpenSSL::Key key;
    std::uint32_t blockSize = 0;
};

namespace {

// Two digits make one byte, high digit first: "1f" gives 1 * 16 + 15 = 31. On a bad digit the
// bytes already converted stay in out, so callers must not use it after false.
bool ParseHex(std::string_view text, std::vector<std::uint8_t>& out) {
    out.clear();
    // The limit is 2050 digits, one byte more than the largest modulus, which leaves room for a
    // leading zero byte.
    if (text.empty() || text.size() > 2 * PackageKey::MaxBlockSize + 2) return false;
    std::string digits(text);
    // An odd count gets a leading zero so that the value is unchanged: "10001" becomes 01 00 01.
    if (digits.size() % 2) digits.insert(digits.begin(), '0');
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = digits[i + k];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            v = v * 16 + d;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

// Carriage returns count as space, so files with CR LF line ends parse the same. The casts matter
// because std::isspace is undefined for negative char values.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

} // namespace

PackageKey::PackageKey(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
PackageKey::~PackageKey() = default;

std::uint32_t PackageKey::GetBlockSize() const {
    return m_impl->blockSize;
}

std::shared_ptr<const PackageKey>
PackageKey::FromNumbers(const std::vector<std::uint8_t>& modulus,
                        const std::vector<std::uint8_t>& exponent) {
    OpenSSL::Bignum n = OpenSSL::FromBigEndian(modulus.data(), modulus.size());
    OpenSSL::Bignum e = OpenSSL::FromBigEndian(exponent.data(), exponent.size());
    if (!n || !e) return {};
    // Leading zero bytes do not count, so the block size follows the modulus's value and not how
    // many digits the file wrote.
    const int b = BN_num_bytes(n.get());
    if (b < int(MinBlockSize) || b > int(MaxBlockSize)) return {};
    // An even modulus or a trivial exponent cannot be an RSA key.
    if (!BN_is_odd(n.get()) || BN_cmp(e.get(), BN_value_one()) <= 0 || BN_is_word(e.get(), 2) ||
        BN_cmp(e.get(), n.get()) >= 0)
        return {};
    OpenSSL::ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return {};
    auto impl = std::make_unique<Impl>();
    impl->key = OpenSSL::KeyFromParams(builder, EVP_PKEY_PUBLIC_KEY);
    if (!impl->key) return {};
    impl->blockSize = static_cast<std::uint32_t>(b);
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<const PackageKey>(new PackageKey(std::move(impl)));
}

bool ReadPackageKeyFields(std::string_view text, std::string_view header, PackageKeyFields& fields,
                          std::string* badItem) {
    fields.clear();
    bool haveHeader = false;
    while (!text.empty()) {
        std::size_t eol = text.find('\n');
        // With no newline left, eol is npos and substr takes the rest, so a last line without a
        // line end is still read.
        std::string_view line = Trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty() || line.front() == '#') continue;
        if (!haveHeader) {
            if (line != header) {
                if (badItem) badItem->clear();
                return false;
            }
            haveHeader = true;
            continue;
        }
        std::size_t space = line.find_first_of(" \t");
        std::string_view name = line.substr(0, space);
        std::string_view value = space == std::string_view::npos ? "" : Trim(line.substr(space));
        std::vector<std::uint8_t> bytes;
        // A name with no value reaches ParseHex as empty text and is refused there. Items stored
        // before the failing one remain in fields.
        if (fields.count(name) || !ParseHex(value, bytes)) {
            if (badItem) badItem->assign(name);
            return false;
        }
        fields.emplace(std::string(name), std::move(bytes));
    }
    // Text holding only blank lines and comments ends here, reported like a wrong header.
    if (!haveHeader && badItem) badItem->clear();
    return haveHeader;
}

std::shared_ptr<const PackageKey> PackageKey::FromText(std::string_view text, std::string* why) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    PackageKeyFields fields;
    std::string badItem;
    if (!ReadPackageKeyFields(text, "kst-package-key public", fields, &badItem)) {
        reason = badItem.empty() ? "its first item is not \"kst-package-key public\""
                                 : "its item \"" + badItem + "\" comes twice or is not hexadecimal";
        return {};
    }
    auto modulus = fields.find("modulus"), exponent = fields.find("exponent");
    // The size test turns away extra names, which the two lookups alone would let through.
    if (fields.size() != 2 || modulus == fields.end() || exponent == fields.end()) {
        reason = "it must hold a modulus and an exponent, once each, and nothing else";
        return {};
    }
    auto key = FromNumbers(modulus->second, exponent->second);
    if (!key)
        reason = "its modulus and exponent make no usable key (an odd modulus of 64 to 1024 bytes "
                 "and an exponent from 3 to below the modulus)";
    return key;
}

std::shared_ptr<const PackageKey> PackageKey::Load(const std::string& path, std::string* why) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    FileReader reader;
    if (!reader.OpenOnDisk(DiskPath(path))) {
        reason = OpenFailure("cannot be opened", errno);
        return {};
    }
    std::uint32_t size = reader.GetSize();
    // A key file is a few lines of text.
    if (size == 0 || size > 16384) {
        reason = "is not a key file: it is empty or longer than 16384 bytes";
        return {};
    }
    std::string text(size, '\0');
    if (!reader.Read(text.data(), size)) {
        reason = "cannot be read";
        return {};
    }
    return FromText(text, &reason);
}

namespace {

// 0x00 0x01, at least eight 0xFF, 0x00, payload.
bool TakePayload(const std::uint8_t* plain, std::size_t b, std::vector<std::uint8_t>& payload) {
    if (plain[0] != 0x00 || plain[1] != 0x01) return false;
    std::size_t i = 2;
    while (i < b && plain[i] == 0xFF)
        ++i;
    // The first byte that is not 0xFF must be the zero separator. In a 64-byte block with eight
    // 0xFF at 2 to 9, the zero is at 10 and the payload is the 53 bytes from 11; a separator in
    // the last byte gives an empty payload.
    if (i - 2 < 8 || i >= b || plain[i] != 0x00) return false;
    ++i;
    payload.assign(plain + i, plain + b);
    return true;
}

} // namespace

// Each call makes its own context and buffer, so concurrent calls share just the key. If the
// context cannot be set up, every block is reported as not opened.
void PackageKey::OpenBlocks(const std::uint8_t* blocks, std::size_t count,
                            OpenedBlock* out) const {
    const std::size_t b = m_impl->blockSize;
    // The raw public-key operation: the padding is ours to check, exactly as archives carry it.
    OpenSSL::KeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_impl->key.get(), nullptr));
    const bool ready = ctx && EVP_PKEY_encrypt_init(ctx.get()) > 0 &&
                       EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) > 0;
    std::vector<std::uint8_t> plain(b);
    for (std::size_t i = 0; i < count; ++i) {
        OpenedBlock& o = out[i];
        // Cleared first, so a caller's reused array keeps no result from an earlier batch.
        o.opened = false;
        o.payload.clear();
        // Set again for each block because the call takes the buffer's capacity in it and writes
        // the output length back.
        std::size_t size = b;
        // A block not below the modulus is refused by the operation itself.
        if (!ready ||
            EVP_PKEY_encrypt(ctx.get(), plain.data(), &size, blocks + i * b, b) <= 0 ||
            size != b)
            continue;
        o.opened = TakePayload(plain.data(), b, o.payload);
    }
    // Refused blocks leave their reasons queued on this thread.
    ERR_clear_error();
}

// On failure the caller's payload is left as it was.
bool PackageKey::OpenBlock(const std::uint8_t* block, std::vector<std::uint8_t>& payload) const {
    OpenedBlock opened;
    OpenBlocks(block, 1, &opened);
    if (!opened.opened) return false;
    payload = std::move(opened.payload);
    return true;
}

std::shared_ptr<const PackageKey> BuildPackageKey(const std::string& keyFilePath,
                                                  std::string* why) {
    return PackageKey::Load(keyFilePath, why);
}

} // namespace VL4
