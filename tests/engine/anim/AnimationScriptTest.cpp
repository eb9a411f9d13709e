// The script classes AnimationSet2D and Animation2DProperty: Load, LoadBackground with its
// staging and commit, and Create from cells or a folder.
#include "AnimFixture.h"

#include "engine/actor/ActorClasses.h"
#include "engine/anim/Animation2DProperty.h"
#include "platform/files/FileFinder.h"
#include "sqrat/Script.h"
#include "sqrat/sqrat.h"
#include "tests/engine/system/SystemTestSupport.h"

namespace {

using namespace animtest;
using systemtest::WaitFor;

// The set a script callback asks about.
Tarn::AnimationSet2D* s_set = nullptr;
// Called from the script callback in the background test, so the number of takes is sampled at the
// moment the callback runs. The result -1 means no set was registered, which keeps that case apart
// from a set that is still empty (0).
int SetTakes() {
    return s_set ? int(s_set->takes.size()) : -1;
}

// Each test gets a fresh VM whose root table holds `dir`, the path of the temporary folder, and
// `set`, the AnimationSet2D under test. Scripts drive the set through that global, and the C++
// side inspects the same object through Set().
class AnimationScriptTest : public systemtest::ScriptFixture, protected AnimWorld {
protected:
    void SetUp() override {
        // GTEST_SKIP only returns from SetUp. TearDown still runs after it, so it has to test
        // `system` and `bm` for null.
        if (!StartWorld(BindSystem())) GTEST_SKIP() << "no headless OpenGL device";
        ASSERT_TRUE(Tarn::RegisterActorClasses(system->GetScriptTable()));
        Sqrat::RootTable(vm).SetValue("dir", dir.Path());
        Put("cells.png", GradientPng(256, 16));
        ASSERT_EQ(Run("set <- tarn.AnimationSet2D();"), "");
    }
    void TearDown() override {
        // The sets go with the VM, before the System they point at.
        if (system) system->Shutdown();
        CloseVM();
        if (bm) bm->Shutdown();
        system.reset();
    }

