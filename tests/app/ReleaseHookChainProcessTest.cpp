// A careless boot script, tried in the built kst, links engine objects into long chains: each
// holds the next through what the engine keeps for it (an InputRecorder's userdata, a network
// node's callbacks or published table, a watcher's handlers, an animation property's cells, an
// actor's update function, tasks and controller hooks, an actor group's callbacks and members, a
// manager's group). Dropping such a chain, or holding it until the program ends, frees every link
// through their release hooks without ending the program. The boot script writes a line to a file
// as each chain goes.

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

// Each chain's class and the step that puts a new link in front of h.
struct HookChain {
    const char* name;
    const char* step;
};

const HookChain kHookChains[] = {
    {"InputRecorder", "local r = tarn.InputRecorder(); r.userdata = {next = h}; h = r;"},
    {"NetworkServer", "local s = tarn.NetworkServer(); s.DisconnectChild = Wrap(h); h = s;"},
    {"NetworkClient", "local c = tarn.NetworkClient(); c.ReceiveFromParent = Wrap(h); h = c;"},
    {"DirectoryWatchDog", "local w = tarn.DirectoryWatchDog(); w.Added = Wrap(h); h = w;"},
    {"Animation2DProperty", "local p = tarn.Animation2DProperty(); p.index = [h]; h = p;"},
    {"Actor2D", "local a = tarn.Actor2D(); a.SetUpdateFunction(Wrap(h)); h = a;"},
    {"NetworkTableSrc", "local t = tarn.NetworkTableSrc(); t.next <- h; h = t;"},
    {"Actor2DGroup", "local g = tarn.Actor2DGroup(); g.SetMoveCallbackFunction(Wrap(h)); h = g;"},
    // A manager's actor, counted by its group, whose task holds the next group.
    {"Actor2DManager's actor in a group",
     "local g = tarn.Actor2DGroup(); ::actors.Init(g); local a = ::actors.CreateActor2D(0, 0, 1, "
     "null, null); ::actors.Init(null); a.SetCallbackCount(Wrap(h), 1000000, false); h = g;"},
    // The actor goes; its controller, kept by the instance, keeps the end-of-take hook.
    {"AnimationControllerDynamic",
     "local a = ::actors.CreateActor2DDynamic(0, 0, 1, null, null); "
     "a.SetEndTakeCallbackFunction(Wrap(h)); h = a.anime;"},
    {"Actor2DManager",
     "local m = tarn.Actor2DManager(); local g = tarn.Actor2DGroup(); "
     "g.SetOnHitActorCallbackFunction(Wrap(h)); m.Init(g); h = m;"},
};

const int kLinks = 100000;

std::string BootScript() {
    std::string script = R"(
::chainResults <- file("results.txt", "wb");
::Answer <- function(text) {
    foreach (c in text + "\n") ::chainResults.writen(c, 'b');
    ::chainResults.flush();
};
function Wrap(p) { return function() { return p; }; }
::held <- [];
::actors <- tarn.Actor2DManager();
)";
    for (const HookChain& chain : kHookChains) {
        const std::string name = chain.name;
        // Built in a function: a block's locals would keep the last link until the registers
        // are reused. A step that made no link (a setter that kept nothing) would leave null.
        script += std::string("::Build_ <- function(n) {\n  local h = null;\n  for (local i = 0; i < n; i++) { ") +
                  chain.step + " }\n  if (h == null) throw \"the chain has no links\";\n  return h;\n};\n";
        const std::string links = std::to_string(kLinks);
        script += "::chain <- Build_(" + links + ");\n::chain = null;\nAnswer(\"" + name +
                  " chain released\");\n";
        script += "::held.append(Build_(" + links + "));\nAnswer(\"" + name + " chain held\");\n";
    }
    script += "Answer(\"all chains built\");\n::chainResults.close();\nlibmise.ExitApp();\n";
    return script;
}

TEST(KstReleaseHookChains, LongChainsThroughEngineObjectsAreFreedWithoutEndingTheProgram) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir game, runtime;
    ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
    std::string error;
    ASSERT_TRUE(AppTest::WriteBootPackage(game.File("kst.pak"), BootScript(), {}, &error)) << error;

    std::vector<std::string> expected;
    for (const HookChain& chain : kHookChains) {
        expected.push_back(std::string(chain.name) + " chain released");
        expected.push_back(std::string(chain.name) + " chain held");
    }
    expected.push_back("all chains built");

    // Each chain is built and let go within a limit counted from the last line the script wrote:
    // a sanitizer build on a loaded machine is slow, but a program that hangs still ends the test.
    AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
    const auto perStep = std::chrono::seconds(120);
    const auto written = [&] {
        return AppTest::LinesOf(TestSupport::ReadText(game.File("results.txt"))).size();
    };
    std::size_t lines = 0;
    while (kst.WaitUntil([&] { return written() != lines; }, perStep)) lines = written();
    // The held chains are freed as the program ends.
    EXPECT_EQ(kst.Wait(perStep), 0) << TestSupport::ReadText(runtime.File("err"));
    EXPECT_EQ(AppTest::LinesOf(TestSupport::ReadText(game.File("results.txt"))), expected);
}

} // namespace
