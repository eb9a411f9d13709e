/*
 * Builds small take files from records, loads them through the fixture and checks the tree and
 * curves that come back, which damaged files are refused, and when two takes count as having the
 * same structure. The tests start from SampleTake and mostly change one thing in it before writing
 * and loading it. Indices, parent numbers and byte offsets below depend on that sample: nodes are
 * numbered depth first as root 0, hip 1, knee 2 and plain 3, so changing its names, keys or order
 * moves them.
 */
#include "MeshFixtures.h"

using namespace meshtest;

namespace {

using TakeFile = LoaderFixture;

// root -> hip (curves) -> knee (curves); root -> plain (no curves); two motions.
Tools::TakeFile SampleTake() {
    Tools::TakeFile t;
    t.motions = {{"walk", 5, 1000}, {"run", 6, 480}};
    t.root.name = "root";
    Tools::TakeNodeRecord hip{"hip", true, {}, {}};
    // One entry per motion of the file, each with translation, rotation and scale curves in that
    // order. The translation keys at 100 and 110 are close enough for the loader to move the first
    // of them to 109.
    hip.motions = {
        {Curve({0, 100, 110, 300}, {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}}),
         Curve({0, 200}, {{0, 0, 0, 1}, {0, 0, 1, 0}}), Curve({0}, {{1, 1, 1, 0}})},
        Still(5, 5, 5)};
    Tools::TakeNodeRecord knee{"knee", true, {Still(0, 1, 0), Still(0, 2, 0)}, {}};
    // Children are held by value, so knee has to be in hip before hip is copied into the root;
    // added later, it would be missing from the tree.
    hip.children.push_back(knee);
    Tools::TakeNodeRecord plain{"plain", false, {}, {}};
    t.root.children = {hip, plain};
    return t;
}

} // namespace

TEST_F(TakeFile, ReadsBackMotionsTreeAndCurves) {
    ASSERT_TRUE(gfx.Ok());
    auto take = LoadTake(Tools::WriteTake(SampleTake()));
    ASSERT_TRUE(take);
    ASSERT_EQ(2u, take->GetMotionCount());
    EXPECT_EQ(1000u, take->GetDuration(0));
    EXPECT_EQ(480u, take->GetDuration(1));
    EXPECT_EQ((std::map<std::string, std::uint32_t>{{"walk", 5}, {"run", 6}}), take->GetMotions());

    const char* names[] = {"root", "hip", "knee", "plain"};
    // Parent of each node by index, -1 for none. Depth-first numbering puts knee before plain, so
    // the last entry goes back to 0.
    const int parents[] = {-1, 0, 1, 0};
    ASSERT_EQ(4u, take->GetNodeCount());
    for (std::uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        const auto* n = take->GetNode(i);
        EXPECT_EQ(names[i], n->name);
        EXPECT_EQ(i, n->index);
        EXPECT_EQ(parents[i] < 0 ? nullptr : take->GetNode(std::uint32_t(parents[i])), n->parent);
        // The root is never found by name; the others are.
        EXPECT_EQ(i == 0 ? -1 : std::int32_t(i), take->FindNodeIndex(names[i]));
    }
    EXPECT_EQ(0u, take->GetNode(3)->hasCurves);
    EXPECT_TRUE(take->GetNode(3)->translation.empty());

    const auto& hip = *take->GetNode(1);
    ASSERT_EQ(2u, hip.translation.size());
    const auto& t = hip.translation[0];
    ASSERT_EQ(4u, t.keyCount);
    // The end marker follows the keys and the last value is repeated after them.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 109, 110, 300, 0xFFFFFFFF}), t.times);
    ASSERT_EQ(5u, t.values.size());
    const float expected[5][4] = {
        {1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}, {10, 11, 12, 0}};
    for (int k = 0; k < 5; ++k)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(expected[k][c], t.values[std::size_t(k)].v[c]) << k << "," << c;
    // Rotation keys keep their fourth component.
    EXPECT_EQ(1.0f, hip.rotation[0].values[0].v[3]);
    EXPECT_EQ(5.0f, hip.translation[1].values[0].v[0]);
}

TEST_F(TakeFile, CloseKeysBecomeJumpsAndEveryCurveStartsAtZero) {
    ASSERT_TRUE(gfx.Ok());
    struct Case {
        std::vector<std::uint32_t> in, out;
    };
    // A key too close to the next one moves to one unit before it. The gap is measured against the
    // next key's time as stored: in {0, 100, 119, 138}, 100 becomes 118 although 119 itself
    // becomes 137. Comparing with the moved 137 would find a gap of 37 instead of 19. A gap of 40,
    // as in {0, 40, 40}, stays.
    const Case cases[] = {
        {{0, 100, 110, 300}, {0, 109, 110, 300}},
        {{50, 300}, {0, 300}},
        {{0, 40, 40}, {0, 39, 40}},
        {{0, 300, 100}, {0, 300, 100}}, // decreasing times are left alone
        {{0, 19}, {0, 19}},             // the first key always becomes 0
        {{0, 100, 119, 138}, {0, 118, 137, 138}},
        {{7}, {0}},
    };
    for (const auto& c : cases) {
        auto file = SampleTake();
        auto& curve = file.root.children[0].motions[0].scale;
        curve.times = c.in;
        // A curve with unequal key and value counts is refused, so the values are resized along
        // with the times.
        curve.values.assign(c.in.size(), {1, 1, 1, 0});
        auto take = LoadTake(Tools::WriteTake(file));
        ASSERT_TRUE(take);
        auto times = take->GetNode(1)->scale[0].times;
        // Drops the end marker so that only the keys are compared.
        times.pop_back();
        EXPECT_EQ(c.out, times) << testing::PrintToString(c.in);
    }
}

