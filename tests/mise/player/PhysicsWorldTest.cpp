// The 2D physics world resource as a staged document uses it: bodies made for the sprite layers
// below a world layer, one step per player update, positions and angles written back, the
// scripts' physics members and HitTest.
#include "mise/layout/SpriteLayout.h"
#include "mise/resource/Physics2DWorldResource.h"
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/player/PlayerFixtures.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace PhysicsWorldTest {

using Mise::Layer;
using Mise::Physics2DWorldResource;

// A sprite layer of the scene: name, parent's name (empty: the world layer), picture size,
// position, angle.
struct Box {
    std::string name;
    int width, height;
    float x, y, roll = 0.0f;
    std::string parent = "w";
};

// A document whose layer "w" is linked to a physics world; every box is a sprite layer with a
// picture of its own size, under its parent.
std::string Scene(const std::vector<Box>& boxes, float worldX = 0.0f, float worldY = 0.0f) {
    std::ostringstream text;
    text << "document stName=phys\n"
         << "resource Physics2DWorldResource resourceID=1 stName=world\n";
    for (std::size_t i = 0; i < boxes.size(); ++i)
        text << "resource ImageResource resourceID=" << i + 2 << " stName=pic" << i
             << " image_width=" << boxes[i].width << " image_height=" << boxes[i].height << "\n";
    text << "layer stName=w layerID=1 resourceID=1\n"
         << "key beginFrame=0 activeLength=100000 resourceID=1 layerX=" << worldX
         << " layerY=" << worldY << "\n";
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        int parentID = 1;
        for (std::size_t j = 0; j < i; ++j)
            if (boxes[j].name == b.parent) parentID = int(j) + 2;
        text << "layer stName=" << b.name << " layerID=" << i + 2 << " parentID=" << parentID
             << " resourceID=" << i + 2 << "\n"
             << "key beginFrame=0 activeLength=100000 resourceID=" << i + 2 << " layerX=" << b.x
             << " layerY=" << b.y << "\n"
             << "layout SpriteLayout roll.z=" << b.roll << "\n";
    }
    return text.str();
}

// Where a layer is after the updates: its position and the angle of its sprite.
struct Pose {
    float x, y, roll;
    bool operator==(const Pose& o) const {
        return std::memcmp(this, &o, sizeof o) == 0; // bit for bit
    }
};

class PhysicsWorld : public PlayerTest::VMFixture {
protected:
    Layer& Find(Mise::Player& player, const std::string& name) {
        for (const Mise::LayerPtr& layer : player.GetStagedDocument()->layers)
            if (layer->stName == name) return *layer;
        ADD_FAILURE() << "no layer " << name;
        return *player.GetStagedDocument()->layers.front();
    }
    Physics2DWorldResource& World(Mise::Player& player) {
        return *Physics2DWorldResource::WorldOf(Find(player, "w"));
    }
    static Pose PoseOf(Layer& layer) {
        auto* sprite = static_cast<Mise::SpriteLayout*>(layer.keyFrames.front()->layout.get());
        return {layer.dst_x, layer.dst_y, sprite->roll_z};
    }
    // Runs a script; its error, or "".
    std::string Script(const std::string& src) { return Run(src); }
    void Updates(Mise::Player& player, int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(player.Update(), 0);
    }
    // Every named layer is let fall.
    void Drop(std::initializer_list<const char*> names) {
        for (const char* name : names)
            ASSERT_EQ(Script(std::string("env.w.") + name + ".physics.is_static = 0;"), "");
    }
};

