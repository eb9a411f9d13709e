// Staging, time, the per-frame update, run-time layers and the script environment of a player.
#include "mise/layout/StringLayout.h"
#include "tests/mise/player/PlayerFixtures.h"

#include <climits>
#include <functional>
#include <map>
#include <span>

namespace PlayerTest {
namespace {

// A document and two layers (b a child of a) whose scripts record every call.
const char* const Recorder = R"(document stName=doc
script
rec("doc.top");
function OnCreate() { rec("doc.OnCreate"); }
function Init() { rec("doc.Init"); }
function Update() { rec("doc.Update"); }
function Draw() { rec("doc.Draw"); }
end
layer stName=a layerID=1
key beginFrame=0 activeLength=100
script
rec("a.top");
function Init() { rec("a.Init"); }
function Update() { rec("a.Update"); }
function Draw() { rec("a.Draw"); }
end
layer stName=b layerID=2 parentID=1
key beginFrame=0 activeLength=100
script
rec("b.top");
function Init() { rec("b.Init"); }
function Update() { rec("b.Update"); }
function Draw() { rec("b.Draw"); }
end
layer stName=c layerID=3
script
function Init() { rec("c.Init"); }
function Update() { rec("c.Update"); }
end
)";

// A resource that stages another player when its document is staged, as a nested document does.
class NestingResource final : public Mise::Resource {
public:
    static Mise::Binder<NestingResource>& StaticBinder() {
        static Mise::Binder<NestingResource> binder("NestingResource", nullptr,
                                                    [](Mise::TMemBinder<NestingResource>& t) {
                                                        Mise::Resource::RegisterResourceValues(t);
                                                    });
        return binder;
    }
    Mise::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    bool Save(Mise::IFileIO* io) override { return StaticBinder().SaveRecord(this, io); }
    bool Load(Mise::IFileIO* io, int) override { return StaticBinder().LoadRecord(this, io); }
    bool QueryInterface(const std::type_info& type, void** out) override {
        return Mise::QueryOwnThenBase<NestingResource, Mise::Resource>(this, type, out);
    }
    Mise::HRESULT RegisterClass(HSQUIRRELVM) override { return 0; }
    Mise::HRESULT SetToTable(const Sqrat::Object&, const char*) override { return 0; }
    Mise::HRESULT AddToTable(const Sqrat::Object&, const char*) override { return 0; }
    Mise::ResourcePtr Clone() override {
        auto* copy = new NestingResource();
        CopyResourceValues(*copy);
        return copy->Self();
    }
    std::string GetTypeName() override { return "nesting"; }
    void PreDraw() override {}
    void PostDraw() override {}
    void Update(int) override {}
    void BeginStage(int time) override {
        auto target = Targets().find(stName);
        if (target != Targets().end()) Results().push_back(target->second->BeginStage(time));
    }
    void EndStage() override {}

    // The player each resource name stages, and what those stages answered.
    static std::map<std::string, Mise::Player*>& Targets() {
        static std::map<std::string, Mise::Player*> targets;
        return targets;
    }
    static std::vector<int>& Results() {
        static std::vector<int> results;
        return results;
    }
};

class PlayerStaging : public VMFixture {
protected:
    PlayerStaging() { Mise::RegisterBinders<NestingResource>(); }
    ~PlayerStaging() override {
        NestingResource::Targets().clear();
        NestingResource::Results().clear();
    }
    // A player over p's document, attached to a table of its own.
    Mise::Player& Inner(Played& p) {
        auto q = std::make_unique<Played>();
        q->player = std::make_unique<Mise::Player>(p.controller.get());
        EXPECT_EQ(q->player->AttachScriptEnv(Sqrat::Table(vm), false), 0);
        played.push_back(std::move(q));
        return *played.back()->player;
    }
};

TEST_F(PlayerStaging, ScriptsAreCalledInOrderAcrossLayersAndFrames) {
    Played& p = Make(Recorder);
    Mise::Player& player = *p.player;
    struct Step {
        const char* what;
        std::function<int()> run;
        std::vector<std::string> calls;
    } steps[] = {
        {"attach", [&] { return int(player.AttachScriptEnv(env, false)); },
         {"doc.top", "doc.OnCreate"}},
        // The layer tree binds children first; then the staged document's script runs again.
        {"stage", [&] { return int(player.BeginStage(0)); },
         {"b.top", "a.top", "doc.top", "doc.Init", "a.Init", "b.Init", "c.Init"}},
        {"update 1", [&] { return int(player.Update()); },
         {"doc.Update", "a.Update", "b.Update", "c.Update"}},
        {"prepare 1", [&] { return int(player.PrepareDraw()); }, {"doc.Draw", "a.Draw", "b.Draw"}},
        {"update 2", [&] { return int(player.Update()); },
         {"doc.Update", "a.Update", "b.Update", "c.Update"}},
        {"prepare 2", [&] { return int(player.PrepareDraw()); }, {"doc.Draw", "a.Draw", "b.Draw"}},
        {"end", [&] { return int(player.EndStage()); }, {}},
        {"update after end", [&] { return player.Update() == E_FAIL ? 0 : -1; }, {}},
        {"prepare after end", [&] { return int(player.PrepareDraw()); }, {}},
    };
    for (Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.run(), 0);
        EXPECT_EQ(Log(), step.calls);
    }
}

