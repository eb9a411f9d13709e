// Scripted blits: what the shape queue records, the sprites it builds and the pixels they draw
// on a 64 x 64 back buffer, for the queue alone and for a document's layers.
#include "mise/graphics/ShapeQueue.h"
#include "mise/model/MiseData.h"
#include "mise/model/ModelBinders.h"
#include "mise/resource/RenderTarget.h"
#include "tests/mise/model/DocumentGraphics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace port::d3d9;
using ModelTest::DocumentGraphics;
using Record = Mise::ShapeQueue::Record;

constexpr std::uint32_t Red = 0xFFFF0000, Blue = 0xFF0000FF, Green = 0xFF00FF00, Black = 0xFF000000;

// Gives each test a cleared 64 x 64 back buffer and owns the images that tests blit. Tests queue
// blits, run the frame steps and then compare pixels read back from the device.
class ShapeQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        Mise::RegisterModelBinders();
        ASSERT_TRUE(graphics.Ok());
        // Blend modes only show with alpha blending switched on, and opaque black gives the
        // expected pixels a known background.
        Back().SetAlphaBlend(true, false);
        Back().Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
    }
    // The images hold textures of the device, so they are dropped while graphics still exists.
    void TearDown() override { resources.clear(); }

    Mise::CMiseDX_VLCommon& Back() { return graphics.Backend(); }
    // An image of w x h whose pixel (x, y) is colour(x, y), as 0xAARRGGBB.
    Mise::ImageResource& Image(int w, int h, const std::function<std::uint32_t(int, int)>& colour) {
        auto* image = new Mise::ImageResource();
        // The vector gets its handle before ReleaseSelf gives up the creator's own hold, so the
        // image stays alive and the returned reference is valid until TearDown.
        resources.push_back(image->Self());
        image->ReleaseSelf();
        EXPECT_TRUE(image->info.CreateTexture(w, h, D3DFMT_A8R8G8B8));
        int pitch = 0;
        // The lock lasts as long as bits, which ends when this function returns, so the pixels are
        // in the texture before a test blits it.
        auto bits = Back().LockTexture(image->info.texture, 0, nullptr, 0, &pitch);
        EXPECT_TRUE(bits);
        if (bits)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    std::uint32_t c = colour(x, y);
                    std::memcpy(static_cast<std::uint8_t*>(bits.get()) + y * pitch + x * 4, &c, 4);
                }
        image->texture = image->info.texture;
        image->image_width = w;
        image->image_height = h;
        return *image;
    }
    Mise::ImageResource& Solid(int w, int h, std::uint32_t argb) {
        return Image(w, h, [argb](int, int) { return argb; });
    }
    // The frame steps of a queue's owner.
    void Frame(Mise::ShapeQueue& queue, float x = 0, float y = 0) {
        // The order matters: Submit hands over the queued records, BuildSprites turns them into
        // sprites and Draw puts these on the target, shifted by (x, y). Draw also uses the sprites
        // up, so a frame without new blits draws nothing.
        queue.Submit();
        queue.BuildSprites();
        queue.Draw(x, y);
    }
    std::vector<std::uint32_t> Pixels() { return graphics.Host().ReadPixels(); }
    static std::uint32_t At(const std::vector<std::uint32_t>& p, int x, int y) {
        return p.at(std::size_t(y) * 64 + std::size_t(x));
    }
    // The box [x0, x1) x [y0, y1) is inside, everything else outside.
    static void ExpectBox(const std::vector<std::uint32_t>& p, int x0, int y0, int x1, int y1,
                          std::uint32_t inside, std::uint32_t outside = Black) {
        // A fatal failure here leaves only this helper, and the calling test goes on.
        ASSERT_EQ(p.size(), 64u * 64u);
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // The right and lower edges are exclusive, so the box 0, 0, 0, 0 holds no pixel
                // and demands that the whole buffer has the outside colour.
                bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
                // Every wrong pixel is counted, but only the first four are printed, which keeps a
                // completely wrong picture readable.
                if (At(p, x, y) != (in ? inside : outside) && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << At(p, x, y);
            }
        EXPECT_EQ(wrong, 0);
    }

    DocumentGraphics graphics;
    std::vector<Mise::ResourcePtr> resources;
};

