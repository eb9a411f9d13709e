// Careless boot scripts that build structures far deeper than the native stack, tried in the
// built kst: releasing a long chain, looking a key up through a long delegate chain and nesting
// threads without end each end in a result or a script error, and a chain still held when the
// program ends is freed with its VM. The boot script writes each answer to a file as it goes.
// Recursion without end overflows the script stack, which is said as any script error is.

#include "tests/app/DemoFiles.h"
#include "tests/app/KstGameTest.h"
#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

// An error handler that itself nests threads: each thread level that fails near the shared
// nesting limit calls the handler, which nests again up to the limit. However deep the handler
// nests, the call ends in the limit's error, and the handler runs about once a level, not once
// for every failure inside another run of itself.
const char* const kNestingHandlerScript = R"(
::nestResults <- file("results.txt", "wb");
::Answer <- function(text) {
    foreach (c in text + "\n") ::nestResults.writen(c, 'b');
    ::nestResults.flush();
};
Answer("started");
function Nest(n) { return n == 0 ? 1 : newthread(@() Nest(n - 1)).call(); }
foreach (m in [1, 16, 20, 30000]) {
    local calls = 0;
    seterrorhandler(function(e) { calls += 1; try { Nest(m); } catch (x) {} });
    local result;
    try { result = "nested " + Nest(30000); } catch (e) { result = "error: " + e; }
    Answer(m + ": " + result + (calls > 0 && calls <= 100 ? "" : ", " + calls + " handler calls"));
}
seterrorhandler(function(e) { ::Answer("handled: " + e); });
try { newthread(function() { throw "plain"; }).call(); } catch (e) { Answer("caught: " + e); }
::nestResults.close();
libmise.ExitApp();
)";

TEST(KstScriptDepth, AnErrorHandlerThatNestsThreadsAtTheLimitEndsInTheLimitsError) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir game, runtime;
    ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
    std::string error;
    ASSERT_TRUE(AppTest::WriteBootPackage(game.File("kst.pak"), kNestingHandlerScript, {}, &error))
        << error;

    AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
    // The time counts from the script's first answer: a slow start on a loaded machine is not
    // the script's. The calls take well under a second in a release build; the limit only
    // catches a handler that nests without end.
    kst.WaitUntil([&] { return !TestSupport::ReadText(game.File("results.txt")).empty(); });
    EXPECT_EQ(kst.Wait(std::chrono::seconds(60)), 0) << TestSupport::ReadText(runtime.File("err"));
    EXPECT_EQ(AppTest::LinesOf(TestSupport::ReadText(game.File("results.txt"))),
              (std::vector<std::string>{
                  "started", "1: error: Native stack overflow", "16: error: Native stack overflow",
                  "20: error: Native stack overflow", "30000: error: Native stack overflow",
                  "handled: plain", "caught: plain"}));
}

// Recursion without end in the boot script, in the update function and in a render script: each
// stops there and is said on stderr as every script error is, with its file and line, and the
// game goes on (the update runs, and ends the game at its second frame).
const char* const kOverflowBootScript = R"(::frames <- 0;
function Down(n) { return Down(n + 1) + 1; }
function Up(n) { return 1 + Up(n + 1); }
tarn.SetGlobalUpdateFunction(function() { if (++::frames == 2) ExitGame(); else Up(0); });
tarn.renderer.CompileFile("data/script/render.nut");
Down(0);
)";

class KstScriptOverflow : public AppTest::KstGameTest {};

TEST_F(KstScriptOverflow, AStackOverflowIsSaidWithItsPlaceInEveryScriptVm) {
    const std::string render = "function Deep(n) { return [n, Deep(n + 1)]; }\nDeep(0);\n";
    WritePackage(kOverflowBootScript, {{"data/script/render.nut",
                                        std::vector<std::uint8_t>(render.begin(), render.end())}});

    AppTest::KstProcess kst(game_.File("kst"), runtime_.Path() + "/run", runtime_.File("err"));
    EXPECT_EQ(kst.Wait(std::chrono::seconds(120)), 0) << kst.Err();
    EXPECT_EQ(AppTest::LinesOf(kst.Err()),
              (std::vector<std::string>{"kst: data/script/render.nut:1: stack overflow",
                                        "kst: data/script/boot.nut:2: stack overflow",
                                        "kst: data/script/boot.nut:3: stack overflow"}));
}

} // namespace
