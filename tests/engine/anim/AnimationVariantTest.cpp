// The 2D controller's variants on the headless device: stencil writers and readers, the
// dynamic controller's shapes rebuilt from script values, and the trail's ribbon.
#include "AnimFixture.h"

#include "engine/anim/AnimationControllerDynamic.h"
#include "engine/anim/AnimationControllerStencil.h"
#include "engine/anim/AnimationControllerTrail.h"
#include "platform/gfx/IGraphicsContext.h"
#include "platform/gfx/Matrix4.h"
#include "tests/support/AllocationWatch.h"

#include <array>
#include <climits>
#include <cmath>
#include <limits>

namespace varianttest {

using namespace animtest;
using Tarn::AnimationControllerStencil;

// Small animation files are built here from plain-coloured pictures, written to disk, loaded and
// drawn by a controller, and the pixels read back are compared at points inside and outside the
// expected shape. VariantDrawTest opens the scene and loads the shared motions; the trail and
// dynamic fixtures derive from it and add the controller under test. Each test sets a controller's
// values, draws, then reads the target or the controller's own vertices. The stencil counter is
// static and outlives the controllers, so a test that needs a known value sets it first. The
// script tests stand apart and go through script text and a command slot.
constexpr int kSide = 64;

// A VLBM of w x h whose columns left of `clearColumns` are fully transparent, the rest argb.
std::vector<std::uint8_t> VariantVlbm(int w, int h, std::uint32_t argb, int clearColumns = 0) {
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A cleared texel loses its colour as well as its alpha, so it is 0 in all four bytes.
            const std::uint32_t p = x < clearColumns ? 0u : argb;
            // The low byte goes first: opaque red 0xFFFF0000 is stored as 00 00 FF FF, which is
            // blue, green, red, alpha.
            for (int b = 0; b < 4; ++b)
                pixels.push_back(std::uint8_t(p >> (8 * b)));
        }
    return Tools::WriteVLBM(32, w, h, w, pixels);
}

Tools::AnimTexture Embedded(std::vector<std::uint8_t> bytes) {
    Tools::AnimTexture t;
    t.type = Tools::AnimTexture::Embedded;
    t.bytes = std::move(bytes);
    return t;
}

// The array is returned by value, so a pointer from data() is good until the end of the full
// expression. Pass it straight into a call; kept in a variable it would dangle.
std::array<float, 16> Moved(float x, float y) {
    std::array<float, 16> m;
    VL4::Matrix4::Translation(x, y, 0, m.data());
    return m;
}

// Motions: 1 a red 16 x 16 square, 2 a green square over the whole target, 3 a blue 16 x 16
// square whose left half is transparent.
class VariantDrawTest : public AnimFixture {
protected:
    void SetUp() override {
        AnimFixture::SetUp();
        // A skip in the base SetUp returns from that function alone, so each derived SetUp has to
        // ask again before it touches the device. The members then stay null, which TearDown
        // allows for.
        if (IsSkipped()) return;
        Tools::AnimationDataWriter w;
        // A sprite's first argument is the index into this list, counted from 0, while takes are
        // looked up by their id: motion 1 shows texture 0.
        w.textures = {Embedded(VariantVlbm(16, 16, 0xFFFF0000)),
                      Embedded(VariantVlbm(kSide, kSide, 0xFF00FF00)),
                      Embedded(VariantVlbm(16, 16, 0xFF0000FF, 8))};
        w.takes = {Take(1, {Frame(1, {Sprite(0, 0, 0, 16, 16)})}),
                   Take(2, {Frame(1, {Sprite(1, 0, 0, kSide, kSide)})}),
                   Take(3, {Frame(1, {Sprite(2, 0, 0, 16, 16)})})};
        set = NewSet();
        ASSERT_TRUE(set->LoadFromFile(Write(w, "variants.anm").c_str(), nullptr));
        ctx = system->GetGraphicsContext();
        // The scene stays open for the whole test body and is ended in TearDown, so tests can
        // draw, read pixels and clear again without opening one themselves.
        ASSERT_TRUE(ctx && ctx->BeginScene());
        ctx->Clear(0xFF000000);
        ctx->SetCullMode(0);
    }
    void TearDown() override {
        // The context is null when SetUp was skipped or stopped before fetching it; no scene was
        // opened then.
        if (ctx) ctx->EndScene();
        set.reset();
        AnimFixture::TearDown();
    }
    std::shared_ptr<AnimationControllerStencil> Stencil(std::int32_t motion, bool write,
                                                        float x = 0, float y = 0) {
        auto c = std::make_shared<AnimationControllerStencil>(system.get(), nullptr, set);
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(c->SetMotion(motion, 0));
        c->isWrite = write;
        c->SetWorldTransform(Moved(x, y).data());
        return c;
    }
    // Rows follow one another from the top, so (12, 12) is element 12 * 64 + 12 = 780. When the
    // read gave the wrong number of pixels, the odd colour returned makes the comparison fail
    // instead of indexing past the end.
    std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) const {
        return px.size() == std::size_t(kSide * kSide) ? px[std::size_t(y * kSide + x)]
                                                       : 0xDEADBEEF;
    }

    std::shared_ptr<Tarn::AnimationSet2D> set;
    VL4::IGraphicsContext* ctx = nullptr;
};