TEST_F(ShapeQueueTest, RecordsHoldTheBlitsAsQueued) {
    Mise::ShapeQueue queue;
    Mise::ImageResource& image = Solid(4, 4, Red);
    // Alpha is limited to the range 0 to 1 when the blit is queued: 1.7 is recorded as 1 and the
    // -0.2 below as 0.
    EXPECT_EQ(queue.BitBlt(1, 2, 3, 4, &image, 5, 6, 2, 1.7f), 0);
    EXPECT_EQ(queue.BitBlt(0, 0, 1, 1, &image, 0, 0, 0, -0.2f), 0);
    // Sets the blend mode and alpha for the calls that take none of their own. StretchBlt records
    // both, 3 and 0.25, whereas BitBltPS records the alpha with blend 1.
    queue.SetBlend(3, 0.25f);
    EXPECT_EQ(queue.StretchBlt(7, 8, 64, 16, &image, 1, 2, 32, 32), 0);
    EXPECT_EQ(queue.BitBltPS(0, 0, 2, 2, &image, 0, 0, 9), 0);
    // Transforms become records of kind 2 in the same list, so their place relative to the blits
    // is kept. The blend field tells them apart, 0 for scale, 1 for rotate and 2 for translate,
    // and their arguments fill alpha, x, y and d in that order.
    queue.BlitScale(2, 3, 4, 5);
    queue.BlitRotate(30, 1, 2);
    queue.BlitTranslate(10, 11);
    // Answers 1 but adds no record, as the seven rows below show.
    EXPECT_EQ(queue.SetBltOrder(5), 1);

    // A null resource, a render target without a buffer and an image without a texture are
    // refused. None of them may leave a record behind, which the size check below would notice.
    Mise::RenderTarget empty;
    Mise::ImageResource noTexture;
    for (Mise::Resource* refused :
         {static_cast<Mise::Resource*>(nullptr), static_cast<Mise::Resource*>(&empty),
          static_cast<Mise::Resource*>(&noTexture)})
        EXPECT_EQ(queue.BitBlt(0, 0, 1, 1, refused, 0, 0, 0, 1), E_FAIL);

    // The fields a to d stand for alpha, x, y and d of the record. The texture index rises with
    // each blit, even though all four use the same image, and is -1 for transforms.
    struct Expected {
        std::int32_t kind, blend;
        float a, b, c, d;
        std::int32_t srcX, srcY, srcW, srcH, dstW, dstH, shader, texture;
    } expected[] = {
        {0, 2, 1.0f, 1, 2, 0, 5, 6, 3, 4, 3, 4, -1, 0},
        {0, 0, 0.0f, 0, 0, 0, 0, 0, 1, 1, 1, 1, -1, 1},
        {0, 3, 0.25f, 7, 8, 0, 1, 2, 32, 32, 64, 16, -1, 2},
        {0, 1, 0.25f, 0, 0, 0, 0, 0, 2, 2, 2, 2, 9, 3},
        {2, 0, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, -1, -1},
        {2, 1, 30, 1, 2, 0, 0, 0, 0, 0, 0, 0, -1, -1},
        {2, 2, 10, 11, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1},
    };
    std::vector<Record> records = queue.PendingRecords();
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const Record& r = records[i];
        const Expected& e = expected[i];
        EXPECT_EQ(r.kind, e.kind);
        EXPECT_EQ(r.blend, e.blend);
        EXPECT_EQ(r.alpha, e.a);
        EXPECT_EQ(r.x, e.b);
        EXPECT_EQ(r.y, e.c);
        EXPECT_EQ(r.d, e.d);
        EXPECT_EQ(
            (std::array{r.srcX, r.srcY, r.srcW, r.srcH, r.dstW, r.dstH, r.pixelShader,
                        r.textureIndex}),
            (std::array{e.srcX, e.srcY, e.srcW, e.srcH, e.dstW, e.dstH, e.shader, e.texture}));
    }
}

TEST_F(ShapeQueueTest, ABlitDrawsItsSourceRectangleOnceAtItsPlace) {
    // Left half red, right half blue.
    Mise::ImageResource& image = Image(8, 4, [](int x, int) { return x < 4 ? Red : Blue; });
    Mise::ShapeQueue queue;
    // The source starts at x = 4, so only the blue half may appear. The frame offset (3, 1) moves
    // the place from (10, 20) to (13, 21), and the 4 x 4 size ends the box at (17, 25).
    ASSERT_EQ(queue.BitBlt(10, 20, 4, 4, &image, 4, 0, 0, 1.0f), 0);
    Frame(queue, 3, 1);
    EXPECT_EQ(queue.BuiltCount(), 0u);
    ExpectBox(Pixels(), 13, 21, 17, 25, Blue);

    Back().Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
    // Nothing was queued since the last frame, so the blit must not be drawn a second time.
    Frame(queue);
    ExpectBox(Pixels(), 0, 0, 0, 0, Black);
}

