// Animation data files made by the writer, read back into the model: every version's layout,
// the values the format fixes, motions, aliases and chains, packaged and plain files alike.
#include "AnimFixture.h"

#include "engine/anim/MaskSpriteLayerData.h"
#include "platform/files/PackageSet.h"
#include "platform/gfx/Matrix4.h"
#include "tests/support/PackageFixture.h"
#include "tools/lib/PackageWriter.h"

#include <cmath>
#include <cstring>

namespace {

using namespace animtest;

// Writes small files with AnimationDataWriter, loads them into new sets and compares the resulting
// takes, key frames, layers and boxes with values worked out by hand. Where results could depend
// on earlier records, the tests load the same record or key frame alone in a file and require
// equal results. Several tests load two files into one set, because a load adds to what is there.
// Layers are reached through the key frames, and their class has to be known before they are cast.
class AnimationFileTest : public AnimFixture {
protected:
    // The first layer of key frame `frame` of take `take`.
    template <class Layer = Tarn::IAnimationLayer>
    static Layer* LayerAt(const Tarn::AnimationSet2D& set, std::size_t take, int frame,
                          int layer = 0) {
        // A missing take throws from at(). The two EXPECT checks report a bad index without
        // leaving the function, since ASSERT can't be used in one that returns a value. The cast
        // to Layer is unchecked, so the caller must name the class the record's shape gives.
        const auto& t = *set.takes.at(take);
        EXPECT_LT(frame, t.keyFrameCount);
        EXPECT_LT(layer, t.keyFrames[frame].layerCount);
        return static_cast<Layer*>(t.keyFrames[frame].layers[layer]);
    }
};

// One case per version: what its layout carries and what the model must then hold.
struct VersionCase {
    int version;
    Tools::AnimTexture::Type textureType; // versions 10-11 always write a 128-byte name
    std::int8_t shape;                    // versions 15 and up
    // Shapes 0 and 3 both become sprite layers, 1 a ring and 2 a cylinder.
    int expectedKind;
    // Whether the record asks for its source to be kept; without it the layer's source is expected
    // to be null.
    bool keepByte;                        // version 16
    std::size_t points;                   // versions 14 and up choose; older files have three
};

TEST_F(AnimationFileTest, EveryVersionReadsItsOwnLayout) {
    Put("tex.png", GradientPng(32, 16));
    Put("clip.png", GradientPng(32, 16));
    const VersionCase cases[] = {
        {10, Tools::AnimTexture::File, 0, Tarn::IAnimationLayer::Sprite, false, 3},
        {11, Tools::AnimTexture::File, 0, Tarn::IAnimationLayer::Sprite, false, 3},
        {12, Tools::AnimTexture::Clipped, 0, Tarn::IAnimationLayer::Sprite, false, 3},
        {13, Tools::AnimTexture::Embedded, 0, Tarn::IAnimationLayer::Sprite, false, 3},
        {14, Tools::AnimTexture::File, 0, Tarn::IAnimationLayer::Sprite, false, 0},
        {15, Tools::AnimTexture::Clipped, 1, Tarn::IAnimationLayer::Ring, false, 2},
        {15, Tools::AnimTexture::File, 2, Tarn::IAnimationLayer::Cylinder, false, 1},
        {16, Tools::AnimTexture::Embedded, 3, Tarn::IAnimationLayer::Sprite, true, 5},
        {16, Tools::AnimTexture::File, 0, Tarn::IAnimationLayer::Sprite, false, 4},
        {40, Tools::AnimTexture::File, 1, Tarn::IAnimationLayer::Ring, true, 1},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + " shape " + std::to_string(c.shape));
        Tools::AnimationDataWriter w;
        w.version = c.version;
        Tools::AnimTexture tex;
        tex.type = c.version < 12 ? Tools::AnimTexture::File : c.textureType;
        tex.name = tex.type == Tools::AnimTexture::Clipped ? "clip.png" : "tex.png";
        // The rectangle and the image bytes are filled in for every type, so cases differ in the
        // type and not in how the entry was prepared.
        tex.x = 4;
        tex.y = 2;
        tex.w = 8;
        tex.h = 8;
        tex.bytes = SolidVlbm(8, 8, 0xFF00FF00);
        w.textures = {tex};
        Tools::AnimLayer layer = Sprite(0, 1, 2, 8, 8);
        layer.shape = c.shape;
        layer.params = {10, 20, 8, 12};
        layer.keep = c.keepByte ? 1 : 0;
        Tools::AnimKeyFrame f = Frame(3, {layer}, c.version);
        // Lists of one, two and one boxes: boxEnd holds running ends, so 1, 3 and 4 are expected,
        // and list k starts where list k-1 ends.
        f.boxes[0] = {{0, 0, 9, 19, 0}};
        f.boxes[1] = {{0, 0, 1, 1, 0}, {2, 2, 3, 3, 0}};
        f.boxes[2] = {{-4, -4, 3, 3, 0}};
        if (c.version >= 14) {
            // Frame may have put points in already; they are cleared so that the count is exactly
            // the case's, zero included.
            f.points.clear();
            for (std::size_t p = 0; p < c.points; ++p)
                f.points.emplace_back(int(p) + 0x10000, -int(p));
        }
        // The first and the last value are marked, so a block read too short or shifted would
        // show.
        f.values[0] = -7;
        f.values[23] = 23;
        f.flags = {0x80000001u, 2};
        w.takes = {Take(5, {f, Frame(2, {}, c.version)})};
        // Two signed 16-bit values in one word: the low half 0x0003 is 3 and the high half 0xFFFE
        // is -2.
        w.takes[0].values = 0xFFFE0003u;
        w.takes[0].loop = 1;

        auto set = NewSet();
        ASSERT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));
        ASSERT_EQ(set->takes.size(), 1u);
        const Tarn::Actor2DTakeData& t = *set->takes[0];
        EXPECT_EQ(set->FindMotion(5), &t);
        EXPECT_EQ(t.keyFrameCount, 2);
        // Durations count in units of 100 and ends accumulate: 3 gives 300, then 2 more gives 500,
        // which is also the length of the take.
        EXPECT_EQ(t.length, 500);
        EXPECT_EQ(t.keyFrames[0].end, 300);
        EXPECT_EQ(t.keyFrames[1].end, 500);
        EXPECT_EQ(t.values[0], 3);
        EXPECT_EQ(t.values[1], -2);
        EXPECT_EQ(t.loop, 1);
        const Tarn::AnimationKeyFrame& k = t.keyFrames[0];
        EXPECT_EQ(k.values[0], -7);
        EXPECT_EQ(k.values[23], 23);
        EXPECT_EQ(k.flags[0], 0x80000001u);
        EXPECT_EQ(k.flags[1], 2u);
        EXPECT_EQ(k.boxEnd[0], 1);
        EXPECT_EQ(k.boxEnd[1], 3);
        EXPECT_EQ(k.boxEnd[2], 4);
        // The box in list 2 runs from -4 to 3 with both edges included, so it covers -4 to 4 and
        // its centre is 0.
        EXPECT_FLOAT_EQ(k.boxes[3].transform.getOrigin().x(), 0.0f);
        ASSERT_EQ(std::size_t(k.pointCount), c.points);
        if (c.version >= 14 && c.points > 1) {
            EXPECT_EQ(k.points[1].x, 1); // the low half of 0x10001
            EXPECT_EQ(k.points[1].y, -1);
        }
        ASSERT_EQ(k.layerCount, 1);
        EXPECT_EQ(k.layers[0]->GetType(), c.expectedKind);
        // Each layer class has its own source member, so the cast must follow the expected kind;
        // the type was compared just above.
        const Tarn::LayerSource* source =
            c.expectedKind == Tarn::IAnimationLayer::Ring
                ? static_cast<Tarn::RingLayerData*>(k.layers[0])->source
            : c.expectedKind == Tarn::IAnimationLayer::Cylinder
                ? static_cast<Tarn::CylinderLayerData*>(k.layers[0])->source
                : static_cast<Tarn::SpriteLayerData*>(k.layers[0])->source;
        EXPECT_EQ(source != nullptr, c.keepByte);
        if (source) {
            EXPECT_EQ(source->width, 8);
            EXPECT_TRUE(source->texture) << "the texture entry loads";
            if (c.expectedKind == Tarn::IAnimationLayer::Ring) {
                EXPECT_FLOAT_EQ(source->p0, 10.0f);
                EXPECT_FLOAT_EQ(source->p1, 20.0f);
            }
        }
        // The second key frame has no layers and adds nothing to the set.
        EXPECT_EQ(set->layers.size(), 1u);
    }
}