TEST_F(VariantDrawTest, WritersTakeTheCounterInTurnAndWrapAfter250) {
    // Starting at 249 brings the wrap within three draws. The expected values go from 250 to 1, so
    // 0 is not handed out.
    AnimationControllerStencil::SetNextStencilValue(249);
    std::vector<std::int32_t> taken;
    for (int i = 0; i < 3; ++i) {
        auto writer = Stencil(1, true);
        writer->Render();
        // The value is read after Render, because drawing is what takes it from the counter.
        taken.push_back(writer->stencilValue);
    }
    EXPECT_EQ(taken, (std::vector<std::int32_t>{249, 250, 1}));
    EXPECT_EQ(AnimationControllerStencil::NextStencilValue(), 2);
    // Readers take nothing from the counter.
    Stencil(2, false)->Render();
    EXPECT_EQ(AnimationControllerStencil::NextStencilValue(), 2);
}

TEST_F(VariantDrawTest, ReadersDrawInsideOrOutsideTheirSourcesShape) {
    struct Case {
        bool equal;
        // 0xRRGGBB inside the source's square, inside an earlier writer's square, elsewhere.
        std::uint32_t inside, earlier, elsewhere;
    };
    // The reader's picture covers the whole target, so the mask alone decides where green lands.
    // With isEqual it replaces the writer's red square and leaves the earlier red square and the
    // black ground; without it, those two turn green and the writer's square stays red.
    for (const Case c :
         {Case{true, 0x00FF00, 0xFF0000, 0x000000}, Case{false, 0xFF0000, 0x00FF00, 0x00FF00}}) {
        SCOPED_TRACE(c.equal);
        // Both cases share one target, so the colours of the case before must go first.
        ctx->Clear(0xFF000000);
        // An earlier writer's value left in the buffer must not count for this one.
        auto earlier = Stencil(1, true, 40, 40);
        earlier->Render();
        // The square covers 8 to 23 on both axes and the earlier one 40 to 55. The samples at 12,
        // at 44 and at (60, 4) therefore fall in one square, in the other, and in neither.
        auto writer = Stencil(1, true, 8, 8);
        writer->Render();
        auto reader = Stencil(2, false);
        reader->isEqual = c.equal;
        reader->stencilSource = writer;
        reader->Render();
        const auto px = gfx.ReadPixels();
        EXPECT_PRED2(RgbNear, At(px, 12, 12), c.inside) << std::hex << At(px, 12, 12);
        EXPECT_PRED2(RgbNear, At(px, 44, 44), c.earlier) << std::hex << At(px, 44, 44);
        EXPECT_PRED2(RgbNear, At(px, 60, 4), c.elsewhere) << std::hex << At(px, 60, 4);
    }
}

