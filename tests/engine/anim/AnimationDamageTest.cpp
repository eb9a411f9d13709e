// Refused and damaged animation files: the load answers false and the set stays exactly as it
// was; fields that miss their tables load leniently.
#include "AnimFixture.h"

#include "engine/anim/MaskSpriteLayerData.h"
#include "tools/lib/EffectBinaryWriter.h"

#include <functional>

namespace {

using namespace animtest;

// Keeps one set with a good file already in it, together with the text Describe gives for it, and
// offers damaged files to that same set. Full builds a valid file that the tests cut short or give
// wrong counts, and ExpectRefused checks that the load fails and the description has not moved.
// The lenient test loads into a set of its own, because there the load succeeds and adds to the
// set.
class AnimationDamageTest : public AnimFixture {
protected:
    void SetUp() override {
        AnimFixture::SetUp();
        // A skip inside the base SetUp returns from that function alone, so it has to be asked for
        // here before the fixture's helpers are used.
        if (IsSkipped()) return;
        Put("tex.png", GradientPng(16, 16));
        PutEffect("spark.bmb");
        // Something in the set already, so that "unchanged" means something.
        set = NewSet();
        Tools::AnimationDataWriter w;
        w.maskSources = {{1, 1}};
        w.textures = {Texture()};
        w.takes = {Take(1, {Frame(2, {Sprite(0, 0, 0, 4, 4)})})};
        // A fatal failure here keeps the test body from running, so no test compares against an
        // empty description.
        ASSERT_TRUE(set->LoadFromFile(Write(w, "base.anm").c_str(), nullptr));
        before = Describe(*set);
    }

    static Tools::AnimTexture Texture() {
        Tools::AnimTexture t;
        t.name = "tex.png";
        return t;
    }

    // A file with a bit of every section: masks, textures, effects, two takes with effect
    // layers, drawable layers, boxes and points.
    static Tools::AnimationDataWriter Full(int version) {
        Tools::AnimationDataWriter w;
        w.version = version;
        w.maskSources = {{1, 7}, {0, 0}};
        Tools::AnimTexture embedded;
        embedded.type = Tools::AnimTexture::Embedded;
        embedded.bytes = SolidVlbm(4, 4, 0xFFFFFFFF);
        // Versions below 12 get the named file a second time, so the table has two entries in
        // every version and the third layer's texture index 1 stays valid.
        w.textures = {Texture(), version >= 12 ? embedded : Texture()};
        w.effects = {"spark.bmb"};
        Tools::AnimKeyFrame f = Frame(1, {Sprite(0, 0, 0, 4, 4), EffectSlot(), Sprite(1, 0, 0, 2, 2)},
                                      version);
        f.boxes[0] = {{0, 0, 3, 3, 0}};
        f.boxes[2] = {{1, 1, 2, 2, 45}};
        if (version >= 14) f.points = {{1, 1}};
        Tools::AnimTake t = Take(7, {f, f});
        // One effect layer for the one effect slot in each key frame.
        t.effects.resize(1);
        w.takes = {t, Take(-2, {f})};
        return w;
    }

    // Uses the shared set, so a load that fails after adding some of its records shows up as a
    // changed description.
    void ExpectRefused(const std::vector<std::uint8_t>& bytes, const std::string& what) {
        EXPECT_FALSE(set->LoadFromFile(WriteBytes(bytes).c_str(), nullptr)) << what;
        EXPECT_EQ(Describe(*set), before) << what;
    }

