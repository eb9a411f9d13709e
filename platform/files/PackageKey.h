#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace VL4 {

// The public key that protects package indexes: an RSA modulus and exponent. Each index block
// is as long as the modulus (the block size) and carries PKCS #1 v1.5 block-type-1 padding
// once the public-key operation is applied.
class PackageKey {
public:
    static constexpr std::uint32_t MinBlockSize = 64;
    static constexpr std::uint32_t MaxBlockSize = 1024;

    ~PackageKey();
    PackageKey(const PackageKey&) = delete;
    PackageKey& operator=(const PackageKey&) = delete;

    // Parses the text of a public key file; empty on any error, with why, when given, saying
    // what is wrong.
    static std::shared_ptr<const PackageKey> FromText(std::string_view text,
                                                      std::string* why = nullptr);
    // Reads a public key file (a disk path: the program names its own, a tool takes it from its
    // command line); empty on any error, with why as FromText's.
    static std::shared_ptr<const PackageKey> Load(const std::string& path,
                                                  std::string* why = nullptr);
    // From big-endian magnitudes; empty when they do not make a usable key.
    static std::shared_ptr<const PackageKey> FromNumbers(const std::vector<std::uint8_t>& modulus,
                                                         const std::vector<std::uint8_t>& exponent);

    std::uint32_t GetBlockSize() const;

    // Applies the public-key operation to one block of GetBlockSize() bytes and checks the
    // padding; on success payload holds the bytes behind it.
    bool OpenBlock(const std::uint8_t* block, std::vector<std::uint8_t>& payload) const;

    struct OpenedBlock {
        std::vector<std::uint8_t> payload;
        bool opened = false;
    };
    // OpenBlock for `count` consecutive blocks, sharing one operation context; several threads
    // may each open their own blocks with the same key at once.
    void OpenBlocks(const std::uint8_t* blocks, std::size_t count, OpenedBlock* out) const;

    struct Impl;

private:
    explicit PackageKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The items of a package key file by name, each value as big-endian bytes.
using PackageKeyFields = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

// Reads the text of a package key file (public or private): blank lines and lines starting with
// '#' are skipped, the first item must be `header`, every other line is "name hex-value" and no
// name comes twice. On failure `badItem`, when given, names the offending item (empty when the
// header is wrong).
bool ReadPackageKeyFields(std::string_view text, std::string_view header, PackageKeyFields& fields,
                          std::string* badItem = nullptr);

// The file, beside the executable, that holds the package public key.
constexpr const char* PackageKeyFileName = "kst.pub";

// Builds the key object the package set mounts with, from the key file; empty when the file is
// missing or not a valid key, with why as PackageKey::Load's.
std::shared_ptr<const PackageKey>
BuildPackageKey(const std::string& keyFilePath = PackageKeyFileName, std::string* why = nullptr);

} // namespace VL4