TEST_F(VariantDrawTest, TransparentTexelsWriteNoStencilAndAlphaTestIsRestored) {
    // Both starting states are tried: a writer that simply left the test on or off at the end
    // would pass one of them and fail the other.
    for (const bool alphaTestOn : {false, true}) {
        SCOPED_TRACE(alphaTestOn);
        ctx->Clear(0xFF000000);
        ctx->SetAlphaTest(alphaTestOn);
        auto writer = Stencil(3, true, 8, 8);
        writer->Render();
        EXPECT_EQ(ctx->GetAlphaTest(), alphaTestOn);
        // The reader starts from the same state in both rounds, so its pixels depend on the
        // stencil the writer left and not on the round.
        ctx->SetAlphaTest(false);
        auto reader = Stencil(2, false);
        reader->isEqual = true;
        reader->stencilSource = writer;
        reader->Render();
        const auto px = gfx.ReadPixels();
        // Placed at x 8, the picture has its transparent columns 0 to 7 at 8 to 15 and its opaque
        // ones at 16 to 23. So x 20 is column 12, opaque, and x 11 is column 3, where the reader
        // is kept out and the ground stays black.
        EXPECT_PRED2(RgbNear, At(px, 20, 12), 0x00FF00) << "opaque half";
        EXPECT_PRED2(RgbNear, At(px, 11, 12), 0x000000) << "transparent half";
    }
}

TEST_F(VariantDrawTest, AReaderWhoseSourceIsGoneDrawsUnmasked) {
    auto writer = Stencil(1, true, 8, 8);
    writer->Render();
    auto reader = Stencil(2, false);
    reader->isEqual = true;
    reader->stencilSource = writer;
    // This drops the last owner the test holds. The reader's link must not keep the writer alive,
    // or the mask would still apply below.
    writer.reset();
    reader->Render();
    const auto px = gfx.ReadPixels();
    EXPECT_PRED2(RgbNear, At(px, 12, 12), 0x00FF00);
    // This is the telling sample: it lies outside the writer's square, so a mask still in force
    // would leave it black. The point before it would be green either way.
    EXPECT_PRED2(RgbNear, At(px, 40, 40), 0x00FF00);
}

// The trail: a ribbon along the world positions it was given.
class VariantTrailTest : public VariantDrawTest {
protected:
    void SetUp() override {
        VariantDrawTest::SetUp();
        if (IsSkipped()) return;
        trail = std::make_shared<Tarn::AnimationControllerTrail>(system.get(), nullptr, set);
        ASSERT_TRUE(trail->SetMotion(1, 0));
    }
    void MoveTo(float x, float y) { trail->SetWorldTransform(Moved(x, y).data()); }

    std::shared_ptr<Tarn::AnimationControllerTrail> trail;
};

TEST_F(VariantTrailTest, WidthGivesTheRibbonsWidthAcrossItsPath) {
    // Width and length are set before the first move, since the store is sized from the length
    // when a position arrives.
    trail->width = 16;
    trail->length = 10;
    MoveTo(8, 32);
    MoveTo(56, 32);
    trail->Render();
    // The samples keep off the ribbon's edge rows, so rounding there can't decide the result: 25
    // and 38 are inside, 22 and 41 outside. The last point, at x 20, checks that the ribbon runs
    // along the path and not just around its middle.
    const auto px = gfx.ReadPixels();
    // Rows 24 to 39 lie under the ribbon, 8 each side of the path.
    for (const auto& [x, y, rgb] : std::vector<std::array<int, 3>>{
             {32, 25, 0xFF0000}, {32, 38, 0xFF0000}, {32, 22, 0}, {32, 41, 0}, {20, 32, 0xFF0000}})
        EXPECT_PRED2(RgbNear, At(px, x, y), std::uint32_t(rgb)) << x << "," << y;
}

