// A scripted scene of a few dozen actors (velocities, walls, contacts, priority changes) run
// twice, each time in a fresh VM, System and collision world: every frame must hash the same.
#include "ActorFixture.h"

#include <cstdint>
#include <cstring>

namespace {

using namespace actortest;

// Folds the bytes into h one at a time, xor first and multiply second, so the result depends on
// their order and on everything mixed in before. The unsigned product wraps modulo 2^64, which is
// well defined.
std::uint64_t Mix(std::uint64_t h, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

class ActorSceneTest : public ActorFixture {
protected:
    // Frame hashes of the scene played from the set file at path.
    std::vector<std::uint64_t> Play(const std::string& path, std::string* callbacks) {
        HSQUIRRELVM v = sq_open(1024);
        auto sys = Tarn::System::Create();
        {
            Sqrat::Table tarn(v);
            Sqrat::RootTable(v).Bind("tarn", tarn);
            sys->BindScriptTable(tarn);
        }
        auto set = std::make_shared<Tarn::AnimationSet2D>(sys.get());
        EXPECT_TRUE(set->LoadFromFile(path.c_str(), nullptr));
        auto w = Sqrat::SharedPoolAllocator<Tarn::World2D>::Make(v);
        w->Init(-1000, -1000, 0, 1000, 1000, 0);
        auto g = Sqrat::SharedPoolAllocator<Actor2DGroup>::Make(v);
        g->SetWorld(w);
        g->SetUpdateType(2);
        sq_pushroottable(v);
        sq_pushstring(v, "grp", -1);
        Sqrat::ClassType<Actor2DGroup>::PushCopy(v, *g);
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
        {
            Sqrat::Script script(v);
            std::string err;
            // The log slot is created before the callback that appends to it. The callback also
            // writes hitLeft, so a contact shows up in the actor's own hash as well as in the
            // text.
            EXPECT_TRUE(script.CompileString(
                "log <- \"\";"
                "grp.SetOnHitActorCallbackFunction(function(a, b, p) {"
                "  log += a.x + \">\" + b.x + \"#\" + p.len() + \" \"; a.hitLeft = 1; });",
                err, "scene"));
            EXPECT_TRUE(script.Run(err)) << err;
        }

        std::vector<std::shared_ptr<Actor2D>> actors;
        // The generator belongs to one Play call and starts from a fixed seed, so both runs draw
        // the same numbers. next(range) gives 0 to range - 1, so next(7) - 3 lies between -3 and
        // 3. Adding, dropping or moving a call changes every later draw.
        std::uint32_t seed = 12345;
        auto next = [&](int range) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 16) % std::uint32_t(range));
        };
        HSQOBJECT none;
        sq_resetobject(&none);
        for (int i = 0; i < 36; ++i) {
            // The stack height is restored after the creation, so 36 actors cannot pile values up
            // on the VM stack.
            const SQInteger top = sq_gettop(v);
            // Actors 0, 6, 12, 18, 24 and 30 are walls, which stand still in motion 2 with the
            // large box. The other 30 move in motion 1. A wall skips the two velocity draws.
            const bool wall = i % 6 == 0;
            auto a = Tarn::CreateActor2D(v, g.get(), set, float(next(400) - 200),
                                         float(next(400) - 200), i % 2 ? 1.0f : -1.0f, none, none);
            sq_settop(v, top);
            a->controller->SetMotion(wall ? 2 : 1, 0);
            a->callbackGroup = wall ? 1 : 2;
            a->callbackMask = 2;
            a->collisionMask = wall ? 0 : 1;
            a->vx = wall ? 0.0f : float(next(7) - 3);
            a->vy = wall ? 0.0f : float(next(7) - 3);
            a->priority = next(3);
            a->UpdateCollision();
            actors.push_back(a);
        }
        std::vector<std::uint64_t> hashes;
        for (int frame = 0; frame < 60; ++frame) {
            sys->Update();
            // This happens in frames 5, 15, 25, 35, 45 and 55 and reaches actors 5, 15, 25, 35, 9
            // and 19, none of them a wall. The priorities set are 2, 0, 1, 2, 0 and 1.
            if (frame % 10 == 5) actors[std::size_t(frame) % actors.size()]->SetPriority(frame % 3);
            g->Update();
            // The hash starts anew each frame, so the first unequal entry of the two vectors names
            // the frame where the runs part. Only chosen fields go in, since pointers inside an
            // actor may differ between runs.
            std::uint64_t h = 14695981039346656037ull;
            for (const auto& a : actors) {
                h = Mix(h, &a->x, sizeof a->x);
                h = Mix(h, &a->y, sizeof a->y);
                h = Mix(h, &a->hitLeft, sizeof a->hitLeft);
            }
            const std::string log = Sqrat::RootTable(v).GetSlot("log").Cast<std::string>();
            h = Mix(h, log.data(), log.size());
            *callbacks += log;
            // Emptied so that the next frame's hash covers only its own callbacks.
            Sqrat::RootTable(v).SetValue("log", "");
            hashes.push_back(h);
        }
        // The local references go before the System is shut down and the VM they were made with is
        // closed.
        actors.clear();
        g.reset();
        w.reset();
        set.reset();
        sys->Shutdown();
        sq_close(v);
        return hashes;
    }
};

TEST_F(ActorSceneTest, TwoRunsHashTheSameEveryFrame) {
    auto set = SetOf({animtest::Take(1, {Boxes({BoxAt(0, 0, 6, 6)}, {BoxAt(0, 0, 6, 6)},
                                                {BoxAt(0, 0, 7, 7)})}),
                      animtest::Take(2, {Boxes({}, {BoxAt(0, 0, 30, 30)}, {})})},
                     "scene.anm");
    const std::string path = dir.File("chr/scene.anm");
    std::string first, second;
    const auto a = Play(path, &first);
    const auto b = Play(path, &second);
    EXPECT_EQ(a, b);
    EXPECT_EQ(first, second);
    // Without this check a scene that never calls back would compare two empty logs and still
    // pass.
    EXPECT_NE(first, "") << "the scene has contacts";
}

} // namespace