TEST_F(TakeFile, DamagedFilesAreRefused) {
    ASSERT_TRUE(gfx.Ok());
    struct Case {
        const char* what;
        std::function<void(Tools::TakeFile&)> change;
    };
    const Case cases[] = {
        {"a curve without keys",
         [](Tools::TakeFile& t) { t.root.children[0].motions[0].scale = Curve({}, {}); }},
        {"fewer values than keys",
         [](Tools::TakeFile& t) { t.root.children[0].motions[0].translation.values.pop_back(); }},
        {"more values than keys",
         [](Tools::TakeFile& t) {
             t.root.children[0].motions[1].rotation.values.push_back({0, 0, 0, 1});
         }},
        {"a node with curves for fewer motions than the file has",
         [](Tools::TakeFile& t) { t.root.children[0].children[0].motions.pop_back(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh sample for each row, so that a refusal can come only from that row's own damage.
        auto file = SampleTake();
        c.change(file);
        EXPECT_FALSE(LoadTake(Tools::WriteTake(file)));
    }

    const auto good = Tools::WriteTake(SampleTake());
    // motions: count 4, "walk" 4+4+4, "run" 4+3+4, durations 8, root "root" 4+4, flag 1.
    const std::size_t rootChildren = 4 + 12 + 11 + 8 + 8 + 1;
    // rootChildren is 44, right after root's flag because root has no curves. Adding the child
    // count, hip's name length, its three letters and its flag gives 56. The value count lies 20
    // bytes further, at 76, behind the key count and four times of four bytes each.
    const std::size_t firstKeys = rootChildren + 4 + 4 + 3 + 1;
    ExpectPatchesRefused(good,
                         {
                             {"motion count", 0, 2, 0x7FFFFFFF},
                             {"motion name length", 4, 4, 0xFFFFFFFF},
                             {"root child count", rootChildren, 2, 0x7FFFFFFF},
                             {"key count", firstKeys, 4, 0x3FFFFFFF},
                             {"value count", firstKeys + 20, 4, 0x3FFFFFFF},
                         },
                         [&](const std::vector<std::uint8_t>& b) { return bool(LoadTake(b)); });

    ExpectCutsRefused(good, 0, 3,
                      [&](const std::vector<std::uint8_t>& b) { return bool(LoadTake(b)); });

    // The magic of another format is refused outright.
    auto magic = good;
    // Offset 0 holds the motion count, so these letters overwrite that count.
    std::memcpy(magic.data(), "VLTK", 4);
    EXPECT_FALSE(LoadTake(magic));
    EXPECT_FALSE(gfx->LoadTake(dir.File("missing.tak").c_str()));
}

TEST_F(TakeFile, StructureComparesParentsOnly) {
    ASSERT_TRUE(gfx.Ok());
    auto base = LoadTake(Tools::WriteTake(SampleTake()));
    ASSERT_TRUE(base);
    struct Case {
        const char* what;
        std::function<void(Tools::TakeFile&)> change;
        bool same;
    };
    // The sample's parents by index are -1, 0, 1, 0. Moving knee under root gives -1, 0, 0, 0 with
    // the node count unchanged; adding x under plain appends a fifth entry, 3.
    const Case cases[] = {
        {"renamed nodes and other curves",
         [](Tools::TakeFile& t) {
             t.root.children[0].name = "other";
             t.root.children[1].hasCurves = true;
             // Two entries because the file has two motions; a node with fewer would be refused on
             // loading.
             t.root.children[1].motions = {Still(1, 1, 1), Still(2, 2, 2)};
         },
         true},
        {"a node moved to another parent",
         [](Tools::TakeFile& t) {
             // Copied first, because clearing the list destroys the original.
             auto knee = t.root.children[0].children[0];
             t.root.children[0].children.clear();
             t.root.children.push_back(knee);
         },
         false},
        {"one node more",
         [](Tools::TakeFile& t) {
             t.root.children[1].children.push_back({"x", false, {}, {}});
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = SampleTake();
        c.change(file);
        auto other = LoadTake(Tools::WriteTake(file));
        ASSERT_TRUE(other);
        EXPECT_EQ(c.same, base->HasSameStructure(*other));
        EXPECT_EQ(c.same, other->HasSameStructure(*base));
    }
}