TEST_F(VariantTrailTest, TheStoreGrowsWithLengthAndIsKeptWhenItShrinks) {
    trail->width = 4;
    trail->length = 10;
    MoveTo(0, 0);
    EXPECT_EQ(trail->GetTrail().GetCapacity(), 10);
    trail->length = 20;
    MoveTo(1, 0);
    EXPECT_EQ(trail->GetTrail().GetCapacity(), 20);
    // A shorter length takes effect at the next move even when that move adds no point: the length
    // reads 10 while the store keeps its 20.
    trail->length = 10;
    // The same translation again adds no point.
    MoveTo(1, 0);
    EXPECT_EQ(trail->GetTrail().Points().size(), 2u);
    EXPECT_EQ(trail->GetTrail().GetCapacity(), 20);
    EXPECT_EQ(trail->GetTrail().GetLength(), 10);
    // Thirteen more positions join the two already there. All 15 are kept, because the store holds
    // 20, though the length is 10.
    for (int i = 2; i < 15; ++i)
        MoveTo(float(i), float(i % 2));
    EXPECT_EQ(trail->GetTrail().Points().size(), 15u);
    // Two vertices for each of ten points give a strip of 20.
    trail->Render();
    // The newest ten points make the strip.
    EXPECT_EQ(trail->GetTrail().StripVertexCount(), 20);
    // The strip starts at the newest point, x 14, with one vertex on each side of the path. Their
    // x offsets cancel, so the sum is twice 14 whatever the ribbon's direction.
    EXPECT_EQ(trail->GetTrail().Vertices()[0].x + trail->GetTrail().Vertices()[1].x, 2 * 14.0f);
}

TEST_F(VariantTrailTest, NegativeSizesDrawNothingAndNeverResizeTheStore) {
    struct Case {
        std::int32_t width, length;
    };
    // INT32_MIN is listed besides -10 because it has no positive counterpart in 32 bits, so code
    // that flips the sign would still hold a negative length.
    for (const Case c : {Case{-16, 10}, Case{16, -10}, Case{16, INT32_MIN}, Case{0, 10}}) {
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.length));
        // A new controller for each case, since a store once grown is kept and would hide what
        // this case did.
        auto t = std::make_shared<Tarn::AnimationControllerTrail>(system.get(), nullptr, set);
        ASSERT_TRUE(t->SetMotion(1, 0));
        t->width = c.width;
        t->length = c.length;
        t->SetWorldTransform(Moved(8, 32).data());
        t->SetWorldTransform(Moved(56, 32).data());
        // A valid length of 10 may size the store to 10; a negative one must not push it beyond
        // that.
        EXPECT_LE(t->GetTrail().GetCapacity(), 10);
        ctx->Clear(0xFF000000);
        t->Render();
        EXPECT_PRED2(RgbNear, At(gfx.ReadPixels(), 32, 32), 0u);
    }
    // Past the largest store the length is held at it.
    trail->length = INT32_MAX;
    MoveTo(1, 1);
    EXPECT_EQ(trail->GetTrail().GetCapacity(), VL4::Trail::kMaxLength);
}

TEST_F(VariantTrailTest, AKeyFrameWithoutAFirstSpriteStopsTheDrawing) {
    Tools::AnimationDataWriter w;
    w.textures = {Embedded(VariantVlbm(16, 16, 0xFFFF0000))};
    w.takes = {Take(1, {Frame(1, {}), Frame(1, {Sprite(0, 0, 0, 16, 16)})})};
    // This test needs a key frame without layers, so it loads a set of its own and leaves the
    // shared one alone.
    auto own = NewSet();
    ASSERT_TRUE(own->LoadFromFile(Write(w, "trail.anm").c_str(), nullptr));
    auto t = std::make_shared<Tarn::AnimationControllerTrail>(system.get(), nullptr, own);
    // The key frame is set all the same.
    EXPECT_FALSE(t->SetMotion(1, 0) && t->layer);
    EXPECT_FALSE(t->SetKeyFrame(0));
    // The call returned false, yet the frame became current: the result tells whether there is
    // something to draw, not whether the frame was set.
    EXPECT_EQ(t->GetKeyFrame(), &own->takes[0]->keyFrames[0]);
    EXPECT_TRUE(t->SetKeyFrame(1));
    EXPECT_TRUE(t->layer);
    // Going back checks that the layer found for frame 1 is let go; a stale one would keep drawing
    // the old sprite.
    EXPECT_FALSE(t->SetKeyFrame(0));
    EXPECT_FALSE(t->layer);
    EXPECT_EQ(t->bodyCount + t->worldCount + t->probeCount, 0);
}

