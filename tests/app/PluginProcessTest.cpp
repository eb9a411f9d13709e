// The built kst lends its VM to plug-ins: a plug-in beside it adds a script function through the
// VM's C API, which only the program carries, and the boot script calls that function.

#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(KstPlugins, APluginAddsAScriptFunctionThroughTheProgramsVm) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir game, runtime;
    ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
    std::filesystem::create_directories(game.File("data/plugin"));
    std::filesystem::copy_file(TestSupport::BuildTree() + "/bin/data/plugin/native.so",
                               game.File("data/plugin/native.so"));
    // The script names a file after the function's answer, then ends the program.
    const std::string script = "local p = libmise.LoadPlugin(\"native\");\n"
                               "file(PluginRepeat(\"ab\", 3) + \".txt\", \"w\").close();\n"
                               "libmise.ExitApp();\n";
    std::string error;
    ASSERT_TRUE(AppTest::WriteBootPackage(game.File("kst.pak"), script, {}, &error)) << error;

    AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
    EXPECT_EQ(kst.Wait(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(std::filesystem::exists(game.File("ababab.txt")));
    EXPECT_EQ(TestSupport::ReadText(runtime.File("err")), "");
}

} // namespace
