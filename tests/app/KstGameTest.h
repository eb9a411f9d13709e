// A fixture for tests that run the built kst on a game of their own.
#pragma once

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {
class XServer;
class WaylandServer;
}

namespace AppTest {

class KstProcess;

// A game folder holding kst and the tests' public package key, and the user's runtime folder.
class KstGameTest : public ::testing::Test {
protected:
    void SetUp() override;

    // kst.pak holding `script` as the boot script and the other files given (path in the
    // package, bytes).
    void WritePackage(const std::string& script,
                      const std::map<std::string, std::vector<std::uint8_t>>& files = {});

    // The game started on X server `x`, its window shown there, its stderr in the game folder's
    // "err". `shim`, when given, is a setting of the preloaded library (tests/app/shim).
    std::unique_ptr<KstProcess> StartOn(const TestSupport::XServer& x,
                                        const std::string& shim = "");
    // The game on the Wayland compositor `wayland`, through the window system's Wayland driver.
    std::unique_ptr<KstProcess> StartOn(const TestSupport::WaylandServer& wayland);

    TestSupport::TempDir game_;
    TestSupport::TempDir runtime_;
};

} // namespace AppTest
