// The effect set and controller: target times handed to the instance, restarts, the end hook,
// refused motions, drawing through the controller, the script classes and background loads.
#include "AnimFixture.h"

#include "engine/actor/ActorClasses.h"
#include "engine/anim/AnimationControllerBM.h"
#include "engine/anim/AnimationSetBM.h"
#include "engine/effect/BMEffect.h"
#include "engine/render/CommandSlot.h"
#include "engine/script/EngineScriptClasses.h"
#include "platform/gfx/IGraphicsContext.h"
#include "port/d3d9/Device.h"
#include "sqrat/sqrat.h"
#include "tests/engine/system/SystemTestSupport.h"

#include <climits>

namespace {

using namespace animtest;
using Tarn::AnimationControllerBM;
using Tarn::AnimationSetBM;

// A 64 x 64 pixel screen: x right, y down, origin top left.
const float kPixelProjection[16] = {2.0f / 64, 0, 0, 0, 0, -2.0f / 64, 0, 0,
                                    0,         0, 1, 0, -1, 1,           0, 1};

// A binary of one white particle of 12 pixels at (x, y) whose effect lives `life` frames.
void WriteParticle(const std::string& path, std::uint32_t life, float x = 16, float y = 16) {
    // The particle's own life of 1000 is longer than both effect lives used here, 2 and 500, so
    // when one of these effects ends it is the effect's life that ended it.
    Tools::EffectBinaryWriter w;
    auto e = Tools::EffectBinaryWriter::DefaultEmitter();
    e.origin[0] = x;
    e.origin[1] = y;
    e.sizeStart = e.sizeEnd = 12;
    e.life = 1000;
    w.AddEmitter(e);
    w.SetLife(life);
    ASSERT_TRUE(w.WriteFile(path));
}

// Pixels are stored row by row as 0xAARRGGBB, so (24, 8) is entry 8 * 64 + 24 = 536. A readback of
// the wrong size gives 0xDEADBEEF, which matches no expected colour, instead of an index past the
// end.
std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) {
    return px.size() == 64u * 64u ? px[std::size_t(y) * 64 + std::size_t(x)] : 0xDEADBEEF;
}

// Each test starts with one take, id 1, playing the long effect. The short effect is only written
// to disk, so tests that need it load it under an id of their own.
class AnimationBMTest : public AnimFixture {
protected:
    void SetUp() override {
        AnimFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be tested again
        // before the system is used.
        if (IsSkipped()) return;
        // One effect unit becomes one pixel: x = 16 gives 16 * 2/64 - 1 = -0.5, a quarter of the
        // way across, which is pixel 16.
        bm->SetProjection(kPixelProjection);
        WriteParticle(Path("short"), 2);
        WriteParticle(Path("long"), 500);
        set = std::make_shared<AnimationSetBM>(system.get());
        ASSERT_TRUE(set->Load(1, Path("long")));
        ctl = std::make_shared<AnimationControllerBM>(system.get(), nullptr, set);
    }
    std::string Path(const std::string& name) { return dir.File("chr/bmsln/" + name + ".bmb"); }
    // Gives null while no motion has made an effect, but ctl itself must still be set.
    Tarn::BMEffect* Effect() const { return static_cast<Tarn::BMEffect*>(ctl->effect.get()); }
    // What a drawn frame does, and then the effect worker's step to the target time.
    void Frame() {
        // The order matters: UpdateLayers hands the controller's time to the instance, and Update
        // then steps the instance to it. The other way round the effect would trail by one frame.
        ctl->UpdateLayers();
        if (ctl->effect) ctl->effect->Update();
    }
    // The target is cleared to opaque black, so a pixel that nothing drew on reads 0xFF000000.
    // Reading back waits until the scene has ended.
    std::vector<std::uint32_t> Draw(const std::function<void()>& draw) {
        auto* ctx = system->GetGraphicsContext();
        ctx->BeginScene();
        ctx->Clear(0xFF000000);
        draw();
        ctx->EndScene();
        return gfx.ReadPixels();
    }

    std::shared_ptr<AnimationSetBM> set;
    std::shared_ptr<AnimationControllerBM> ctl;
};

