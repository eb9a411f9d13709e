// Layers drawn through IAnimationLayer::Draw on the headless device, and the mask pass with the
// binders a load installs, read back from pixels and from the device's shadow state.
#include "AnimFixture.h"

#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationStore.h"
#include "engine/anim/MaskSpriteLayerData.h"
#include "engine/effect/IBMEffect.h"
#include "platform/gfx/IGraphicsContext.h"
#include "platform/gfx/Matrix4.h"

namespace {

using namespace animtest;
using namespace port::d3d9;

constexpr int kSize = 64;

std::vector<std::uint8_t> SolidPng(int w, int h, std::uint32_t rgb) {
    Tools::PngFixture png;
    png.colorType = Tools::PngFixture::RGB;
    png.width = std::uint32_t(w);
    png.height = std::uint32_t(h);
    for (int i = 0; i < w * h; ++i) {
        png.pixels.push_back(std::uint8_t(rgb >> 16));
        png.pixels.push_back(std::uint8_t(rgb >> 8));
        png.pixels.push_back(std::uint8_t(rgb));
    }
    return Tools::WritePNG(png);
}

class AnimationDrawTest : public AnimFixture {
protected:
    void SetUp() override {
        AnimFixture::SetUp();
        if (IsSkipped()) return;
        ctx = system->GetGraphicsContext();
        ASSERT_TRUE(ctx);
        Put("green.png", SolidPng(8, 8, 0x008000));
        Put("red.png", SolidPng(8, 8, 0xFF0000));
        Put("blue.png", SolidPng(8, 4, 0x0000FF));
        ASSERT_TRUE(ctx->BeginScene());
    }
    void TearDown() override {
        if (ctx) ctx->EndScene();
        AnimFixture::TearDown();
    }

    static Tools::AnimTexture File(const char* name) {
        Tools::AnimTexture t;
        t.name = name;
        return t;
    }

    // Clears to `background`, draws the layer translated by (x, y), reads the picture back.
    std::vector<std::uint32_t> DrawAt(Tarn::IAnimationLayer& layer, float x, float y,
                                      std::uint32_t background = 0xFF000000) {
        ctx->Clear(background);
        ctx->SetCullMode(0);
        ctx->SetAlphaBlend(true);
        // The controllers' colour register; white leaves the picture as it is.
        const float white[4] = {1, 1, 1, 1};
        ctx->SetPixelColor(1, white);
        float m[16];
        VL4::Matrix4::Translation(x, y, 0, m);
        layer.Draw(*ctx, m);
        return gfx.ReadPixels();
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) {
        return px.size() == std::size_t(kSize * kSize) ? px[std::size_t(y * kSize + x)]
                                                       : 0xDEADBEEF;
    }

