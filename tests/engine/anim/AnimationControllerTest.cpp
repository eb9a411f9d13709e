// The 2D controller's playback on writer-made sets: time and key frames, loops, chained takes,
// the hooks, the faults of unchecked indices and empty takes, the effect instances it lends, and
// the null controller.
#include "AnimFixture.h"

#include "engine/actor/ActorClasses.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationControllerNull.h"
#include "engine/effect/IBMEffect.h"
#include "engine/render/CommandSlot.h"
#include "engine/script/EngineScriptClasses.h"
#include "platform/gfx/Matrix4.h"
#include "sqrat/sqrat.h"
#include "tests/engine/system/SystemTestSupport.h"

#include <climits>
#include <functional>

namespace {

using namespace animtest;
using Tarn::AnimationController2D;

// Counts key-frame changes.
class CountingController : public AnimationController2D {
public:
    using AnimationController2D::AnimationController2D;
    // Counts first, then runs the base handler, so the controller under test keeps its normal
    // reaction to a key-frame change and the count is only an addition.
    void OnKeyFrameChanged() override {
        ++changes;
        AnimationController2D::OnKeyFrameChanged();
    }
    // Public so that a test can zero it after SetMotion or before Init and count only the changes
    // that follow.
    int changes = 0;
};

// Works on its own copy, so a take passed as a variable stays non-looping for the caller. In the
// effect test, plain is copied from the looped take and must clear loop again.
Tools::AnimTake Looping(Tools::AnimTake take) {
    take.loop = 1;
    return take;
}

// Key frames of the given durations (frames), nothing drawn.
std::vector<Tools::AnimKeyFrame> Durations(std::initializer_list<int> durations) {
    std::vector<Tools::AnimKeyFrame> frames;
    // A key frame stores its duration in 16 bits, hence the cast. Zero and negative values pass
    // through unchanged because the playback table needs them.
    for (int d : durations)
        frames.push_back(Frame(std::int16_t(d), {}));
    return frames;
}

// Load turns writer takes into a file and reads it back as a set, and Play puts a counting
// controller on that set. Several controllers may share one set, which the effect and index tests
// rely on.
class AnimationControllerTest : public AnimFixture {
protected:
    // Takes go into the file in the given order, and that order matters: a take with a negative id
    // continues the motion of the take before it, so {Take(1), Take(-2)} is one motion with takes
    // 0 and 1.
    std::shared_ptr<Tarn::AnimationSet2D> Load(std::vector<Tools::AnimTake> takes,
                                               const std::string& name = "a.anm") {
        Tools::AnimationDataWriter w;
        // The file has a single effect name. Tests that check or draw effect instances call
        // PutEffect for the same name before they load.
        w.effects = {"spark.bmb"};
        w.takes = std::move(takes);
        auto set = NewSet();
        // EXPECT instead of ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. After a failed load the set is still returned, so later
        // checks fail as well.
        EXPECT_TRUE(set->LoadFromFile(Write(w, name).c_str(), nullptr));
        return set;
    }
    // The controller must be owned by a shared_ptr: a command slot does not draw one without such
    // an owner, and the hook tests depend on it outliving a hook that drops the last owner.
    std::shared_ptr<CountingController> Play(const std::shared_ptr<Tarn::AnimationSet2D>& set) {
        return std::make_shared<CountingController>(system.get(), nullptr, set);
    }
};

TEST_F(AnimationControllerTest, PlaybackTable) {
    struct Case {
        const char* what;
        std::vector<Tools::AnimTake> takes;
        // Time counts 100 units per frame, and an update adds the speed to it. Speeds {590, 100}
        // therefore take the time from 0 to 590 and then to 690.
        std::vector<int> speeds;     // one update per entry
        // Empty means SetFrame is not called at all, which differs from a call with 0.
        std::optional<int> setFrame; // after the updates
        // Expected afterwards.
        int keyFrame, keyTake, takeTime, time, changes, takeEnds, motionEnds;
    };
    // A key frame ends when takeTime reaches the sum of the durations so far. With {3, 1} the
    // first covers 0 to 299, so 200 stays on it and 300 moves on. With {1, 1, 1, 1} one step of
    // 250 lands on key frame 2 and reports a single change. A wrap affects takeTime only: 690 in a
    // looping take of 600 gives takeTime 90 while time stays 690, and no end hook runs. SetFrame
    // also wraps in a plain take, so 800 gives 200.
    const Case cases[] = {
        {"duration 3, two updates",
         {Take(1, Durations({3, 1}))},
         {100, 100},
         {},
         0,
         0,
         200,
         200,
         0,
         0,
         0},
        {"duration 3, three updates",
         {Take(1, Durations({3, 1}))},
         {100, 100, 100},
         {},
         1,
         0,
         300,
         300,
         1,
         0,
         0},
        {"speed 250 skips to the third",
         {Take(1, Durations({1, 1, 1, 1}))},
         {250},
         {},
         2,
         0,
         250,
         250,
         1,
         0,
         0},
        {"looping 600 from 590 wraps to 90",
         {Looping(Take(1, Durations({2, 2, 2})))},
         {590, 100},
         {},
         0,
         0,
         90,
         690,
         2,
         0,
         0},
        {"looping SetFrame beyond the length",
         {Looping(Take(1, Durations({2, 2, 2})))},
         {},
         7,
         0,
         0,
         100,
         700,
         0,
         0,
         0},
        {"plain SetFrame beyond the length",
         {Take(1, Durations({2, 2, 2}))},
         {},
         8,
         1,
         0,
         200,
         800,
         1,
         0,
         0},
        {"SetFrame back into the first",
         {Take(1, Durations({2, 2, 2}))},
         {100, 100, 100, 100, 100},
         1,
         0,
         0,
         100,
         100,
         3,
         0,
         0},
        {"single take ends every update",
         {Take(1, Durations({1}))},
         {100, 100, 100},
         {},
         0,
         0,
         300,
         300,
         0,
         3,
         3},
        {"a skip past the end stands on the last",
         {Take(1, Durations({1, 1}))},
         {500},
         {},
         1,
         0,
         500,
         500,
         0,
         1,
         1},
        {"chained takes",
         {Take(1, Durations({1})), Take(-2, Durations({2, 1}))},
         {100, 100},
         {},
         0,
         1,
         100,
         100,
         1,
         1,
         0},
        {"chained takes to the end",
         {Take(1, Durations({1})), Take(-2, Durations({1}))},
         {100, 100, 100},
         {},
         0,
         1,
         200,
         200,
         1,
         3,
         2},
        {"zero-length looping take ends",
         {Looping(Take(1, Durations({0})))},
         {100, 100},
         {},
         0,
         0,
         200,
         200,
         0,
         2,
         2},
        {"zero-length SetFrame",
         {Looping(Take(1, Durations({0, 0})))},
         {},
         5,
         0,
         0,
         0,
         500,
         0,
         0,
         0},
        {"negative durations stay bounded",
         {Looping(Take(1, Durations({-1, 3, -5, 4})))},
         {100, 100, 100, 100},
         {},
         1,
         0,
         0,
         400,
         3,
         0,
         0},
        {"negative speed never ends",
         {Take(1, Durations({1}))},
         {-100, -100},
         {},
         0,
         0,
         -200,
         -200,
         0,
         0,
         0},
    };
    // Must come before the loop, since the sets loaded there name this effect.
    PutEffect("spark.bmb");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A separate file name per case, case0.anm, case1.anm and so on, keeps one case from
        // reading the takes of another.
        auto set = Load(c.takes, "case" + std::to_string(n++) + ".anm");
        auto ctl = Play(set);
        int takeEnds = 0, motionEnds = 0;
        // The take hook runs for the end of a take, the motion hook only when that take is the
        // last of its chain. Two chained one-frame takes over three updates give 3 take ends and 2
        // motion ends, because the last take ends again on the third update.
        ctl->endTakeHook = [&] { ++takeEnds; };
        ctl->endMotionHook = [&] { ++motionEnds; };
        ASSERT_TRUE(ctl->SetMotion(1, 0));
        // Starting a take can itself report a key-frame change. The chained case counts 1 for its
        // second take, so the start made by SetMotion is dropped here.
        ctl->changes = 0;
        for (int speed : c.speeds) {
            ctl->SetSpeed(speed);
            ctl->Update();
        }
        if (c.setFrame) ctl->SetFrame(*c.setFrame);
        EXPECT_EQ(ctl->keyFrame, c.keyFrame);
        // The index and the pointer are separate state. This catches a path that moves one without
        // the other.
        EXPECT_EQ(ctl->current, ctl->take->keyFrames + c.keyFrame);
        EXPECT_EQ(ctl->keyTake, c.keyTake);
        EXPECT_EQ(ctl->takeTime, c.takeTime);
        EXPECT_EQ(ctl->time, c.time);
        // Integer division truncates toward zero: 690 is frame 6, 250 is frame 2 and -200 is frame
        // -2.
        EXPECT_EQ(ctl->GetFrame(), c.time / 100);
        EXPECT_EQ(ctl->changes, c.changes);
        EXPECT_EQ(takeEnds, c.takeEnds);
        EXPECT_EQ(motionEnds, c.motionEnds);
    }
}

