// Layers as stored objects: their record, clones, parents, world positions, seeking through key
// frames, resource links and the count they own themselves by.
#include "mise/model/Layer.h"
#include "mise/model/ParentChain.h"
#include "mise/binder/BinderRegistry.h"
#include "mise/binder/ObjectRecord.h"
#include "tests/mise/model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using ModelTest::Live;
using ModelTest::Saved;
using TestSupport::MemoryFileIO;

// Fixture for tests that handle real layers. It notes the count from Live() before a test makes
// anything, keeps the layers a test makes in made, and in TearDown lets them go and expects the
// count back at its start, so a test may leave its layers to the fixture.
class LayerTest : public ::testing::Test {
protected:
    LayerTest() : base(Live()) {
        ModelTest::RegisterAll();
        Mise::RegisterBinders<Mise::Layer>();
    }
    // Each layer also holds itself, so dropping the pointers in made is not enough: ReleaseSelf
    // gives up that count first, while the pointer can still reach the layer. The count is
    // compared only after made is cleared, since until then the pointers keep the layers and what
    // they own. Null entries are skipped.
    void TearDown() override {
        for (Mise::LayerPtr& layer : made)
            if (layer) layer->ReleaseSelf();
        made.clear();
        EXPECT_EQ(Live(), base);
    }
    // A layer owned by the test, released at its end.
    Mise::Layer& Make() {
        made.push_back(Mise::Layer::Create());
        // The reference stays good when later calls make the vector grow, because only the
        // pointers move, not the layers.
        return *made.back();
    }
    // One number sets the whole place: x = 5 gives layerX 5, layerY 6 and layerZ 7, so swapped
    // coordinates would show. The key covers begin up to but not including begin + length. The
    // returned reference outlives growth of keyFrames, which holds pointers.
    static Mise::KeyFrame& AddKey(Mise::Layer& layer, std::int32_t begin, std::int32_t length,
                                  float x, std::int32_t resourceID = -1) {
        auto key = std::make_unique<Mise::KeyFrame>();
        key->beginFrame = begin;
        key->activeLength = length;
        key->layerX = x;
        key->layerY = x + 1;
        key->layerZ = x + 2;
        key->resourceID = resourceID;
        layer.keyFrames.push_back(std::move(key));
        return *layer.keyFrames.back();
    }
    // A layer with something in every part of its record.
    Mise::Layer& Sample() {
        Mise::Layer& layer = Make();
        layer.layerID = 4;
        layer.parentID = 2;
        layer.stName = "title";
        layer.visible = false;
        layer.dst_x = 10.0f;
        layer.dst_y = 20.0f;
        layer.dst_z = 30.0f;
        layer.sampling_filter = 0;
        layer.resourceID = 9;
        AddKey(layer, 0, 10, 1.0f).layout = Mise::AdoptLayout(new ModelTest::TestLayout());
        AddKey(layer, 20, 5, 2.0f, 9);
        auto line = std::make_unique<Mise::TimeLine>();
        line->keyIndex = 1;
        line->entries = {{3, 4}};
        layer.timeLines.push_back(std::move(line));
        const std::string code = "function Update() {}";
        layer.script.SetSource(code.data(), int(code.size()));
        return layer;
    }
    // Reads the bytes into a fresh layer that made keeps. Checking the position as well as the
    // result catches a load that succeeds but stops short of the record's end, which would put a
    // reader of the next object in the wrong place.
    Mise::Layer& Loaded(const std::vector<std::uint8_t>& bytes) {
        MemoryFileIO io(bytes);
        Mise::Layer& back = Make();
        EXPECT_TRUE(back.Load(&io, 1));
        EXPECT_EQ(io.Position(), bytes.size());
        return back;
    }

    // Taken in the initialiser list, before the constructor registers anything, and compared at
    // the end of TearDown.
    int base;
    std::vector<Mise::LayerPtr> made;
};

