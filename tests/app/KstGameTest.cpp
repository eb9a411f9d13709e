#include "tests/app/KstGameTest.h"

#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TreeFolders.h"
#include "tests/support/WaylandServer.h"
#include "tests/support/XServer.h"

#include <cstdlib>

namespace AppTest {

void KstGameTest::SetUp() {
    KST_SKIP_WITHOUT_TREES();
    ASSERT_TRUE(PrepareKst(game_.Path(), runtime_.Path()));
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game_.File("kst.pub")));
}

void KstGameTest::WritePackage(const std::string& script,
                               const std::map<std::string, std::vector<std::uint8_t>>& files) {
    std::string error;
    ASSERT_TRUE(WriteBootPackage(game_.File("kst.pak"), script, files, &error)) << error;
}

namespace {

// The libraries the window system's display back ends load are unloaded before the leak check
// runs, so what they leave cannot be told apart by library name as other system libraries'
// leaks are; the headless runs of the same code check ours.
std::string WithoutLeakCheck() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
}

} // namespace

std::unique_ptr<KstProcess> KstGameTest::StartOn(const TestSupport::XServer& x,
                                                 const std::string& shim) {
    std::vector<std::string> environment = shim.empty()
                                                ? std::vector<std::string>{WithoutLeakCheck()}
                                                : ShimEnvironment(shim, ":detect_leaks=0");
    environment.push_back("DISPLAY=" + x.Name());
    environment.push_back("SDL_VIDEODRIVER=x11");
    return std::make_unique<KstProcess>(game_.File("kst"), runtime_.Path() + "/run",
                                        game_.File("err"), environment);
}

std::unique_ptr<KstProcess> KstGameTest::StartOn(const TestSupport::WaylandServer& wayland) {
    return std::make_unique<KstProcess>(
        game_.File("kst"), runtime_.Path() + "/run", game_.File("err"),
        std::vector<std::string>{"WAYLAND_DISPLAY=" + wayland.Name(), "SDL_VIDEODRIVER=wayland",
                                 "DISPLAY", WithoutLeakCheck()});
}

} // namespace AppTest