    // Fetches the native object behind the script global `set`. The reference stays good only
    // while the script holds that instance, so a test must not reassign `set` or use the reference
    // after the VM closes.
    Tarn::AnimationSet2D& Set() {
        Sqrat::Object o = Global("set");
        sq_pushobject(vm, o.GetObject());
        Tarn::AnimationSet2D* set = Sqrat::ClassType<Tarn::AnimationSet2D>::Get(vm, -1, false);
        // Balances the push above. Without it every call would leave one more value on the VM
        // stack.
        sq_pop(vm, 1);
        return *set;
    }
    // Reads the x of the source record on the first layer of a key frame, or -1 if the layer has
    // none. The cast is unchecked, so it suits only takes whose first layer is a sprite, as in
    // those Create builds here.
    int SourceX(const Tarn::Actor2DTakeData& take, int frame) {
        auto* layer = static_cast<Tarn::SpriteLayerData*>(take.keyFrames[frame].layers[0]);
        return layer->source ? layer->source->x : -1;
    }
};

TEST_F(AnimationScriptTest, PropertyHasBothNamesDefaultsAndClones) {
    // Each value is written under one spelling and read under the other, so both must reach the
    // same field. The clone gets its own id and textureName, but `index` is a script array held by
    // reference: appending to q.index makes p.index.len() 3.
    ASSERT_EQ(Run("local p = tarn.Animation2DProperty();"
                  "defaults <- [p.textureName, p.palette_name, p.id, p.width, p.offset_x, p.isLoop,"
                  "  p.blend, p.enable_src, p.index, p.frame, p.regex];"
                  "p.texture_name = \"a\"; p.paletteName = \"b\"; p.is_loop = false;"
                  "p.index = [1, 2];"
                  "local q = clone p; q.id = 5; q.textureName = \"c\"; q.index.append(3);"
                  "names <- [p.textureName, p.palette_name, p.isLoop, p.id, q.id, q.texture_name,"
                  "  q.is_loop, p.index.len()];"),
              "");
    EXPECT_EQ(Run("local d = defaults;"
                  "if (d[0] != \"\" || d[1] != \"\" || d[2] != 0 || d[3] != 0 || d[4] != 0.0) throw 1;"
                  "if (d[5] != true || d[6] != 1 || d[7] != false) throw 2;"
                  "if (d[8] != null || d[9] != null || d[10] != null) throw 3;"
                  "local n = names;"
                  "if (n[0] != \"a\" || n[1] != \"b\" || n[2] != false || n[3] != 0) throw 4;"
                  "if (n[4] != 5 || n[5] != \"c\" || n[6] != false) throw 5;"
                  "if (n[7] != 3) throw \"the clone holds the same array\";"),
              "");
}

TEST_F(AnimationScriptTest, LoadReadsAFileWithOrWithoutPalette) {
    Tools::AnimationDataWriter w;
    w.takes = {Take(4, {Frame(2, {})})};
    Write(w);
    // The same file is loaded twice, then a missing one. The two successes each add a take with
    // the same id and the failure adds nothing, which gives the count of 2 checked below.
    ASSERT_EQ(Run("a <- set.Load(dir + \"/chr/a.anm\", null);"
                  "b <- set.Load(dir + \"/chr/a.anm\", dir + \"/none.pal\");"
                  "c <- set.Load(dir + \"/chr/none.anm\", 3);"),
              "");
    EXPECT_TRUE(Get<bool>("a"));
    EXPECT_TRUE(Get<bool>("b")) << "a palette that does not load leaves textures without one";
    EXPECT_FALSE(Get<bool>("c"));
    EXPECT_EQ(Set().takes.size(), 2u);
}

struct CreateCase {
    const char* what;
    const char* setup; // statements on `p`, a fresh property with texture cells.png, width 64
    bool result;
    std::vector<int> sourceX; // per key frame; -1: no source record
    int length;
};

TEST_F(AnimationScriptTest, CreateCutsCells) {
    // cells.png is 256 wide, so a width of 64 gives 256 / 64 = 4 cells when no index is set. Cell
    // n starts at left + n * 64: with left = 2 that is 2, 66, 130 and 194, and the offset does not
    // lower the count. A frame value of 1 lasts 100 units, so four cells of 4 come to 1600, and
    // durations 1 and 5 to 600.
    const CreateCase cases[] = {
        {"four cells by the image width", "p.frame = 4;", true, {-1, -1, -1, -1}, 1600},
        {"sources kept", "p.frame = 4; p.left = 2; p.enable_src = true;", true, {2, 66, 130, 194},
         1600},
        {"indices and durations", "p.index = [3, 1]; p.frame = [1, 5]; p.enable_src = true;", true,
         {192, 64}, 600},
        {"a count of cells", "p.index = 2; p.frame = 1; p.enable_src = true;", true, {0, 64}, 200},
        {"fewer durations than cells", "p.index = [2, 0]; p.frame = [3];", false, {}, 0},
        {"a duration that is not a number", "p.index = [2, 0]; p.frame = [3, \"x\"];", false, {},
         0},
        {"an index that is not a number", "p.index = [2, null]; p.frame = 1;", false, {}, 0},
        {"frame of another type", "p.frame = \"4\";", false, {}, 0},
        {"frame missing", "", false, {}, 0},
        {"index of another type", "p.index = 1.5; p.frame = 1;", false, {}, 0},
        {"zero width", "p.width = 0; p.frame = 1;", false, {}, 0},
        {"no such texture", "p.textureName = dir + \"/chr/none.png\"; p.frame = 1;", false, {}, 0},
        {"128 cells", "p.index = 128; p.frame = 1;", false, {}, 0},
        {"127 cells", "p.index = 127; p.frame = 1;", true, std::vector<int>(127, -1), 12700},
    };
    // A new id per case keeps FindMotion from returning a motion built by an earlier one. The
    // counter is raised before use, so the first case has id 101, which the check after the loop
    // relies on.
    int id = 100;
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A refused Create must leave the set as it was, so its description is taken before the
        // call and compared afterwards.
        const std::string before = Describe(Set());
        ++id;
        // The case's own statements come last, so they can override the texture, width and height
        // set here.
        ASSERT_EQ(Run("local p = tarn.Animation2DProperty(); p.textureName = dir + "
                      "\"/chr/cells.png\"; p.width = 64; p.height = 8; p.id = " +
                      std::to_string(id) + ";" + c.setup + " ok <- set.Create(p);"),
                  "");
        ASSERT_EQ(Get<bool>("ok"), c.result);
        if (!c.result) {
            EXPECT_EQ(Describe(Set()), before);
            continue;
        }
        const Tarn::Actor2DTakeData* take = Set().FindMotion(id);
        ASSERT_TRUE(take);
        // This has to be an ASSERT: the loop below indexes key frames by the expected size and
        // would run past the end of a shorter take.
        ASSERT_EQ(std::size_t(take->keyFrameCount), c.sourceX.size());
        EXPECT_EQ(take->length, c.length);
        // No case sets isLoop, so this is the property's default of true carried into the take.
        EXPECT_EQ(take->loop, 1);
        for (std::size_t i = 0; i < c.sourceX.size(); ++i)
            EXPECT_EQ(SourceX(*take, int(i)), c.sourceX[i]) << i;
    }
    // The cells of the first case lie at 0, 64, 128 and 192: their quads cut those texels.
    const Tarn::Actor2DTakeData* strip = Set().FindMotion(101);
    // The left edge in texture coordinates is 64 * i / 256, so 0, 0.25, 0.5 and 0.75. The key
    // frame ends are cumulative: 400, 800, 1200 and 1600, the last equal to the length of the
    // take.
    for (int i = 0; i < 4; ++i) {
        auto* layer = static_cast<Tarn::SpriteLayerData*>(strip->keyFrames[i].layers[0]);
        EXPECT_FLOAT_EQ(layer->drawable.Vertices()[0].u, float(64 * i) / 256.0f) << i;
        EXPECT_EQ(strip->keyFrames[i].end, 400 * (i + 1));
    }
    // A null property is answered with false and raises no script error.
    ASSERT_EQ(Run("no <- set.Create(null);"), "");
    EXPECT_FALSE(Get<bool>("no"));
}