    VL4::IGraphicsContext* ctx = nullptr;
};

TEST_F(AnimationDrawTest, DrawablesAndBlendModesOnScreen) {
    struct Case {
        const char* what;
        Tools::AnimLayer layer;
        std::uint32_t background;
        int litX, litY;
        std::uint32_t lit; // 0xRRGGBB
        int darkX, darkY;
    };
    Tools::AnimLayer sprite = Sprite(0, 0, 0, 8, 8);
    Tools::AnimLayer skewed = sprite;
    skewed.shape = 3;
    skewed.params = {8, 0, 0, 0}; // the bottom edge 8 to the right
    Tools::AnimLayer ring = sprite;
    ring.shape = 1;
    ring.params = {4, 12, 16, 0};
    auto blended = [&](int index) {
        Tools::AnimLayer l = sprite;
        l.transformKind = 2;
        l.blendIndex = std::int16_t(index);
        return l;
    };
    const Case cases[] = {
        {"sprite", sprite, 0xFF000000, 20, 20, 0x008000, 26, 20},
        // The shear is shared about the middle: the top edge 4 left, the bottom edge 4 right.
        {"skewed bottom", skewed, 0xFF000000, 26, 23, 0x008000, 17, 23},
        {"skewed top", skewed, 0xFF000000, 13, 16, 0x008000, 22, 16},
        {"ring band", ring, 0xFF000000, 40, 32, 0x008000, 32, 32},
        {"alpha", blended(0), 0xFF404040, 20, 20, 0x008000, 26, 20},
        {"add", blended(1), 0xFF404040, 20, 20, 0x40C040, 26, 20},
        {"subtract", blended(2), 0xFF404040, 20, 20, 0x400040, 26, 20},
        {"multiply", blended(3), 0xFF404040, 20, 20, 0x002000, 26, 20},
    };
    // One file holds every case's layer, one key frame each.
    Tools::AnimationDataWriter w;
    w.textures = {File("green.png")};
    Tools::AnimTake take = Take(1, {});
    for (const Case& c : cases)
        take.keyFrames.push_back(Frame(1, {c.layer}));
    w.takes = {take};
    auto set = NewSet();
    ASSERT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const float at = c.layer.shape == 1 ? 32.f : 16.f;
        auto px = DrawAt(*set->takes[0]->keyFrames[i].layers[0], at, at, c.background);
        EXPECT_PRED2(RgbNear, At(px, c.litX, c.litY), c.lit);
        EXPECT_PRED2(RgbNear, At(px, c.darkX, c.darkY), c.background);
    }
}

// Sprite layers borrow their texture and programs from tables their set holds, one for each
// load or build: whatever holds the set keeps all of them drawable, and the set gives them back
// when it goes.
TEST_F(AnimationDrawTest, LayersDrawWhileAnythingHoldsTheirSet) {
    Tools::AnimationDataWriter first;
    first.textures = {File("green.png")};
    first.takes = {Take(1, {Frame(1, {Sprite(0, 0, 0, 8, 8)})})};
    Tools::AnimationDataWriter second = first;
    second.textures = {File("red.png")};
    second.takes[0].id = 2;
    auto set = NewSet();
    ASSERT_TRUE(set->LoadFromFile(Write(first).c_str(), nullptr));
    auto* green = static_cast<Tarn::SpriteLayerData*>(set->FindMotion(1)->keyFrames[0].layers[0]);
    ASSERT_TRUE(set->LoadFromFile(Write(second, "b.anm").c_str(), nullptr));
    auto* red = static_cast<Tarn::SpriteLayerData*>(set->FindMotion(2)->keyFrames[0].layers[0]);
    std::weak_ptr<VL4::D3D9Texture> greenTexture = green->drawable.GetTexture();
    std::weak_ptr<VL4::D3D9Texture> redTexture = red->drawable.GetTexture();
    ASSERT_FALSE(greenTexture.expired());

    // Only the controller holds the set now (and the graphics object's cache holds nothing).
    auto controller = std::make_shared<Tarn::AnimationController2D>(system.get(), nullptr, set);
    set.reset();
    EXPECT_PRED2(RgbNear, At(DrawAt(*green, 16, 16), 20, 20), 0x008000u);
    EXPECT_PRED2(RgbNear, At(DrawAt(*red, 16, 16), 20, 20), 0xFF0000u);
    // A texture a controller hands out is the caller's own reference.
    ASSERT_TRUE(controller->SetMotion(1, 0));
    std::shared_ptr<VL4::D3D9Texture> handed = controller->GetTexture();
    ASSERT_TRUE(handed);
    controller.reset();
    EXPECT_TRUE(redTexture.expired());
    EXPECT_FALSE(greenTexture.expired());
    handed.reset();
    EXPECT_TRUE(greenTexture.expired());
}