// GetFrameTotal answers in time units, (2 + 3) * 100 = 500, while GetFrame answers in whole
// frames.
TEST_F(AnimationControllerTest, FrameTotalAndTakeValues) {
    Tools::AnimTake t = Take(1, Durations({2, 3}));
    // One 32-bit word holds two signed 16-bit values, low half first: 0x0007 is 7 and 0xFFFE is
    // -2.
    t.values = 0xFFFE0007; // values 7 and -2
    // Index 23 is the last valid one. Index 24 answers 0 in the table of unchecked indices.
    t.keyFrames[1].values[23] = -9;
    // The set top bit shows that a flag word comes back unsigned and whole.
    t.keyFrames[1].flags = {0x80000001u, 5};
    t.keyFrames[1].points = {{3, -4}};
    auto ctl = Play(Load({t}));
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    EXPECT_EQ(ctl->GetFrameTotal(), 500);
    EXPECT_EQ(ctl->GetTakeValue(0), 7);
    EXPECT_EQ(ctl->GetTakeValue(1), -2);
    ASSERT_TRUE(ctl->SetKeyFrame(1));
    // SetKeyFrame moves takeTime to the start of the chosen key frame, here after the first one's
    // 2 frames, 2 * 100 = 200.
    EXPECT_EQ(ctl->takeTime, 200);
    EXPECT_EQ(ctl->GetFrameValue(23), -9);
    EXPECT_EQ(ctl->GetFrameFlag(0), 0x80000001u);
    EXPECT_EQ(ctl->GetFrameFlag(1), 5u);
    EXPECT_EQ(ctl->GetPointX(0), 3);
    EXPECT_EQ(ctl->GetPointY(0), -4);
    float x = 0, y = 0;
    ctl->GetPoint(0, x, y);
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(y, -4.0f);
}