TEST_F(ShapeQueueTest, StretchBltScalesTheSourceToTheDestination) {
    Mise::ImageResource& image = Solid(32, 32, Green);
    Mise::ShapeQueue queue;
    queue.SetBlend(0, 1.0f);
    // The width doubles from 32 to 64 and the height halves from 32 to 16, which fills rows 8 to
    // 23.
    ASSERT_EQ(queue.StretchBlt(0, 8, 64, 16, &image, 0, 0, 32, 32), 0);
    Frame(queue);
    ExpectBox(Pixels(), 0, 8, 64, 24, Green);
}

TEST_F(ShapeQueueTest, TransformsApplyToTheBlitBeforeThem) {
    Mise::ImageResource& red = Solid(4, 4, Red);
    Mise::ImageResource& blue = Solid(4, 4, Blue);
    Mise::ShapeQueue queue;
    // If this rotation were kept for the next blit, the red square would be turned by 45 degrees
    // and its corner pixels below would fail.
    queue.BlitRotate(45, 0, 0); // no blit yet: ignored
    ASSERT_EQ(queue.BitBlt(0, 0, 4, 4, &red, 0, 0, 0, 1.0f), 0);
    queue.BlitTranslate(10, 0);
    ASSERT_EQ(queue.BitBlt(0, 40, 4, 4, &blue, 0, 0, 0, 1.0f), 0);
    // The centre (0, 0) is the blit's own corner and not that of the screen, so row 40 stays where
    // it is while the size becomes 8 x 12. The move comes after it and is not scaled: the result
    // covers x 8 to 15 and y 40 to 51.
    queue.BlitScale(2, 3, 0, 0);
    queue.BlitTranslate(8, 0);
    Frame(queue);
    std::vector<std::uint32_t> p = Pixels();
    // Red moved by 10; blue scaled to 8 x 12 and then moved by 8.
    for (auto [x, y, colour] :
         {std::tuple{10, 0, Red}, std::tuple{13, 3, Red}, std::tuple{9, 0, Black},
          std::tuple{14, 0, Black}, std::tuple{8, 40, Blue}, std::tuple{15, 51, Blue},
          std::tuple{16, 40, Black}, std::tuple{8, 52, Black}, std::tuple{7, 40, Black}})
        EXPECT_EQ(At(p, x, y), colour) << x << "," << y;

    // A quarter turn about the blit's centre makes a 16 x 4 blit 4 x 16.
    Back().Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
    Mise::ImageResource& bar = Solid(16, 4, Green);
    ASSERT_EQ(queue.BitBlt(20, 20, 16, 4, &bar, 0, 0, 0, 1.0f), 0);
    // The centre (8, 2) counts from the blit's corner and lies at (28, 22) on the screen. Half of
    // 4 to each side and half of 16 up and down gives x 26 to 29 and y 14 to 29.
    queue.BlitRotate(90, 8, 2);
    Frame(queue);
    ExpectBox(Pixels(), 26, 14, 30, 30, Green);
}

TEST_F(ShapeQueueTest, AlphaAndBlendModeReachThePixels) {
    Mise::ImageResource& image = Solid(4, 4, Red);
    Mise::ShapeQueue queue;
    ASSERT_EQ(queue.BitBlt(0, 0, 4, 4, &image, 0, 0, 1, 0.5f), 0); // alpha blend, half
    ASSERT_EQ(queue.BitBlt(8, 0, 4, 4, &image, 0, 0, 2, 1.0f), 0); // additive
    // Full red added to full red stays at 0xFF, so the channel must saturate and not wrap around.
    ASSERT_EQ(queue.BitBlt(8, 0, 4, 4, &image, 0, 0, 2, 1.0f), 0);
    Frame(queue);
    std::vector<std::uint32_t> p = Pixels();
    const std::uint32_t half = At(p, 1, 1);
    // Half of 255 over black is about 127, and the tolerance of 2 allows for rounding in the
    // blend.
    EXPECT_NEAR(int(half >> 16 & 0xFF), 0x7F, 2) << std::hex << half;
    EXPECT_EQ(half & 0xFFFF, 0u);
    EXPECT_EQ(At(p, 9, 1) & 0x00FFFFFF, 0x00FF0000u);
}