// The dynamic controller: one drawable built from the first layer, reshaped by its values.
class VariantDynamicTest : public VariantDrawTest {
protected:
    void SetUp() override {
        VariantDrawTest::SetUp();
        if (IsSkipped()) return;
        Tools::AnimLayer ring = Sprite(0, 0, 0, 16, 16);
        ring.shape = 1;
        // The first two values come back as center_x and center_y, the inner and outer radius. The
        // third is the number of segments: 16 segments closed on themselves give 17 pairs, the 34
        // vertices checked below.
        ring.params = {4, 12, 16, 0};
        ring.keep = 1;
        Tools::AnimLayer trim = Sprite(0, 2, 3, 8, 8);
        trim.keep = 1;
        Tools::AnimLayer mask = Sprite(0, 0, 0, 8, 8);
        mask.maskKind = 2;
        Tools::AnimationDataWriter w;
        w.textures = {Embedded(VariantVlbm(16, 16, 0xFF00FF00))};
        w.effects = {"spark.bmb"};
        PutEffect("spark.bmb");
        // Each key frame of motion 7 starts with another kind of layer: 0 a ring, 1 an effect with
        // a trim behind it, 2 a trim, 3 a mask. Motion 8 has one trim, for the change to a new
        // take.
        Tools::AnimTake t = Take(7, {Frame(1, {ring}), Frame(1, {EffectSlot(), trim}),
                                     Frame(1, {trim}), Frame(1, {mask})});
        t.effects.resize(1);
        w.takes = {t, Take(8, {Frame(1, {trim})})};
        shapes = NewSet();
        ASSERT_TRUE(shapes->LoadFromFile(Write(w, "dynamic.anm").c_str(), nullptr));
        dyn = std::make_shared<Tarn::AnimationControllerDynamic>(system.get(), nullptr, shapes);
        // Local (0, 0) lands in the middle of the target, so a pixel's distance from (32, 32) is
        // its radius in the ring.
        dyn->SetWorldTransform(Moved(32, 32).data());
    }
    void TearDown() override {
        // The controller goes first, then the set it draws from, and the base class's objects
        // last, the reverse of SetUp.
        dyn.reset();
        shapes.reset();
        VariantDrawTest::TearDown();
    }
    int Lit(const std::vector<std::uint32_t>& px) const {
        int lit = 0;
        for (std::uint32_t p : px)
            lit += RgbNear(p, 0x00FF00);
        return lit;
    }

    std::shared_ptr<Tarn::AnimationSet2D> shapes;
    std::shared_ptr<Tarn::AnimationControllerDynamic> dyn;
};

using Shape = Tarn::AnimationControllerDynamic::Shape;

TEST_F(VariantDynamicTest, SetTakeTakesTheTemplatesSizesAndScriptValuesReshapeTheNextDraw) {
    ASSERT_TRUE(dyn->SetMotion(7, 0));
    ASSERT_EQ(dyn->GetShape(), Shape::Ring);
    EXPECT_EQ((std::array<float, 6>{dyn->left, dyn->top, dyn->width, dyn->height, dyn->center_x,
                                    dyn->center_y}),
              (std::array<float, 6>{0, 0, 16, 16, 4, 12}));
    dyn->Render();
    auto px = gfx.ReadPixels();
    // This pixel is 8 from the centre, between the radii 4 and 12; the next one is 28 away,
    // outside.
    EXPECT_PRED2(RgbNear, At(px, 40, 32), 0x00FF00);
    EXPECT_PRED2(RgbNear, At(px, 60, 32), 0u);
    // With an outer radius of 200 the ring reaches past the corners: (62, 62) is about 42 from the
    // centre. No call but the assignment is made before Render, so the draw itself must pick the
    // value up.
    dyn->center_y = 200; // radius1
    dyn->Render();
    px = gfx.ReadPixels();
    EXPECT_PRED2(RgbNear, At(px, 60, 32), 0x00FF00);
    EXPECT_PRED2(RgbNear, At(px, 62, 62), 0x00FF00);
    dyn->vertexColor0 = 0x80112233;
    dyn->Render();
    const auto& v = dyn->GetRing().Vertices();
    ASSERT_EQ(v.size(), 34u);
    // Vertices alternate between inner and outer edge. The first has vertexColor0, the second
    // keeps the untouched vertexColor1 and lies at x 200, the new outer radius.
    EXPECT_EQ(v[0].color, 0x80112233u);
    EXPECT_EQ(v[1].color, 0xFFFFFFFFu);
    EXPECT_EQ(v[1].x, 200.0f);
    // SetKeyFrame keeps the values scripts set; a new take takes the template's again.
    ASSERT_TRUE(dyn->SetKeyFrame(2));
    EXPECT_EQ(dyn->GetShape(), Shape::Trim);
    EXPECT_EQ(dyn->center_y, 200.0f);
    EXPECT_EQ(dyn->width, 16.0f);
    ASSERT_TRUE(dyn->SetMotion(8, 0));
    EXPECT_EQ((std::array<float, 4>{dyn->left, dyn->top, dyn->width, dyn->height}),
              (std::array<float, 4>{2, 3, 8, 8}));
}

