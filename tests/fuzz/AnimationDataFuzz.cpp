// 2D animation data files: read as a plain file into a fresh set without devices (textures and
// effect binaries are left out; embedded images are still decoded), then read again into the
// same set. The same bytes must get the same answer both times, a refused read must leave the
// set exactly as it was, and every key frame must stay inside the set's arrays.

#include "tests/fuzz/FuzzHarness.h"

#include "engine/anim/AnimationSet2D.h"
#include "tests/engine/anim/AnimFixture.h"
#include "tools/lib/AnimationDataWriter.h"
#include "tools/lib/VLBMWriter.h"

using namespace KstFuzz;

namespace {

// Runs after each load, including a refused one, so an empty set has to pass: with no motions,
// takes or binders, no test here fires. Fail is reached only through what the set itself holds,
// never through whether the read succeeded.
void CheckModel(const Tarn::AnimationSet2D& set) {
    // Starting at 1 leaves zero or one motion unchecked. The comparison is strict, so a duplicate
    // id fails as well as a descending one.
    for (std::size_t m = 1; m < set.motions.size(); ++m)
        if (set.motions[m - 1].id >= set.motions[m].id) Fail("motions out of order");
    if (set.maskBinders.size() != set.maskIds.size()) Fail("a binder table of another length");
    for (const auto& take : set.takes) {
        if (take->effectLayerCount < 0 || take->keyFrameCount < 0) Fail("a negative count");
        // A start of 3 with a count of 2 needs at least 5 entries in the layer array. With a count
        // of 0 the start index is not looked at.
        if (take->effectLayerCount > 0 &&
            std::size_t(take->effectLayers) + std::size_t(take->effectLayerCount) >
                set.layers.size())
            Fail("effect layers past the layer array");
        for (int i = 0; i < take->keyFrameCount; ++i) {
            const Tarn::AnimationKeyFrame& f = take->keyFrames[i];
            // These are running ends, not counts: 1, 2, 3 passes and 2, 1, 3 fails, while equal
            // neighbours mean an empty range.
            if (f.boxEnd[0] < 0 || f.boxEnd[0] > f.boxEnd[1] || f.boxEnd[1] > f.boxEnd[2])
                Fail("box ranges out of order");
            if (f.layerCount < 0 || f.pointCount < 0) Fail("a negative count");
            for (int j = 0; j < f.layerCount; ++j)
                if (!f.layers[j]) Fail("a key frame without its layer");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = ScratchFile("fuzz.anm", Bytes(data, data + size));
    Tarn::AnimationSet2D set;
    const bool read = set.LoadFromFile(path.c_str(), nullptr);
    if (!read && !set.takes.empty()) Fail("a refused file left takes behind");
    CheckModel(set);
    // Taken between the two loads, because the second one reuses the set and would overwrite the
    // state to compare with.
    const std::string before = animtest::Describe(set);
    // Unlike the first load, this one may start from a filled set, so leftovers that sway the
    // answer show up here.
    if (set.LoadFromFile(path.c_str(), nullptr) != read) Fail("the same file read differently");
    if (!read && animtest::Describe(set) != before) Fail("a refused file changed the set");
    CheckModel(set);
    return 0;
}

namespace KstFuzz {

// Builds one file per format version, adding textures, points and layer kinds only from the
// version that allows them here.
std::vector<Seed> FuzzSeeds(const std::string&) {
    using namespace animtest;
    std::vector<Seed> seeds;
    // Ring, cylinder and centred set three, four and two of the params and leave the rest 0.
    Tools::AnimLayer ring = Sprite(0, 0, 0, 8, 8);
    ring.shape = 1;
    ring.params = {4, 8, 6, 0};
    Tools::AnimLayer cylinder = Sprite(0, 0, 0, 8, 8);
    cylinder.shape = 2;
    cylinder.params = {4, 8, 2, 6};
    Tools::AnimLayer centred = Sprite(1, 0, 0, 8, 8);
    centred.shape = 3;
    centred.params = {2, 3, 0, 0};
    Tools::AnimLayer turned = Sprite(0, 1, 1, 6, 6);
    turned.transformKind = 2;
    turned.blendIndex = 3;
    turned.argb = 0x80FF0000;
    turned.rotation = {0, 0, 45};
    Tools::AnimLayer mask = Sprite(0, 0, 0, 8, 8);
    mask.maskKind = 2;
    Tools::AnimLayer kept = Sprite(1, 0, 0, 4, 4);
    kept.keep = 1;
    for (int version : {10, 12, 13, 14, 15, 16}) {
        Tools::AnimationDataWriter w;
        w.version = version;
        w.maskSources = {{1, 7}, {0, 0}};
        Tools::AnimTexture file;
        file.name = "a.png";
        w.textures.push_back(file);
        if (version >= 12) {
            Tools::AnimTexture clipped;
            clipped.type = Tools::AnimTexture::Clipped;
            clipped.name = "a.png";
            clipped.x = 2;
            clipped.w = 4;
            clipped.h = 4;
            Tools::AnimTexture embedded;
            embedded.type = Tools::AnimTexture::Embedded;
            embedded.bytes = SolidVlbm(2, 2, 0xFF00FF00);
            w.textures.push_back(clipped);
            w.textures.push_back(embedded);
        }
        w.effects = {"spark.bmb"};
        // The first frame has 3 layers up to version 14, 6 in version 15 and 7 in version 16.
        std::vector<Tools::AnimLayer> layers = {Sprite(0, 0, 0, 8, 8), turned, EffectSlot()};
        if (version >= 15) layers.insert(layers.end(), {ring, cylinder, centred});
        if (version >= 16) layers.push_back(kept);
        Tools::AnimKeyFrame first = Frame(3, layers, version);
        first.boxes[0] = {{0, 0, 9, 19, 0}};
        first.boxes[1] = {{-4, -4, 4, 4, 30}};
        first.boxes[2] = {{1, 1, 2, 2, 0}};
        if (version >= 14) first.points = {{1, 2}, {3, 4}};
        Tools::AnimTake take = Take(7, {first, Frame(2, {mask}, version)});
        take.effects.resize(1);
        Tools::AnimTake next = Take(-2, {Frame(1, {Sprite(0, 0, 0, 2, 2)}, version)});
        // The ids come unsorted as 7, -2, 9, 3, although CheckModel wants motions ascending. Take
        // 9 is an alias of 7, and take 3 has a frame without layers.
        w.takes = {take, next, Alias(9, 7), Take(3, {Frame(4, {}, version)})};
        seeds.push_back({"v" + std::to_string(version), w.Build()});
    }
    return seeds;
}

} // namespace KstFuzz
