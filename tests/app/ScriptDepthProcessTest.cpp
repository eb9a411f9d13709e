// Careless boot scripts that build structures far deeper than the native stack, tried in the
// built kst: releasing a long chain, looking a key up through a long delegate chain and nesting
// threads without end each end in a result or a script error, and a chain still held when the
// program ends is freed with its VM. The boot script writes each answer to a file as it goes.

#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

const char* const kDeepBootScript = R"(
::depthResults <- file("results.txt", "wb");
::Answer <- function(text) {
    foreach (c in text + "\n") ::depthResults.writen(c, 'b');
    ::depthResults.flush();
};

local h = null;
for (local i = 0; i < 300000; i++) h = {next = h};
h = null;
Answer("a chain of 300000 tables released");

local top = {};
for (local i = 0; i < 30000; i++) { local t = {}; t.setdelegate(top); top = t; }
try { Answer("found " + top.missing); } catch (e) { Answer("error: " + e); }

function Nest(n) { return n == 0 ? 1 : newthread(@() Nest(n - 1)).call(); }
try { Answer("nested " + Nest(30000)); } catch (e) { Answer("error: " + e); }

::held <- null;
for (local i = 0; i < 300000; i++) ::held = [::held];
Answer("a chain of 300000 arrays held to the end");
::depthResults.close();
libmise.ExitApp();
)";

TEST(KstScriptDepth, DeepStructuresEndInResultsOrScriptErrorsNotInTheEndOfTheProgram) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir game, runtime;
    ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
    const std::string script = kDeepBootScript;
    std::string error;
    ASSERT_TRUE(AppTest::WriteBootPackage(game.File("kst.pak"), script, {}, &error)) << error;

    AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
    EXPECT_EQ(kst.Wait(std::chrono::seconds(120)), 0) << TestSupport::ReadText(runtime.File("err"));
    EXPECT_EQ(AppTest::LinesOf(TestSupport::ReadText(game.File("results.txt"))),
              (std::vector<std::string>{"a chain of 300000 tables released",
                                        "error: the index 'missing' does not exist",
                                        "error: Native stack overflow",
                                        "a chain of 300000 arrays held to the end"}));
}

} // namespace