// Indices from scripts and controllers with nothing to play: the documented answer, nothing
// read outside the data (ASan and UBSan watch).
TEST_F(AnimationControllerTest, UncheckedIndicesAndEmptyTakesTable) {
    Tools::AnimTake t = Take(1, Durations({2, 3}));
    t.values = 0x00020001;
    t.keyFrames[0].points = {{1, 2}};
    t.keyFrames[0].values[0] = 11;
    // Motion 1 is a chain of two takes with indices 0 and 1. Motion 2 is a take without key
    // frames, used further down.
    auto set = Load({t, Take(-2, Durations({1})), Take(2, {})});

    // A snapshot of the playback position. The pointers are kept as void because only their
    // identity is compared, so a call that lands on an equal but different take still counts as a
    // change.
    struct State {
        std::int32_t motion, keyTake, keyFrame, time, takeTime;
        const void* take;
        const void* current;
        bool operator==(const State&) const = default;
    };
    auto state = [](const AnimationController2D& c) {
        return State{c.motion, c.keyTake, c.keyFrame, c.time, c.takeTime, c.take, c.current};
    };

    // Before any motion: every getter answers as the base, every setter refuses or does nothing.
    auto fresh = Play(set);
    // Taken before the calls below, so that a refused setter which still altered time or position
    // is noticed.
    const State before = state(*fresh);
    EXPECT_FALSE(fresh->SetTake(0));
    EXPECT_FALSE(fresh->SetKeyFrame(0));
    fresh->SetFrame(3);
    fresh->Update();
    fresh->UpdateLayers();
    fresh->Render();
    fresh->SetCollisionScaling(2, 2, 1);
    fresh->SetCollisionRotation(1, 0, 0);
    EXPECT_EQ(state(*fresh), before);
    EXPECT_EQ(fresh->GetFrameTotal(), 0);
    EXPECT_EQ(fresh->GetTakeValue(0), 0);
    EXPECT_EQ(fresh->GetFrameValue(0), 0);
    EXPECT_EQ(fresh->GetFrameFlag(0), 0u);
    EXPECT_EQ(fresh->GetPointX(0), 0);
    EXPECT_EQ(fresh->GetPointY(0), 0);
    EXPECT_EQ(fresh->GetTexture(), nullptr);
    EXPECT_EQ(fresh->GetKeyFrame(), nullptr);
    EXPECT_EQ(fresh->bodyCount + fresh->probeCount + fresh->worldCount, 0);
    // No set at all is a further case beyond no motion: SetMotion has nothing to search and must
    // refuse, and Init with null has no set to keep.
    auto setless = std::make_shared<AnimationController2D>(system.get(), nullptr, nullptr);
    EXPECT_FALSE(setless->SetMotion(1, 0));
    setless->Init(nullptr);
    setless->PrepareKeyFrame(1, 0, 0, 0);

    // The result is what the call returns, and changes tells whether the snapshot must differ
    // afterwards. A getter case compares inside the call, so its true means the expected answer
    // came back.
    struct Case {
        const char* what;
        std::function<bool(AnimationController2D&)> call;
        bool result;
        bool changes;
    };
    const Case refusals[] = {
        {"SetKeyFrame -1", [](auto& c) { return c.SetKeyFrame(-1); }, false, false},
        {"SetKeyFrame count", [](auto& c) { return c.SetKeyFrame(2); }, false, false},
        {"SetTake past the chain", [](auto& c) { return c.SetTake(2); }, false, false},
        {"SetMotion past the chain", [](auto& c) { return c.SetMotion(1, 2); }, false, false},
        {"SetMotion unknown", [](auto& c) { return c.SetMotion(9, 0); }, false, false},
        {"SetMotion negative take plays the first",
         [](auto& c) { return c.SetMotion(1, -3) && c.keyTake == 0 && !c.take->prev; }, true, true},
        {"SetTake to the last", [](auto& c) { return c.SetTake(1); }, true, true},
        {"GetFrameValue 24", [](auto& c) { return c.GetFrameValue(24) == 0; }, true, false},
        {"GetFrameValue -1", [](auto& c) { return c.GetFrameValue(-1) == 0; }, true, false},
        {"GetFrameValue 0", [](auto& c) { return c.GetFrameValue(0) == 11; }, true, false},
        {"GetTakeValue 2", [](auto& c) { return c.GetTakeValue(2) == 0; }, true, false},
        {"GetTakeValue -1", [](auto& c) { return c.GetTakeValue(-1) == 0; }, true, false},
        {"GetFrameFlag 2", [](auto& c) { return c.GetFrameFlag(2) == 0; }, true, false},
        {"GetPointX -1", [](auto& c) { return c.GetPointX(-1) == 0; }, true, false},
        {"GetPointX pointCount", [](auto& c) { return c.GetPointX(1) == 0; }, true, false},
        {"GetPointY pointCount", [](auto& c) { return c.GetPointY(1) == 0; }, true, false},
        {"GetPointX 0", [](auto& c) { return c.GetPointX(0) == 1; }, true, false},
        {"GetPoint pointCount",
         [](auto& c) {
             // Starting at 5 proves that GetPoint writes zeros for a bad index instead of leaving
             // the caller's values alone.
             float x = 5, y = 5;
             c.GetPoint(1, x, y);
             return x == 0 && y == 0;
         },
         true, false},
        {"keyFrame written by a script",
         [](auto& c) {
             // The public index can hold anything when playback resumes, so SetFrame and Update
             // must not use it unchecked. The final SetFrame(4) gives 400 units, past the first
             // key frame's 200 and below the total of 500, so current must be the second key
             // frame.
             c.keyFrame = 100;
             c.SetFrame(0);
             c.keyFrame = -50;
             c.Update();
             c.SetFrame(4);
             return c.current == c.take->keyFrames + 1;
         },
         true, true},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.what);
        auto ctl = Play(set);
        ASSERT_TRUE(ctl->SetMotion(1, 0));
        // Moves the time off zero. Without it, SetMotion(1, -3) would restart the same take at the
        // same position and the snapshot could not show that anything happened.
        ctl->Update();
        const State was = state(*ctl);
        EXPECT_EQ(c.call(*ctl), c.result);
        EXPECT_EQ(!(state(*ctl) == was), c.changes);
    }

    // An empty take: no key frame, nothing times or draws; the controller still answers.
    auto empty = Play(set);
    // Starting an empty take succeeds, although there is no key frame for current to point to.
    ASSERT_TRUE(empty->SetMotion(2, 0));
    EXPECT_EQ(empty->current, nullptr);
    EXPECT_EQ(empty->time, 0);
    empty->Update();
    empty->SetFrame(4);
    empty->Render();
    EXPECT_EQ(empty->takeTime, 0);
    // SetFrame still records the overall time, 4 * 100, while takeTime stays 0 because the take
    // has no length to place it in.
    EXPECT_EQ(empty->time, 400);
    EXPECT_EQ(empty->GetFrameValue(0), 0);
    EXPECT_FALSE(empty->SetKeyFrame(0));

    // Times wrap as 32-bit two's complement.
    auto wrapping = Play(set);
    ASSERT_TRUE(wrapping->SetMotion(1, 0));
    // INT_MAX / 100 + 1 is 21474837. Times 100 that is 2147483700, which is 53 above INT_MAX and
    // wraps to -2147483596.
    wrapping->SetFrame(INT_MAX / 100 + 1);
    EXPECT_EQ(wrapping->time, std::int32_t(std::uint32_t(INT_MAX / 100 + 1) * 100u));
    // Now the addition overflows instead of the multiplication: 2147483600 + 2147483647 =
    // 4294967247, which wraps to -49. The expected values are computed unsigned because signed
    // overflow is undefined in C++.
    wrapping->SetFrame(INT_MAX / 100);
    wrapping->SetSpeed(INT_MAX);
    wrapping->Update();
    EXPECT_EQ(wrapping->time,
              std::int32_t(std::uint32_t(INT_MAX / 100) * 100u + std::uint32_t(INT_MAX)));
    EXPECT_LT(wrapping->time, 0);
}