TEST_F(PlayerStaging, EnvironmentHoldsGlobalResourceAndThePlayer) {
    Mise::Player& player = Stage(Recorder);
    EXPECT_EQ(Run("assert(env.global.rawget(\"Init\") != null);"
                  "assert(typeof env.resource == \"table\");"
                  "assert(env.thisMise == env);"
                  "assert(env.pl == env.player);"
                  "assert(env.pl.staging);"
                  "assert(env.a.stName == \"a\");"),
              "");
    EXPECT_TRUE(player.IsStaging());
    EXPECT_TRUE(player.IsActive());
    EXPECT_EQ(player.GetStagedDocument()->layers.size(), 3u);
    // The copy is played: the loaded document keeps its own layers untouched.
    EXPECT_NE(player.GetLayer(0).get(), played.back()->doc->layers[0].get());
}

TEST_F(PlayerStaging, AttachRefusesWhatItCannotUse) {
    Played& p = Make("document stName=doc\n");
    Mise::Player& player = *p.player;
    EXPECT_EQ(player.AttachScriptEnv(Sqrat::Object(), false), E_INVALIDARG);
    Sqrat::Array notATable(vm);
    EXPECT_EQ(player.AttachScriptEnv(notATable, false), E_FAIL);
    EXPECT_EQ(player.AttachRootTable(nullptr, nullptr, false), E_INVALIDARG);
    // Not attached: nothing can be staged.
    EXPECT_EQ(player.BeginStage(0), E_FAIL);
    EXPECT_EQ(player.DetachScriptEnv(), E_FAIL);

    // Two documents of one name, each in its own namespace of the same table.
    EXPECT_EQ(player.AttachScriptEnv(env, true), 0);
    Played& twin = Make("document stName=doc\n");
    EXPECT_EQ(twin.player->AttachScriptEnv(env, true), E_FAIL);
    EXPECT_EQ(Run("assert(typeof env.doc.global == \"table\"); assert(env.doc.pl != null);"), "");

    // A null table is the root table, always under the document's name.
    Played& rooted = Make("document stName=rooted\n");
    EXPECT_EQ(rooted.player->AttachRootTable(vm, nullptr, false), 0);
    EXPECT_EQ(Run("assert(typeof ::rooted.global == \"table\");"), "");
    HSQUIRRELVM other = sq_open(64);
    {
        const Sqrat::Table foreign(other);
        EXPECT_EQ(rooted.player->AttachRootTable(vm, &foreign, false), E_INVALIDARG);
    }
    sq_close(other);
}