TEST_F(AnimationScriptTest, CreateSaysWhyItRefusesMoreCellsThanAMotionHolds) {
    const struct {
        const char* what;
        const char* setup;
    } cases[] = {
        {"a count", "p.index = 128;"},
        {"a long array", "p.index = array(300, 0);"},
        {"a strip cut by the image width", "p.width = 1;"},
    };
    // Each setup goes past 127 cells by another route: a count of 128, an array of 300 entries,
    // and a width of 1 that cuts the 256 pixel image into 256 cells.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = Describe(Set());
        ::testing::internal::CaptureStderr();
        const std::string error = Run(std::string("local p = tarn.Animation2DProperty();"
                                                  "p.textureName = dir + \"/chr/cells.png\";"
                                                  "p.width = 64; p.height = 8; p.id = 42;"
                                                  "p.frame = 1;") +
                                      c.setup + " ok <- set.Create(p);");
        // The capture is ended before the first ASSERT. An early return with it still open would
        // swallow later output and make the next CaptureStderr fail.
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(error, "");
        EXPECT_FALSE(Get<bool>("ok"));
        EXPECT_EQ(Describe(Set()), before);
        EXPECT_NE(said.find("AnimationSet2D.Create: motion 42 has more than 127 cells"),
                  std::string::npos)
            << said;
    }
}