TEST_F(LayerTest, PropertiesAreStoredInNameOrder) {
    std::vector<std::string> names;
    for (const auto& value : Mise::Layer::StaticBinder().GetTable().GetValues())
        names.push_back(value->GetName());
    // The list is compared whole and in order, so adding, renaming or removing a bound property of
    // Layer needs a change here too.
    const std::vector<std::string> expected{"debugOnly",
                                            "dst_x",
                                            "dst_y",
                                            "dst_z",
                                            "expand",
                                            "layerID",
                                            "ox",
                                            "oy",
                                            "oz",
                                            "parentID",
                                            "prev_x",
                                            "prev_y",
                                            "prev_z",
                                            "resourceID",
                                            "sampling_filter",
                                            "stName",
                                            "useKeyTimeline",
                                            "visible"};
    EXPECT_EQ(names, expected);
    // Addresses are compared: the lookup by class string has to give the very binder that
    // StaticBinder returns, not one with equal contents.
    EXPECT_EQ(Mise::FindBinder(".?AVCMiseLayer@@"), &Mise::Layer::StaticBinder());
}

TEST_F(LayerTest, RecordRoundTripsEveryPart) {
    Mise::Layer& layer = Sample();
    const auto bytes = Saved(layer);
    Mise::Layer& back = Loaded(bytes);
    // Saving the loaded layer again compares everything the record holds at once. The checks below
    // are still needed, since a value lost on saving would be missing from both byte strings and
    // they would match.
    EXPECT_EQ(Saved(back), bytes);
    EXPECT_EQ(back.stName, "title");
    EXPECT_EQ(back.parentID, 2);
    EXPECT_FALSE(back.visible);
    ASSERT_EQ(back.keyFrames.size(), 2u);
    EXPECT_EQ(back.keyFrames[1]->beginFrame, 20);
    ASSERT_NE(back.keyFrames[0]->layout, nullptr);
    // The link from a layout to its layer has to lead to the layer just loaded, not to the one
    // that was saved.
    EXPECT_EQ(back.keyFrames[0]->layout->GetLayer().get(), &back);
    ASSERT_EQ(back.timeLines.size(), 1u);
    EXPECT_EQ(back.timeLines[0]->entries, layer.timeLines[0]->entries);
    EXPECT_EQ(back.script.GetCode(), layer.script.GetCode());
}

TEST_F(LayerTest, EmptyNameReloadsEmpty) {
    Mise::Layer& layer = Make();
    layer.stName.clear();
    EXPECT_EQ(Loaded(Saved(layer)).stName, "");
}

TEST_F(LayerTest, RecordWithoutKeyTimelinePutsKeysAtTheLayersPlace) {
    Mise::Layer& layer = Sample();
    // With the flag off, the keys' own timing and place do not survive loading. Sample's keys
    // start at frames 0 and 20 with x of 1 and 2; both come back at frame 0, one frame long, at
    // the layer's 10, 20, 30, and the flag comes back on.
    layer.useKeyTimeline = false;
    Mise::Layer& back = Loaded(Saved(layer));
    EXPECT_TRUE(back.useKeyTimeline);
    for (const auto& key : back.keyFrames) {
        EXPECT_EQ(key->beginFrame, 0);
        EXPECT_EQ(key->activeLength, 1);
        EXPECT_EQ(key->layerX, 10.0f);
        EXPECT_EQ(key->layerY, 20.0f);
        EXPECT_EQ(key->layerZ, 30.0f);
    }
}

TEST_F(LayerTest, ChildOfAnotherClassAmongKeyFramesIsLetGoOnce) {
    Mise::Layer& layer = Make();
    AddKey(layer, 0, 1, 0.0f);
    // Key frame count 1 comes right after the values: a layer's own record with no children
    // is the values, two zero counts and the script; put a foreign child in front instead.
    Mise::Layer& empty = Make();
    const auto plain = Saved(empty);
    const auto script = Saved(empty.script);
    // The 8 bytes are the two 32-bit zero counts, for key frames and time lines. Taking them and
    // the script off the end leaves the length of the values alone, whatever properties are bound.
    const std::size_t values = plain.size() - 8 - script.size();
    ModelTest::NotALayout other;
    const auto record =
        ModelTest::Bytes()
            .Append(std::vector<std::uint8_t>(plain.begin(), plain.begin() + long(values)))
            .U32(2)
            .U32(Mise::ClassId("NotALayout"))
            .Append(Saved(other))
            .U32(Mise::ClassId("KeyFrame"))
            .Append(Saved(*layer.keyFrames[0]))
            .U32(0)
            .Append(script)
            .Get();
    // Taken after other exists, so that object is already in the number. Loaded makes a layer as
    // well, yet the count must not move: the foreign child read from the record has to be gone
    // once loading ends, while the real key frame behind it is kept.
    const int live = Live();
    Mise::Layer& back = Loaded(record);
    EXPECT_EQ(back.keyFrames.size(), 1u);
    EXPECT_EQ(Live(), live);
}