// A script error at any point of staging leaves nothing staged and the player usable.
TEST_F(PlayerStaging, AFailedStageLeavesNothingBehind) {
    struct Case {
        const char* name;
        const char* document;
        bool recovers = true;
    } cases[] = {
        {"a layer's top level throws",
         "document stName=doc\nlayer stName=a\nscript\nif (::fail) throw \"no\";\nend\n"},
        {"a child layer's top level throws",
         "document stName=doc\nlayer stName=a layerID=1\nlayer stName=b layerID=2 parentID=1\n"
         "script\nif (::fail) throw \"no\";\nend\n"},
        {"the document's top level throws at staging",
         "document stName=doc\nscript\nif (::staged) throw \"no\";\n::staged <- true;\nend\n"
         "layer stName=a\n"},
        {"a layer's script does not compile",
         "document stName=doc\nlayer stName=a\nscript\nif (::fail) {\nend\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run("::fail <- true; ::staged <- false;");
        Played& p = Make(c.document);
        Mise::Player& player = *p.player;
        ASSERT_EQ(player.AttachScriptEnv(env, true), 0);
        EXPECT_EQ(player.BeginStage(0), E_FAIL);
        EXPECT_FALSE(player.IsStaging());
        EXPECT_EQ(player.GetStagedDocument(), nullptr);
        EXPECT_EQ(player.Properties().stName, nullptr);
        EXPECT_EQ(player.Update(), E_FAIL);
        EXPECT_EQ(player.PrepareDraw(), 0);
        EXPECT_EQ(player.EndStage(), E_FAIL);
        // A layer instance a script kept answers with an error, not with freed memory.
        EXPECT_NE(Run("local a = env.doc.rawget(\"a\"); if (a != null) a.visible;"), "");
        // Once the cause is gone the same player stages.
        Run("::fail <- false; ::staged <- false;");
        EXPECT_EQ(player.BeginStage(0), c.recovers ? 0 : E_FAIL);
        EXPECT_EQ(player.IsStaging(), c.recovers);
        player.DetachScriptEnv();
        Run("env.rawdelete(\"doc\");");
    }
}

TEST_F(PlayerStaging, ADocumentThatShowsItselfIsNotStagedAgain) {
    using Results = std::vector<int>;
    // Directly: staging the document starts a second player of the same document.
    Played& self = Make("document stName=self\nresource NestingResource stName=toSelf\n");
    ASSERT_EQ(self.player->AttachScriptEnv(env, true), 0);
    NestingResource::Targets()["toSelf"] = &Inner(self);
    EXPECT_EQ(self.player->BeginStage(0), 0);
    EXPECT_EQ(NestingResource::Results(), (Results{E_FAIL}));
    NestingResource::Results().clear();

    // Through a chain: a shows b, which shows a again.
    Played& a = Make("document stName=a\nresource NestingResource stName=toB\n");
    Played& b = Make("document stName=b\nresource NestingResource stName=toA\n");
    ASSERT_EQ(a.player->AttachScriptEnv(env, true), 0);
    ASSERT_EQ(b.player->AttachScriptEnv(env, true), 0);
    NestingResource::Targets()["toB"] = b.player.get();
    NestingResource::Targets()["toA"] = &Inner(a);
    EXPECT_EQ(a.player->BeginStage(0), 0);
    EXPECT_EQ(NestingResource::Results(), (Results{E_FAIL, 0}));
    EXPECT_TRUE(b.player->IsStaging());
    NestingResource::Results().clear();

    // A document read again from the same file is the same document.
    Played& first = Make("document stName=f1\nresource NestingResource stName=toTwin\n");
    Played& twin = Make("document stName=f2\n");
    first.doc->scriptBasePath = twin.doc->scriptBasePath = "menu/title";
    ASSERT_EQ(first.player->AttachScriptEnv(env, true), 0);
    NestingResource::Targets()["toTwin"] = &Inner(twin);
    EXPECT_EQ(first.player->BeginStage(0), 0);
    EXPECT_EQ(NestingResource::Results(), (Results{E_FAIL}));
    // Outside the outer stage the same player stages as usual.
    EXPECT_EQ(NestingResource::Targets()["toTwin"]->BeginStage(0), 0);
}

TEST_F(PlayerStaging, AttachErrorUndoesTheAttach) {
    Played& p = Make("document stName=doc\nscript\nthrow \"no\";\nend\n");
    EXPECT_EQ(p.player->AttachScriptEnv(env, true), E_FAIL);
    EXPECT_EQ(Run("assert(!(\"doc\" in env));"), "");
    EXPECT_EQ(p.player->BeginStage(0), E_FAIL);
}

TEST_F(PlayerStaging, StagingTwiceKeepsTheFirstCopy) {
    Mise::Player& player = Stage(Recorder);
    Mise::MiseData* staged = player.GetStagedDocument();
    Log();
    EXPECT_EQ(player.BeginStage(0), E_FAIL);
    EXPECT_EQ(player.GetStagedDocument(), staged);
    EXPECT_TRUE(player.IsStaging());
    EXPECT_EQ(Log(), std::vector<std::string>{});
    // After the end the copy stays until the next stage replaces it.
    EXPECT_EQ(player.EndStage(), 0);
    EXPECT_EQ(player.GetStagedDocument(), staged);
    EXPECT_EQ(player.BeginStage(-1), 0);
    EXPECT_NE(player.GetStagedDocument(), nullptr);
}

// A document whose time line has key frames at [0, 3) with x 10 and [3, 6) with x 20.
const char* const TimeLine = R"(document stName=doc resolutionMs=16 loop=%d
resource ImageResource resourceID=1 stName=img
layer stName=a resourceID=1
key beginFrame=0 activeLength=3 layerX=10
key beginFrame=3 activeLength=3 layerX=20
)";

