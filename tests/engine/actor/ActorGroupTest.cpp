// Actor groups: update order, the three routines, clearing, the contact cache and its pair
// reports, group moves and vertical wrapping, and what scripts may do to a group mid-pass.
#include "ActorFixture.h"

#include "engine/render/Camera2D.h"
#include "engine/system/FrameArena.h"

namespace {

using namespace actortest;

// Gives every test the fixture's group under the script name grp, so closures can call the group
// they are run by.
class ActorGroupTest : public ActorFixture {
protected:
    void SetUp() override {
        ActorFixture::SetUp();
        if (IsSkipped()) return;
        NameGroup(*group, "grp");
    }
    // An actor at x = id that logs its x whenever it updates.
    std::shared_ptr<Actor2D> Logged(int id, std::int32_t priority = 0, Actor2DGroup* into = nullptr) {
        auto a = Spawn(float(id), 0, nullptr, 1, into);
        // Written straight to the field after the actor joined. This works because the list has
        // just changed and is sorted at the next update; later on SetPriority is needed.
        a->priority = priority;
        SetUpdate(*a, "function() { log.append(this.x); return true; }");
        return a;
    }
};

TEST_F(ActorGroupTest, MembersUpdateByPriorityThenInsertionOrder) {
    struct Case {
        const char* what;
        std::vector<std::int32_t> priorities; // actor i is at x = i
        const char* order;
    };
    // Lower numbers go first and equal ones keep their insertion order: in the mixed case -3 gives
    // 1 4, 0 gives 0 2 and 7 gives 3.
    const Case cases[] = {
        {"5 then -1", {5, -1}, "1 0"},
        {"equal", {2, 2, 2}, "0 1 2"},
        {"mixed", {0, -3, 0, 7, -3}, "1 4 0 2 3"},
    };
    for (const Case& c : cases) {
        // A group per case keeps the actors of earlier cases, which are still held, out of the
        // order.
        auto g = Sqrat::SharedPoolAllocator<Actor2DGroup>::Make(vm);
        for (std::size_t i = 0; i < c.priorities.size(); ++i)
            Logged(int(i), c.priorities[i], g.get());
        g->Update();
        EXPECT_EQ(Log(), c.order) << c.what;
        EXPECT_EQ(g->GetSize(), c.priorities.size()) << c.what;
    }
}

TEST_F(ActorGroupTest, SetPriorityWithTheSameValueMovesBehindItsPeers) {
    auto a = Logged(0);
    Logged(1);
    Logged(2, 1);
    group->Update();
    EXPECT_EQ(Log(), "0 1 2");
    // The value does not change, but the actor is put in again behind the others of priority 0, so
    // 0 1 becomes 1 0. Actor 2 has priority 1 and stays last.
    a->SetPriority(0);
    group->Update();
    EXPECT_EQ(Log(), "1 0 2");
    // Writing priority alone re-sorts nothing until the list changes.
    a->priority = 5;
    group->Update();
    EXPECT_EQ(Log(), "1 0 2");
}

TEST_F(ActorGroupTest, ClearMaskUpdateMaskAndReleasedMembers) {
    auto a = Logged(0);
    auto b = Logged(1);
    auto c = Logged(2);
    // These are bit masks: an actor is picked when it shares a bit with the mask. Clear(4) hits
    // only b, whose value is 5, and the update mask 2 hits only c.
    a->group = 1;
    b->group = 4 | 1;
    c->group = 2;
    group->Refresh();
    group->Clear(4);
    EXPECT_EQ(group->GetSize(), 2u);
    EXPECT_TRUE(b->released);
    EXPECT_FALSE(b->isActive);
    group->Update();
    EXPECT_EQ(Log(), "0 2");
    group->SetUpdateMask(0);
    // With a mask that matches no one the movement is left out as well as the closures, so x must
    // stay 0 in spite of this speed.
    a->vx = 1;
    group->Update();
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(a->x, 0.0f);
    group->SetUpdateMask(2);
    group->Update();
    EXPECT_EQ(Log(), "2");
    // A released member runs nothing and is gone after the next refresh.
    group->SetUpdateMask(-1);
    c->Release();
    // Release only marks the member. The list shrinks at the refresh that is part of the next
    // update.
    EXPECT_EQ(group->GetSize(), 2u);
    group->Update();
    EXPECT_EQ(Log(), "0");
    EXPECT_EQ(group->GetSize(), 1u);
}

TEST_F(ActorGroupTest, AnActorAddedDuringAnUpdateFirstUpdatesInTheNext) {
    auto a = Logged(0);
    std::shared_ptr<Actor2D> late;
    // The task runs inside the group's own pass, so the new actor arrives while the list is being
    // walked. It counts as a member at once but logs nothing until the next update.
    a->tasks.push_back([&] {
        late = Logged(9);
        return true;
    });
    group->Update();
    EXPECT_EQ(Log(), "0");
    EXPECT_EQ(group->GetSize(), 2u);
    group->Update();
    EXPECT_EQ(Log(), "0 9");
}

TEST_F(ActorGroupTest, TheRoutinesRunTheirPassesInTheirOrder) {
    // Each actor logs its update; onMove logs "m"; the contact test closure logs "c" + x.
    ASSERT_EQ(Run("grp.SetMoveCallbackFunction(function() { log.append(\"m\"); });"), "");
    // One box in the world list and one in the probe list, so that each actor can both be hit and
    // do the hitting.
    auto set = SetOf({animtest::Take(1, {Boxes({}, {BoxAt(0, 0, 5, 5)}, {BoxAt(0, 0, 5, 5)})})});
    auto a = Spawn(0, 0, set);
    auto b = Spawn(1, 0, set);
    for (auto& x : {a, b}) {
        x->callbackGroup = x->callbackMask = 1;
        SetUpdate(*x, "function() { log.append(this.x); this.vx = 10; return true; }");
        // Brings the collision data in line with the spawn position before the first pass.
        x->UpdateCollision();
    }
    ASSERT_EQ(Run("grp.SetOnHitActorCallbackFunction(function(a, b, p) {"
                  "  log.append(\"c\" + a.x + b.x); });"),
              "");
    struct Case {
        int type;
        bool camera;
        const char* log;
    };
    // Positions move by 10 each frame; contacts are reported after the move.
    const Case cases[] = {
        {1, false, "0 1 m"},
        {2, false, "10 11 m c2021 c2120"},
        {0, false, "20 c3021 21 c3130"},
        {0, true, "30 c4031 31 c4140"},
    };
    for (const Case& c : cases) {
        group->SetUpdateType(c.type);
        // The camera stays set after the last case, and the hit flag check below relies on that.
        if (c.camera) group->SetCamera(std::make_shared<Tarn::Camera2D>(64, 64));
        group->Update();
        EXPECT_EQ(Log(), c.log) << "type " << c.type;
    }
    // The default routine moves with the hit flags cleared only when there is a camera.
    a->hitLeft = 1;
    group->Update();
    EXPECT_EQ(a->hitLeft, 0);
    group->SetCamera(nullptr);
    a->hitLeft = 1;
    group->Update();
    EXPECT_EQ(a->hitLeft, 1);
    Log();
}

TEST_F(ActorGroupTest, CachedPairsAreReportedOncePerMaskOrder) {
    auto set = SetOf({animtest::Take(1, {Boxes({}, {BoxAt(0, 0, 5, 5)}, {BoxAt(0, 0, 5, 5)})})});
    auto a = Spawn(0, 0, set);
    auto b = Spawn(3, 0, set);
    auto loner = Spawn(300, 0, set);
    // Different bits for a and b let a call choose the direction of the pair: (1, 2) asks for a
    // against b and (2, 1) for b against a.
    a->callbackGroup = 1;
    b->callbackGroup = 2;
    for (auto& x : {a, b, loner}) {
        x->callbackMask = -1;
        x->UpdateCollision();
    }
    SetUpdate(*a, "function() { return true; }");
    a->contactTestFunction.Set(vm, Closure("function() { log.append(\"flag\" + this.x); }"),
                               a->Instance(), system.get());
    loner->contactTestFunction.Set(vm, Closure("function() { log.append(\"loner\"); }"),
                                   loner->Instance(), system.get());
    ASSERT_EQ(Run("report <- function(a, b, p) { log.append(a.x + \">\" + b.x + \" \" + "
                  "(p.len() > 0)); };"
                  "grp.ContactTest(1, 2, report);"),
              "");
    EXPECT_EQ(Log(), "") << "no cache yet";
    group->Refresh();
    // Building the cache sets the contact flags and calls the contact closures of the actors that
    // touch something, so a logs once and the loner at 300 stays silent.
    group->CacheContactTest();
    EXPECT_EQ(Log(), "flag0");
    EXPECT_EQ(a->contactFlag, 1);
    EXPECT_EQ(b->contactFlag, 1);
    EXPECT_EQ(loner->contactFlag, 0);
    // Each ordered pair is reported once per cache. The second (1, 2) finds nothing new, and by
    // the time of (-1, -1) both orders are used up.
    ASSERT_EQ(Run("grp.ContactTest(1, 2, report); grp.ContactTest(1, 2, report);"
                  "grp.ContactTest(2, 1, report); grp.ContactTest(-1, -1, report);"),
              "");
    EXPECT_EQ(Log(), "0>3 true 3>0 true");
    // A wrong closure is reported and not called.
    ASSERT_EQ(Run("seterrorhandler(function(e) { log.append(e); });"
                  "grp.CacheContactTest(); log.clear();"
                  "grp.ContactTest(-1, -1, function(a, b) { log.append(\"called\"); });"
                  "grp.ContactTest(-1, -1, 5);"),
              "");
    EXPECT_EQ(Log(), "wrong number of parameters");
    // The cache of an earlier update is not read.
    system->Update();
    ASSERT_EQ(Run("grp.ContactTest(-1, -1, report);"), "");
    EXPECT_EQ(Log(), "");
}

TEST_F(ActorGroupTest, AReportThatStartsAnotherWalkOrANewCacheLeavesItsWalkWhole) {
    auto set = SetOf({animtest::Take(1, {Boxes({}, {BoxAt(0, 0, 5, 5)}, {BoxAt(0, 0, 5, 5)})})});
    for (float x : {0.0f, 3.0f}) {
        auto a = Spawn(x, 0, set);
        a->callbackGroup = 1;
        a->callbackMask = -1;
        a->UpdateCollision();
    }
    group->Refresh();
    group->CacheContactTest();
    // The outer walk reports 0>3, then the inner one takes the remaining 3>0. When the outer walk
    // goes on, that pair is already used, so it is not reported twice, even though a new cache was
    // made meanwhile.
    ASSERT_EQ(Run("grp.ContactTest(-1, -1, function(a, b, p) {"
                  "  log.append(\"o\" + a.x + \">\" + b.x);"
                  "  grp.ContactTest(-1, -1, function(a, b, p) { log.append(\"i\" + a.x + \">\" + b.x); });"
                  "  grp.CacheContactTest(); });"),
              "");
    EXPECT_EQ(Log(), "o0>3 i3>0");
    // The cache made inside the walk is whole.
    ASSERT_EQ(Run("grp.ContactTest(-1, -1, function(a, b, p) { log.append(a.x + \">\" + b.x); });"),
              "");
    EXPECT_EQ(Log(), "0>3 3>0");
}

TEST_F(ActorGroupTest, TheCacheNamesOnlyLiveMembersOfItsOwnGroup) {
    auto set = SetOf({animtest::Take(1, {Boxes({}, {BoxAt(0, 0, 5, 5)}, {BoxAt(0, 0, 5, 5)})})});
    auto strangers = Sqrat::SharedPoolAllocator<Actor2DGroup>::Make(vm);
    // Both groups share one world, so the stranger at x = 1 really overlaps the others and only
    // its group keeps it out of the cache.
    strangers->SetWorld(world);
    auto a = Spawn(0, 0, set);
    auto b = Spawn(2, 0, set);
    auto c = Spawn(4, 0, set);
    auto s = Spawn(1, 0, set, 1, strangers.get());
    for (auto& x : {a, b, c, s}) {
        x->callbackGroup = 1;
        x->callbackMask = 1;
        x->UpdateCollision();
    }
    group->Refresh();
    group->CacheContactTest();
    // Reordered and thinned after the cache was made: pairs still name their actors, and the
    // released one is skipped.
    a->SetPriority(9);
    c->Release();
    group->Refresh();
    // The held list and c are the test's own references; both go, so that nothing here keeps the
    // released actor alive during the walk.
    held.erase(std::find(held.begin(), held.end(), c));
    c.reset();
    ASSERT_EQ(Run("grp.ContactTest(-1, -1, function(a, b, p) { log.append(a.x + \">\" + b.x); });"),
              "");
    EXPECT_EQ(Log(), "0>2 2>0");
}

TEST_F(ActorGroupTest, MoveShiftsEveryMemberAndTheCameraLoopVerticalWraps) {
    auto a = Spawn(0, -10);
    auto b = Spawn(5, 720);
    auto c = Spawn(7, 0);
    auto d = Spawn(9, 719.5f);
    group->Refresh();
    group->LoopVertical(720);
    EXPECT_EQ(a->y, -10.0f) << "no camera, no wrap";
    auto camera = std::make_shared<Tarn::Camera2D>(64, 64);
    // The edges are set by hand to give a known view from 0 to 720.
    camera->left = 0;
    camera->top = 0;
    camera->right = 1280;
    camera->bottom = 720;
    group->SetCamera(camera);
    // The view includes its top edge but not its bottom edge: -10 becomes 710 and 720 becomes 0,
    // while 0 and 719.5 are inside and stay.
    group->LoopVertical(720);
    EXPECT_EQ(a->y, 710.0f);
    EXPECT_EQ(b->y, 0.0f);
    EXPECT_EQ(c->y, 0.0f);
    EXPECT_EQ(d->y, 719.5f);
    // Move must shift inactive members too, so a still goes from 0 to 10.
    a->isActive = false;
    group->Move(10, -2);
    EXPECT_EQ(a->x, 10.0f);
    EXPECT_EQ(b->x, 15.0f);
    EXPECT_EQ(b->y, -2.0f);
    EXPECT_EQ(camera->left, 10.0f);
    EXPECT_EQ(camera->right, 1290.0f);
    EXPECT_EQ(camera->top, -2.0f);
    EXPECT_EQ(camera->bottom, 718.0f);
}

TEST_F(ActorGroupTest, ScriptsMayRefreshClearAndUpdateAGroupFromInsideItsPass) {
    for (int i = 0; i < 4; ++i) {
        auto a = Logged(i);
        // Gives up the test's reference, so the group's hold on the actor is what counts when the
        // closure clears the group.
        held.pop_back();
        if (i == 1)
            SetUpdate(*a, "function() { log.append(this.x); grp.Refresh(); grp.ClearAll();"
                          "  grp.Update(); grp.Refresh(); return true; }");
    }
    // Actor 1 releases everyone in the middle of the pass. Actors 2 and 3 are then skipped, and
    // the nested update logs nothing.
    group->Update();
    // The pass finishes over entries that stay put; only the closing refresh drops them.
    EXPECT_EQ(Log(), "0 1");
    EXPECT_EQ(group->GetSize(), 0u);
    // The same with the routines that go on to contacts, for an actor that released itself during
    // its own update.
    for (int type : {2, 0}) {
        auto a = Logged(7);
        held.pop_back();
        SetUpdate(*a, "function() { grp.ClearAll(); grp.Refresh(); return true; }");
        group->SetUpdateType(type);
        group->Update();
        EXPECT_EQ(group->GetSize(), 0u) << type;
    }
}

TEST_F(ActorGroupTest, AClosureSetFromAScriptThreadOutlivesTheThread) {
    // The closure is set through the thread's own VM handle, and the thread is collected before
    // the update. The group must therefore not depend on that handle for the call.
    ASSERT_EQ(Run("local t = newthread(function() {"
                  "  grp.SetMoveCallbackFunction(function() { log.append(\"m\"); }); });"
                  "t.call(); t = null; collectgarbage();"),
              "");
    group->Update();
    EXPECT_EQ(Log(), "m");
}

TEST_F(ActorGroupTest, AGroupDestroyedBeforeItsActorsLeavesThemWhole) {
    auto a = Logged(0);
    auto probe = std::make_shared<Tarn::Camera2D>(64, 64);
    group->SetCamera(probe);
    group->Refresh();
    // The script's reference has to go first; otherwise the reset below would not destroy the
    // group.
    ASSERT_EQ(Run("grp <- null;"), "");
    group.reset();
    EXPECT_FALSE(a->OwnerGroup());
    // Each of these calls would normally involve the owner group and has to work without one.
    a->SetPriority(3);
    a->Warp(1.3f, 2);
    a->Release();
    // Its instance went with the group's count, so its update function has no `this` to run on.
    a->Update();
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(a->x, 1.3f);
}

TEST_F(ActorGroupTest, AFullFrameArenaStopsTheCacheWithoutOverrunningIt) {
    auto set = SetOf({animtest::Take(1, {Boxes({}, {BoxAt(0, 0, 5, 5)}, {BoxAt(0, 0, 5, 5)})})});
    // Twenty actors on a grid of 5 by 4, one unit apart, with boxes ten wide: each overlaps all
    // the others, so there are far more pairs than actors.
    for (int i = 0; i < 20; ++i) {
        auto x = Spawn(float(i % 5), float(i / 5), set);
        x->callbackGroup = x->callbackMask = 1;
        x->UpdateCollision();
    }
    group->Refresh();
    ASSERT_EQ(Run("count <- 0; counter <- function(a, b, p) { count++; };"), "");
    // Meaningful only once per cache, as a pair already reported is not counted again.
    auto reported = [&] {
        EXPECT_EQ(Run("count = 0; grp.ContactTest(-1, -1, counter);"), "");
        return Get<int>("count");
    };
    system->Update();
    group->CacheContactTest();
    const int all = reported();
    ASSERT_GT(all, 20);
    // Room for a few records only.
    for (std::size_t room : {std::size_t(0), std::size_t(16), std::size_t(700)}) {
        system->Update();
        // The arena is filled in two stages: blocks of 64 bytes until at most room + 64 are left,
        // then single bytes, unaligned, until exactly room is left. For 700 the first loop stops
        // at 764 or less.
        Tarn::FrameArena& arena = Tarn::FrameArena::Instance();
        while (arena.Limit() - arena.Used() > room + 64) arena.Allocate(64, 1);
        while (arena.Limit() - arena.Used() > room) arena.Allocate(1, 1);
        group->CacheContactTest();
        EXPECT_LE(arena.Used(), arena.Limit());
        // Some pairs did not fit and are missing, but the walk over the shortened cache must still
        // end properly.
        EXPECT_LT(reported(), all) << room;
    }
    // A new frame empties the arena, and the full number of reports shows that the shortage left
    // nothing behind in the group.
    system->Update();
    group->CacheContactTest();
    EXPECT_EQ(reported(), all);
}

} // namespace