TEST_F(AnimationFileTest, BoxesFollowTheirEdgesAndTurnAboutTheOrigin) {
    // Expected centre and half extents. Right and bottom edges are inclusive: 0 to 9 is 10 wide,
    // so centre 5 and half 5. For the second box the unturned centre is (10, 0), and 90 degrees
    // about the origin moves it to (0, 10). A box with equal edges is still one unit wide.
    struct Case {
        Tools::AnimBox box;
        float ox, oy, hx, hy;
    } cases[] = {
        {{0, 0, 9, 19, 0}, 5, 10, 5, 10},
        {{5, -5, 14, 4, 90}, 0, 10, 5, 5},
        {{5, -5, 14, 4, -90}, 0, -10, 5, 5},
        {{-10, -10, 9, 9, 180}, 0, 0, 10, 10},
        {{3, 3, 3, 3, 0}, 3.5f, 3.5f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box.angle);
        Tools::AnimationDataWriter w;
        Tools::AnimKeyFrame f = Frame(1, {});
        f.boxes[2] = {c.box};
        w.takes = {Take(1, {f})};
        auto set = NewSet();
        ASSERT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));
        // The box was written to list 2, but with lists 0 and 1 empty it is still the first in the
        // shared array.
        const Tarn::CollisionBox& b = set->takes[0]->keyFrames[0].boxes[0];
        EXPECT_NEAR(b.transform.getOrigin().x(), c.ox, 1e-4);
        EXPECT_NEAR(b.transform.getOrigin().y(), c.oy, 1e-4);
        EXPECT_FLOAT_EQ(b.halfExtents.x(), c.hx);
        EXPECT_FLOAT_EQ(b.halfExtents.y(), c.hy);
        EXPECT_FLOAT_EQ(b.halfExtents.z(), 1.0f);
        // The basis turns +x toward +y by the angle.
        const float a = float(c.box.angle) * 3.1415927f / 180.0f;
        // Turning the unit x vector gives (cos a, sin a), which separates 90 from -90 where the
        // half extents are the same.
        const btVector3 x = b.transform.getBasis() * btVector3(1, 0, 0);
        EXPECT_NEAR(x.x(), std::cos(a), 1e-5);
        EXPECT_NEAR(x.y(), std::sin(a), 1e-5);
    }
}