std::string TimeDocument(bool loop) {
    char text[512];
    std::snprintf(text, sizeof text, TimeLine, loop ? 1 : 0);
    return text;
}

TEST_F(PlayerStaging, TimeMovesTheLayersAtExactFrames) {
    FakeNow() = 1000;
    Mise::Player::SetClock(&FakeClock);
    struct Step {
        const char* op;
        int arg;
        int result;
        int time;
        float x;
    };
    const Step looping[] = {
        {"SetCurrentTime", 50, 0, 48, 20},   // frame 3
        {"SetCurrentTime", 47, 0, 32, 10},   // frame 2
        {"Increment", 0, 0, 48, 20},         // play: frame 3
        {"Increment", 0, 0, 64, 20},         // frame 4
        {"Update", 0, 0, 64, 20},            // updates do not move time
        {"SetCurrentFrame", 5, 0, 80, 20},   // the last frame of the line
        {"Increment", 0, 0, 0, 10},          // the end: back to frame 0
        {"SetCurrentFrame", 10, 0, 0, 10},   // past the end: frame 0 again
        {"SetCurrentFrame", -5, 0, 0, 10},   // before the start counts as 0
        {"SetCurrentTime", 60, 0, 48, 20},   // seek forward
        {"Sleep", 500, 0, 48, 20},           // paused: time stands
        {"Update", 0, 0, 48, 20},
    };
    const Step once[] = {
        {"SetCurrentFrame", 4, 0, 64, 20},
        {"Increment", 0, 0, 80, 20},
        {"Increment", 0, E_FAIL, 96, 20},  // the end, not looping: time stays there
        {"SetCurrentFrame", 100, E_FAIL, 1600, 20},
        {"SetCurrentFrame", 1, 0, 16, 10},
    };
    for (bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "looping" : "once");
        Mise::Player& player = Stage(TimeDocument(loop));
        for (const Step& step : loop ? std::span<const Step>(looping) : std::span<const Step>(once)) {
            SCOPED_TRACE(std::string(step.op) + " " + std::to_string(step.arg));
            int result = 0;
            const std::string op = step.op;
            if (op == "SetCurrentTime") result = player.SetCurrentTime(step.arg);
            if (op == "SetCurrentFrame") result = player.SetCurrentFrame(step.arg);
            if (op == "Increment") result = player.IncrementFrame();
            if (op == "Update") result = player.Update();
            if (op == "Sleep") result = player.SleepTo(step.arg) == int(FakeNow() + 500) ? 0 : -1;
            EXPECT_EQ(result, step.result);
            EXPECT_EQ(player.GetCurrentTime(), step.time);
            EXPECT_EQ(player.GetCurrentFrame(), step.time / 16);
            EXPECT_EQ(player.GetLayer(0)->dst_x, step.x);
        }
    }
    Mise::Player::SetClock(nullptr);
}