TEST_F(VariantDynamicTest, EffectFirstLayersEmptyTheDrawAndMaskFirstLayersKeepIt) {
    ASSERT_TRUE(dyn->SetMotion(7, 0));
    // The first layer alone decides: a trim follows the effect in this key frame and is still not
    // used.
    EXPECT_FALSE(dyn->SetKeyFrame(1));
    EXPECT_EQ(dyn->GetShape(), Shape::None);
    ctx->Clear(0xFF000000);
    dyn->Render();
    EXPECT_EQ(Lit(gfx.ReadPixels()), 0);
    EXPECT_TRUE(dyn->SetKeyFrame(2));
    EXPECT_EQ(dyn->GetShape(), Shape::Trim);
    // A mask in front counts as success but brings no shape of its own, so the trim from key frame
    // 2 stays.
    EXPECT_TRUE(dyn->SetKeyFrame(3));
    EXPECT_EQ(dyn->GetShape(), Shape::Trim);
    ctx->Clear(0xFF000000);
    // The rectangle is still the 16 x 16 taken from the ring at SetMotion, because SetKeyFrame
    // doesn't reload it. The trim's own 8 x 8 would light 64 pixels, not 256.
    dyn->Render();
    // The trim cut: the script's rectangle, pivot at its corner.
    EXPECT_EQ(Lit(gfx.ReadPixels()), 16 * 16);
    // A take index past the motion's last take changes nothing.
    EXPECT_FALSE(dyn->SetTake(5));
    EXPECT_EQ(dyn->keyFrame, 3);
}

