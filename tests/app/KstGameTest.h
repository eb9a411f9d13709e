// A fixture for tests that run the built kst on a game of their own.
#pragma once

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace AppTest {

// A game folder holding kst and the tests' public package key, and the user's runtime folder.
class KstGameTest : public ::testing::Test {
protected:
    void SetUp() override;

    // kst.pak holding `script` as the boot script and the other files given (path in the
    // package, bytes).
    void WritePackage(const std::string& script,
                      const std::map<std::string, std::vector<std::uint8_t>>& files = {});

    TestSupport::TempDir game_;
    TestSupport::TempDir runtime_;
};

} // namespace AppTest