TEST_F(PlayerStaging, EndOfDocumentRules) {
    // Every layer ends at once (no resource): a loop restarts and reports the end again.
    Mise::Player& ends = Stage("document stName=e loop=1\nlayer stName=a\nkey activeLength=5\n");
    EXPECT_EQ(ends.SetCurrentFrame(10), 1);
    EXPECT_EQ(ends.GetCurrentTime(), 0);
    // No layers: never ends.
    Mise::Player& empty = Stage("document stName=n loop=0\n");
    EXPECT_EQ(empty.SetCurrentFrame(1000), 0);
    EXPECT_EQ(empty.GetCurrentTime(), 16000);
    // Huge frames do not overflow the time.
    EXPECT_EQ(empty.SetCurrentFrame(INT_MAX), 0);
    EXPECT_EQ(empty.GetCurrentTime(), INT_MAX);
    // A frame of no length plays at the default rate instead of dividing by zero.
    Mise::Player& zero = Stage("document stName=z resolutionMs=0\n");
    EXPECT_EQ(zero.SetCurrentTime(50), 0);
    EXPECT_EQ(zero.GetCurrentTime(), 48);
}

TEST_F(PlayerStaging, StagingSeeksTheSourceFirst) {
    Played& p = Make(TimeDocument(true));
    Mise::Player& player = *p.player;
    ASSERT_EQ(player.AttachScriptEnv(env, false), 0);
    player.SetCurrentFrame(4);
    EXPECT_EQ(p.doc->layers[0]->dst_x, 20);
    // -1 keeps the time: the copy starts where the source stands.
    ASSERT_EQ(player.BeginStage(-1), 0);
    EXPECT_EQ(player.GetCurrentTime(), 64);
    EXPECT_EQ(player.GetLayer(0)->dst_x, 20);
    // While staging only the copy moves.
    player.SetCurrentFrame(0);
    EXPECT_EQ(player.GetLayer(0)->dst_x, 10);
    EXPECT_EQ(p.doc->layers[0]->dst_x, 20);
    player.EndStage();
    ASSERT_EQ(player.BeginStage(0), 0);
    EXPECT_EQ(p.doc->layers[0]->dst_x, 10);
    EXPECT_EQ(player.GetCurrentTime(), 0);
}

TEST_F(PlayerStaging, SleepHoldsScriptsAndResumeWakesThem) {
    FakeNow() = 5000;
    Mise::Player::SetClock(&FakeClock);
    Mise::Player& player = Stage(Recorder);
    Log();
    EXPECT_EQ(player.SleepTo(500), 5500);
    struct Tick {
        std::uint32_t now;
        bool runs;
    } ticks[] = {{5000, false}, {5499, false}, {5500, false}, {5501, true}};
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.now);
        FakeNow() = t.now;
        EXPECT_EQ(player.Update(), 0);
        EXPECT_EQ(!Log().empty(), t.runs);
    }
    player.SleepTo(500);
    player.Resume();
    EXPECT_EQ(player.Update(), 0);
    EXPECT_FALSE(Log().empty());
    // A suspended player clears its queues and runs nothing.
    player.Suspend();
    EXPECT_FALSE(player.IsActive());
    EXPECT_EQ(player.Update(), 0);
    EXPECT_TRUE(Log().empty());
    player.Resume();
    EXPECT_TRUE(player.IsActive());
    // Suspension switched off for the process: both do nothing.
    Mise::Player::EnableSuspend(false);
    player.Suspend();
    EXPECT_TRUE(player.IsActive());
    Mise::Player::EnableSuspend(true);
    Mise::Player::SetClock(nullptr);
}