TEST_F(AnimationFileTest, ClippedTexturesStopAtTheImageEdge) {
    Put("wide.png", GradientPng(120, 10));
    // The cut is w + 2 by h + 2, limited to the 120 by 10 image. At x 10 a width of 5 gives 7; at
    // x 100 a width of 50 asks for 52 and gets the 20 columns left; at x -5 a width of 10 asks for
    // 12 and loses the 5 outside. The red of the first pixel tells the column at which the cut
    // began.
    struct Case {
        std::int32_t x, y, w, h;
        std::uint32_t width, height; // 0: no texture
        int firstRed;
    } cases[] = {
        {100, 0, 50, 4, 20, 6, 100}, // w + 2 would run 32 past the edge
        {10, 2, 5, 3, 7, 5, 10},
        {-5, 0, 10, 2, 7, 4, 0}, // starts left of the image: the part inside
        {120, 0, 4, 4, 0, 0, 0}, // at the edge: nothing left
        {0, 12, 4, 4, 0, 0, 0},  // below the image
        {0, 0, -3, 4, 0, 0, 0},  // negative width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        Tools::AnimationDataWriter w;
        Tools::AnimTexture tex;
        tex.type = Tools::AnimTexture::Clipped;
        tex.name = "wide.png";
        tex.x = c.x;
        tex.y = c.y;
        tex.w = c.w;
        tex.h = c.h;
        w.textures = {tex};
        Tools::AnimLayer l = Sprite(0, 0, 0, 4, 4);
        // Keeps the source record, through which the test reaches the texture.
        l.keep = 1;
        w.takes = {Take(1, {Frame(1, {l})})};
        auto set = NewSet();
        ASSERT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));
        auto* layer = LayerAt<Tarn::SpriteLayerData>(*set, 0, 0);
        ASSERT_TRUE(layer->source);
        const auto& texture = layer->source->texture;
        // An empty cut doesn't fail the load: the layer and its source exist, with no texture.
        if (c.width == 0) {
            EXPECT_FALSE(texture);
            continue;
        }
        ASSERT_TRUE(texture && texture->texture);
        port::d3d9::D3DSURFACE_DESC desc{};
        ASSERT_EQ(texture->texture->GetLevelDesc(0, &desc), port::d3d9::D3D_OK);
        EXPECT_EQ(desc.Width, c.width);
        EXPECT_EQ(desc.Height, c.height);
        port::d3d9::D3DLOCKED_RECT lr{};
        ASSERT_EQ(texture->texture->LockRect(0, &lr, nullptr, 0), port::d3d9::D3D_OK);
        // Read before UnlockRect, since the pointer holds only while the level is locked. Red is
        // in bits 16 to 23.
        const std::uint32_t first = *static_cast<const std::uint32_t*>(lr.pBits);
        texture->texture->UnlockRect(0);
        EXPECT_EQ(int(first >> 16 & 0xFF), c.firstRed);
    }
}

TEST_F(AnimationFileTest, TransformBlocksGiveColourBlendAndMatrix) {
    Put("tex.png", GradientPng(16, 16));
    Tools::AnimationDataWriter w;
    Tools::AnimTexture tex;
    tex.name = "tex.png";
    w.textures = {tex};
    std::vector<Tools::AnimLayer> layers;
    // An index outside 0-4 first of all: the running mode starts at alpha.
    Tools::AnimLayer l = Sprite(0, 0, 0, 8, 8);
    l.transformKind = 2;
    l.blendIndex = 9;
    layers.push_back(l);
    // Indices 0 to 4 give modes 1 to 5. One record is changed and copied throughout this test, so
    // a field set for one layer carries on into the next ones.
    for (int index = 0; index < 5; ++index) {
        l.blendIndex = std::int16_t(index);
        layers.push_back(l);
    }
    l.blendIndex = -1; // keeps the mode before (5)
    layers.push_back(l);
    l.transformKind = 1; // no block: alpha and opaque white
    // A colour that must have no effect: without a block the layer stays white, as the check on
    // layer 7 shows.
    l.argb = 0x12345678;
    layers.push_back(l);
    l.transformKind = 2;
    l.blendIndex = 7; // the record before had no block: alpha again
    // Alpha 0x80 is 128 / 255, about 0.50196; red is full, green and blue are zero.
    l.argb = 0x80FF0000;
    l.anchorX = 4;
    l.anchorY = 2;
    l.scaleX = 150;
    l.scaleY = -50;
    l.rotation = {0, 0, 90};
    layers.push_back(l);
    l.transformKind = 0; // doubled
    layers.push_back(l);
    w.takes = {Take(1, {Frame(1, layers)})};
    auto set = NewSet();
    ASSERT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));

    // In the order pushed: the bad index, 0 to 4, the kept mode, no block, the bad index after it,
    // and the doubled kind, which gives mode 1 whatever its blend index.
    const int blends[] = {1, 1, 2, 3, 4, 5, 5, 1, 1, 1};
    for (int j = 0; j < 10; ++j)
        EXPECT_EQ(LayerAt<Tarn::SpriteLayerData>(*set, 0, 0, j)->blend, blends[j]) << j;

    float* white = LayerAt<Tarn::SpriteLayerData>(*set, 0, 0, 7)->drawable.GetColor();
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(white[i], 1.0f);
    auto* turned = LayerAt<Tarn::SpriteLayerData>(*set, 0, 0, 8);
    const float* rgba = turned->drawable.GetColor();
    EXPECT_FLOAT_EQ(rgba[0], 1.0f);
    EXPECT_FLOAT_EQ(rgba[1], 0.0f);
    EXPECT_FLOAT_EQ(rgba[2], 0.0f);
    EXPECT_NEAR(rgba[3], 0.50196f, 1e-5);

    // T(-a) S R(z 90) T(a) T(-a) for row vectors: the point (x, y) goes to
    // R(S(x - 4, y - 2)) with R turning +x to +y: (1.5 (x - 4), -0.5 (y - 2)) -> (0.5 (y - 2), 1.5 (x - 4)).
    float m[16];
    turned->drawable.GetMatrix(m);
    // Row vectors: the translation is in elements 12 and 13. z is left out, as the points lie in
    // the plane z = 0.
    auto apply = [&](float x, float y, float* out) {
        out[0] = x * m[0] + y * m[4] + m[12];
        out[1] = x * m[1] + y * m[5] + m[13];
    };
    // The anchor (4, 2) must land on the origin. From there (5, 2) goes to (0, 1.5), (4, 4) to (1,
    // 0) and (0, 0) to (-1, -6), so swapped axes or a lost sign would show.
    const float points[][2] = {{4, 2}, {5, 2}, {4, 4}, {0, 0}};
    for (const auto& p : points) {
        float got[2];
        apply(p[0], p[1], got);
        EXPECT_NEAR(got[0], 0.5f * (p[1] - 2), 1e-5) << p[0] << "," << p[1];
        EXPECT_NEAR(got[1], 1.5f * (p[0] - 4), 1e-5) << p[0] << "," << p[1];
    }
    // Doubled: S(2) then T(-anchor).
    LayerAt<Tarn::SpriteLayerData>(*set, 0, 0, 9)->drawable.GetMatrix(m);
    float got[2];
    // Twice (3, 5) is (6, 10), less the anchor (4, 2) gives (2, 8). Subtracting the anchor before
    // doubling would give (-2, 6) instead.
    apply(3, 5, got);
    EXPECT_FLOAT_EQ(got[0], 2.0f);
    EXPECT_FLOAT_EQ(got[1], 8.0f);
}