TEST_F(LayerTest, EveryTruncationFailsWithoutLeaks) {
    const auto whole = Saved(Sample());
    // Stops one byte short of the whole record, so every proper prefix is tried, the empty one
    // included. The object lasts one round only; whatever a broken load had already read must go
    // with it, or the count in TearDown is off.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        MemoryFileIO io(std::vector<std::uint8_t>(whole.begin(), whole.begin() + long(cut)));
        Mise::SerializablePtr object(new Mise::Layer());
        EXPECT_FALSE(object->Load(&io, 1)) << cut;
    }
}

TEST_F(LayerTest, ReadObjectLetsAFailedLayerGoOnce) {
    const auto record =
        ModelTest::Bytes().U32(Mise::ClassId("Layer")).Append(Saved(Sample())).Get();
    // The class id takes the first 4 bytes. A cut at 8 therefore leaves the id and only 4 bytes of
    // the layer, the next falls halfway, and the last misses a single byte. In all three the
    // caller gets null and has nothing to release.
    for (std::size_t cut : {std::size_t(8), record.size() / 2, record.size() - 1}) {
        MemoryFileIO io(std::vector<std::uint8_t>(record.begin(), record.begin() + long(cut)));
        EXPECT_EQ(Mise::ReadObject(&io, 1), nullptr);
    }
}

TEST_F(LayerTest, CloneEqualsItsSourceCompiledScriptIncluded) {
    HSQUIRRELVM vm = sq_open(1024);
    Mise::Layer& layer = Sample();
    // Sample sets parentID to 2, but a clone starts with -1, so without this the saved bytes could
    // not match.
    layer.parentID = -1;
    std::vector<std::uint8_t> code;
    sq_compilebuffer(vm, "x <- 1;", 7, "c", SQTrue);
    // Squirrel hands over the compiled closure in pieces. The callback appends each one to code
    // and returns the full size, as a smaller number would count as a failed write. The bytes are
    // then the test's own and outlast the machine closed below.
    sq_writeclosure(
        vm,
        [](SQUserPointer up, SQUserPointer data, SQInteger size) -> SQInteger {
            auto* out = static_cast<std::vector<std::uint8_t>*>(up);
            out->insert(out->end(), static_cast<std::uint8_t*>(data),
                        static_cast<std::uint8_t*>(data) + size);
            return size;
        },
        &code);
    sq_close(vm);
    layer.script.SetBytecode(code);
    for (int generation = 0; generation < 3; ++generation) {
        // made.back() is the source in the first round and the latest clone after that, so this
        // copies a copy of a copy. Anything lost or altered on the way would add up and show
        // against the original layer.
        made.push_back(made.back()->Clone());
        Mise::Layer& clone = *made.back();
        EXPECT_EQ(Saved(clone), Saved(layer)) << generation;
        EXPECT_TRUE(clone.script.compiled);
        EXPECT_EQ(clone.script.GetCode(), code);
        ASSERT_NE(clone.keyFrames[0]->layout, nullptr);
        // The layout is copied, not shared: each clone has its own, which points back at that
        // clone.
        EXPECT_NE(clone.keyFrames[0]->layout, layer.keyFrames[0]->layout);
        EXPECT_EQ(clone.keyFrames[0]->layout->GetLayer().get(), &clone);
    }
}

TEST_F(LayerTest, CloneHasNoParentChildrenOrOwner) {
    Mise::Layer& parent = Make();
    parent.layerID = 1;
    Mise::Layer& layer = Sample();
    layer.SetParent(&parent);
    Mise::Layer& child = Make();
    child.SetParent(&layer);
    made.push_back(layer.Clone());
    Mise::Layer& clone = *made.back();
    EXPECT_EQ(clone.parentID, -1);
    EXPECT_EQ(clone.parent.lock(), nullptr);
    EXPECT_TRUE(clone.children.empty());
    EXPECT_EQ(clone.owner, nullptr);
    // Still one child: cloning a layer that has a parent does not enter the clone in that parent's
    // list.
    EXPECT_EQ(parent.children.size(), 1u);
}