// The millisecond clock runs past 2^31 after 24.9 days and wraps after 49.7: documents run at
// every reading of it, and a sleep across either point lasts as long as asked, once.
TEST_F(PlayerStaging, ScriptsRunAndSleepAtEveryReadingOfTheClock) {
    Mise::Player::SetClock(&FakeClock);
    struct Tick {
        std::uint32_t now;
        int sleep; // ms asked of SleepTo at this reading before the update, 0 for none
        bool runs;
    };
    struct Case {
        const char* name;
        std::vector<Tick> ticks;
    } const cases[] = {
        {"awake on both sides of 2^31 and of the wrap",
         {{0x7FFFFFFEu, 0, true},
          {0x7FFFFFFFu, 0, true},
          {0x80000000u, 0, true},
          {0xC0000000u, 0, true},
          {0xFFFFFFFFu, 0, true},
          {0x00000000u, 0, true},
          {0x00000010u, 0, true}}},
        {"a sleep across 2^31",
         {{0x7FFFFF00u, 500, false},
          {0x80000000u, 0, false},
          {0x800000F4u, 0, false},
          {0x800000F5u, 0, true},
          // Half the clock's round later the sleep is long over.
          {0x00000100u, 0, true},
          {0x7FFFFFF0u, 0, true}}},
        {"a sleep across the wrap",
         {{0xFFFFFF00u, 500, false},
          {0xFFFFFFFFu, 0, false},
          {0x000000F4u, 0, false},
          {0x000000F5u, 0, true},
          {0x80000100u, 0, true}}},
        {"a sleep asked at 2^31",
         {{0x80000000u, 100, false}, {0x80000064u, 0, false}, {0x80000065u, 0, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNow() = c.ticks.front().now;
        Mise::Player& player = Stage(Recorder);
        Log();
        for (const Tick& t : c.ticks) {
            SCOPED_TRACE(t.now);
            FakeNow() = t.now;
            if (t.sleep) {
                EXPECT_EQ(player.SleepTo(t.sleep), int(t.now + std::uint32_t(t.sleep)));
            }
            EXPECT_EQ(player.Update(), 0);
            EXPECT_EQ(!Log().empty(), t.runs);
        }
    }
    Mise::Player::SetClock(nullptr);
}

TEST_F(PlayerStaging, LayersCreatedAndDeletedAtRunTime) {
    Mise::Player& player = Stage("document stName=doc\nlayer stName=base layerID=4\n");
    // Not staging: nothing is made.
    Played& idle = Make("document stName=idle\n");
    EXPECT_EQ(idle.player->CreateLayer2D("x", true), nullptr);

    Mise::LayerPtr front = player.CreateLayer2D("front", true);
    Mise::LayerPtr back = player.CreateLayer2D("back", false);
    ASSERT_TRUE(front && back);
    EXPECT_EQ(front->layerID, 5);
    EXPECT_EQ(back->layerID, 6);
    EXPECT_EQ(player.GetLayerOrder(front.get()), 0);
    EXPECT_EQ(player.GetLayerOrder(back.get()), 2);
    ASSERT_EQ(front->keyFrames.size(), 1u);
    ASSERT_TRUE(front->keyFrames[0]->layout);
    EXPECT_EQ(Run("assert(env.front.layout != null); assert(env.back.stName == \"back\");"), "");
    // A text layer's layout is a text layout that its scripts reach.
    const std::size_t count = player.GetStagedDocument()->layers.size();
    Mise::LayerPtr text = player.CreateLayerString("text", true);
    ASSERT_TRUE(text);
    EXPECT_EQ(player.GetStagedDocument()->layers.size(), count + 1);
    void* asText = nullptr;
    EXPECT_TRUE(text->keyFrames.at(0)->layout->QueryInterface(typeid(Mise::StringLayout), &asText));
    EXPECT_EQ(Run("assert(env.text.layout.PushBack(\"ab\")); assert(env.text.layout.queueCount == 2);"), "");
    player.DeleteLayer(text.get());
    EXPECT_EQ(player.GetStagedDocument()->layers.size(), count);

    EXPECT_TRUE(player.SwapLayer(0, 2));
    EXPECT_EQ(player.GetLayerOrder(front.get()), 2);
    EXPECT_FALSE(player.SwapLayer(0, 7));

    std::weak_ptr<Mise::Layer> gone = back;
    player.DeleteLayer(back.get());
    back.reset();
    EXPECT_EQ(player.GetStagedDocument()->layers.size(), count - 1);
    // Kept alive until a draw list without it was built and the next update ran.
    EXPECT_FALSE(gone.expired());
    EXPECT_EQ(player.Update(), 0);
    EXPECT_FALSE(gone.expired());
    // The new sprite layouts show no picture: their frame fails, the list is built all the same.
    EXPECT_EQ(player.PrepareDraw(), E_FAIL);
    EXPECT_FALSE(gone.expired());
    EXPECT_EQ(player.Update(), 0);
    EXPECT_TRUE(gone.expired());
}

TEST_F(PlayerStaging, ALayerThatDeletesItselfDuringUpdate) {
    Mise::Player& player = Stage(R"(document stName=doc
layer stName=a
script
function Update() { rec("a"); pl.DeleteLayer(layer); }
end
layer stName=b
script
function Update() { rec("b"); }
end
)");
    std::weak_ptr<Mise::Layer> a = player.GetLayer(0);
    Log();
    EXPECT_EQ(player.Update(), 0);
    EXPECT_EQ(player.GetStagedDocument()->layers.size(), 1u);
    EXPECT_FALSE(a.expired());
    EXPECT_EQ(player.PrepareDraw(), 0);
    EXPECT_EQ(player.Update(), 0);
    EXPECT_TRUE(a.expired());
    EXPECT_EQ(Log().back(), "b");
}

TEST_F(PlayerStaging, ScriptsThatStageAfreshMidFrame) {
    // Each script ends the stage and stages again, which replaces the staged copy under the
    // frame that called it. Ending the stage empties a layer's script table, so the layer keeps
    // the player in a local.
    const char* const Restage = R"(document stName=doc
script
function Draw() { if (::restage) { ::restage = false; pl.EndStage(); pl.BeginStage(0); } }
function Update() { if (::restage) { ::restage = false; pl.EndStage(); pl.BeginStage(0); } }
end
layer stName=a
script
function Draw() { if (::restageLayer) { ::restageLayer = false; local p = pl; p.EndStage(); p.BeginStage(0); } }
end
layer stName=b
)";
    Mise::Player& player = Stage(Restage);
    for (const char* flag : {"::restage", "::restageLayer"}) {
        SCOPED_TRACE(flag);
        Run("::restage <- false; ::restageLayer <- false;");
        Run(std::string(flag) + " = true;");
        Mise::MiseData* before = player.GetStagedDocument();
        EXPECT_EQ(player.PrepareDraw(), 0);
        EXPECT_TRUE(player.IsStaging());
        EXPECT_NE(player.GetStagedDocument(), before);
        EXPECT_EQ(player.PrepareDraw(), 0);
        EXPECT_EQ(player.DrawListLayers().size(), 0u);
    }
    Run("::restage <- true;");
    EXPECT_EQ(player.Update(), 0);
    EXPECT_TRUE(player.IsStaging());
}

TEST_F(PlayerStaging, MenuEventsGoToTheFocusedLayer) {
    Mise::Player& player = Stage(R"(document stName=doc
layer stName=menu
script
function OnOK() { rec("ok"); return 5; }
function OnCancel() { rec("cancel"); }
end
)");
    Log();
    EXPECT_EQ(player.OnOK(), 1);
    EXPECT_EQ(Log(), std::vector<std::string>{});
    EXPECT_EQ(Run("env.menu.SetFocus();"), "");
    EXPECT_EQ(player.OnOK(), 0);
    EXPECT_EQ(player.OnCancel(), 0);
    // A layer without the handler is still the focus; the event does nothing.
    EXPECT_EQ(player.OnNextPage(), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"ok", "cancel"}));
    player.DeleteLayer(player.GetLayer(0).get());
    EXPECT_EQ(player.OnOK(), 1);
    EXPECT_EQ(Log(), std::vector<std::string>{});
}