// Layers and boxes that repeat, or change in one field, from record to record: each must come
// out exactly as when it is the only one in its file.
TEST_F(AnimationFileTest, RepeatedPlacementsAndBoxesMatchLoneRecords) {
    Put("tex.png", GradientPng(16, 16));
    Tools::AnimTexture tex;
    tex.name = "tex.png";
    std::vector<Tools::AnimLayer> layers;
    Tools::AnimLayer l = Sprite(0, 0, 0, 8, 8);
    l.transformKind = 2;
    l.anchorX = 3;
    l.anchorY = 5;
    l.scaleX = 150;
    l.scaleY = 80;
    l.rotation = {0, 0, 30};
    // Writes the record as it was, then twice with the change. The change stays in l, so the next
    // call starts by writing the same record a third time before it alters another field.
    auto add = [&](auto change) {
        layers.push_back(l);
        change(l);
        layers.push_back(l);
        layers.push_back(l);
    };
    add([](Tools::AnimLayer& x) { x.anchorX = 4; });
    add([](Tools::AnimLayer& x) { x.anchorY = -5; });
    add([](Tools::AnimLayer& x) { x.scaleX = 40; });
    add([](Tools::AnimLayer& x) { x.scaleY = -100; });
    add([](Tools::AnimLayer& x) { x.rotation[0] = 10; });
    add([](Tools::AnimLayer& x) { x.rotation[1] = 20; });
    add([](Tools::AnimLayer& x) { x.rotation[2] = 45; });
    // From here the kind changes too, and an anchor changes under each new kind: a result
    // remembered for one kind must not be handed to a record of another kind with the same
    // numbers.
    add([](Tools::AnimLayer& x) { x.transformKind = 0; });
    add([](Tools::AnimLayer& x) { x.anchorX = 7; });
    add([](Tools::AnimLayer& x) { x.transformKind = 1; });
    add([](Tools::AnimLayer& x) { x.anchorY = 9; });
    add([](Tools::AnimLayer& x) { x.transformKind = 2; });
    std::vector<Tools::AnimBox> boxes;
    Tools::AnimBox b{0, 0, 9, 19, 30};
    for (int field = 0; field < 5; ++field) {
        boxes.push_back(b);
        // Taken in field order, so fields 0 to 3 move one edge each by 3 and field 4 changes the
        // angle. The changes pile up, and each box differs from the one before in one field at
        // most.
        std::int32_t* edges[] = {&b.left, &b.top, &b.right, &b.bottom};
        if (field < 4)
            *edges[field] += 3;
        else
            b.angle = 45;
        boxes.push_back(b);
    }
    // The very first box again, now after boxes that differ from it in every field.
    boxes.push_back(boxes.front());
    // A key frame's layer count can't go above 127. Twelve calls of add give 36 layers, so there
    // is room for more.
    ASSERT_LE(layers.size(), 127u);

    auto load = [&](std::vector<Tools::AnimLayer> ls, std::vector<Tools::AnimBox> bs) {
        Tools::AnimationDataWriter w;
        w.textures = {tex};
        Tools::AnimKeyFrame f = Frame(1, std::move(ls));
        // All boxes go to list 1, so the end of list 2 is their total number.
        f.boxes[1] = std::move(bs);
        w.takes = {Take(1, {f})};
        auto set = NewSet();
        EXPECT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));
        return set;
    };
    auto all = load(layers, boxes);
    // The helper returns a value and can only report a failed load, so the test stops here before
    // it reaches into an empty set.
    ASSERT_FALSE(all->takes.empty());
    const Tarn::AnimationKeyFrame& frame = all->takes[0]->keyFrames[0];
    ASSERT_EQ(std::size_t(frame.layerCount), layers.size());
    ASSERT_EQ(std::size_t(frame.boxEnd[2]), boxes.size());
    for (std::size_t j = 0; j < layers.size(); ++j) {
        auto alone = load({layers[j]}, {});
        float got[16], want[16];
        LayerAt<Tarn::SpriteLayerData>(*all, 0, 0, int(j))->drawable.GetMatrix(got);
        LayerAt<Tarn::SpriteLayerData>(*alone, 0, 0)->drawable.GetMatrix(want);
        // Compared bit for bit, not nearly: a matrix reached by another order of operations could
        // differ in its last digits, and that counts as a failure here.
        EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << "layer " << j;
    }
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        auto alone = load({}, {boxes[i]});
        const Tarn::CollisionBox& got = frame.boxes[i];
        const Tarn::CollisionBox& want = alone->takes[0]->keyFrames[0].boxes[0];
        EXPECT_TRUE(got.transform == want.transform) << "box " << i;
        EXPECT_TRUE(got.halfExtents == want.halfExtents) << "box " << i;
    }
}