TEST_F(LayerTest, SetParentMovesTheLayerBetweenParents) {
    Mise::Layer& first = Make();
    first.layerID = 1;
    first.dst_x = 100.0f;
    Mise::Layer& second = Make();
    second.layerID = 2;
    second.dst_x = 1000.0f;
    second.dst_y = 7.0f;
    Mise::Layer& layer = Make();
    layer.dst_x = 1.0f;
    layer.SetParent(&first);
    layer.SetParent(&second);
    EXPECT_TRUE(first.children.empty());
    ASSERT_EQ(second.children.size(), 1u);
    EXPECT_EQ(second.children[0].lock().get(), &layer);
    EXPECT_EQ(layer.parentID, 2);
    float x = 0, y = 0, z = 0;
    layer.GetWorldPosition(&x, &y, &z);
    // 1 + 1000. Had the first parent still counted, its 100 would make this 1101.
    EXPECT_EQ(x, 1001.0f);
    EXPECT_EQ(y, 7.0f);
    layer.SetParent(nullptr);
    EXPECT_TRUE(second.children.empty());
    EXPECT_EQ(layer.parentID, -1);
}

TEST_F(LayerTest, WorldPositionIgnoresNullPointersAndLoopsOnce) {
    Mise::Layer& a = Make();
    Mise::Layer& b = Make();
    a.dst_x = 1.0f;
    b.dst_x = 2.0f;
    a.SetParent(&b);
    b.SetParent(&a);
    float x = -1, y = -1, z = -1;
    // One null pointer stops the whole call: x keeps its -1 although its own pointer is good. The
    // next call gives 1 + 2 = 3, with neither layer of the loop counted twice.
    a.GetWorldPosition(&x, nullptr, &z);
    EXPECT_EQ(x, -1.0f);
    a.GetWorldPosition(&x, &y, &z);
    EXPECT_EQ(x, 3.0f);
    // The loop holds no layer alive: both go with their owners.
    a.SetParent(nullptr);

    // Chains deeper than the layers kept at hand, with loops closing near the start and deep
    // down: each layer on the way counts once.
    for (const int back : {0, 5, 45}) {
        std::vector<Mise::Layer*> chain;
        for (int i = 0; i < 50; ++i) {
            chain.push_back(&Make());
            // Powers of two make a skipped or repeated layer change the sum. The total is 2098173,
            // small enough for a float to hold exactly, so plain equality works in whatever order
            // the layers are added.
            chain.back()->dst_x = float(1 << (i % 20));
            chain.back()->dst_y = 1.0f;
            if (i > 0) chain[std::size_t(i) - 1]->SetParent(chain.back());
        }
        // Closes the loop above the front layer: with back at 45 the walk passes layers 0 to 44
        // once and then meets a loop of layers 45 to 49. With 0 the whole chain is the loop.
        chain.back()->SetParent(chain[std::size_t(back)]);
        float expected = 0;
        for (const Mise::Layer* layer : chain)
            expected += layer->dst_x;
        chain.front()->GetWorldPosition(&x, &y, &z);
        EXPECT_EQ(x, expected) << back;
        EXPECT_EQ(y, 50.0f) << back;
        chain.back()->SetParent(nullptr);
    }
}