TEST_F(AnimationControllerTest, HooksThatChangeTheControllerDuringTheirCall) {
    auto set = Load({Take(1, Durations({1})), Take(-2, Durations({1})), Take(2, Durations({5}))});

    // A hook that sets another motion stops the chain.
    auto ctl = Play(set);
    int motionEnds = 0;
    // The ended take has a successor in motion 1. After the hook, Update must notice that the
    // motion was replaced, or it would go on to take 1 of a chain that no longer plays.
    ctl->endTakeHook = [&] { ctl->SetMotion(2, 0); };
    ctl->endMotionHook = [&] { ++motionEnds; };
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    ctl->Update();
    EXPECT_EQ(ctl->motion, 2);
    EXPECT_EQ(ctl->keyTake, 0);
    EXPECT_EQ(ctl->take, set->FindMotion(2));
    EXPECT_EQ(motionEnds, 0);
    ctl->endTakeHook = nullptr;

    // A hook that replaces itself and then reads what it captured.
    std::string seen;
    // The captured string is long enough that common string implementations keep it on the heap.
    // Assigning a new hook while this one runs must not destroy the running closure, or the read
    // of text after the two assignments would touch freed memory.
    ctl->endTakeHook = [&, text = std::string(64, 'x')] {
        ctl->endTakeHook = [] {};
        ctl->endMotionHook = [] {};
        seen = text;
    };
    // Starts on the last take, so one update ends both the take and the motion, and the motion
    // hook replaced inside the take hook is due in that same update.
    ASSERT_TRUE(ctl->SetMotion(1, 1));
    ctl->Update();
    EXPECT_EQ(seen, std::string(64, 'x'));

    // A hook that drops the controller's last owner: the controller stays until it returns.
    std::shared_ptr<CountingController> holder = Play(set);
    std::weak_ptr<CountingController> watch = holder;
    // The hook empties holder in the middle of Update, so the call goes through a plain pointer.
    // It must not be used once Update has returned, because the controller is gone by then.
    CountingController* raw = holder.get();
    raw->endTakeHook = [&] { holder.reset(); };
    ASSERT_TRUE(raw->SetMotion(1, 0));
    raw->Update();
    EXPECT_TRUE(watch.expired());

    // The same from the hook that follows every collision build.
    holder = Play(set);
    watch = holder;
    raw = holder.get();
    ASSERT_TRUE(raw->SetMotion(2, 0));
    // Set after SetMotion, so that nothing done by the start can drop the controller before the
    // two calls being compared.
    raw->collisionChangedHook = [&] { holder.reset(); };
    raw->SetFrame(0);
    EXPECT_FALSE(watch.expired()) << "no key-frame change, no build";
    // Setting the key frame that already plays still rebuilds the collision and runs the hook,
    // unlike SetFrame(0), which stays on that key frame without a build.
    raw->SetKeyFrame(0);
    EXPECT_TRUE(watch.expired());
}