// Neighbouring blits of one texture and blend mode go to the device together; whatever
// interrupts a run must still draw between its neighbours.
TEST_F(ShapeQueueTest, InterleavedTexturesAndBlendsDrawInQueueOrder) {
    Mise::ImageResource& red = Solid(8, 8, Red);
    Mise::ImageResource& blue = Solid(8, 8, Blue);
    Mise::ImageResource& white = Solid(8, 8, 0xFFFFFFFF);
    Mise::ShapeQueue queue;
    // Red, blue, red overlapping down a diagonal: each lies over the one before.
    ASSERT_EQ(queue.BitBlt(0, 0, 8, 8, &red, 0, 0, 0, 1.0f), 0);
    // The squares overlap in 4 x 4 corners. At (6, 6) blue must cover the first red, and at (10,
    // 10) the second red must cover blue. Gathering all red blits into one draw would get one of
    // these wrong.
    ASSERT_EQ(queue.BitBlt(4, 4, 8, 8, &blue, 0, 0, 0, 1.0f), 0);
    ASSERT_EQ(queue.BitBlt(8, 8, 8, 8, &red, 0, 0, 0, 1.0f), 0);
    ASSERT_EQ(queue.BitBlt(12, 12, 8, 8, &red, 0, 0, 0, 1.0f), 0);
    // One texture, blend modes normal, subtract, normal: the middle one cuts a black band.
    ASSERT_EQ(queue.BitBlt(30, 0, 8, 8, &white, 0, 0, 0, 1.0f), 0);
    // Mode 3 subtracts the source from what is there, so white turns black from x = 34 to 37. The
    // part from 38 on is painted white again by the third blit, which must therefore come after
    // it.
    ASSERT_EQ(queue.BitBlt(34, 0, 8, 8, &white, 0, 0, 3, 1.0f), 0);
    ASSERT_EQ(queue.BitBlt(38, 0, 8, 8, &white, 0, 0, 0, 1.0f), 0);
    // A transform between two blits of a run moves only the first.
    ASSERT_EQ(queue.BitBlt(30, 30, 4, 4, &blue, 0, 0, 0, 1.0f), 0);
    // Only the first blue square goes down, from y = 30 to y = 40. The one queued next stays at 30
    // even if both end up in the same draw.
    queue.BlitTranslate(0, 10);
    ASSERT_EQ(queue.BitBlt(40, 30, 4, 4, &blue, 0, 0, 0, 1.0f), 0);
    Frame(queue);
    const std::vector<std::uint32_t> p = Pixels();
    const std::tuple<int, int, std::uint32_t> expected[] = {
        {2, 2, Red},     {6, 6, Blue},        {10, 10, Red},       {14, 14, Red},
        {18, 18, Red},   {13, 9, Red},        {9, 5, Blue},        {31, 2, 0xFFFFFFFF},
        {35, 2, Black},  {38, 2, 0xFFFFFFFF}, {44, 2, 0xFFFFFFFF}, {31, 41, Blue},
        {31, 31, Black}, {41, 31, Blue},
    };
    for (auto [x, y, colour] : expected)
        EXPECT_EQ(At(p, x, y), colour) << x << "," << y;
}

// More blits of one texture than one draw takes: the run is cut and none is lost or doubled.
TEST_F(ShapeQueueTest, LongRunsAreCutWithoutLosingABlit) {
    // The red is weak so that the additive result counts the blits on a pixel: 0x00 means lost,
    // 0x40 drawn once and 0x80 drawn twice.
    Mise::ImageResource& dim = Solid(1, 1, 0xFF400000);
    Mise::ShapeQueue queue;
    // Every pixel once, additively, and pixel (0, 0) once more at the very end.
    for (int i = 0; i <= 64 * 64; ++i)
        ASSERT_EQ(queue.BitBlt(i % 64, i / 64 % 64, 1, 1, &dim, 0, 0, 2, 1.0f), 0);
    Frame(queue);
    const std::vector<std::uint32_t> p = Pixels();
    EXPECT_EQ(At(p, 0, 0), 0xFF800000u);
    int wrong = 0;
    // Starts at 1 because pixel 0 is the one drawn twice.
    for (int i = 1; i < 64 * 64; ++i)
        wrong += At(p, i % 64, i / 64) != 0xFF400000u;
    EXPECT_EQ(wrong, 0);
}