TEST_F(PhysicsWorld, BodiesTakeTheSpritesPlaceAndSizeAndStaticOnesStayPut) {
    // A world layer placed at (300, 0): a static child keeps its place from update to update.
    Mise::Player& player = Stage(Scene({{"a", 64, 32, 100, 200}}, 300, 0));
    Updates(player, 1);
    Layer& a = Find(player, "a");
    ASSERT_TRUE(a.physicsBody);
    const b2Body& body = *a.physicsBody->body;
    EXPECT_EQ(body.GetType(), b2_staticBody);
    // Box2D sweeps moving bodies against static ones without it; bullets cost a pass over every
    // contact per impact.
    EXPECT_FALSE(body.IsBullet());
    EXPECT_NEAR(body.GetPosition().x, (300.0f + 100.0f + 32.0f) / 50.0f, 1e-5f);
    EXPECT_NEAR(body.GetPosition().y, (200.0f + 16.0f) / 50.0f, 1e-5f);
    ASSERT_NE(a.physicsBody->fixture, nullptr);
    const auto& box = static_cast<const b2PolygonShape&>(*a.physicsBody->fixture->GetShape());
    ASSERT_EQ(box.m_count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(std::fabs(box.m_vertices[i].x), 0.64f, 1e-6f);
        EXPECT_NEAR(std::fabs(box.m_vertices[i].y), 0.32f, 1e-6f);
    }
    EXPECT_FLOAT_EQ(a.physicsBody->fixture->GetDensity(), 1.0f);
    EXPECT_FLOAT_EQ(a.physicsBody->fixture->GetFriction(), 0.3f);
    Updates(player, 30);
    EXPECT_EQ(PoseOf(a), (Pose{100.0f, 200.0f, 0.0f}));
    // The layer that links the world gets no body of its own.
    EXPECT_FALSE(Find(player, "w").physicsBody);
}

TEST_F(PhysicsWorld, TheBodyPlacementOfTheDocumentedExample) {
    // A 64 x 32 sprite at world position (100, 200) with 50 pixels a metre.
    Mise::Player& player = Stage(Scene({{"a", 64, 32, 100, 200}}));
    Updates(player, 1);
    const b2Body& body = *Find(player, "a").physicsBody->body;
    EXPECT_FLOAT_EQ(body.GetPosition().x, 2.64f);
    EXPECT_FLOAT_EQ(body.GetPosition().y, 4.32f);
}

TEST_F(PhysicsWorld, DroppedBoxesComeToRestOnTheFloor) {
    // A floor whose top is at y = 400, a box dropped from high up, and two boxes dropped one
    // above the other, which end stacked.
    Mise::Player& player = Stage(Scene({{"floor", 400, 20, 0, 400},
                                        {"a", 32, 32, 40, 100},
                                        {"b", 32, 32, 200, 300},
                                        {"c", 32, 32, 200, 220}}));
    Updates(player, 1);
    Drop({"a", "b", "c"});
    Updates(player, 240);
    // A box rests on the other's polygon skin: Box2D keeps about a centimetre (half a pixel)
    // between touching boxes.
    const struct {
        const char* name;
        float x, y;
    } rest[] = {{"a", 40, 400 - 32}, {"b", 200, 400 - 32}, {"c", 200, 400 - 64}};
    for (const auto& r : rest) {
        const Pose pose = PoseOf(Find(player, r.name));
        EXPECT_NEAR(pose.y, r.y, 1.5f) << r.name;
        EXPECT_NEAR(pose.x, r.x, 0.5f) << r.name;
        EXPECT_NEAR(pose.roll, 0.0f, 0.5f) << r.name;
    }
    // Settled boxes sleep, and their members say so.
    Updates(player, 120);
    EXPECT_EQ(Script("::awake <- env.w.a.physics.is_awake + env.w.b.physics.is_awake;"), "");
    EXPECT_EQ(Global<int>("awake"), 0);
    EXPECT_EQ(PoseOf(Find(player, "floor")), (Pose{0.0f, 400.0f, 0.0f}));
}