TEST_F(AnimationControllerTest, InitFollowsTheMotionIntoAnotherSet) {
    PutEffect("spark.bmb");
    Tools::AnimTake twoEffects = Take(1, Durations({1, 1, 1}));
    twoEffects.effects.resize(2);
    Tools::AnimTake oneEffect = Take(1, Durations({1}));
    oneEffect.effects.resize(1);
    // The first set's second take has no effects, so the effect list has to shrink on SetTake(1)
    // and grow again when Init returns to the first take.
    auto first = Load({twoEffects, Take(-2, Durations({1}))}, "first.anm");
    auto second = Load({oneEffect}, "second.anm");
    auto third = Load({Take(7, Durations({1}))}, "third.anm");

    auto ctl = Play(first);
    ctl->Init(nullptr);
    EXPECT_EQ(ctl->take, nullptr) << "nothing playing: Init only keeps the set";
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    ASSERT_TRUE(ctl->SetKeyFrame(2));
    ASSERT_EQ(ctl->effects.size(), 2u);
    ctl->SetSpeed(37);
    ctl->Update();

    // Same set while on the second take: back to the first take; the effects follow it.
    ASSERT_TRUE(ctl->SetTake(1));
    EXPECT_EQ(ctl->effects.size(), 0u);
    // Null keeps the current set but still restarts the lookup at the motion's first take.
    ctl->Init(nullptr);
    EXPECT_EQ(ctl->take, first->FindMotion(1));
    EXPECT_EQ(ctl->effects.size(), 2u);
    EXPECT_EQ(ctl->keyFrame, 0);

    // Another set with fewer effect layers: the key frame past its count falls back to 0, and
    // nothing reads past the take's one effect layer.
    ASSERT_TRUE(ctl->SetKeyFrame(2));
    const std::int32_t time = ctl->time;
    ctl->changes = 0;
    ctl->Init(second);
    EXPECT_EQ(ctl->set, second);
    EXPECT_EQ(ctl->take, second->FindMotion(1));
    EXPECT_EQ(ctl->keyFrame, 0);
    EXPECT_EQ(ctl->current, ctl->take->keyFrames);
    EXPECT_EQ(ctl->time, time) << "times are kept";
    // Falling back from key frame 2 to 0 is reported as one change, although no time passed.
    EXPECT_EQ(ctl->changes, 1);
    ASSERT_EQ(ctl->effects.size(), 1u);
    EXPECT_TRUE(ctl->effects[0]);
    // Updating and drawing right after the switch would run past the end if the old count of two
    // effects were still in use.
    ctl->UpdateLayers();
    ASSERT_TRUE(system->GetGraphicsContext()->BeginScene());
    ctl->Render();
    system->GetGraphicsContext()->EndScene();

    // A set without the motion: nothing plays.
    ctl->Init(third);
    // The motion number has no take in the third set, so take and current are both cleared. The
    // calls below must cope with that instead of using pointers into the previous set.
    EXPECT_EQ(ctl->take, nullptr);
    EXPECT_EQ(ctl->current, nullptr);
    EXPECT_EQ(ctl->GetFrameTotal(), 0);
    ctl->Update();
    ctl->UpdateLayers();
    ctl->Render();
}

TEST_F(AnimationControllerTest, EffectInstancesComeOncePerTakeStartAndAreLentOnlyForADraw) {
    PutEffect("spark.bmb");
    // The effect layer is shown by key frame 1 only; key frame 0 draws nothing of it.
    Tools::AnimTake t = Looping(Take(1, {Frame(1, {}), Frame(1, {EffectSlot()})}));
    t.effects.resize(1);
    Tools::AnimTake next = Take(-2, Durations({1}));
    next.effects.resize(1);
    // A copy of the looping take under its own id and without the loop, so that motion 2 can run
    // to its end and continue into next.
    Tools::AnimTake plain = t;
    plain.loop = 0;
    plain.id = 2;
    // The order gives motion 2 its second take: next follows plain, so motion 1 stays a single
    // looping take.
    auto set = Load({t, plain, next});
    // The take stores an index into the set's layer list. This layer data belongs to the set and
    // is shared by its controllers, so an effect instance left in it after a draw would be visible
    // to the others.
    auto* layer = static_cast<Tarn::BMLayerData*>(
        set->layers.at(std::size_t(set->FindMotion(1)->effectLayers)));

    auto a = Play(set);
    auto b = Play(set);
    ASSERT_TRUE(a->SetMotion(1, 0));
    ASSERT_TRUE(b->SetMotion(1, 0));
    ASSERT_EQ(a->effects.size(), 1u);
    // A weak pointer watches the instance without keeping it alive, so expired() later shows
    // whether the controller or the layer still held it.
    std::weak_ptr<Tarn::IBMEffect> made = a->effects[0];
    ASSERT_FALSE(made.expired());
    EXPECT_NE(a->effects[0], b->effects[0]);

    VL4::IGraphicsContext* ctx = system->GetGraphicsContext();
    ASSERT_TRUE(ctx->BeginScene());
    // The take is 200 units long, so the second, fourth and sixth updates wrap it. Six frames thus
    // cover three wraps and draws of both key frames.
    for (int frame = 0; frame < 6; ++frame) {
        a->Update();
        a->UpdateLayers();
        a->Render();
        EXPECT_EQ(layer->instance, nullptr) << "nothing stays lent, frame " << frame;
        EXPECT_EQ(a->effects[0], made.lock()) << "no instance per frame";
    }
    // A looping take's wrap is not a take start.
    EXPECT_EQ(a->effects[0], made.lock());

    // A new take start makes new instances; the old ones go with nothing left holding them.
    ASSERT_TRUE(a->SetMotion(2, 0));
    a->Update();
    // The first update reaches 100 and shows key frame 1. The second reaches 200, ends the take
    // and starts the chained one.
    a->Update();
    EXPECT_EQ(a->keyTake, 1);
    EXPECT_TRUE(made.expired());

    // A controller that drew and went: the other one never meets its instances.
    ASSERT_TRUE(a->SetMotion(1, 0));
    // Moves to the key frame that shows the effect, so that the following draws really lend the
    // instance.
    ASSERT_TRUE(a->SetKeyFrame(1));
    a->UpdateLayers();
    a->Render();
    a->DrawAt(3, 4);
    // The controller must be the only owner. If the shared layer kept a reference after the draws,
    // this would not expire with the reset below.
    std::weak_ptr<Tarn::IBMEffect> gone = a->effects[0];
    a.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(layer->instance, nullptr);
    b->UpdateLayers();
    b->Render();
    EXPECT_EQ(layer->instance, nullptr);
    ctx->EndScene();
}