    std::shared_ptr<Tarn::AnimationSet2D> set;
    std::string before;
};

TEST_F(AnimationDamageTest, VersionsBelowTenAndMissingFilesAreRefused) {
    for (int version : {9, 0, 0x80, 0xFF}) {
        // The contents are chosen for version 16 and the number is overwritten afterwards; Full(9)
        // would also swap the embedded texture and drop the points. As signed bytes 0x80 and 0xFF
        // are -128 and -1, and a plain large number such as 40 does load.
        Tools::AnimationDataWriter w = Full(16);
        w.version = version;
        ExpectRefused(w.Build(), "version " + std::to_string(version));
    }
    EXPECT_FALSE(set->LoadFromFile(dir.File("chr/none.anm").c_str(), nullptr));
    EXPECT_FALSE(set->LoadFromFile(nullptr, nullptr));
    EXPECT_EQ(Describe(*set), before);
}

TEST_F(AnimationDamageTest, FilesCutShortAnywhereAreRefused) {
    // 10 is the oldest version accepted, 13 the last with a fixed number of points, 14 the first
    // that chooses it, and 16 has the keep byte.
    for (int version : {10, 13, 14, 16}) {
        Tools::AnimationDataWriter w = Full(version);
        const std::vector<std::uint8_t> whole = w.Build();
        // The uncut file has to load first, or the refusals below would prove nothing about the
        // cuts.
        ASSERT_TRUE(NewSet()->LoadFromFile(WriteBytes(whole, "whole.anm").c_str(), nullptr));
        for (const auto& [section, offset] : w.Sections()) {
            // Cuts exactly at the start of a section, then one and three bytes into it; three
            // bytes leave a four-byte field unfinished.
            for (std::size_t extra : {std::size_t(0), std::size_t(1), std::size_t(3)}) {
                // A cut at or past the end would leave the file whole, and that one loads.
                if (offset + extra >= whole.size()) continue;
                std::vector<std::uint8_t> cut(whole.begin(),
                                              whole.begin() + std::ptrdiff_t(offset + extra));
                ExpectRefused(cut, "v" + std::to_string(version) + " " + section + " +" +
                                       std::to_string(extra));
            }
        }
        std::vector<std::uint8_t> lastByte(whole.begin(), whole.end() - 1);
        ExpectRefused(lastByte, "last byte");
    }
}

TEST_F(AnimationDamageTest, CountsOutOfRangeOrPastTheDataAreRefused) {
    // Damage runs on the records before Build. The fields ending in CountField or CapacityField
    // change the number written while the records stay as they were, so the two disagree.
    struct Case {
        const char* what;
        int version;
        std::function<void(Tools::AnimationDataWriter&)> damage;
    } cases[] = {
        {"take count past the data", 16, [](auto& w) { w.takeCountField = 1000000; }},
        {"take count of a few more", 16, [](auto& w) { w.takeCountField = 3; }},
        {"texture count past the data", 16, [](auto& w) { w.textureCountField = 30000; }},
        {"old texture count past the data", 11, [](auto& w) { w.textureCountField = 300; }},
        {"effect count past the data", 16, [](auto& w) { w.effectCountField = 30000; }},
        {"effect-layer count past the data", 16, [](auto& w) { w.takes[0].effectCountField = 100; }},
        {"key-frame count 128", 16, [](auto& w) { w.takes[0].keyFrameCountField = 128; }},
        {"key-frame count -1", 16, [](auto& w) { w.takes[0].keyFrameCountField = -1; }},
        {"key-frame count huge", 16, [](auto& w) { w.takes[0].keyFrameCountField = 0x7FFFFFFF; }},
        {"key-frame count past the data", 16, [](auto& w) { w.takes[1].keyFrameCountField = 90; }},
        {"layer count -1", 16, [](auto& w) { w.takes[0].keyFrames[0].layerCountField = 255; }},
        {"layer count past the data", 16,
         [](auto& w) { w.takes[1].keyFrames[0].layerCountField = 127; }},
        {"box lists over the capacity", 16,
         [](auto& w) { w.takes[0].keyFrames[0].boxCapacityField = 1; }},
        {"box capacity -1", 16, [](auto& w) { w.takes[0].keyFrames[0].boxCapacityField = 0xFF; }},
        {"point count -1", 16, [](auto& w) { w.takes[0].keyFrames[0].pointCountField = 0xFF; }},
        {"point count past the data", 14,
         [](auto& w) { w.takes[1].keyFrames[0].pointCountField = 100; }},
        {"old box lists over 127", 13,
         [](auto& w) {
             // With the one box of list 0 the running ends are 1, 101 and 201: each list alone is
             // under 127, but their sum is not.
             w.takes[0].keyFrames[0].boxes[1].assign(100, Tools::AnimBox{0, 0, 1, 1, 0});
             w.takes[0].keyFrames[0].boxes[2].assign(100, Tools::AnimBox{0, 0, 1, 1, 0});
         }},
        {"embedded image cut inside", 16,
         [](auto& w) {
             // Entry 1 is the embedded image at version 16. Its packed size is raised far past the
             // bytes that follow, while the texture entry keeps its length.
             auto& bytes = w.textures[1].bytes;
             Tools::PutU32(bytes, Tools::kVLBMPackedSizeOffset, 0x7FFFFFFF);
         }},
    };
    for (const Case& c : cases) {
        // A new file for each case, so that damage doesn't add up; the set, by contrast, is shared
        // by all the cases.
        Tools::AnimationDataWriter w = Full(c.version);
        c.damage(w);
        ExpectRefused(w.Build(), c.what);
    }
}

// Six records are written and five layers come out: the shape-7 record is dropped, so the blended
// sprite, the effect and the mask are found at 2, 3 and 4 instead of 3, 4 and 5.
TEST_F(AnimationDamageTest, IndicesAndShapesOutsideTheirTablesLoadLeniently) {
    Tools::AnimationDataWriter w;
    w.textures = {Texture()};
    w.effects = {"spark.bmb"};
    Tools::AnimLayer noTexture = Sprite(-1, 0, 0, 4, 4);
    Tools::AnimLayer pastTexture = Sprite(1, 0, 0, 4, 4);
    Tools::AnimLayer oddShape = Sprite(0, 0, 0, 4, 4);
    oddShape.shape = 7;
    oddShape.transformKind = 2;
    oddShape.blendIndex = 2; // the odd record still counts for the running blend mode
    Tools::AnimLayer blended = Sprite(0, 0, 0, 4, 4);
    blended.transformKind = 2;
    // Outside 0-4, so it keeps the running mode. The record before set index 2, which is mode 3,
    // and that is what the check below expects.
    blended.blendIndex = 11;
    Tools::AnimLayer mask = Sprite(0, 0, 0, 4, 4);
    mask.maskKind = 5; // needs four mask sources; the file has one
    Tools::AnimTake t = Take(3, {Frame(1, {noTexture, pastTexture, oddShape, blended, EffectSlot(),
                                           mask})});
    t.effects.resize(1);
    // The effect table has one entry, so index 1 is just past it.
    t.effects[0].index = 1; // B = 1
    w.maskSources = {{1, 3}};
    w.takes = {t};
    auto loaded = NewSet();
    ASSERT_TRUE(loaded->LoadFromFile(Write(w).c_str(), nullptr));
    const Tarn::AnimationKeyFrame& f = loaded->takes[0]->keyFrames[0];
    ASSERT_EQ(f.layerCount, 5) << "the shape-7 record is left out";
    EXPECT_FALSE(static_cast<Tarn::SpriteLayerData*>(f.layers[0])->drawable.GetTexture());
    EXPECT_FALSE(static_cast<Tarn::SpriteLayerData*>(f.layers[1])->drawable.GetTexture());
    EXPECT_EQ(static_cast<Tarn::SpriteLayerData*>(f.layers[2])->blend, 3);
    // The type is asserted first because the static_cast below checks nothing.
    ASSERT_EQ(f.layers[3]->GetType(), Tarn::IAnimationLayer::BM);
    EXPECT_FALSE(static_cast<Tarn::BMLayerData*>(f.layers[3])->EffectBinary());
    EXPECT_FALSE(bm->CreateEffect(static_cast<Tarn::BMLayerData*>(f.layers[3])->EffectBinary()));
    ASSERT_EQ(f.layers[4]->GetType(), Tarn::IAnimationLayer::MaskSprite);
    auto* m = static_cast<Tarn::MaskSpriteLayerData*>(f.layers[4]);
    // Kind 5 less 2 gives index 3. It is kept as it is although the table has a single binder, so
    // a reader of maskIndex has to compare it with the table's size.
    EXPECT_EQ(m->maskIndex, 3);
    EXPECT_EQ(loaded->maskBinders.size(), 1u);
}

} // namespace