// An update adds speed / 100 to the time, and GetFrame gives the time divided by 100. From 250,
// one update at speed 100 makes 251: the effect's target is 251 while the frame reads 2.
TEST_F(AnimationBMTest, TargetTimeFollowsStartAndSpeed) {
    struct Case {
        const char* what;
        int start;
        std::vector<int> speeds; // one update each
        float target;
        int frame;
    };
    const Case cases[] = {
        {"the start time alone", 30, {}, 30.0f, 0},
        {"speed 100 adds one effect frame", 0, {100, 100, 100}, 3.0f, 0},
        {"speed 200 adds two", 0, {200, 200, 200}, 6.0f, 0},
        {"speed 0 holds it", 7, {0, 0, 0}, 7.0f, 0},
        {"a negative speed runs back", 30, {-100, -100}, 28.0f, 0},
        {"a half step", 0, {50}, 0.5f, 0},
        {"frame reads hundredths", 250, {100}, 251.0f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One controller serves all the cases, so SetMotion must replace the time left by the case
        // before. The speed carries over, but a case without updates never uses it.
        ASSERT_TRUE(ctl->SetMotion(1, c.start));
        EXPECT_EQ(ctl->motion, 1);
        ASSERT_TRUE(Effect());
        EXPECT_EQ(Effect()->GetTargetTime(), 0.0f) << "the instance hears of it when drawn";
        for (int speed : c.speeds) {
            ctl->speed = speed;
            ctl->Update();
        }
        ctl->UpdateLayers();
        EXPECT_FLOAT_EQ(Effect()->GetTargetTime(), c.target);
        EXPECT_EQ(ctl->GetFrame(), c.frame);
    }
}

TEST_F(AnimationBMTest, FrameSetsTheTargetAndZeroRestarts) {
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    // The speed is still its default of 100, so ten rounds bring the time and the elapsed count to
    // 10.
    for (int i = 0; i < 10; ++i) {
        ctl->Update();
        Frame();
    }
    EXPECT_EQ(Effect()->GetElapsed(), 10);
    // The target drops to 0 while 10 frames have elapsed. The effect does not step backwards but
    // begins again.
    ctl->SetFrame(0);
    Frame();
    EXPECT_EQ(Effect()->GetElapsed(), 0) << "a target below the elapsed time restarts";
    ctl->SetFrame(3);
    EXPECT_EQ(ctl->GetFrame(), 3);
    EXPECT_EQ(ctl->time, 300.0f);

    // Frames at the ends of the int range read back without leaving it.
    const int frames[] = {INT_MAX, INT_MIN, -7, 0};
    // INT_MAX * 100 is 214748364700, far outside an int. In single precision it rounds to
    // 214748364800, whose hundredth is one above INT_MAX, so reading the frame has to keep the
    // result in range.
    for (int f : frames) {
        ctl->SetFrame(f);
        EXPECT_EQ(ctl->GetFrame(), f) << f;
    }
    ctl->SetFrame(INT_MAX);
    // The update adds another 21474836 or so to a time already at the top, and the frame must stay
    // at INT_MAX instead of wrapping.
    ctl->speed = INT_MAX;
    ctl->Update();
    EXPECT_EQ(ctl->GetFrame(), INT_MAX);
}

TEST_F(AnimationBMTest, LoadingAnIdTwiceKeepsBothAndPlaysTheLatest) {
    // The takes now stand in load order: id 1 from SetUp at index 0, then the two with id 4 at 1
    // and 2. Find must pick the later one.
    ASSERT_TRUE(set->Load(4, Path("long")));
    ASSERT_TRUE(set->Load(4, Path("short")));
    ASSERT_EQ(set->takes.size(), 3u);
    EXPECT_EQ(set->Find(4), set->takes[2].get());
    EXPECT_TRUE(set->takes[1]->binary) << "the earlier take data stays";
    EXPECT_EQ(set->takes[1]->GetType(), Tarn::IAnimationTake::BM);
    // A missing file and an empty path both fail without leaving a take, so the count stays at 3
    // and id 4 still finds the short effect.
    EXPECT_FALSE(set->Load(4, Path("none")));
    EXPECT_FALSE(set->Load(5, ""));
    EXPECT_EQ(set->takes.size(), 3u);
    EXPECT_EQ(set->Find(5), nullptr);

    // The short effect ends after three frames; the long one would not.
    ASSERT_TRUE(ctl->SetMotion(4, 0));
    for (int i = 0; i < 3; ++i) {
        ctl->Update();
        Frame();
    }
    EXPECT_TRUE(Effect()->IsFinished());
}

TEST_F(AnimationBMTest, AFinishedEffectDrawsNothingAndCallsTheHookEveryUpdate) {
    ASSERT_TRUE(set->Load(2, Path("short")));
    int calls = 0;
    ctl->endMotionHook = [&] { ++calls; };
    ASSERT_TRUE(ctl->SetMotion(2, 0));
    // At time 1 the effect, which lives 2 frames, is still alive: it draws and the hook stays
    // silent.
    ctl->Update();
    Frame();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(At(Draw([&] { ctl->Render(); }), 16, 16), 0xFFFFFFFFu);
    // These rounds bring the time to 3. The second Update runs before the Frame that finishes the
    // effect, so the hook has still not been called when the loop ends.
    for (int i = 0; i < 2; ++i) {
        ctl->Update();
        Frame();
    }
    ASSERT_TRUE(Effect()->IsFinished());
    EXPECT_EQ(At(Draw([&] { ctl->Render(); }), 16, 16), 0xFF000000u);
    // With no Frame in between, the effect simply stays finished and each Update calls the hook
    // once. The time goes from 3 to 6.
    for (int i = 1; i <= 3; ++i) {
        ctl->Update();
        EXPECT_EQ(calls, i);
    }
    EXPECT_EQ(ctl->time, 6.0f) << "time moves on as usual";

    // A hook that starts another motion ends the calls; one that drops the controller's last
    // owner leaves it alive to the end of the update.
    ctl->endMotionHook = [&] {
        ++calls;
        // The new motion replaces the finished effect inside the first of the two updates, so the
        // second finds a living effect and the count rises only from 3 to 4.
        ctl->SetMotion(1, 0);
    };
    ctl->Update();
    ctl->Update();
    EXPECT_EQ(calls, 4);
    // Starting at 10, past the life of 2, lets a single Frame finish the effect without an Update
    // that could call the hook.
    ASSERT_TRUE(ctl->SetMotion(2, 10));
    Frame();
    ASSERT_TRUE(Effect()->IsFinished());
    ctl->endMotionHook = [&] {
        ++calls;
        // This drops the controller while it is running the very function object it holds, so
        // Update has to keep itself alive until the hook has returned.
        ctl.reset();
    };
    std::weak_ptr<AnimationControllerBM> weak = ctl;
    // The pointer dangles once Update returns, so afterwards only the call count and the weak
    // pointer are looked at.
    AnimationControllerBM* raw = ctl.get();
    raw->Update();
    EXPECT_EQ(calls, 5);
    EXPECT_TRUE(weak.expired());
}

TEST_F(AnimationBMTest, RefusedMotionsKeepThePlayingEffect) {
    ASSERT_TRUE(ctl->SetMotion(1, 5));
    ctl->Update();
    // Holding a reference keeps the instance's address from being used again, so the pointer
    // comparison below proves that the effect was not replaced.
    const std::shared_ptr<Tarn::IBMEffect> playing = ctl->effect;
    set->LoadBackground(3, Path("long"), Sqrat::Object());
    ASSERT_NE(set->Find(3), nullptr);
    // The take is entered at once and found by id, but without its binary it cannot be played yet.
    ASSERT_FALSE(set->Find(3)->binary) << "nothing arrives before an update";
    struct Case {
        const char* what;
        std::function<bool()> call;
        bool result;
    };
    // The last two calls report success although they change nothing. After every row the effect,
    // the motion and the time of 5 + 1 = 6 must be as before.
    const Case cases[] = {
        {"an unknown id", [&] { return ctl->SetMotion(9, 0); }, false},
        {"a binary still loading", [&] { return ctl->SetMotion(3, 0); }, false},
        {"SetTake", [&] { return ctl->SetTake(3); }, true},
        {"SetKeyFrame", [&] { return ctl->SetKeyFrame(-1); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(ctl->effect, playing);
        EXPECT_EQ(ctl->motion, 1);
        EXPECT_EQ(ctl->time, 6.0f);
    }
    AnimationControllerBM setless(system.get(), nullptr, nullptr);
    EXPECT_FALSE(setless.SetMotion(1, 0));
    // Without a System there is no adapter to make an instance with.
    AnimationControllerBM alone(static_cast<Tarn::ISystem*>(nullptr), nullptr, set);
    EXPECT_FALSE(alone.SetMotion(1, 0));
    EXPECT_FALSE(alone.effect);
}

TEST_F(AnimationBMTest, BeforeAnyMotionOnlyTimeMoves) {
    AnimationControllerBM fresh(system.get(), nullptr, set);
    EXPECT_EQ(fresh.GetFilter(), 2);
    EXPECT_EQ(fresh.GetColor(), nullptr);
    EXPECT_EQ(fresh.GetRed(), 1.0f);
    int calls = 0;
    fresh.endMotionHook = [&] { ++calls; };
    fresh.Update();
    fresh.UpdateLayers();
    // Moves by (8, 8). Without an effect, neither the transform nor the three draw calls have
    // anything to act on.
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 8, 8, 0, 1};
    fresh.SetWorldTransform(m);
    const auto px = Draw([&] {
        fresh.Render();
        fresh.DrawAt(1, 2);
        fresh.DrawWithMatrix(m);
    });
    EXPECT_EQ(At(px, 16, 16), 0xFF000000u);
    EXPECT_EQ(fresh.time, 1.0f);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fresh.effect);
    // Starting at 5 shows that GetPoint writes zeros: outputs left alone would add up to 10.
    float x = 5, y = 5;
    fresh.GetPoint(0, x, y);
    EXPECT_EQ(x + y, 0.0f);
}

TEST_F(AnimationBMTest, DrawsWhereTheWorldTransformPutsItInItsColourAndResetsTheCache) {
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    // The particle at (16, 16) moves by (8, -8) to (24, 8). It is 12 pixels wide and covers about
    // 18 to 30 across and 2 to 14 down, which leaves (16, 16) black.
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 8, -8, 0, 1};
    ctl->SetWorldTransform(world);
    // Half-transparent yellow over black gives red and green near 128 and no blue.
    ctl->SetColor(0.5f, 1, 1, 0); // alpha, red, green, blue
    EXPECT_EQ(ctl->GetAlpha(), 0.5f);
    ctl->Update();
    Frame();
    auto* ctx = system->GetGraphicsContext();
    auto* device = gfx.Device();
    // All three calls must draw at the same place: the coordinates given to DrawAt do not move the
    // effect.
    const std::function<void()> draws[] = {[&] { ctl->Render(); }, [&] { ctl->DrawAt(30, 30); },
                                           [&] { ctl->DrawWithMatrix(world); }};
    for (const auto& draw : draws) {
        // The particle runtime changes device states behind the context's cache.
        const auto px = Draw([&] {
            // The context now believes that depth writing is on, while the next line turns it off
            // on the device alone. If the draw left the cache as it was, the last SetZWrite(true)
            // would look redundant and the device would stay at 0.
            ctx->SetZWrite(true);
            device->SetRenderState(port::d3d9::D3DRS_ZWRITEENABLE, 0);
            draw();
            ctx->SetZWrite(true);
        });
        port::d3d9::DWORD zwrite = 0;
        // The state is read from the device, since the context could only repeat what it believes.
        device->GetRenderState(port::d3d9::D3DRS_ZWRITEENABLE, &zwrite);
        EXPECT_EQ(zwrite, 1u) << "the context sets what it no longer knows";
        const std::uint32_t c = At(px, 24, 8);
        EXPECT_NEAR(int(c >> 16 & 0xFF), 128, 2);
        EXPECT_NEAR(int(c >> 8 & 0xFF), 128, 2);
        EXPECT_EQ(c & 0xFF, 0u);
        EXPECT_EQ(At(px, 16, 16), 0xFF000000u);
    }
}