TEST_F(AnimationDrawTest, CylinderSideShows) {
    Tools::AnimationDataWriter w;
    w.textures = {File("green.png")};
    Tools::AnimLayer cylinder = Sprite(0, 0, 0, 8, 8);
    cylinder.shape = 2;
    cylinder.params = {10, 10, 10, 8};
    w.takes = {Take(1, {Frame(1, {cylinder})})};
    auto set = NewSet();
    ASSERT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));
    ASSERT_EQ(set->layers.at(0)->GetType(), Tarn::IAnimationLayer::Cylinder);
    auto px = DrawAt(*set->layers[0], 32, 32);
    int lit = 0;
    for (auto p : px)
        lit += RgbNear(p, 0x008000);
    EXPECT_GT(lit, 50);
}

// A mask-source table: entry 0 a sprite-first motion, entry 1 a ring-first motion, entry 2 not
// in use; motion 30 holds a mask layer of kind 2 over a pure red image.
Tools::AnimationDataWriter MaskFile() {
    Tools::AnimationDataWriter w;
    w.maskSources = {{1, 10}, {1, 20}, {0, 0}};
    Tools::AnimTexture green, red, blue;
    green.name = "green.png";
    red.name = "red.png";
    blue.name = "blue.png";
    w.textures = {green, red, blue};
    Tools::AnimLayer source = Sprite(2, 0, 0, 8, 4);
    source.anchorX = 3;
    source.anchorY = 2;
    Tools::AnimLayer ring = Sprite(0, 0, 0, 8, 8);
    ring.shape = 1;
    ring.params = {4, 8, 8, 0};
    Tools::AnimLayer mask = Sprite(1, 0, 0, 8, 8);
    mask.maskKind = 2;
    w.takes = {Take(10, {Frame(1, {source})}), Take(20, {Frame(1, {ring})}),
               Take(30, {Frame(1, {mask})})};
    return w;
}

TEST_F(AnimationDrawTest, MaskBindersBindTheirSourceOrNothing) {
    Tools::AnimationDataWriter w = MaskFile();
    auto set = NewSet();
    ASSERT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));
    ASSERT_EQ(set->maskBinders.size(), 3u);
    ASSERT_EQ(set->maskIds, (std::vector<std::int32_t>{10, 20, -1}));
    IDirect3DDevice9* dev = gfx.Device();
    const auto* source =
        static_cast<Tarn::SpriteLayerData*>(set->FindMotion(10)->keyFrames[0].layers[0])->source;
    ASSERT_TRUE(source && source->texture);

    struct Case {
        std::size_t entry;
        bool binds;
    } cases[] = {{0, true}, {1, false}, {2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Marks the state the binder would change.
        const float mark[4] = {9, 9, 9, 9};
        ctx->SetTexture(nullptr, 1);
        ctx->SetPixelColor(2, mark);
        ctx->SetTexCoordParam(0, mark);
        ctx->SetTextureSize(mark);
        set->maskBinders[c.entry]();
        ComPtr<IDirect3DTexture9> bound;
        dev->GetTexture(1, bound.Put());
        float colour[4], coords[4], size[4];
        dev->GetPixelShaderConstantF(2, colour, 1);
        dev->GetVertexShaderConstantF(13, coords, 1);
        dev->GetVertexShaderConstantF(12, size, 1);
        if (!c.binds) {
            EXPECT_FALSE(bound.Get());
            EXPECT_EQ(std::vector<float>(colour, colour + 4), std::vector<float>(mark, mark + 4));
            EXPECT_EQ(std::vector<float>(coords, coords + 4), std::vector<float>(mark, mark + 4));
            continue;
        }
        EXPECT_EQ(bound.Get(), source->texture->texture.Get());
        EXPECT_EQ(std::vector<float>(colour, colour + 4), (std::vector<float>{1, 1, 1, 1}));
        EXPECT_EQ(std::vector<float>(coords, coords + 4), (std::vector<float>{3, 2, 256, 256}));
        EXPECT_EQ(std::vector<float>(size, size + 4), (std::vector<float>{8, 4, 0, 0}));
    }
}

