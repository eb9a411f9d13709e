/*
 * Runs a TakePlayer over takes that are written to files and loaded again, and compares its clock,
 * node values and matrices with numbers worked out beforehand. The playing tests keep one order of
 * calls: add the takes, Build, choose a motion with SetMotion, then Advance the clock and call
 * UpdateMatrices before reading nodes. SetMotion brings the nodes up to date by itself, so tests
 * that read right after it skip the update.
 */
#include "MeshFixtures.h"

#include "platform/gfx/Matrix4.h"
#include "platform/mesh/TakePlayer.h"

#include <cmath>

using namespace meshtest;

namespace {

class TakePlayerTest : public FileFixture {
protected:
    std::shared_ptr<VL4::_Take> Make(const Tools::TakeFile& file) {
        auto take = std::make_shared<VL4::_Take>();
        // EXPECT is used because ASSERT returns without a value, which a function returning a
        // pointer can't do. The take is therefore returned even when loading failed.
        EXPECT_TRUE(take->Load(
            Put("t" + std::to_string(serial++) + ".tak", Tools::WriteTake(file)).c_str()));
        return take;
    }
    // Gives each file of a test its own name, since one test may make several takes.
    int serial = 0;
};

// A quaternion holds the half angle, so {0, 0, kS, kS} is a turn of 90 degrees about z.
const float kS = std::sqrt(0.5f); // sin and cos of 45 degrees

// root -> n, whose motion 0 moves, turns and grows over 300 units; motion 1 stands still.
Tools::TakeFile OneNode(std::uint32_t duration) {
    // The duration affects only where the clock wraps; the keys of motion 0 stay at 0, 100 and 300
    // whatever is passed, even 0.
    Tools::TakeFile t;
    t.motions = {{"move", 0, duration}, {"still", 0, 50}};
    t.root.name = "root";
    Tools::TakeNodeRecord n{"n", true, {}, {}};
    n.motions = {{Curve({0, 100, 300}, {{0, 0, 0, 0}, {10, 20, 30, 0}, {-10, 0, 0, 0}}),
                  Curve({0, 100}, {{0, 0, 0, 1}, {0, 0, kS, kS}}),
                  Curve({0, 100}, {{1, 1, 1, 0}, {3, 5, 7, 0}})},
                 Still(4, 5, 6)};
    t.root.children.push_back(n);
    return t;
}

void ExpectNear(const std::vector<float>& expected, const float* actual, const char* what) {
    // The length comes from the expected values, so actual must point to at least that many
    // floats.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(expected[i], actual[i], 1e-5f) << what << " component " << i;
}

} // namespace