TEST_F(VariantDynamicTest, VertexChannelsStoreTruncatedBytes) {
    struct Case {
        float written;
        std::uint32_t stored;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The value times 255 is cut to a whole number and its low byte kept: 0.5 gives 127.5 and so
    // 127, 2 gives 510 - 256 = 254, and -1 gives -255 + 256 = 1. The huge values, the infinities
    // and NaN are expected as 0.
    const Case cases[] = {{0.5f, 127}, {1.0f, 255}, {2.0f, 254}, {0.0f, 0}, {-1.0f, 1},
                          {1e10f, 0},  {-1e10f, 0}, {inf, 0},    {-inf, 0}, {std::nanf(""), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // The other three bytes start at FF and the channel at 0, so a write that spills into its
        // neighbours shows.
        dyn->vertexColor1 = 0x00FFFFFF;
        dyn->SetChannel<1, 24>(c.written);
        EXPECT_EQ(dyn->vertexColor1, (c.stored << 24) | 0x00FFFFFF);
        // Compared exactly, so reading must multiply by the rounded 1/255; a division could differ
        // in the last bit.
        EXPECT_EQ((dyn->GetChannel<1, 24>()), float(c.stored) * (1.0f / 255.0f));
    }
    dyn->SetChannel<0, 16>(0.5f);
    EXPECT_EQ(dyn->vertexColor0, 0xFF7FFFFFu);
    dyn->SetChannel<1, 24>(0.5f);
    // Truncation makes the round trip lossy: 0.5 is stored as 127 and read back as 127/255.
    EXPECT_EQ((dyn->GetChannel<1, 24>()), 0.49803925f);
    dyn->SetChannel<1, 24>(1.0f);
    EXPECT_EQ((dyn->GetChannel<1, 24>()), 1.0f);
}

TEST_F(VariantDynamicTest, ADrawRebuildsWithoutAllocating) {
    if (!TestSupport::AllocationWatch::Supported()) GTEST_SKIP() << "no allocation hooks";
    ASSERT_TRUE(dyn->SetMotion(7, 0));
    Tarn::IAnimationLayer& prebuilt = *shapes->takes[0]->keyFrames[0].layers[0];
    // A few rounds first, so that whatever is allocated once on first use is in place before
    // anything is measured.
    for (int i = 0; i < 3; ++i) {
        dyn->Render();
        prebuilt.Draw(*ctx, Moved(3, 3).data());
    }
    // The device may allocate for any draw; the dynamic draw adds nothing to that.
    std::size_t device = 0;
    {
        TestSupport::AllocationWatch watch;
        prebuilt.Draw(*ctx, Moved(3, 3).data());
        device = watch.PeakGrowth();
    }
    TestSupport::AllocationWatch watch;
    // The changed radius gives the measured draw new geometry to build.
    dyn->center_y = 20;
    dyn->Render();
    EXPECT_LE(watch.PeakGrowth(), device);
    VL4::Ring ring;
    ring.Create(dyn->GetRing().GetTexture(), 0, 0, 16, 16, 4, 12, 64);
    // Watched from after Create, which may allocate; rebuilding with other sizes, radii and
    // colours must then fit in what the ring already has.
    TestSupport::AllocationWatch rebuild;
    ring.Rebuild(0, 0, 8, 8, 2, 30, 0xFF00FF00, 0x8000FF00);
    EXPECT_EQ(rebuild.Largest(), 0u);
}

// The script classes: each its own class with the 2D controller's calls, counted alike, and
// drawn through a command slot with its own Render.
class VariantScriptTest : public AnimScriptFixture {};

TEST_F(VariantScriptTest, EachVariantClassChecksItsCallsAndDrawsThroughASlot) {
    for (const char* name : {"AnimationControllerTrail", "AnimationControllerDynamic",
                             "AnimationControllerTrim", "AnimationControllerStencil"}) {
        SCOPED_TRACE(name);
        // Run gives an empty string on success, so a throw in the script shows up as the text it
        // threw. The properties are written and read back with no motion set, where frame_total
        // stays 0.
        ASSERT_EQ(Run(std::string("c <- tarn.") + name +
                      "();"
                      "c.ConnectRenderSlot(slot, 0); c.Init(null); c.Update();"
                      "if (c instanceof tarn.AnimationController2D) throw \"a subclass\";"
                      "c.frame = 3; c.speed = 50; c.red = 0.5; c.filter = 2; c.keyFrame = 4;"
                      "if (c.frame_total != 0 || c.speed != 50 || c.red != 0.5 || c.filter != 2"
                      "    || c.keyFrame != 4) throw \"properties\";"),
                  "");
        EXPECT_EQ(slot->DrawerCount(), 1u);
        ExpectCountsChecked(name, {"c.Init();", "c.DisconnectRenderSlot(1);"});
        // Disconnected before the variable is cleared, so the next class starts with an empty slot
        // and its count of 1 is its own.
        ASSERT_EQ(Run("c.DisconnectRenderSlot(); c = null;"), "");
        EXPECT_EQ(slot->DrawerCount(), 0u);
    }
    // The stencil counter moves only when a writer draws through its slot.
    ASSERT_EQ(Run("w <- tarn.AnimationControllerStencil(); w.is_write = true;"
                  "w.ConnectRenderSlot(slot, 0);"),
              "");
    const std::uint8_t before = AnimationControllerStencil::NextStencilValue();
    slot->Execute();
    // Checked for a change, not for one more than before, since the counter can wrap from 250 to
    // 1.
    EXPECT_NE(AnimationControllerStencil::NextStencilValue(), before);
}

} // namespace varianttest
