#pragma once

#include "tools/lib/PackageKeyPair.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// A throwaway 512-bit key pair made once per test program; never written outside a test's
// temporary folder.
const Tools::PackageKeyPair& TestPackageKey();

// Changes the bytes of the packaged file `path` inside the signed archive `archive` in place, as
// someone holding only the public key file `keyFile` (kst.pub) can: the index opens with it,
// and gives the entry's place and cipher key; `bytes` (as long as the file) are enciphered and
// written over the stored ones. The index and its signature stay as they were. False, with the
// reason in *error, when it cannot.
bool ChangePackagedFile(const std::string& archive, const std::string& keyFile,
                        const std::string& path, const std::vector<std::uint8_t>& bytes,
                        std::string* error);

} // namespace TestSupport