// Records and whole key frames that repeat build layers of their own that show just what the
// first ones built show, and key frames equal to the first; a mode kept from the record before,
// the take's own effect layers and a take that keeps source records still count.
TEST_F(AnimationFileTest, RepeatedRecordsAndKeyFramesBuildLikeTheFirst) {
    Put("tex.png", GradientPng(16, 16));
    Put("tex2.png", GradientPng(16, 16, 200));
    Tools::AnimationDataWriter w;
    // Names motion 2 as a mask source, so take 2 has to keep the source of its layers while takes
    // 1 and 3 don't.
    w.maskSources = {{1, 2}};
    Tools::AnimTexture tex, tex2;
    tex.name = "tex.png";
    tex2.name = "tex2.png";
    w.textures = {tex, tex2};
    const Tools::AnimLayer first = Sprite(0, 1, 2, 8, 8);
    // Differs from the first in the texture alone, so layers may not be matched by position and
    // size only.
    Tools::AnimLayer second = first;
    second.texture = 1;
    Tools::AnimLayer centred = Sprite(1, 0, 0, 4, 4);
    centred.shape = 3;
    centred.params = {2, 3, 0, 0};
    const Tools::AnimLayer missing = Sprite(5, 0, 0, 4, 4); // past the texture table
    Tools::AnimLayer setter = Sprite(0, 0, 0, 4, 4);
    setter.transformKind = 2;
    setter.blendIndex = 2; // mode 3
    const Tools::AnimLayer plain = Sprite(0, 0, 0, 4, 4); // no block: mode 1
    Tools::AnimLayer kept = Sprite(0, 2, 2, 6, 6);
    kept.transformKind = 2;
    kept.blendIndex = 9; // keeps the mode before
    kept.argb = 0x80FF0000;
    kept.anchorX = 3;
    kept.rotation = {0, 0, 30};
    // The value goes into values[0], negated into values[23], into flags[1], and into the x of
    // point 0 and the y of point 1. The x of point 1 is 3 in every key frame.
    auto frame = [&](std::vector<Tools::AnimLayer> layers, std::int16_t value) {
        Tools::AnimKeyFrame f = Frame(1, std::move(layers));
        f.values[0] = value;
        f.values[23] = -value;
        f.flags = {0x80000001u, std::uint32_t(value)};
        f.boxes[0] = {{0, 0, 9, 19, 0}};
        f.boxes[2] = {{-4, -4, 3, 3, 30}};
        f.points = {{value, 2}, {3, -value}};
        return f;
    };
    // Both end with the same record, kept, but the one before it sets mode 3 here and mode 1 in
    // the odd key frame. The same bytes must therefore give different blend modes.
    const auto even = frame({first, EffectSlot(), centred, missing, setter, kept}, 5);
    const auto odd = frame({second, EffectSlot(), centred, missing, plain, kept}, 6);
    // Key frames 2, 3 and 5 repeat earlier ones whole. Key frame 4 has the layers of the even ones
    // with a value of its own, so its layers can be alike while its values are not.
    Tools::AnimTake withEffect = Take(1, {even, odd, even, odd, frame(even.layers, 7), even});
    withEffect.effects.resize(1);
    w.takes = {withEffect, Take(2, {even}), Take(3, {even}),
               Take(4, {frame({plain}, 1), frame({kept}, 1), frame({setter}, 1),
                        frame({kept}, 1)})};
    auto set = NewSet();
    ASSERT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));
    // One effect layer, then five drawn layers in each of the six key frames of take 1, five each
    // for takes 2 and 3, and four for take 4: 45. Effect slots add none, and repeated records are
    // not shared.
    ASSERT_EQ(set->layers.size(), 1u + 6 * 5 + 5 + 5 + 4);

    auto expectLike = [&](const Tarn::AnimationKeyFrame& got, const Tarn::AnimationKeyFrame& want,
                          bool sameValues) {
        ASSERT_EQ(got.layerCount, want.layerCount);
        for (int j = 0; j < got.layerCount; ++j) {
            SCOPED_TRACE(testing::Message() << "layer " << j);
            ASSERT_EQ(got.layers[j]->GetType(), want.layers[j]->GetType());
            if (got.layers[j]->GetType() == Tarn::IAnimationLayer::BM) {
                // The effect layer belongs to the take, so its key frames point to the same
                // object; drawn layers, in contrast, must be separate objects with equal contents.
                EXPECT_EQ(got.layers[j], want.layers[j]) << "the take's own effect layer";
                continue;
            }
            const auto* g = static_cast<const Tarn::SpriteLayerData*>(got.layers[j]);
            const auto* h = static_cast<const Tarn::SpriteLayerData*>(want.layers[j]);
            ASSERT_NE(g, h);
            EXPECT_EQ(g->blend, h->blend);
            EXPECT_EQ(g->drawable.GetTexture(), h->drawable.GetTexture());
            const auto gotCorners = g->drawable.Vertices(), wantCorners = h->drawable.Vertices();
            EXPECT_EQ(std::memcmp(&gotCorners, &wantCorners, sizeof gotCorners), 0);
            // 16 bytes are the four floats of the colour.
            EXPECT_EQ(std::memcmp(g->drawable.GetColor(), h->drawable.GetColor(), 16), 0);
            float gotMatrix[16], wantMatrix[16];
            EXPECT_EQ(std::memcmp(g->drawable.GetMatrix(gotMatrix),
                                  h->drawable.GetMatrix(wantMatrix), sizeof gotMatrix),
                      0);
            // Take 1 is no mask source and none of its records asks to be kept.
            EXPECT_FALSE(g->source);
        }
        // With sameValues false the values have to differ, so a key frame wrongly copied whole
        // from an earlier one fails as well.
        EXPECT_EQ(std::memcmp(got.values, want.values, sizeof got.values) == 0, sameValues);
        EXPECT_EQ(got.flags[1] == want.flags[1], sameValues);
        EXPECT_EQ(std::memcmp(got.boxEnd, want.boxEnd, sizeof got.boxEnd), 0);
        for (int b = 0; b < got.boxEnd[2]; ++b)
            EXPECT_TRUE(got.boxes[b].transform == want.boxes[b].transform &&
                        got.boxes[b].halfExtents == want.boxes[b].halfExtents)
                << "box " << b;
        ASSERT_EQ(got.pointCount, want.pointCount);
        EXPECT_EQ(got.points[0].x == want.points[0].x, sameValues);
        EXPECT_EQ(got.points[1].x, want.points[1].x);
    };
    const Tarn::Actor2DTakeData& t = *set->takes[0];
    const int like[] = {0, 1, 0, 1, 0, 0}; // key frame 4 has its own values
    for (int f = 2; f < 6; ++f) {
        SCOPED_TRACE(testing::Message() << "key frame " << f);
        expectLike(t.keyFrames[f], t.keyFrames[like[f]], f != 4);
        // The end time is the key frame's own even when the rest repeats: each lasts 100, so key
        // frame 5 ends at 600.
        EXPECT_EQ(t.keyFrames[f].end, (f + 1) * 100);
    }
    EXPECT_EQ(t.keyFrames[2].values[23], -5);
    EXPECT_EQ(t.keyFrames[3].points[1].y, -6);
    EXPECT_NE(LayerAt<Tarn::SpriteLayerData>(*set, 0, 1)->drawable.GetTexture(),
              LayerAt<Tarn::SpriteLayerData>(*set, 0, 0)->drawable.GetTexture());
    EXPECT_FALSE(LayerAt<Tarn::SpriteLayerData>(*set, 0, 0, 3)->drawable.GetTexture());
    // The same bytes after a record of mode 3 and after one of mode 1.
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(LayerAt<Tarn::SpriteLayerData>(*set, 0, f, 5)->blend, f % 2 ? 1 : 3) << f;
    // A mask source's take keeps the source of every layer, in a repeated key frame too.
    for (int j = 0; j < 5; ++j)
        EXPECT_TRUE(LayerAt<Tarn::SpriteLayerData>(*set, 1, 0, j)->source) << j;
    // A take without effect layers shows none in the effect place of a repeated key frame.
    const Tarn::AnimationKeyFrame& noEffect = set->takes[2]->keyFrames[0];
    // Six records less the effect slot, which has no effect layer to show in this take.
    ASSERT_EQ(noEffect.layerCount, 5);
    // Index 1 of the first take is its effect layer; skipping it lines up the two lists.
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ(noEffect.layers[j]->GetType(), t.keyFrames[0].layers[j < 1 ? 0 : j + 1]->GetType());
    // A key frame repeated after a key frame that ends in another mode.
    EXPECT_EQ(LayerAt<Tarn::SpriteLayerData>(*set, 3, 1)->blend, 1);
    // The running mode passes from one key frame to the next. Plain leaves mode 1 for key frame 1
    // and setter leaves mode 3 for key frame 3, though both hold the same record.
    EXPECT_EQ(LayerAt<Tarn::SpriteLayerData>(*set, 3, 3)->blend, 3);
}