TEST_F(AnimationControllerTest, NullControllerPlaysNothing) {
    auto null = std::make_shared<Tarn::AnimationControllerNull>(system.get());
    // Calls go through the base interface, the way code that does not know which controller it
    // holds would make them.
    Tarn::AnimationControllerBase& c = *null;
    // Setters report success for any index here, unlike the 2D controller, yet motion is still 0
    // at the end.
    EXPECT_TRUE(c.SetMotion(5, 9));
    EXPECT_TRUE(c.SetTake(-1));
    EXPECT_TRUE(c.SetKeyFrame(1000));
    c.SetFrame(5);
    c.SetSpeed(7);
    c.SetColor(0.5f, 0.1f, 0.2f, 0.3f);
    c.SetFilter(2);
    c.Update();
    c.UpdateLayers();
    c.Render();
    c.DrawAt(1, 2);
    c.BuildCollision();
    c.UpdateCollision();
    EXPECT_EQ(c.GetFrame(), 0);
    // The speed 7 and the filter 2 set above are dropped, and the getters keep answering with the
    // fixed values 100 and 1.
    EXPECT_EQ(c.GetSpeed(), 100);
    EXPECT_EQ(c.GetFilter(), 1);
    EXPECT_EQ(c.GetColor(), nullptr);
    EXPECT_EQ(c.GetAlpha(), 1.0f);
    EXPECT_EQ(c.GetTakeValue(0), 0);
    EXPECT_EQ(c.GetFrameFlag(0), 0u);
    EXPECT_EQ(c.GetFrameValue(0), 0);
    EXPECT_EQ(c.GetPointX(0), 0);
    EXPECT_EQ(c.GetPointY(0), 0);
    // Nonzero starting values show that GetPoint writes its outputs.
    float x = 4, y = 4;
    c.GetPoint(0, x, y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(c.motion, 0);
    EXPECT_EQ(c.bodyCount + c.probeCount + c.worldCount, 0);
}

// Drawing on the headless device: the key frame's layers under the world matrix, with the
// controller's colour and filter, through a command slot or directly.
class AnimationControllerDrawTest : public AnimationControllerTest {
protected:
    // Width and height of the square target that At uses to turn a position into an index.
    static constexpr int kSize = 64;
    void SetUp() override {
        AnimationControllerTest::SetUp();
        // A skip in the base SetUp returns only from that function, so this one has to stop by
        // itself before it uses the system.
        if (IsSkipped()) return;
        Tools::AnimTexture green, blue;
        green.type = blue.type = Tools::AnimTexture::Embedded;
        green.bytes = SolidVlbm(8, 8, 0xFF00FF00);
        blue.bytes = SolidVlbm(8, 8, 0xFF0000FF);
        Tools::AnimationDataWriter w;
        w.textures = {green, blue};
        w.effects = {"spark.bmb"};
        PutEffect("spark.bmb");
        // Key frame 0 draws a green 8 by 8 square with a blue 4 by 4 one over its corner. At
        // offset 6 only green shows, at offset 1 blue covers it. Key frame 1 puts the effect
        // first, which the material test needs.
        Tools::AnimTake t = Take(1, {Frame(1, {Sprite(0, 0, 0, 8, 8), Sprite(1, 0, 0, 4, 4)}),
                                     Frame(1, {EffectSlot(), Sprite(1, 0, 0, 8, 8)})});
        t.effects.resize(1);
        w.takes = {t};
        set = NewSet();
        ASSERT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));
        ctl = Play(set);
        ASSERT_TRUE(ctl->SetMotion(1, 0));
        ctx = system->GetGraphicsContext();
        // The scene stays open for the whole test and is closed in TearDown.
        ASSERT_TRUE(ctx && ctx->BeginScene());
    }
    void TearDown() override {
        // ctx is still null when SetUp stopped early, and then there is no scene to close. The
        // controller goes before the base TearDown because it was built on a plain pointer to the
        // fixture's system.
        if (ctx) ctx->EndScene();
        ctl.reset();
        AnimationControllerTest::TearDown();
    }
    // Fills with opaque black, so a pixel that nothing drew reads as 0 through At.
    void Clear() {
        ctx->Clear(0xFF000000);
        ctx->SetCullMode(0);
    }
    // Rows follow one another, so (22, 22) is index 22 * 64 + 22 = 1430. Alpha is masked off. A
    // readback of the wrong size gives a value with bits above the mask, which no real pixel can
    // equal.
    static std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) {
        return px.size() == std::size_t(kSize * kSize) ? px[std::size_t(y * kSize + x)] & 0xFFFFFF
                                                       : 0xDEADBEEF;
    }
    static std::array<float, 16> Translation(float x, float y) {
        std::array<float, 16> m;
        VL4::Matrix4::Translation(x, y, 0, m.data());
        return m;
    }

    std::shared_ptr<Tarn::AnimationSet2D> set;
    std::shared_ptr<CountingController> ctl;
    VL4::IGraphicsContext* ctx = nullptr;
};