TEST_F(PlayerStaging, ResourcesAreStartedPublishedAndUpdated) {
    Mise::Player& player = Stage(
        "document stName=doc\nresource ImageResource resourceID=3 stName=img\n");
    EXPECT_EQ(Run("assert(env.resource.img != null);"), "");
    // Not staging, no name, a file that does not load: no resource.
    EXPECT_EQ(player.CreateResource2D(nullptr), nullptr);
    EXPECT_EQ(player.CreateResource2D(""), nullptr);
    EXPECT_EQ(player.CreateResource2D("missing.png"), nullptr);
    EXPECT_EQ(player.GetStagedDocument()->resources.size(), 1u);
    Mise::Resource* img = player.GetStagedDocument()->resources[0].get();
    EXPECT_FALSE(player.DeleteResource(nullptr));
    EXPECT_TRUE(player.DeleteResource(img));
    EXPECT_TRUE(player.GetStagedDocument()->resources.empty());
}

TEST_F(PlayerStaging, AddedObjectsAreCountedFromTheAttach) {
    Mise::Player& player = Stage("document stName=doc\nlayer stName=a\n");
    const int base = player.GetAddedObjectCount();
    EXPECT_EQ(Run("::keep <- env.weakref(); ::keep2 <- env;"), "");
    EXPECT_EQ(player.GetAddedObjectCount(), base + 1);
    Run("::keep2 <- null;");
    EXPECT_EQ(player.GetAddedObjectCount(), base);
}

} // namespace
} // namespace PlayerTest