// The script classes over the same objects.
class AnimationBMScriptTest : public AnimScriptFixture {
protected:
    void SetUp() override {
        AnimScriptFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so it is checked here
        // before the virtual machine is used.
        if (IsSkipped() || HasFatalFailure()) return;
        Sqrat::RootTable(vm).SetValue("fx", dir.File("chr/bmsln/"));
        WriteParticle(dir.File("chr/bmsln/a.bmb"), 500);
    }
};

TEST_F(AnimationBMScriptTest, MethodsPropertiesAndVariables) {
    // The controller is tried before Init, where SetMotion fails and the defaults show, and again
    // with the set. The refused motion 9 leaves motion 1 playing, so one update at speed 200 takes
    // the time from 30 to 32, still frame 0.
    ASSERT_EQ(Run("set <- tarn.AnimationSetBM();"
                  "loads <- [set.Load(1, fx + \"a.bmb\"), set.Load(2, fx + \"none.bmb\"),"
                  "          set.Load(3, null)];"
                  "c <- tarn.AnimationControllerBM();"
                  "before <- [c.SetMotion(1, 0), c.frame, c.speed, c.red, c.filter];"
                  "c.Init(set);"
                  "r <- [c.SetMotion(1, 30), c.SetMotion(9, 0), c.SetTake(5), c.SetKeyFrame(1)];"
                  "c.speed = 200; c.Update(); f <- c.frame;"
                  "c.red = 0.5; c.green = 0.25; c.blue = 0.125; c.alpha = 0.75; c.filter = 1;"
                  "c.keyFrame = 4; c.keyTake = 7;"
                  "vars <- [c.keyFrame, c.keyTake, c.motion, c.speed, c.red, c.alpha, c.filter];"
                  "local m = tarn.Matrix(); m.SetTranslation(5, 6, 0); c.SetWorldTransform(m);"
                  "c.ConnectRenderSlot(slot, 2);"),
              "");
    // Run returns an empty string on success, so the word thrown names the group of values that
    // did not match.
    EXPECT_EQ(Run("local l = loads; if (!l[0] || l[1] || l[2]) throw \"loads\";"
                  "local b = before;"
                  "if (b[0] || b[1] != 0 || b[2] != 100 || b[3] != 1.0 || b[4] != 2)"
                  "  throw \"before\";"
                  "if (!r[0] || r[1] || !r[2] || !r[3]) throw \"results\";"
                  "if (f != 0) throw \"frame \" + f;"
                  "if (vars[0] != 4 || vars[1] != 7 || vars[2] != 1 || vars[3] != 200)"
                  "  throw \"vars\";"
                  "if (vars[4] != 0.5 || vars[5] != 0.75 || vars[6] != 1) throw \"colour\";"),
              "");
    auto* c = InstanceOf<AnimationControllerBM>("c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->time, 32.0f);
    // The array is ordered red, green, blue, alpha, while SetColor takes alpha first.
    EXPECT_EQ(c->color, (std::array<float, 4>{0.5f, 0.25f, 0.125f, 0.75f}));
    EXPECT_EQ(slot->DrawerCount(), 1u);
    // The missing file and the null path added no takes.
    EXPECT_EQ(InstanceOf<AnimationSetBM>("set")->takes.size(), 1u);

    EXPECT_NE(Run("c.DisconnectRenderSlot();"), "") << "the class has no such method";
    ExpectCountsChecked("AnimationControllerBM",
                        {"c.Init();", "set.Load(1);", "set.LoadBackground(1, \"a\");"});
    // Init with anything but a set leaves none; the last script reference ends the connection.
    ASSERT_EQ(Run("c.Init(null); g <- c.SetMotion(1, 0); c = null;"), "");
    // The script has released the controller, so the C++ pointer c must not be used from here on.
    // The checks read only the script's variable and the slot.
    EXPECT_FALSE(Get<bool>("g"));
    EXPECT_EQ(slot->DrawerCount(), 0u);
}

TEST_F(AnimationBMScriptTest, AnEffectSentFarAheadGetsThereInOneWorkerPass) {
    // a.bmb's effect lives 500 frames, so far ahead it has long ended.
    const struct {
        const char* what;
        const char* script;
    } cases[] = {
        {"a motion started at the last frame", "c.SetMotion(1, 2147483647);"},
        {"the frame set to the last one", "c.SetMotion(1, 0); c.frame = 2147483647;"},
    };
    ASSERT_EQ(Run("set <- tarn.AnimationSetBM(); set.Load(1, fx + \"a.bmb\");"
                  "c <- tarn.AnimationControllerBM(); c.Init(set);"),
              "");
    auto* c = InstanceOf<AnimationControllerBM>("c");
    ASSERT_TRUE(c);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(Run(k.script), "");
        // Fetched after the script has run, because SetMotion can replace the effect.
        auto* effect = static_cast<Tarn::BMEffect*>(c->effect.get());
        ASSERT_TRUE(effect);
        // What drawing and the effect worker do each frame.
        c->UpdateLayers();
        // A single Update must reach the target, which stepping through some two thousand million
        // frames could not do in reasonable time.
        EXPECT_TRUE(effect->Update());
        EXPECT_TRUE(effect->IsFinished());
        // The elapsed count takes the whole distance while the instance stops at frame 500, its
        // life. The comparison is in 64 bits because frame 2147483647 stands for a time a hundred
        // times larger.
        EXPECT_EQ(effect->GetElapsed(), std::int64_t(c->time));
        EXPECT_EQ(effect->GetInstance()->Frame(), 500);
    }
}