TEST_F(AnimationControllerDrawTest, RenderUsesTheWorldMatrixColourAndFilter) {
    // The matrix is a temporary that dies at the end of this statement, so the controller has to
    // copy it for the later draws to work.
    ctl->SetWorldTransform(Translation(16, 16).data());
    ctl->SetColor(1.0f, 1.0f, 0.5f, 1.0f); // alpha, red, green, blue
    ctl->SetFilter(2);
    Clear();
    ctl->Render();
    const std::vector<std::uint32_t> px = gfx.ReadPixels();
    // Offset 6 in the square moved to 16. Green 0xFF at half strength is about 0x80, and the near
    // comparison allows for rounding.
    EXPECT_TRUE(RgbNear(At(px, 22, 22), 0x008000)) << std::hex << At(px, 22, 22);
    EXPECT_TRUE(RgbNear(At(px, 17, 17), 0x0000FF)) << "the second layer over the first";
    EXPECT_EQ(At(px, 12, 20), 0u);
    EXPECT_EQ(At(px, 26, 20), 0u);

    float colour[4];
    gfx.Device()->GetPixelShaderConstantF(1, colour, 1);
    // The shader constant is ordered red, green, blue, alpha, while SetColor takes alpha first.
    EXPECT_EQ(std::vector<float>(colour, colour + 4), (std::vector<float>{1, 0.5f, 1, 1}));
    port::d3d9::DWORD filter = 0;
    gfx.Device()->GetSamplerState(0, port::d3d9::D3DSAMP_MAGFILTER, &filter);
    EXPECT_EQ(filter, port::d3d9::DWORD(port::d3d9::D3DTEXF_LINEAR));

    // The extra matrix applies after the controller's own: moved to 16, then doubled.
    std::array<float, 16> doubled;
    VL4::Matrix4::Scaling(2, 2, 1, doubled.data());
    ctl->SetColor(1, 1, 1, 1);
    Clear();
    // The green square covers 16 to 24 after the move and 32 to 48 after the doubling, so 44 is
    // inside. In the reverse order it would cover 16 to 32, and the pixel at 20 would be set.
    ctl->DrawWithMatrix(doubled.data());
    const std::vector<std::uint32_t> scaled = gfx.ReadPixels();
    EXPECT_TRUE(RgbNear(At(scaled, 44, 44), 0x00FF00)) << std::hex << At(scaled, 44, 44);
    EXPECT_EQ(At(scaled, 20, 20), 0u);
    EXPECT_EQ(At(scaled, 50, 44), 0u) << "15 pixels wide";

    Clear();
    // The offset adds to the world transform: x is 16 - 16 = 0 and y is 16 + 8 = 24, so (6, 30) is
    // again offset 6 in the square. The usual place at 22 must stay black.
    ctl->DrawAt(-16, 8);
    const std::vector<std::uint32_t> moved = gfx.ReadPixels();
    EXPECT_TRUE(RgbNear(At(moved, 6, 30), 0x00FF00)) << std::hex << At(moved, 6, 30);
    EXPECT_EQ(At(moved, 22, 22), 0u);
}

TEST_F(AnimationControllerDrawTest, OneSlotConnectionAtATime) {
    auto first = std::make_shared<Tarn::Renderer::CommandSlot>();
    auto second = std::make_shared<Tarn::Renderer::CommandSlot>();
    ctl->SetWorldTransform(Translation(16, 16).data());
    ctl->ConnectRenderSlot(first.get(), 3);
    EXPECT_EQ(first->DrawerCount(), 1u);
    Clear();
    first->Execute();
    EXPECT_TRUE(RgbNear(At(gfx.ReadPixels(), 22, 22), 0x00FF00));

    ctl->ConnectRenderSlot(second.get(), 0);
    EXPECT_EQ(first->DrawerCount(), 0u) << "the second connection replaces the first";
    EXPECT_EQ(second->DrawerCount(), 1u);
    Clear();
    // The first slot runs on a freshly cleared target before the second, so a drawer left behind
    // in it would show up.
    first->Execute();
    EXPECT_EQ(At(gfx.ReadPixels(), 22, 22), 0u);
    second->Execute();
    EXPECT_TRUE(RgbNear(At(gfx.ReadPixels(), 22, 22), 0x00FF00));

    ctl->DisconnectRenderSlot();
    EXPECT_EQ(second->DrawerCount(), 0u);
    ctl->ConnectRenderSlot(second.get(), 0);
    ctl.reset();
    EXPECT_EQ(second->DrawerCount(), 0u) << "the controller's end disconnects it";
    // Running the slot after the controller is destroyed checks that it has no stale pointer to
    // call.
    second->Execute();

    // A controller that no shared pointer owns is never drawn through a slot.
    AnimationController2D loose(system.get(), nullptr, set);
    ASSERT_TRUE(loose.SetMotion(1, 0));
    loose.ConnectRenderSlot(second.get(), 0);
    Clear();
    second->Execute();
    EXPECT_EQ(At(gfx.ReadPixels(), 4, 4), 0u);
}

