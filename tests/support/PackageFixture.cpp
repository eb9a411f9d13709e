#include "tests/support/PackageFixture.h"

#include <cstdio>
#include <cstdlib>

namespace TestSupport {

const Tools::PackageKeyPair& TestPackageKey() {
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

} // namespace TestSupport