TEST_F(ShapeQueueTest, RenderTargetsAreBlitLikePictures) {
    Mise::RenderTarget& target = *new Mise::RenderTarget();
    // As with the images, the handle is stored before the creator's hold is given up.
    resources.push_back(target.Self());
    target.ReleaseSelf();
    ASSERT_TRUE(target.CreateBuffer(8, 8, D3DFMT_A8R8G8B8));
    target.PreDraw();
    Back().SetRenderTarget(target.texture, 0);
    Back().Clear(0, nullptr, D3DCLEAR_TARGET, Green, 1.0f, 0);
    // The back buffer has to be bound again before the blit: the picture belongs on the screen,
    // and a texture should not be drawn to and read from in one draw.
    Back().SetRenderTarget(Mise::TexturePtr(), 0);
    Mise::ShapeQueue queue;
    ASSERT_EQ(queue.BitBlt(30, 30, 8, 8, &target, 0, 0, 0, 1.0f), 0);
    Frame(queue);
    ExpectBox(Pixels(), 30, 30, 38, 38, Green);
}

TEST_F(ShapeQueueTest, ClearingBetweenSubmitAndDrawDrawsNothing) {
    Mise::ImageResource& image = Solid(4, 4, Red);
    Mise::LayerPtr layer = Mise::Layer::Create();
    Mise::ShapeQueue& queue = layer->GetShapeQueue();
    ASSERT_EQ(queue.BitBlt(0, 0, 4, 4, &image, 0, 0, 0, 1.0f), 0);
    // The blit has been handed over but no sprite is built yet, so it is this waiting state that
    // the device loss has to empty.
    queue.Submit();
    // The layer's device-loss handler clears its queue.
    graphics.Device()->SimulateDeviceLoss();
    ASSERT_TRUE(graphics.Host()->Reset());
    // Runs the usual steps after the reset. A record that had survived would be built here and
    // show up as a red square.
    layer->UpdateShapeQueue();
    layer->DrawShapeQueue(0, 0);
    Back().SetAlphaBlend(true, false);
    ExpectBox(Pixels(), 0, 0, 0, 0, Black);
    layer->ReleaseSelf();
}

// Scaling by 1, rotating by 0 and moving by 0 must leave the vertices identical to the last bit.
// Carrying them out around the centre (5, 5, 5) could add rounding errors, which is why the bytes
// are compared and not values within a tolerance.
TEST_F(ShapeQueueTest, SpritesPushNoIdentityTransforms) {
    Mise::ImageResource& image = Solid(4, 2, Red);
    Mise::Sprite plain, transformed;
    ASSERT_TRUE(plain.SetTexture(image.texture, 0, 0, 4, 2, 0, 0));
    ASSERT_TRUE(transformed.SetTexture(image.texture, 0, 0, 4, 2, 0, 0));
    transformed.Scale(1, 1, 1, 5, 5, 5);
    transformed.Rotate(0, 0, 0, 5, 5, 5);
    transformed.Translate(0, 0, 0);
    plain.Update(3, 4, 0);
    transformed.Update(3, 4, 0);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(&plain.Vertices()[i], &transformed.Vertices()[i],
                              sizeof(Mise::Sprite::Vertex)),
                  0);
    // Corner 3 lies at the source size, half a pixel back; texture coordinates span the source.
    EXPECT_EQ(plain.Vertices()[3].x, 3 + 4 - 0.5f);
    EXPECT_EQ(plain.Vertices()[3].y, 4 + 2 - 0.5f);
    // Divides by the texture's own width, which need not be the width of the picture in it.
    EXPECT_EQ(plain.Vertices()[3].u, 4.0f / float(image.texture.width));

    Mise::Sprite none;
    // The raw texture pointer comes without picture dimensions, so InitFromTexture gets them
    // separately.
    const int size[2] = {4, 2};
    EXPECT_FALSE(none.InitFromTexture(nullptr, size, 0, 0, 4, 2, 0, 0));
    EXPECT_FALSE(none.SetTexture(Mise::TexturePtr(), 0, 0, 4, 2, 0, 0));
    // The colour modulates the texture: a white one shows it.
    Mise::ImageResource& white = Solid(4, 2, 0xFFFFFFFF);
    // The sprite that refused two empty textures above is used again, so a failed setup must not
    // stop a later one from working.
    ASSERT_TRUE(none.InitFromTexture(white.texture.get(), size, 0, 0, 4, 2, 0, 0));
    none.Update(20, 20, 0);
    none.DrawColored(0, 0, 0, Blue);
    ExpectBox(Pixels(), 20, 20, 24, 22, Blue);
}