TEST_F(AnimationControllerDrawTest, MaterialIsTheFirstSpriteLayersTexture) {
    VL4::IMaterial& material = *ctl;
    // The cast holds because the first layer of key frame 0 is a sprite in the fixture's take.
    auto* first = static_cast<Tarn::SpriteLayerData*>(ctl->current->layers[0]);
    // Without a real texture here, the next comparison could pass with null on both sides.
    ASSERT_TRUE(first->drawable.GetTexture());
    EXPECT_EQ(material.GetTexture(), first->drawable.GetTexture());
    EXPECT_EQ(material.GetTexture1(), nullptr);
    EXPECT_EQ(material.GetTexture2(), nullptr);
    EXPECT_EQ(material.GetTexture3(), nullptr);
    // A key frame whose first layer is an effect offers no texture.
    ASSERT_TRUE(ctl->SetKeyFrame(1));
    EXPECT_EQ(ctl->current->layers[0]->GetType(), Tarn::IAnimationLayer::BM);
    EXPECT_EQ(material.GetTexture(), nullptr);
}

// The script class over the same controller: methods, properties and variables, argument
// counts, and the slot taken from a command slot's script instance.
class AnimationController2DScriptTest : public AnimScriptFixture {
protected:
    void SetUp() override {
        AnimScriptFixture::SetUp();
        // A failed ASSERT in the base SetUp also returns only from that function, so fatal
        // failures are checked as well as skips.
        if (IsSkipped() || HasFatalFailure()) return;
        Sqrat::RootTable(vm).SetValue("dir", dir.Path());
        Tools::AnimationDataWriter w;
        w.takes = {Take(1, Durations({2, 3})), Take(-2, Durations({1}))};
        Write(w);
    }
};

TEST_F(AnimationController2DScriptTest, MethodsPropertiesAndVariables) {
    // Init with null or a number leaves the set in place, so SetMotion(1, 0) then succeeds.
    // SetKeyFrame(1) stands at 200 units, frame 2, and the refused calls around it change nothing.
    // One update at speed 250 gives 450, which is frame 4 and still below the total of 500.
    ASSERT_EQ(Run("set <- tarn.AnimationSet2D(); set.Load(dir + \"/chr/a.anm\", null);"
                  "c <- tarn.AnimationController2D();"
                  "before <- [c.SetMotion(1, 0), c.frame_total, c.frame, c.speed, c.red, c.filter];"
                  "c.Init(set); c.Init(null); c.Init(3);"
                  "r <- [c.SetMotion(1, 0), c.SetMotion(9, 0), c.SetTake(5), c.SetKeyFrame(1),"
                  "      c.frame_total, c.frame, c.SetKeyFrame(2)];"
                  "c.speed = 250; c.Update(); f <- c.frame;"
                  "c.red = 0.5; c.green = 0.25; c.blue = 0.125; c.alpha = 0.75; c.filter = 2;"
                  "c.keyFrame = 0; c.keyTake = 7; c.motion = 3;"
                  "vars <- [c.keyFrame, c.keyTake, c.motion, c.speed, c.red, c.alpha, c.filter];"
                  "local m = tarn.Matrix(); m.SetTranslation(5, 6, 0); c.SetWorldTransform(m);"
                  "c.ConnectRenderSlot(slot, 2);"),
              "");
    // The checks run in the script and throw a short word on a mismatch. Run returns that error
    // text, so an empty string means they passed.
    EXPECT_EQ(
        Run("local b = before;"
            "if (b[0] || b[1] != 0 || b[2] != 0 || b[3] != 100 || b[4] != 1.0 || b[5] != 1)"
            "  throw \"before\";"
            "if (!r[0] || r[1] || r[2] || !r[3] || r[4] != 500 || r[5] != 2 || r[6])"
            "  throw \"results\";"
            "if (f != 4) throw \"frame \" + f;"
            "if (vars[0] != 0 || vars[1] != 7 || vars[2] != 3 || vars[3] != 250) throw \"vars\";"
            "if (vars[4] != 0.5 || vars[5] != 0.75 || vars[6] != 2) throw \"colour\";"),
        "");
    AnimationController2D* c = InstanceOf<AnimationController2D>("c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->current, c->take->keyFrames + 1) << "writing keyFrame does not move playback";
    // Elements 12 and 13 hold the x and y translation of the matrix.
    EXPECT_EQ(c->world[12], 5.0f);
    EXPECT_EQ(c->world[13], 6.0f);
    EXPECT_EQ(c->color, (std::array<float, 4>{0.5f, 0.25f, 0.125f, 0.75f}));
    EXPECT_EQ(c->owner, nullptr);
    EXPECT_EQ(slot->DrawerCount(), 1u);

    // Assigning frame goes through playback, unlike keyFrame. The index was already 0 from the
    // script while current still pointed at the second key frame, so both must be brought back
    // together.
    ASSERT_EQ(Run("c.frame = 0; g <- c.frame;"), "");
    EXPECT_EQ(Get<int>("g"), 0);
    EXPECT_EQ(c->current, c->take->keyFrames);

    ExpectCountsChecked("AnimationController2D", {"c.Init();", "c.DisconnectRenderSlot(1);"});

    // Anything but a slot only disconnects; the last script reference ends the connection.
    ASSERT_EQ(Run("c.ConnectRenderSlot(null, 0);"), "");
    EXPECT_EQ(slot->DrawerCount(), 0u);
    // Clearing the script variable destroys the controller, so the C++ pointer c must not be used
    // after this line.
    ASSERT_EQ(Run("c.ConnectRenderSlot(slot, 0); c = null;"), "");
    EXPECT_EQ(slot->DrawerCount(), 0u);
}

} // namespace