// Key frames whose boxes repeat those of the key frame before, whole, split differently between
// the three lists, or with one box changed, in both box layouts: each key frame's boxes and
// ranges must come out as when it is the only key frame of its file.
TEST_F(AnimationFileTest, KeyFramesWithRepeatedBoxesMatchLoneKeyFrames) {
    using Boxes = std::array<std::vector<Tools::AnimBox>, 3>;
    // c is b with its bottom edge moved by one, the smallest change that must not pass for a
    // repeat.
    const Tools::AnimBox a{0, 0, 9, 19, 0}, b{-6, -28, 6, -2, 0}, c{-6, -28, 6, -1, 0};
    // Key frames 0 to 2 hold the same two boxes, but the third splits them as ends 1, 1, 2 instead
    // of 1, 2, 2. Then one box changes and repeats, two key frames are empty, and a single box
    // follows. The last three hold a and b again with ends 0, 1, 2, then 0, 2, 2, then 1, 2, 2.
    // Comparing the boxes alone would miss the new ranges.
    const Boxes frames[] = {
        {{{a}, {b}, {}}}, {{{a}, {b}, {}}},  {{{a}, {}, {b}}}, {{{a}, {c}, {}}},
        {{{a}, {c}, {}}}, {{{}, {}, {}}},    {{{}, {}, {}}},   {{{a}, {}, {}}},
        {{{}, {a}, {b}}}, {{{}, {a, b}, {}}}, {{{a}, {b}, {}}},
    };
    // One version for each of the two box layouts.
    for (int version : {13, 16}) {
        SCOPED_TRACE(version);
        auto load = [&](const std::vector<Boxes>& boxes) {
            Tools::AnimationDataWriter w;
            w.version = version;
            Tools::AnimTake take = Take(1, {});
            for (const Boxes& bs : boxes) {
                take.keyFrames.push_back(Frame(1, {}, version));
                take.keyFrames.back().boxes = bs;
            }
            w.takes = {take};
            auto set = NewSet();
            EXPECT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));
            return set;
        };
        auto all = load(std::vector<Boxes>(std::begin(frames), std::end(frames)));
        ASSERT_EQ(all->takes.size(), 1u);
        for (std::size_t i = 0; i < std::size(frames); ++i) {
            SCOPED_TRACE(i);
            auto alone = load({frames[i]});
            const Tarn::AnimationKeyFrame& got = all->takes[0]->keyFrames[i];
            const Tarn::AnimationKeyFrame& want = alone->takes[0]->keyFrames[0];
            ASSERT_EQ(std::vector<int>(got.boxEnd, got.boxEnd + 3),
                      std::vector<int>(want.boxEnd, want.boxEnd + 3));
            // Stops at the end of the last list; nothing is expected of entries past it.
            for (int k = 0; k < want.boxEnd[2]; ++k) {
                EXPECT_TRUE(got.boxes[k].transform == want.boxes[k].transform) << "box " << k;
                EXPECT_TRUE(got.boxes[k].halfExtents == want.boxes[k].halfExtents) << "box " << k;
            }
        }
    }
}