TEST_F(AnimationDrawTest, MaskLayerComposesInTheWorkTarget) {
    Tools::AnimationDataWriter w = MaskFile();
    auto set = NewSet();
    ASSERT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));
    auto* mask =
        static_cast<Tarn::MaskSpriteLayerData*>(set->FindMotion(30)->keyFrames[0].layers[0]);
    ASSERT_EQ(mask->GetType(), Tarn::IAnimationLayer::MaskSprite);
    ASSERT_EQ(mask->workTarget, system->GetWorkRenderTarget(0));
    ASSERT_TRUE(mask->source);

    // Something in the work target before: the pass clears it.
    std::shared_ptr<VL4::D3D9RenderTarget> screen = ctx->GetRenderTarget(0);
    ctx->SetRenderTarget(mask->workTarget, 0);
    ctx->Clear(0xFFFFFFFF);
    ctx->SetRenderTarget(screen, 0);

    // With the binder of entry 0 the red mask shows the blue source through it.
    auto px = DrawAt(*mask, 16, 16);
    EXPECT_EQ(ctx->GetRenderTarget(0)->surface.Get(), screen->surface.Get())
        << "the screen is the target again";
    EXPECT_PRED2(RgbNear, At(px, 20, 17), 0x0000FF);
    EXPECT_PRED2(RgbNear, At(px, 30, 30), 0x000000);
    auto work = gfx.ReadPixels(mask->workTarget->surface.Get());
    ASSERT_EQ(work.size(), 256u * 256u);
    EXPECT_EQ(work[100 * 256 + 100], 0x00000000u) << "cleared to transparent black";
    EXPECT_PRED2(RgbNear, work[1 * 256 + 1], 0x0000FF);

    // A second load with a shorter table: the first load's mask layer finds no binder and
    // shows the mask through nothing.
    Tools::AnimationDataWriter second;
    second.takes = {Take(40, {Frame(1, {})})};
    ASSERT_TRUE(set->LoadFromFile(Write(second, "b.anm").c_str(), nullptr));
    EXPECT_TRUE(set->maskBinders.empty());
    ctx->SetTexture(nullptr, 1);
    const float none[4] = {0, 0, 0, 0};
    ctx->SetPixelColor(2, none);
    px = DrawAt(*mask, 16, 16);
    EXPECT_PRED2(RgbNear, At(px, 20, 17), 0x000000);
}

// Counts draws; nothing else of an effect is used by a layer.
class CountingEffect : public Tarn::IBMEffect, public std::enable_shared_from_this<CountingEffect> {
public:
    std::shared_ptr<IBMEffect> GetShared() override { return shared_from_this(); }
    bool AcquireInstance() override { return true; }
    void ReleaseDeviceResources() override {}
    void RestoreDeviceResources() override {}
    void SetTargetTime(float) override {}
    void Draw() override { ++draws; }
    void Rewind() override {}
    void Stop() override {}
    void SetMatrix(const float*) override {}
    void SetMatrix(const std::array<float, 16>&) override {}
    void SetColor(float, float, float, float) override {}
    void SetColor(const std::array<float, 4>&) override {}
    void SetVector(float, float, float) override {}
    void SetVector(const std::array<float, 4>&) override {}
    bool IsFinished() override { return false; }
    bool Update() override { return false; }
    int draws = 0;
};

TEST_F(AnimationDrawTest, EffectLayerDrawsALentInstanceOnce) {
    Tarn::AnimationStore store;
    Tarn::BMLayerData* layer = Tarn::BMLayerData::Create(store);
    CountingEffect effect;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    layer->Draw(*ctx, identity);
    EXPECT_EQ(effect.draws, 0);
    layer->instance = &effect;
    layer->Draw(*ctx, identity);
    layer->Draw(*ctx, identity);
    EXPECT_EQ(effect.draws, 1);
    EXPECT_EQ(layer->instance, nullptr);
}

} // namespace
