#include "platform/files/PackageKey.h"

#include "platform/files/FileReader.h"

#include <boost/multiprecision/cpp_int.hpp>

#include <cctype>

namespace VL4 {

using boost::multiprecision::cpp_int;

struct PackageKey::Impl {
    cpp_int modulus;
    cpp_int exponent;
    std::uint32_t blockSize = 0;
};

namespace {

cpp_int FromBigEndian(const std::uint8_t* bytes, std::size_t n) {
    cpp_int v;
    if (n) boost::multiprecision::import_bits(v, bytes, bytes + n, 8, true);
    return v;
}

std::size_t ByteLength(const cpp_int& v) {
    if (v == 0) return 0;
    return (boost::multiprecision::msb(v) + 8) / 8;
}

bool ParseHex(std::string_view text, std::vector<std::uint8_t>& out) {
    out.clear();
    if (text.empty() || text.size() > 2 * PackageKey::MaxBlockSize + 2) return false;
    std::string digits(text);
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

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

} // namespace

PackageKey::PackageKey(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PackageKey::~PackageKey() = default;

std::uint32_t PackageKey::GetBlockSize() const {
    return m_impl->blockSize;
}

std::shared_ptr<const PackageKey>
PackageKey::FromNumbers(const std::vector<std::uint8_t>& modulus,
                        const std::vector<std::uint8_t>& exponent) {
    auto impl = std::make_unique<Impl>();
    impl->modulus = FromBigEndian(modulus.data(), modulus.size());
    impl->exponent = FromBigEndian(exponent.data(), exponent.size());
    std::size_t b = ByteLength(impl->modulus);
    if (b < MinBlockSize || b > MaxBlockSize) return {};
    // An even modulus or a trivial exponent cannot be an RSA key.
    if ((impl->modulus & 1) == 0 || impl->exponent < 3 || impl->exponent >= impl->modulus)
        return {};
    impl->blockSize = static_cast<std::uint32_t>(b);
    return std::shared_ptr<const PackageKey>(new PackageKey(std::move(impl)));
}

bool ReadPackageKeyFields(std::string_view text, std::string_view header, PackageKeyFields& fields,
                          std::string* badItem) {
    fields.clear();
    bool haveHeader = false;
    while (!text.empty()) {
        std::size_t eol = text.find('\n');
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
        if (fields.count(name) || !ParseHex(value, bytes)) {
            if (badItem) badItem->assign(name);
            return false;
        }
        fields.emplace(std::string(name), std::move(bytes));
    }
    if (!haveHeader && badItem) badItem->clear();
    return haveHeader;
}

std::shared_ptr<const PackageKey> PackageKey::FromText(std::string_view text) {
    PackageKeyFields fields;
    if (!ReadPackageKeyFields(text, "kst-package-key public", fields)) return {};
    auto modulus = fields.find("modulus"), exponent = fields.find("exponent");
    if (fields.size() != 2 || modulus == fields.end() || exponent == fields.end()) return {};
    return FromNumbers(modulus->second, exponent->second);
}

std::shared_ptr<const PackageKey> PackageKey::Load(const std::string& path) {
    FileReader reader;
    if (!reader.Open(path)) return {};
    std::uint32_t size = reader.GetSize();
    // A key file is a few lines of text.
    if (size == 0 || size > 16384) return {};
    std::string text(size, '\0');
    if (!reader.Read(text.data(), size)) return {};
    return FromText(text);
}

bool PackageKey::OpenBlock(const std::uint8_t* block, std::vector<std::uint8_t>& payload) const {
    const std::uint32_t b = m_impl->blockSize;
    cpp_int c = FromBigEndian(block, b);
    if (c >= m_impl->modulus) return false;
    cpp_int m = boost::multiprecision::powm(c, m_impl->exponent, m_impl->modulus);
    std::vector<std::uint8_t> plain(b, 0);
    std::size_t len = ByteLength(m);
    if (len > b) return false;
    if (len) boost::multiprecision::export_bits(m, plain.data() + (b - len), 8, true);
    // 0x00 0x01, at least eight 0xFF, 0x00, payload.
    if (plain[0] != 0x00 || plain[1] != 0x01) return false;
    std::size_t i = 2;
    while (i < b && plain[i] == 0xFF)
        ++i;
    if (i - 2 < 8 || i >= b || plain[i] != 0x00) return false;
    ++i;
    payload.assign(plain.begin() + static_cast<std::ptrdiff_t>(i), plain.end());
    return true;
}

std::shared_ptr<const PackageKey> BuildPackageKey(const std::string& keyFilePath) {
    return PackageKey::Load(keyFilePath);
}

} // namespace VL4