TEST_F(AnimationFileTest, MotionsAliasesAndChains) {
    Tools::AnimationDataWriter w;
    w.takes = {
        Take(-2, {Frame(1, {})}),     // 0: an orphan continuation
        Alias(30, 20),                // defined below: still takes effect
        Alias(31, 99),                // never defined: nothing
        Take(10, {Frame(1, {})}),     // 1
        Take(-2, {Frame(2, {})}),     // 2: continues 1
        Take(-2, {Frame(3, {})}),     // 3: continues 2
        Take(20, {Frame(4, {})}),     // 4
        Take(10, {Frame(5, {})}),     // 5: replaces 1 as motion 10
    };
    auto set = NewSet();
    ASSERT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));
    // Eight records, of which the two aliases make no take, so the numbers in the comments above
    // are positions in takes.
    ASSERT_EQ(set->takes.size(), 6u);
    auto take = [&](std::size_t i) { return set->takes[i]; };
    EXPECT_EQ(take(0)->prev, nullptr);
    // The take after the orphan has an id of its own, so it starts a new chain and isn't linked to
    // it.
    EXPECT_EQ(take(0)->next, nullptr);
    EXPECT_EQ(take(1)->next, take(2));
    EXPECT_EQ(take(2)->prev, take(1));
    EXPECT_EQ(take(2)->next, take(3));
    EXPECT_EQ(take(3)->prev, take(2));
    EXPECT_EQ(take(3)->next, nullptr);
    // The later definition wins for the lookup, but take 1 stays in the set and keeps its chain of
    // continuations.
    EXPECT_EQ(set->FindMotion(10), take(5));
    EXPECT_EQ(set->FindMotion(20), take(4));
    EXPECT_EQ(set->FindMotion(30), take(4));
    EXPECT_EQ(set->FindMotion(31), nullptr);
    // Motions 10, 20 and 30. The continuations, the replaced definition and the alias to 99 add no
    // entry.
    EXPECT_EQ(set->motions.size(), 3u);

    // A second file adds to the set; an alias there reaches motions of the first.
    Tools::AnimationDataWriter second;
    second.takes = {Alias(40, 10), Take(5, {Frame(1, {})})};
    ASSERT_TRUE(set->LoadFromFile(Write(second, "b.anm").c_str(), nullptr));
    // The alias reaches take 5, the definition of motion 10 that was current when the second file
    // was loaded.
    EXPECT_EQ(set->FindMotion(40), take(5));
    // Takes of a second load are appended, so positions from the first load still hold.
    EXPECT_EQ(set->FindMotion(5), take(6));
    // Motions must stay in strictly rising order across loads, which also rules out two entries
    // with one id. Here they are 5, 10, 20, 30 and 40, although 40 and 5 were added last.
    for (std::size_t i = 1; i < set->motions.size(); ++i)
        EXPECT_LT(set->motions[i - 1].id, set->motions[i].id);
}

