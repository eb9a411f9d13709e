// The demo package with something wrong in it, played by the built kst: each fault must end the
// program by itself, cleanly, with a line on the console that names it.

#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace DemoBadContentTestFile {

using namespace std::chrono_literals;
using TestSupport::TempDir;

struct BadContent {
    const char* what;
    std::map<std::string, std::optional<std::string>> changes;
    const char* ini;
    const char* message;
};

TEST(DemoBadContentTest, EachFaultEndsTheDemoWithItsMessage) {
    const std::string fight = AppTest::ReadText(std::string(std::getenv("KST_SOURCE_DIR")) +
                                                "/demo/data/script/fight.nut");
    ASSERT_FALSE(fight.empty());
    const BadContent cases[] = {
        {"a missing animation file",
         {{"data/chr/rook.anm", std::nullopt}},
         "",
         "the fighter rook has no animation (data/chr/rook.anm did not load)"},
        {"a damaged animation entry",
         {{"data/chr/kite.anm", std::string("not animation data")}},
         "",
         "the fighter kite has no animation (data/chr/kite.anm did not load)"},
        {"a script error in a fighter's update",
         {{"data/script/fight.nut",
           fight + "\nFighter.Step <- function(other, free) {\n"
                   "    if (++timer > 30) throw \"the fighter tripped\";\n}\n"}},
         "",
         "the fighter tripped"},
        {"a replay that does not load",
         {},
         "replay=absent.rep\r\n",
         "the replay absent.rep did not load"},
    };
    for (const BadContent& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir game;
        TempDir runtime;
        ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
        ASSERT_NO_FATAL_FAILURE(AppTest::PackDemo(game.Path(), c.changes));
        // No update limit: the fault alone must end it.
        AppTest::WriteDemoIni(game.Path(), 0, c.ini);
        AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
        ASSERT_GT(kst.Pid(), 0);
        const int code = kst.Wait(60s);
        const std::string err = AppTest::ReadText(runtime.File("err"));
        EXPECT_EQ(code, 0) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    }
}

} // namespace DemoBadContentTestFile