TEST_F(AnimationScriptTest, CreateFromAFolderAndReplacingAFileMotion) {
    std::filesystem::create_directories(dir.File("chr/folder"));
    Put("folder/a.png", GradientPng(8, 8, 10));
    Put("folder/b.png", GradientPng(8, 8, 20));
    Put("folder/c.png", GradientPng(16, 8, 30));
    // The order in which a directory is listed is not fixed, so the expected sequence is taken
    // from FileFinder itself and not assumed to be a, b, c.
    std::vector<std::string> order;
    VL4::FileFinder finder;
    for (bool f = finder.FindFirst(dir.File("chr/folder").c_str(), nullptr, nullptr); f;
         f = finder.FindNext())
        order.push_back(finder.GetCurrent());
    ASSERT_EQ(order.size(), 3u);

    Tools::AnimationDataWriter w;
    w.takes = {Take(7, {Frame(1, {}), Frame(1, {})})};
    ASSERT_TRUE(Set().LoadFromFile(Write(w).c_str(), nullptr));
    Tarn::Actor2DTakeData* fromFile = Set().FindMotion(7);

    // The setup is appended after the defaults, so a caller can replace the id or frame. EXPECT_EQ
    // is used because an ASSERT cannot return from a lambda that yields a bool.
    auto create = [&](const std::string& setup) {
        EXPECT_EQ(Run("local p = tarn.Animation2DProperty(); p.textureName = dir + "
                      "\"/chr/folder\"; p.id = 7; p.frame = 2;" +
                      setup + " ok <- set.Create(p);"),
                  "");
        return Get<bool>("ok");
    };
    const std::string before = Describe(Set());
    // With a folder, a plain count of 5 and a pattern that matches no file are both refused, and
    // motion 7 from the file must survive both attempts.
    EXPECT_FALSE(create("p.index = 5;"));
    EXPECT_FALSE(create("p.regex = \"none.*\";"));
    EXPECT_EQ(Describe(Set()), before);

    ASSERT_TRUE(create(""));
    Tarn::Actor2DTakeData* built = Set().FindMotion(7);
    // `fromFile` serves only as an address to compare with. It must not be dereferenced here,
    // since its motion has been replaced.
    ASSERT_NE(built, fromFile) << "the file's motion is replaced";
    ASSERT_EQ(built->keyFrameCount, 3);
    for (int i = 0; i < 3; ++i) {
        auto* layer = static_cast<Tarn::SpriteLayerData*>(built->keyFrames[i].layers[0]);
        // Loading the same path again must give the same underlying texture object, so comparing
        // the pointers shows which file each key frame uses.
        auto expected = gfx->LoadTexture(order[std::size_t(i)].c_str(), nullptr, nullptr, nullptr,
                                         nullptr, nullptr);
        ASSERT_TRUE(layer->drawable.GetTexture());
        EXPECT_EQ(layer->drawable.GetTexture()->texture.Get(), expected->texture.Get()) << i;
        // Without a size each cut is the whole image.
        const float width = layer->drawable.Vertices()[1].x - layer->drawable.Vertices()[0].x;
        EXPECT_FLOAT_EQ(width, order[std::size_t(i)].ends_with("c.png") ? 16.f : 8.f);
    }

    // A pattern picks the files; indices past the images (or before them) show nothing.
    ASSERT_TRUE(create("p.id = 8; p.regex = \"[ab]\\\\.png\"; p.index = [1, -1, 0, 2];"
                       "p.frame = [1, 1, 1, 1]; p.width = 4; p.height = 4; p.enable_src = true;"));
    const Tarn::Actor2DTakeData* picked = Set().FindMotion(8);
    ASSERT_EQ(picked->keyFrameCount, 4);
    // The pattern leaves two images, so only indices 0 and 1 exist. For [1, -1, 0, 2] the second
    // and fourth frames are kept, but without a texture and without a source record even though
    // enable_src is set.
    const bool textured[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) {
        auto* layer = static_cast<Tarn::SpriteLayerData*>(picked->keyFrames[i].layers[0]);
        EXPECT_EQ(bool(layer->drawable.GetTexture()), textured[i]) << i;
        EXPECT_EQ(layer->source != nullptr, textured[i]) << i;
    }
}

