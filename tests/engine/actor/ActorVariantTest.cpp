// The actor kinds whose controllers scripts reach through `anime`: trail, stencil and dynamic
// actors made by the manager, an actor standing for its controller, and a trail actor's absence
// from the collision world.
#include "ActorFixture.h"

#include "engine/actor/Actor2DManager.h"
#include "engine/anim/AnimationControllerDynamic.h"
#include "engine/anim/AnimationControllerStencil.h"
#include "engine/anim/AnimationControllerTrail.h"

namespace actorvarianttest {

using namespace actortest;
using Tarn::AnimationControllerStencil;

// Starts from a manager, the script global `m`, that has one animation file loaded: take 5, a
// single key frame with a box in each of the three box lists and a green 8 x 8 sprite. Tests make
// actors through `m` and play that take with SetMotion(5, 0).
class ActorVariantTest : public ActorFixture {
protected:
    void SetUp() override {
        ActorFixture::SetUp();
        // A skip in the base SetUp only returns from the base, so it has to be looked for here
        // before the group and the VM are used.
        if (IsSkipped()) return;
        NameGroup(*group, "g");
        Tools::AnimKeyFrame boxed =
            Boxes({BoxAt(0, 0, 4, 4)}, {BoxAt(0, 0, 5, 5)}, {BoxAt(0, 0, 5, 5)});
        boxed.layers = {animtest::Sprite(0, 0, 0, 8, 8)};
        Tools::AnimationDataWriter w;
        Tools::AnimTexture green;
        green.type = Tools::AnimTexture::Embedded;
        green.bytes = animtest::SolidVlbm(8, 8, 0xFF00FF00);
        w.textures = {green};
        w.takes = {animtest::Take(5, {boxed})};
        path = Write(w, "variants.anm");
        // Errors go to the log as well, so one that the script engine reports turns up in the next
        // Log() comparison and fails it.
        ASSERT_EQ(Run("seterrorhandler(function(e) { log.append(e); });"
                      "m <- tarn.Actor2DManager(); m.Init(g);"
                      "m.LoadAnimationData(\"" +
                      path + "\", null);"),
                  "");
    }
    // The native object of the script value the expression gives.
    template <class T> T* NativeOf(const std::string& expression) {
        // The value stays in the global `probe` until the next call, which keeps it alive for that
        // long. The pointer returned is borrowed; after that it lasts only while something else
        // holds the object. A script error gives null.
        if (Run("probe <- " + expression + ";") != "") return nullptr;
        Sqrat::Object o = Global("probe");
        sq_pushobject(vm, o.GetObject());
        T* p = Sqrat::ClassType<T>::Find(vm, -1);
        sq_pop(vm, 1);
        return p;
    }
    Actor2D* ActorNamed(const char* name) { return NativeOf<Actor2D>(name); }