// The threaded part, run under ThreadSanitizer as well: the game thread reads the set while the
// worker loads.
using AnimationSetBackgroundBMTest = AnimationBMScriptTest;

TEST_F(AnimationSetBackgroundBMTest, EffectBinariesArriveOnTheGameThreadBeforeTheCallback) {
    // Done starts motion 5 from inside the callback, so a true entry in played proves that the
    // binary was already in the set when the callback ran.
    ASSERT_EQ(Run("set <- tarn.AnimationSetBM(); c <- tarn.AnimationControllerBM(); c.Init(set);"
                  "results <- []; played <- [];"
                  "function Done(r) { ::results.append(r); ::played.append(::c.SetMotion(5, 0)); }"),
              "");
    AnimationSetBM* set = InstanceOf<AnimationSetBM>("set");
    // Counted before the load starts. Two more connections than this are taken below as the sign
    // that the worker's result is waiting for an update.
    const std::size_t slots = system->GetUpdateSignal().num_slots();
    ASSERT_EQ(Run("set.LoadBackground(5, fx + \"a.bmb\", Done); early <- c.SetMotion(5, 0);"), "");
    EXPECT_FALSE(Get<bool>("early"));
    ASSERT_EQ(set->takes.size(), 1u);
    // The wait does not call Update, so the set must stay unchanged however long the worker takes.
    // Reading the binary here also lets ThreadSanitizer see a worker that writes to the set.
    ASSERT_TRUE(systemtest::WaitFor([&] {
        EXPECT_FALSE(set->Find(5)->binary);
        return system->GetUpdateSignal().num_slots() >= slots + 2;
    }));
    EXPECT_FALSE(set->Find(5)->binary) << "nothing reaches the set before an update";
    // One update both stores the binary and runs the callback.
    system->Update();
    ASSERT_EQ(Run("if (results.len() != 1 || results[0] != 1 || !played[0]) throw \"first\";"), "");

    // A missing file and a path that is not a string both end in the callback with 0. As the
    // results are equal, the order in which they arrive does not matter.
    ASSERT_EQ(Run("set.LoadBackground(6, fx + \"none.bmb\", Done);"
                  "set.LoadBackground(7, 3, Done);"),
              "");
    // Here the wait has to call Update itself, since callbacks run only there. Three results are
    // the first one plus these two.
    ASSERT_TRUE(systemtest::WaitFor([&] {
        system->Update();
        return Global("results").GetSize() == 3;
    }));
    ASSERT_EQ(Run("if (results[1] != 0 || results[2] != 0) throw \"missing\";"), "");
    // Unlike Load, a failed background load keeps its take, only without a binary, and the take
    // loaded earlier is untouched.
    EXPECT_EQ(set->takes.size(), 3u);
    EXPECT_FALSE(set->Find(6)->binary);
    EXPECT_FALSE(set->Find(7)->binary);
    EXPECT_TRUE(set->Find(5)->binary);
}

} // namespace