// A frame sums each layer's chain once for all layers: what it finds agrees, bit for bit, with
// each layer's own walk up its chain, for chains far deeper than the layers kept at hand, a
// chain that comes back on itself and a branch that hangs from the loop, whatever the order
// of the list; and while the frame's sums are in use, the layers' world positions are theirs.
TEST_F(LayerTest, ChainValuesOfAListAgreeWithEachLayersOwnWalk) {
    std::vector<Mise::Layer*> layers;
    auto add = [&](Mise::Layer* parent, float x, bool visible) {
        Mise::Layer& layer = Make();
        layer.dst_x = x;
        layer.dst_y = 1.0f / float(layers.size() + 3);
        layer.visible = visible;
        if (parent) layer.SetParent(parent);
        layers.push_back(&layer);
        return &layer;
    };
    Mise::Layer* at = nullptr;
    // Each new layer hangs under the one before, so layer 299 is deepest and layer 0 is the root.
    // Tenths are mixed with millions because rounding then depends on the order of adding, which
    // makes equality a test of that order too. Layer 40 is the hidden one.
    for (int i = 0; i < 300; ++i) at = add(at, float(i % 7) * 0.1f + 1e6f * float(i % 3), i != 40);
    Mise::Layer* loopStart = add(nullptr, 3.0f, true);
    at = loopStart;
    for (int i = 0; i < 60; ++i) at = add(at, 0.3f * float(i), true);
    // There are 361 layers by now, so the parent chosen is layer 341 and the loop runs through
    // layers 300 to 341; layers 342 to 360 hang below it. The branch starts from layer 331, inside
    // the loop.
    loopStart->SetParent(layers[layers.size() - 20]);
    Mise::Layer* branch = layers[layers.size() - 30];
    for (int i = 0; i < 40; ++i) branch = add(branch, 7.5f, i != 10);

    for (const bool reversed : {false, true}) {
        std::vector<Mise::LayerPtr> list;
        for (Mise::Layer* layer : layers) list.push_back(layer->Self());
        if (reversed) std::reverse(list.begin(), list.end());
        const Mise::ChainValues values(list);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const Mise::ChainSum own = Mise::SumChain(*layers[i]);
            const Mise::ChainSum* found = values.Find(*layers[i]);
            ASSERT_NE(found, nullptr) << i;
            EXPECT_EQ(found->x, own.x) << i;
            EXPECT_EQ(found->y, own.y) << i;
            EXPECT_EQ(found->hidden, own.hidden) << i;
        }
        // Layer 5 lies on layer 200's chain, and the sums in values were taken before this change.
        // While inUse lives, GetWorldPosition must return that earlier sum.
        layers[5]->dst_x += 1.0f;
        const Mise::ChainValues::InUse inUse(values);
        float x = 0, y = 0, z = 0;
        layers[200]->GetWorldPosition(&x, &y, &z);
        EXPECT_EQ(x, values.Find(*layers[200])->x) << "the frame's sums";
        // Put back before the next round, which sums the list afresh: 2000000.5 went up to
        // 2000001.5 and returns exactly.
        layers[5]->dst_x -= 1.0f;
    }
    float x = 0, y = 0, z = 0;
    layers[299]->GetWorldPosition(&x, &y, &z);
    EXPECT_EQ(x, Mise::SumChain(*layers[299]).x);
    // Hiding passes down a chain, not up: layer 299 has layer 40 above it and is hidden, while
    // layer 39 is its parent and is not.
    EXPECT_TRUE(Mise::SumChain(*layers[299]).hidden) << "layer 40 is hidden";
    EXPECT_FALSE(Mise::SumChain(*layers[39]).hidden);
    loopStart->SetParent(nullptr);
}