TEST_F(TakePlayerTest, CurvesInterpolateBetweenKeysAndHoldAfterTheLast) {
    VL4::TakePlayer player;
    ASSERT_TRUE(player.AddTake(Make(OneNode(1000))));
    player.Build();
    ASSERT_TRUE(player.SetMotion(0));
    struct Case {
        std::int32_t step; // added to the clock before the check
        std::int32_t clock;
        std::vector<float> translation, rotation, scale;
    };
    const float q225s = std::sin(0.3926991f), q225c = std::cos(0.3926991f); // 22.5 degrees
    // The steps add up on one player, so the rows depend on their order. At clock 25 a quarter of
    // the way to key 100 is done: translation 10 gives 2.5 and the turn is 22.5 degrees, half
    // angle 0.1963495. That row tells a spherical blend from a normalized linear one, whose z
    // would be about 0.1874 instead of 0.1951; at clock 50 both agree.
    const Case cases[] = {
        {0, 0, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {25,
         25,
         {2.5f, 5, 7.5f},
         {0, 0, std::sin(0.1963495f), std::cos(0.1963495f)},
         {1.5f, 2, 2.5f}},
        {25, 50, {5, 10, 15}, {0, 0, q225s, q225c}, {2, 3, 4}},
        {50, 100, {10, 20, 30}, {0, 0, kS, kS}, {3, 5, 7}}, // exactly at a key
        {100, 200, {0, 10, 15}, {0, 0, kS, kS}, {3, 5, 7}},
        {100, 300, {-10, 0, 0}, {0, 0, kS, kS}, {3, 5, 7}},
        {200, 500, {-10, 0, 0}, {0, 0, kS, kS}, {3, 5, 7}},      // the last values hold
        {550, 50, {5, 10, 15}, {0, 0, q225s, q225c}, {2, 3, 4}}, // wrapped: seeks back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        player.Advance(c.step);
        player.UpdateMatrices();
        EXPECT_EQ(c.clock, player.GetTrack().clock);
        const auto* n = player.GetNode(1);
        ExpectNear(c.translation, n->GetTranslation(), "translation");
        ExpectNear(c.rotation, n->GetRotation(), "rotation");
        ExpectNear(c.scale, n->GetScale(), "scale");
        // Under the identity root the matrix is scaling x rotation x translation.
        float m[16];
        VL4::Matrix4::Scaling(c.scale[0], c.scale[1], c.scale[2], m);
        float r[16], t[16];
        VL4::Matrix4::RotationQuaternion(c.rotation.data(), r);
        VL4::Matrix4::Translation(c.translation[0], c.translation[1], c.translation[2], t);
        // The translation is multiplied in last so that the offset reaches elements 12 to 14
        // unturned and unscaled, for example (10, 20, 30) at clock 100.
        VL4::Matrix4::Multiply(m, r, m);
        VL4::Matrix4::Multiply(m, t, m);
        ExpectNear(std::vector<float>(m, m + 16), n->GetMatrix(), "matrix");
    }
}

TEST_F(TakePlayerTest, TheClockWrapsKeepsItsSignAndStopsWithoutADuration) {
    struct Case {
        std::uint32_t duration;
        std::vector<std::int32_t> steps;
        std::int32_t clock;
    };
    // The parentheses matter: braces would make a list of the two numbers 62 and 16 instead of 62
    // steps of 16.
    std::vector<std::int32_t> sixtyTwo(62, 16), sixtyThree(63, 16);
    // 63 steps make 1008, which wraps to 8, while -1016 leaves -16 because the remainder keeps its
    // sign. In the last row the first step leaves 632; adding 2147483632 gives 2147484264 and so
    // 264. A sum wrapped to 32 bits would leave -32.
    const Case cases[] = {
        {1000, sixtyTwo, 992},
        {1000, sixtyThree, 8},
        {0, {16, 16}, 0},
        {1000, {-16}, -16},
        {1000, {-1016}, -16},
        {1000, {0x7FFFFFF0, 0x7FFFFFF0}, 264}, // the sum passes the 32-bit limit before it wraps
    };
    for (const auto& c : cases) {
        VL4::TakePlayer player;
        ASSERT_TRUE(player.AddTake(Make(OneNode(c.duration))));
        player.Build();
        ASSERT_TRUE(player.SetMotion(0));
        for (auto s : c.steps)
            player.Advance(s);
        EXPECT_EQ(c.clock, player.GetTrack().clock)
            << c.duration << ", " << c.steps.size() << " steps";
    }
}

TEST_F(TakePlayerTest, ANegativeClockHoldsTheLastValues) {
    VL4::TakePlayer player;
    ASSERT_TRUE(player.AddTake(Make(OneNode(1000))));
    player.Build();
    ASSERT_TRUE(player.SetMotion(0));
    player.Advance(-16);
    player.UpdateMatrices();
    // These are the values of the last keys, at 300 for translation and 100 for scale, not those
    // of the first keys.
    ExpectNear({-10, 0, 0}, player.GetNode(1)->GetTranslation(), "translation");
    ExpectNear({3, 5, 7}, player.GetNode(1)->GetScale(), "scale");
}

TEST_F(TakePlayerTest, ChildrenComposeWithTheirParentsAndTheWorld) {
    // root -> a -> b -> c, and a plain node under b without curves.
    Tools::TakeFile f;
    f.motions = {{"m", 0, 100}};
    f.root.name = "root";
    // Each curve has a single key at 0, so the pose is the same at any clock.
    auto node = [](const char* name, std::array<float, 4> t, std::array<float, 4> r, float s) {
        return Tools::TakeNodeRecord{
            name, true, {{Curve({0}, {t}), Curve({0}, {r}), Curve({0}, {{s, s, s, 0}})}}, {}};
    };
    auto a = node("a", {1, 0, 0, 0}, {0, 0, kS, kS}, 2);
    auto b = node("b", {0, 1, 0, 0}, {0, 0, 0, 1}, 1);
    auto c = node("c", {1, 0, 0, 0}, {0, 0, 0, 1}, 0.5f);
    b.children = {c, Tools::TakeNodeRecord{"plain", false, {}, {}}};
    a.children = {b};
    f.root.children = {a};

    VL4::TakePlayer player;
    ASSERT_TRUE(player.AddTake(Make(f)));
    player.Build();
    float* world = player.GetWorldMatrix();
    // Must be set before SetMotion, which computes the matrices read below; no UpdateMatrices
    // follows.
    world[12] = 10; // translated by (10, 0, 0)
    ASSERT_TRUE(player.SetMotion(0));

    // Worked by hand: a turns a quarter about z and doubles; b's offset (0, 1, 0) goes
    // through a's matrix to (-1, 0, 0); c's (1, 0, 0) through b's to (-1, 2, 0) and its
    // scale halves the inherited 2.
    const std::vector<float> expected[] = {
        {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1},
        {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 11, 0, 0, 1},
        {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 9, 0, 0, 1},
        {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 9, 2, 0, 1},
        {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 9, 0, 0, 1}, // the plain node shows b's matrix
    };
    // The offsets worked out above leave out the world, which adds 10 to x: a goes from 1 to 11, b
    // and c from -1 to 9.
    const char* names[] = {"root", "a", "b", "c", "plain"};
    ASSERT_EQ(5u, player.GetNodeCount());
    for (std::uint32_t i = 0; i < 5; ++i)
        ExpectNear(expected[i], player.GetNode(i)->GetMatrix(), names[i]);
}

TEST_F(TakePlayerTest, TakesAndMotionsAreChosenOnlyWhenTheyExist) {
    VL4::TakePlayer player;
    EXPECT_FALSE(player.SetMotion(0)); // nothing to play
    EXPECT_EQ(nullptr, player.FindNode("n"));
    EXPECT_FALSE(player.AddTake(nullptr));
    ASSERT_TRUE(player.AddTake(Make(OneNode(1000))));
    // A second copy whose motion 1 stands elsewhere.
    auto other = OneNode(640);
    other.root.children[0].motions[1] = Still(7, 8, 9);
    // Accepted although durations and curves differ, because the tree is the same. The extra node
    // below changes the tree, so that take is refused and the count stays at 2.
    ASSERT_TRUE(player.AddTake(Make(other)));
    auto moved = OneNode(1000);
    moved.root.children.push_back({"extra", false, {}, {}});
    EXPECT_FALSE(player.AddTake(Make(moved)));
    EXPECT_EQ(2u, player.GetTakeCount());
    player.Build();
    // Build chooses no motion; -1 stands until SetMotion succeeds.
    EXPECT_EQ(-1, player.GetTrack().motion);

    // The upper 16 bits pick the take and the lower 16 the motion, so 0x10001 is motion 1 of the
    // second take.
    ASSERT_TRUE(player.SetMotion(0x10001));
    EXPECT_EQ(0x10001, player.GetTrack().motion);
    EXPECT_EQ(50, player.GetTrack().duration);
    ExpectNear({7, 8, 9}, player.GetNode(1)->GetTranslation(), "second take, motion 1");
    // Stays below the duration of 50, so the clock reads 30 without wrapping.
    player.Advance(30);

    // 2 and 0x10002 name a third motion, 0x20000 a third take. A refused call must leave both
    // motion and clock as they were.
    for (std::int32_t bad : {2, 0x20000, 0x10002, -1, 0x7FFF0000}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(player.SetTake(bad));
        EXPECT_FALSE(player.SetMotion(bad));
        EXPECT_EQ(0x10001, player.GetTrack().motion);
        EXPECT_EQ(30, player.GetTrack().clock);
    }

    EXPECT_EQ(player.GetNode(1), player.FindNode("n"));
    EXPECT_EQ(nullptr, player.FindNode("root"));
    EXPECT_EQ(nullptr, player.FindNode("N"));
}