TEST_F(AnimationFileTest, EffectLayersKeepTheirPositionsAcrossLoads) {
    PutEffect("spark.bmb");
    // The number of drawn layers varies, so the layers of the second load don't fall into the same
    // pattern as those of the first.
    auto effectFile = [&](int layersBefore) {
        Tools::AnimationDataWriter w;
        w.effects = {"spark.bmb"};
        std::vector<Tools::AnimLayer> drawn(std::size_t(layersBefore), Sprite(0, 0, 0, 4, 4));
        Tools::AnimTake t = Take(1, {Frame(1, drawn)});
        t.effects.resize(2);
        t.effects[1].index = 0;
        // An x shift marks the second effect layer, so a swap of the two would be seen.
        t.effects[1].matrix[12] = 7.0f;
        t.effects[0].index = 0;
        std::vector<Tools::AnimLayer> slots = {EffectSlot(), EffectSlot(), EffectSlot()};
        t.keyFrames.push_back(Frame(1, slots));
        w.takes = {t};
        return w;
    };
    auto set = NewSet();
    Tools::AnimationDataWriter first = effectFile(2);
    ASSERT_TRUE(set->LoadFromFile(Write(first).c_str(), nullptr));
    Tools::AnimationDataWriter second = effectFile(1);
    ASSERT_TRUE(set->LoadFromFile(Write(second, "b.anm").c_str(), nullptr));
    ASSERT_EQ(set->takes.size(), 2u);
    // Two drawn layers and two effect layers from the first file, one and two from the second. The
    // six effect slots make no layers of their own.
    EXPECT_EQ(set->layers.size(), 7u);
    EXPECT_EQ(set->layers.capacity(), set->layers.size()) << "trimmed after each load";
    for (const auto& t : set->takes) {
        ASSERT_EQ(t->effectLayerCount, 2);
        for (int k = 0; k < 2; ++k) {
            // effectLayers is a position in the set's whole layer list, not in the take, so the
            // second load must count the layers already there.
            auto* layer = set->layers.at(std::size_t(t->effectLayers + k));
            ASSERT_EQ(layer->GetType(), Tarn::IAnimationLayer::BM);
            EXPECT_TRUE(static_cast<Tarn::BMLayerData*>(layer)->EffectBinary());
            EXPECT_FLOAT_EQ(static_cast<Tarn::BMLayerData*>(layer)->matrix[12], k == 1 ? 7.f : 0.f);
        }
        // The third slot has no effect layer left: it shows nothing.
        const Tarn::AnimationKeyFrame& f = t->keyFrames[1];
        ASSERT_EQ(f.layerCount, 2);
        // Slots take the take's effect layers in order and point to the same objects.
        EXPECT_EQ(f.layers[0], set->layers[std::size_t(t->effectLayers)]);
        EXPECT_EQ(f.layers[1], set->layers[std::size_t(t->effectLayers + 1)]);
    }
}

TEST_F(AnimationFileTest, PackagedAndPlainFilesGiveTheSameModel) {
    Tools::AnimationDataWriter w;
    w.version = 16;
    w.maskSources = {{1, 3}, {0, 4}};
    Tools::AnimTexture tex;
    tex.name = "tex.png";
    Tools::AnimTexture embedded;
    embedded.type = Tools::AnimTexture::Embedded;
    embedded.bytes = SolidVlbm(4, 4, 0xFF112233);
    w.textures = {tex, embedded};
    w.effects = {"spark.bmb"};
    Tools::AnimLayer ring = Sprite(1, 0, 0, 4, 4);
    ring.shape = 1;
    ring.params = {5, 9, 6, 0};
    Tools::AnimKeyFrame f = Frame(2, {Sprite(0, 1, 1, 8, 8), ring, EffectSlot()});
    f.boxes[1] = {{1, 2, 3, 4, 30}};
    f.points = {{9, 8}};
    Tools::AnimTake t = Take(3, {f, Frame(4, {Sprite(1, 0, 0, 2, 2)})});
    t.effects.resize(1);
    w.takes = {t, Take(-2, {Frame(1, {})}), Alias(8, 3)};
    // Built once and used for both loads, so a difference in the model can only come from how the
    // files are found and read.
    const std::vector<std::uint8_t> bytes = w.Build();
    const std::vector<std::uint8_t> png = GradientPng(16, 16);

    Put("tex.png", png);
    PutEffect("spark.bmb");
    // Loaded before any package set is current, so this one comes from the files on disk.
    auto plain = NewSet();
    ASSERT_TRUE(plain->LoadFromFile(WriteBytes(bytes).c_str(), nullptr));

    Tools::PackageWriter pw;
    ASSERT_TRUE(pw.AddFile("data/chr/a.anm", bytes));
    ASSERT_TRUE(pw.AddFile("data/chr/tex.png", png));
    ASSERT_TRUE(pw.AddDiskFile("data/chr/bmsln/spark.bmb", dir.File("chr/bmsln/spark.bmb")));
    std::string error;
    ASSERT_TRUE(pw.Write(dir.File("p.pak"), TestSupport::TestPackageKey(), &error)) << error;
    VL4::PackageSet packages;
    ASSERT_TRUE(packages.Mount(dir.File("p.pak"), TestSupport::TestPackageKey().GetPublicKey()));
    packages.SetCurrent();
    auto packaged = NewSet();
    const bool loaded = packaged->LoadFromFile("data/chr/a.anm", nullptr);
    // Cleared before the result is asserted: a failing ASSERT leaves the test at once, and the
    // local package set would be destroyed while still current.
    VL4::PackageSet::ClearCurrent();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Describe(*packaged), Describe(*plain));
    // Looks at the image and the effect themselves, to see that files named by the animation are
    // found in the package too, and not just the animation file.
    EXPECT_TRUE(LayerAt<Tarn::SpriteLayerData>(*packaged, 0, 0)->drawable.GetTexture());
    // The take's effect layer comes before its drawn layers in the list, which is why layer 0 can
    // be cast to it.
    EXPECT_TRUE(static_cast<Tarn::BMLayerData*>(packaged->layers[0])->EffectBinary());
}

} // namespace
