#pragma once

#include "platform/files/PackageKey.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Helpers shared by the package tests of this folder.
namespace PackageTest {

// Bytes that look random but are the same every run.
inline std::vector<std::uint8_t> Random(std::size_t n, unsigned seed = 1) {
    std::vector<std::uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

// FNV-1a over the bytes, written out independently of the reader's own hash.
inline std::uint32_t Fnv(const std::vector<std::uint8_t>& v) {
    std::uint32_t h = 0x811C9DC5u;
    for (std::uint8_t b : v)
        h = (h ^ b) * 16777619u;
    return h;
}

inline std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Writes an archive with the test key; fails the test when the writer refuses.
inline void WriteArchive(const Tools::PackageWriter& writer, const std::string& path) {
    std::string error;
    ASSERT_TRUE(writer.Write(path, TestSupport::TestPackageKey(), &error)) << error;
}

inline const VL4::PackageKey& Key() {
    return *TestSupport::TestPackageKey().GetPublicKey();
}

} // namespace PackageTest