TEST_F(PhysicsWorld, TwoRunsOfTheSameSceneMatchBitForBit) {
    // Boxes that fall tilted onto each other and tumble.
    const std::string scene = Scene({{"floor", 400, 20, 0, 400},
                                     {"a", 40, 24, 100, 200, 30.0f},
                                     {"b", 24, 40, 110, 120, -15.0f},
                                     {"c", 32, 32, 90, 40, 45.0f}});
    std::vector<std::vector<Pose>> runs;
    for (int run = 0; run < 2; ++run) {
        Mise::Player& player = Stage(scene);
        Updates(player, 1);
        Drop({"a", "b", "c"});
        std::vector<Pose> poses;
        for (int frame = 0; frame < 180; ++frame) {
            ASSERT_EQ(player.Update(), 0);
            for (const char* name : {"a", "b", "c"})
                poses.push_back(PoseOf(Find(player, name)));
        }
        runs.push_back(poses);
        DropPlayers();
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (std::size_t i = 0; i < runs[0].size(); ++i)
        ASSERT_EQ(runs[0][i], runs[1][i]) << "pose " << i;
    // The boxes did tumble: the test would show nothing on boxes at rest.
    EXPECT_GT(std::fabs(runs[0].back().roll - 45.0f), 5.0f);
}

TEST_F(PhysicsWorld, NestedBodiesGoToAndComeBackFromTheLayersWorldPositionsBitForBit) {
    // Fractional places three layers deep, where summing the same floats in another order
    // gives other bits.
    Mise::Player& player = Stage(Scene({{"p", 16, 16, 10.1f, 20.7f},
                                        {"c", 8, 8, 3.3f, 5.9f, 0.0f, "p"},
                                        {"g", 4, 4, 0.7f, 1.3f, 0.0f, "c"}},
                                       300.3f, 7.7f));
    Updates(player, 1);
    Layer& w = Find(player, "w");
    Physics2DWorldResource& world = World(player);
    Layer* nested[] = {&Find(player, "p"), &Find(player, "c"), &Find(player, "g")};
    for (Layer* layer : nested)
        layer->physicsBody->parameters.is_static = 0;
    for (int frame = 0; frame < 20; ++frame) {
        world.SyncBodies(w);
        for (Layer* layer : nested) {
            float x = 0.0f, y = 0.0f, z = 0.0f;
            layer->GetWorldPosition(&x, &y, &z);
            const float half = float(layer->stName == "p" ? 8 : layer->stName == "c" ? 4 : 2);
            const b2Vec2 centre = layer->physicsBody->body->GetPosition();
            ASSERT_EQ(centre.x, (x + half) / world.ptm) << layer->stName << " frame " << frame;
            ASSERT_EQ(centre.y, (y + half) / world.ptm) << layer->stName << " frame " << frame;
        }
        world.Update(0);
        world.SyncLayers(w);
        for (Layer* layer : nested) {
            float x = 0.0f, y = 0.0f, z = 0.0f;
            layer->parent.lock()->GetWorldPosition(&x, &y, &z);
            const float half = float(layer->stName == "p" ? 8 : layer->stName == "c" ? 4 : 2);
            const b2Vec2 centre = layer->physicsBody->body->GetPosition();
            ASSERT_EQ(layer->dst_x, centre.x * world.ptm - half - x) << layer->stName;
            ASSERT_EQ(layer->dst_y, centre.y * world.ptm - half - y) << layer->stName;
        }
    }
    EXPECT_GT(Find(player, "p").dst_y, 25.0f); // they fell
}

TEST_F(PhysicsWorld, HitTestFindsTheFirstChildUnderThePoint) {
    // b overlaps a from (60, 40) on; g is a's child, so it is not a direct child of the world.
    Mise::Player& player = Stage(
        Scene({{"a", 64, 32, 20, 20}, {"b", 64, 64, 60, 40}, {"g", 16, 16, 300, 300, 0.0f, "a"}}));
    Updates(player, 1);
    const struct {
        float x, y;
        const char* expected;
    } cases[] = {{30, 30, "a"},    {70, 45, "a"},      {100, 90, "b"},
                 {10, 10, "null"}, {330, 330, "null"}, {200, 50, "null"}};
    for (const auto& c : cases) {
        std::ostringstream src;
        src << "local hit = env.resource.world.HitTest(env.w, " << c.x << ", " << c.y << ");\n"
            << "::found <- hit == null ? \"null\" : hit == env.w.a.script ? \"a\""
            << " : hit == env.w.b.script ? \"b\" : \"other\";";
        ASSERT_EQ(Script(src.str()), "");
        EXPECT_EQ(Global<std::string>("found"), c.expected) << c.x << "," << c.y;
    }
    for (const char* call : {"HitTest(env.w, 1)", "HitTest(1, 2, 3)", "HitTest(env.w, 1, 2, 3)",
                             "HitTest(null, 1, 2)", "HitTest(env.w, \"x\", 2)"})
        EXPECT_NE(Script(std::string("env.resource.world.") + call + ";")
                      .find("Faild to HitTest. Invalid arguments."),
                  std::string::npos)
            << call;
}

TEST_F(PhysicsWorld, RestitutionAndFrictionReachTheFixtureAndTheMotion) {
    // Two boxes dropped 150 pixels onto a floor, one bouncy; two boxes on a floor tilted by 20
    // degrees, one without friction and one with much.
    const float slope = 20.0f, rad = slope * 3.14159265f / 180.0f;
    // Box centres on the tilted floor's surface (its centre at (600, 400), normal (sin, -cos)).
    auto onSlope = [&](float along) {
        const float cx = 600.0f + std::cos(rad) * along + std::sin(rad) * 27.0f;
        const float cy = 400.0f + std::sin(rad) * along - std::cos(rad) * 27.0f;
        return std::pair{cx - 16.0f, cy - 16.0f};
    };
    // The slick box slides down off the end; the rough one stays above it.
    const auto [sx0, sy0] = onSlope(60.0f);
    const auto [sx1, sy1] = onSlope(-100.0f);
    Mise::Player& player = Stage(Scene({{"floor", 300, 20, 0, 400},
                                        {"dull", 32, 32, 40, 218},
                                        {"bouncy", 32, 32, 200, 218},
                                        {"slope", 400, 20, 400, 390, slope},
                                        {"slick", 32, 32, sx0, sy0, slope},
                                        {"rough", 32, 32, sx1, sy1, slope}}));
    Updates(player, 1);
    ASSERT_EQ(Script("env.w.bouncy.physics.restitution = 0.8;"
                     "env.w.slick.physics.friction = 0.0;"
                     "env.w.rough.physics.friction = 1.0;"),
              "");
    Drop({"dull", "bouncy", "slick", "rough"});
    Updates(player, 1);
    auto fixture = [&](const char* name) { return Find(player, name).physicsBody->fixture; };
    EXPECT_FLOAT_EQ(fixture("bouncy")->GetRestitution(), 0.8f);
    EXPECT_FLOAT_EQ(fixture("dull")->GetRestitution(), 0.0f);
    EXPECT_FLOAT_EQ(fixture("slick")->GetFriction(), 0.0f);
    EXPECT_FLOAT_EQ(fixture("rough")->GetFriction(), 1.0f);

    // How far each box climbs back up after its lowest point, over two seconds.
    float lowest[2] = {0, 0}, rise[2] = {0, 0};
    const float slickStart = Find(player, "slick").dst_x, roughStart = Find(player, "rough").dst_x;
    for (int frame = 0; frame < 120; ++frame) {
        ASSERT_EQ(player.Update(), 0);
        const char* names[] = {"dull", "bouncy"};
        for (int i = 0; i < 2; ++i) {
            const float y = Find(player, names[i]).dst_y;
            lowest[i] = std::max(lowest[i], y);
            rise[i] = std::max(rise[i], lowest[i] - y);
        }
    }
    EXPECT_LT(rise[0], 5.0f) << "pushed out of the floor, no more";
    EXPECT_GT(rise[1], 40.0f);
    EXPECT_GT(Find(player, "slick").dst_x - slickStart, 40.0f);
    EXPECT_LT(std::fabs(Find(player, "rough").dst_x - roughStart), 3.0f);
}

TEST_F(PhysicsWorld, ShapeTypeRemovesAndRebuildsTheBox) {
    Mise::Player& player = Stage(Scene({{"a", 32, 32, 0, 0}}));
    Updates(player, 1);
    Layer& a = Find(player, "a");
    EXPECT_EQ(Script("::shape <- env.w.a.physics.shape_type;"), "");
    EXPECT_EQ(Global<int>("shape"), 0);
    ASSERT_EQ(Script("env.w.a.physics.shape_type = 5;"), "");
    Updates(player, 1);
    EXPECT_EQ(a.physicsBody->fixture, nullptr);
    EXPECT_EQ(Script("::shape <- env.w.a.physics.shape_type;"), "");
    EXPECT_EQ(Global<int>("shape"), -1);
    ASSERT_EQ(Script("env.w.a.physics.shape_type = 0;"), "");
    Updates(player, 1);
    ASSERT_NE(a.physicsBody->fixture, nullptr);
    EXPECT_EQ(a.physicsBody->body->GetFixtureList(), a.physicsBody->fixture);
    EXPECT_EQ(a.physicsBody->fixture->GetNext(), nullptr);
}

TEST_F(PhysicsWorld, ADeletedLayerTakesItsBodyAlongAndItsMemberFailsAfter) {
    Mise::Player& player = Stage(Scene({{"a", 32, 32, 0, 0}, {"b", 32, 32, 100, 0}}));
    Updates(player, 1);
    b2World& world = World(player).world->world;
    EXPECT_EQ(world.GetBodyCount(), 2);
    ASSERT_EQ(Script("::kept <- env.w.a.physics; ::doomed <- env.w.a;"), "");
    player.DeleteLayer(&Find(player, "a"));
    EXPECT_EQ(world.GetBodyCount(), 1) << "the body leaves with its layer, at once";
    for (const char* use : {"kept.is_static = 0;", "::x <- kept.friction;"})
        EXPECT_NE(Script(use).find("The layer is gone"), std::string::npos) << use;
    // The frames after the deletion let the layer go for good; the world goes on.
    Updates(player, 3);
    EXPECT_EQ(world.GetBodyCount(), 1);
    EXPECT_NE(Script("kept.mass = 2.0;").find("The layer is gone"), std::string::npos);
}

TEST_F(PhysicsWorld, StagingAgainLeavesNoBodiesOfThePreviousStageInTheSharedWorld) {
    // The staged copy shares the world of the loaded document's resource.
    Mise::Player& player = Stage(Scene({{"floor", 400, 20, 0, 400}, {"a", 32, 32, 40, 100}}));
    Updates(player, 1);
    Drop({"a"});
    Updates(player, 30);
    std::shared_ptr<Mise::PhysicsWorld> world = World(player).world;
    EXPECT_EQ(world->world.GetBodyCount(), 2);
    ASSERT_EQ(player.EndStage(), 0);
    ASSERT_EQ(player.BeginStage(0), 0);
    EXPECT_EQ(World(player).world, world);
    EXPECT_EQ(world->world.GetBodyCount(), 0);
    Updates(player, 1);
    EXPECT_EQ(world->world.GetBodyCount(), 2);
    EXPECT_EQ(PoseOf(Find(player, "a")), (Pose{40.0f, 100.0f, 0.0f}));
}

TEST_F(PhysicsWorld, ALayerCreatedUnderTheWorldLayerGetsItsBodyAtOnce) {
    Mise::Player& player = Stage(Scene({{"a", 32, 32, 0, 0}}));
    Updates(player, 1);
    ASSERT_EQ(Script("::made <- env.pl.CreateLayer(\"SpriteLayout\", \"n\", 0, env.w);"
                     "::st <- made.physics.shape_type;"
                     "::same <- made.physics.is_static == made.script.physics.is_static;"),
              "");
    EXPECT_EQ(Global<int>("st"), -2) << "built when it shows a picture";
    EXPECT_TRUE(Global<bool>("same"));
    EXPECT_TRUE(Find(player, "n").physicsBody);
    // It has no picture: a body without a box, neither moved nor written back.
    Updates(player, 2);
    EXPECT_EQ(Find(player, "n").physicsBody->fixture, nullptr);
    EXPECT_EQ(World(player).world->world.GetBodyCount(), 2);
}

// A picture without area makes no box, whether stored so, made so by a snapshot of nothing, or
// turned inside out: the body stays shapeless as before its box is built, falls or not.
TEST_F(PhysicsWorld, PicturesWithoutAreaMakeNoBox) {
    const Box boxes[] = {{"flat", 0, 32, 0, 0},     {"thin", 32, 0, 0, 0},
                         {"none", 0, 0, 0, 0},      {"inverted", -16, 16, 0, 0},
                         {"inside out", -16, -16, 0, 0}};
    for (const Box& box : boxes) {
        SCOPED_TRACE(box.name);
        Box named = box;
        named.name = "a";
        Mise::Player& player = Stage(Scene({named, {"b", 32, 32, 100, 0}}));
        Updates(player, 1);
        Drop({"a"});
        Updates(player, 3);
        Layer& a = Find(player, "a");
        ASSERT_TRUE(a.physicsBody);
        EXPECT_EQ(a.physicsBody->fixture, nullptr);
        EXPECT_EQ(a.physicsBody->parameters.shape_type, -2);
        EXPECT_EQ(PoseOf(a), (Pose{0.0f, 0.0f, 0.0f})) << "it waits for its box where it is";
        EXPECT_NE(Find(player, "b").physicsBody->fixture, nullptr);
        DropPlayers();
    }
    // A snapshot of a layer that shows nothing is 0 x 0; a sprite under the world shows it from
    // its second key frame on, and its script asks for the box to be built again.
    ModelTest::DocumentGraphics graphics;
    ASSERT_TRUE(graphics.Ok());
    Mise::Player& player = Stage(R"(document stName=snap
resource Physics2DWorldResource resourceID=1 stName=world
resource ImageResource resourceID=2 stName=first image_width=32 image_height=32
layer stName=w layerID=1 resourceID=1
key beginFrame=0 activeLength=100 resourceID=1
layer stName=s layerID=2 parentID=1 resourceID=2
key beginFrame=0 activeLength=1 resourceID=2
layout SpriteLayout
key beginFrame=1 activeLength=100 resourceID=3
layout SpriteLayout
layer stName=empty layerID=3
key beginFrame=0 activeLength=100
layout SpriteLayout
)");
    ASSERT_EQ(Script("::snap <- env.pl.CreateLayerSnap(env.empty);"
                     "::id <- snap.resourceID; ::w <- snap.image_width;"),
              "");
    EXPECT_EQ(Global<int>("id"), 3);
    EXPECT_EQ(Global<int>("w"), 0);
    Updates(player, 1);
    Drop({"s"});
    EXPECT_EQ(player.IncrementFrame(), 0);
    // The box is built again for the picture now shown.
    ASSERT_EQ(Script("env.w.s.physics.shape_type = -2;"), "");
    Updates(player, 3);
    Layer& shown = Find(player, "s");
    ASSERT_TRUE(shown.resource);
    EXPECT_EQ(shown.resource->resourceID, 3);
    EXPECT_TRUE(shown.physicsBody && !shown.physicsBody->fixture);
    // The player goes before the graphics it was made with.
    DropPlayers();
}

// Boxes whose picture is missing, dropped onto a ground that has its picture: none is ever below
// the ground's top, and what becomes of them is said once, with the picture named once.
TEST_F(PhysicsWorld, BoxesWithoutTheirPictureNeverGoBelowTheGround) {
    ModelTest::DocumentGraphics graphics;
    ASSERT_TRUE(graphics.Ok());
    ASSERT_TRUE(ModelTest::DocumentGraphics::WritePicture("ground.png", 640, 32, 0xFF808080));
    std::ostringstream text;
    text << "document stName=phys\n"
            "resource Physics2DWorldResource resourceID=1 stName=world\n"
            "resource ImageResource resourceID=2 stName=ground stTextureName=ground.png\n"
            "resource ImageResource resourceID=3 stName=box stTextureName=box.png\n"
            "layer stName=w layerID=1 resourceID=1\n"
            "key beginFrame=0 activeLength=100000 resourceID=1\n"
            "layer stName=ground layerID=2 parentID=1 resourceID=2\n"
            "key beginFrame=0 activeLength=100000 resourceID=2 layerX=0 layerY=576\n"
            "layout SpriteLayout\n";
    // One high up, one just above the ground, one touching it.
    const float starts[][2] = {{100, 100}, {300, 400}, {500, 560}};
    for (int i = 0; i < 3; ++i)
        text << "layer stName=b" << i << " layerID=" << i + 3 << " parentID=1 resourceID=3\n"
             << "key beginFrame=0 activeLength=100000 resourceID=3 layerX=" << starts[i][0]
             << " layerY=" << starts[i][1] << "\nlayout SpriteLayout\n";
    ::testing::internal::CaptureStderr();
    PlayerTest::Played& played = Make(text.str());
    played.doc->sourceFile = "data/phys.mse";
    played.doc->LoadResources("", false);
    Mise::Player& player = *played.player;
    ASSERT_EQ(player.AttachScriptEnv(env, false), 0);
    ASSERT_EQ(player.BeginStage(0), 0);
    Updates(player, 2);
    Drop({"b0", "b1", "b2"});
    float lowest = -1e9f;
    for (int update = 0; update < 100; ++update) {
        Updates(player, 1);
        for (int i = 0; i < 3; ++i)
            lowest = std::max(lowest, Find(player, "b" + std::to_string(i)).dst_y);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_LE(lowest, 576.0f) << "a box went below the ground's top";
    EXPECT_EQ(PoseOf(Find(player, "ground")), (Pose{0.0f, 576.0f, 0.0f}));
    const auto lines = std::count(said.begin(), said.end(), '\n');
    EXPECT_EQ(lines, 2) << said;
    EXPECT_NE(said.find("box.png: the picture of the document resource \"box\" cannot be opened"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("kst: data/phys.mse: the layer \"b0\" gets no physics box: its picture "
                        "\"box.png\" did not load, so it stays where it is placed"),
              std::string::npos)
        << said;
    DropPlayers();
}

// Ten columns of 30 boxes, 40 pixels apart, let fall onto a static ground: the piles press
// their lowest boxes onto it, and none ends below its top.
TEST_F(PhysicsWorld, PilesOfBoxesStayOnTheGround) {
    constexpr float groundTop = 1300.0f;
    std::vector<Box> boxes = {{"ground", 440, 32, 0, groundTop}};
    for (int i = 0; i < 300; ++i)
        boxes.push_back({"b" + std::to_string(i), 32, 32, 20.0f + 40.0f * float(i / 30),
                         40.0f + 40.0f * float(i % 30)});
    Mise::Player& player = Stage(Scene(boxes));
    Updates(player, 1);
    std::string drop;
    for (int i = 0; i < 300; ++i)
        drop += "env.w.b" + std::to_string(i) + ".physics.is_static = 0;";
    ASSERT_EQ(Script(drop), "");
    int below = 0, fallen = 0;
    for (int update = 0; update < 240; ++update) {
        Updates(player, 1);
        below = fallen = 0;
        for (std::size_t i = 1; i < boxes.size(); ++i) {
            const float y = Find(player, boxes[i].name).dst_y;
            below += y + 32.0f > groundTop + 2.0f ? 1 : 0;
            fallen += y > boxes[i].y + 20.0f ? 1 : 0;
        }
        ASSERT_EQ(below, 0) << "at update " << update;
    }
    EXPECT_EQ(fallen, 300) << "the piles fell";
    EXPECT_EQ(PoseOf(Find(player, "ground")), (Pose{0.0f, groundTop, 0.0f}));
}

// Pixels per metre are a finite number above 0: anything else is refused, from a script with an
// error and from a document by keeping the default, and the world stays as it was.
TEST_F(PhysicsWorld, TheScaleIsAFiniteNumberAboveZero) {
    Mise::Player& player = Stage(Scene({{"a", 32, 32, 100, 0}}));
    Updates(player, 1);
    for (const char* value : {"0", "-50.0", "0.0 / 0.0", "1e30 * 1e30", "-0.0"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Script(std::string("env.resource.world.ptm = ") + value + ";"),
                  "Invalid arguments.");
        EXPECT_EQ(World(player).ptm, 50.0f);
    }
    ASSERT_EQ(Script("env.resource.world.ptm = 25; env.w.a.physics.shape_type = -2;"), "");
    EXPECT_EQ(World(player).ptm, 25.0f);
    Updates(player, 1);
    const b2Body& body = *Find(player, "a").physicsBody->body;
    EXPECT_FLOAT_EQ(body.GetPosition().x, (100.0f + 16.0f) / 25.0f);
    DropPlayers();
    // A stored scale that is not usable is said once, naming the document's file.
    for (const char* stored : {"0", "-5", "nan", "inf"}) {
        SCOPED_TRACE(stored);
        std::string scene = Scene({{"a", 32, 32, 100, 0}});
        const std::string world = "stName=world";
        scene.replace(scene.find(world), world.size(), world + " ptm=" + stored);
        PlayerTest::Played& played = Make(scene);
        played.doc->sourceFile = "data/phys.mse";
        Mise::Player& again = *played.player;
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(again.AttachScriptEnv(env, false), 0);
        ASSERT_EQ(again.BeginStage(0), 0);
        EXPECT_EQ(World(again).ptm, 50.0f);
        Updates(again, 3);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, std::string("kst: data/phys.mse: the physics world \"world\" stores ptm ") +
                            stored + ", which cannot scale a world: it uses 50 pixels a metre\n");
        EXPECT_NE(Find(again, "a").physicsBody->fixture, nullptr);
        DropPlayers();
    }
}

TEST_F(PhysicsWorld, TheResourceStoresItsScaleAndClonesShareTheWorld) {
    PlayerTest::Played& p =
        Make("document stName=d\n"
             "resource Physics2DWorldResource resourceID=4 stName=phys ptm=25\n");
    ASSERT_EQ(p.doc->resources.size(), 1u);
    auto& world = static_cast<Physics2DWorldResource&>(*p.doc->resources[0]);
    EXPECT_FLOAT_EQ(world.ptm, 25.0f);
    EXPECT_EQ(world.GetTypeName(), "libmise::Physics2DWorldResource");
    const b2Vec2 gravity = world.world->world.GetGravity();
    EXPECT_EQ(gravity.x, 0.0f);
    EXPECT_FLOAT_EQ(gravity.y, 9.8f);
    Mise::ResourcePtr clone = world.Clone();
    auto& copy = static_cast<Physics2DWorldResource&>(*clone);
    EXPECT_EQ(copy.world, world.world);
    EXPECT_EQ(copy.resourceID, 4);
    EXPECT_EQ(copy.stName, "phys");
    EXPECT_FLOAT_EQ(copy.ptm, 25.0f);
    clone->ReleaseSelf();
    EXPECT_EQ(world.RegisterClass(nullptr), PlayerTest::E_INVALIDARG);
}

} // namespace PhysicsWorldTest