    std::string path;
};

TEST_F(ActorVariantTest, TrailStencilAndDynamicActorsShowTheirControllerAsAnime) {
    // CreateActor2DTrim is expected to give the same controller class as CreateActor2DDynamic, and
    // a plain actor shows null for `anime` rather than its controller.
    ASSERT_EQ(Run("r <- m.CreateActor2DTrail(1, 2, 1, null, null);"
                  "s <- m.CreateActor2DStencil(1, 2, 1, null, null);"
                  "t <- m.CreateActor2DTrim(1, 2, 1, null, null);"
                  "d <- m.CreateActor2DDynamic(1, 2, 1, null, null);"
                  "a <- m.CreateActor2D(1, 2, 1, null, null);"
                  "foreach (x in [r, s, t, d]) log.append(typeof x.anime);"
                  "log.append(a.anime == null);"),
              "");
    EXPECT_EQ(Log(), "AnimationControllerTrail AnimationControllerStencil "
                     "AnimationControllerDynamic AnimationControllerDynamic true");
    struct Case {
        const char* actor;
        Tarn::AnimationControllerBase* anime;
    };
    const Case cases[] = {
        {"r", NativeOf<Tarn::AnimationControllerTrail>("r.anime")},
        {"s", NativeOf<AnimationControllerStencil>("s.anime")},
        {"t", NativeOf<Tarn::AnimationControllerDynamic>("t.anime")},
        {"d", NativeOf<Tarn::AnimationControllerDynamic>("d.anime")},
    };
    for (const Case& c : cases) {
        Actor2D* actor = ActorNamed(c.actor);
        ASSERT_TRUE(actor && c.anime) << c.actor;
        EXPECT_EQ(actor->controller.get(), c.anime) << c.actor;
    }
    // The script instance is one more owner: the controller outlives the actor's release.
    ASSERT_EQ(Run("keep <- s.anime; s.Release(); s = null; collectgarbage();"
                  "log.append(keep.SetMotion(5, 0));"),
              "");
    EXPECT_EQ(Log(), "true");
}

TEST_F(ActorVariantTest, StencilTakesAnActorsOrAControllersPlaceAndReadsNull) {
    ASSERT_EQ(Run("w <- m.CreateActor2DStencil(1, 2, 1, null, null);"
                  "rd <- m.CreateActor2DStencil(1, 2, 1, null, null);"
                  "tr <- m.CreateActor2DTrail(1, 2, 1, null, null);"
                  "three <- m.CreateActor3D(1, 2, 1, null, null);"
                  "plain <- m.CreateAnimationController2D();"),
              "");
    auto* reader = NativeOf<AnimationControllerStencil>("rd.anime");
    ASSERT_TRUE(reader);
    struct Case {
        const char* value;
        Tarn::AnimationControllerBase* expected;
    };
    // Both an actor and a bare controller are taken as a source. A table, a number and the 3D
    // actor leave the source empty, and the reader may be its own source.
    const Case cases[] = {
        {"w", ActorNamed("w")->controller.get()},
        {"{}", nullptr},
        {"tr.anime", ActorNamed("tr")->controller.get()},
        {"three", nullptr}, // an actor whose controller is not of the 2D family
        {"plain", NativeOf<Tarn::AnimationController2D>("plain")},
        {"5", nullptr},
        {"rd.anime", reader},
    };
    for (const Case& c : cases) {
        // Setting `w` first puts a source in place, so a null afterwards shows that the value
        // cleared it and was not merely ignored. With 5, the source goes from w's controller to
        // null. The script reads null in each case, even when a source is held.
        ASSERT_EQ(Run("rd.anime.stencil = w; rd.anime.stencil = " + std::string(c.value) +
                      "; log.append(rd.anime.stencil == null);"),
                  "")
            << c.value;
        EXPECT_EQ(Log(), "true") << c.value;
        EXPECT_EQ(reader->stencilSource.lock().get(), c.expected) << c.value;
    }
    ASSERT_EQ(Run("rd.anime.is_write = true; rd.anime.is_equal = true;"
                  "log.append(rd.anime.is_write); log.append(rd.anime.is_equal);"),
              "");
    EXPECT_EQ(Log(), "true true");
    EXPECT_TRUE(reader->isWrite && reader->isEqual);
}

TEST_F(ActorVariantTest, ATrailActorHasNoCollisionObjects) {
    struct Case {
        const char* create;
        bool seen;
    };
    // The ordinary actor is the control: the same steps must show objects and a contact for it, or
    // their absence for the trail actor would prove nothing.
    for (const Case c : {Case{"CreateActor2D", true}, Case{"CreateActor2DTrail", false}}) {
        SCOPED_TRACE(c.create);
        ASSERT_EQ(Run("a <- m.CreateActor2D(0, 0, 1, null, null); a.SetMotion(5, 0);"), "");
        group->Refresh();
        group->Update();
        const int alone = world->ObjectCount();
        ASSERT_GT(alone, 0);
        // Boxes reach 4 or 5 units from their centre, so at x = 3 they overlap those of `a`: -1 to
        // 7 against -4 to 4 for the smaller ones.
        ASSERT_EQ(Run(std::string("b <- m.") + c.create +
                      "(3, 0, 1, null, null);"
                      "log.append(b.SetMotion(5, 0));"),
                  "");
        EXPECT_EQ(Log(), "true");
        Actor2D* a = ActorNamed("a");
        Actor2D* b = ActorNamed("b");
        ASSERT_TRUE(a && b);
        // Each actor has its own group bit and a mask with all bits set, so filtering cannot be
        // why a contact is missing.
        a->callbackGroup = 1;
        b->callbackGroup = 2;
        a->callbackMask = b->callbackMask = -1;
        group->Refresh();
        group->Update();
        group->CacheContactTest();
        EXPECT_EQ(world->ObjectCount() > alone, c.seen);
        EXPECT_EQ(a->contactFlag != 0, c.seen);
        EXPECT_EQ(b->controller->bodyCount + b->controller->worldCount + b->controller->probeCount >
                      0,
                  c.seen);
        ASSERT_EQ(Run("a.Release(); b.Release(); a = b = null;"), "");
        group->Refresh();
    }
}

TEST_F(ActorVariantTest, TheVariantClassesAreRegistered) {
    for (const char* name : {"AnimationControllerTrail", "AnimationControllerDynamic",
                             "AnimationControllerTrim", "AnimationControllerStencil"})
        EXPECT_EQ(Run(std::string("if (!(\"") + name + "\" in tarn)) throw \"missing\";"), "")
            << name;
    // center_x reads what radius0 was given and radius1 what center_y was given, so each pair
    // shares one value. An alpha of 0.5 comes back lower, which is why it is not compared for
    // equality. The Trim name constructs a Dynamic controller.
    EXPECT_EQ(Run("c <- tarn.AnimationControllerTrim(); c.radius0 = 7; log.append(c.center_x);"
                  "c.center_y = 3; log.append(c.radius1);"
                  "c.vertex_alpha1 = 0.5; log.append(c.vertex_alpha1 < 0.5);"
                  "log.append(typeof c);"),
              "");
    EXPECT_EQ(Log(), "7 3 true AnimationControllerDynamic");
}

} // namespace actorvarianttest