// A document's image blitted through its layer's queue, at the layer's world position and
// with the layer's filtering.
TEST_F(ShapeQueueTest, LayersDrawTheirBlitsAtTheirWorldPosition) {
    ASSERT_TRUE(DocumentGraphics::WritePicture("pic.png", 4, 4, Red));
    Mise::ImageResource& halves = Image(2, 1, [](int x, int) { return x ? Blue : Red; });
    Mise::MiseData doc;
    auto* image = new Mise::ImageResource();
    image->resourceID = 1;
    image->stTextureName = "pic.png";
    doc.resources.push_back(image->Self());
    Mise::LayerPtr parent = Mise::Layer::Create();
    Mise::LayerPtr child = Mise::Layer::Create();
    doc.layers = {parent, child};
    // The child's world position adds up along the parent chain: x is 10 + 5 = 15 and y is 0 + 6 =
    // 6.
    parent->layerID = 1;
    parent->dst_x = 10;
    child->dst_x = 5;
    child->dst_y = 6;
    child->SetParent(parent.get());
    child->SetResource(doc.resources[0]);
    // The picture is only named up to here; it has to be loaded before the child's resource can be
    // blitted.
    ASSERT_TRUE(doc.LoadResources("", false));

    struct Case {
        bool visible;
        // Filter 0 is point and 1 is linear filtering. The last case hides the layer and must draw
        // nothing.
        int filter;
    } cases[] = {{true, 0}, {true, 1}, {false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.visible << " " << c.filter);
        Back().Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
        child->visible = c.visible;
        child->sampling_filter = c.filter;
        // A filter that neither case selects, so reading it back after the draw proves that the
        // layer restored the sampler and did not merely leave its own setting.
        Back().SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
        Mise::ShapeQueue& queue = child->GetShapeQueue();
        queue.SetBlend(0, 1.0f);
        ASSERT_EQ(queue.BitBlt(0, 0, 4, 4, child->resource.get(), 0, 0, 0, 1), 0);
        // Row 10 of the queue lands on screen row 6 + 2 + 10 = 18, below the first blit, and its
        // 16 pixels start at x = 16.
        ASSERT_EQ(queue.StretchBlt(0, 10, 16, 1, &halves, 0, 0, 2, 1), 0);
        queue.Submit();
        child->UpdateShapeQueue();
        child->DrawShapeQueue(1, 2);
        EXPECT_EQ(Back().GetSamplerState(0, D3DSAMP_MINFILTER), DWORD(D3DTEXF_ANISOTROPIC))
            << "put back";
        std::vector<std::uint32_t> p = Pixels();
        if (!c.visible) {
            ExpectBox(p, 0, 0, 0, 0, Black);
            // The hidden layer's blits must not remain as built sprites, or they would appear once
            // it is shown again.
            EXPECT_EQ(queue.BuiltCount(), 0u);
            continue;
        }
        // World position (15, 6) plus the offset (1, 2).
        EXPECT_EQ(At(p, 16, 8), Red);
        EXPECT_EQ(At(p, 19, 11), Red);
        EXPECT_EQ(At(p, 15, 8), Black);
        EXPECT_EQ(At(p, 20, 8), Black);
        EXPECT_EQ(At(p, 16, 12), Black);
        // The two texels stretched over 16 pixels: hard halves with point filtering, shades
        // between them with linear filtering.
        int shades = 0;
        for (int x = 16; x < 32; ++x) {
            const std::uint32_t px = At(p, x, 18);
            // With point filtering each texel covers eight pixels, so the colour changes at 16 + 8
            // = 24 with no shade between.
            if (c.filter == 0) {
                EXPECT_EQ(px, x < 24 ? Red : Blue) << x;
            }
            // Counts the pixels that are neither pure red nor pure blue. Linear filtering blends
            // over the distance between the two texel centres, so several are expected.
            shades += px != Red && px != Blue;
        }
        if (c.filter == 1) {
            EXPECT_GT(shades, 4);
        }
    }
}

} // namespace