TEST_F(LayerTest, SeekAppliesTheKeyFrameCoveringTheFrame) {
    Mise::Layer& layer = Make();
    AddKey(layer, 0, 10, 5.0f, 1);
    AddKey(layer, 20, 5, 50.0f, 2);
    ModelTest::TestResource* one = new ModelTest::TestResource();
    ModelTest::TestResource* two = new ModelTest::TestResource();
    one->resourceID = 1;
    two->resourceID = 2;
    // Each resource sits at the index equal to its ID, with slot 0 empty. The list takes its
    // counts before the two ReleaseSelf calls below, so the resources live on through it.
    std::vector<Mise::ResourcePtr> resources{nullptr, one->Self(), two->Self()};
    one->ReleaseSelf();
    two->ReleaseSelf();

    EXPECT_EQ(layer.Seek(0, resources), 1) << "without a linked resource nothing moves";
    EXPECT_EQ(layer.CurrentKey(), -1);
    layer.AssociateResource(one);
    struct Step {
        std::int32_t frame;
        int result;
        int key;
        float x;
        std::int32_t resourceID;
    };
    // The rows build on one another, so their order matters. Key 0 covers frames 0 to 9 and key 1
    // covers 20 to 24. A frame that no key covers leaves the earlier key in force, so -1 still
    // shows key 1; only a frame past the last key returns 1. The last row seeks backwards.
    const Step steps[] = {
        {3, 0, 0, 5.0f, 1},   {12, 0, 0, 5.0f, 1},  // a gap applies nothing
        {22, 0, 1, 50.0f, 2}, {25, 1, 1, 50.0f, 2}, // past the last key
        {-1, 0, 1, 50.0f, 2}, {9, 0, 0, 5.0f, 1},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(layer.Seek(s.frame, resources), s.result) << s.frame;
        EXPECT_EQ(layer.CurrentKey(), s.key) << s.frame;
        EXPECT_EQ(layer.dst_x, s.x) << s.frame;
        EXPECT_EQ(layer.ox, s.x) << s.frame;
        EXPECT_EQ(layer.prev_x, s.x) << s.frame;
        EXPECT_EQ(layer.resourceID, s.resourceID) << s.frame;
        // -9 stands for no resource and equals no ID in the table, so a missing link fails here
        // instead of being dereferenced.
        EXPECT_EQ(layer.resource ? layer.resource->resourceID : -9, s.resourceID) << s.frame;
    }
}

TEST_F(LayerTest, ApplyingTheCurrentKeyOrNoKeyChangesNothing) {
    Mise::Layer& layer = Make();
    AddKey(layer, 0, 1, 5.0f);
    const std::vector<Mise::ResourcePtr> none;
    EXPECT_EQ(layer.ApplyKeyFrame(0, none), 0);
    layer.dst_x = 99.0f;
    // Applying the key already in force reports success but writes nothing, so a place set since
    // then, here 99, is kept. Indexes outside the list return 1 and leave the current key alone.
    EXPECT_EQ(layer.ApplyKeyFrame(0, none), 0);
    EXPECT_EQ(layer.dst_x, 99.0f);
    for (int index : {-1, 1, 100}) {
        EXPECT_EQ(layer.ApplyKeyFrame(index, none), 1);
        EXPECT_EQ(layer.CurrentKey(), 0);
    }
}

TEST_F(LayerTest, ResourceLinksShareTheResourcesCount) {
    Mise::Layer& layer = Make();
    auto* resource = new ModelTest::TestResource();
    resource->resourceID = 6;
    EXPECT_EQ(layer.AssociateResource(resource), 0);
    EXPECT_EQ(layer.resourceID, 6);
    resource->ReleaseSelf();
    EXPECT_EQ(layer.resource.get(), resource) << "the link keeps it";
    // The two calls treat null differently: SetResource refuses it and keeps the link, while
    // AssociateResource drops the link and sets resourceID to -1. After that drop the raw pointer
    // must not be used, as the link held the last count.
    EXPECT_EQ(layer.SetResource(nullptr), port::d3d9::E_FAIL);
    EXPECT_EQ(layer.resource.get(), resource);
    layer.AssociateResource(nullptr);
    EXPECT_EQ(layer.resource, nullptr);
    EXPECT_EQ(layer.resourceID, -1);
}

TEST_F(LayerTest, UnboundLayerDoesNotUpdate) {
    Mise::Layer& layer = Make();
    layer.dst_x = 3.0f;
    EXPECT_EQ(layer.Update(), port::d3d9::E_FAIL);
    // The failed update leaves prev_x at 0 instead of taking over the 3 from dst_x.
    EXPECT_EQ(layer.prev_x, 0.0f);
    EXPECT_TRUE(layer.GetScriptTable().IsNull());
}

TEST_F(LayerTest, LayerGoesWithItsLastCount) {
    std::weak_ptr<Mise::Layer> watch;
    {
        Mise::LayerPtr layer = Mise::Layer::Create();
        watch = layer;
        layer->ReleaseSelf();
        // Giving up its own count does not end the layer while another pointer holds it. The weak
        // pointer watches without adding a count, so it can tell after the block that the layer is
        // gone.
        EXPECT_FALSE(watch.expired());
        layer->Release();
    }
    EXPECT_TRUE(watch.expired());
}

} // namespace
