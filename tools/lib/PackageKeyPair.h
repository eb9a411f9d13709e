#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace VL4 {
class PackageKey;
}

namespace Tools {

// Stores text in *error when the caller asked for the reason of a failure.
inline void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// An RSA key pair for package indexes. The private half exists only in the tool and in tests;
// the program reads the public half from its key file.
class PackageKeyPair {
public:
    ~PackageKeyPair();
    PackageKeyPair(const PackageKeyPair&) = delete;
    PackageKeyPair& operator=(const PackageKeyPair&) = delete;

    // A fresh pair with a modulus of exactly `bits` bits (a multiple of 8, 512 to 8192).
    static std::unique_ptr<PackageKeyPair> Generate(unsigned bits, std::string* error = nullptr);
    static std::unique_ptr<PackageKeyPair> FromPrivateText(std::string_view text,
                                                           std::string* error = nullptr);
    // Key files are named by their paths as the file system holds them, as a tool's command
    // line gives them: never converted.
    static std::unique_ptr<PackageKeyPair> LoadPrivate(const std::string& path,
                                                       std::string* error = nullptr);

    std::string PrivateText() const;
    std::string PublicText() const;
    // Each written as a whole new file beside the path, then put in its place; with `replace`
    // false never over a file that is there. The private file is readable by its owner only.
    bool SavePrivate(const std::string& path, std::string* error = nullptr,
                     bool replace = true) const;
    bool SavePublic(const std::string& path, std::string* error = nullptr,
                    bool replace = true) const;

    std::uint32_t GetBlockSize() const;
    const std::shared_ptr<const VL4::PackageKey>& GetPublicKey() const;

    // Pads the payload (PKCS #1 v1.5 block type 1) and applies the private-key operation.
    // The payload may hold at most GetBlockSize() - 11 bytes.
    std::vector<std::uint8_t> Seal(const std::uint8_t* payload, std::size_t size) const;
    // Applies the private-key operation to a whole block as given, padding and all, so tests
    // can make blocks whose padding is wrong.
    std::vector<std::uint8_t> SealRaw(const std::vector<std::uint8_t>& block) const;
    // The public-key operation and the padding check, as the reader does them.
    bool Open(const std::uint8_t* block, std::vector<std::uint8_t>& payload) const;

    struct Impl;

private:
    explicit PackageKeyPair(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace Tools
