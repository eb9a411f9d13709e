#pragma once

#include "platform/files/PackageKey.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Helpers shared by the package tests of this folder.
namespace PackageTest {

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
