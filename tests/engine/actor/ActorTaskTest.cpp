// Tasks and conditional callbacks of actors, the controller hooks, and the members of the script
// class Actor2D that forward to the controller or read key-frame points.
#include "ActorFixture.h"

#include "engine/actor/Actor2DMembers.h"
#include "engine/render/Camera2D.h"

#include <cmath>
#include <numbers>

namespace {

using namespace actortest;

class ActorTaskTest : public ActorFixture {
protected:
    // A skip in the base SetUp returns only from that function, so it is asked for again here
    // before the VM is used. The error handler writes into the same log as the closures, so Log()
    // shows errors in their order among the ordinary output. tick exists from the start, so a
    // closure can read it before the first Step.
    void SetUp() override {
        ActorFixture::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(Run("seterrorhandler(function(e) { log.append(e); }); tick <- 0;"), "");
    }
    // Runs `frames` per-frame steps of the actor with root.frame counting from 1.
    void Step(Actor2D& a, int frames) {
        // tick is written before the update, so a closure logs the number of the frame it runs in.
        // Each call of Step counts from 1 again.
        for (int f = 1; f <= frames; ++f) {
            ASSERT_EQ(Run("tick <- " + std::to_string(f) + ";"), "");
            a.Update();
        }
    }
    // Makes the actor reachable from scripts as `a`. A later call binds the same name to the new
    // actor, so a loop over cases can reuse its script text.
    std::shared_ptr<Actor2D> Named(float x = 0, float y = 0, Actor2DGroup* into = nullptr,
                                   std::shared_ptr<Tarn::AnimationSet2D> set = nullptr) {
        auto a = Spawn(x, y, std::move(set), 1, into);
        Name(*a, "a");
        return a;
    }
    // A group whose camera shows (0, 0)-(64, 64).
    std::shared_ptr<Actor2DGroup> ViewedGroup() {
        auto g = Sqrat::SharedPoolAllocator<Actor2DGroup>::Make(vm);
        auto camera = std::make_shared<Tarn::Camera2D>(64, 64);
        camera->left = 0;
        camera->top = 0;
        camera->right = 64;
        camera->bottom = 64;
        g->SetCamera(camera);
        return g;
    }
    // One key frame with three points, the value 55 at index 5 and the flag 9 at index 1. The
    // tests below use these numbers and indices, so a change here has to be carried over to them.
    std::shared_ptr<Tarn::AnimationSet2D> PointSet() {
        Tools::AnimKeyFrame f = animtest::Frame(1, {});
        f.points = {{10, 0}, {0, 20}, {-3, 4}};
        f.values[5] = 55;
        f.flags[1] = 9;
        return SetOf({animtest::Take(1, {f})});
    }
};

TEST_F(ActorTaskTest, PropertyTasksAddTheirAmountsEveryFrameForTheActorsLife) {
    struct Case {
        const char* call;
        std::array<float, 7> after3; // vx vy sx sy rx ry rz
    };
    // Speeds and angles start at 0 and scales at 1, so after three frames a scale step of -1 gives
    // 1 - 3 = -2. A script `true` counts as the amount 1.
    const Case cases[] = {
        {"a.SetTaskAddSpeed(1, 0.5)", {3, 1.5f, 1, 1, 0, 0, 0}},
        {"a.SetTaskAddSpeed(true, 0)", {3, 0, 1, 1, 0, 0, 0}},
        {"a.SetTaskAddScaling(0.25, -1)", {0, 0, 1.75f, -2, 0, 0, 0}},
        {"a.SetTaskAddRotation(1, 2, 3)", {0, 0, 1, 1, 3, 6, 9}},
        // A task that leaves in the second frame does not disturb the one after it.
        {"a.SetCallbackCount(function() { return true; }, 1, false); a.SetTaskAddSpeed(0, 0.5)",
         {0, 1.5f, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        auto a = Named();
        ASSERT_EQ(Run(std::string(c.call) + ";"), "") << c.call;
        Step(*a, 3);
        const std::array<float, 7> got{a->vx, a->vy, a->sx, a->sy, a->rx, a->ry, a->rz};
        // Exact comparison works because steps such as 0.5 and 0.25 add up without rounding in
        // binary.
        EXPECT_EQ(got, c.after3) << c.call;
        // The adding task never leaves. In the last case the count callback ran in frame 2 and
        // returned true, so one task remains there too, and vy = 3 * 0.5 shows that it missed no
        // frame.
        EXPECT_EQ(a->tasks.size(), 1u) << c.call;
    }
}

TEST_F(ActorTaskTest, TheColourTaskFadesWithinZeroToOneAndNeedsAControllerColour) {
    auto set = SetOf({animtest::Take(1, {animtest::Frame(1, {})})});
    auto a = Named(0, 0, nullptr, set);
    ASSERT_EQ(Run("a.SetTaskAddColor(-0.1, 0.5, 0, -2);"), "");
    // Ten steps of -0.1 from 1 may stop a rounding error short of 0, hence the tolerance below.
    // Two more steps run into the lower limit, and from there the value is exactly 0.
    Step(*a, 10);
    EXPECT_LE(a->controller->GetAlpha(), 1e-6f);
    Step(*a, 2);
    EXPECT_EQ(a->controller->GetAlpha(), 0.0f);
    EXPECT_EQ(a->controller->GetRed(), 1.0f);
    EXPECT_EQ(a->controller->GetGreen(), 1.0f);
    EXPECT_EQ(a->controller->GetBlue(), 0.0f);
    // The task follows a colour written in between.
    a->controller->SetAlpha(0.95f);
    // One step from the written 0.95 gives 0.85, so the task adds to the controller's current
    // value and keeps no running total of its own.
    Step(*a, 1);
    EXPECT_FLOAT_EQ(a->controller->GetAlpha(), 0.85f);
    // The null controller has no colour: no task.
    auto plain = Named();
    ASSERT_EQ(Run("a.SetTaskAddColor(-0.1, 0, 0, 0);"), "");
    EXPECT_TRUE(plain->tasks.empty());
}

// Frames (1-based) in which the closure ran, over eight frames.
TEST_F(ActorTaskTest, CountCallbacksByModeAndResult) {
    // With mode false the closure waits out the given number of frames and then runs every frame
    // until it returns true: a count of 3 starts it in frame 4, and `tick >= 5` ends it after
    // frame 5. With mode true it runs during the first 3 frames, or fewer if it returns true
    // earlier. A negative count with mode false waits for nothing, like 0.
    struct Case {
        const char* frames;
        const char* mode;
        const char* result;
        const char* calls;
    };
    const Case cases[] = {
        {"3", "false", "false", "4 5 6 7 8"}, {"3", "false", "tick >= 5", "4 5"},
        {"3", "true", "false", "1 2 3"},      {"3", "true", "tick == 2", "1 2"},
        {"0", "true", "false", ""},           {"0", "false", "true", "1"},
        {"-2", "false", "false", "1 2 3 4 5 6 7 8"},
        // An int argument truncates a float.
        {"2.9", "true", "false", "1 2"},
    };
    for (const Case& c : cases) {
        auto a = Named();
        ASSERT_EQ(Run(std::string("a.SetCallbackCount(function() { log.append(tick); return ") +
                      c.result + "; }, " + c.frames + ", " + c.mode + ");"),
                  "");
        Step(*a, 8);
        EXPECT_EQ(Log(), c.calls) << c.frames << " " << c.mode << " " << c.result;
    }
}

TEST_F(ActorTaskTest, ThresholdCallbacksCompareByModeAndNaNMeetsNeither) {
    auto set = SetOf({animtest::Take(1, {animtest::Frame(1, {})})});
    // Mode true fires when the value is at least the threshold and mode false when it is at most
    // the threshold, so 5 against 5 fires in both. NaN fails both comparisons. Writing one mode as
    // the negation of the other would break this, since !(NaN < 0) is true.
    struct Case {
        const char* setup;
        const char* method;
        const char* threshold;
        bool mode;
        bool fires;
    };
    const Case cases[] = {
        {"a.vx = 5", "SpeedX", "5", true, true},      {"a.vx = 5", "SpeedX", "5", false, true},
        {"a.vx = 5", "SpeedX", "6", true, false},     {"a.vx = 5", "SpeedX", "4", false, false},
        {"a.vy = -1", "SpeedY", "0", false, true},    {"a.sx = 2", "ScalingX", "1.5", true, true},
        {"a.sy = 2", "ScalingY", "1.5", false, false}, {"a.rx = 1", "RotationX", "1", true, true},
        {"a.ry = 1", "RotationY", "2", false, true},  {"a.rz = -1", "RotationZ", "0", true, false},
        {"a.alpha = 0.25", "ColorA", "0.5", false, true},
        {"a.red = 0.25", "ColorR", "0.5", true, false},
        {"a.green = 0.75", "ColorG", "0.5", true, true},
        {"a.blue = 0.75", "ColorB", "0.5", false, false},
        {"a.vx = 0.0 / 0.0", "SpeedX", "0", true, false},
        {"a.vx = 0.0 / 0.0", "SpeedX", "0", false, false},
        {"a.vx = 1", "SpeedX", "0.0 / 0.0", true, false},
        {"a.vx = 1", "SpeedX", "0.0 / 0.0", false, false},
    };
    for (const Case& c : cases) {
        auto a = Named(0, 0, nullptr, set);
        ASSERT_EQ(Run(std::string(c.setup) + "; a.SetCallback" + c.method +
                      "(function() { log.append(\"f\"); return true; }, " + c.threshold + ", " +
                      (c.mode ? "true" : "false") + ");"),
                  "");
        Step(*a, 1);
        EXPECT_EQ(Log(), c.fires ? "f" : "") << c.setup << " " << c.method << " " << c.threshold;
        // The closure returns true, so a callback that fired has left after the one step, while
        // one that did not fire is still waiting.
        EXPECT_EQ(a->tasks.empty(), c.fires) << c.method;
    }
    // A falling actor: the callback runs in the frame vy reaches 10.
    auto a = Named();
    // The speed task is added first and so runs first in each frame. vy is 20 * 0.5 = 10 when the
    // callback looks at it in frame 20; in the opposite order the callback would still see 9.5
    // there and fire in frame 21. It returns true, so the remaining ten frames log nothing.
    ASSERT_EQ(Run("a.SetTaskAddSpeed(0, 0.5);"
                  "a.SetCallbackSpeedY(function() { log.append(tick); return true; }, 10.0, true);"),
              "");
    Step(*a, 30);
    EXPECT_EQ(Log(), "20");
}

TEST_F(ActorTaskTest, ScreenCallbacksUseThePositionAgainstTheGrownCameraRectangle) {
    auto viewed = ViewedGroup();
    auto bare = Sqrat::SharedPoolAllocator<Actor2DGroup>::Make(vm);
    struct Case {
        Actor2DGroup* group;
        float x, y, margin;
        bool mode;
        bool fires;
    };
    // The margin widens the rectangle on every side: 64 turns 0..64 into -64..128. The edges count
    // as inside, so x = 128 is on screen and 128.5 is not. Mode true fires inside and mode false
    // outside. A group without a camera has no rectangle, so neither mode fires, however far away
    // the actor is.
    const Case cases[] = {
        {viewed.get(), 70, 10, 0, false, true},   {viewed.get(), 70, 10, 0, true, false},
        {viewed.get(), 128, 10, 64, false, false}, {viewed.get(), 128, 10, 64, true, true},
        {viewed.get(), 128.5f, 10, 64, false, true}, {viewed.get(), 10, -64, 64, true, true},
        {viewed.get(), 10, -64.5f, 64, true, false}, {bare.get(), 1000, 0, 0, false, false},
        {bare.get(), 10, 10, 0, true, false},
    };
    // The closure returns false and therefore stays, which is why a firing case logs once in each
    // of the two frames.
    for (const Case& c : cases) {
        auto a = Named(c.x, c.y, c.group);
        ASSERT_EQ(Run("a.SetCallbackOnScreen(function() { log.append(\"f\"); return false; }, " +
                      std::to_string(c.margin) + ", " + (c.mode ? "true" : "false") + ");"),
                  "");
        Step(*a, 2);
        EXPECT_EQ(Log(), c.fires ? "f f" : "") << c.x << "," << c.y << " margin " << c.margin;
        a->Release();
    }
    // Without any group.
    ASSERT_EQ(Run("local lone = tarn.Actor2D(); lone.x = 1000;"
                  "lone.SetCallbackOnScreen(function() { log.append(\"f\"); }, 0, false);"
                  "lone.Update(); lone.Update();"),
              "");
    EXPECT_EQ(Log(), "");
}

TEST_F(ActorTaskTest, IdenticalCallbacksBothRunInOrder) {
    auto a = Named();
    // Registering the same closure twice makes two tasks, which are not merged. Each frame runs
    // both, so n is logged as 0 1 in the first frame and 2 3 in the second.
    ASSERT_EQ(Run("n <- 0; f <- function() { log.append(n++); return false; };"
                  "a.SetCallbackCount(f, 0, false); a.SetCallbackCount(f, 0, false);"),
              "");
    Step(*a, 2);
    EXPECT_EQ(Log(), "0 1 2 3");
}

// A failing call is reported once and its task leaves.
TEST_F(ActorTaskTest, FailingCallbacksAreReportedOnceAndRemoved) {
    // The on-screen cases need a group with a camera. Without one their callback would not be
    // tried at all, and the empty log expected for the collected environment would prove nothing.
    auto viewed = ViewedGroup();
    struct Case {
        const char* call;
        const char* log;
    };
    // Registration accepts even the number 7, and the error only comes with the first update.
    // Three frames with a single log entry show that the task left after its first failure. A
    // closure with an extra parameter fails before its body starts, so "ran" is not logged.
    const Case cases[] = {
        {"a.SetCallbackCount(7, 0, false)", "the callback is not a closure"},
        {"a.SetCallbackCount(function(x) { log.append(\"ran\"); }, 0, false)",
         "wrong number of parameters"},
        {"a.SetCallbackCount(function() { throw \"boom\"; }, 0, false)", "boom"},
        // The temporary environment is collected at once: the call is not made.
        {"a.SetCallbackOnScreenEx(function() { log.append(this.tag); }, 1000, true, {tag = 1})",
         ""},
    };
    for (const Case& c : cases) {
        auto a = Named(0, 0, viewed.get());
        ASSERT_EQ(Run(std::string(c.call) + ";"), "") << c.call;
        Step(*a, 3);
        EXPECT_EQ(Log(), c.log) << c.call;
        EXPECT_TRUE(a->tasks.empty()) << c.call;
        a->Release();
    }
    // A kept environment is `this` of every call.
    auto a = Named(0, 0, viewed.get());
    // The root slot `env` keeps the table alive after the call that registers it. The closure
    // returns nothing, which does not count as true, so the task stays for the second frame.
    ASSERT_EQ(Run("env <- {tag = \"t\"};"
                  "a.SetCallbackOnScreenEx(function() { log.append(this.tag); }, 1000, true, env);"),
              "");
    Step(*a, 2);
    EXPECT_EQ(Log(), "t t");
}

TEST_F(ActorTaskTest, HooksCallWithTheirEnvironmentAndMayReplaceThemselves) {
    auto set = SetOf({animtest::Take(1, {animtest::Frame(1, {})})});
    auto a = Named(7, 0, nullptr, set);
    // Takes the hook as a pointer to member, so a test can fire either one without playing an
    // animation to its end. An empty hook is skipped.
    auto fire = [&](Tarn::AnimationControllerBase::Hook Tarn::AnimationControllerBase::*hook) {
        // The controller calls a copy, as a running hook may replace itself.
        Tarn::AnimationControllerBase::Hook copy = a->controller.get()->*hook;
        if (copy) copy();
    };
    using AC = Tarn::AnimationControllerBase;
    // Without an environment `this` is the actor, so this.x logs 7. The first firing replaces the
    // hook while it runs, and the second one reaches the replacement. `env <-` inside the argument
    // list stores the table in the root table and also passes it on.
    ASSERT_EQ(Run("a.SetEndTakeCallbackFunction(function() {"
                  "  log.append(\"take\" + this.x);"
                  "  this.SetEndTakeCallbackFunction(function() { log.append(\"new\"); });"
                  "});"
                  "a.SetEndMotionCallbackFunctionEx(function() { log.append(this.tag); }, "
                  "  env <- {tag = \"motion\"});"),
              "");
    fire(&AC::endTakeHook);
    fire(&AC::endTakeHook);
    fire(&AC::endMotionHook);
    EXPECT_EQ(Log(), "take7 new motion");
    // A failing hook is reported and stays.
    ASSERT_EQ(Run("a.SetEndMotionCallbackFunction(function() { throw \"bad\"; });"), "");
    // Two firings give two reports, whereas a task callback is removed after its first failure.
    fire(&AC::endMotionHook);
    fire(&AC::endMotionHook);
    EXPECT_EQ(Log(), "bad bad");
    // Anything but a closure empties the hooks.
    ASSERT_EQ(Run("a.SetEndTakeCallbackFunction(null); a.SetEndMotionCallbackFunctionEx(3, {});"),
              "");
    EXPECT_FALSE(a->controller->endTakeHook);
    EXPECT_FALSE(a->controller->endMotionHook);
    // The function setters empty their function on a non-closure.
    ASSERT_EQ(Run("a.SetUpdateFunction(function() { return true; });"
                  "a.SetContactTestCallbackFunctionEx(function(a, b) {}, {});"),
              "");
    EXPECT_TRUE(a->updateFunction.IsSet());
    EXPECT_TRUE(a->contactTestFunction.IsSet());
    ASSERT_EQ(Run("a.SetUpdateFunctionEx(null, {}); a.SetContactTestCallbackFunction(1);"), "");
    EXPECT_FALSE(a->updateFunction.IsSet());
    EXPECT_FALSE(a->contactTestFunction.IsSet());
}

TEST_F(ActorTaskTest, AnUpdateStartedInsideTheActorsOwnUpdateRunsNoTask) {
    // Motion 1 is one key frame of one frame that does not loop: its take ends at every update.
    SetOf({animtest::Take(1, {animtest::Frame(1, {})})}, "scene.anm");
    ASSERT_EQ(StartScene(dir.File("chr/scene.anm")), "");
    // The second callback, t2, is always registered after the one under test. It shows whether
    // removing the task before it, or a nested update, makes the running pass skip or repeat a
    // task.
    struct Case {
        const char* what;
        const char* setup; // `again` is true once: the callback that sees it starts the update
        const char* log;   // of two updates of the actor, `|` between them
    };
    // In the first case t1 starts a nested update that logs nothing, then leaves, and t2 follows:
    // `t1 t2`, then only `t2` in the second update. In the hook case t2 has already run when the
    // take ends. The nested update runs no task but still advances the animation, so the take ends
    // again and `end` appears twice.
    const Case cases[] = {
        {"its own update from a task that then leaves",
         "a.SetCallbackCount(function() {"
         "  log.append(\"t1\"); if (again) { again = false; a.Update(); }\n return true; }, 0, "
         "false);",
         "t1 t2 | t2"},
        {"the update of the group that holds it, from a task that then leaves",
         "a.SetCallbackCount(function() {"
         "  log.append(\"t1\"); if (again) { again = false; g.Update(); }\n return true; }, 0, "
         "false);",
         "t1 t2 | t2"},
        {"its own update from a task that stays",
         "a.SetCallbackCount(function() {"
         "  log.append(\"t1\"); if (again) { again = false; a.Update(); }\n return false; }, 0, "
         "false);",
         "t1 t2 | t1 t2"},
        {"its own update from the end-take hook",
         "a.SetEndTakeCallbackFunction(function() {"
         "  log.append(\"end\"); if (again) { again = false; a.Update(); } });",
         "t2 end end | t2 end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `again` is set to true for each case, and the callback clears it before starting the
        // inner update. Without that order the callback or hook could start updates without end.
        ASSERT_EQ(Run(std::string("a <- m.CreateActor2D(0, 0, 1, null, null); a.SetMotion(1, 0);"
                                  "again <- true;") +
                      c.setup +
                      "a.SetCallbackCount(function() { log.append(\"t2\"); return false; }, 0,"
                      "  false);"
                      "a.Update(); log.append(\"|\"); a.Update(); a.Release(); a = null;"),
                  "");
        EXPECT_EQ(Log(), c.log);
    }
}

TEST_F(ActorTaskTest, ForwardedPropertiesAndFieldsWriteOnlyWhatTheyName) {
    auto set = PointSet();
    auto a = Named(0, 0, nullptr, set);
    auto b = Spawn(0, 0, set);
    Name(*b, "b");
    // Clears the group's mark beforehand, so the IsChanged check below speaks only of the script's
    // write to priority.
    group->Refresh();
    // The writes to technique and pass raise no error, yet both read back as 0, while alpha and
    // animationSpeed return what was written. The log follows the order of `out`, with the bound
    // value 55 and flag 9 of actor b at the end.
    ASSERT_EQ(Run("a.technique = 3; a.pass = 2; a.alpha = 0.5; a.frame = 0; a.animationSpeed = 50;"
                  "a.filter = 0; a.priority = 9;"
                  "out <- [a.technique, a.pass, a.alpha, a.animationSpeed, a.filter, a.motion,"
                  "  a.keyTake, a.keyFrame];"
                  "tarn.Actor2D.BindFrameValue(\"v5\", 5);"
                  "tarn.Actor2D.BindFrameFlag(\"f1\", 1);"
                  "tarn.Actor2D.BindTakeValue(\"t2\", 2);"
                  "tarn.Actor2D.BindFrameValue(\"v24\", 24);"
                  "out.extend([b.v5, b.f1]);"
                  "foreach (v in out) log.append(v);"),
              "");
    EXPECT_EQ(Log(), "0 0 0.5 50 0 1 0 0 55 9");
    // priority changed the field only: the group is not marked for sorting.
    EXPECT_EQ(a->priority, 9);
    EXPECT_FALSE(group->IsChanged());
    // Binding these two names succeeded above; the error comes only when a script reads them.
    for (const char* missing : {"b.v24", "b.t2"})
        EXPECT_NE(Run(std::string("log.append(") + missing + ");"), "") << missing;
}

TEST_F(ActorTaskTest, PointsAreScaledAboutTheOffsetFacedAndTurned) {
    auto set = PointSet();
    auto a = Named(100, 50, nullptr, set);
    struct Case {
        const char* setup;
        float x, y; // point 0 (10, 0)
    };
    const float halfPi = std::numbers::pi_v<float> / 2;
    // The offset is taken off before scaling and put back afterwards: with sx = 2 and ox = 4,
    // point 10 becomes (10 - 4) * 2 + 4 = 16, which at x = 100 gives 116. Direction -1 mirrors the
    // point to 90. A quarter turn moves (10, 0) to about (0, 10), so y becomes 60. All cases share
    // one actor, so each has to reset what an earlier one changed.
    const Case cases[] = {
        {"a.direction = 1", 110, 50},
        {"a.direction = -1", 90, 50},
        {"a.direction = 1; a.sx = 2; a.ox = 4", 100 + 4 + 12, 50},
        {"a.direction = 1; a.sx = 1; a.ox = 0; a.rz = PI / 2", 100 + std::cos(halfPi) * 10,
         50 + 10},
    };
    // std::to_string keeps six decimals. On a point 10 units out the lost digits shift the result
    // by far less than the tolerance of 1e-4.
    ASSERT_EQ(Run("PI <- " + std::to_string(std::numbers::pi) + ";"), "");
    for (const Case& c : cases) {
        // The properties and GetPoint have to give the same position. z is set to 7 first to show
        // that GetPoint writes only x and y.
        ASSERT_EQ(Run(std::string(c.setup) + "; v <- tarn.Vector3(); v.z = 7; a.GetPoint(0, v);"
                      "log.append(a.point0_x); log.append(a.point0_y);"
                      "log.append(v.x); log.append(v.y); log.append(v.z);"),
                  "");
        // Compare numerically: the script prints floats its own way.
        float got[5];
        const std::string log = Log();
        SCOPED_TRACE(log);
        ASSERT_EQ(std::sscanf(log.c_str(), "%f %f %f %f %f", &got[0], &got[1], &got[2], &got[3],
                              &got[4]),
                  5)
            << log;
        EXPECT_NEAR(got[0], c.x, 1e-4) << c.setup;
        EXPECT_NEAR(got[1], c.y, 1e-4) << c.setup;
        EXPECT_NEAR(got[2], c.x, 1e-4) << c.setup;
        EXPECT_NEAR(got[3], c.y, 1e-4) << c.setup;
        EXPECT_EQ(got[4], 7.0f) << c.setup;
    }
    // A tiny rz lands next to rz = 0.
    a->rz = 0;
    // The result must not jump where the rotation starts. An angle of 1e-7 moves a point 20 units
    // out by about 2e-6, well within the tolerance.
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Tarn::ActorPointToWorld(*a, 10, 20, x0, y0);
    a->rz = 1e-7f;
    Tarn::ActorPointToWorld(*a, 10, 20, x1, y1);
    EXPECT_NEAR(x0, x1, 1e-4);
    EXPECT_NEAR(y0, y1, 1e-4);
    // Local points; an index past the points and an out value that is no Vector3.
    ASSERT_EQ(Run("a.rz = 0; v <- tarn.Vector3(); a.GetPointLocal(2, v);"
                  "log.append(v.x); log.append(v.y);"
                  "a.GetPointLocal(9, v); log.append(v.x); log.append(a.point2_x - a.x);"
                  "local t = {x = 3}; a.GetPoint(0, t); log.append(t.x);"),
              "");
    EXPECT_EQ(Log(), "-3 4 0 -3 3");
}

TEST_F(ActorTaskTest, MethodsCheckArgumentCountsAndTypes) {
    auto a = Named();
    struct Case {
        const char* call;
        const char* error;
    };
    // An empty error string means that the call has to succeed. Numeric parameters accept bools
    // and either kind of number, but not strings, even when the text is a number.
    const Case cases[] = {
        {"a.Warp(1)", "wrong number of parameters"},
        {"a.Warp(1, \"2\")", "wrong type"},
        {"a.SetTaskAddSpeed(1)", "wrong number of parameters"},
        {"a.SetTaskAddSpeed(1, \"x\")", "wrong type"},
        {"a.SetCallbackCount(null, \"3\", true)", "wrong type"},
        {"a.SetCallbackOnScreenEx(null, 1, true)", "wrong number of parameters"},
        {"a.SetMotion(1)", "wrong number of parameters"},
        {"a.GetPoint(0)", "wrong number of parameters"},
        {"tarn.Actor2D.BindFrameValue(5, 5)", "wrong type"},
        {"a.Warp(1, 2)", ""},
        {"a.Warp(1, 2, 3)", ""},
        {"a.Warp(true, 2.5)", ""},
        {"a.SetTaskAddRotation(1, true, 0.5)", ""},
        {"a.SetPriority()", "wrong number of parameters"},
        {"a.SetPriority(\"2\")", "wrong type"},
        {"a.SetPriority(2.9)", ""},
        {"a.SetPriority(true)", ""},
    };
    for (const Case& c : cases) {
        const std::string err = Run(std::string(c.call) + ";");
        // Only part of the message is compared, so the wording around it may vary.
        if (*c.error)
            EXPECT_NE(err.find(c.error), std::string::npos) << c.call << ": " << err;
        else
            EXPECT_EQ(err, "") << c.call;
    }
    // The cases share one actor, so these are the values left by the last successful calls.
    // Warp(true, 2.5) sets x and y and leaves the z = 3 of the call before it. SetPriority(true)
    // stores 1 over the earlier priority, and the rejected calls leave no trace.
    EXPECT_EQ(a->x, 1.0f);
    EXPECT_EQ(a->y, 2.5f);
    EXPECT_EQ(a->z, 3.0f);
    EXPECT_EQ(a->priority, 1);
}

} // namespace