// The threaded part, run under ThreadSanitizer as well.
using AnimationBackgroundTest = AnimationScriptTest;

// The alias gives these tests a suite name of their own, so a filter can select them, while they
// share the fixture above.
TEST_F(AnimationBackgroundTest, CommitsOnTheGameThreadBeforeTheCallback) {
    Tools::AnimationDataWriter w;
    w.takes = {Take(4, {Frame(2, {})})};
    Write(w);
    ASSERT_EQ(Run("results <- []; seen <- -1;"
                  "function Done(r) { ::results.append(r); ::seen = ::set_takes(); }"),
              "");
    // Must be set before the load starts, because the callback reads the set through this pointer.
    s_set = &Set();
    Sqrat::RootTable(vm).Func("set_takes", &SetTakes);
    // The count before the load is the baseline. Two slots more mean that both the commit and the
    // callback are queued, so the checks that follow cannot pass merely because the worker has not
    // finished.
    const std::size_t slots = system->GetUpdateSignal().num_slots();
    ASSERT_EQ(Run("set.LoadBackground(dir + \"/chr/a.anm\", null, Done);"), "");
    // The part is read and its commit queued, with the callback after it...
    ASSERT_TRUE(WaitFor([&] { return system->GetUpdateSignal().num_slots() >= slots + 2; }));
    // ...but nothing reaches the set before an update runs them.
    EXPECT_TRUE(Set().takes.empty());
    EXPECT_TRUE(Set().motions.empty());
    // A single update runs both slots in the order they were queued. `seen` is then 1; had the
    // callback run first, it would have recorded 0 takes.
    system->Update();
    ASSERT_EQ(Run("if (results.len() != 1 || results[0] != 1) throw \"result\";"
                  "if (seen != 1) throw \"the callback came before the commit\";"),
              "");
    EXPECT_NE(Set().FindMotion(4), nullptr);

    ASSERT_EQ(Run("set.LoadBackground(dir + \"/chr/none.anm\", null, Done);"), "");
    // Here update is called inside the wait, still on the test's thread, until the callback has
    // appended its second result. A missing file is reported as 0 and leaves the one committed
    // take alone.
    ASSERT_TRUE(WaitFor([&] {
        system->Update();
        return Global("results").GetSize() == 2;
    }));
    ASSERT_EQ(Run("if (results[1] != 0) throw \"missing file\";"), "");
    EXPECT_EQ(Set().takes.size(), 1u);
}

TEST_F(AnimationBackgroundTest, WithoutAPathAnswersAtOnce) {
    // Neither a wait nor an update follows, so the callback has to run inside the LoadBackground
    // call. It is called with the `tarn` table as `this`, hence the `::` needed to reach the root
    // variables.
    ASSERT_EQ(Run("got <- null; self <- null;"
                  "set.LoadBackground(null, null, function(r) { ::got = r; ::self = this; });"
                  "same <- self == ::tarn;"),
              "");
    EXPECT_FALSE(Get<bool>("got"));
    // `got` starts as null, so checking the type proves that the callback delivered a real false.
    EXPECT_TRUE(Global("got").GetType() == OT_BOOL);
    EXPECT_TRUE(Get<bool>("same"));
    // The callback must take exactly one parameter. With two or none the error reaches the calling
    // script, whereas a null callback is accepted.
    EXPECT_EQ(Run("set.LoadBackground(null, null, function(a, b) {});"),
              "wrong number of parameters");
    EXPECT_EQ(Run("set.LoadBackground(null, null, function() {});"), "wrong number of parameters");
    EXPECT_EQ(Run("set.LoadBackground(null, null, null);"), "");
}

} // namespace
