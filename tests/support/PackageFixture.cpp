/*
 * Supplies a signing key for tests and overwrites a packaged file in place. The change goes
 * through the reader's own classes: the mounted index yields the entry, whose key material drives
 * the cipher and whose offset says where the bytes land.
 */
#include "tests/support/PackageFixture.h"

#include "platform/files/EntryCipher.h"
#include "platform/files/PackageKey.h"
#include "platform/files/PackageSet.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

const Tools::PackageKeyPair& TestPackageKey() {
    // Made on the first call and kept until the program ends, so the returned reference stays
    // valid between tests.
    static std::unique_ptr<Tools::PackageKeyPair> key = [] {
        std::string error;
        auto pair = Tools::PackageKeyPair::Generate(512, &error);
        if (!pair) {
            std::fprintf(stderr, "test key generation failed: %s\n", error.c_str());
            std::abort();
        }
        return pair;
    }();
    return *key;
}

bool ChangePackagedFile(const std::string& archive, const std::string& keyFile,
                        const std::string& path, const std::vector<std::uint8_t>& bytes,
                        std::string* error) {
    const auto key = VL4::BuildPackageKey(keyFile, error);
    if (!key) return false;
    VL4::PackageSet set;
    if (!set.Mount(archive, key)) {
        *error = archive + ": does not mount";
        return false;
    }
    const VL4::PackageIndexEntry* entry = set.FindEntry(path);
    // A different length would leave old bytes behind or run over what follows the entry.
    if (!entry || entry->size != bytes.size()) {
        *error = path + ": not in " + archive + " with that size";
        return false;
    }
    std::vector<std::uint8_t> stored(bytes);
    VL4::EntryCipher cipher(entry->keyMaterial);
    cipher.Encipher(stored.data(), stored.size());
    // Opened without O_TRUNC, as everything outside the entry has to survive.
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::pwrite(fd, stored.data(), stored.size(), entry->offset) ==
                                        static_cast<ssize_t>(stored.size());
    if (!written) *error = archive + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return written;
}

} // namespace TestSupport
